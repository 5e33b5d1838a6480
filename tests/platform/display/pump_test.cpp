// The pump of a real window: the same input injected and arriving as SDL
// events gives the same events; the display's shortcuts, quiet resizes,
// close rules, the commodity; and the frame wait.
#include "tests/platform/display/display_fixture.h"

#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_wait.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_cx.h"
#include "platform/host/host_input.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_task.h"
#include "platform/host/host_video.h"
#include "runtime/error_raise.h"
#include "runtime/event/event_queue.h"
#include "runtime/services.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// The four event fields that the tests compare. Other fields of kvInputEvent are left out, so a
// difference there goes unnoticed.
struct Posted {
    int32_t type, a, b, c;
    bool operator==(const Posted& o) const { return type == o.type && a == o.a && b == o.b && c == o.c; }
};

// GoogleTest prints through this operator when a comparison fails. It must stay in the namespace
// of Posted to be found.
std::ostream& operator<<(std::ostream& out, const Posted& p) {
    return out << "(" << p.type << ", " << p.a << ", " << p.b << ", " << p.c << ")";
}

// Adds the runtime services, and with them the event queue work, to a display test. Most tests
// open a display, call pump_for_test once to discard what opening produced, then feed input and
// compare the events of the next call. Global switches that a test may set are cleared in TearDown
// so that they do not reach the next test.
class Pump : public DisplayTest {
  public:
    void SetUp() override {
        DisplayTest::SetUp();
        ASSERT_EQ(rt_init_services(), 0);
        g_close_handler_set = 0;
    }
    void TearDown() override {
        g_close_handler_set = 0;
        g_shortcuts_off = 0;
        // The base class closes the display and the VM, so the services are freed only after it.
        DisplayTest::TearDown();
        rt_free_services();
        // Only after use_sdl. The variable has to be gone before the screens are set up again, or
        // the next test would run on SDL too.
        if (sdl_) {
            host_video_reset();
            unsetenv("KV_VIDEO");
            host_screen_reset();
        }
    }
    // Runs the display on the SDL backend (SDL's dummy driver in the suite).
    void use_sdl() {
        // Call this with the display closed, since the video backend and the screens are replaced.
        // KV_VIDEO must be set before the video starts, and g_screen is fetched again because the
        // reset made the old pointer stale.
        host_video_reset();
        setenv("KV_VIDEO", "sdl", 1);
        host_screen_reset();
        ASSERT_STREQ(host_video_start()->name, "sdl");
        g_screen = host_screen_active();
        sdl_ = true;
    }
    // Runs one pump pass and returns its events in queue order. The queue is emptied afterwards,
    // so each call reports only what came since the last one.
    std::vector<Posted> pump_for_test() {
        os_pump_events(L);
        std::vector<Posted> out;
        for (int32_t i = 0; i < g_event_count; ++i) {
            const kvInputEvent& e = g_event_queue[i];
            out.push_back({e.type, e.a, e.b, e.c});
        }
        rt_drop_events(L, -1, 0);
        return out;
    }
    bool sdl_ = false;
};

// Valid only on the SDL backend with an open window, where backend_data is the SDL window. The
// events below carry this id to name the window they belong to.
Uint32 window_id() {
    return SDL_GetWindowID(static_cast<SDL_Window*>(g_window->backend_data));
}

void sdl_key(SDL_Scancode code, bool down, Uint16 mod) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    // Only the scancode and the modifiers are filled in; the key symbol stays 0. The expected
    // characters must therefore come from the scancode.
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

void sdl_window_event(Uint8 event) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window_id();
    e.window.event = event;
    SDL_PushEvent(&e);
}

// In SDL a positive y scrolls up, while host_input_wheel takes -1 for up. The wheel scenario
// therefore uses opposite signs for the same events.
void sdl_wheel(int32_t y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window_id();
    e.wheel.y = y;
    SDL_PushEvent(&e);
}

// One input written in two ways, with the single result both must give: the events of one pump
// pass and the value of g_quit_flag after it.
struct Scenario {
    const char* name;
    std::function<void()> inject;
    std::function<void()> sdl;
    std::vector<Posted> events;
    int32_t quit;
};

