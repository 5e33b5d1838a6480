// MouseX and MouseY in display pixels: the pointer's place in the window
// divided by the display's scale, from host input and from a real X window
// under Xvfb (the pointer moved through the X server by xdotool).
#include "tests/graphics/graphics_fixture.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/host/host_task.h"
#include "platform/host/host_input.h"

#include <string>

namespace {

constexpr const char* kScaled = "-AUTOSCALE -SCALEWIDTH 640 -SCALEHEIGHT 400";

class Pointer : public GraphicsTest {
  protected:
    // A 320x200 display shown at 640x400.
    void open_scaled() {
        ASSERT_EQ(play(Script({".display size 320 200"}), kScaled), 0);
        ASSERT_DOUBLE_EQ(g_output_state.x_factor, 2.0);
        ASSERT_DOUBLE_EQ(g_output_state.y_factor, 2.0);
    }
    void expect_mouse(int32_t x, int32_t y) {
        ASSERT_EQ(call("MouseX"), 0);
        EXPECT_EQ(num(1), x);
        ASSERT_EQ(call("MouseY"), 0);
        EXPECT_EQ(num(1), y);
    }
};

TEST_F(Pointer, MouseXAndMouseYDivideTheWindowPlaceByTheScale) {
    open_scaled();
    // Window pixel (101, 61) lies in display pixel (50, 30).
    host_input_move(101 + g_border_left, 61 + g_border_top);
    os_pump_events(L, nullptr);
    expect_mouse(50, 30);
    host_input_move(g_border_left, g_border_top);
    os_pump_events(L, nullptr);
    expect_mouse(0, 0);
}

TEST_F(Pointer, MouseXAndMouseYFollowARealWindow) {
    if (!kv_in_xvfb_child()) {
        if (const char* tool = kv_xvfb_missing_tool())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
        const kvXvfbRun run = kv_run_under_xvfb("Pointer.MouseXAndMouseYFollowARealWindow");
        if (!run.started) GTEST_SKIP() << "the X server (Xvfb) could not start: " << run.output;
        EXPECT_EQ(run.status, 0) << run.output;
        return;
    }
    kv_xvfb_started();
    open_scaled();
    // Let the window map, then move the pointer over window pixel (101, 61).
    for (int i = 0; i < 30; ++i, host_delay_ms(10))
        os_pump_events(L, nullptr);
    const int32_t sx = g_window_left + g_border_left, sy = g_window_top + g_border_top;
    ASSERT_EQ(kv_run({"xdotool", "mousemove", "--sync", std::to_string(sx + 101), std::to_string(sy + 61)}),
              0);
    for (int i = 0; i < 300 && call("MouseX") == 0 && num(1) != 50; ++i, host_delay_ms(10))
        os_pump_events(L, nullptr);
    expect_mouse(50, 30);
}

} // namespace
