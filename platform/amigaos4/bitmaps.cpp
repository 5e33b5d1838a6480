// Bitmaps, masks and alpha planes in both bitmap modes, their locks, and the
// conversions into bitmaps from ARGB arrays and from planar bitmaps. The
// pixels are always written by the pixel kernels; the two modes differ in
// where the memory comes from (plain memory, or a host bitmap in the
// screen's format reached through a lock).
#include "platform/amigaos4/os_bitmap.h"

#include "pixel/blit.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_screen.h"

#include <cstring>

// Allocates bitmaps, masks and alpha planes, and gives the pixel kernels one view of a bitmap
// through kvBitmapLock. g_soft_bitmaps decides whether a bitmap's pixels pointer is plain memory
// or a hostBitmap; allocating, locking, unlocking and freeing each read it again, so it must not
// change while a bitmap exists. Writing ARGB goes through a lock to a kernel chosen by pixel size,
// while planar bitmaps become a new ARGB array by way of a temporary pen buffer. Failed
// allocations release what they had already taken and return null.
int32_t g_soft_bitmaps = 0;
int32_t g_soft_mode = 0;
// Sizes the memory of software bitmaps and is reported by their locks, so it has to match
// g_soft_pixfmt and stay fixed while such bitmaps exist.
int32_t g_soft_bpp = 4;
int32_t g_soft_pixfmt = PIX_FMT_ARGB32;
int32_t g_soft_colfmt = PIX_FMT_ARGB32;

namespace {

constexpr int32_t kMaxSoftSide = 65536;
// The largest value that fits the 16-bit bytes_per_row and rows fields of a plane header.
constexpr int32_t kMaxPlaneRow = 0xFFFF;
// Kept in an alpha plane's depth to mark bytes that belong to the caller; allocated planes have
// depth 0 from their cleared header.
constexpr uint8_t kNotOwned = 255;
// System formats count from 1 and the PIX_FMT values from 0; os_pixfmt_from_system takes the 1 off
// again.
constexpr int32_t kArgbSystemFormat = PIX_FMT_ARGB32 + 1;

// Shared by both static wrappers, so each call overwrites the header the previous call returned.
kvMask g_static_header;

// The screen's bitmap format: its friend bitmap when it has one.
const hostBitmap* screen_friend() {
    return g_screen ? g_screen->bitmap : nullptr;
}
int32_t screen_pixfmt() {
    return g_screen && g_screen->pixfmt ? g_screen->pixfmt : kArgbSystemFormat;
}
int32_t screen_depth() {
    return g_screen ? g_screen->depth : 32;
}

// The header is allocated cleared, so fields not set below read as 0. Software mode ignores
// friend_variant, which only steers the flags and the friend of a host bitmap.
kvBitmap* alloc_bitmap(int32_t width, int32_t height, bool friend_variant, bool clear = false) {
    if (width < 1 || height < 1) return nullptr;
    auto* bitmap = static_cast<kvBitmap*>(os_alloc(sizeof(kvBitmap), 1));
    if (!bitmap) return nullptr;
    bitmap->width = width;
    bitmap->height = height;
    if (g_soft_bitmaps) {
        if (width > kMaxSoftSide || height > kMaxSoftSide) {
            os_free(bitmap);
            return nullptr;
        }
        // Rounds down to a multiple of four and adds four, leaving one to four spare pixels in
        // each row: width 5 gives 8, width 8 gives 12.
        const int64_t row_length = int64_t(width) / 4 * 4 + 4;
        // With both sides capped at 65536 the 64-bit product cannot wrap, so the limit below is
        // compared with the true size.
        const uint64_t bytes = uint64_t(height) * uint64_t(row_length) * uint64_t(g_soft_bpp);
        if (bytes > host_bitmap_max_bytes()) {
            os_free(bitmap);
            return nullptr;
        }
        bitmap->pixels = os_alloc(int64_t(bytes), clear ? 1 : 0);
        if (!bitmap->pixels) {
            os_free(bitmap);
            return nullptr;
        }
        bitmap->row_length = int32_t(row_length);
        bitmap->bytes_per_pixel = g_soft_bpp;
        return bitmap;
    }
#if KV_MORPHOS
    // No Picasso96 here: both variants are friends of the screen's bitmap.
    const uint32_t flags = friend_variant ? (HOST_BMF_MINPLANES | HOST_BMF_DISPLAYABLE) : HOST_BMF_MINPLANES;
    const bool p96 = false;
#else
    const uint32_t flags = friend_variant ? HOST_BMF_MINPLANES : HOST_BMF_USERPRIVATE;
    const bool p96 = !friend_variant;
#endif
    // A p96 bitmap is described by depth and pixel format alone; the others also get the screen's
    // bitmap as their friend, or null when there is no screen.
    hostBitmap* host =
        host_bitmap_alloc(width, height, screen_depth(), clear ? flags | HOST_BMF_CLEAR : flags,
                          p96 ? nullptr : screen_friend(), screen_pixfmt());
    if (!host) {
        os_free(bitmap);
        return nullptr;
    }
    bitmap->pixels = host;
    bitmap->p96 = p96 ? 1 : 0;
    bitmap->bytes_per_pixel = host->bytes_per_pixel;
    // The host may pad its rows, so the row length comes from the bitmap it returned and not from
    // width.
    bitmap->row_length = host->bytes_per_row / host->bytes_per_pixel;
    return bitmap;
}

// plane_rows sizes the memory, while rows is only recorded in the header. That lets os_alpha_alloc
// accept heights beyond 16 bits by recording 0.
kvMask* new_plane_header(int64_t bytes_per_row, int32_t rows, int64_t plane_rows, int32_t clear) {
    if (bytes_per_row < 1 || bytes_per_row > kMaxPlaneRow || plane_rows < 1) return nullptr;
    const uint64_t bytes = uint64_t(bytes_per_row) * uint64_t(plane_rows);
    if (bytes > host_bitmap_max_bytes()) return nullptr;
    auto* header = static_cast<kvMask*>(os_alloc(sizeof(kvMask), 1));
    if (!header) return nullptr;
    header->planes[0] = static_cast<uint8_t*>(os_alloc(int64_t(bytes), clear));
    if (!header->planes[0]) {
        os_free(header);
        return nullptr;
    }
    header->bytes_per_row = uint16_t(bytes_per_row);
    header->rows = uint16_t(rows);
    return header;
}

} // namespace

