// The decoded-picture cache: a list of entries in the order they were
// added, each owning its pixels and alpha plane. Every lookup hands out
// copies, so the cache can be freed whatever the objects do with them.
#include "graphics/image_cache.h"

#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_gfx.h"
#include "runtime/error_codes.h"

#include <cstring>

namespace {

// Keeps decoded pictures in a singly linked list, so that a later load can take its picture from
// there instead of decoding a file. In the preload pass a load either copies a picture out of the
// list or decodes the file and may put copies in, so the list and its callers never share a block.
// Entries stay until the whole list is freed, and nothing here locks the list against concurrent
// use.
constexpr size_t kNameSize = 1024;

struct kvImageCacheEntry {
    kvImageCacheEntry* next;
    char name[kNameSize];
    int32_t width;
    int32_t height;
    uint8_t* pixels;
    kvAlphaPlane* alpha;
};

kvImageCacheEntry* g_image_cache = nullptr;

// Names are compared with the player's Latin-1 case folding.
bool same_name(const char* a, const char* b) {
    // The end is tested only after the folded bytes matched, so "Ab" against "abc" fails at the
    // third byte. The casts keep Latin-1 bytes above 127 from turning negative where char is
    // signed.
    for (;; ++a, ++b) {
        if (os_char_lower(uint8_t(*a)) != os_char_lower(uint8_t(*b))) return false;
        if (!*a) return true;
    }
}

uint8_t* copy_pixels(const uint8_t* pixels, int32_t width, int32_t height) {
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    // The size is formed in 64 bits, so 320 x 200 gives 256000 and a large picture cannot wrap
    // around in 32 bits before the limit is checked.
    if (width < 1 || height < 1 || bytes > host_bitmap_max_bytes()) return nullptr;
    auto* copy = static_cast<uint8_t*>(os_alloc(int64_t(bytes), 0));
    if (copy) std::memcpy(copy, pixels, bytes);
    return copy;
}

kvAlphaPlane* copy_alpha(const kvAlphaPlane* alpha, int32_t width, int32_t height) {
    kvAlphaPlane* copy = os_alpha_alloc(width, height, 0);
    if (!copy) return nullptr;
    // Copied row by row, because the two planes may differ in bytes_per_row.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(copy->planes[0] + int64_t(y) * copy->bytes_per_row,
                    alpha->planes[0] + int64_t(y) * alpha->bytes_per_row, size_t(width));
    return copy;
}

} // namespace

int32_t gfx_cache_add(const char* name, int32_t width, int32_t height, const uint8_t* pixels,
                      const kvAlphaPlane* alpha) {
    if (std::strlen(name) >= kNameSize) return KV_ERR_GFX_CACHE;
    // The code below counts on a zeroed block: without an alpha plane nothing sets alpha, and next
    // must be null for the entry to end the list.
    auto* entry = static_cast<kvImageCacheEntry*>(os_alloc(sizeof(kvImageCacheEntry), 1));
    if (!entry) return KV_ERR_OUT_OF_MEMORY;
    std::memcpy(entry->name, name, std::strlen(name) + 1);
    entry->width = width;
    entry->height = height;
    entry->pixels = copy_pixels(pixels, width, height);
    if (alpha) entry->alpha = copy_alpha(alpha, width, height);
    if (!entry->pixels || (alpha && !entry->alpha)) {
        os_free(entry->pixels);
        os_alpha_free(entry->alpha);
        os_free(entry);
        return KV_ERR_OUT_OF_MEMORY;
    }
    // The entry is linked only once it is complete. A duplicate name is not replaced: lookups
    // start at the head and find the earlier entry.
    kvImageCacheEntry** tail = &g_image_cache;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
    return 0;
}

int32_t gfx_cache_find(const char* name, int32_t want_alpha, int32_t* width, int32_t* height,
                       uint8_t** pixels, kvAlphaPlane** alpha) {
    const kvImageCacheEntry* entry = g_image_cache;
    while (entry && !same_name(entry->name, name))
        entry = entry->next;
    if (!entry || (want_alpha && !entry->alpha)) return KV_ERR_GFX_CACHE;
    uint8_t* p = copy_pixels(entry->pixels, entry->width, entry->height);
    kvAlphaPlane* a = want_alpha ? copy_alpha(entry->alpha, entry->width, entry->height) : nullptr;
    // The outputs are written only after this check, so a failed lookup leaves the caller's
    // variables alone.
    if (!p || (want_alpha && !a)) {
        os_free(p);
        os_alpha_free(a);
        return KV_ERR_OUT_OF_MEMORY;
    }
    *width = entry->width;
    *height = entry->height;
    *pixels = p;
    if (alpha) *alpha = a;
    return 0;
}

void gfx_free_image_cache() {
    while (kvImageCacheEntry* entry = g_image_cache) {
        g_image_cache = entry->next;
        os_free(entry->pixels);
        os_alpha_free(entry->alpha);
        os_free(entry);
    }
}

int32_t gfx_load_picture_cached(const char* file, const kvCachedLoad& how, int32_t preloading,
                                uint8_t** pixels, kvAlphaPlane** alpha, int32_t* width,
                                int32_t* height, int32_t* transparent) {
    *pixels = nullptr;
    *alpha = nullptr;
    if (transparent) *transparent = -1;
    // A missing entry is an error and does not fall back to decoding the file. The transparent
    // output stays -1 on this path.
    if (preloading && how.cached_load[0])
        return gfx_cache_find(how.cached_load, how.load_alpha, width, height, pixels, alpha);
    const bool for_cache = preloading && how.cache[0];
    const bool with_alpha = how.load_alpha || (for_cache && how.cache_alpha);
    if (int32_t code = os_picture_load(file, nullptr, how.one_bit_colour, how.make_key, with_alpha,
                                       pixels, with_alpha ? alpha : nullptr, nullptr, transparent,
                                       width, height))
        return code;
    if (for_cache) {
        // Failing to cache fails the whole load, so the decoded blocks are released and the caller
        // is left owning nothing.
        if (int32_t code = gfx_cache_add(how.cache, *width, *height, *pixels, *alpha)) {
            os_free(*pixels);
            os_alpha_free(*alpha);
            *pixels = nullptr;
            *alpha = nullptr;
            return code;
        }
        if (how.cache_alpha) {
            os_alpha_free(*alpha);
            *alpha = nullptr;
        }
    }
    return 0;
}
