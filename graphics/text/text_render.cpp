// The one renderer every text goes through: the font, the layout, the
// image, and then by the kind of request the blit into the current output,
// a text layer, or the image handed back.
#include "graphics/text/text_internal.h"

#include "graphics/brush/display_objects.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

#include <strings.h>

namespace {

// Without GFX_BLIT_LAYERS, since the blit here runs with layers off.
constexpr int32_t kTextBlitFlags = GFX_BLIT_PERMANENT;

bool asks_transform(const kvDisplayOptions* o) {
    return o && (o->width || o->height || o->rotate);
}

// The font of a render and what the render changed of it.
struct RenderFont {
    kvFont* font = nullptr;
    bool opened = false;
    bool scaled = false;
    // The size is put back because the font may be the current one, which later texts share; that
    // one is not closed, as opened stays false for it. Resetting comes before closing, while the
    // font still exists.
    ~RenderFont() {
        if (scaled) os_font_set_size(font, 1.0, 1.0);
        if (opened) os_font_close(font);
    }
};

// The lists a render made: kept in the record only when asked.
struct MadeLists {
    // breaks and tabs say that the record came without that list, so one found at the end was made
    // by this render. A list the record brought along is left alone. Both must be set before
    // text_layout runs.
    kvTextData* td;
    bool breaks;
    bool tabs;
    bool keep = false;
    ~MadeLists() {
        if (keep) return;
        if (breaks) {
            os_free(td->breaks);
            td->breaks = nullptr;
            td->break_count = 0;
        }
        if (tabs) {
            os_free(td->tab_choices);
            td->tab_choices = nullptr;
            td->tab_choice_count = 0;
        }
    }
};

// Frees whatever it still holds on each return. A plane handed on must be set to null here, or it
// would be freed while its new owner uses it.
struct Image {
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    ~Image() { release(); }
    void release() {
        os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
        bitmap = nullptr;
        mask = nullptr;
        alpha = nullptr;
    }
};

} // namespace

