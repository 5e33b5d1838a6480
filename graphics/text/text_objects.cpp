// Text objects: a text rendered once into an image and kept under an
// identifier, with the description it was made from, so that scaling and
// rotation render the text again instead of transforming pixels.
#include "graphics/text/text_internal.h"

#include "engine/vm.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

// Owns the text objects, oldest first. A freed object that layers still use stays in the list with
// `freed` set, so a walk has to look at that mark.
kvTextObject* g_text_objects = nullptr;

namespace {

// With layers on, the display shows the layer stack over the text.
constexpr int32_t kTextBlitFlags = GFX_BLIT_PERMANENT | GFX_BLIT_LAYERS;
constexpr kvDisplayOptions kNoOptions = {0, 0, 0, 0, 1.0, 1.0};

// Walks the links rather than the records, so an empty list needs no case of its own. The record's
// next is not written here and must already be null.
void append(kvTextObject* record) {
    kvTextObject** link = &g_text_objects;
    while (*link)
        link = &(*link)->next;
    *link = record;
}

void unlink(kvTextObject* record) {
    for (kvTextObject** link = &g_text_objects; *link; link = &(*link)->next)
        if (*link == record) {
            *link = record->next;
            return;
        }
}

void free_image(kvTextObject* t) {
    os_bitmap_free(t->bitmap);
    os_mask_free(t->mask);
    os_alpha_free(t->alpha);
    t->bitmap = nullptr;
    t->mask = nullptr;
    t->alpha = nullptr;
}

// The record must be out of the list already, since nothing here repairs the links.
// text_copy_object also calls this for a half-built copy whose data may still be null.
void free_record(kvTextObject* t) {
    free_image(t);
    layer_free_text_data(t->data);
    os_free(t);
}

// Moves the image out of r, whose planes the caller must not free afterwards. The size in t->data
// is not touched: it stays that of the first render, even after scaling.
void take_image(kvTextObject* t, const kvRenderedText& r) {
    free_image(t);
    t->bitmap = r.bitmap;
    t->mask = r.mask;
    t->alpha = r.alpha;
    t->width = r.width;
    t->height = r.height;
    t->offset_x = r.offset_x;
    t->offset_y = r.offset_y;
}

// A request from the current text settings.
kvTextData settings_request(const char* text, int32_t align, int32_t wrap) {
    // The text and the font name are borrowed pointers, so the request has to be cloned to outlive
    // them. Name and size go in because text_render opens the font by them when another one is
    // current.
    kvFont* font = text_current_font();
    kvTextData td = {};
    td.style = g_text_settings.style;
    td.style.font = font;
    td.text = const_cast<char*>(text);
    td.align = align;
    td.wrap = wrap;
    td.font_name = font->name;
    td.font_size = font->size;
    td.font_baseline = font->baseline;
    td.font_height = font->height;
    td.font_scalable = font->scalable;
    td.font_antialias = font->can_antialias;
    return td;
}

// Renders the object's description scaled to the size its options ask
// for (the factors from the size of the first render), with the options'
// rotation: the new image, the object left as it is on an error.
int32_t render_scaled(kvState* L, kvTextObject* t, kvRenderedText* out) {
    // Scaling works on a clone: changing t->data would make the next scaling start from already
    // scaled values.
    kvTextData* copy = layer_clone_text_data(t->data);
    if (!copy) return KV_ERR_OUT_OF_MEMORY;
    const kvDisplayOptions& o = t->options;
    // A first render of 100 by 20 with options of 200 by 40 gives the factors 2.0 and 2.0. A later
    // width of 50 gives 0.5, not 0.25, as the base stays 100. A zero on either side means 1.0.
    const double fx = o.width && t->data->width ? double(o.width) / t->data->width : 1.0;
    const double fy = o.height && t->data->height ? double(o.height) / t->data->height : 1.0;
    layer_scale_text_data(copy, 0, fx, fy);
    const int32_t code = text_render(L, nullptr, -1, nullptr, copy, KV_TEXT_KIND_OBJECT, 0, &t->options,
                                     KV_RENDER_KEEP | KV_RENDER_NO_UPDATE, out);
    layer_free_text_data(copy);
    return code;
}

int32_t copy_for_layers(void* user, kvObjectId* id) {
    return text_copy_object(static_cast<kvTextObject*>(user), id);
}

} // namespace

