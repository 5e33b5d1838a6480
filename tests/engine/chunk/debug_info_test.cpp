// Debug information on running code: variable names in type errors, lines,
// hooks and function names.
#include "chunk_fixture.h"

#include "runtime/error_raise.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::vector<int> g_events; // what the hooks saw
std::string g_seen;

class DebugInfoTest : public ChunkTest {
  protected:
    void SetUp() override {
        ChunkTest::SetUp();
        g_events.clear();
        g_seen.clear();
        g_quit_flag = 0;
        g_error_text_arg[0] = 0;
    }
    // Assembles and runs text in a protected call; returns the code.
    int run(const std::string& text) {
        assemble(text);
        return vm_pcall(L, 0, 0, 0);
    }
    // Runs text with recording_hook on lines (with the count bit when count,
    // with g_wake as the wake word when wake) and returns what it saw.
    std::vector<int> line_events(const std::string& text, bool count, bool wake);
    void set_global(const char* name, kvCommandFn f) {
        vm_push_native_closure(L, f, 0);
        kvValue key;
        kv_setstring(&key, vm_str_new(L, name));
        *vm_table_set(L, kv_hvalue(&L->gt), &key) = *(L->top - 1);
        L->top--;
    }
};

TEST_F(DebugInfoTest, TypeErrorsNameTheVariable) {
    struct Case {
        const char* text;
        int code;
        const char* arg;
    };
    const Case cases[] = {
        {R"(.function
.local "t" @s @e
@s:
  LOAD_NIL r0 r0
  GET_FIELD r1 r0 "x"
@e:
  RETURN r0 1
.end
)",
         1132, "t{}"},
        {".function\n  GET_GLOBAL r0 \"f\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n", 1133, "f()"},
        {".function\n  GET_GLOBAL r0 \"nothing\"\n  CALL r0 1 2\n  CALL r0 1 1\n  RETURN r0 "
         "1\n.end\n",
         1133,
         "?"
         "?()"},
    };
    set_global("nothing", [](kvState*) { return 0; });
    for (const Case& c : cases) {
        g_error_text_arg[0] = 0;
        EXPECT_EQ(run(c.text), c.code) << c.text;
        EXPECT_STREQ(g_error_text_arg, c.arg) << c.text;
    }
}

TEST_F(DebugInfoTest, ErrorsCarryTheCurrentLine) {
    g_current_line = 0;
    EXPECT_EQ(run(".function\n.line 7\n  GET_GLOBAL r0 \"f\"\n.line 9\n  CALL r0 1 1\n  RETURN r0 "
                  "1\n.end\n"),
              1133);
    EXPECT_EQ(g_current_line, 9);
}

void line_hook(kvState* L, kvDebugInfo* ar) {
    g_events.push_back(ar->event == KV_HOOKLINE ? ar->currentline : -100 - ar->event);
    // The line the hook reports is the one the level reports.
    kvDebugInfo level{};
    if (ar->event == KV_HOOKLINE && vm_get_stack(L, 0, &level) && vm_get_info(L, "l", &level)) {
        EXPECT_EQ(level.currentline, ar->currentline);
    }
}

TEST_F(DebugInfoTest, LineHookRunsPerNewLineAndPerLoopPass) {
    vm_set_hook(L, line_hook, KV_MASKLINE, 0);
    EXPECT_EQ(run(R"(.function
.line 1
  LOAD_CONST r0 0
  LOAD_CONST r1 3
.line 2
@loop:
  ADD r0 r0 1
  LT 1 r0 r1
  JMP @loop
.line 3
  MOVE r2 r0
  MOVE r2 r0
  RETURN r0 1
.end
)"),
              0);
    // The first instruction after the hook is set only starts the tracing.
    EXPECT_EQ(g_events, (std::vector<int>{2, 2, 2, 3}));
}

// The interpreter runs the line hook step only where it can fire; with the
// count bit set (a count that never runs out) it runs the step before every
// instruction, as the rule is written. Both must see the rule's events, with
// the live lines, through jumps, skips, loops, calls, returns, closures,
// iterators, Gosub returns, label jumps and a hook installed mid-run.
int g_hook_mask = 0;
// With a wake word (vm_set_line_hook_wake), raised all the time: the hook
// must see the same events.
std::atomic<uint32_t> g_wake{1};
bool g_with_wake = false;

