// The core libraries used from assembled scripts: calls through the call
// instruction, where a returned error code goes through the error raising
// and ExitOnError decides whether the script goes on.
#include "lib_harness.h"

#include "platform/amigaos4/os_debug.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "tools/kvasm/kvasm.h"

#include <string>

namespace {

class ScriptUse : public LibTest {
  protected:
    // Assembles and runs the text; returns the code the run stopped with and
    // the debug output it wrote.
    int run(const std::string& text, std::string* output) {
        std::string error;
        if (kvasm_load(L, text, &error) != 0) {
            ADD_FAILURE() << error;
            return -1;
        }
        os_debug_open("@stdout");
        testing::internal::CaptureStdout();
        int code = vm_pcall(L, 0, 0, 0);
        *output = testing::internal::GetCapturedStdout();
        os_debug_close();
        return code;
    }
};

TEST_F(ScriptUse, ForLoopOverIPairsStopsAtTheFirstNil) {
    std::string out;
    ASSERT_EQ(run(R"(.function main
  NEW_TABLE r0 0 2
  SET_FIELD r0 0 "a"
  SET_FIELD r0 1 "b"
  SET_FIELD r0 3 "d"
  GET_GLOBAL r1 "ipairs"
  MOVE r2 r0
  CALL r1 2 4
  JMP @step
@body:
  GET_GLOBAL r9 "debugprint"
  MOVE r10 r3
  MOVE r11 r4
  CALL r9 3 1
@step:
  ITER_STEP r1 1
  JMP @body
  RETURN r0 1 0
.end
)",
                  &out),
              0);
    EXPECT_EQ(out, "0 a\n1 b\n");
}

TEST_F(ScriptUse, ExitOnErrorOffLeavesTheCodeToTheScript) {
    std::string out;
    ASSERT_EQ(run(R"(.function main
  GET_GLOBAL r0 "exitonerror"
  LOAD_CONST r1 0
  CALL r0 2 1
  GET_GLOBAL r0 "chr"
  LOAD_CONST r1 300
  CALL r0 2 2
  GET_GLOBAL r1 "getlasterror"
  CALL r1 1 2
  GET_GLOBAL r2 "debugprint"
  MOVE r3 r0
  MOVE r4 r1
  CALL r2 3 1
  GET_GLOBAL r0 "exitonerror"
  LOAD_CONST r1 1
  CALL r0 2 1
  RETURN r0 1 0
.end
)",
                  &out),
              0);
    EXPECT_EQ(out, "Nil 1055\n");
}

TEST_F(ScriptUse, ErrorStopsTheScriptWithItsText) {
    std::string out;
    EXPECT_EQ(run(R"(.function main
.source "t.kvs"
.line 7
  GET_GLOBAL r0 "error"
  LOAD_CONST r1 "Bad input"
  CALL r0 2 1
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 "not reached"
  CALL r0 2 1
  RETURN r0 1 0
.end
)",
                  &out),
              1239);
    EXPECT_EQ(out, "");
    char text[256];
    const char* file = nullptr;
    int32_t line = 0;
    EXPECT_STREQ(rt_error_text(L, 1239, text, sizeof text, &file, &line), "Bad input");
    EXPECT_STREQ(g_current_command, "Error");
}

} // namespace