void os_bitmap_set_soft_mode(int32_t mode) {
    g_soft_mode = mode;
    g_soft_bitmaps = mode != 0 ? 1 : 0;
}

kvBitmap* os_bitmap_alloc(int32_t width, int32_t height) {
    return alloc_bitmap(width, height, false);
}

kvBitmap* os_bitmap_alloc_clear(int32_t width, int32_t height) {
    return alloc_bitmap(width, height, false, true);
}

kvBitmap* os_bitmap_alloc_friend(int32_t width, int32_t height) {
    return alloc_bitmap(width, height, true);
}

void os_bitmap_free(kvBitmap* bitmap) {
    if (!bitmap) return;
    // The current mode picks the deallocator, so it must be the mode the bitmap was allocated in.
    if (g_soft_bitmaps)
        os_free(bitmap->pixels);
    else
        host_bitmap_free(static_cast<hostBitmap*>(bitmap->pixels));
    os_free(bitmap);
}

hostBitmap* os_bitmap_host(const kvBitmap* bitmap) {
    return bitmap && !g_soft_bitmaps ? static_cast<hostBitmap*>(bitmap->pixels) : nullptr;
}

kvMask* os_mask_alloc(const kvBitmap* bitmap, int32_t width, int32_t height, int32_t clear) {
    // A mask made for a bitmap spans its padded row length, and the width argument is then
    // ignored.
    if (bitmap) width = bitmap->row_length;
    if (width < 1 || height < 1 || height > kMaxPlaneRow) return nullptr;
    // Rounds up to whole 16-bit words: width 16 gives 31 >> 3 = 3, masked down to 2 bytes, and
    // width 17 gives 4.
    kvMask* mask = new_plane_header(((int64_t(width) + 15) >> 3) & ~int64_t(1), height, height, clear);
    if (mask) mask->depth = 1;
    return mask;
}

