// Linear gradients between two colours, in a direction given in whole
// degrees: 0 runs from the top edge downward, 90 from the left edge, 180 from
// the bottom, 270 from the right, the angles between from a corner.
#pragma once

#include "pixel/pixel_format.h"

struct kvPixGradientArgs {
    uint8_t* pixels; // base of the buffer
    int32_t x, y, width, height;
    uint32_t start_colour, end_colour; // 0xRRGGBB
    int32_t angle;                      // degrees, any integer
    int32_t row_length;
    kvPixelFormat format;
    kvPixSize size{}; // checked in debug builds
};

void pix_gradient32(const kvPixGradientArgs* a);
void pix_gradient24(const kvPixGradientArgs* a);
void pix_gradient16(const kvPixGradientArgs* a);

using kvPixGradientFn = void (*)(const kvPixGradientArgs*);
extern const kvPixGradientFn pix_gradient_kernels[5];
