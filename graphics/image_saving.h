// Image saving: pictures as ARGB pixels, the writers of the image formats
// (#IMGFMT_BMP 0, #IMGFMT_PNG 1, #IMGFMT_JPEG 2), and SaveSnapshot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"

// New ARGB pixels of the bitmap: with a mask, clear pixels become the
// colour (alpha flag 0) or get alpha 0 (alpha flag 1: 255 where set, and
// everywhere without mask and alpha plane);
// with an alpha plane its bytes become the alpha, and where a byte is 0 the
// colour's bits are OR-ed in. NULL when out of memory.
uint8_t* gfx_bitmap_to_argb(kvBitmap* bitmap, int32_t width, int32_t height, const kvMask* mask,
                            const kvAlphaPlane* alpha, uint32_t colour, int32_t alpha_flag);
// The JPEG file of ARGB pixels (rows of row_bytes) at the quality, with
// baseline tables: a block of the general heap (std::free) holding *size
// bytes, or NULL when the compressor failed or memory ran out.
uint8_t* gfx_jpeg_compress(const uint8_t* pixels, int32_t row_bytes, int32_t width,
                           int32_t height, int32_t quality, size_t* size);
// 0, 1052 or 1315 (an empty file remains after a compressor error).
int32_t gfx_save_jpeg(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                      int32_t quality);
// Writes the image in the format: 0 or an error code.
int32_t gfx_save_image(int32_t format, kvBitmap* bitmap, int32_t width, int32_t height,
                       const char* path, const kvMask* mask, uint32_t colour,
                       const kvAlphaPlane* alpha, int32_t quality);

struct kvState;
// SaveSnapshot(file [, mode [, format [, quality]]]).
int gfx_save_snapshot(kvState* L);
