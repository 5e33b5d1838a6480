// The layer stack of a BGPic: the constructor every drawer calls with
// layers on, replacing a layer in place (its buttons move to the new one),
// removal, lookup by number or name, and the freeing of a layer's images.
// A layer's three image pointers may share records: a pointer equal to an
// earlier one does not own its record, so each record is freed once.
#include "layers/layers.h"

#include "engine/vm.h"
#include "graphics/draw/draw.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "layers/layer_internal.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"

#include <cstring>

namespace {

void free_pixels(kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha) {
    if (bitmap) os_bitmap_free(bitmap);
    os_mask_free(mask);
    os_alpha_free(alpha);
}

void free_layer_images(kvLayer* layer) {
    kvLayerImage* original = layer->original;
    kvLayerImage* transformed = layer->transformed;
    kvLayerImage* shown = layer->shown;
    // With original and transformed sharing a record and shown having its own, two records are
    // freed. The layer's kind must be the real one at this point, because layer_free_image picks
    // the way to free by it.
    layer_free_image(layer->kind, original);
    if (transformed != original) layer_free_image(layer->kind, transformed);
    if (shown != original && shown != transformed) layer_free_image(layer->kind, shown);
    layer->original = layer->transformed = layer->shown = nullptr;
}

// Unlinks a layer that never became part of the picture (its build
// failed) and frees it with whatever it holds.
void discard(kvState* L, kvBGPic* bgpic, kvLayer* layer) {
    rt_list_remove(&layer->node);
    evt_delete_layer_button(L, bgpic, layer);
    free_layer_images(layer);
    os_free(layer->name);
    os_free(layer);
}

// Positions count from 1 at the bottom. In a stack of three, position 3 goes after the second
// layer and pushes the old third up to fourth. Zero, a negative number or a position beyond the
// end puts the layer on top.
void link(kvBGPic* bgpic, kvLayer* layer, int32_t position) {
    kvList* list = &bgpic->layers;
    if (position == 1) {
        rt_list_insert(list, &layer->node, nullptr);
        return;
    }
    if (position >= 2)
        if (kvLayer* before = layer_get_nth(bgpic, position - 1)) {
            rt_list_insert_after(&before->node, &layer->node);
            return;
        }
    rt_list_add_tail(list, &layer->node);
}

// Has to run before the old layer is removed, because layer_remove deletes the button that still
// belongs to it.
void rebind_buttons(kvBGPic* bgpic, const kvLayer* from, kvLayer* to) {
    for (kvBGPicButton* b = bgpic->buttons; b; b = b->next)
        if (b->layer == from) b->layer = to;
}

} // namespace

// The kind of output is tested first, so a selected brush, mask or alpha channel is reported even
// when layers are off as well. A BGPic as output is allowed.
int32_t layer_check_output() {
    switch (g_output_state.output_kind) {
    case KV_OUTPUT_BRUSH: return KV_ERR_SELECT_BRUSH_ACTIVE;
    case KV_OUTPUT_MASK: return KV_ERR_SELECT_MASK_ACTIVE;
    case KV_OUTPUT_ALPHA: return KV_ERR_SELECT_ALPHA_ACTIVE;
    default: break;
    }
    return g_output_state.layers_enabled ? 0 : KV_ERR_LAYERS_REQUIRED;
}