std::vector<Scenario> scenarios() {
    const int32_t key = KV_EVENT_KEY;
    return {
        {"space", [] {
             host_input_key(HOST_RAW_SPACE, true);
             host_input_key(HOST_RAW_SPACE, false);
         },
         [] {
             sdl_key(SDL_SCANCODE_SPACE, true, 0);
             sdl_key(SDL_SCANCODE_SPACE, false, 0);
         },
         {{key, 1, 0, KV_KEY_SPACE}, {key, 0, 0, KV_KEY_SPACE}}, 0},
        {"shifted a", [] { host_input_key(0x20, true, HOST_QUAL_LSHIFT); },
         [] { sdl_key(SDL_SCANCODE_A, true, KMOD_LSHIFT); },
         {{key, 1, int32_t(HOST_QUAL_LSHIFT), 'A'}}, 0},
        {"amiga h hides", [] {
             // The press arrives as an ordinary key event. The release triggers the hiding and is
             // swallowed, so KV_EVENT_HIDDEN stands where a key release would be.
             host_input_key(0x25, true, HOST_QUAL_LCOMMAND);
             host_input_key(0x25, false, HOST_QUAL_LCOMMAND);
         },
         [] {
             sdl_key(SDL_SCANCODE_H, true, KMOD_LGUI);
             sdl_key(SDL_SCANCODE_H, false, KMOD_LGUI);
         },
         {{key, 1, int32_t(HOST_QUAL_LCOMMAND), 'h'}, {KV_EVENT_HIDDEN, 0, 0, 0}}, 0},
        {"wheel", [] {
             // The position is the inner top left corner in window coordinates, which the events
             // report as 0, 0.
             host_input_wheel(g_window, -1, 0, g_border_left, g_border_top);
             host_input_wheel(g_window, 1, 0, g_border_left, g_border_top);
         },
         [] {
             sdl_wheel(1);
             sdl_wheel(-1);
         },
         {{KV_EVENT_WHEEL_UP, 0, 0, 0}, {KV_EVENT_WHEEL_DOWN, 0, 0, 0}}, 0},
        {"close", [] { host_input_simple(HOST_INPUT_CLOSE); },
         [] { sdl_window_event(SDL_WINDOWEVENT_CLOSE); }, {}, 1},
    };
}

// Runs the scenarios one after another on the same display, so each round first clears what the
// previous one left behind.
void run_scenarios(Pump* test, bool sdl) {
    for (const Scenario& s : scenarios()) {
        g_quit_flag = 0;
        // After "amiga h hides" there is no window, but the wheel scenario and the SDL senders
        // read g_window.
        if (g_display_hidden) os_display_hide(test->L, 0);
        // Drops events from showing the display again, so they do not mix with the scenario's own.
        test->pump_for_test();
        (sdl ? s.sdl : s.inject)();
        EXPECT_EQ(test->pump_for_test(), s.events) << s.name << (sdl ? " (SDL)" : " (injected)");
        EXPECT_EQ(g_quit_flag, s.quit) << s.name;
    }
}

} // namespace

// The first program's window has extended-mouse messages; the second's
// gets the wheel as raw keys 0x7a and 0x7b, which are wheel events there
// and never keys.
TEST_F(Pump, TheWheelOfEachProgram) {
    ASSERT_EQ(open_display(160, 100), 0);
#if KV_MORPHOS
    // The two masks differ only in 0x08000000, the bit for the extended-mouse messages.
    EXPECT_EQ(g_window->idcmp, 0x020C061Eu);
    pump_for_test();
    // Positions are sent in window coordinates and reported inside the borders, so border plus 7
    // and border plus 9 arrive as 7 and 9.
    host_input_post({HOST_INPUT_RAW_KEY, HOST_RAW_WHEEL_UP, 0, g_border_left + 7, g_border_top + 9, 0});
    host_input_post({HOST_INPUT_RAW_KEY, HOST_RAW_WHEEL_DOWN, 0, g_border_left, g_border_top, 0});
    EXPECT_EQ(pump_for_test(),
              (std::vector<Posted>{{KV_EVENT_WHEEL_UP, 7, 9, 0}, {KV_EVENT_WHEEL_DOWN, 0, 0, 0}}));
#else
    EXPECT_EQ(g_window->idcmp, 0x0A0C061Eu);
#endif
    os_display_close();
}

TEST_F(Pump, InjectedAndSdlInputGiveTheSameEvents) {
    ASSERT_EQ(open_display(160, 100), 0);
    run_scenarios(this, false);
    // The display must be closed before use_sdl resets the screen under it.
    os_display_close();
    use_sdl();
    ASSERT_EQ(open_display(160, 100), 0);
    // window_id needs this pointer, and it shows that the window really belongs to the SDL
    // backend.
    ASSERT_NE(g_window->backend_data, nullptr);
    run_scenarios(this, true);
}

