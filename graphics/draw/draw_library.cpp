// The draw library's state and pixel commands: the global draw style and
// its invariants, the work buffers of the shape renderer, the library's
// opening, constants and shutdown, SetFillStyle and SetFormStyle, Cls,
// Plot and ReadPixel, and the view of the current output (its clip, its
// real size, its sprites) that every drawer shares.
#include "graphics/draw/draw_internal.h"

#include "engine/vm.h"
#include "graphics/brush/output_selection.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "graphics/sprite/sprite_instances.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <algorithm>

// The setters change a copy, clamp it and assign it back here in one step, so a style rejected
// with an error code leaves this one as it was.
kvDrawStyle g_draw_style;
// Static storage starts these pointers at null, which alloc_buffers relies on to tell which blocks
// are still to be made.
kvDrawBuffers g_draw_buffers;

namespace {

constexpr uint32_t kDefaultGradientStart = 0x0000FF;
constexpr uint32_t kDefaultGradientEnd = 0x000000;
constexpr int32_t kDefaultGradientType = 2;
constexpr int32_t kDefaultEdgeSize = 2;
constexpr uint32_t kDefaultEdgeColour = 0x0093DD;
constexpr int32_t kDefaultShadowSize = 4;
constexpr int32_t kDefaultShadowDirection = 3; // south-east
constexpr uint32_t kDefaultShadowColour = 0x000000;
// When g_alpha_draw_value holds this, Cls and Plot leave the alpha plane untouched.
constexpr int32_t kNoAlphaValue = -1;
constexpr int32_t kFullAlpha = 255;

// Assigning an empty style first clears fields that get no default below, such as the gradient
// angle, so reopening the library carries nothing over.
void set_defaults() {
    kvDrawStyle& s = g_draw_style;
    s = {};
    s.fill_style = KV_FILL_NONE;
    s.form_flags = KV_FORM_NORMAL;
    s.gradient_type = kDefaultGradientType;
    s.gradient_start = kDefaultGradientStart;
    s.gradient_end = kDefaultGradientEnd;
    s.edge_size = kDefaultEdgeSize;
    s.edge_colour = kDefaultEdgeColour;
    s.shadow_size = kDefaultShadowSize;
    s.shadow_direction = kDefaultShadowDirection;
    s.shadow_colour = kDefaultShadowColour;
    s.outline_thickness = 1;
}

int32_t number_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

// The cast keeps the bit pattern, so a transparency in the top byte survives for plot_display to
// split off.
uint32_t colour_arg(kvState* L, int index) {
    return uint32_t(arg_check_int(L, index));
}

// The pixel (x, y) of an object of size 1 after special coordinates, and
// whether it lies inside the clip rectangle and on a set bit of its shape.
bool resolve_pixel(kvState* L, int32_t* x, int32_t* y) {
    *x = gfx_resolve_x(number_arg(L, 1), 1, 0);
    *y = gfx_resolve_y(number_arg(L, 2), 1, 0);
    // Without a current BGPic this rectangle is empty, so the test below rejects every pixel.
    // ReadPixel depends on that when it uses the BGPic without a check of its own.
    const kvClipRect c = gfx_output_clip();
    // The right and bottom edges are exclusive: a clip at x 10 with width 5 accepts 10 to 14. The
    // sums are 64-bit so that they cannot wrap.
    if (*x < c.x || *y < c.y || int64_t(*x) >= int64_t(c.x) + c.width ||
        int64_t(*y) >= int64_t(c.y) + c.height)
        return false;
    // Shape bits count from the region's corner, not from the clip rectangle, which may have been
    // cut. With a region at x -5 the clip starts at 0, and pixel 0 reads bit 5.
    if (c.shape) {
        const int32_t sx = *x - c.shape_x, sy = *y - c.shape_y;
        if (!os_bitmap_read_pixel(const_cast<kvMask*>(c.shape), sx, sy, 1)) return false;
    }
    return true;
}

const kvMask* sprite_frame_mask(const kvSpriteInstance* s) {
    const kvSprite* sprite = s->sprite;
    if (!sprite) return nullptr;
    // A sprite without masks of its own borrows its owner's. From here on the owner also supplies
    // the frame count, so the range check fits the array that is indexed. Frames count from 1.
    if (sprite->owner && !sprite->masks) sprite = sprite->owner;
    if (!sprite->masks || s->frame < 1 || s->frame > sprite->frames) return nullptr;
    return sprite->masks[s->frame - 1];
}

// A displayed sprite hides the pixel where its frame's mask is set.
bool sprite_hides(int32_t x, int32_t y) {
    if (!g_current_bgpic) return false;
    for (const kvSpriteInstance* s = g_current_bgpic->sprites; s; s = s->next) {
        // The right and bottom edges are exclusive here too, so the offsets handed to the mask
        // below stay within the sprite's width and height.
        if (x < s->x || y < s->y || x >= s->x + s->width || y >= s->y + s->height) continue;
        const kvMask* mask = sprite_frame_mask(s);
        // A sprite whose frame has no mask hides nothing, and the search goes on to the next one.
        if (mask && os_bitmap_read_pixel(const_cast<kvMask*>(mask), x - s->x, y - s->y, 1))
            return true;
    }
    return false;
}

// Plot's mask modes: clear, complement, keep, or else set.
int32_t plot_mask_mode() {
    const int32_t m = g_mask_draw_mode;
    return m == KV_MASK_CLEAR || m == KV_MASK_XOR || m == KV_MASK_AND ? m : KV_MASK_SET;
}

// Cls asks this before it frees any layer, so one locked layer stops the command while all of them
// are still there.
bool any_layer_locked(const kvBGPic* bgpic) {
    for (const kvLayer* l = layer_first(bgpic); l; l = layer_next(l))
        if (l->lock_count) return true;
    return false;
}

void plot_display(int32_t x, int32_t y, uint32_t colour) {
    if (!g_display_bitmap) return;
    // The top byte is the transparency and 0 means opaque, which saves reading the old pixel. For
    // 0x80FF0000 it is 128, so red is mixed in with a ratio of 255 - 128 = 127.
    const int32_t transparency = int32_t(colour >> 24);
    colour &= 0xFFFFFF;
    if (transparency)
        colour = gfx_mix_rgb(os_bitmap_read_pixel(g_display_bitmap, x, y, 0), colour,
                             kFullAlpha - transparency);
    // The colour was mixed once from the display bitmap, and both bitmaps get that same result.
    // The whole compose bitmap is then blitted, so each plotted pixel costs a full blit in this
    // mode.
    if (gfx_display_scaling() && g_compose_bitmap) {
        os_bitmap_plot(g_display_bitmap, x, y, colour, 0);
        os_bitmap_plot(g_compose_bitmap, x, y, colour, 0);
        os_blit(g_compose_bitmap, 0, 0, nullptr, 0, 0, g_compose_bitmap->width,
                g_compose_bitmap->height, 1);
        return;
    }
    // The display bitmap must be written as well as the call without a bitmap, because ReadPixel
    // and the mixing of later transparent pixels read from it.
    os_bitmap_plot(nullptr, x, y, colour, 0);
    os_bitmap_plot(g_display_bitmap, x, y, colour, 0);
}

// Cls on the display without layers: the sprites go and the picture of
// the current BGPic is shown again.
void clear_display(kvState* L) {
    kvBGPic* bgpic = g_current_bgpic;
    if (!bgpic) return;
    // The sprites must go before the picture is rebuilt and shown, and the refresh comes last so
    // that it works from the finished picture.
    gfx_clear_bgpic_sprites(bgpic);
    gfx_build_display_picture(L, bgpic, 0);
    gfx_refresh_display(0);
}

// Blocks that already exist are kept, so a second opening after a failed one only makes what is
// lacking. On failure the earlier blocks stay in g_draw_buffers for gfx_free_draw_buffers.
int32_t alloc_buffers() {
    kvDrawBuffers& b = g_draw_buffers;
    // Each point is an x and y pair: 1001 * 2 * 8 = 16016 bytes for a block of doubles, and 8008
    // for one of 32-bit integers.
    constexpr int64_t kDoubleBlock = int64_t(KV_OUTLINE_POINTS) * 2 * int64_t(sizeof(double));
    constexpr int64_t kIntBlock = int64_t(KV_OUTLINE_POINTS) * 2 * int64_t(sizeof(int32_t));
    double** doubles[] = {&b.outline, &b.scratch, &b.corners};
    int32_t** ints[] = {&b.points, &b.shape_points, &b.edge_points};
    for (double** d : doubles)
        if (!*d && !(*d = static_cast<double*>(os_alloc(kDoubleBlock, 1))))
            return KV_ERR_OUT_OF_MEMORY;
    for (int32_t** i : ints)
        if (!*i && !(*i = static_cast<int32_t*>(os_alloc(kIntBlock, 1))))
            return KV_ERR_OUT_OF_MEMORY;
    return 0;
}

} // namespace

