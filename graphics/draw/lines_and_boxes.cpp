// Lines and plain boxes, the two shapes with drawers of their own: drawn
// straight into the output when nothing stands in the way (no layer, no
// transparency the target cannot take, no displayed sprite, no shaped
// clip region), otherwise through an image of their bounding box like
// every shape. Boxes with round corners, a rotation, anti-aliasing or a
// thick outline go to the shape renderer.
#include "graphics/draw/draw_internal.h"

#include "engine/vm.h"
#include "graphics/brush/brush.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_events.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Full opacity on the 0 to 255 scale. A colour carries its transparency in the top byte, so
// 0x40FF0000 has transparency 64 and is drawn with opacity 255 - 64 = 191.
constexpr int32_t kOpaque = 255;
// With this in g_alpha_draw_value, fill_output leaves the alpha plane alone, while
// plot_into_target draws the line at full opacity.
constexpr int32_t kNoAlphaValue = -1;
constexpr int32_t kMaxRoundLevel = 100;
// Margins of an anti-aliased thick line: the image grows by 5 and the line moves in by 2, which
// leaves 2 pixels on the left and top and 3 on the right and bottom.
constexpr int32_t kAaMove = 2;
constexpr int32_t kAaGrowth = 5;
// The plotter's anti-aliased line works on 16-bit coordinates.
constexpr int32_t kPlotterLimit = 32767;

// Saturates instead of wrapping, so a position far outside the 32-bit range stays far outside and
// does not come back on the other side.
int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Null options, or zero in all three fields, mean that the shape is drawn as it is.
bool asks_transform(const kvDisplayOptions* o) {
    return o && (o->width || o->height || o->rotate);
}

// The window's inner area, which the display's direct drawing stays in.
int32_t window_inner_width() {
    return g_window_width - g_border_width;
}
int32_t window_inner_height() {
    return g_window_height - g_border_height;
}

// ---- Rectangles into the current output ---------------------------------

// Which sides of a rectangle the clip rectangle cut.
enum : int32_t { CUT_LEFT = 1, CUT_RIGHT = 2, CUT_TOP = 4, CUT_BOTTOM = 8 };

// The fields are 64 bits wide so that x + width and the growth by an edge cannot overflow when
// they start from 32-bit values.
struct Rect {
    int64_t x, y, width, height;
};

// The rectangle clipped to the clip rectangle; its cut sides.
Rect clip_rect(Rect r, const kvClipRect& c, int32_t* cut) {
    *cut = 0;
    // Right and bottom are exclusive. A rectangle at x -5 of width 20 ends at 15; against a clip
    // from 0 to 10 it becomes x 0, width 10, with CUT_LEFT and CUT_RIGHT set.
    const int64_t right = r.x + r.width, bottom = r.y + r.height;
    const int64_t cr = int64_t(c.x) + c.width, cb = int64_t(c.y) + c.height;
    Rect o = r;
    if (o.x < c.x) *cut |= CUT_LEFT, o.x = c.x;
    if (o.y < c.y) *cut |= CUT_TOP, o.y = c.y;
    // The size is measured from the corner already moved by the clip, so these lines must follow
    // the two that move x and y.
    o.width = std::min(right, cr) - o.x;
    o.height = std::min(bottom, cb) - o.y;
    if (right > cr) *cut |= CUT_RIGHT;
    if (bottom > cb) *cut |= CUT_BOTTOM;
    // A rectangle that misses the clip comes out with a negative size here; zero makes empty()
    // report it.
    if (o.width < 0) o.width = 0;
    if (o.height < 0) o.height = 0;
    return o;
}

bool empty(const Rect& r) {
    return r.width <= 0 || r.height <= 0;
}

// Fills a clipped rectangle of the display: into the window and the
// display bitmap, or while autoscaling into the display and composition
// bitmaps (the composition bitmap is shown once the drawing is done).
void fill_display(const Rect& r, uint32_t colour) {
    // The narrowing relies on the rectangle having been clipped to the output before, as
    // fill_output's callers do.
    const int32_t x = int32_t(r.x), y = int32_t(r.y), w = int32_t(r.width), h = int32_t(r.height);
    if (gfx_display_scaling() && g_compose_bitmap) {
        os_bitmap_fill_rect(g_display_bitmap, x, y, w, h, colour);
        // The composition bitmap can be smaller than the display bitmap, so the size is limited
        // again to what remains right of x and below y.
        const int32_t cw = std::min<int32_t>(w, g_compose_bitmap->width - x);
        const int32_t ch = std::min<int32_t>(h, g_compose_bitmap->height - y);
        if (cw > 0 && ch > 0) os_bitmap_fill_rect(g_compose_bitmap, x, y, cw, ch, colour);
        return;
    }
    // The display bitmap takes the full rectangle, but the window gets just the part inside its
    // borders. A rectangle beyond the inner area still reaches the bitmap.
    const int32_t ww = std::min<int32_t>(w, window_inner_width() - x);
    const int32_t wh = std::min<int32_t>(h, window_inner_height() - y);
    if (ww > 0 && wh > 0) os_bitmap_fill_rect(nullptr, x, y, ww, wh, colour);
    os_bitmap_fill_rect(g_display_bitmap, x, y, w, h, colour);
}

