// ZOOMIN and ZOOMOUT (118, 119), TURNDOWNTOP, TURNDOWNBOTTOM, TURNDOWNLEFT
// and TURNDOWNRIGHT (128-131): BGPic transitions that rescale the old and
// the new picture every frame. ZOOMIN shrinks the old picture to an eighth
// over a colour and grows the new one back out of it; ZOOMOUT magnifies the
// old picture's centre until an eighth of it fills the display, then zooms
// out of the new picture's centre. A turn-down unrolls one half of the new
// picture over the old half next to an edge, then the other half from the
// middle. The object is the whole display from (0, 0); one scaled bitmap as
// large as the picture serves every frame.
#include <algorithm>
#include <cstdint>

#include "layers/transitions/effects/scaled_pieces.h"
#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

enum : int32_t {
    kZoomIn = 118,
    kTurnDownTop = 128,
    kTurnDownBottom = 129,
    kTurnDownLeft = 130,
};

struct ZoomInOut {
    int32_t prev_x, prev_y, prev_w, prev_h;
    int64_t size;  // of the larger dimension: two steps below 0 at most
    int32_t phase; // 0 the old picture, 1 the new one
    kvFxScaled scaled;
};

struct TurnDown {
    int32_t phase; // 0 the first half unrolls, 1 the second
    int32_t position;
    kvFxScaled scaled;
};

// The private record with its scaled bitmap; NULL when out of memory (what
// was made stays for the cleanup).
template <typename Record>
Record* start(kvFxState* s) {
    auto* r = static_cast<Record*>(fx_private(s, sizeof(Record)));
    if (!r || !fx_scaled_alloc(&r->scaled, s->width, s->height, false, false)) return nullptr;
    return r;
}

// The four bands between the previous rectangle and this frame's, in the
// ZOOMIN colour. They reach one pixel into the picture's rectangle, which
// the picture drawn after them covers again.
void zoom_bands(kvFxState* s, const ZoomInOut* z, int32_t ox, int32_t oy, int32_t w, int32_t h) {
    const uint32_t colour = fx_colour_parameter(s);
    const int32_t px = z->prev_x, py = z->prev_y, pw = z->prev_w, ph = z->prev_h;
    fx_fill_colour(s, px, py, ox - px + 1, ph, colour);
    fx_fill_colour(s, px, py, pw, oy - py + 1, colour);
    fx_fill_colour(s, ox + w - 1, py, pw + px - ox - w + 1, ph, colour);
    fx_fill_colour(s, px, oy + h - 1, pw, py + ph - oy - h + 1, colour);
}

} // namespace

int32_t fx_render_zoominout(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    const bool portrait = W < H;
    const int32_t full = portrait ? H : W;
    auto* z = static_cast<ZoomInOut*>(s->private_data);
    if (!z) {
        if (!(z = start<ZoomInOut>(s))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, std::max(W, H), 60, 120, 30);
        z->size = std::max(W, H);
        z->prev_w = W;
        z->prev_h = H;
    }
    const int32_t step = s->speed;
    // 1. This frame's size; the other dimension keeps the aspect.
    const int32_t phase = z->phase;
    z->size += phase == 0 ? -step : step;
    // Below 1 a size is 1 (and none is past what an int holds).
    const auto at_least_one = [](double v) {
        return v < 1 ? 1 : v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
    };
    const double size = double(z->size);
    int32_t w, h;
    if (portrait) {
        h = at_least_one(size);
        w = at_least_one(double(W) / double(H) * size + 1);
    } else {
        w = at_least_one(size);
        h = at_least_one(double(H) / double(W) * size + 1);
    }
    // 2. The new picture back at full size ends the effect; the old one at an
    // eighth hands over, and the next frame shows the new one at that size.
    if (phase == 1 && (portrait ? h : w) >= full) {
        *done = 1;
        w = W;
        h = H;
    } else if (phase == 0 && (portrait ? h : w) <= full / 8) {
        z->phase = 1;
        z->size -= step;
    }
    w = std::min(w, W);
    h = std::min(h, H);
    // 3 - 5. The picture, centred.
    const int32_t ox = (W - w) / 2, oy = (H - h) / 2;
    kvBitmap* source = phase == 0 ? s->old_bitmap : s->new_bitmap;
    if (s->effect == kZoomIn) {
        if (phase == 0) zoom_bands(s, z, ox, oy, w, h);
        if (int32_t code = fx_draw_scaled(s, &z->scaled, source, 0, 0, W, H, ox, oy, w, h))
            return code;
        z->prev_x = ox;
        z->prev_y = oy;
        z->prev_w = w;
        z->prev_h = h;
    } else if (int32_t code = fx_draw_scaled(s, &z->scaled, source, ox, oy, w, h, 0, 0, W, H)) {
        return code;
    }
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_zoominout(kvFxState* s) {
    fx_scaled_free(&static_cast<ZoomInOut*>(s->private_data)->scaled);
}

int32_t fx_render_turndown(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    const bool rows = s->effect == kTurnDownTop || s->effect == kTurnDownBottom;
    // The first half lies next to the edge the page turns from.
    const bool from_start = s->effect == kTurnDownTop || s->effect == kTurnDownLeft;
    auto* t = static_cast<TurnDown*>(s->private_data);
    if (!t) {
        if (!(t = start<TurnDown>(s))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, rows ? H : W, 60, 120, 30);
    }
    const int32_t D = rows ? H : W;
    const int32_t half = D / 2, rest = D - half;
    // A part of a picture along the moving axis: lines a .. a + n - 1 of
    // the source to m lines at line at.
    auto part = [&](kvBitmap* source, int32_t a, int32_t n, int32_t m, int32_t at) -> int32_t {
        if (rows) return fx_draw_scaled(s, &t->scaled, source, 0, a, W, n, 0, at, W, m);
        return fx_draw_scaled(s, &t->scaled, source, a, 0, n, H, at, 0, m, H);
    };
    // The step is added before the end tests; none is added once the
    // position is past the picture, so it cannot overflow.
    int32_t p = t->position = int32_t(std::min<int64_t>(int64_t(t->position) + s->speed, D + 1));
    if (t->phase == 0) {
        const bool switched = p >= half;
        if (switched) p = half;
        // The new half unrolls over the old one, which is pressed together
        // beside it.
        const int32_t first = from_start ? 0 : half;
        if (int32_t code = part(s->new_bitmap, first, half, p, from_start ? 0 : D - p)) return code;
        if (!switched) {
            if (int32_t code = part(s->old_bitmap, first, half, half - p, from_start ? p : half))
                return code;
        } else {
            t->phase = 1;
            p = 0;
        }
        t->position = p;
    } else {
        if (p > rest) *done = 1;
        // Unrolling from the middle: no more than the half there is.
        const int32_t n = std::min(p, rest);
        const int32_t code = from_start ? part(s->new_bitmap, half, rest, n, half)
                                        : part(s->new_bitmap, 0, rest, n, rest - n);
        if (code) return code;
        if (*done) fx_draw_new(s, 0, 0, W, H);
    }
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_turndown(kvFxState* s) {
    fx_scaled_free(&static_cast<TurnDown*>(s->private_data)->scaled);
}
