// Anims: sequences of frames of one size, loaded from an animation file
// (through the platform's animation interface, os_anim.h), cut out of a
// brush or copied from another anim. Frames live in memory as bitmaps with
// optional masks, or, for anims read from disk, are read from the open file
// and converted whenever they are needed. This header gives the record and
// list, the frame access that the display-object worker, layers, sprites and
// playback use, and the anim library.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "graphics/pending_objects.h"
#include "runtime/libraries.h"

struct kvState;
struct kvAnimStream;

struct kvAnim {
    kvAnim* next;
    kvObjectId id; // the handle is the record's own address for an automatic identifier
    int32_t width; // display size: the size in which frames are handed out
    int32_t height;
    int32_t frames;       // at least 1
    int32_t disk;         // frames are read from the file on demand
    int32_t source_width; // the frames as stored
    int32_t source_height;
    int32_t smooth;       // smooth scaling of disk frames (ScaleAnim)
    int32_t lock_count;   // raised while a playback runs
    int32_t freed;        // freed by the script while a layer still shows it
    int32_t transparent;  // 0xRRGGBB that becomes transparent, -1 none
    kvAnimStream* stream; // disk anims
    kvBitmap** bitmaps;   // memory anims: frames entries each
    kvMask** masks;       // a mask only with a transparent colour or a brush mask
    uint8_t** pending;    // ARGB frames loaded while preloading, not yet converted
    char* path;           // disk anims
};

extern kvAnim* g_anim_list;
extern const kvLibrary g_anim_library;

// Finds an anim: 0, 1041 (automatic identifier), 1176 (the number in the
// error argument). Freed anims only with KV_FIND_DETACHED; with
// KV_FIND_CHANGE a locked anim gives 1314 and, unless KV_FIND_NO_DETACH,
// layers that show it first get a private copy.
int32_t gfx_find_anim(const kvObjectId& id, kvAnim** out, int32_t flags);
// Frame n (from 0): a disk anim's frame read, converted (with a mask for a
// transparent colour) and, unless unscaled, scaled to the display size; a
// memory anim's own images, or with copy a copy of them. The caller owns
// what it gets from a disk anim or with copy. 0, 1270 or an error of the
// conversion or the scaling.
int32_t gfx_anim_frame(kvAnim* anim, int32_t n, int32_t copy, int32_t unscaled, kvBitmap** bitmap,
                       kvMask** mask);
// Appends a copy that takes the identifier (a handle becomes the copy's
// own address). 0, 1000 or the error of reopening a disk anim's file. Its
// record argument is the kvAnim (the layers' copy function).
int32_t gfx_copy_anim(void* anim, kvObjectId* id);
// FreeAnim: with strict 0 an anim that is not found gives 0.
int32_t gfx_free_anim(const kvObjectId& id, int32_t strict);
void gfx_free_anim_frames(kvAnim* anim);
// Frames loaded while preloading become bitmaps: 0 or the first error.
int32_t gfx_convert_pending_anim_frames();
int32_t gfx_free_all_anims();
// Loads an animation file as a new anim (LoadAnim, PlayAnimDisk); a handle
// in the identifier becomes the record's address. 0 or an error code.
int32_t gfx_load_anim(kvState* L, kvObjectId* id, const char* path, int32_t transparent,
                      int32_t from_disk);

// Within the anim library: a new cleared record taking the identifier (a
// handle becomes its address; not yet in the list), the cleared frame
// arrays of a memory anim (0 or 1000), and the record appended to the list.
kvAnim* gfx_new_anim_record(kvObjectId* id);
int32_t gfx_alloc_anim_frames(kvAnim* anim);
void gfx_append_anim(kvAnim* anim);

// GetAttribute of type #ANIM: the value of ATTRWIDTH, ATTRHEIGHT,
// ATTRTRANSPARENTCOLOR or ATTRNUMFRAMES; 0, the finder's error, or 1080 for
// another attribute.
int32_t gfx_get_anim_attribute(const kvObjectId& id, int32_t attribute, double* value);

// ConvertToBrush and GetBrushLink: frame (1-based) at the display size;
// owned for a disk anim. 0, the finder's error, 1094 or a frame error.
int32_t gfx_anim_object_image(const kvObjectId& id, int32_t frame, kvObjectImage* out);

// Commands.
int gfx_load_anim_command(kvState* L);
int gfx_create_anim(kvState* L);
int gfx_copy_anim_command(kvState* L);
int gfx_free_anim_command(kvState* L);
int gfx_scale_anim(kvState* L);
int gfx_load_anim_frame(kvState* L);
int gfx_get_anim_frame(kvState* L);
int gfx_display_anim_frame(kvState* L);
int gfx_is_anim(kvState* L);
int gfx_play_anim_command(kvState* L);
int gfx_play_anim_disk(kvState* L);