// Takes ownership of the bitmap, mask, alpha plane and image record on every path, including the
// failing ones, so the caller must not free them afterwards. A return of 0 can also mean that no
// layer was made because layers are off or a brush is the output.
int32_t layer_add(kvState* L, int32_t kind, const kvObjectId* id, int32_t x, int32_t y, int32_t width,
                  int32_t height, const kvDisplayOptions* options, kvBitmap* bitmap, kvMask* mask,
                  kvAlphaPlane* alpha, kvLayerImage* image, int32_t position, int32_t flags) {
    const kvOutputState& o = g_output_state;
    kvBGPic* bgpic = g_current_bgpic;
    if (gfx_output_is_brush() || !o.layers_enabled || !bgpic || !image) {
        // The pixels are freed separately because they are attached to the image record only
        // further down.
        free_pixels(bitmap, mask, alpha);
        layer_free_image(kind, image);
        return 0;
    }
    auto* layer = static_cast<kvLayer*>(os_alloc(sizeof(kvLayer), 1));
    if (!layer) {
        free_pixels(bitmap, mask, alpha);
        layer_free_image(kind, image);
        return KV_ERR_OUT_OF_MEMORY;
    }
    image->drawn_x = x;
    image->drawn_y = y;
    image->drawn_width = width;
    image->drawn_height = height;
    image->bitmap = bitmap;
    image->mask = mask;
    image->alpha = alpha;
    layer->kind = kind;
    layer->hidden = (flags & LAYER_HIDDEN) ? 1 : 0;
    // Applies when the displayed BGPic is itself selected as the output. layer_redraw_rect leaves
    // such a layer out until the mark is cleared.
    layer->deferred =
        !layer->hidden && o.output_kind == KV_OUTPUT_BGPIC && bgpic == o.display_bgpic ? 1 : 0;
    // One record serves all three purposes at first; free_layer_images copes with the sharing.
    layer->original = layer->transformed = layer->shown = image;
    if (options) layer->options = *options;
    if (id) layer->drawn = layer->script = *id;
    link(bgpic, layer, position);

    if (flags & LAYER_REPLACE) {
        // The new layer was linked at the position of the one it replaces, so the old one is now
        // directly above it: replacing layer 3 puts the new one at 3 and the old at 4, and
        // removing the old restores the count.
        if (kvLayer* old = layer_next(layer)) {
            rebind_buttons(bgpic, old, layer);
            layer_remove(L, old, 1, nullptr);
        }
        flags |= LAYER_NO_REDRAW;
    }

    const bool transform = options && (options->width || options->height || options->rotate);
    if (transform) {
        // The layer is already linked here, so a failed build has to go through discard, which
        // unlinks it and frees the images along with it. The build itself paints nothing; the
        // redraw follows below, once the final rectangle is known.
        if (int32_t code = layer_build_image(L, layer, &layer->options, LAYER_BUILD_NO_REDRAW)) {
            discard(L, bgpic, layer);
            return code;
        }
        if (!(flags & LAYER_NO_REDRAW) && o.output_kind != KV_OUTPUT_BGPIC && !layer->hidden)
            layer_redraw_box(layer_shown_box(layer));
    } else if ((flags & LAYER_SCALE) && layer_scaling_active()) {
        kvDisplayOptions scaled = {0, 0, 0, o.smooth_scale, 1.0, 1.0};
        const int32_t build = LAYER_BUILD_SHOWN | LAYER_BUILD_NEW |
                              ((flags & LAYER_NO_REDRAW) ? LAYER_BUILD_NO_REDRAW : 0);
        if (int32_t code = layer_build_image(L, layer, &scaled, build)) {
            discard(L, bgpic, layer);
            return code;
        }
    }
    return 0;
}

// Takes a layer out of the current BGPic and frees it with all it holds. The pointer is invalid
// afterwards. The caller can use out to redraw the area later when no_redraw is set.
int32_t layer_remove(kvState* L, kvLayer* layer, int32_t no_redraw, kvLayerRect* out) {
    // Copied first, since the shown image it is read from is freed below.
    const kvLayerBox r = layer_shown_box(layer);
    if (out) {
        out->x = r.x;
        out->y = r.y;
        out->width = r.width;
        out->height = r.height;
    }
    if (!no_redraw && g_output_state.output_kind != KV_OUTPUT_BGPIC) {
        // The area is composed once more with the layer left out.
        const int32_t kind = layer->kind;
        layer->kind = KV_LAYER_NOOBJECT;
        layer_redraw_box(r);
        // The real kind must be back before free_layer_images runs, which chooses by kind how the
        // records are freed.
        layer->kind = kind;
    }
    if (g_current_bgpic) evt_delete_layer_button(L, g_current_bgpic, layer);
    free_layer_images(layer);
    os_free(layer->name);
    // The list node is part of the layer's own memory, so it has to be unlinked before that memory
    // is freed.
    rt_list_remove(&layer->node);
    os_free(layer);
    return 0;
}

int32_t layer_remove_object_layer(kvState* L, int32_t kind, kvObjectId id, int32_t n,
                                  int32_t no_redraw, kvLayerRect* out) {
    if (int32_t code = layer_check_output()) return code;
    if (!g_current_bgpic) return 0;
    int32_t count = 0;
    // Searches from the top down, so n = 1 means the topmost match and n = 2 the next one below.
    // An n under 1 acts like 1. In an empty stack layer_get_nth(…, 0) gives null and the loop
    // doesn't run.
    for (kvLayer* l = layer_get_nth(g_current_bgpic, layer_count(g_current_bgpic)); l;
         l = layer_previous(l)) {
        // The order matters: count is raised only for a layer whose kind and id both match.
        if (l->kind != kind || !os_same_object_id(l->script, id) || ++count < n) continue;
        // The lock is checked only on the layer that would be removed; locked matches above it are
        // just counted. If no layer matches, 0 is returned and out isn't written.
        if (l->lock_count) return KV_ERR_OBJECT_LOCKED;
        return layer_remove(L, l, no_redraw, out);
    }
    return 0;
}

