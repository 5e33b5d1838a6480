// The composer: a rectangle of a BGPic rendered anew from its picture and
// its displayed sprites, and the redraw of a display rectangle through the
// composition bitmap into the window. Each sprite is drawn clipped to the
// clip region that was active when it was shown. The pass over the layers
// comes with the layers engine.
#include "layers/layers.h"

#include "graphics/gfx_blit.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_debug.h"

#include <algorithm>

namespace {

struct Rect {
    int32_t x, y, width, height;
};

// The overlap of two rectangles; false when empty.
bool intersect(const Rect& a, const Rect& b, Rect* out) {
    const int32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int32_t right = std::min(a.x + a.width, b.x + b.width);
    const int32_t bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return false;
    *out = {left, top, right - left, bottom - top};
    return true;
}

void draw_sprites(kvBGPic* bgpic, kvBitmap* destination, const Rect& area, int32_t w, int32_t h) {
    for (const kvSpriteInstance* s = bgpic->sprites; s; s = s->next) {
        const kvSprite* sprite = s->sprite;
        if (!sprite || s->frame < 1 || s->frame > sprite->frames || !sprite->bitmaps) continue;
        const int32_t f = s->frame - 1;
        if (g_current_bgpic) g_current_bgpic->clip = s->clip;
        Rect r = area;
        if (s->clip && !intersect(r, {s->clip->x, s->clip->y, s->clip->width, s->clip->height}, &r))
            continue;
        if (!intersect(r, {s->x, s->y, s->width, s->height}, &r)) continue;
        gfx_blit_output(sprite->bitmaps[f], r.x - s->x, r.y - s->y, destination, r.x, r.y, r.width,
                        r.height, s->width, s->height, w, h,
                        GFX_BLIT_NO_SPRITES | GFX_BLIT_AS_IMAGE,
                        sprite->masks ? sprite->masks[f] : nullptr,
                        sprite->alphas ? sprite->alphas[f] : nullptr);
    }
}

} // namespace

bool layer_rects_overlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                         int32_t x4, int32_t y4) {
    return y2 >= y3 && y4 >= y1 && x2 >= x3 && x4 >= x1;
}

void layer_redraw_rect(kvBGPic* bgpic, kvBitmap* destination, int32_t x, int32_t y, int32_t width,
                       int32_t height, int32_t, int32_t flags) {
    if (!bgpic) bgpic = g_output_state.display_bgpic;
    kvClipRegion* saved_clip = g_current_bgpic ? g_current_bgpic->clip : nullptr;
    if (width < 1 || height < 1) {
        os_debug_printf("ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n");
        return;
    }
    if (x < 0 || y < 0) {
        os_debug_printf("ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n");
        return;
    }
    if (!destination) {
        os_debug_printf("ERROR! REDRAW CALLED WITHOUT DSTBM\n");
        return;
    }
    if (!bgpic) return;
    const bool unscaled = flags & LAYER_REDRAW_UNSCALED;
    const int32_t w = unscaled ? bgpic->unscaled_width : bgpic->current_width;
    const int32_t h = unscaled ? bgpic->unscaled_height : bgpic->current_height;
    width = std::min(width, w - x);
    height = std::min(height, h - y);
    if (width < 1 || height < 1) return;
    if (!(flags & LAYER_REDRAW_ONLY_SPRITES)) {
        kvBitmap* background = nullptr;
        if (unscaled)
            background = bgpic->unscaled_bitmap;
        else if (flags & LAYER_REDRAW_FROM_PICTURE)
            background = bgpic->current_bitmap;
        else if ((flags & LAYER_REDRAW_FROM_DISPLAY) || bgpic == g_output_state.display_bgpic)
            background = g_display_bitmap;
        else
            background = bgpic->current_bitmap;
        if (background)
            gfx_blit_output(background, x, y, destination, x, y, width, height, background->width,
                            background->height, w, h,
                            GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES | GFX_BLIT_AS_IMAGE, nullptr,
                            nullptr);
    }
    if ((flags & LAYER_REDRAW_ONLY_SPRITES) || !(flags & LAYER_REDRAW_NO_SPRITES))
        draw_sprites(bgpic, destination, {x, y, width, height}, w, h);
    if (g_current_bgpic) g_current_bgpic->clip = saved_clip;
}

// Always the displayed BGPic into the window, whatever is selected as the
// output: a selected brush or BGPic must not receive the display's pixels.
void layer_redraw_display_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
    const kvBGPic* bgpic = g_output_state.display_bgpic;
    if (!bgpic || !g_compose_bitmap) return;
    const int32_t w = bgpic->current_width, h = bgpic->current_height;
    if (x + width < 1 || x >= w || y + height < 1 || y >= h) return;
    Rect r;
    if (!intersect({x, y, width, height}, {0, 0, w, h}, &r)) return;
    layer_redraw_rect(nullptr, g_compose_bitmap, r.x, r.y, r.width, r.height, 0, 0);
    gfx_blit_output(g_compose_bitmap, r.x, r.y, nullptr, r.x, r.y, r.width, r.height, w, h, w, h,
                    GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES | GFX_BLIT_AS_IMAGE, nullptr, nullptr);
}