// True only with all six blocks present, so it is false after an opening that ran out of memory
// and after shutdown.
bool gfx_draw_buffers_ready() {
    const kvDrawBuffers& b = g_draw_buffers;
    return b.outline && b.scratch && b.corners && b.points && b.shape_points && b.edge_points;
}

int32_t gfx_free_draw_buffers() {
    kvDrawBuffers& b = g_draw_buffers;
    for (void* block : {static_cast<void*>(b.outline), static_cast<void*>(b.scratch),
                        static_cast<void*>(b.corners), static_cast<void*>(b.points),
                        static_cast<void*>(b.shape_points), static_cast<void*>(b.edge_points)})
        os_free(block);
    // Clearing the pointers makes gfx_draw_buffers_ready report false, keeps a second call from
    // freeing the same blocks again and lets alloc_buffers start afresh.
    b = {};
    return 0;
}

// Sizes out of range move to the nearest limit, while an unknown direction or fill style falls
// back to its default. Both setters run this on the whole style before storing it.
void gfx_clamp_draw_style(kvDrawStyle* s) {
    if (s->outline_thickness < 1) s->outline_thickness = 1;
    s->shadow_size = std::clamp(s->shadow_size, KV_DRAW_MIN_EFFECT_SIZE, KV_DRAW_MAX_EFFECT_SIZE);
    s->edge_size = std::clamp(s->edge_size, KV_DRAW_MIN_EFFECT_SIZE, KV_DRAW_MAX_EFFECT_SIZE);
    // The unsigned cast catches negative values with the same comparison: -1 becomes 4294967295,
    // which is above 7.
    if (uint32_t(s->shadow_direction) > 7) s->shadow_direction = kDefaultShadowDirection;
    if (uint32_t(s->fill_style) > KV_FILL_TEXTURE) s->fill_style = KV_FILL_NONE;
}