int32_t text_find_object(const kvObjectId& id, kvTextObject** out, int32_t flags) {
    *out = nullptr;
    kvTextObject* found = nullptr;
    for (kvTextObject* t = g_text_objects; t && !found; t = t->next)
        if (os_same_object_id(t->id, id) && (!t->freed || (flags & KV_FIND_DETACHED))) found = t;
    if (!found) {
        // A number is recorded with the error before its own code is returned; a handle gets the
        // general code.
        if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
        rt_set_error_int(id.number);
        return KV_ERR_TEXT_OBJECT_NOT_FOUND;
    }
    // For callers about to change the object: a locked one is refused, and layers are detached
    // from it first, with copy_for_layers at hand to make them a copy. out stays null if that
    // fails.
    if (flags & KV_FIND_CHANGE) {
        if (found->lock_count) return KV_ERR_OBJECT_LOCKED;
        if (!(flags & KV_FIND_NO_DETACH))
            if (int32_t code = gfx_detach_object_from_layers(KV_LAYER_TEXTOBJECT, found->id, copy_for_layers, found))
                return code;
    }
    *out = found;
    return 0;
}

int32_t text_copy_object(kvTextObject* source, kvObjectId* id) {
    auto* copy = static_cast<kvTextObject*>(os_alloc(sizeof(kvTextObject), 1));
    if (!copy) return KV_ERR_OUT_OF_MEMORY;
    if (gfx_copy_image_part(source->bitmap, source->mask, source->alpha, 0, 0, source->width, source->height,
                            &copy->bitmap, &copy->mask, &copy->alpha) != 0 ||
        !(copy->data = layer_clone_text_data(source->data))) {
        free_record(copy);
        return KV_ERR_OUT_OF_MEMORY;
    }
    copy->width = source->width;
    copy->height = source->height;
    copy->offset_x = source->offset_x;
    copy->offset_y = source->offset_y;
    copy->options = kNoOptions;
    // On entry a non-null id->handle is a request for a handle, whatever its value; the copy's own
    // address replaces it and goes back through id. With a null handle the number is kept.
    copy->id = {id->number, nullptr};
    if (id->handle) copy->id.handle = copy;
    *id = copy->id;
    append(copy);
    return 0;
}

// With strict at 0 an id that names no object counts as success, so the create and copy commands
// can clear a number without knowing whether it is in use. A locked object is an error either way.
int32_t text_free_object(const kvObjectId& id, int32_t strict) {
    kvTextObject* t = nullptr;
    if (int32_t code = text_find_object(id, &t, 0)) return strict ? code : 0;
    if (t->lock_count) return KV_ERR_OBJECT_LOCKED;
    // Layers still use the object, so the record stays in the list. The new id {0, t} gives the
    // number free for another object, while a search with KV_FIND_DETACHED can still reach the
    // record by its handle.
    if (gfx_detach_freed_object(KV_LAYER_TEXTOBJECT, t->id, t)) {
        t->freed = 1;
        t->id = {0, t};
        return 0;
    }
    unlink(t);
    free_record(t);
    return 0;
}

void text_free_objects() {
    // The head moves on before the record is freed, because free_record does not unlink.
    while (kvTextObject* t = g_text_objects) {
        g_text_objects = t->next;
        free_record(t);
    }
}

int text_create_text_object(kvState* L) {
    rt_check_arg_count(L, 2, 4);
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 1, &automatic);
    const char* text = arg_check_string(L, 2, nullptr);
    const int32_t align = arg_opt_int(L, 3, KV_ALIGN_LEFT);
    const int32_t wrap = arg_opt_int(L, 4, 0);
    if (!automatic)
        if (int32_t code = text_free_object({rt_trunc32(number), nullptr}, 0)) return code;
    kvTextData request = settings_request(text, align, wrap);
    kvRenderedText image;
    if (int32_t code = text_render(L, nullptr, -1, nullptr, &request, KV_TEXT_KIND_OBJECT, 0, &kNoOptions, 0, &image))
        return code;
    auto* t = static_cast<kvTextObject*>(os_alloc(sizeof(kvTextObject), 1));
    kvTextData* data = t ? layer_clone_text_data(&request) : nullptr;
    // The image belongs to no record yet and is freed by hand; t owns nothing at this point, so
    // os_free is enough for it.
    if (!data) {
        os_free(t);
        os_bitmap_free(image.bitmap);
        os_mask_free(image.mask);
        os_alpha_free(image.alpha);
        return KV_ERR_OUT_OF_MEMORY;
    }
    // This size is the base render_scaled divides by; without it both factors would stay at 1.0.
    data->width = image.width;
    data->height = image.height;
    t->data = data;
    take_image(t, image);
    t->options = kNoOptions;
    t->id = {automatic ? 0 : rt_trunc32(number), automatic ? t : nullptr};
    append(t);
    if (!automatic) return 0;
    vm_push_pointer(L, t);
    return 1;
}

