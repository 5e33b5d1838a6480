// The output blitters and the alpha primitives. gfx_blit_output is the one
// road of almost every picture into the current output: it clips (to the
// active clip region, to the destination, to the source), keeps displayed
// sprites on top by composing through the composition bitmap, cuts the
// source's transparency to a shaped clip region in a scratch block that
// lives from blit to blit, chooses the way of drawing by the source's
// transparency and the output kind, mirrors display drawing into the
// composition bitmap while the display is scaled, and shows the result.
#include "graphics/gfx_blit.h"

#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "pixel/alpha_mask.h"
#include "pixel/gradient.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"

#include <algorithm>

// Cuts drawing requests down to rectangles that exist on both sides and passes them to the system
// blitter or a pixel kernel. gfx_blit_output takes its clip region, output kind and draw modes
// from global state and calls itself to compose under sprites, whereas gfx_blit_image gets its
// target bitmap and planes as arguments. Both leave alpha work to the smaller routines further
// down, several of which do no clipping and rely on the rectangle they get. The scratch block
// holds a mask or alpha rows for one shaped blit, and its contents last only until the next one.
uint8_t* g_clip_scratch = nullptr;
// Bytes in the block, and 0 while there is none.
int64_t g_clip_scratch_size = 0;

namespace {

// Makes the scratch block hold at least the bytes; false when it cannot.
bool reserve_scratch(int64_t bytes) {
    // Reuses a block that is large enough, so the size only goes up between calls to
    // gfx_free_clip_scratch.
    if (g_clip_scratch && g_clip_scratch_size >= bytes) return true;
    // The old block goes before the new one is requested, which means its contents are lost. That
    // does no harm, since pix_clip_mask fills the block anew for each shaped blit.
    os_free(g_clip_scratch);
    g_clip_scratch = static_cast<uint8_t*>(os_alloc(bytes, 0));
    // A failed request records size 0 beside the null pointer, so a later call tries again.
    g_clip_scratch_size = g_clip_scratch ? bytes : 0;
    return g_clip_scratch != nullptr;
}

// The real size of a destination, so no blit writes outside it whatever
// the caller's limits say: a bitmap's size, a mask's rows and bits; an
// alpha plane keeps only its row length (its height is the caller's).
void real_limits(const void* destination, int32_t kind, int32_t* right, int32_t* bottom) {
    // A null destination stands for the display. Here as below the limits are only lowered, so a
    // tighter clip region stays in force.
    if (!destination) {
        if (g_display_bitmap) {
            *right = std::min(*right, g_display_bitmap->width);
            *bottom = std::min(*bottom, g_display_bitmap->height);
        }
        return;
    }
    if (kind == KV_OUTPUT_MASK) {
        const auto* mask = static_cast<const kvMask*>(destination);
        *right = std::min(*right, mask->bytes_per_row * 8);
        // A mask with rows 0 says nothing about its height, so bottom stays as it came.
        if (mask->rows) *bottom = std::min(*bottom, int32_t(mask->rows));
    } else if (kind == KV_OUTPUT_ALPHA) {
        *right =
            std::min(*right, int32_t(static_cast<const kvAlphaPlane*>(destination)->bytes_per_row));
    } else {
        const auto* bitmap = static_cast<const kvBitmap*>(destination);
        *right = std::min(*right, bitmap->width);
        *bottom = std::min(*bottom, bitmap->height);
    }
}

// Finds the first sprite whose rectangle touches the given one; transparent parts of a sprite
// count as well. The overlap test takes inclusive corners, hence the - 1 on each far side.
const kvSpriteInstance* sprite_under(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!g_current_bgpic) return nullptr;
    for (const kvSpriteInstance* s = g_current_bgpic->sprites; s; s = s->next)
        if (layer_rects_overlap(s->x, s->y, s->x + s->width - 1, s->y + s->height - 1, x, y,
                                x + width - 1, y + height - 1))
            return s;
    return nullptr;
}

