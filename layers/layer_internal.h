// What the units of the layers engine share among themselves: rectangles
// and the covering rectangle every redraw region grows by, the shown
// rectangle of a layer, and the redraw of a region of the current BGPic.
#pragma once

#include <algorithm>
#include <cstdint>

#include "layers/layers.h"

struct kvLayerBox {
    int32_t x, y, width, height;
};

// The rectangle a redraw covers, grown one rectangle at a time. Not the
// exact union, but it always contains it: left = the smaller left, width =
// the distance between the lefts plus the larger width; likewise top and
// height.
struct kvLayerRegion {
    bool empty = true;
    kvLayerBox box = {0, 0, 0, 0};

    void add(const kvLayerBox& r) {
        if (empty) {
            box = r;
            empty = false;
            return;
        }
        const int32_t left = std::min(box.x, r.x), top = std::min(box.y, r.y);
        // In 64 bits: places far apart (script coordinates) must not wrap.
        const int64_t width = (int64_t(std::max(box.x, r.x)) - left) + std::max(box.width, r.width);
        const int64_t height = (int64_t(std::max(box.y, r.y)) - top) + std::max(box.height, r.height);
        box = {left, top, int32_t(std::min<int64_t>(width, INT32_MAX)),
               int32_t(std::min<int64_t>(height, INT32_MAX))};
    }
};

inline kvLayerBox layer_drawn_box(const kvLayerImage* image) {
    return image ? kvLayerBox{image->drawn_x, image->drawn_y, image->drawn_width,
                              image->drawn_height}
                 : kvLayerBox{0, 0, 0, 0};
}
inline kvLayerBox layer_shown_box(const kvLayer* layer) {
    return layer_drawn_box(layer->shown);
}

// The rectangle lies at least partly on the current BGPic.
bool layer_box_on_bgpic(const kvLayerBox& r);
// Redraws a rectangle of the current BGPic (clipped; nothing when it lies
// wholly outside) into the composition bitmap and shows it.
void layer_redraw_box(const kvLayerBox& r);
// The redraw of a region unless a BGPic is the output.
void layer_redraw_region(const kvLayerRegion& region);

// An owned copy of a name, NULL when out of memory.
char* layer_copy_name(const char* name);
// Names compared without regard to case.
bool layer_same_name(const char* a, const char* b);

// The frames of anims read from disk that a redraw or a collision test
// fetched: kept until two more were fetched, then freed.
void layer_keep_fetched_frame(kvBitmap* bitmap, kvMask* mask);
void layer_free_fetched_frames();

// The style buffers of layer_set_style (shutdown frees them).
void layer_free_style_buffers();
