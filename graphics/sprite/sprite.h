// Sprites: images of one or more frames shown above the display without
// becoming part of it. The records live in g_sprite_list; a sprite shown
// on the display is a kvSpriteInstance in the current BGPic's list, which
// the display redraw paints over the picture. This header gives the
// builder, the lookups and the showing and freeing that object motion,
// GetAttribute, pointers and the display opening use, and the library.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "graphics/pending_objects.h"
#include "graphics/sprite/sprite_instances.h"
#include "runtime/libraries.h"

struct kvState;

extern kvSprite* g_sprite_list;
extern const kvLibrary g_sprite_library;

// Source kinds of the builder.
enum : int32_t {
    KV_SPRITE_FROM_BRUSH = 3, // a brush, or a picture handed in
    KV_SPRITE_FROM_ANIM = 4,
    KV_SPRITE_FROM_TEXTOBJECT = 8,
    KV_SPRITE_FROM_SPRITE = 32,
};

// Builder modes below 4 take one frame of the whole
// picture; LoadSprite passes 3 (the picture) or 7 (cut frames), CreateSprite
// its argument count.
constexpr int32_t KV_SPRITE_WHOLE_MODE = 3;
constexpr int32_t KV_SPRITE_CUT_MODE = 7;

// What gfx_build_sprite makes a sprite of (cleared before use).
struct kvSpriteSource {
    kvObjectId* new_id; // a non-NULL handle asks for an automatic id and receives it
    const kvObjectId* source_id; // NULL: the picture below
    int32_t kind;
    int32_t frame_width, frame_height, frame_count, frames_per_row, x, y;
    int32_t source_width, source_height;
    int32_t mode;
    int32_t transparent; // -1 none
    // A picture loaded by LoadSprite: pending ARGB words (before the display
    // exists) or a bitmap, with an optional mask and alpha plane. A whole
    // picture is taken over by frame 1 (the fields are then cleared); cut
    // frames are copies and the caller frees the picture.
    uint8_t* pending;
    kvBitmap* bitmap;
    kvMask* mask;
    kvAlphaPlane* alpha;
};
// Makes a sprite and appends it to the list: 0 or an error code (nothing
// is added then).
int32_t gfx_build_sprite(kvSpriteSource* source);

// 0, 1041 (automatic id) or 1219 (the number in the error argument); with
// KV_FIND_CHANGE a sprite in use gives 1314.
int32_t gfx_find_sprite(const kvObjectId& id, kvSprite** out, int32_t flags);
// The instance of the sprite on the current BGPic: 0, 1325 (automatic id)
// or 1220 (the number in the error argument).
int32_t gfx_find_displayed_sprite(const kvObjectId& id, kvSpriteInstance** out);
// Shows frame (1-based; 0 the next one) of the sprite at x, y (special
// coordinates allowed) on the current BGPic, or moves it there; redraws
// only the old and the new rectangle (their union when they overlap).
int32_t gfx_display_sprite(const kvObjectId& id, int32_t x, int32_t y, int32_t frame);
// Unlinks and frees the sprite, its instance on the display and, when it
// owns its frames, every sprite linked to it.
int32_t gfx_free_sprite(kvSprite* sprite);
void gfx_free_sprite_frames(kvSprite* sprite);
// CopySprite's copy: a new sprite with copies of every frame, never linked.
// 0 or 1000 (nothing is added then).
int32_t gfx_copy_sprite_frames(const kvSprite* source, kvObjectId* id);
// Removes the first instance of the sprite on the display BGPic and
// redraws its rectangle; false when it is not shown there.
bool gfx_remove_sprite_instance(const kvSprite* sprite);
int32_t gfx_free_all_sprites();

// The refusals of DisplaySprite, RemoveSprite and RemoveSprites: 1056,
// 1229, 1082, 1147 or 1167 for a selected output, 1162 while layers are on
// or the current BGPic has layers; 0.
int32_t gfx_sprite_display_checks();
// Redraws every instance of a sprite that uses the owner's frames after
// they changed size, and gives it the new size and transparency.
void gfx_refresh_linked_instances(const kvSprite* owner);
// The transparency of the instance's current frame (for hit tests).
void gfx_set_instance_planes(kvSpriteInstance* instance);

// GetAttribute of type #SPRITE: 0, the lookup's error, or 1080.
int32_t gfx_get_sprite_attribute(const kvObjectId& id, int32_t attribute, double* value);
// ConvertToBrush and GetBrushLink: frame (1-based) of a sprite, not owned.
// 0, the finder's error or 1094.
int32_t gfx_sprite_object_image(const kvObjectId& id, int32_t frame, kvObjectImage* out);

// Commands.
int gfx_load_sprite(kvState* L);
int gfx_create_sprite(kvState* L);
int gfx_copy_sprite(kvState* L);
int gfx_free_sprite_command(kvState* L);
int gfx_display_sprite_command(kvState* L);
int gfx_remove_sprite(kvState* L);
int gfx_remove_sprites(kvState* L);
int gfx_scale_sprite(kvState* L);
int gfx_flip_sprite(kvState* L);