// Mirrors a display-bitmap drawing into the composition bitmap while the
// display is scaled.
bool mirrors(const void* destination) {
    // A null destination or a brush is not mirrored; just drawing into the display bitmap itself
    // has to be repeated.
    return gfx_display_scaling() && destination && destination == g_display_bitmap &&
           g_compose_bitmap;
}

} // namespace

// Works in a fixed order: clip the rectangle, go through the composition bitmap if a sprite is
// touched, cut the transparency to a shaped region, settle what a null destination means, draw by
// transparency and output kind, then show. The later steps rely on the clipped, non-empty
// rectangle from the first. A null destination is the display, and errors are not reported: the
// blit just does not happen.
void gfx_blit_output(kvBitmap* source, int32_t sx, int32_t sy, void* destination, int32_t x,
                     int32_t y, int32_t width, int32_t height, int32_t source_width,
                     int32_t source_height, int32_t destination_width, int32_t destination_height,
                     int32_t flags, kvMask* source_mask, kvAlphaPlane* source_alpha) {
    // A negative source origin is refused, not clipped. The clipping below only moves sx and sy
    // forward, so they stay valid.
    if (!source || sx < 0 || sy < 0) return;
    const kvClipRegion* region =
        g_current_bgpic && !(flags & GFX_BLIT_NO_CLIP) ? g_current_bgpic->clip : nullptr;
    int32_t left = 0, top = 0, right = destination_width, bottom = destination_height;
    if (region) {
        left = region->x;
        top = region->y;
        right = region->x + region->width;
        bottom = region->y + region->height;
    }
    // Also inside the destination itself: a region that outgrew its BGPic
    // after a size change must not reach outside the bitmap.
    const int32_t kind = (flags & GFX_BLIT_AS_IMAGE) ? KV_OUTPUT_BRUSH : g_output_state.output_kind;
    // The region's edges are narrowed to the limits the caller gave, and real_limits then narrows
    // them to the size of the object itself.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, destination_width);
    bottom = std::min(bottom, destination_height);
    real_limits(destination, kind, &right, &bottom);
    // What is cut off on the left is skipped in the source too, or the picture would shift: x -5
    // with left 0 and width 20 becomes x 0, width 15 and sx + 5.
    if (x < left) {
        sx += left - x;
        width -= left - x;
        x = left;
    }
    if (y < top) {
        sy += top - y;
        height -= top - y;
        y = top;
    }
    // The size is held down by the request, by the stated source size, by the real bitmap and by
    // the clip edge, whichever is smallest.
    width = std::min({width, source_width - sx, source->width - sx, right - x});
    height = std::min({height, source_height - sy, source->height - sy, bottom - y});
    // Ends the blit when nothing is left, and guards the size sums for the scratch block and the
    // overlap test below.
    if (width <= 0 || height <= 0) return;

    // The inner calls carry GFX_BLIT_NO_SPRITES, so they do not enter this branch again.
    if (!(flags & GFX_BLIT_NO_SPRITES) && sprite_under(x, y, width, height) && g_compose_bitmap) {
        const int32_t cw = g_current_bgpic->current_width, ch = g_current_bgpic->current_height;
        // A lasting drawing goes into the display bitmap first; the area is then composed again
        // from there with the sprites over it.
        if (flags & GFX_BLIT_PERMANENT) {
            gfx_blit_output(source, sx, sy, g_display_bitmap, x, y, width, height, source_width,
                            source_height, cw, ch, GFX_BLIT_NO_SPRITES, source_mask, source_alpha);
            layer_redraw_rect(nullptr, g_compose_bitmap, x, y, width, height, 0, 0);
        } else {
            // A passing drawing leaves the display bitmap alone. The order makes the layering:
            // background without sprites, then the picture, then the sprites alone on top.
            layer_redraw_rect(nullptr, g_compose_bitmap, x, y, width, height, 0,
                              LAYER_REDRAW_NO_SPRITES);
            gfx_blit_output(source, sx, sy, g_compose_bitmap, x, y, width, height, source_width,
                            source_height, cw, ch, GFX_BLIT_NO_SPRITES, source_mask, source_alpha);
            layer_redraw_rect(nullptr, g_compose_bitmap, x, y, width, height, 0,
                              LAYER_REDRAW_ONLY_SPRITES);
        }
        // The composed rectangle is complete, background included, so it goes out opaque and
        // without the clip region, which the inner call has already applied.
        gfx_blit_output(g_compose_bitmap, x, y, destination, x, y, width, height, cw, ch, cw, ch,
                        GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES, nullptr, nullptr);
        return;
    }

    if (region && region->shape) {
        const bool alpha_source = source_alpha && !source_mask;
        // The scratch rows follow the source: a byte per pixel for alpha, the mask's own row
        // length for a mask, and the row length of the bitmap's mask for a source without
        // transparency.
        const int32_t row_bytes = alpha_source ? source_width
                                  : source_mask
                                      ? source_mask->bytes_per_row
                                      : int32_t(os_get_attr(source, KV_ATTR_BITMAP_MASK_ROW_BYTES));
        // The block starts at source row 0 and not at sy, so that the drawing below can use the
        // same sx and sy on it. With sy 10, height 20 and 40 bytes per row it takes 30 x 40 = 1200
        // bytes. Without memory nothing is drawn.
        if (!reserve_scratch(int64_t(row_bytes) * (int64_t(sy) + height))) return;
        kvPixClipMaskArgs a = {};
        a.clip_mask = region->shape->planes[0];
        a.clip_mask_bytes_per_row = region->shape->bytes_per_row;
        a.dst = g_clip_scratch;
        // For an opaque source both plane pointers are null, and the region's shape alone decides
        // what shows.
        a.src_mask = alpha_source || !source_mask ? nullptr : source_mask->planes[0];
        a.src_alpha = alpha_source ? source_alpha->planes[0] : nullptr;
        a.clip_left = region->x;
        a.clip_top = region->y;
        a.src_x = sx;
        a.src_y = sy;
        a.dst_x = x;
        a.dst_y = y;
        a.width = width;
        a.height = height;
        a.alpha_bytes_per_row = row_bytes;
        a.mask_bytes_per_row = row_bytes;
        pix_clip_mask(&a);
        if (alpha_source) {
            // The wrapper points into the scratch block, which stays owned by this file, so
            // nothing is freed after the blit.
            source_alpha = os_alpha_wrap_static(g_clip_scratch, row_bytes);
        } else {
            // From here an opaque source is drawn as a masked one as well. The height covers the
            // unused rows above sy.
            source_mask = os_mask_wrap_static(g_clip_scratch, 0, row_bytes * 8, sy + height);
            source_alpha = nullptr;
        }
    }

    bool show = false;
    if (!destination) {
        // The display bitmap becomes the target when asked for, or for lasting drawing while
        // layers are off; the screen is then refreshed at the end unless GFX_BLIT_NO_SHOW is set.
        if ((flags & GFX_BLIT_DISPLAY) ||
            ((flags & GFX_BLIT_PERMANENT) && !g_output_state.layers_enabled)) {
            destination = g_display_bitmap;
            show = !(flags & GFX_BLIT_NO_SHOW);
        } else if (g_output_state.layers_enabled && (flags & GFX_BLIT_LAYERS)) {
            // With layers on, the source is not drawn here at all. The area is rebuilt from the
            // layers and the composition bitmap is sent to the display.
            layer_redraw_rect(nullptr, g_compose_bitmap, x, y, width, height, 0, 0);
            os_blit(g_compose_bitmap, x, y, nullptr, x, y, width, height, 1);
            return;
        }
    }

    // GFX_BLIT_AS_IMAGE changes the global output kind for the length of the drawing. A return
    // added below this point has to put saved_kind back first, as the early return and the end do.
    const int32_t saved_kind = g_output_state.output_kind;
    if (flags & GFX_BLIT_AS_IMAGE) g_output_state.output_kind = KV_OUTPUT_BRUSH;
    const int32_t k = g_output_state.output_kind;
    // The same pointer is viewed in two ways; the output kind decides which view is used, and
    // plane serves for masks and alpha channels alike.
    auto* bitmap = static_cast<kvBitmap*>(destination);
    auto* plane = static_cast<kvMask*>(destination);
    // A selected mask or alpha channel is drawn into only as itself.
    if (!destination && (k == KV_OUTPUT_MASK || k == KV_OUTPUT_ALPHA)) {
        g_output_state.output_kind = saved_kind;
        return;
    }
    // The mask is looked at first, so a source that has both planes is drawn by its mask.
    if (source_mask) {
        if (k == KV_OUTPUT_MASK) {
            os_mask_blit(source_mask, sx, sy, plane, x, y, width, height, g_mask_draw_mode);
        } else if (k == KV_OUTPUT_ALPHA) {
            // A g_alpha_draw_value of -1 sets no fixed value. A masked or opaque source then has
            // no alpha to give, and the channel stays as it is.
            if (g_alpha_draw_value != -1)
                gfx_mask_to_alpha(source_mask, sx, sy, plane, x, y, width, height,
                                  g_alpha_draw_value);
        } else {
            os_blit_masked(source, sx, sy, bitmap, x, y, width, height, source_mask);
            if (mirrors(destination))
                os_blit_masked(source, sx, sy, g_compose_bitmap, x, y, width, height, source_mask);
        }
    } else if (source_alpha) {
        if (k == KV_OUTPUT_MASK) {
            const kvPixRect r = {sx, sy, x, y, width, height};
            pix_alpha_to_mask(source_alpha->planes[0], plane->planes[0],
                              source_alpha->bytes_per_row, plane->bytes_per_row, g_mask_draw_mode,
                              &r);
        } else if (k == KV_OUTPUT_ALPHA) {
            // An alpha source does have values of its own: with -1 they go over in mode 0, the one
            // gfx_blit_image uses when it does not merge. Otherwise the set value goes along with
            // mode 6.
            gfx_copy_alpha_rect(source_alpha, sx, sy, plane, x, y, width, height, source_width,
                                source_height, destination_width, destination_height,
                                g_alpha_draw_value == -1 ? 0 : 6, g_alpha_draw_value);
        } else {
            // Needs a real bitmap: gfx_blend_alpha_bitmap draws nothing for a null destination, as
            // blending has to read the pixels underneath.
            gfx_blend_alpha_bitmap(source, sx, sy, bitmap, x, y, width, height, source_alpha);
            if (mirrors(destination))
                gfx_blend_alpha_bitmap(source, sx, sy, g_compose_bitmap, x, y, width, height,
                                       source_alpha);
        }
    } else {
        // Without transparency the whole rectangle counts as visible, so mask and alpha outputs
        // are filled and not copied.
        if (k == KV_OUTPUT_MASK) {
            os_mask_fill_rect(plane, x, y, width, height, g_mask_draw_mode);
        } else if (k == KV_OUTPUT_ALPHA) {
            if (g_alpha_draw_value != -1)
                pix_fill_bytes(plane->planes[0], x, y, width, height, plane->bytes_per_row,
                               g_alpha_draw_value);
        } else {
            // Flag 1 goes with the two display-sized bitmaps on their way straight to a scaled
            // display; other sources pass 0.
            const bool whole = !destination && gfx_display_scaling() &&
                               (source == g_display_bitmap || source == g_compose_bitmap);
            os_blit(source, sx, sy, bitmap, x, y, width, height, whole ? 1 : 0);
            if (mirrors(destination))
                os_blit(source, sx, sy, g_compose_bitmap, x, y, width, height, 0);
        }
    }
    // Restored before the final show, so the system blit already sees the caller's output kind
    // again.
    g_output_state.output_kind = saved_kind;
    // While the display is scaled the composition bitmap is shown, and the mirrored drawing above
    // has put the same pixels there.
    if (show)
        os_blit(gfx_display_scaling() ? g_compose_bitmap : g_display_bitmap, x, y, nullptr, x, y,
                width, height, 1);
}

