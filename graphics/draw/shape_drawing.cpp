// Shapes drawn through their image: the frames of a shape, its edge and
// its shadow laid out in one image of exactly the needed size; the end
// every drawer shares (the image into the output, the shape layer); and
// the commands Circle, Ellipse, Arc and Polygon with their drawers.
#include "graphics/draw/draw_internal.h"

#include "engine/vm.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Anti-aliasing makes the image 5 pixels larger and puts its corner 2 pixels further left and up,
// which leaves 3 pixels on the far sides.
constexpr int32_t kAaMove = 2;
constexpr int32_t kAaGrowth = 5;
// Two doubles, x and y, make one vertex.
constexpr int32_t kVertexBytes = 16;

// Saturates at the 32-bit limits, so a shape placed far away does not wrap round into view.
int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A frame: its origin relative to the shape's position and its size.
struct Frame {
    // The origin is 64-bit because offsets of edge, rotation and outline are added to it step by
    // step.
    int64_t x = 0, y = 0;
    int32_t width = 0, height = 0;
};

// Rounds double points into integer ones.
void round_points(const double* in, int32_t count, int32_t* out) {
    // The coordinates lie as x, y pairs, hence twice the count.
    for (int32_t i = 0; i < 2 * count; ++i)
        out[i] = gfx_round_even(in[i]);
}

// Moves the points so their smallest x and y are 0: the amounts and the
// bounding size.
void rebase(int32_t* points, int32_t count, int32_t* min_x, int32_t* min_y, int32_t* width,
            int32_t* height) {
    // The size counts both border pixels: (3, 5) and (10, 9) become (0, 0) and (7, 4), with
    // minimum 3, 5 and size 8 x 5.
    int32_t lx = INT32_MAX, ly = INT32_MAX, hx = INT32_MIN, hy = INT32_MIN;
    for (int32_t i = 0; i < count; ++i) {
        lx = std::min(lx, points[2 * i]);
        hx = std::max(hx, points[2 * i]);
        ly = std::min(ly, points[2 * i + 1]);
        hy = std::max(hy, points[2 * i + 1]);
    }
    // Without points the start values would give a senseless size; zeros make it a 1 x 1 box at 0,
    // 0.
    if (count < 1) lx = ly = hx = hy = 0;
    for (int32_t i = 0; i < count; ++i) {
        points[2 * i] -= lx;
        points[2 * i + 1] -= ly;
    }
    *min_x = lx;
    *min_y = ly;
    *width = hx - lx + 1;
    *height = hy - ly + 1;
}

// What is taken off the points is added to the frame's origin, so origin plus point names the same
// pixel as before. The frame's size is replaced by that of the points.
void rebase_frame(int32_t* points, int32_t count, Frame* f) {
    int32_t mx = 0, my = 0;
    rebase(points, count, &mx, &my, &f->width, &f->height);
    f->x += mx;
    f->y += my;
}

// Null options or three zeros mean that the layers engine has nothing to transform and the image
// can be built here.
bool asks_transform(const kvDisplayOptions* o) {
    return o && (o->width || o->height || o->rotate);
}

// A copy of the record (and a polygon's vertices) that a shape layer owns.
int32_t add_shape_layer(kvState* L, const kvShapeOutput* out, kvShapeImage* image, int32_t flags) {
    // The record is copied because the caller's lives on the stack and its vertices belong to the
    // caller, while the layer outlives the call.
    auto* state = static_cast<kvShapeLayerImage*>(os_alloc(sizeof(kvShapeLayerImage), 1));
    if (!state) return KV_ERR_OUT_OF_MEMORY;
    state->shape = *out->record;
    // The struct copy also took over the caller's vertex pointer. It is cleared until there is a
    // copy of the layer's own, so the two are not freed twice.
    state->shape.vertices = nullptr;
    if (out->record->vertices && out->record->vertex_count > 0) {
        const int64_t bytes = int64_t(out->record->vertex_count) * kVertexBytes;
        state->shape.vertices = static_cast<double*>(os_alloc(bytes, 0));
        if (!state->shape.vertices) {
            // Nothing has been taken from the image yet at this point, so freeing the state is
            // enough and the caller's image still owns its planes.
            os_free(state);
            return KV_ERR_OUT_OF_MEMORY;
        }
        std::memcpy(state->shape.vertices, out->record->vertices, size_t(bytes));
    }
    // The requested place is the shape's box (a line's first end point and
    // its extent); the drawn one is the image's, margins included.
    kvLayerImage& head = state->image;
    head.x = out->record->x;
    head.y = out->record->y;
    head.width = out->record->width;
    head.height = out->record->height;
    head.drawn_x = out->x;
    head.drawn_y = out->y;
    head.drawn_width = out->width;
    head.drawn_height = out->height;
    // A recreated layer goes back to its old position in the stack; otherwise -1 is passed.
    const int32_t at = (flags & GFX_DRAW_RECREATE) ? out->position : -1;
    // The planes are read out before forget() makes the image give them up; after that the new
    // layer holds them.
    kvBitmap* bitmap = image->bitmap;
    kvMask* mask = image->mask;
    kvAlphaPlane* alpha = image->alpha;
    image->forget();
    // The layer gets the address of the image member inside the state, which gfx_free_shape_image
    // later turns back into the whole state.
    return layer_add(L, out->kind, nullptr, out->x, out->y, out->width, out->height,
                     out->layer_options, bitmap, mask, alpha, &head, at, flags | LAYER_SCALE);
}

