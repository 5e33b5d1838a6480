// The transition engine: fx_run prepares one effect (the output check, the
// random draw, the object's new image, the old image behind it, the choice
// between normal and real-time layer mode) and drives its renderer
// synchronously or hands it to an asynchronous drawing run; the finish and
// free functions give back every lock count, saved layer image and owned
// image on every path, successful or not.
#include "layers/transitions/fx_engine.h"

#include <algorithm>
#include <cstring>

#include "engine/vm.h"
#include "graphics/async_draw.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

namespace {

bool is_layer_effect(int32_t type) {
    return type == FX_OBJECT_SHOW_LAYER || type == FX_OBJECT_HIDE_LAYER ||
           type == FX_OBJECT_REMOVE_LAYER;
}

bool is_scroll(int32_t effect) {
    return effect >= 47 && effect <= 54;
}

uint32_t effect_flags(int32_t effect) {
    return effect >= 0 && effect < FX_EFFECT_COUNT ? g_fx_effects[effect].flags : 0;
}

kvObjectId current_bgpic_id() {
    return g_current_bgpic ? gfx_bgpic_id(g_current_bgpic) : kvObjectId{0, nullptr};
}

// Step 3: what a selected output lets through.
int32_t check_output(const kvFxState* s) {
    const bool same = rt_same_object_id(s->object_id, current_bgpic_id());
    switch (g_output_state.output_kind) {
    case KV_OUTPUT_BGPIC:
        return s->object_type == FX_OBJECT_BGPIC && same ? 0 : KV_ERR_SELECT_BGPIC_ACTIVE;
    case KV_OUTPUT_BRUSH:
        return s->object_type == FX_OBJECT_BRUSH && same ? 0 : KV_ERR_SELECT_BRUSH_ACTIVE;
    case KV_OUTPUT_MASK:
        return s->object_type == FX_OBJECT_BRUSH && same ? 0 : KV_ERR_SELECT_MASK_ACTIVE;
    case KV_OUTPUT_ALPHA:
        return s->object_type == FX_OBJECT_BRUSH && same ? 0 : KV_ERR_SELECT_ALPHA_ACTIVE;
    default: return 0;
    }
}

int32_t display_width() {
    return g_current_bgpic ? g_current_bgpic->current_width : 0;
}
int32_t display_height() {
    return g_current_bgpic ? g_current_bgpic->current_height : 0;
}

struct Box {
    int32_t x, y, w, h;
};

// The object's rectangle cut to the display; false when nothing is left.
bool visible_box(const kvFxState* s, Box* out) {
    const int64_t left = std::max(s->x, 0), top = std::max(s->y, 0);
    const int64_t right = std::min<int64_t>(int64_t(s->x) + s->width, display_width());
    const int64_t bottom = std::min<int64_t>(int64_t(s->y) + s->height, display_height());
    if (right <= left || bottom <= top) return false;
    *out = {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    return true;
}

// A new bitmap of the object's size holding the display area behind it as
// the stack looks with the layer's kind set to 7 (skipped) or the layer
// hidden meanwhile; left as allocated (cleared to colour 0) where the
// object lies off the display. NULL when out of memory.
kvBitmap* area_behind(kvFxState* s, bool skip_kind) {
    kvBitmap* image = os_bitmap_alloc(s->width, s->height);
    if (!image) return nullptr;
    os_bitmap_fill_rect(image, 0, 0, s->width, s->height, 0);
    Box b;
    if (!visible_box(s, &b)) return image;
    // The composer draws at the same place, so it gets a display-sized
    // work bitmap.
    kvBitmap* work = os_bitmap_alloc(display_width(), display_height());
    if (!work) {
        os_bitmap_free(image);
        return nullptr;
    }
    kvLayer* layer = s->layer;
    const int32_t kind = layer ? layer->kind : 0, hidden = layer ? layer->hidden : 0;
    if (layer) {
        if (skip_kind)
            layer->kind = KV_LAYER_NOOBJECT;
        else
            layer->hidden = 1;
    }
    layer_redraw_rect(nullptr, work, b.x, b.y, b.w, b.h, 0, LAYER_REDRAW_NO_SPRITES);
    if (layer) {
        layer->kind = kind;
        layer->hidden = hidden;
    }
    os_blit(work, b.x, b.y, image, b.x - s->x, b.y - s->y, b.w, b.h, 0);
    os_bitmap_free(work);
    return image;
}

void free_new_image(kvFxState* s) {
    if (s->owns_bitmap && s->new_bitmap) os_bitmap_free(s->new_bitmap);
    if (s->owns_mask) os_mask_free(s->new_mask);
    if (s->owns_alpha) os_alpha_free(s->new_alpha);
    s->new_bitmap = nullptr;
    s->new_mask = nullptr;
    s->new_alpha = nullptr;
    s->owns_bitmap = s->owns_mask = s->owns_alpha = 0;
}

void drop_locks(kvFxState* s) {
    if (s->object_uses) {
        if (*s->object_uses > 0) --*s->object_uses;
        s->object_uses = nullptr;
    }
    if (s->layer_uses) {
        if (*s->layer_uses > 0) --*s->layer_uses;
        s->layer_uses = nullptr;
    }
}

// The layer this run added is taken out again (a failure or a rerun).
void remove_added_layer(kvFxState* s) {
    if (!s->added_layer || !s->layer) return;
    kvLayer* layer = s->layer;
    s->layer = nullptr;
    s->added_layer = 0;
    if (layer_position(layer) > 0) layer_remove(s->vm, layer, 0, nullptr);
}

// A failure once the state exists: everything given back, an added layer
// removed, the state freed.
int32_t fail(kvFxState* s, int32_t code) {
    drop_locks(s);
    if (s->layer_saved) fx_restore_layer_image(s);
    remove_added_layer(s);
    fx_free_state(s);
    return code;
}

// Step 8 for layers: the layer of that number made ready for the effect.
int32_t prepare_layer(kvFxState* s, int32_t number) {
    if (!g_output_state.layers_enabled) return KV_ERR_LAYERS_REQUIRED;
    kvLayer* layer = g_current_bgpic ? layer_get_nth(g_current_bgpic, number) : nullptr;
    if (!layer) return KV_ERR_LAYER_RANGE;
    if (!s->added_layer && layer->lock_count != 0) return KV_ERR_OBJECT_LOCKED;
    kvLayerImage* shown = layer->shown;
    if (!shown) return KV_ERR_WRONG_USAGE;
    s->layer = layer;
    layer->hidden = 0;
    layer->deferred = 0;
    ++layer->lock_count;
    s->layer_uses = &layer->lock_count;
    s->x = shown->drawn_x;
    s->y = shown->drawn_y;

    if (is_scroll(s->effect)) {
        kvLayerImage* t = layer->transformed ? layer->transformed : shown;
        s->x = t->drawn_x;
        s->y = t->drawn_y;
        s->width = t->drawn_width;
        s->height = t->drawn_height;
        s->layer_x = shown->x;
        s->layer_y = shown->y;
        return 0;
    }

    const uint32_t flags = effect_flags(s->effect);
    bool realtime = s->force_realtime || s->async || layer->transparency || layer->tint_level ||
                    gfx_display_scaling() || (s->hiding && (flags & FX_REALTIME_ON_HIDE));
    const int32_t x2 = shown->drawn_x + shown->drawn_width - 1;
    const int32_t y2 = shown->drawn_y + shown->drawn_height - 1;
    for (kvLayer* l = layer_first(g_current_bgpic); l && !realtime; l = layer_next(l)) {
        if (l == layer || !l->shown) continue;
        const kvLayerImage* o = l->shown;
        realtime = layer_rects_overlap(o->drawn_x, o->drawn_y, o->drawn_x + o->drawn_width - 1,
                                       o->drawn_y + o->drawn_height - 1, shown->drawn_x,
                                       shown->drawn_y, x2, y2);
    }
    s->realtime = realtime;

    if (!s->hiding || realtime) {
        kvBitmap* b = nullptr;
        kvMask* m = nullptr;
        kvAlphaPlane* a = nullptr;
        int32_t w = 0, h = 0;
        if (int32_t code = layer_get_source_image(layer, shown, &b, &m, &a, &w, &h)) return code;
        if (!b) return KV_ERR_WRONG_USAGE;
        s->new_bitmap = b;
        s->new_mask = m;
        s->new_alpha = a;
        s->width = w;
        s->height = h;
        const bool part = layer->kind == KV_LAYER_BRUSHPART || layer->kind == KV_LAYER_BGPICPART;
        if (part && !shown->bitmap &&
            (shown->part_x || shown->part_y || shown->drawn_width != w ||
             shown->drawn_height != h)) {
            kvBitmap* pb = nullptr;
            kvMask* pm = nullptr;
            kvAlphaPlane* pa = nullptr;
            if (int32_t code = gfx_copy_image_part(b, m, a, shown->part_x, shown->part_y,
                                                   shown->drawn_width, shown->drawn_height, &pb,
                                                   m ? &pm : nullptr, a ? &pa : nullptr))
                return code;
            s->new_bitmap = pb;
            s->new_mask = pm;
            s->new_alpha = pa;
            s->owns_bitmap = 1;
            s->owns_mask = pm != nullptr;
            s->owns_alpha = pa != nullptr;
            s->width = shown->drawn_width;
            s->height = shown->drawn_height;
        }
    }

    if (realtime) {
        const int32_t w = s->width, h = s->height;
        const bool with_alpha = s->new_alpha || (flags & FX_ALPHA_REALTIME);
        kvBitmap* bitmap = os_bitmap_alloc(w, h);
        kvAlphaPlane* alpha = bitmap && with_alpha ? os_alpha_alloc(w, h, 1) : nullptr;
        kvMask* mask = bitmap && !with_alpha ? os_mask_alloc(bitmap, w, h, 1) : nullptr;
        if (!bitmap || (!alpha && !mask)) {
            if (bitmap) os_bitmap_free(bitmap);
            return KV_ERR_OUT_OF_MEMORY;
        }
        layer->no_transform = 1;
        s->saved_image = {};
        std::memcpy(&s->saved_image, shown, offsetof(kvLayerImage, part_x));
        if (layer->kind == KV_LAYER_BRUSHPART || layer->kind == KV_LAYER_BGPICPART) {
            s->saved_part_x = shown->part_x;
            s->saved_part_y = shown->part_y;
            shown->part_x = shown->part_y = 0;
        }
        s->layer_saved = 1;
        shown->bitmap = bitmap;
        shown->mask = mask;
        shown->alpha = alpha;
        shown->drawn_width = w;
        shown->drawn_height = h;
        if (s->hiding && !(flags & FX_ALPHA_REALTIME))
            gfx_blit_image(s->new_bitmap, 0, 0, bitmap, mask, alpha, 0, 0, w, h, w, h, w, h,
                           s->new_mask, s->new_alpha, 0);
        return 0;
    }

    if (s->hiding) {
        // What the area looks like without the layer, as the new image.
        s->width = shown->drawn_width;
        s->height = shown->drawn_height;
        kvBitmap* image = area_behind(s, true);
        if (!image) return KV_ERR_OUT_OF_MEMORY;
        s->new_bitmap = image;
        s->owns_bitmap = 1;
    }
    return 0;
}

// Step 8 for the objects that are not layers.
int32_t prepare_object(kvFxState* s) {
    kvState* L = s->vm;
    const bool layers = g_output_state.layers_enabled != 0;
    switch (s->object_type) {
    case FX_OBJECT_BGPIC: {
        kvBGPic* b = nullptr;
        if (int32_t code = gfx_find_bgpic(s->object_id, &b, 0)) return code;
        if (b->transparent != -1 || (g_current_bgpic && g_current_bgpic->transparent != -1))
            return KV_ERR_WRONG_USAGE;
        kvBitmap* picture = nullptr;
        kvBitmap* old = nullptr;
        if (int32_t code = gfx_show_bgpic(L, s->object_id, s->display_x, s->display_y,
                                          s->display_fullscreen, 1, &picture, &old))
            return code;
        s->new_bitmap = picture;
        s->owns_bitmap = 1;
        s->old_display = old;
        s->width = b->current_width;
        s->height = b->current_height;
        s->x = s->y = 0;
        // The effect starts from what the window shows; the old display
        // may be of another size than the new one.
        for (kvBitmap* display : {g_display_bitmap, g_compose_bitmap})
            if (old && display)
                fx_blit_clipped(old, 0, 0, display, 0, 0, old->width, old->height, old->width,
                                old->height, display->width, display->height);
        return 0;
    }
    case FX_OBJECT_BRUSH: {
        kvBrush* b = nullptr;
        if (int32_t code = gfx_find_brush(s->object_id, &b, 0)) return code;
        if (!b->bitmap) return KV_ERR_WRONG_USAGE;
        ++b->lock_count;
        s->object_uses = &b->lock_count;
        s->x = gfx_resolve_x(s->x, b->width, 0);
        s->y = gfx_resolve_y(s->y, b->height, 0);
        if (layers) {
            if (int32_t code = gfx_add_object_layer(
                    L, KV_LAYER_BRUSH, s->object_id, 0, 0, s->x, s->y, b->width, b->height, nullptr,
                    nullptr, nullptr, nullptr, -1, LAYER_HIDDEN | LAYER_SCALE))
                return code;
            s->added_layer = 1;
            return prepare_layer(s, layer_count(g_current_bgpic));
        }
        s->new_bitmap = b->bitmap;
        s->new_mask = b->mask;
        s->new_alpha = b->alpha;
        s->width = b->width;
        s->height = b->height;
        return 0;
    }
    case FX_OBJECT_TEXTOBJECT: {
        kvTextObject* t = nullptr;
        if (int32_t code = text_find_object(s->object_id, &t, 0)) return code;
        if (!t->bitmap) return KV_ERR_WRONG_USAGE;
        ++t->lock_count;
        s->object_uses = &t->lock_count;
        const int32_t x = gfx_resolve_x(s->x, t->width, 0);
        const int32_t y = gfx_resolve_y(s->y, t->height, 0);
        if (layers) {
            if (int32_t code =
                    text_add_layer(L, KV_LAYER_TEXTOBJECT, s->object_id, x, y, t->width, t->height,
                                   t->width, t->height, nullptr, nullptr, nullptr, nullptr, t->data,
                                   -1, LAYER_HIDDEN | LAYER_SCALE))
                return code;
            s->added_layer = 1;
            return prepare_layer(s, layer_count(g_current_bgpic));
        }
        s->x = x + t->offset_x;
        s->y = y + t->offset_y;
        s->new_bitmap = t->bitmap;
        s->new_mask = t->mask;
        s->new_alpha = t->alpha;
        s->width = t->width;
        s->height = t->height;
        return 0;
    }
    case FX_OBJECT_BGPICPART: {
        kvBGPic* b = nullptr;
        if (int32_t code = gfx_find_bgpic(s->object_id, &b, 0)) return code;
        ++b->lock_count;
        s->object_uses = &b->lock_count;
        kvDisplayOptions options = {};
        kvBitmap* part = nullptr;
        int32_t owned = 0;
        const int32_t before = layers && g_current_bgpic ? layer_count(g_current_bgpic) : 0;
        if (int32_t code = gfx_display_object(L, nullptr, -1, nullptr, KV_OBJECT_BGPICPART,
                                              s->object_id, 0, s->part_x, s->part_y, s->x, s->y,
                                              s->width, s->height, s->layers_option, &options,
                                              &part, &owned, GFX_SHOW_HIDDEN | GFX_SHOW_NO_REDRAW))
            return code;
        if (layers && g_current_bgpic && layer_count(g_current_bgpic) > before) {
            if (part && owned) os_bitmap_free(part);
            s->added_layer = 1;
            return prepare_layer(s, layer_count(g_current_bgpic));
        }
        if (!part) return KV_ERR_WRONG_USAGE;
        s->new_bitmap = part;
        s->owns_bitmap = owned;
        s->x = gfx_resolve_x(s->x, s->width, 0);
        s->y = gfx_resolve_y(s->y, s->height, 0);
        return 0;
    }
    default:
        if (is_layer_effect(s->object_type)) return prepare_layer(s, s->object_id.number);
        return KV_ERR_WRONG_USAGE;
    }
}

// Step 10: a masked or alpha image drawn once onto what lies behind it.
int32_t flatten(kvFxState* s) {
    kvBitmap* image = area_behind(s, true);
    if (!image) return KV_ERR_OUT_OF_MEMORY;
    gfx_blit_output(s->new_bitmap, 0, 0, image, 0, 0, s->width, s->height, s->width, s->height,
                    s->width, s->height, GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES | GFX_BLIT_AS_IMAGE,
                    s->new_mask, s->new_alpha);
    free_new_image(s);
    s->new_bitmap = image;
    s->owns_bitmap = 1;
    return 0;
}

// The end of an effect that ran to its last frame (or was ended by a quit
// request): the layer gets its real image back, the lock counts go, a hide
// hides and a remove removes.
void finish(kvFxState* s) {
    if (s->layer_saved) fx_restore_layer_image(s);
    drop_locks(s);
    kvLayer* layer = s->layer;
    if (!layer) return;
    if (s->object_type == FX_OBJECT_HIDE_LAYER) {
        layer->hidden = 1;
        const kvLayerImage* shown = layer->shown;
        if (shown && !s->realtime)
            layer_redraw_display_rect(shown->drawn_x, shown->drawn_y, shown->drawn_width,
                                      shown->drawn_height);
        else
            layer_redraw_moved(layer, nullptr);
    } else if (s->object_type == FX_OBJECT_REMOVE_LAYER) {
        s->layer = nullptr;
        layer_remove(s->vm, layer, 0, nullptr);
    } else if (s->realtime) {
        layer_redraw_moved(layer, nullptr);
    }
    s->added_layer = 0;
}

// A resize during a synchronous effect (autoscale off): the command runs
// the effect again, so what this run changed in the stack is undone. A
// layer this run added goes in any case (a rerun adds it again: one layer,
// not two); a shown, hidden or removed layer is put back as it was under
// layer scaling, where the resize rebuilt its image.
void abort_for_resize(kvFxState* s, kvFxState* caller) {
    s->aborted = 1;
    if (s->object_type == FX_OBJECT_BGPIC) return;
    caller->rerun = 1;
    kvLayer* layer = s->layer;
    if (!layer) return;
    if (s->added_layer) {
        if (s->realtime) {
            s->remove_on_restore = 1;
        } else {
            drop_locks(s);
            remove_added_layer(s);
        }
        return;
    }
    if (!g_output_state.layer_scale) return;
    if (is_scroll(s->effect)) {
        layer_redraw_changed(s->vm, layer, nullptr, s->layer_x, s->layer_y, 1);
    } else if (s->realtime) {
        s->reshow_on_restore = 1;
    } else {
        layer->hidden = s->object_type == FX_OBJECT_SHOW_LAYER ? 1 : 0;
        layer_redraw_changed(s->vm, layer, nullptr, FX_NOT_GIVEN, FX_NOT_GIVEN, 0);
    }
}

// The end of a BGPic transition: the new picture in the window and in both
// display bitmaps.
void show_new_picture(kvFxState* s) {
    if (!s->new_bitmap) return;
    os_blit(s->new_bitmap, 0, 0, nullptr, 0, 0, s->width, s->height, 1);
    for (kvBitmap* display : {g_display_bitmap, g_compose_bitmap})
        if (display)
            fx_blit_clipped(s->new_bitmap, 0, 0, display, 0, 0, s->width, s->height,
                            s->new_bitmap->width, s->new_bitmap->height, display->width,
                            display->height);
}

// The draw function of an asynchronous effect: one frame of its renderer.
int32_t async_frame(void* state, int32_t* done) {
    auto* s = static_cast<kvFxState*>(state);
    return s->render(s, done);
}

} // namespace

int32_t fx_step_from_speed(int32_t speed, int32_t size, int32_t normal_divisor,
                           int32_t fast_divisor, int32_t slow_divisor) {
    int32_t step = 1;
    if (speed > 0)
        step = speed;
    else if (speed == FX_SPEED_NORMAL && normal_divisor > 0)
        step = size / normal_divisor;
    else if (speed == FX_SPEED_FAST && fast_divisor > 0)
        step = size / fast_divisor;
    else if (speed == FX_SPEED_SLOW && slow_divisor > 0)
        step = size / slow_divisor;
    return step < 1 ? 1 : step;
}

void fx_blit_clipped(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination, int32_t dx,
                     int32_t dy, int32_t width, int32_t height, int32_t source_width,
                     int32_t source_height, int32_t destination_width, int32_t destination_height) {
    if (sx < 0) {
        width += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        height += sy;
        dy -= sy;
        sy = 0;
    }
    if (dx < 0) {
        width += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        height += dy;
        sy -= dy;
        dy = 0;
    }
    width = std::min({width, source_width - sx, destination_width - dx});
    height = std::min({height, source_height - sy, destination_height - dy});
    if (width <= 0 || height <= 0) return;
    os_blit(source, sx, sy, destination, dx, dy, width, height, 0);
}

void fx_read_options(kvState* L, int index, kvFxState* p) {
    p->effect = FX_EFFECT_RANDOM;
    p->speed = FX_SPEED_NORMAL;
    p->parameter = FX_PARAMETER_RANDOM;
    p->undo_level = 1;
    struct Field {
        const char* key;
        int32_t* value;
    };
    const Field fields[] = {
        {"type", &p->effect},
        {"speed", &p->speed},
        {"parameter", &p->parameter},
        {"undolevel", &p->undo_level},
        {"dx", &p->x},
        {"dy", &p->y},
        {"layers", &p->layers_option},
        {"forcerealtimelayers", &p->force_realtime},
        {"async", &p->async},
    };
    for (const Field& f : fields) {
        vm_push_string(L, f.key);
        vm_get_table(L, index);
        const int top = vm_get_top(L);
        if (vm_type(L, top) != KV_TNIL)
            *f.value = rt_trunc32(arg_check_field_number(L, top, f.key));
        vm_set_top(L, top - 1);
    }
}

void fx_restore_layer_image(kvFxState* s) {
    kvLayer* layer = s->layer;
    s->layer_saved = 0;
    if (!layer || !layer->shown) return;
    kvLayerImage* shown = layer->shown;
    if (shown->bitmap) os_bitmap_free(shown->bitmap);
    os_mask_free(shown->mask);
    os_alpha_free(shown->alpha);
    std::memcpy(shown, &s->saved_image, offsetof(kvLayerImage, part_x));
    if (layer->kind == KV_LAYER_BRUSHPART || layer->kind == KV_LAYER_BGPICPART) {
        shown->part_x = s->saved_part_x;
        shown->part_y = s->saved_part_y;
    }
    layer->no_transform = 0;
    if (s->remove_on_restore) {
        s->remove_on_restore = 0;
        s->layer = nullptr;
        s->added_layer = 0;
        if (s->layer_uses) {
            if (*s->layer_uses > 0) --*s->layer_uses;
            s->layer_uses = nullptr;
        }
        layer_remove(s->vm, layer, 0, nullptr);
        return;
    }
    if (s->reshow_on_restore) {
        s->reshow_on_restore = 0;
        layer->hidden = 1;
        layer_redraw_changed(s->vm, layer, nullptr, FX_NOT_GIVEN, FX_NOT_GIVEN, 0);
        layer_rebuild_shown(s->vm, layer, g_output_state.smooth_scale);
        layer->hidden = s->object_type == FX_OBJECT_SHOW_LAYER ? 1 : 0;
        layer_redraw_changed(s->vm, layer, nullptr, FX_NOT_GIVEN, FX_NOT_GIVEN, 0);
    }
}

void fx_finish_async(void* state) {
    auto* s = static_cast<kvFxState*>(state);
    finish(s);
    if (s->object_type == FX_OBJECT_BGPIC && !s->aborted) os_display_snapshot();
}

void fx_free_state(void* state) {
    auto* s = static_cast<kvFxState*>(state);
    if (!s) return;
    drop_locks(s);
    if (s->layer_saved) fx_restore_layer_image(s);
    if (s->private_data) {
        if (s->cleanup) s->cleanup(s);
        os_free(s->private_data);
        s->private_data = nullptr;
    }
    free_new_image(s);
    if (s->old_bitmap && s->old_bitmap != s->old_display) os_bitmap_free(s->old_bitmap);
    if (s->old_display) os_bitmap_free(s->old_display);
    os_free(s);
}

int32_t fx_run(kvFxState* params) {
    // 1. The running state is a copy: the caller's record keeps its values
    // for a rerun.
    auto* s = static_cast<kvFxState*>(os_alloc(sizeof(kvFxState), 0));
    if (!s) return KV_ERR_OUT_OF_MEMORY;
    *s = *params;
    s->render = nullptr;
    s->cleanup = nullptr;
    s->private_data = nullptr;
    s->layer = nullptr;
    s->new_bitmap = s->old_bitmap = s->old_display = nullptr;
    s->new_mask = nullptr;
    s->new_alpha = nullptr;
    s->owns_bitmap = s->owns_mask = s->owns_alpha = 0;
    s->layer_saved = s->realtime = s->aborted = s->added_layer = 0;
    s->reshow_on_restore = s->remove_on_restore = 0;
    s->object_uses = s->layer_uses = nullptr;
    kvState* L = s->vm;

    // 2, 3. Double buffering ends; a selected output lets only its own
    // object through.
    if (g_output_state.double_buffering) gfx_end_double_buffer();
    if (int32_t code = check_output(s)) return fail(s, code);

    // 4, 5. The random draw; BGPic-only effects on other objects run
    // effect 0. A random draw that lands on an effect no family draws yet
    // runs effect 0 too (see fx_effects.cpp).
    const bool bgpic = s->object_type == FX_OBJECT_BGPIC;
    bool drawn = false;
    if (s->effect == FX_EFFECT_RANDOM) {
        s->effect = fx_random_effect(bgpic);
        drawn = true;
    }
    if (!bgpic && (effect_flags(s->effect) & FX_BGPIC_ONLY)) s->effect = 0;

    // 6. The display is the output again.
    if (g_output_state.output_kind != KV_OUTPUT_DISPLAY) gfx_restore_display_output();

    // The effect id is checked before anything is prepared, so a wrong one
    // leaves the display, the layer stack and the lock counts as they were.
    if (s->effect < 0 || s->effect >= FX_EFFECT_COUNT || !g_fx_effects[s->effect].name)
        return fail(s, KV_ERR_WRONG_USAGE);
    if (!fx_family_of(s->effect)) {
        if (!drawn) return fail(s, KV_ERR_UNIMPLEMENTED_COMMAND);
        s->effect = 0;
    }

    // 7. Hides run the opposite direction.
    if (s->hiding) s->effect = fx_hiding_effect(s->effect);
    const uint32_t flags = effect_flags(s->effect);

    // 8. The object.
    if (int32_t code = prepare_object(s)) return fail(s, code);
    if (s->width < 1 || s->height < 1) return fail(s, KV_ERR_WRONG_USAGE);

    Box box;
    const bool visible = visible_box(s, &box);
    // 10. Flattening.
    if (!s->realtime && !bgpic && !(flags & FX_DRAWS_MASKED) && (s->new_mask || s->new_alpha) &&
        visible) {
        if (int32_t code = flatten(s)) return fail(s, code);
    }
    // 11. The old image.
    if (!s->realtime && (flags & FX_NEEDS_OLD)) {
        if (bgpic) {
            s->old_bitmap = s->old_display;
            s->old_display = nullptr;
        } else {
            const bool keep_layer = s->hiding && (flags & FX_OLD_KEEPS_LAYER);
            kvLayer* layer = keep_layer ? nullptr : s->layer;
            kvLayer* saved = s->layer;
            s->layer = layer;
            s->old_bitmap = area_behind(s, false);
            s->layer = saved;
            if (!s->old_bitmap) return fail(s, KV_ERR_OUT_OF_MEMORY);
        }
    }

    // 12. Where the pieces go.
    s->display_width = display_width();
    s->display_height = display_height();
    s->target = nullptr;
    s->present_scaled = gfx_display_scaling() ? 1 : 0;
    s->blit_flags = FX_BLIT_DISPLAY | (s->present_scaled ? uint32_t(FX_BLIT_NO_SHOW) : 0u);
    if (bgpic && g_output_state.layers_enabled) s->blit_flags |= FX_BLIT_PICTURE;

    // 13. The renderer.
    const kvFxFamily* family = fx_family_of(s->effect);
    s->render = family->render;
    s->cleanup = family->cleanup;

    // 14. Asynchronous: the run owns the state from here on.
    if (s->async) {
        kvAsyncDraw* job = nullptr;
        if (int32_t code = gfx_new_async_draw(KV_ASYNC_TRANSITION, async_frame, fx_finish_async,
                                              fx_free_state, s, &job))
            return fail(s, code);
        vm_push_pointer(L, job->id_handle);
        return 1;
    }

    // 15. Synchronous: one frame per display frame until done.
    int32_t width = display_width(), height = display_height();
    int32_t result = 0;
    bool finished = false;
    for (;;) {
        if (os_pump_events(L)) {
            finished = true; // a quit request ends the effect at once
            break;
        }
        if (display_width() != width || display_height() != height) {
            if (g_output_state.autoscale) {
                width = display_width();
                height = display_height();
            } else {
                abort_for_resize(s, params);
                break;
            }
        }
        int32_t done = 0;
        if (int32_t code = s->render(s, &done)) {
            result = code;
            break;
        }
        gfx_wait_frame(L);
        if (done) {
            finished = true;
            break;
        }
    }
    if (result) return fail(s, result);
    // 16, 17. The end.
    if (finished) finish(s);
    if (bgpic && !s->aborted) {
        show_new_picture(s);
        // A new background picture in full is a scene of the applet: a
        // still of it where the host keeps stills.
        os_display_snapshot();
    }
    fx_free_state(s);
    return 0;
}

// ---- What renderers draw with -------------------------------------------

void* fx_private(kvFxState* s, int64_t size) {
    if (!s->private_data) s->private_data = os_alloc(size, 1);
    return s->private_data;
}

void fx_draw_piece(kvFxState* s, kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha,
                   int32_t source_width, int32_t source_height, int32_t sx, int32_t sy, int32_t dx,
                   int32_t dy, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    if (s->realtime) {
        kvLayerImage* shown = s->layer ? s->layer->shown : nullptr;
        if (!shown) return;
        gfx_blit_image(source, sx, sy, shown->bitmap, shown->mask, shown->alpha, dx, dy, width,
                       height, source_width, source_height, s->width, s->height, mask, alpha,
                       s->hiding ? GFX_IMAGE_CLEAR : 0);
        return;
    }
    gfx_blit_output(source, sx, sy, s->target, s->x + dx, s->y + dy, width, height, source_width,
                    source_height, s->display_width, s->display_height, int32_t(s->blit_flags),
                    mask, alpha);
}

void fx_draw_new(kvFxState* s, int32_t sx, int32_t sy, int32_t width, int32_t height) {
    // Cut to the image: a piece never reaches outside the object.
    if (sx < 0) {
        width += sx;
        sx = 0;
    }
    if (sy < 0) {
        height += sy;
        sy = 0;
    }
    width = std::min(width, s->width - sx);
    height = std::min(height, s->height - sy);
    if (width <= 0 || height <= 0) return;
    fx_draw_piece(s, s->new_bitmap, s->new_mask, s->new_alpha, s->width, s->height, sx, sy, sx, sy,
                  width, height);
}

void fx_frame_tail(kvFxState* s) {
    if (s->realtime) {
        if (s->layer) layer_redraw_moved(s->layer, nullptr);
    } else if (s->present_scaled && g_compose_bitmap) {
        os_blit(g_compose_bitmap, 0, 0, nullptr, 0, 0, s->display_width, s->display_height, 1);
    }
}
