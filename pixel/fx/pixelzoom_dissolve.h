// The pixel-zoom kernels (a picture shown as square blocks of the colour of
// each block's top-left pixel) and the dissolve step (pixels of a mask or
// alpha plane switched in a random order, each at most once per effect).
#pragma once

#include "pixel/pixel_format.h"

struct kvPixZoomArgs {
    const uint8_t* src_pixels;
    uint8_t* dst_pixels;
    const uint8_t* src_mask; // or null
    uint8_t* dst_mask;       // or null
    const uint8_t* src_alpha; // or null
    uint8_t* dst_alpha;       // or null
    int32_t src_row_length, dst_row_length;
    int32_t src_mask_bytes_per_row, dst_mask_bytes_per_row;
    int32_t src_alpha_bytes_per_row, dst_alpha_bytes_per_row;
    int32_t width, height;
    int32_t block_size; // at least 1
};

struct kvPixDissolveArgs {
    const uint8_t* src_plane; // mask or alpha plane, or null
    uint8_t* dst_plane;
    int32_t width, height;
    int32_t src_bytes_per_row, dst_bytes_per_row;
    int32_t threshold;    // pixels whose order value is below it are due
    const uint8_t* order; // width x height bytes, 0..254
    uint8_t* done;        // width x height bytes, 1 = handled
    int32_t byte_planes;  // 1 alpha planes, 0 1-bit masks
    int32_t clear;        // due pixels become invisible
};

void pix_fx_pixelzoom32(const kvPixZoomArgs* a);
void pix_fx_pixelzoom24(const kvPixZoomArgs* a);
void pix_fx_pixelzoom16(const kvPixZoomArgs* a);
void pix_fx_dissolve(const kvPixDissolveArgs* a);