// Records line * 100 + the index of the instruction the hook runs before.
void recording_hook(kvState* L, kvDebugInfo* ar) {
    if (ar->event != KV_HOOKLINE) return;
    kvDebugInfo level{};
    ASSERT_TRUE(vm_get_stack(L, 0, &level) && vm_get_info(L, "l", &level));
    EXPECT_EQ(level.currentline, ar->currentline); // the live line is the event's
    const kvProto* p = static_cast<kvScriptClosure*>(kv_clvalue(L->ci->base - 1))->p;
    g_events.push_back(ar->currentline * 100 + int(L->ci->livepc - p->code) - 1);
}

TEST_F(DebugInfoTest, LineHookSeesTheSameEventsWhereverItIsTested) {
    set_global("hookon", [](kvState* L) -> int {
        vm_set_hook(L, recording_hook, g_hook_mask, 1 << 30);
        if (g_with_wake) vm_set_line_hook_wake(L, &g_wake);
        return 0;
    });
    set_global("identity", [](kvState* L) -> int { return vm_get_top(L); });
    // Returns to the instruction after its call by a Gosub return, having
    // run from two instructions further on.
    set_global("jumper", [](kvState*) -> int {
        g_jump_offset = 2;
        return -1;
    });
    const char* script = R"(.function main
.registers 14
.line 1
  LOAD_CONST r0 0
  GET_GLOBAL r9 "hookon"
  CALL r9 1 1
  MOVE r9 r9
.line 2
  LOAD_FLAG r1 1 1
  LOAD_CONST r1 5
  MOVE r1 r1
.line 3
  CLOSURE r2 f
.line 4
  MOVE r0 r0
  LOAD_CONST r3 0
  LOAD_CONST r4 3
  LOAD_CONST r5 1
  JMP @step
.line 5
@body:
  MOVE r6 r2
  MOVE r7 r3
  CALL r6 2 2
  MOVE r6 r6
.line 6
  EQ 1 r6 2
  JMP @two
.line 7
  ADD r0 r0 r6
.line 4
@two:
  MOVE r6 r6
@step:
  FOR_STEP r3 @body
.line 8
  GOSUB @sub
  MOVE r6 r6
.line 9
  GET_GLOBAL r6 "jumper"
  CALL r6 1 1
.line 10
  JMP @after
.line 11
  MOVE r9 r9
.line 12
  MOVE r9 r9
  RETURN r0 1 1
.line 13
@after:
  NEW_TABLE r6 2 1
  LOAD_CONST r7 1
  LOAD_CONST r8 2
  SET_LIST r6 1
  LOAD_NIL r7 r8
  ITER_PREP r6 @iter
.line 14
@loop:
  ADD r0 r0 r9
@iter:
  ITER_STEP r6 1
  JMP @loop
.line 15
  GET_GLOBAL r6 "identity"
  MOVE r7 r0
  CALL r6 2 2
  RETURN r6 2 0
.line 20
@sub:
  MOVE r8 r8
.line 21
  MOVE r8 r8
  RETURN r0 1 1
.function f
.params 1
.registers 4
.upvalue "acc"
.line 30
  GET_UPVALUE r1 0
  MOVE r1 r1
.line 31
  ADD r1 r1 r0
  LT 1 r1 2
  JMP @small
  GET_GLOBAL r2 "identity"
  MOVE r3 r1
  TAILCALL r2 2 0
  RETURN r2 0 0
.line 32
@small:
  RETURN r1 2 0
.end
.end
)";
    std::vector<int> seen[3];
    const int masks[3] = {KV_MASKLINE, KV_MASKLINE | KV_MASKCOUNT, KV_MASKLINE};
    for (int m = 0; m < 3; m++) {
        g_events.clear();
        g_hook_mask = masks[m];
        g_with_wake = m == 2;
        g_gosub_depth = 0;
        EXPECT_EQ(run(script), 0) << m;
        vm_set_hook(L, nullptr, 0, 0);
        seen[m] = g_events;
    }
    g_with_wake = false;
    // By the rule: the first step after the hook is installed only starts
    // the tracing; then every new line, every backward jump or Gosub return,
    // every function entry (f's instructions count from 0 again).
    const std::vector<int> expected = {
        204,  307,  409,  513,  3000, 3102, 3209, 617,  719,  420,  513,  3000,
        3102, 617,  719,  420,  513,  3000, 3102, 617,  719,  420,  822,  2043,
        2144, 823,  924,  1228, 1026, 1330, 1437, 1436, 1436, 1539};
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);
    EXPECT_EQ(seen[2], expected);
}