// A shape a script draws with layers off, with no edge, shadow,
// transparency or pattern fill, into a selected brush or the unscaled
// display, is painted straight into the target's pixels: the pixels its
// image blitted there would give, without the image, with the painting's
// code in *code. False when it must take the image's road (a shaped clip
// region, a displayed sprite in the way, another output).
bool paint_directly(const kvShapeStyle& st, const kvShapeOutput& out,
                    const kvShapeLayout& layout, int32_t* code) {
    // The style tests come first because they are cheap and keep away everything that needs
    // blending, several frames or a pattern.
    const kvOutputState& o = g_output_state;
    if (o.layers_enabled || st.edge_on || st.shadow_on || st.transparency ||
        (st.fill != KV_FILL_COLOR && st.fill != KV_FILL_NONE))
        return false;
    const bool display = o.output_kind == KV_OUTPUT_DISPLAY;
    kvBitmap* bitmap = nullptr;
    if (o.output_kind == KV_OUTPUT_BRUSH)
        bitmap = static_cast<kvBitmap*>(o.output_bitmap);
    else if (display && !gfx_display_scaling())
        bitmap = g_display_bitmap;
    // Still null for a mask, an alpha channel, a BGPic or a scaled display, all of which take the
    // image.
    if (!bitmap) return false;
    const kvClipRect clip = gfx_output_clip();
    // A displayed sprite is tested against the full image box before painting, so a false result
    // leaves the target untouched.
    if (clip.shape || gfx_sprite_overlaps(out.x, out.y, out.width, out.height)) return false;
    // Only a shape wholly inside the clip: its coverage is never larger
    // than the target, and one partly outside keeps the image's road with
    // its refusal of images too large to be made.
    if (out.x < clip.x || out.y < clip.y ||
        int64_t(out.x) + out.width > int64_t(clip.x) + clip.width ||
        int64_t(out.y) + out.height > int64_t(clip.y) + clip.height)
        return false;
    // The target is described with the clip, and the shape is painted at its place in the output,
    // where an image would start at 0, 0.
    kvRasterTarget t = gfx_output_raster_target(clip);
    t.bitmap = bitmap;
    *code = gfx_paint_shape_body(&t, &layout, out.x, out.y);
    // The window shows what changed, as the blit would show it.
    if (display && !*code) os_blit(g_display_bitmap, out.x, out.y, nullptr, out.x, out.y, out.width, out.height, 1);
    // True even when painting failed, so that the caller returns the code and does not draw the
    // shape a second time.
    return true;
}

} // namespace

// Frees a shape layer's state with its planes and vertex copy. A null pointer is accepted.
void gfx_free_shape_image(kvLayerImage* image) {
    if (!image) return;
    // The cast back to the whole state works as long as the image is the first member of
    // kvShapeLayerImage, since add_shape_layer handed out that member's address.
    auto* state = reinterpret_cast<kvShapeLayerImage*>(image);
    if (image->bitmap) os_bitmap_free(image->bitmap);
    os_mask_free(image->mask);
    os_alpha_free(image->alpha);
    os_free(state->shape.vertices);
    os_free(state);
}

