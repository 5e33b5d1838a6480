// The water transitions' kernels: the integer square root, the tables built
// once per effect, and the per-frame kernel (ripples or waves) in three pixel
// sizes, plain (cross-fade into an output buffer) or alpha (a faded alpha
// plane for a layer).
#pragma once

#include "pixel/pixel_format.h"

struct kvPixWaterArgs {
    const uint8_t* new_pixels;
    const uint8_t* old_pixels; // plain mode only
    uint8_t* out_pixels;
    int32_t new_row_length, old_row_length, out_row_length;
    int32_t* wave_table;     // frames x height
    int32_t* distance_table; // height x width
    int32_t* column_table;   // width entries
    int32_t* row_table;      // height entries
    int32_t mode;            // 1 ripples, 2 waves
    int32_t width, height;
    int32_t frame;  // 1 .. frames - 1
    int32_t frames;
    kvPixelFormat format;
    int32_t reverse; // alpha mode: fade the alpha out
    const uint8_t* src_alpha; // null: plain mode
    int32_t src_alpha_bytes_per_row;
    uint8_t* dst_alpha;
    int32_t dst_alpha_bytes_per_row;
};

// The square root rounded down, for every n from 0 to 2^31 - 1; -1 for a
// negative n. No floating point, at most two divisions.
int32_t pix_isqrt(int32_t n);

// Fills the distance, row, column and wave tables from width, height and frames.
void pix_fx_water_tables(kvPixWaterArgs* a, int32_t peak, int32_t step);

void pix_fx_water24(const kvPixWaterArgs* a);
void pix_fx_water32(const kvPixWaterArgs* a);
void pix_fx_water16(const kvPixWaterArgs* a);
