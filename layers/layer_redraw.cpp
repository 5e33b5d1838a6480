// The composer: a rectangle of a BGPic rendered anew from its picture, its
// visible layers from the bottom up (tinted, blended by their transparency
// or blitted through their masks and alpha planes) and its displayed
// sprites; the redraws that every layer operation ends with; the drawers'
// report of a rendered layer; the bridge that renders a layer's object
// again through the drawer of its kind; and the pixels a layer shows.
//
// Every layer and sprite is intersected with the requested rectangle
// before anything of it is looked up or touched, so a redraw costs what
// the damaged area holds.
#include "layers/layers.h"

#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/draw/draw.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "graphics/text/text.h"
#include "layers/layer_internal.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_debug.h"
#include "runtime/error_codes.h"

#include <algorithm>

namespace {

// The overlap of two rectangles; false when empty.
bool intersect(const kvLayerBox& a, const kvLayerBox& b, kvLayerBox* out) {
    // The edges are half-open, so rectangles that only touch don't overlap: x 10 with width 20
    // against x 30 gives right = 30 and left = 30, which returns false. Against x 25 with width 20
    // the result starts at 25 and is 5 wide. The right and bottom edges are summed in 64 bits so
    // that far-off coordinates can't wrap.
    const int32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int64_t right = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t bottom = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    // On false, out is left as it was. Callers pass the same box as a and as out, which works
    // because a and b are read completely before out is written.
    if (right <= left || bottom <= top) return false;
    *out = {left, top, int32_t(right - left), int32_t(bottom - top)};
    return true;
}

// Draws the part of one layer that lies in area. The area is cut down first by the clip region,
// then by the layer's drawn rectangle, and what remains is translated into source coordinates. A
// layer whose source can't be found is skipped without an error, so the rest of the stack still
// gets drawn.
void draw_layer(kvLayer* layer, kvBitmap* destination, const kvLayerBox& area, bool unscaled,
                int32_t w, int32_t h) {
    const kvLayerImage* image = unscaled ? layer->transformed : layer->shown;
    if (!image) return;
    kvLayerBox r = area;
    // The clip comes from g_current_bgpic, which need not be the BGPic that layer_redraw_rect was
    // asked to render.
    const kvClipRegion* clip = g_current_bgpic ? g_current_bgpic->clip : nullptr;
    if (clip && !intersect(r, {clip->x, clip->y, clip->width, clip->height}, &r)) return;
    if (!intersect(r, layer_drawn_box(image), &r)) return;
    kvBitmap* source = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    int32_t sw = 0, sh = 0;
    if (layer_get_source_image(layer, image, &source, &mask, &alpha, &sw, &sh) || !source) return;
    // The first source pixel to read: a layer drawn at x 100 with a remaining area that starts at
    // x 130 is read from column 30.
    int32_t sx = r.x - image->drawn_x, sy = r.y - image->drawn_y;
    if (layer->kind == KV_LAYER_BRUSHPART || layer->kind == KV_LAYER_BGPICPART) {
        sx += image->part_x;
        sy += image->part_y;
    }
    kvBitmap* tinted = nullptr;
    if (layer->tint_level) {
        // Only the pixels this redraw reads are copied and tinted, at the
        // offsets they have in the source, so mask and alpha still match.
        tinted = os_bitmap_alloc(sw, sh);
        // Without memory for the tinted copy the layer is left out of this redraw; it isn't drawn
        // untinted.
        if (!tinted) return;
        // The area can reach past the source's edge, so the size is cut to the pixels that exist
        // there: with sw 64, sx 50 and r.width 30, only 14 columns are copied.
        const int32_t tw = std::min(r.width, sw - sx), th = std::min(r.height, sh - sy);
        if (tw > 0 && th > 0) {
            os_blit(source, sx, sy, tinted, sx, sy, tw, th, 0);
            gfx_tint_rect(tinted, sx, sy, tw, th, layer->tint_colour, layer->tint_level);
        }
        // Only the colour source is swapped. The source itself may belong to an object or to the
        // fetched frames, so the tint has to go into a copy; the copy is freed at the end of this
        // function.
        source = tinted;
    }
    // The blend takes opacity, the reverse of the stored value: a transparency of 55 is passed as
    // 200, and 255 as 0. Zero means an opaque layer, which takes the plain blit instead.
    if (layer->transparency) {
        const int32_t bw = std::min(r.width, sw - sx), bh = std::min(r.height, sh - sy);
        if (bw > 0 && bh > 0)
            gfx_blend_rect(destination, source, mask, r.x, r.y, sx, sy, bw, bh,
                           255 - layer->transparency, alpha, sw, sh);
    } else {
        gfx_blit_output(source, sx, sy, destination, r.x, r.y, r.width, r.height, sw, sh, w, h,
                        GFX_BLIT_NO_SPRITES | GFX_BLIT_AS_IMAGE, mask, alpha);
    }
    if (tinted) os_bitmap_free(tinted);
}

// Draws the displayed sprites from the head of the list onwards, so a later one covers an earlier
// one. It changes the current BGPic's clip and doesn't put it back; layer_redraw_rect, its caller,
// does that after the loop.
void draw_sprites(kvBGPic* bgpic, kvBitmap* destination, const kvLayerBox& area, int32_t w,
                  int32_t h) {
    for (const kvSpriteInstance* s = bgpic->sprites; s; s = s->next) {
        const kvSprite* sprite = s->sprite;
        // Frames count from 1 while the arrays start at 0. A sprite whose frame number is out of
        // range is skipped, so the index below stays within the arrays.
        if (!sprite || s->frame < 1 || s->frame > sprite->frames || !sprite->bitmaps) continue;
        const int32_t f = s->frame - 1;
        // Set for a null clip too, otherwise the clip of the sprite before would remain in force
        // for this one.
        if (g_current_bgpic) g_current_bgpic->clip = s->clip;
        kvLayerBox r = area;
        if (s->clip && !intersect(r, {s->clip->x, s->clip->y, s->clip->width, s->clip->height}, &r))
            continue;
        if (!intersect(r, {s->x, s->y, s->width, s->height}, &r)) continue;
        // The source offset is taken from the sprite's own position: a sprite at x 40 with a
        // remaining area from x 50 is read from column 10.
        gfx_blit_output(sprite->bitmaps[f], r.x - s->x, r.y - s->y, destination, r.x, r.y, r.width,
                        r.height, s->width, s->height, w, h,
                        GFX_BLIT_NO_SPRITES | GFX_BLIT_AS_IMAGE,
                        sprite->masks ? sprite->masks[f] : nullptr,
                        sprite->alphas ? sprite->alphas[f] : nullptr);
    }
}

// The frames of disk anims fetched by layer_get_source_image: a redraw uses
// one at a time and a collision test two, so the last two are kept.
struct FetchedFrame {
    kvBitmap* bitmap;
    kvMask* mask;
};
// A ring of two slots that owns its frames. g_fetched_next is the slot to be overwritten next,
// which is also the older of the two.
FetchedFrame g_fetched[2] = {};
int32_t g_fetched_next = 0;

} // namespace

