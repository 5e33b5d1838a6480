// Scaling (nearest or bilinear) and rotation with uniform scaling, of pixels
// together with the picture's 1-bit mask or alpha plane. Both kernels take
// every pixel size themselves: the nearest paths copy whole native values,
// the smooth paths work on channels whatever the format (4-byte results get
// the alpha byte 0). When a picture has both a mask and an alpha plane the
// mask is used.
#pragma once

#include "pixel/pixel_format.h"

struct kvPixScaleArgs {
    const uint8_t* src_pixels; // first pixel of the source rectangle
    uint8_t* dst_pixels;
    const uint8_t* src_mask; // the mask row of the rectangle's top, or null
    uint8_t* dst_mask;       // or null
    const uint8_t* src_alpha; // the rectangle's first byte, or null
    uint8_t* dst_alpha;       // or null
    int32_t src_x; // column of the rectangle inside the source mask row
    int32_t src_y;
    int32_t src_width, src_height;
    int32_t dst_width, dst_height;
    int32_t src_row_length, dst_row_length;
    int32_t src_mask_bytes_per_row, dst_mask_bytes_per_row;
    int32_t src_alpha_bytes_per_row, dst_alpha_bytes_per_row;
    int32_t smooth;
    kvPixelFormat format;
    int32_t bytes_per_pixel;
    int32_t* column_steps; // dst_width + 1 entries, filled by the kernel
    int32_t* row_steps;    // dst_height + 1 entries, filled by the kernel
    // Checked in debug builds: the pixel buffers from their addresses.
    kvPixSize src_size{}, dst_size{};
};

// The fields of kvPixScaleArgs up to the bytes per pixel (the destination size
// being that of the rotated image), then the inverse mapping's steps in 16.16
// fixed point: S = 65536 sin(angle) / scale, C = 65536 cos(angle) / scale.
struct kvPixRotateArgs {
    const uint8_t* src_pixels;
    uint8_t* dst_pixels;
    const uint8_t* src_mask;
    uint8_t* dst_mask;
    const uint8_t* src_alpha;
    uint8_t* dst_alpha;
    int32_t src_x;
    int32_t src_y;
    int32_t src_width, src_height;
    int32_t dst_width, dst_height;
    int32_t src_row_length, dst_row_length;
    int32_t src_mask_bytes_per_row, dst_mask_bytes_per_row;
    int32_t src_alpha_bytes_per_row, dst_alpha_bytes_per_row;
    int32_t smooth;
    kvPixelFormat format;
    int32_t bytes_per_pixel;
    int32_t sin_step, cos_step;
    kvPixSize src_size{}, dst_size{}; // checked in debug builds
};

// Fills the step tables and writes the scaled pixels, mask bits or alpha bytes.
void pix_scale(const kvPixScaleArgs* a);
// Writes the rotated image; destination pixels the rotated picture does not
// cover are not written.
void pix_rotate(const kvPixRotateArgs* a);
