// The layers engine: the layer record and its image states, the stack of
// layers of a BGPic (adding, replacing, removing, lookup by number or
// name), the composer that redraws rectangles of the display from the
// BGPic's picture, its layers and its displayed sprites, the transformed
// and display-scaled images of a layer, layer styles, collision tests and
// the move lists. The graphics objects add layers through layer_add and
// are called back through their drawers to render a layer's object again.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "runtime/libraries.h"
#include "runtime/lists.h"

struct kvState;

extern const kvLibrary g_layers_library;

// Layer kinds: the object kind numbers of the script constants.
enum : int32_t {
    KV_LAYER_BRUSH = 3,
    KV_LAYER_ANIM = 4,
    KV_LAYER_NOOBJECT = 7, // never drawn; set only for the time of one redraw
    KV_LAYER_TEXTOBJECT = 8,
    KV_LAYER_TEXTOUT = 9,
    KV_LAYER_PRINT = 11,
    KV_LAYER_BRUSHPART = 12,
    KV_LAYER_BGPICPART = 13,
    KV_LAYER_BOX = 14,
    KV_LAYER_CIRCLE = 15,
    KV_LAYER_ELLIPSE = 16,
    KV_LAYER_LINE = 17,
    KV_LAYER_POLYGON = 27,
    KV_LAYER_ARC = 31,
};

inline bool layer_is_text_kind(int32_t kind) {
    return kind == KV_LAYER_TEXTOBJECT || kind == KV_LAYER_TEXTOUT || kind == KV_LAYER_PRINT;
}
inline bool layer_is_object_kind(int32_t kind) {
    return kind == KV_LAYER_BRUSH || kind == KV_LAYER_ANIM || kind == KV_LAYER_BRUSHPART ||
           kind == KV_LAYER_BGPICPART;
}
inline bool layer_is_shape_kind(int32_t kind) {
    return (kind >= KV_LAYER_BOX && kind <= KV_LAYER_LINE) || kind == KV_LAYER_POLYGON ||
           kind == KV_LAYER_ARC;
}

// Flags of layer_add.
enum : int32_t {
    LAYER_HIDDEN = 1,
    LAYER_SCALE = 2, // the caller shows the untransformed object itself
    LAYER_NO_REDRAW = 4,
    LAYER_REPLACE = 16, // replaces the layer at the insert position
};

// A position or size value that keeps what the layer has.
constexpr int32_t KV_LAYER_KEEP = 100000;

// One image state of a layer. Text states (kvTextData) and shape states
// begin with the same head, so x, y, width and height sit at the same
// places in all of them.
struct kvLayerImage {
    kvBitmap* bitmap; // NULL: the redraw takes the object's own pixels
    kvMask* mask;
    kvAlphaPlane* alpha;
    int32_t x, y, width, height;
    int32_t drawn_x, drawn_y, drawn_width, drawn_height;
    // Objects: the part's position in the object; anims: the 0-based
    // frame index and the frame count.
    int32_t part_x, part_y;
};

struct kvLayer {
    kvListNode node;
    int32_t kind;
    kvObjectId drawn;  // the object whose pixels the layer takes
    kvObjectId script; // as the script named it; never changed
    int32_t hidden;
    int32_t deferred; // added while its BGPic was selected: not drawn until shown
    int32_t transparency;
    int32_t tint_level;
    uint32_t tint_colour;
    char* name;
    int32_t lock_count;
    int32_t no_transform;
    kvDisplayOptions options;
    kvLayerImage* original;
    kvLayerImage* transformed;
    kvLayerImage* shown;
};

// The layers of a BGPic, bottom first.
inline kvLayer* layer_first(const kvBGPic* bgpic) {
    kvListNode* node = bgpic->layers.head;
    return node && node->next ? reinterpret_cast<kvLayer*>(node) : nullptr;
}
inline kvLayer* layer_next(const kvLayer* layer) {
    kvListNode* node = layer->node.next;
    return node && node->next ? reinterpret_cast<kvLayer*>(node) : nullptr;
}
inline kvLayer* layer_previous(const kvLayer* layer) {
    kvListNode* node = layer->node.prev;
    return node && node->prev ? reinterpret_cast<kvLayer*>(node) : nullptr;
}

