// PUSH* (78-81): the new picture pushes the old one off the display; SLIDE*
// (101-104): the old picture slides out leaving a colour behind, then the
// new one slides in over it. BGPic transitions only: the object is the
// whole display from (0, 0).
#include <algorithm>
#include <cstdlib>

#include "graphics/output_state.h"
#include "layers/transitions/fx_engine.h"
#include "platform/amigaos4/os_blit.h"
#include "runtime/error_codes.h"

namespace {

struct Push {
    int32_t offset;
};

struct Slide {
    int32_t position;
    int32_t phase; // 0 the old picture leaves, 1 the new one enters
    int32_t previous_x, previous_y;
};

void draw_new(kvFxState* s, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    fx_draw_piece(s, s->new_bitmap, nullptr, nullptr, s->width, s->height, sx, sy, dx, dy, w, h);
}

void draw_old(kvFxState* s, int32_t dx, int32_t dy) {
    if (!s->old_bitmap) return;
    // A negative place cuts the picture at the display's edge.
    const int32_t sx = dx < 0 ? -dx : 0, sy = dy < 0 ? -dy : 0;
    fx_draw_piece(s, s->old_bitmap, nullptr, nullptr, s->width, s->height, sx, sy, dx + sx, dy + sy,
                  s->width - sx, s->height - sy);
}

// A strip of the slide's colour: into the window, or into the composition
// that the frame tail presents under autoscale.
void fill(kvFxState* s, int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t left = std::max(x, 0), top = std::max(y, 0);
    const int32_t right = std::min(x + w, s->width), bottom = std::min(y + h, s->height);
    if (right <= left || bottom <= top) return;
    const uint32_t colour = s->parameter == FX_PARAMETER_RANDOM ? 0 : uint32_t(s->parameter);
    os_bitmap_fill_rect(s->present_scaled ? g_compose_bitmap : s->target, left, top, right - left,
                        bottom - top, colour & 0xFFFFFF);
}

} // namespace

int32_t fx_render_push(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    const bool horizontal = s->effect == 78 || s->effect == 79;
    const bool forward = s->effect == 78 || s->effect == 80; // from the left or the top
    const int32_t N = horizontal ? W : H;
    auto* p = static_cast<Push*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Push*>(fx_private(s, sizeof(Push))))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = fx_step_from_speed(s->speed, N, 40, 10, 100);
        p->offset = forward ? s->speed : N - s->speed;
    }
    const int32_t step = s->speed;
    int32_t& o = p->offset;
    if (forward && o > N) {
        o = N;
        *done = 1;
    } else if (!forward && o < 0) {
        o = 0;
        *done = 1;
    }
    if (horizontal) {
        if (forward) {
            draw_new(s, W - o, 0, 0, 0, o, H);
            draw_old(s, o, 0);
        } else {
            draw_new(s, 0, 0, o, 0, W - o, H);
            draw_old(s, o - W, 0);
        }
    } else if (forward) {
        draw_new(s, 0, H - o, 0, 0, W, o);
        draw_old(s, 0, o);
    } else {
        draw_new(s, 0, 0, 0, o, W, H - o);
        draw_old(s, 0, o - H);
    }
    o += forward ? step : -step;
    fx_frame_tail(s);
    return 0;
}

int32_t fx_render_slide(kvFxState* s, int32_t* done) {
    const int32_t W = s->width, H = s->height;
    const bool horizontal = s->effect == 101 || s->effect == 102;
    const bool forward = s->effect == 101 || s->effect == 103; // leaves to the right or bottom
    const int32_t N = horizontal ? W : H;
    auto* p = static_cast<Slide*>(s->private_data);
    if (!p) {
        if (!(p = static_cast<Slide*>(fx_private(s, sizeof(Slide))))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = std::clamp(fx_step_from_speed(s->speed, N, 60, 120, 30), 1, 30);
    }
    const int32_t step = s->speed;
    int32_t& pos = p->position;
    // A strip across the picture at the place along the moving axis.
    auto strip = [&](int32_t at) {
        if (horizontal)
            fill(s, at, 0, step, H);
        else
            fill(s, 0, at, W, step);
    };
    int32_t drawn = 0;
    if (p->phase == 0) {
        pos += forward ? step : -step;
        if (N - std::abs(pos) <= 0) {
            strip(forward ? N - step : 0);
            p->phase = 1;
            pos = forward ? N + step - 2 : 2 - N - step;
        } else {
            if (horizontal)
                draw_old(s, pos, 0);
            else
                draw_old(s, 0, pos);
            strip(forward ? (horizontal ? p->previous_x : p->previous_y) : N - std::abs(pos));
            drawn = pos;
        }
    } else {
        pos += forward ? -step : step;
        if ((forward && pos < 0) || (!forward && pos > 0)) {
            *done = 1;
            draw_new(s, 0, 0, 0, 0, W, H);
        } else {
            drawn = pos;
            if (horizontal)
                draw_new(s, 0, 0, pos, 0, W, H);
            else
                draw_new(s, 0, 0, 0, pos, W, H);
        }
    }
    p->previous_x = horizontal ? drawn : 0;
    p->previous_y = horizontal ? 0 : drawn;
    fx_frame_tail(s);
    return 0;
}
