// The flip-coins (124-127) and the crushes (120-123): BGPic transitions
// that scale whole pictures. A flip-coin squeezes the old picture to a line,
// centred (VFLIPCOIN, HFLIPCOIN) or against the bottom or right edge (the
// LOW variants), filling what it leaves with a colour, then stretches the
// new picture out of that line, as if a coin turned over. A crush lets the
// new picture grow from one edge while the old one is squeezed into the
// rest. The object is the whole display from (0, 0); one scaled bitmap as
// large as the picture serves every frame.
#include <algorithm>

#include "layers/transitions/effects/scaled_pieces.h"
#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

enum : int32_t {
    kCrushLeft = 120,
    kCrushRight = 121,
    kCrushTop = 122,
    kVFlipCoin = 124,
    kVLowFlipCoin = 125,
    kHFlipCoin = 126,
};

struct FlipCoin {
    int32_t phase;  // 0 the old picture is squeezed, 1 the new one unfolds
    int32_t extent; // s
    int32_t prev_x, prev_y, prev_w, prev_h;
    kvFxScaled scaled;
};

struct Crush {
    int32_t extent; // of the new picture
    kvFxScaled scaled;
};

// The colour over what the previous piece covered and this one does not;
// the centred bands reach one line into the piece, which is drawn after
// them.
void uncovered(kvFxState* s, const FlipCoin* f, int32_t x, int32_t y, int32_t w, int32_t h) {
    const uint32_t colour = fx_colour_parameter(s);
    const int32_t px = f->prev_x, py = f->prev_y, pw = f->prev_w, ph = f->prev_h;
    switch (s->effect) {
    case kVFlipCoin:
        fx_fill_colour(s, px, py, pw, y - py + 1, colour);
        fx_fill_colour(s, px, y + h - 1, pw, py + ph - (y + h) + 1, colour);
        break;
    case kVLowFlipCoin: fx_fill_colour(s, 0, py, pw, ph - h, colour); break;
    case kHFlipCoin:
        fx_fill_colour(s, px, py, x - px + 1, ph, colour);
        fx_fill_colour(s, x + w - 1, py, px + pw - (x + w) + 1, ph, colour);
        break;
    default: fx_fill_colour(s, px, 0, pw - w, ph, colour); break;
    }
}

} // namespace

int32_t fx_render_flipcoin(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    const bool vertical = s->effect == kVFlipCoin || s->effect == kVLowFlipCoin;
    const bool centred = s->effect == kVFlipCoin || s->effect == kHFlipCoin;
    const int32_t S = vertical ? H : W;
    auto* f = static_cast<FlipCoin*>(s->private_data);
    if (!f) {
        if (!(f = static_cast<FlipCoin*>(fx_private(s, sizeof(FlipCoin)))) ||
            !fx_scaled_alloc(&f->scaled, W, H, false, false))
            return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, S, 60, 120, 30);
        f->extent = S;
        f->prev_w = W;
        f->prev_h = H;
    }
    // 1, 2. The piece's extent and offset along the moving axis. The
    // squeeze stops one step below 1 and the unfolding is cut just past the
    // picture, so no step overflows.
    const int32_t phase = f->phase;
    f->extent = phase == 0 ? f->extent - s->speed
                           : int32_t(std::min<int64_t>(int64_t(f->extent) + s->speed, S + 1));
    int32_t e = f->extent, offset = S - f->extent;
    if (phase == 0 && e < 1) {
        e = 1;
        offset = S - 1;
    } else if (phase == 1 && e > S) {
        *done = 1;
        e = S;
        offset = 0;
    }
    if (centred) offset /= 2;
    const int32_t x = vertical ? 0 : offset, y = vertical ? offset : 0;
    const int32_t w = vertical ? W : e, h = vertical ? e : H;
    // 4. The colour where the squeezed picture was and is no more.
    if (phase == 0) {
        uncovered(s, f, x, y, w, h);
        f->prev_x = x;
        f->prev_y = y;
        f->prev_w = w;
        f->prev_h = h;
    }
    // 3, 5. The piece.
    if (int32_t code = fx_draw_scaled(s, &f->scaled, phase == 0 ? s->old_bitmap : s->new_bitmap, 0,
                                      0, W, H, x, y, w, h))
        return code;
    // 6. The one-line frame turns the coin over.
    if (phase == 0 && e == 1) f->phase = 1;
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_flipcoin(kvFxState* s) {
    fx_scaled_free(&static_cast<FlipCoin*>(s->private_data)->scaled);
}

int32_t fx_render_crush(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    const bool vertical = s->effect >= kCrushTop;
    const int32_t S = vertical ? H : W;
    auto* c = static_cast<Crush*>(s->private_data);
    if (!c) {
        if (!(c = static_cast<Crush*>(fx_private(s, sizeof(Crush)))) ||
            !fx_scaled_alloc(&c->scaled, W, H, false, false))
            return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, S, 60, 120, 30);
    }
    // 1. The new picture's extent, the old one's the rest.
    int32_t p = c->extent = int32_t(std::min<int64_t>(int64_t(c->extent) + s->speed, S + 1));
    if (p > S) {
        *done = 1;
        p = S;
    }
    // 2. Where both lie: the new picture at its edge, the old one beside it.
    const bool new_first = s->effect == kCrushLeft || s->effect == kCrushTop;
    const int32_t new_at = new_first ? 0 : S - p, old_at = new_first ? p : 0;
    auto piece = [&](kvBitmap* source, int32_t at, int32_t extent) {
        return vertical ? fx_draw_scaled(s, &c->scaled, source, 0, 0, W, H, 0, at, W, extent)
                        : fx_draw_scaled(s, &c->scaled, source, 0, 0, W, H, at, 0, extent, H);
    };
    // 3. Each scaled and drawn in turn (a piece of no extent is not made).
    if (int32_t code = piece(s->new_bitmap, new_at, p)) return code;
    if (int32_t code = piece(s->old_bitmap, old_at, S - p)) return code;
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_crush(kvFxState* s) {
    fx_scaled_free(&static_cast<Crush*>(s->private_data)->scaled);
}