// ---- The current output as the drawers see it -----------------------------

int32_t gfx_prepare_draw_target() {
    // A selection already marked as prepared is skipped, so drawing commands can call this every
    // time. Cls and Plot do so before they ask for the size or touch the output's bitmap.
    if (!gfx_output_is_brush() || !g_current_bgpic || g_current_bgpic->prepared) return 0;
    return gfx_prepare_selected_brush(gfx_bgpic_id(g_current_bgpic));
}

// Finds the size of the bitmap or plane first and then caps it at the current BGPic's unscaled
// size. A missing display, brush or BGPic bitmap leaves 0 x 0, and so does having no current
// BGPic.
void gfx_output_size(int32_t* width, int32_t* height) {
    *width = *height = 0;
    const kvOutputState& o = g_output_state;
    const kvBGPic* bgpic = g_current_bgpic;
    switch (o.output_kind) {
    case KV_OUTPUT_DISPLAY:
        if (g_display_bitmap) {
            *width = g_display_bitmap->width;
            *height = g_display_bitmap->height;
        }
        break;
    case KV_OUTPUT_BRUSH:
        if (const auto* b = static_cast<const kvBitmap*>(o.output_bitmap)) {
            *width = b->width;
            *height = b->height;
        }
        break;
    // A brush without a mask or alpha plane yet has the selection's size
    // (nothing is written before the plane is made).
    case KV_OUTPUT_MASK:
        *width = *height = INT32_MAX;
        // The row length counts whole bytes, padding included: a mask 10 pixels wide with rows of
        // 2 bytes gives 16 here, and the cap at the end brings it back to 10. A row count of 0
        // leaves the height to that cap.
        if (const auto* m = static_cast<const kvMask*>(o.output_bitmap)) {
            *width = m->bytes_per_row * 8;
            if (m->rows) *height = m->rows;
        }
        break;
    case KV_OUTPUT_ALPHA:
        // An alpha plane keeps only its row length; its rows are the brush's.
        *width = *height = INT32_MAX;
        if (const auto* a = static_cast<const kvAlphaPlane*>(o.output_bitmap))
            *width = a->bytes_per_row;
        break;
    case KV_OUTPUT_BGPIC:
        if (bgpic && bgpic->unscaled_bitmap) {
            *width = bgpic->unscaled_bitmap->width;
            *height = bgpic->unscaled_bitmap->height;
        }
        break;
    default: break;
    }
    *width = std::min(*width, bgpic ? bgpic->unscaled_width : 0);
    *height = std::min(*height, bgpic ? bgpic->unscaled_height : 0);
}