void os_mask_free(kvMask* mask) {
    if (!mask) return;
    os_free(mask->planes[0]);
    os_free(mask);
}

kvAlphaPlane* os_alpha_alloc(int32_t width, int32_t height, int32_t clear) {
    if (width < 1 || height < 1) return nullptr;
    // Alpha takes one byte per pixel, so width is also the row size, and a width above 65535 is
    // refused.
    kvAlphaPlane* plane = new_plane_header(width, 0, height, clear);
    return plane;
}

// Allocates only the header. The bytes stay the caller's and must outlive it; the two unnamed
// arguments are ignored.
kvAlphaPlane* os_alpha_wrap(uint8_t* bytes, int32_t, int32_t, int32_t bytes_per_row) {
    auto* plane = static_cast<kvAlphaPlane*>(os_alloc(sizeof(kvAlphaPlane), 1));
    if (!plane) return nullptr;
    plane->bytes_per_row = uint16_t(bytes_per_row);
    plane->depth = kNotOwned;
    plane->planes[0] = bytes;
    return plane;
}

void os_alpha_free(kvAlphaPlane* plane) {
    if (!plane) return;
    if (plane->depth != kNotOwned) os_free(plane->planes[0]);
    os_free(plane);
}

// The width always comes from the argument: what the blit core's second
// argument was meant to select is not known, and the argument is right.
kvMask* os_mask_wrap_static(uint8_t* plane, int32_t, int32_t width, int32_t height) {
    std::memset(&g_static_header, 0, sizeof g_static_header);
    g_static_header.bytes_per_row = uint16_t(((width + 15) >> 3) & ~1);
    g_static_header.rows = uint16_t(height);
    g_static_header.depth = 1;
    g_static_header.planes[0] = plane;
    return &g_static_header;
}

kvAlphaPlane* os_alpha_wrap_static(uint8_t* bytes, int32_t bytes_per_row) {
    std::memset(&g_static_header, 0, sizeof g_static_header);
    g_static_header.bytes_per_row = uint16_t(bytes_per_row);
    g_static_header.planes[0] = bytes;
    return &g_static_header;
}

// Returns 0 on failure, also for a null bitmap, and leaves lock->handle 0 so that a later unlock
// does nothing. The other fields may be used only after a non-zero return.
uintptr_t os_bitmap_lock(kvBitmap* bitmap, kvBitmapLock* lock) {
    lock->handle = 0;
    if (!bitmap) return 0;
    if (g_soft_bitmaps) {
        lock->base = static_cast<uint8_t*>(bitmap->pixels);
        // A non-zero marker only: plain memory needs no lock, and os_bitmap_unlock ignores the
        // handle in this mode.
        lock->handle = 1;
        lock->format = g_soft_pixfmt;
        lock->bytes_per_pixel = g_soft_bpp;
        lock->row_length = bitmap->row_length;
        lock->width = bitmap->width;
        lock->height = bitmap->height;
        return 1;
    }
    auto* host = static_cast<hostBitmap*>(bitmap->pixels);
    int32_t bytes_per_row = 0;
    const uintptr_t handle = host_bitmap_lock(host, &lock->base, &bytes_per_row);
    if (!handle) return 0;
    const int32_t format = os_pixfmt_from_system(host->pixfmt);
    if (format == -1) {
        // The host lock is already held here, and the caller, told of a failure, would not release
        // it.
        host_bitmap_unlock(handle);
        return 0;
    }
    lock->handle = handle;
    lock->format = format;
    lock->bytes_per_pixel = host->bytes_per_pixel;
    // Taken from the row size this lock reported, which is the one that goes with lock->base.
    lock->row_length = bytes_per_row / host->bytes_per_pixel;
    lock->width = bitmap->width;
    lock->height = bitmap->height;
    return handle;
}

