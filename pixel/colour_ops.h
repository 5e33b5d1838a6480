// Per-pixel colour operations in place: masks from a transparent colour,
// colour replacement, gray, flips, inversion, tint and mix.
//
// The 4-byte kernels that compare pixels take the colour mask of the format
// (0x00FFFFFF for ARGB 32, 0xFFFFFF00 for BGRA 32 and RGBA 32), so the alpha
// byte never takes part.
#pragma once

#include "pixel/pixel_format.h"

struct kvPixTintArgs {
    uint8_t* pixels; // the buffer's base
    int32_t x, y, width, height;
    uint32_t tint_colour; // 0xRRGGBB; the 5-6-5 value of code 4 for the 2-byte kernel
    int32_t level;        // 0..255
    int32_t row_length;
    kvPixelFormat format;
    kvPixSize size{}; // checked in debug builds
};

struct kvPixMixArgs {
    const uint8_t* other_pixels; // first pixel of the rectangle mixed in
    uint8_t* target_pixels;      // first pixel of the rectangle changed
    const uint8_t* mask_row;     // the other picture's mask row at the rectangle's top, or null
    int32_t mask_x;              // column of the rectangle in that mask
    kvPixSize other_size{}, target_size{}; // from the addresses; checked in debug builds
};

struct kvPixFlipArgs {
    uint8_t* pixels;
    int32_t width, height, row_length;
    uint8_t* mask; // or null
    int32_t mask_bytes_per_row;
    uint8_t* alpha; // or null
    int32_t alpha_bytes_per_row;
    int32_t horizontal; // non-zero: left to right, zero: top to bottom
    int32_t bytes_per_pixel;
    uint8_t* row_buffer; // mask bytes per row of scratch, for a horizontal flip of a mask
};

// A replacement table: pairs {from, to} of native values, ended by
// PIX_TABLE_END in a from position.
constexpr uint32_t PIX_TABLE_END = 0xFFFFFFFFu;

// Clears the mask bit of every pixel equal to the key, sets the others; only
// the first width bits of each mask row are written.
void pix_colorkey_mask32(const uint8_t* pixels, uint8_t* mask, int32_t width, int32_t height,
                         int32_t mask_bytes_per_row, uint32_t key, int32_t row_length, uint32_t colour_mask);
void pix_colorkey_mask24(const uint8_t* pixels, uint8_t* mask, int32_t width, int32_t height,
                         int32_t mask_bytes_per_row, uint32_t key, int32_t row_length);
void pix_colorkey_mask16(const uint8_t* pixels, uint8_t* mask, int32_t width, int32_t height,
                         int32_t mask_bytes_per_row, uint32_t key, int32_t row_length);

// 4- and 2-byte pixels follow chains (A->B, B->C turns A into C); 3-byte
// pixels compare every pair with the pixel as read once (A->B, B->A swaps).
void pix_replace_colors32(int32_t width, int32_t height, const uint32_t* table, uint8_t* pixels, int32_t row_length,
                          uint32_t colour_mask);
void pix_replace_colors24(int32_t width, int32_t height, const uint32_t* table, uint8_t* pixels, int32_t row_length);
void pix_replace_colors16(int32_t width, int32_t height, const uint32_t* table, uint8_t* pixels, int32_t row_length);

// Gray = trunc(0.587 G + 0.299 R + 0.114 B), each step a fused multiply-add.
void pix_gray32(uint8_t* pixels, int32_t width, int32_t height, kvPixelFormat format, int32_t row_length);
void pix_gray24(uint8_t* pixels, int32_t width, int32_t height, kvPixelFormat format, int32_t row_length);
void pix_gray16(uint8_t* pixels, int32_t width, int32_t height, kvPixelFormat format, int32_t row_length);
// The gray value of three channels.
int32_t pix_gray_value(int32_t r, int32_t g, int32_t b);

void pix_flip(const kvPixFlipArgs* a);

void pix_invert32(uint8_t* pixels, int32_t width, int32_t height, int32_t row_length, uint32_t colour_mask);
void pix_invert24(uint8_t* pixels, int32_t width, int32_t height, int32_t row_length);
void pix_invert16(uint8_t* pixels, int32_t width, int32_t height, int32_t row_length);
// Complements every byte of every row (a mask's bits past the width included).
void pix_invert_bytes(uint8_t* plane, int32_t rows, int32_t bytes_per_row);

void pix_tint32(const kvPixTintArgs* a);
void pix_tint24(const kvPixTintArgs* a);
void pix_tint16(const kvPixTintArgs* a);

// target = other + ((255 - level) * (target - other) >> 8) per channel, where
// the other picture's mask bit is set (everywhere without a mask).
void pix_mix32(const kvPixMixArgs* a, int32_t width, int32_t height, int32_t level, kvPixelFormat format,
               int32_t other_row_length, int32_t target_row_length, int32_t mask_bytes_per_row);
void pix_mix24(const kvPixMixArgs* a, int32_t width, int32_t height, int32_t level, kvPixelFormat format,
               int32_t other_row_length, int32_t target_row_length, int32_t mask_bytes_per_row);
void pix_mix16(const kvPixMixArgs* a, int32_t width, int32_t height, int32_t level, kvPixelFormat format,
               int32_t other_row_length, int32_t target_row_length, int32_t mask_bytes_per_row);

using kvPixTintFn = void (*)(const kvPixTintArgs*);
using kvPixMixFn = void (*)(const kvPixMixArgs*, int32_t, int32_t, int32_t, kvPixelFormat, int32_t, int32_t, int32_t);
using kvPixGrayFn = void (*)(uint8_t*, int32_t, int32_t, kvPixelFormat, int32_t);
extern const kvPixTintFn pix_tint_kernels[5];
extern const kvPixMixFn pix_mix_kernels[5];
extern const kvPixGrayFn pix_gray_kernels[5];
