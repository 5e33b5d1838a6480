// The graphics services that the platform layer calls back: the output
// state's display fields, the presenting of display rectangles, image
// scaling, the special coordinates and native colour values. These are
// first versions: the graphics objects complete them.
#pragma once

#include <cstdint>

struct kvBitmap;
struct kvMask;
using kvAlphaPlane = kvMask;

// The fields of the output state that the display uses now.
struct kvOutputState {
    int32_t autoscale;        // the autoscale flag
    int32_t autoscale_width;  // with both sizes non-zero autoscale is active
    int32_t autoscale_height;
    int32_t smooth_scaling;   // scale smoothly when showing scaled
    int32_t scaled_width;     // scaled display size, 0 none
    int32_t scaled_height;
};
extern kvOutputState g_output_state;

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

// A position that keeps the window where it is (gfx_set_display_size).
constexpr int32_t KV_SPECIAL_KEEP = 100000;

// Resolves a special coordinate for an object of the size against the
// reference size (0: the display); other values come back unchanged.
int32_t gfx_resolve_x(int32_t value, int32_t object_width, int32_t reference_width);
int32_t gfx_resolve_y(int32_t value, int32_t object_height, int32_t reference_height);

// The native pixel value of 0xRRGGBB in a pixel format (0 for codes above 12).
uint32_t gfx_rgb_to_pixel(uint32_t rgb, int32_t format);

// Shows a rectangle of a display bitmap in the window; with flag 1 and an
// autoscale size other than the bitmap's, the whole bitmap scaled to it.
void gfx_present_rect(kvBitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t flags);

// Scales a rectangle to the new size into destination (or, with NULL, into
// new bitmap, mask and alpha plane the caller frees). 0, 1000 or 1152; a new
// size below 1 returns 0 and makes nothing.
int32_t gfx_scale_image(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx, int32_t sy,
                        kvBitmap* destination, int32_t width, int32_t height, int32_t new_width,
                        int32_t new_height, int32_t smooth, kvBitmap** out_bitmap, kvMask** out_mask,
                        kvAlphaPlane** out_alpha);
// Frees the step tables gfx_scale_image keeps between calls.
void gfx_scale_free_tables();

struct kvState;
// Adapts the display to a new inner size; with apply the window is moved
// (KV_SPECIAL_KEEP keeps a coordinate) and sized too.
void gfx_set_display_size(kvState* L, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t apply, int32_t flag);

// Redraws the window from the display (the platform calls it with 2 after
// a window refresh and after reopening the window).
void gfx_refresh_display(int32_t flags);
