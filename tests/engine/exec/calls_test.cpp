// Calls, protected calls and the command-function convention.
#include "exec_fixture.h"

#include "platform/amigaos4/os_debug.h"

#include <string>

namespace {

using CallsTest = ExecTest;

// The natives receive only the state, so they report to the tests through these globals. A test
// that counts calls must reset g_calls first.
int g_calls = 0;
int g_args = 0;
int g_first_type = -1;

int returns_1005(kvState*) {
    return 1005;
}
// Results are pushed in order and the return value tells how many there are.
int returns_two(kvState* L) {
    g_calls++;
    kv_setnumber(L->top++, 1);
    kv_setnumber(L->top++, 2);
    return 2;
}
int count_args(kvState* L) {
    g_calls++;
    // On entry the arguments fill the stack from base up to top, so the difference is their
    // number.
    g_args = static_cast<int>(L->top - L->base);
    g_first_type = g_args > 0 ? L->base->tt : -1;
    return 0;
}

// A returned 1005 is taken as an error code, not as a count of 1005 results. Nothing is raised, so
// the protected call reports 0 and the code arrives separately.
TEST_F(CallsTest, CommandErrorCodeIsReturnedNotRaised) {
    push(native(returns_1005));
    int code = -1;
    EXPECT_EQ(pcall(0, 1, &code), 0);
    EXPECT_EQ(code, 1005);
    // No results: the wanted one is nil.
    EXPECT_EQ(L->top[-1].tt, KV_TNIL);
    EXPECT_EQ(g_quit_flag, 0);
}

// Two results are padded with nil when three are wanted, kept as they are for KV_MULTRET, and
// dropped when none are wanted. The function's own slot disappears in each case.
TEST_F(CallsTest, ResultsAreAdjustedToTheWantedCount) {
    g_calls = 0;
    // An offset is kept because a call may reallocate the stack, which would leave a plain pointer
    // dangling.
    ptrdiff_t before = vm_save_stack(L, L->top);
    push(native(returns_two));
    ASSERT_EQ(pcall(0, 3), 0);
    EXPECT_EQ(L->top - vm_restore_stack(L, before), 3);
    EXPECT_EQ(result_number(3, 1), 1);
    EXPECT_EQ(result_number(3, 2), 2);
    EXPECT_EQ(result(3, 3)->tt, KV_TNIL);
    L->top = vm_restore_stack(L, before);
    push(native(returns_two));
    ASSERT_EQ(pcall(0, KV_MULTRET), 0);
    EXPECT_EQ(L->top - vm_restore_stack(L, before), 2);
    L->top = vm_restore_stack(L, before);
    push(native(returns_two));
    ASSERT_EQ(pcall(0, 0), 0);
    EXPECT_EQ(L->top, vm_restore_stack(L, before));
}

// An error skips the normal returns, so the protected call itself must put back the call depth,
// frame, hook permission and error handler. The second round and the final successful call would
// show any leftover.
TEST_F(CallsTest, ProtectedCallRestoresTheStateAndCanBeRepeated) {
    auto raise_1089 = [](kvState* L) -> int { vm_raise_error(L, 1089); };
    uint16_t depth = L->nCcalls;
    ptrdiff_t ci = vm_ci_index(L, L->ci);
    uint8_t allow = L->allowhook;
    for (int round = 0; round < 2; round++) {
        push(native(raise_1089));
        EXPECT_EQ(pcall(0, 0), 1089);
        EXPECT_EQ(L->nCcalls, depth);
        EXPECT_EQ(vm_ci_index(L, L->ci), ci);
        EXPECT_EQ(L->base, L->ci->base);
        EXPECT_EQ(L->allowhook, allow);
        EXPECT_EQ(L->errorJmp, nullptr);
        // Drops whatever the failed call left, so the next round starts from the same height.
        L->top = L->base;
    }
    g_calls = 0;
    push(native(returns_two));
    EXPECT_EQ(pcall(0, 0), 0);
    EXPECT_EQ(g_calls, 1);
}

// A native that calls itself through vm_do_call until the depth limit.
int reenter(kvState* L) {
    g_calls++;
    *L->top++ = L->base[-1];
    // The callee is the copy of the running function taken from just below base, with no arguments
    // and no wanted results.
    vm_do_call(L, L->top - 1, 0);
    return 0;
}

TEST_F(CallsTest, NativeReentryIsLimited) {
    g_calls = 0;
    push(native(reenter));
    EXPECT_EQ(pcall(0, 0), 1135);
    // Every level but the one that hits the limit ran the native.
    EXPECT_EQ(g_calls, KV_MAX_NATIVE_CALLS - 1);
    EXPECT_EQ(L->nCcalls, 0);
}

// Every call clears the last error first, except one to the function registered in
// g_get_last_error_fn, which could otherwise only ever read 0.
TEST_F(CallsTest, LastErrorIsClearedExceptForGetLastError) {
    auto get_last_error = [](kvState* L) -> int {
        kv_setnumber(L->top++, g_last_error);
        return 1;
    };
    g_get_last_error_fn = get_last_error;
    g_last_error = 1005;
    push(native(get_last_error));
    ASSERT_EQ(pcall(0, 1), 0);
    EXPECT_EQ(L->top[-1].value.n, 1005);
    EXPECT_EQ(g_last_error, 1005);
    push(native(count_args));
    ASSERT_EQ(pcall(0, 0), 0);
    EXPECT_EQ(g_last_error, 0);
}

// The called table is inserted before the arguments, so the method sees two: the table and 5.
TEST_F(CallsTest, CallingATableUsesItsCallMethod) {
    g_calls = 0;
    kvValue mt = new_table(), t = new_table();
    push(mt);
    set_field(mt, "__call", native(count_args));
    kv_hvalue(&t)->metatable = kv_hvalue(&mt);
    push(t);
    push(number(5));
    ASSERT_EQ(pcall(1, 0), 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_args, 2);
    EXPECT_EQ(g_first_type, KV_TTABLE);
}

TEST_F(CallsTest, CallingANumberRaises1133) {
    push(number(3));
    EXPECT_EQ(pcall(0, 0), 1133);
    // The backslash keeps the compiler from reading the two question marks and the bracket as a
    // trigraph.
    EXPECT_STREQ(g_error_text_arg, "?\?()");
}

// Growth moves the stack, so pointers into it, such as base and the open upvalue, must be moved
// along. The local slot pointer is stale afterwards, hence the saved offset.
TEST_F(CallsTest, StackGrowthMovesFramesAndOpenUpvalues) {
    push(number(42));
    kvValue* slot = L->top - 1;
    ptrdiff_t offset = vm_save_stack(L, slot);
    kvUpvalue* up = vm_find_upvalue(L, slot);
    int old_size = L->stacksize;
    vm_grow_stack(L, 1000);
    EXPECT_EQ(L->stacksize, old_size + 1000 + KV_EXTRA_STACK);
    EXPECT_EQ(L->stack_last, L->stack + L->stacksize - KV_EXTRA_STACK - 1);
    EXPECT_EQ(up->v, vm_restore_stack(L, offset));
    EXPECT_EQ(up->v->value.n, 42);
    EXPECT_EQ(L->ci->base, L->base);
    // A request smaller than the current size doubles the stack, while the large one above added
    // just its own size and the reserve.
    vm_grow_stack(L, 1);
    EXPECT_EQ(L->stacksize, 2 * (old_size + 1000 + KV_EXTRA_STACK));
    vm_close_upvalues(L, vm_restore_stack(L, offset));
}

TEST_F(CallsTest, ErrorWithoutProtectedCallExitsWithStatus20) {
    // The exit ends the whole process, so the test body runs in a child; this style starts that
    // child afresh instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto divide_by_zero = [this] {
        kvValue out, one, zero;
        kv_setnumber(&one, 1);
        kv_setnumber(&zero, 0);
        vm_arith(L, &out, &one, &zero, TM_DIV);
    };
    EXPECT_EXIT(divide_by_zero(), testing::ExitedWithCode(20), "");
}

