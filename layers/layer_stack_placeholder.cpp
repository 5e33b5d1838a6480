// The layer stack as far as the graphics objects need it before the layers
// engine is built: layer_add records each call and keeps no layer (what it
// is handed is freed, as the engine does when it adds nothing), and the
// walks, lookups and the freeing of a BGPic's layers work on whatever list
// the BGPic holds. The layers engine replaces this unit.
#include "layers/layers.h"

#include "engine/vm.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <cstring>

namespace {

// Each entry holds plain values only, so a recorded call stays readable after the bitmap, mask and
// image it describes have been freed.
std::vector<kvLayerAddCall> g_calls;
std::vector<kvLayerRemoveCall> g_remove_calls;

bool is_text_layer(int32_t kind) {
    return kind == KV_LAYER_TEXTOBJECT || kind == KV_LAYER_TEXTOUT || kind == KV_LAYER_PRINT;
}

// Takes ownership of the image and of the planes hanging from it. A null image is accepted, which
// lets layer_add and layer_free_all call it without testing first.
void free_object_image(kvLayerImage* image) {
    if (!image) return;
    if (image->bitmap) os_bitmap_free(image->bitmap);
    os_mask_free(image->mask);
    os_alpha_free(image->alpha);
    os_free(image);
}

// Compares without regard to case. The terminator takes part in the comparison, so "ab" against
// "abc" fails at the third character and neither string is read past its end. The uint8_t casts
// keep characters above 127 from turning into negative values.
bool same_name(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (os_char_lower(uint8_t(*a)) != os_char_lower(uint8_t(*b))) return false;
        if (!*a) return true;
    }
}

} // namespace

int32_t layer_add(kvState*, int32_t kind, const kvObjectId* id, int32_t x, int32_t y, int32_t width,
                  int32_t height, const kvDisplayOptions* options, kvBitmap* bitmap, kvMask* mask,
                  kvAlphaPlane* alpha, kvLayerImage* image, int32_t position, int32_t flags) {
    // Zeroed first, so a null id, options or image leaves zeros in the record instead of stack
    // garbage.
    kvLayerAddCall call = {};
    call.kind = kind;
    if (id) call.id = *id;
    call.x = x;
    call.y = y;
    call.width = width;
    call.height = height;
    if (options) {
        // Copied by value because the caller's options may be gone when the record is read;
        // has_options tells a call without options from one whose options are all zero.
        call.options = *options;
        call.has_options = 1;
    }
    // The part position has to be read here, because the image is freed further down.
    if (image) {
        call.part_x = image->part_x;
        call.part_y = image->part_y;
    }
    call.has_bitmap = bitmap != nullptr;
    call.position = position;
    call.flags = flags;
    try {
        // A record that finds no memory is dropped, and the function still goes on to free what it
        // was given and returns 0.
        g_calls.push_back(call);
    } catch (...) {
    }
    if (bitmap) os_bitmap_free(bitmap);
    os_mask_free(mask);
    os_alpha_free(alpha);
    // A text layer's image state is its text description.
    if (is_text_layer(kind))
        layer_free_text_data(reinterpret_cast<kvTextData*>(image));
    else
        free_object_image(image);
    return 0;
}

int32_t layer_remove_object_layer(kvState*, int32_t kind, kvObjectId id, int32_t n, int32_t no_redraw) {
    try {
        // The id is kept by value, and a failed push is dropped as in layer_add.
        g_remove_calls.push_back({kind, id, n, no_redraw});
    } catch (...) {
    }
    return 0;
}

const std::vector<kvLayerRemoveCall>& layer_remove_calls() {
    return g_remove_calls;
}

int32_t layer_set_geometry(kvLayer* layer, kvLayerRect* rect, int32_t x, int32_t y, int32_t width,
                           int32_t height, kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha,
                           int32_t flags) {
    // Only the shown image state is changed; a null layer or one without a shown image returns 0
    // and leaves rect and the planes untouched.
    kvLayerImage* shown = layer ? layer->shown : nullptr;
    if (!shown) return 0;
    shown->drawn_x = x;
    shown->drawn_y = y;
    shown->drawn_width = width;
    shown->drawn_height = height;
    // The three planes are taken over as a set, and only when a bitmap comes and bit 8 is clear.
    // Otherwise the shown image keeps its planes and the passed ones are not stored.
    if (!(flags & 8) && bitmap) {
        // A plane handed back as itself must survive, so each old one is freed only when it
        // differs from its replacement.
        if (shown->bitmap && shown->bitmap != bitmap) os_bitmap_free(shown->bitmap);
        if (shown->mask != mask) os_mask_free(shown->mask);
        if (shown->alpha != alpha) os_alpha_free(shown->alpha);
        shown->bitmap = bitmap;
        shown->mask = mask;
        shown->alpha = alpha;
    }
    // The no_redraw value of the rectangle is carried over, since the assignment rewrites the
    // whole struct.
    if (rect) *rect = {x, y, width, height, rect->no_redraw};
    return 0;
}

// Returns a reference to the live list: a later layer_add or layer_clear_calls changes what the
// caller sees.
const std::vector<kvLayerAddCall>& layer_add_calls() {
    return g_calls;
}

void layer_clear_calls() {
    // Swapping with an empty vector gives the storage back as well, where clear() would keep the
    // capacity.
    std::vector<kvLayerAddCall>().swap(g_calls);
    std::vector<kvLayerRemoveCall>().swap(g_remove_calls);
}

