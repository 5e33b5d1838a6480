// The event commands called directly: handler installation, timer records
// and their errors, label records, key queries, waits and the joystick
// stand-ins.
#include "event_fixture.h"

#include <cstring>

#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_timer.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_input.h"
#include "platform/host/host_task.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/services.h"
#include "runtime/event/event.h"

namespace {

int g_returned = 0;
// Slot 1 holds the command and the rest its arguments, so the argument count is the stack height
// less one. The code the command returns is kept in g_returned, and its one result is passed on.
// If the command raises instead, the assignment never happens and vm_pcall in the caller reports
// the code.
int keep_code(kvState* L) {
    g_returned = vm_call(L, vm_get_top(L) - 1, 1);
    return 1;
}

// One argument: a number, a string, Nil, or a new function.
struct Arg {
    enum { Number, String, Nil, Function, Table } kind;
    double number = 0;
    const char* text = nullptr;
};
Arg N(double x) {
    return {Arg::Number, x, nullptr};
}
Arg S(const char* s) {
    return {Arg::String, 0, s};
}
Arg Nil() {
    return {Arg::Nil, 0, nullptr};
}
Arg F() {
    return {Arg::Function, 0, nullptr};
}

// The body behind F(): a valid function value for commands that ask for a callback.
int nothing(kvState*) {
    return 0;
}

class Commands : public EventTest {
  protected:
    // Calls the command; 0 or the code it returned or raised. Its first
    // result (Nil when none) is left in result().
    int call(const char* name, std::initializer_list<Arg> args) {
        // Drops what the last call left, so result() must be read before the next call.
        vm_set_top(L, 0);
        vm_push_native_closure(L, keep_code, 0);
        vm_push_string(L, name);
        vm_get_table(L, KV_GLOBALS_INDEX);
        EXPECT_EQ(vm_type(L, -1), KV_TFUNCTION) << name;
        for (const Arg& a : args)
            push(a);
        // Cleared first because a raise leaves it unset; a code from an earlier call would
        // otherwise show through.
        g_returned = 0;
        // The command itself counts as an argument of keep_code, hence the one added: setinterval
        // with three values passes four.
        const int raised = vm_pcall(L, int(args.size()) + 1, 1, 0);
        if (raised) return raised;
        return g_returned;
    }
    void push(const Arg& a) {
        switch (a.kind) {
        case Arg::Number: vm_push_number(L, a.number); break;
        case Arg::String: vm_push_string(L, a.text); break;
        case Arg::Nil: vm_push_nil(L); break;
        case Arg::Function: vm_push_native_closure(L, nothing, 0); break;
        case Arg::Table: vm_new_table(L); break;
        }
    }
    double result() { return vm_to_number(L, -1); }
    // InstallEventHandler with a table of key = value pairs.
    int install(std::initializer_list<std::pair<const char*, Arg>> fields) {
        vm_set_top(L, 0);
        vm_push_native_closure(L, keep_code, 0);
        vm_push_string(L, "installeventhandler");
        vm_get_table(L, KV_GLOBALS_INDEX);
        vm_new_table(L);
        for (const auto& [key, value] : fields) {
            vm_push_string(L, key);
            push(value);
            // Key and value lie above the table, which puts it at -3. Storing pops both, so after
            // each round the table is on top again, ready as the command's argument.
            vm_set_table(L, -3);
        }
        g_returned = 0;
        // Two arguments for keep_code: the command and its table.
        const int raised = vm_pcall(L, 2, 1, 0);
        return raised ? raised : g_returned;
    }
    int interval_count() {
        int n = 0;
        for (kvInterval* i = g_intervals; i; i = i->next)
            ++n;
        return n;
    }
};

TEST_F(Commands, InstallEventHandlerSetsRemovesAndKeepsHandlers) {
    EXPECT_EQ(install({{"onmousedown", F()}, {"closewindow", F()}, {"onsampleend", F()}}), 0);
    EXPECT_TRUE(evt_handler_set(EVT_ON_MOUSE_DOWN));
    EXPECT_EQ(g_close_handler_set, 1);
    EXPECT_EQ(install({}), 0); // changes nothing
    EXPECT_TRUE(evt_handler_set(EVT_ON_MOUSE_DOWN));
    // Any number removes a handler, not just 0: the 5 given for closewindow works the same way.
    EXPECT_EQ(install({{"onmousedown", N(0)}, {"closewindow", N(5)}}), 0);
    EXPECT_FALSE(evt_handler_set(EVT_ON_MOUSE_DOWN));
    EXPECT_FALSE(evt_handler_set(EVT_CLOSE_WINDOW));
    EXPECT_EQ(g_close_handler_set, 0); // closing quits again
    EXPECT_TRUE(evt_handler_set(EVT_ON_SAMPLE_END));
    // A key read before a bad one keeps its new value.
    EXPECT_EQ(install({{"onkeydown", F()}, {"onmouseup", S("x")}}), 1185);
    EXPECT_TRUE(evt_handler_set(EVT_ON_KEY_DOWN));
    EXPECT_FALSE(evt_handler_set(EVT_ON_MOUSE_UP));
    EXPECT_EQ(call("installeventhandler", {N(1)}), 1140);
}

TEST_F(Commands, SetIntervalChecksItsArgumentsAndReplacesANumberedInterval) {
    // An interval of 0 ms and a callback that is no function are refused with different codes, and
    // neither attempt leaves a record behind.
    EXPECT_EQ(call("setinterval", {Nil(), F(), N(0)}), 1055);
    EXPECT_EQ(call("setinterval", {Nil(), S("f"), N(10)}), 1185);
    EXPECT_EQ(interval_count(), 0);
    EXPECT_EQ(call("setinterval", {N(1), F(), N(100)}), 0);
    EXPECT_EQ(call("setinterval", {N(1), F(), N(100)}), 0);
    EXPECT_EQ(interval_count(), 1);
    // Interval records and running timers sit in separate lists. Both are counted, since replacing
    // interval 1 has to replace its timer as well: two calls, one record, one timer.
    int timers = 0;
    for (kvTimerNode* t = g_timer_list; t; t = t->next)
        ++timers;
    EXPECT_EQ(timers, 1);
    // Nil gives an automatic identifier, different from the number 0.
    EXPECT_EQ(call("setinterval", {Nil(), F(), N(100)}), 0);
    EXPECT_EQ(vm_type(L, -1), KV_TLIGHTUSERDATA);
    // The handle is copied out before the stack is cleared below; it is the one way to name this
    // interval.
    void* handle = vm_to_userdata(L, -1);
    EXPECT_EQ(call("clearinterval", {N(0)}), 1194);
    // Arg has no pointer kind, so the call with the handle is built by hand, in the same layout as
    // call().
    vm_set_top(L, 0);
    vm_push_native_closure(L, keep_code, 0);
    vm_push_string(L, "clearinterval");
    vm_get_table(L, KV_GLOBALS_INDEX);
    vm_push_pointer(L, handle);
    ASSERT_EQ(vm_pcall(L, 2, 1, 0), 0);
    EXPECT_EQ(g_returned, 0);
    // Two intervals existed, number 1 and the automatic one. One is left, so the handle removed
    // just its own.
    EXPECT_EQ(interval_count(), 1);
}

TEST_F(Commands, ClearingUnknownTimersNamesTheirNumber) {
    EXPECT_EQ(call("clearinterval", {N(9)}), 1194);
    // The number that was not found is kept for the error text.
    EXPECT_EQ(g_error_int_arg, 9);
    EXPECT_EQ(call("cleartimeout", {N(8)}), 1195);
    EXPECT_EQ(g_error_int_arg, 8);
    EXPECT_EQ(call("changeinterval", {N(7), N(10)}), 1194);
    // The address of a local is a handle that no timer can have. An unknown handle gives a code of
    // its own, 1041, where an unknown number gives 1195.
    int dummy = 0;
    vm_set_top(L, 0);
    vm_push_native_closure(L, keep_code, 0);
    vm_push_string(L, "cleartimeout");
    vm_get_table(L, KV_GLOBALS_INDEX);
    vm_push_pointer(L, &dummy);
    ASSERT_EQ(vm_pcall(L, 2, 1, 0), 0);
    EXPECT_EQ(g_returned, 1041);
}

TEST_F(Commands, KeyQueriesKnowTheirKeyNames) {
    EXPECT_EQ(call("iskeydown", {S("xx")}), 1055);
    EXPECT_EQ(call("iskeydown", {S(" ")}), 1055);
    EXPECT_EQ(call("waitkeydown", {S("LSHIFT")}), 1055); // modifiers only for IsKeyDown
    EXPECT_EQ(call("iskeydown", {S("LSHIFT")}), 0);
    EXPECT_EQ(result(), 0);
    // Three keys go down and none is released, so all of them still count as held in the queries
    // below.
    host_input_key(HOST_RAW_LSHIFT, true, HOST_QUAL_LSHIFT);
    host_input_key(HOST_RAW_TAB, true, HOST_QUAL_LSHIFT);
    host_input_key(0x20, true, HOST_QUAL_LSHIFT);
    // The queries read state that the pump updates; without this pass the keys would still be
    // waiting in the host's input.
    os_pump_events(L, nullptr);
    // Names match in any case: "lshift" finds the key that "LSHIFT" found above.
    EXPECT_EQ(call("iskeydown", {S("lshift")}), 0);
    EXPECT_EQ(result(), 1);
    EXPECT_EQ(call("iskeydown", {S("RSHIFT")}), 0);
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(call("iskeydown", {S("Tab")}), 0);
    EXPECT_EQ(result(), 1);
    EXPECT_EQ(call("iskeydown", {S("A")}), 0); // the key that produced "A" here
    EXPECT_EQ(result(), 1);
    // A known key that is up succeeds with 0 as its result, unlike an unknown name, which is an
    // error.
    EXPECT_EQ(call("iskeydown", {S("F1")}), 0);
    EXPECT_EQ(result(), 0);
}

TEST_F(Commands, JoystickStandInsAndEventTimeout) {
    EXPECT_EQ(call("joydir", {N(1)}), 0);
    EXPECT_EQ(result(), 8);
    EXPECT_EQ(call("joyfire", {N(1)}), 0);
    EXPECT_EQ(result(), 0);
    // The fraction is cut off, not rounded: 250.9 becomes 250.
    EXPECT_EQ(call("seteventtimeout", {N(250.9)}), 0);
    EXPECT_EQ(g_event_timeout, 250);
    EXPECT_EQ(call("waitevent", {N(1)}), 1193);
}

TEST_F(Commands, WaitLeftMouseReturnsAtTheReleaseAndDropsTheQueue) {
    host_input_click(HOST_SELECT_DOWN, 1, 1);
    os_pump_events(L, nullptr); // the button is held at the call
    // The release comes once the command is already waiting, so the return can't be put down to a
    // button that was up from the start.
    on_first_idle = [] { host_input_click(HOST_SELECT_UP, 1, 1); };
    EXPECT_EQ(call("waitleftmouse", {}), 0);
    EXPECT_EQ(g_left_button, 0);
    // Press and release both went through the pump, yet neither is left for a later WaitEvent.
    EXPECT_EQ(g_event_count, 0);
    EXPECT_FALSE(stalled);
}

TEST_F(Commands, LabelRecordsAreMadeChangedSwitchedAndRemoved) {
    EXPECT_EQ(call("createbutton", {N(1), N(10), N(10), N(50), N(30)}), 0);
    EXPECT_EQ(call("createkeydown", {N(2), S("esc")}), 0);
    int count = 0;
    for (kvEventRecord* r = g_event_records; r; r = r->next)
        ++count;
    // Two commands make four records: a button takes more than one, and its click record is the
    // second in the list, as the check of next->enabled below relies on.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(call("modifybutton", {N(1), N(0), N(0), N(5), N(5)}), 0);
    EXPECT_EQ(g_event_records->x2, 5);
    EXPECT_EQ(call("disableevent", {N(2), N(1)}), 0); // #ONBUTTONCLICK
    EXPECT_EQ(g_event_records->next->enabled, 0);
    EXPECT_EQ(call("enableevent", {N(11), N(0)}), 0); // #ONBUTTONCLICKALL
    EXPECT_EQ(g_click_all, 1);
    // #CLOSEWINDOW posts close events only while a CloseWindow handler
    // answers them.
    EXPECT_EQ(call("enableevent", {N(10), N(0)}), 0);
    EXPECT_EQ(g_close_handler_set, 0);
    EXPECT_EQ(install({{"closewindow", F()}}), 0);
    // Switching the event off clears the flag although the handler stays installed, so switching
    // it on again needs no new install.
    EXPECT_EQ(call("disableevent", {N(10), N(0)}), 0);
    EXPECT_EQ(g_close_handler_set, 0);
    EXPECT_EQ(call("enableevent", {N(10), N(0)}), 0);
    EXPECT_EQ(g_close_handler_set, 1);
    EXPECT_EQ(call("removebutton", {N(1)}), 0);
    ASSERT_NE(g_event_records, nullptr);
    // All the button's records went with one call, which leaves the key record at the head.
    EXPECT_EQ(g_event_records->type, EVT_RECORD_KEY);
    EXPECT_EQ(call("clearevents", {}), 0);
    EXPECT_EQ(g_event_records, nullptr);
    EXPECT_EQ(g_close_handler_set, 1); // the handler still answers closes
    EXPECT_EQ(install({{"closewindow", N(0)}}), 0);
    EXPECT_EQ(call("clearevents", {}), 0);
    EXPECT_EQ(g_close_handler_set, 0);
}

TEST_F(Commands, CloseSwitchedOnWithoutAHandlerEndsEveryWait) {
    // Not only WaitEvent: a wait that drops the queue must not swallow the close.
    EXPECT_EQ(call("enableevent", {N(10), N(0)}), 0);
    on_first_idle = [] { host_input_simple(HOST_INPUT_CLOSE); };
    // No button is ever released here; the close alone ends the wait, with code 0 and the quit
    // flag set.
    EXPECT_EQ(call("waitleftmouse", {}), 0);
    EXPECT_EQ(g_quit_flag, 1);
    EXPECT_FALSE(stalled);
}

TEST_F(Commands, TimerIdsMatchByNumberAndHandleWhateverTheirPaddingHolds) {
    // With a 4-byte number and an 8-byte pointer the fields take 12 bytes and the struct 16, which
    // leaves 4 bytes of padding.
    static_assert(sizeof(kvObjectId) > sizeof(int32_t) + sizeof(void*), "no padding to test");
    ASSERT_EQ(call("setinterval", {N(3), F(), N(100)}), 0);
    ASSERT_EQ(call("settimeout", {N(3), F(), N(100)}), 0);
    kvObjectId probe;
    // Fills the padding with junk before both fields are set. A lookup that compared the raw bytes
    // would miss timer 3; one that compares the fields finds it.
    std::memset(static_cast<void*>(&probe), 0xa5, sizeof probe);
    probe.number = 3;
    probe.handle = nullptr;
    EXPECT_NE(evt_find_interval(probe), nullptr);
    EXPECT_NE(os_timer_find(KV_TIMER_INTERVAL, probe, nullptr), nullptr);
    EXPECT_NE(os_timer_find(KV_TIMER_TIMEOUT, probe, nullptr), nullptr);
    // Takes the record out of the list and hands it to the caller, who must release the function
    // reference first and then free the record that holds it.
    kvTimeout* timeout = evt_take_timeout(probe);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(g_timeouts, nullptr);
    vm_unref(L, KV_REGISTRY_INDEX, timeout->function_ref);
    os_free(timeout);
    // The records' timers are stopped through the same probe, so stopping must match by fields
    // too; an empty timer list shows that both were found.
    EXPECT_EQ(os_timer_control(KV_TIMER_STOP_TIMEOUT, probe, 0), 0);
    EXPECT_EQ(os_timer_control(KV_TIMER_STOP_INTERVAL, probe, 0), 0);
    EXPECT_EQ(g_timer_list, nullptr);
}

} // namespace

