// Output selection and double buffering. While a brush is the output, a
// selection record of its own stands in as the current BGPic; while double
// buffering is on, drawing goes into a back bitmap that Flip copies into
// the front bitmap the window shows. A brush selection pauses double
// buffering, and ending it resumes double buffering.
#include "graphics/brush/output_selection.h"

#include "engine/vm.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <algorithm>
#include <cstring>

// Redirects drawing by switching three shared values together: g_current_bgpic and, in
// g_output_state, output_kind and output_bitmap. A brush selection has two stages:
// gfx_select_brush_output installs the brush's record and bitmap, and gfx_prepare_selected_brush
// creates a missing mask or alpha channel before drawing. Double buffering also runs under
// KV_OUTPUT_BRUSH, so only the flags double_buffering and double_buffer_paused tell it from a real
// brush selection. A selection saves the display's text state, and gfx_restore_display_output puts
// it back.
kvBitmap* g_dbuf_back = nullptr;
kvBitmap* g_dbuf_front = nullptr;
kvBGPic* g_dbuf_bgpic = nullptr;

namespace {

constexpr int32_t kAlphaReference = 255;

// The pointer is cleared after the free, so the cleanup paths can call this again on the same
// variable without freeing twice.
void free_bitmap(kvBitmap** bitmap) {
    if (*bitmap) os_bitmap_free(*bitmap);
    *bitmap = nullptr;
}

int select_command(kvState* L, int32_t kind) {
    rt_check_arg_count(L, 1, 1);
    return gfx_select_brush_output(kind, rt_check_object_id(L, 1));
}

// The area the front bitmap shows: the scale size under display scaling,
// else the smaller sizes of the current and the display BGPic.
void shown_size(int32_t* width, int32_t* height) {
    const kvOutputState& o = g_output_state;
    if (gfx_display_scaling()) {
        *width = o.scale_width;
        *height = o.scale_height;
        return;
    }
    // A missing BGPic counts as size 0, and gfx_refresh_double_buffer then skips the blit of the
    // front bitmap.
    const kvBGPic* c = g_current_bgpic;
    const kvBGPic* d = o.display_bgpic;
    *width = std::min(c ? c->unscaled_width : 0, d ? d->unscaled_width : 0);
    *height = std::min(c ? c->unscaled_height : 0, d ? d->unscaled_height : 0);
}

} // namespace

// With clear 0 the layer list and all fields not assigned here keep their contents. The selection
// and double-buffer records pass no bitmap: they carry only an id and a size, and the pixels are
// reached through output_bitmap.
void gfx_init_bgpic_record(kvBGPic* record, const kvObjectId* id, kvBitmap* bitmap, kvMask* mask,
                           int32_t width, int32_t height, int32_t clear) {
    if (clear) {
        std::memset(record, 0, sizeof *record);
        rt_list_init(&record->layers);
    }
    if (id) {
        record->number = id->number;
        record->handle = id->handle;
    }
    record->current_bitmap = record->unscaled_bitmap = record->loaded_bitmap = bitmap;
    record->current_mask = record->unscaled_mask = record->loaded_mask = mask;
    record->current_width = record->unscaled_width = record->loaded_width = width;
    record->current_height = record->unscaled_height = record->loaded_height = height;
}