// Copies the composition bitmap to the window while autoscaling. Otherwise there is nothing to do,
// because fill_display and line_onto_display have already written to the window themselves.
void show_display() {
    if (gfx_display_scaling() && g_compose_bitmap)
        os_blit(g_compose_bitmap, 0, 0, nullptr, 0, 0, g_compose_bitmap->width,
                g_compose_bitmap->height, 1);
}

// One clipped rectangle into the current output in the colour (a brush
// tints it by the transparency), or by the mask mode or alpha intensity.
void fill_output(const Rect& r, uint32_t colour, int32_t transparency) {
    // Callers pass on whatever clip_rect gives them, so empty rectangles are dropped here once for
    // every output kind.
    if (empty(r)) return;
    const kvOutputState& o = g_output_state;
    const int32_t x = int32_t(r.x), y = int32_t(r.y), w = int32_t(r.width), h = int32_t(r.height);
    switch (o.output_kind) {
    case KV_OUTPUT_DISPLAY: fill_display(r, colour); break;
    case KV_OUTPUT_BRUSH: {
        auto* bitmap = static_cast<kvBitmap*>(o.output_bitmap);
        // The tint takes an opacity: transparency 64 becomes 191. Zero transparency goes to the
        // plain fill, which replaces the pixels.
        if (transparency)
            gfx_tint_rect(bitmap, x, y, w, h, colour, kOpaque - transparency);
        else
            os_bitmap_fill_rect(bitmap, x, y, w, h, colour);
        break;
    }
    case KV_OUTPUT_MASK:
        if (o.output_bitmap)
            os_mask_fill_rect(static_cast<kvMask*>(o.output_bitmap), x, y, w, h, g_mask_draw_mode);
        break;
    case KV_OUTPUT_ALPHA:
        // The colour plays no part for an alpha channel; the value comes from g_alpha_draw_value,
        // and without one nothing is written.
        if (o.output_bitmap && g_alpha_draw_value != kNoAlphaValue)
            gfx_fill_alpha_rect(static_cast<kvAlphaPlane*>(o.output_bitmap), x, y, w, h,
                                g_alpha_draw_value);
        break;
    default: break;
    }
}

// The four one-pixel sides of a clipped rectangle, without the sides the
// clip cut; the left and right sides stop short of the top and bottom
// ones, so a tint or a complementing mask mode meets every pixel once.
template <typename Fill> void outline_sides(const Rect& r, int32_t cut, Fill fill) {
    // The callback gets up to four rectangles that do not overlap. An uncut 10 x 5 box gives rows
    // of 10 at top and bottom and columns of 3 at the sides, 26 pixels in total.
    if (empty(r)) return;
    // In a rectangle one pixel high the top and bottom sides are the same row. The bottom is then
    // drawn just when the top was cut away, so the row is not filled twice.
    const bool top = !(cut & CUT_TOP), bottom = !(cut & CUT_BOTTOM) && (r.height > 1 || !top);
    // The same rule for a rectangle one pixel wide: the right side gives way to the left one
    // unless the clip cut the left.
    const bool left = !(cut & CUT_LEFT), right = !(cut & CUT_RIGHT) && (r.width > 1 || !left);
    // First and last row of the vertical sides. Where the top or bottom was cut there is no row to
    // leave out, so the sides run to the clip's edge. With height 1 or 2 and no cuts, last is
    // below first and the sides are skipped.
    const int64_t first = r.y + (top ? 1 : 0), last = r.y + r.height - 1 - (bottom ? 1 : 0);
    if (top) fill(Rect{r.x, r.y, r.width, 1});
    if (right && last >= first) fill(Rect{r.x + r.width - 1, first, 1, last - first + 1});
    if (left && last >= first) fill(Rect{r.x, first, 1, last - first + 1});
    if (bottom) fill(Rect{r.x, r.y + r.height - 1, r.width, 1});
}

