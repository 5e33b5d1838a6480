// Move lists: operations on layers collected by AddMove and applied all
// at once by DoMove, which then redraws the areas they touched, merged
// into as few rectangles as the changes allow.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_types.h"

struct kvState;
struct kvLayer;

constexpr int32_t KV_MOVE_LIST_SIZE = 512;
// The first corner of an operation without a rectangle.
constexpr int32_t KV_MOVE_NO_RECT = 10000;

// Operation types (the script constants).
enum : int32_t {
    KV_MOVE_BRUSH = 3,
    KV_MOVE_TEXTOBJECT = 8,
    KV_MOVE_UNDO = 10,
    KV_MOVE_LAYER = 22,
    KV_MOVE_HIDEBRUSH = 23,
    KV_MOVE_INSERTBRUSH = 24,
    KV_MOVE_HIDELAYER = 25,
    KV_MOVE_REMOVELAYER = 26,
    KV_MOVE_NEXTFRAME = 29,
    KV_MOVE_NEXTFRAME2 = 34,
};

struct kvMoveOp {
    int32_t type;
    kvObjectId object; // a layer: its number; #UNDO: the object id
    int32_t x, y;      // #UNDO: the object type and the level
    int32_t done;
    int32_t extra;
    // The damaged rectangle, inclusive corners. has_rect says whether there
    // is one, so a rectangle whose left is 10000 is a real one.
    int32_t x1, y1, x2, y2;
    int32_t has_rect;
};

struct kvMoveList {
    kvMoveList* next;
    kvObjectId id; // Nil made it: number 0, the record's own address
    kvMoveOp ops[KV_MOVE_LIST_SIZE];
    int32_t count;
};

extern kvMoveList* g_move_lists;

// The list of the identifier, NULL when there is none.
kvMoveList* move_find_list(const kvObjectId& id);
// Moves the layer by the operation's x and y (special coordinates against
// its transformed size) without redraw, shows it (or with take_visibility
// follows the operation's extra: 0 show, 1 hide) and records the area
// touched in the operation.
void move_apply_layer_op(kvState* L, kvLayer* layer, kvMoveList* list, int32_t index,
                         int32_t take_visibility);
