// Flood fill. fill(x, y) fills the span through (x, y) (runs pass through
// pixels of the fill colour, only border pixels stop them), then scans the
// rows above and below from L to R and starts a span at each pixel that is
// neither border nor fill colour after a border or fill pixel. Seeds are
// pushed on a heap stack instead of recursing; the final picture does not
// depend on the order, since every span entered is filled whole.
#include "pixel/flood_fill.h"

#include <new>
#include <vector>

#include "pixel/pixel_access.h"

namespace {

struct Seed {
    int32_t x, y;
};

template <int B> void flood(const kvPixFloodArgs* a, int32_t x0, int32_t y0, uint32_t cmask) {
    PIX_CHECK(a->left >= 0 && a->top >= 0 && a->width <= a->row_length);
    const uint32_t border = a->border_colour, fill = a->fill_colour;
    const int64_t left = a->left, right_end = int64_t(a->left) + a->width; // columns below right_end
    const int64_t top = a->top, bottom = int64_t(a->top) + a->height - 1;
    if (y0 < top || y0 > bottom || x0 >= right_end)
        return;
    auto px = [&](int64_t x, int64_t y) { return pix_at(a->pixels, x, y, a->row_length, B); };
    auto colour = [&](int64_t x, int64_t y) { return pix_load<B>(px(x, y)) & cmask; };
    std::vector<Seed> stack;
    try {
        stack.push_back({x0, y0});
        while (!stack.empty()) {
            const Seed s = stack.back();
            stack.pop_back();
            const int64_t x = s.x, y = s.y;
            if (x < left || colour(x, y) == border)
                continue;
            pix_store<B>(px(x, y), fill);
            int64_t L = x, R = x;
            while (L - 1 >= left && colour(L - 1, y) != border)
                pix_store<B>(px(--L, y), fill);
            while (R + 1 < right_end && colour(R + 1, y) != border)
                pix_store<B>(px(++R, y), fill);
            // Below first, so that the rows above come off the stack first.
            for (int64_t ny : {y + 1, y - 1}) {
                if (ny < top || ny > bottom)
                    continue;
                bool flag = true;
                for (int64_t c = L; c <= R; ++c) {
                    const uint32_t v = colour(c, ny);
                    if (v != border && v != fill) {
                        if (flag) {
                            stack.push_back({int32_t(c), int32_t(ny)});
                            flag = false;
                        }
                    } else {
                        flag = true;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // The stack cannot grow: the fill stops, what is filled stays.
    }
}

} // namespace

void pix_flood_fill32(const kvPixFloodArgs* a, int32_t x, int32_t y, uint32_t colour_mask) {
    flood<4>(a, x, y, colour_mask);
}
void pix_flood_fill24(const kvPixFloodArgs* a, int32_t x, int32_t y) { flood<3>(a, x, y, 0xFFFFFF); }
void pix_flood_fill16(const kvPixFloodArgs* a, int32_t x, int32_t y) { flood<2>(a, x, y, 0xFFFF); }