// Copies a picture and its transparency between images. It pays no heed to clip regions, sprites
// or the output state. Whatever planes the destination has are brought up to date first, then the
// pixels follow.
void gfx_blit_image(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination,
                    kvMask* destination_mask, kvAlphaPlane* destination_alpha, int32_t x, int32_t y,
                    int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                    int32_t destination_width, int32_t destination_height, kvMask* source_mask,
                    kvAlphaPlane* source_alpha, int32_t flags) {
    if (sx < 0 || sy < 0) return;
    // Subtracting a negative x adds to sx: x -3 starts 3 pixels further into the source, 3 pixels
    // narrower.
    if (x < 0) {
        sx -= x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        sy -= y;
        height += y;
        y = 0;
    }
    // The stated sizes are lowered to those of the real bitmaps here and for the source below;
    // with a null bitmap the stated size is the only limit.
    if (destination) {
        destination_width = std::min(destination_width, destination->width);
        destination_height = std::min(destination_height, destination->height);
    }
    width = std::min(width, std::min(source_width - sx, destination_width - x));
    height = std::min(height, std::min(source_height - sy, destination_height - y));
    if (source) {
        width = std::min(width, source->width - sx);
        height = std::min(height, source->height - sy);
    }
    if (width <= 0 || height <= 0) return;
    // Clearing makes the area transparent and leaves the colour pixels alone. An alpha plane is
    // preferred to a mask if both are given.
    if (flags & GFX_IMAGE_CLEAR) {
        if (destination_alpha)
            pix_fill_bytes(destination_alpha->planes[0], x, y, width, height,
                           destination_alpha->bytes_per_row, 0);
        else if (destination_mask)
            os_mask_fill_rect(destination_mask, x, y, width, height, KV_MASK_CLEAR);
        return;
    }
    // Transparency goes over to a plane of the same kind only: mask to mask, alpha to alpha.
    // Merging sets mask bits on top of those present, where a plain copy replaces them.
    if (source_mask) {
        if (destination_mask)
            os_mask_blit(source_mask, sx, sy, destination_mask, x, y, width, height,
                         (flags & GFX_IMAGE_MERGE) ? KV_MASK_SET : KV_MASK_COPY);
    } else if (source_alpha) {
        if (destination_alpha)
            gfx_copy_alpha_rect(source_alpha, sx, sy, destination_alpha, x, y, width, height,
                                source_width, source_height, destination_width, destination_height,
                                (flags & GFX_IMAGE_MERGE) ? 1 : 0, 0);
    } else if (destination_mask) {
        // An opaque source has no plane to copy, so the area it covers is marked visible.
        os_mask_fill_rect(destination_mask, x, y, width, height, KV_MASK_SET);
    }
    // With GFX_IMAGE_VISIBLE the colours are drawn through the transparency, for alpha by painting
    // with the source as texture. Otherwise the rectangle is copied whole, hidden pixels included.
    if ((flags & GFX_IMAGE_VISIBLE) && source_mask)
        os_blit_masked(source, sx, sy, destination, x, y, width, height, source_mask);
    else if ((flags & GFX_IMAGE_VISIBLE) && source_alpha)
        gfx_paint_alpha(source_alpha, sx, sy, destination, x, y, width, height, 0, 0, nullptr, 0,
                        nullptr, 0, source);
    else
        os_blit(source, sx, sy, destination, x, y, width, height, 0);
}

