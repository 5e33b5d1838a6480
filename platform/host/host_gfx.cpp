// Host bitmaps: chunky and planar pixel memory with locks, and rectangles.
#include "platform/host/host_gfx.h"

#include "platform/host/host_mem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kDefaultMaxBytes = uint64_t(1) << 30;
// Chunky rows are padded to 16 pixels (so to 16 bytes and whole pixels),
// as display memory usually is.
constexpr int64_t kRowAlign = 16;

// The whole value must parse as a decimal number. "64M" stops at the M and counts as unusable, and
// so do an empty value and 0, so a mistyped setting falls back to the default instead of giving a
// tiny limit.
uint64_t read_max_bytes() {
    const char* env = std::getenv("KV_MAX_BITMAP_BYTES");
    if (!env || !*env) return kDefaultMaxBytes;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(env, &end, 10);
    if (end == env || *end != 0 || value == 0) return kDefaultMaxBytes;
    return uint64_t(value);
}

} // namespace

// The environment is read on the first call only; a change to the variable after that has no
// effect.
uint64_t host_bitmap_max_bytes() {
    static const uint64_t max_bytes = read_max_bytes();
    return max_bytes;
}

// Returns 0 for planar (0) as well as for unknown numbers, so a caller has to test for 0 itself to
// tell them apart.
int32_t host_pixfmt_bytes(int32_t pixfmt) {
    if (pixfmt >= 1 && pixfmt <= 8) return 2;
    if (pixfmt == 9 || pixfmt == 10) return 3;
    if (pixfmt >= 11 && pixfmt <= 13) return 4;
    return 0;
}

// Makes two blocks: the descriptor, requested cleared, and one block for all pixel memory. The
// cleared descriptor leaves either pixels or planes[0] null, and the other functions tell chunky
// from planar by that.
hostBitmap* host_bitmap_alloc(int32_t width, int32_t height, int32_t depth, uint32_t flags,
                              const hostBitmap* friend_bitmap, int32_t pixfmt) {
    if (width <= 0 || height <= 0) return nullptr;
    // The friend's values replace the arguments before the checks below, so pixfmt and depth are
    // ignored when a friend is given.
    if (friend_bitmap) {
        pixfmt = friend_bitmap->pixfmt;
        depth = friend_bitmap->depth;
    }
    const int32_t bpp = host_pixfmt_bytes(pixfmt);
    if (pixfmt != 0 && bpp == 0) return nullptr;
    if (pixfmt == 0 && (depth < 1 || depth > 8)) return nullptr;
    int64_t bytes_per_row = 0;
    uint64_t total = 0;
    if (bpp) {
        // Whole pixels per row (the locks count rows in pixels), and a
        // multiple of 16 bytes.
        bytes_per_row = (int64_t(width) + kRowAlign - 1) / kRowAlign * kRowAlign * bpp;
        // Width 17 at 3 bytes per pixel pads to 32 pixels, so a row takes 96 bytes.
        total = uint64_t(bytes_per_row) * uint64_t(height);
    } else {
        // Plane rows are padded to 16 bits: width 17 gives (32 >> 4) * 2 = 4 bytes.
        bytes_per_row = ((int64_t(width) + 15) >> 4) * 2;
        total = uint64_t(bytes_per_row) * uint64_t(height) * uint64_t(depth);
    }
    // The total cannot wrap before this test: the longest row is 2^33 bytes and the height is
    // below 2^31. The row length is tested separately because it is stored in an int32_t.
    if (bytes_per_row > INT32_MAX || total > host_bitmap_max_bytes()) return nullptr;
    auto* bitmap = static_cast<hostBitmap*>(host_alloc(sizeof(hostBitmap), true));
    if (!bitmap) return nullptr;
    auto* memory = static_cast<uint8_t*>(host_alloc(total, (flags & HOST_BMF_CLEAR) != 0));
    if (!memory) {
        host_free(bitmap);
        return nullptr;
    }
    bitmap->width = width;
    bitmap->height = height;
    // A chunky bitmap's depth follows from its format (16, 24 or 32), whatever depth was passed
    // in.
    bitmap->depth = bpp ? bpp * 8 : depth;
    bitmap->flags = flags;
    bitmap->pixfmt = pixfmt;
    bitmap->bytes_per_pixel = bpp;
    bitmap->bytes_per_row = int32_t(bytes_per_row);
    if (bpp) {
        bitmap->pixels = memory;
    } else {
        // The planes lie one after another in the single block. A 17 x 10 bitmap of depth 3 has 40
        // bytes per plane, at offsets 0, 40 and 80.
        for (int32_t p = 0; p < depth; ++p)
            bitmap->planes[p] = memory + uint64_t(p) * uint64_t(bytes_per_row) * uint64_t(height);
    }
    return bitmap;
}

// planes[0] is the start of the block shared by all planes, so it alone is freed. The lock count
// is not looked at: locked base pointers and handles must be out of use by now.
void host_bitmap_free(hostBitmap* bitmap) {
    if (!bitmap) return;
    host_free(bitmap->pixels ? bitmap->pixels : bitmap->planes[0]);
    host_free(bitmap);
}

