// The records of bitmaps, 1-bit masks and 8-bit alpha planes. Their
// constructors, locks and conversions come with the bitmap layer; the
// platform attributes read their sizes and planes already.
#pragma once

#include <cstdint>

struct kvBitmap {
    int32_t width;
    int32_t height;
    int32_t row_length; // pixels per row of the pixel memory
    int32_t bytes_per_pixel;
    void* pixels;
    int32_t p96;
};

// A 1-plane bitmap header: a set bit is a visible pixel; plane 0 holds
// bytes_per_row x rows bytes.
struct kvMask {
    uint16_t bytes_per_row;
    uint16_t rows;
    uint8_t flags;
    uint8_t depth;
    uint16_t pad;
    uint8_t* planes[8];
};

// The same header used for one byte of alpha per pixel: bytes_per_row is the
// width, depth 255 marks a plane whose bytes the header does not own.
using kvAlphaPlane = kvMask;

// A non-zero mode switches to software bitmaps (2, 3 or 4 bytes per pixel in
// plain memory); called before any bitmap exists.
void os_bitmap_set_soft_mode(int32_t mode);
// The mode set by os_bitmap_set_soft_mode (0: system bitmaps).
int32_t os_bitmap_soft_mode();
