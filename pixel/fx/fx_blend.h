// The cross-fade of the water and strudel kernels: out = old + ((w (new -
// old)) >> 8) per channel; 3-byte pixels byte by byte, 4-byte pixels by the
// format with the alpha byte 0, 2-byte pixels through 5-6-5.
#pragma once

#include <cstring>

#include "pixel/pixel_access.h"

template <int B>
inline void pix_fx_crossfade(uint8_t* out, const uint8_t* nw, const uint8_t* old, int32_t w, kvPixelFormat f) {
    if constexpr (B == 3) {
        for (int k = 0; k < 3; ++k)
            out[k] = pix_blend8(old[k], nw[k], w);
    } else {
        int32_t n[3], o[3];
        kvPixRgb<B>::get(nw, f, n);
        kvPixRgb<B>::get(old, f, o);
        for (int k = 0; k < 3; ++k)
            o[k] = pix_blend8(o[k], n[k], w);
        kvPixRgb<B>::put(out, f, o);
    }
}

// Floored modulo: negative sums land in 0 .. m - 1.
inline int64_t pix_fx_wrap(int64_t v, int64_t m) {
    int64_t r = v % m;
    return r < 0 ? r + m : r;
}

// The same floored modulo without a division for the sums the kernels
// mostly form, which lie within the three periods from 0.
inline int64_t pix_fx_wrap_near(int64_t v, int64_t m) {
    if (v >= 0 && v < m) return v;
    if (v >= m && v < 2 * m) return v - m;
    if (v >= 2 * m && v < 3 * m) return v - 2 * m;
    return pix_fx_wrap(v, m);
}

// A run of n output pixels whose source positions are (sx[i], sy[i]), for
// the water and strudel kernels (Args is either record). Plain mode: the
// cross-fade of the new and the old picture with weight w; 4-byte pixels
// blend their bytes two at a time as d (256 - w) + s w >> 8, which is the
// channel blend d + ((w (s - d)) >> 8) exactly, and then clear the alpha
// byte. Alpha mode: where the source alpha is 0 the destination alpha
// becomes 0 and the pixel stays; elsewhere the new pixel is copied whole
// and the alpha faded by w (or 255 - w with the reverse flag).
template <int B, class Args>
inline void pix_fx_distort_run(const Args* a, uint8_t* out, uint8_t* dal, const int32_t* sx,
                               const int32_t* sy, int32_t n, int32_t w) {
    const uint8_t* nw = a->new_pixels;
    const int64_t nrow = a->new_row_length;
    if (a->src_alpha) {
        const int32_t fade = a->reverse ? 255 - w : w;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t al = a->src_alpha[int64_t(sy[i]) * a->src_alpha_bytes_per_row + sx[i]];
            if (al == 0) {
                dal[i] = 0;
                continue;
            }
            std::memcpy(out + i * B, pix_at(nw, sx[i], sy[i], nrow, B), B);
            dal[i] = uint8_t(al * fade / 255);
        }
        return;
    }
    const uint8_t* old = a->old_pixels;
    const int64_t orow = a->old_row_length;
    if constexpr (B == 4) {
        uint8_t keep_bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        keep_bytes[pix_channels32(a->format).a] = 0;
        uint32_t keep;
        std::memcpy(&keep, keep_bytes, 4);
        const uint32_t wn = uint32_t(w), wo = 256u - uint32_t(w);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t o, s;
            std::memcpy(&o, pix_at(old, sx[i], sy[i], orow, 4), 4);
            std::memcpy(&s, pix_at(nw, sx[i], sy[i], nrow, 4), 4);
            const uint32_t even = (((o & 0xFF00FFu) * wo + (s & 0xFF00FFu) * wn) >> 8) & 0xFF00FFu;
            const uint32_t odd = (((o >> 8) & 0xFF00FFu) * wo + ((s >> 8) & 0xFF00FFu) * wn) & 0xFF00FF00u;
            const uint32_t v = (even | odd) & keep;
            std::memcpy(out + i * 4, &v, 4);
        }
    } else {
        for (int32_t i = 0; i < n; ++i)
            pix_fx_crossfade<B>(out + i * B, pix_at(nw, sx[i], sy[i], nrow, B),
                                pix_at(old, sx[i], sy[i], orow, B), w, a->format);
    }
}

// Pixels per run of source positions (kept on the stack).
constexpr int32_t PIX_FX_RUN = 256;