// Takes one of two ways: with a geometry or rerender flag it updates an existing layer, otherwise
// it draws the image, adds a layer, or does both. Planes that a layer takes over are forgotten by
// the image.
int32_t gfx_output_shape(kvState* L, const kvShapeOutput* out, kvShapeImage* image,
                         int32_t flags) {
    if (flags & (GFX_DRAW_GEOMETRY_ONLY | GFX_DRAW_RERENDER)) {
        // Planes go to the layer when pixels were wanted and built. In the other cases the layer
        // gets its new geometry with null planes.
        const bool hands_over = !(flags & GFX_DRAW_GEOMETRY_ONLY) && image->built();
        layer_set_geometry(out->layer, out->rect, out->x, out->y, out->width, out->height,
                           hands_over ? image->bitmap : nullptr, hands_over ? image->mask : nullptr,
                           hands_over ? image->alpha : nullptr, flags);
        // The layer holds the planes now; without this the image would still count them as its
        // own.
        if (hands_over) image->forget();
        return 0;
    }
    const kvOutputState& o = g_output_state;
    // Scaling counts just when one of the factors differs from 1.0; a display scaled 1:1 is
    // treated like an unscaled one.
    const bool scaled_display = o.output_kind == KV_OUTPUT_DISPLAY && gfx_layer_scaling() &&
                                (o.x_factor != 1.0 || o.y_factor != 1.0);
    // A selected BGPic (layers only) and the scaled display get the shape
    // as a layer alone.
    const bool blit = image->built() && !(flags & GFX_DRAW_RECREATE) &&
                      o.output_kind != KV_OUTPUT_BGPIC && !(o.layers_enabled && scaled_display);
    // Without layers (or into a selected brush, where no layer is kept)
    // the image goes into the output.
    const bool into_output = blit && (!o.layers_enabled || gfx_output_is_brush());
    // A shape outside the output needs no blit, but the code goes on, since with layers enabled it
    // still has to be added.
    if (into_output && gfx_rect_meets_output(out->x, out->y, out->width, out->height)) {
        const kvBGPic* bgpic = g_current_bgpic;
        gfx_blit_output(image->bitmap, 0, 0, o.output_bitmap, out->x, out->y, out->width,
                        out->height, out->width, out->height, bgpic ? bgpic->unscaled_width : 0,
                        bgpic ? bgpic->unscaled_height : 0, GFX_BLIT_PERMANENT | GFX_BLIT_LAYERS,
                        image->mask, image->alpha);
    }
    if (!o.layers_enabled) return 0;
    // With layers the layer takes the image first, and the display then
    // shows the area as the stack composes it, the layers above on top.
    const int32_t code = add_shape_layer(L, out, image, flags);
    // Skipped when the layer could not be added, when the pixels already went into the output, and
    // for a recreated layer, a BGPic or a scaled display, for which blit is false.
    if (code == 0 && blit && !into_output)
        layer_redraw_display_rect(out->x, out->y, out->width, out->height);
    return code;
}

