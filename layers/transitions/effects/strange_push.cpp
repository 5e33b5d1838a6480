// The strange pushes: HSTRANGEPUSH (99) and VSTRANGEPUSH (100) let the new
// picture enter as two interlaced halves, its odd rows from the left (the
// top) and its even rows from the right (the bottom), until both meet in
// place; with the hide flag (always in real-time layer mode) they slide out
// again. Two interlaced copies of the picture's transparency, made on the
// first frame, let each half through.
#include <algorithm>
#include <cstring>

#include "graphics/gfx_blit.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "platform/amigaos4/os_blit.h"
#include "runtime/error_codes.h"

namespace {

struct StrangePush {
    int32_t position;
    kvBitmap* work;
    kvMask* masks[2];        // without an alpha plane
    kvAlphaPlane* alphas[2]; // with one
};

// Interlace k: the new picture's transparency with rows k, k + 2, ... made
// transparent, so interlace 0 lets the odd rows through and 1 the even.
bool make_interlace(kvFxState* s, StrangePush* p, int k) {
    const int32_t W = s->width, H = s->height;
    kvMask* plane;
    const kvMask* from;
    if (s->new_alpha) {
        plane = p->alphas[k] = os_alpha_alloc(W, H, 0);
        from = s->new_alpha;
    } else {
        plane = p->masks[k] = os_mask_alloc(s->new_bitmap, W, H, 0);
        from = s->new_mask;
    }
    if (!plane) return false;
    const size_t row = plane->bytes_per_row;
    for (int32_t r = 0; r < H; ++r) {
        uint8_t* line = plane->planes[0] + size_t(r) * row;
        if (r % 2 == k)
            std::memset(line, 0, row);
        else if (from)
            std::memcpy(line, from->planes[0] + size_t(r) * from->bytes_per_row,
                        std::min<size_t>(row, from->bytes_per_row));
        else
            std::memset(line, 255, row);
    }
    return true;
}

StrangePush* start(kvFxState* s, int32_t D) {
    auto* p = static_cast<StrangePush*>(fx_private(s, sizeof(StrangePush)));
    if (!p) return nullptr;
    int32_t step = fx_step_from_speed(s->speed, D, 60, 120, 30);
    // An even step keeps each half on its own rows.
    if (step % 2) step = step == INT32_MAX ? step - 1 : step + 1;
    s->speed = step;
    // What is made stays in the record for the cleanup, also on failure.
    if (!(p->work = os_bitmap_alloc(s->width, s->height))) return nullptr;
    if (!s->realtime && s->old_bitmap)
        os_blit(s->old_bitmap, 0, 0, p->work, 0, 0, s->width, s->height, 0);
    for (int k = 0; k < 2; ++k)
        if (!make_interlace(s, p, k)) return nullptr;
    p->position = s->hiding ? D - step : step;
    return p;
}

// A piece of the new picture through interlace k: into the work bitmap in
// plain mode, added into the layer's shown image in real-time layer mode.
void half(kvFxState* s, StrangePush* p, int k, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
          int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    const int32_t W = s->width, H = s->height;
    if (s->realtime) {
        kvLayerImage* image = s->layer ? s->layer->shown : nullptr;
        if (!image) return;
        gfx_blit_image(s->new_bitmap, sx, sy, image->bitmap, image->mask, image->alpha, dx, dy, w,
                       h, W, H, W, H, p->masks[k], p->alphas[k],
                       GFX_IMAGE_MERGE | GFX_IMAGE_VISIBLE);
    } else {
        gfx_blit_output(s->new_bitmap, sx, sy, p->work, dx, dy, w, h, W, H, W, H, 0, p->masks[k],
                        p->alphas[k]);
    }
}

} // namespace

int32_t fx_render_strangepush(kvFxState* s, int32_t* done) {
    const bool columns = s->effect == 99;
    const int32_t W = s->width, H = s->height, D = columns ? W : H;
    auto* p = static_cast<StrangePush*>(s->private_data);
    if (!p && !(p = start(s, D))) return KV_ERR_OUT_OF_MEMORY;
    const int32_t step = s->speed;
    if (!s->hiding && p->position > D) {
        p->position = D;
        *done = 1;
    } else if (s->hiding && p->position < 0) {
        p->position = 0;
        *done = 1;
    }
    const int32_t at = p->position;
    if (s->realtime) {
        kvLayerImage* image = s->layer ? s->layer->shown : nullptr;
        if (image && image->mask) os_mask_fill_rect(image->mask, 0, 0, W, H, KV_MASK_CLEAR);
        if (image && image->alpha) gfx_fill_alpha_rect(image->alpha, 0, 0, W, H, 0);
    } else if ((s->new_mask || s->new_alpha) && s->old_bitmap) {
        os_blit(s->old_bitmap, 0, 0, p->work, 0, 0, W, H, 0);
    }
    if (columns) {
        half(s, p, 0, W - at, 0, 0, 0, at, H);
        half(s, p, 1, 0, 0, W - at, 0, at, H);
    } else {
        half(s, p, 0, 0, H - at, 0, 0, W, at);
        half(s, p, 1, 0, 0, 0, H - at, W, at);
    }
    if (!s->realtime) fx_draw_piece(s, p->work, nullptr, nullptr, W, H, 0, 0, 0, 0, W, H);
    p->position = s->hiding ? at - step : at + step;
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_strangepush(kvFxState* s) {
    auto* p = static_cast<StrangePush*>(s->private_data);
    for (int k = 0; k < 2; ++k) {
        if (p->masks[k]) os_mask_free(p->masks[k]);
        if (p->alphas[k]) os_alpha_free(p->alphas[k]);
    }
    if (p->work) os_bitmap_free(p->work);
}
