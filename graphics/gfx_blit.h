// The output blitters and the alpha primitives. gfx_blit_output puts a
// rectangle of an image into the current output (the display, a selected
// BGPic or brush, a brush's mask or alpha channel): clipped to the active
// clip region and its shape, with displayed sprites kept on top, mirrored
// into the composition bitmap while the display is scaled, and shown.
// gfx_blit_image copies a rectangle of one image, transparency included,
// into another.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"

// Flags of gfx_blit_output.
enum : int32_t {
    GFX_BLIT_NO_CLIP = 1,    // clip to the destination size only
    GFX_BLIT_NO_SPRITES = 2, // do not keep displayed sprites on top
    GFX_BLIT_PERMANENT = 4,  // layers off: NULL means the display bitmap, then shown
    GFX_BLIT_LAYERS = 8,     // layers on, NULL: re-render the layer stack and show it
    GFX_BLIT_AS_IMAGE = 16,  // the output kind counts as a brush for this call
    GFX_BLIT_NO_SHOW = 32,   // with 4 or 64: draw into the display bitmap only
    GFX_BLIT_DISPLAY = 64,   // NULL always means the display bitmap
};

// Flags of gfx_blit_image.
enum : int32_t {
    GFX_IMAGE_MERGE = 1,   // merge the source's transparency into the destination's
    GFX_IMAGE_VISIBLE = 2, // draw only the source's visible pixels
    GFX_IMAGE_CLEAR = 4,   // make the rectangle fully transparent, draw nothing
};

// destination: NULL for the display, else the output's kvBitmap (or, for
// a selected mask or alpha channel, its kvMask or kvAlphaPlane).
void gfx_blit_output(kvBitmap* source, int32_t sx, int32_t sy, void* destination, int32_t x,
                     int32_t y, int32_t width, int32_t height, int32_t source_width,
                     int32_t source_height, int32_t destination_width, int32_t destination_height,
                     int32_t flags, kvMask* source_mask, kvAlphaPlane* source_alpha);
void gfx_blit_image(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination,
                    kvMask* destination_mask, kvAlphaPlane* destination_alpha, int32_t x, int32_t y,
                    int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                    int32_t destination_width, int32_t destination_height, kvMask* source_mask,
                    kvAlphaPlane* source_alpha, int32_t flags);

// Blends the source through the alpha plane (indexed at the source
// position) into the destination.
void gfx_blend_alpha_bitmap(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination,
                            int32_t x, int32_t y, int32_t width, int32_t height,
                            const kvAlphaPlane* alpha);
// Paints a colour (or the texture's pixels) through an alpha plane:
// mode 0 hard, 1 blended, 2 blended and merged into the destination alpha,
// 3 from 16-bit coverage data.
void gfx_paint_alpha(const kvAlphaPlane* alpha, int32_t ax, int32_t ay, kvBitmap* destination,
                     int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                     int32_t mode, kvAlphaPlane* destination_alpha, int32_t alpha_scale,
                     const uint16_t* coverage, int32_t coverage_row_length, kvBitmap* texture);
void gfx_paint_alpha_clipped(const kvAlphaPlane* alpha, int32_t ax, int32_t ay,
                             kvBitmap* destination, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t alpha_width, int32_t alpha_height,
                             int32_t destination_width, int32_t destination_height, uint32_t colour,
                             int32_t mode, kvAlphaPlane* destination_alpha, int32_t alpha_scale,
                             const uint16_t* coverage, int32_t coverage_row_length,
                             kvBitmap* texture);
// Clips to both planes and combines the source bytes into the destination
// (mode 0 copy ... 6 the value where the source is non-zero).
void gfx_copy_alpha_rect(const kvAlphaPlane* source, int32_t sx, int32_t sy,
                         kvAlphaPlane* destination, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t source_width, int32_t source_height,
                         int32_t destination_width, int32_t destination_height, int32_t mode,
                         int32_t value);
// Alpha bytes become the value where the mask bit is set; no clipping.
void gfx_mask_to_alpha(const kvMask* mask, int32_t mx, int32_t my, kvAlphaPlane* alpha, int32_t x,
                       int32_t y, int32_t width, int32_t height, int32_t value);
void gfx_fill_alpha_rect(kvAlphaPlane* alpha, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t value);
// Fills the rectangle with copies of the tile from its top left corner.
void gfx_tile_bitmap(kvBitmap* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                     kvBitmap* tile, int32_t tile_width, int32_t tile_height);
// A linear gradient from start to end colour (0xRRGGBB) at the angle.
void gfx_draw_gradient(kvBitmap* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t start_colour, uint32_t end_colour, int32_t angle);

// The scratch block of blits through a shaped clip region.
extern uint8_t* g_clip_scratch;
extern int64_t g_clip_scratch_size;
void gfx_free_clip_scratch();