int32_t layer_count(const kvBGPic* bgpic) {
    int32_t n = 0;
    for (const kvLayer* l = layer_first(bgpic); l; l = layer_next(l))
        ++n;
    return n;
}

kvLayer* layer_get_nth(const kvBGPic* bgpic, int32_t n) {
    // Positions count from 1, so 0, which layer_index_from_arg returns for an unknown name, gives
    // null here.
    if (!bgpic || n < 1) return nullptr;
    kvLayer* l = layer_first(bgpic);
    // For n = 3 the counter goes to 2 and 1, moving two layers on, and stops at 0 on the third. A
    // position past the end runs off the list and gives null.
    while (l && --n > 0)
        l = layer_next(l);
    return l;
}

int32_t layer_index_from_arg(kvState* L, int index) {
    const int type = vm_type(L, index);
    // A number is truncated and returned without a range check; layer_get_nth turns a position
    // outside the list into null.
    if (type == KV_TNUMBER) return rt_trunc32(vm_to_number(L, index));
    if (type != KV_TSTRING) {
        rt_set_error_int(index);
        vm_raise_error(L, KV_ERR_STRING_OR_NUMBER_ARGUMENT);
    }
    const char* name = vm_to_string(L, index);
    // The position advances together with the walk, so the first layer with a matching name wins
    // when names are duplicated. Without a current BGPic no name is found and the result is 0.
    int32_t position = 1;
    for (const kvLayer* l = g_current_bgpic ? layer_first(g_current_bgpic) : nullptr; l;
         l = layer_next(l), ++position)
        if (l->name && same_name(l->name, name)) return position;
    return 0;
}

int32_t layer_get_source_image(const kvLayer* layer, const kvLayerImage* image, kvBitmap** bitmap,
                               kvMask** mask, kvAlphaPlane** alpha, int32_t* width,
                               int32_t* height) {
    kvBitmap* b = nullptr;
    kvMask* m = nullptr;
    kvAlphaPlane* a = nullptr;
    int32_t w = 0, h = 0;
    // Picks the source in order: the image state's own bitmap at its drawn size, else the brush or
    // BGPic that the layer draws. The planes returned still belong to their owner.
    if (image && image->bitmap) {
        b = image->bitmap;
        m = image->mask;
        a = image->alpha;
        w = image->drawn_width;
        h = image->drawn_height;
    } else if (layer->kind == KV_LAYER_BRUSH || layer->kind == KV_LAYER_BRUSHPART) {
        kvBrush* brush = nullptr;
        if (int32_t code = gfx_find_brush(layer->drawn, &brush, KV_FIND_DETACHED)) return code;
        b = brush->bitmap;
        m = brush->mask;
        a = brush->alpha;
        w = brush->width;
        h = brush->height;
    } else if (layer->kind == KV_LAYER_BGPICPART) {
        kvBGPic* bgpic = nullptr;
        if (int32_t code = gfx_find_bgpic(layer->drawn, &bgpic, KV_FIND_DETACHED)) return code;
        // The unscaled planes are used, so display scaling does not enter the result. Alpha stays
        // null on this path.
        b = bgpic->unscaled_bitmap;
        m = bgpic->unscaled_mask;
        w = bgpic->unscaled_width;
        h = bgpic->unscaled_height;
    } else {
        return KV_ERR_WRONG_USAGE;
    }
    // Outputs are written only after a source was found; on an error code the caller's variables
    // keep their values. Each output pointer may be null.
    if (bitmap) *bitmap = b;
    if (mask) *mask = m;
    if (alpha) *alpha = a;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

void layer_free_all(kvState*, kvBGPic* bgpic, int32_t) {
    if (!bgpic || !bgpic->layers.head) return;
    while (kvLayer* layer = layer_first(bgpic)) {
        // Unlinking before freeing lets layer_first return the next layer on each pass until the
        // list is empty.
        rt_list_remove(&layer->node);
        if (layer->kind != KV_LAYER_NOOBJECT) {
            // The three image pointers may name the same state. Each is freed only if no later one
            // equals it, so with shown == transformed and a separate original, two blocks are
            // freed, each once.
            if (layer->shown != layer->transformed && layer->shown != layer->original)
                free_object_image(layer->shown);
            if (layer->transformed != layer->original) free_object_image(layer->transformed);
            free_object_image(layer->original);
        }
        os_free(layer->name);
        os_free(layer);
    }
}

int32_t layer_rescale_all(kvState*, kvBGPic*, int32_t) {
    return 0;
}

void layer_reset_display_scaling(kvBGPic* bgpic) {
    if (bgpic && bgpic->current_bitmap != bgpic->unscaled_bitmap) {
        // The old pair is saved and the unscaled one installed before the release, so the BGPic
        // does not point at planes that are being released. When both are already the same bitmap,
        // nothing is released.
        kvBitmap* old_bitmap = bgpic->current_bitmap;
        kvMask* old_mask = bgpic->current_mask;
        bgpic->current_bitmap = bgpic->unscaled_bitmap;
        bgpic->current_mask = bgpic->unscaled_mask;
        gfx_release_bgpic_pair(bgpic, old_bitmap, old_mask);
    }
    if (bgpic) {
        bgpic->current_width = bgpic->unscaled_width;
        bgpic->current_height = bgpic->unscaled_height;
    }
    // The output factors are reset even when no BGPic is passed.
    g_output_state.x_factor = g_output_state.y_factor = 1.0;
    g_output_state.scale_width = g_output_state.scale_height = 0;
}

int32_t layer_set_pos_frame(kvState*, kvLayer*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