// Lays out shape, edge and shadow as frames relative to the shape's position, sums them into one
// image box, and then paints directly or builds the image. The steps build on each other: shape
// frame, edge frame, shadow, margins.
int32_t gfx_draw_shape(kvState* L, const kvShapeRequest* r, int32_t flags) {
    // The points of shape and edge are kept in the shared g_draw_buffers until the image is
    // painted, so no second shape may be laid out in between.
    if (!gfx_draw_buffers_ready()) return KV_ERR_OUT_OF_MEMORY;
    if (int32_t code = gfx_prepare_draw_target()) return code;
    if (r->width < 1 || r->height < 1) return KV_ERR_WRONG_USAGE;
    const kvShapeStyle st = gfx_shape_style(r->style, r->colour);
    const int32_t rotation = r->options ? r->options->rotate : 0;
    const int32_t w = r->width, h = r->height;
    const int32_t e = st.edge_on ? st.edge_size : 0;
    // The outline thickness counts for an unfilled shape; a filled one uses 1, which adds no
    // margin further down.
    const int32_t t = st.fill == KV_FILL_NONE ? r->style->outline_thickness : 1;
    // Every frame with its margins must stay below the side limit.
    if (int64_t(std::max(w, h)) + 2 * int64_t(e) + KV_DRAW_MAX_EFFECT_SIZE + kAaGrowth + int64_t(t) >
        KV_MAX_SHAPE_SIDE)
        return KV_ERR_OUT_OF_MEMORY;
    // Resolved with the plain size, without edge, shadow or rotation, so these do not change where
    // the shape itself is placed.
    const int32_t x = gfx_resolve_x(r->x, w, 0), y = gfx_resolve_y(r->y, h, 0);

    // Holds the shape as requested, with its resolved position but before rotation and margins, so
    // that a layer can draw it again from this.
    kvShapeRecord record = {};
    record.x = x;
    record.y = y;
    record.width = w;
    record.height = h;
    record.style = *r->style;
    record.colour = r->colour;
    // Fields that do not belong to the kind are set to 0, so a layer's record holds no stray
    // values from the request.
    record.round_level = r->kind == KV_SHAPE_BOX ? r->round_level : 0;
    record.rx = r->rx;
    record.ry = r->ry;
    record.start_angle = r->start_angle;
    record.end_angle = r->end_angle;
    record.clockwise = r->kind == KV_SHAPE_ARC ? r->clockwise : 0;
    // The record just borrows the vertices; add_shape_layer makes the copy that lasts.
    record.vertices = const_cast<double*>(r->vertices);
    record.vertex_count = r->kind == KV_SHAPE_POLYGON ? r->vertex_count : 0;

    // The shape's outline and frame. Rounded boxes, circles, ellipses and
    // arcs are turned by their generator; plain boxes and polygons by the
    // rotation formula.
    const bool generated = r->kind != KV_SHAPE_POLYGON && !(r->kind == KV_SHAPE_BOX && r->round_level <= 0);
    // A polygon with an edge turns about the centre of the edge's frame, which is not known yet,
    // so its rotation waits for the edge block.
    const bool polygon_edge = r->kind == KV_SHAPE_POLYGON && st.edge_on;
    double* outline = g_draw_buffers.outline;
    int32_t* shape = g_draw_buffers.shape_points;
    const int32_t shape_count = gfx_shape_outline(r, w, h, rotation, outline);
    // The double outline stays in its buffer for the polygon edge, while the painting works with
    // these rounded points.
    round_points(outline, shape_count, shape);
    Frame sf;
    // Without rotation the frame is the requested size at offset 0, 0, not a box measured from the
    // points.
    sf.width = w;
    sf.height = h;
    // The points are turned already, so just their new bounding box is needed. Its corner can lie
    // left of or above the shape's position.
    if (rotation && generated) {
        rebase_frame(shape, shape_count, &sf);
    } else if (rotation && !polygon_edge) {
        int32_t mx = 0, my = 0;
        // Turns the points within the w x h box and reports how far the corner moved and how large
        // the new frame is.
        gfx_rotate_points(rotation, w, h, shape, shape_count, 1, &mx, &my, &sf.width, &sf.height);
        sf.x = mx;
        sf.y = my;
    }

    // The edge: the outline of the grown box, or the mitred offset of a
    // polygon's outline.
    int32_t* edge = g_draw_buffers.edge_points;
    int32_t edge_count = 0;
    Frame ef;
    if (st.edge_on) {
        if (r->kind == KV_SHAPE_POLYGON) {
            // The offset outline overwrites the shape's outline in the same buffer. That is
            // possible because the rounded shape points were taken from it before.
            edge_count = gfx_polygon_edge(outline, shape_count, e, outline);
            round_points(outline, edge_count, edge);
            rebase_frame(edge, edge_count, &ef);
            if (rotation) {
                // The shape turns with its edge, about the edge frame's centre.
                const int32_t cw = ef.width, ch = ef.height;
                // The old origin is kept because ef is changed below, while the shape's points
                // still have to be brought into the unturned edge frame.
                const int64_t ox = ef.x, oy = ef.y;
                int32_t mx = 0, my = 0;
                // The edge is turned first; its shift mx, my is then applied to the shape's points
                // too, so both stay in the same relation.
                gfx_rotate_points(rotation, cw, ch, edge, edge_count, 1, &mx, &my, &ef.width,
                                  &ef.height);
                ef.x += mx;
                ef.y += my;
                for (int32_t i = 0; i < shape_count; ++i) {
                    // Each point is taken into the edge frame, turned about the same centre as the
                    // edge, and moved by the edge's shift. It ends up relative to the turned edge
                    // frame.
                    int32_t px = shape[2 * i] - int32_t(ox), py = shape[2 * i + 1] - int32_t(oy);
                    gfx_rotate_point(rotation, cw / 2, ch / 2, &px, &py);
                    shape[2 * i] = px - mx;
                    shape[2 * i + 1] = py - my;
                }
                // The shape's points now count from the edge frame's corner, so the shape frame
                // starts from that origin; rebase_frame then adds the shape's own distance and
                // measures its size.
                sf = ef;
                rebase_frame(shape, shape_count, &sf);
            }
        } else {
            // The edge of other shapes is the same shape, larger by e on all sides. A circle of
            // radius 10 is 21 wide; with an edge of 2 the copy is 25 wide and starts at -2, -2.
            kvShapeRequest grown = *r;
            grown.width = w + 2 * e;
            grown.height = h + 2 * e;
            edge_count = gfx_shape_outline(&grown, grown.width, grown.height, rotation, outline);
            round_points(outline, edge_count, edge);
            ef.x = -e;
            ef.y = -e;
            // As with the shape itself, a plain box must be turned here, while a generated outline
            // is turned already and just needs its frame measured.
            if (rotation && !generated) {
                int32_t mx = 0, my = 0;
                gfx_rotate_points(rotation, grown.width, grown.height, edge, edge_count, 1, &mx,
                                  &my, &ef.width, &ef.height);
                ef.x += mx;
                ef.y += my;
            } else {
                rebase_frame(edge, edge_count, &ef);
            }
        }
    }

    // The shadow around the frame, then the margins of anti-aliasing and
    // of a thick outline.
    const Frame& frame = st.edge_on ? ef : sf;
    const kvShadowPlacement sp = gfx_place_shadow(frame.width, frame.height, st.shadow_on,
                                                  st.shadow_size, st.shadow_direction);
    // Where the image's corner lies relative to the shape's position: the frame's corner, less the
    // room a shadow takes on the left or top.
    int64_t image_x = frame.x - sp.move_x, image_y = frame.y - sp.move_y;
    int64_t image_w = sp.width, image_h = sp.height;
    // The shape's corner within the image. With an edge of 3 and no rotation sf.x is 0 and ef.x is
    // -3, so the shape lies 3 pixels inside the frame.
    int64_t shape_x = sp.frame_x + (st.edge_on ? sf.x - ef.x : 0);
    int64_t shape_y = sp.frame_y + (st.edge_on ? sf.y - ef.y : 0);
    int32_t shape_w = sf.width, shape_h = sf.height;
    // Changes the image's size and corner alone; the places of shape, edge and shadow in the
    // layout are passed on without this margin.
    if (st.antialias) {
        image_w += kAaGrowth;
        image_h += kAaGrowth;
        image_x -= kAaMove;
        image_y -= kAaMove;
    }
    // An outline of thickness 4 reaches past its points, so the points move in by 2, the image's
    // corner moves out by 2 and the size grows by 4. The two shifts cancel out and the outline
    // stays where it was.
    if (st.fill == KV_FILL_NONE && t > 1) {
        image_w += t;
        image_h += t;
        shape_w += t;
        shape_h += t;
        for (int32_t i = 0; i < 2 * shape_count; ++i)
            shape[i] += t >> 1;
        image_x -= t >> 1;
        image_y -= t >> 1;
    }
    // Needed after the first check as well, because that one uses the unturned size, and rotation
    // can make the frame larger.
    if (image_w > KV_MAX_SHAPE_SIDE || image_h > KV_MAX_SHAPE_SIDE) return KV_ERR_OUT_OF_MEMORY;

    kvShapeOutput out = {};
    out.kind = r->kind;
    out.record = &record;
    // The sum is made in 64 bits and then limited, since position and offset together can leave
    // the 32-bit range.
    out.x = clamp32(int64_t(x) + image_x);
    out.y = clamp32(int64_t(y) + image_y);
    out.width = int32_t(image_w);
    out.height = int32_t(image_h);
    out.layer_options = r->options;
    out.layer = r->layer;
    out.rect = r->rect;
    out.position = r->position;

    const kvOutputState& o = g_output_state;
    // The layers engine makes the image itself when it has to scale or rotate, unless the rerender
    // flag asks for it here.
    const bool engine_builds = o.layers_enabled && asks_transform(r->options);
    bool build = !(flags & GFX_DRAW_GEOMETRY_ONLY) && !engine_builds;
    if (flags & GFX_DRAW_RERENDER) build = true;
    // Nothing to see and nothing kept: a shape wholly outside the output.
    if (!o.layers_enabled && !flags &&
        !gfx_rect_meets_output(out.x, out.y, out.width, out.height))
        return 0;

    // Stays empty when nothing is built; gfx_output_shape tests built() and then passes null
    // planes or skips the blit.
    kvShapeImage image;
    if (build) {
        // The layout borrows the point buffers and the style, so it is good just for the painting
        // that follows here.
        kvShapeLayout layout = {};
        layout.image_width = out.width;
        layout.image_height = out.height;
        layout.shape_points = shape;
        layout.shape_count = shape_count;
        layout.shape_x = int32_t(shape_x);
        layout.shape_y = int32_t(shape_y);
        layout.shape_width = shape_w;
        layout.shape_height = shape_h;
        // Without an edge the count is 0 and the edge's size is 0 x 0, and edge_on tells the
        // painter so.
        layout.edge_points = edge;
        layout.edge_count = edge_count;
        layout.edge_x = sp.frame_x;
        layout.edge_y = sp.frame_y;
        layout.edge_width = ef.width;
        layout.edge_height = ef.height;
        layout.shadow_x = sp.shadow_x;
        layout.shadow_y = sp.shadow_y;
        layout.fill = st.fill;
        layout.edge_on = st.edge_on;
        layout.shadow_on = st.shadow_on;
        layout.antialias = st.antialias;
        layout.colour = st.colour;
        layout.transparency = st.transparency;
        layout.edge_colour = st.edge_colour;
        layout.edge_transparency = st.edge_transparency;
        layout.shadow_colour = st.shadow_colour;
        layout.shadow_transparency = st.shadow_transparency;
        layout.thickness = t;
        layout.style = r->style;
        int32_t painted = 0;
        // Tried for plain calls alone, as flags mean that a layer waits for the result. When it
        // paints, its code is the result of the whole call.
        if (!flags && paint_directly(st, out, layout, &painted)) return painted;
        if (int32_t code = gfx_build_shape_image(&layout, &image)) return code;
    }
    return gfx_output_shape(L, &out, &image, flags);
}

