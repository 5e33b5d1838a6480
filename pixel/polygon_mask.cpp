// Polygon fill into a 1-bit mask. On every scan line an edge (x1, y1)-(x2, y2)
// with y1 < y2 crosses when y1 <= y < y2, and on the last line also when
// y1 < y <= y2, so the bottom row is filled; the crossing is
// trunc(q + 0.5 + x1) with q the single-precision quotient of
// (y - y1)(x2 - x1) by (y2 - y1), the sum in double precision.
#include "pixel/polygon_mask.h"

#include <cmath>

namespace {

void set_span(uint8_t* row, int32_t from, int32_t to) {
    for (int32_t x = from; x <= to; ++x) {
        if ((x & 7) == 0 && x + 7 <= to) {
            row[x >> 3] = 0xFF;
            x += 7;
            continue;
        }
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

} // namespace

void pix_fill_polygon_mask(uint8_t* mask, int32_t bytes_per_row, int32_t* scratch, const int32_t* points, int32_t n) {
    if (n <= 0)
        return;
    int32_t y_min = points[1], y_max = points[1];
    for (int32_t k = 1; k < n; ++k) {
        y_min = points[2 * k + 1] < y_min ? points[2 * k + 1] : y_min;
        y_max = points[2 * k + 1] > y_max ? points[2 * k + 1] : y_max;
    }
    for (int64_t y = y_min; y <= y_max; ++y) {
        int32_t count = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t p = k == 0 ? n - 1 : k - 1; // edges (last, first), (first, second), ...
            int64_t x1 = points[2 * p], y1 = points[2 * p + 1], x2 = points[2 * k], y2 = points[2 * k + 1];
            if (y1 == y2)
                continue;
            if (y1 > y2)
                std::swap(x1, x2), std::swap(y1, y2);
            const bool crosses = (y1 <= y && y < y2) || (y == y_max && y1 < y && y <= y2);
            if (!crosses)
                continue;
            const float q = float((y - y1) * (x2 - x1)) / float(y2 - y1);
            const int32_t x = int32_t(std::trunc(double(q) + 0.5 + double(x1)));
            int32_t i = count++; // insertion sort; equal values keep their order
            while (i > 0 && scratch[i - 1] > x) {
                scratch[i] = scratch[i - 1];
                --i;
            }
            scratch[i] = x;
        }
        uint8_t* row = mask + y * bytes_per_row;
        for (int32_t k = 0; k + 1 < count; k += 2)
            set_span(row, scratch[k], scratch[k + 1]);
    }
}