// The record is filled before g_current_bgpic points to it, and output_bitmap is set last. When
// the brush is not found or memory runs out, an earlier selection has already been ended, so the
// output is then the display or the double buffer.
int32_t gfx_select_brush_output(int32_t kind, const kvObjectId& id) {
    kvOutputState& o = g_output_state;
    if (o.output_kind == kind && g_current_bgpic &&
        os_same_object_id(gfx_bgpic_id(g_current_bgpic), id))
        return 0;
    // An earlier selection ends first, so that the text state saved below is the display's and not
    // that of the other brush. If double buffering was paused, this resumes it, and the block
    // further down pauses it again.
    if (o.output_kind != KV_OUTPUT_DISPLAY && !o.double_buffering) gfx_restore_display_output();
    kvBrush* brush = nullptr;
    if (int32_t code = gfx_find_brush(id, &brush, 0)) return code;
    // The record stays with the brush and is reused by later selections.
    if (!brush->selection) {
        brush->selection = static_cast<kvBGPic*>(os_alloc(sizeof(kvBGPic), 1));
        if (!brush->selection) return KV_ERR_OUT_OF_MEMORY;
    }
    // Clearing also resets the prepared flag that gfx_prepare_selected_brush sets, so each new
    // selection starts unprepared. The size is taken anew because the brush may have changed since
    // the last selection.
    gfx_init_bgpic_record(brush->selection, &id, nullptr, nullptr, brush->width, brush->height, 1);
    g_current_bgpic = brush->selection;
    gfx_save_display_text_state(kind, brush->width);
    o.output_kind = kind;
    if (o.double_buffering) {
        o.double_buffering = 0;
        o.double_buffer_paused = 1;
    }
    if (kind == KV_OUTPUT_BRUSH) {
        o.output_bitmap = brush->bitmap;
    } else if (kind == KV_OUTPUT_MASK) {
        // The mask may still be null here, as may the alpha channel below.
        // gfx_prepare_selected_brush allocates it and sets output_bitmap again.
        o.output_bitmap = brush->mask;
        brush->transparent = KV_MASK_DRAWN;
    } else {
        o.output_bitmap = brush->alpha;
    }
    return 0;
}

int32_t gfx_prepare_selected_brush(const kvObjectId& id) {
    // The double-buffer record has its own address as its handle, so this match means the output
    // is the back bitmap, which needs neither mask nor alpha channel.
    if (g_dbuf_bgpic && os_same_object_id(gfx_bgpic_id(g_dbuf_bgpic), id)) return 0;
    kvBrush* brush = nullptr;
    if (int32_t code = gfx_find_brush(id, &brush, KV_FIND_CHANGE)) return code;
    kvOutputState& o = g_output_state;
    if (o.output_kind == KV_OUTPUT_MASK) {
        if (!brush->mask) {
            brush->mask = os_mask_alloc(brush->bitmap, brush->width, brush->height, 0);
            if (!brush->mask) return KV_ERR_OUT_OF_MEMORY;
            // The new mask starts completely set, so a brush without transparency looks the same
            // until something is drawn into the mask.
            os_mask_fill_rect(brush->mask, 0, 0, brush->width, brush->height, KV_MASK_SET);
        }
        // The output pointer is set again because the mask may have been allocated just now. A
        // brush keeps a mask or an alpha channel, not both, so the other one is freed; the alpha
        // branch mirrors this.
        o.output_bitmap = brush->mask;
        os_alpha_free(brush->alpha);
        brush->alpha = nullptr;
    } else if (o.output_kind == KV_OUTPUT_ALPHA) {
        if (!brush->alpha) {
            brush->alpha = os_alpha_alloc(brush->width, brush->height, 0);
            if (!brush->alpha) return KV_ERR_OUT_OF_MEMORY;
            // Every alpha byte starts at 255. The size is the row length times the height, so the
            // padding at the end of the rows is filled too.
            std::memset(brush->alpha->planes[0], 0xFF,
                        size_t(brush->alpha->bytes_per_row) * size_t(brush->height));
        }
        o.output_bitmap = brush->alpha;
        os_mask_free(brush->mask);
        brush->mask = nullptr;
    }
    if (g_current_bgpic) g_current_bgpic->prepared = 1;
    return 0;
}