// Takes ownership of the bitmap and mask. With frames A, B and C fetched in turn, C lands in A's
// slot and frees A while B stays usable. Code that needs three fetched frames at the same time
// would therefore read freed memory.
void layer_keep_fetched_frame(kvBitmap* bitmap, kvMask* mask) {
    FetchedFrame& slot = g_fetched[g_fetched_next];
    if (slot.bitmap) os_bitmap_free(slot.bitmap);
    os_mask_free(slot.mask);
    slot = {bitmap, mask};
    g_fetched_next = (g_fetched_next + 1) % 2;
}

// Storing an empty frame twice passes over both slots, freeing each one, and brings g_fetched_next
// back to where it was, so the ring can be used again afterwards.
void layer_free_fetched_frames() {
    for (int i = 0; i < 2; ++i)
        layer_keep_fetched_frame(nullptr, nullptr);
}

// Takes corner points, not sizes, and counts the edges as inside: a rectangle ending at x 10
// overlaps one starting at x 10. This differs from intersect, where touching edges don't count.
bool layer_rects_overlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                         int32_t x4, int32_t y4) {
    return y2 >= y3 && y4 >= y1 && x2 >= x3 && x4 >= x1;
}

// Composes in three steps whose order decides what covers what: background, layers, sprites. A
// null bgpic means the displayed one, and the unnamed parameter is ignored. The result goes only
// into destination; showing it in the window is up to the caller.
void layer_redraw_rect(kvBGPic* bgpic, kvBitmap* destination, int32_t x, int32_t y, int32_t width,
                       int32_t height, int32_t, int32_t flags) {
    if (!bgpic) bgpic = g_output_state.display_bgpic;
    // Saved because draw_sprites overwrites it. The early returns below need no restore, since
    // nothing has changed the clip by then.
    kvClipRegion* saved_clip = g_current_bgpic ? g_current_bgpic->clip : nullptr;
    if (width < 1 || height < 1) {
        os_debug_printf("ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n");
        return;
    }
    // Negative positions are refused, not clipped, so a caller has to clip first, as
    // layer_redraw_display_rect does. Excess on the right and bottom is cut off below.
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
    // With w 640, x 600 and width 100, 40 columns remain. A start beyond the edge gives a size of
    // zero or less, which ends the redraw.
    width = std::min(width, w - x);
    height = std::min(height, h - y);
    if (width < 1 || height < 1) return;
    const kvLayerBox area = {x, y, width, height};
    if (!(flags & LAYER_REDRAW_ONLY_SPRITES)) {
        // The order of the tests sets the priority: unscaled wins over everything, and
        // LAYER_REDRAW_FROM_PICTURE wins over the display bitmap even for the displayed BGPic. For
        // that BGPic the display bitmap is otherwise the default.
        kvBitmap* background = nullptr;
        if (unscaled)
            background = bgpic->unscaled_bitmap;
        else if (flags & LAYER_REDRAW_FROM_PICTURE)
            background = bgpic->current_bitmap;
        else if ((flags & LAYER_REDRAW_FROM_DISPLAY) || bgpic == g_output_state.display_bgpic)
            background = g_display_bitmap;
        else
            background = bgpic->current_bitmap;
        // With no background bitmap the layers and sprites are still drawn, over whatever
        // destination already holds.
        if (background)
            gfx_blit_output(background, x, y, destination, x, y, width, height, background->width,
                            background->height, w, h,
                            GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES | GFX_BLIT_AS_IMAGE, nullptr,
                            nullptr);
        if (bgpic->layers.head)
            for (kvLayer* l = layer_first(bgpic); l; l = layer_next(l))
                if (l->kind != KV_LAYER_NOOBJECT && !l->hidden && !l->deferred)
                    draw_layer(l, destination, area, unscaled, w, h);
    }
    // LAYER_REDRAW_ONLY_SPRITES wins when LAYER_REDRAW_NO_SPRITES is set as well.
    if ((flags & LAYER_REDRAW_ONLY_SPRITES) || !(flags & LAYER_REDRAW_NO_SPRITES))
        draw_sprites(bgpic, destination, area, w, h);
    if (g_current_bgpic) g_current_bgpic->clip = saved_clip;
}

