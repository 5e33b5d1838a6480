// What the units of the draw library share: the work buffers, the outline
// geometry, the rasteriser and image builder (the one unit that talks to
// the drawing core), and the steps every drawer ends with.
#pragma once

#include <cstdint>

#include "graphics/draw/draw.h"

// Lines are 1 to 64 pixels thick.
constexpr int32_t KV_LINE_MAX_THICKNESS = 64;

// An outline holds at most 1000 points plus its closing point.
constexpr int32_t KV_OUTLINE_POINTS = 1001;

// The six work buffers, allocated when the library opens: outline points,
// the scratch of the outline cleanup and the corner vectors of the edge
// offset (double pairs); the rounded outline, its copy for the edge pass
// and the rounded edge outline (s32 pairs).
struct kvDrawBuffers {
    double* outline;
    double* scratch;
    double* corners;
    int32_t* points;
    int32_t* shape_points;
    int32_t* edge_points;
};
extern kvDrawBuffers g_draw_buffers;
bool gfx_draw_buffers_ready();

// No side of a shape's frame may exceed this: larger images cannot be
// allocated, and every coordinate below it fits 32 bits with the margins.
constexpr int64_t KV_MAX_SHAPE_SIDE = int64_t(1) << 28;

// A shape image: a bitmap with a 1-bit mask or an 8-bit alpha plane.
struct kvShapeImage {
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    kvShapeImage() = default;
    kvShapeImage(const kvShapeImage&) = delete;
    kvShapeImage& operator=(const kvShapeImage&) = delete;
    ~kvShapeImage() { release(); }
    void release();
    // Hands the three over to a new owner.
    void forget() { bitmap = nullptr, mask = nullptr, alpha = nullptr; }
    bool built() const { return bitmap != nullptr; }
    // A bitmap and an alpha plane (cleared), or a cleared mask: 0 or 1000.
    int32_t allocate(int32_t width, int32_t height, bool with_alpha);
};

// What a part is drawn into: a bitmap and its mask or alpha plane, or only
// a mask or an alpha plane (a selected one), and the clip the plotter
// applies on top of the target's own size.
struct kvRasterTarget {
    kvBitmap* bitmap;
    kvMask* mask;
    kvAlphaPlane* alpha;
    int32_t width, height; // the target's real size
    kvBitmap* texture;     // in the bitmap's format, indexed like it
    int32_t clip;
    int32_t clip_x, clip_y, clip_width, clip_height;
    const kvMask* clip_mask; // bit (0, 0) at (clip_x, clip_y)
    int32_t mask_mode;
};

// One part: a polygon (filled, or a closed polyline) or a line.
struct kvRasterPart {
    int32_t x, y, width, height; // where the part's points lie, and its coverage size
    const int32_t* points;        // pairs relative to (x, y)
    int32_t count;
    uint32_t colour;     // 0xRRGGBB
    int32_t opacity;     // 0..255: 255 - transparency, or an alpha target's value
    int32_t filled;      // polygons
    int32_t line;        // points are a line's two end points
    int32_t thickness;   // lines: 1..64; polylines: the style's outline thickness
    int32_t antialias;
};
// Draws the part through the software plotter, polygons and thick lines
// through a coverage buffer the drawing core draws: 0, or 1000 when the
// core cannot be had (nothing is drawn). A target that cannot be locked,
// or a buffer that cannot be made, leaves the part undrawn.
int32_t gfx_rasterize(const kvRasterTarget* target, const kvRasterPart* part);

// The parts of a shape laid out in its image (Algorithm of the shape
// renderer): positions are offsets inside the image.
struct kvShapeLayout {
    int32_t image_width, image_height;
    const int32_t* shape_points; // relative to the shape's offset
    int32_t shape_count;
    int32_t shape_x, shape_y, shape_width, shape_height;
    const int32_t* edge_points;
    int32_t edge_count;
    int32_t edge_x, edge_y, edge_width, edge_height;
    int32_t shadow_x, shadow_y;
    int32_t fill;
    int32_t edge_on, shadow_on, antialias;
    uint32_t colour; // 0xRRGGBB
    int32_t transparency;
    uint32_t edge_colour;
    int32_t edge_transparency;
    uint32_t shadow_colour;
    int32_t shadow_transparency;
    int32_t thickness; // the outline thickness of fill style 0
    const kvDrawStyle* style;
};
// Builds the image of a laid-out shape: 0, 1000 (also when the drawing
// core cannot be had) or the texture lookup's error; on an error *out
// holds nothing.
int32_t gfx_build_shape_image(const kvShapeLayout* layout, kvShapeImage* out);
// The body of a laid-out shape with no edge, shadow, transparency or
// pattern fill, painted straight into the target with the image's corner
// at (x, y): the pixels that building the image and blitting it would
// give: 0, or 1000 when the drawing core cannot be had (nothing is drawn).
// x + the body's offset must fit 32 bits.
int32_t gfx_paint_shape_body(const kvRasterTarget* target, const kvShapeLayout* layout, int32_t x,
                             int32_t y);


