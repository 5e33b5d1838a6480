// Water: ripples move each pixel vertically by the wave value at its distance
// from the centre; waves shift each row sideways by its wave value, wrapping.
// A distance of the height or more (a wide picture) reads the table's last
// entry of the frame, so no entry past the frame's row is ever read.
#include "pixel/fx/water.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "pixel/fx/fx_blend.h"

namespace {

// T[i] = floor(16 sqrt(i)) = floor(sqrt(256 i)), computed exactly in integers.
constexpr std::array<int32_t, 256> make_root_table() {
    std::array<int32_t, 256> t{};
    for (int32_t i = 0; i < 256; ++i) {
        int32_t r = 0;
        while ((r + 1) * (r + 1) <= 256 * i)
            ++r;
        t[size_t(i)] = r;
    }
    return t;
}
constexpr std::array<int32_t, 256> kRoot = make_root_table();

} // namespace

int32_t pix_isqrt(int32_t n_in) {
    if (n_in < 0)
        return -1;
    const int64_t n = n_in; // 64 bits: g * g and g + n / g never overflow
    if (n < 256)
        return kRoot[size_t(n)] >> 4;
    int64_t g;
    if (n < 65536) {
        if (n < 1024)
            g = (kRoot[size_t(n >> 2)] >> 3) + 1;
        else if (n < 4096)
            g = (kRoot[size_t(n >> 4)] >> 2) + 1;
        else if (n < 16384)
            g = (kRoot[size_t(n >> 6)] >> 1) + 1;
        else
            g = kRoot[size_t(n >> 8)] + 1;
        return int32_t(n < g * g ? g - 1 : g);
    }
    if (n < (int64_t(1) << 24)) {
        if (n < (1 << 18))
            g = int64_t(kRoot[size_t(n >> 10)]) << 1;
        else if (n < (1 << 20))
            g = int64_t(kRoot[size_t(n >> 12)]) << 2;
        else if (n < (1 << 22))
            g = int64_t(kRoot[size_t(n >> 14)]) << 3;
        else
            g = int64_t(kRoot[size_t(n >> 16)]) << 4;
        g = (g + n / g + 1) >> 1;
    } else {
        if (n < (1 << 26))
            g = int64_t(kRoot[size_t(n >> 18)]) << 5;
        else if (n < (1 << 28))
            g = int64_t(kRoot[size_t(n >> 20)]) << 6;
        else if (n < (1 << 30))
            g = int64_t(kRoot[size_t(n >> 22)]) << 7;
        else
            g = int64_t(kRoot[size_t(n >> 24)]) << 8;
        g = (g + n / g + 1) >> 1;
        g = (g + n / g + 1) >> 1;
    }
    return int32_t(n < g * g ? g - 1 : g);
}

void pix_fx_water_tables(kvPixWaterArgs* a, int32_t peak, int32_t step) {
    const int64_t W = a->width, H = a->height, cx = W >> 1, cy = H >> 1;
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x)
            a->distance_table[y * W + x] = pix_isqrt(int32_t(y * y + x * x));
    for (int64_t y = 0; y < H; ++y)
        a->row_table[y] = int32_t(W * (y > cy ? y - cy : cy - y));
    for (int64_t x = 0; x < W; ++x)
        a->column_table[x] = int32_t(x > cx ? x - cx : cx - x);
    for (int64_t f = 0; f < a->frames; ++f) {
        const double amplitude = double(f < peak ? f : 2 * int64_t(peak) - f);
        for (int64_t k = 0; k < H; ++k) {
            const double degrees = double((k - f) * step);
            a->wave_table[f * H + k] = int32_t(std::trunc(amplitude * std::sin(degrees * 3.141592653589793 / 180.0)));
        }
    }
}

namespace {

// Row by row: the source positions of a run of pixels first, then the run
// of blends. Waves shift the whole row, so its positions count up from the
// row's wrapped start; ripples look the distance up per pixel.
template <int B> void water(const kvPixWaterArgs* a) {
    const int64_t W = a->width, H = a->height;
    if (W <= 0 || H <= 0 || a->frames <= 0)
        return;
    const int32_t w = int32_t(int64_t(a->frame) * 255 / a->frames);
    const int32_t* wave = a->wave_table + int64_t(a->frame) * H;
    int32_t sxs[PIX_FX_RUN], sys[PIX_FX_RUN];
    for (int64_t y = 0; y < H; ++y) {
        uint8_t* out = pix_at(a->out_pixels, 0, y, a->out_row_length, B);
        uint8_t* dal = a->src_alpha ? a->dst_alpha + y * a->dst_alpha_bytes_per_row : nullptr;
        const int32_t* distance = a->distance_table + a->row_table[y];
        int64_t sx = a->mode == 2 ? pix_fx_wrap(W + wave[y], W) : 0;
        for (int64_t x0 = 0; x0 < W; x0 += PIX_FX_RUN) {
            const int32_t n = int32_t(std::min<int64_t>(PIX_FX_RUN, W - x0));
            if (a->mode == 2) {
                for (int32_t j = 0; j < n; ++j) {
                    sxs[j] = int32_t(sx);
                    sys[j] = int32_t(y);
                    sx = sx + 1 == W ? 0 : sx + 1;
                }
            } else {
                for (int32_t j = 0; j < n; ++j) {
                    const int64_t x = x0 + j;
                    const int64_t d = distance[a->column_table[x]];
                    const int64_t sy = y + wave[d < H ? d : H - 1];
                    sxs[j] = int32_t(x);
                    sys[j] = int32_t(sy < 0 ? 0 : sy >= H ? H - 1 : sy);
                }
            }
            pix_fx_distort_run<B>(a, out + x0 * B, dal ? dal + x0 : nullptr, sxs, sys, n, w);
        }
    }
}

} // namespace

void pix_fx_water24(const kvPixWaterArgs* a) { water<3>(a); }
void pix_fx_water32(const kvPixWaterArgs* a) { water<4>(a); }
void pix_fx_water16(const kvPixWaterArgs* a) { water<2>(a); }