// Always the displayed BGPic into the window, whatever is selected as the
// output: a selected brush or BGPic must not receive the display's pixels.
void layer_redraw_display_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Works in two passes: the rectangle is composed in g_compose_bitmap, then copied out in a
    // single blit, so the window receives finished pixels instead of background, layers and
    // sprites one after another.
    const kvBGPic* bgpic = g_output_state.display_bgpic;
    if (!bgpic || !g_compose_bitmap) return;
    const int32_t w = bgpic->current_width, h = bgpic->current_height;
    // Rejects rectangles wholly outside. A zero or negative size in the middle of the picture
    // passes this test and is caught by intersect below.
    if (int64_t(x) + width < 1 || x >= w || int64_t(y) + height < 1 || y >= h) return;
    kvLayerBox r;
    if (!intersect({x, y, width, height}, {0, 0, w, h}, &r)) return;
    // The null BGPic is resolved to the displayed one, the same whose size was used for clipping
    // here.
    layer_redraw_rect(nullptr, g_compose_bitmap, r.x, r.y, r.width, r.height, 0, 0);
    gfx_blit_output(g_compose_bitmap, r.x, r.y, nullptr, r.x, r.y, r.width, r.height, w, h, w, h,
                    GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES | GFX_BLIT_AS_IMAGE, nullptr, nullptr);
}