// ---- Drawers -------------------------------------------------------------

namespace {

// Starts from a zeroed request, so radii, angles and vertices that a kind does not use stay 0 or
// null. The drawers fill in the rest.
kvShapeRequest new_request(int32_t kind, kvLayer* layer, int32_t position, kvLayerRect* rect,
                           const kvDrawStyle* style, int32_t x, int32_t y, uint32_t colour,
                           const kvDisplayOptions* options) {
    kvShapeRequest r = {};
    r.kind = kind;
    r.x = x;
    r.y = y;
    r.colour = colour;
    r.style = style;
    r.options = options;
    r.layer = layer;
    r.rect = rect;
    r.position = position;
    return r;
}

// The box of radii: 2 r + 1, or 0 when it cannot be drawn at all.
int32_t box_of(int32_t radius) {
    // The centre pixel plus the radius on both sides: radius 10 gives 21. Doubling in 64 bits
    // keeps a huge radius from wrapping into a size that looks valid.
    const int64_t side = 2 * int64_t(radius) + 1;
    return side > KV_MAX_SHAPE_SIDE ? 0 : int32_t(side);
}

} // namespace

// Expects vertices moved to start at 0, 0, with width and height as their box, the way
// gfx_read_polygon_vertices delivers them. The vertices stay the caller's.
int32_t gfx_draw_polygon(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                         const kvDrawStyle* style, int32_t x, int32_t y, int32_t width,
                         int32_t height, const double* vertices, int32_t count, uint32_t colour,
                         const kvDisplayOptions* options, int32_t flags) {
    // Tested here because gfx_draw_shape reports sizes as KV_ERR_OUT_OF_MEMORY just after it has
    // prepared the target.
    if (width > KV_MAX_SHAPE_SIDE || height > KV_MAX_SHAPE_SIDE) return KV_ERR_OUT_OF_MEMORY;
    kvShapeRequest r =
        new_request(KV_SHAPE_POLYGON, layer, position, rect, style, x, y, colour, options);
    r.width = width;
    r.height = height;
    r.vertices = vertices;
    r.vertex_count = count;
    return gfx_draw_shape(L, &r, flags);
}

