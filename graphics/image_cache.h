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
