// Anim records: the list, lookup, frame access, copies (for CopyAnim and
// for layers that keep showing an anim the script changes), freeing, the
// conversion of frames loaded while preloading, anim layers, the loading of
// animation files and the anim rows of GetAttribute.
#include "graphics/anim/anim.h"

#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/gfx_transform.h"
#include "graphics/pending_objects.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_anim.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"

#include <cstring>

// Anims live in one linked list, and the functions here mostly find a record by searching it. A
// memory anim holds parallel arrays of frame bitmaps, masks and raw pixels not yet converted; a
// disk anim holds an open stream and decodes a frame whenever one is asked for. Loading and
// copying append a record only once it is complete, so a failure can free it without touching the
// list. Raw frames must be converted before they can be fetched. Ownership follows the form: a
// disk anim hands out new images, while a memory anim lends its own unless a copy is asked for.
kvAnim* g_anim_list = nullptr;

namespace {

constexpr int32_t kMsgLoadingAnim = 98;
// GetAttribute's attributes of anims.
constexpr int32_t kAttrWidth = 0;
constexpr int32_t kAttrHeight = 1;
constexpr int32_t kAttrTransparentColour = 5;
constexpr int32_t kAttrFrames = 11;

// Walks the links instead of the records, so the head needs no special case. A record that is not
// in the list changes nothing.
void unlink(kvAnim* anim) {
    for (kvAnim** at = &g_anim_list; *at; at = &(*at)->next)
        if (*at == anim) {
            *at = anim->next;
            return;
        }
}

// Leaves the list alone: the record must already be unlinked, or never have been appended.
void free_record(kvAnim* anim) {
    gfx_free_anim_frames(anim);
    os_free(anim);
}

// The length includes the terminating zero, so "abc" takes 4 bytes. The caller owns the copy; the
// result is null when memory runs out.
char* copy_text(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(os_alloc(int64_t(n), 0));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

} // namespace

kvAnim* gfx_new_anim_record(kvObjectId* id) {
    // Cleanup of a half-built record tests its stream and arrays for null, so the fields not set
    // here have to start out as zero.
    auto* anim = static_cast<kvAnim*>(os_alloc(sizeof(kvAnim), 1));
    if (!anim) return nullptr;
    // A nonzero handle is only a request for an anim known by handle: it is replaced by the
    // record's address, in the caller's id as well. With a null handle the anim keeps its number.
    if (id->handle) id->handle = anim;
    anim->id = *id;
    // -1 stands for no transparent colour. Playback compares with it to decide whether a
    // background is needed, so a zeroed field would not do.
    anim->transparent = -1;
    return anim;
}

// The frame count must be set before the call. After a failure, the arrays that were allocated
// stay in the record, and the caller releases them by freeing it.
int32_t gfx_alloc_anim_frames(kvAnim* anim) {
    const int64_t n = anim->frames;
    anim->bitmaps = static_cast<kvBitmap**>(os_alloc(n * int64_t(sizeof(kvBitmap*)), 1));
    anim->masks = static_cast<kvMask**>(os_alloc(n * int64_t(sizeof(kvMask*)), 1));
    anim->pending = static_cast<uint8_t**>(os_alloc(n * int64_t(sizeof(uint8_t*)), 1));
    return anim->bitmaps && anim->masks && anim->pending ? 0 : KV_ERR_OUT_OF_MEMORY;
}

// Does not look for an anim with the same id. Lookups start at the head, so an earlier one would
// be found first.
void gfx_append_anim(kvAnim* anim) {
    kvAnim** tail = &g_anim_list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = anim;
}

int32_t gfx_find_anim(const kvObjectId& id, kvAnim** out, int32_t flags) {
    *out = nullptr;
    kvAnim* anim = g_anim_list;
    for (; anim; anim = anim->next) {
        // An anim freed while layers still show it stays in the list, but only callers that pass
        // KV_FIND_DETACHED can see it.
        if (anim->freed && !(flags & KV_FIND_DETACHED)) continue;
        if (os_same_object_id(anim->id, id)) break;
    }
    if (!anim) {
        // A failed lookup by number stores that number for the error text; a handle gets the
        // general object error instead.
        if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
        rt_set_error_int(id.number);
        return KV_ERR_ANIM_NOT_FOUND;
    }
    // A caller about to change the anim is refused while a playback or other user holds a lock.
    // Otherwise layers showing the anim are detached first, with gfx_copy_anim making their copy,
    // so that they keep the old look. The lock test comes first so that a refused change copies
    // nothing.
    if (flags & KV_FIND_CHANGE) {
        if (anim->lock_count) return KV_ERR_OBJECT_LOCKED;
        if (!(flags & KV_FIND_NO_DETACH))
            if (int32_t code =
                    gfx_detach_object_from_layers(KV_LAYER_ANIM, id, gfx_copy_anim, anim))
                return code;
    }
    *out = anim;
    return 0;
}

// The index n counts from 0. For a disk anim the caller receives new images to free, and copy has
// no effect; for a memory anim the images still belong to the record unless copy is set, and
// unscaled has no effect.
int32_t gfx_anim_frame(kvAnim* anim, int32_t n, int32_t copy, int32_t unscaled, kvBitmap** bitmap,
                       kvMask** mask) {
    *bitmap = nullptr;
    *mask = nullptr;
    if (n < 0 || n >= anim->frames) return KV_ERR_ANIM_FRAME_RANGE;
    if (!anim->disk) {
        kvBitmap* own = anim->bitmaps[n];
        // Frames still pending exist only before the display opens.
        if (!own) return KV_ERR_LOAD_ANIM_FRAME;
        if (!copy) {
            *bitmap = own;
            *mask = anim->masks[n];
            return 0;
        }
        return gfx_copy_image_part(own, anim->masks[n], nullptr, 0, 0, anim->source_width,
                                   anim->source_height, bitmap, mask, nullptr);
    }
    uint8_t* pixels = os_anim_load_frame(anim->stream, n);
    if (!pixels) return KV_ERR_LOAD_ANIM_FRAME;
    kvBitmap* read = nullptr;
    kvMask* read_mask = nullptr;
    const int32_t code = os_bitmap_from_argb(pixels, anim->transparent, anim->source_width,
                                             anim->source_height, &read, &read_mask);
    // The raw pixels are released before the code is tested, so success and failure both free
    // them.
    os_free(pixels);
    if (code) return code;
    // A 320x200 file with a display size of 640x400 is enlarged here on each fetch; with unscaled
    // set, the caller gets 320x200 and does its own scaling.
    if (!unscaled && (anim->width != anim->source_width || anim->height != anim->source_height)) {
        kvBitmap* scaled = nullptr;
        kvMask* scaled_mask = nullptr;
        const int32_t e = gfx_scale_image(
            read, read_mask, nullptr, 0, 0, nullptr, anim->source_width, anim->source_height,
            anim->width, anim->height, anim->smooth, &scaled, &scaled_mask, nullptr);
        // The unscaled images are finished with whether or not scaling worked. On an error the
        // caller's pointers are still null.
        os_bitmap_free(read);
        os_mask_free(read_mask);
        if (e) return e;
        read = scaled;
        read_mask = scaled_mask;
    }
    *bitmap = read;
    *mask = read_mask;
    return 0;
}

// Takes an untyped record so that it can be passed as the copy callback when layers are detached.
// A handle in id is replaced by that of the copy.
int32_t gfx_copy_anim(void* record, kvObjectId* id) {
    const auto* source = static_cast<const kvAnim*>(record);
    kvAnim* anim = gfx_new_anim_record(id);
    if (!anim) return KV_ERR_OUT_OF_MEMORY;
    anim->width = source->width;
    anim->height = source->height;
    anim->source_width = source->source_width;
    anim->source_height = source->source_height;
    anim->frames = source->frames;
    anim->disk = source->disk;
    anim->transparent = source->transparent;
    auto fail = [&](int32_t code) {
        free_record(anim);
        return code;
    };
    // The copy opens the file again by its path and gets a stream of its own, so either anim can
    // be freed without affecting the other. The sizes were copied above and are not asked for.
    if (anim->disk) {
        anim->path = copy_text(source->path);
        if (!anim->path) return fail(KV_ERR_OUT_OF_MEMORY);
        if (int32_t code = os_anim_open(anim->path, &anim->stream, nullptr, nullptr, nullptr))
            return fail(code);
    } else {
        if (int32_t code = gfx_alloc_anim_frames(anim)) return fail(code);
        // Raw frames take four bytes per pixel: 320x200 gives 256000 bytes. The product is formed
        // in 64 bits.
        const int64_t frame_bytes = int64_t(anim->source_width) * anim->source_height * 4;
        for (int32_t n = 0; n < anim->frames; ++n) {
            // Each frame is copied in its present form: raw pixels stay pending for the later
            // conversion, and a finished bitmap is duplicated with its mask.
            if (source->pending[n]) {
                anim->pending[n] = static_cast<uint8_t*>(os_alloc(frame_bytes, 0));
                if (!anim->pending[n]) return fail(KV_ERR_OUT_OF_MEMORY);
                std::memcpy(anim->pending[n], source->pending[n], size_t(frame_bytes));
            } else if (source->bitmaps[n]) {
                if (int32_t code = gfx_copy_image_part(
                        source->bitmaps[n], source->masks[n], nullptr, 0, 0, anim->source_width,
                        anim->source_height, &anim->bitmaps[n], &anim->masks[n], nullptr))
                    return fail(code);
            }
        }
    }
    gfx_append_anim(anim);
    return 0;
}

int32_t gfx_free_anim(const kvObjectId& id, int32_t strict) {
    kvAnim* anim = nullptr;
    // A missing anim counts as success unless strict is set.
    if (int32_t code = gfx_find_anim(id, &anim, 0)) return strict ? code : 0;
    if (anim->lock_count) return KV_ERR_OBJECT_LOCKED;
    // When layers still need the anim, the record is kept instead of freed. It gives up its number
    // and takes its own address as handle, so the number can be used again at once.
    if (gfx_detach_freed_object(KV_LAYER_ANIM, id, anim)) {
        anim->freed = 1;
        anim->id = {0, anim};
        return 0;
    }
    unlink(anim);
    free_record(anim);
    return 0;
}

// Also works on a record whose setup stopped halfway. The pointers are cleared, so a second call
// finds nothing left to free; the frame count and sizes stay as they were.
void gfx_free_anim_frames(kvAnim* anim) {
    if (anim->stream) os_anim_free(anim->stream);
    anim->stream = nullptr;
    os_free(anim->path);
    anim->path = nullptr;
    for (int32_t n = 0; n < anim->frames; ++n) {
        // Each array is tested separately, because allocation may have succeeded for some of the
        // three and not for others.
        if (anim->bitmaps && anim->bitmaps[n]) os_bitmap_free(anim->bitmaps[n]);
        if (anim->masks) os_mask_free(anim->masks[n]);
        if (anim->pending) os_free(anim->pending[n]);
    }
    os_free(anim->bitmaps);
    os_free(anim->masks);
    os_free(anim->pending);
    anim->bitmaps = nullptr;
    anim->masks = nullptr;
    anim->pending = nullptr;
}

// Stops at the first error. Frames already converted have no pending pixels left, so another call
// would go on with the remaining ones.
int32_t gfx_convert_pending_anim_frames() {
    for (kvAnim* anim = g_anim_list; anim; anim = anim->next) {
        if (anim->disk || !anim->pending) continue;
        for (int32_t n = 0; n < anim->frames; ++n) {
            if (!anim->pending[n]) continue;
            if (int32_t code =
                    os_bitmap_from_argb(anim->pending[n], anim->transparent, anim->width,
                                        anim->height, &anim->bitmaps[n], &anim->masks[n]))
                return code;
            os_free(anim->pending[n]);
            // Clearing the pointer marks the frame as converted and keeps the pixels from being
            // freed again with the record.
            anim->pending[n] = nullptr;
        }
    }
    return 0;
}

// Empties the list regardless of locks and of anims kept for layers.
int32_t gfx_free_all_anims() {
    while (kvAnim* anim = g_anim_list) {
        // The head moves on first, because the next pointer is gone once the record is freed.
        g_anim_list = anim->next;
        free_record(anim);
    }
    return 0;
}

int32_t gfx_load_anim(kvState* L, kvObjectId* id, const char* path, int32_t transparent,
                      int32_t from_disk) {
    (void)L;
    // Set before the file is opened, so that a loading error can name it.
    rt_set_error_text(path);
    rt_status(rt_message(kMsgLoadingAnim), path, 1);
    kvAnimStream* stream = nullptr;
    int32_t width = 0, height = 0, frames = 0;
    if (int32_t code = os_anim_open(path, &stream, &width, &height, &frames)) return code;
    kvAnim* anim = gfx_new_anim_record(id);
    if (!anim) {
        os_anim_free(stream);
        return KV_ERR_OUT_OF_MEMORY;
    }
    anim->width = anim->source_width = width;
    anim->height = anim->source_height = height;
    anim->frames = frames;
    anim->transparent = transparent;
    // While loading, the open stream belongs to this function and not to the record. It is freed
    // here, and the record's pointer is kept null so that free_record does not free it a second
    // time.
    auto fail = [&](int32_t code) {
        if (stream) os_anim_free(stream);
        anim->stream = nullptr;
        free_record(anim);
        return code;
    };
    if (from_disk) {
        anim->disk = 1;
        anim->path = copy_text(path);
        if (!anim->path) return fail(KV_ERR_OUT_OF_MEMORY);
        // The record takes over the stream for later frame reads; clearing the local pointer marks
        // the handover.
        anim->stream = stream;
        stream = nullptr;
    } else {
        if (int32_t code = gfx_alloc_anim_frames(anim)) return fail(code);
        const bool preloading = g_preloading != 0;
        for (int32_t n = 0; n < frames; ++n) {
            uint8_t* pixels = os_anim_load_frame(stream, n);
            if (!pixels) return fail(KV_ERR_LOAD_ANIM_FRAME);
            // While preloading, the record keeps the raw pixels, so they are not freed here.
            // gfx_convert_pending_anim_frames turns them into bitmaps later.
            if (preloading) {
                anim->pending[n] = pixels;
                continue;
            }
            const int32_t code = os_bitmap_from_argb(pixels, transparent, width, height,
                                                     &anim->bitmaps[n], &anim->masks[n]);
            os_free(pixels);
            if (code) return fail(KV_ERR_OUT_OF_MEMORY);
        }
        os_anim_free(stream);
        stream = nullptr;
    }
    gfx_append_anim(anim);
    rt_status_done();
    return 0;
}

// Width and height are the display size, which can differ from the size stored in the file. An
// unknown attribute leaves the value untouched.
int32_t gfx_get_anim_attribute(const kvObjectId& id, int32_t attribute, double* value) {
    kvAnim* anim = nullptr;
    if (int32_t code = gfx_find_anim(id, &anim, 0)) return code;
    switch (attribute) {
    case kAttrWidth: *value = anim->width; return 0;
    case kAttrHeight: *value = anim->height; return 0;
    case kAttrTransparentColour: *value = anim->transparent; return 0;
    case kAttrFrames: *value = anim->frames; return 0;
    default: return KV_ERR_UNKNOWN_ATTRIBUTE;
    }
}

// ---- What the display-object worker, brushes and layers ask of anims ---------

int32_t gfx_anim_frame_for_display(const kvObjectId& id, int32_t frame, int32_t lookup_flags,
                                   kvAnimFrameImage* out) {
    *out = {};
    kvAnim* anim = nullptr;
    if (int32_t code = gfx_find_anim(id, &anim, lookup_flags)) return code;
    if (frame < 0 || frame >= anim->frames) return KV_ERR_ANIM_FRAME_RANGE;
    // Asks for the frame at its stored size and reports both sizes below, so the receiver can do
    // any scaling itself.
    if (int32_t code = gfx_anim_frame(anim, frame, 0, 1, &out->bitmap, &out->mask)) return code;
    out->width = anim->source_width;
    out->height = anim->source_height;
    out->display_width = anim->width;
    out->display_height = anim->height;
    out->frames = anim->frames;
    // Tells the receiver whether to free the images: yes for a disk anim, whose frame was made for
    // this call, and no for a memory anim.
    out->owned = anim->disk;
    return 0;
}

int32_t gfx_anim_object_image(const kvObjectId& id, int32_t frame, kvObjectImage* out) {
    *out = {};
    kvAnim* anim = nullptr;
    if (int32_t code = gfx_find_anim(id, &anim, 0)) return code;
    // Frames count from 1 here, unlike in gfx_anim_frame_for_display: of 10 frames, 1 to 10 are
    // accepted, and 10 reads index 9.
    if (frame < 1 || frame > anim->frames) return KV_ERR_ANIM_FRAME_RANGE;
    if (int32_t code = gfx_anim_frame(anim, frame - 1, 0, 0, &out->bitmap, &out->mask)) return code;
    out->width = anim->width;
    out->height = anim->height;
    out->transparent = anim->transparent;
    out->owned = anim->disk;
    return 0;
}

int32_t gfx_add_anim_layer(kvState* L, const kvObjectId& id, int32_t x, int32_t y, int32_t width,
                           int32_t height, const kvDisplayOptions* options, kvBitmap* bitmap,
                           kvMask* mask, int32_t frame, int32_t frames, int32_t position,
                           int32_t flags) {
    // An anim layer's image state holds the frame index and the frame count
    // where other objects keep the position of their part.
    return gfx_add_object_layer(L, KV_LAYER_ANIM, id, frame, frames, x, y, width, height, options,
                                bitmap, mask, nullptr, position, flags);
}
