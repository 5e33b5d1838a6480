// Even-odd scan-line fill of a polygon into a 1-bit mask: sets the bits of
// the interior and boundary spans, never clears any. The callers clip the
// polygon to the mask.
#pragma once

#include "pixel/pixel_format.h"

// points: n vertices as (x, y) pairs, the last joined to the first. scratch:
// at least n entries, for the crossings of one scan line.
void pix_fill_polygon_mask(uint8_t* mask, int32_t bytes_per_row, int32_t* scratch, const int32_t* points, int32_t n);