kvClipRect gfx_output_clip() {
    kvClipRect c = {};
    const kvBGPic* bgpic = g_current_bgpic;
    if (!bgpic) return c;
    // The edges are kept in 64 bits until they are cut to the target, since a region's position
    // plus its size could exceed 32 bits.
    int64_t left = 0, top = 0, right = bgpic->unscaled_width, bottom = bgpic->unscaled_height;
    if (const kvClipRegion* region = bgpic->clip) {
        left = region->x;
        top = region->y;
        right = int64_t(region->x) + region->width;
        bottom = int64_t(region->y) + region->height;
        c.shape = region->shape;
        c.shape_x = region->x;
        c.shape_y = region->y;
    }
    // Never beyond the target itself, whatever the BGPic's size says (a
    // display bitmap of another size under layer scaling, a small mask).
    int32_t width = 0, height = 0;
    gfx_output_size(&width, &height);
    // With a region at x -10, 50 wide, on a target 30 wide, left goes from -10 to 0 and right from
    // 40 to 30. The shape's origin stays at -10, so its bits still line up.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, width);
    bottom = std::min<int64_t>(bottom, height);
    c.x = int32_t(left);
    c.y = int32_t(top);
    // A region wholly outside the target leaves right below left. The width then becomes 0 instead
    // of negative, and callers see an empty clip.
    c.width = int32_t(std::max<int64_t>(right - left, 0));
    c.height = int32_t(std::max<int64_t>(bottom - top, 0));
    return c;
}

// The bitmap, mask, alpha plane and texture stay null here, and the caller must set what it draws
// into before rasterising.
kvRasterTarget gfx_output_raster_target(const kvClipRect& clip) {
    kvRasterTarget t = {};
    gfx_output_size(&t.width, &t.height);
    t.clip = 1;
    t.clip_x = clip.x;
    t.clip_y = clip.y;
    t.clip_width = clip.width;
    t.clip_height = clip.height;
    t.clip_mask = clip.shape;
    if (clip.shape) {
        // The plotter's clip mask starts at the clip rectangle; a region's
        // shape starts at the region.
        t.clip_x = clip.shape_x;
        t.clip_y = clip.shape_y;
        // The size is measured from the shape's corner so that the far edge stays put. A clip at x
        // 0, 30 wide, with the shape at -10 gives a width of 40, which still ends at 30. The part
        // left of 0 is cut by the target's own size.
        t.clip_width = clip.x + clip.width - clip.shape_x;
        t.clip_height = clip.y + clip.height - clip.shape_y;
    }
    t.mask_mode = KV_MASK_SET;
    return t;
}

bool gfx_sprite_overlaps(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!g_current_bgpic || width < 1 || height < 1) return false;
    // The corners passed are the last pixels inside, hence the - 1: a rectangle at x 0, 10 wide,
    // ends at 9 and does not meet a sprite at x 10. Sizes below 1 were turned away above, as their
    // last pixel would lie before the first.
    for (const kvSpriteInstance* s = g_current_bgpic->sprites; s; s = s->next)
        if (layer_rects_overlap(s->x, s->y, s->x + s->width - 1, s->y + s->height - 1, x, y,
                                x + width - 1, y + height - 1))
            return true;
    return false;
}

