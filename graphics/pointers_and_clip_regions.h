// Pointer images and clip regions: two small object kinds of the graphics
// library. A pointer image is a mouse pointer made from a brush, a sprite
// frame or one of the system's standard pointers; one of them can be the
// display window's pointer. A clip region is a rectangle, optionally
// shaped by a brush's mask; while one is active on a BGPic, drawing into it
// is clipped to the region, special coordinates resolve against it and the
// text margins follow it.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"

struct kvState;
struct kvSysPointer;

struct kvPointerImage {
    kvPointerImage* next;
    kvObjectId id;
    int32_t width, height;      // as the platform made the pointer
    kvSysPointer* system;       // NULL for a standard pointer
    int32_t standard_kind;      // #STDPTR_SYSTEM 0, #STDPTR_BUSY 1
};

extern kvPointerImage* g_pointer_list;
extern kvPointerImage* g_active_pointer;
extern kvClipRegion* g_clip_region_list;

// The active pointer gives 1327; with report an unknown one gives 1041 or
// 1320, without report 0.
int32_t gfx_free_pointer_image(const kvObjectId& id, int32_t report);
// 0, 1041 (automatic id) or 1215 (the number in the error argument).
int32_t gfx_find_clip_region(const kvObjectId& id, kvClipRegion** out);
// Unlinks the region, makes every BGPic that has it active forget it, and
// lets the displayed sprites forget their regions (redrawing them once).
int32_t gfx_free_clip_region(const kvObjectId& id);
// The graphics library's shutdown of both kinds.
void gfx_free_pointers_and_clip_regions();

int gfx_create_pointer(kvState* L);
int gfx_free_pointer(kvState* L);
int gfx_set_pointer(kvState* L);
int gfx_show_pointer(kvState* L);
int gfx_hide_pointer(kvState* L);
int gfx_move_pointer(kvState* L);
int gfx_create_clip_region(kvState* L);
int gfx_set_clip_region(kvState* L);
int gfx_free_clip_region_command(kvState* L);
