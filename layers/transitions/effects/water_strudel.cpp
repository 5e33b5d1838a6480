// Water (134-137) and strudel (138): effects that distort both pictures
// while the new one fades in. WATER1 and WATER2 send rings out from the
// centre, WATER3 and WATER4 sway the rows sideways; STRUDEL swirls the
// pictures about the centre up to a full turn and back. The tables are
// built once per effect, each frame is one kernel pass over the object, and
// the last call shows the new picture itself. In real-time layer mode the
// kernels write the layer's picture and fade its alpha plane in (out when
// hiding).
#include <algorithm>

#include "graphics/gfx_blit.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "pixel/fx/strudel.h"
#include "pixel/fx/water.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

namespace {

struct WaterKind {
    int32_t mode, peak, step, frames;
};
// WATER1 .. WATER4: ripples or waves, peak amplitude, angle step, frames.
constexpr WaterKind kWaterKinds[4] = {{1, 30, 20, 60}, {1, 60, 10, 120}, {2, 30, 20, 60}, {2, 60, 10, 120}};

constexpr int32_t kStrudelEnd = 720; // the phase at which the swirl has unwound

// What both families keep besides their kernel record.
struct Buffers {
    kvBitmap* work;      // plain mode: the frame before it is shown
    kvAlphaPlane* alpha; // real-time layer mode: the new picture's transparency
};

struct Water {
    Buffers b;
    kvPixWaterArgs args;
};

struct Strudel {
    Buffers b;
    kvPixStrudelArgs args;
};

// The layer's image in real-time layer mode only.
kvLayerImage* shown_image(kvFxState* s) {
    return s->realtime ? fx_shown_image(s) : nullptr;
}

template <class T> T* table(int64_t count) {
    return static_cast<T*>(os_alloc(std::max<int64_t>(count, 1) * int64_t(sizeof(T)), 0));
}

// The first call's buffers and the kernel record's alpha fields; 0 or an
// error code.
template <class Args> int32_t prepare(kvFxState* s, Buffers* b, Args* a) {
    const int32_t w = s->width, h = s->height;
    a->width = w;
    a->height = h;
    if (!s->realtime)
        return (b->work = os_bitmap_alloc(w, h)) ? 0 : KV_ERR_OUT_OF_MEMORY;
    kvLayerImage* image = shown_image(s);
    if (!image || !image->bitmap || !image->alpha) return KV_ERR_WRONG_USAGE;
    if (!(b->alpha = fx_alpha_from_mask(s->new_mask, s->new_alpha, w, h)))
        return KV_ERR_OUT_OF_MEMORY;
    a->src_alpha = b->alpha->planes[0];
    a->src_alpha_bytes_per_row = b->alpha->bytes_per_row;
    a->dst_alpha = image->alpha->planes[0];
    a->dst_alpha_bytes_per_row = image->alpha->bytes_per_row;
    a->reverse = s->hiding ? 1 : 0;
    return 0;
}

bool covers(const kvBitmapLock& lock, const kvFxState* s, int32_t bytes_per_pixel) {
    return lock.width >= s->width && lock.height >= s->height &&
           lock.bytes_per_pixel == bytes_per_pixel;
}

// One distorted frame: the kernel for the new picture's pixel size into the
// work bitmap (plain mode, shown afterwards) or the layer's picture. A lock
// that fails, or pictures that do not cover the object in one pixel size,
// skip the kernel for this frame only: the work bitmap shows what the
// previous frame left.
template <class Args>
void distort(kvFxState* s, Buffers* b, Args* a, void (*const kernels[3])(const Args*)) {
    kvLayerImage* image = shown_image(s);
    kvBitmap* out = s->realtime ? (image ? image->bitmap : nullptr) : b->work;
    kvBitmap* old = s->old_bitmap;
    kvBitmapLock nl = {}, ol = {}, outl = {};
    bool locked = out && os_bitmap_lock(s->new_bitmap, &nl);
    locked = locked && (s->realtime || (old && os_bitmap_lock(old, &ol)));
    locked = locked && os_bitmap_lock(out, &outl);
    if (locked) {
        const int32_t bpp = nl.bytes_per_pixel;
        const bool match = covers(nl, s, bpp) && covers(outl, s, bpp) &&
                           (s->realtime || covers(ol, s, bpp));
        if (match && bpp >= 2 && bpp <= 4) {
            a->new_pixels = nl.base;
            a->new_row_length = nl.row_length;
            a->old_pixels = s->realtime ? nullptr : ol.base;
            a->old_row_length = s->realtime ? 0 : ol.row_length;
            a->out_pixels = outl.base;
            a->out_row_length = outl.row_length;
            a->format = kvPixelFormat(nl.format);
            kernels[bpp - 2](a);
        }
    }
    if (outl.handle) os_bitmap_unlock(&outl);
    if (ol.handle) os_bitmap_unlock(&ol);
    if (nl.handle) os_bitmap_unlock(&nl);
    if (!s->realtime)
        fx_draw_piece(s, b->work, nullptr, nullptr, s->width, s->height, 0, 0, 0, 0, s->width,
                      s->height);
    fx_frame_tail(s);
}

// The last call: the new picture itself (a hide leaves the faded-out layer,
// which the engine then hides).
void show_new(kvFxState* s, Buffers* b) {
    const int32_t w = s->width, h = s->height;
    if (!s->realtime) {
        fx_draw_new(s, 0, 0, w, h);
    } else if (kvLayerImage* image = shown_image(s); image && !s->hiding) {
        os_blit(s->new_bitmap, 0, 0, image->bitmap, 0, 0, w, h, 0);
        gfx_copy_alpha_rect(b->alpha, 0, 0, image->alpha, 0, 0, w, h, w, h, w, h, 0, 0);
    }
    fx_frame_tail(s);
}

void free_buffers(Buffers* b) {
    if (b->work) os_bitmap_free(b->work);
    if (b->alpha) os_alpha_free(b->alpha);
}

void (*const kWaterKernels[3])(const kvPixWaterArgs*) = {pix_fx_water16, pix_fx_water24,
                                                         pix_fx_water32};
void (*const kStrudelKernels[3])(const kvPixStrudelArgs*) = {pix_fx_strudel16, pix_fx_strudel24,
                                                             pix_fx_strudel32};

} // namespace

