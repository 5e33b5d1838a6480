// Image saving: pictures as ARGB pixels, and the writers of the image
// formats (#IMGFMT_BMP 0, #IMGFMT_PNG 1, #IMGFMT_JPEG 2).
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"

// New ARGB pixels of the bitmap: with a mask, clear pixels become the
// colour (alpha flag 0) or get alpha 0 (alpha flag 1, 255 where set);
// with an alpha plane its bytes become the alpha, and where a byte is 0 the
// colour's bits are OR-ed in. NULL when out of memory.
uint8_t* gfx_bitmap_to_argb(kvBitmap* bitmap, int32_t width, int32_t height, const kvMask* mask,
                            const kvAlphaPlane* alpha, uint32_t colour, int32_t alpha_flag);
// Writes the image in the format: 0 or an error code.
int32_t gfx_save_image(int32_t format, kvBitmap* bitmap, int32_t width, int32_t height,
                       const char* path, const kvMask* mask, uint32_t colour,
                       const kvAlphaPlane* alpha, int32_t quality);
