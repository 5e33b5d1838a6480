// The layers library's commands (the record is g_layers_library in
// layers.h) and the object layers that InsertLayer and the move lists add.
#pragma once

#include <cstdint>

#include "layers/layers.h"

struct kvState;
struct kvBrush;
struct kvTextObject;

// A layer of the whole brush at x, y (special coordinates resolved against
// the brush) at the position. 0 or an error code.
int32_t layer_add_brush(kvState* L, const kvObjectId& id, int32_t x, int32_t y, int32_t position,
                        int32_t flags);
// A layer of the text object drawn from the object's own image at x, y
// (resolved against its size) at the position. 0 or an error code.
int32_t layer_add_text_object(kvState* L, const kvObjectId& id, int32_t x, int32_t y,
                              int32_t position, int32_t flags);

// Commands of the library.
int layer_undo(kvState* L);
int layer_enable_layers(kvState* L);
int layer_disable_layers(kvState* L);
int layer_swap_layers(kvState* L);
int layer_insert_layer(kvState* L);
int layer_show_layer(kvState* L);
int layer_hide_layer(kvState* L);
int layer_remove_layer(kvState* L);
int layer_free_layers(kvState* L);
int layer_set_layer_name(kvState* L);
int layer_dump_layers(kvState* L);
// Styles.
int layer_set_layer_transparency(kvState* L);
int layer_set_layer_tint(kvState* L); // SetLayerLight and SetLayerTint
int layer_next_frame(kvState* L);
int layer_scale_layer(kvState* L);
int layer_rotate_layer(kvState* L);
int layer_set_layer_style(kvState* L);
int layer_get_layer_style(kvState* L);
// Collision.
int layer_collision(kvState* L);
// Move lists.
int layer_add_move(kvState* L);
int layer_clear_move(kvState* L);
int layer_do_move(kvState* L);
