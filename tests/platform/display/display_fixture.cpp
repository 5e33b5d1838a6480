/*
 * Puts the platform into one known state before each test and back into it afterwards, and offers
 * small helpers for windows, pixels and bitmaps. SetUp resets host state first, starts the
 * platform, then opens a VM and registers the applet under "applet". The tests change
 * applet.display before calling open_display. The pixel readers look at the global g_window, so
 * they need an open display to give a colour.
 */
#include "tests/platform/display/display_fixture.h"

#include "engine/vm.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_input.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"

#include <cstring>

void DisplayTest::SetUp() {
    host_screen_reset();
    host_display_set_modes(nullptr, 0);
    use_soft_format(0, PIX_FMT_ARGB32);
    host_input_clear();
    PlatformTest::SetUp();
    L = vm_open();
    ASSERT_NE(L, nullptr);
    std::memset(&applet, 0, sizeof applet);
    applet.display.x = applet.display.y = KV_COORD_CENTER;
    applet.display.width = 320;
    applet.display.height = 200;
    // The -1 values leave depth, mode and screen size unspecified.
    applet.display.depth = -1;
    applet.display.mode_id = -1;
    applet.display.screen_width = applet.display.screen_height = -1;
    applet.display.flags = KV_DISPLAY_WINDOW;
    std::snprintf(applet.display.title, sizeof applet.display.title, "Test display");
    vm_reg_set_pointer(L, "applet", &applet);
}

void DisplayTest::TearDown() {
    // The display goes first, while the platform and the VM still exist.
    os_display_close();
    host_input_clear();
    PlatformTest::TearDown();
    vm_close(L);
    use_soft_format(0, PIX_FMT_ARGB32);
    host_screen_reset();
    host_display_set_modes(nullptr, 0);
}

int32_t DisplayTest::open_display(int32_t width, int32_t height) {
    // A refusal from prepare is returned as it is, and no window is opened.
    if (int32_t code = os_display_prepare(L, width, height)) return code;
    return os_display_open(L, width, height, nullptr);
}

uint32_t framebuffer_pixel(int32_t x, int32_t y) {
    // No real pixel can equal this value, since colours fill only the low 24 bits.
    if (!g_window) return 0xFFFFFFFF;
    const hostBitmap* fb = g_window->framebuffer;
    uint8_t r = 0, g = 0, b = 0;
    // The stored pixfmt is one above the PIX_FMT value, which leaves 0 for an unknown format.
    pix_read_rgb(fb->pixels + int64_t(y) * fb->bytes_per_row + int64_t(x) * fb->bytes_per_pixel,
                 fb->pixfmt - 1, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

uint32_t display_pixel(int32_t x, int32_t y) {
    return framebuffer_pixel(x + g_border_left, y + g_border_top);
}

std::vector<uint8_t> argb_bytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i)
        os_store_be32(out.data() + 4 * i, words[i]);
    return out;
}

kvBitmap* solid_bitmap(int32_t width, int32_t height, uint32_t rgb) {
    kvBitmap* bitmap = os_bitmap_alloc(width, height);
    if (!bitmap) return nullptr;
    // One opaque row is built and written height times.
    const std::vector<uint8_t> row = argb_bytes(std::vector<uint32_t>(size_t(width), 0xFF000000u | rgb));
    for (int32_t y = 0; y < height; ++y)
        os_bitmap_write_argb(row.data(), 0, 0, width * 4, bitmap, 0, y, width, 1);
    return bitmap;
}

void use_soft_format(int32_t mode, int32_t format) {
    os_bitmap_set_soft_mode(mode);
    g_soft_pixfmt = format;
    g_soft_colfmt = format;
    g_soft_bpp = pix_format_bytes(format);
}