// One rectangle, filled or as a one-pixel outline, into an image: the
// colour into the bitmap (unless left out), the mask set, the alpha plane
// at the value.
void draw_rect_parts(kvShapeImage* image, int32_t width, int32_t height, Rect r, uint32_t colour,
                     bool filled, int32_t alpha, bool colour_too) {
    // Clips each part on its own to the image. The outline is split into sides before this, so a
    // side that falls outside vanishes and does not reappear along the image's border.
    auto fill = [&](const Rect& part) {
        int32_t cut = 0;
        const Rect c = clip_rect(part, kvClipRect{0, 0, width, height, nullptr, 0, 0}, &cut);
        if (empty(c)) return;
        const int32_t x = int32_t(c.x), y = int32_t(c.y), w = int32_t(c.width), h = int32_t(c.height);
        // Left out for gradients and textures, whose pixels fill_pattern paints afterwards; the
        // mask and the alpha plane are still needed for them.
        if (colour_too) os_bitmap_fill_rect(image->bitmap, x, y, w, h, colour);
        if (image->mask) os_mask_fill_rect(image->mask, x, y, w, h, KV_MASK_SET);
        // The value of a later rectangle takes the place of an earlier one, so where the box lies
        // over its edge or shadow the box's own opacity counts.
        if (image->alpha) gfx_fill_alpha_rect(image->alpha, x, y, w, h, alpha);
    };
    if (filled)
        fill(r);
    else
        outline_sides(r, 0, fill);
}

// The gradient or the tiled texture of fill styles 2 and 3 over a
// rectangle of a bitmap (the texture from the rectangle's corner).
// The texture brush of fill style 3 (none for the others): 0 or the
// lookup's error.
int32_t find_texture(const kvDrawStyle* style, kvBrush** brush) {
    *brush = nullptr;
    // Other fill styles succeed with a null brush, so callers can ask without looking at the style
    // first.
    if (style->fill_style != KV_FILL_TEXTURE) return 0;
    return gfx_find_brush(style->texture, brush, 0);
}

// Paints colour pixels alone; the caller sets the mask and alpha. A texture fill without a brush
// or without a bitmap in it paints nothing.
void fill_pattern(kvBitmap* bitmap, const kvDrawStyle* style, const kvBrush* texture, int32_t x,
                  int32_t y, int32_t width, int32_t height) {
    if (style->fill_style == KV_FILL_GRADIENT)
        gfx_draw_gradient(bitmap, x, y, width, height, style->gradient_start, style->gradient_end,
                          style->gradient_angle);
    else if (texture && texture->bitmap)
        gfx_tile_bitmap(bitmap, x, y, width, height, texture->bitmap, texture->width,
                        texture->height);
}

// ---- Lines ------------------------------------------------------------------

// The line straight into a selected brush, mask or alpha channel, through
// the plotter, clipped to the clip region.
int32_t plot_into_target(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                      int32_t antialias) {
    const kvOutputState& o = g_output_state;
    const kvClipRect clip = gfx_output_clip();
    // An empty clip region or a missing target counts as success with nothing drawn, not as an
    // error.
    if (clip.width < 1 || clip.height < 1 || !o.output_bitmap) return 0;
    // Far ends come in first: the plotter's smooth line takes 16 bits.
    if (std::max({std::abs(int64_t(x1)), std::abs(int64_t(y1)), std::abs(int64_t(x2)),
                  std::abs(int64_t(y2))}) > kPlotterLimit) {
        // The bounds lie one pixel outside the clip on both sides, so the shortened line's new
        // ends fall outside the visible area. The second call swaps the roles of x and y and works
        // on the points the first one left.
        if (!gfx_clip_segment(&x1, &y1, &x2, &y2, clip.x - 1, clip.x + clip.width) ||
            !gfx_clip_segment(&y1, &x1, &y2, &x2, clip.y - 1, clip.y + clip.height))
            return 0;
    }
    // The target carries the clip; the switch below then attaches the one plane that is to be
    // drawn into.
    kvRasterTarget t = gfx_output_raster_target(clip);
    kvRasterPart p = {};
    const int32_t points[4] = {x1, y1, x2, y2};
    p.points = points;
    p.count = 2;
    p.line = 1;
    p.thickness = 1;
    // The plotter takes the colour and the opacity apart: the low 24 bits here, and 255 minus the
    // top byte below.
    p.colour = colour & 0xFFFFFF;
    p.opacity = kOpaque - int32_t(colour >> 24);
    p.antialias = antialias;
    switch (o.output_kind) {
    case KV_OUTPUT_BRUSH: t.bitmap = static_cast<kvBitmap*>(o.output_bitmap); break;
    case KV_OUTPUT_MASK:
        // A 1-bit mask takes no partial pixels.
        t.mask = static_cast<kvMask*>(o.output_bitmap);
        t.mask_mode = g_mask_draw_mode;
        // The colour's transparency does not apply to a mask; the mask mode alone decides what
        // happens to a pixel.
        p.opacity = kOpaque;
        p.antialias = 0;
        break;
    case KV_OUTPUT_ALPHA:
        t.alpha = static_cast<kvAlphaPlane*>(o.output_bitmap);
        // Just the low byte of the value is used, so 300 would draw as 44. Without a value the
        // line is drawn at full opacity, whatever transparency the colour has.
        p.opacity = g_alpha_draw_value == kNoAlphaValue ? kOpaque : g_alpha_draw_value & 0xFF;
        // With a set value the pixels of the line all take that value, so smoothing is dropped; it
        // stays when no value is set.
        p.antialias = antialias && g_alpha_draw_value == kNoAlphaValue;
        break;
    default: return 0;
    }
    return gfx_rasterize(&t, &p);
}

