// The shape renderer: rasterising one part (a filled polygon, a closed
// polyline or a line) through the software plotter, with the drawing core
// (draw_core.h) making the coverage of polygons and thick lines; and
// building the image of a shape from its shadow, edge and body,
// hard-edged or anti-aliased, with colour, gradient or texture fills and
// transparency.
//
// The drawing core is a module opened on the first part that needs it.
// When it cannot be opened, every part that needs it fails with 1000 and
// nothing of it is drawn. A coverage buffer that cannot be allocated, or
// a drawing the core reports failed, leaves that part undrawn, with no
// error.
#include "graphics/draw/draw_internal.h"

#include "graphics/brush/brush.h"
#include "graphics/draw/draw_core.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "pixel/plotter.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/host/host_modules.h"
#include "runtime/error_codes.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The core draws polylines of at most this thickness; a thicker outline
// is not drawn (its image still grows by the thickness).
constexpr int32_t kMaxPolylineThickness = 255;
// The margin of anti-aliased coverage: points move by 2, buffers grow by 5.
constexpr int32_t kAaOffset = 2;
constexpr int32_t kAaGrowth = 5;
constexpr int32_t kOpaque = 255;
const uint8_t kFull[4] = {255, 0, 0, 0};

// The drawing core, opened on first use; null when it cannot be had.
const kvDrawCore* draw_core() {
    auto entry = reinterpret_cast<kvDrawCoreEntry>(host_module_entry(HOST_MODULE_DRAW_CORE));
    return entry ? entry(KV_DRAW_CORE_VERSION) : nullptr;
}

// A part's point count, held to an outline's.
int32_t outline_count(int32_t n) {
    return std::clamp(n, 0, KV_OUTLINE_POINTS);
}

// An 8-bit coverage buffer, cleared; empty when it cannot be allocated.
struct Coverage {
    std::unique_ptr<uint8_t, decltype(&std::free)> bytes{nullptr, &std::free};
    int32_t width = 0, height = 0;

    Coverage() = default;
    Coverage(int32_t w, int32_t h) {
        // Parts lie inside images that could be allocated, so their sizes
        // are sane; only empty ones are refused here.
        if (w < 1 || h < 1) return;
        bytes.reset(static_cast<uint8_t*>(std::calloc(size_t(w) * size_t(h), 1)));
        if (bytes) width = w, height = h;
    }
    bool empty() const { return !bytes; }
    uint8_t* data() const { return bytes.get(); }
    kvDrawCanvas canvas() const { return {bytes.get(), width, height, width, 1}; }
    // A plane header over the buffer (it owns nothing).
    kvAlphaPlane plane() const {
        kvAlphaPlane p = {};
        p.bytes_per_row = uint16_t(width);
        p.planes[0] = bytes.get();
        return p;
    }
    void release() { bytes.reset(), width = 0, height = 0; }
};

// Draws the part's coverage; false when it could not be drawn.
bool draw_coverage(const kvDrawCore* core, Coverage& coverage, const kvRasterPart* p) {
    coverage = Coverage(p->width, p->height);
    if (coverage.empty()) return false;
    const kvDrawCanvas canvas = coverage.canvas();
    const int32_t kind = p->antialias ? KV_DRAW_LINE_AA : KV_DRAW_LINE_8;
    int32_t status;
    if (p->line)
        status = core->line(&canvas, p->points[0], p->points[1], p->points[2], p->points[3],
                            kFull, p->thickness, kind);
    else if (p->filled)
        status = core->fill_polygon(&canvas, p->points, outline_count(p->count), kFull,
                                    KV_DRAW_LINE_8);
    else
        status = core->polyline(&canvas, p->points, outline_count(p->count), kFull,
                                p->thickness, kind);
    if (status == 0) return true;
    coverage.release();
    return false;
}

// The outline's points moved into the anti-aliasing margin (moved holds
// an outline's worth); their count.
int32_t move_into_margin(const int32_t* points, int32_t count, int32_t* moved) {
    const int32_t n = outline_count(count);
    for (int32_t i = 0; i < 2 * n; ++i)
        moved[i] = points[i] + kAaOffset;
    return n;
}

