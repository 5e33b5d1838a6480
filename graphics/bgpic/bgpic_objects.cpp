// BGPic records: the list, lookup, the copies layers keep, creation,
// freeing (a BGPic that is shown, selected or drawn by a layer is detached
// and freed once nothing uses it), the conversion of pixels loaded before
// the display existed, and rescaling from the loaded picture.
//
// A record keeps three bitmap/mask pairs (loaded, unscaled, current) that
// may share their bitmaps; a pair is freed only when no other pair holds it.
#include "graphics/bgpic/bgpic.h"

#include "graphics/brush/brush.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "graphics/sprite/sprite_instances.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"

#include <cstring>

// Owns the BGPic records through one singly linked list, in order of creation. gfx_new_bgpic
// appends a record that takes over its bitmap, mask and pens, gfx_find_bgpic is the way in for
// changes and checks locks, and gfx_free_bgpic either destroys a record or detaches it. A detached
// record loses its number, is skipped by normal lookups and waits for gfx_free_unused_bgpics. As
// the three pairs of a record may point to the same bitmap, code that replaces one stores the new
// pointers first and then passes the old ones to gfx_release_bgpic_pair.
kvBGPic* g_bgpic_list = nullptr;

namespace {

constexpr int64_t kPenTableBytes = 256 * sizeof(uint32_t);

// Leaves next untouched, so the record must come with a null next, as the cleared allocation in
// gfx_new_bgpic provides.
void append(kvBGPic* bgpic) {
    kvBGPic** tail = &g_bgpic_list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = bgpic;
}

// Takes the record out of the list without freeing it; a record that is not in the list changes
// nothing.
void unlink(kvBGPic* bgpic) {
    for (kvBGPic** at = &g_bgpic_list; *at; at = &(*at)->next)
        if (*at == bgpic) {
            *at = bgpic->next;
            return;
        }
}

bool holds(const kvBGPic* b, const kvBitmap* bitmap) {
    return bitmap && (b->loaded_bitmap == bitmap || b->unscaled_bitmap == bitmap ||
                      b->current_bitmap == bitmap);
}
bool holds(const kvBGPic* b, const kvMask* mask) {
    return mask && (b->loaded_mask == mask || b->unscaled_mask == mask || b->current_mask == mask);
}

// In use by the display, a selection or a layer of any BGPic.
bool in_use(const kvBGPic* bgpic) {
    if (bgpic == g_output_state.display_bgpic || bgpic == g_current_bgpic) return true;
    // This identity matches a detached record, because gfx_free_bgpic gave it number 0 and its own
    // address as handle. A numbered BGPic that a layer names by number would not be found this
    // way, so ask for detached records.
    const kvObjectId self = {0, const_cast<kvBGPic*>(bgpic)};
    for (const kvBGPic* b = g_bgpic_list; b; b = b->next)
        for (const kvLayer* l = layer_first(b); l; l = layer_next(l))
            if ((l->kind == KV_LAYER_BGPICPART || l->kind == KV_LAYER_NOOBJECT) &&
                os_same_object_id(l->drawn, self))
                return true;
    return false;
}

} // namespace

int32_t gfx_find_bgpic(const kvObjectId& id, kvBGPic** out, int32_t flags) {
    *out = nullptr;
    kvBGPic* bgpic = g_bgpic_list;
    for (; bgpic; bgpic = bgpic->next) {
        // Skipping detached records lets a number be used again while the old picture is still on
        // show.
        if (bgpic->detached && !(flags & KV_FIND_DETACHED)) continue;
        if (os_same_object_id(gfx_bgpic_id(bgpic), id)) break;
    }
    if (!bgpic) {
        if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
        rt_set_error_int(id.number);
        return KV_ERR_BGPIC_NOT_FOUND;
    }
    if (flags & KV_FIND_CHANGE) {
        // The lock is tested before the layers are handled, so a refused change leaves them as
        // they were. If making the layer copy fails, out stays null.
        if (bgpic->lock_count) return KV_ERR_OBJECT_LOCKED;
        if (!(flags & KV_FIND_NO_DETACH))
            if (int32_t code = gfx_detach_object_from_layers(KV_LAYER_BGPICPART, id,
                                                             gfx_copy_bgpic_for_layers, bgpic))
                return code;
    }
    *out = bgpic;
    return 0;
}

