// Cross-fade (115), fade (116) and blend (117): effects that change colour
// levels instead of geometry. CROSSFADE mixes the old picture into the new
// one with a level falling from 255 to 0. FADE takes the old picture to a
// full colour and the colour to the new picture; BLEND tints the new
// picture up to the colour and back. In real-time layer mode they work on
// the alpha plane the engine gives the layer: the layer fades in (or out
// when hiding) over what lies below it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/gfx_blit.h"
#include "graphics/gfx_transform.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "pixel/alpha_mask.h"
#include "platform/amigaos4/os_blit.h"
#include "runtime/error_codes.h"

kvAlphaPlane* fx_alpha_from_mask(const kvMask* mask, const kvAlphaPlane* alpha, int32_t width,
                                 int32_t height) {
    kvAlphaPlane* plane = os_alpha_alloc(width, height, 0);
    if (!plane) return nullptr;
    uint8_t* out = plane->planes[0];
    const int32_t out_row = plane->bytes_per_row;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out + int64_t(y) * out_row;
        if (mask) {
            const uint8_t* bits = mask->planes[0] + int64_t(y) * mask->bytes_per_row;
            for (int32_t x = 0; x < width; ++x)
                row[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else if (alpha) {
            std::memcpy(row, alpha->planes[0] + int64_t(y) * alpha->bytes_per_row, size_t(width));
        } else {
            std::memset(row, 255, size_t(width));
        }
    }
    return plane;
}

namespace {

// The step of all three: a level change per frame, not a size divisor.
int32_t level_step(int32_t speed, int32_t most) {
    int32_t step = 10;
    if (speed == FX_SPEED_FAST)
        step = 20;
    else if (speed == FX_SPEED_SLOW)
        step = 5;
    else if (speed >= 1)
        step = speed;
    return std::min(step, most);
}

// The layer's alpha bytes = the private plane's bytes x factor / 255.
void scale_layer_alpha(kvFxState* s, const kvAlphaPlane* from, int32_t factor) {
    kvLayerImage* image = fx_shown_image(s);
    if (!image || !image->alpha || !from) return;
    for (int32_t y = 0; y < s->height; ++y)
        pix_scale_bytes(from->planes[0] + int64_t(y) * from->bytes_per_row,
                        image->alpha->planes[0] + int64_t(y) * image->alpha->bytes_per_row, factor,
                        s->width, 1);
}

void copy_new_to_layer(kvFxState* s) {
    kvLayerImage* image = fx_shown_image(s);
    if (image && image->bitmap) os_blit(s->new_bitmap, 0, 0, image->bitmap, 0, 0, s->width, s->height, 0);
}

struct Crossfade {
    int32_t level;
    kvBitmap* work;      // plain mode
    kvAlphaPlane* alpha; // real-time layer mode
};

struct Fade {
    kvBitmap* a;
    kvBitmap* b;
    kvAlphaPlane* alpha;
    kvBitmap* source; // the old picture, then the new one (owned by the state)
    int32_t level;
    int32_t phase; // 1 towards the colour, 2 away from it
    uint32_t colour;
};

} // namespace

int32_t fx_render_crossfade(kvFxState* s, int32_t* done) {
    auto* c = static_cast<Crossfade*>(s->private_data);
    if (!c) {
        if (!(c = static_cast<Crossfade*>(fx_private(s, sizeof(Crossfade)))))
            return KV_ERR_OUT_OF_MEMORY;
        if (s->realtime) {
            copy_new_to_layer(s);
            if (!(c->alpha = fx_alpha_from_mask(s->new_mask, s->new_alpha, s->width, s->height)))
                return KV_ERR_OUT_OF_MEMORY;
        } else if (!(c->work = os_bitmap_alloc(s->width, s->height))) {
            return KV_ERR_OUT_OF_MEMORY;
        }
        s->speed = level_step(s->speed, 120);
        c->level = 255;
    }
    if (c->level != 0) {
        c->level -= s->speed;
        if (c->level <= 0) {
            c->level = 0;
            *done = 1;
        }
    } else {
        *done = 1;
    }
    if (s->realtime) {
        scale_layer_alpha(s, c->alpha, s->hiding ? c->level : 255 - c->level);
    } else {
        os_blit(s->new_bitmap, 0, 0, c->work, 0, 0, s->width, s->height, 0);
        // A bitmap that cannot be locked shows the frame without the mix.
        if (c->level != 0 && s->old_bitmap)
            gfx_blend_rect(c->work, s->old_bitmap, nullptr, 0, 0, 0, 0,
                           std::min(s->width, s->old_bitmap->width),
                           std::min(s->height, s->old_bitmap->height), c->level, nullptr, 0, 0);
        fx_draw_piece(s, c->work, s->new_mask, nullptr, s->width, s->height, 0, 0, 0, 0, s->width,
                      s->height);
    }
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_crossfade(kvFxState* s) {
    auto* c = static_cast<Crossfade*>(s->private_data);
    if (c->work) os_bitmap_free(c->work);
    if (c->alpha) os_alpha_free(c->alpha);
}

int32_t fx_render_fade(kvFxState* s, int32_t* done) {
    const bool fade = s->effect == 116;
    auto* f = static_cast<Fade*>(s->private_data);
    if (!f) {
        if (!(f = static_cast<Fade*>(fx_private(s, sizeof(Fade))))) return KV_ERR_OUT_OF_MEMORY;
        s->speed = level_step(s->speed, 255);
        f->level = s->speed;
        f->phase = 1;
        f->colour = s->parameter == FX_PARAMETER_RANDOM ? uint32_t(std::rand()) % 0x1000000u
                                                        : uint32_t(s->parameter) & 0xFFFFFFu;
        if (s->realtime) {
            if (!(f->alpha = fx_alpha_from_mask(s->new_mask, s->new_alpha, s->width, s->height)))
                return KV_ERR_OUT_OF_MEMORY;
            kvLayerImage* image = fx_shown_image(s);
            if (fade && !s->hiding) {
                if (image && image->bitmap)
                    os_bitmap_fill_rect(image->bitmap, 0, 0, s->width, s->height, f->colour);
            } else {
                scale_layer_alpha(s, f->alpha, 255);
            }
        } else {
            f->a = os_bitmap_alloc(s->width, s->height);
            f->b = os_bitmap_alloc(s->width, s->height);
            if (!f->a || !f->b) return KV_ERR_OUT_OF_MEMORY;
            f->source = fade && s->old_bitmap ? s->old_bitmap : s->new_bitmap;
        }
    }
    if ((f->phase == 1 && f->level == 255) || (f->phase == 2 && f->level == 0)) *done = 1;
    if (s->realtime) {
        const bool scale_alpha = (fade && f->phase == 1 && !s->hiding) ||
                                 (f->phase == 2 && s->hiding);
        if (scale_alpha) {
            scale_layer_alpha(s, f->alpha, f->level);
        } else {
            copy_new_to_layer(s);
            kvLayerImage* image = fx_shown_image(s);
            if (f->level > 0 && image && image->bitmap)
                gfx_tint_rect(image->bitmap, 0, 0, s->width, s->height, f->colour, f->level);
        }
    } else {
        fx_blit_clipped(f->source, 0, 0, f->b, 0, 0, s->width, s->height, f->source->width,
                        f->source->height, s->width, s->height);
        if (f->level > 0) gfx_tint_rect(f->b, 0, 0, s->width, s->height, f->colour, f->level);
        if (s->old_bitmap)
            fx_blit_clipped(s->old_bitmap, 0, 0, f->a, 0, 0, s->width, s->height,
                            s->old_bitmap->width, s->old_bitmap->height, s->width, s->height);
        gfx_blit_output(f->b, 0, 0, f->a, 0, 0, s->width, s->height, s->width, s->height,
                        s->width, s->height, GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES, s->new_mask,
                        s->new_alpha);
        fx_draw_piece(s, f->a, nullptr, nullptr, s->width, s->height, 0, 0, 0, 0, s->width,
                      s->height);
    }
    if (f->phase == 2) {
        f->level = std::max(f->level - s->speed, 0);
    } else {
        f->level = std::min(f->level + s->speed, 255);
        if (*done) {
            // The frame at the full colour turns the effect towards the new picture.
            *done = 0;
            f->source = s->new_bitmap;
            f->level = 255 - s->speed;
            f->phase = 2;
        }
    }
    fx_frame_tail(s);
    return 0;
}

void fx_cleanup_fade(kvFxState* s) {
    auto* f = static_cast<Fade*>(s->private_data);
    if (f->a) os_bitmap_free(f->a);
    if (f->b) os_bitmap_free(f->b);
    if (f->alpha) os_alpha_free(f->alpha);
}
