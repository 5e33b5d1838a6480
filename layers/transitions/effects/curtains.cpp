// The curtains (effects 24-27): VOPENCURTAIN and HOPENCURTAIN open from the
// middle towards both edges, VCLOSECURTAIN and HCLOSECURTAIN close from
// both edges towards the middle. The V effects work on columns, the H
// effects on rows.
#include <algorithm>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

struct Curtain {
    int32_t first;  // open: the upper (left) position; close: the top (left)
    int32_t second; // open: the lower (right) position; close: the bottom (right)
};

// A band of the new image across the object: columns for the V effects,
// rows for the H effects.
void band(kvFxState* s, bool columns, int32_t position, int32_t length) {
    if (columns)
        fx_draw_new(s, position, 0, length, s->height);
    else
        fx_draw_new(s, 0, position, s->width, length);
}

int32_t open_curtain(kvFxState* s, int32_t* done, bool columns) {
    const int32_t N = columns ? s->width : s->height;
    auto* p = static_cast<Curtain*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Curtain*>(fx_private(s, sizeof(Curtain)))))
            return KV_ERR_OUT_OF_MEMORY;
        int32_t step = fx_step_from_speed(s->speed, N, 140, 60, 320);
        p->first = N / 2;
        p->second = N / 2 - 1;
        if (step > N - 1) {
            step = N - 1;
            p->first = N - 1;
            p->second = 0;
        }
        s->speed = step;
    }
    const int32_t step = s->speed;
    if (p->second == N - step - 1) *done = 1;
    band(s, columns, p->second, step + 1);
    band(s, columns, p->first - step, step + 1);
    p->first -= step + 1;
    p->second += step + 1;
    if (p->second + step > N - 1) p->second = N - step - 1;
    if (p->first - step < 0) p->first = step;
    fx_frame_tail(s);
    return 0;
}

int32_t close_curtain(kvFxState* s, int32_t* done, bool columns) {
    const int32_t N = columns ? s->width : s->height;
    auto* p = static_cast<Curtain*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Curtain*>(fx_private(s, sizeof(Curtain)))))
            return KV_ERR_OUT_OF_MEMORY;
        int32_t step = fx_step_from_speed(s->speed, N, 140, 60, 320);
        if (step > N / 2) step = 1;
        s->speed = step;
        p->first = 0;
        p->second = N - 1;
    }
    const int32_t step = s->speed;
    if (p->first == N / 2) *done = 1;
    band(s, columns, p->first, step + 1);
    band(s, columns, p->second - step, step + 1);
    p->first = std::min(p->first + step + 1, N / 2);
    p->second -= step + 1;
    fx_frame_tail(s);
    return 0;
}

} // namespace

int32_t fx_render_vopencurtain(kvFxState* s, int32_t* done) {
    return open_curtain(s, done, true);
}
int32_t fx_render_vclosecurtain(kvFxState* s, int32_t* done) {
    return close_curtain(s, done, true);
}
int32_t fx_render_hopencurtain(kvFxState* s, int32_t* done) {
    return open_curtain(s, done, false);
}
int32_t fx_render_hclosecurtain(kvFxState* s, int32_t* done) {
    return close_curtain(s, done, false);
}
