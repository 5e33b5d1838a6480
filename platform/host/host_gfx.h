// Bitmaps of the host layer: what the system's graphics library keeps for
// the player in OS mode. A bitmap is plain memory, either chunky (2, 3 or 4
// bytes per pixel in one of the 13 direct-colour formats) or planar (up to 8
// planes of a palette picture). Chunky bitmaps are reached through locks,
// as the system's bitmaps are; the platform code draws into the locked
// memory with the player's pixel kernels.
//
// Pixel memory is sized in 64 bits and refused above KV_MAX_BITMAP_BYTES
// (bytes; default 1 GiB), so no request from a script or a file can make the
// host allocate without bound.
#pragma once

#include <cstdint>

// Allocation flags (the system's names).
enum : uint32_t {
    HOST_BMF_CLEAR = 0x1,
    HOST_BMF_DISPLAYABLE = 0x2,
    HOST_BMF_MINPLANES = 0x10,
    HOST_BMF_USERPRIVATE = 0x8000,
};

struct hostBitmap {
    int32_t width;
    int32_t height;
    int32_t depth;
    uint32_t flags;
    int32_t pixfmt;          // cybergraphics number 1 to 13; 0 planar
    int32_t bytes_per_pixel; // chunky only
    int32_t bytes_per_row;   // of the chunky memory, or of each plane
    uint8_t* pixels;         // chunky memory
    uint8_t* planes[8];      // planar bitmaps
    int32_t locks;
};

// The largest pixel memory one bitmap, mask or plane may have.
uint64_t host_bitmap_max_bytes();

// A new bitmap. A friend gives its format (and depth); otherwise pixfmt 1
// to 13 makes a chunky bitmap and 0 a planar one of depth planes (1 to 8).
// NULL when out of memory, too large, or the format is unknown.
hostBitmap* host_bitmap_alloc(int32_t width, int32_t height, int32_t depth, uint32_t flags,
                              const hostBitmap* friend_bitmap, int32_t pixfmt);
void host_bitmap_free(hostBitmap* bitmap);

// Locks a chunky bitmap for direct access: its memory and bytes per row.
// Returns a non-zero handle, or 0 for a planar bitmap or NULL.
uintptr_t host_bitmap_lock(hostBitmap* bitmap, uint8_t** base, int32_t* bytes_per_row);
void host_bitmap_unlock(uintptr_t handle);

// The pen numbers of a rectangle of a planar bitmap, one byte per pixel,
// rows of modulo bytes.
void host_bitmap_read_pens(const hostBitmap* bitmap, int32_t x, int32_t y, int32_t width,
                           int32_t height, uint8_t* pens, int32_t modulo);
// ORs the pens of width x height pixels from depth planes (bit p of a pen
// from plane p; the leftmost pixel in a byte's most significant bit) into
// pens, rows of modulo bytes. Each plane holds rows of bytes_per_row bytes.
void host_planes_to_pens(const uint8_t* const* planes, int32_t depth, int32_t bytes_per_row,
                         int32_t width, int32_t height, uint8_t* pens, int32_t modulo);
// Sets the pen of one pixel of a planar bitmap.
void host_bitmap_write_pen(hostBitmap* bitmap, int32_t x, int32_t y, uint8_t pen);

// Bytes per pixel of a cybergraphics format number, 0 when unknown.
int32_t host_pixfmt_bytes(int32_t pixfmt);

// Rectangles and regions (lists of rectangles, as the system keeps them for
// clipping and window shapes).
struct hostRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
// The overlap of two rectangles; false when they do not overlap.
bool host_rect_intersect(const hostRect& a, const hostRect& b, hostRect* out);

// A region: the union of its rectangles, in the order they were added.
struct hostRegion {
    hostRect* rects;
    int32_t count;
    int32_t capacity;
};
hostRegion* host_region_new();
void host_region_dispose(hostRegion* region);
// Adds a rectangle to the region (OrRectRegion); false when out of memory.
bool host_region_or_rect(hostRegion* region, const hostRect& rect);
bool host_region_contains(const hostRegion* region, int32_t x, int32_t y);

// The colour 0xRRGGBB of a pixel of a chunky bitmap (0 outside or planar).
uint32_t host_bitmap_read_rgb(const hostBitmap* bitmap, int32_t x, int32_t y);
