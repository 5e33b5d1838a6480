// DisplayBGPic and the display picture: making a BGPic the content of the
// display (resizing or rescaling, shaping and moving the window, ending
// double buffering and selections, dropping the old picture's sprites and
// asynchronous jobs), and rebuilding the display bitmaps after a change.
#include "graphics/bgpic/bgpic.h"

#include "engine/vm.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "graphics/sprite/sprite_instances.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"

#include <algorithm>
#include <cstdio>

namespace {

// Puts a BGPic on the display and keeps the display bitmap, the composition bitmap and
// g_output_state in step with it. gfx_show_bgpic first makes the checks that can refuse the
// picture, then ends buffering, selections and asynchronous runs, rebuilds the bitmaps, draws to
// the window and finally records the new BGPic. The display bitmap holds the bare picture, while
// the composition bitmap receives it with layers and sprites. Layer scaling resizes the picture
// itself; display scaling leaves it alone and changes the factors.
constexpr int32_t kNoPosition = 100000;

// A table key read as a number into the value (nil keeps it).
void read_number_field(kvState* L, int index, const char* key, int32_t* value) {
    // Pushing the key moves the stack top, so index must be counted from the bottom of the stack.
    // The last line drops the value again and leaves the stack as it was.
    vm_push_string(L, key);
    vm_get_table(L, index);
    if (vm_type(L, -1) != KV_TNIL) *value = rt_trunc32(arg_check_field_number(L, -1, key));
    vm_set_top(L, vm_get_top(L) - 1);
}

bool any_layer_or_sprite(const kvBGPic* b) {
    return layer_first(b) || b->sprites;
}

// The old display as composed, into a new bitmap of its current size.
kvBitmap* copy_old_display(kvBGPic* old) {
    kvBitmap* copy = os_bitmap_alloc(old->current_width, old->current_height);
    // A null result means the copy could not be allocated, which the caller reports as out of
    // memory.
    if (!copy || !g_compose_bitmap) return copy;
    layer_redraw_rect(old, g_compose_bitmap, 0, 0, old->current_width, old->current_height, 0, 0);
    os_blit(g_compose_bitmap, 0, 0, copy, 0, 0,
            std::min(old->current_width, g_compose_bitmap->width),
            std::min(old->current_height, g_compose_bitmap->height), 0);
    return copy;
}

} // namespace

void gfx_read_display_pos_table(kvState* L, int index, int32_t* x, int32_t* y,
                                int32_t* fullscreen) {
    *x = *y = kNoPosition;
    *fullscreen = -1;
    // With no table at that position the defaults stay: DisplayBGPic with one argument has a stack
    // top of 1, not 2, and returns here.
    if (vm_get_top(L) != index || vm_type(L, index) != KV_TTABLE) return;
    read_number_field(L, index, "x", x);
    read_number_field(L, index, "y", y);
    read_number_field(L, index, "fullscreen", fullscreen);
}

int32_t gfx_rescale_display_bgpic(kvState* L, kvBGPic* b, int32_t width, int32_t height,
                                  int32_t smooth) {
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    // The loaded picture is the source each time, so repeated rescaling does not degrade the
    // image. The unscaled pair is not touched and stays the reference for the factors.
    if (int32_t code = gfx_scale_image(b->loaded_bitmap, b->loaded_mask, nullptr, 0, 0, nullptr,
                                       b->loaded_width, b->loaded_height, width, height, smooth,
                                       &bitmap, &mask, nullptr))
        return code;
    kvBitmap* old_bitmap = b->current_bitmap;
    kvMask* old_mask = b->current_mask;
    b->current_bitmap = bitmap;
    b->current_mask = mask;
    b->current_width = width;
    b->current_height = height;
    // The new pair is already in place, so the old one is freed unless the loaded or unscaled pair
    // still shares it.
    gfx_release_bgpic_pair(b, old_bitmap, old_mask);
    kvOutputState& o = g_output_state;
    o.scale_width = width;
    o.scale_height = height;
    // The factors lead from script coordinates to display pixels: an unscaled width of 320 shown
    // at 640 gives 2.0. They are set before the layers are rescaled.
    o.x_factor = double(width) / b->unscaled_width;
    o.y_factor = double(height) / b->unscaled_height;
    return layer_rescale_all(L, b, o.smooth_scale);
}