namespace {

void display_scale_2(double* x, double* y) {
    *x = 2.0;
    *y = 2.0;
}

TEST_F(Commands, PointerAndButtonQueriesReadTheStateThePumpKeeps) {
    g_window_open = 1;
    g_border_left = 4;
    g_border_top = 6;
    g_event_sources.display_scale = display_scale_2;
    // The borders come off first, 25 - 4 = 21 and 47 - 6 = 41. The scale of 2 then gives 10.5 and
    // 20.5, which the queries report as 10 and 20.
    host_input_click(HOST_MENU_DOWN, 25, 47); // (21, 41) in the display
    os_pump_events(L, nullptr);
    const struct {
        const char* command;
        double value;
    } cases[] = {{"mousex", 10}, {"mousey", 20}, {"isleftmouse", 0}, {"isrightmouse", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, {}), 0) << c.command;
        EXPECT_EQ(result(), c.value) << c.command;
    }
    // LeftMouseQuit: a pass that sees the left button held ends the script.
    EXPECT_EQ(call("leftmousequit", {N(1)}), 0);
    host_input_click(HOST_SELECT_DOWN, 5, 5);
    // The pump's own return value tells its caller to stop, along with the quit flag.
    EXPECT_EQ(os_pump_events(L, nullptr), 1);
    EXPECT_EQ(g_quit_flag, 1);
}

TEST_F(Commands, WaitKeyDownReturnsWhenTheKeyIsReleasedAgain) {
    static int idles = 0;
    // A static is initialised once per process, so it is reset here for repeated runs of the test.
    idles = 0;
    host_task_set_idle_hook(host_task_current(), [](hostTask*) {
        // Another key first, then the awaited one pressed and released.
        const int step = idles++;
        if (step == 0) host_input_key(0x35, true);
        if (step == 1) host_input_key(HOST_RAW_F1, true);
        if (step == 2) host_input_key(HOST_RAW_F1, false);
        // A way out: if the release did not end the wait, the break would, and the checks on idles
        // and the quit flag would fail instead of the test hanging.
        if (step > 2) host_signal(host_task_main(), KV_SIGBREAK_CTRL_C);
    });
    EXPECT_EQ(call("waitkeydown", {S("f1")}), 0);
    // Three idles mean the wait outlasted the other key and the press of F1, and ended at the
    // release; returning at the press would give 2.
    EXPECT_EQ(idles, 3);
    EXPECT_EQ(g_quit_flag, 0);
    EXPECT_EQ(g_event_count, 0);
}

} // namespace
