// Anim playback (anim_playback.h): reading the arguments, preparing the
// drawn rectangle and its background, the step that draws one frame, the
// synchronous loop, and the asynchronous run.
#include "graphics/anim/anim_playback.h"

#include "engine/vm.h"
#include "graphics/anim/anim.h"
#include "graphics/async_draw.h"
#include "graphics/brush/display_objects.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_wait.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <algorithm>

namespace {

// Milliseconds per frame of the named speeds, and per step of a number.
constexpr int32_t kNormalSpeed = -1, kFastSpeed = -2, kSlowSpeed = -3;
constexpr int32_t kNormalMs = 60, kSlowMs = 160, kMsPerStep = 20;
// The value by which a layer keeps its position.
constexpr int32_t kKeepPosition = 100000;
// Layers off: into the display bitmap, then shown.
constexpr int32_t kBlitFlags = GFX_BLIT_PERMANENT;

// A positive speed counts steps of 20 ms, so 5 gives 100 ms per frame. Zero, and negative values
// without a name, give 0, which means no waiting.
int32_t speed_ms(int32_t speed) {
    switch (speed) {
    case kNormalSpeed: return kNormalMs;
    case kFastSpeed: return 0;
    case kSlowSpeed: return kSlowMs;
    default: return speed < 0 ? 0 : speed * kMsPerStep;
    }
}

// 1500 ms becomes 1 second and 500000 microseconds. The argument must not be negative, which
// speed_ms ensures.
kvTimeVal ms_time(int32_t ms) {
    return {uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000};
}

// The microsecond difference may be negative, hence the signed arithmetic: from 1 s 900000 to 2 s
// 100000 is 1000 - 800 = 200 ms.
int64_t ms_between(const kvTimeVal& from, const kvTimeVal& to) {
    return (int64_t(to.seconds) - from.seconds) * 1000 + (int64_t(to.micros) - from.micros) / 1000;
}

// Clears the caller's pointer, so that preparing again and the final cleanup can both free the
// same field.
void free_bitmap(kvBitmap** bitmap) {
    if (*bitmap) os_bitmap_free(*bitmap);
    *bitmap = nullptr;
}

// Without a current BGPic the size is 0 by 0, which makes gfx_anim_prepare_background reject any
// rectangle.
void destination_size(int32_t* width, int32_t* height) {
    *width = g_current_bgpic ? g_current_bgpic->unscaled_width : 0;
    *height = g_current_bgpic ? g_current_bgpic->unscaled_height : 0;
}

// Layers: the playback's layer gets the current frame. Without a layer at
// its place (the layers engine kept none) there is nothing to change.
int32_t step_layer(kvAnimPlayback* p) {
    // The playback gives up its own lock on the layer while the frame is changed and takes it
    // again afterwards. layer_hold records whether a lock is held, so cleanup returns exactly what
    // was taken.
    if (kvLayer* layer = layer_get_nth(p->bgpic, p->layer_index); layer && p->layer_hold) {
        --layer->lock_count;
        p->layer_hold = 0;
    }
    kvLayer* layer = layer_get_nth(p->bgpic, p->layer_index);
    if (!layer) return 0;
    const int32_t code =
        layer_set_pos_frame(p->state, layer, kKeepPosition, kKeepPosition, p->current_frame, 0, 0);
    // The layer is looked up again by its index instead of trusting the old pointer. The lock is
    // retaken even when the change failed, before the code is returned.
    if (kvLayer* now = layer_get_nth(p->bgpic, p->layer_index)) {
        ++now->lock_count;
        p->layer_hold = 1;
    }
    return code;
}

// No layers: the frame straight into the output, or over the background.
int32_t step_direct(kvAnimPlayback* p) {
    kvAnim* anim = p->anim;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    // current_frame counts from 1 and gfx_anim_frame from 0. The frame is fetched at its stored
    // size, because scaling and rotation happen in one transform below.
    if (int32_t code = gfx_anim_frame(anim, p->current_frame - 1, 0, 1, &bitmap, &mask))
        return code;
    // What this step made and frees: a disk anim's frame, a transformed one.
    kvBitmap* made[2] = {anim->disk ? bitmap : nullptr, nullptr};
    kvMask* made_masks[2] = {anim->disk ? mask : nullptr, nullptr};
    kvAlphaPlane* made_alpha = nullptr;
    // Every exit from here on passes through this cleanup. A memory anim's own images are never
    // entered in the arrays, since they belong to the record and are needed for the next run.
    auto done = [&](int32_t code) {
        for (int i = 0; i < 2; ++i) {
            if (made[i]) os_bitmap_free(made[i]);
            os_mask_free(made_masks[i]);
        }
        os_alpha_free(made_alpha);
        return code;
    };
    // The size of the image drawn: the frame as stored, or transformed.
    int32_t image_w = anim->source_width, image_h = anim->source_height;
    if (p->transform) {
        const kvDisplayOptions& o = p->options;
        // A width or height of 0 in the options selects the anim's display size.
        const int32_t target_w = o.width ? o.width : anim->width,
                      target_h = o.height ? o.height : anim->height;
        kvBitmap* t = nullptr;
        kvMask* tm = nullptr;
        int32_t tx = 0, ty = 0;
        if (int32_t code = gfx_transform_image(bitmap, mask, nullptr, 0, 0, 0, 0,
                                               anim->source_width, anim->source_height, target_w,
                                               target_h, o.rotate, o.smoothscale, &t, &tm,
                                               &made_alpha, &tx, &ty, &image_w, &image_h))
            return done(code);
        // The transformed image takes over for drawing and goes into the second slot, so a disk
        // anim's original in the first slot is still freed.
        made[1] = bitmap = t;
        made_masks[1] = mask = tm;
    }
    int32_t dw = 0, dh = 0;
    destination_size(&dw, &dh);
    void* output = g_output_state.output_bitmap;
    if (p->with_background) {
        // Each frame starts again from the saved background; otherwise the previous frame would
        // show through the transparent parts. The result is composed off screen and reaches the
        // output in one blit.
        os_blit(p->background, 0, 0, p->work, 0, 0, p->width, p->height, 0);
        // Only the part beyond the clipped edge is drawn: a 100 pixel wide image at x = -30 has
        // clip_x 30 and leaves 70. The rectangle's own size limits it on the right and at the
        // bottom.
        const int32_t w = std::min(p->width, image_w - p->clip_x),
                      h = std::min(p->height, image_h - p->clip_y);
        if (w > 0 && h > 0) {
            if (mask)
                os_blit_masked(bitmap, p->clip_x, p->clip_y, p->work, 0, 0, w, h, mask);
            else if (made_alpha)
                gfx_blend_alpha_bitmap(bitmap, p->clip_x, p->clip_y, p->work, 0, 0, w, h,
                                       made_alpha);
            else
                os_blit(bitmap, p->clip_x, p->clip_y, p->work, 0, 0, w, h, 0);
        }
        gfx_blit_output(p->work, 0, 0, output, p->x, p->y, p->width, p->height, p->width, p->height,
                        dw, dh, kBlitFlags, nullptr, nullptr);
    } else {
        // Without a background the whole image is passed with its unclipped position, unlike the
        // composed rectangle above.
        gfx_blit_output(bitmap, 0, 0, output, p->frame_x, p->frame_y, image_w, image_h, image_w,
                        image_h, dw, dh, kBlitFlags, mask, nullptr);
    }
    return done(0);
}

// With 3 frames and times 2, passing frame 3 in run 1 goes back to frame 1 and starts run 2;
// passing it again sets done. The frame number then lies beyond the end, so no further step may
// follow. With times 0 this never ends.
void advance(kvAnimPlayback* p, int32_t* done) {
    if (++p->current_frame <= p->anim->frames) return;
    if (p->times != 0 && p->run >= p->times) {
        *done = 1;
        return;
    }
    p->current_frame = 1;
    ++p->run;
}

} // namespace