int32_t gfx_build_display_picture(kvState*, kvBGPic* b, int32_t reallocate) {
    if (reallocate) {
        // Pointers to either bitmap taken before this call are invalid afterwards, so anything
        // needed from the old display has to be copied first.
        if (g_display_bitmap) os_bitmap_free(g_display_bitmap);
        if (g_compose_bitmap) os_bitmap_free(g_compose_bitmap);
        g_display_bitmap = os_bitmap_alloc(b->current_width, b->current_height);
        g_compose_bitmap = os_bitmap_alloc(b->current_width, b->current_height);
        if (!g_display_bitmap || !g_compose_bitmap) return KV_ERR_OUT_OF_MEMORY;
        // Where a shaped picture's mask is clear the bitmaps stay black.
        if (b->transparent != -1) {
            os_bitmap_fill_rect(g_display_bitmap, 0, 0, b->current_width, b->current_height, 0);
            os_bitmap_fill_rect(g_compose_bitmap, 0, 0, b->current_width, b->current_height, 0);
        }
    }
    // Nothing to copy without a display bitmap, or while the picture is still pending and has no
    // bitmap of its own.
    if (!g_display_bitmap || !b->current_bitmap) return 0;
    // Without reallocation the display bitmap may have another size than the picture, so the copy
    // is limited to the smaller of the two.
    const int32_t w = std::min(b->current_width, g_display_bitmap->width);
    const int32_t h = std::min(b->current_height, g_display_bitmap->height);
    const bool masked = b->transparent != -1 && b->current_mask;
    auto copy = [&](kvBitmap* target) {
        if (masked)
            os_blit_masked(b->current_bitmap, 0, 0, os_display_shape_prefill(target, target, w, h),
                           0, 0, w, h, b->current_mask);
        else
            os_blit(b->current_bitmap, 0, 0, target, 0, 0, w, h, 0);
    };
    copy(g_display_bitmap);
    if (gfx_display_scaling() && g_compose_bitmap) copy(g_compose_bitmap);
    return 0;
}

kvBitmap* gfx_display_picture_source(kvBGPic* b) {
    // A picture without layers and sprites needs no composition. The result is one of the global
    // bitmaps in both cases, so the caller must not free it.
    if (!any_layer_or_sprite(b) || !g_compose_bitmap) return g_display_bitmap;
    layer_redraw_rect(b, g_compose_bitmap, 0, 0, b->current_width, b->current_height, 0,
                      LAYER_REDRAW_FROM_DISPLAY);
    return g_compose_bitmap;
}

void gfx_reset_sprite_clips() {
    const kvBGPic* d = g_output_state.display_bgpic;
    if (!d) return;
    // These start values lose against ordinary coordinates, and any prevents a redraw with them
    // when no sprite had a clip region.
    int32_t left = 10000, top = 10000, right = -10000, bottom = -10000;
    bool any = false;
    for (kvSpriteInstance* s = d->sprites; s; s = s->next) {
        if (!s->clip) continue;
        s->clip = nullptr;
        any = true;
        // Collects one rectangle around the affected sprites. Sprites of 32 x 32 at 10,20 and 16 x
        // 16 at 100,50 give right 116 and bottom 66, so 106 x 46 pixels at 10,20 are redrawn once.
        left = std::min(left, s->x);
        top = std::min(top, s->y);
        right = std::max(right, s->x + s->width);
        bottom = std::max(bottom, s->y + s->height);
    }
    if (any) layer_redraw_display_rect(left, top, right - left, bottom - top);
}