// Shows part of a bitmap on the display, or the whole of it stretched while scaling is on.
void gfx_present_rect(kvBitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t flags) {
    const kvOutputState& out = g_output_state;
    // When flag 1 is set and the scaled size differs from the bitmap's, the given rectangle is
    // left aside and the entire bitmap is shown at the scaled size. If the sizes are the same, the
    // plain path below is enough.
    if ((flags & 1) && out.scale_width && out.scale_height && source &&
        (out.scale_width != source->width || out.scale_height != source->height)) {
        os_display_show_rect(source, 0, 0, 0, 0, source->width, source->height, out.scale_width,
                             out.scale_height);
        return;
    }
    os_display_show_rect(source, sx, sy, dx, dy, width, height, 0, 0);
}

// Blends a rectangle by per-pixel alpha. The rectangle must be clipped already, and a failed lock
// just ends the call without a report.
void gfx_blend_alpha_bitmap(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination,
                            int32_t x, int32_t y, int32_t width, int32_t height,
                            const kvAlphaPlane* alpha) {
    if (!destination) {
        os_debug_printf("ERROR! BLTALPHABITMAP() CALLED WITH DST=NULL!\n");
        return;
    }
    kvBitmapLock src, dst;
    if (!os_bitmap_lock(source, &src)) return;
    if (!os_bitmap_lock(destination, &dst)) {
        os_bitmap_unlock(&src);
        return;
    }
    kvPixAlphaBlitArgs a = {};
    // The bases are passed unmoved together with the coordinates, unlike in the scaler, so the
    // sizes below are those of the whole bitmaps.
    a.src_pixels = src.base;
    a.src_x = sx;
    a.src_y = sy;
    // Alpha is read at the source's own coordinates, so the plane has to match the source pixel
    // for pixel.
    a.alpha_x = sx;
    a.alpha_y = sy;
    a.src_row_length = src.row_length;
    a.dst_pixels = dst.base;
    a.dst_x = x;
    a.dst_y = y;
    a.dst_row_length = dst.row_length;
    a.width = width;
    a.height = height;
    a.alpha = alpha->planes[0];
    a.alpha_bytes_per_row = alpha->bytes_per_row;
    a.format = src.format;
    a.src_size = {src.row_length, src.height};
    a.dst_size = {dst.row_length, dst.height};
    // An alpha plane does not record its height. The rows the blit needs are given as its size,
    // and the caller must make sure they exist.
    a.alpha_size = {alpha->bytes_per_row, sy + height};
    if (src.bytes_per_pixel == dst.bytes_per_pixel)
        if (kvPixAlphaBlitFn kernel = pix_pick(pix_blend_alpha_kernels, src.bytes_per_pixel))
            kernel(&a);
    os_bitmap_unlock(&dst);
    os_bitmap_unlock(&src);
}

