// Display options and the display-object worker: the one road of brushes,
// brush parts, anim frames and BGPic parts onto the current output, either
// as a layer or scaled and rotated into temporary images and blitted.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "layers/layers.h"

struct kvState;

// Object kinds of the worker.
enum : int32_t {
    KV_OBJECT_BRUSH = 3,
    KV_OBJECT_ANIM = 4,
    KV_OBJECT_BRUSHPART = 12,
    KV_OBJECT_BGPICPART = 13,
};

// Flags of the worker (passed on to layer_add with 2 added).
enum : int32_t {
    GFX_SHOW_HIDDEN = 1,
    GFX_SHOW_NO_REDRAW = 4,
    GFX_SHOW_MOVE_LAYER = 8,
    GFX_SHOW_REPLACE = 16,
    GFX_SHOW_REBUILD = 32,
};

// Reads the options table that is the last argument at the index.
void rt_check_display_options(kvState* L, int index, kvDisplayOptions* options, int32_t initialise,
                              int32_t require_table);

// Shows an object on the current output (see the flags). layer: the layer
// to move or rebuild (flags 8, 32); position: where a replacing layer goes
// (flag 16). image_out and owned_out (BGPic parts only) may be NULL.
int32_t gfx_display_object(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* previous,
                           int32_t kind, kvObjectId id, int32_t frame, int32_t sx, int32_t sy,
                           int32_t x, int32_t y, int32_t width, int32_t height, int32_t with_layers,
                           kvDisplayOptions* options, kvBitmap** image_out, int32_t* owned_out,
                           int32_t flags);

// Scales (new size 0: the source's) or rotates a part into new images;
// the position moves so that a rotated image keeps the centre.
int32_t gfx_transform_image(kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha, int32_t sx,
                            int32_t sy, int32_t x, int32_t y, int32_t source_width,
                            int32_t source_height, int32_t new_width, int32_t new_height,
                            int32_t rotate, int32_t smooth, kvBitmap** out_bitmap,
                            kvMask** out_mask, kvAlphaPlane** out_alpha, int32_t* out_x,
                            int32_t* out_y, int32_t* out_width, int32_t* out_height);

// A new object image state and layer_add; 1000 frees what was handed over.
int32_t gfx_add_object_layer(kvState* L, int32_t kind, const kvObjectId& id, int32_t sx, int32_t sy,
                             int32_t x, int32_t y, int32_t width, int32_t height,
                             const kvDisplayOptions* options, kvBitmap* bitmap, kvMask* mask,
                             kvAlphaPlane* alpha, int32_t position, int32_t flags);

// Renders a rectangle of a BGPic with its layers and sprites: into the
// composition bitmap (not owned) for the displayed BGPic, else into a new
// bitmap of its unscaled size (owned). 0 or 1000.
int32_t gfx_render_bgpic_part(kvBGPic* bgpic, int32_t x, int32_t y, int32_t width, int32_t height,
                              kvBitmap** out, int32_t* owned);

int gfx_display_brush(kvState* L);
int gfx_display_brush_part(kvState* L);
int gfx_display_bgpic_part(kvState* L);