TEST_F(Pump, CloseWithAHandlerPostsAndKeepsRunning) {
    ASSERT_EQ(open_display(32, 32), 0);
    pump_for_test();
    // Option 17 tells the pump that a close handler exists. Without one the same input sets
    // g_quit_flag and posts nothing, as in the "close" scenario.
    os_set_option(L, 17, 1);
    host_input_simple(HOST_INPUT_CLOSE);
    EXPECT_EQ(pump_for_test(), (std::vector<Posted>{{KV_EVENT_CLOSE, 0, 0, 0}}));
    EXPECT_EQ(g_quit_flag, 0);
}

TEST_F(Pump, ShortcutReleasesAreSwallowed) {
    ASSERT_EQ(open_display(64, 48), 0);
    pump_for_test();
    // Off: the release is still swallowed and nothing happens.
    g_shortcuts_off = 1;
    // Both shortcuts are covered, each with a different command key: raw key 0x25 is H, which
    // hides, and Return switches to full screen.
    host_input_key(0x25, false, HOST_QUAL_RCOMMAND);
    host_input_key(HOST_RAW_RETURN, false, HOST_QUAL_LCOMMAND);
    EXPECT_TRUE(pump_for_test().empty());
    EXPECT_EQ(g_display_hidden, 0);
    EXPECT_EQ(g_own_screen, 0);
    g_shortcuts_off = 0;
    host_input_key(HOST_RAW_RETURN, true, HOST_QUAL_LCOMMAND);
    host_input_key(HOST_RAW_RETURN, false, HOST_QUAL_LCOMMAND);
    // Only the press is posted. The release does the switching, so the release sent alone further
    // down is enough to go back to the window.
    EXPECT_EQ(pump_for_test(), (std::vector<Posted>{{KV_EVENT_KEY, 1, int32_t(HOST_QUAL_LCOMMAND), KV_KEY_RETURN}}));
    EXPECT_EQ(g_own_screen, 1);
    host_input_key(HOST_RAW_RETURN, false, HOST_QUAL_LCOMMAND);
    pump_for_test();
    EXPECT_EQ(g_own_screen, 0);
}

TEST_F(Pump, OwnResizesAreQuietAndMovesAfterANewSizeAreNotReported) {
    applet.display.flags |= KV_DISPLAY_SIZEABLE;
    ASSERT_EQ(open_display(64, 48), 0);
    pump_for_test();
    // This makes the host report a new size and a move, as if the user had caused them.
    os_display_set_box(L, 5, 5, 80, 60, 1);
    // The program's own change: no new size, and the window change after it
    // in the same pass not either.
    EXPECT_TRUE(pump_for_test().empty());
    // The mark set for the program's own resize is used up by that pass. Were it left over, the
    // user's resize below would be silenced too.
    EXPECT_EQ(g_resize_quiet, 0);
    EXPECT_EQ(g_window_left, 5);
    // The user's resize: reported, and the display follows the window.
    ASSERT_TRUE(host_window_resized(g_window, 100 + g_border_width, 70 + g_border_height));
    // New size, move and refresh are handled in one pass and give a single event. The move is not
    // reported, yet its position still counts: g_window_left becomes 7.
    host_input_post({HOST_INPUT_NEW_SIZE, 0, 0, g_window->width, g_window->height, 0});
    host_input_post({HOST_INPUT_MOVED, 0, 0, 7, 8, 0});
    host_input_simple(HOST_INPUT_REFRESH);
    EXPECT_EQ(pump_for_test(), (std::vector<Posted>{{KV_EVENT_WINDOW_SIZED, 0, 0, 0}}));
    EXPECT_EQ(g_window_width - g_border_width, 100);
    EXPECT_EQ(g_window_left, 7);
    // Alone in its pass, with no new size before it, a move is reported.
    host_input_post({HOST_INPUT_MOVED, 0, 0, 9, 9, 0});
    EXPECT_EQ(pump_for_test(), (std::vector<Posted>{{KV_EVENT_WINDOW_MOVED, 0, 0, 0}}));
}