bool gfx_rect_meets_output(int64_t x, int64_t y, int64_t width, int64_t height) {
    int32_t w = 0, h = 0;
    gfx_output_size(&w, &h);
    // Rectangles that merely touch the target's edge do not count: one at x -10 with width 10 ends
    // at 0 and fails the test.
    return x < w && y < h && x + width > 0 && y + height > 0;
}

// ---- Commands ----------------------------------------------------------

int draw_set_fill_style(kvState* L) {
    rt_check_arg_count(L, 1, 5);
    const int32_t style = number_arg(L, 1);
    kvDrawStyle s = g_draw_style;
    switch (style) {
    case KV_FILL_NONE:
        // Leaving out the thickness resets it to 1 instead of keeping the earlier one, and the
        // gradient angle goes back to 0 in the same way.
        s.outline_thickness = vm_get_top(L) >= 2 ? number_arg(L, 2) : 1;
        break;
    case KV_FILL_COLOR: break;
    case KV_FILL_GRADIENT:
        s.gradient_type = number_arg(L, 2);
        s.gradient_start = colour_arg(L, 3);
        s.gradient_end = colour_arg(L, 4);
        s.gradient_angle = vm_get_top(L) >= 5 ? number_arg(L, 5) : 0;
        break;
    case KV_FILL_TEXTURE: s.texture = rt_check_object_id(L, 2); break;
    // This returns before g_draw_style is assigned, so an unknown style changes nothing.
    default: return KV_ERR_WRONG_USAGE;
    }
    s.fill_style = style;
    gfx_clamp_draw_style(&s);
    g_draw_style = s;
    return 0;
}

int draw_set_form_style(kvState* L) {
    rt_check_arg_count(L, 1, 4);
    const int32_t style = arg_check_int(L, 1);
    const int args = vm_get_top(L);
    kvDrawStyle s = g_draw_style;
    // The normal bit is tested first and wins over any other bits given with it. It drops shadow
    // and edge but keeps their sizes and colours for the next time they are turned on.
    if (style & KV_FORM_NORMAL) {
        s.form_flags = KV_FORM_NORMAL;
    } else if (style == KV_FORM_SHADOW) {
        // Arguments left out keep their earlier values, unlike the optional ones of SetFillStyle.
        if (args >= 2) s.shadow_colour = colour_arg(L, 2);
        if (args >= 3) s.shadow_size = number_arg(L, 3);
        if (args >= 4) s.shadow_direction = number_arg(L, 4);
        s.form_flags |= KV_FORM_SHADOW;
    } else if (style == KV_FORM_EDGE) {
        if (args >= 2) s.edge_colour = colour_arg(L, 2);
        if (args >= 3) s.edge_size = number_arg(L, 3);
        s.form_flags |= KV_FORM_EDGE;
    } else {
        // Combined flags arrive here, since the branches above take shadow or edge only when given
        // alone. Extra arguments would be ambiguous and are refused. Flags add up over several
        // calls until the normal style clears them.
        if (args > 1) return KV_ERR_TOO_MANY_ARGUMENTS;
        s.form_flags |= style;
    }
    gfx_clamp_draw_style(&s);
    g_draw_style = s;
    return 0;
}

