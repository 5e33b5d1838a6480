// Scan-line flood fill up to a border colour. The pending spans are kept on
// an explicit stack on the heap (the fill's sizes come from scripts, so it
// never recurses); when that stack cannot grow the fill stops where it is.
#pragma once

#include "pixel/pixel_format.h"

struct kvPixFloodArgs {
    uint8_t* pixels; // base of the buffer
    int32_t width, height, row_length;
    uint32_t border_colour, fill_colour; // native values
    int32_t left, top;                   // the fillable area starts here, width x height
};

void pix_flood_fill32(const kvPixFloodArgs* a, int32_t x, int32_t y, uint32_t colour_mask);
void pix_flood_fill24(const kvPixFloodArgs* a, int32_t x, int32_t y);
void pix_flood_fill16(const kvPixFloodArgs* a, int32_t x, int32_t y);
