// Clock wipe (97), star (98) and sun (114): the new picture shows through a
// growing shape. Every frame the shape is built as a polygon, clipped to the
// object and filled into a 1-bit work mask; the fill only sets bits, so the
// mask holds everything revealed so far, and the new picture is drawn
// through it. STAR grows a five-pointed star from the centre, CLOCKWIPE
// sweeps a clock hand once round the centre, SUN grows an ellipse. A hide
// in real-time layer mode cuts the same shape out of the layer instead.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/gfx_blit.h"
#include "graphics/gfx_transform.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "pixel/polygon_mask.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

void fx_alpha_through_mask(const kvMask* mask, kvAlphaPlane* destination,
                           const kvAlphaPlane* source, int32_t width, int32_t height,
                           int32_t invert) {
    const uint8_t keep = invert ? 0 : 0x80;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* bits = mask->planes[0] + int64_t(y) * mask->bytes_per_row;
        const uint8_t* from = source->planes[0] + int64_t(y) * source->bytes_per_row;
        uint8_t* to = destination->planes[0] + int64_t(y) * destination->bytes_per_row;
        for (int32_t x = 0; x < width; ++x)
            to[x] = ((bits[x >> 3] << (x & 7)) & 0x80) == keep ? from[x] : 0;
    }
}