// The thin opaque line straight onto the display; false when a displayed
// sprite lies in its way and the image must be taken.
bool line_onto_display(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    const kvClipRect clip = gfx_output_clip();
    // True means that nothing is left to do, which also holds for an empty clip or a line that
    // misses it. The caller then skips the image.
    if (clip.width < 1 || clip.height < 1) return true;
    // The bounds are the first and last visible pixel, unlike the wider ones in plot_into_target,
    // because os_draw_line is given the end points without a clip.
    if (!gfx_clip_segment(&x1, &y1, &x2, &y2, clip.x, clip.x + clip.width - 1) ||
        !gfx_clip_segment(&y1, &x1, &y2, &x2, clip.y, clip.y + clip.height - 1))
        return true;
    // Tests the box around the clipped line, not its pixels, so a sprite in the empty corner of a
    // diagonal line also sends it through the image. It must come before the first pixel is drawn.
    if (gfx_sprite_overlaps(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1,
                            std::abs(y2 - y1) + 1))
        return false;
    colour &= 0xFFFFFF;
    if (gfx_display_scaling() && g_compose_bitmap) {
        // The line goes into both bitmaps: the display bitmap keeps the picture, and the
        // composition bitmap is what show_display puts into the window.
        os_draw_line(g_display_bitmap, x1, y1, x2, y2, colour);
        os_draw_line(g_compose_bitmap, x1, y1, x2, y2, colour);
        show_display();
    } else {
        os_draw_line(nullptr, x1, y1, x2, y2, colour);
        os_draw_line(g_display_bitmap, x1, y1, x2, y2, colour);
    }
    return true;
}

} // namespace

// Cuts a segment along one axis to low..high, both inclusive; a is the axis tested and b the other
// one. Returns 0 when both ends lie beyond the same bound, else 1 with the points changed in
// place. A full clip takes two calls with the axes swapped.
int32_t gfx_clip_segment(int32_t* a1, int32_t* b1, int32_t* a2, int32_t* b2, int32_t low,
                         int32_t high) {
    // Both crossings are worked out from these copies, so moving the first end does not change the
    // slope used for the second.
    const int64_t pa = *a1, pb = *b1, qa = *a2, qb = *b2;
    if ((pa < low && qa < low) || (pa > high && qa > high)) return 0;
    // Where the line crosses a = bound, from the original end points.
    auto cross = [&](int64_t bound) { return int32_t(pb + (qb - pb) * (bound - pa) / (qa - pa)); };
    // From (-10, 0) to (10, 20) with low 0 the crossing is 0 + 20 * 10 / 20 = 10, so the first end
    // becomes (0, 10). The divisor is not zero, since the early return leaves the other end on the
    // near side of this bound.
    if (pa < low) *b1 = cross(low), *a1 = low;
    else if (pa > high) *b1 = cross(high), *a1 = high;
    if (qa < low) *b2 = cross(low), *a2 = low;
    else if (qa > high) *b2 = cross(high), *a2 = high;
    return 1;
}

