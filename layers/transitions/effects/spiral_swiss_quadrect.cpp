// The geometric reveals: SPIRAL (105) paints a 7 x 6 grid of cells along
// an inward clockwise spiral, SWISS (106) grows four rectangles from the
// corners until only a shrinking cross of the old picture is left, and
// QUADRECT (107) grows rectangles from the centres of the quarters, two
// diagonal quarters at a time. Only the new picture is ever drawn.
#include <algorithm>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

// A piece of the new picture at its own place; one whose source corner
// lies left of or above the picture is not drawn at all.
void piece(kvFxState* s, int64_t sx, int64_t sy, int64_t width, int64_t height) {
    if (sx < 0 || sy < 0 || sx >= s->width || sy >= s->height || width <= 0 || height <= 0) return;
    fx_draw_new(s, int32_t(sx), int32_t(sy), int32_t(std::min<int64_t>(width, s->width)),
                int32_t(std::min<int64_t>(height, s->height)));
}

struct Spiral {
    int32_t c;      // the moving coordinate
    int32_t stroke; // 0 .. 11
    int32_t a, b;   // the fixed column x, the fixed row y
    int32_t cell_w, cell_h;
};

// Horizontal and vertical size of the growing rectangles: the larger
// dimension grows by the step, the other in proportion, plus one.
struct Growth {
    int32_t larger;
};

void grow(const kvFxState* s, Growth* g, int32_t* horizontal, int32_t* vertical) {
    const int32_t W = s->width, H = s->height;
    g->larger += s->speed;
    const int32_t other = [&] {
        const double ratio = W < H ? double(W) / H : double(H) / W;
        return std::max<int32_t>(1, int32_t(ratio * g->larger) + 1);
    }();
    *horizontal = W < H ? other : g->larger;
    *vertical = W < H ? g->larger : other;
}

struct Swiss {
    Growth growth;
    int32_t hs, vs; // the sizes drawn on the previous frame
};

struct QuadRect {
    Growth growth;
    int32_t m, o; // the sizes drawn on the previous frame
    int32_t phase;
};

int32_t growth_step(const kvFxState* s) {
    return std::min(30, fx_step_from_speed(s->speed, std::max(s->width, s->height), 120, 240, 60));
}

} // namespace

int32_t fx_render_spiral(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    auto* p = static_cast<Spiral*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Spiral*>(fx_private(s, sizeof(Spiral))))) return KV_ERR_OUT_OF_MEMORY;
        // The spiral's own speeds, independent of the picture's size.
        const int32_t v = s->speed;
        s->speed = v == FX_SPEED_FAST     ? 15
                   : v == FX_SPEED_NORMAL ? 10
                   : v == FX_SPEED_SLOW   ? 5
                                          : std::clamp(v, 1, 30);
        p->cell_w = W / 7 + 1;
        p->cell_h = H / 6 + 1;
        p->a = W - p->cell_w;
    }
    const int32_t step = s->speed, cw = p->cell_w, rh = p->cell_h;
    const int32_t k = p->stroke;
    // Strokes go down, left, up, right, ring by ring; each has its limit.
    const int32_t ring = k / 4;
    const bool vertical = k % 2 == 0;
    const bool forward = k % 4 == 0 || k % 4 == 3; // down or right
    int32_t limit = 0;
    switch (k % 4) {
    case 0: limit = ring == 0 ? H - 1 : H - ring * rh; break;
    case 1: limit = ring * cw; break;
    case 2: limit = ring * rh; break;
    case 3: limit = W - (ring + 1) * cw; break;
    }
    if (vertical)
        piece(s, p->a, p->c, cw, step);
    else
        piece(s, p->c, p->b, step, rh);
    if (p->c == limit) {
        switch (k % 4) {
        case 0: // to the left along the ring's bottom row; the innermost
                // ring's row is counted from the top
            p->c = p->a - step;
            p->b = ring == 2 ? 3 * rh : H - (ring + 1) * rh;
            break;
        case 1: // up the ring's left column
            p->a = ring * cw;
            p->c = p->b - step;
            break;
        case 2: // right along the ring's top row
            p->b = ring * rh;
            p->c = (ring + 1) * cw;
            break;
        case 3: // down the next ring's right column
            if (k == 11) *done = 1;
            p->a = W - (ring + 2) * cw;
            p->c = (ring + 1) * rh;
            break;
        }
        ++p->stroke;
    } else {
        p->c = forward ? std::min(p->c + step, limit) : std::max(p->c - step, limit);
    }
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_swiss(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    auto* p = static_cast<Swiss*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Swiss*>(fx_private(s, sizeof(Swiss))))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = growth_step(s);
    }
    int32_t hs, vs;
    grow(s, &p->growth, &hs, &vs);
    if (hs > W / 2) {
        fx_draw_new(s, 0, 0, W, H);
        *done = 1;
    } else {
        // Each corner rectangle gains a strip to the side and one below
        // (or above) the previous frame's.
        const int32_t dh = hs - p->hs, dv = vs - p->vs;
        piece(s, p->hs, 0, dh, vs); // top left
        piece(s, 0, p->vs, hs, dv);
        piece(s, 0, H - vs, hs, dv); // bottom left
        piece(s, p->hs, H - p->vs, dh, p->vs);
        piece(s, W - hs, H - vs, hs, dv); // bottom right
        piece(s, W - hs, H - p->vs, dh, p->vs);
        piece(s, W - hs, 0, dh, vs); // top right
        piece(s, W - hs, p->vs, hs, dv);
    }
    p->hs = hs;
    p->vs = vs;
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_quadrect(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    const int32_t t = W / 2, hh = H / 2, cw = t + W % 2, ch = hh + H % 2;
    auto* p = static_cast<QuadRect*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<QuadRect*>(fx_private(s, sizeof(QuadRect)))))
            return KV_ERR_OUT_OF_MEMORY;
        s->speed = growth_step(s);
    }
    for (;;) {
        int32_t m, o;
        grow(s, &p->growth, &m, &o);
        int32_t ox = 0, oy = 0;
        if (m < t) {
            ox = (t - m) / 2;
            oy = (hh - o) / 2;
        } else {
            m = t;
            o = hh;
        }
        const int32_t v = (m - p->m) / 2 + 1, u = (o - p->o) / 2 + 1;
        const int32_t corners[2][2][2] = {{{0, 0}, {cw, ch}}, {{t, 0}, {t - cw, ch}}};
        for (const auto& corner : corners[p->phase]) {
            const int64_t qx = int64_t(corner[0]) + ox, qy = int64_t(corner[1]) + oy;
            piece(s, qx, qy, v, o);                // left edge
            piece(s, qx + v, qy, p->m, u);         // top edge
            piece(s, qx + m - v, qy, v, o);        // right edge
            piece(s, qx + v, qy + o - u, p->m, u); // bottom edge
        }
        if (m < t) {
            p->m = m;
            p->o = o;
            break;
        }
        if (p->phase == 1) {
            fx_draw_new(s, 0, 0, W, H);
            *done = 1;
            break;
        }
        // The second pair of quarters starts in this same frame.
        p->phase = 1;
        p->m = p->o = p->growth.larger = 0;
    }
    fx_frame_tail(s);
    return 0;
}
