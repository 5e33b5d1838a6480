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

// A native value laid out once in memory order, written as runs. The 4- and
// 2-byte runs store one host word whose bytes are already the big-endian
// layout, which the compiler turns into wide stores.
template <int B> struct kvPixPattern {
    uint8_t bytes[4];
    explicit kvPixPattern(uint32_t value) { pix_store<B>(bytes, value); }
    void fill(uint8_t* d, int32_t n) const {
        if constexpr (B == 4) {
            uint32_t w;
            std::memcpy(&w, bytes, 4);
            for (int32_t i = 0; i < n; ++i)
                std::memcpy(d + 4 * i, &w, 4);
        } else if constexpr (B == 2) {
            uint16_t w;
            std::memcpy(&w, bytes, 2);
            for (int32_t i = 0; i < n; ++i)
                std::memcpy(d + 2 * i, &w, 2);
        } else {
            for (int32_t i = 0; i < n; ++i) {
                d[3 * i] = bytes[0];
                d[3 * i + 1] = bytes[1];
                d[3 * i + 2] = bytes[2];
            }
        }
    }
};