// Paints a colour, or the pixels of a texture, through an alpha plane. Alpha, destination alpha
// and coverage may be null and are then passed on as null; the destination may not.
void gfx_paint_alpha(const kvAlphaPlane* alpha, int32_t ax, int32_t ay, kvBitmap* destination,
                     int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                     int32_t mode, kvAlphaPlane* destination_alpha, int32_t alpha_scale,
                     const uint16_t* coverage, int32_t coverage_row_length, kvBitmap* texture) {
    if (!destination) {
        os_debug_printf("ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n");
        return;
    }
    if (width <= 0 || height <= 0) return;
    kvBitmapLock dst, tex;
    if (!os_bitmap_lock(destination, &dst)) return;
    // tex is filled only if a texture was given and could be locked; textured remembers this for
    // the reads and the unlock below.
    const bool textured = texture && os_bitmap_lock(texture, &tex);
    kvPixAlphaPaintArgs a = {};
    a.alpha_x = ax;
    a.alpha_y = ay;
    a.dst_pixels = dst.base;
    a.dst_x = x;
    a.dst_y = y;
    a.dst_row_length = dst.row_length;
    a.width = width;
    a.height = height;
    a.alpha = alpha ? alpha->planes[0] : nullptr;
    a.alpha_bytes_per_row = alpha ? alpha->bytes_per_row : 0;
    a.dst_alpha = destination_alpha ? destination_alpha->planes[0] : nullptr;
    a.dst_alpha_bytes_per_row = destination_alpha ? destination_alpha->bytes_per_row : 0;
    a.format = dst.format;
    // Three-byte pixels take the plain RGB value; the other depths need the colour in the bitmap's
    // own format.
    a.colour = dst.bytes_per_pixel == 3 ? colour & 0xFFFFFF : gfx_rgb_to_pixel(colour, dst.format);
    a.mode = mode;
    a.alpha_scale = alpha_scale;
    a.coverage = coverage;
    a.coverage_row_length = coverage_row_length;
    if (textured && tex.bytes_per_pixel == dst.bytes_per_pixel) {
        a.texture = tex.base;
        a.texture_row_length = tex.row_length;
    }
    a.dst_size = {dst.row_length, dst.height};
    // If a texture was asked for but could not be locked or has another depth, nothing is painted.
    // Going on would fill the area with the flat colour instead.
    if (!texture || a.texture) {
        switch (dst.bytes_per_pixel) {
        case 4: pix_paint_alpha32(&a); break;
        case 3: pix_paint_alpha24(&a); break;
        case 2: pix_paint_alpha16(&a, dst.format); break;
        default: break;
        }
    }
    // The texture is unlocked even when its depth did not match and it was not used.
    if (textured) os_bitmap_unlock(&tex);
    os_bitmap_unlock(&dst);
}