std::vector<int> DebugInfoTest::line_events(const std::string& text, bool count, bool wake) {
    g_events.clear();
    vm_set_hook(L, recording_hook, KV_MASKLINE | (count ? KV_MASKCOUNT : 0), 1 << 30);
    if (wake) vm_set_line_hook_wake(L, &g_wake);
    EXPECT_EQ(run(text), 0);
    vm_set_hook(L, nullptr, 0, 0);
    return g_events;
}

TEST_F(DebugInfoTest, EveryPassOfALoopIntoTheMiddleOfALineIsANewPass) {
    // The jump back lands on the line's second instruction: it lies before
    // the jumping one, so each pass is a new one.
    const std::string text = R"(.function main
.registers 4
.line 1
  LOAD_CONST r0 0
.line 2
  LOAD_CONST r1 0
@loop:
  ADD r0 r0 1
  LT 1 r0 3
  JMP @loop
.line 3
  RETURN r0 2 0
.end
)";
    g_wake = 1;
    const std::vector<int> expected = {201, 202, 202, 305};
    EXPECT_EQ(line_events(text, false, false), expected);
    EXPECT_EQ(line_events(text, true, false), expected);
    EXPECT_EQ(line_events(text, false, true), expected);
}

TEST_F(DebugInfoTest, AWakeWordHoldsTheLineHookUntilItIsRaised) {
    // "raise" raises the word; the hook lowers it. The hook runs at the
    // first new line after the raise, and not again.
    set_global("raise", [](kvState*) -> int {
        g_wake = 1;
        return 0;
    });
    const std::string text = R"(.function main
.registers 4
.line 1
  LOAD_CONST r1 0
@loop:
  ADD r1 r1 1
  LT 1 r1 5
  JMP @loop
  GET_GLOBAL r0 "raise"
  CALL r0 1 1
  MOVE r1 r1
.line 2
  MOVE r1 r1
.line 3
  MOVE r1 r1
@again:
  ADD r1 r1 1
  LT 1 r1 9
  JMP @again
  RETURN r0 1 0
.end
)";
    g_wake = 0;
    vm_set_hook(L,
                [](kvState* L, kvDebugInfo* ar) {
                    recording_hook(L, ar);
                    g_wake = 0;
                },
                KV_MASKLINE, 0);
    vm_set_line_hook_wake(L, &g_wake);
    g_events.clear();
    EXPECT_EQ(run(text), 0);
    vm_set_hook(L, nullptr, 0, 0);
    EXPECT_EQ(g_events, std::vector<int>{207});
}

void count_hook(kvState*, kvDebugInfo* ar) {
    g_events.push_back(ar->event);
}

TEST_F(DebugInfoTest, CountHookEveryNInstructions) {
    vm_set_hook(L, count_hook, KV_MASKCOUNT, 2);
    EXPECT_EQ(run(".function\n  MOVE r0 r0\n  MOVE r0 r0\n  MOVE r0 r0\n  MOVE r0 r0\n  RETURN r0 "
                  "1\n.end\n"),
              0);
    EXPECT_EQ(g_events, (std::vector<int>{KV_HOOKCOUNT, KV_HOOKCOUNT}));
    // Mask 0 or no hook turns hooks off.
    EXPECT_EQ(vm_set_hook(L, count_hook, 0, 2), 1);
    EXPECT_EQ(L->hook, nullptr);
    EXPECT_EQ(L->hookmask, 0);
}

void call_hook(kvState* L, kvDebugInfo* ar) {
    if (ar->event != KV_HOOKCALL) return;
    kvDebugInfo level{};
    ASSERT_TRUE(vm_get_stack(L, 0, &level));
    ASSERT_TRUE(vm_get_info(L, "Sl", &level));
    g_seen += std::string(level.what) + ":" + std::to_string(level.currentline) + " ";
}

