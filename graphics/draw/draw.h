// The draw library: the global draw style every shape is drawn in (fill
// style, form style with edge, shadow and anti-aliasing, gradient, texture
// and outline thickness), the pixel commands, and the vector shapes —
// lines, boxes, polygons, circles, ellipses and pie-slice arcs — drawn
// into the current output directly or through an image of their bounding
// box, or handed to the layers engine as shape layers that it can render
// again through the drawers below.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "layers/layers.h"
#include "runtime/libraries.h"

struct kvState;

extern const kvLibrary g_draw_library;

// Fill styles (#FILLNONE ... #FILLTEXTURE).
enum : int32_t {
    KV_FILL_NONE = 0,
    KV_FILL_COLOR = 1,
    KV_FILL_GRADIENT = 2,
    KV_FILL_TEXTURE = 3,
};

// Form flags: the text library's form-style constants.
enum : int32_t {
    KV_FORM_NORMAL = 1,
    KV_FORM_ANTIALIAS = 16,
    KV_FORM_SHADOW = 32,
    KV_FORM_EDGE = 64,
};

// Shape kinds, also the layer kinds of shape layers (#BOX ... #ARC).
enum : int32_t {
    KV_SHAPE_BOX = 14,
    KV_SHAPE_CIRCLE = 15,
    KV_SHAPE_ELLIPSE = 16,
    KV_SHAPE_LINE = 17,
    KV_SHAPE_PLOT = 18,
    KV_SHAPE_POLYGON = 27,
    KV_SHAPE_ARC = 31,
};
inline bool gfx_is_shape_kind(int32_t kind) {
    return (kind >= KV_SHAPE_BOX && kind <= KV_SHAPE_LINE) || kind == KV_SHAPE_POLYGON ||
           kind == KV_SHAPE_ARC;
}

// Drawer flags (0 for script commands; the layers engine passes the others).
enum : int32_t {
    GFX_DRAW_GEOMETRY_ONLY = 8, // layer_set_geometry with the new rectangle, no image
    GFX_DRAW_RECREATE = 0x10,   // a new layer replaces the one at the position; no output
    GFX_DRAW_RERENDER = 0x20,   // build the image for an existing layer
};

// The limits of the style's sizes.
constexpr int32_t KV_DRAW_MIN_EFFECT_SIZE = 1;
constexpr int32_t KV_DRAW_MAX_EFFECT_SIZE = 64;
// Polygons hold 2 to 999 vertices; their outline one more to close it.
constexpr int32_t KV_POLYGON_MAX_VERTICES = 999;

struct kvDrawStyle {
    int32_t fill_style;
    int32_t form_flags;
    int32_t gradient_type; // kept, never read: every gradient is linear
    uint32_t gradient_start;
    uint32_t gradient_end;
    int32_t gradient_angle;
    kvObjectId texture; // looked up when a shape is drawn
    int32_t edge_size;
    uint32_t edge_colour; // 0xTTRRGGBB, TT the transparency
    int32_t shadow_size;
    int32_t shadow_direction; // 0 north ... 7 north-west, clockwise
    uint32_t shadow_colour;
    int32_t outline_thickness; // of fill style 0
};
extern kvDrawStyle g_draw_style;

// Holds a style to its invariants (the layers engine clamps its own
// copies with it).
void gfx_clamp_draw_style(kvDrawStyle* style);

// What a shape layer keeps to draw its shape again. Fields a kind does not
// use are zero.
struct kvShapeRecord {
    int32_t x, y;          // the box after special coordinates; a line's first end point
    int32_t width, height; // the box; a line's |x2 - x1| + 1 and |y2 - y1| + 1
    kvDrawStyle style;
    int32_t x2, y2, thickness; // lines
    uint32_t colour;           // 0xTTRRGGBB
    int32_t round_level;       // boxes
    int32_t rx, ry;            // circles, ellipses, arcs
    int32_t start_angle, end_angle, clockwise; // arcs
    double* vertices; // polygons: x, y pairs, the layer's own copy
    int32_t vertex_count;
};

// The image state of a shape layer: the head every layer image state
// shares, then the kept parameters. The layer owns the record and the
// vertex copy it points to.
struct kvShapeLayerImage {
    kvLayerImage image;
    kvShapeRecord shape;
};
// Frees a shape layer's image state with its images and vertex copy.
void gfx_free_shape_image(kvLayerImage* image);
// A new image state for a transformed or display-scaled shape layer of
// the kind: the record and vertex copy of the given one, without pixels,
// made for the target size *width x *height (factors fx, fy of the
// original). A polygon's vertices are scaled and the target becomes their
// extent; circles, ellipses and arcs get an odd box and radii of half its
// sides; a line keeps its geometry and scales its thickness (1..64); all
// others scale their edge, shadow and outline sizes. NULL when out of
// memory.
kvLayerImage* gfx_clone_shape_image(int32_t kind, const kvLayerImage* image, double fx, double fy,
                                    int32_t* width, int32_t* height);