bool layer_box_on_bgpic(const kvLayerBox& r) {
    const kvBGPic* bgpic = g_current_bgpic;
    // A layer that was never rendered has an empty rectangle, and so does a null image in
    // layer_drawn_box; both end here with no redraw.
    if (!bgpic || r.width < 1 || r.height < 1) return false;
    kvLayerBox inside;
    return intersect(r, {0, 0, bgpic->current_width, bgpic->current_height}, &inside);
}

void layer_redraw_box(const kvLayerBox& r) {
    // The rectangle is passed on unclipped, since layer_redraw_display_rect does its own clipping
    // and so accepts negative positions.
    if (layer_box_on_bgpic(r)) layer_redraw_display_rect(r.x, r.y, r.width, r.height);
}

void layer_redraw_region(const kvLayerRegion& region) {
    if (region.empty || g_output_state.output_kind == KV_OUTPUT_BGPIC) return;
    layer_redraw_box(region.box);
}

// Redraws where the layer was and where it is now in one go, so the vacated pixels are composed
// anew. From x 10 to x 40 with width 50, the region starts at 10 and is 30 + 50 = 80 wide. A width
// of -1 in old means that no earlier rectangle is known.
void layer_redraw_moved(const kvLayer* layer, const kvLayerRect* old) {
    kvLayerRegion region;
    region.add(layer_shown_box(layer));
    if (old && old->width != -1) region.add({old->x, old->y, old->width, old->height});
    layer_redraw_box(region.box);
}

// Ends a change of a layer. With both coordinates kept only the size may have changed; otherwise
// the layer's image records are moved here too, before the redraw. The records are updated even
// when no_redraw is set.
void layer_redraw_changed(kvState* L, kvLayer* layer, const kvLayerRect* old, int32_t x, int32_t y,
                          int32_t no_redraw) {
    kvLayerRegion region;
    if (x == KV_LAYER_KEEP && y == KV_LAYER_KEEP) {
        kvLayerBox r = layer_shown_box(layer);
        // The larger of both sizes is needed when a layer shrinks: from 100 to 60 wide, the 40
        // columns it gave up must be composed again as well.
        if (old) {
            r.width = std::max(r.width, old->width);
            r.height = std::max(r.height, old->height);
        }
        region.add(r);
    } else {
        // Has to be added before the records move, since this is the place the layer leaves. The
        // new place is added after the move.
        region.add(layer_shown_box(layer));
        kvLayerImage* t = layer->transformed;
        if (x == KV_LAYER_KEEP) x = t->x;
        if (y == KV_LAYER_KEEP) y = t->y;
        // The drawn rectangle keeps its offset from the requested position.
        const int32_t drawn_x = x - (t->x - t->drawn_x), drawn_y = y - (t->y - t->drawn_y);
        for (kvLayerImage* image : {t, layer->original}) {
            image->x = x;
            image->y = y;
            image->drawn_x = drawn_x;
            image->drawn_y = drawn_y;
            // Both pointers may name the same record, in which case one pass is enough.
            if (layer->original == t) break;
        }
        // A separate shown record holds scaled positions: x 100 with a factor of 1.5 becomes 150,
        // with fractions cut off. When it is the same record as the transformed one, the loop
        // above has moved it already.
        if (kvLayerImage* shown = layer->shown; shown != t) {
            shown->x = int32_t(t->x * g_output_state.x_factor);
            shown->y = int32_t(t->y * g_output_state.y_factor);
            // The width of -1 marks the rectangle as unset and the last field is no_redraw, so
            // layer_set_geometry stores a new rectangle without painting. The painting is done
            // once, at the end.
            kvLayerRect quiet = {0, 0, -1, -1, 1};
            layer_draw_object(L, layer, layer, 0, shown, &quiet, &layer->options,
                              LAYER_DRAW_GEOMETRY);
        }
        region.add(layer_shown_box(layer));
        if (old && old->width != -1) region.add({old->x, old->y, old->width, old->height});
    }
    if (!no_redraw) layer_redraw_region(region);
}