// The rectangle record the drawers report through: the old rectangle
// (width -1: none) and whether to redraw.
struct kvLayerRect {
    int32_t x, y, width, height;
    int32_t no_redraw;
};

// ---- The stack --------------------------------------------------------

// The refusals every layer command starts with: 1082, 1147, 1167 for a
// selected brush, mask or alpha channel, 1078 with layers off; else 0.
int32_t layer_check_output();

// The constructor: 0 or an error code. The bitmap, mask, alpha and image
// state handed in belong to the layer afterwards (and are freed when no
// layer is added). position: -1 on top, 1 first, n after layer n - 1.
int32_t layer_add(kvState* L, int32_t kind, const kvObjectId* id, int32_t x, int32_t y,
                  int32_t width, int32_t height, const kvDisplayOptions* options, kvBitmap* bitmap,
                  kvMask* mask, kvAlphaPlane* alpha, kvLayerImage* image, int32_t position,
                  int32_t flags);
// Unlinks and frees a layer of the current BGPic with its images, name and
// bound button; unless no_redraw (or a BGPic is the output) its area is
// redrawn without it. The out rectangle (may be NULL) receives its shown
// rectangle. The caller checks the lock count.
int32_t layer_remove(kvState* L, kvLayer* layer, int32_t no_redraw, kvLayerRect* out);
// Removes the n-th layer, counted from the topmost, of the kind whose
// script object is the id (InKeyStr's echo: kind 11, {0, NULL}, 1).
// 0 (also when none matches) or an error code.
int32_t layer_remove_object_layer(kvState* L, int32_t kind, kvObjectId id, int32_t n,
                                  int32_t no_redraw, kvLayerRect* out = nullptr);
// Frees an image state by the layer kind it belongs to.
void layer_free_image(int32_t kind, kvLayerImage* image);
// Frees every layer of the BGPic with its images; with the flag also the
// buttons bound to them. No redraw.
void layer_free_all(kvState* L, kvBGPic* bgpic, int32_t delete_buttons);

int32_t layer_count(const kvBGPic* bgpic);
// The n-th layer from 1, NULL outside.
kvLayer* layer_get_nth(const kvBGPic* bgpic, int32_t n);
// The 1-based position in the current BGPic's list, -1 when not there.
int32_t layer_position(const kvLayer* layer);
// A number argument as it is; a name: the position of that layer (0 none);
// another type raises 1183.
int32_t layer_index_from_arg(kvState* L, int index);

// ---- Redraw -------------------------------------------------------------

// Flags of layer_redraw_rect.
enum : int32_t {
    LAYER_REDRAW_NO_SPRITES = 1,
    LAYER_REDRAW_ONLY_SPRITES = 2,
    LAYER_REDRAW_FROM_DISPLAY = 4,
    LAYER_REDRAW_FROM_PICTURE = 8,
    LAYER_REDRAW_UNSCALED = 16,
};
// Composes the rectangle of the BGPic (NULL: the displayed one) into the
// destination at the same place.
void layer_redraw_rect(kvBGPic* bgpic, kvBitmap* destination, int32_t x, int32_t y, int32_t width,
                       int32_t height, int32_t reserved, int32_t flags);
// Composes the rectangle anew into the composition bitmap and shows it.
void layer_redraw_display_rect(int32_t x, int32_t y, int32_t width, int32_t height);
// Redraws what covers the layer's shown rectangle and the old one (NULL:
// only the shown one).
void layer_redraw_moved(const kvLayer* layer, const kvLayerRect* old);
// Moves the layer so its requested position becomes x, y (100000 keeps a
// coordinate; both 100000: nothing moves) and redraws the old and new area
// unless no_redraw or a BGPic is the output.
void layer_redraw_changed(kvState* L, kvLayer* layer, const kvLayerRect* old, int32_t x, int32_t y,
                          int32_t no_redraw);
// The drawers' report after rendering a layer's object: the shown image's
// drawn rectangle and (unless flag 8, when the bitmap is not NULL) its new
// pixels; redraws the old and new area when the display is the output.
int32_t layer_set_geometry(kvLayer* layer, kvLayerRect* rect, int32_t x, int32_t y, int32_t width,
                           int32_t height, kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha,
                           int32_t flags);
