// Roll (84, 85) and wallpaper (86, 87): the new picture unrolls over the old
// one like a roll of paper, from the top edge down (ROLLTOP, WALLPAPERTOP)
// or from the left edge to the right (ROLLLEFT, WALLPAPERLEFT). Behind the
// moving edge the new picture lies flat, in front of it the roll shows the
// part still rolled up (the lines behind the edge, thinned out along a
// cylinder), beyond it the old picture stays. WALLPAPER rolls are six times
// as thick. A hide rolls the layer's picture up again from the far edge and
// makes everything beyond the roll transparent. Each frame draws only the
// lines that changed.
#include <algorithm>
#include <cmath>

#include "graphics/gfx_blit.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "pixel/fx/roll.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

namespace {

// Flags of the blits that build a frame in the work bitmap.
constexpr int32_t kWorkBlit = GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES;
// Into the layer's image: only the source's visible pixels, its
// transparency merged.
constexpr int32_t kOverImage = GFX_IMAGE_MERGE | GFX_IMAGE_VISIBLE;

struct Roll {
    kvBitmap* roll;          // the roll face
    kvBitmap* work;          // plain mode: frames composed here
    kvMask* roll_mask;       // the new picture has a mask
    kvAlphaPlane* roll_alpha; // the new picture has an alpha plane
    int32_t* positions;      // entry i: i - step, 0 below the step
    int32_t* curve;          // entries 1 .. roll length
    kvPixRollArgs args;
    int32_t progress;
    int32_t previous_first; // PIX_ROLL_NO_LINE: none
    int32_t previous_drawn;
    int32_t table_size;
    int32_t flat_edge; // the first line not yet drawn flat
};

bool is_left(const kvFxState* s) {
    return s->effect == 85 || s->effect == 87;
}

// Lines k .. k + m - 1 as a rectangle of the object: rows for the TOP
// effects, columns for the LEFT ones.
struct Lines {
    int32_t x, y, w, h;
};
Lines lines_of(const kvFxState* s, int32_t k, int32_t m) {
    return is_left(s) ? Lines{k, 0, m, s->height} : Lines{0, k, s->width, m};
}

bool transparent(const kvFxState* s) {
    return s->new_mask || s->new_alpha;
}

// A rectangle of a source into the layer's image at the same place.
void into_image(kvFxState* s, kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, const Lines& r,
                int32_t flags) {
    kvLayerImage* image = fx_shown_image(s);
    if (!image || r.w <= 0 || r.h <= 0) return;
    gfx_blit_image(source, r.x, r.y, image->bitmap, image->mask, image->alpha, r.x, r.y, r.w, r.h,
                   s->width, s->height, s->width, s->height, mask, alpha, flags);
}

// A rectangle of a source into the work bitmap at the same place.
void into_work(kvFxState* s, Roll* r, kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha,
               const Lines& l) {
    gfx_blit_output(source, l.x, l.y, r->work, l.x, l.y, l.w, l.h, s->width, s->height, s->width,
                    s->height, kWorkBlit, mask, alpha);
}

void old_into_work(kvFxState* s, Roll* r, const Lines& l) {
    if (s->old_bitmap)
        fx_blit_clipped(s->old_bitmap, l.x, l.y, r->work, l.x, l.y, l.w, l.h, s->old_bitmap->width,
                        s->old_bitmap->height, s->width, s->height);
}

void work_onto_display(kvFxState* s, Roll* r, const Lines& l) {
    fx_draw_piece(s, r->work, nullptr, nullptr, s->width, s->height, l.x, l.y, l.x, l.y, l.w, l.h);
}

// Lines k .. k + m - 1 of the new picture lying flat.
void draw_flat(kvFxState* s, Roll* r, int32_t k, int32_t m) {
    const int32_t size = is_left(s) ? s->width : s->height;
    if (k < 0) {
        m += k;
        k = 0;
    }
    m = std::min(m, size - k);
    if (m <= 0) return;
    const Lines l = lines_of(s, k, m);
    if (s->realtime) {
        into_image(s, s->new_bitmap, s->new_mask, s->new_alpha, l, 0);
    } else if (!transparent(s)) {
        fx_draw_piece(s, s->new_bitmap, nullptr, nullptr, s->width, s->height, l.x, l.y, l.x, l.y,
                      l.w, l.h);
    } else {
        old_into_work(s, r, l);
        into_work(s, r, s->new_bitmap, s->new_mask, s->new_alpha, l);
        work_onto_display(s, r, l);
    }
}

// The roll face on lines f .. f + d - 1.
void draw_roll(kvFxState* s, Roll* r, int32_t f, int32_t d) {
    const Lines l = lines_of(s, f, d);
    if (!transparent(s)) {
        if (s->realtime)
            into_image(s, r->roll, nullptr, nullptr, l, 0);
        else
            fx_draw_piece(s, r->roll, nullptr, nullptr, s->width, s->height, l.x, l.y, l.x, l.y,
                          l.w, l.h);
    } else if (s->realtime) {
        into_image(s, s->new_bitmap, s->new_mask, s->new_alpha, l, 0);
        into_image(s, r->roll, r->roll_mask, r->roll_alpha, l, kOverImage);
    } else {
        old_into_work(s, r, l);
        into_work(s, r, s->new_bitmap, s->new_mask, s->new_alpha, l);
        into_work(s, r, r->roll, r->roll_mask, r->roll_alpha, l);
        work_onto_display(s, r, l);
    }
}

// The roll face of position a into the roll bitmap; a failed lock leaves
// the roll bitmap and the kernel's results as the previous frame left them.
void roll_face(kvFxState* s, Roll* r, int32_t a) {
    kvBitmapLock src = {}, dst = {};
    if (!os_bitmap_lock(s->new_bitmap, &src)) return;
    if (os_bitmap_lock(r->roll, &dst)) {
        if (src.bytes_per_pixel == dst.bytes_per_pixel && src.width >= s->width &&
            src.height >= s->height) {
            kvPixRollArgs& k = r->args;
            k.src_pixels = src.base;
            k.src_row_length = src.row_length;
            k.dst_pixels = dst.base;
            k.dst_row_length = dst.row_length;
            k.bytes_per_pixel = src.bytes_per_pixel;
            k.position = a;
            pix_fx_roll(&k);
        }
        os_bitmap_unlock(&dst);
    }
    os_bitmap_unlock(&src);
}

int32_t first_call(kvFxState* s, Roll* r) {
    const int32_t w = s->width, h = s->height;
    const bool left = is_left(s);
    const int32_t size = left ? w : h;
    switch (s->speed) {
    case FX_SPEED_FAST: s->speed = 5; break;
    case FX_SPEED_NORMAL: s->speed = 2; break;
    case FX_SPEED_SLOW: s->speed = 1; break;
    default: s->speed = std::clamp(s->speed / 5, 1, 8); break;
    }
    const int32_t step = s->speed;
    const bool wallpaper = s->effect == 86 || s->effect == 87;
    const int32_t n = std::max(wallpaper ? size / 2 : size / 12, 20);

    if (!(r->roll = os_bitmap_alloc(w, h))) return KV_ERR_OUT_OF_MEMORY;
    if (!s->realtime && !(r->work = os_bitmap_alloc(w, h))) return KV_ERR_OUT_OF_MEMORY;
    if (s->new_mask && !(r->roll_mask = os_mask_alloc(r->roll, w, h, 0)))
        return KV_ERR_OUT_OF_MEMORY;
    if (s->new_alpha && !(r->roll_alpha = os_alpha_alloc(w, h, 0))) return KV_ERR_OUT_OF_MEMORY;
    r->table_size = size + step;
    if (!(r->positions = static_cast<int32_t*>(os_alloc(int64_t(r->table_size) * 4, 1))) ||
        !(r->curve = static_cast<int32_t*>(os_alloc((int64_t(n) + 1) * 4, 1))))
        return KV_ERR_OUT_OF_MEMORY;
    for (int32_t i = step; i < r->table_size; ++i) r->positions[i] = i - step;
    // The cylinder seen from the side: curve[i] falls from nearly n to 0.
    for (int32_t i = 1; i <= n; ++i)
        r->curve[i] = int32_t(std::trunc(std::acos(2.0 * i / n - 1.0) * n / 3.141592653589793));

    kvPixRollArgs& k = r->args;
    k.curve = r->curve;
    k.count = n;
    k.direction = left ? 1 : 0;
    k.width = w;
    k.height = h;
    if (r->roll_mask) {
        k.src_mask = s->new_mask->planes[0];
        k.src_mask_bytes_per_row = s->new_mask->bytes_per_row;
        k.dst_mask = r->roll_mask->planes[0];
        k.dst_mask_bytes_per_row = r->roll_mask->bytes_per_row;
    }
    if (r->roll_alpha) {
        k.src_alpha = s->new_alpha->planes[0];
        k.src_alpha_bytes_per_row = s->new_alpha->bytes_per_row;
        k.dst_alpha = r->roll_alpha->planes[0];
        k.dst_alpha_bytes_per_row = r->roll_alpha->bytes_per_row;
    }
    k.first_line = PIX_ROLL_NO_LINE;
    r->progress = s->hiding ? size : 0;
    r->previous_first = s->hiding ? size - 1 : PIX_ROLL_NO_LINE;
    return 0;
}

void unroll(kvFxState* s, Roll* r, int32_t* done) {
    const int32_t size = is_left(s) ? s->width : s->height;
    r->progress += s->speed;
    if (r->progress > size) {
        draw_flat(s, r, r->flat_edge, size - r->flat_edge);
        *done = 1;
        return;
    }
    const int32_t a = r->positions[r->progress];
    roll_face(s, r, a);
    const int32_t d = r->args.lines_drawn, f = r->args.first_line;
    if (d == 0) {
        const int32_t e = r->flat_edge;
        if (e >= 0 && e < size) {
            draw_flat(s, r, e, a - e + 1);
            r->flat_edge = a;
        }
        r->previous_first = f;
        r->previous_drawn = 0;
        return;
    }
    const int32_t p = r->previous_first;
    if (p != PIX_ROLL_NO_LINE) draw_flat(s, r, p, f - p + 1);
    draw_roll(s, r, f, d);
    r->flat_edge = f;
    r->previous_first = f;
    r->previous_drawn = d;
}

// A hide rolls the layer's picture up: the roll face, and everything from
// its far side to where the roll was last frame made transparent.
void roll_up(kvFxState* s, Roll* r, int32_t* done) {
    const int32_t size = is_left(s) ? s->width : s->height;
    r->progress -= s->speed;
    if (r->progress < 1) {
        *done = 1;
        return;
    }
    roll_face(s, r, r->positions[r->progress]);
    const int32_t d = r->args.lines_drawn, f = r->args.first_line;
    if (d > 0) {
        // An opaque picture shows its roll too, as every other path does.
        draw_roll(s, r, f, d);
        const int32_t p = r->previous_first == PIX_ROLL_NO_LINE ? size - 1 : r->previous_first;
        into_image(s, nullptr, nullptr, nullptr, lines_of(s, f + d, p - f + 2), GFX_IMAGE_CLEAR);
    }
    r->previous_first = f;
}

} // namespace

int32_t fx_render_roll(kvFxState* s, int32_t* done) {
    auto* r = static_cast<Roll*>(s->private_data);
    if (!r) {
        if (!(r = static_cast<Roll*>(fx_private(s, sizeof(Roll))))) return KV_ERR_OUT_OF_MEMORY;
        if (int32_t code = first_call(s, r)) return code;
    }
    if (s->hiding && s->realtime)
        roll_up(s, r, done);
    else
        unroll(s, r, done);
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_roll(kvFxState* s) {
    auto* r = static_cast<Roll*>(s->private_data);
    if (r->roll) os_bitmap_free(r->roll);
    if (r->work) os_bitmap_free(r->work);
    if (r->roll_mask) os_mask_free(r->roll_mask);
    if (r->roll_alpha) os_alpha_free(r->roll_alpha);
    if (r->positions) os_free(r->positions);
    if (r->curve) os_free(r->curve);
}