// Stores where a layer was drawn and, if pixels come along, takes ownership of them. With no layer
// or no shown image it returns 0 and stores nothing.
int32_t layer_set_geometry(kvLayer* layer, kvLayerRect* rect, int32_t x, int32_t y, int32_t width,
                           int32_t height, kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha,
                           int32_t flags) {
    kvLayerImage* shown = layer ? layer->shown : nullptr;
    if (!shown) return 0;
    shown->drawn_x = x;
    shown->drawn_y = y;
    shown->drawn_width = width;
    shown->drawn_height = height;
    if (!(flags & LAYER_DRAW_GEOMETRY) && bitmap) {
        // The pointers are compared because a drawer may hand back the very bitmap, mask or alpha
        // plane the layer already holds; freeing it first would leave the layer with a dangling
        // pointer.
        if (shown->bitmap && shown->bitmap != bitmap) os_bitmap_free(shown->bitmap);
        if (shown->mask != mask) os_mask_free(shown->mask);
        if (shown->alpha != alpha) os_alpha_free(shown->alpha);
        shown->bitmap = bitmap;
        shown->mask = mask;
        shown->alpha = alpha;
    }
    const kvLayerBox now = {x, y, width, height};
    // On a first report there is no old place, so rect takes the new one; otherwise the
    // placeholder values would be merged into the region.
    if (rect && rect->width == -1) *rect = {x, y, width, height, rect->no_redraw};
    if (g_output_state.output_kind == KV_OUTPUT_DISPLAY && !layer->hidden &&
        (!rect || !rect->no_redraw)) {
        kvLayerRegion region;
        if (rect) region.add({rect->x, rect->y, rect->width, rect->height});
        region.add(now);
        layer_redraw_box(region.box);
    }
    // The rectangle just drawn becomes the old one for the next report, so a caller that passes
    // the same rect again has the previous place redrawn too. no_redraw is carried over.
    if (rect) *rect = {x, y, width, height, rect->no_redraw};
    return 0;
}

// What to draw comes from the original image of layer, the position from image, and the result
// goes to target. These are separate so that one layer's object can be rendered into another. A
// kind not listed here does nothing and returns 0.
int32_t layer_draw_object(kvState* L, const kvLayer* layer, kvLayer* target, int32_t position,
                          kvLayerImage* image, kvLayerRect* rect, kvDisplayOptions* options,
                          int32_t flags) {
    const kvLayerImage* o = layer->original;
    const int32_t kind = layer->kind;
    switch (kind) {
    case KV_LAYER_BRUSH:
    case KV_LAYER_BRUSHPART:
    case KV_LAYER_BGPICPART: {
        // A BGPic part rendered with its layers keeps those pixels.
        const int32_t cut = kind == KV_LAYER_BGPICPART && o->bitmap ? 1 : 0;
        return gfx_display_object(L, target, position, rect, kind, layer->drawn, 0, o->part_x,
                                  o->part_y, image->x, image->y, o->width, o->height, cut, options,
                                  nullptr, nullptr, flags);
    }
    case KV_LAYER_ANIM:
        // An anim keeps its frame number in part_x, so it is passed in the place where the brush
        // call above has 0; layer_get_source_image reads it the same way.
        return gfx_display_object(L, target, position, rect, kind, layer->drawn, o->part_x, 0, 0,
                                  image->x, image->y, o->width, o->height, 0, options, nullptr,
                                  nullptr, flags);
    case KV_LAYER_TEXTOBJECT:
    case KV_LAYER_TEXTOUT:
    case KV_LAYER_PRINT:
        if (flags & LAYER_DRAW_GEOMETRY)
            return gfx_display_object(L, target, position, rect, kind, layer->drawn, 0, 0, 0,
                                      image->x, image->y, image->width, image->height, 0, options,
                                      nullptr, nullptr, flags);
        // A replacing text layer shows the object of the layer it stands in for.
        return text_render(L, (flags & LAYER_DRAW_REPLACE) ? const_cast<kvLayer*>(layer) : target,
                           position, rect, reinterpret_cast<kvTextData*>(image), kind, 0, options,
                           flags, nullptr);
    case KV_LAYER_BOX:
    case KV_LAYER_CIRCLE:
    case KV_LAYER_ELLIPSE:
    case KV_LAYER_LINE:
    case KV_LAYER_POLYGON:
    case KV_LAYER_ARC:
        return gfx_draw_shape_layer(L, kind, target, position, image, rect, options, flags);
    default: return 0;
    }
}

