// Anim playback: PlayAnim and PlayAnimDisk play an anim at a position frame
// after frame, a number of times, at a speed; synchronously inside the
// command, or as an asynchronous drawing run (kind 2) that advances a frame
// when the script calls AsyncDrawFrame and its time has come. Without
// layers the frames are drawn straight into the output, over a saved copy
// of the background when they have transparent parts or are rotated; with
// layers the anim is one layer whose frame number changes.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "platform/amigaos4/os_types.h"

struct kvState;
struct kvAnim;

struct kvAnimPlayback {
    kvState* state;
    kvBitmap* work;       // the drawn rectangle: background, then the frame on top
    kvBitmap* background; // the display under the drawn rectangle
    kvAnim* anim;
    kvObjectId id;
    int32_t layer_index; // 1-based, in bgpic (layers only)
    kvBGPic* bgpic;      // the BGPic whose layer shows the anim
    int32_t x, y;        // the drawn rectangle, clipped to the BGPic
    int32_t speed;       // milliseconds per frame
    int32_t times;       // runs; 0 endless
    int32_t width, height;
    int32_t frame_x, frame_y; // the frame's position before clipping
    int32_t frame_width, frame_height;
    int32_t clip_x, clip_y; // how much of the frame lies left of and above the BGPic
    int32_t current_frame;  // 1-based
    int32_t run;            // from 1
    kvTimeVal next_time;    // of the next frame (asynchronous), of the last frame (synchronous)
    int32_t async;
    int32_t anim_hold;
    int32_t layer_hold;
    kvDisplayOptions options;
    int32_t transform; // frames are scaled or rotated before drawing
    int32_t with_background;
};

// The worker of both commands: plays the anim of the identifier; x and y
// are arguments 2 and 3, speed and times the arguments at the indexes (or
// the fields of a table as the fourth and last argument). *async tells
// whether a run was made, whose handle is then pushed. 0 or an error code.
int32_t gfx_play_anim(kvState* L, const kvObjectId& id, int speed_index, int times_index,
                      int32_t* async);
// One frame (the run's draw function); done is set after the last frame of
// the last run.
int32_t gfx_anim_play_step(void* playback, int32_t* done);
// Releases the holds on the anim and its layer and frees the state (the
// run's free function).
void gfx_free_anim_playback(void* playback);
// Clips the rectangle to the current BGPic and, with the background flag,
// saves the display under it. 0, 1055 (nothing of it is on the BGPic) or
// 1000.
int32_t gfx_anim_prepare_background(kvAnimPlayback* playback, int32_t x, int32_t y, int32_t width,
                                    int32_t height);