int32_t gfx_restore_display_output() {
    kvOutputState& o = g_output_state;
    // The paused state returns to the back bitmap and its record, with the output kind that double
    // buffering uses. Without a pause, the display BGPic becomes current and output_bitmap is
    // null.
    if (o.double_buffer_paused) {
        o.double_buffering = 1;
        o.double_buffer_paused = 0;
        o.output_kind = KV_OUTPUT_BRUSH;
        o.output_bitmap = g_dbuf_back;
        g_current_bgpic = g_dbuf_bgpic;
    } else {
        o.output_kind = KV_OUTPUT_DISPLAY;
        o.output_bitmap = nullptr;
        g_current_bgpic = o.display_bgpic;
    }
    // This also brings back the layers_enabled value that a brush selection had switched off.
    gfx_restore_display_text_state();
    // A BGPic freed while it was selected goes now that nothing selects it.
    gfx_free_unused_bgpics();
    return 0;
}

// The back bitmap is copied, not the front one, so drawing done since the last Flip reaches the
// display picture as well. While a brush selection pauses double buffering the flag is 0 and the
// call is refused.
int32_t gfx_end_double_buffer() {
    kvOutputState& o = g_output_state;
    if (!o.double_buffering) return KV_ERR_DOUBLE_BUFFER_NOT_ACTIVE;
    if (const kvBGPic* d = o.display_bgpic; d && g_dbuf_back && g_display_bitmap) {
        // Over the smaller of the buffer and the display picture.
        const int32_t w =
            std::min({d->unscaled_width, g_dbuf_back->width, g_display_bitmap->width});
        const int32_t h =
            std::min({d->unscaled_height, g_dbuf_back->height, g_display_bitmap->height});
        os_blit(g_dbuf_back, 0, 0, g_display_bitmap, 0, 0, w, h, 0);
        if (gfx_display_scaling() && g_compose_bitmap)
            os_blit(g_dbuf_back, 0, 0, g_compose_bitmap, 0, 0, std::min(w, g_compose_bitmap->width),
                    std::min(h, g_compose_bitmap->height), 0);
    }
    // Only the bitmaps go; g_dbuf_bgpic is kept for the next gfx_begin_double_buffer. Starting
    // double buffering saved no text state, so none is restored here.
    free_bitmap(&g_dbuf_front);
    free_bitmap(&g_dbuf_back);
    o.double_buffering = 0;
    o.double_buffer_paused = 0;
    g_current_bgpic = o.display_bgpic;
    o.output_kind = KV_OUTPUT_DISPLAY;
    o.output_bitmap = nullptr;
    return 0;
}

// A null destination in os_blit is the window. Without a front bitmap nothing is shown.
void gfx_refresh_double_buffer(int32_t with_edges, int32_t blit_flags) {
    if (!g_dbuf_front) return;
    int32_t w = 0, h = 0;
    shown_size(&w, &h);
    w = std::min(w, g_dbuf_front->width);
    h = std::min(h, g_dbuf_front->height);
    if (w > 0 && h > 0) os_blit(g_dbuf_front, 0, 0, nullptr, 0, 0, w, h, blit_flags);
    const kvBGPic* d = g_output_state.display_bgpic;
    if (!with_edges || gfx_display_scaling() || !d || !g_display_bitmap) return;
    // The strips do not overlap. With 320x200 shown of a 640x480 display, the right strip is 320
    // wide and 480 high from x 320, and the bottom strip is 320 wide and 280 high from y 200. With
    // w 0 the right strip already covers the whole picture.
    if (d->unscaled_width > w)
        os_blit(g_display_bitmap, w, 0, nullptr, w, 0, d->unscaled_width - w, d->unscaled_height,
                blit_flags);
    if (d->unscaled_height > h && w > 0)
        os_blit(g_display_bitmap, 0, h, nullptr, 0, h, w, d->unscaled_height - h, blit_flags);
}

// On failure no front bitmap is left, so gfx_refresh_double_buffer does nothing and Flip reports
// that double buffering is not active.
int32_t gfx_recreate_double_buffer_front(int32_t width, int32_t height) {
    free_bitmap(&g_dbuf_front);
    g_dbuf_front = os_bitmap_alloc_friend(width, height);
    if (!g_dbuf_front) return KV_ERR_OUT_OF_MEMORY;
    os_bitmap_fill_rect(g_dbuf_front, 0, 0, width, height, 0);
    os_blit(g_dbuf_front, 0, 0, nullptr, 0, 0, width, height, 0);
    return 0;
}

