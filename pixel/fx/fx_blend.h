// The cross-fade of the water and strudel kernels: out = old + ((w (new -
// old)) >> 8) per channel; 3-byte pixels byte by byte, 4-byte pixels by the
// format with the alpha byte 0, 2-byte pixels through 5-6-5.
#pragma once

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
