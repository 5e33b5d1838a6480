// Transformed and display-scaled layer images. A layer keeps its original
// image state untouched and derives two more: the transformed one (the
// script's size and rotation) and the shown one (the transformed one
// scaled to the display by the layer scaling engine). Each build starts
// from the original, so scaling twice and back never compounds: the
// factors are always the target size over the original size. The builder
// prepares a new image state with the scaled geometry and lets the drawer
// of the layer's kind render the object into it.
#include "layers/layers.h"

#include "graphics/bgpic/bgpic.h"
#include "graphics/draw/draw.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "layers/layer_internal.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

#include <algorithm>

namespace {

// A new image state of the layer's kind made from the original, with the
// factors applied to what the kind scales by itself; NULL when out of
// memory. text_scaled tells whether a text's own geometry was scaled; a
// shape may change the target size to one it can be drawn at.
kvLayerImage* derive_image(const kvLayer* layer, double fx, double fy, int32_t flags,
                           bool* text_scaled, int32_t* width, int32_t* height) {
    const kvLayerImage* original = layer->original;
    *text_scaled = false;
    if (layer_is_text_kind(layer->kind)) {
        const auto* source = reinterpret_cast<const kvTextData*>(original);
        kvTextData* copy = layer_clone_text_data(source);
        if (!copy) return nullptr;
        if (copy->font_scalable) {
            layer_scale_text_data(copy, (flags & LAYER_BUILD_SHOWN) ? 1 : 0, fx, fy);
            *text_scaled = true;
        }
        return reinterpret_cast<kvLayerImage*>(copy);
    }
    if (layer_is_object_kind(layer->kind)) {
        auto* copy = static_cast<kvLayerImage*>(os_alloc(sizeof(kvLayerImage), 0));
        if (!copy) return nullptr;
        *copy = *original;
        copy->bitmap = nullptr;
        copy->mask = nullptr;
        copy->alpha = nullptr;
        // The new pixels are cut to the part already; an anim keeps its frame.
        if (layer->kind != KV_LAYER_ANIM) copy->part_x = copy->part_y = 0;
        return copy;
    }
    // A shape is drawn again at the scaled size by its drawer.
    if (layer_is_shape_kind(layer->kind))
        return gfx_clone_shape_image(layer->kind, original, fx, fy, width, height);
    return nullptr;
}

} // namespace

bool layer_scaling_active() {
    const kvOutputState& o = g_output_state;
    return o.layer_scale && o.scale_width && o.scale_height && g_current_bgpic &&
           g_current_bgpic == o.display_bgpic && (o.x_factor != 1.0 || o.y_factor != 1.0);
}