namespace {

// Flags of the blits that build a frame in the work bitmap.
constexpr int32_t kWorkBlit = GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES;

// The points a polygon of n points can have after the four clips: each
// clip adds at most one point per edge that leaves the kept side, and the
// clip needs room for one more point.
int32_t clipped_capacity(int32_t n) {
    for (int32_t i = 0; i < 4; ++i)
        n += n / 2 + 1;
    return n + 1;
}

// What the three renderers share: the work bitmap (plain mode), the work
// mask, the alpha plane (a new picture with alpha, not hiding), the two
// point buffers the clips alternate between and the crossings of the fill.
struct ShapeWipe {
    kvBitmap* work;
    kvMask* mask;
    kvAlphaPlane* alpha;
    int32_t* points_a;
    int32_t* points_b;
    int32_t* fill;
    int32_t capacity; // points per buffer
};

struct Star {
    ShapeWipe w;
    int32_t star_width, star_height;
};

struct ClockWipe {
    ShapeWipe w;
    int32_t hand_x, hand_y;
    int32_t previous_x, previous_y;
    int32_t side; // 0 .. 5
    int32_t corner;
};

struct Sun {
    ShapeWipe w;
    int32_t ellipse_width, ellipse_height;
};

// The buffers of a shape of up to n points; false when out of memory (the
// engine frees what was made through the cleanup).
bool shape_alloc(kvFxState* s, ShapeWipe* w, int32_t n) {
    w->capacity = clipped_capacity(n);
    const int64_t bytes = int64_t(w->capacity) * 2 * int64_t(sizeof(int32_t));
    w->points_a = static_cast<int32_t*>(os_alloc(bytes, 1));
    w->points_b = static_cast<int32_t*>(os_alloc(bytes, 1));
    w->fill = static_cast<int32_t*>(os_alloc(int64_t(w->capacity) * int64_t(sizeof(int32_t)), 1));
    w->mask = os_mask_alloc(s->new_bitmap, s->width, s->height, 1);
    if (!s->realtime) w->work = os_bitmap_alloc(s->width, s->height);
    if (s->new_alpha && !s->hiding) w->alpha = os_alpha_alloc(s->width, s->height, 1);
    return w->points_a && w->points_b && w->fill && w->mask && (s->realtime || w->work) &&
           (!s->new_alpha || s->hiding || w->alpha);
}

void shape_free(ShapeWipe* w) {
    if (w->fill) os_free(w->fill);
    if (w->points_a) os_free(w->points_a);
    if (w->points_b) os_free(w->points_b);
    if (w->work) os_bitmap_free(w->work);
    if (w->mask) os_mask_free(w->mask);
    if (w->alpha) os_alpha_free(w->alpha);
}

// Clips the polygon in points_a (n points) to the object and fills it into
// the work mask. A polygon clipped flat onto one row (a shape on an object
// one row high) has only horizontal edges, which the scan-line fill skips:
// its span is set instead, so that such objects are revealed as well.
void fill_shape(kvFxState* s, ShapeWipe* w, int32_t n) {
    int32_t* a = w->points_a;
    int32_t* b = w->points_b;
    n = gfx_clip_polygon_edge(n, a, b, 0, 0);
    n = gfx_clip_polygon_edge(n, b, a, 0, 1);
    n = gfx_clip_polygon_edge(n, a, b, s->width - 1, 2);
    n = gfx_clip_polygon_edge(n, b, a, s->height - 1, 3);
    if (n < 1) return;
    int32_t top = a[1], bottom = a[1], left = a[0], right = a[0];
    for (int32_t i = 1; i < n; ++i) {
        top = std::min(top, a[2 * i + 1]);
        bottom = std::max(bottom, a[2 * i + 1]);
        left = std::min(left, a[2 * i]);
        right = std::max(right, a[2 * i]);
    }
    if (top == bottom)
        os_mask_fill_rect(w->mask, left, top, right - left + 1, 1, KV_MASK_SET);
    else
        pix_fill_polygon_mask(w->mask->planes[0], w->mask->bytes_per_row, w->fill, a, n);
}

// The new picture through the work mask in the rectangle (rx, ry, rw, rh)
// of the object; a hide in real-time layer mode cuts the shape out of the
// layer instead.
void draw_through_mask(kvFxState* s, ShapeWipe* w, int32_t rx, int32_t ry, int32_t rw,
                       int32_t rh) {
    const int32_t width = s->width, height = s->height;
    if (s->realtime && s->hiding) {
        kvLayerImage* image = fx_shown_image(s);
        if (!image) return;
        if (!s->new_alpha) {
            if (image->mask)
                os_mask_blit(w->mask, 0, 0, image->mask, 0, 0, width, height, KV_MASK_CLEAR);
        } else if (image->alpha) {
            fx_alpha_through_mask(w->mask, image->alpha, s->new_alpha, width, height, 1);
        }
        return;
    }
    if (!s->hiding) {
        if (s->new_mask)
            os_mask_blit(s->new_mask, 0, 0, w->mask, 0, 0, width, height, KV_MASK_AND);
        else if (s->new_alpha && w->alpha)
            fx_alpha_through_mask(w->mask, w->alpha, s->new_alpha, width, height, 0);
    }
    kvMask* mask = !s->new_alpha || s->hiding ? w->mask : nullptr;
    kvAlphaPlane* alpha = w->alpha;
    if (rw <= 0 || rh <= 0) return;
    if (s->realtime) {
        kvLayerImage* image = fx_shown_image(s);
        if (image)
            gfx_blit_image(s->new_bitmap, rx, ry, image->bitmap, image->mask, image->alpha, rx, ry,
                           rw, rh, width, height, width, height, mask, alpha, 0);
        return;
    }
    if (s->old_bitmap)
        fx_blit_clipped(s->old_bitmap, rx, ry, w->work, rx, ry, rw, rh, s->old_bitmap->width,
                        s->old_bitmap->height, width, height);
    gfx_blit_output(s->new_bitmap, rx, ry, w->work, rx, ry, rw, rh, width, height, width, height,
                    kWorkBlit, mask, alpha);
    fx_draw_piece(s, w->work, nullptr, nullptr, width, height, rx, ry, rx, ry, rw, rh);
}

// The step of STAR and SUN from the larger side; also the step before its
// clamp to 100.
int32_t grow_step(kvFxState* s, int32_t* unclamped) {
    const int32_t larger = s->width >= s->height ? s->width : s->height;
    *unclamped = fx_step_from_speed(s->speed, larger, 12, 6, 24);
    return std::clamp(*unclamped, 1, 100);
}

// The size across the larger side from the size along it (ratio in double
// precision, at least the floor).
int32_t derived_size(int32_t across, int32_t along, int32_t size, int32_t floor) {
    return std::max(floor, int32_t(double(across) / double(along) * double(size) + 1));
}

} // namespace