TEST_F(DebugInfoTest, NoLineBeforeTheFirstInstruction) {
    vm_set_hook(L, call_hook, KV_MASKCALL, 0);
    EXPECT_EQ(run(".function\n.line 4\n  CLOSURE r0 f\n  CALL r0 1 1\n  RETURN r0 1\n.function "
                  "f\n.line 5\n"
                  "  RETURN r0 1\n.end\n.end\n"),
              0);
    EXPECT_EQ(g_seen, "main:-1 Kovalanth:-1 ");

    // An error raised there (here by the call hook of f): the frame has no
    // line (-1), so the error context takes its caller's line instead.
    g_seen.clear();
    vm_set_hook(
        L,
        [](kvState* L, kvDebugInfo* ar) {
            kvDebugInfo level{};
            if (ar->event == KV_HOOKCALL && vm_get_stack(L, 0, &level) &&
                vm_get_info(L, "Sl", &level) && strcmp(level.what, "Kovalanth") == 0) {
                g_seen = std::to_string(level.currentline);
                vm_raise_error(L, 1089);
            }
        },
        KV_MASKCALL, 0);
    g_current_line = 0;
    EXPECT_EQ(run(".function\n.line 4\n  CLOSURE r0 f\n  CALL r0 1 1\n  RETURN r0 1\n.function "
                  "f\n.line 5\n  RETURN r0 1\n.end\n.end\n"),
              1089);
    EXPECT_EQ(g_seen, "-1");
    EXPECT_EQ(g_current_line, 4);
    vm_set_hook(L, nullptr, 0, 0);
}

int probe(kvState* L) {
    kvDebugInfo ar{};
    if (!vm_get_stack(L, 0, &ar) || !vm_get_info(L, "nSu", &ar)) return 1001;
    g_seen = std::string(ar.namewhat) + ":" + (ar.name ? ar.name : "(none)") + ":" + ar.what + ":" +
             ar.source;
    kvDebugInfo caller{};
    if (vm_get_stack(L, 1, &caller) && vm_get_info(L, "Sl", &caller))
        g_seen += std::string(" caller ") + caller.what + ":" + caller.short_src + ":" +
                  std::to_string(caller.currentline);
    return 0;
}

TEST_F(DebugInfoTest, FunctionNamesAndSources) {
    set_global("probe", probe);
    set_global("alias", probe);
    EXPECT_EQ(
        run(".function\n.source \"@demo.kvs\"\n.line 12\n  GET_GLOBAL r0 \"alias\"\n  CALL r0 1 1\n"
            "  RETURN r0 1\n.end\n"),
        0);
    EXPECT_EQ(g_seen, "global:alias:C:=[C] caller main:demo.kvs:12");

    // Called from native code, the command is found through the global holding it.
    kvValue key;
    kv_setstring(&key, vm_str_new(L, "alias"));
    kv_setnil(vm_table_set(L, kv_hvalue(&L->gt), &key));
    kv_setstring(&key, vm_str_new(L, "probe"));
    vm_push_value(L, vm_table_get(kv_hvalue(&L->gt), &key));
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 0);
    EXPECT_EQ(g_seen.substr(0, 19), "global:probe:C:=[C]");

    // A field and a method name come from the constant key.
    assemble(".function\n  NEW_TABLE r0 0 0\n  GET_GLOBAL r1 \"probe\"\n  SET_FIELD r0 \"go\" r1\n"
             "  GET_FIELD r2 r0 \"go\"\n  CALL r2 1 1\n  METHOD r2 r0 \"go\"\n  CALL r2 2 1\n  "
             "RETURN r0 1\n.end\n");
    std::string seen;
    set_global("probe", [](kvState* L) {
        kvDebugInfo ar{};
        vm_get_stack(L, 0, &ar);
        vm_get_info(L, "n", &ar);
        g_seen += std::string(ar.namewhat) + "=" + ar.name + " ";
        return 0;
    });
    g_seen.clear();
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 0);
    EXPECT_EQ(g_seen, "field=go method=go ");
}

TEST_F(DebugInfoTest, InfoFromTheStackTopAndBadOptions) {
    vm_push_native_closure(L, probe, 0);
    kvDebugInfo ar{};
    int top = vm_get_top(L);
    ASSERT_EQ(vm_get_info(L, ">Su", &ar), 1);
    EXPECT_EQ(vm_get_top(L), top - 1);
    EXPECT_STREQ(ar.what, "C");
    EXPECT_EQ(ar.linedefined, -1);
    vm_push_native_closure(L, probe, 0);
    EXPECT_EQ(vm_get_info(L, ">x", &ar), 0); // an unknown option letter
    EXPECT_FALSE(vm_get_stack(L, 0, &ar));   // nothing runs

    vm_push_number(L, 3);
    auto body = [](kvState* L, void*) {
        kvDebugInfo info{};
        vm_get_info(L, ">S", &info);
    };
    EXPECT_EQ(vm_run_protected(L, body, nullptr), 1185);
}

} // namespace

