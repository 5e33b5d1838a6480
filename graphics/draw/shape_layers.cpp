// Shape layers as the layers engine sees them: image states that keep the
// shape's parameters, copied and scaled for transformed images, and drawn
// again through the drawer of their kind.
#include "graphics/draw/draw_internal.h"

#include "platform/amigaos4/os_startup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kVertexBytes = 16;

// A size of the style grown or shrunk with the layer, truncated toward
// zero; the style's clamp holds it to its range afterwards.
int32_t scaled_size(int32_t value, double factor) {
    const double v = std::trunc(double(value) * factor);
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

// The polygon's box side after scaling: the extent rounded, plus one.
int32_t vertex_extent(const double* v, int32_t count, int32_t axis) {
    if (count < 1) return 1;
    double low = v[axis], high = v[axis];
    for (int32_t i = 1; i < count; ++i) {
        low = std::min(low, v[2 * i + axis]);
        high = std::max(high, v[2 * i + axis]);
    }
    const double side = double(gfx_round_even(std::min(high - low, double(INT32_MAX - 1)))) + 1;
    return int32_t(std::clamp(side, 1.0, double(INT32_MAX)));
}

} // namespace

kvLayerImage* gfx_clone_shape_image(int32_t kind, const kvLayerImage* image, double fx, double fy,
                                    int32_t* width, int32_t* height) {
    const auto* source = reinterpret_cast<const kvShapeLayerImage*>(image);
    auto* copy = static_cast<kvShapeLayerImage*>(os_alloc(sizeof(kvShapeLayerImage), 1));
    if (!copy) return nullptr;
    *copy = *source;
    copy->image.bitmap = nullptr;
    copy->image.mask = nullptr;
    copy->image.alpha = nullptr;
    kvShapeRecord& r = copy->shape;
    r.vertices = nullptr;
    if (source->shape.vertices && source->shape.vertex_count > 0) {
        const int64_t bytes = int64_t(source->shape.vertex_count) * kVertexBytes;
        r.vertices = static_cast<double*>(os_alloc(bytes, 0));
        if (!r.vertices) {
            os_free(copy);
            return nullptr;
        }
        std::memcpy(r.vertices, source->shape.vertices, size_t(bytes));
    }
    switch (kind) {
    case KV_SHAPE_LINE:
        // A line keeps its end points (its drawer scales them from the
        // options); only its thickness follows the width.
        r.thickness = std::clamp(scaled_size(r.thickness, fx), 1, KV_LINE_MAX_THICKNESS);
        return &copy->image;
    case KV_SHAPE_POLYGON:
        for (int32_t i = 0; r.vertices && i < r.vertex_count; ++i) {
            r.vertices[2 * i] *= fx;
            r.vertices[2 * i + 1] *= fy;
        }
        *width = vertex_extent(r.vertices, r.vertices ? r.vertex_count : 0, 0);
        *height = vertex_extent(r.vertices, r.vertices ? r.vertex_count : 0, 1);
        break;
    case KV_SHAPE_CIRCLE:
    case KV_SHAPE_ELLIPSE:
    case KV_SHAPE_ARC:
        // Boxes of radii are odd: 2 r + 1 around the centre pixel.
        if (*width % 2 == 0) *width += 1;
        if (*height % 2 == 0) *height += 1;
        r.rx = std::max(*width / 2, 1);
        r.ry = std::max(*height / 2, 1);
        break;
    default: break;
    }
    r.width = *width;
    r.height = *height;
    r.style.edge_size = scaled_size(r.style.edge_size, fx);
    r.style.shadow_size = scaled_size(r.style.shadow_size, fx);
    r.style.outline_thickness = scaled_size(r.style.outline_thickness, fx);
    gfx_clamp_draw_style(&r.style);
    return &copy->image;
}

int32_t gfx_draw_shape_layer(kvState* L, int32_t kind, kvLayer* target, int32_t position,
                             const kvLayerImage* image, kvLayerRect* rect,
                             const kvDisplayOptions* options, int32_t flags) {
    const kvShapeRecord& r = reinterpret_cast<const kvShapeLayerImage*>(image)->shape;
    // The image state's place is where the layer stands now: a moved
    // layer moves its shape, a line both of its end points.
    const int32_t x = image->x, y = image->y;
    kvLayer* layer = (flags & GFX_DRAW_RECREATE) ? nullptr : target;
    if (!(flags & GFX_DRAW_RECREATE)) position = -1;
    switch (kind) {
    case KV_SHAPE_BOX:
        return gfx_draw_box(L, layer, position, rect, &r.style, x, y, r.width, r.height, r.colour,
                            r.round_level, options, flags);
    case KV_SHAPE_CIRCLE:
    case KV_SHAPE_ELLIPSE:
        return gfx_draw_ellipse(L, layer, position, rect, &r.style, kind, x, y, r.rx, r.ry,
                                r.colour, options, flags);
    case KV_SHAPE_LINE: {
        const int64_t dx = int64_t(x) - r.x, dy = int64_t(y) - r.y;
        const auto moved = [](int64_t v) {
            return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        };
        return gfx_draw_line(L, layer, position, rect, &r.style, x, y, moved(r.x2 + dx),
                             moved(r.y2 + dy), r.colour, r.thickness, options, flags);
    }
    case KV_SHAPE_POLYGON:
        return gfx_draw_polygon(L, layer, position, rect, &r.style, x, y, r.width, r.height,
                                r.vertices, r.vertex_count, r.colour, options, flags);
    case KV_SHAPE_ARC:
        return gfx_draw_arc(L, layer, position, rect, &r.style, x, y, r.rx, r.ry, r.start_angle,
                            r.end_angle, r.colour, r.clockwise, options, flags);
    default: return 0;
    }
}