int32_t gfx_anim_prepare_background(kvAnimPlayback* p, int32_t x, int32_t y, int32_t width,
                                    int32_t height) {
    // Old bitmaps are released first, so the function can be called again when the BGPic changes
    // size.
    free_bitmap(&p->work);
    free_bitmap(&p->background);
    p->clip_x = p->clip_y = 0;
    // The part left of the BGPic is cut off and remembered: x = -30 with width 100 becomes x = 0,
    // width 70 and clip_x 30.
    if (x < 0) {
        p->clip_x = -x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        p->clip_y = -y;
        height += y;
        y = 0;
    }
    int32_t dw = 0, dh = 0;
    destination_size(&dw, &dh);
    // The subtraction is done in 64 bits so that an extreme position cannot overflow it.
    width = int32_t(std::min<int64_t>(width, int64_t(dw) - x));
    height = int32_t(std::min<int64_t>(height, int64_t(dh) - y));
    if (width < 1 || height < 1) return KV_ERR_WRONG_USAGE;
    p->x = x;
    p->y = y;
    p->width = width;
    p->height = height;
    if (!p->with_background) return 0;
    p->work = os_bitmap_alloc(width, height);
    p->background = os_bitmap_alloc(width, height);
    // If either bitmap is missing both are released, so the playback never keeps just one of the
    // pair.
    if (!p->work || !p->background) {
        free_bitmap(&p->work);
        free_bitmap(&p->background);
        return KV_ERR_OUT_OF_MEMORY;
    }
    // Saves whatever the display holds at this moment, so the first call has to come before a
    // frame has been drawn there.
    os_blit(g_display_bitmap, x, y, p->background, 0, 0, width, height, 0);
    return 0;
}

