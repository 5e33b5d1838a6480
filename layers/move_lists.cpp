// Move lists: AddMove collects layer changes, DoMove applies them in three
// passes (operations on given layers, operations on the first matching
// layer from the bottom, new layers for what matched none), merges the
// rectangles they touched and redraws each one that is left. A list is kept
// after playing; the operations of the later passes start afresh each play.
//
// A re-created layer (a new frame of an anim) is a new record in the same
// place, so after each frame change the layer is fetched again by its
// position before anything else works on it.
#include "layers/move_lists.h"

#include "engine/vm.h"
#include "graphics/brush/display_objects.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "layers/layer_internal.h"
#include "layers/layers.h"
#include "layers/layers_library.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <algorithm>

kvMoveList* g_move_lists = nullptr;

namespace {

constexpr int32_t kAnimFrameNext = 0;
constexpr int32_t kAnimFrameLast = -1;
// Flags of the layers a move list adds on top: the caller shows nothing,
// the list redraws once at the end.
constexpr int32_t kAddFlags = LAYER_SCALE | LAYER_NO_REDRAW;

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}
int32_t opt_int(kvState* L, int index, int32_t def) {
    return rt_trunc32(arg_opt_number(L, index, def));
}

int32_t not_found(const kvObjectId& id) {
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    return KV_ERR_MOVE_QUEUE_NOT_FOUND;
}

void set_rect(kvMoveOp* op, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    op->x1 = x1;
    op->y1 = y1;
    op->x2 = x2;
    op->y2 = y2;
    op->has_rect = 1;
}
void drop_rect(kvMoveOp* op) {
    op->x1 = KV_MOVE_NO_RECT;
    op->has_rect = 0;
}

// The rectangle becomes the operation's when it lies partly on the BGPic.
void take_box(kvMoveOp* op, const kvLayerBox& r) {
    if (layer_box_on_bgpic(r)) set_rect(op, r.x, r.y, r.x + r.width - 1, r.y + r.height - 1);
}

kvLayer* top_layer() {
    return layer_get_nth(g_current_bgpic, layer_count(g_current_bgpic));
}

bool matches(const kvLayer* layer, int32_t kind, const kvObjectId& id) {
    return layer->kind == kind && os_same_object_id(layer->script, id);
}

// The n-th layer from the top of the kind and script object.
kvLayer* nth_from_top(int32_t kind, const kvObjectId& id, int32_t n) {
    int32_t count = 0;
    for (kvLayer* l = top_layer(); l; l = layer_previous(l))
        if (matches(l, kind, id) && ++count == n) return l;
    return nullptr;
}

// Removes an unlocked layer without redraw; its rectangle becomes the
// operation's and the operation is done.
int32_t remove_into(kvState* L, kvMoveOp* op, kvLayer* layer) {
    if (layer->lock_count) return KV_ERR_OBJECT_LOCKED;
    kvLayerRect removed = {};
    layer_remove(L, layer, 1, &removed);
    take_box(op, {removed.x, removed.y, removed.width, removed.height});
    op->done = 1;
    return 0;
}

// An anim's frame for #NEXTFRAME when no layer shows it yet: 0 the second
// frame (the first shown is the first one), -1 the last, else 1-based.
int32_t new_anim_frame(int32_t frame, int32_t frames, int32_t* index) {
    if (frame == kAnimFrameNext)
        *index = frames > 1 ? 1 : 0;
    else if (frame == kAnimFrameLast)
        *index = frames - 1;
    else if (frame >= 1 && frame <= frames)
        *index = frame - 1;
    else
        return KV_ERR_ANIM_FRAME_RANGE;
    return 0;
}

