// One transition in a real window: under Xvfb a BGPic replaces the shown
// one with REVEALTOP, and the window's pixels grabbed from the X server
// equal the new picture.
#include "tests/layers/transitions/fx_fixture.h"

#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/host/host_task.h"
#include "tests/support/test_support.h"

#include <string>

namespace {

// Runs in two processes: the outer one starts this same test again under a virtual X server and
// judges it by its exit status, and the inner one draws. The inner run shows a second picture
// through a transition, then dumps the root window and compares the display area pixel by pixel.
class FxWindow : public FxTest {};

TEST_F(FxWindow, TheLastFrameInARealWindowIsTheNewPicture) {
    if (!kv_in_xvfb_child()) {
        if (const char* tool = kv_xvfb_missing_tool())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
        // The string has to match the suite and test name below, since it selects what the child
        // runs.
        const kvXvfbRun run =
            kv_run_under_xvfb("FxWindow.TheLastFrameInARealWindowIsTheNewPicture");
        if (!run.started) GTEST_SKIP() << "the X server (Xvfb) could not start: " << run.output;
        EXPECT_EQ(run.status, 0) << run.output;
        return;
    }
    kv_xvfb_started();
    const std::string next = picture("next", kDisplayW, kDisplayH, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBGPic", {N(2), S(next)}); }), 0);
    // Events are pumped for at least 300 ms so that the window is up before the transition starts.
    for (int i = 0; i < 30; ++i, host_delay_ms(10))
        os_pump_events(L, nullptr);
    ASSERT_EQ(call("DisplayTransitionFX", {N(2), N(32)}), 0);
    for (int i = 0; i < 20; ++i, host_delay_ms(10))
        os_pump_events(L, nullptr);
    kvTestDir dir("kv-fx-grab");
    const std::string dump = dir.path("grab.xwd");
    ASSERT_EQ(kv_run({"xwd", "-root", "-silent"}, dump), 0);
    kvXwdGrab grab;
    ASSERT_TRUE(kv_read_xwd(dump, &grab));
    // The dump covers the whole root window, so display pixel (0, 0) lies at the window's position
    // plus its borders.
    const int32_t sx = g_window_left + g_border_left, sy = g_window_top + g_border_top;
    ASSERT_TRUE(sx >= 0 && sy >= 0 && sx + kDisplayW <= grab.width &&
                sy + kDisplayH <= grab.height);
    int32_t wrong = 0;
    for (int32_t y = 0; y < kDisplayH; ++y)
        for (int32_t x = 0; x < kDisplayW; ++x)
            wrong += grab.pixels[size_t(sy + y) * size_t(grab.width) + size_t(sx + x)] !=
                     brush_colour(x, y);
    EXPECT_EQ(wrong, 0);
}

} // namespace
