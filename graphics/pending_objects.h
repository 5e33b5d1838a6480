// The calls of the display opening and shutdown into the anim and sprite
// libraries and the asynchronous drawing jobs.
#pragma once

#include <cstdint>

// Frames of anims and sprites loaded before the display existed get their
// bitmaps: 0 or an error code.
int32_t gfx_convert_pending_anim_frames();
int32_t gfx_realize_sprite_frames();
#include "graphics/async_draw.h"

#include "graphics/gfx_objects.h"

// The image of an object another library owns, for ConvertToBrush and
// GetBrushLink: frame (1-based) of an anim (kind 4) or a sprite (32), or a
// text object (8). owned: the caller frees the three parts. 0, or the
// library's not-found or frame-range error.
struct kvObjectImage {
    kvBitmap* bitmap;
    kvMask* mask;
    kvAlphaPlane* alpha;
    int32_t width, height;
    int32_t transparent;
    int32_t owned;
};
int32_t gfx_object_image(int32_t kind, const kvObjectId& id, int32_t frame, kvObjectImage* out);

struct kvState;
struct kvDisplayOptions;

// One frame (0-based) of an anim as the display-object worker shows it:
// its bitmap and mask at the anim's source size (owned: a copy of a frame
// read from disk), the anim's display size and frame count. 0, or the
// anim library's not-found or frame-range error.
struct kvAnimFrameImage {
    kvBitmap* bitmap;
    kvMask* mask;
    int32_t width, height;
    int32_t display_width, display_height;
    int32_t frames;
    int32_t owned;
};
int32_t gfx_anim_frame_for_display(const kvObjectId& id, int32_t frame, int32_t lookup_flags,
                                   kvAnimFrameImage* out);
// Adds an anim layer (the frame's bitmap and mask, when given, belong to
// the layer afterwards).
int32_t gfx_add_anim_layer(kvState* L, const kvObjectId& id, int32_t x, int32_t y, int32_t width,
                           int32_t height, const kvDisplayOptions* options, kvBitmap* bitmap,
                           kvMask* mask, int32_t frame, int32_t frames, int32_t position,
                           int32_t flags);
