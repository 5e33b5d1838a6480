// The gates (74-77): the old picture opens in two halves that move apart
// over the new one, or the new picture's halves close in from the edges;
// H gates split rows, V gates columns. The cards (111, 112): the picture
// folds over at a line that travels to the middle and back. BGPic
// transitions only: the object is the whole display from (0, 0).
#include <algorithm>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

struct Gate {
    int32_t upper; // the upper (left) edge
    int32_t lower; // the lower (right) edge
};

struct Card {
    int32_t fold;
    int32_t phase; // 0 the fold grows, 1 it shrinks
};

// Lines [from, from + count) of a picture to lines starting at `to`: rows
// for the H gates and the cards, columns for the V gates.
void lines(kvFxState* s, kvBitmap* picture, bool columns, int32_t from, int32_t count, int32_t to) {
    if (!picture || count <= 0) return;
    if (columns)
        fx_draw_piece(s, picture, nullptr, nullptr, s->width, s->height, from, 0, to, 0, count,
                      s->height);
    else
        fx_draw_piece(s, picture, nullptr, nullptr, s->width, s->height, 0, from, 0, to, s->width,
                      count);
}

// A source range that starts above (left of) the picture is cut, and its
// destination moves with it.
void lines_cut(kvFxState* s, kvBitmap* picture, bool columns, int32_t from, int32_t count,
               int32_t to) {
    if (to < 0) {
        from -= to;
        count += to;
        to = 0;
    }
    if (from < 0) {
        to -= from;
        count += from;
        from = 0;
    }
    lines(s, picture, columns, from, count, to);
}

int32_t open_gate(kvFxState* s, int32_t* done, bool columns) {
    const int32_t D = columns ? s->width : s->height, e = D / 2;
    auto* p = static_cast<Gate*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Gate*>(fx_private(s, sizeof(Gate))))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, D, 80, 30, 200);
        p->upper = e - s->speed;
        p->lower = D - e + s->speed;
    }
    const int32_t step = s->speed;
    p->lower = std::min(p->lower, D);
    p->upper = std::max(p->upper, 0);
    if (p->lower == D && p->upper == 0) *done = 1;
    const int32_t u = p->upper, l = p->lower;
    lines_cut(s, s->old_bitmap, columns, 0, e, u - e);
    lines_cut(s, s->new_bitmap, columns, u, step, u);
    lines_cut(s, s->new_bitmap, columns, l - step, step, l - step);
    lines_cut(s, s->old_bitmap, columns, e, D - e, l);
    p->upper -= step;
    p->lower += step;
    fx_frame_tail(s);
    return 0;
}

int32_t close_gate(kvFxState* s, int32_t* done, bool columns) {
    const int32_t D = columns ? s->width : s->height, g = D / 2, h = D - g;
    auto* p = static_cast<Gate*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Gate*>(fx_private(s, sizeof(Gate))))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, D, 80, 30, 200);
        p->upper = s->speed;
        p->lower = D - s->speed;
    }
    const int32_t step = s->speed;
    p->lower = std::max(p->lower, h);
    p->upper = std::min(p->upper, g);
    if (p->lower == h && p->upper == g) {
        *done = 1;
        lines(s, s->new_bitmap, columns, 0, D, 0);
    } else {
        lines_cut(s, s->new_bitmap, columns, 0, g, p->upper - g);
        lines_cut(s, s->new_bitmap, columns, g, h, p->lower);
    }
    p->upper += step;
    p->lower -= step;
    fx_frame_tail(s);
    return 0;
}

} // namespace

int32_t fx_render_hopengate(kvFxState* s, int32_t* done) {
    return open_gate(s, done, false);
}
int32_t fx_render_hclosegate(kvFxState* s, int32_t* done) {
    return close_gate(s, done, false);
}
int32_t fx_render_vopengate(kvFxState* s, int32_t* done) {
    return open_gate(s, done, true);
}
int32_t fx_render_vclosegate(kvFxState* s, int32_t* done) {
    return close_gate(s, done, true);
}

int32_t fx_render_card(kvFxState* s, int32_t* done) {
    const int32_t H = s->height, half = H / 2;
    auto* p = static_cast<Card*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Card*>(fx_private(s, sizeof(Card))))) return KV_ERR_OUT_OF_MEMORY;
        const int32_t size = std::max(s->width, s->height);
        s->speed = std::clamp(fx_step_from_speed(s->speed, size, 60, 120, 30), 1, 30);
    }
    const int32_t step = s->speed;
    int32_t& g = p->fold;
    g = p->phase == 0 ? std::min(g + step, half) : std::max(g - step, 0);
    kvBitmap* next = s->new_bitmap;
    kvBitmap* old = s->old_bitmap;
    const bool top = s->effect == 111;
    if (top && p->phase == 0) {
        lines(s, next, false, g, g, 0);
        lines(s, old, false, 0, H - g, g);
    } else if (top) {
        lines(s, next, false, g, H - g, 0);
        lines(s, old, false, H - 2 * g, g, H - g);
    } else if (p->phase == 0) {
        lines(s, old, false, g, H - g, 0);
        lines(s, next, false, H - 2 * g, g, H - g);
    } else {
        lines(s, old, false, g, g, 0);
        lines(s, next, false, 0, H - g, g);
    }
    if (g == half) p->phase = 1;
    if (g == 0) *done = 1;
    fx_frame_tail(s);
    return 0;
}