// Resolves and transforms the end points, tries the two direct ways, and otherwise rasterizes the
// line into an image that gfx_output_shape delivers. Returns 0 or an error code.
int32_t gfx_draw_line(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                      const kvDrawStyle* style, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      uint32_t colour, int32_t thickness, const kvDisplayOptions* options,
                      int32_t flags) {
    if (int32_t code = gfx_prepare_draw_target()) return code;
    thickness = std::clamp(thickness, 1, KV_LINE_MAX_THICKNESS);
    // The end points are resolved separately, both with an extent of 1, before sizes are measured
    // from them.
    x1 = gfx_resolve_x(x1, 1, 0);
    y1 = gfx_resolve_y(y1, 1, 0);
    x2 = gfx_resolve_x(x2, 1, 0);
    y2 = gfx_resolve_y(y2, 1, 0);
    // The extents count both end pixels, so x from 10 to 19 is 10 wide. The 64-bit difference
    // keeps far apart ends from overflowing.
    const int64_t line_w = std::llabs(int64_t(x2) - x1) + 1, line_h = std::llabs(int64_t(y2) - y1) + 1;
    if (line_w > KV_MAX_SHAPE_SIDE || line_h > KV_MAX_SHAPE_SIDE) return KV_ERR_OUT_OF_MEMORY;
    // Filled in before the scaling and rotation below, so a layer keeps the line as it was asked
    // for and can apply its transform again.
    kvShapeRecord record = {};
    record.x = x1;
    record.y = y1;
    record.width = int32_t(line_w);
    record.height = int32_t(line_h);
    record.style = *style;
    record.x2 = x2;
    record.y2 = y2;
    record.thickness = thickness;
    record.colour = colour;
    const int32_t antialias = (style->form_flags & KV_FORM_ANTIALIAS) != 0;
    const int32_t transparency = int32_t(colour >> 24);

    if (options && options->width) {
        // The factor comes from the inclusive extent: 10 to 19 is 10 pixels, so a width of 20
        // gives 2.0 and the ends 20 and 38. A width of 0 leaves x alone.
        const double f = double(options->width) / double(line_w);
        x1 = clamp32(int64_t(std::trunc(x1 * f)));
        x2 = clamp32(int64_t(std::trunc(x2 * f)));
    }
    if (options && options->height) {
        const double f = double(options->height) / double(line_h);
        y1 = clamp32(int64_t(std::trunc(y1 * f)));
        y2 = clamp32(int64_t(std::trunc(y2 * f)));
    }
    if (options && options->rotate) {
        // The centre of rotation is the middle of the line's box after scaling. The points are
        // made relative to the box's corner, turned, and then moved back by the same corner.
        const int32_t fw = options->width ? options->width : int32_t(line_w);
        const int32_t fh = options->height ? options->height : int32_t(line_h);
        const int32_t cx = std::min(x1, x2), cy = std::min(y1, y2);
        int32_t p[4] = {x1 - cx, y1 - cy, x2 - cx, y2 - cy};
        gfx_rotate_point(options->rotate, fw / 2, fh / 2, &p[0], &p[1]);
        gfx_rotate_point(options->rotate, fw / 2, fh / 2, &p[2], &p[3]);
        x1 = clamp32(int64_t(p[0]) + cx);
        y1 = clamp32(int64_t(p[1]) + cy);
        x2 = clamp32(int64_t(p[2]) + cx);
        y2 = clamp32(int64_t(p[3]) + cy);
    }

    const kvOutputState& o = g_output_state;
    // Drawing directly leaves no image behind, so it is out of the question when a layer has to be
    // kept or flags ask for geometry or a new rendering.
    if (!flags && !o.layers_enabled) {
        const kvClipRect clip = gfx_output_clip();
        // The call that draws stands last on purpose: it runs when the cheaper tests have passed,
        // and its false result falls through to the image below.
        if (o.output_kind == KV_OUTPUT_DISPLAY && !clip.shape && !transparency && !antialias &&
            thickness == 1 && line_onto_display(x1, y1, x2, y2, colour))
            return 0;
        if (gfx_output_is_brush() && thickness == 1)
            return plot_into_target(x1, y1, x2, y2, colour, antialias);
    }

    // The image of the line's box, with the margins of a thick line.
    const int32_t left = std::min(x1, x2), top = std::min(y1, y2);
    int64_t w = std::llabs(int64_t(x2) - x1) + 1, h = std::llabs(int64_t(y2) - y1) + 1;
    int64_t pos_x = left, pos_y = top;
    int32_t p[4] = {x1 - left, y1 - top, x2 - left, y2 - top};
    // Moves the points into the image and the image's corner back by the same amount, so the line
    // stays at its place in the output while room appears around it.
    auto margin = [&](int32_t move, int32_t grow) {
        for (int32_t& v : p)
            v += move;
        w += grow;
        h += grow;
        pos_x -= move;
        pos_y -= move;
    };
    // Thickness 4 moves by 2 and grows by 4; with anti-aliasing it is 4 and 9 in total. A
    // one-pixel line gets no margin, smooth or not.
    if (thickness > 1) {
        if (antialias) margin(kAaMove, kAaGrowth);
        margin(thickness >> 1, thickness);
    }
    // Checked a second time, because scaling, rotation and the margins can take a line over the
    // limit that it met before.
    if (w > KV_MAX_SHAPE_SIDE || h > KV_MAX_SHAPE_SIDE) return KV_ERR_OUT_OF_MEMORY;

    kvShapeOutput out = {};
    out.kind = KV_SHAPE_LINE;
    out.record = &record;
    out.x = clamp32(pos_x);
    out.y = clamp32(pos_y);
    out.width = int32_t(w);
    out.height = int32_t(h);
    out.layer = layer;
    out.rect = rect;
    out.position = position;
    // With layers on, a line outside the output must still become a layer, so it may be dropped
    // just when nothing is kept.
    if (!o.layers_enabled && !flags && !gfx_rect_meets_output(out.x, out.y, out.width, out.height))
        return 0;
    // The line applies its transform itself, so its image is built even
    // where the layers engine would transform other shapes.
    kvShapeImage image;
    // A call for geometry alone needs no pixels and passes an empty image on; the rerender flag
    // forces the build in spite of it.
    if (!(flags & GFX_DRAW_GEOMETRY_ONLY) || (flags & GFX_DRAW_RERENDER)) {
        // The last argument asks for an alpha plane, which is needed when pixels can be partly
        // covered or see-through.
        if (int32_t code = image.allocate(out.width, out.height, transparency || antialias))
            return code;
        kvRasterTarget t = {image.bitmap, image.mask, image.alpha, out.width, out.height,
                            nullptr, 0, 0, 0, 0, 0, nullptr, KV_MASK_SET};
        kvRasterPart part = {};
        part.width = out.width;
        part.height = out.height;
        part.points = p;
        part.count = 2;
        part.line = 1;
        part.thickness = thickness;
        part.antialias = antialias;
        part.colour = colour & 0xFFFFFF;
        part.opacity = kOpaque - transparency;
        if (int32_t code = gfx_rasterize(&t, &part)) return code;
    }
    return gfx_output_shape(L, &out, &image, flags);
}