int32_t text_render(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect, kvTextData* td, int32_t kind,
                    int32_t literal, const kvDisplayOptions* options, int32_t flags, kvRenderedText* out) {
    if (out) *out = {};
    kvFont* current = text_current_font();
    RenderFont rf;
    rf.font = current;
    const char* name = td->font_name ? td->font_name : "";
    // A stored text may name another font than the current one, which is then opened for this
    // render alone. Names compare without regard to case, sizes exactly.
    if (strcasecmp(name, current->name) != 0 || td->font_size != current->size) {
        if (int32_t code = os_font_open(name, td->font_size, &rf.font)) return code;
        rf.opened = true;
    }
    kvFont* font = rf.font;
    if ((td->style.flags & KV_TEXT_ANTIALIAS) && !font->can_antialias) return KV_ERR_FONT_NOT_ANTIALIASED;
    const kvOutputState& o = g_output_state;
    if (gfx_output_is_brush() && kind != KV_TEXT_KIND_OBJECT && g_current_bgpic && !g_current_bgpic->prepared)
        if (int32_t code = gfx_prepare_selected_brush(gfx_bgpic_id(g_current_bgpic))) return code;

    // With layers on, a request for a size or rotation just measures the text, and the options go
    // on to the layer. KEEP hands back pixels, so its transform does not prevent drawing.
    // LAYOUT_ONLY has no effect here with layers off.
    const bool geometry_only =
        o.layers_enabled && ((asks_transform(options) && !(flags & KV_RENDER_KEEP)) || (flags & KV_RENDER_LAYOUT_ONLY));
    if (!geometry_only && options && (options->x_factor != 1.0 || options->y_factor != 1.0)) {
        os_font_set_size(font, options->x_factor, options->y_factor);
        rf.scaled = true;
        td->font_baseline = font->baseline;
        td->font_height = font->height;
    }

    MadeLists made{td, td->breaks == nullptr, td->tab_choices == nullptr};
    kvTextLayout layout;
    // The owner is set up after the check, so a layout that failed is not freed here; from then on
    // it covers each return.
    if (int32_t code = text_layout(L, td, font, kind, literal, &layout)) return code;
    struct LayoutOwner {
        kvTextLayout* l;
        ~LayoutOwner() { text_free_layout(l); }
    } layout_owner{&layout};

    kvTextImage ti = {};
    Image image;
    if (!layout.fragments) {
        // Nothing visible: one pixel by the font height.
        ti.full_width = ti.visible_width = 1;
        ti.height = font->height;
        if (!geometry_only) {
            image.bitmap = os_bitmap_alloc(1, font->height);
            image.mask = image.bitmap ? os_mask_alloc(image.bitmap, 1, font->height, 1) : nullptr;
            if (!image.mask) return KV_ERR_OUT_OF_MEMORY;
            ti.drawn = 1;
        }
    } else {
        if (int32_t code = text_draw_lines(layout.fragments, layout.start_offset, layout.wrap_width,
                                           (td->style.flags & KV_TEXT_ANTIALIAS) != 0, td->align, geometry_only, &ti))
            return code;
        image.bitmap = ti.bitmap;
        image.mask = ti.mask;
        image.alpha = ti.alpha;
    }

    int32_t x = td->x, y = td->y;
    bool at_cursor = false;
    if (kind == KV_TEXT_KIND_PRINT) {
        // Printing moves the cursor but draws at the old line: at 40 with an end_y of 16 the
        // cursor goes to 56 and the image to 40, before offsets. end_x counts from the left
        // margin, so margin 10 and end_x 35 give 45.
        const int32_t top = td->cursor_y;
        td->cursor_y += layout.end_y;
        td->cursor_x = td->left_margin + layout.end_x;
        // Rendering a stored text again must not move the live cursor.
        if (!(flags & (KV_RENDER_REPLACE_LAYER | KV_RENDER_KEEP))) {
            g_text_settings.cursor_x = td->cursor_x;
            g_text_settings.cursor_y = td->cursor_y;
        }
        // A cursor position is already a real coordinate and skips the resolving below, which
        // works out other positions from the size of the image.
        if (td->x == KV_AT_CURSOR) {
            x = td->left_margin + ti.start_offset;
            y = top;
            at_cursor = true;
        }
    }
    const int32_t width = ti.visible_width, height = ti.height;
    if (!at_cursor) {
        x = gfx_resolve_x(x, width, 0);
        y = gfx_resolve_y(y, height, 0);
    }
    x += ti.offset_x;
    y += ti.offset_y;

    if (flags & KV_RENDER_KEEP) {
        made.keep = true;
        kvBitmap* bitmap = image.bitmap;
        kvMask* mask = image.mask;
        kvAlphaPlane* alpha = image.alpha;
        int32_t w = width, h = height;
        // A scalable font did the scaling itself; an image already of the
        // size asked for is taken as it is.
        const bool resize = !font->scalable && options &&
                            ((options->width && options->width != width) || (options->height && options->height != height));
        // Asking for a width of 200 resizes an image 100 wide if the font cannot scale. With a
        // scalable font new_w and new_h are 0 and just the rotation is left to do.
        const bool transform = options && (options->rotate || resize);
        if (ti.drawn && transform) {
            kvBitmap* nb = nullptr;
            kvMask* nm = nullptr;
            kvAlphaPlane* na = nullptr;
            const int32_t new_w = font->scalable ? 0 : options->width, new_h = font->scalable ? 0 : options->height;
            if (int32_t code = gfx_transform_image(bitmap, mask, alpha, 0, 0, x, y, width, height, new_w, new_h,
                                                   options->rotate, options->smoothscale, &nb, &nm, &na, &x, &y, &w,
                                                   &h))
                return code;
            // The transform reads the old planes, so they are freed after it; when it fails, image
            // still owns them.
            image.release();
            image.bitmap = bitmap = nb;
            image.mask = mask = nm;
            image.alpha = alpha = na;
        }
        if (!(flags & KV_RENDER_NO_UPDATE) && layer) {
            // The planes are dropped before the code is looked at: the layer has charge of them
            // even when the call fails.
            const int32_t code = layer_set_geometry(layer, rect, x, y, w, h, bitmap, mask, alpha, 0);
            image.bitmap = nullptr;
            image.mask = nullptr;
            image.alpha = nullptr;
            if (code) return code;
        }
        // The offsets are those of the unturned text; text_rotate_text_object clears them itself.
        // After a layer update the planes are null here and out tells the size alone.
        if (out) {
            *out = {image.bitmap, image.mask, image.alpha, w, h, ti.offset_x, ti.offset_y};
            image.bitmap = nullptr;
            image.mask = nullptr;
            image.alpha = nullptr;
        }
        return 0;
    }

    // A new object wants just its image; it reaches an output when it is displayed.
    if (kind == KV_TEXT_KIND_OBJECT && !(flags & KV_RENDER_REPLACE_LAYER)) {
        if (out) {
            *out = {image.bitmap, image.mask, image.alpha, width, height, ti.offset_x, ti.offset_y};
            image.bitmap = nullptr;
            image.mask = nullptr;
            image.alpha = nullptr;
        }
        return 0;
    }

    // Into the output first, then the layer: the layer keeps the image.
    const bool scaled_display = o.output_kind == KV_OUTPUT_DISPLAY && gfx_layer_scaling() &&
                                (o.x_factor != 1.0 || o.y_factor != 1.0);
    // False for a text that was just measured, for a layer being replaced, and with layers on for
    // a BGPic or a scaled display.
    const bool blit = ti.drawn && !(flags & KV_RENDER_REPLACE_LAYER) &&
                      !(o.layers_enabled && (o.output_kind == KV_OUTPUT_BGPIC || scaled_display));
    if (blit && !o.layers_enabled) {
        const int32_t dw = g_current_bgpic ? g_current_bgpic->unscaled_width : 0;
        const int32_t dh = g_current_bgpic ? g_current_bgpic->unscaled_height : 0;
        gfx_blit_output(image.bitmap, 0, 0, o.output_bitmap, x, y, width, height, ti.full_width, height, dw, dh,
                        kTextBlitFlags, image.mask, image.alpha);
    }
    if (!o.layers_enabled) return 0;
    // A replaced layer passes on its id and its position; a new one is added with -1.
    const kvObjectId id = layer ? layer->drawn : kvObjectId{0, nullptr};
    const int32_t at = (flags & KV_RENDER_REPLACE_LAYER) ? position : -1;
    const int32_t code = text_add_layer(L, kind, id, x, y, width, height, width, height, options, image.bitmap,
                                        image.mask, image.alpha, td, at, flags | LAYER_SCALE);
    // text_add_layer takes the planes over, and frees them itself when the clone fails, so image
    // lets go before the code is returned.
    image.bitmap = nullptr;
    image.mask = nullptr;
    image.alpha = nullptr;
    // With layers the display shows the text as the stack composes it,
    // with the layers above it on top.
    if (code == 0 && blit) layer_redraw_display_rect(x, y, width, height);
    return code;
}

