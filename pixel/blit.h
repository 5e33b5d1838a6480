// Rectangle kernels of the blits: plain copy, copy through a 1-bit mask,
// template fill, solid fill, conversion of 0xAARRGGBB words into any pixel
// format, and palette expansion with hold-and-modify decoding.
//
// One member per pixel size (4, 3, 2 bytes); callers pick it from the kernel
// arrays by the lock's bytes per pixel. Positions and sizes are pixels, 1-bit
// planes are addressed by their bytes per row. A width or height of 0 or less
// writes nothing. The copies run forward (rows downward, pixels rightward):
// source and destination rectangles of one buffer may overlap only when the
// destination lies above, or on the same row to the left of, the source.
#pragma once

#include "pixel/pixel_format.h"

struct kvPixCopyArgs {
    const uint8_t* src_pixels;
    uint8_t* dst_pixels;
    int32_t src_x, src_y;
    int32_t dst_x, dst_y;
    int32_t width, height;
    int32_t src_row_length, dst_row_length;
    kvPixSize src_size{}, dst_size{}; // checked in debug builds
};

// The mask is indexed like the source: the bit of source pixel (sx + i, sy + j)
// is column sx + i of mask row sy + j.
struct kvPixCopyMaskedArgs {
    const uint8_t* src_pixels;
    uint8_t* dst_pixels;
    const uint8_t* mask;
    int32_t src_x, src_y;
    int32_t dst_x, dst_y;
    int32_t width, height;
    int32_t src_row_length;
    int32_t mask_bytes_per_row;
    int32_t dst_row_length;
    kvPixSize src_size{}, dst_size{}, mask_size{}; // checked in debug builds
};

struct kvPixTemplateArgs {
    const uint8_t* template_plane;
    uint8_t* dst_pixels;
    int32_t template_x, template_y;
    int32_t dst_x, dst_y;
    int32_t width, height;
    int32_t template_bytes_per_row;
    int32_t dst_row_length;
    uint32_t colour; // native value of the destination format
    kvPixSize template_size{}, dst_size{}; // checked in debug builds
};

// Source words are 0xAARRGGBB, stored big-endian like every native value.
struct kvPixArgbArgs {
    const uint8_t* src_pixels;
    uint8_t* dst_pixels;
    int32_t src_x, src_y;
    int32_t dst_x, dst_y;
    int32_t width, height;
    int32_t src_row_length, dst_row_length;
    kvPixelFormat dst_format;
    kvPixSize src_size{}, dst_size{}; // checked in debug builds
};

void pix_copy32(const kvPixCopyArgs* a);
void pix_copy24(const kvPixCopyArgs* a);
void pix_copy16(const kvPixCopyArgs* a);

// Copies the source pixels whose mask bit is set; the others stay as they are.
void pix_copy_masked32(const kvPixCopyMaskedArgs* a);
void pix_copy_masked24(const kvPixCopyMaskedArgs* a);
void pix_copy_masked16(const kvPixCopyMaskedArgs* a);

// Writes the colour where the template bit is set. The 3-byte member writes
// colour >> 16, >> 8 and the low byte; the 2-byte member the low 16 bits.
void pix_template32(const kvPixTemplateArgs* a);
void pix_template24(const kvPixTemplateArgs* a);
void pix_template16(const kvPixTemplateArgs* a);

// Writes the native value into every pixel of the rectangle. `size` is the
// buffer's size for the debug-build check.
void pix_fill32(uint8_t* pixels, int32_t row_length, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value, kvPixSize size = {});
void pix_fill24(uint8_t* pixels, int32_t row_length, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value, kvPixSize size = {});
void pix_fill16(uint8_t* pixels, int32_t row_length, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value, kvPixSize size = {});

// Converts 0xAARRGGBB words into the destination format: code 10 keeps the
// word, 11 and 12 drop the alpha byte, 8 and 9 store three bytes, 0 to 7 keep
// the top bits of each channel. A code the member's pixel size does not hold
// writes nothing.
void pix_from_argb32(const kvPixArgbArgs* a);
void pix_from_argb24(const kvPixArgbArgs* a);
void pix_from_argb16(const kvPixArgbArgs* a);

// Palette-indexed bytes to 0xAARRGGBB words (stored big-endian, rows of
// `width` words following each other). Mode 6 and mode 8 decode
// hold-and-modify pictures of 6 and 8 planes; any other mode looks every byte
// up in the palette (256 entries of 0xAARRGGBB).
void pix_expand_clut(const uint8_t* src, uint8_t* dst, const uint32_t* palette, int32_t width, int32_t height,
                     int32_t src_bytes_per_row, int32_t mode);

using kvPixCopyFn = void (*)(const kvPixCopyArgs*);
using kvPixCopyMaskedFn = void (*)(const kvPixCopyMaskedArgs*);
using kvPixTemplateFn = void (*)(const kvPixTemplateArgs*);
using kvPixFillFn = void (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, kvPixSize);
using kvPixArgbFn = void (*)(const kvPixArgbArgs*);

// The members by bytes per pixel (use pix_pick).
extern const kvPixCopyFn pix_copy_kernels[5];
extern const kvPixCopyMaskedFn pix_copy_masked_kernels[5];
extern const kvPixTemplateFn pix_template_kernels[5];
extern const kvPixFillFn pix_fill_kernels[5];
extern const kvPixArgbFn pix_from_argb_kernels[5];
