// WaitEvent's dispatch pass run by assembled scripts: timers, installed
// handlers with their message tables, label jumps, close requests, errors
// inside callbacks and the quit paths.
#include "event_fixture.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_window_input.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_input.h"
#include "platform/host/host_sem.h"
#include "platform/amigaos4/os_timer.h"
#include "platform/host/host_task.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/event/event.h"

namespace {

using Dispatch = EventTest;

// The main function's tail: a WaitEvent loop, then the functions the
// scripts name: p_i, p_t print "I" and "T", stop calls End, rec records its
// message, kd prints the key text in brackets.
const char* kLoopAndFunctions = R"(
@loop:
  GET_GLOBAL r0 "waitevent"
  CALL r0 1 1
  JMP @loop
; labels
  RETURN r0 1 0
.function p_i
.params 1
.registers 3
  GET_GLOBAL r1 "debugprint"
  LOAD_CONST r2 "I"
  CALL r1 2 1
  RETURN r0 1 0
.end
.function p_t
.params 1
.registers 3
  GET_GLOBAL r1 "debugprint"
  LOAD_CONST r2 "T"
  CALL r1 2 1
  RETURN r0 1 0
.end
.function stop
.params 1
.registers 2
  GET_GLOBAL r1 "end"
  CALL r1 1 1
  RETURN r0 1 0
.end
.function rec
.params 1
.registers 3
  GET_GLOBAL r1 "record"
  MOVE r2 r0
  CALL r1 2 1
  RETURN r0 1 0
.end
.function kd
.params 1
.registers 5
  GET_GLOBAL r1 "debugprint"
  LOAD_CONST r2 "["
  GET_FIELD r3 r0 "key"
  LOAD_CONST r4 "]"
  CONCAT r2 r2 r4
  CALL r1 2 1
  RETURN r0 1 0
.end
.end
)";

// A script: the head (main's first lines, registers r0 to r9) and the loop.
std::string script(const std::string& head) {
    return ".function main\n.source \"t.kvs\"\n.registers 10\n.line 1\n" + head + kLoopAndFunctions;
}

// SetTimeout/SetInterval(id, function, ms) as main's lines.
std::string timer(const char* command, const char* id, const char* function, int ms) {
    std::string s = std::string("  GET_GLOBAL r0 \"") + command + "\"\n";
    s += id[0] ? std::string("  LOAD_CONST r1 ") + id + "\n" : "  LOAD_NIL r1 r1\n";
    s += std::string("  CLOSURE r2 ") + function + "\n";
    s += "  LOAD_CONST r3 " + std::to_string(ms) + "\n  CALL r0 4 1\n";
    return s;
}

// InstallEventHandler({key = function, ...}).
std::string handlers(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string s = "  GET_GLOBAL r0 \"installeventhandler\"\n  NEW_TABLE r1 0 0\n";
    for (const auto& [key, function] : pairs)
        s += "  CLOSURE r2 " + function + "\n  SET_FIELD r1 \"" + key + "\" r2\n";
    return s + "  CALL r0 2 1\n";
}

TEST_F(Dispatch, IntervalsAndTimeoutsFireInTimeOrder) {
    std::string out;
    const int code =
        run(script(timer("setinterval", "", "p_i", 100) + timer("settimeout", "", "p_t", 250) +
                   timer("settimeout", "", "stop", 1050)),
            &out);
    EXPECT_EQ(code, 1003); // End inside a callback: a silent stop
    EXPECT_EQ(out, "I\nI\nT\nI\nI\nI\nI\nI\nI\nI\nI\n");
    EXPECT_FALSE(stalled);
}

TEST_F(Dispatch, TwoIntervalsFiredInOnePassRunInTimerListOrder) {
    std::string out;
    // Both are due at 100 ms; the first set is polled first.
    run(script(timer("setinterval", "2", "p_t", 100) + timer("setinterval", "1", "p_i", 100) +
               timer("settimeout", "", "stop", 150)),
        &out);
    EXPECT_EQ(out, "T\nI\n");
}

