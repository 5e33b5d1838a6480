// The stretches and zooms (55-69): the new picture is scaled from nothing
// to its full size, anchored at an edge (STRETCHLEFT, STRETCHRIGHT,
// STRETCHTOP, STRETCHBOTTOM), at a centre line (HSTRETCHCENTER,
// VSTRETCHCENTER) or, keeping its aspect ratio, at the centre, an edge
// midpoint or a corner (the nine ZOOMs). With the hide flag (always in
// real-time layer mode) the motion runs backwards and the layer shrinks
// away. The scaled images are made once, as large as the object; in
// real-time layer mode the layer's shown image holds them during the
// effect, and the engine frees them with it.
#include <algorithm>

#include "graphics/gfx_blit.h"
#include "layers/layers.h"
#include "layers/transitions/effects/scaled_pieces.h"
#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

enum : int32_t {
    kStretchLeft = 55,
    kStretchRight = 56,
    kStretchTop = 57,
    kStretchBottom = 58,
    kHStretchCenter = 59,
    kVStretchCenter = 60,
    kZoomCenter = 61,
    kZoomNorthWest = 69,
};

struct Stretch {
    int32_t sw, sh; // the moving size is one of them, the other stays 0
    int32_t prev_x, prev_y, prev_w, prev_h;
    kvFxScaled scaled; // the new picture at this frame's size
    kvBitmap* under;   // plain mode, transparent picture: the old picture under it
    int32_t lent;      // the layer's shown image holds `scaled`
};

bool is_zoom(int32_t effect) {
    return effect >= kZoomCenter && effect <= kZoomNorthWest;
}

// Whether the moving size is a width.
bool moves_width(const kvFxState* s) {
    switch (s->effect) {
    case kStretchLeft:
    case kStretchRight:
    case kVStretchCenter: return true;
    case kStretchTop:
    case kStretchBottom:
    case kHStretchCenter: return false;
    default: return s->width >= s->height;
    }
}

// STRETCHRIGHT and STRETCHBOTTOM count their size from the other edge:
// it falls while the picture grows.
bool counted_from_far_edge(int32_t effect) {
    return effect == kStretchRight || effect == kStretchBottom;
}

// Where the picture of w x h lies in the object for a zoom.
void zoom_place(int32_t effect, int32_t W, int32_t H, int32_t w, int32_t h, int32_t* dx,
                int32_t* dy) {
    const int32_t cx = (W - w) / 2, cy = (H - h) / 2, right = W - w, bottom = H - h;
    static const int8_t kAnchors[9][2] = {
        {1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0},
    };
    const int8_t* a = kAnchors[effect - kZoomCenter];
    *dx = a[0] == 0 ? 0 : a[0] == 1 ? cx : right;
    *dy = a[1] == 0 ? 0 : a[1] == 1 ? cy : bottom;
}

// The frame's picture size and place in the object from the moving size;
// a full-size frame of a zoom uses the whole picture.
void frame_rect(const kvFxState* s, const Stretch* p, bool full, int32_t* w, int32_t* h,
                int32_t* dx, int32_t* dy) {
    const int32_t W = s->width, H = s->height;
    *dx = *dy = 0;
    switch (s->effect) {
    case kStretchLeft: *w = p->sw, *h = H; return;
    case kStretchRight: *w = W - p->sw, *h = H, *dx = p->sw; return;
    case kStretchTop: *w = W, *h = p->sh; return;
    case kStretchBottom: *w = W, *h = H - p->sh, *dy = p->sh; return;
    case kHStretchCenter: *w = W, *h = p->sh, *dy = (H - p->sh) / 2; return;
    case kVStretchCenter: *w = p->sw, *h = H, *dx = (W - p->sw) / 2; return;
    default: break;
    }
    if (full) {
        *w = W;
        *h = H;
    } else if (moves_width(s)) {
        *w = p->sw;
        *h = std::max(1, int32_t(double(H) / double(W) * p->sw));
    } else {
        *h = p->sh;
        *w = std::max(1, int32_t(double(W) / double(H) * p->sh));
    }
    zoom_place(s->effect, W, H, *w, *h, dx, dy);
}

Stretch* start(kvFxState* s) {
    auto* p = static_cast<Stretch*>(fx_private(s, sizeof(Stretch)));
    if (!p) return nullptr;
    const int32_t full = moves_width(s) ? s->width : s->height;
    const int32_t step = fx_step_from_speed(s->speed, full, 30, 10, 80);
    s->speed = step;
    const bool from_far = counted_from_far_edge(s->effect);
    (moves_width(s) ? p->sw : p->sh) = from_far == (s->hiding != 0) ? step : full - step;
    p->prev_x = s->x;
    p->prev_y = s->y;
    p->prev_w = s->width;
    p->prev_h = s->height;
    // Both kinds of transparency are scaled as the scaler does: the mask
    // when there is one, else the alpha plane.
    if (!fx_scaled_alloc(&p->scaled, s->width, s->height, s->new_mask != nullptr,
                         s->new_alpha != nullptr))
        return nullptr;
    if (!s->realtime && (s->new_mask || s->new_alpha) &&
        !(p->under = os_bitmap_alloc(s->width, s->height)))
        return nullptr;
    return p;
}

