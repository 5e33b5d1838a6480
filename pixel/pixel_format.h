// The thirteen pixel formats, native pixel values, and the conventions every
// pixel kernel shares.
//
// A pixel buffer comes from a bitmap lock: rows of `row length` pixels of 2, 3
// or 4 bytes. The native value of a pixel is the number one access reads on
// the big-endian target: the 16- or 32-bit word read big-endian, or the three
// bytes b0 << 16 | b1 << 8 | b2. Kernels reach pixels only through the load
// and store helpers below (never a plain host-order load), so they give the
// same bytes on any host.
//
// Kernels do not clip, allocate or fail: the callers clip every rectangle to
// the buffers. Debug builds check that: the records carry the sizes of their
// buffers (`kvPixSize`, filled from the locks; {0, 0} is not checked) and the
// kernels assert that every rectangle lies inside, so a caller's clipping
// fault stops a test instead of corrupting memory.
#pragma once

#include <cassert>
#include <cstdint>

#include "platform/amigaos4/os_byte_order.h"

// The code of a pixel layout: the cybergraphics pixel-format number minus 1.
using kvPixelFormat = int32_t;

enum : int32_t {
    PIX_FMT_RGB15 = 0,     // big-endian word 0RRRRRGG GGGBBBBB
    PIX_FMT_BGR15 = 1,     // big-endian word 0BBBBBGG GGGRRRRR
    PIX_FMT_RGB15_LE = 2,  // the word of code 0, low byte first
    PIX_FMT_BGR15_LE = 3,  // the word of code 1, low byte first
    PIX_FMT_RGB16 = 4,     // big-endian word RRRRRGGG GGGBBBBB
    PIX_FMT_BGR16 = 5,     // big-endian word BBBBBGGG GGGRRRRR
    PIX_FMT_RGB16_LE = 6,  // the word of code 4, low byte first
    PIX_FMT_BGR16_LE = 7,  // the word of code 5, low byte first
    PIX_FMT_RGB24 = 8,     // bytes R, G, B
    PIX_FMT_BGR24 = 9,     // bytes B, G, R
    PIX_FMT_ARGB32 = 10,   // bytes A, R, G, B
    PIX_FMT_BGRA32 = 11,   // bytes B, G, R, A
    PIX_FMT_RGBA32 = 12,   // bytes R, G, B, A
    PIX_FMT_COUNT = 13,
};

// Bytes per pixel of a format code, 0 for codes outside 0..12.
inline int32_t pix_format_bytes(kvPixelFormat f) {
    return f < 0 ? 0 : f < 8 ? 2 : f < 10 ? 3 : f < 13 ? 4 : 0;
}

// The colour mask under which 4-byte kernels compare pixels: the alpha byte
// never takes part.
inline uint32_t pix_colour_mask32(kvPixelFormat f) {
    return f == PIX_FMT_BGRA32 || f == PIX_FMT_RGBA32 ? 0xFFFFFF00u : 0x00FFFFFFu;
}

// Native values in memory.
inline uint32_t pix_load16(const uint8_t* p) { return os_load_be16(p); }
inline uint32_t pix_load24(const uint8_t* p) { return os_load_be24(p); }
inline uint32_t pix_load32(const uint8_t* p) { return os_load_be32(p); }
inline void pix_store16(uint8_t* p, uint32_t v) { os_store_be16(p, uint16_t(v)); }
inline void pix_store24(uint8_t* p, uint32_t v) { os_store_be24(p, v); }
inline void pix_store32(uint8_t* p, uint32_t v) { os_store_be32(p, v); }

// Byte offsets of R, G, B (and the alpha byte) inside a 4-byte pixel: code 10
// A R G B, code 11 B G R A, code 12 R G B A; other codes are read as code 10.
struct kvPixChannels32 {
    int r, g, b, a;
};
inline kvPixChannels32 pix_channels32(kvPixelFormat f) {
    if (f == PIX_FMT_BGRA32)
        return {2, 1, 0, 3};
    if (f == PIX_FMT_RGBA32)
        return {0, 1, 2, 3};
    return {1, 2, 3, 0};
}
// Byte offsets of R and B inside a 3-byte pixel: R, G, B for code 8 and
// B, G, R for every other code.
inline int pix_red24(kvPixelFormat f) { return f == PIX_FMT_RGB24 ? 0 : 2; }
inline int pix_blue24(kvPixelFormat f) { return f == PIX_FMT_RGB24 ? 2 : 0; }