// The handle is the bitmap's own address, and locks only counts. On failure base and bytes_per_row
// are left unwritten, so test the handle before using them.
uintptr_t host_bitmap_lock(hostBitmap* bitmap, uint8_t** base, int32_t* bytes_per_row) {
    if (!bitmap || !bitmap->pixels) return 0;
    ++bitmap->locks;
    *base = bitmap->pixels;
    *bytes_per_row = bitmap->bytes_per_row;
    return reinterpret_cast<uintptr_t>(bitmap);
}

// Handle 0 is ignored and the count stops at zero. The handle is dereferenced, so unlock before
// freeing the bitmap.
void host_bitmap_unlock(uintptr_t handle) {
    if (auto* bitmap = reinterpret_cast<hostBitmap*>(handle); bitmap && bitmap->locks > 0)
        --bitmap->locks;
}

namespace {

// For every byte of a plane row, its eight pixels' bits as bytes 0 or 1
// (the leftmost pixel from the most significant bit), in memory order, so
// that one 64-bit OR sets a bit of eight pens.
struct SpreadTable {
    uint64_t bits[256];
    SpreadTable() {
        for (int32_t value = 0; value < 256; ++value) {
            uint8_t pens[8];
            for (int32_t i = 0; i < 8; ++i)
                pens[i] = uint8_t((value >> (7 - i)) & 1);
            // Copying bytes keeps the leftmost pixel first in memory on either byte order; value
            // 0xA0 becomes 1,0,1,0,0,0,0,0.
            std::memcpy(&bits[value], pens, 8);
        }
    }
};
const SpreadTable kSpread;

} // namespace

// Pens must be cleared beforehand, since bits are only added. Depth may be at most 8: a 0 or 1
// shifted by up to 7 stays within its own byte. With plane 0 holding 0x80 and plane 1 holding
// 0xC0, the first pens are 3, 2, 0.
void host_planes_to_pens(const uint8_t* const* planes, int32_t depth, int32_t bytes_per_row,
                         int32_t width, int32_t height, uint8_t* pens, int32_t modulo) {
    const int32_t whole = width / 8, tail = width % 8;
    for (int32_t row = 0; row < height; ++row) {
        const int64_t line = int64_t(row) * bytes_per_row;
        uint8_t* out = pens + int64_t(row) * modulo;
        for (int32_t b = 0; b < whole + (tail ? 1 : 0); ++b) {
            uint64_t eight = 0;
            for (int32_t p = depth - 1; p >= 0; --p)
                eight |= kSpread.bits[planes[p][line + b]] << p;
            uint8_t bytes[8];
            std::memcpy(bytes, &eight, 8);
            // For width 10 the second plane byte is read whole, but only its first two pens are
            // stored, so nothing is written past the row's width.
            const int32_t n = b < whole ? 8 : tail;
            for (int32_t i = 0; i < n; ++i)
                out[b * 8 + i] |= bytes[i];
        }
    }
}

void host_bitmap_read_pens(const hostBitmap* bitmap, int32_t x, int32_t y, int32_t width,
                           int32_t height, uint8_t* pens, int32_t modulo) {
    int32_t depth = 0;
    // A chunky bitmap has no planes, so depth stays 0 and every pen reads as 0.
    while (depth < bitmap->depth && depth < 8 && bitmap->planes[depth])
        ++depth;
    // A rectangle inside the bitmap that starts on a byte: eight pixels at a time.
    if ((x & 7) == 0 && x >= 0 && y >= 0 && int64_t(x) + width <= bitmap->width &&
        int64_t(y) + height <= bitmap->height && width > 0) {
        const uint8_t* planes[8];
        for (int32_t p = 0; p < depth; ++p)
            planes[p] = bitmap->planes[p] + int64_t(y) * bitmap->bytes_per_row + (x >> 3);
        // host_planes_to_pens ORs into the buffer, so old contents would mix with the new pens.
        // Only width bytes of each row are touched, not the gap up to modulo.
        for (int32_t row = 0; row < height; ++row)
            std::memset(pens + int64_t(row) * modulo, 0, size_t(width));
        host_planes_to_pens(planes, depth, bitmap->bytes_per_row, width, height, pens, modulo);
        return;
    }
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* out = pens + int64_t(row) * modulo;
        const int64_t line = int64_t(y + row) * bitmap->bytes_per_row;
        for (int32_t col = 0; col < width; ++col) {
            const int32_t px = x + col;
            // Pixels outside the bitmap read as pen 0, so the rectangle may hang over any edge.
            // This test must precede the plane access, as line and px can be negative.
            if (px < 0 || px >= bitmap->width || y + row < 0 || y + row >= bitmap->height) {
                out[col] = 0;
                continue;
            }
            uint8_t pen = 0;
            // Pixel 10 is in byte 1 under mask 0x20.
            for (int32_t p = 0; p < depth; ++p)
                if (bitmap->planes[p][line + (px >> 3)] & (0x80 >> (px & 7)))
                    pen |= uint8_t(1 << p);
            out[col] = pen;
        }
    }
}

