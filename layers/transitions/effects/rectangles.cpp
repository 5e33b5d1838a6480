// The rectangle wipes: RECT* (38-46) let a rectangle of the new image grow
// out of an anchor point, RECTBACK* (88-96) cover the image from the
// outside while a hole shrinks towards the anchor. Each frame draws only
// the strips that are new in it: the current rectangle minus the previous
// one (RECT), or the previous hole minus the current one (RECTBACK).
#include <algorithm>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

enum Anchor : int32_t {
    kCentre,
    kNorth,
    kNorthEast,
    kEast,
    kSouthEast,
    kSouth,
    kSouthWest,
    kWest,
    kNorthWest,
};

struct Rect {
    int32_t x, y, w, h;
};

struct RectState {
    int32_t long_side; // of the current rectangle, or of the hole
    int32_t long_side_high;
    int32_t hole_x, hole_y; // RECTBACK: the hole of the previous frame
    int32_t hole_w, hole_h;
};

// The rectangle whose long side is l, with the image's aspect ratio.
Rect sized(const kvFxState* s, int32_t l) {
    const int32_t W = s->width, H = s->height;
    const bool wide = W >= H;
    const double ratio = wide ? double(H) / W : double(W) / H;
    const int64_t short_side = std::max<int64_t>(1, int64_t(double(l) * ratio) + 1);
    const int32_t sh = int32_t(std::min<int64_t>(short_side, INT32_MAX));
    return wide ? Rect{0, 0, l, sh} : Rect{0, 0, sh, l};
}

// RECT: placed inside the image by the anchor; where the anchor centres
// the rectangle on an axis and the margin there is odd, it grows by one.
Rect place_growing(const kvFxState* s, Rect r, int32_t anchor) {
    const int32_t W = s->width, H = s->height;
    const bool centre_x = anchor == kCentre || anchor == kNorth || anchor == kSouth;
    const bool centre_y = anchor == kCentre || anchor == kEast || anchor == kWest;
    if (centre_x && (W - r.w) % 2 != 0) ++r.w;
    if (centre_y && (H - r.h) % 2 != 0) ++r.h;
    const bool east = anchor == kNorthEast || anchor == kEast || anchor == kSouthEast;
    const bool west = anchor == kSouthWest || anchor == kWest || anchor == kNorthWest;
    const bool south = anchor == kSouthEast || anchor == kSouth || anchor == kSouthWest;
    const bool north = anchor == kNorth || anchor == kNorthEast || anchor == kNorthWest;
    r.x = east ? W - r.w : west ? 0 : (W - r.w) / 2;
    r.y = south ? H - r.h : north ? 0 : (H - r.h) / 2;
    return r;
}

// RECTBACK: the hole sits at the side opposite the anchor.
Rect place_hole(const kvFxState* s, Rect r, int32_t anchor) {
    const int32_t W = s->width, H = s->height;
    const bool east = anchor == kNorthEast || anchor == kEast || anchor == kSouthEast;
    const bool west = anchor == kSouthWest || anchor == kWest || anchor == kNorthWest;
    const bool south = anchor == kSouthEast || anchor == kSouth || anchor == kSouthWest;
    const bool north = anchor == kNorth || anchor == kNorthEast || anchor == kNorthWest;
    r.x = east ? 0 : west ? W - r.w : (W - r.w) / 2;
    r.y = south ? 0 : north ? H - r.h : (H - r.h) / 2;
    return r;
}

bool intersect(const Rect& a, const Rect& b, Rect* out) {
    const int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int64_t right = std::min(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t bottom = std::min(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    if (right <= left || bottom <= top) return false;
    *out = {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    return true;
}

// The outer rectangle minus the inner one as up to four strips: left and
// right over the outer height, top and bottom between them.
void draw_frame(kvFxState* s, const Rect& outer, const Rect& inner_rect) {
    Rect in;
    if (!intersect(outer, inner_rect, &in)) {
        fx_draw_new(s, outer.x, outer.y, outer.w, outer.h);
        return;
    }
    fx_draw_new(s, outer.x, outer.y, in.x - outer.x, outer.h);
    fx_draw_new(s, in.x + in.w, outer.y, outer.x + outer.w - (in.x + in.w), outer.h);
    fx_draw_new(s, in.x, outer.y, in.w, in.y - outer.y);
    fx_draw_new(s, in.x, in.y + in.h, in.w, outer.y + outer.h - (in.y + in.h));
}

int32_t long_side(const kvFxState* s) {
    return s->width >= s->height ? s->width : s->height;
}

} // namespace

int32_t fx_render_rect(kvFxState* s, int32_t* done) {
    const int32_t L = long_side(s), anchor = s->effect - 38;
    auto* p = static_cast<RectState*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<RectState*>(fx_private(s, sizeof(RectState)))))
            return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, L, 70, 30, 200);
        p->long_side = s->speed;
    }
    const int32_t step = s->speed;
    Rect current;
    if (p->long_side > L) {
        current = {0, 0, s->width, s->height};
        p->long_side -= step;
        *done = 1;
    } else {
        current = place_growing(s, sized(s, p->long_side), anchor);
    }
    const int32_t previous_side = p->long_side - step;
    Rect previous = {0, 0, 0, 0};
    if (previous_side > 0) previous = place_growing(s, sized(s, previous_side), anchor);
    draw_frame(s, current, previous);
    p->long_side += step;
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_rectback(kvFxState* s, int32_t* done) {
    const int32_t L = long_side(s), anchor = s->effect - 88;
    auto* p = static_cast<RectState*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<RectState*>(fx_private(s, sizeof(RectState)))))
            return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, L, 70, 30, 200);
        p->long_side = L - s->speed;
        p->hole_x = p->hole_y = 0;
        p->hole_w = s->width;
        p->hole_h = s->height;
    }
    const int32_t step = s->speed;
    Rect hole = {0, 0, 0, 0};
    if (p->long_side < 0)
        *done = 1;
    else
        hole = place_hole(s, sized(s, p->long_side), anchor);
    draw_frame(s, {p->hole_x, p->hole_y, p->hole_w, p->hole_h}, hole);
    p->hole_x = hole.x;
    p->hole_y = hole.y;
    p->hole_w = hole.w;
    p->hole_h = hole.h;
    p->long_side -= step;
    fx_frame_tail(s);
    return 0;
}