// Clips against the alpha plane and the destination, then paints. A rectangle cut down to nothing
// can be passed on, since gfx_paint_alpha returns on a width or height of zero or less.
void gfx_paint_alpha_clipped(const kvAlphaPlane* alpha, int32_t ax, int32_t ay,
                             kvBitmap* destination, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t alpha_width, int32_t alpha_height,
                             int32_t destination_width, int32_t destination_height, uint32_t colour,
                             int32_t mode, kvAlphaPlane* destination_alpha, int32_t alpha_scale,
                             const uint16_t* coverage, int32_t coverage_row_length,
                             kvBitmap* texture) {
    // Negative target positions are moved into the alpha plane first, because the limits below are
    // taken from the shifted ax and x.
    if (x < 0) {
        ax -= x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        ay -= y;
        height += y;
        y = 0;
    }
    width = std::min(width, alpha_width - ax);
    height = std::min(height, alpha_height - ay);
    width = std::min(width, destination_width - x);
    height = std::min(height, destination_height - y);
    gfx_paint_alpha(alpha, ax, ay, destination, x, y, width, height, colour, mode,
                    destination_alpha, alpha_scale, coverage, coverage_row_length, texture);
}

// Clips, then combines alpha bytes by mode and value, which go to pix_combine_bytes as given. The
// source position must not be negative, as only the target position is corrected.
void gfx_copy_alpha_rect(const kvAlphaPlane* source, int32_t sx, int32_t sy,
                         kvAlphaPlane* destination, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t source_width, int32_t source_height,
                         int32_t destination_width, int32_t destination_height, int32_t mode,
                         int32_t value) {
    if (x < 0) {
        sx -= x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        sy -= y;
        height += y;
        y = 0;
    }
    width = std::min(width, source_width - sx);
    height = std::min(height, source_height - sy);
    width = std::min(width, destination_width - x);
    height = std::min(height, destination_height - y);
    // An empty rectangle or a missing plane means nothing to do, so callers need not test for
    // either.
    if (width <= 0 || height <= 0 || !source || !destination) return;
    kvPixByteCombineArgs a = {};
    a.src = source->planes[0];
    a.src_x = sx;
    a.src_y = sy;
    a.dst = destination->planes[0];
    a.dst_x = x;
    a.dst_y = y;
    a.width = width;
    a.height = height;
    a.src_bytes_per_row = source->bytes_per_row;
    a.dst_bytes_per_row = destination->bytes_per_row;
    a.mode = mode;
    a.value = value;
    pix_combine_bytes(&a);
}