// Both set and clear bits are written, so the old pen is fully replaced: pen 5 on three planes
// sets planes 0 and 2 and clears plane 1. Pen bits beyond the depth are dropped.
void host_bitmap_write_pen(hostBitmap* bitmap, int32_t x, int32_t y, uint8_t pen) {
    if (!bitmap || bitmap->pixels || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return;
    const int64_t at = int64_t(y) * bitmap->bytes_per_row + (x >> 3);
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    for (int32_t p = 0; p < bitmap->depth && bitmap->planes[p]; ++p) {
        if (pen & (1 << p))
            bitmap->planes[p][at] |= bit;
        else
            bitmap->planes[p][at] &= uint8_t(~bit);
    }
}

// Right and bottom edges are exclusive, so rectangles that merely touch do not overlap. Spans 0 to
// 10 and 8 to 13 give x 8, width 2. Edges are summed in 64 bits to avoid overflow, and out is
// written only on success.
bool host_rect_intersect(const hostRect& a, const hostRect& b, hostRect* out) {
    const int64_t x0 = std::max<int64_t>(a.x, b.x);
    const int64_t y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    if (x1 <= x0 || y1 <= y0) return false;
    *out = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
    return true;
}

hostRegion* host_region_new() {
    return static_cast<hostRegion*>(host_alloc(sizeof(hostRegion), true));
}

void host_region_dispose(hostRegion* region) {
    if (!region) return;
    host_free(region->rects);
    host_free(region);
}

// Appends without merging, so duplicates and overlaps are kept. Capacity goes 16, 32, 64; if
// growing fails, the old list is still intact.
bool host_region_or_rect(hostRegion* region, const hostRect& rect) {
    if (!region) return false;
    if (region->count == region->capacity) {
        const int32_t capacity = region->capacity ? region->capacity * 2 : 16;
        auto* grown =
            static_cast<hostRect*>(host_alloc(uint64_t(capacity) * sizeof(hostRect), false));
        if (!grown) return false;
        if (region->count)
            std::memcpy(grown, region->rects, size_t(region->count) * sizeof(hostRect));
        host_free(region->rects);
        region->rects = grown;
        region->capacity = capacity;
    }
    region->rects[region->count++] = rect;
    return true;
}

// Scans the list until one rectangle holds the point; x 0 with width 10 covers 0 to 9, and an
// empty rectangle covers nothing.
bool host_region_contains(const hostRegion* region, int32_t x, int32_t y) {
    if (!region) return false;
    for (int32_t i = 0; i < region->count; ++i) {
        const hostRect& r = region->rects[i];
        if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
    }
    return false;
}

// A black pixel also gives 0, so the result alone does not show whether the point was inside.
uint32_t host_bitmap_read_rgb(const hostBitmap* bitmap, int32_t x, int32_t y) {
    if (!bitmap || !bitmap->pixels || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return 0;
    const uint8_t* p =
        bitmap->pixels + int64_t(y) * bitmap->bytes_per_row + int64_t(x) * bitmap->bytes_per_pixel;
    const int32_t code = bitmap->pixfmt - 1;
    uint32_t r = 0, g = 0, b = 0;
    if (code >= 10) {
        // ARGB, BGRA, RGBA bytes.
        const int32_t ri = code == 10   ? 1
                           : code == 11 ? 2
                                        : 0,
                      bi = code == 10   ? 3
                           : code == 11 ? 0
                                        : 2;
        const int32_t gi = code == 10 ? 2 : 1;
        r = p[ri];
        g = p[gi];
        b = p[bi];
    } else if (code >= 8) {
        r = p[code == 8 ? 0 : 2];
        g = p[1];
        b = p[code == 8 ? 2 : 0];
    } else {
        // 16-bit words, big-endian unless the PC formats (2, 3, 6, 7).
        const bool swapped = code == 2 || code == 3 || code == 6 || code == 7;
        const uint32_t v = swapped ? uint32_t(p[1]) << 8 | p[0] : uint32_t(p[0]) << 8 | p[1];
        uint32_t hi, mid, lo;
        // Codes below 4 hold 5 bits per colour. Their green is doubled to 6 bits so that both
        // layouts share the shift by 2 below: 0x7FFF gives 0xF8F8F8, while 0xFFFF in the 5-6-5
        // layout gives 0xF8FCF8.
        if (code < 4) {
            hi = (v >> 10) & 0x1F;
            mid = ((v >> 5) & 0x1F) << 1;
            lo = v & 0x1F;
        } else {
            hi = (v >> 11) & 0x1F;
            mid = (v >> 5) & 0x3F;
            lo = v & 0x1F;
        }
        // Odd codes keep blue in the high bits, so the outer two fields change places.
        const bool bgr = code & 1;
        r = (bgr ? lo : hi) << 3;
        g = mid << 2;
        b = (bgr ? hi : lo) << 3;
    }
    return r << 16 | g << 8 | b;
}