TEST_F(Dispatch, ATimeoutCannotClearItselfInsideItsCallback) {
    // The timeout's record is gone before its call: 1195.
    std::string out;
    const char* clear_timeout = R"(
.function g
.params 1
.registers 3
.line 20
  GET_GLOBAL r1 "cleartimeout"
  LOAD_CONST r2 5
  CALL r1 2 1
  RETURN r0 1 0
.end
)";
    std::string text = script(timer("settimeout", "5", "g", 100));
    text.insert(text.rfind(".end"), clear_timeout);
    EXPECT_EQ(run(text, &out), 1195);
    char message[256];
    const char* file = nullptr;
    int32_t line = 0;
    EXPECT_STREQ(rt_error_text(L, 1195, message, sizeof message, &file, &line),
                 "Could not find timeout function 5!");
    EXPECT_EQ(g_current_line, 20);
}

TEST_F(Dispatch, AnIntervalClearsItselfInsideItsCallback) {
    // The interval is still there during its call: the clear succeeds and
    // it fires no more.
    std::string out;
    const char* clear_interval = R"(
.function f
.params 1
.registers 3
  GET_GLOBAL r1 "clearinterval"
  LOAD_CONST r2 7
  CALL r1 2 1
  GET_GLOBAL r1 "debugprint"
  LOAD_CONST r2 "I"
  CALL r1 2 1
  RETURN r0 1 0
.end
)";
    std::string text =
        script(timer("setinterval", "7", "f", 100) + timer("settimeout", "", "stop", 350));
    text.insert(text.rfind(".end"), clear_interval);
    EXPECT_EQ(run(text, &out), 1003);
    EXPECT_EQ(out, "I\n");
}

TEST_F(Dispatch, KeysReachTheHandlersWithTheirTexts) {
    host_input_key(HOST_RAW_TAB, true);
    host_input_key(HOST_RAW_TAB, false);
    host_input_key(HOST_RAW_RETURN, true);
    host_input_key(HOST_RAW_ENTER, true);
    host_input_key(HOST_RAW_SPACE, true);
    host_input_key(HOST_RAW_ESCAPE, true);
    host_input_key(0x5a, true);                   // keypad "("
    host_input_key(0x20, true, HOST_QUAL_LSHIFT); // "A"
    host_input_key(HOST_RAW_CURSOR_UP, true);
    std::string out;
    EXPECT_EQ(
        run(script(handlers({{"onkeydown", "kd"}}) + timer("settimeout", "", "stop", 10)), &out),
        1003);
    EXPECT_EQ(out, "[        ]\n[\n]\n[\n]\n[ ]\n[ESC]\n[(]\n[A]\n[UP]\n");
}

TEST_F(Dispatch, MessageTablesCarryTheKeysOfTheirType) {
    g_window_open = 1;
    host_input_click(HOST_SELECT_DOWN, 5, 6);
    host_input_click(HOST_MENU_UP, 5, 6);
    host_input_key(0x10, true);
    host_input_key(0x10, false);
    // A move after a new size in the same pass would not be reported.
    host_input_post({HOST_INPUT_MOVED, 0, 0, 40, 50, 0});
    host_input_simple(HOST_INPUT_NEW_SIZE);
    host_input_simple(HOST_INPUT_INACTIVE);
    host_input_simple(HOST_INPUT_ACTIVE);
    host_input_post({HOST_INPUT_WHEEL, 0, 0, 1, 2, -1});
    host_input_post({HOST_INPUT_WHEEL, 0, 0, 1, 2, 1});
    host_input_move(9, 9);
    std::vector<std::pair<std::string, std::string>> all;
    for (const char* key : {"onkeydown", "onkeyup", "onmousemove", "movewindow", "sizewindow",
                            "activewindow", "inactivewindow", "onmousedown", "onmouseup",
                            "onrightmousedown", "onrightmouseup", "onwheeldown", "onwheelup"})
        all.push_back({key, "rec"});
    std::string out;
    run(script(handlers(all) + timer("setinterval", "3", "rec", 20) +
               timer("settimeout", "4", "rec", 30) + timer("settimeout", "", "stop", 50)),
        &out);
    const std::vector<std::string> expected = {
        // The pass before any input was pumped: nothing. Then, in one pass:
        // the pointer move first, then the queued input in order.
        "OnMouseMove:action,x,y", "OnMouseDown:action",    "OnRightMouseUp:action",
        "OnKeyDown:action,key",   "OnKeyUp:action,key",    "MoveWindow:action,x,y",
        "SizeWindow:action,height,width", "InactiveWindow:action", "ActiveWindow:action",
        "OnWheelUp:action",       "OnWheelDown:action",    "Interval:action,id",
        "Timeout:action,id",      "Interval:action,id",
    };
    EXPECT_EQ(records, expected);
    EXPECT_EQ(g_window_left, 40);
    EXPECT_EQ(g_window_top, 50);
}