int32_t gfx_anim_play_step(void* playback, int32_t* done) {
    auto* p = static_cast<kvAnimPlayback*>(playback);
    kvTimeVal now;
    if (p->async) {
        os_time_now(&now);
        // A call that comes too early succeeds without drawing and leaves done alone, so the
        // script may call as often as it likes.
        if (os_time_cmp(&now, &p->next_time) < 0) return 0;
        const kvTimeVal step = ms_time(p->speed);
        // The next due time is counted from now, not from the missed one, so a late call does not
        // set off a burst of frames.
        p->next_time = now;
        os_time_add(&p->next_time, &step);
    }
    // A playback under layers keeps the BGPic of its layer.
    const int32_t code = p->bgpic ? step_layer(p) : step_direct(p);
    if (code) return code;
    if (!p->async) {
        // The wait follows the drawing and covers only what is left of the interval: at 60 ms per
        // frame with 45 ms passed, it waits 15.
        if (p->speed >= 1) {
            os_time_now(&now);
            const int64_t passed = ms_between(p->next_time, now);
            if (passed < p->speed) os_wait_ms_alt(p->state, int32_t(p->speed - passed));
        }
        os_time_now(&p->next_time);
    }
    // Reached only when the frame was drawn without an error, so a failed step does not move on to
    // the next frame.
    advance(p, done);
    return 0;
}

void gfx_free_anim_playback(void* playback) {
    auto* p = static_cast<kvAnimPlayback*>(playback);
    if (!p) return;
    // The hold counts are 0 or 1, so a playback whose setup failed early returns only the locks it
    // really took.
    if (p->anim) p->anim->lock_count -= p->anim_hold;
    // The layer may no longer exist by now; then there is no lock to return.
    if (p->layer_hold)
        if (kvLayer* layer = layer_get_nth(p->bgpic, p->layer_index))
            layer->lock_count -= p->layer_hold;
    free_bitmap(&p->work);
    free_bitmap(&p->background);
    os_free(p);
}