// Hands the harder boxes to gfx_draw_shape and handles the rest with plain rectangle fills, either
// straight into the output or into an image.
int32_t gfx_draw_box(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                     const kvDrawStyle* style, int32_t x, int32_t y, int32_t width, int32_t height,
                     uint32_t colour, int32_t round_level, const kvDisplayOptions* options,
                     int32_t flags) {
    if (width < 1 || height < 1) return KV_ERR_WRONG_USAGE;
    round_level = std::clamp(round_level, 0, kMaxRoundLevel);
    const int32_t rotate = options ? options->rotate : 0;
    const bool antialias = (style->form_flags & KV_FORM_ANTIALIAS) != 0;
    // A thick outline matters here just for an unfilled box; with a fill style set, the outline
    // thickness does not change the way taken.
    if (round_level || rotate || antialias ||
        (style->fill_style == KV_FILL_NONE && style->outline_thickness > 1)) {
        kvShapeRequest r = {};
        r.kind = KV_SHAPE_BOX;
        // The position goes on unresolved, since gfx_draw_shape resolves it itself and a second
        // pass would work on a coordinate already resolved.
        r.x = x;
        r.y = y;
        r.width = width;
        r.height = height;
        r.round_level = round_level;
        r.colour = colour;
        r.style = style;
        r.options = options;
        r.layer = layer;
        r.rect = rect;
        r.position = position;
        return gfx_draw_shape(L, &r, flags);
    }
    if (int32_t code = gfx_prepare_draw_target()) return code;
    x = gfx_resolve_x(x, width, 0);
    y = gfx_resolve_y(y, height, 0);
    const kvShapeStyle st = gfx_shape_style(style, colour);
    kvShapeRecord record = {};
    record.x = x;
    record.y = y;
    record.width = width;
    record.height = height;
    record.style = *style;
    record.colour = colour;

    // The frames: the box, its edge around it, the shadow of the outer one.
    const int64_t e = st.edge_on ? st.edge_size : 0;
    const Rect box = {x, y, width, height};
    // A box at 10, 10 of 20 x 20 with an edge of 3 gives a frame at 7, 7 of 26 x 26. The sum is
    // 64-bit because e is.
    const Rect edge = {x - e, y - e, width + 2 * e, height + 2 * e};
    const Rect& frame = st.edge_on ? edge : box;
    const kvShadowPlacement sp =
        gfx_place_shadow(frame.width, frame.height, st.shadow_on, st.shadow_size, st.shadow_direction);
    // The corner of the image that holds frame and shadow, in output coordinates. Adding the
    // shadow's place in the image gives its place in the output, which the direct way needs.
    const int64_t image_x = frame.x - sp.move_x, image_y = frame.y - sp.move_y;
    const Rect shadow = {image_x + sp.shadow_x, image_y + sp.shadow_y, frame.width, frame.height};

    const kvOutputState& o = g_output_state;
    const kvClipRect clip = gfx_output_clip();
    const bool any_transparency = st.transparency || (st.edge_on && st.edge_transparency) ||
                                  (st.shadow_on && st.shadow_transparency);
    bool direct = false;
    if (!flags && !clip.shape) {
        // Over an edge or shadow, a see-through box would tint the colour just drawn beneath it.
        // In the image the box replaces those pixels, so such boxes go there. Mask and alpha
        // outputs use no colour transparency and stay direct.
        if (gfx_output_is_brush())
            direct = !(o.output_kind == KV_OUTPUT_BRUSH && any_transparency &&
                       (st.edge_on || st.shadow_on));
        else
            direct = o.output_kind == KV_OUTPUT_DISPLAY && !o.layers_enabled &&
                     st.fill <= KV_FILL_COLOR && !st.edge_on && !st.shadow_on && !st.transparency;
    }
    if (direct) {
        int32_t cut = 0;
        const Rect drawn = clip_rect(box, clip, &cut);
        const bool display = o.output_kind == KV_OUTPUT_DISPLAY;
        // On the display there is no edge or shadow at this point, so an empty box means nothing
        // to draw. For a brush the edge or shadow may still be visible, so drawing goes on.
        if (display && empty(drawn)) return 0;
        // A clipped gradient would be squeezed into what is left of the
        // box, a texture clipped on the left or top would start elsewhere.
        const bool pattern_cut =
            (st.fill == KV_FILL_GRADIENT && cut) ||
            (st.fill == KV_FILL_TEXTURE && (cut & (CUT_LEFT | CUT_TOP)));
        direct = !(gfx_sprite_overlaps(int32_t(drawn.x), int32_t(drawn.y), int32_t(drawn.width),
                                       int32_t(drawn.height)) ||
                   pattern_cut);
        if (direct) {
            kvBrush* texture = nullptr;
            // Looked up before the shadow and edge are drawn, so that a failing lookup leaves the
            // brush unchanged. Masks and alpha planes take no pattern and need no texture.
            if (o.output_kind == KV_OUTPUT_BRUSH)
                if (int32_t code = find_texture(style, &texture)) return code;
            int32_t ignored = 0;
            // Drawn from back to front: shadow, edge, box. Each covers the middle of the one
            // before, so the order cannot change.
            if (st.shadow_on) fill_output(clip_rect(shadow, clip, &ignored), st.shadow_colour, 0);
            if (st.edge_on) fill_output(clip_rect(edge, clip, &ignored), st.edge_colour, 0);
            if (st.fill == KV_FILL_NONE) {
                // The cut sides from clip_rect are passed on, so a box reaching past the clip gets
                // no false line along the clip's border.
                outline_sides(drawn, cut, [&](const Rect& side) {
                    fill_output(side, st.colour, st.transparency);
                });
            } else if (st.fill == KV_FILL_COLOR || o.output_kind != KV_OUTPUT_BRUSH) {
                // Also taken for gradient and texture fills into a mask or alpha channel, where
                // just the covered area matters.
                fill_output(drawn, st.colour, st.transparency);
            } else if (!empty(drawn)) {
                fill_pattern(static_cast<kvBitmap*>(o.output_bitmap), style, texture,
                             int32_t(drawn.x), int32_t(drawn.y), int32_t(drawn.width),
                             int32_t(drawn.height));
            }
            if (display) show_display();
            return 0;
        }
    }

    // The image path.
    if (sp.width > KV_MAX_SHAPE_SIDE || sp.height > KV_MAX_SHAPE_SIDE) return KV_ERR_OUT_OF_MEMORY;
    kvShapeOutput out = {};
    out.kind = KV_SHAPE_BOX;
    out.record = &record;
    out.x = clamp32(image_x);
    out.y = clamp32(image_y);
    out.width = int32_t(sp.width);
    out.height = int32_t(sp.height);
    out.layer_options = options;
    out.layer = layer;
    out.rect = rect;
    out.position = position;
    if (!o.layers_enabled && !flags && !gfx_rect_meets_output(out.x, out.y, out.width, out.height))
        return 0;
    // When the layers engine is to scale the shape it makes the image itself, so nothing is built
    // here unless a rerender asks for it.
    const bool engine_builds = o.layers_enabled && asks_transform(options);
    bool build = !(flags & GFX_DRAW_GEOMETRY_ONLY) && !engine_builds;
    if (flags & GFX_DRAW_RERENDER) build = true;
    kvShapeImage image;
    if (build) {
        kvBrush* texture = nullptr;
        if (int32_t code = find_texture(style, &texture)) return code;
        if (int32_t code = image.allocate(out.width, out.height, any_transparency)) return code;
        const int32_t iw = out.width, ih = out.height;
        const bool filled = st.fill != KV_FILL_NONE;
        const bool pattern = st.fill >= KV_FILL_GRADIENT;
        // The image is painted from back to front like the direct way, with places counted from
        // the image's corner.
        if (st.shadow_on)
            draw_rect_parts(&image, iw, ih, {sp.shadow_x, sp.shadow_y, frame.width, frame.height},
                            st.shadow_colour, true, kOpaque - st.shadow_transparency, true);
        if (st.edge_on)
            draw_rect_parts(&image, iw, ih, {sp.frame_x, sp.frame_y, edge.width, edge.height},
                            st.edge_colour, true, kOpaque - st.edge_transparency, true);
        // The box sits inside the frame by the edge's width; without an edge e is 0 and both
        // corners are the same.
        const int64_t bx = sp.frame_x + e, by = sp.frame_y + e;
        // For a pattern this sets the mask and alpha but leaves the colour out; fill_pattern then
        // supplies the pixels for the same rectangle.
        draw_rect_parts(&image, iw, ih, {bx, by, width, height}, st.colour, filled,
                        kOpaque - st.transparency, !pattern);
        if (pattern) fill_pattern(image.bitmap, style, texture, int32_t(bx), int32_t(by), width, height);
    }
    return gfx_output_shape(L, &out, &image, flags);
}