int32_t gfx_copy_bgpic_for_layers(void* record, kvObjectId* new_id) {
    auto* source = static_cast<kvBGPic*>(record);
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    // The unscaled picture becomes the loaded picture of the copy. If a 640 x 480 source was
    // scaled to 320 x 240, the copy starts at 320 x 240 and later scaling of it works from those
    // pixels.
    if (int32_t code = gfx_copy_image_part(source->unscaled_bitmap, source->unscaled_mask, nullptr,
                                           0, 0, source->unscaled_width, source->unscaled_height,
                                           &bitmap, &mask, nullptr))
        return code;
    uint32_t* pens = nullptr;
    if (source->pens) {
        pens = static_cast<uint32_t*>(os_alloc(kPenTableBytes, 0));
        if (pens) std::memcpy(pens, source->pens, kPenTableBytes);
    }
    // If the pens could not be copied, the short circuit skips gfx_new_bgpic, so no record exists
    // when the three parts are freed.
    if ((source->pens && !pens) ||
        gfx_new_bgpic(new_id, source->unscaled_width, source->unscaled_height, nullptr, bitmap,
                      pens, source->transparent, mask)) {
        os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_free(pens);
        return KV_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

int32_t gfx_new_bgpic(kvObjectId* id, int32_t width, int32_t height, uint8_t* pending,
                      kvBitmap* bitmap, uint32_t* pens, int32_t transparent, kvMask* mask,
                      kvBGPic** out) {
    auto* b = static_cast<kvBGPic*>(os_alloc(sizeof(kvBGPic), 1));
    if (!b) return KV_ERR_OUT_OF_MEMORY;
    // A non-null handle asks for an automatic identifier and is replaced in the caller's id as
    // well. A null handle leaves the BGPic known by its number.
    if (id->handle) id->handle = b;
    b->number = id->number;
    b->handle = id->handle;
    b->pending = pending;
    // One bitmap serves all three pairs until something is scaled. For a preloaded picture it is
    // null and pending holds the pixels.
    b->current_bitmap = b->unscaled_bitmap = b->loaded_bitmap = bitmap;
    b->current_mask = b->unscaled_mask = b->loaded_mask = mask;
    b->current_width = b->unscaled_width = b->loaded_width = width;
    b->current_height = b->unscaled_height = b->loaded_height = height;
    b->transparent = transparent;
    b->pens = pens;
    rt_list_init(&b->layers);
    append(b);
    if (out) *out = b;
    return 0;
}

// Call this after the record's fields have been overwritten: while a field still holds the old
// pointer, holds() is true and nothing is freed.
void gfx_release_bgpic_pair(kvBGPic* bgpic, kvBitmap* bitmap, kvMask* mask) {
    if (bitmap && !holds(bgpic, bitmap)) os_bitmap_free(bitmap);
    if (mask && !holds(bgpic, mask)) os_mask_free(mask);
}

void gfx_free_bgpic_data(kvBGPic* b, int32_t delete_buttons) {
    layer_free_all(nullptr, b, delete_buttons);
    os_free(b->pending);
    kvBitmap* bitmaps[3] = {b->loaded_bitmap, b->unscaled_bitmap, b->current_bitmap};
    kvMask* masks[3] = {b->loaded_mask, b->unscaled_mask, b->current_mask};
    // The fields are cleared before anything is freed, so the record never points to a released
    // bitmap or mask.
    b->loaded_bitmap = b->unscaled_bitmap = b->current_bitmap = nullptr;
    b->loaded_mask = b->unscaled_mask = b->current_mask = nullptr;
    for (int i = 0; i < 3; ++i) {
        bool earlier_bitmap = false, earlier_mask = false;
        // Each pointer is compared with the earlier ones so that a shared bitmap is freed once.
        // With loaded A, unscaled A and current B, A goes in the first round, the second is
        // skipped and B goes in the third.
        for (int j = 0; j < i; ++j) {
            earlier_bitmap |= bitmaps[j] == bitmaps[i];
            earlier_mask |= masks[j] == masks[i];
        }
        if (bitmaps[i] && !earlier_bitmap) os_bitmap_free(bitmaps[i]);
        if (masks[i] && !earlier_mask) os_mask_free(masks[i]);
    }
    os_free(b->pens);
    b->pens = nullptr;
    b->pending = nullptr;
    evt_free_bgpic_buttons(nullptr, b);
    gfx_clear_bgpic_sprites(b);
}

int32_t gfx_free_bgpic(const kvObjectId& id, int32_t report) {
    kvBGPic* bgpic = nullptr;
    // An unknown BGPic is an error just when report is set, but a locked one is reported in either
    // case, because its number is not free to be used again. KV_FIND_NO_DETACH avoids making a
    // layer copy of a picture that is about to go.
    if (int32_t code = gfx_find_bgpic(id, &bgpic, KV_FIND_CHANGE | KV_FIND_NO_DETACH))
        return report || code == KV_ERR_OBJECT_LOCKED ? code : 0;
    const bool shown_by_layer = gfx_detach_freed_object(KV_LAYER_BGPICPART, id, bgpic) != 0;
    // The displayed BGPic, and the one SelectBGPic made current, stay until
    // nothing shows or selects them any more.
    if (shown_by_layer || bgpic == g_output_state.display_bgpic || bgpic == g_current_bgpic) {
        // Number 0 and the record's own address release the old number at once and give in_use an
        // identity to look for.
        bgpic->number = 0;
        bgpic->handle = bgpic;
        bgpic->detached = 1;
        return 0;
    }
    unlink(bgpic);
    gfx_free_bgpic_data(bgpic, 1);
    os_free(bgpic);
    return 0;
}

void gfx_free_unused_bgpics() {
    for (kvBGPic* b = g_bgpic_list; b;) {
        // The successor is read first because b may be freed. Usage is judged at the moment of the
        // visit, so a record drawn by a layer of a later detached one stays until the next call.
        kvBGPic* next = b->next;
        if (b->detached && !in_use(b)) {
            unlink(b);
            gfx_free_bgpic_data(b, 1);
            os_free(b);
        }
        b = next;
    }
}

int32_t gfx_free_all_bgpics() {
    while (kvBGPic* b = g_bgpic_list) {
        // The record leaves the list before its data is freed, so nothing called during the
        // release can find it by lookup. Locks, layers and detachment are ignored here.
        g_bgpic_list = b->next;
        gfx_free_bgpic_data(b, 0);
        os_free(b);
    }
    return 0;
}

int32_t gfx_convert_pending_bgpics() {
    for (kvBGPic* b = g_bgpic_list; b; b = b->next) {
        if (!b->pending) continue;
        kvBitmap* bitmap = nullptr;
        kvMask* mask = nullptr;
        if (int32_t code = os_bitmap_from_argb(b->pending, b->transparent, b->loaded_width,
                                               b->loaded_height, &bitmap, &mask))
            return code;
        os_free(b->pending);
        b->pending = nullptr;
        b->current_bitmap = b->unscaled_bitmap = b->loaded_bitmap = bitmap;
        b->current_mask = b->unscaled_mask = b->loaded_mask = mask;
        b->current_width = b->unscaled_width = b->loaded_width;
        b->current_height = b->unscaled_height = b->loaded_height;
    }
    return 0;
}

int32_t gfx_scale_bgpic(kvBGPic* b, int32_t width, int32_t height, int32_t smooth) {
    if (int32_t code = gfx_keep_aspect(b->unscaled_width, b->unscaled_height, &width, &height))
        return code;
    if (width == b->unscaled_width && height == b->unscaled_height) return 0;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    // Scaling starts from the loaded picture, so going from 800 x 600 to 400 x 300 and back does
    // not add up losses. The record is still unchanged if this fails.
    if (int32_t code = gfx_scale_image(b->loaded_bitmap, b->loaded_mask, nullptr, 0, 0, nullptr,
                                       b->loaded_width, b->loaded_height, width, height, smooth,
                                       &bitmap, &mask, nullptr))
        return code;
    kvBitmap* old_unscaled = b->unscaled_bitmap;
    kvMask* old_unscaled_mask = b->unscaled_mask;
    kvBitmap* old_current = b->current_bitmap;
    kvMask* old_current_mask = b->current_mask;
    b->unscaled_bitmap = b->current_bitmap = bitmap;
    b->unscaled_mask = b->current_mask = mask;
    b->unscaled_width = b->current_width = width;
    b->unscaled_height = b->current_height = height;
    // Unscaled and current often share one bitmap. Without clearing the second pointer it would be
    // freed twice, since after the swap holds() no longer finds it in the record. If the loaded
    // pair shares it too, the release keeps it.
    if (old_current == old_unscaled) old_current = nullptr;
    if (old_current_mask == old_unscaled_mask) old_current_mask = nullptr;
    gfx_release_bgpic_pair(b, old_unscaled, old_unscaled_mask);
    gfx_release_bgpic_pair(b, old_current, old_current_mask);
    return 0;
}
