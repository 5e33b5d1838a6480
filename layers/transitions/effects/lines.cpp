// The line effects (34-37): VLINES and HLINES draw one line per frame, the
// even lines from the start and then the odd ones back from the end;
// VLINES2 and HLINES2 draw two per frame, the even lines from the start
// while the odd ones come from the end. The speed is not used.
#include <algorithm>

#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

struct Lines {
    int32_t phase; // one line per frame: 1 forward, 3 back
    int32_t a, b;  // the position; two per frame: a from the end, b from the start
};

void line(kvFxState* s, bool columns, int32_t position) {
    if (columns)
        fx_draw_new(s, position, 0, 1, s->height);
    else
        fx_draw_new(s, 0, position, s->width, 1);
}

int32_t one_per_frame(kvFxState* s, int32_t* done, bool columns) {
    const int32_t N = columns ? s->width : s->height;
    auto* p = static_cast<Lines*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Lines*>(fx_private(s, sizeof(Lines))))) return KV_ERR_OUT_OF_MEMORY;
        p->phase = 1;
    }
    if (p->phase == 1) {
        if (p->a < N) {
            line(s, columns, p->a);
            p->a += 2;
            fx_frame_tail(s);
            return 0;
        }
        p->a = p->a == N + 1 ? N - 2 : N - 1;
        p->phase = 3;
    }
    if (p->a <= 0) {
        *done = 1; // this frame draws nothing
    } else {
        line(s, columns, p->a);
        p->a -= 2;
    }
    fx_frame_tail(s);
    return 0;
}

int32_t two_per_frame(kvFxState* s, int32_t* done, bool columns) {
    const int32_t N = columns ? s->width : s->height;
    auto* p = static_cast<Lines*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Lines*>(fx_private(s, sizeof(Lines))))) return KV_ERR_OUT_OF_MEMORY;
        p->a = N % 2 == 0 ? N - 1 : N - 2;
        p->b = 0;
    }
    if (p->a == 0 && p->b == N - 1) *done = 1;
    if (p->b < N) line(s, columns, p->b);
    if (p->a >= 0) line(s, columns, p->a);
    p->a = std::max(p->a - 2, 0);
    p->b = std::min(p->b + 2, N - 1);
    fx_frame_tail(s);
    return 0;
}

} // namespace

int32_t fx_render_vlines2(kvFxState* s, int32_t* done) {
    return two_per_frame(s, done, true);
}
int32_t fx_render_hlines2(kvFxState* s, int32_t* done) {
    return two_per_frame(s, done, false);
}
int32_t fx_render_hlines(kvFxState* s, int32_t* done) {
    return one_per_frame(s, done, false);
}
int32_t fx_render_vlines(kvFxState* s, int32_t* done) {
    return one_per_frame(s, done, true);
}