int32_t first_pass(kvState* L, kvMoveList* list) {
    kvBGPic* bgpic = g_current_bgpic;
    for (int32_t i = 0; i < list->count; ++i) {
        kvMoveOp* op = &list->ops[i];
        switch (op->type) {
        case KV_MOVE_UNDO: {
            if (op->y == 0) op->y = 1;
            if (int32_t code = layer_check_output()) return code;
            if (kvLayer* layer = nth_from_top(op->x, op->object, op->y)) {
                if (int32_t code = remove_into(L, op, layer)) return code;
            }
            op->done = 1;
            break;
        }
        case KV_MOVE_LAYER: {
            kvLayer* layer = layer_get_nth(bgpic, op->object.number);
            if (!layer) return KV_ERR_LAYER_RANGE;
            move_apply_layer_op(L, layer, list, i, 1);
            break;
        }
        case KV_MOVE_INSERTBRUSH: {
            kvLayer* layer = nullptr;
            if (int32_t code =
                    layer_insert_object(L, op->extra, KV_MOVE_BRUSH, op->object, op->x, op->y, 1, 0,
                                        &layer))
                return code;
            take_box(op, layer_shown_box(layer));
            op->done = 1;
            break;
        }
        case KV_MOVE_HIDELAYER: {
            kvLayer* layer = layer_get_nth(bgpic, op->object.number);
            if (!layer) return KV_ERR_LAYER_RANGE;
            take_box(op, layer_shown_box(layer));
            op->done = 1;
            layer->hidden = 1;
            break;
        }
        case KV_MOVE_REMOVELAYER: {
            kvLayer* layer = layer_get_nth(bgpic, op->object.number);
            if (!layer) return KV_ERR_LAYER_RANGE;
            if (int32_t code = remove_into(L, op, layer)) return code;
            break;
        }
        case KV_MOVE_NEXTFRAME2: {
            const int32_t position = op->object.number;
            kvLayer* layer = layer_get_nth(bgpic, position);
            if (!layer) return KV_ERR_LAYER_RANGE;
            if (layer->kind != KV_LAYER_ANIM) return KV_ERR_WRONG_USAGE;
            if (layer->lock_count) return KV_ERR_OBJECT_LOCKED;
            if (int32_t code =
                    layer_set_pos_frame(L, layer, KV_LAYER_KEEP, KV_LAYER_KEEP, op->extra, 1, 1))
                return code;
            // The frame change may have put a new record in its place.
            if (!(layer = layer_get_nth(bgpic, position))) return KV_ERR_LAYER_RANGE;
            move_apply_layer_op(L, layer, list, i, 0);
            break;
        }
        default: op->done = 0; break;
        }
    }
    return 0;
}

int32_t second_pass(kvState* L, kvMoveList* list) {
    kvBGPic* bgpic = g_current_bgpic;
    int32_t position = 1;
    for (kvLayer* layer = layer_first(bgpic); layer; layer = layer_next(layer), ++position) {
        for (int32_t i = 0; i < list->count && layer; ++i) {
            kvMoveOp* op = &list->ops[i];
            if (op->done) continue;
            if ((op->type == KV_MOVE_BRUSH && matches(layer, KV_LAYER_BRUSH, op->object)) ||
                (op->type == KV_MOVE_TEXTOBJECT &&
                 matches(layer, KV_LAYER_TEXTOBJECT, op->object))) {
                move_apply_layer_op(L, layer, list, i, 0);
            } else if (op->type == KV_MOVE_HIDEBRUSH &&
                       matches(layer, KV_LAYER_BRUSH, op->object)) {
                take_box(op, layer_shown_box(layer));
                op->done = 1;
                layer->hidden = 1;
            } else if (op->type == KV_MOVE_NEXTFRAME &&
                       matches(layer, KV_LAYER_ANIM, op->object)) {
                if (int32_t code = layer_set_pos_frame(L, layer, KV_LAYER_KEEP, KV_LAYER_KEEP,
                                                       op->extra, 1, 1))
                    return code;
                // The walk goes on from the record now in this place.
                if (!(layer = layer_get_nth(bgpic, position))) return 0;
                move_apply_layer_op(L, layer, list, i, 0);
            }
        }
        if (!layer) break;
    }
    return 0;
}

