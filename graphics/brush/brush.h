// Brushes: the record list, the lookup and free conventions the other
// object kinds share, the copies that layers keep of changed or freed
// objects, and the brush library.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "runtime/libraries.h"

struct kvState;

extern kvBrush* g_brush_list;
extern const kvLibrary g_brush_library;

// Finds a brush: 0, 1041 (automatic id), 1174 (number in the error
// argument), or with KV_FIND_CHANGE 1314 and the copy error.
int32_t gfx_find_brush(const kvObjectId& id, kvBrush** out, int32_t flags);

// Makes a private copy of an object for the layers that show it, before
// the script changes it: 0 or the copy function's error.
using kvLayerCopyFn = int32_t (*)(void* record, kvObjectId* new_id);
int32_t gfx_detach_object_from_layers(int32_t kind, const kvObjectId& id, kvLayerCopyFn copy,
                                      void* record);
// Points every layer that shows the object at the record itself: 1 when a
// layer showed it.
int32_t gfx_detach_freed_object(int32_t kind, const kvObjectId& id, void* record);

// A copy of the whole brush appended to the list; a non-NULL handle in the
// id becomes the new record's address. 0 or 1000.
int32_t gfx_copy_brush_for_layers(void* brush, kvObjectId* new_id);
// Appends a cleared record with these fields (a non-NULL handle becomes the
// record's address). 0 or 1000.
int32_t gfx_new_brush(kvObjectId* id, int32_t width, int32_t height, uint8_t* pending,
                      kvBitmap* bitmap, int32_t transparent, kvMask* mask, kvAlphaPlane* alpha,
                      kvBrush** out = nullptr);
// Frees a brush, or detaches it while a layer shows it. 0 or an error
// code (without report only 1149 and 1314).
int32_t gfx_free_brush(const kvObjectId& id, int32_t report);
void gfx_free_brush_data(kvBrush* brush);
// Gives the brushes loaded before the display existed their bitmaps.
int32_t gfx_convert_pending_brushes();
int32_t gfx_free_all_brushes();

// 1149 when the brush of the id is the selected output.
int32_t gfx_check_selected_brush(const kvObjectId& id);