// The kind decides what the record really is: text data, a plain image with its pixels, or a
// shape. A kind outside these groups frees nothing.
void layer_free_image(int32_t kind, kvLayerImage* image) {
    if (!image) return;
    if (layer_is_text_kind(kind)) {
        layer_free_text_data(reinterpret_cast<kvTextData*>(image));
    } else if (layer_is_object_kind(kind)) {
        free_pixels(image->bitmap, image->mask, image->alpha);
        os_free(image);
    } else if (layer_is_shape_kind(kind)) {
        gfx_free_shape_image(image);
    }
}

void layer_free_all(kvState* L, kvBGPic* bgpic, int32_t delete_buttons) {
    if (!bgpic || !bgpic->layers.head) return;
    // Takes the first layer again on each pass, because the one just handled is gone and can't
    // lead to its successor. Nothing is redrawn.
    while (kvLayer* layer = layer_first(bgpic)) {
        // A layer left out of a redraw of its own (kind 7) has no images
        // to free here.
        if (layer->kind != KV_LAYER_NOOBJECT) free_layer_images(layer);
        if (delete_buttons) evt_delete_layer_button(L, bgpic, layer);
        os_free(layer->name);
        rt_list_remove(&layer->node);
        os_free(layer);
    }
}

int32_t layer_count(const kvBGPic* bgpic) {
    int32_t n = 0;
    if (!bgpic || !bgpic->layers.head) return 0;
    for (const kvLayer* l = layer_first(bgpic); l; l = layer_next(l))
        ++n;
    return n;
}

kvLayer* layer_get_nth(const kvBGPic* bgpic, int32_t n) {
    if (!bgpic || !bgpic->layers.head || n < 1) return nullptr;
    kvLayer* l = layer_first(bgpic);
    // Counts down before stepping: n = 3 moves twice from the first layer. A number beyond the top
    // ends in null.
    while (l && --n > 0)
        l = layer_next(l);
    return l;
}

// The inverse of layer_get_nth for the current BGPic; -1 means the layer isn't in that stack.
int32_t layer_position(const kvLayer* layer) {
    if (!g_current_bgpic || !g_current_bgpic->layers.head) return -1;
    int32_t position = 1;
    for (const kvLayer* l = layer_first(g_current_bgpic); l; l = layer_next(l), ++position)
        if (l == layer) return position;
    return -1;
}

bool layer_same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The casts keep characters above 127 from becoming negative. Testing for the end after
        // the comparison is enough: "ab" against "abc" already differs when the terminator meets
        // the c. Neither name may be null.
        if (os_char_lower(uint8_t(*a)) != os_char_lower(uint8_t(*b))) return false;
        if (!*a) return true;
    }
}

char* layer_copy_name(const char* name) {
    const size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(os_alloc(int64_t(length) + 1, 0));
    if (copy) std::memcpy(copy, name, length + 1);
    return copy;
}

// Turns a script argument into a layer position. The type is tested, not the content, so the
// string "3" is looked up as a name. A number is returned without a range check; layer_get_nth
// answers null for one that doesn't fit.
int32_t layer_index_from_arg(kvState* L, int index) {
    const int type = vm_type(L, index);
    if (type == KV_TNUMBER) return rt_trunc32(vm_to_number(L, index));
    if (type != KV_TSTRING) {
        rt_set_error_int(index);
        vm_raise_error(L, KV_ERR_STRING_OR_NUMBER_ARGUMENT);
    }
    const char* name = vm_to_string(L, index);
    int32_t position = 1;
    // Unnamed layers can't match but still count, so the result is a true stack position. If two
    // layers share a name the lower one is found, and 0 means no match.
    for (const kvLayer* l = g_current_bgpic ? layer_first(g_current_bgpic) : nullptr; l;
         l = layer_next(l), ++position)
        if (l->name && layer_same_name(l->name, name)) return position;
    return 0;
}
