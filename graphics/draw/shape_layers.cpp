// Shape layers as the layers engine sees them: image states that keep the
// shape's parameters, copied and scaled for transformed images, and drawn
// again through the drawer of their kind.
#include "graphics/draw/draw.h"

#include "platform/amigaos4/os_startup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kVertexBytes = 16;

int32_t scaled(int32_t value, double factor) {
    const double v = std::nearbyint(double(value) * factor);
    return int32_t(std::clamp(v, 1.0, double(INT32_MAX)));
}

} // namespace

kvLayerImage* gfx_clone_shape_image(const kvLayerImage* image, double fx, double fy) {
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
    if (fx == 1.0 && fy == 1.0) return &copy->image;
    // The box and the radii grow with the factors; the vertices too, and
    // their box is measured again the way the vertex reader measures it.
    r.width = scaled(r.width, fx);
    r.height = scaled(r.height, fy);
    if (r.rx) r.rx = scaled(r.rx, fx);
    if (r.ry) r.ry = scaled(r.ry, fy);
    if (r.vertices) {
        double hx = 0, hy = 0;
        for (int32_t i = 0; i < r.vertex_count; ++i) {
            r.vertices[2 * i] *= fx;
            r.vertices[2 * i + 1] *= fy;
            hx = std::max(hx, r.vertices[2 * i]);
            hy = std::max(hy, r.vertices[2 * i + 1]);
        }
        r.width = int32_t(std::min(std::nearbyint(hx), double(INT32_MAX - 1))) + 1;
        r.height = int32_t(std::min(std::nearbyint(hy), double(INT32_MAX - 1))) + 1;
    }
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