int32_t gfx_draw_arc(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                     const kvDrawStyle* style, int32_t x, int32_t y, int32_t rx, int32_t ry,
                     int32_t start, int32_t end, uint32_t colour, int32_t clockwise,
                     const kvDisplayOptions* options, int32_t flags) {
    if (rx < 1 || ry < 1 || start < 0 || end < 0) return KV_ERR_WRONG_USAGE;
    // Equal angles enclose nothing, so this is a success without drawing; 0 and 360 differ and go
    // on.
    if (start == end) return 0;
    kvShapeRequest r = new_request(KV_SHAPE_ARC, layer, position, rect, style, x, y, colour, options);
    r.rx = rx;
    r.ry = ry;
    r.width = box_of(rx);
    r.height = box_of(ry);
    // box_of gives 0 for a side over the limit; without this test gfx_draw_shape would report it
    // as wrong usage.
    if (!r.width || !r.height) return KV_ERR_OUT_OF_MEMORY;
    r.start_angle = start;
    r.end_angle = end;
    r.clockwise = clockwise;
    return gfx_draw_shape(L, &r, flags);
}

// Serves circles and ellipses alike; the kind is passed through and a circle comes with two equal
// radii.
int32_t gfx_draw_ellipse(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                         const kvDrawStyle* style, int32_t kind, int32_t x, int32_t y, int32_t rx,
                         int32_t ry, uint32_t colour, const kvDisplayOptions* options,
                         int32_t flags) {
    if (rx < 1 || ry < 1) return KV_ERR_WRONG_USAGE;
    kvShapeRequest r = new_request(kind, layer, position, rect, style, x, y, colour, options);
    r.rx = rx;
    r.ry = ry;
    r.width = box_of(rx);
    r.height = box_of(ry);
    if (!r.width || !r.height) return KV_ERR_OUT_OF_MEMORY;
    return gfx_draw_shape(L, &r, flags);
}