// Fills the points, moved by the margin, anti-aliased into the canvas;
// false when it could not be drawn.
bool fill_smooth(const kvDrawCore* core, const kvDrawCanvas& canvas, const int32_t* points,
                 int32_t count) {
    int32_t moved[2 * KV_OUTLINE_POINTS];
    const int32_t n = move_into_margin(points, count, moved);
    return core->fill_polygon(&canvas, moved, n, kFull, KV_DRAW_LINE_AA) == 0;
}

// A filled anti-aliased coverage of width x height; empty when it could
// not be drawn.
Coverage smooth_coverage(const kvDrawCore* core, const int32_t* points, int32_t count,
                         int32_t width, int32_t height) {
    // Its rows become a plane's, whose row length has 16 bits.
    if (width > 0xFFFF) return Coverage();
    Coverage coverage(width, height);
    if (coverage.empty()) return Coverage();
    if (!fill_smooth(core, coverage.canvas(), points, count)) return Coverage();
    return coverage;
}

// The bitmap locks of one rasterisation.
struct Locks {
    kvBitmapLock target = {};
    kvBitmapLock texture = {};
    ~Locks() {
        if (texture.handle) os_bitmap_unlock(&texture);
        if (target.handle) os_bitmap_unlock(&target);
    }
};

// A fill image for fill styles 2 and 3: the gradient or the tiled texture
// over the rectangle.
int32_t make_fill(const kvShapeLayout* s, int32_t width, int32_t height, int32_t fx, int32_t fy,
                  int32_t fw, int32_t fh, kvBitmap** out) {
    *out = nullptr;
    kvBrush* brush = nullptr;
    if (s->fill == KV_FILL_TEXTURE)
        if (int32_t code = gfx_find_brush(s->style->texture, &brush, 0)) return code;
    kvBitmap* fill = os_bitmap_alloc(width, height);
    if (!fill) return KV_ERR_OUT_OF_MEMORY;
    if (s->fill == KV_FILL_GRADIENT)
        gfx_draw_gradient(fill, fx, fy, fw, fh, s->style->gradient_start, s->style->gradient_end,
                          s->style->gradient_angle);
    else if (brush->bitmap)
        gfx_tile_bitmap(fill, fx, fy, fw, fh, brush->bitmap, brush->width, brush->height);
    *out = fill;
    return 0;
}

struct FillOwner {
    kvBitmap* bitmap = nullptr;
    ~FillOwner() {
        if (bitmap) os_bitmap_free(bitmap);
    }
};

// The hard-edged image: shadow, edge and body rasterised in turn, each
// replacing what lies under it; 0 or the first part's error.
int32_t build_hard(const kvShapeLayout* s, kvShapeImage* image, kvBitmap* fill) {
    kvRasterTarget t = {image->bitmap, image->mask, image->alpha, s->image_width, s->image_height,
                        nullptr, 0, 0, 0, 0, 0, nullptr, KV_MASK_SET};
    kvRasterPart p = {};
    p.filled = 1;
    if (s->shadow_on) {
        p.x = s->shadow_x;
        p.y = s->shadow_y;
        p.width = s->edge_on ? s->edge_width : s->shape_width;
        p.height = s->edge_on ? s->edge_height : s->shape_height;
        p.points = s->edge_on ? s->edge_points : s->shape_points;
        p.count = s->edge_on ? s->edge_count : s->shape_count;
        p.colour = s->shadow_colour;
        p.opacity = kOpaque - s->shadow_transparency;
        if (int32_t code = gfx_rasterize(&t, &p)) return code;
    }
    if (s->edge_on) {
        p.x = s->edge_x;
        p.y = s->edge_y;
        p.width = s->edge_width;
        p.height = s->edge_height;
        p.points = s->edge_points;
        p.count = s->edge_count;
        p.colour = s->edge_colour;
        p.opacity = kOpaque - s->edge_transparency;
        if (int32_t code = gfx_rasterize(&t, &p)) return code;
    }
    t.texture = fill;
    p.x = s->shape_x;
    p.y = s->shape_y;
    p.width = s->shape_width;
    p.height = s->shape_height;
    p.points = s->shape_points;
    p.count = s->shape_count;
    p.colour = s->colour;
    p.opacity = kOpaque - s->transparency;
    p.filled = s->fill != KV_FILL_NONE;
    p.thickness = s->thickness;
    return gfx_rasterize(&t, &p);
}

