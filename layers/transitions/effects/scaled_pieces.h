// What the effects that rescale whole pictures every frame share (stretch
// and zoom, zoom-in and zoom-out, turn-down, flip-coin, crush): scaled
// images made once per effect, as large as the object, into whose top left
// every frame scales, so that no frame allocates; a scaled piece drawn
// onto the object; and the colour fills of the BGPic effects.
#pragma once

#include <cstdint>

#include "layers/transitions/fx_engine.h"

struct kvFxScaled {
    kvBitmap* bitmap;
    kvMask* mask;        // when the source has a mask
    kvAlphaPlane* alpha; // when it has an alpha plane and no mask
};

// Makes the images of width x height. false when out of memory; what was
// made stays in the record for fx_scaled_free.
bool fx_scaled_alloc(kvFxScaled* scaled, int32_t width, int32_t height, bool with_mask,
                     bool with_alpha);
void fx_scaled_free(kvFxScaled* scaled);
// Scales the rectangle (sx, sy, sw, sh) of the source with its mask or alpha
// (not smooth) to w x h into the images. 0 or the scaler's error code.
int32_t fx_scale_piece(kvFxScaled* scaled, kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha,
                       int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t w, int32_t h);
// The same for an opaque source, its rectangle cut to it, then drawn at
// (dx, dy) of the object with the blit flags. A piece smaller than one
// pixel is neither made nor drawn.
int32_t fx_draw_scaled(kvFxState* s, kvFxScaled* scaled, kvBitmap* source, int32_t sx, int32_t sy,
                       int32_t sw, int32_t sh, int32_t dx, int32_t dy, int32_t w, int32_t h);
// Fills the rectangle of the object, cut to it, with 0xRRGGBB: in the window,
// or under autoscale in the composition that the frame tail presents.
void fx_fill_colour(kvFxState* s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
// The parameter as a colour: -1 (not given) is black.
uint32_t fx_colour_parameter(const kvFxState* s);