// Reads a flat table of x, y, x, y from index 0, closes the polygon and moves it to 0, 0. With a
// count of 0 or less it reads up to the first nil. On success the caller owns *vertices and must
// free it; on an error it stays null.
int32_t gfx_read_polygon_vertices(kvState* L, int index, int32_t count, double** vertices,
                                  int32_t* out_count, int32_t* width, int32_t* height,
                                  int32_t* min_x, int32_t* min_y) {
    *vertices = nullptr;
    // One vertex more than a polygon may have, for the closing one.
    kvOwned<double> buffer = os_alloc_owned<double>(int64_t(KV_POLYGON_MAX_VERTICES + 1) * kVertexBytes, 0);
    if (!buffer) return KV_ERR_OUT_OF_MEMORY;
    double* v = buffer.get();
    // The reader puts the stack back to this height after each entry, so a long table does not
    // fill it.
    const int top = vm_get_top(L);
    // Entry n of the table; false for the nil that ends an uncounted list.
    auto read = [&](int n, double* out, bool may_end) {
        vm_raw_get_index(L, index, n);
        if (may_end && vm_type(L, -1) == KV_TNIL) {
            vm_set_top(L, top);
            return false;
        }
        *out = arg_check_field_number(L, -1, "polygon");
        vm_set_top(L, top);
        return true;
    };
    int32_t n = 0;
    for (; count <= 0 || n < count; ++n) {
        double x = 0;
        // A nil ends the list just in the place of an x; a y is always required, so an uncounted
        // list cannot stop in the middle of a vertex.
        if (!read(2 * n, &x, count <= 0)) break;
        // Tested after the x was read, so a list of exactly the maximum can still end with nil.
        // One more vertex is an error and is not stored.
        if (n == KV_POLYGON_MAX_VERTICES) return KV_ERR_INTERNAL_LIMIT;
        v[2 * n] = x;
        read(2 * n + 1, &v[2 * n + 1], false);
    }
    // The first vertex is added at the end unless the last one equals it: three corners become 4
    // vertices, while a list closed by the script keeps its count.
    if (n > 0 && (v[2 * (n - 1)] != v[0] || v[2 * n - 1] != v[1])) {
        v[2 * n] = v[0];
        v[2 * n + 1] = v[1];
        ++n;
    }
    double lx = 0, ly = 0, hx = 0, hy = 0;
    for (int32_t i = 0; i < n; ++i) {
        // The first vertex sets the start values, so polygons entirely at negative or large
        // coordinates are measured right. With no vertices the zeros remain and the size comes out
        // as 1 x 1.
        lx = i ? std::min(lx, v[2 * i]) : v[0];
        hx = i ? std::max(hx, v[2 * i]) : v[0];
        ly = i ? std::min(ly, v[2 * i + 1]) : v[1];
        hy = i ? std::max(hy, v[2 * i + 1]) : v[1];
    }
    for (int32_t i = 0; i < n; ++i) {
        // The vertices now count from the corner of their box; min_x and min_y tell the caller
        // what to add to the position to make up for it.
        v[2 * i] -= lx;
        v[2 * i + 1] -= ly;
    }
    *out_count = n;
    *width = int32_t(std::clamp<int64_t>(int64_t(gfx_round_even(hx - lx)) + 1, 0, INT32_MAX));
    *height = int32_t(std::clamp<int64_t>(int64_t(gfx_round_even(hy - ly)) + 1, 0, INT32_MAX));
    *min_x = gfx_round_even(lx);
    *min_y = gfx_round_even(ly);
    *vertices = buffer.release();
    return 0;
}

// ---- Commands ------------------------------------------------------------

namespace {

// Cuts the fraction off, so -2.7 becomes -2.
int32_t number_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

uint32_t opt_colour(kvState* L, int index) {
    // Decided by the number of arguments given; a missing colour is 0, black without transparency.
    return vm_get_top(L) >= index ? uint32_t(arg_check_int(L, index)) : 0;
}

int32_t opt_number(kvState* L, int index, int32_t def) {
    return vm_get_top(L) >= index ? number_arg(L, index) : def;
}

kvDisplayOptions rotate_options(int32_t rotate) {
    return {0, 0, rotate, 0, 1.0, 1.0};
}

// Polygon's sixth argument: a rotation, or a table with "scale" (a width
// and height, numbers or percentages of the vertices' box) and "rotate".
int32_t read_polygon_options(kvState* L, int index, int32_t width, int32_t height,
                             kvDisplayOptions* options) {
    const int type = vm_type(L, index);
    // No sixth argument leaves the caller's options as they were.
    if (type == KV_TNONE) return 0;
    if (type != KV_TTABLE) {
        options->rotate = number_arg(L, index);
        return 0;
    }
    const int top = vm_get_top(L);
    vm_push_string(L, "scale");
    vm_raw_get(L, index);
    if (vm_type(L, -1) == KV_TTABLE) {
        // The index is fixed as a number because the entries pushed next would shift a position
        // counted from the top.
        const int scale = vm_get_top(L);
        vm_raw_get_index(L, scale, 0);
        // The vertices' box is the base for percentages, so 50% of a width of 200 asks for 100.
        int32_t w = rt_check_size_arg(L, vm_get_top(L), width, 1);
        vm_raw_get_index(L, scale, 1);
        int32_t h = rt_check_size_arg(L, vm_get_top(L), height, 1);
        if (int32_t code = gfx_keep_aspect(width, height, &w, &h)) return code;
        // A scale to the size it already has is not stored, so asks_transform does not see a
        // transform where none is needed.
        if (w != width || h != height) {
            options->width = w;
            options->height = h;
        }
    } else if (vm_type(L, -1) != KV_TNIL) {
        // A "scale" that is neither a table nor nil is an error that names the argument; a nil
        // means no scaling.
        rt_set_error_int(index);
        return KV_ERR_TABLE_ARGUMENT;
    }
    // Clears away the scale entries before the next key is pushed.
    vm_set_top(L, top);
    vm_push_string(L, "rotate");
    vm_raw_get(L, index);
    if (vm_type(L, -1) != KV_TNIL) options->rotate = rt_trunc32(arg_check_field_number(L, -1, "rotate"));
    vm_set_top(L, top);
    return 0;
}

} // namespace

