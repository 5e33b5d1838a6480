// The strudel transition's kernels: both pictures turned about the centre,
// most at the centre, winding up to a full turn and back while the new
// picture fades in. Tables are built once per effect.
#pragma once

#include "pixel/pixel_format.h"

constexpr int32_t PIX_STRUDEL_ANGLES = 630; // sine and cosine of 0, 0.01, ... 6.29 radians

struct kvPixStrudelArgs {
    const uint8_t* new_pixels;
    const uint8_t* old_pixels; // plain mode only
    uint8_t* out_pixels;
    int32_t new_row_length, old_row_length, out_row_length;
    double* falloff_table; // height x width
    double* sine_table;    // PIX_STRUDEL_ANGLES entries
    double* cosine_table;  // PIX_STRUDEL_ANGLES entries
    kvPixelFormat format;
    int32_t width, height;
    int32_t frame; // the phase, 0 .. 719
    int32_t reverse;
    const uint8_t* src_alpha; // null: plain mode
    int32_t src_alpha_bytes_per_row;
    uint8_t* dst_alpha;
    int32_t dst_alpha_bytes_per_row;
};

void pix_fx_strudel_tables(kvPixStrudelArgs* a);
void pix_fx_strudel24(const kvPixStrudelArgs* a);
void pix_fx_strudel32(const kvPixStrudelArgs* a);
void pix_fx_strudel16(const kvPixStrudelArgs* a);
// The table index of pixel (x, y) in a frame: trunc(T falloff / 0.01) - 1,
// clamped to the tables.
int32_t pix_fx_strudel_index(const kvPixStrudelArgs* a, int32_t x, int32_t y);