TEST_F(Dispatch, HandlerUserdataIsAddedToEveryMessage) {
    host_input_click(HOST_SELECT_DOWN, 1, 1);
    std::string out;
    std::string head = handlers({{"onmousedown", "rec"}});
    head.insert(head.rfind("  CALL r0 2 1"), "  LOAD_CONST r2 \"u\"\n");
    head.replace(head.rfind("  CALL r0 2 1"), 13, "  CALL r0 3 1");
    run(script(head + timer("settimeout", "", "stop", 10)), &out);
    EXPECT_EQ(records, std::vector<std::string>{"OnMouseDown:action,userdata"});
}

// ---- Sound events and ARexx messages through the sources of the pass --------

std::vector<kvSoundEvent> g_sound_events;
int32_t pop_sound(kvSoundEvent* event) {
    if (g_sound_events.empty()) return 0;
    *event = g_sound_events.front();
    g_sound_events.erase(g_sound_events.begin());
    return 1;
}

struct RexxMessage {
    std::string text;
    std::string reply;
    bool replied = false;
};
std::vector<RexxMessage> g_rexx;
size_t g_rexx_next = 0;
void* rexx_get() {
    return g_rexx_next < g_rexx.size() ? &g_rexx[g_rexx_next++] : nullptr;
}
const char* rexx_text(void* m) {
    return static_cast<RexxMessage*>(m)->text.c_str();
}
void rexx_reply(void* m, const char* result) {
    static_cast<RexxMessage*>(m)->reply = result;
    static_cast<RexxMessage*>(m)->replied = true;
}

TEST_F(Dispatch, SoundEventsGoToTheirHandlersAndOthersAreDropped) {
    g_sound_events = {{6, {1, nullptr}, 500, 2},
                      {7, {2, nullptr}, 0, 0},
                      {5, {3, nullptr}, 9, 1},
                      {9, {4, nullptr}, 0, 0}};
    g_event_sources.pop_sound_event = pop_sound;
    std::string out;
    run(script(handlers({{"onsampleloop", "rec"}, {"onmusicend", "rec"}}) +
               timer("settimeout", "", "stop", 10)),
        &out);
    EXPECT_EQ(records, (std::vector<std::string>{"OnSampleLoop:action,id,starts,time",
                                                 "OnMusicEnd:action,id"}));
    EXPECT_TRUE(g_sound_events.empty());
}

const char* kRexxHandlers = R"(
.function answer
.params 1
.registers 4
  GET_GLOBAL r1 "record"
  MOVE r2 r0
  CALL r1 2 1
  GET_FIELD r1 r0 "args"
  RETURN r1 2 0
.end
.function number
.params 1
.registers 2
  LOAD_CONST r1 42
  RETURN r1 2 0
.end
)";

TEST_F(Dispatch, ARexxMessagesAreSplitAndAnswered) {
    g_rexx = {{"CMD one \"two three\" four", "", false}, {"PLAIN", "", false}};
    g_rexx_next = 0;
    g_event_sources.rexx_get_message = rexx_get;
    g_event_sources.rexx_message_text = rexx_text;
    g_event_sources.rexx_reply = rexx_reply;
    std::string text =
        script(handlers({{"onarexx", "answer"}}) + timer("settimeout", "", "stop", 10));
    text.insert(text.rfind(".end"), kRexxHandlers);
    std::string out;
    EXPECT_EQ(run(text, &out), 1003);
    EXPECT_EQ(records, (std::vector<std::string>{"OnARexx:action,argc,args,command,rawargs",
                                                 "OnARexx:action,argc,args,command,rawargs"}));
    ASSERT_TRUE(g_rexx[0].replied && g_rexx[1].replied);
    EXPECT_EQ(g_rexx[0].reply, "one"); // args holds "one\0two three\0four"
    EXPECT_EQ(g_rexx[1].reply, "");
}

TEST_F(Dispatch, ARexxHandlerMustAnswerWithAText) {
    g_rexx = {{"CMD", "", false}};
    g_rexx_next = 0;
    g_event_sources.rexx_get_message = rexx_get;
    g_event_sources.rexx_message_text = rexx_text;
    g_event_sources.rexx_reply = rexx_reply;
    std::string text =
        script(handlers({{"onarexx", "number"}}) + timer("settimeout", "", "stop", 10));
    text.insert(text.rfind(".end"), kRexxHandlers);
    std::string out;
    EXPECT_EQ(run(text, &out), 1259);
    EXPECT_TRUE(g_rexx[0].replied);
    EXPECT_EQ(g_rexx[0].reply, "");
}

