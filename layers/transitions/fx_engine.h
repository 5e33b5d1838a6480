// The transition engine: shows a BGPic, brush, text object or BGPic part,
// or shows, hides or removes a layer, with one of the transition effects.
// The commands fill a kvFxState and call fx_run, which checks the output,
// prepares the new image (and, for the effects that need it, the old
// image), picks the effect's renderer from the effect table and drives it
// frame by frame, or hands it to an asynchronous drawing run.
//
// The renderer contract, kept by every effect family in effects/:
//   - render (state, done) draws exactly one frame per call and returns 0,
//     or an error code (1000 when its private record or a work image cannot
//     be made) without drawing; on the call that draws the final frame it
//     sets *done to 1 (the caller sets it to 0 before each call).
//   - First call (private_data is NULL): allocate the private record with
//     os_alloc (cleared), compute the step once with fx_step_from_speed and
//     store it back into speed (with the renderer's own clamps).
//   - Pieces go through fx_draw_new / fx_draw_piece, which draw onto the
//     display in normal mode and into the layer's shown image in real-time
//     layer mode; each frame ends with fx_frame_tail.
//   - cleanup (state), where the family has one, frees what the private
//     record points to, not the record itself; the engine calls it only
//     when private_data is set and then frees the record.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_bitmap.h"

struct kvState;
struct kvFxState;

using kvFxRenderFn = int32_t (*)(kvFxState* state, int32_t* done);
using kvFxCleanupFn = void (*)(kvFxState* state);

// Object types of a transition (the graphics library's object constants).
enum : int32_t {
    FX_OBJECT_BGPIC = 1,
    FX_OBJECT_BRUSH = 3,
    FX_OBJECT_TEXTOBJECT = 8,
    FX_OBJECT_BGPICPART = 13,
    FX_OBJECT_SHOW_LAYER = 22,
    FX_OBJECT_HIDE_LAYER = 25,
    FX_OBJECT_REMOVE_LAYER = 26,
};

// Speeds and the special effect values.
enum : int32_t {
    FX_SPEED_NORMAL = -1,
    FX_SPEED_FAST = -2,
    FX_SPEED_SLOW = -3,
    FX_EFFECT_COUNT = 140,  // ids 0 .. 139
    FX_EFFECT_RANDOM = 140, // #RANDOMEFFECT
    FX_EFFECT_NONE = 113,   // the one id without an effect
    FX_PARAMETER_RANDOM = -1,
    FX_NOT_GIVEN = 100000, // display_x, display_y not given
};

// Blit flags of a transition's pieces: into the display bitmap and shown
// (4), not shown under autoscale (32: the renderer presents the scaled
// composition itself), into the picture although layers are on (64).
enum : uint32_t {
    FX_BLIT_DISPLAY = 4,
    FX_BLIT_NO_SHOW = 32,
    FX_BLIT_PICTURE = 64,
};

// The parameter record of the commands and the running state of one effect.
struct kvFxState {
    kvState* vm;
    kvLayer* layer;
    kvBitmap* target; // NULL: the display, through gfx_blit_output
    kvFxRenderFn render;
    kvFxCleanupFn cleanup;
    int32_t object_type;
    int32_t effect;
    kvObjectId object_id;
    int32_t x, y;
    int32_t speed; // from the script; the step from the renderer's first frame on
    int32_t parameter;
    int32_t width, height;
    int32_t display_width, display_height;
    int32_t undo_type;
    int32_t undo_level;
    kvBitmap* new_bitmap;
    kvBitmap* old_bitmap;
    kvBitmap* old_display;
    kvMask* new_mask;
    kvAlphaPlane* new_alpha;
    int32_t layer_saved;
    kvLayerImage saved_image;
    int32_t saved_part_x, saved_part_y;
    int32_t layer_x, layer_y;
    int32_t owns_bitmap, owns_mask, owns_alpha;
    int32_t part_x, part_y;
    int32_t layers_option;
    int32_t hiding;
    uint32_t blit_flags;
    int32_t present_scaled;
    int32_t async;
    int32_t rerun;
    int32_t aborted;
    int32_t realtime;
    int32_t force_realtime;
    int32_t reshow_on_restore;
    int32_t remove_on_restore;
    int32_t* object_uses;
    int32_t* layer_uses;
    int32_t display_x, display_y;
    int32_t display_fullscreen;
    void* private_data;
    // The layer this run added for a brush, text object or BGPic part with
    // layers on: taken out again when the run fails or is rerun.
    int32_t added_layer;
};

