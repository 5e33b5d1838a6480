// Helpers the kernels share: addressing, native loads and stores by pixel
// size, and runs of one native value.
#pragma once

#include <cstddef>
#include <cstring>

#include "pixel/pixel_format.h"

// Address of pixel (x, y) of a buffer of B-byte pixels, in 64-bit offsets.
inline uint8_t* pix_at(uint8_t* base, int64_t x, int64_t y, int64_t row_length, int B) {
    return base + (y * row_length + x) * B;
}
inline const uint8_t* pix_at(const uint8_t* base, int64_t x, int64_t y, int64_t row_length, int B) {
    return base + (y * row_length + x) * B;
}
// Address of byte (x, y) of a plane.
inline uint8_t* pix_plane_at(uint8_t* base, int64_t x, int64_t y, int64_t bytes_per_row) {
    return base + y * bytes_per_row + x;
}
inline const uint8_t* pix_plane_at(const uint8_t* base, int64_t x, int64_t y, int64_t bytes_per_row) {
    return base + y * bytes_per_row + x;
}

template <int B> inline uint32_t pix_load(const uint8_t* p) {
    if constexpr (B == 4)
        return pix_load32(p);
    else if constexpr (B == 3)
        return pix_load24(p);
    else
        return pix_load16(p);
}
template <int B> inline void pix_store(uint8_t* p, uint32_t v) {
    if constexpr (B == 4)
        pix_store32(p, v);
    else if constexpr (B == 3)
        pix_store24(p, v);
    else
        pix_store16(p, v);
}

// A native value laid out once in memory order, written as runs: a block of
// 16 pixels is prepared once and stored with fixed-size copies, which the
// compiler turns into wide stores.
template <int B> struct kvPixPattern {
    static constexpr int kBlock = 16;
    uint8_t bytes[B * kBlock];
    explicit kvPixPattern(uint32_t value) {
        pix_store<B>(bytes, value);
        for (int i = 1; i < kBlock; ++i)
            std::memcpy(bytes + i * B, bytes, B);
    }
    void fill(uint8_t* d, int32_t n) const {
        int32_t i = 0;
        for (; i + kBlock <= n; i += kBlock)
            std::memcpy(d + i * B, bytes, sizeof bytes);
        std::memcpy(d + i * B, bytes, size_t(n - i) * B);
    }
};

// The 8-bit R, G, B channels of a B-byte pixel for the kernels that work on
// channels: 4-byte pixels by the format (written back with the alpha byte 0),
// 3-byte pixels R, G, B for code 8 and B, G, R otherwise, 2-byte pixels
// through the 5-6-5 form of code 4.
template <int B> struct kvPixRgb {
    static void get(const uint8_t* p, kvPixelFormat f, int32_t c[3]) {
        if constexpr (B == 4) {
            kvPixChannels32 ch = pix_channels32(f);
            c[0] = p[ch.r], c[1] = p[ch.g], c[2] = p[ch.b];
        } else if constexpr (B == 3) {
            c[0] = p[pix_red24(f)], c[1] = p[1], c[2] = p[pix_blue24(f)];
        } else {
            uint32_t v = pix_to_565(pix_load16(p), f);
            c[0] = pix_565_r(v), c[1] = pix_565_g(v), c[2] = pix_565_b(v);
        }
    }
    static void put(uint8_t* p, kvPixelFormat f, const int32_t c[3]) {
        if constexpr (B == 4) {
            kvPixChannels32 ch = pix_channels32(f);
            p[ch.r] = uint8_t(c[0]), p[ch.g] = uint8_t(c[1]), p[ch.b] = uint8_t(c[2]), p[ch.a] = 0;
        } else if constexpr (B == 3) {
            p[pix_red24(f)] = uint8_t(c[0]), p[1] = uint8_t(c[1]), p[pix_blue24(f)] = uint8_t(c[2]);
        } else {
            pix_store16(p, pix_from_565(pix_pack_565(c[0] & 0xFF, c[1] & 0xFF, c[2] & 0xFF), f));
        }
    }
    // Blends the pixel d toward the channels s with weight w.
    static void blend(uint8_t* d, kvPixelFormat f, const int32_t s[3], int32_t w) {
        int32_t c[3];
        get(d, f, c);
        for (int k = 0; k < 3; ++k)
            c[k] = pix_blend8(c[k], s[k], w);
        put(d, f, c);
    }
};

// 16 pixels of 4 bytes blended in place through their 16 alpha bytes, as one
// loop over the 64 bytes that the vectoriser runs in 16-bit lanes. With the
// weight a (256 for an alpha of 255), d + ((a (s - d)) >> 8) equals
// (d (256 - a) + s a) >> 8, the floor of the same number over 256, which
// stays below 65536: alpha 0 gives d and 255 gives s exactly. The alpha byte
// of a blended pixel becomes 0 (keep[] is 0 there, 0xFF elsewhere).
[[gnu::always_inline]] inline void pix_blend_block32(uint8_t* __restrict d, const uint8_t* __restrict s,
                                                     const uint8_t* __restrict al,
                                                     const uint8_t* __restrict keep) {
    uint32_t w32[16]; // each alpha byte in the four bytes of its pixel
    for (int p = 0; p < 16; ++p)
        w32[p] = uint32_t(al[p]) * 0x01010101u;
    uint8_t w[64];
    std::memcpy(w, w32, sizeof w);
    for (int k = 0; k < 64; ++k) {
        const uint16_t a = w[k], weight = uint16_t(a + (a == 255)), dv = d[k], sv = s[k];
        const uint8_t mixed = uint8_t(uint16_t(dv * (256 - weight) + sv * weight) >> 8);
        d[k] = mixed & (keep[k] | uint8_t(0 - ((a == 0) | (a == 255))));
    }
}

// The runs of 16 pixels of a row of n 4-byte pixels blended through their
// alpha bytes: runs all 0 are skipped, runs all 255 copied, the others
// blended by pix_blend_block32. The source advances SourceStep bytes per
// pixel: 4 for a row of pixels, 0 for one colour given as 64 bytes.
// Returns the number of pixels done (the rest is less than a run).
template <int SourceStep>
[[gnu::always_inline]] inline int32_t pix_blend_runs32(uint8_t* d, const uint8_t* s, const uint8_t* al, int32_t n,
                                                       const uint8_t* keep) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint64_t lo, hi;
        std::memcpy(&lo, al + i, 8);
        std::memcpy(&hi, al + i + 8, 8);
        if ((lo | hi) == 0)
            continue;
        if ((lo & hi) == ~uint64_t(0))
            std::memcpy(d + 4 * i, s + SourceStep * i, 64);
        else
            pix_blend_block32(d + 4 * i, s + SourceStep * i, al + i, keep);
    }
    return i;
}