// ---- Label events ----------------------------------------------------------------

// CreateButton(1, 10, 10, 50, 30); ONBUTTONCLICK1 prints "clicked" and
// returns after the WaitEvent; OnMouseDown records what else arrives.
std::string click_script(bool with_label) {
    std::string head = R"(
  GET_GLOBAL r0 "createbutton"
  LOAD_CONST r1 1
  LOAD_CONST r2 10
  LOAD_CONST r3 10
  LOAD_CONST r4 50
  LOAD_CONST r5 30
  CALL r0 6 1
)";
    head += handlers({{"onmousedown", "rec"}}) + timer("settimeout", "", "stop", 10);
    std::string text = script(head);
    const std::string label = R"(
@click:
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 "clicked"
  CALL r0 2 1
  RETURN r0 1 1
)";
    text.insert(text.find("; labels"), label);
    if (with_label) text = ".label \"onbuttonclick1\" @click\n" + text;
    return text;
}

TEST_F(Dispatch, AClickInsideAButtonJumpsToItsLabelAndComesBack) {
    host_input_click(HOST_SELECT_DOWN, 50, 30); // the corner: inside
    host_input_click(HOST_SELECT_DOWN, 51, 30); // outside: to OnMouseDown
    std::string out;
    EXPECT_EQ(run(click_script(true), &out), 1003);
    EXPECT_EQ(out, "clicked\n");
    EXPECT_EQ(records, std::vector<std::string>{"OnMouseDown:action"});
    EXPECT_EQ(g_gosub_depth, 0);
}

TEST_F(Dispatch, AClickWithoutItsLabelStaysForTheHandlers) {
    host_input_click(HOST_SELECT_DOWN, 20, 20);
    std::string out;
    EXPECT_EQ(run(click_script(false), &out), 1003);
    EXPECT_EQ(out, "");
    EXPECT_EQ(records, std::vector<std::string>{"OnMouseDown:action"});
}

TEST_F(Dispatch, ALabelJumpAfterACallbackIsCountedFromWaitEvent) {
    // The interval's callback runs commands (moving the engine's call
    // position) in the same pass that then jumps to the label.
    std::string text = click_script(true);
    text.insert(text.find("@loop:"), timer("setinterval", "", "p_i", 1));
    on_first_idle = [] {
        host_input_click(HOST_SELECT_DOWN, 20, 20);
        host_clock_advance(1 * kMs);
    };
    std::string out;
    EXPECT_EQ(run(text, &out), 1003);
    EXPECT_EQ(out.substr(0, 10), "I\nclicked\n");
    EXPECT_TRUE(records.empty());
}

// ---- Close requests, errors in callbacks and the quit paths -------------------------

TEST_F(Dispatch, CloseWithoutAHandlerEndsTheScriptSilently) {
    on_first_idle = [] { host_input_simple(HOST_INPUT_CLOSE); };
    std::string out;
    EXPECT_EQ(run(script(timer("setinterval", "", "p_i", 1000)), &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(g_quit_flag, 1);
    EXPECT_FALSE(stalled);
}

TEST_F(Dispatch, CloseWithAHandlerRunsItAndTheLoopGoesOn) {
    on_first_idle = [] { host_input_simple(HOST_INPUT_CLOSE); };
    std::string out;
    EXPECT_EQ(run(script(handlers({{"closewindow", "p_t"}}) + timer("settimeout", "", "stop", 100)),
                  &out),
              1003);
    EXPECT_EQ(out, "T\n");
}

TEST_F(Dispatch, CloseSwitchedOnByEnableEventStillClosesWithoutAHandler) {
    std::string head = R"(
  GET_GLOBAL r0 "enableevent"
  LOAD_CONST r1 10
  LOAD_CONST r2 0
  CALL r0 3 1
)";
    on_first_idle = [] { host_input_simple(HOST_INPUT_CLOSE); };
    std::string out;
    EXPECT_EQ(run(script(head + timer("setinterval", "", "p_i", 1000)), &out), 0);
    EXPECT_EQ(g_quit_flag, 1);
    EXPECT_EQ(out, "");
}

TEST_F(Dispatch, AFailingHandlerReportsItsOwnLine) {
    const char* failing = R"(
.function bad
.params 1
.registers 3
.line 42
  GET_GLOBAL r1 "error"
  LOAD_CONST r2 "boom"
  CALL r1 2 1
  RETURN r0 1 0
.end
)";
    std::string text = script(timer("settimeout", "", "bad", 10));
    text.insert(text.rfind(".end"), failing);
    std::string out;
    EXPECT_EQ(run(text, &out), 1239);
    EXPECT_EQ(g_current_line, 42);
    EXPECT_STREQ(g_current_command, "Error");
    EXPECT_EQ(g_callback_depth, 0);
}