// Writes alpha bytes from mask bits with the given value. Nothing is clipped here; gfx_blit_output
// calls it with a rectangle it has already cut to size.
void gfx_mask_to_alpha(const kvMask* mask, int32_t mx, int32_t my, kvAlphaPlane* alpha, int32_t x,
                       int32_t y, int32_t width, int32_t height, int32_t value) {
    kvPixAlphaFromMaskArgs a = {};
    a.mask = mask->planes[0];
    a.mask_x = mx;
    a.mask_y = my;
    a.mask_bytes_per_row = mask->bytes_per_row;
    a.dst = alpha->planes[0];
    a.dst_x = x;
    a.dst_y = y;
    a.dst_bytes_per_row = alpha->bytes_per_row;
    a.width = width;
    a.height = height;
    a.value = value;
    pix_mask_to_alpha(&a);
}

// Fills without clipping, so the rectangle must lie inside the plane.
void gfx_fill_alpha_rect(kvAlphaPlane* alpha, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t value) {
    pix_fill_bytes(alpha->planes[0], x, y, width, height, alpha->bytes_per_row, value);
}

void gfx_tile_bitmap(kvBitmap* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                     kvBitmap* tile, int32_t tile_width, int32_t tile_height) {
    // Also keeps the divisions below from dividing by zero.
    if (!tile || tile_width < 1 || tile_height < 1) return;
    // The + 1 covers a partial tile at the end. Height 50 with tiles of 20 gives 3 rows of 20, 20
    // and 10; height 40 gives 3 as well, the last with nothing left.
    const int32_t rows = height / tile_height + 1, columns = width / tile_width + 1;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t row = y + r * tile_height;
        const int32_t h = y + height < row + tile_height ? y + height - row : tile_height;
        // Skips that surplus row when the height is an exact multiple of the tile; the test of w
        // does the same for columns.
        if (h <= 0) continue;
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t column = x + c * tile_width;
            const int32_t w = std::min(tile_width, x + width - column);
            if (w > 0) os_blit(tile, 0, 0, destination, column, row, w, h, 0);
        }
    }
}