// Drawer flags of layer_draw_object (the drawers' own flags of the same
// values).
enum : int32_t {
    LAYER_DRAW_HIDDEN = 1,   // with LAYER_DRAW_REPLACE: the new layer is hidden
    LAYER_DRAW_GEOMETRY = 8, // only the drawn rectangle is computed, no pixels
    LAYER_DRAW_REPLACE = 16, // a new layer replaces the one at the position
    LAYER_DRAW_RENDER = 32,  // the pixels are rendered into the target's shown image
};
// Renders the layer's object again through its drawer, as the layer record
// and the image state describe it: into the target layer's shown image
// (drawer flags 8, 32), or with flag 16 as a new layer replacing the one at
// the position. 0 or an error code.
int32_t layer_draw_object(kvState* L, const kvLayer* layer, kvLayer* target, int32_t position,
                          kvLayerImage* image, kvLayerRect* rect, kvDisplayOptions* options,
                          int32_t flags);
// The pixels a layer shows: 0 or an error code; any out pointer may be NULL.
int32_t layer_get_source_image(const kvLayer* layer, const kvLayerImage* image, kvBitmap** bitmap,
                               kvMask** mask, kvAlphaPlane** alpha, int32_t* width,
                               int32_t* height);
// Whether two rectangles given by inclusive corners share a pixel.
bool layer_rects_overlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                         int32_t x4, int32_t y4);

// ---- Transformed images ---------------------------------------------------

// Flags of layer_build_image.
enum : int32_t {
    LAYER_BUILD_SHOWN = 1,     // the shown image by display scaling (else the transformed one)
    LAYER_BUILD_NO_REDRAW = 2,
    LAYER_BUILD_NEW = 4, // the shown image is new: no old rectangle
};
// Builds the transformed image from the options, or the shown image by the
// display scaling. The options record receives the geometry it was built
// with. 0 or an error code.
int32_t layer_build_image(kvState* L, kvLayer* layer, kvDisplayOptions* options, int32_t flags);
// The layer scaling engine draws every layer scaled to the display.
bool layer_scaling_active();
int32_t layer_rebuild_shown(kvState* L, kvLayer* layer, int32_t smooth);
// Rebuilds every layer's shown image for the display's scale factors.
int32_t layer_rescale_all(kvState* L, kvBGPic* bgpic, int32_t smooth);
// Ends display scaling of the BGPic: its unscaled picture is shown again.
void layer_reset_display_scaling(kvBGPic* bgpic);

// ---- Styles, the library, collision and move lists ---------------------

// SetLayerStyle's core over argument pairs (layer, table) from the stack
// index first on: 0 or an error code.
int32_t layer_set_style(kvState* L, int first, int32_t argument_count, int32_t no_redraw,
                        int32_t check_locks);
// Moves a layer and sets its frame (x or y 100000: kept; frame 0 the next,
// -1 the last, else 1-based). May re-create the layer: the caller fetches
// it again by its position. 0 or an error code.
int32_t layer_set_pos_frame(kvState* L, kvLayer* layer, int32_t x, int32_t y, int32_t frame,
                            int32_t no_redraw, int32_t check_locks);
// InsertLayer's core: a brush (3), anim (4) or text object (8) as a new
// layer at the position. out (may be NULL) receives the layer.
int32_t layer_insert_object(kvState* L, int32_t position, int32_t type, const kvObjectId& id,
                            int32_t x, int32_t y, int32_t no_redraw, int32_t hidden,
                            kvLayer** out);
// ShowLayer and HideLayer: visibility, an optional move, the redraw.
int32_t layer_show_hide(kvState* L, int32_t number, int32_t x, int32_t y, int32_t hidden);
// Whether two rectangles with their masks or alpha planes (NULL: solid)
// share a solid pixel; sx, sy: the pixel of the mask or alpha at each
// rectangle's corner. 0 or 1.
int32_t layer_masks_collide(int32_t x1, int32_t y1, int32_t width1, int32_t height1,
                            const kvMask* mask1, const kvAlphaPlane* alpha1, int32_t sx1,
                            int32_t sy1, int32_t x2, int32_t y2, int32_t width2, int32_t height2,
                            const kvMask* mask2, const kvAlphaPlane* alpha2, int32_t sx2,
                            int32_t sy2);
// Frees every move list and the style buffers (shutdown).
int32_t layer_free_move_lists();