int32_t gfx_play_anim(kvState* L, const kvObjectId& id, int speed_index, int times_index,
                      int32_t* async) {
    *async = 0;
    const int32_t x = rt_trunc32(arg_opt_number(L, 2, 0)), y = rt_trunc32(arg_opt_number(L, 3, 0));
    int32_t speed = 0, times = 1, is_async = 0;
    kvDisplayOptions options = {0, 0, 0, 0, 1.0, 1.0};
    // The table form counts only when the table is the fourth and last argument. Display options
    // such as size and rotation can be given only this way.
    if (vm_get_top(L) == 4 && vm_type(L, 4) == KV_TTABLE) {
        speed = rt_opt_int_field(L, 4, "speed", 0);
        times = rt_opt_int_field(L, 4, "times", 1);
        is_async = rt_opt_int_field(L, 4, "async", 0);
        rt_check_display_options(L, 4, &options, 1, 0);
    } else {
        speed = rt_trunc32(arg_opt_number(L, speed_index, 0));
        times = rt_trunc32(arg_opt_number(L, times_index, 1));
    }
    if (int32_t code = gfx_refuse_selected_output()) return code;
    kvAnim* anim = nullptr;
    if (int32_t code = gfx_find_anim(id, &anim, 0)) return code;

    auto* p = static_cast<kvAnimPlayback*>(os_alloc(sizeof(kvAnimPlayback), 1));
    if (!p) return KV_ERR_OUT_OF_MEMORY;
    p->state = L;
    p->anim = anim;
    p->id = anim->id;
    // The playback keeps a plain pointer to the anim. The lock makes gfx_free_anim, and lookups
    // for a change, refuse it until the playback is freed. From here on, every failure must go
    // through fail to give the lock back.
    ++anim->lock_count;
    p->anim_hold = 1;
    auto fail = [&](int32_t code) {
        gfx_free_anim_playback(p);
        return code;
    };
    p->with_background = anim->transparent != -1;
    p->speed = speed_ms(speed);
    p->times = times;
    p->async = is_async != 0;
    p->options = options;
    p->frame_width = anim->width;
    p->frame_height = anim->height;
    p->frame_x = gfx_resolve_x(x, p->frame_width, 0);
    p->frame_y = gfx_resolve_y(y, p->frame_height, 0);
    p->current_frame = 1;
    p->run = 1;

    if (g_output_state.layers_enabled) {
        kvDisplayOptions shown = options;
        if (int32_t code =
                gfx_display_object(L, nullptr, -1, nullptr, KV_OBJECT_ANIM, p->id, 0, 0, 0,
                                   p->frame_x, p->frame_y, 0, 0, 0, &shown, nullptr, nullptr, 0))
            return fail(code);
        // A set bgpic is also what makes gfx_anim_play_step choose the layer path. The new layer
        // is taken to be the topmost, so its index equals the layer count; each step finds it
        // again by that index.
        p->bgpic = g_current_bgpic;
        p->layer_index = layer_count(p->bgpic);
        if (kvLayer* layer = layer_get_nth(p->bgpic, p->layer_index)) {
            ++layer->lock_count;
            p->layer_hold = 1;
        }
    } else {
        const int32_t target_w = options.width ? options.width : anim->width;
        const int32_t target_h = options.height ? options.height : anim->height;
        // Rotation replaces the frame's position and size with those of the turned image's bounds.
        // The scale factors start from the stored size: 100 pixels shown as 200 give 2.0. A
        // background is needed even for an opaque anim, since the turned image leaves the corners
        // of its bounds uncovered.
        if (options.rotate) {
            int32_t w = 0, h = 0;
            gfx_rotate_geometry(anim->source_width, anim->source_height, options.rotate, 1, &w, &h,
                                nullptr, nullptr, double(target_w) / anim->source_width,
                                double(target_h) / anim->source_height);
            int32_t bx = 0, by = 0;
            gfx_rotated_bounds(p->frame_x, p->frame_y, target_w, target_h, options.rotate, &bx, &by,
                               nullptr, nullptr);
            p->frame_x = bx;
            p->frame_y = by;
            p->frame_width = w;
            p->frame_height = h;
            p->transform = 1;
            p->with_background = 1;
        } else if (target_w != anim->source_width || target_h != anim->source_height) {
            p->frame_width = target_w;
            p->frame_height = target_h;
            p->transform = 1;
        }
        if (int32_t code = gfx_anim_prepare_background(p, p->frame_x, p->frame_y, p->frame_width,
                                                       p->frame_height))
            return fail(code);
    }
    // Makes the first asynchronous frame due at once; a synchronous playback measures its first
    // interval from here.
    os_time_now(&p->next_time);

    if (p->async) {
        kvAsyncDraw* run = nullptr;
        // Once created, the run owns the playback and frees it through the given callback. If
        // creation fails, ownership stays here and fail frees it.
        if (int32_t code = gfx_new_async_draw(KV_ASYNC_ANIM, gfx_anim_play_step, nullptr,
                                              gfx_free_anim_playback, p, &run))
            return fail(code);
        vm_push_pointer(L, run->id_handle);
        *async = 1;
        return 0;
    }
    int32_t seen_w = g_current_bgpic ? g_current_bgpic->unscaled_width : 0;
    int32_t seen_h = g_current_bgpic ? g_current_bgpic->unscaled_height : 0;
    int32_t done = 0, code = 0;
    // A nonzero result from the event pump ends the playback early without an error.
    while (!done && !os_pump_events(L)) {
        const int32_t w = g_current_bgpic ? g_current_bgpic->unscaled_width : 0;
        const int32_t h = g_current_bgpic ? g_current_bgpic->unscaled_height : 0;
        // When the BGPic has changed size, clipping and background are worked out again from the
        // unclipped position. Otherwise the old rectangle could reach outside the new area.
        if ((w != seen_w || h != seen_h) && !g_output_state.autoscale &&
            !g_output_state.layers_enabled) {
            code = gfx_anim_prepare_background(p, p->frame_x, p->frame_y, p->frame_width,
                                               p->frame_height);
            if (code) break;
        }
        seen_w = w;
        seen_h = h;
        if ((code = gfx_anim_play_step(p, &done))) break;
        gfx_wait_frame(L);
    }
    // All ways out of the loop arrive here, so the locks are returned after an error or an early
    // end as well.
    gfx_free_anim_playback(p);
    return code;
}

