// Bitmaps, 1-bit masks and 8-bit alpha planes: the records, their
// constructors, direct access through locks, and the conversions from
// 0xAARRGGBB pixel arrays and planar (palette or HAM) bitmaps.
//
// A bitmap is kept in one of two ways for the whole run: OS mode (the
// default), a host bitmap in the screen's pixel format reached through
// locks; or software mode (USEWPA), plain memory of g_soft_bpp bytes per
// pixel in g_soft_pixfmt. Pixel memory is sized in 64 bits and refused
// above the host's limit (KV_MAX_BITMAP_BYTES, default 1 GiB).
#pragma once

#include <cstdint>

struct hostBitmap;

struct kvBitmap {
    int32_t width;
    int32_t height;
    int32_t row_length; // pixels per row of the pixel memory
    int32_t bytes_per_pixel;
    // Software mode: the pixel memory. OS mode: the hostBitmap.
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

// Direct access to a bitmap's pixels.
struct kvBitmapLock {
    uint8_t* base;
    uintptr_t handle; // 0 not locked, 1 software mode, else the host's handle
    int32_t format;   // kvPixelFormat
    int32_t bytes_per_pixel;
    int32_t row_length;
    int32_t width;
    int32_t height;
};

extern int32_t g_soft_bitmaps;
extern int32_t g_soft_mode;
extern int32_t g_soft_bpp;
extern int32_t g_soft_pixfmt;
extern int32_t g_soft_colfmt;

// A non-zero mode switches to software bitmaps; called before any bitmap
// exists.
void os_bitmap_set_soft_mode(int32_t mode);

// A new bitmap (contents undefined) or NULL: too large, out of memory.
kvBitmap* os_bitmap_alloc(int32_t width, int32_t height);
// The same with every byte of its pixel memory zero; fresh memory is cleared
// by the system as it is first touched, so what is never written costs no
// page.
kvBitmap* os_bitmap_alloc_clear(int32_t width, int32_t height);
// The same with the screen's bitmap as friend (the double-buffer bitmaps).
kvBitmap* os_bitmap_alloc_friend(int32_t width, int32_t height);
void os_bitmap_free(kvBitmap* bitmap);
// The host bitmap of an OS-mode bitmap (NULL in software mode).
hostBitmap* os_bitmap_host(const kvBitmap* bitmap);

// With a bitmap its row length is the width. NULL when out of memory.
kvMask* os_mask_alloc(const kvBitmap* bitmap, int32_t width, int32_t height, int32_t clear);
void os_mask_free(kvMask* mask);
kvAlphaPlane* os_alpha_alloc(int32_t width, int32_t height, int32_t clear);
// A header over bytes it does not own.
kvAlphaPlane* os_alpha_wrap(uint8_t* bytes, int32_t width, int32_t height, int32_t bytes_per_row);
void os_alpha_free(kvAlphaPlane* plane);
// One static header pointed at existing bytes; valid until the next call of
// either.
kvMask* os_mask_wrap_static(uint8_t* plane, int32_t width_source, int32_t width, int32_t height);
kvAlphaPlane* os_alpha_wrap_static(uint8_t* bytes, int32_t bytes_per_row);

// Returns the lock handle, 0 when it failed (also for NULL).
uintptr_t os_bitmap_lock(kvBitmap* bitmap, kvBitmapLock* lock);
void os_bitmap_unlock(kvBitmapLock* lock);

int32_t os_pixfmt_from_system(int32_t system_format);
int32_t os_pixfmt_to_colfmt(int32_t format);
// The pixel of a software bitmap as 0xRRGGBB.
uint32_t os_soft_read_pixel(const kvBitmap* bitmap, int32_t x, int32_t y, int32_t format);
// Writes a rectangle of 0xAARRGGBB words (stored big-endian) into the bitmap.
void os_bitmap_write_argb(const uint8_t* pixels, int32_t sx, int32_t sy, int32_t src_bytes_per_row,
                          kvBitmap* bitmap, int32_t dx, int32_t dy, int32_t width, int32_t height);
// A new width x height array of 0xAARRGGBB words (big-endian) from a
// planar bitmap and its palette (256 words 0x00RRGGBB), HAM mode 0, 6 or 8.
uint8_t* os_bitmap_planar_to_argb(const hostBitmap* planar, const uint32_t* palette, int32_t width,
                                  int32_t height, int32_t ham_mode);
