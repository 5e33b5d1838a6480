// Brush records: the list, lookup by identifier, the copies that layers
// keep when the script changes or frees an object they show, creation,
// freeing, and the conversion of pixels loaded before the display existed.
#include "graphics/brush/brush.h"

#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

// Keeps brush records in one singly linked list and keeps layers valid when a brush they show is
// changed or freed. A lookup made for a change first has the showing layers pointed at a private
// copy, which joins the same list under its own address as handle. Freeing copies nothing: if
// layers still show the brush, its record stays listed, marked detached, and the layers are
// pointed at that record. A record owns the pixel data handed to it at creation.
kvBrush* g_brush_list = nullptr;

namespace {

// The walk keeps the address of the link to write, not of a record, so an empty list needs no
// special case. The record's own next is left as it came and must be null.
void append(kvBrush* brush) {
    kvBrush** tail = &g_brush_list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = brush;
}

void unlink(kvBrush* brush) {
    for (kvBrush** at = &g_brush_list; *at; at = &(*at)->next)
        if (*at == brush) {
            *at = brush->next;
            return;
        }
}

// The layer kind that also shows parts of an object of the kind.
int32_t second_kind(int32_t kind) {
    return kind == KV_LAYER_BRUSH ? KV_LAYER_BRUSHPART : KV_LAYER_NOOBJECT;
}

bool shows(const kvLayer* layer, int32_t kind, const kvObjectId& id) {
    return (layer->kind == kind || layer->kind == second_kind(kind)) &&
           os_same_object_id(layer->drawn, id);
}

bool any_layer_shows(int32_t kind, const kvObjectId& id) {
    for (kvBGPic* b = g_bgpic_list; b; b = b->next)
        for (kvLayer* l = layer_first(b); l; l = layer_next(l))
            if (shows(l, kind, id)) return true;
    return false;
}

void point_layers_at(int32_t kind, const kvObjectId& id, const kvObjectId& to) {
    for (kvBGPic* b = g_bgpic_list; b; b = b->next)
        for (kvLayer* l = layer_first(b); l; l = layer_next(l))
            if (shows(l, kind, id)) l->drawn = to;
}

} // namespace

int32_t gfx_find_brush(const kvObjectId& id, kvBrush** out, int32_t flags) {
    *out = nullptr;
    kvBrush* brush = g_brush_list;
    for (; brush; brush = brush->next) {
        // Records kept alive just for layers stay hidden from ordinary lookups, so the identifier
        // of a freed brush no longer leads to them.
        if (brush->detached && !(flags & KV_FIND_DETACHED)) continue;
        if (os_same_object_id(gfx_brush_id(brush), id)) break;
    }
    if (!brush) {
        if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
        rt_set_error_int(id.number);
        return KV_ERR_BRUSH_NOT_FOUND;
    }
    if (flags & KV_FIND_CHANGE) {
        // The lock is tested before the copy is made, so a refused change leaves the layers as
        // they were. If the copy fails, the caller is left with a null result.
        if (brush->lock_count) return KV_ERR_OBJECT_LOCKED;
        if (!(flags & KV_FIND_NO_DETACH))
            if (int32_t code = gfx_detach_object_from_layers(KV_LAYER_BRUSH, id,
                                                             gfx_copy_brush_for_layers, brush))
                return code;
    }
    *out = brush;
    return 0;
}

int32_t gfx_detach_object_from_layers(int32_t kind, const kvObjectId& id, kvLayerCopyFn copy,
                                      void* record) {
    if (!any_layer_shows(kind, id)) return 0;
    // The 1 is only a non-null marker: gfx_new_brush replaces such a handle with the new record's
    // address. The layers are repointed after the copy has succeeded, so a failure leaves them on
    // the original.
    kvObjectId copy_id = {0, reinterpret_cast<void*>(uintptr_t(1))};
    if (int32_t code = copy(record, &copy_id)) return code;
    point_layers_at(kind, id, copy_id);
    return 0;
}