// Finds the pixels a layer shows: the image's own bitmap if it has one, otherwise those of the
// object it was drawn from. The pointers are borrowed and the caller must not free them. On an
// error code the output arguments stay unwritten, and a null output argument is skipped.
int32_t layer_get_source_image(const kvLayer* layer, const kvLayerImage* image, kvBitmap** bitmap,
                               kvMask** mask, kvAlphaPlane** alpha, int32_t* width,
                               int32_t* height) {
    kvBitmap* b = nullptr;
    kvMask* m = nullptr;
    kvAlphaPlane* a = nullptr;
    int32_t w = 0, h = 0;
    if (image && image->bitmap) {
        b = image->bitmap;
        m = image->mask;
        a = image->alpha;
        w = image->drawn_width;
        h = image->drawn_height;
    } else {
        switch (layer->kind) {
        case KV_LAYER_BRUSH:
        case KV_LAYER_BRUSHPART: {
            kvBrush* brush = nullptr;
            if (int32_t code = gfx_find_brush(layer->drawn, &brush, KV_FIND_DETACHED)) return code;
            b = brush->bitmap;
            m = brush->mask;
            a = brush->alpha;
            w = brush->width;
            h = brush->height;
            break;
        }
        case KV_LAYER_ANIM: {
            kvAnimFrameImage f = {};
            // Without an image the frame number passed on is 0.
            const int32_t frame = image ? image->part_x : 0;
            if (int32_t code = gfx_anim_frame_for_display(layer->drawn, frame, KV_FIND_DETACHED, &f))
                return code;
            // A frame loaded just for this call has no other owner, so the ring takes it. Its
            // pointers last until two further frames have been stored.
            if (f.owned) layer_keep_fetched_frame(f.bitmap, f.mask);
            b = f.bitmap;
            m = f.mask;
            w = f.width;
            h = f.height;
            break;
        }
        case KV_LAYER_TEXTOBJECT: {
            kvTextObject* t = nullptr;
            if (int32_t code = text_find_object(layer->drawn, &t, KV_FIND_DETACHED)) return code;
            b = t->bitmap;
            m = t->mask;
            a = t->alpha;
            w = t->width;
            h = t->height;
            break;
        }
        case KV_LAYER_BGPICPART: {
            kvBGPic* bgpic = nullptr;
            if (int32_t code = gfx_find_bgpic(layer->drawn, &bgpic, KV_FIND_DETACHED)) return code;
            b = bgpic->unscaled_bitmap;
            m = bgpic->unscaled_mask;
            w = bgpic->unscaled_width;
            h = bgpic->unscaled_height;
            break;
        }
        // Shapes and the TEXTOUT and PRINT kinds have no object to fall back on, so without a
        // bitmap of their own they end here, and draw_layer skips them.
        default: return KV_ERR_WRONG_USAGE;
        }
    }
    if (bitmap) *bitmap = b;
    if (mask) *mask = m;
    if (alpha) *alpha = a;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}