// Outline geometry (points as double pairs in the box's frame).
int32_t gfx_shape_outline(const kvShapeRequest* request, int32_t width, int32_t height,
                          int32_t rotation, double* points);
// Points of an elliptic arc; centre and axes in 16.16 fixed point.
int32_t gfx_arc_points(int32_t rotation, int32_t start, int32_t end, double* points, int32_t step,
                       int32_t close_to_centre, int64_t cx, int64_t cy, int64_t a, int64_t b);
// The arc step for the larger radius in whole pixels.
int32_t gfx_arc_step(int64_t radius);
// Rotates integer points about the centre of their width x height frame;
// with rebase moves them so their smallest x and y are 0. Returns the
// smallest x and y and the rotated width and height.
void gfx_rotate_points(int32_t rotation, int32_t width, int32_t height, int32_t* points,
                       int32_t count, int32_t rebase, int32_t* min_x, int32_t* min_y,
                       int32_t* out_width, int32_t* out_height);
// One point rotated by the rotation formula about (cx, cy).
void gfx_rotate_point(int32_t rotation, int32_t cx, int32_t cy, int32_t* x, int32_t* y);
// The mitred edge of a polygon outline offset outward by the edge size:
// the new point count, points into out (double pairs, closed).
int32_t gfx_polygon_edge(const double* points, int32_t count, int32_t edge, double* out);

// Rounds to the nearest integer, ties to even.
int32_t gfx_round_even(double value);

// ---- What the drawers share ---------------------------------------------

// Prepares a selected brush, mask or alpha channel before its first
// drawing: 0 or the error.
int32_t gfx_prepare_draw_target();
// The clip rectangle of the current output: the current BGPic's clip
// region or its size, held inside the target's real size; the region's
// shape when it has one.
struct kvClipRect {
    int32_t x, y, width, height;
    const kvMask* shape;
    int32_t shape_x, shape_y;
};
kvClipRect gfx_output_clip();
// A raster target over the output's clip: the target's real size, the
// clip rectangle and a region's shape as the plotter's clip mask. The
// caller names the bitmap, mask or alpha plane drawn into.
kvRasterTarget gfx_output_raster_target(const kvClipRect& clip);
// The real size of the output's target (display bitmap, brush bitmap,
// mask or alpha plane).
void gfx_output_size(int32_t* width, int32_t* height);
// Whether a displayed sprite's rectangle overlaps the rectangle.
bool gfx_sprite_overlaps(int32_t x, int32_t y, int32_t width, int32_t height);
// Whether the rectangle overlaps the output's target at all.
bool gfx_rect_meets_output(int64_t x, int64_t y, int64_t width, int64_t height);

// The end of every drawer: the geometry handed to the layer (flags 8 and
// 0x20), the image blitted into the output, and with layers on the shape
// layer added with a copy of the record. The image is handed over.
struct kvShapeOutput {
    int32_t kind;
    const kvShapeRecord* record;
    int32_t x, y, width, height; // the image's place
    const kvDisplayOptions* layer_options;
    kvLayer* layer;
    kvLayerRect* rect;
    int32_t position;
};
int32_t gfx_output_shape(kvState* L, const kvShapeOutput* out, kvShapeImage* image,
                         int32_t flags);

// The decisions that start every drawing, from the style and the colour.
struct kvShapeStyle {
    int32_t fill;
    int32_t edge_on, edge_size, edge_transparency;
    int32_t shadow_on, shadow_size, shadow_direction, shadow_transparency;
    uint32_t edge_colour, shadow_colour; // 0xRRGGBB
    int32_t antialias;
    int32_t transparency;
    uint32_t colour; // 0xRRGGBB
};
kvShapeStyle gfx_shape_style(const kvDrawStyle* style, uint32_t colour);

// Shadow placement around a frame of width x height: the image grows and
// moves, the frame and the shadow get offsets inside it.
struct kvShadowPlacement {
    int64_t width, height;     // the image
    int32_t move_x, move_y;    // how far the image lies left of and above the frame
    int32_t frame_x, frame_y;  // the frame's offset in the image
    int32_t shadow_x, shadow_y;
};
kvShadowPlacement gfx_place_shadow(int64_t width, int64_t height, int32_t shadow_on, int32_t size,
                                   int32_t direction);
