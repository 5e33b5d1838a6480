// The layers engine as the graphics objects see it: the layer record and
// its image states, the constructor and the walks the objects need, and
// the composer that redraws rectangles of the display from the BGPic's
// picture, its layers and its displayed sprites.
//
// The stack itself (layer_add building and linking layers, styles,
// transforms) is not built yet: layer_add records its calls (for tests)
// and keeps nothing, and the composer draws the picture and the sprites.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/gfx_objects.h"
#include "runtime/lists.h"

struct kvState;

// Layer kinds: the object kind numbers of the script constants.
enum : int32_t {
    KV_LAYER_BRUSH = 3,
    KV_LAYER_ANIM = 4,
    KV_LAYER_NOOBJECT = 7,
    KV_LAYER_TEXTOBJECT = 8,
    KV_LAYER_TEXTOUT = 9,
    KV_LAYER_PRINT = 11,
    KV_LAYER_BRUSHPART = 12,
    KV_LAYER_BGPICPART = 13,
};

// Flags of layer_add.
enum : int32_t {
    LAYER_HIDDEN = 1,
    LAYER_SCALE = 2,
    LAYER_NO_REDRAW = 4,
    LAYER_REPLACE = 16,
};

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
    int32_t deferred;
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

// The constructor: 0 or an error code. The bitmap, mask, alpha and image
// state handed in belong to the layer afterwards.
int32_t layer_add(kvState* L, int32_t kind, const kvObjectId* id, int32_t x, int32_t y,
                  int32_t width, int32_t height, const kvDisplayOptions* options, kvBitmap* bitmap,
                  kvMask* mask, kvAlphaPlane* alpha, kvLayerImage* image, int32_t position,
                  int32_t flags);

// What layer_add was called with, kept in order while the engine is not
// built (tests read it; layer_clear_calls empties it).
struct kvLayerAddCall {
    int32_t kind;
    kvObjectId id;
    int32_t x, y, width, height;
    kvDisplayOptions options;
    int32_t has_options;
    int32_t part_x, part_y;
    int32_t has_bitmap;
    int32_t position;
    int32_t flags;
};
const std::vector<kvLayerAddCall>& layer_add_calls();
void layer_clear_calls();

// Removes the n-th layer, counted from the topmost, that shows the object
// of that kind and identifier (InKeyStr's echo: kind 11, {0, NULL}, 1).
// 0 or an error code.
int32_t layer_remove_object_layer(kvState* L, int32_t kind, kvObjectId id, int32_t n,
                                  int32_t no_redraw);
// What layer_remove_object_layer was called with, while the engine is not
// built (layer_clear_calls empties it too).
struct kvLayerRemoveCall {
    int32_t kind;
    kvObjectId id;
    int32_t n;
    int32_t no_redraw;
};
const std::vector<kvLayerRemoveCall>& layer_remove_calls();

// The rectangle record of layer_set_geometry: the old rectangle (width -1:
// none) and whether to redraw.
struct kvLayerRect {
    int32_t x, y, width, height;
    int32_t no_redraw;
};
// Stores the shown image's drawn rectangle (and, unless flag 8, its new
// pixels) after a drawer rendered the layer's object; redraws the covered
// area when the layer is visible on the display. 0 or an error code.
int32_t layer_set_geometry(kvLayer* layer, kvLayerRect* rect, int32_t x, int32_t y, int32_t width,
                           int32_t height, kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha,
                           int32_t flags);

// Sets the position and the frame of a layer (x or y 100000: kept). 0 or
// an error code.
int32_t layer_set_pos_frame(kvState* L, kvLayer* layer, int32_t x, int32_t y, int32_t frame,
                            int32_t reserved1, int32_t reserved2);

int32_t layer_count(const kvBGPic* bgpic);
// The n-th layer from 1, NULL outside.
kvLayer* layer_get_nth(const kvBGPic* bgpic, int32_t n);
// A number argument as it is; a name: the position of that layer (0 none);
// another type raises 1183.
int32_t layer_index_from_arg(kvState* L, int index);
// The pixels a layer shows: 0 or an error code; any out pointer may be NULL.
int32_t layer_get_source_image(const kvLayer* layer, const kvLayerImage* image, kvBitmap** bitmap,
                               kvMask** mask, kvAlphaPlane** alpha, int32_t* width,
                               int32_t* height);
// Frees every layer of the BGPic with its images; with the flag also the
// buttons bound to them. No redraw.
void layer_free_all(kvState* L, kvBGPic* bgpic, int32_t delete_buttons);
// Rebuilds every layer's image for the display's scale factors.
int32_t layer_rescale_all(kvState* L, kvBGPic* bgpic, int32_t smooth);
// Ends display scaling of the BGPic: its unscaled picture is shown again.
void layer_reset_display_scaling(kvBGPic* bgpic);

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
// Whether two rectangles given by inclusive corners share a pixel.
bool layer_rects_overlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                         int32_t x4, int32_t y4);