void gfx_free_double_buffer() {
    free_bitmap(&g_dbuf_front);
    free_bitmap(&g_dbuf_back);
    os_free(g_dbuf_bgpic);
    g_dbuf_bgpic = nullptr;
}

void gfx_refresh_display(int32_t flags) {
    const kvOutputState& o = g_output_state;
    const kvBGPic* d = o.display_bgpic;
    if (!d || !g_compose_bitmap) return;
    if (o.double_buffering || o.double_buffer_paused) {
        gfx_refresh_double_buffer(1, flags);
        return;
    }
    // The window shows the displayed BGPic, also while another BGPic is
    // selected for drawing.
    if (!gfx_display_scaling())
        layer_redraw_rect(nullptr, g_compose_bitmap, 0, 0, d->current_width, d->current_height, 0,
                          0);
    os_blit(g_compose_bitmap, 0, 0, nullptr, 0, 0, d->current_width, d->current_height, flags | 1);
}

int gfx_select_brush(kvState* L) {
    return select_command(L, KV_OUTPUT_BRUSH);
}

int gfx_select_mask(kvState* L) {
    return select_command(L, KV_OUTPUT_MASK);
}

int gfx_select_alpha_channel(kvState* L) {
    return select_command(L, KV_OUTPUT_ALPHA);
}

int gfx_set_mask_mode(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    rt_set_attributes(L, {{TAG_MASK_MODE, rt_trunc32(arg_check_number(L, 1))}});
    return 0;
}

int gfx_set_alpha_intensity(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const int32_t level = rt_check_size_arg(L, 1, kAlphaReference, 0);
    // Besides 0 to 255 the value -1 passes and is stored unchanged.
    if (level < -1 || level > kAlphaReference) return KV_ERR_WRONG_USAGE;
    rt_set_attributes(L, {{TAG_ALPHA_INTENSITY, level}});
    return 0;
}

int gfx_begin_double_buffer(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    kvOutputState& o = g_output_state;
    const kvBGPic* c = g_current_bgpic;
    // Active double buffering has the output kind of a brush, so its flag decides which of the two
    // errors applies.
    switch (o.output_kind) {
    case KV_OUTPUT_BRUSH:
        return o.double_buffering ? KV_ERR_END_DOUBLE_BUFFER_FIRST : KV_ERR_SELECT_BRUSH_ACTIVE;
    case KV_OUTPUT_MASK: return KV_ERR_SELECT_MASK_ACTIVE;
    case KV_OUTPUT_ALPHA: return KV_ERR_SELECT_ALPHA_ACTIVE;
    case KV_OUTPUT_BGPIC: return KV_ERR_SELECT_BGPIC_ACTIVE;
    default: break;
    }
    if (!c) return KV_ERR_LAYERS_MUST_BE_OFF;
    if (o.layers_enabled || layer_count(c) > 0) return KV_ERR_LAYERS_MUST_BE_OFF;
    if (c->sprites) return KV_ERR_REMOVE_SPRITES_FIRST;
    if (c->current_mask) return KV_ERR_DOUBLE_BUFFER_TRANSPARENT;
    free_bitmap(&g_dbuf_front);
    free_bitmap(&g_dbuf_back);
    const int32_t w = c->unscaled_width, h = c->unscaled_height;
    const bool scaled = gfx_display_scaling();
    // The back bitmap has the unscaled size that scripts draw in, the front one the size shown. A
    // 640x480 picture displayed at 1280x960 gets a 640x480 back and a 1280x960 front bitmap, and
    // Flip scales between them.
    const int32_t fw = scaled ? o.scale_width : w, fh = scaled ? o.scale_height : h;
    g_dbuf_front = os_bitmap_alloc_friend(fw, fh);
    g_dbuf_back = os_bitmap_alloc(w, h);
    if (!g_dbuf_front || !g_dbuf_back) {
        free_bitmap(&g_dbuf_front);
        free_bitmap(&g_dbuf_back);
        return KV_ERR_OUT_OF_MEMORY;
    }
    os_bitmap_fill_rect(g_dbuf_front, 0, 0, fw, fh, 0);
    os_bitmap_fill_rect(g_dbuf_back, 0, 0, w, h, 0);
    // The output state is switched only after the last allocation has succeeded, so a failure
    // leaves the current output as it was.
    if (!g_dbuf_bgpic) {
        g_dbuf_bgpic = static_cast<kvBGPic*>(os_alloc(sizeof(kvBGPic), 1));
        if (!g_dbuf_bgpic) {
            free_bitmap(&g_dbuf_front);
            free_bitmap(&g_dbuf_back);
            return KV_ERR_OUT_OF_MEMORY;
        }
    }
    // Number 0 with the record's own address as handle gives an id that gfx_prepare_selected_brush
    // can recognise.
    const kvObjectId own = {0, g_dbuf_bgpic};
    gfx_init_bgpic_record(g_dbuf_bgpic, &own, nullptr, nullptr, w, h, 1);
    g_current_bgpic = g_dbuf_bgpic;
    o.double_buffering = 1;
    o.output_bitmap = g_dbuf_back;
    o.output_kind = KV_OUTPUT_BRUSH;
    return 0;
}

