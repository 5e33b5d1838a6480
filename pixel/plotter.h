// The software plotter: single pixels with clip rectangle and clip mask, a
// colour or texture painted with the current alpha, the destination's 1-bit
// mask updated by the mask mode and its alpha plane set; coverage images,
// thick Bresenham lines and anti-aliased lines drawn through it.
//
// Unlike the other kernels the plotter bounds itself: pixels outside the
// destination's width and height are never written (neither pixel, mask bit
// nor alpha byte), before the clip test.
#pragma once

#include "pixel/pixel_format.h"

struct kvPlotContext {
    uint8_t* pixels;         // base of the destination pixel buffer
    int32_t row_length;      // in pixels
    int32_t bytes_per_pixel; // 2, 3 or 4; others write no pixel (mask and alpha still)
    const uint8_t* texture;  // texture in the destination's format, or null
    int32_t texture_row_length;
    uint8_t* mask; // the destination's 1-bit mask, or null
    int32_t mask_bytes_per_row;
    uint8_t* alpha; // the destination's alpha plane, or null
    int32_t alpha_bytes_per_row;
    int32_t line_width;
    kvPixelFormat format;
    uint32_t colour;        // 0xRRGGBB
    uint32_t native_colour; // the colour as a native value
    int32_t current_alpha;  // weight of the next plotted pixel, 0..255
    int32_t base_alpha;     // the drawing's overall alpha, 0..255
    int32_t red, green, blue; // 2-byte targets: the channels of the 5-6-5 form
    int32_t clip;
    int32_t clip_left, clip_top, clip_width, clip_height;
    const uint8_t* clip_mask; // pixel (0, 0) at (clip_left, clip_top), or null
    int32_t clip_mask_bytes_per_row;
    int32_t mask_mode; // 0..5, the mask modes of the alpha and mask kernels
    int32_t dst_width, dst_height; // the destination's size: nothing outside is written
};

void pix_plot(kvPlotContext* c, int32_t x, int32_t y);
// The bytes (bytes_per_pixel of them) an opaque plot of the colour writes
// into a pixel, for callers that fill whole runs themselves.
void pix_colour_bytes(const kvPlotContext* c, uint8_t* out);
// Plots every non-zero byte of a width x height coverage image at
// (x + column, y + row): hard, at the current alpha; soft, with the byte
// (times base alpha / 255) as the current alpha, which keeps the last value.
void pix_plot_coverage(const uint8_t* coverage, int32_t x, int32_t y, kvPlotContext* c, int32_t width,
                       int32_t height, int32_t bytes_per_row, int32_t hard);
void pix_plot_line_thick(kvPlotContext* c, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void pix_plot_line_aa(kvPlotContext* c, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
