// The records of the graphics objects that every part of the graphics,
// layers and event code reads: brushes, BGPics, clip regions, displayed
// sprites and display options, and the lookup conventions they share.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_types.h"
#include "runtime/lists.h"

struct kvBGPicButton;
struct kvBGPic;
struct kvSprite;

// Lookup flags of the finders (gfx_find_brush, gfx_find_bgpic, ...).
enum : int32_t {
    KV_FIND_CHANGE = 1,    // the caller changes the object: locks refuse, layers get a copy
    KV_FIND_DETACHED = 2,  // also records kept for layers after the script freed them
    KV_FIND_NO_DETACH = 4, // with KV_FIND_CHANGE: no copy for layers
};

// The transparent colours that say how a brush's mask came about.
constexpr int32_t KV_NO_TRANSPARENCY = -1;
constexpr int32_t KV_MASK_DRAWN = 0xAFC0DE;      // drawn into after SelectMask
constexpr int32_t KV_MASK_FROM_LAYER = 0x123456; // converted from a layer with a mask

struct kvBrush {
    kvBrush* next;
    int32_t number;
    void* handle;
    uint8_t* pending; // big-endian ARGB words, before the display exists
    kvBitmap* bitmap; // NULL only while pixels are pending
    kvMask* mask;
    kvAlphaPlane* alpha;
    int32_t width;
    int32_t height;
    int32_t lock_count;
    int32_t detached;
    int32_t transparent;
    kvBGPic* selection; // the current BGPic while this brush is the output
};

// An area that drawing is cut to, with an optional shape.
struct kvClipRegion {
    kvClipRegion* next;
    kvObjectId id;
    int32_t x, y, width, height;
    kvMask* shape; // NULL: the whole rectangle
};

// A sprite shown on a BGPic (in its list in the order shown, so later
// instances are painted over earlier ones).
struct kvSpriteInstance {
    kvSpriteInstance* next;
    kvObjectId id; // the sprite's
    int32_t x, y, width, height;
    int32_t frame; // 1-based
    kvSprite* sprite;
    kvClipRegion* clip; // the region active when it was shown
    // The transparency of the frame shown, for hit tests (NULL and 0: none).
    uint8_t* mask_plane;
    int32_t mask_row_bytes;
    uint8_t* alpha_plane;
    int32_t alpha_row_bytes;
};

// A sprite: frames of one size, each a bitmap with an optional mask or
// alpha plane. A linked sprite uses the frames of its owner.
struct kvSprite {
    kvSprite* next;
    kvObjectId id;
    int32_t width, height;
    int32_t frames;
    int32_t lock_count; // raised while object motion moves it
    kvSprite* owner;    // the sprite whose frames this one uses, or NULL
    int32_t transparent; // 0xRRGGBB that becomes the mask of pending frames, -1 none
    kvBitmap** bitmaps;
    kvMask** masks;
    kvAlphaPlane** alphas;
    // Big-endian ARGB words of frames loaded before the display existed
    // (their bitmaps are NULL until then).
    uint8_t** pending;
};

struct kvBGPic {
    kvBGPic* next;
    int32_t number;
    void* handle;
    uint8_t* pending; // big-endian ARGB words of the loaded size
    kvBitmap* current_bitmap;
    kvMask* current_mask;
    kvBitmap* unscaled_bitmap;
    kvMask* unscaled_mask;
    kvBitmap* loaded_bitmap;
    kvMask* loaded_mask;
    int32_t current_width, current_height;
    int32_t unscaled_width, unscaled_height;
    int32_t loaded_width, loaded_height;
    int32_t transparent; // -1 none
    uint32_t* pens;      // 256 entries, or NULL
    kvList layers;
    kvSpriteInstance* sprites;
    int32_t lock_count;
    int32_t detached;
    kvBGPicButton* buttons;
    int32_t prepared; // selection records only
    kvClipRegion* clip;
};

inline kvObjectId gfx_bgpic_id(const kvBGPic* b) {
    return {b->number, b->handle};
}
inline kvObjectId gfx_brush_id(const kvBrush* b) {
    return {b->number, b->handle};
}

// The transform of a displayed object.
struct kvDisplayOptions {
    int32_t width;  // 0: unscaled
    int32_t height; // 0: unscaled
    int32_t rotate; // degrees, 0 none
    int32_t smoothscale;
    double x_factor;
    double y_factor;
};
