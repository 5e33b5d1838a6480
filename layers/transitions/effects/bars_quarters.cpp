// BARS (28): vertical bars grow in every 16-pixel cell, then horizontal
// ones cover the rest; QUARTERS (29): the left half of the image slides
// down and the right half up, in both halves at once.
#include <algorithm>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

constexpr int32_t kCell = 16;

struct Bars {
    // 1 draws the vertical bars, 2 draws nothing and only prepares the next pass, 3 draws the
    // horizontal bars.
    int32_t phase;
    // Last column or row drawn in each cell, counted from 0, so a bar is progress + 1 thick.
    int32_t progress;
};

struct Quarters {
    int32_t half_width, half_height;
    int32_t position;
    int32_t odd_width;
};

} // namespace

int32_t fx_render_bars(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    auto* p = static_cast<Bars*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Bars*>(fx_private(s, sizeof(Bars))))) return KV_ERR_OUT_OF_MEMORY;
        // The step replaces the speed setting in the state, so this conversion must run only once.
        s->speed = fx_step_from_speed(s->speed, kCell, 16, 8, 40);
        p->phase = 1;
        p->progress = s->speed > 8 ? 8 : 0;
    }
    const int32_t step = s->speed;
    if (p->phase == 1) {
        for (int32_t c = 0; c < W / kCell; ++c)
            fx_draw_new(s, kCell * c, 0, p->progress + 1, H);
        // The partial cell at the right edge is drawn whole from the first frame.
        fx_draw_new(s, kCell * (W / kCell), 0, W % kCell, H);
        if (p->progress == 8) p->phase = 2;
        // The clamp makes the equality test above certain to match: step 3 gives 0, 4, 8, so bars
        // of 1, 5 and 9 columns.
        p->progress = std::min(p->progress + step + 1, 8);
    } else if (p->phase == 2) {
        p->progress = step > 15 ? 15 : 0;
        p->phase = 3;
    } else {
        // Tested before drawing, so the finishing frame still paints all 16 rows of each cell.
        if (p->progress == 15) *done = 1;
        for (int32_t r = 0; r < H / kCell; ++r)
            fx_draw_new(s, 0, kCell * r, W, p->progress + 1);
        fx_draw_new(s, 0, kCell * (H / kCell), W, H % kCell);
        p->progress = std::min(p->progress + step + 1, 15);
    }
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_quarters(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    auto* p = static_cast<Quarters*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Quarters*>(fx_private(s, sizeof(Quarters)))))
            return KV_ERR_OUT_OF_MEMORY;
        // The position is not set here: the first frame relies on fx_private returning zeroed
        // memory.
        p->half_width = W / 2;
        p->half_height = H / 2;
        p->odd_width = W - 2 * p->half_width;
        int32_t step = fx_step_from_speed(s->speed, W, 70, 30, 200);
        // Keeps a strip of step + 1 rows within the larger half.
        step = std::min(step, H - p->half_height - 1);
        s->speed = step;
    }
    const int32_t step = s->speed, w2 = p->half_width, h2 = p->half_height;
    const int32_t pos = p->position, rows = step + 1;
    if (pos == H - h2 - step - 1) *done = 1;
    fx_draw_new(s, 0, pos, w2, rows);
    fx_draw_new(s, 0, h2 + pos, w2, rows);
    // The right half mirrors the left, its strips climbing from the bottom of each half.
    fx_draw_new(s, w2, H - h2 - pos - step - 1, w2, rows);
    fx_draw_new(s, w2, H - pos - step - 1, w2, rows);
    // An odd width leaves one last column, filled from both ends at once.
    if (p->odd_width) {
        fx_draw_new(s, 2 * w2, pos, 1, rows);
        fx_draw_new(s, 2 * w2, H - pos - step - 1, 1, rows);
    }
    p->position += rows;
    // Pulls the last strip back to end exactly at the edge: with H 101 and step 9, position 50
    // becomes 41, which the end test expects.
    if (p->position + h2 + step > H - 1) p->position = H - h2 - step - 1;
    fx_frame_tail(s);
    return 0;
}