int32_t fx_render_water(kvFxState* s, int32_t* done) {
    auto* r = static_cast<Water*>(s->private_data);
    if (!r) {
        if (!(r = static_cast<Water*>(fx_private(s, sizeof(Water))))) return KV_ERR_OUT_OF_MEMORY;
        kvPixWaterArgs& first = r->args;
        const WaterKind& kind = kWaterKinds[std::clamp(s->effect - 134, 0, 3)];
        first.mode = kind.mode;
        first.frames = kind.frames;
        if (int32_t code = prepare(s, &r->b, &first)) return code;
        const int64_t w = s->width, h = s->height;
        if (!(first.distance_table = table<int32_t>(w * h)) ||
            !(first.wave_table = table<int32_t>(h * kind.frames)) ||
            !(first.row_table = table<int32_t>(h)) || !(first.column_table = table<int32_t>(w)))
            return KV_ERR_OUT_OF_MEMORY;
        pix_fx_water_tables(&first, kind.peak, kind.step);
    }
    kvPixWaterArgs& k = r->args;
    if (++k.frame < k.frames) {
        distort(s, &r->b, &k, kWaterKernels);
    } else {
        *done = 1;
        show_new(s, &r->b);
    }
    return 0;
}

void fx_cleanup_water(kvFxState* s) {
    auto* r = static_cast<Water*>(s->private_data);
    kvPixWaterArgs& a = r->args;
    if (a.column_table) os_free(a.column_table);
    if (a.row_table) os_free(a.row_table);
    if (a.wave_table) os_free(a.wave_table);
    if (a.distance_table) os_free(a.distance_table);
    free_buffers(&r->b);
}

int32_t fx_render_strudel(kvFxState* s, int32_t* done) {
    auto* r = static_cast<Strudel*>(s->private_data);
    if (!r) {
        if (!(r = static_cast<Strudel*>(fx_private(s, sizeof(Strudel)))))
            return KV_ERR_OUT_OF_MEMORY;
        switch (s->speed) {
        case FX_SPEED_FAST: s->speed = 16; break;
        case FX_SPEED_NORMAL: s->speed = 8; break;
        case FX_SPEED_SLOW: s->speed = 4; break;
        default: s->speed = std::clamp(s->speed, 2, 16); break;
        }
        kvPixStrudelArgs& a = r->args;
        if (int32_t code = prepare(s, &r->b, &a)) return code;
        if (!(a.falloff_table = table<double>(int64_t(s->width) * s->height)) ||
            !(a.sine_table = table<double>(PIX_STRUDEL_ANGLES)) ||
            !(a.cosine_table = table<double>(PIX_STRUDEL_ANGLES)))
            return KV_ERR_OUT_OF_MEMORY;
        pix_fx_strudel_tables(&a);
    }
    kvPixStrudelArgs& a = r->args;
    a.frame += s->speed;
    if (a.frame < kStrudelEnd) {
        distort(s, &r->b, &a, kStrudelKernels);
    } else {
        *done = 1;
        show_new(s, &r->b);
    }
    return 0;
}

void fx_cleanup_strudel(kvFxState* s) {
    auto* r = static_cast<Strudel*>(s->private_data);
    kvPixStrudelArgs& a = r->args;
    if (a.cosine_table) os_free(a.cosine_table);
    if (a.sine_table) os_free(a.sine_table);
    if (a.falloff_table) os_free(a.falloff_table);
    free_buffers(&r->b);
}
