// Strudel: pixel (x, y) takes the source at its offset from the centre turned
// by T falloff(y, x), T rising to 2 pi at phase 360 and falling again. The
// source position wraps (floored modulo), so a pixel turned out of the area
// comes back in on the opposite side.
#include "pixel/fx/strudel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/fx/fx_blend.h"
#include "pixel/fx/water.h"

void pix_fx_strudel_tables(kvPixStrudelArgs* a) {
    const int64_t W = a->width, H = a->height, cx = W >> 1, cy = H >> 1;
    const double M = double(W > H ? W : H);
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            const double r = pix_isqrt(int32_t((x - cx) * (x - cx) + (y - cy) * (y - cy)));
            const double k = 1.0 - r / M;
            a->falloff_table[y * W + x] = k * k;
        }
    double angle = 0.0;
    for (int32_t i = 0; i < PIX_STRUDEL_ANGLES; ++i, angle += 0.01) {
        a->sine_table[i] = std::sin(angle);
        a->cosine_table[i] = std::cos(angle);
    }
}

namespace {

double largest_turn(int32_t frame) {
    const int32_t p = frame <= 359 ? frame : 720 - frame;
    return 2.0 * p * 3.141592653589793 / 360.0;
}

// trunc(turn falloff / 0.01) - 1 clamped to the tables; the quotient is
// never negative, so the conversion truncates as trunc does.
int32_t index_of(double turn, double falloff) {
    const int64_t i = int64_t(turn * falloff / 0.01) - 1;
    return i < 0 ? 0 : i > PIX_STRUDEL_ANGLES - 1 ? PIX_STRUDEL_ANGLES - 1 : int32_t(i);
}

// Row by row: the source positions of a run of pixels first, then the run
// of blends. The positions are formed in double precision and truncated
// toward zero by the conversion.
template <int B> void strudel(const kvPixStrudelArgs* a) {
    const int64_t W = a->width, H = a->height, cx = W >> 1, cy = H >> 1;
    if (W <= 0 || H <= 0)
        return;
    const int32_t w = int32_t(int64_t(a->frame) * 255 / 720);
    const double T = largest_turn(a->frame);
    const double Wd = double(W), Hd = double(H), cxd = double(cx), cyd = double(cy);
    int32_t sxs[PIX_FX_RUN], sys[PIX_FX_RUN];
    for (int64_t y = 0; y < H; ++y) {
        uint8_t* out = pix_at(a->out_pixels, 0, y, a->out_row_length, B);
        uint8_t* dal = a->src_alpha ? a->dst_alpha + y * a->dst_alpha_bytes_per_row : nullptr;
        const double* falloff = a->falloff_table + y * W;
        const double dy = double(y - cy);
        for (int64_t x0 = 0; x0 < W; x0 += PIX_FX_RUN) {
            const int32_t n = int32_t(std::min<int64_t>(PIX_FX_RUN, W - x0));
            for (int32_t j = 0; j < n; ++j) {
                const int64_t x = x0 + j;
                const int32_t i = index_of(T, falloff[x]);
                const double s = a->sine_table[i], c = a->cosine_table[i], dx = double(x - cx);
                sxs[j] = int32_t(pix_fx_wrap_near(int64_t(c * dx - s * dy + Wd + cxd), W));
                sys[j] = int32_t(pix_fx_wrap_near(int64_t(s * dx + c * dy + Hd + cyd), H));
                // Ask for the two source pixels early: the blend loop then
                // finds them in cache instead of waiting on each miss.
                __builtin_prefetch(pix_at(a->new_pixels, sxs[j], sys[j], a->new_row_length, B));
                if (a->old_pixels)
                    __builtin_prefetch(pix_at(a->old_pixels, sxs[j], sys[j], a->old_row_length, B));
            }
            pix_fx_distort_run<B>(a, out + x0 * B, dal ? dal + x0 : nullptr, sxs, sys, n, w);
        }
    }
}

} // namespace

int32_t pix_fx_strudel_index(const kvPixStrudelArgs* a, int32_t x, int32_t y) {
    return index_of(largest_turn(a->frame), a->falloff_table[int64_t(y) * a->width + x]);
}

void pix_fx_strudel24(const kvPixStrudelArgs* a) { strudel<3>(a); }
void pix_fx_strudel32(const kvPixStrudelArgs* a) { strudel<4>(a); }
void pix_fx_strudel16(const kvPixStrudelArgs* a) { strudel<2>(a); }
