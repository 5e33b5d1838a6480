// The reveals (effects 30-33): a band of step + 1 columns (rows) uncovers
// the new image from one edge to the other.
#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

struct Reveal {
    // First line of the next band going forward, last line going backward.
    int32_t position;
};

void band(kvFxState* s, bool columns, int32_t position, int32_t length) {
    if (columns)
        fx_draw_new(s, position, 0, length, s->height);
    else
        fx_draw_new(s, 0, position, s->width, length);
}

// Turns s->speed from the requested speed into the step that later frames read back.
Reveal* start(kvFxState* s, int32_t N, bool forward) {
    auto* p = static_cast<Reveal*>(fx_private(s, sizeof(Reveal)));
    if (!p) return nullptr;
    int32_t step = fx_step_from_speed(s->speed, N, 70, 30, 200);
    // Keeps a band of step + 1 lines within N; at N - 1 one frame paints everything.
    if (step >= N) step = N - 1;
    s->speed = step;
    p->position = forward ? 0 : N - 1;
    return p;
}

// From the first column (row) to the last.
int32_t reveal_forward(kvFxState* s, int32_t* done, bool columns) {
    const int32_t N = columns ? s->width : s->height;
    auto* p = static_cast<Reveal*>(s->private_data);
    if (!p && !(p = start(s, N, true))) return KV_ERR_OUT_OF_MEMORY;
    const int32_t step = s->speed;
    if (p->position == N - step - 1) *done = 1;
    band(s, columns, p->position, step + 1);
    p->position += step + 1;
    // Pulls the last band back to end on line N - 1, where the test for done matches: with N = 100
    // and step 30 the bands start at 0, 31, 62, then 69 instead of 93.
    if (p->position + step >= N) p->position = N - step - 1;
    fx_frame_tail(s);
    return 0;
}

// From the last column (row) to the first.
int32_t reveal_backward(kvFxState* s, int32_t* done, bool columns) {
    const int32_t N = columns ? s->width : s->height;
    auto* p = static_cast<Reveal*>(s->private_data);
    if (!p && !(p = start(s, N, false))) return KV_ERR_OUT_OF_MEMORY;
    const int32_t step = s->speed;
    if (p->position == step) *done = 1;
    band(s, columns, p->position - step, step + 1);
    p->position -= step + 1;
    // Mirrored: with the same numbers the bands end at 99, 68, 37, then 30 instead of 6.
    if (p->position - step < 0) p->position = step;
    fx_frame_tail(s);
    return 0;
}

} // namespace

int32_t fx_render_revealleft(kvFxState* s, int32_t* done) {
    return reveal_forward(s, done, true);
}
// The name gives the starting edge: columns appear from right to left.
int32_t fx_render_revealright(kvFxState* s, int32_t* done) {
    return reveal_backward(s, done, true);
}
int32_t fx_render_revealtop(kvFxState* s, int32_t* done) {
    return reveal_forward(s, done, false);
}
int32_t fx_render_revealbottom(kvFxState* s, int32_t* done) {
    return reveal_backward(s, done, false);
}