TEST_F(Pump, CommodityCommands) {
    ASSERT_EQ(open_display(64, 48), 0);
    pump_for_test();
    // The commodity is addressed by the display's title, as the applet sets no text1.
    ASSERT_TRUE(host_cx_send("Test display", HOST_CXCMD_DISAPPEAR));
    EXPECT_EQ(pump_for_test(), (std::vector<Posted>{{KV_EVENT_HIDDEN, 0, 0, 0}}));
    EXPECT_EQ(g_display_hidden, 1);
    ASSERT_TRUE(host_cx_send("Test display", HOST_CXCMD_APPEAR));
    // Shown, and the reopened window is active again in the same pass.
    EXPECT_EQ(pump_for_test(), (std::vector<Posted>{{KV_EVENT_SHOWN, 0, 0, 0}, {KV_EVENT_ACTIVE, 0, 0, 0}}));
    EXPECT_EQ(g_display_hidden, 0);
    EXPECT_NE(g_window, nullptr);
    // Kill follows the rules of the close gadget: with a handler it posts KV_EVENT_CLOSE and the
    // program runs on, without one it only raises g_quit_flag.
    os_set_option(L, 17, 1);
    ASSERT_TRUE(host_cx_send("Test display", HOST_CXCMD_KILL));
    EXPECT_EQ(pump_for_test(), (std::vector<Posted>{{KV_EVENT_CLOSE, 0, 0, 0}}));
    EXPECT_EQ(g_quit_flag, 0);
    os_set_option(L, 17, 0);
    ASSERT_TRUE(host_cx_send("Test display", HOST_CXCMD_KILL));
    EXPECT_TRUE(pump_for_test().empty());
    EXPECT_EQ(g_quit_flag, 1);
}

TEST_F(Pump, NoHideKeepsTheDisplay) {
    applet.display.flags |= KV_DISPLAY_NO_HIDE;
    ASSERT_EQ(open_display(64, 48), 0);
    pump_for_test();
    // The commodity refuses the command at once, so there is nothing for the pump to do.
    EXPECT_FALSE(host_cx_send("Test display", HOST_CXCMD_DISAPPEAR));
    host_input_key(0x25, true, HOST_QUAL_LCOMMAND);
    host_input_key(0x25, false, HOST_QUAL_LCOMMAND);
    // With hiding forbidden the combination is no shortcut any more, and the release comes through
    // as a normal key event.
    EXPECT_EQ(pump_for_test(), (std::vector<Posted>{{KV_EVENT_KEY, 1, int32_t(HOST_QUAL_LCOMMAND), 'h'},
                                                   {KV_EVENT_KEY, 0, int32_t(HOST_QUAL_LCOMMAND), 'h'}}));
    EXPECT_EQ(g_display_hidden, 0);
}

// 100 frames per second on a 60 Hz display: no refresh wait, only the rest
// of the 10 ms frame, on the virtual clock.
TEST_F(Pump, FrameWaitWaitsOutTheRestOfTheFrame) {
    ASSERT_EQ(open_display(32, 32), 0);
    EXPECT_EQ(g_refresh_rate, 60);
    host_clock_set_virtual(true, 1000000);
    // The wait task sends its timer request a moment after it is asked to.
    host_task_set_idle_hook(host_task_current(), [](hostTask*) {
        for (int i = 0; i < 2000 && host_timer_pending_count() == 0; ++i)
            host_delay_ms(1);
        const uint64_t due = host_timer_next_due(), now = host_clock_now_us();
        // Both times are unsigned, so a due time already past must give 0 and not wrap round to a
        // huge step.
        host_clock_advance(due > now ? due - now : 0);
    });
    // Option 31 sets the frame limit: 100 per second makes a frame of 10000 microseconds.
    os_set_option(L, 31, 100);
    os_time_now(&g_last_frame_time);
    // 4000 of the 10000 microseconds have passed since the last frame, so the wait must take the
    // other 6000.
    host_clock_advance(4000);
    const uint64_t before = host_clock_now_us();
    os_vwait(L);
    EXPECT_EQ(host_clock_now_us() - before, 6000u);
    host_clock_advance(1200000); // long past: no wait
    const uint64_t later = host_clock_now_us();
    os_vwait(L);
    EXPECT_EQ(host_clock_now_us(), later);
    // A limit of 0 returns to the refresh rate.
    os_set_option(L, 31, 0);
    EXPECT_EQ(g_fps_limit, 60);
    // The hook belongs to the task and not to the test, so it has to be removed, and the clock set
    // back to real time, for the tests that follow.
    host_task_set_idle_hook(host_task_current(), nullptr);
    host_clock_set_virtual(false, 0);
}