TEST_F(Dispatch, WaitEventInsideAHandlerIsRefused) {
    const char* nested = R"(
.function nested
.params 1
.registers 2
.line 7
  GET_GLOBAL r1 "waitevent"
  CALL r1 1 1
  RETURN r0 1 0
.end
)";
    std::string text = script(timer("settimeout", "", "nested", 10));
    text.insert(text.rfind(".end"), nested);
    std::string out;
    EXPECT_EQ(run(text, &out), 1055);
    EXPECT_STREQ(g_current_command, "WaitEvent");
    EXPECT_EQ(g_current_line, 7);
}

TEST_F(Dispatch, ABreakDuringWaitEventEndsTheScriptThroughTheQuitFlag) {
    // Two intervals fire on the virtual clock, then SIGINT arrives while
    // WaitEvent sleeps.
    static int idles = 0;
    idles = 0;
    host_task_set_idle_hook(host_task_current(), [](hostTask*) {
        if (idles++ == 2) {
            std::raise(SIGINT);
            return;
        }
        host_clock_advance(host_timer_next_due() - host_clock_now_us());
    });
    std::string out;
    EXPECT_EQ(
        run(script(timer("setinterval", "", "p_i", 100) + timer("settimeout", "", "p_t", 5000)),
            &out),
        0);
    EXPECT_EQ(g_quit_flag, 1);
    EXPECT_EQ(out, "I\nI\n"); // what was printed before the break is all there
    // The event library's shutdown leaves no record and no timer running.
    evt_free_all(L);
    EXPECT_EQ(g_intervals, nullptr);
    EXPECT_EQ(g_timeouts, nullptr);
    EXPECT_EQ(g_timer_list, nullptr);
    EXPECT_EQ(host_timer_pending_count(), 0);
}

TEST_F(Dispatch, CtrlCQuitOffKeepsWaitingThroughABreak) {
    // With the switch off the break is ignored; the next timer ends the run.
    std::string head = "  GET_GLOBAL r0 \"ctrlcquit\"\n  LOAD_CONST r1 0\n  CALL r0 2 1\n";
    static int breaks = 0;
    breaks = 0;
    host_task_set_idle_hook(host_task_current(), [](hostTask* task) {
        if (breaks++ == 0) {
            host_signal(task, KV_SIGBREAK_CTRL_C);
            return;
        }
        host_clock_advance(host_timer_next_due() - host_clock_now_us());
    });
    std::string out;
    EXPECT_EQ(run(script(head + timer("settimeout", "", "stop", 10)), &out), 1003);
    EXPECT_EQ(breaks, 2);
}

TEST_F(Dispatch, EscapeQuitEndsTheScriptOnEscape) {
    std::string head = "  GET_GLOBAL r0 \"escapequit\"\n  LOAD_CONST r1 1\n  CALL r0 2 1\n";
    on_first_idle = [] { host_input_key(HOST_RAW_ESCAPE, true); };
    std::string out;
    EXPECT_EQ(run(script(head + timer("setinterval", "", "p_i", 100000)), &out), 0);
    EXPECT_EQ(g_quit_flag, 1);
}

TEST_F(Dispatch, OldInputIsDroppedBeforeTheHandlersSeeIt) {
    // The click waits 2 s in the host queue's stand-in: posted, then aged.
    rt_post_event(KV_EVENT_LEFT_BUTTON, 1, 1, 1);
    host_clock_advance(1501 * kMs);
    rt_post_event(KV_EVENT_RIGHT_BUTTON, 1, 1, 1);
    std::string out;
    run(script(handlers({{"onmousedown", "rec"}, {"onrightmousedown", "rec"}}) +
               timer("settimeout", "", "stop", 10)),
        &out);
    EXPECT_EQ(records, std::vector<std::string>{"OnRightMouseDown:action"});
}

// ---- The event lock around callbacks ---------------------------------------------

