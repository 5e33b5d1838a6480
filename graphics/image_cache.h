// The decoded-picture cache of the preload pass: several objects that load
// the same picture file decode it once (LoadBrush's "cache" and
// "cachedload" options). Names are compared without regard to case.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"

// Keeps copies of the pixels (width x height big-endian ARGB words) and of
// the alpha plane under the name. 0, 1000, or 1246 for a name that does not
// fit the entry.
int32_t gfx_cache_add(const char* name, int32_t width, int32_t height, const uint8_t* pixels,
                      const kvAlphaPlane* alpha);
// New copies of the entry's pixels and (when wanted) its alpha plane, owned
// by the caller. 0, 1000, or 1246 when there is no entry, or no alpha plane
// in it while alpha is wanted.
int32_t gfx_cache_find(const char* name, int32_t want_alpha, int32_t* width, int32_t* height,
                       uint8_t** pixels, kvAlphaPlane** alpha);
void gfx_free_image_cache();

// How a loader gets its picture (LoadBrush, LoadSprite).
struct kvCachedLoad {
    const char* cache;       // "cache": keep the decoded picture under this name ("" none)
    const char* cached_load; // "cachedload": take it from this entry ("" none)
    int32_t load_alpha;      // the loader wants the alpha channel
    int32_t cache_alpha;     // the entry keeps the alpha channel for later loaders
    int32_t one_bit_colour;  // as os_picture_load takes them
    int32_t make_key;
};
// During the preload pass a picture named by "cachedload" comes from the
// cache; any other is decoded from the file (with its alpha channel when
// the loader or, during the preload pass, the "cache" entry wants it) and,
// during the preload pass with "cache", copied into the cache, after which
// an alpha channel only the entry wanted is dropped. The caller owns the
// pixels and the alpha plane. 0 or the error of the cache or the loading.
int32_t gfx_load_picture_cached(const char* file, const kvCachedLoad& how, int32_t preloading,
                                uint8_t** pixels, kvAlphaPlane** alpha, int32_t* width,
                                int32_t* height, int32_t* transparent);
