// HSTRIPES and VSTRIPES (effects 0-13): stripes of the new image, the even
// ones uncovered from one side and the odd ones from the other.
#include <cstdlib>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

struct Stripes {
    int32_t size;
    int32_t position;
};

// HSTRIPES2 ... HSTRIPES64 have fixed sizes; HSTRIPES takes the parameter
// or a random size across the image (S the width, or the height for
// VSTRIPES). An image too narrow for the random divisor gets size 1.
int32_t stripe_size(const kvFxState* s, int32_t first, int32_t extent) {
    const int32_t k = s->effect - first;
    int32_t size = 0;
    if (k > 0) {
        size = 1 << k;
    } else if (s->parameter != FX_PARAMETER_RANDOM) {
        size = s->parameter;
    } else {
        const int32_t r1 = std::rand(), r2 = std::rand();
        const int32_t range = extent / (r2 % 8 + 2);
        size = range > 0 ? r1 % range : 1;
    }
    return size < 1 ? 1 : size;
}

// The first call: the private record and the step from the extent along
// which the stripes travel (at most extent - 1, except for an image one
// pixel across, which keeps a step of 1 so the effect ends).
Stripes* start(kvFxState* s, int32_t first, int32_t across, int32_t along) {
    auto* p = static_cast<Stripes*>(fx_private(s, sizeof(Stripes)));
    if (!p) return nullptr;
    int32_t step = fx_step_from_speed(s->speed, along, 70, 30, 200);
    if (along > 1 && step > along - 1) step = along - 1;
    s->speed = step;
    p->size = stripe_size(s, first, across);
    return p;
}

} // namespace

int32_t fx_render_hstripes(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    auto* p = static_cast<Stripes*>(s->private_data);
    if (!p && !(p = start(s, 0, W, W))) return KV_ERR_OUT_OF_MEMORY;
    const int32_t step = s->speed, size = p->size;
    if (p->position > W - step) {
        p->position = W - step;
        *done = 1;
    }
    for (int64_t r = 0; r < H; r += 2 * int64_t(size)) {
        fx_draw_new(s, p->position, int32_t(r), step, size);
        fx_draw_new(s, W - p->position - step, int32_t(r + size), step, size);
    }
    p->position += step;
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_vstripes(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    auto* p = static_cast<Stripes*>(s->private_data);
    if (!p && !(p = start(s, 7, H, H))) return KV_ERR_OUT_OF_MEMORY;
    const int32_t step = s->speed, size = p->size;
    if (p->position > H - step) {
        p->position = H - step;
        *done = 1;
    }
    for (int64_t c = 0; c < W; c += 2 * int64_t(size)) {
        fx_draw_new(s, int32_t(c), p->position, size, step);
        fx_draw_new(s, int32_t(c + size), H - p->position - step, size, step);
    }
    p->position += step;
    fx_frame_tail(s);
    return 0;
}
