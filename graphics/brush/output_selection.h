// Output selection, double buffering and the refresh of the window: the
// commands that make a brush, its mask or alpha channel, a BGPic or the
// double-buffer back bitmap the output, and the display the output again.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"

struct kvState;

extern kvBitmap* g_dbuf_back;
extern kvBitmap* g_dbuf_front;
extern kvBGPic* g_dbuf_bgpic;

// Fills a BGPic record: with clear zeroed with an empty layer list; the id
// (when given), the bitmap and mask in all three pairs, the size in all
// three sizes.
void gfx_init_bgpic_record(kvBGPic* record, const kvObjectId* id, kvBitmap* bitmap, kvMask* mask,
                           int32_t width, int32_t height, int32_t clear);
// Makes the brush (kind 3), its mask (28) or its alpha channel (30) the
// output: 0, 1041, 1174 or 1000.
int32_t gfx_select_brush_output(int32_t kind, const kvObjectId& id);
// Before the first drawing into a selected brush: gives it the mask or
// alpha channel the selection needs. 0 or an error code.
int32_t gfx_prepare_selected_brush(const kvObjectId& id);
// Ends a selection: double buffering resumes, or the display is the output.
int32_t gfx_restore_display_output();
// Copies the back bitmap to the display and ends double buffering: 0 or 1244.
int32_t gfx_end_double_buffer();
// Shows the front bitmap (with edges also the strips of the display that
// it does not cover).
void gfx_refresh_double_buffer(int32_t with_edges, int32_t blit_flags);
// A new black front bitmap of the size, shown: 0 or 1000.
int32_t gfx_recreate_double_buffer_front(int32_t width, int32_t height);
// Frees the double-buffer bitmaps and record (shutdown).
void gfx_free_double_buffer();

int gfx_select_brush(kvState* L);
int gfx_select_mask(kvState* L);
int gfx_select_alpha_channel(kvState* L);
int gfx_set_mask_mode(kvState* L);
int gfx_set_alpha_intensity(kvState* L);
int gfx_begin_double_buffer(kvState* L);
int gfx_flip(kvState* L);
int gfx_end_double_buffer_command(kvState* L);
int gfx_select_bgpic(kvState* L);
int gfx_end_select(kvState* L);
