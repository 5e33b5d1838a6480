// Roll: destination line a - n + j shows source line curve[j] + a.
#include "pixel/fx/roll.h"

#include <cstring>

#include "pixel/pixel_access.h"

namespace {

// Copies without clipping, so the caller must keep both rectangles inside their buffers. A source
// mask is used before a source alpha plane. The result depends on h alone: a width of 0 with h = 1
// still returns 1.
template <int B>
int32_t roll_copy(const kvPixRollArgs* a, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    for (int64_t k = 0; k < h; ++k) {
        const uint8_t* s = pix_at(a->src_pixels, sx, sy + k, a->src_row_length, B);
        uint8_t* d = pix_at(a->dst_pixels, dx, dy + k, a->dst_row_length, B);
        const uint8_t* sm = a->src_mask ? a->src_mask + (sy + k) * a->src_mask_bytes_per_row : nullptr;
        uint8_t* dm = a->dst_mask ? a->dst_mask + (dy + k) * a->dst_mask_bytes_per_row : nullptr;
        // The alpha pointers include the x offset and are indexed by i; mask rows are addressed by
        // bit and need sx + i or dx + i.
        const uint8_t* sa = a->src_alpha ? a->src_alpha + (sy + k) * a->src_alpha_bytes_per_row + sx : nullptr;
        uint8_t* da = a->dst_alpha ? a->dst_alpha + (dy + k) * a->dst_alpha_bytes_per_row + dx : nullptr;
        for (int32_t i = 0; i < w; ++i) {
            if (sm) {
                const bool on = pix_mask_get(sm, sx + i);
                // Written before the skip, so a hidden pixel is hidden in the destination too
                // while its old colour stays.
                if (dm)
                    pix_mask_put(dm, dx + i, on);
                if (!on)
                    continue;
            } else if (sa) {
                if (da)
                    da[i] = sa[i];
                if (!sa[i])
                    continue;
            }
            std::memcpy(d + i * B, s + i * B, B);
        }
    }
    return h >= 1;
}

} // namespace

int32_t pix_fx_roll_copy32(const kvPixRollArgs* a, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
                           int32_t dy) {
    return roll_copy<4>(a, sx, sy, w, h, dx, dy);
}
int32_t pix_fx_roll_copy24(const kvPixRollArgs* a, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
                           int32_t dy) {
    return roll_copy<3>(a, sx, sy, w, h, dx, dy);
}
int32_t pix_fx_roll_copy16(const kvPixRollArgs* a, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
                           int32_t dy) {
    return roll_copy<2>(a, sx, sy, w, h, dx, dy);
}

void pix_fx_roll(kvPixRollArgs* a) {
    using Copy = int32_t (*)(const kvPixRollArgs*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    static const Copy copies[5] = {nullptr, nullptr, pix_fx_roll_copy16, pix_fx_roll_copy24, pix_fx_roll_copy32};
    const Copy copy = pix_pick(copies, a->bytes_per_pixel);
    const int64_t S = a->direction ? a->width : a->height, n = a->count, pos = a->position;
    int32_t drawn = 0, first = PIX_ROLL_NO_LINE;
    for (int64_t j = 1; j < n; ++j) {
        const int64_t L = pos - n + j, src = int64_t(a->curve[j]) + pos;
        // Both lines must lie in the picture, because the copy does not clip.
        if (L < 0 || L >= S || src < 0 || src >= S)
            continue;
        // L rises with j, so this is the lowest line in range. It is recorded even when the pixel
        // size has no kernel and lines_drawn stays 0.
        if (first == PIX_ROLL_NO_LINE)
            first = int32_t(L);
        if (!copy)
            continue;
        const int32_t ran = a->direction ? copy(a, int32_t(src), 0, 1, a->height, int32_t(L), 0)
                                         : copy(a, 0, int32_t(src), a->width, 1, 0, int32_t(L));
        drawn += ran ? 1 : 0;
    }
    // The results are set on every call; a count of 1 or less gives 0 and PIX_ROLL_NO_LINE.
    a->lines_drawn = drawn;
    a->first_line = first;
    a->position_drawn = a->position;
}
