// The core libraries through the built programs: applets assembled with the
// kvasm tool and played by KovalanthPlayer (and KovalanthPlayer-MorphOS),
// the scripted requesters answering and logging every requester; and one
// whole run in process through rt_main on the virtual clock, so that wait
// times can be read back exactly.
#include <gtest/gtest.h>

#include "platform/host/host_clock.h"
#include "runtime/player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kPlayer = KV_TEST_BINARY_DIR "/tools/player/KovalanthPlayer";
const std::string kPlayerMos = KV_TEST_BINARY_DIR "/tools/player/KovalanthPlayer-MorphOS";
const std::string kKvasm = KV_TEST_BINARY_DIR "/tools/kvasm/kvasm";

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

class PlayerUse : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kv_libs_player_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf " + quote(dir_)).c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Assembles NAME.kvs from the text into NAME.kva with the kvasm tool.
    void assemble(const std::string& name, const std::string& text) {
        write(name + ".kvs", text);
        ASSERT_EQ(std::system((quote(kKvasm) + " -o " + quote(path(name + ".kva")) + " " +
                               quote(path(name + ".kvs")))
                                  .c_str()),
                  0);
    }
    // Plays the applet in the scratch directory with the scripted
    // requesters (answers from the file "answers" when it exists) and the
    // requester log in "req.log"; the exit status and the standard output.
    int play(const std::string& arguments, std::string* out, const std::string& program = kPlayer) {
        std::remove(path("req.log").c_str());
        const std::string command =
            "cd " + quote(dir_) + " && KV_REQUESTER=script KV_REQ_LOG=" + quote(path("req.log")) +
            " KV_REQ_SCRIPT=" + quote(path("answers")) + " SDL_VIDEODRIVER=dummy timeout 20 " +
            quote(program) + " " + arguments + " 2>" + quote(path("stderr"));
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return -1;
        out->clear();
        char block[4096];
        for (size_t n; (n = fread(block, 1, sizeof block, pipe)) > 0;)
            out->append(block, n);
        const int status = pclose(pipe);
        // Nothing on the error output: a sanitizer report would land there.
        EXPECT_EQ(read("stderr"), "") << arguments;
        return status;
    }
    std::string dir_;
};

// The message requester that a script shows with a text it built: the
// requester log then carries the text, whatever the command line was.
const char* kShowR1 = R"(
  GET_GLOBAL r0 "systemrequest"
  LOAD_CONST r2 "OK"
  MOVE r3 r2
  MOVE r2 r1
  LOAD_CONST r1 "Result"
  CALL r0 4 1
  RETURN r0 1 0
.end
)";