std::vector<std::string> g_lock_seen;
// lockfree(): notes whether another task could take the event lock now.
int lock_free(kvState*) {
    bool free = false;
    std::thread other([&free] {
        free = host_sem_attempt(g_event_lock);
        if (free) host_sem_release(g_event_lock);
    });
    other.join();
    g_lock_seen.push_back(free ? "free" : "held");
    return 0;
}

TEST_F(Dispatch, TheEventLockIsFreeDuringEveryCallback) {
    g_lock_seen.clear();
    vm_push_string(L, "lockfree");
    vm_push_native_closure(L, lock_free, 0);
    vm_set_table(L, KV_GLOBALS_INDEX);
    // The probe itself tells a held lock.
    os_sem_obtain(g_event_lock);
    lock_free(L);
    os_sem_release(g_event_lock);
    ASSERT_EQ(g_lock_seen, std::vector<std::string>{"held"});
    g_lock_seen.clear();

    g_sound_events = {{5, {1, nullptr}, 0, 0}};
    g_event_sources.pop_sound_event = pop_sound;
    host_input_click(HOST_SELECT_DOWN, 1, 1);
    host_input_key(0x10, false);
    host_input_move(3, 3);
    on_first_idle = [] { host_input_simple(HOST_INPUT_CLOSE); };
    const char* probe = R"(
.function lf
.params 1
.registers 2
  GET_GLOBAL r1 "lockfree"
  CALL r1 1 1
  RETURN r0 1 0
.end
)";
    std::string text =
        script(handlers({{"onmousedown", "lf"},
                         {"onkeyup", "lf"},
                         {"onmousemove", "lf"},
                         {"onsampleend", "lf"},
                         {"closewindow", "lf"}}) +
               timer("setinterval", "", "lf", 20) + timer("settimeout", "", "lf", 30) +
               timer("settimeout", "", "stop", 50));
    text.insert(text.rfind(".end"), probe);
    std::string out;
    EXPECT_EQ(run(text, &out), 1003);
    // Sound, pointer move, button, key, close; intervals at 20 and 40, the timeout.
    EXPECT_EQ(g_lock_seen, std::vector<std::string>(8, "free"));
}

// ---- Debug output without a debug device ------------------------------------------

TEST_F(Dispatch, WithoutADebugDeviceTextAppearsOnceTheDisplayIsOpen) {
    // opendisplay() stands for the display's opening, which hands the debug
    // output to the standard output.
    vm_push_string(L, "opendisplay");
    vm_push_native_closure(
        L,
        [](kvState*) {
            os_debug_close();
            return 0;
        },
        0);
    vm_set_table(L, KV_GLOBALS_INDEX);
    const std::string head = R"(
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 "before"
  CALL r0 2 1
  GET_GLOBAL r0 "opendisplay"
  CALL r0 1 1
)";
    std::string out;
    EXPECT_EQ(
        run(script(head + timer("settimeout", "", "p_t", 10) + timer("settimeout", "", "stop", 20)),
            &out, nullptr),
        1003);
    EXPECT_EQ(out, "T\n");
}

// ---- Values of the message tables ---------------------------------------------------

void display_scale_2(double* x, double* y) {
    *x = 2.0;
    *y = 2.0;
}

TEST_F(Dispatch, WindowAndTimerMessagesCarryTheirValues) {
    g_window_open = 1;
    g_border_left = 4;
    g_border_top = 6;
    g_window_width = 330;
    g_border_width = 10;
    g_window_height = 250;
    g_border_height = 10;
    g_event_sources.display_scale = display_scale_2;
    // Hiding and showing come from the commodity and the AppIcon; the
    // close gadget's event is queued as a handler would have it.
    rt_post_event(KV_EVENT_HIDDEN, 0, 0, 0);
    rt_post_event(KV_EVENT_SHOWN, 0, 0, 0);
    rt_post_event(KV_EVENT_CLOSE, 0, 0, 0);
    host_input_move(24, 46); // (20, 40) in the display, halved by the scale
    host_input_post({HOST_INPUT_MOVED, 0, 0, 40, 50, 0});
    host_input_simple(HOST_INPUT_NEW_SIZE);
    std::vector<std::pair<std::string, std::string>> all;
    for (const char* key :
         {"onmousemove", "movewindow", "sizewindow", "hidewindow", "showwindow", "closewindow"})
        all.push_back({key, "rec"});
    std::string out;
    EXPECT_EQ(run(script(handlers(all) + timer("setinterval", "3", "rec", 20) +
                         timer("settimeout", "", "rec", 30) + timer("settimeout", "", "stop", 50)),
                  &out),
              1003);
    // The line hook pumps the window's input while the first callbacks run:
    // it is posted with the lock free and handled in the same handler stage;
    // the pointer move follows in the next pass.
    const std::vector<std::string> expected = {
        "HideWindow:action=HideWindow",
        "ShowWindow:action=ShowWindow",
        "CloseWindow:action=CloseWindow",
        "MoveWindow:action=MoveWindow,x=40,y=50",
        "SizeWindow:action=SizeWindow,height=240,width=320",
        "OnMouseMove:action=OnMouseMove,x=10,y=20",
        "Interval:action=Interval,id=3",
        "Timeout:action=Timeout,id=handle",
        "Interval:action=Interval,id=3",
    };
    EXPECT_EQ(values, expected);
}