// The anti-aliased image of a filled shape: coverage buffers of the body
// and the edge, painted part by part and merged into the alpha plane; 0 or
// 1000 when the drawing core cannot be had.
int32_t build_smooth(const kvShapeLayout* s, kvShapeImage* image, kvBitmap* fill) {
    const kvDrawCore* core = draw_core();
    if (!core) return KV_ERR_OUT_OF_MEMORY;
    const int32_t iw = s->image_width, ih = s->image_height;
    const int32_t sw = s->shape_width + kAaGrowth, sh = s->shape_height + kAaGrowth;
    if (!s->edge_on && !s->shadow_on && !s->transparency && s->shape_x == 0 && s->shape_y == 0 &&
        sw == iw && sh == ih) {
        // An opaque body alone fills the image: its coverage copied into the
        // cleared alpha plane is the plane itself, so the core draws there.
        const kvDrawCanvas plane = {image->alpha->planes[0], iw, ih, image->alpha->bytes_per_row,
                                    1};
        if (!fill_smooth(core, plane, s->shape_points, s->shape_count)) return 0;
        // Painted hard through its coverage; a plain colour may as well
        // fill the whole bitmap, whose other pixels the plane hides.
        if (fill)
            gfx_paint_alpha_clipped(image->alpha, 0, 0, image->bitmap, 0, 0, iw, ih, iw, ih, iw,
                                    ih, s->colour, 0, nullptr, 0, nullptr, 0, fill);
        else
            os_bitmap_fill_rect(image->bitmap, 0, 0, iw, ih, s->colour);
        return 0;
    }
    const int32_t ew = s->edge_width + kAaGrowth, eh = s->edge_height + kAaGrowth;
    const Coverage body = smooth_coverage(core, s->shape_points, s->shape_count, sw, sh);
    const Coverage edge =
        s->edge_on ? smooth_coverage(core, s->edge_points, s->edge_count, ew, eh) : Coverage();
    kvBitmap* b = image->bitmap;
    kvAlphaPlane* a = image->alpha;
    kvAlphaPlane body_plane = body.plane(), edge_plane = edge.plane();

    auto paint = [&](kvAlphaPlane* cov, int32_t w, int32_t h, int32_t x, int32_t y, uint32_t colour,
                     int32_t mode, int32_t scale, kvBitmap* texture) {
        gfx_paint_alpha_clipped(cov, 0, 0, b, x, y, w, h, w, h, iw, ih, colour, mode, a, scale,
                                nullptr, 0, texture);
    };
    // Alpha modes of the byte combiner: copy, 255 - coverage, scaled.
    constexpr int32_t kCopy = 1, kComplement = 2, kScaled = 4;
    auto alpha = [&](kvAlphaPlane* cov, int32_t w, int32_t h, int32_t x, int32_t y, int32_t mode,
                     int32_t value) {
        gfx_copy_alpha_rect(cov, 0, 0, a, x, y, w, h, w, h, iw, ih, mode, value);
    };
    // A part painted hard with its coverage put into the alpha plane.
    auto hard_part = [&](kvAlphaPlane* cov, int32_t w, int32_t h, int32_t x, int32_t y,
                         uint32_t colour, int32_t transparency, kvBitmap* texture) {
        if (transparency)
            alpha(cov, w, h, x, y, kScaled, kOpaque - transparency);
        else
            alpha(cov, w, h, x, y, kCopy, 0);
        paint(cov, w, h, x, y, colour, 0, 0, texture);
    };

    if (s->shadow_on && (s->edge_on ? !edge.empty() : !body.empty())) {
        kvAlphaPlane* cov = s->edge_on ? &edge_plane : &body_plane;
        const int32_t w = s->edge_on ? ew : sw, h = s->edge_on ? eh : sh;
        hard_part(cov, w, h, s->shadow_x, s->shadow_y, s->shadow_colour, s->shadow_transparency,
                  nullptr);
    }
    if (s->edge_on && !edge.empty()) {
        if (s->shadow_on)
            paint(&edge_plane, ew, eh, s->edge_x, s->edge_y, s->edge_colour, 2,
                  kOpaque - s->edge_transparency, nullptr);
        else
            hard_part(&edge_plane, ew, eh, s->edge_x, s->edge_y, s->edge_colour,
                      s->edge_transparency, nullptr);
    }
    if (body.empty()) return 0;
    const int32_t x = s->shape_x, y = s->shape_y, t = s->transparency;
    if (!s->edge_on && !s->shadow_on) {
        hard_part(&body_plane, sw, sh, x, y, s->colour, t, fill);
    } else if (t == 0 && s->edge_on && s->edge_transparency == 0) {
        paint(&body_plane, sw, sh, x, y, s->colour, 1, 0, fill);
    } else if (t == 0) {
        if (s->edge_on) alpha(&body_plane, sw, sh, x, y, kComplement, 0);
        paint(&body_plane, sw, sh, x, y, s->colour, 2, kOpaque, fill);
    } else {
        alpha(&body_plane, sw, sh, x, y, kComplement, 0);
        if (t != kOpaque) paint(&body_plane, sw, sh, x, y, s->colour, 2, kOpaque - t, fill);
    }
    return 0;
}

} // namespace