// 2-byte pixels work on channels through the 5-6-5 layout of code 4.
inline uint32_t pix_swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }
inline uint32_t pix_to_565(uint32_t v, kvPixelFormat f) {
    v &= 0xFFFF;
    if (f == 2 || f == 3 || f == 6 || f == 7)
        v = pix_swap16(v);
    if (f < 4) { // 5-5-5: red 10-14, green 5-9, blue 0-4
        if (f & 1)
            v = ((v & 0x1F) << 10) | (v & 0x3E0) | ((v >> 10) & 0x1F);
        return ((v & 0x7C00) << 1) | ((v & 0x3E0) << 1) | (v & 0x1F);
    }
    if (f & 1)
        v = ((v & 0x1F) << 11) | (v & 0x7E0) | (v >> 11);
    return v;
}
inline uint32_t pix_from_565(uint32_t v, kvPixelFormat f) {
    v &= 0xFFFF;
    if (f < 4) {
        v = ((v >> 1) & 0x7C00) | ((v >> 1) & 0x3E0) | (v & 0x1F);
        if (f & 1)
            v = ((v & 0x1F) << 10) | (v & 0x3E0) | ((v >> 10) & 0x1F);
    } else if (f & 1) {
        v = ((v & 0x1F) << 11) | (v & 0x7E0) | (v >> 11);
    }
    if (f == 2 || f == 3 || f == 6 || f == 7)
        v = pix_swap16(v);
    return v;
}
inline int32_t pix_565_r(uint32_t v) { return int32_t((v >> 8) & 0xF8); }
inline int32_t pix_565_g(uint32_t v) { return int32_t((v >> 3) & 0xFC); }
inline int32_t pix_565_b(uint32_t v) { return int32_t((v << 3) & 0xF8); }
inline uint32_t pix_pack_565(int32_t r, int32_t g, int32_t b) {
    return uint32_t(((r & 0xF8) << 8) | ((g << 3) & 0x7E0) | ((b & 0xFF) >> 3));
}

// The weighted blend of an 8-bit channel d toward s: d + ((w * (s - d)) >> 8),
// the shift arithmetic (floored), the result kept in 8 bits.
inline uint8_t pix_blend8(int32_t d, int32_t s, int32_t w) {
    return uint8_t(d + ((w * (s - d)) >> 8));
}

// One pixel to and from three 8-bit channels; codes above 12 do nothing.
void pix_read_rgb(const uint8_t* pixel, kvPixelFormat format, uint8_t* r, uint8_t* g, uint8_t* b);
void pix_write_rgb(uint8_t* pixel, kvPixelFormat format, uint8_t r, uint8_t g, uint8_t b);

// 1-bit masks: column x of a row is bit 7 - (x & 7) of byte x >> 3.
inline bool pix_mask_get(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void pix_mask_set(uint8_t* row, int32_t x) { row[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
inline void pix_mask_clear(uint8_t* row, int32_t x) { row[x >> 3] &= uint8_t(~(0x80 >> (x & 7))); }
inline void pix_mask_toggle(uint8_t* row, int32_t x) { row[x >> 3] ^= uint8_t(0x80 >> (x & 7)); }
inline void pix_mask_put(uint8_t* row, int32_t x, bool on) {
    if (on)
        pix_mask_set(row, x);
    else
        pix_mask_clear(row, x);
}

// The size of a buffer as its lock gives it, counted from the address the
// record holds: columns (pixels, mask bits or plane bytes) and rows. Kernels
// check rectangles against it in debug builds; {0, 0} is not checked.
struct kvPixSize {
    int32_t width = 0;
    int32_t height = 0;
};

inline bool pix_rect_inside(kvPixSize s, int64_t x, int64_t y, int64_t w, int64_t h) {
    if (w <= 0 || h <= 0 || (s.width == 0 && s.height == 0))
        return true;
    return x >= 0 && y >= 0 && x + w <= s.width && y + h <= s.height;
}

#ifdef NDEBUG
#define PIX_CHECK(cond) ((void)0)
#else
#define PIX_CHECK(cond) assert(cond)
#endif
// Asserts in debug builds that a rectangle lies inside a buffer.
#define PIX_CHECK_RECT(size, x, y, w, h) PIX_CHECK(pix_rect_inside((size), (x), (y), (w), (h)))

// A kernel array indexed by bytes per pixel: {nullptr, 1-byte, 2-byte, 3-byte,
// 4-byte}. Any other size runs nothing.
template <typename Fn> inline Fn pix_pick(Fn const (&table)[5], int32_t bytes_per_pixel) {
    return bytes_per_pixel >= 0 && bytes_per_pixel < 5 ? table[bytes_per_pixel] : nullptr;
}