// Real-time layer mode: the layer shows the scaled picture at its place.
// The images are handed over on the first frame; the engine frees them
// with the layer's image when it puts the saved one back.
void show_in_layer(kvFxState* s, Stretch* p, int32_t px, int32_t py, int32_t w, int32_t h) {
    kvLayerImage* image = s->layer ? s->layer->shown : nullptr;
    if (!image) return;
    if (!p->lent) {
        if (image->bitmap) os_bitmap_free(image->bitmap);
        os_mask_free(image->mask);
        os_alpha_free(image->alpha);
        image->bitmap = p->scaled.bitmap;
        image->mask = p->scaled.mask;
        image->alpha = p->scaled.alpha;
        p->lent = 1;
    }
    image->x = image->drawn_x = px;
    image->y = image->drawn_y = py;
    image->width = image->drawn_width = w;
    image->height = image->drawn_height = h;
}

// A hide whose picture has shrunk to nothing: the layer shows nothing and
// what its last frame covered is drawn again from the layers below, so no
// part of it stays on the display until the engine hides it.
void hide_rest(kvFxState* s, Stretch* p) {
    kvLayerImage* image = s->layer ? s->layer->shown : nullptr;
    if (!image || p->prev_w < 1 || p->prev_h < 1) return;
    show_in_layer(s, p, p->prev_x, p->prev_y, 0, 0);
    layer_redraw_display_rect(p->prev_x, p->prev_y, p->prev_w, p->prev_h);
    p->prev_w = p->prev_h = 0;
}

// Plain mode: the scaled picture over the old picture under its place
// where it is transparent, onto the destination.
void draw_plain(kvFxState* s, Stretch* p, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    kvBitmap* picture = p->scaled.bitmap;
    if (p->under && s->old_bitmap) {
        fx_blit_clipped(s->old_bitmap, dx, dy, p->under, 0, 0, w, h, s->old_bitmap->width,
                        s->old_bitmap->height, s->width, s->height);
        gfx_blit_output(p->scaled.bitmap, 0, 0, p->under, 0, 0, w, h, w, h, s->width, s->height,
                        GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES, p->scaled.mask, p->scaled.alpha);
        picture = p->under;
    }
    fx_draw_piece(s, picture, nullptr, nullptr, w, h, 0, 0, dx, dy, w, h);
}

} // namespace

int32_t fx_render_stretch(kvFxState* s, int32_t* done) {
    auto* p = static_cast<Stretch*>(s->private_data);
    if (!p && !(p = start(s))) return KV_ERR_OUT_OF_MEMORY;
    const bool hide = s->hiding != 0, zoom = is_zoom(s->effect);
    const bool width_moves = moves_width(s);
    const int32_t full = width_moves ? s->width : s->height;
    int32_t& size = width_moves ? p->sw : p->sh;
    // 1. The end: the size has passed the full picture or nothing.
    const bool grows = counted_from_far_edge(s->effect) == hide;
    bool full_frame = false, empty_frame = false;
    if (zoom) {
        if (!hide && size > full) full_frame = true;
        if (hide && size <= 0) empty_frame = true;
        *done = full_frame || empty_frame;
    } else if (grows && size > full) {
        size = full;
        *done = 1;
    } else if (!grows && size < 0) {
        size = 0;
        *done = 1;
    }
    // 2, 3. The picture at this frame's size.
    int32_t w = 0, h = 0, dx = 0, dy = 0;
    if (!empty_frame) frame_rect(s, p, full_frame, &w, &h, &dx, &dy);
    const bool drawn = w >= 1 && h >= 1;
    if (drawn) {
        if (int32_t code = fx_scale_piece(&p->scaled, s->new_bitmap, s->new_mask, s->new_alpha, 0,
                                          0, s->width, s->height, w, h))
            return code;
        // 4, 5. Onto the destination, or as the layer's image.
        if (s->realtime)
            show_in_layer(s, p, s->x + dx, s->y + dy, w, h);
        else
            draw_plain(s, p, dx, dy, w, h);
    }
    // 6. The next size (the done frame keeps its own: no step can overflow).
    if (!*done) size += grows ? s->speed : -s->speed;
    // 7, 8. The frame tail; a shrinking layer also redraws what it left.
    if (!drawn) {
        if (s->realtime && hide) hide_rest(s, p);
        return 0;
    }
    if (s->realtime && hide) {
        layer_redraw_display_rect(p->prev_x, p->prev_y, p->prev_w, p->prev_h);
    } else {
        fx_frame_tail(s);
    }
    p->prev_x = s->x + dx;
    p->prev_y = s->y + dy;
    p->prev_w = w;
    p->prev_h = h;
    return 0;
}

void fx_cleanup_stretch(kvFxState* s) {
    auto* p = static_cast<Stretch*>(s->private_data);
    // Handed to the layer's image: the engine has freed them with it.
    if (p->lent) p->scaled = {};
    fx_scaled_free(&p->scaled);
    if (p->under) os_bitmap_free(p->under);
}
