// Pixel zoom (132, 133) and dissolve (139): effects that change the picture
// pixel by pixel. PIXELZOOM1 shows the new picture in square blocks that
// shrink down to single pixels; PIXELZOOM2 first coarsens the old picture
// and then refines the new one; a hide coarsens the layer's picture until
// it goes. DISSOLVE lets the new picture's pixels appear in a random order
// drawn once per effect; a done plane makes each pixel change only once.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/gfx_blit.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "pixel/fx/pixelzoom_dissolve.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

namespace {

// Flags of the blits that build a frame in a work bitmap.
constexpr int32_t kWorkBlit = GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES;

struct PixelZoom {
    kvBitmap* zoom;
    kvMask* zoom_mask;        // the new picture has a mask
    kvAlphaPlane* zoom_alpha; // the new picture has an alpha plane
    kvBitmap* composite;      // either of them
    kvPixZoomArgs args;
    int32_t counter;
};

// One coarse frame of the source into the zoom bitmap; a failed lock
// leaves the zoom bitmap as it was.
void zoom_frame(kvFxState* s, PixelZoom* z, kvBitmap* source, bool from_new, int32_t block) {
    kvBitmapLock src = {}, dst = {};
    if (!os_bitmap_lock(source, &src)) return;
    if (!os_bitmap_lock(z->zoom, &dst)) {
        os_bitmap_unlock(&src);
        return;
    }
    kvPixZoomArgs& a = z->args;
    a.src_pixels = src.base;
    a.src_row_length = src.row_length;
    a.src_mask = from_new && s->new_mask ? s->new_mask->planes[0] : nullptr;
    a.src_alpha = from_new && s->new_alpha ? s->new_alpha->planes[0] : nullptr;
    a.dst_pixels = dst.base;
    a.dst_row_length = dst.row_length;
    // An old display of another size than the object is read only where
    // both exist.
    a.width = std::min({s->width, src.width, dst.width});
    a.height = std::min({s->height, src.height, dst.height});
    a.block_size = block;
    if (src.bytes_per_pixel == dst.bytes_per_pixel) {
        switch (dst.bytes_per_pixel) {
        case 4: pix_fx_pixelzoom32(&a); break;
        case 3: pix_fx_pixelzoom24(&a); break;
        case 2: pix_fx_pixelzoom16(&a); break;
        default: break;
        }
    }
    os_bitmap_unlock(&dst);
    os_bitmap_unlock(&src);
}

int32_t pixelzoom(kvFxState* s, int32_t* done) {
    const int32_t w = s->width, h = s->height;
    const bool hide = s->hiding != 0;
    // In real-time layer mode PIXELZOOM2 runs as PIXELZOOM1.
    const bool two = s->effect == 133 && !s->realtime;
    auto* z = static_cast<PixelZoom*>(s->private_data);
    if (!z) {
        if (!(z = static_cast<PixelZoom*>(fx_private(s, sizeof(PixelZoom)))))
            return KV_ERR_OUT_OF_MEMORY;
        if (!(z->zoom = os_bitmap_alloc(w, h))) return KV_ERR_OUT_OF_MEMORY;
        if (s->new_mask && !(z->zoom_mask = os_mask_alloc(z->zoom, w, h, 1)))
            return KV_ERR_OUT_OF_MEMORY;
        if (s->new_alpha && !(z->zoom_alpha = os_alpha_alloc(w, h, 1)))
            return KV_ERR_OUT_OF_MEMORY;
        if ((s->new_mask || s->new_alpha) && !(z->composite = os_bitmap_alloc(w, h)))
            return KV_ERR_OUT_OF_MEMORY;
        kvPixZoomArgs& a = z->args;
        if (z->zoom_mask) {
            a.dst_mask = z->zoom_mask->planes[0];
            a.dst_mask_bytes_per_row = z->zoom_mask->bytes_per_row;
            a.src_mask_bytes_per_row = s->new_mask->bytes_per_row;
        }
        if (z->zoom_alpha) {
            a.dst_alpha = z->zoom_alpha->planes[0];
            a.dst_alpha_bytes_per_row = z->zoom_alpha->bytes_per_row;
            a.src_alpha_bytes_per_row = s->new_alpha->bytes_per_row;
        }
        a.width = w;
        a.height = h;
        z->counter = hide ? 0 : (two ? 0 : 23);
    }
    const int32_t c = z->counter++;
    if ((!hide && c == 48) || (hide && c == 23)) {
        // The previous frame showed the final picture.
        *done = 1;
        return 0;
    }
    const bool from_old = !hide && two && c <= 22;
    const int32_t block = hide || from_old ? c + 2 : 48 - c;
    kvBitmap* source = from_old ? s->old_bitmap : s->new_bitmap;
    const bool transparent = !from_old && (s->new_mask || s->new_alpha);
    // Block size 1 of a transparent new picture draws that picture itself.
    const bool itself = transparent && block == 1;
    if (block > 1) {
        if (source) zoom_frame(s, z, source, !from_old, block);
    } else if (!itself) {
        os_blit(source, 0, 0, z->zoom, 0, 0, w, h, 0);
    }
    kvBitmap* shown_bitmap = itself ? s->new_bitmap : z->zoom;
    kvMask* shown_mask = itself ? s->new_mask : z->zoom_mask;
    kvAlphaPlane* shown_alpha = itself ? s->new_alpha : z->zoom_alpha;
    if (s->realtime) {
        kvLayerImage* image = s->layer ? s->layer->shown : nullptr;
        if (image) {
            const bool with_planes = transparent || hide;
            gfx_blit_image(shown_bitmap, 0, 0, image->bitmap, image->mask, image->alpha, 0, 0, w,
                           h, w, h, w, h, with_planes ? shown_mask : nullptr,
                           with_planes ? shown_alpha : nullptr, 0);
        }
    } else if (!transparent) {
        fx_draw_piece(s, z->zoom, nullptr, nullptr, w, h, 0, 0, 0, 0, w, h);
    } else {
        if (s->old_bitmap)
            fx_blit_clipped(s->old_bitmap, 0, 0, z->composite, 0, 0, w, h, s->old_bitmap->width,
                            s->old_bitmap->height, w, h);
        gfx_blit_output(shown_bitmap, 0, 0, z->composite, 0, 0, w, h, w, h, w, h, kWorkBlit,
                        shown_mask, shown_alpha);
        fx_draw_piece(s, z->composite, nullptr, nullptr, w, h, 0, 0, 0, 0, w, h);
    }
    fx_frame_tail(s);
    return 0;
}

struct Dissolve {
    kvBitmap* work;      // plain mode: the frame, built up pixel by pixel
    kvMask* due;         // plain mode: the pixels that change in this frame
    kvAlphaPlane* alpha; // plain mode, a new picture with alpha: its alpha where due
    kvPixDissolveArgs args;
    uint8_t* order;
    uint8_t* done;
    int32_t old_copied;
};

// Plain mode. The work bitmap receives the old picture once; every pixel
// then changes once, so each frame writes into it only the pixels newly
// due, through a mask that holds just them (cut to the new picture's own
// mask, or as the new picture's alpha where it has alpha), and shows it.
void dissolve_plain_frame(kvFxState* s, Dissolve* d) {
    const int32_t w = s->width, h = s->height;
    if (!d->old_copied) {
        d->old_copied = 1;
        if (s->old_bitmap)
            fx_blit_clipped(s->old_bitmap, 0, 0, d->work, 0, 0, w, h, s->old_bitmap->width,
                            s->old_bitmap->height, w, h);
    }
    std::memset(d->due->planes[0], 0, size_t(d->due->bytes_per_row) * size_t(h));
    pix_fx_dissolve(&d->args);
    if (s->new_mask) os_mask_blit(s->new_mask, 0, 0, d->due, 0, 0, w, h, KV_MASK_AND);
    if (d->alpha) {
        fx_alpha_through_mask(d->due, d->alpha, s->new_alpha, w, h, 0);
        gfx_blit_output(s->new_bitmap, 0, 0, d->work, 0, 0, w, h, w, h, w, h, kWorkBlit,
                        nullptr, d->alpha);
    } else {
        gfx_blit_output(s->new_bitmap, 0, 0, d->work, 0, 0, w, h, w, h, w, h, kWorkBlit, d->due,
                        nullptr);
    }
    fx_draw_piece(s, d->work, nullptr, nullptr, w, h, 0, 0, 0, 0, w, h);
}

int32_t dissolve(kvFxState* s, int32_t* done) {
    const int32_t w = s->width, h = s->height;
    auto* d = static_cast<Dissolve*>(s->private_data);
    kvLayerImage* image = s->realtime && s->layer ? s->layer->shown : nullptr;
    if (!d) {
        if (!(d = static_cast<Dissolve*>(fx_private(s, sizeof(Dissolve)))))
            return KV_ERR_OUT_OF_MEMORY;
        switch (s->speed) {
        case FX_SPEED_FAST: s->speed = 8; break;
        case FX_SPEED_NORMAL: s->speed = 4; break;
        case FX_SPEED_SLOW: s->speed = 2; break;
        default: s->speed = std::clamp(s->speed, 1, 8); break;
        }
        kvPixDissolveArgs& a = d->args;
        if (!s->realtime) {
            if (!(d->work = os_bitmap_alloc(w, h))) return KV_ERR_OUT_OF_MEMORY;
            if (!(d->due = os_mask_alloc(s->new_bitmap, w, h, 1))) return KV_ERR_OUT_OF_MEMORY;
            if (s->new_alpha && !s->new_mask && !(d->alpha = os_alpha_alloc(w, h, 1)))
                return KV_ERR_OUT_OF_MEMORY;
            a.dst_plane = d->due->planes[0];
            a.dst_bytes_per_row = d->due->bytes_per_row;
        } else {
            if (!image) return KV_ERR_WRONG_USAGE;
            os_blit(s->new_bitmap, 0, 0, image->bitmap, 0, 0, w, h, 0);
            const kvMask* source = s->new_alpha ? s->new_alpha : s->new_mask;
            kvMask* destination = s->new_alpha ? image->alpha : image->mask;
            if (!destination) return KV_ERR_WRONG_USAGE;
            a.src_plane = source ? source->planes[0] : nullptr;
            a.src_bytes_per_row = source ? source->bytes_per_row : 0;
            a.dst_plane = destination->planes[0];
            a.dst_bytes_per_row = destination->bytes_per_row;
            a.byte_planes = s->new_alpha ? 1 : 0;
        }
        const int64_t pixels = int64_t(w) * h;
        if (!(d->order = static_cast<uint8_t*>(os_alloc(std::max<int64_t>(pixels, 1), 0))) ||
            !(d->done = static_cast<uint8_t*>(os_alloc(std::max<int64_t>(pixels, 1), 1))))
            return KV_ERR_OUT_OF_MEMORY;
        for (int64_t i = 0; i < pixels; ++i)
            d->order[i] = uint8_t(std::rand() % 255);
        a.order = d->order;
        a.done = d->done;
        a.width = w;
        a.height = h;
        a.clear = s->realtime ? s->hiding : 0;
    }
    kvPixDissolveArgs& a = d->args;
    a.threshold += s->speed;
    if (a.threshold > 256 - s->speed) {
        *done = 1;
        if (!s->realtime) {
            // Every pixel not changed yet (order values up to 254) is due now.
            a.threshold = 255;
            dissolve_plain_frame(s, d);
        } else if (image && !s->hiding) {
            // The layer shows the whole new picture.
            if (s->new_alpha && image->alpha)
                gfx_copy_alpha_rect(s->new_alpha, 0, 0, image->alpha, 0, 0, w, h, w, h, w, h, 0,
                                    0);
            else if (s->new_mask && image->mask)
                os_mask_blit(s->new_mask, 0, 0, image->mask, 0, 0, w, h, KV_MASK_SET);
            else if (image->mask)
                os_mask_fill_rect(image->mask, 0, 0, w, h, KV_MASK_SET);
        }
        fx_frame_tail(s);
        return 0;
    }
    if (s->realtime)
        pix_fx_dissolve(&a);
    else
        dissolve_plain_frame(s, d);
    fx_frame_tail(s);
    return 0;
}

} // namespace

int32_t fx_render_pixelzoom(kvFxState* s, int32_t* done) {
    return pixelzoom(s, done);
}

void fx_cleanup_pixelzoom(kvFxState* s) {
    auto* z = static_cast<PixelZoom*>(s->private_data);
    if (z->composite) os_bitmap_free(z->composite);
    if (z->zoom_mask) os_mask_free(z->zoom_mask);
    if (z->zoom_alpha) os_alpha_free(z->zoom_alpha);
    if (z->zoom) os_bitmap_free(z->zoom);
}

int32_t fx_render_dissolve(kvFxState* s, int32_t* done) {
    return dissolve(s, done);
}

void fx_cleanup_dissolve(kvFxState* s) {
    auto* d = static_cast<Dissolve*>(s->private_data);
    if (d->order) os_free(d->order);
    if (d->done) os_free(d->done);
    if (d->due) os_mask_free(d->due);
    if (d->alpha) os_alpha_free(d->alpha);
    if (d->work) os_bitmap_free(d->work);
}