TEST_F(PlayerUse, GetCommandLineHasTheArgumentsAfterTheApplet) {
    // "arg=param;" for entries 0 and 1, then the list's length and the count.
    assemble("t", std::string(R"(.function main
.source "t.kvs"
.line 1
  GET_GLOBAL r0 "getcommandline"
  CALL r0 1 3
  GET_FIELD r2 r0 0
  GET_FIELD r3 r2 "arg"
  LOAD_CONST r4 "="
  GET_FIELD r5 r2 "param"
  LOAD_CONST r6 ";"
  GET_FIELD r2 r0 1
  GET_FIELD r7 r2 "arg"
  LOAD_CONST r8 "="
  GET_FIELD r9 r2 "param"
  LOAD_CONST r10 ";"
  GET_GLOBAL r11 "listitems"
  MOVE r12 r0
  CALL r11 2 2
  LOAD_CONST r12 ";"
  MOVE r13 r1
  CONCAT r1 r3 r13
)") + kShowR1);
    std::string out;
    EXPECT_EQ(play("t.kva -foo bar -baz", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(read("req.log"), "title: Result\nbody: foo=bar;baz=;2;2\nbuttons: [OK]\n"
                               "answer: 1\n\n");
}

TEST_F(PlayerUse, ErrorEndsTheRunWithItsTextInTheRequester) {
    // The text is shown as it stands, also when it looks like a format.
    for (const std::string text : {"Bad input", "100% %s%n%d"}) {
        SCOPED_TRACE(text);
        assemble("bad", R"(.function main
.source "bad.kvs"
.line 1
  GET_GLOBAL r0 "error"
  LOAD_CONST r1 ")" + text + R"("
  CALL r0 2 1
.line 2
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 "not reached"
  CALL r0 2 1
  RETURN r0 1 0
.end
)");
        std::string out;
        EXPECT_EQ(play("bad.kva", &out), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(read("req.log"), "title: KovalanthPlayer\nbody: " + text +
                                       "\nFile: bad.kvs (current line: 1 - In function: "
                                       "Error)\nbuttons: [OK]\nanswer: 1\n\n");
        // With a debug device the same text goes there, and nothing after it.
        EXPECT_EQ(play("-QUIET -DEBUGDEVICE @stdout bad.kva", &out), 0);
        EXPECT_EQ(out, "bad.kvs:1: " + text + "\n");
    }
}

TEST_F(PlayerUse, GetVersionNamesTheSystemOfEachProgram) {
    assemble("v", std::string(R"(.function main
.source "v.kvs"
.line 1
  GET_GLOBAL r0 "getversion"
  CALL r0 1 2
  GET_FIELD r1 r0 "platform"
  LOAD_CONST r2 " "
  GET_FIELD r3 r0 "application"
  LOAD_CONST r4 " "
  GET_FIELD r5 r0 "version"
  CONCAT r1 r1 r5
)") + kShowR1);
    const struct {
        const std::string& program;
        const char* expected;
    } cases[] = {{kPlayer, "AmigaOS4 KovalanthPlayer 4.0"},
                 {kPlayerMos, "MorphOS KovalanthPlayer 4.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::string out;
        EXPECT_EQ(play("v.kva", &out, c.program), 0);
        EXPECT_NE(read("req.log").find(std::string("body: ") + c.expected + "\n"),
                  std::string::npos)
            << read("req.log");
    }
}

TEST_F(PlayerUse, ScriptedRequestersAnswerAndLogEveryRequester) {
    // A multi-select request that is cancelled, a file chosen, a second
    // request that starts in the first one's drawer, and a string request
    // with maximum length 0 that is given 1500 characters; the results go
    // into the last requester's body.
    assemble("req", std::string(R"(.function main
.source "req.kvs"
.line 1
  GET_GLOBAL r0 "filerequest"
  LOAD_CONST r1 "Pick several"
  LOAD_CONST r2 "mod"
  LOAD_CONST r3 1
  CALL r0 4 2
.line 2
  GET_GLOBAL r1 "filerequest"
  LOAD_CONST r2 "First"
  LOAD_CONST r3 "mod"
  CALL r1 3 2
.line 3
  GET_GLOBAL r2 "filerequest"
  LOAD_CONST r3 "Second"
  LOAD_CONST r4 "mod"
  CALL r2 3 2
.line 4
  GET_GLOBAL r3 "stringrequest"
  LOAD_CONST r4 "Name"
  LOAD_CONST r5 "Type it"
  LOAD_CONST r6 ""
  LOAD_CONST r7 0
  LOAD_CONST r8 0
  CALL r3 6 2
.line 5
  GET_GLOBAL r4 "listitems"
  MOVE r5 r0
  CALL r4 2 2
  LOAD_CONST r5 ";"
  GET_FIELD r6 r0 0
  LOAD_CONST r7 ";"
  MOVE r8 r1
  LOAD_CONST r9 ";"
  MOVE r10 r2
  LOAD_CONST r11 ";"
  GET_GLOBAL r12 "strlen"
  MOVE r13 r3
  CALL r12 2 2
  CONCAT r1 r4 r12
)") + kShowR1);
    write("answers", "cancel\nfile /srv/music/intro.mod\ncancel\ntext " + std::string(1500, 'w') +
                         "\nbutton 1\n");
    std::string out;
    EXPECT_EQ(play("req.kva", &out), 0);
    const std::string log = read("req.log");
    // {[0] = ""} (one item, the empty string); the chosen path; ""; 1023.
    EXPECT_NE(log.find("title: Result\nbody: 1;;/srv/music/intro.mod;;1023\n"), std::string::npos)
        << log;
    const char* entries[] = {
        "title: Pick several\nrequester: file\n",
        "title: First\nrequester: file\n",
        "title: Second\nrequester: file\ndrawer: /srv/music\nfile: intro.mod\npattern: "
        "#?(.mod)\nflags: 0\nanswer: cancel\n",
        "title: Name\nrequester: string\nbody: Type it\n",
        "title: Result\n",
    };
    size_t at = 0;
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        at = log.find(entry, at);
        ASSERT_NE(at, std::string::npos) << log;
    }
}

// PRIVATE1 lists each library's commands in its table's order with the
// count first; PRIVATE2 names every constant (lower-cased).
TEST_F(PlayerUse, TheDumpsShowTheCommandsInOrderAndTheConstants) {
    std::string out;
    EXPECT_EQ(play("-PRIVATE1 commands.txt -PRIVATE2 constants.txt x", &out), 0);
    const std::string commands = read("commands.txt");
    const struct {
        const char* library;
        const char* names;
    } tables[] = {
        {"string", "LowerStr UpperStr Val StrStr UnrightStr UnleftStr Chr MidStr RightStr LeftStr "
                   "FindStr AddStr HexStr Asc StrLen ReplaceStr BinStr SplitStr PadNum StrToArray "
                   "TrimStr ToString ToNumber"},
        {"math", "Abs Sin Cos Tan ASin ACos ATan ATan2 Ceil Floor Mod FrExp LdExp Sqrt Min Max Log "
                 "Ld Ln Exp Deg Pow Rad Rnd RndF Add Sub Div Mul Round Int Frac Shr Shl Rt Wrap "
                 "Limit BitSet BitTest BitClear BitXor BitComplement Sgn Sar Ror Rol Cast"},
        {"system",
         "Wait OpenCatalog CloseCatalog GetCatalogString GetDate GetTime GetWeekday GetDateNum "
         "GetTimer PauseTimer ResumeTimer StartTimer StopTimer SystemRequest GetMemoryInfo End "
         "GetErrorName Sort DebugStr DebugVal DebugPrint ExitOnError GetLastError DebugOutput "
         "GetType IIf InsertItem RemoveItem ListItems StringRequest Unpack SetMetaTable "
         "GetMetaTable RawEqual RawGet RawSet GCInfo CollectGarbage Error WaitTimer FileRequest "
         "PathRequest IPairs Pairs NextItem GetVersion GetCommandLine GetProgramInfo"},
        {"memblock", "AllocMem FreeMem Poke Peek FillMem CopyMem ReadMem WriteMem DumpMem"},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.library);
        std::string expected;
        int count = 0;
        std::istringstream words(t.names);
        for (std::string word; words >> word; ++count)
            expected += word + "\n";
        expected =
            "::" + std::string(t.library) + "\n" + std::to_string(count) + "\n" + expected + "::";
        EXPECT_NE(commands.find(expected), std::string::npos) << commands;
    }
    std::istringstream dump(read("constants.txt"));
    std::vector<std::string> constants;
    for (std::string line; std::getline(dump, line);)
        constants.push_back(line);
    for (const char* name : {"seconds",
                             "milliseconds",
                             "ticks",
                             "dateyear",
                             "datemonth",
                             "dateday",
                             "datetime",
                             "chipmemory",
                             "fastmemory",
                             "req_normal",
                             "req_multiselect",
                             "req_savemode",
                             "prgtype_script",
                             "prgtype_applet",
                             "prgtype_program",
                             "reqicon_none",
                             "reqicon_information",
                             "reqicon_error",
                             "reqicon_warning",
                             "reqicon_question",
                             "nil",
                             "string",
                             "long",
                             "float",
                             "integer",
                             "number",
                             "function",
                             "table",
                             "userdata",
                             "lightuserdata",
                             "thread",
                             "byte",
                             "short",
                             "word",
                             "pi"}) {
        EXPECT_EQ(std::count(constants.begin(), constants.end(), name), 1) << name;
    }
}

// One run in process through rt_main on the virtual clock: a helper moves
// the clock only while a timer request is pending, straight to its due
// time, so the timers read exactly the waited times.
TEST_F(PlayerUse, WaitsAndTheDateThroughRtMainOnTheVirtualClock) {
    // The results stay in r1 to r3, below every call's frame.
    assemble("w", R"(.function main
.source "w.kvs"
.line 1
  GET_GLOBAL r4 "starttimer"
  LOAD_CONST r5 1
  CALL r4 2 1
  GET_GLOBAL r4 "wait"
  LOAD_CONST r5 50
  CALL r4 2 1
  GET_GLOBAL r4 "gettimer"
  LOAD_CONST r5 1
  CALL r4 2 2
  MOVE r1 r4
.line 2
  GET_GLOBAL r4 "starttimer"
  LOAD_CONST r5 1
  CALL r4 2 1
  GET_GLOBAL r4 "wait"
  LOAD_CONST r5 7
  LOAD_CONST r6 5
  CALL r4 3 1
  GET_GLOBAL r4 "gettimer"
  LOAD_CONST r5 1
  CALL r4 2 2
  MOVE r2 r4
.line 3
  GET_GLOBAL r4 "getdatenum"
  LOAD_CONST r5 3
  CALL r4 2 2
  MOVE r3 r4
.line 4
  GET_GLOBAL r0 "debugprint"
  CALL r0 4 1
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 1
  LOAD_CONST r2 "a"
  LOAD_NIL r3 r3
  CALL r0 4 1
  RETURN r0 1 0
.end
)");
    host_clock_set_virtual(true, 7000000);
    host_clock_fix_date(2026, 3, 4, 9, 5, 3);
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            if (host_timer_pending_count() > 0) {
                const uint64_t due = host_timer_next_due();
                const uint64_t now = host_clock_now_us();
                host_clock_advance(due > now ? due - now : 0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<std::string> words = {"KovalanthPlayer", "-QUIET", "-DEBUGDEVICE", "@stdout",
                                      path("w.kva")};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const uint64_t before = host_clock_now_us();
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt_main(int(words.size()), argv.data()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const uint64_t after = host_clock_now_us();
    done = true;
    clock.join();
    host_clock_fix_date(0, 0, 0, 0, 0, 0);
    host_clock_set_virtual(false, 0);
    // Wait(50) is 50 ticks of 20 ms, Wait(7, 5) 7 milliseconds.
    EXPECT_EQ(out, "1000 7 90503\n1 a Nil\n");
    EXPECT_EQ(after - before, 1007000u);
}

} // namespace