namespace {

// The plotter over the target, painting the part's colour at its opacity:
// false when a bitmap cannot be locked.
bool plot_context(const kvRasterTarget* target, const kvRasterPart* part, Locks* locks,
                  kvPlotContext* out) {
    kvPlotContext c = {};
    c.dst_width = target->width;
    c.dst_height = target->height;
    if (target->bitmap) {
        if (!os_bitmap_lock(target->bitmap, &locks->target)) return false;
        const kvBitmapLock& l = locks->target;
        c.pixels = l.base;
        c.row_length = l.row_length;
        c.bytes_per_pixel = l.bytes_per_pixel;
        c.format = kvPixelFormat(l.format);
        c.dst_width = std::min(c.dst_width, l.width);
        c.dst_height = std::min(c.dst_height, l.height);
    }
    if (target->texture) {
        if (!os_bitmap_lock(target->texture, &locks->texture)) return false;
        if (locks->texture.bytes_per_pixel == c.bytes_per_pixel) {
            c.texture = locks->texture.base;
            c.texture_row_length = locks->texture.row_length;
        }
    }
    if (target->mask) {
        c.mask = target->mask->planes[0];
        c.mask_bytes_per_row = target->mask->bytes_per_row;
    }
    if (target->alpha) {
        c.alpha = target->alpha->planes[0];
        c.alpha_bytes_per_row = target->alpha->bytes_per_row;
    }
    c.line_width = 1;
    const uint32_t rgb = part->colour & 0xFFFFFF;
    c.colour = rgb;
    c.native_colour = gfx_rgb_to_pixel(rgb, c.format);
    c.red = int32_t(rgb >> 16) & 0xFF;
    c.green = int32_t(rgb >> 8) & 0xFF;
    c.blue = int32_t(rgb) & 0xFF;
    if (c.bytes_per_pixel == 2) {
        // The channels of the colour's 5-6-5 form.
        c.red &= 0xF8;
        c.green &= 0xFC;
        c.blue &= 0xF8;
    }
    c.current_alpha = c.base_alpha = std::clamp(part->opacity, 0, kOpaque);
    if (target->clip) {
        c.clip = 1;
        c.clip_left = target->clip_x;
        c.clip_top = target->clip_y;
        c.clip_width = target->clip_width;
        c.clip_height = target->clip_height;
        if (target->clip_mask) {
            c.clip_mask = target->clip_mask->planes[0];
            c.clip_mask_bytes_per_row = target->clip_mask->bytes_per_row;
        }
    }
    c.mask_mode = target->mask_mode;
    *out = c;
    return true;
}

// A hard polygon or polyline whose whole box lies inside the target and
// its clip, painted opaque into plain pixels (no mask, alpha plane,
// texture or clip mask): the core draws the colour straight into the
// target. Its coverage buffer would be the same size as the box and set
// the same pixels, so the result is the same without the buffer. False
// when the part does not qualify.
bool draw_straight(const kvDrawCore* core, const kvPlotContext& c, const kvRasterPart* p) {
    if (p->line || p->antialias || !c.pixels || c.texture || c.mask || c.alpha ||
        c.current_alpha != kOpaque || (c.clip && c.clip_mask))
        return false;
    const int32_t bpp = c.bytes_per_pixel;
    if (bpp < 2 || bpp > 4 || p->width < 1 || p->height < 1) return false;
    int64_t left = 0, top = 0, right = c.dst_width, bottom = c.dst_height;
    if (c.clip) {
        left = std::max<int64_t>(left, c.clip_left);
        top = std::max<int64_t>(top, c.clip_top);
        right = std::min<int64_t>(right, int64_t(c.clip_left) + c.clip_width);
        bottom = std::min<int64_t>(bottom, int64_t(c.clip_top) + c.clip_height);
    }
    if (p->x < left || p->y < top || int64_t(p->x) + p->width > right ||
        int64_t(p->y) + p->height > bottom)
        return false;
    uint8_t bytes[4] = {};
    pix_colour_bytes(&c, bytes);
    uint8_t* corner = c.pixels + (int64_t(p->y) * c.row_length + p->x) * bpp;
    const kvDrawCanvas box = {corner, p->width, p->height, c.row_length * bpp, bpp};
    // A failed drawing leaves the part undrawn, as a failed buffer would.
    if (p->filled)
        core->fill_polygon(&box, p->points, outline_count(p->count), bytes, KV_DRAW_LINE_8);
    else
        core->polyline(&box, p->points, outline_count(p->count), bytes, p->thickness,
                       KV_DRAW_LINE_8);
    return true;
}

} // namespace