// The layers engine's call into the drawers for a shape layer: the shape
// the image state keeps, at the image state's place, drawn with the
// drawer flags (8 geometry only and 0x20 render into the target layer's
// shown image; 0x10 a new layer at the position). 0 or an error code.
int32_t gfx_draw_shape_layer(kvState* L, int32_t kind, kvLayer* target, int32_t position,
                             const kvLayerImage* image, kvLayerRect* rect,
                             const kvDisplayOptions* options, int32_t flags);

// One shape drawn by the shape renderer (every kind but lines and plain
// boxes).
struct kvShapeRequest {
    int32_t kind;
    int32_t x, y;          // the box's top-left corner; special coordinates allowed
    int32_t width, height; // circles, ellipses, arcs: 2 rx + 1 by 2 ry + 1
    int32_t rx, ry;
    int32_t start_angle, end_angle; // arcs: degrees clockwise from the x axis
    int32_t clockwise;
    int32_t round_level; // boxes: 0..100
    const double* vertices; // polygons: pairs inside the box
    int32_t vertex_count;   // with the closing vertex
    uint32_t colour;        // 0xTTRRGGBB
    const kvDrawStyle* style;
    const kvDisplayOptions* options; // rotate; width and height only decide the layer road
    kvLayer* layer;   // flags 8 and 0x20: the layer rendered again
    kvLayerRect* rect; // its previous rectangle
    int32_t position; // flag 0x10: where the new layer goes
};
int32_t gfx_draw_shape(kvState* L, const kvShapeRequest* request, int32_t flags);

// The drawers the shape commands and the layers engine call, each with the
// style and the transform to use. layer and rect: flags 8 and 0x20;
// position: flag 0x10. 0 or an error code.
int32_t gfx_draw_polygon(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                         const kvDrawStyle* style, int32_t x, int32_t y, int32_t width,
                         int32_t height, const double* vertices, int32_t count, uint32_t colour,
                         const kvDisplayOptions* options, int32_t flags);
int32_t gfx_draw_arc(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                     const kvDrawStyle* style, int32_t x, int32_t y, int32_t rx, int32_t ry,
                     int32_t start, int32_t end, uint32_t colour, int32_t clockwise,
                     const kvDisplayOptions* options, int32_t flags);
// kind 15 (circle) or 16 (ellipse).
int32_t gfx_draw_ellipse(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                         const kvDrawStyle* style, int32_t kind, int32_t x, int32_t y, int32_t rx,
                         int32_t ry, uint32_t colour, const kvDisplayOptions* options,
                         int32_t flags);
int32_t gfx_draw_line(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                      const kvDrawStyle* style, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      uint32_t colour, int32_t thickness, const kvDisplayOptions* options,
                      int32_t flags);
int32_t gfx_draw_box(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect,
                     const kvDrawStyle* style, int32_t x, int32_t y, int32_t width, int32_t height,
                     uint32_t colour, int32_t round_level, const kvDisplayOptions* options,
                     int32_t flags);

// Reads a vertex table at the index: count vertices (x at 2i, y at 2i + 1
// from index 0), or with count 0 up to the first nil x. Closes the
// polygon and moves it so its smallest x and y are 0. *vertices is an
// os_alloc block of the caller's. Raises 1189 ("polygon"); returns 0, 1000
// or 1066.
int32_t gfx_read_polygon_vertices(kvState* L, int index, int32_t count, double** vertices,
                                  int32_t* out_count, int32_t* width, int32_t* height,
                                  int32_t* min_x, int32_t* min_y);

// Clips the segment (a1, b1)-(a2, b2) to low <= a <= high, moving b along
// the line; 0 when it lies wholly outside.
int32_t gfx_clip_segment(int32_t* a1, int32_t* b1, int32_t* a2, int32_t* b2, int32_t low,
                         int32_t high);

// Frees the renderer's work buffers (shutdown).
int32_t gfx_free_draw_buffers();

int draw_box(kvState* L);
int draw_plot(kvState* L);
int draw_ellipse(kvState* L);
int draw_line(kvState* L);
int draw_circle(kvState* L);
int draw_polygon(kvState* L);
int draw_set_fill_style(kvState* L);
int draw_read_pixel(kvState* L);
int draw_cls(kvState* L);
int draw_arc(kvState* L);
int draw_set_form_style(kvState* L);