int32_t third_pass(kvState* L, kvMoveList* list) {
    for (int32_t i = 0; i < list->count; ++i) {
        kvMoveOp* op = &list->ops[i];
        if (op->done) continue;
        int32_t code = 0;
        switch (op->type) {
        case KV_MOVE_TEXTOBJECT:
            code = layer_add_text_object(L, op->object, op->x, op->y, -1, kAddFlags);
            break;
        case KV_MOVE_NEXTFRAME: {
            kvAnimFrameImage f = {};
            if ((code = gfx_anim_frame_for_display(op->object, 0, 0, &f))) return code;
            if (f.owned) {
                if (f.bitmap) os_bitmap_free(f.bitmap);
                os_mask_free(f.mask);
            }
            int32_t index = 0;
            if ((code = new_anim_frame(op->extra, f.frames, &index))) return code;
            const int32_t x = gfx_resolve_x(op->x, f.display_width, 0);
            const int32_t y = gfx_resolve_y(op->y, f.display_height, 0);
            kvDisplayOptions options = {0, 0, 0, 0, 1.0, 1.0};
            code = gfx_display_object(L, nullptr, -1, nullptr, KV_LAYER_ANIM, op->object, index, 0,
                                      0, x, y, 0, 0, 0, &options, nullptr, nullptr,
                                      GFX_SHOW_NO_REDRAW);
            break;
        }
        case KV_MOVE_BRUSH: code = layer_add_brush(L, op->object, op->x, op->y, -1, kAddFlags); break;
        default: return KV_ERR_WRONG_USAGE;
        }
        if (code) return code;
        if (const kvLayer* top = top_layer()) take_box(op, layer_shown_box(top));
        op->done = 1;
    }
    return 0;
}

// Every pair of overlapping rectangles becomes one; a dropped rectangle
// takes part in no further comparison.
void merge_rects(kvMoveList* list) {
    for (int32_t l = 0; l < list->count; ++l) {
        kvMoveOp* a = &list->ops[l];
        if (!a->has_rect) continue;
        for (int32_t m = 0; m < list->count; ++m) {
            kvMoveOp* b = &list->ops[m];
            if (m == l || !b->has_rect) continue;
            if (!layer_rects_overlap(a->x1, a->y1, a->x2, a->y2, b->x1, b->y1, b->x2, b->y2))
                continue;
            set_rect(a, std::min(a->x1, b->x1), std::min(a->y1, b->y1), std::max(a->x2, b->x2),
                     std::max(a->y2, b->y2));
            drop_rect(b);
        }
    }
}

void redraw_rects(const kvMoveList* list) {
    const kvBGPic* bgpic = g_current_bgpic;
    if (!bgpic) return;
    for (int32_t i = 0; i < list->count; ++i) {
        const kvMoveOp* op = &list->ops[i];
        if (!op->has_rect) continue;
        const int64_t x = std::max(op->x1, 0), y = std::max(op->y1, 0);
        const int64_t w = std::min(int64_t(op->x2) + 1, int64_t(bgpic->current_width)) - x;
        const int64_t h = std::min(int64_t(op->y2) + 1, int64_t(bgpic->current_height)) - y;
        if (w > 0 && h > 0) layer_redraw_display_rect(int32_t(x), int32_t(y), int32_t(w), int32_t(h));
    }
}

// Reads the operation AddMove describes.
kvMoveOp read_op(kvState* L, int32_t type, int count) {
    kvMoveOp op = {};
    op.type = type;
    switch (type) {
    case KV_MOVE_UNDO:
        if (count < 4) vm_raise_error(L, KV_ERR_NOT_ENOUGH_ARGUMENTS);
        op.x = int_arg(L, 3);
        op.object = rt_check_object_id(L, 4);
        op.y = opt_int(L, 5, 0);
        op.extra = opt_int(L, 6, 0);
        break;
    case KV_MOVE_INSERTBRUSH:
        if (count < 6) vm_raise_error(L, KV_ERR_NOT_ENOUGH_ARGUMENTS);
        op.object = rt_check_object_id(L, 3);
        op.x = int_arg(L, 4);
        op.y = int_arg(L, 5);
        op.extra = layer_index_from_arg(L, 6);
        break;
    case KV_MOVE_LAYER:
    case KV_MOVE_HIDELAYER:
    case KV_MOVE_REMOVELAYER:
    case KV_MOVE_NEXTFRAME2:
        op.object = {layer_index_from_arg(L, 3), nullptr};
        op.x = opt_int(L, 4, 0);
        op.y = opt_int(L, 5, 0);
        op.extra = opt_int(L, 6, 0);
        break;
    default:
        op.object = rt_check_object_id(L, 3);
        op.x = opt_int(L, 4, 0);
        op.y = opt_int(L, 5, 0);
        op.extra = opt_int(L, 6, 0);
        break;
    }
    drop_rect(&op);
    return op;
}

} // namespace

