// Loading chunks through vm_load, and argument checks reached from a script.
#include "api_fixture.h"
#include "tools/kvasm/kvasm.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Hands out a byte vector in blocks of a fixed size.
struct BlockReader {
    std::vector<char> bytes;
    size_t block = 0;
    size_t pos = 0;
};

const char* read_blocks(kvState*, void* data, size_t* size) {
    BlockReader* r = static_cast<BlockReader*>(data);
    size_t n = std::min(r->block, r->bytes.size() - r->pos);
    *size = n;
    if (n == 0) return nullptr;
    const char* p = r->bytes.data() + r->pos;
    r->pos += n;
    return p;
}

int collect_bytes(kvState*, const void* block, size_t size, void* data) {
    const char* b = static_cast<const char*>(block);
    static_cast<std::vector<char>*>(data)->insert(static_cast<std::vector<char>*>(data)->end(), b,
                                                  b + size);
    return 0;
}

class ScriptTest : public ApiTest {
  public:
    // Assembles text and pushes the main function.
    void assemble(const std::string& text) {
        std::string error;
        ASSERT_EQ(kvasm_load(L, text, &error), 0) << error;
    }
    // The chunk of the function on top (popped).
    std::vector<char> dump_top() {
        std::vector<char> bytes;
        EXPECT_EQ(vm_dump(L, -1, collect_bytes, &bytes), 0);
        vm_set_top(L, -2);
        return bytes;
    }
};

const char* const kReturnsSum = R"(.function main
  LOAD_CONST r0 40
  ADD r0 r0 2
  RETURN r0 2 0
.end
)";

TEST_F(ScriptTest, LoadPushesTheMainFunction) {
    assemble(kReturnsSum);
    std::vector<char> chunk = dump_top();
    ASSERT_GT(chunk.size(), 12u);
    // Whole, in single bytes and in odd blocks: the stream refills across blocks.
    for (size_t block : {chunk.size(), size_t(1), size_t(7)}) {
        BlockReader r{chunk, block, 0};
        ASSERT_EQ(vm_load(L, read_blocks, &r, "=sum"), 0) << "block " << block;
        ASSERT_EQ(vm_get_top(L), 1);
        EXPECT_EQ(vm_type(L, 1), KV_TFUNCTION);
        EXPECT_EQ(vm_pcall(L, 0, 1, 0), 0);
        EXPECT_EQ(vm_to_number(L, 1), 42);
        vm_set_top(L, 0);
    }
    BlockReader r{chunk, chunk.size(), 0};
    ASSERT_EQ(vm_load(L, read_blocks, &r, nullptr), 0); // no name: "?"
}

TEST_F(ScriptTest, LoadReturnsTheReadersCode) {
    assemble(kReturnsSum);
    std::vector<char> chunk = dump_top();
    struct Case {
        std::vector<char> bytes;
        int code;
    } cases[] = {
        {std::vector<char>(chunk.begin(), chunk.begin() + chunk.size() / 2), 1198},
        {std::vector<char>(chunk.begin(), chunk.begin() + 1), 1198},
        {{'p', 'r', 'i', 'n', 't'}, 1204}, // a text script is no chunk
    };
    for (const Case& c : cases) {
        BlockReader r{c.bytes, 5, 0};
        EXPECT_EQ(vm_load(L, read_blocks, &r, "=bad"), c.code);
        vm_set_top(L, 0);
    }
}

int g_second;

int needs_number(kvState* L) {
    g_second = arg_check_int(L, 2);
    return 0;
}

// Calls the global "needsnumber" with 1 and then with whatever the chunk adds.
const char* const kCallsWithNil = R"(.function main
  GET_GLOBAL r0 "needsnumber"
  LOAD_CONST r1 1
  LOAD_CONST r2 nil
  CALL r0 3 1
  RETURN r0 1 0
.end
)";
const char* const kCallsWithOneArgument = R"(.function main
  GET_GLOBAL r0 "needsnumber"
  LOAD_CONST r1 1
  CALL r0 2 1
  RETURN r0 1 0
.end
)";

TEST_F(ScriptTest, ArgumentChecksThroughAScript) {
    const kvCommandEntry commands[] = {{"NeedsNumber", needs_number}, {nullptr, nullptr}};
    vm_push_copy(L, KV_GLOBALS_INDEX);
    vm_register_library(L, commands);
    vm_set_top(L, 0);

    g_second = -1;
    assemble(kCallsWithNil);
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 0);
    EXPECT_EQ(g_second, 0); // an explicit Nil reads as 0

    vm_set_top(L, 0);
    g_error_int_arg = 0;
    assemble(kCallsWithOneArgument);
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 1138);
    EXPECT_EQ(g_error_int_arg, 2);
}

// Calls the global "f" through vm_call: a native level between two scripts.
int call_f(kvState* L) {
    vm_push_string(L, "f");
    vm_get_table(L, KV_GLOBALS_INDEX);
    vm_call(L, 0, 0);
    return 0;
}

// A line hook that raises an error on line 2, while hooks are disallowed.
void raise_on_line_2(kvState* L, kvDebugInfo* ar) {
    if (ar->event == KV_HOOKLINE && ar->currentline == 2) vm_raise_error(L, 1089);
}

const char* const kMainCallsF = R"(.function main
.registers 1
.line 1
  GET_GLOBAL r0 "callf"
  CALL r0 1 1
  RETURN r0 1 0
.end
)";
const char* const kF = R"(.function f
.registers 1
.line 1
  LOAD_CONST r0 1
.line 2
  LOAD_CONST r0 2
  RETURN r0 1 0
.end
)";

TEST_F(ScriptTest, ProtectedCallRestoresDepthRecordAndHookPermission) {
    vm_push_string(L, "callf");
    vm_push_native_closure(L, call_f, 0);
    vm_set_table(L, KV_GLOBALS_INDEX);
    vm_push_string(L, "f");
    assemble(kF);
    vm_set_table(L, KV_GLOBALS_INDEX);

    const uint16_t depth = L->nCcalls;
    const ptrdiff_t record = vm_ci_index(L, L->ci);
    vm_set_hook(L, raise_on_line_2, KV_MASKLINE, 0);
    assemble(kMainCallsF);
    // Raised two native levels and three call records deep, inside the hook.
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 1089);
    EXPECT_EQ(g_current_line, 2);
    EXPECT_EQ(L->nCcalls, depth);
    EXPECT_EQ(vm_ci_index(L, L->ci), record);
    EXPECT_EQ(L->base, L->ci->base);
    EXPECT_EQ(L->allowhook, 1);
    EXPECT_EQ(L->errorJmp, nullptr);

    // A second protected call runs normally, hooks included.
    vm_set_top(L, 0);
    vm_set_hook(L, nullptr, 0, 0);
    assemble(kReturnsSum);
    EXPECT_EQ(vm_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(vm_to_number(L, -1), 42);
    vm_set_top(L, 0);
    vm_set_hook(L, raise_on_line_2, KV_MASKLINE, 0);
    assemble(kMainCallsF);
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 1089); // the hook runs again: it was allowed again
    vm_set_hook(L, nullptr, 0, 0);
}

} // namespace