int32_t gfx_rasterize(const kvRasterTarget* target, const kvRasterPart* part) {
    if (!part->line && !part->filled && part->thickness > kMaxPolylineThickness) return 0;
    // Thin lines are the plotter's own; everything else needs the core.
    const bool plotted = part->line && part->thickness <= 1;
    const kvDrawCore* core = plotted ? nullptr : draw_core();
    if (!plotted && !core) return KV_ERR_OUT_OF_MEMORY;
    Locks locks;
    kvPlotContext c;
    if (!plot_context(target, part, &locks, &c)) return 0;
    if (plotted) {
        const int32_t* p = part->points;
        if (part->antialias)
            pix_plot_line_aa(&c, part->x + p[0], part->y + p[1], part->x + p[2], part->y + p[3]);
        else
            pix_plot_line_thick(&c, part->x + p[0], part->y + p[1], part->x + p[2], part->y + p[3]);
        return 0;
    }
    if (draw_straight(core, c, part)) return 0;
    Coverage coverage;
    if (!draw_coverage(core, coverage, part)) return 0;
    pix_plot_coverage(coverage.data(), part->x, part->y, &c, part->width, part->height,
                      coverage.width, part->antialias ? 0 : 1);
    return 0;
}

int32_t gfx_paint_shape_body(const kvRasterTarget* target, const kvShapeLayout* s, int32_t x,
                             int32_t y) {
    kvRasterPart p = {};
    p.x = x + s->shape_x;
    p.y = y + s->shape_y;
    p.width = s->shape_width;
    p.height = s->shape_height;
    p.points = s->shape_points;
    p.count = std::min(s->shape_count, KV_OUTLINE_POINTS);
    p.colour = s->colour;
    p.opacity = kOpaque;
    p.filled = s->fill != KV_FILL_NONE;
    p.thickness = s->thickness;
    if (!s->antialias) return gfx_rasterize(target, &p);
    // Anti-aliased: the outline moves into the margin, the coverage is
    // blended in as the image's alpha plane would be.
    p.width += kAaGrowth;
    p.height += kAaGrowth;
    p.antialias = 1;
    if (!p.filled) {
        int32_t moved[2 * KV_OUTLINE_POINTS];
        move_into_margin(s->shape_points, p.count, moved);
        p.points = moved;
        return gfx_rasterize(target, &p);
    }
    const kvDrawCore* core = draw_core();
    if (!core) return KV_ERR_OUT_OF_MEMORY;
    Locks locks;
    kvPlotContext c;
    if (!plot_context(target, &p, &locks, &c)) return 0;
    // The fill moves the outline into the margin itself.
    const Coverage coverage = smooth_coverage(core, s->shape_points, p.count, p.width, p.height);
    if (coverage.empty()) return 0;
    pix_plot_coverage(coverage.data(), p.x, p.y, &c, p.width, p.height, coverage.width, 0);
    return 0;
}