int32_t fx_render_star(kvFxState* s, int32_t* done) {
    const int32_t width = s->width, height = s->height;
    const bool landscape = width >= height;
    auto* st = static_cast<Star*>(s->private_data);
    if (!st) {
        if (!(st = static_cast<Star*>(fx_private(s, sizeof(Star))))) return KV_ERR_OUT_OF_MEMORY;
        if (!shape_alloc(s, &st->w, 11)) return KV_ERR_OUT_OF_MEMORY;
        int32_t unclamped = 0;
        s->speed = grow_step(s, &unclamped);
        (landscape ? st->star_width : st->star_height) = s->speed + 10;
    }
    int32_t sw = 0, sh = 0;
    if (landscape) {
        sw = st->star_width;
        sh = derived_size(height, width, sw, 1);
    } else {
        sh = st->star_height;
        sw = derived_size(width, height, sh, 1);
    }
    if (sw / 4 > width) {
        // The star is far larger than the object: the new picture, whole.
        if (s->realtime) {
            kvLayerImage* image = fx_shown_image(s);
            if (image)
                gfx_blit_image(s->new_bitmap, 0, 0, image->bitmap, image->mask, image->alpha, 0, 0,
                               width, height, width, height, width, height, s->new_mask,
                               s->new_alpha, s->hiding ? GFX_IMAGE_CLEAR : 0);
        } else {
            // Over the old picture again, so that a transparent new picture
            // is not blended twice where it was revealed already.
            if (s->old_bitmap)
                fx_blit_clipped(s->old_bitmap, 0, 0, st->w.work, 0, 0, width, height,
                                s->old_bitmap->width, s->old_bitmap->height, width, height);
            gfx_blit_output(s->new_bitmap, 0, 0, st->w.work, 0, 0, width, height, width, height,
                            width, height, kWorkBlit, s->new_mask, s->new_alpha);
            fx_draw_piece(s, st->w.work, nullptr, nullptr, width, height, 0, 0, 0, 0, width,
                          height);
        }
        *done = 1;
        fx_frame_tail(s);
        return 0;
    }
    const int32_t x0 = (width - sw) / 2, y0 = (height - sh) / 2;
    auto at = [](double a, int32_t size) { return int32_t(a * double(size)); };
    const int32_t star[11][2] = {
        {x0, y0 + at(0.375, sh)},
        {x0 + at(0.4, sw), y0 + at(0.375, sh)},
        {x0 + sw / 2, y0},
        {x0 + sw - at(0.4, sw), y0 + at(0.375, sh)},
        {x0 + sw - 1, y0 + at(0.375, sh)},
        {x0 + sw - at(0.3, sw), y0 + at(0.6, sh)},
        {x0 + sw - sw / 5, y0 + sh - 1},
        {x0 + sw / 2, y0 + sh - sh / 4},
        {x0 + sw / 5, y0 + sh - 1},
        {x0 + at(0.3, sw), y0 + at(0.6, sh)},
        {x0, y0 + at(0.375, sh)},
    };
    std::memcpy(st->w.points_a, star, sizeof star);
    fill_shape(s, &st->w, 11);
    draw_through_mask(s, &st->w, std::max(x0, 0), std::max(y0, 0), std::min(sw, width),
                      std::min(sh, height));
    (landscape ? st->star_width : st->star_height) += s->speed;
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_star(kvFxState* s) {
    shape_free(&static_cast<Star*>(s->private_data)->w);
}

int32_t fx_render_clockwipe(kvFxState* s, int32_t* done) {
    const int32_t width = s->width, height = s->height;
    const int32_t cx = width / 2, cy = height / 2;
    auto* c = static_cast<ClockWipe*>(s->private_data);
    if (!c) {
        if (!(c = static_cast<ClockWipe*>(fx_private(s, sizeof(ClockWipe)))))
            return KV_ERR_OUT_OF_MEMORY;
        if (!shape_alloc(s, &c->w, 7)) return KV_ERR_OUT_OF_MEMORY;
        switch (s->speed) {
        case FX_SPEED_FAST: s->speed = 15; break;
        case FX_SPEED_NORMAL: s->speed = 10; break;
        case FX_SPEED_SLOW: s->speed = 5; break;
        default: s->speed = std::clamp(s->speed, 1, 30); break;
        }
        c->previous_x = cx;
        c->hand_x = cx + s->speed;
    }
    // The sector swept since the last frame: the centre, the previous hand,
    // the corner passed (once one has been passed) and the hand.
    int32_t* p = c->w.points_a;
    int32_t n = 0;
    auto put = [&](int32_t x, int32_t y) {
        p[2 * n] = x;
        p[2 * n + 1] = y;
        ++n;
    };
    // On very flat or tall objects the hand runs outside the object and the
    // polygon is clipped. Clipping the ray to a hand from the centre side in
    // one frame and from the hand's side in the next rounds differently and
    // leaves a thin wedge uncovered: where the hand lies outside, the point
    // where its ray leaves the object is put on the outline, so both frames
    // share that edge exactly.
    auto exit_point = [&](int32_t hx, int32_t hy) {
        if (hx >= 0 && hx < width && hy >= 0 && hy < height) return false;
        double t = 1;
        const double dx = double(hx - cx), dy = double(hy - cy);
        if (hx > width - 1) t = std::min(t, double(width - 1 - cx) / dx);
        if (hx < 0) t = std::min(t, double(-cx) / dx);
        if (hy > height - 1) t = std::min(t, double(height - 1 - cy) / dy);
        if (hy < 0) t = std::min(t, double(-cy) / dy);
        put(std::clamp(cx + int32_t(std::lround(t * dx)), 0, width - 1),
            std::clamp(cy + int32_t(std::lround(t * dy)), 0, height - 1));
        return true;
    };
    put(cx, cy);
    exit_point(c->previous_x, c->previous_y);
    put(c->previous_x, c->previous_y);
    if (c->corner) {
        const int32_t side = c->side;
        const bool moved_y = c->hand_y != c->previous_y, moved_x = c->hand_x != c->previous_x;
        if (side == 1 && moved_y) put(width - 1, c->previous_y);
        if (side == 2 && moved_x) put(width - 1, height - 1);
        if (side == 3 && moved_y) put(0, height - 1);
        if (side == 4 && moved_x) put(0, 0);
    }
    put(c->hand_x, c->hand_y);
    exit_point(c->hand_x, c->hand_y);
    put(cx, cy);
    fill_shape(s, &c->w, n);
    const int32_t left = std::max(0, std::min({cx, c->previous_x, c->hand_x}));
    const int32_t top = std::max(0, std::min({cy, c->previous_y, c->hand_y}));
    draw_through_mask(s, &c->w, left, top, width - left, height - top);

    const int32_t step = s->speed;
    c->previous_x = c->hand_x;
    c->previous_y = c->hand_y;
    const int32_t side = c->side;
    switch (side) {
    case 0:
        c->hand_x += step;
        if (c->hand_x > width - 1) {
            c->hand_y = c->hand_x - width + 1;
            c->hand_x = width - 1;
            c->side = 1;
        }
        break;
    case 1:
        c->hand_y += step;
        if (c->hand_y > height - 1) {
            c->hand_x = width + height - c->hand_y - 2;
            c->hand_y = height - 1;
            c->side = 2;
        }
        break;
    case 2:
        c->hand_x -= step;
        if (c->hand_x < 0) {
            c->hand_y = height + c->hand_x - 1;
            c->hand_x = 0;
            c->side = 3;
        }
        break;
    case 3:
        c->hand_y -= step;
        if (c->hand_y < 0) {
            c->hand_x = -c->hand_y;
            c->hand_y = 0;
            c->side = 4;
        }
        break;
    case 4:
        c->hand_x += step;
        if (c->hand_x > cx + 1) {
            c->hand_x = cx + 1;
            c->side = 5;
        }
        break;
    default: *done = 1; break;
    }
    if (c->side != side) c->corner = 1;
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_clockwipe(kvFxState* s) {
    shape_free(&static_cast<ClockWipe*>(s->private_data)->w);
}

int32_t fx_render_sun(kvFxState* s, int32_t* done) {
    const int32_t width = s->width, height = s->height;
    const bool landscape = width >= height;
    auto* sun = static_cast<Sun*>(s->private_data);
    if (!sun) {
        if (!(sun = static_cast<Sun*>(fx_private(s, sizeof(Sun))))) return KV_ERR_OUT_OF_MEMORY;
        if (!shape_alloc(s, &sun->w, 361)) return KV_ERR_OUT_OF_MEMORY;
        int32_t unclamped = 0;
        s->speed = grow_step(s, &unclamped);
        if (landscape)
            sun->ellipse_width = s->speed + 10;
        else
            sun->ellipse_height = unclamped + 10;
    }
    int32_t ew = 0, eh = 0;
    if (landscape) {
        ew = sun->ellipse_width;
        eh = derived_size(height, width, ew, 3);
    } else {
        eh = sun->ellipse_height;
        ew = derived_size(width, height, eh, 3);
    }
    ew += 1 - (ew & 1);
    eh += 1 - (eh & 1);
    ShapeWipe& w = sun->w;
    const int32_t n = gfx_ellipse_points(w.points_a, ew / 2, eh / 2, 0, 360);
    const int32_t dx = (width - ew) / 2, dy = (height - eh) / 2;
    for (int32_t i = 0; i < n; ++i) {
        w.points_a[2 * i] += dx;
        w.points_a[2 * i + 1] += dy;
    }
    fill_shape(s, &w, n);
    // An ellipse twice the object's size covers it whatever the fill made
    // of the outline: the effect always ends.
    if (int64_t(ew) > 2 * int64_t(width) + 2 && int64_t(eh) > 2 * int64_t(height) + 2)
        os_mask_fill_rect(w.mask, 0, 0, width, height, KV_MASK_SET);
    const int32_t corners[4][2] = {
        {0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}};
    bool covered = true;
    for (const auto& corner : corners) {
        const uint8_t* row = w.mask->planes[0] + int64_t(corner[1]) * w.mask->bytes_per_row;
        covered = covered && (row[corner[0] >> 3] & (0x80 >> (corner[0] & 7)));
    }
    if (covered) *done = 1;
    draw_through_mask(s, &w, 0, 0, width, height);
    (landscape ? sun->ellipse_width : sun->ellipse_height) += s->speed;
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_sun(kvFxState* s) {
    shape_free(&static_cast<Sun*>(s->private_data)->w);
}