// Flip copies instead of exchanging the bitmaps, so the back bitmap keeps its picture and the next
// frame can build on it. The front bitmap is shown before the wait for the frame.
int gfx_flip(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    const kvOutputState& o = g_output_state;
    if (!o.double_buffering || !g_dbuf_back || !g_dbuf_front)
        return KV_ERR_DOUBLE_BUFFER_NOT_ACTIVE;
    if (gfx_display_scaling()) {
        gfx_scale_image(g_dbuf_back, nullptr, nullptr, 0, 0, g_dbuf_front, g_dbuf_back->width,
                        g_dbuf_back->height, g_dbuf_front->width, g_dbuf_front->height, 0, nullptr,
                        nullptr, nullptr);
    } else {
        const kvBGPic* c = g_current_bgpic;
        const int32_t w = std::min({c->unscaled_width, g_dbuf_back->width, g_dbuf_front->width});
        const int32_t h = std::min({c->unscaled_height, g_dbuf_back->height, g_dbuf_front->height});
        os_blit(g_dbuf_back, 0, 0, g_dbuf_front, 0, 0, w, h, 0);
    }
    gfx_refresh_double_buffer(0, 0);
    gfx_wait_frame(L);
    return 0;
}

int gfx_end_double_buffer_command(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    return gfx_end_double_buffer();
}

int gfx_select_bgpic(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvOutputState& o = g_output_state;
    // This must precede the layer test: a brush selection sets layers_enabled to 0, and ending it
    // restores the display's value.
    if (o.output_kind != KV_OUTPUT_DISPLAY && !o.double_buffering) gfx_restore_display_output();
    if (!o.layers_enabled) return KV_ERR_LAYERS_REQUIRED;
    kvBGPic* bgpic = nullptr;
    if (int32_t code = gfx_find_bgpic(id, &bgpic, 0)) return code;
    if (o.output_kind == KV_OUTPUT_BGPIC && g_current_bgpic == bgpic) return 0;
    o.output_bitmap = nullptr;
    gfx_save_display_text_state(KV_OUTPUT_BGPIC, bgpic->unscaled_width);
    o.output_kind = KV_OUTPUT_BGPIC;
    g_current_bgpic = bgpic;
    return 0;
}

int gfx_end_select(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    // Active double buffering is ended by its own command. While a brush selection pauses it the
    // flag is 0, so EndSelect works and resumes it.
    if (g_output_state.double_buffering) return KV_ERR_WRONG_USAGE;
    return gfx_restore_display_output();
}