// A result of 1 obliges the caller to keep the record and to give it number 0 and its own address
// as handle, because the layers now refer to it that way.
int32_t gfx_detach_freed_object(int32_t kind, const kvObjectId& id, void* record) {
    if (!any_layer_shows(kind, id)) return 0;
    point_layers_at(kind, id, {0, record});
    return 1;
}

int32_t gfx_copy_brush_for_layers(void* record, kvObjectId* new_id) {
    auto* source = static_cast<kvBrush*>(record);
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    if (int32_t code = gfx_copy_image_part(source->bitmap, source->mask, source->alpha, 0, 0,
                                           source->width, source->height, &bitmap, &mask, &alpha))
        return code;
    // A failed creation does not take over the copied images, so they are freed here.
    if (gfx_new_brush(new_id, source->width, source->height, nullptr, bitmap, source->transparent,
                      mask, alpha)) {
        os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
        return KV_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

int32_t gfx_new_brush(kvObjectId* id, int32_t width, int32_t height, uint8_t* pending,
                      kvBitmap* bitmap, int32_t transparent, kvMask* mask, kvAlphaPlane* alpha,
                      kvBrush** out) {
    auto* brush = static_cast<kvBrush*>(os_alloc(sizeof(kvBrush), 1));
    if (!brush) return KV_ERR_OUT_OF_MEMORY;
    if (id->handle) id->handle = brush;
    brush->number = id->number;
    brush->handle = id->handle;
    brush->pending = pending;
    brush->bitmap = bitmap;
    brush->mask = mask;
    brush->alpha = alpha;
    brush->width = width;
    brush->height = height;
    brush->transparent = transparent;
    append(brush);
    if (out) *out = brush;
    return 0;
}

int32_t gfx_check_selected_brush(const kvObjectId& id) {
    if (gfx_output_is_brush() && g_current_bgpic &&
        os_same_object_id(gfx_bgpic_id(g_current_bgpic), id))
        return KV_ERR_MODIFY_SELECTED_BRUSH;
    return 0;
}

void gfx_free_brush_data(kvBrush* brush) {
    os_free(brush->pending);
    os_bitmap_free(brush->bitmap);
    os_mask_free(brush->mask);
    os_alpha_free(brush->alpha);
    os_free(brush->selection);
    brush->pending = nullptr;
    brush->bitmap = nullptr;
    brush->mask = nullptr;
    brush->alpha = nullptr;
    brush->selection = nullptr;
}

int32_t gfx_free_brush(const kvObjectId& id, int32_t report) {
    if (int32_t code = gfx_check_selected_brush(id)) return code;
    kvBrush* brush = nullptr;
    // With report at 0 a missing brush counts as success; a selected or locked brush is an error
    // either way.
    if (int32_t code = gfx_find_brush(id, &brush, 0)) return report ? code : 0;
    if (brush->lock_count) return KV_ERR_OBJECT_LOCKED;
    if (gfx_detach_freed_object(KV_LAYER_BRUSH, id, brush)) {
        brush->number = 0;
        brush->handle = brush;
        brush->detached = 1;
        return 0;
    }
    unlink(brush);
    gfx_free_brush_data(brush);
    os_free(brush);
    return 0;
}

int32_t gfx_convert_pending_brushes() {
    for (kvBrush* brush = g_brush_list; brush; brush = brush->next) {
        if (!brush->pending) continue;
        kvBitmap* bitmap = nullptr;
        kvMask* mask = nullptr;
        if (int32_t code = os_bitmap_from_argb(brush->pending, brush->transparent, brush->width,
                                               brush->height, &bitmap, &mask))
            return code;
        // The raw pixels are freed only once converted. A failure ends the walk with this brush
        // still pending, and a later call passes over the ones already done.
        os_free(brush->pending);
        brush->pending = nullptr;
        brush->bitmap = bitmap;
        brush->mask = mask;
    }
    return 0;
}

int32_t gfx_free_all_brushes() {
    while (kvBrush* brush = g_brush_list) {
        // The head moves on before the record is freed, because the link lies inside it. Locks and
        // layers are not consulted here.
        g_brush_list = brush->next;
        gfx_free_brush_data(brush);
        os_free(brush);
    }
    gfx_free_double_buffer();
    return 0;
}
