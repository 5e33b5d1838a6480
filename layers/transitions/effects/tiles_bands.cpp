// The tile and band reveals: PUZZLE (82) uncovers square tiles in random
// order, DIAGONAL (83) a staircase of tiles from the top left, UPNDOWN
// (110) eight vertical strips by runs going down and up, HSPLIT and
// VSPLIT (108, 109) bands growing outwards from the quarter lines. They
// only ever draw the new picture; none needs the old one.
#include <algorithm>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"
#include "runtime/math/math_library.h"

namespace {

// A piece of the new picture at its own place; a piece whose source corner
// lies left of or above the picture is not drawn at all (the rest is cut).
void tile(kvFxState* s, int32_t sx, int32_t sy, int32_t width, int32_t height) {
    if (sx < 0 || sy < 0) return;
    fx_draw_new(s, sx, sy, width, height);
}

struct Diagonal {
    int32_t front;
    int32_t rows; // tile rows in play
};

struct UpNDown {
    int32_t position;
    int32_t pass; // 0 .. 3
    int32_t down_strip, up_strip;
};

struct Split {
    int32_t inner, outer;
};

// The strips each pass of UPNDOWN runs, down and up.
constexpr int32_t kUpNDownStrips[4][2] = {{0, 1}, {3, 2}, {4, 5}, {7, 6}};

} // namespace

int32_t fx_render_puzzle(kvFxState* s, int32_t* done) {
    auto* drawn = static_cast<uint8_t*>(s->private_data);
    if (!drawn) {
        const int32_t step = std::max(5, fx_step_from_speed(s->speed, s->width, 20, 10, 30));
        // One more row and column than the picture needs when its size is a
        // multiple of the step: those tiles are cut away entirely.
        const int64_t tiles = (int64_t(s->width / step) + 1) * (int64_t(s->height / step) + 1);
        if (!(drawn = static_cast<uint8_t*>(fx_private(s, tiles)))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = step;
    }
    const int32_t step = s->speed;
    const int64_t columns = s->width / step + 1;
    const int64_t count = columns * (s->height / step + 1);
    int64_t t = int64_t(math_next_random() * 4294967296.0) % count;
    if (drawn[t]) {
        t = count - 1;
        while (t >= 0 && drawn[t])
            --t;
    }
    if (t < 0) {
        *done = 1;
    } else {
        drawn[t] = 1;
        tile(s, int32_t(t % columns) * step, int32_t(t / columns) * step, step, step);
    }
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_diagonal(kvFxState* s, int32_t* done) {
    auto* p = static_cast<Diagonal*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Diagonal*>(fx_private(s, sizeof(Diagonal)))))
            return KV_ERR_OUT_OF_MEMORY;
        int32_t step = fx_step_from_speed(s->speed, s->width, 60, 20, 130);
        // Half the width for a step beyond it, but never 0: a 1-pixel-wide
        // picture would otherwise never end.
        if (step > s->width) step = std::max(1, s->width / 2);
        s->speed = step;
        p->front = step;
    }
    const int32_t step = s->speed;
    const int64_t end = int64_t(s->width) + s->height;
    if (p->front > end) {
        p->front = int32_t(end);
        *done = 1;
    }
    p->rows = std::min(p->rows + 1, s->height / step + 1);
    for (int32_t i = 0; i < p->rows; ++i)
        tile(s, int32_t(p->front - int64_t(i + 1) * step), i * step, step, step);
    p->front += step;
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_upndown(kvFxState* s, int32_t* done) {
    auto* p = static_cast<UpNDown*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<UpNDown*>(fx_private(s, sizeof(UpNDown)))))
            return KV_ERR_OUT_OF_MEMORY;
        s->speed =
            std::min(30, fx_step_from_speed(s->speed, std::max(s->width, s->height), 60, 120, 30));
        p->down_strip = kUpNDownStrips[0][0];
        p->up_strip = kUpNDownStrips[0][1];
    }
    const int32_t step = s->speed, H = s->height;
    const int32_t strip = s->width / 8 + 1; // the last strip is cut
    const int32_t last = H - step - 1;      // where a run reaches the far end
    p->position = std::min(p->position, last);
    const int32_t up = std::max(H - p->position - step, 0);
    tile(s, p->down_strip * strip, p->position, strip, step + 2);
    tile(s, p->up_strip * strip, up - 1, strip, step + 2);
    if (p->position == last) {
        p->position = 0;
        if (++p->pass == 4) {
            // The whole picture closes the gaps the arithmetic may leave.
            fx_draw_new(s, 0, 0, s->width, s->height);
            *done = 1;
        } else {
            p->down_strip = kUpNDownStrips[p->pass][0];
            p->up_strip = kUpNDownStrips[p->pass][1];
        }
    } else {
        p->position += step;
    }
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_split(kvFxState* s, int32_t* done) {
    const bool columns = s->effect == 108; // HSPLIT: bands are columns
    const int32_t D = columns ? s->width : s->height;
    const int32_t quarter = D / 4, half = D / 2;
    auto* p = static_cast<Split*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Split*>(fx_private(s, sizeof(Split))))) return KV_ERR_OUT_OF_MEMORY;
        s->speed =
            std::min(30, fx_step_from_speed(s->speed, std::max(s->width, s->height), 120, 240, 60));
        p->inner = quarter + s->speed;
        p->outer = quarter - s->speed;
    }
    const int32_t step = s->speed;
    int32_t inner = std::max(p->inner - step, 0);
    int32_t outer = p->outer + step; // drawn unclamped, stored at most half
    p->inner = inner;
    p->outer = std::min(outer, half);
    for (int half_index = 0; half_index < 2; ++half_index) {
        for (int32_t at : {inner, outer}) {
            if (columns)
                tile(s, at, 0, step, s->height);
            else
                tile(s, 0, at, s->width, step);
        }
        inner += half + D % 2;
        outer += half + D % 2;
    }
    if (p->inner == 0) {
        fx_draw_new(s, 0, 0, s->width, s->height);
        *done = 1;
    }
    fx_frame_tail(s);
    return 0;
}