int32_t text_add_layer(kvState* L, int32_t kind, kvObjectId id, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t drawn_width, int32_t drawn_height, const kvDisplayOptions* options, kvBitmap* bitmap,
                       kvMask* mask, kvAlphaPlane* alpha, const kvTextData* td, int32_t position, int32_t flags) {
    // The layer outlives the caller's record, whose text can be borrowed from the script, so it
    // gets a clone. Null planes are normal here: measured texts and text objects bring none.
    kvTextData* copy = layer_clone_text_data(td);
    if (!copy) {
        os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
        return KV_ERR_OUT_OF_MEMORY;
    }
    copy->x = x;
    copy->y = y;
    copy->width = width;
    copy->height = height;
    copy->shown_x = x;
    copy->shown_y = y;
    copy->shown_width = drawn_width;
    copy->shown_height = drawn_height;
    // The clone travels in the parameter for a layer image. The cast holds as long as the layer
    // code goes by kind and treats it as text data.
    return layer_add(L, kind, &id, x, y, width, height, options, bitmap, mask, alpha,
                     reinterpret_cast<kvLayerImage*>(copy), position, flags);
}

int32_t text_print(kvState* L, const char* text, int32_t literal) {
    const kvTextSettings& s = g_text_settings;
    kvFont* font = text_current_font();
    kvTextData td = {};
    td.style = s.style;
    td.style.font = font;
    td.text = const_cast<char*>(text);
    td.x = KV_AT_CURSOR;
    td.align = KV_ALIGN_LEFT;
    // The cursor goes in as a copy; text_render writes the moved one back to g_text_settings, so a
    // second print follows on from the first.
    td.cursor_x = s.cursor_x;
    td.cursor_y = s.cursor_y;
    td.left_margin = s.left_margin;
    td.wrap = s.right_margin;
    std::copy(s.tab_stops, s.tab_stops + KV_MAX_TAB_STOPS, td.tab_stops);
    td.tab_count = s.tab_count;
    td.font_name = font->name;
    td.font_size = font->size;
    td.font_baseline = font->baseline;
    td.font_height = font->height;
    td.font_scalable = font->scalable;
    td.font_antialias = font->can_antialias;
    const kvDisplayOptions options = {0, 0, 0, 0, 1.0, 1.0};
    return text_render(L, nullptr, -1, nullptr, &td, KV_TEXT_KIND_PRINT, literal, &options, 0, nullptr);
}