int draw_circle(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    const int32_t x = number_arg(L, 1), y = number_arg(L, 2), radius = number_arg(L, 3);
    const uint32_t colour = opt_colour(L, 4);
    // A circle takes no rotation argument, so the angle is fixed at 0.
    const kvDisplayOptions options = rotate_options(0);
    return gfx_draw_ellipse(L, nullptr, -1, nullptr, &g_draw_style, KV_SHAPE_CIRCLE, x, y, radius,
                            radius, colour, &options, 0);
}

int draw_ellipse(kvState* L) {
    rt_check_arg_count(L, 4, 6);
    const int32_t x = number_arg(L, 1), y = number_arg(L, 2);
    const int32_t rx = number_arg(L, 3), ry = number_arg(L, 4);
    const uint32_t colour = opt_colour(L, 5);
    const kvDisplayOptions options = rotate_options(opt_number(L, 6, 0));
    return gfx_draw_ellipse(L, nullptr, -1, nullptr, &g_draw_style, KV_SHAPE_ELLIPSE, x, y, rx, ry,
                            colour, &options, 0);
}

int draw_arc(kvState* L) {
    rt_check_arg_count(L, 6, 9);
    const int32_t x = number_arg(L, 1), y = number_arg(L, 2);
    const int32_t rx = number_arg(L, 3), ry = number_arg(L, 4);
    const int32_t start = number_arg(L, 5), end = number_arg(L, 6);
    const uint32_t colour = opt_colour(L, 7);
    // Arcs run clockwise unless the script passes a direction.
    const int32_t clockwise = opt_number(L, 8, 1);
    const kvDisplayOptions options = rotate_options(opt_number(L, 9, 0));
    return gfx_draw_arc(L, nullptr, -1, nullptr, &g_draw_style, x, y, rx, ry, start, end, colour,
                        clockwise, &options, 0);
}

int draw_polygon(kvState* L) {
    rt_check_arg_count(L, 4, 6);
    const int32_t x = number_arg(L, 1), y = number_arg(L, 2);
    arg_check_table(L, 3);
    const int32_t count = number_arg(L, 4);
    // Refused before any vertex is read. A counted call needs at least 2 vertices, so the
    // uncounted reading up to nil is not used from here.
    if (count < 2 || count > KV_POLYGON_MAX_VERTICES) return KV_ERR_WRONG_USAGE;
    const uint32_t colour = opt_colour(L, 5);
    double* read = nullptr;
    int32_t n = 0, width = 0, height = 0, min_x = 0, min_y = 0;
    if (int32_t code = gfx_read_polygon_vertices(L, 3, count, &read, &n, &width, &height, &min_x, &min_y))
        return code;
    // Takes ownership at once, so the vertices are freed on the error return below as well as
    // after drawing. A shape layer has made its own copy by then.
    kvOwned<double> vertices(read);
    kvDisplayOptions options = rotate_options(0);
    if (int32_t code = read_polygon_options(L, 6, width, height, &options)) return code;
    // The vertices were moved to start at 0, 0, so the smallest x and y go back into the position.
    // With x 100 and a leftmost vertex at -20 the box starts at 80.
    return gfx_draw_polygon(L, nullptr, -1, nullptr, &g_draw_style, clamp32(int64_t(x) + min_x),
                            clamp32(int64_t(y) + min_y), width, height, vertices.get(), n, colour,
                            &options, 0);
}