// ---- Label kinds --------------------------------------------------------------------

struct LabelCase {
    const char* name;
    const char* setup; // main's lines before the handlers
    std::function<void()> input;
    const char* label;        // the label the script has
    const char* output;       // what the label prints: "L <GetEventCode>"
    const char* handler_call; // the call the handlers got instead, or ""
};

std::string setup_call(const char* command, std::initializer_list<std::string> args) {
    return kvasm_call(command, args, 0);
}

const std::string kButton4 = setup_call("createbutton", {"4", "0", "0", "9", "9"});

const LabelCase kLabelCases[] = {
    {"EscapeKey", "", [] { host_input_key(HOST_RAW_ESCAPE, true); }, "onkeydown1", "L 0\n", ""},
    {"LetterAnyCase", "", [] { host_input_key(0x20, true); }, "onkeydown2", "L 0\n", ""},
    {"OtherLetter", "", [] { host_input_key(0x35, true); }, "onkeydown2", "",
     "OnKeyDown:action,key"},
    {"KeyRelease", "", [] { host_input_key(HOST_RAW_ESCAPE, false); }, "onkeydown1", "",
     "OnKeyUp:action,key"},
    {"ClickAllTellsTheId", "CLICKALL", [] { host_input_click(HOST_SELECT_DOWN, 5, 5); },
     "onbuttonclickall", "L 4\n", ""},
    {"RightClick", "", [] { host_input_click(HOST_MENU_DOWN, 9, 9); }, "onbuttonrightclick4",
     "L 0\n", ""},
    {"DisabledClick", "DISABLE", [] { host_input_click(HOST_SELECT_DOWN, 5, 5); }, "onbuttonclick4",
     "", "OnMouseDown:action"},
    {"ClickRelease", "", [] { host_input_click(HOST_SELECT_UP, 5, 5); }, "onbuttonclick4", "",
     "OnMouseUp:action"},
};

class LabelKinds : public EventTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelKinds, MatchingInputJumpsToTheLabelAndOtherInputGoesToTheHandlers) {
    const LabelCase& c = GetParam();
    std::string head = kButton4 + setup_call("createkeydown", {"1", "\"esc\""}) +
                       setup_call("createkeydown", {"2", "\"A\""});
    if (std::string(c.setup) == "CLICKALL") head += setup_call("enableevent", {"11", "0"});
    if (std::string(c.setup) == "DISABLE") head += setup_call("disableevent", {"2", "4"});
    std::vector<std::pair<std::string, std::string>> all;
    for (const char* key : {"onkeydown", "onkeyup", "onmousedown", "onmouseup", "onrightmousedown"})
        all.push_back({key, "rec"});
    head += handlers(all) + timer("settimeout", "", "stop", 10);
    std::string text = script(head);
    text.insert(text.find("; labels"), R"(
@label:
  GET_GLOBAL r0 "debugprint"
  LOAD_CONST r1 "L"
  GET_GLOBAL r2 "geteventcode"
  CALL r2 1 2
  CALL r0 3 1
  RETURN r0 1 1
)");
    text = std::string(".label \"") + c.label + "\" @label\n" + text;
    on_first_idle = c.input;
    std::string out;
    EXPECT_EQ(run(text, &out), 1003);
    EXPECT_EQ(out, c.output);
    if (c.handler_call[0])
        EXPECT_EQ(records, std::vector<std::string>{c.handler_call});
    else
        EXPECT_TRUE(records.empty()) << records[0];
}

