// BGPics: the record list, lookup and freeing, the constructors the
// display opening and the bgpic library use, rescaling from the loaded
// picture, and the display picture (DisplayBGPic and its helpers).
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "runtime/libraries.h"

struct kvState;

extern kvBGPic* g_bgpic_list;
extern const kvLibrary g_bgpic_library;

// 0, 1041 (automatic id), 1177 (number in the error argument), or with
// KV_FIND_CHANGE 1314 and the copy error.
int32_t gfx_find_bgpic(const kvObjectId& id, kvBGPic** out, int32_t flags);
int32_t gfx_copy_bgpic_for_layers(void* bgpic, kvObjectId* new_id);
// Appends a cleared record with the bitmap and mask in all three pairs.
// 0 or 1000.
int32_t gfx_new_bgpic(kvObjectId* id, int32_t width, int32_t height, uint8_t* pending,
                      kvBitmap* bitmap, uint32_t* pens, int32_t transparent, kvMask* mask,
                      kvBGPic** out = nullptr);
int32_t gfx_free_bgpic(const kvObjectId& id, int32_t report);
void gfx_free_bgpic_data(kvBGPic* bgpic, int32_t delete_buttons);
int32_t gfx_free_all_bgpics();
// Frees every detached BGPic that nothing shows, selects or draws any more.
void gfx_free_unused_bgpics();
int32_t gfx_convert_pending_bgpics();
// Rescales the BGPic from its loaded picture to a new unscaled size
// (#KEEPASPRAT allowed). 0, 1218, 1055, 1000 or 1152.
int32_t gfx_scale_bgpic(kvBGPic* bgpic, int32_t width, int32_t height, int32_t smooth);
// Frees a bitmap and a mask that a pair of the record no longer holds,
// unless another of its pairs still holds them.
void gfx_release_bgpic_pair(kvBGPic* bgpic, kvBitmap* bitmap, kvMask* mask);

// ---- The display picture --------------------------------------------------

// Reads "x", "y" (default 100000) and "fullscreen" (default -1) of a table
// that is the last argument at the index.
void gfx_read_display_pos_table(kvState* L, int index, int32_t* x, int32_t* y, int32_t* fullscreen);
// Makes the BGPic the displayed one. With keep the window goes on showing
// the old display, and copies of the new and the old picture are handed
// back (owned by the caller).
int32_t gfx_show_bgpic(kvState* L, const kvObjectId& id, int32_t x, int32_t y, int32_t fullscreen,
                       int32_t keep, kvBitmap** new_picture, kvBitmap** old_picture);
// The loaded pair scaled into the current pair; sets the scale size and
// factors and rescales every layer.
int32_t gfx_rescale_display_bgpic(kvState* L, kvBGPic* bgpic, int32_t width, int32_t height,
                                  int32_t smooth);
// Copies the BGPic's current picture into the display bitmap (reallocating
// both display bitmaps at its size first when asked). 0 or 1000.
int32_t gfx_build_display_picture(kvState* L, kvBGPic* bgpic, int32_t reallocate);
// The display bitmap, or the composition bitmap after rendering the
// BGPic's layers and sprites into it.
kvBitmap* gfx_display_picture_source(kvBGPic* bgpic);
// Forgets the clip regions the displayed sprites remember.
void gfx_reset_sprite_clips();

// DisplayBGPic (id [, table]).
int gfx_display_bgpic(kvState* L);