// ---- Commands ------------------------------------------------------------

namespace {

// Numbers from the script lose their fraction here, so 2.9 becomes 2.
int32_t number_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

int32_t opt_number(kvState* L, int index, int32_t def) {
    return vm_get_top(L) >= index ? number_arg(L, index) : def;
}

// A missing colour becomes 0, which is black with no transparency.
uint32_t opt_colour(kvState* L, int index) {
    return vm_get_top(L) >= index ? uint32_t(arg_check_int(L, index)) : 0;
}

} // namespace

int draw_line(kvState* L) {
    rt_check_arg_count(L, 4, 7);
    const int32_t x1 = number_arg(L, 1), y1 = number_arg(L, 2);
    const int32_t x2 = number_arg(L, 3), y2 = number_arg(L, 4);
    const uint32_t colour = opt_colour(L, 5);
    const int32_t thickness = opt_number(L, 6, 1);
    // The rotation is the sole transform this command offers; the zero width and height leave the
    // size alone.
    const kvDisplayOptions options = {0, 0, opt_number(L, 7, 0), 0, 1.0, 1.0};
    return gfx_draw_line(L, nullptr, -1, nullptr, &g_draw_style, x1, y1, x2, y2, colour, thickness,
                         &options, 0);
}

int draw_box(kvState* L) {
    rt_check_arg_count(L, 4, 7);
    const int32_t x = number_arg(L, 1), y = number_arg(L, 2);
    const int32_t width = number_arg(L, 3), height = number_arg(L, 4);
    const uint32_t colour = opt_colour(L, 5);
    const int32_t round_level = opt_number(L, 6, 0);
    // A rotation other than 0 makes gfx_draw_box pass the box to the shape renderer.
    const kvDisplayOptions options = {0, 0, opt_number(L, 7, 0), 0, 1.0, 1.0};
    return gfx_draw_box(L, nullptr, -1, nullptr, &g_draw_style, x, y, width, height, colour,
                        round_level, &options, 0);
}