void kvShapeImage::release() {
    if (bitmap) os_bitmap_free(bitmap);
    os_mask_free(mask);
    os_alpha_free(alpha);
    forget();
}

int32_t kvShapeImage::allocate(int32_t width, int32_t height, bool with_alpha) {
    release();
    bitmap = os_bitmap_alloc(width, height);
    if (bitmap) {
        if (with_alpha)
            alpha = os_alpha_alloc(width, height, 1);
        else
            mask = os_mask_alloc(bitmap, width, height, 1);
    }
    if (!bitmap || (!alpha && !mask)) {
        release();
        return KV_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

int32_t gfx_build_shape_image(const kvShapeLayout* s, kvShapeImage* out) {
    out->release();
    const bool smooth = s->antialias != 0;
    const bool with_alpha = smooth || s->transparency ||
                            (s->edge_on && s->edge_transparency) ||
                            (s->shadow_on && s->shadow_transparency);
    kvShapeImage image;
    if (int32_t code = image.allocate(s->image_width, s->image_height, with_alpha)) return code;
    FillOwner fill;
    if (s->fill == KV_FILL_GRADIENT || s->fill == KV_FILL_TEXTURE) {
        // Hard: an image-sized fill under the body; smooth: one of the
        // body's coverage size, filled from its origin.
        const int32_t w = smooth ? s->shape_width + kAaGrowth : s->image_width;
        const int32_t h = smooth ? s->shape_height + kAaGrowth : s->image_height;
        const int32_t fx = smooth ? 0 : s->shape_x, fy = smooth ? 0 : s->shape_y;
        const int32_t fw = smooth ? w : s->shape_width, fh = smooth ? h : s->shape_height;
        if (int32_t code = make_fill(s, w, h, fx, fy, fw, fh, &fill.bitmap)) return code;
    }
    int32_t code = 0;
    if (!smooth) {
        code = build_hard(s, &image, fill.bitmap);
    } else if (s->fill == KV_FILL_NONE) {
        kvRasterTarget t = {image.bitmap, nullptr, image.alpha, s->image_width, s->image_height,
                            nullptr, 0, 0, 0, 0, 0, nullptr, KV_MASK_SET};
        // The outline moves into the anti-aliasing margin.
        int32_t moved[2 * KV_OUTLINE_POINTS];
        const int32_t n = move_into_margin(s->shape_points, s->shape_count, moved);
        kvRasterPart p = {};
        p.x = s->shape_x;
        p.y = s->shape_y;
        p.width = s->shape_width + kAaGrowth;
        p.height = s->shape_height + kAaGrowth;
        p.points = moved;
        p.count = n;
        p.colour = s->colour;
        p.opacity = kOpaque - s->transparency;
        p.thickness = s->thickness;
        p.antialias = 1;
        code = gfx_rasterize(&t, &p);
    } else {
        code = build_smooth(s, &image, fill.bitmap);
    }
    if (code) return code;
    out->bitmap = image.bitmap;
    out->mask = image.mask;
    out->alpha = image.alpha;
    image.forget();
    return 0;
}
