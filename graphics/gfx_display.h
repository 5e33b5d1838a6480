// Special coordinates, colours and native pixel values, and the display
// services the platform layer calls back: presenting display rectangles,
// the redraw after a window refresh and the re-layout after a resize.
#pragma once

#include <cstdint>

#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"

struct kvBitmap;
struct kvState;

// Special coordinates (each also with an offset of up to 4999 either way).
enum : int32_t {
    KV_SPECIAL_CENTER = -100000,
    KV_SPECIAL_LEFT = -90000,
    KV_SPECIAL_RIGHT = -80000,
    KV_SPECIAL_TOP = -70000,
    KV_SPECIAL_BOTTOM = -60000,
    KV_SPECIAL_LEFTOUT = -50000,
    KV_SPECIAL_RIGHTOUT = -40000,
    KV_SPECIAL_TOPOUT = -30000,
    KV_SPECIAL_BOTTOMOUT = -20000,
};

// A position that keeps the window where it is (gfx_set_display_size), and
// the size value that keeps the aspect ratio (#KEEPASPRAT).
constexpr int32_t KV_SPECIAL_KEEP = 100000;
constexpr int32_t KV_KEEP_ASPECT = 100000;

// Resolves a special coordinate for an object of the size against the
// reference size; with reference 0 against the current BGPic (its active
// clip region when one is set). Other values come back unchanged.
int32_t gfx_resolve_x(int32_t value, int32_t object_width, int32_t reference_width);
int32_t gfx_resolve_y(int32_t value, int32_t object_height, int32_t reference_height);

// The native pixel value of 0xRRGGBB in a pixel format (0 for codes above 12).
uint32_t gfx_rgb_to_pixel(uint32_t rgb, int32_t format);
// Per channel c1 + (level (c2 - c1) >> 8).
uint32_t gfx_mix_rgb(uint32_t colour1, uint32_t colour2, int32_t level);

// Shows a rectangle of a display bitmap in the window; with flag 1 and a
// scale size other than the bitmap's, the whole bitmap scaled to it.
void gfx_present_rect(kvBitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t flags);

// Re-layout for a new display size: x and y a window position with special
// coordinates (KV_SPECIAL_KEEP: none); by_script 1 from ChangeDisplaySize,
// 0 after the user resized the window. 0 or an error code.
int32_t gfx_set_display_size(kvState* L, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t by_script, int32_t smooth);

// Redraws the window from the display (the platform calls it with 2 after
// a window refresh and after reopening the window).
void gfx_refresh_display(int32_t flags);