int draw_cls(kvState* L) {
    rt_check_arg_count(L, 0, 1);
    const uint32_t colour = uint32_t(vm_get_top(L) >= 1 ? number_arg(L, 1) : 0);
    if (int32_t code = gfx_prepare_draw_target()) return code;
    // This is a reference, not a copy, so the switch below works with the output state as it
    // stands after the preparation.
    const kvOutputState& o = g_output_state;
    kvBGPic* bgpic = g_current_bgpic;
    if (!bgpic) return 0;
    int32_t width = 0, height = 0;
    gfx_output_size(&width, &height);
    switch (o.output_kind) {
    case KV_OUTPUT_DISPLAY:
    case KV_OUTPUT_BGPIC:
        if (o.layers_enabled) {
            if (any_layer_locked(bgpic)) return KV_ERR_OBJECT_LOCKED;
            layer_free_all(L, bgpic, 1);
            // Only the display needs a refresh after its layers are freed. A BGPic selected for
            // output is changed without one.
            if (o.output_kind == KV_OUTPUT_DISPLAY) gfx_refresh_display(0);
        } else if (o.output_kind == KV_OUTPUT_DISPLAY) {
            clear_display(L);
        }
        break;
    case KV_OUTPUT_BRUSH:
        // The size is 0 when there is no brush bitmap, so this test also keeps a null bitmap from
        // the fill. The colour's top byte is dropped, as a brush pixel takes only 0xRRGGBB.
        if (width > 0 && height > 0)
            os_bitmap_fill_rect(static_cast<kvBitmap*>(o.output_bitmap), 0, 0, width, height,
                                colour & 0xFFFFFF);
        break;
    case KV_OUTPUT_MASK:
        if (width > 0 && height > 0)
            os_mask_fill_rect(static_cast<kvMask*>(o.output_bitmap), 0, 0, width, height,
                              g_mask_draw_mode);
        break;
    case KV_OUTPUT_ALPHA:
        if (g_alpha_draw_value != kNoAlphaValue && width > 0 && height > 0)
            gfx_fill_alpha_rect(static_cast<kvAlphaPlane*>(o.output_bitmap), 0, 0, width, height,
                                g_alpha_draw_value);
        break;
    default: break;
    }
    return 0;
}

int draw_plot(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    const kvOutputState& o = g_output_state;
    // Checked before the target is prepared, so a refused Plot has no side effects on a selected
    // brush.
    if (o.layers_enabled) return KV_ERR_LAYERS_MUST_BE_DISABLED;
    if (int32_t code = gfx_prepare_draw_target()) return code;
    const uint32_t colour = vm_get_top(L) >= 3 ? colour_arg(L, 3) : 0;
    int32_t x = 0, y = 0;
    // A pixel outside the clip or behind a sprite is silently skipped, whereas ReadPixel reports
    // an error for one outside the clip.
    if (!resolve_pixel(L, &x, &y) || sprite_hides(x, y)) return 0;
    switch (o.output_kind) {
    case KV_OUTPUT_DISPLAY: plot_display(x, y, colour); break;
    case KV_OUTPUT_BRUSH:
        os_bitmap_plot(o.output_bitmap, x, y, colour & 0xFFFFFF, 0);
        break;
    case KV_OUTPUT_MASK:
        // The null test is needed because gfx_output_size falls back to the BGPic's size when
        // there is no mask, so a pixel can pass the clip without a plane behind it. The mask mode
        // is plotted and the colour argument has no effect.
        if (o.output_bitmap) os_bitmap_plot(o.output_bitmap, x, y, uint32_t(plot_mask_mode()), 1);
        break;
    case KV_OUTPUT_ALPHA:
        // The byte offset is computed in 64 bits: with rows of 320 bytes, pixel (5, 2) lies at 2 *
        // 320 + 5 = 645. The colour argument is not used here either.
        if (auto* plane = static_cast<kvAlphaPlane*>(o.output_bitmap);
            plane && g_alpha_draw_value != kNoAlphaValue)
            plane->planes[0][int64_t(y) * plane->bytes_per_row + x] = uint8_t(g_alpha_draw_value);
        break;
    default: break;
    }
    return 0;
}

