// The roll transitions' kernels: the visible face of a paper roll, drawn line
// by line from the lines behind the roll's edge along a cylinder curve.
#pragma once

#include "pixel/pixel_format.h"

constexpr int32_t PIX_ROLL_NO_LINE = -100000;

struct kvPixRollArgs {
    const uint8_t* src_pixels; // the new picture
    uint8_t* dst_pixels;       // the roll bitmap
    const uint8_t* src_mask;   // or null
    uint8_t* dst_mask;         // or null
    const uint8_t* src_alpha;  // or null
    uint8_t* dst_alpha;        // or null
    const int32_t* curve;      // entries 1 .. count are used
    int32_t src_row_length, dst_row_length;
    int32_t width, height;
    int32_t src_mask_bytes_per_row, dst_mask_bytes_per_row;
    int32_t src_alpha_bytes_per_row, dst_alpha_bytes_per_row;
    int32_t direction; // 1: lines are columns, 0: rows
    int32_t count;     // the roll length in lines
    int32_t position;  // the line at which the roll touches the flat picture
    int32_t bytes_per_pixel;
    int32_t lines_drawn;    // result
    int32_t first_line;     // result; PIX_ROLL_NO_LINE when none
    int32_t position_drawn; // result: the position
};

void pix_fx_roll(kvPixRollArgs* a);
// Copy a rectangle with its mask or alpha; non-zero when a row was copied.
int32_t pix_fx_roll_copy32(const kvPixRollArgs* a, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                           int32_t dy);
int32_t pix_fx_roll_copy24(const kvPixRollArgs* a, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                           int32_t dy);
int32_t pix_fx_roll_copy16(const kvPixRollArgs* a, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                           int32_t dy);
