// Transparency kernels: byte planes (fill, scale, combine, invert), mask bits
// to alpha bytes and back under a mask mode, cutting a mask or alpha plane to
// the clip region, blending through an alpha plane, and painting a colour or
// texture through alpha or coverage.
#pragma once

#include "pixel/pixel_format.h"

// The mask drawing modes (the brush library's constants).
enum : int32_t {
    PIX_MASK_VISIBLE = 0,
    PIX_MASK_INVISIBLE = 1,
    PIX_MASK_VANILLA_COPY = 2,
    PIX_MASK_XOR = 3,
    PIX_MASK_AND = 4,
    PIX_MASK_OR = 5,
};

struct kvPixAlphaFromMaskArgs {
    const uint8_t* mask;
    int32_t mask_x, mask_y, mask_bytes_per_row;
    uint8_t* dst;
    int32_t dst_x, dst_y, dst_bytes_per_row;
    int32_t width, height;
    int32_t value; // the low 8 bits are written
    kvPixSize mask_size{}, dst_size{}; // checked in debug builds
};

struct kvPixByteCombineArgs {
    const uint8_t* src;
    int32_t src_x, src_y;
    uint8_t* dst;
    int32_t dst_x, dst_y;
    int32_t width, height;
    int32_t src_bytes_per_row, dst_bytes_per_row;
    int32_t mode; // 0 copy, 1 copy non-zero, 2 255 - s, 3 255, 4 value * s / 255, 5 complement where both, 6 value
    int32_t value;
    kvPixSize src_size{}, dst_size{}; // checked in debug builds
};

struct kvPixClipMaskArgs {
    const uint8_t* clip_mask; // the 1-bit plane of the clip region
    uint8_t* dst;             // scratch plane with the layout of the source plane
    const uint8_t* src_mask;  // or null
    int32_t clip_left, clip_top;
    int32_t src_x, src_y;
    int32_t dst_x, dst_y; // the position on the output
    int32_t width, height;
    const uint8_t* src_alpha; // or null
    int32_t alpha_bytes_per_row;
    int32_t mask_bytes_per_row;
    int32_t clip_mask_bytes_per_row;
};

struct kvPixRect {
    int32_t src_x, src_y, dst_x, dst_y, width, height;
};

struct kvPixAlphaBlitArgs {
    const uint8_t* src_pixels;
    int32_t src_x, src_y;
    int32_t alpha_x, alpha_y;
    int32_t src_row_length;
    uint8_t* dst_pixels;
    int32_t dst_x, dst_y;
    int32_t dst_row_length;
    int32_t width, height;
    const uint8_t* alpha;
    int32_t alpha_bytes_per_row;
    kvPixelFormat format;
    kvPixSize src_size{}, dst_size{}, alpha_size{}; // checked in debug builds
};

struct kvPixAlphaPaintArgs {
    int32_t alpha_x, alpha_y; // position in the alpha plane, the coverage plane and the texture
    uint8_t* dst_pixels;
    int32_t dst_x, dst_y;
    int32_t dst_row_length;
    int32_t width, height;
    const uint8_t* alpha; // or null
    uint8_t* dst_alpha;   // or null; modes 2 and 3 merge into it
    int32_t alpha_bytes_per_row, dst_alpha_bytes_per_row;
    kvPixelFormat format;
    uint32_t colour; // 0xRRGGBB for the 3-byte kernel, else the native value
    int32_t mode;    // 0 hard, 1 blend, 2 blend and merge alpha, 3 coverage
    int32_t alpha_scale;
    const uint16_t* coverage; // cells of 0..255, or null
    int32_t coverage_row_length;
    const uint8_t* texture; // in the destination's format, or null
    int32_t texture_row_length;
    kvPixSize dst_size{}; // checked in debug builds
};

void pix_fill_bytes(uint8_t* plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bytes_per_row,
                    int32_t value, kvPixSize size = {});
// dst[i] = factor * src[i] / 255 for width x height consecutive bytes.
void pix_scale_bytes(const uint8_t* src, uint8_t* dst, int32_t factor, int32_t width, int32_t height);
void pix_mask_to_alpha(const kvPixAlphaFromMaskArgs* a);
void pix_combine_bytes(const kvPixByteCombineArgs* a);
void pix_clip_mask(const kvPixClipMaskArgs* a);
// Updates mask bits from alpha bytes by the mask mode; an alpha of 255 is
// visible. MASKAND keeps a bit only where the source is visible, as the
// mask-to-mask blit does.
void pix_alpha_to_mask(const uint8_t* alpha, uint8_t* mask, int32_t alpha_bytes_per_row, int32_t mask_bytes_per_row,
                       int32_t mask_mode, const kvPixRect* rect);

// Alpha 0 keeps the destination, 255 copies the source pixel whole, anything
// else blends each channel d + ((a (s - d)) >> 8).
void pix_blend_alpha32(const kvPixAlphaBlitArgs* a);
void pix_blend_alpha24(const kvPixAlphaBlitArgs* a);
void pix_blend_alpha16(const kvPixAlphaBlitArgs* a);

void pix_paint_alpha32(const kvPixAlphaPaintArgs* a);
void pix_paint_alpha24(const kvPixAlphaPaintArgs* a);
void pix_paint_alpha16(const kvPixAlphaPaintArgs* a, kvPixelFormat format);

using kvPixAlphaBlitFn = void (*)(const kvPixAlphaBlitArgs*);
extern const kvPixAlphaBlitFn pix_blend_alpha_kernels[5];