int32_t gfx_show_bgpic(kvState* L, const kvObjectId& id, int32_t x, int32_t y, int32_t,
                       int32_t keep, kvBitmap** new_picture, kvBitmap** old_picture) {
    kvOutputState& o = g_output_state;
    // One given coordinate is enough to count as a position; the other then keeps the window's
    // present value.
    bool position = !(x == kNoPosition && y == kNoPosition);
    kvBGPic* b = nullptr;
    if (int32_t code = gfx_find_bgpic(id, &b, 0)) return code;
    // This check and the size checks below come before buffering, sprites and runs are ended, so a
    // refusal leaves those going.
    if (b->transparent != -1 && os_get_attr(nullptr, KV_ATTR_DISPLAY_HIDDEN))
        return KV_ERR_DISPLAY_MINIMIZED;
    if (gfx_layer_scaling()) {
        // The picture already has the scale size, so its bitmap is kept. The factors still need
        // setting, because they depend on the unscaled size of this BGPic: 400 shown at 800 gives
        // 2.0.
        if (b->current_width == o.scale_width && b->current_height == o.scale_height) {
            o.x_factor = double(o.scale_width) / b->unscaled_width;
            o.y_factor = double(o.scale_height) / b->unscaled_height;
        } else if (int32_t code = gfx_rescale_display_bgpic(L, b, o.scale_width, o.scale_height,
                                                            o.smooth_scale)) {
            return code;
        }
    } else if (gfx_display_scaling()) {
        o.x_factor = double(o.scale_width) / b->unscaled_width;
        o.y_factor = double(o.scale_height) / b->unscaled_height;
    } else {
        // A coordinate that was not given is tested as centred, because kNoPosition itself is not
        // a real place on the screen.
        const int32_t fx = x == kNoPosition ? KV_SPECIAL_CENTER : x;
        const int32_t fy = y == kNoPosition ? KV_SPECIAL_CENTER : y;
        if (!os_display_fits(L, fx, fy, b->current_width, b->current_height)) {
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", int(b->current_width),
                          int(b->current_height));
            rt_set_error_text(size);
            return KV_ERR_CHANGE_DISPLAY_SIZE;
        }
    }
    // A brush selection pauses double buffering: it ends here too.
    if (o.double_buffering || o.double_buffer_paused) {
        if (o.double_buffer_paused) {
            o.double_buffer_paused = 0;
            o.double_buffering = 1;
        }
        gfx_end_double_buffer();
    }
    // Going back to the displayed BGPic makes current below mean the old display picture and not a
    // selected one.
    if (o.output_kind != KV_OUTPUT_DISPLAY) {
        o.output_kind = KV_OUTPUT_DISPLAY;
        o.output_bitmap = nullptr;
        g_current_bgpic = o.display_bgpic;
    }
    gfx_restore_display_text_state();
    kvBGPic* current = g_current_bgpic;
    // The sprites go before the copy is taken, so the old picture handed back is drawn from its
    // layers.
    if (current) gfx_clear_bgpic_sprites(current);
    // Each run draws into the output that was current when it was made, which is about to be
    // replaced.
    gfx_free_async_draws();
    kvBitmap* old_copy = nullptr;
    if (keep && current) {
        old_copy = copy_old_display(current);
        if (!old_copy) return KV_ERR_OUT_OF_MEMORY;
    }
    // Captures old_copy by reference, so it frees the bitmap held at the time of the failure, even
    // after the scaled copy has replaced the first one. The scaled mask is passed in because it
    // may already be gone.
    auto fail = [&](int32_t code, kvMask* scaled) {
        if (old_copy) os_bitmap_free(old_copy);
        os_mask_free(scaled);
        return code;
    };
    if (current) {
        current->clip = nullptr;
        // From one shaped picture to another no clearing is needed, as the new shape is set
        // further down.
        if (current->transparent != -1 && b->transparent == -1) os_display_clear_shape();
    }
    for (kvLayer* l = layer_first(b); l; l = layer_next(l))
        l->deferred = 0;
    kvMask* shape = nullptr;
    kvMask* scaled_shape = nullptr;
    int32_t shape_width = b->current_width, shape_height = b->current_height;
    if (b->transparent != -1) {
        // Display scaling leaves current_mask at picture size while the window has the scale size,
        // so a separate mask is made. shape just borrows its pointer; scaled_shape marks the one
        // that has to be freed here.
        if (gfx_display_scaling() && b->loaded_mask) {
            kvBitmap* dropped = nullptr;
            if (int32_t code = gfx_scale_image(b->loaded_bitmap, b->loaded_mask, nullptr, 0, 0,
                                               nullptr, b->loaded_width, b->loaded_height,
                                               o.scale_width, o.scale_height, o.smooth_scale,
                                               &dropped, &scaled_shape, nullptr))
                return fail(code, nullptr);
            if (dropped) os_bitmap_free(dropped);
            shape = scaled_shape;
            shape_width = o.scale_width;
            shape_height = o.scale_height;
        } else {
            shape = b->current_mask;
        }
        if (int32_t code = os_display_shape_prepare(shape, shape_width, shape_height))
            return fail(code, scaled_shape);
    }
    const bool scaling = gfx_layer_scaling() || gfx_display_scaling();
    const bool same_size = current && current->current_width == b->current_width &&
                           current->current_height == b->current_height;
    if (!scaling && !same_size) {
        // A coordinate not given keeps the window's.
        os_display_set_box(L, x == kNoPosition ? g_window_left : x,
                           y == kNoPosition ? g_window_top : y, b->current_width, b->current_height,
                           1);
        // The box call has already placed the window, so the separate move further down is
        // skipped.
        position = false;
    }
    // Under layer scaling, or with equal sizes, the existing display bitmaps are kept and
    // refilled. The other branch replaces them at the new size.
    if (gfx_layer_scaling() || same_size) {
        if (int32_t code = gfx_build_display_picture(L, b, 0)) return fail(code, scaled_shape);
    } else {
        // The old copy is later drawn over the new picture's full area, so it is brought to that
        // size: from 320 x 240 to 640 x 480, for example.
        if (keep && old_copy) {
            kvBitmap* scaled = nullptr;
            if (int32_t code = gfx_scale_image(old_copy, nullptr, nullptr, 0, 0, nullptr,
                                               old_copy->width, old_copy->height, b->current_width,
                                               b->current_height, 0, &scaled, nullptr, nullptr))
                return fail(code, scaled_shape);
            os_bitmap_free(old_copy);
            old_copy = scaled;
        }
        if (int32_t code = gfx_build_display_picture(L, b, 1)) return fail(code, scaled_shape);
    }
    kvBitmap* source = g_display_bitmap;
    if (any_layer_or_sprite(b) && g_compose_bitmap) {
        layer_redraw_rect(b, g_compose_bitmap, 0, 0, b->current_width, b->current_height, 0,
                          LAYER_REDRAW_FROM_DISPLAY);
        source = g_compose_bitmap;
    }
    // With keep the window receives the old image, while the new one is handed to the caller
    // through new_copy.
    os_blit(keep && old_copy ? old_copy : source, 0, 0, nullptr, 0, 0, b->current_width,
            b->current_height, 1);
    if (position)
        os_display_move(x == kNoPosition ? g_window_left : x, y == kNoPosition ? g_window_top : y);
    kvBitmap* new_copy = nullptr;
    if (keep) {
        new_copy = os_bitmap_alloc(b->current_width, b->current_height);
        if (!new_copy) return fail(KV_ERR_OUT_OF_MEMORY, scaled_shape);
        os_blit(source, 0, 0, new_copy, 0, 0, b->current_width, b->current_height, 0);
    }
    g_current_bgpic = b;
    if (b->transparent != -1 && shape) {
        const int32_t code = os_display_set_shape(shape, shape_width, shape_height);
        // Freed and cleared right after use, so the common release below does not free it again
        // and the failure path passes null.
        os_mask_free(scaled_shape);
        scaled_shape = nullptr;
        if (code) {
            if (new_copy) os_bitmap_free(new_copy);
            return fail(code, nullptr);
        }
    }
    os_mask_free(scaled_shape);
    o.output_kind = KV_OUTPUT_DISPLAY;
    o.display_bgpic = b;
    o.output_bitmap = nullptr;
    // The margin is in unscaled coordinates, like the script's own: a picture 640 wide gives a
    // right margin of 639 at any display scale.
    rt_set_attributes(L, {{TAG_TEXT_CURSOR_X, 0},
                          {TAG_TEXT_CURSOR_Y, 0},
                          {TAG_MARGIN_LEFT, 0},
                          {TAG_MARGIN_RIGHT, b->unscaled_width - 1}});
    // Has to follow the assignments of g_current_bgpic and display_bgpic. Before them the old
    // picture would still count as in use, and a detached one would stay in memory.
    gfx_free_unused_bgpics();
    // Ownership of both copies passes to the caller here, and a copy nobody asked for is freed.
    // The old one is null if there was no BGPic before.
    if (keep) {
        if (new_picture)
            *new_picture = new_copy;
        else if (new_copy)
            os_bitmap_free(new_copy);
        if (old_picture)
            *old_picture = old_copy;
        else if (old_copy)
            os_bitmap_free(old_copy);
    }
    return 0;
}

int gfx_display_bgpic(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    int32_t x = 0, y = 0, fullscreen = 0;
    gfx_read_display_pos_table(L, 2, &x, &y, &fullscreen);
    return gfx_show_bgpic(L, id, x, y, fullscreen, 0, nullptr, nullptr);
}
