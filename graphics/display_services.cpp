// The display services the platform calls back: special coordinates,
// native colour values, presenting display rectangles and the redraw after
// a window refresh.
#include "graphics/gfx_display.h"

#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"

// Zero-initialised, so autoscaling stays off until the flag and both target sizes are set;
// gfx_present_rect reads it on every call.
kvOutputState g_output_state = {};

namespace {

// Largest offset, either way and inclusive, that still counts as belonging to a special
// coordinate.
constexpr int32_t kOffsetRange = 4999;

struct Special {
    int32_t base;
    int32_t kind; // 0 centre, 1 near edge, 2 far edge, 3 outside near, 4 outside far
};
constexpr Special kXSpecials[] = {{KV_SPECIAL_CENTER, 0},  {KV_SPECIAL_LEFT, 1},
                                  {KV_SPECIAL_RIGHT, 2},   {KV_SPECIAL_LEFTOUT, 3},
                                  {KV_SPECIAL_RIGHTOUT, 4}};
constexpr Special kYSpecials[] = {{KV_SPECIAL_CENTER, 0}, {KV_SPECIAL_TOP, 1},
                                  {KV_SPECIAL_BOTTOM, 2}, {KV_SPECIAL_TOPOUT, 3},
                                  {KV_SPECIAL_BOTTOMOUT, 4}};

// Turns a special coordinate plus offset into a plain one; the first table entry whose range holds
// the value wins. With an object of 100 in a reference of 640, centre gives 270, far edge 540,
// outside near -100 and outside far 640; centre + 10 gives 280.
template <size_t N>
int32_t resolve(const Special (&table)[N], int32_t value, int32_t object, int32_t reference) {
    for (const Special& s : table) {
        if (value < s.base - kOffsetRange || value > s.base + kOffsetRange) continue;
        const int32_t offset = value - s.base;
        switch (s.kind) {
        case 0: return (reference - object) / 2 + offset;
        case 1: return offset;
        case 2: return reference - object + offset;
        case 3: return -object + offset;
        default: return reference + offset;
        }
    }
    // No range matched, so the value is already a plain coordinate.
    return value;
}

} // namespace

int32_t gfx_resolve_x(int32_t value, int32_t object_width, int32_t reference_width) {
    // Zero means the window's inner width, so a reference that is really empty cannot be passed.
    if (reference_width == 0) reference_width = g_window_width - g_border_width;
    return resolve(kXSpecials, value, object_width, reference_width);
}

int32_t gfx_resolve_y(int32_t value, int32_t object_height, int32_t reference_height) {
    if (reference_height == 0) reference_height = g_window_height - g_border_height;
    return resolve(kYSpecials, value, object_height, reference_height);
}

// Writes the colour in the format's memory layout and loads it back as an integer, so the result
// matches what a pixel load from a bitmap yields. The top byte of rgb is ignored.
uint32_t gfx_rgb_to_pixel(uint32_t rgb, int32_t format) {
    const int32_t bytes = pix_format_bytes(format);
    // A format without a byte size yields 0, which callers cannot tell from a real pixel value of
    // 0.
    if (bytes == 0) return 0;
    uint8_t pixel[4] = {};
    pix_write_rgb(pixel, format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    return bytes == 4 ? pix_load32(pixel) : bytes == 3 ? pix_load24(pixel) : pix_load16(pixel);
}

void gfx_present_rect(kvBitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t flags) {
    const kvOutputState& out = g_output_state;
    const bool autoscale = out.autoscale && out.autoscale_width && out.autoscale_height;
    // Scaling needs flag bit 0 and a size that differs from the source. The caller's rectangle is
    // then dropped and the whole source is shown from the origin.
    if ((flags & 1) && autoscale && source &&
        (out.autoscale_width != source->width || out.autoscale_height != source->height)) {
        os_display_show_rect(source, 0, 0, 0, 0, source->width, source->height, out.autoscale_width,
                             out.autoscale_height);
        return;
    }
    os_display_show_rect(source, sx, sy, dx, dy, width, height, 0, 0);
}

// The window keeps its pixels in its framebuffer, so there is nothing to
// redraw until the display's own bitmaps exist.
void gfx_refresh_display(int32_t) {}

void gfx_set_display_size(kvState* L, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t apply, int32_t) {
    if (!apply) return;
    // Only the position understands the keep value; width and height go through as given.
    os_display_set_box(L, x == KV_SPECIAL_KEEP ? g_window_left : x,
                       y == KV_SPECIAL_KEEP ? g_window_top : y, width, height, 1);
}
