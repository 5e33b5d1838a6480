// Image transforms on whole images (a bitmap with its optional mask and
// alpha plane): scaling, rotation, tint, blending one picture into
// another, cutting a rectangle out, colour-key masks; the size arithmetic
// that goes with them; and two small geometric helpers of the transitions.
// New images are owned by the caller. Results are 0 or an error code.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"

// Scales a rectangle to the new size into the destination (only its
// pixels), or with destination NULL into new bitmap, mask and alpha plane
// (mask and alpha only where the source has them and an out pointer is
// given). A new size below 1 returns 0 and makes nothing. 0, 1000 or 1152.
int32_t gfx_scale_image(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx, int32_t sy,
                        kvBitmap* destination, int32_t width, int32_t height, int32_t new_width,
                        int32_t new_height, int32_t smooth, kvBitmap** out_bitmap,
                        kvMask** out_mask, kvAlphaPlane** out_alpha);
// Scales a rectangle to the new size into the top left of images the
// caller keeps: the bitmap, and the mask (when the source has one) or else
// the alpha plane, where given (planes at least as high as the bitmap).
// Nothing is drawn when the new size is below 1 or does not fit them. 0,
// 1000 or 1152.
int32_t gfx_scale_image_into(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx,
                             int32_t sy, int32_t width, int32_t height, int32_t new_width,
                             int32_t new_height, int32_t smooth, kvBitmap* bitmap,
                             kvMask* target_mask, kvAlphaPlane* target_alpha);
// Frees the two step tables the scaler keeps between calls.
int32_t gfx_free_scale_buffers();

// Tints the rectangle in place towards 0xRRGGBB by level / 256. 0 or 1152.
int32_t gfx_tint_rect(kvBitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t colour, int32_t level);
// Mixes the other picture into the target with the level (0 keeps the
// target), through the other's mask, or its alpha plane scaled by the level.
int32_t gfx_blend_rect(kvBitmap* target, kvBitmap* other, kvMask* other_mask, int32_t tx,
                       int32_t ty, int32_t ox, int32_t oy, int32_t width, int32_t height,
                       int32_t level, kvAlphaPlane* other_alpha, int32_t alpha_width,
                       int32_t alpha_height);
// A new image of the rectangle (mask and alpha where the source has them
// and an out pointer is given). 0 or 1000.
int32_t gfx_copy_image_part(kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha, int32_t x,
                            int32_t y, int32_t width, int32_t height, kvBitmap** out_bitmap,
                            kvMask** out_mask, kvAlphaPlane** out_alpha);
// Mirrors an image in place, left to right (horizontal non-zero) or upside
// down, with its mask and alpha plane. 0, 1000 or 1152.
int32_t gfx_flip_image(kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha, int32_t width,
                       int32_t height, int32_t horizontal);
// A new mask set where the pixel differs from 0xRRGGBB; NULL when out of
// memory or the bitmap cannot be locked.
kvMask* gfx_colorkey_mask(kvBitmap* bitmap, int32_t width, int32_t height, uint32_t colour);

// Rotates (and scales) a rectangle by the angle in degrees into new images;
// the result has an alpha plane when the source has one, else a mask.
int32_t gfx_rotate_image(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx,
                         int32_t sy, int32_t width, int32_t height, double angle, double x_factor,
                         double y_factor, int32_t smooth, kvBitmap** out_bitmap, kvMask** out_mask,
                         kvAlphaPlane** out_alpha, int32_t* out_width, int32_t* out_height);
// The size of a rotated picture and the 16.16 steps of the inverse mapping
// (pointers may be NULL); returns the cosine step.
int32_t gfx_rotate_geometry(int32_t width, int32_t height, double angle, int32_t separate_factors,
                            int32_t* out_width, int32_t* out_height, int32_t* sine_step,
                            int32_t* cosine_step, double x_factor, double y_factor);
// The bounding box of the rectangle rotated about its centre (pointers may
// be NULL).
void gfx_rotated_bounds(int32_t x, int32_t y, int32_t width, int32_t height, double angle,
                        int32_t* out_x, int32_t* out_y, int32_t* out_width, int32_t* out_height);
// Replaces a width or height of 100000 (#KEEPASPRAT) from the other and the
// reference's aspect ratio. 0, 1218 or 1055.
int32_t gfx_keep_aspect(int32_t reference_width, int32_t reference_height, int32_t* width,
                        int32_t* height);

// The outline of an elliptic arc as (x, y) pairs relative to its box; the
// count of points. Arcs other than 0..360 get the centre and the first
// point appended. points must hold 2 x (end - start + 3) ints.
int32_t gfx_ellipse_points(int32_t* points, int32_t radius_x, int32_t radius_y, int32_t start,
                           int32_t end);
// Clips a closed polygon of (x, y) ints against one axis-parallel line
// (side 0 keeps x >= bound, 1 y >= bound, 2 x <= bound, 3 y <= bound); the
// input needs room for one more point. The new count.
int32_t gfx_clip_polygon_edge(int32_t count, int32_t* points, int32_t* out_points, int32_t bound,
                              int32_t side);