INSTANTIATE_TEST_SUITE_P(Dispatch, LabelKinds, ::testing::ValuesIn(kLabelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Errors, End and WaitEvent inside an installed handler -------------------------

struct HandlerBodyCase {
    const char* name;
    const char* body; // the handler's lines, at line 42
    int code;
    int32_t line;
    const char* command;
};

const HandlerBodyCase kHandlerBodies[] = {
    {"Error", "  GET_GLOBAL r1 \"error\"\n  LOAD_CONST r2 \"boom\"\n  CALL r1 2 1\n", 1239, 42,
     "Error"},
    {"End", "  GET_GLOBAL r1 \"end\"\n  CALL r1 1 1\n", 1003, 0, nullptr},
    {"WaitEvent", "  GET_GLOBAL r1 \"waitevent\"\n  CALL r1 1 1\n", 1055, 42, "WaitEvent"},
};

class HandlerBodies : public EventTest, public ::testing::WithParamInterface<HandlerBodyCase> {};

TEST_P(HandlerBodies, EndAFailingOrNestedHandlerAsWaitEventsOwnResult) {
    const HandlerBodyCase& c = GetParam();
    host_input_click(HOST_SELECT_DOWN, 1, 1);
    std::string text =
        script(handlers({{"onmousedown", "h"}}) + timer("setinterval", "", "p_i", 100000));
    text.insert(text.rfind(".end"),
                std::string(".function h\n.params 1\n.registers 3\n.line 42\n") + c.body +
                    "  RETURN r0 1 0\n.end\n");
    std::string out;
    EXPECT_EQ(run(text, &out), c.code);
    EXPECT_EQ(out, "");
    EXPECT_EQ(g_callback_depth, 0);
    EXPECT_FALSE(stalled);
    if (!c.command) return; // a silent stop: nothing to report
    // The error shown names the handler's line and command, not WaitEvent's.
    EXPECT_STREQ(g_current_command, c.command);
    EXPECT_EQ(g_current_line, c.line);
}

// Keys typed while a script computes without waiting reach the queue through
// the line hook's pump, in the order they were typed.
std::atomic<int> g_typing{0}; // 1: the script runs, 2: every key is typed
std::chrono::steady_clock::time_point g_typed; // when the script first saw 2

TEST_F(Dispatch, KeysTypedWhileAScriptComputesReachTheQueueInOrder) {
    g_typing = 0;
    g_typed = {};
    vm_push_string(L, "typing");
    vm_push_native_closure(
        L,
        [](kvState* L) -> int {
            if (g_typing == 0) g_typing = 1;
            // Once every key is typed, keep computing until the pump has
            // brought all 60 messages in (or 10 s pass), so a loaded machine
            // that delays the pump does not end the script early.
            bool done = false;
            if (g_typing == 2) {
                if (g_typed == std::chrono::steady_clock::time_point{})
                    g_typed = std::chrono::steady_clock::now();
                kvEventMessage last;
                done = rt_read_event(L, 59, &last) ||
                       std::chrono::steady_clock::now() - g_typed > std::chrono::seconds(10);
            }
            vm_push_number(L, done ? 1 : 0);
            return 1;
        },
        0);
    vm_set_table(L, KV_GLOBALS_INDEX);
    std::thread typist([] {
        while (g_typing == 0)
            std::this_thread::yield();
        for (int round = 0; round < 3; round++) {
            for (int32_t raw = 0x10; raw <= 0x19; raw++) { // q w e r t y u i o p
                host_input_key(raw, true);
                host_input_key(raw, false);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        g_typing = 2;
    });
    std::string out;
    const int code = run(R"(.function main
.registers 4
.line 1
@loop:
  LOAD_CONST r1 0
  LOAD_CONST r2 200
  LOAD_CONST r3 1
.line 2
@count:
  FOR_STEP r1 @count
.line 3
  GET_GLOBAL r0 "typing"
  CALL r0 1 2
  EQ 1 r0 0
  JMP @loop
  RETURN r0 1 0
.end
)",
                         &out);
    typist.join();
    EXPECT_EQ(code, 0);
    const std::string keys = "qwertyuiop";
    std::string seen;
    kvEventMessage m;
    for (int32_t n = 0; rt_read_event(L, n, &m); n++) {
        ASSERT_EQ(m.type, KV_EVENT_KEY) << n;
        EXPECT_EQ(m.pressed, n % 2 == 0 ? 1 : 0) << n;
        if (m.pressed) seen += char(m.key);
    }
    EXPECT_EQ(seen, keys + keys + keys);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, HandlerBodies, ::testing::ValuesIn(kHandlerBodies),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