void os_bitmap_unlock(kvBitmapLock* lock) {
    if (!g_soft_bitmaps && lock->handle) host_bitmap_unlock(lock->handle);
}

int32_t os_pixfmt_from_system(int32_t system_format) {
    // System format 1 becomes 0 and PIX_FMT_COUNT becomes the last kernel format; 0 or anything
    // larger gives -1.
    return system_format >= 1 && system_format <= PIX_FMT_COUNT ? system_format - 1 : -1;
}

int32_t os_pixfmt_to_colfmt(int32_t format) {
    return format;
}

// Reads plain memory without a lock, so it works for software bitmaps only, and x and y must lie
// inside the bitmap. The result is 0x00RRGGBB.
uint32_t os_soft_read_pixel(const kvBitmap* bitmap, int32_t x, int32_t y, int32_t format) {
    const auto* base = static_cast<const uint8_t*>(bitmap->pixels);
    const int64_t bpp = g_soft_bpp;
    uint8_t r = 0, g = 0, b = 0;
    // With 4 bytes per pixel and a row length of 12, pixel (3, 2) lies at 12 + 2 * 12 * 4 = 108.
    pix_read_rgb(base + x * bpp + int64_t(y) * bitmap->row_length * bpp, format, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void os_bitmap_write_argb(const uint8_t* pixels, int32_t sx, int32_t sy, int32_t src_bytes_per_row,
                          kvBitmap* bitmap, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    kvBitmapLock lock;
    // Without a lock nothing is written, and the caller is not told.
    if (!os_bitmap_lock(bitmap, &lock)) return;
    kvPixArgbArgs a = {};
    a.src_pixels = pixels;
    a.dst_pixels = lock.base;
    a.src_x = sx;
    a.src_y = sy;
    a.dst_x = dx;
    a.dst_y = dy;
    a.width = width;
    a.height = height;
    // The kernel counts rows in pixels, so the source row size should be a multiple of 4 bytes.
    a.src_row_length = src_bytes_per_row / 4;
    a.dst_row_length = lock.row_length;
    a.dst_format = lock.format;
    a.dst_size = {lock.row_length, lock.height};
    // When no kernel fits the pixel size the copy is skipped, but the unlock below still has to
    // run.
    if (kvPixArgbFn kernel = pix_pick(pix_from_argb_kernels, lock.bytes_per_pixel)) kernel(&a);
    os_bitmap_unlock(&lock);
}

// The returned array is tightly packed at width * 4 bytes per row and belongs to the caller, who
// frees it with os_free.
uint8_t* os_bitmap_planar_to_argb(const hostBitmap* planar, const uint32_t* palette, int32_t width,
                                  int32_t height, int32_t ham_mode) {
    if (!planar || width < 1 || height < 1) return nullptr;
    // Pen rows are rounded up to 16 pixels, so width 17 takes 32 bytes; pix_expand_clut gets the
    // same modulo to step over the padding.
    const int64_t modulo = (int64_t(width) + 15) & ~int64_t(15);
    const uint64_t pen_bytes = uint64_t(modulo) * uint64_t(height);
    const uint64_t argb_bytes = uint64_t(width) * uint64_t(height) * 4;
    if (modulo > INT32_MAX || argb_bytes > host_bitmap_max_bytes()) return nullptr;
    auto* pens = static_cast<uint8_t*>(os_alloc(int64_t(pen_bytes), 0));
    if (!pens) return nullptr;
    host_bitmap_read_pens(planar, 0, 0, width, height, pens, int32_t(modulo));
    auto* argb = static_cast<uint8_t*>(os_alloc(int64_t(argb_bytes), 0));
    if (argb) pix_expand_clut(pens, argb, palette, width, height, int32_t(modulo), ham_mode);
    // Pens are needed only for the conversion and go whether or not argb could be allocated; in
    // the latter case null is returned.
    os_free(pens);
    return argb;
}