// Effect classes (the flags of an effect table row).
enum : uint32_t {
    FX_BGPIC_ONLY = 1u << 0,       // other objects run effect 0 instead
    FX_DRAWS_MASKED = 1u << 1,     // draws masked or alpha images itself: no flattening
    FX_NEEDS_OLD = 1u << 2,        // needs the old image
    FX_REALTIME_ON_HIDE = 1u << 3, // hiding a layer runs in real-time layer mode
    FX_ALPHA_REALTIME = 1u << 4,   // needs an alpha plane in real-time layer mode
    FX_OLD_KEEPS_LAYER = 1u << 5,  // the old image of a hide keeps the layer visible
};

// One row per effect id; id 113 is an empty row (no name).
struct kvFxEffect {
    const char* name;
    uint32_t flags;
};
extern const kvFxEffect g_fx_effects[FX_EFFECT_COUNT];

// One line per renderer of a family: the ids it draws, its functions.
struct kvFxFamily {
    int32_t first, last;
    kvFxRenderFn render;
    kvFxCleanupFn cleanup;
};
extern const kvFxFamily g_fx_families[];
extern const int32_t g_fx_family_count;

// The family line of an effect id, NULL when none draws it (yet).
const kvFxFamily* fx_family_of(int32_t effect);
// Whether an id is acceptable for a random draw: for a BGPic any id but
// 113, for other objects also none of the BGPic-only ids.
bool fx_random_acceptable(int32_t effect, bool bgpic);
// A random effect id as effect 140 draws it, from the player's generator.
int32_t fx_random_effect(bool bgpic);
// The effect a hide runs for an effect with a direction (24 <-> 25, ...).
int32_t fx_hiding_effect(int32_t effect);

// ---- The engine -------------------------------------------------------

// 0 after a synchronous effect, 1 after starting an asynchronous one (its
// handle pushed), or an error code. Only the caller's rerun field changes.
int32_t fx_run(kvFxState* params);
// Defaults and the fields of the options table at the index.
void fx_read_options(kvState* L, int index, kvFxState* params);
// A positive speed is the step; -1, -2, -3 divide the size by the normal,
// fast and slow divisor; anything below 1 gives 1.
int32_t fx_step_from_speed(int32_t speed, int32_t size, int32_t normal_divisor,
                           int32_t fast_divisor, int32_t slow_divisor);
// Copies a rectangle between two bitmaps after clipping it to both.
void fx_blit_clipped(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination, int32_t dx,
                     int32_t dy, int32_t width, int32_t height, int32_t source_width,
                     int32_t source_height, int32_t destination_width, int32_t destination_height);
// The finish and free functions of an asynchronous effect (also the end of
// every synchronous run and of every failure once the state exists).
void fx_finish_async(void* state);
void fx_free_state(void* state);
// Puts back the saved shown image of a real-time layer.
void fx_restore_layer_image(kvFxState* state);

// ---- What renderers draw with -------------------------------------------

// A rectangle of a source image (its own width and height, mask and alpha)
// to (dx, dy) of the object: onto the display at (x + dx, y + dy) in normal
// mode, into the layer's shown image in real-time layer mode (cleared
// instead when hiding).
void fx_draw_piece(kvFxState* s, kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha,
                   int32_t source_width, int32_t source_height, int32_t sx, int32_t sy, int32_t dx,
                   int32_t dy, int32_t width, int32_t height);
// draw (sx, sy, w, h): the rectangle of the new image to the same place of
// the object, cut to the image first.
void fx_draw_new(kvFxState* s, int32_t sx, int32_t sy, int32_t width, int32_t height);
// The end of every frame: the real-time layer's area is redrawn, or the
// scaled composition is presented under autoscale.
void fx_frame_tail(kvFxState* s);
// A new alpha plane of width x height from a picture's transparency: 255
// where the mask bit is set and 0 where it is clear, else a copy of the
// alpha plane, else 255 everywhere. NULL when out of memory.
kvAlphaPlane* fx_alpha_from_mask(const kvMask* mask, const kvAlphaPlane* alpha, int32_t width,
                                 int32_t height);
// Each destination alpha byte becomes the source byte where the mask bit is
// set (where it is clear, with invert) and 0 elsewhere.
void fx_alpha_through_mask(const kvMask* mask, kvAlphaPlane* destination,
                           const kvAlphaPlane* source, int32_t width, int32_t height,
                           int32_t invert);
// The layer's shown image, which real-time layer mode draws into; NULL for
// an effect on no layer.
inline kvLayerImage* fx_shown_image(const kvFxState* s) {
    return s->layer ? s->layer->shown : nullptr;
}
// The private record on the first call (cleared); NULL when out of memory.
void* fx_private(kvFxState* s, int64_t size);
