// The flows (70-73): a band of the new picture travels across the object,
// and everything beyond it is filled with copies of one line of the new
// picture, so the new picture seems to pour over the old one. HFLOWTOP and
// HFLOWBOTTOM move a band of rows down or up, VFLOWLEFT and VFLOWRIGHT a
// band of columns. In plain mode each frame is built in a work bitmap of
// the object's size and blitted in one piece; in real-time layer mode
// (always when hiding) it is built in the layer's shown image.
#include <algorithm>

#include "graphics/gfx_blit.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "platform/amigaos4/os_blit.h"
#include "runtime/error_codes.h"

namespace {

struct Flow {
    kvBitmap* work; // plain mode only
    int32_t position;
};

// Which way the band travels and along which axis.
struct Axis {
    bool columns; // V effects
    bool forward; // down (HFLOWTOP) or right (VFLOWLEFT)
};

Axis axis_of(int32_t effect) {
    return {effect == 72 || effect == 73, effect == 70 || effect == 72};
}

// A rectangle of lines [at, at + count) across the object.
void line_rect(const kvFxState* s, bool columns, int32_t at, int32_t count, int32_t* x, int32_t* y,
               int32_t* w, int32_t* h) {
    *x = columns ? at : 0;
    *y = columns ? 0 : at;
    *w = columns ? count : s->width;
    *h = columns ? s->height : count;
}

// Lines of the new picture to the same place of the frame being built:
// through the new picture's mask or alpha onto the work bitmap, or copied
// into the layer's shown image (also when hiding).
void put_lines(kvFxState* s, Flow* f, bool columns, int32_t from, int32_t count, int32_t to) {
    const int32_t n = columns ? s->width : s->height;
    if (from < 0) {
        count += from;
        to -= from;
        from = 0;
    }
    count = std::min({count, n - from, n - to});
    if (count <= 0 || to < 0) return;
    int32_t sx, sy, dx, dy, w, h;
    line_rect(s, columns, from, count, &sx, &sy, &w, &h);
    line_rect(s, columns, to, count, &dx, &dy, &w, &h);
    if (s->realtime) {
        kvLayerImage* image = s->layer ? s->layer->shown : nullptr;
        if (!image) return;
        gfx_blit_image(s->new_bitmap, sx, sy, image->bitmap, image->mask, image->alpha, dx, dy, w,
                       h, s->width, s->height, s->width, s->height, s->new_mask, s->new_alpha, 0);
    } else {
        gfx_blit_output(s->new_bitmap, sx, sy, f->work, dx, dy, w, h, s->width, s->height, s->width,
                        s->height, GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES, s->new_mask,
                        s->new_alpha);
    }
}

// Line `source` of the new picture into every line of [first, end).
void fill_lines(kvFxState* s, Flow* f, bool columns, int32_t source, int32_t first, int32_t end) {
    const int32_t n = columns ? s->width : s->height;
    first = std::max(first, 0);
    end = std::min(end, n);
    if (source < 0 || source >= n || first >= end) return;
    if (!s->realtime && !s->new_mask && !s->new_alpha) {
        // Opaque: one line, then the filled lines doubled within the work
        // bitmap itself.
        put_lines(s, f, columns, source, 1, first);
        for (int32_t done = 1; done < end - first;) {
            const int32_t count = std::min(done, end - first - done);
            int32_t sx, sy, dx, dy, w, h;
            line_rect(s, columns, first, count, &sx, &sy, &w, &h);
            line_rect(s, columns, first + done, count, &dx, &dy, &w, &h);
            os_blit(f->work, sx, sy, f->work, dx, dy, w, h, 0);
            done += count;
        }
        return;
    }
    for (int32_t line = first; line < end; ++line)
        put_lines(s, f, columns, source, 1, line);
}

int32_t flow(kvFxState* s, int32_t* done) {
    const Axis a = axis_of(s->effect);
    const int32_t N = a.columns ? s->width : s->height;
    const bool hide = s->hiding != 0;
    auto* f = static_cast<Flow*>(s->private_data);
    if (!f) {
        if (!(f = static_cast<Flow*>(fx_private(s, sizeof(Flow))))) return KV_ERR_OUT_OF_MEMORY;
        if (!s->realtime && !(f->work = os_bitmap_alloc(s->width, s->height)))
            return KV_ERR_OUT_OF_MEMORY;
        const int32_t size = a.columns ? s->width : s->height;
        s->speed = a.columns ? fx_step_from_speed(s->speed, size, 30, 10, 80)
                             : fx_step_from_speed(s->speed, size, 50, 20, 120);
        s->speed = std::clamp(s->speed, 1, 30);
        if (a.forward)
            f->position = hide ? N - s->speed : s->speed;
        else
            f->position = hide ? s->speed : N - s->speed;
    }
    const int32_t step = s->speed;
    int32_t& p = f->position;
    if (a.forward) {
        if (!hide && p > N) {
            p = N;
            *done = 1;
        } else if (hide && p < step) {
            p = step;
            *done = 1;
        }
    } else {
        if (!hide && p < 0) {
            p = 0;
            *done = 1;
        } else if (hide && p > N - step) {
            p = N - step;
            *done = 1;
        }
    }
    const bool transparent = s->new_mask || s->new_alpha;
    // The band: lines [p - step, p) forward, [p, p + step) backward. A band
    // that starts before the first line is cut to it, so a step larger
    // than the object still ends with the whole new picture drawn.
    const int32_t band = a.forward ? std::max(p - step, 0) : std::max(p, 0);
    const int32_t band_end = a.forward ? p : std::min(p + step, N);
    if (!s->realtime && transparent && s->old_bitmap) {
        // The old picture behind what is built this frame.
        int32_t x, y, w, h;
        if (a.forward && !a.columns)
            line_rect(s, false, band, N - band, &x, &y, &w, &h);
        else
            line_rect(s, a.columns, 0, N, &x, &y, &w, &h);
        fx_blit_clipped(s->old_bitmap, x, y, f->work, x, y, w, h, s->old_bitmap->width,
                        s->old_bitmap->height, s->width, s->height);
    }
    if (!(hide && *done)) {
        put_lines(s, f, a.columns, band, band_end - band, band);
        // The fill starts after the band (for VFLOWLEFT too: from the
        // band's last column it would blend an alpha picture twice there).
        if (a.forward)
            fill_lines(s, f, a.columns, p - 1, p, N);
        else
            fill_lines(s, f, a.columns, p - 1, 0, p);
    }
    if (!s->realtime) {
        int32_t x, y, w, h;
        if (a.forward)
            line_rect(s, a.columns, band, N - band, &x, &y, &w, &h);
        else
            line_rect(s, a.columns, 0, band_end, &x, &y, &w, &h);
        fx_draw_piece(s, f->work, nullptr, nullptr, s->width, s->height, x, y, x, y, w, h);
    }
    if (a.forward)
        p += hide ? -step : step;
    else
        p += hide ? step : -step;
    fx_frame_tail(s);
    return 0;
}

} // namespace

int32_t fx_render_hflowtop(kvFxState* s, int32_t* done) {
    return flow(s, done);
}
int32_t fx_render_hflowbottom(kvFxState* s, int32_t* done) {
    return flow(s, done);
}
int32_t fx_render_vflowleft(kvFxState* s, int32_t* done) {
    return flow(s, done);
}
int32_t fx_render_vflowright(kvFxState* s, int32_t* done) {
    return flow(s, done);
}

void fx_cleanup_flow(kvFxState* s) {
    auto* f = static_cast<Flow*>(s->private_data);
    if (f && f->work) os_bitmap_free(f->work);
}