kvMoveList* move_find_list(const kvObjectId& id) {
    for (kvMoveList* list = g_move_lists; list; list = list->next)
        if (os_same_object_id(list->id, id)) return list;
    return nullptr;
}

void move_apply_layer_op(kvState* L, kvLayer* layer, kvMoveList* list, int32_t index,
                         int32_t take_visibility) {
    kvMoveOp* op = &list->ops[index];
    const kvLayerImage* t = layer->transformed;
    const int32_t x = gfx_resolve_x(op->x, t->drawn_width, 0);
    const int32_t y = gfx_resolve_y(op->y, t->drawn_height, 0);
    const int32_t old_x = layer->shown->drawn_x, old_y = layer->shown->drawn_y;
    layer_redraw_changed(L, layer, nullptr, x, y, 1);
    if (!take_visibility || op->extra == 0) {
        layer->hidden = 0;
        layer->deferred = 0;
    } else if (op->extra == 1) {
        layer->hidden = 1;
    }
    const kvLayerBox now = layer_shown_box(layer);
    if (layer_box_on_bgpic(now) && !layer->hidden) {
        // The far corner in 64 bits: the old place may lie far off the BGPic.
        const auto corner = [](int32_t a, int32_t b, int32_t size) {
            return int32_t(std::min<int64_t>(int64_t(std::max(a, b)) + size - 1, INT32_MAX));
        };
        set_rect(op, std::min(old_x, now.x), std::min(old_y, now.y), corner(old_x, now.x, now.width),
                 corner(old_y, now.y, now.height));
    } else {
        take_box(op, {old_x, old_y, now.width, now.height});
    }
    op->done = 1;
}

int layer_add_move(kvState* L) {
    const int count = vm_get_top(rt_check_arg_count(L, 3, 6));
    const bool automatic = vm_type(L, 1) == KV_TNIL;
    const kvObjectId id = automatic ? kvObjectId{0, nullptr} : rt_check_object_id(L, 1);
    const kvMoveOp op = read_op(L, int_arg(L, 2), count);
    kvMoveList* list = automatic ? nullptr : move_find_list(id);
    if (!list) {
        // A handle that names no list is a stale one: it makes no list.
        if (!automatic && id.handle) return KV_ERR_OBJECT_NOT_FOUND;
        list = static_cast<kvMoveList*>(os_alloc(sizeof(kvMoveList), 1));
        if (!list) return KV_ERR_OUT_OF_MEMORY;
        list->id = automatic ? kvObjectId{0, list} : id;
        kvMoveList** at = &g_move_lists;
        while (*at)
            at = &(*at)->next;
        *at = list;
    }
    if (list->count >= KV_MOVE_LIST_SIZE) return KV_ERR_INTERNAL_LIMIT;
    list->ops[list->count++] = op;
    if (!automatic) return 0;
    vm_push_pointer(L, list);
    return 1;
}

int layer_clear_move(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    for (kvMoveList** at = &g_move_lists; *at; at = &(*at)->next)
        if (os_same_object_id((*at)->id, id)) {
            kvMoveList* list = *at;
            *at = list->next;
            os_free(list);
            return 0;
        }
    return not_found(id);
}

int layer_do_move(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    // The selected outputs first: a selection switches layers off for its
    // time, so checking layers first would hide which refusal applies.
    if (int32_t code = layer_check_output()) return code;
    kvMoveList* list = move_find_list(id);
    if (!list) return not_found(id);
    if (int32_t code = first_pass(L, list)) return code;
    if (int32_t code = second_pass(L, list)) return code;
    if (int32_t code = third_pass(L, list)) return code;
    merge_rects(list);
    if (g_output_state.output_kind == KV_OUTPUT_DISPLAY) redraw_rects(list);
    return 0;
}

int32_t layer_free_move_lists() {
    while (kvMoveList* list = g_move_lists) {
        g_move_lists = list->next;
        os_free(list);
    }
    layer_free_style_buffers();
    layer_free_fetched_frames();
    return 0;
}