// Fills a rectangle with a colour run at the given angle. The kernel is chosen by pixel depth, and
// a depth without one leaves the bitmap unchanged.
void gfx_draw_gradient(kvBitmap* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t start_colour, uint32_t end_colour, int32_t angle) {
    if (!destination) {
        os_debug_printf("ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n");
        return;
    }
    kvBitmapLock lock;
    if (!os_bitmap_lock(destination, &lock)) return;
    kvPixGradientArgs a = {};
    a.pixels = lock.base;
    a.x = x;
    a.y = y;
    a.width = width;
    a.height = height;
    // The top byte is cut off so that the kernel gets plain RGB; the pixel format goes along
    // separately.
    a.start_colour = start_colour & 0xFFFFFF;
    a.end_colour = end_colour & 0xFFFFFF;
    a.angle = angle;
    a.row_length = lock.row_length;
    a.format = lock.format;
    a.size = {lock.row_length, lock.height};
    if (kvPixGradientFn kernel = pix_pick(pix_gradient_kernels, lock.bytes_per_pixel)) kernel(&a);
    os_bitmap_unlock(&lock);
}

void gfx_free_clip_scratch() {
    os_free(g_clip_scratch);
    // Pointer and size are reset together, so the next shaped blit finds no block and allocates a
    // new one.
    g_clip_scratch = nullptr;
    g_clip_scratch_size = 0;
}
