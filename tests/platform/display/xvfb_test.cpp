// A real X window: under Xvfb the display window opens at its size, shows a
// picture, takes a key and a click sent through the X server (xdotool), and
// the pixels grabbed from the X server (xwd) equal our framebuffer.
//
// The test runs itself again under xvfb-run; it is skipped, saying why,
// only when xvfb-run is missing or its X server cannot start.
#include "engine/vm.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_task.h"
#include "platform/host/host_video.h"
#include "runtime/error_raise.h"
#include "runtime/event/event_queue.h"
#include "runtime/player.h"
#include "runtime/services.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int32_t kLeft = 100;
constexpr int32_t kTop = 80;
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 200;

uint32_t framebuffer_rgb(int32_t x, int32_t y) {
    const hostBitmap* fb = g_window->framebuffer;
    uint8_t r, g, b;
    pix_read_rgb(fb->pixels + int64_t(y) * fb->bytes_per_row + int64_t(x) * fb->bytes_per_pixel,
                 fb->pixfmt - 1, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Pumps for a while, collecting the events posted.
std::vector<kvInputEvent> pump_for(kvState* L, int32_t ms, int32_t until_count) {
    std::vector<kvInputEvent> events;
    for (int32_t waited = 0; waited < ms; waited += 10) {
        os_pump_events(L);
        for (int32_t i = 0; i < g_event_count; ++i)
            events.push_back(g_event_queue[i]);
        rt_drop_events(L, -1, 0);
        if (until_count && int32_t(events.size()) >= until_count) break;
        host_delay_ms(10);
    }
    return events;
}

// The part that runs under Xvfb.
void run_child() {
    kv_xvfb_started();
    ASSERT_EQ(os_init(), 0);
    ASSERT_STREQ(host_video()->name, "sdl");
    ASSERT_EQ(rt_init_services(), 0);
    kvState* L = vm_open();
    kvApplet applet{};
    applet.display.x = kLeft;
    applet.display.y = kTop;
    applet.display.mode_id = applet.display.depth = -1;
    applet.display.screen_width = applet.display.screen_height = -1;
    applet.display.flags = KV_DISPLAY_WINDOW;
    std::snprintf(applet.display.title, sizeof applet.display.title, "Xvfb test");
    vm_reg_set_pointer(L, "applet", &applet);
    ASSERT_EQ(os_display_prepare(L, kWidth, kHeight), 0);
    ASSERT_EQ(os_display_open(L, kWidth, kHeight, nullptr), 0);
    EXPECT_EQ(g_screen->width, 1920);
    EXPECT_EQ(g_screen->height, 1080);
    kvBitmap* picture = os_bitmap_alloc(kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            os_bitmap_plot(picture, x, y, uint32_t((x * 255 / kWidth) << 16 | (y * 255 / kHeight) << 8 | ((x ^ y) & 0xFF)), 0);
    os_display_show_rect(picture, 0, 0, 0, 0, kWidth, kHeight, 0, 0);
    pump_for(L, 500, 0); // the window maps and shows

    const int32_t sx = kLeft + g_border_left, sy = kTop + g_border_top;
    ASSERT_EQ(kv_run({"xdotool", "mousemove", "--sync", std::to_string(sx + 40), std::to_string(sy + 30)}), 0);
    ASSERT_EQ(kv_run({"xdotool", "key", "space"}), 0);
    ASSERT_EQ(kv_run({"xdotool", "click", "1"}), 0);
    std::vector<kvInputEvent> events = pump_for(L, 3000, 100);
    bool key_down = false, key_up = false, pressed = false, released = false;
    for (const kvInputEvent& e : events) {
        if (e.type == KV_EVENT_KEY && e.c == KV_KEY_SPACE) (e.a ? key_down : key_up) = true;
        if (e.type == KV_EVENT_LEFT_BUTTON) {
            EXPECT_EQ(e.a, 40);
            EXPECT_EQ(e.b, 30);
            (e.c ? pressed : released) = true;
        }
    }
    EXPECT_TRUE(key_down && key_up) << "space through the X server";
    EXPECT_TRUE(pressed && released) << "a click through the X server";

    // The window is still at its place and of its size; its pixels are ours.
    kvTestDir dir("kv-xvfb-grab");
    const std::string dump = dir.path("grab.xwd");
    pump_for(L, 200, 0);
    ASSERT_EQ(kv_run({"xwd", "-root", "-silent"}, dump), 0);
    kvXwdGrab grab;
    ASSERT_TRUE(kv_read_xwd(dump, &grab));
    int32_t wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            wrong += grab.pixels[size_t(sy + y) * size_t(grab.width) + size_t(sx + x)] !=
                     framebuffer_rgb(x + g_border_left, y + g_border_top);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(framebuffer_rgb(g_border_left + 10, g_border_top + 10), os_bitmap_read_pixel(picture, 10, 10, 0));
    // Just outside the window's inner area lies the (black) root window.
    EXPECT_EQ(grab.pixels[size_t(sy + kHeight) * size_t(grab.width) + size_t(sx)], 0u);
    os_bitmap_free(picture);
    os_display_close();
    vm_close(L);
    rt_free_services();
    os_shutdown();
}

} // namespace

TEST(Xvfb, RealWindowShowsAPictureAndTakesInput) {
    if (kv_in_xvfb_child()) {
        run_child();
        return;
    }
    if (const char* tool = kv_xvfb_missing_tool())
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    const kvXvfbRun run = kv_run_under_xvfb("Xvfb.RealWindowShowsAPictureAndTakesInput");
    if (!run.started) GTEST_SKIP() << "the X server (Xvfb) could not start: " << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}