int text_display_text_object(kvState* L) {
    const int count = vm_get_top(rt_check_arg_count(L, 3, 4));
    kvTextObject* t = nullptr;
    if (int32_t code = text_find_object(rt_check_object_id(L, 1), &t, 0)) return code;
    int32_t x = arg_check_int(L, 2), y = arg_check_int(L, 3);
    kvDisplayOptions options = t->options;
    if (count == 4) rt_check_display_options(L, 4, &options, 0, 1);
    const kvOutputState& o = g_output_state;
    if (gfx_output_is_brush() && g_current_bgpic && !g_current_bgpic->prepared)
        if (int32_t code = gfx_prepare_selected_brush(gfx_bgpic_id(g_current_bgpic))) return code;
    x = gfx_resolve_x(x, t->width, 0);
    y = gfx_resolve_y(y, t->height, 0);
    if (o.layers_enabled) {
        // Kept without the text offsets, while the layer gets its position with them: x 10 and
        // offset_x -2 put the layer at 8. The layer is given the object's id and no image.
        t->data->x = x;
        t->data->y = y;
        if (int32_t code = text_add_layer(L, KV_LAYER_TEXTOBJECT, t->id, x + t->offset_x, y + t->offset_y, t->width,
                                          t->height, t->width, t->height, &options, nullptr, nullptr, nullptr,
                                          t->data, -1, LAYER_SCALE))
            return code;
    }
    const bool scaled_display = o.output_kind == KV_OUTPUT_DISPLAY && gfx_layer_scaling() &&
                                (o.x_factor != 1.0 || o.y_factor != 1.0);
    if (o.output_kind == KV_OUTPUT_BGPIC || scaled_display) return 0;
    const int32_t dw = g_current_bgpic ? g_current_bgpic->unscaled_width : 0;
    const int32_t dh = g_current_bgpic ? g_current_bgpic->unscaled_height : 0;
    gfx_blit_output(t->bitmap, 0, 0, o.output_bitmap, x + t->offset_x, y + t->offset_y, t->width, t->height,
                    t->width, t->height, dw, dh, kTextBlitFlags, t->mask, t->alpha);
    return 0;
}

int text_free_text_object(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return text_free_object(rt_check_object_id(L, 1), 1);
}

int text_scale_text_object(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    kvTextObject* t = nullptr;
    if (int32_t code = text_find_object(rt_check_object_id(L, 1), &t, KV_FIND_CHANGE)) return code;
    int32_t width = rt_check_size_arg(L, 2, t->width, 1);
    int32_t height = rt_check_size_arg(L, 3, t->height, 1);
    if (int32_t code = gfx_keep_aspect(t->width, t->height, &width, &height)) return code;
    // The render reads the options from the object, so they are set first and put back on an
    // error; they then still describe the image the object has.
    const kvDisplayOptions before = t->options;
    t->options.width = width;
    t->options.height = height;
    kvRenderedText image;
    if (int32_t code = render_scaled(L, t, &image)) {
        t->options = before;
        return code;
    }
    take_image(t, image);
    return 0;
}

int text_rotate_text_object(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    kvTextObject* t = nullptr;
    if (int32_t code = text_find_object(rt_check_object_id(L, 1), &t, KV_FIND_CHANGE)) return code;
    const kvDisplayOptions before = t->options;
    // The angle replaces the former one: 30 given twice leaves 30, not 60.
    t->options.rotate = arg_check_int(L, 2);
    kvRenderedText image;
    int32_t code = 0;
    if (t->data->font_scalable && (t->options.width || t->options.height)) {
        // An outline text scaled before is rendered at its scaled size again.
        code = render_scaled(L, t, &image);
    } else {
        // The stored description will do here: with a font that cannot scale, text_render resizes
        // the image from the options, and an unscaled text has no factors to apply.
        code = text_render(L, nullptr, -1, nullptr, t->data, KV_TEXT_KIND_OBJECT, 0, &t->options,
                           KV_RENDER_KEEP | KV_RENDER_NO_UPDATE, &image);
    }
    if (code) {
        t->options = before;
        return code;
    }
    // The render reports the offsets of the upright text, which no longer fit a turned image; a
    // full turn such as 360 keeps them.
    if (t->options.rotate % 360 != 0) image.offset_x = image.offset_y = 0;
    take_image(t, image);
    return 0;
}

int text_copy_text_object(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    kvTextObject* source = nullptr;
    if (int32_t code = text_find_object(rt_check_object_id(L, 1), &source, 0)) return code;
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 2, &automatic);
    // The 1 just marks a wish for a handle; text_copy_object replaces it with the real one.
    kvObjectId id = {0, reinterpret_cast<void*>(1)};
    if (!automatic) {
        id = {rt_trunc32(number), nullptr};
        // Has to come before the free below, which would otherwise destroy the source of the copy.
        if (os_same_object_id(id, source->id)) return KV_ERR_WRONG_USAGE;
        if (int32_t code = text_free_object(id, 0)) return code;
    }
    if (int32_t code = text_copy_object(source, &id)) return code;
    if (!automatic) return 0;
    vm_push_pointer(L, id.handle);
    return 1;
}
