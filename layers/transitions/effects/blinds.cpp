// HBLINDS and VBLINDS (effects 14-23): every blind of B rows (columns)
// opens step by step from its top (left) edge.
#include <algorithm>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

struct Blinds {
    int32_t size;
    int32_t count;
    int32_t position;
};

// The position starts at the step, but never beyond the blind: a step
// larger than the blind would otherwise never meet the end test.
Blinds* start(kvFxState* s, int32_t first, int32_t extent) {
    auto* p = static_cast<Blinds*>(fx_private(s, sizeof(Blinds)));
    if (!p) return nullptr;
    p->size = 8 << (s->effect - first);
    p->count = extent / p->size;
    s->speed = fx_step_from_speed(s->speed, p->size, 8, 3, 20);
    p->position = std::min(s->speed, p->size);
    return p;
}

} // namespace

int32_t fx_render_hblinds(kvFxState* s, int32_t* done) {
    auto* p = static_cast<Blinds*>(s->private_data);
    if (!p && !(p = start(s, 14, s->height))) return KV_ERR_OUT_OF_MEMORY;
    const int32_t step = s->speed;
    if (p->position >= p->size) *done = 1;
    for (int32_t i = 0; i <= p->count; ++i)
        fx_draw_new(s, 0, i * p->size + p->position - step, s->width, step);
    p->position = std::min(p->position + step, p->size);
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_vblinds(kvFxState* s, int32_t* done) {
    auto* p = static_cast<Blinds*>(s->private_data);
    if (!p && !(p = start(s, 19, s->width))) return KV_ERR_OUT_OF_MEMORY;
    const int32_t step = s->speed;
    if (p->position >= p->size) *done = 1;
    for (int32_t i = 0; i <= p->count; ++i)
        fx_draw_new(s, i * p->size + p->position - step, 0, step, s->height);
    p->position = std::min(p->position + step, p->size);
    fx_frame_tail(s);
    return 0;
}