int gfx_play_anim_command(kvState* L) {
    rt_check_arg_count(L, 3, 5);
    const kvObjectId id = rt_check_object_id(L, 1);
    int32_t async = 0;
    if (int32_t code = gfx_play_anim(L, id, 4, 5, &async)) return code;
    // The flag doubles as the number of results: 1 when a run handle was pushed, otherwise 0.
    return async;
}

int gfx_play_anim_disk(kvState* L) {
    rt_check_arg_count(L, 1, 7);
    const char* file = arg_check_string(L, 1, nullptr);
    int32_t transparent = -1;
    if (vm_get_top(L) == 4 && vm_type(L, 4) == KV_TTABLE)
        transparent = rt_opt_int_field(L, 4, "transparency", -1);
    else
        transparent = rt_trunc32(arg_opt_number(L, 6, -1));
    // The handle 1 is a placeholder: being nonzero, it makes gfx_new_anim_record put the record's
    // address there. The anim thus has no number that could clash with one of the script's.
    kvObjectId id = {0, reinterpret_cast<void*>(uintptr_t(1))};
    if (int32_t code = gfx_load_anim(L, &id, file, transparent, 1)) return code;
    int32_t async = 0;
    const int32_t code = gfx_play_anim(L, id, 5, 7, &async);
    // After a synchronous playback, or a failed start, the lock has been returned and the
    // temporary anim can go. An asynchronous run still draws from it, so it is kept. The code is
    // tested afterwards so that errors do not skip this.
    if (!async) gfx_free_anim(id, 0);
    if (code) return code;
    return async;
}
