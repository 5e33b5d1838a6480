// Asynchronous drawing: runs of transitions, object motions and anim
// playbacks that the script advances one frame per AsyncDrawFrame. A run is
// a kvAsyncDraw record in g_async_draw_list holding the run's state and the
// three functions of the subsystem that made it; the script receives the
// record's address as its handle. Each frame draws into the output that was
// current when the run was made.
#pragma once

#include <cstdint>

struct kvState;

// Kinds of runs.
enum : int32_t {
    KV_ASYNC_TRANSITION = 0,
    KV_ASYNC_MOTION = 1,
    KV_ASYNC_ANIM = 2,
};

// draw: one frame, done set (non-zero) when the run has finished; 0 or an
// error code. finish (may be NULL): once after the frame that reported
// done. free: releases the state and everything the run holds.
using kvAsyncDrawFn = int32_t (*)(void* state, int32_t* done);
using kvAsyncFinishFn = void (*)(void* state);
using kvAsyncFreeFn = void (*)(void* state);

struct kvAsyncDraw {
    kvAsyncDraw* next;
    int32_t id_number; // always 0
    void* id_handle;   // the record itself: what the script receives
    int32_t kind;
    kvAsyncDrawFn draw;
    kvAsyncFinishFn finish;
    kvAsyncFreeFn free;
    void* state;
    int32_t output_kind; // the output at creation
    void* output_bitmap;
};

extern kvAsyncDraw* g_async_draw_list;

// Appends a run that keeps the current output; out (may be NULL) receives
// the record. 0, or 1000 (no record is made; the caller frees its state).
int32_t gfx_new_async_draw(int32_t kind, kvAsyncDrawFn draw, kvAsyncFinishFn finish,
                           kvAsyncFreeFn free, void* state, kvAsyncDraw** out);
// The code of a frame that cannot be drawn while a BGPic (1056), a brush
// (1082, or 1229 while double buffering), a mask (1147) or an alpha channel
// (1167) is the output; 0 for the display.
int32_t gfx_refuse_selected_output();
// At least one run exists.
bool gfx_async_draw_active();
// Frees every run (free functions only, in list order): the display closes
// or another BGPic is shown.
void gfx_free_async_draws();

int gfx_async_draw_frame(kvState* L);
int gfx_cancel_async_draw(kvState* L);
