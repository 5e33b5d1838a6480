// Object motion: a brush, anim, text object, layer or sprite moved in a
// straight line from one point of the display to another, optionally with
// a motion effect (bounce, slow-out, damped overshoot, sine waves, arcs),
// synchronously inside the command or as an asynchronous drawing run. The
// moveobject library fills a kvMotion and calls move_run; the scroll
// transitions hand the engine a picture (or a layer) in an embedded record
// and drive move_step themselves, one step per frame.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "layers/layers.h"

struct kvState;
struct kvAnim;

// What a motion moves (the object constants of the scripts; 7 is a
// picture handed over by a scroll transition).
enum : int32_t {
    MOVE_OBJECT_BRUSH = 3,
    MOVE_OBJECT_ANIM = 4,
    MOVE_OBJECT_PICTURE = 7,
    MOVE_OBJECT_TEXTOBJECT = 8,
    MOVE_OBJECT_LAYER = 22,
    MOVE_OBJECT_SPRITE = 32,
};

// Motion effects (the library's constants BOUNCE ... UPPERCURVE).
enum : int32_t {
    MOVE_FX_STRAIGHT = 0,
    MOVE_FX_BOUNCE = 1,
    MOVE_FX_SMOOTHOUT = 2,
    MOVE_FX_DAMPED = 3,
    MOVE_FX_SINE = 4,
    MOVE_FX_BIGSINE = 5,
    MOVE_FX_LOWERCURVE = 6,
    MOVE_FX_UPPERCURVE = 7,
};

// Directions of travel, clockwise from up.
enum : int32_t {
    MOVE_UP = 0,
    MOVE_RIGHT_UP = 1,
    MOVE_RIGHT = 2,
    MOVE_RIGHT_DOWN = 3,
    MOVE_DOWN = 4,
    MOVE_LEFT_DOWN = 5,
    MOVE_LEFT = 6,
    MOVE_LEFT_UP = 7,
};

constexpr int32_t MOVE_WAVE_LENGTH = 79;

struct kvMotion;
using kvMotionStepFn = int32_t (*)(void* motion, int32_t* done);
using kvMotionReleaseFn = void (*)(void* motion);

struct kvMotion {
    kvState* vm;
    // The picture moved without layers: the brush's or text object's own
    // images (not owned), the current anim frame, or a scroll's picture.
    kvBitmap* image_bitmap;
    kvMask* image_mask;
    kvAlphaPlane* image_alpha;
    // Moving without layers: the composition work bitmap and the display
    // as it was when the motion started, both of the BGPic's size.
    kvBitmap* work_bitmap;
    kvBitmap* background;
    int32_t object_type;
    kvObjectId object_id; // layers: the layer number and NULL
    int32_t motion_fx;
    int32_t x, y; // the current position; the start at first
    int32_t end_x, end_y;
    int32_t prev_x, prev_y; // where the previous step drew
    int32_t width, height;
    int32_t speed; // as the script gave it: -1, -2, -3 or pixels per step
    int32_t speed_x, speed_y;
    int32_t base_speed; // the unit of the overshoot distances
    int32_t anim_speed; // steps per anim or sprite frame
    int32_t phase;      // 0 approach, 1-8 overshoot legs, 9 the last step of a sine wave
    int32_t slow_zone_x, slow_zone_y;
    int32_t slow_dec_x, slow_dec_y;
    int32_t frame, frame_counter, frame_count;
    int32_t direction;
    int32_t wave_step, wave_index; // the arcs: wave_index is the distance travelled
    int32_t remainder, remainder_used;
    double wave_table[MOVE_WAVE_LENGTH]; // the arcs: [0] = pi / horizontal distance
    kvAnim* anim_object;
    kvLayer* moved_layer;
    int32_t layer_number;
    int32_t async;
    int32_t embedded;          // a scroll transition's record: no loop of its own, never freed here
    uint32_t extra_blit_flags; // added to 4 for the copy onto the output
    kvMotionStepFn step;       // move_step, stored for the embedded form
    kvMotionReleaseFn release; // move_free_state, stored for the embedded form
    int32_t* object_lock;
    int32_t* layer_lock;
    int32_t* owner_lock; // the sprite whose frames a moved sprite shares
};

// Sets the motion up and runs it: 0 (a synchronous motion ended, or an
// embedded one is ready for its steps), 1 (an asynchronous run was made
// and its handle pushed) or an error code. Every failure releases the
// record (and frees it unless embedded).
int32_t move_run(kvMotion* motion);
// One step: moves and draws; done is set at the end point. 0 or the error
// of fetching an anim frame.
int32_t move_step(void* motion, int32_t* done);
// The two work bitmaps (again) at the current BGPic's size, the display
// copied into the background. 0 or 1000.
int32_t move_alloc_work_bitmaps(kvMotion* motion);
// Drops the lock counts, frees the work bitmaps and, unless embedded, the
// record.
void move_free_state(void* motion);