TEST_F(CallsTest, DebugOutputTracesCommandCalls) {
    auto display = [](kvState*) -> int { return 0; };
    set_native("displaybrush", display);
    os_debug_open("@stdout");
    g_debug_output = 1;
    testing::internal::CaptureStdout();
    push(*global("displaybrush"));
    push(number(1));
    push(number(0));
    push(number(0));
    int status = pcall(3, 0);
    push(*global("displaybrush"));
    int status2 = pcall(0, 0);
    // Capture ends before the checks, so that a failure message is not swallowed with the trace.
    // The expected text has a space after each argument and omits the argument part for a call
    // without any.
    std::string out = testing::internal::GetCapturedStdout();
    g_debug_output = 0;
    os_debug_close();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(status2, 0);
    EXPECT_EQ(out, "Now calling displaybrush() with arguments #1=(NUMBER)1 #2=(NUMBER)0 "
                   "#3=(NUMBER)0 \nNow calling displaybrush()\n");
}

TEST_F(CallsTest, DebugOutputFormatsEveryArgumentType) {
    set_native("probe", count_args);
    os_debug_open("@stdout");
    g_debug_output = 1;
    testing::internal::CaptureStdout();
    push(*global("probe"));
    push(nil());
    // The percent sequence must appear unchanged, which shows that argument text is not used as a
    // format.
    push(string("te%sxt"));
    kvValue b;
    kv_setboolean(&b, 1);
    push(b);
    int status = pcall(3, 0);
    // The quit flag silences the trace.
    g_quit_flag = 1;
    push(*global("probe"));
    pcall(0, 0);
    g_quit_flag = 0;
    std::string out = testing::internal::GetCapturedStdout();
    g_debug_output = 0;
    os_debug_close();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Now calling probe() with arguments #1=(NIL) #2=(STRING)\"te%sxt\" "
                   "#3=(INTERNAL)1 \n");
}

} // namespace