int draw_read_pixel(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int32_t x = 0, y = 0;
    if (!resolve_pixel(L, &x, &y)) return KV_ERR_PIXEL_RANGE;
    const kvOutputState& o = g_output_state;
    uint32_t value = 0;
    switch (o.output_kind) {
    case KV_OUTPUT_BGPIC:
        // No null test is needed for the BGPic, brush and display bitmaps: without one the output
        // size is 0 x 0, and resolve_pixel has already refused the pixel.
        value = os_bitmap_read_pixel(g_current_bgpic->unscaled_bitmap, x, y, 0);
        break;
    case KV_OUTPUT_BRUSH: value = os_bitmap_read_pixel(o.output_bitmap, x, y, 0); break;
    case KV_OUTPUT_DISPLAY: value = os_bitmap_read_pixel(g_display_bitmap, x, y, 0); break;
    case KV_OUTPUT_MASK:
        // A brush without a mask reads as 1, and one without an alpha plane as 255 below, so
        // missing planes count as fully visible.
        value = o.output_bitmap ? os_bitmap_read_pixel(o.output_bitmap, x, y, 1) : 1;
        break;
    case KV_OUTPUT_ALPHA:
        if (const auto* plane = static_cast<const kvAlphaPlane*>(o.output_bitmap))
            value = plane->planes[0][int64_t(y) * plane->bytes_per_row + x];
        else
            value = kFullAlpha;
        break;
    default: break;
    }
    // A double holds every 32-bit value exactly, so no colour bits are lost. The 1 returned is the
    // number of values pushed.
    vm_push_number(L, double(value));
    return 1;
}

namespace {

// The same table feeds both registrations in draw_open, and the null entry ends it, so new
// commands go before that entry.
const kvCommandEntry g_draw_commands[] = {
    {"Box", draw_box},
    {"Plot", draw_plot},
    {"Ellipse", draw_ellipse},
    {"Line", draw_line},
    {"Circle", draw_circle},
    {"Polygon", draw_polygon},
    {"SetFillStyle", draw_set_fill_style},
    {"ReadPixel", draw_read_pixel},
    {"Cls", draw_cls},
    {"Arc", draw_arc},
    {"SetFormStyle", draw_set_form_style},
    {nullptr, nullptr},
};

// The colours leave the top byte at 0, which Plot takes as opaque. The null entry at the end must
// stay last.
const kvConstantEntry g_draw_constants[] = {
    {"BLACK", nullptr, 0x000000},
    {"MAROON", nullptr, 0x800000},
    {"GREEN", nullptr, 0x008000},
    {"OLIVE", nullptr, 0x808000},
    {"NAVY", nullptr, 0x000080},
    {"PURPLE", nullptr, 0x800080},
    {"TEAL", nullptr, 0x008080},
    {"GRAY", nullptr, 0x808080},
    {"SILVER", nullptr, 0xC0C0C0},
    {"RED", nullptr, 0xFF0000},
    {"LIME", nullptr, 0x00FF00},
    {"YELLOW", nullptr, 0xFFFF00},
    {"BLUE", nullptr, 0x0000FF},
    {"FUCHSIA", nullptr, 0xFF00FF},
    {"AQUA", nullptr, 0x00FFFF},
    {"WHITE", nullptr, 0xFFFFFF},
    {"FILLNONE", nullptr, KV_FILL_NONE},
    {"FILLCOLOR", nullptr, KV_FILL_COLOR},
    {"FILLGRADIENT", nullptr, KV_FILL_GRADIENT},
    {"FILLTEXTURE", nullptr, KV_FILL_TEXTURE},
    {"BOX", nullptr, KV_SHAPE_BOX},
    {"LINE", nullptr, KV_SHAPE_LINE},
    {"CIRCLE", nullptr, KV_SHAPE_CIRCLE},
    {"PLOT", nullptr, KV_SHAPE_PLOT},
    {"ELLIPSE", nullptr, KV_SHAPE_ELLIPSE},
    {"POLYGON", nullptr, KV_SHAPE_POLYGON},
    {"ARC", nullptr, KV_SHAPE_ARC},
    {nullptr, nullptr, 0},
};

// The buffers come before the registrations, so an opening that runs out of memory has not
// registered any command or constant.
int draw_open(kvState* L) {
    set_defaults();
    // A buffer that cannot be had fails the opening; those made are freed
    // at shutdown.
    if (int32_t code = alloc_buffers()) return code;
    vm_register_library(L, g_draw_commands);
    if (int code = rt_register_command_table(g_draw_commands, "draw")) return code;
    vm_register_constants(L, g_draw_constants);
    return 0;
}

void draw_free_all(kvState*) {
    gfx_free_draw_buffers();
}

} // namespace

const kvLibrary g_draw_library = {.name = "draw", .open = draw_open, .free_all = draw_free_all};