int32_t layer_build_image(kvState* L, kvLayer* layer, kvDisplayOptions* options, int32_t flags) {
    if (layer->no_transform) return 0;
    const bool shown_build = flags & LAYER_BUILD_SHOWN;
    kvLayerImage* transformed = layer->transformed;
    const kvLayerImage* original = layer->original;
    int32_t x, y, width, height;
    if (!shown_build) {
        width = options->width ? options->width : transformed->width;
        height = options->height ? options->height : transformed->height;
        x = transformed->x;
        y = transformed->y;
    } else {
        const double xf = g_output_state.x_factor, yf = g_output_state.y_factor;
        x = int32_t(transformed->x * xf);
        y = int32_t(transformed->y * yf);
        width = std::max(int32_t(xf * transformed->width), 1);
        height = std::max(int32_t(yf * transformed->height), 1);
        options->width = width;
        options->height = height;
        options->rotate = layer->options.rotate;
    }
    const double fx = original->width > 0 ? double(width) / original->width : 1.0;
    const double fy = original->height > 0 ? double(height) / original->height : 1.0;

    bool text_scaled = false;
    kvLayerImage* made = derive_image(layer, fx, fy, flags, &text_scaled, &width, &height);
    if (!made) return layer_is_text_kind(layer->kind) || layer_is_object_kind(layer->kind) ||
                              layer_is_shape_kind(layer->kind)
                          ? KV_ERR_OUT_OF_MEMORY
                          : 0;
    // A text laid out at its scaled size is rendered without further
    // scaling of its font: the factors are recorded, the drawer gets 1.0.
    kvDisplayOptions drawer_options = *options;
    if (text_scaled) {
        options->x_factor = fx;
        options->y_factor = fy;
        drawer_options.x_factor = drawer_options.y_factor = 1.0;
    }

    kvLayerRect old = {0, 0, -1, -1, 0};
    kvLayerImage* aside = nullptr;
    bool suppress = false;
    if (!shown_build) {
        old = {transformed->drawn_x, transformed->drawn_y, transformed->drawn_width,
               transformed->drawn_height, 0};
        // The shown image of the scaling engine is rebuilt from the new
        // transformed one below; one it shared with the old one goes.
        kvLayerImage* shown = layer->shown;
        const bool own_shown = shown != transformed && shown != layer->original;
        if (layer_scaling_active()) {
            suppress = true;
            if (own_shown) aside = shown;
        } else if (own_shown) {
            layer_free_image(layer->kind, shown);
        }
        if (transformed != layer->original) layer_free_image(layer->kind, transformed);
        layer->transformed = made;
        layer->shown = made;
    } else if (flags & LAYER_BUILD_NEW) {
        layer->shown = made;
    } else {
        kvLayerImage* shown = layer->shown;
        old = {shown->drawn_x, shown->drawn_y, shown->drawn_width, shown->drawn_height, 0};
        if (shown != layer->original && shown != transformed) layer_free_image(layer->kind, shown);
        layer->shown = made;
    }
    if (layer->kind != KV_LAYER_LINE) {
        made->x = x;
        made->y = y;
        made->width = width;
        made->height = height;
    }
    old.no_redraw = (flags & LAYER_BUILD_NO_REDRAW) || suppress ? 1 : 0;
    const int32_t code =
        layer_draw_object(L, layer, layer, 0, made, &old, &drawer_options, LAYER_DRAW_RENDER);
    if (suppress) {
        if (aside) {
            // The old shown record gives its place to the rebuilt one.
            layer->shown = aside;
        }
        if (code) return code;
        kvDisplayOptions scaled = {0, 0, 0, g_output_state.smooth_scale, 1.0, 1.0};
        const int32_t rebuild = LAYER_BUILD_SHOWN | (aside ? 0 : LAYER_BUILD_NEW) |
                                ((flags & LAYER_BUILD_NO_REDRAW) ? LAYER_BUILD_NO_REDRAW : 0);
        return layer_build_image(L, layer, &scaled, rebuild);
    }
    return code;
}

int32_t layer_rebuild_shown(kvState* L, kvLayer* layer, int32_t smooth) {
    kvDisplayOptions options = {0, 0, 0, smooth, 1.0, 1.0};
    return layer_build_image(L, layer, &options, LAYER_BUILD_SHOWN | LAYER_BUILD_NO_REDRAW);
}

int32_t layer_rescale_all(kvState* L, kvBGPic* bgpic, int32_t smooth) {
    if (!bgpic || !bgpic->layers.head) return 0;
    for (kvLayer* l = layer_first(bgpic); l; l = layer_next(l))
        if (int32_t code = layer_rebuild_shown(L, l, smooth)) return code;
    return 0;
}

void layer_reset_display_scaling(kvBGPic* bgpic) {
    if (bgpic && bgpic->current_bitmap != bgpic->unscaled_bitmap) {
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
    g_output_state.x_factor = g_output_state.y_factor = 1.0;
    g_output_state.scale_width = g_output_state.scale_height = 0;
    if (!bgpic || !bgpic->layers.head) return;
    for (kvLayer* l = layer_first(bgpic); l; l = layer_next(l))
        if (l->shown != l->transformed && l->shown != l->original) {
            layer_free_image(l->kind, l->shown);
            l->shown = l->transformed;
        }
}
