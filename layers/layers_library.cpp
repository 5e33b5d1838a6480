// The layers library: switching layers on and off, inserting, removing,
// swapping, naming, showing and hiding layers, taking drawn objects back,
// freeing all layers and the debug dump, with the command table that also
// holds the style, collision and move-list commands.
#include "layers/layers_library.h"

#include "engine/vm.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "graphics/text/text.h"
#include "layers/layer_internal.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <algorithm>

namespace {

// The type numbers layer_insert_object accepts; they equal KV_LAYER_BRUSH, KV_LAYER_ANIM and
// KV_LAYER_TEXTOBJECT, so a type and the kind of the layer it creates agree.
constexpr int32_t kTypeBrush = 3;
constexpr int32_t kTypeAnim = 4;
constexpr int32_t kTypeTextObject = 8;

// DumpLayers' names of the object kinds, by kind.
constexpr const char* kKindNames[] = {
    "",           "BGPIC",       "SAMPLE",    "BRUSH",       "ANIM",        "SNDMODULE",
    "KEYDOWN",    "NOOBJECT",    "TEXTOBJECT", "TEXTOUT",    "UNDO",        "PRINT",
    "BRUSHPART",  "BGPICPART",   "BOX",       "CIRCLE",      "ELLIPSE",     "LINE",
    "PLOT",       "MAINWINDOW",  "ANIMDISK",  "DISPLAY",     "LAYER",       "HIDEBRUSH",
    "INSERTBRUSH", "HIDELAYER",  "REMOVELAYER", "POLYGON",   "MASK",        "NEXTFRAME",
    "ALPHACHANNEL", "ARC",       "SPRITE",    "MUSIC",       "NEXTFRAME2",  "CLIPREGION",
    "POINTER",
};
constexpr int32_t kKindNameCount = int32_t(sizeof kKindNames / sizeof kKindNames[0]);

// The index is checked at both ends, so a kind outside the table prints as an empty name in the
// dump instead of reading past the array.
const char* kind_name(int32_t kind) {
    return kind >= 0 && kind < kKindNameCount ? kKindNames[kind] : "";
}

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}
int32_t opt_int(kvState* L, int index, int32_t def) {
    return rt_trunc32(arg_opt_number(L, index, def));
}

// The layer a command names, after the refusals every layer command
// starts with.
int32_t layer_arg(kvState* L, int index, kvLayer** out) {
    if (int32_t code = layer_check_output()) return code;
    *out = layer_get_nth(g_current_bgpic, layer_index_from_arg(L, index));
    // An unknown name arrives here as position 0, which layer_get_nth answers with NULL just like
    // a number beyond the top, so both end in the same range error.
    return *out ? 0 : KV_ERR_LAYER_RANGE;
}

// Exchanges two layers of one list; a comes before b.
void swap_nodes(kvLayer* a, kvLayer* b) {
    // Both predecessors are read before anything is unlinked, because they mark the two places to
    // fill. For the bottom layer the predecessor is the list's own head node, not another layer.
    kvListNode* before_a = a->node.prev;
    kvListNode* before_b = b->node.prev;
    // For neighbours the saved predecessor of b is a itself, and the general path would insert a
    // after itself. Moving a behind b is enough: P a b Q becomes P b a Q.
    if (before_b == &a->node) {
        rt_list_remove(&a->node);
        rt_list_insert_after(&b->node, &a->node);
        return;
    }
    // With P a M b Q the saved predecessors are P and M. Once both nodes are out, b goes after P
    // and a after M, which gives P b M a Q.
    rt_list_remove(&a->node);
    rt_list_remove(&b->node);
    rt_list_insert_after(before_a, &b->node);
    rt_list_insert_after(before_b, &a->node);
}

// Each pair prints the image's own value first and the drawn one in brackets, so a difference
// shows what a transformation or display scaling did to the layer.
void dump_line(int32_t count, const kvLayer* layer, const kvLayerImage* image) {
    os_debug_printf("(%d) %s #%d (%p) - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d "
                    "(%d)\n",
                    int(count), kind_name(layer->kind), int(layer->drawn.number),
                    layer->drawn.handle, int(image->x), int(image->drawn_x), int(image->y),
                    int(image->drawn_y), int(image->width), int(image->drawn_width),
                    int(image->height), int(image->drawn_height));
}

int32_t add_anim(kvState* L, const kvObjectId& id, int32_t x, int32_t y, int32_t position,
                 int32_t flags) {
    kvAnimFrameImage f = {};
    // The layer starts at the anim's first frame, index 0. That same index and the frame count are
    // passed on below so that later frame changes know where they stand.
    if (int32_t code = gfx_anim_frame_for_display(id, 0, 0, &f)) return code;
    // A frame read from disk is the layer's own; one in memory stays the anim's.
    kvBitmap* bitmap = f.owned ? f.bitmap : nullptr;
    kvMask* mask = f.owned ? f.mask : nullptr;
    // Special coordinates are resolved against the size the anim is shown at, which can differ
    // from the stored frame's size.
    x = gfx_resolve_x(x, f.display_width, 0);
    y = gfx_resolve_y(y, f.display_height, 0);
    // As DisplayAnimFrame shows it: scaled to the anim's size.
    kvDisplayOptions options = {0, 0, 0, 0, 1.0, 1.0};
    // A size goes into the options only where it differs: a frame 64 wide shown at 128 gives
    // options.width 128 while the layer's own width stays 64. Equal sizes leave the 0 in place.
    if (f.display_width != f.width) options.width = f.display_width;
    if (f.display_height != f.height) options.height = f.display_height;
    return gfx_add_anim_layer(L, id, x, y, f.width, f.height, &options, bitmap, mask, 0, f.frames,
                              position, flags);
}

} // namespace

int32_t layer_add_brush(kvState* L, const kvObjectId& id, int32_t x, int32_t y, int32_t position,
                        int32_t flags) {
    kvBrush* brush = nullptr;
    if (int32_t code = gfx_find_brush(id, &brush, 0)) return code;
    x = gfx_resolve_x(x, brush->width, 0);
    y = gfx_resolve_y(y, brush->height, 0);
    // No bitmap, mask or alpha is handed over, so the layer holds no copy and a redraw takes the
    // pixels from the brush. The part position 0, 0 with the full size makes it the whole brush.
    return gfx_add_object_layer(L, KV_LAYER_BRUSH, id, 0, 0, x, y, brush->width, brush->height,
                                nullptr, nullptr, nullptr, nullptr, position, flags);
}

int32_t layer_add_text_object(kvState* L, const kvObjectId& id, int32_t x, int32_t y,
                              int32_t position, int32_t flags) {
    kvTextObject* t = nullptr;
    if (int32_t code = text_find_object(id, &t, 0)) return code;
    x = gfx_resolve_x(x, t->width, 0);
    y = gfx_resolve_y(y, t->height, 0);
    // The object's description keeps the text origin, while the layer is placed at the image's
    // corner, which lies the offset away. With x 100 and offset_x -3 the description gets 100 and
    // the layer 97. The motion engine's add_object_layer does the reverse, starting from the
    // corner.
    t->data->x = x;
    t->data->y = y;
    return text_add_layer(L, KV_LAYER_TEXTOBJECT, t->id, x + t->offset_x, y + t->offset_y, t->width,
                          t->height, t->width, t->height, nullptr, nullptr, nullptr, nullptr,
                          t->data, position, flags);
}

int32_t layer_insert_object(kvState* L, int32_t position, int32_t type, const kvObjectId& id,
                            int32_t x, int32_t y, int32_t no_redraw, int32_t hidden,
                            kvLayer** out) {
    // Cleared before the first check, so a caller that passes out finds NULL there after every
    // error.
    if (out) *out = nullptr;
    if (int32_t code = layer_check_output()) return code;
    // This also turns away 0, the result for an unknown name, and -1, which layer_add would take
    // as "on top".
    if (position < 1) return KV_ERR_LAYER_RANGE;
    // A position beyond the end means on top: with 3 layers, 10 becomes 4. The clamp also makes
    // the position exact, which the lookup of the new layer further down relies on.
    position = std::min(position, layer_count(g_current_bgpic) + 1);
    // The add functions are told not to redraw in every case; the one redraw happens below, after
    // the layer has been found.
    const int32_t flags = LAYER_SCALE | LAYER_NO_REDRAW | (hidden ? LAYER_HIDDEN : 0);
    int32_t code = 0;
    switch (type) {
    case kTypeBrush: code = layer_add_brush(L, id, x, y, position, flags); break;
    case kTypeAnim: code = add_anim(L, id, x, y, position, flags); break;
    case kTypeTextObject: code = layer_add_text_object(L, id, x, y, position, flags); break;
    default: return KV_ERR_WRONG_USAGE;
    }
    if (code) return code;
    // The add functions return only a code, so the new layer is fetched by the position it was
    // inserted at.
    kvLayer* layer = layer_get_nth(g_current_bgpic, position);
    if (!layer) return KV_ERR_LAYER_RANGE;
    if (g_output_state.output_kind != KV_OUTPUT_BGPIC && !no_redraw && !hidden)
        layer_redraw_box(layer_shown_box(layer));
    if (out) *out = layer;
    return 0;
}

int32_t layer_show_hide(kvState* L, int32_t number, int32_t x, int32_t y, int32_t hidden) {
    if (int32_t code = layer_check_output()) return code;
    kvLayer* layer = layer_get_nth(g_current_bgpic, number);
    if (!layer) return KV_ERR_LAYER_RANGE;
    // The flag is set before the redraw at the end, which has to compose the area with the new
    // visibility.
    layer->hidden = hidden;
    // A layer added while its BGPic was selected stays undrawn until it is shown, so showing ends
    // that state too. Hiding leaves it as it is.
    if (!hidden) layer->deferred = 0;
    // KV_LAYER_KEEP is left for layer_redraw_changed to interpret. Other values are resolved
    // against the transformed size, so a scaled or rotated layer is placed by the size it now has.
    if (x != KV_LAYER_KEEP) x = gfx_resolve_x(x, layer->transformed->width, 0);
    if (y != KV_LAYER_KEEP) y = gfx_resolve_y(y, layer->transformed->height, 0);
    layer_redraw_changed(L, layer, nullptr, x, y, 0);
    return 0;
}

int layer_enable_layers(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    kvOutputState& o = g_output_state;
    if (gfx_async_draw_active()) return KV_ERR_LAYER_MODE_DURING_ASYNC_DRAW;
    if (o.double_buffering) return KV_ERR_END_DOUBLE_BUFFER_FIRST;
    if (o.output_kind != KV_OUTPUT_DISPLAY) return KV_ERR_LAYERS_DURING_OFFSCREEN;
    // Sprites and layers exclude each other: they must be gone before layers go on, and move_run
    // refuses to move a sprite while layers are enabled.
    if (g_current_bgpic && g_current_bgpic->sprites) return KV_ERR_REMOVE_SPRITES_FIRST;
    if (g_current_bgpic && g_current_bgpic->clip) return KV_ERR_REMOVE_CLIP_REGION_FIRST;
    o.layers_enabled = 1;
    return 0;
}

int layer_disable_layers(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    kvOutputState& o = g_output_state;
    if (gfx_async_draw_active()) return KV_ERR_LAYER_MODE_DURING_ASYNC_DRAW;
    if (o.output_kind != KV_OUTPUT_DISPLAY) return KV_ERR_LAYERS_DURING_OFFSCREEN;
    // Layer scaling draws through the layers, so it has to be ended before they can be switched
    // off.
    if (o.layer_scale) return KV_ERR_LAYER_SCALING_NEEDS_LAYERS;
    // Only the switch changes; the layers stay in their BGPic's list. That is why move_run tests
    // the layer count as well as this flag before it moves a sprite.
    o.layers_enabled = 0;
    return 0;
}

int layer_undo(kvState* L) {
    const int count = vm_get_top(rt_check_arg_count(L, 1, 4));
    const int32_t type = int_arg(L, 1);
    // The id may be left out for kinds without an object of their own, such as PRINT; {0, NULL}
    // then stands in for it. The level counts from the topmost match, so the default 1 takes back
    // the latest one on top.
    const kvObjectId id = count >= 2 ? rt_check_object_id(L, 2) : kvObjectId{0, nullptr};
    const int32_t level = opt_int(L, 3, 1);
    const int32_t no_redraw = opt_int(L, 4, 0);
    return layer_remove_object_layer(L, type, id, level, no_redraw);
}

int layer_swap_layers(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    if (int32_t code = layer_check_output()) return code;
    const int32_t n1 = layer_index_from_arg(L, 1), n2 = layer_index_from_arg(L, 2);
    kvLayer* a = layer_get_nth(g_current_bgpic, n1);
    kvLayer* b = layer_get_nth(g_current_bgpic, n2);
    if (!a || !b) return KV_ERR_LAYER_RANGE;
    if (a == b) return KV_ERR_WRONG_USAGE;
    // swap_nodes needs the lower layer first, and the script may name them in either order.
    if (n1 < n2)
        swap_nodes(a, b);
    else
        swap_nodes(b, a);
    const kvLayerBox ra = layer_shown_box(a), rb = layer_shown_box(b);
    if (g_output_state.output_kind != KV_OUTPUT_BGPIC && layer_box_on_bgpic(ra) &&
        layer_box_on_bgpic(rb)) {
        // The union of both boxes is redrawn in one go: 0, 0 sized 10 x 10 and 50, 20 sized 30 x
        // 10 give 0, 0 sized 80 x 30. The layers between the two may be covered differently now as
        // well.
        const int32_t left = std::min(ra.x, rb.x), top = std::min(ra.y, rb.y);
        const int32_t right = std::max(ra.x + ra.width, rb.x + rb.width);
        const int32_t bottom = std::max(ra.y + ra.height, rb.y + rb.height);
        layer_redraw_box({left, top, right - left, bottom - top});
    }
    return 0;
}

int layer_insert_layer(kvState* L) {
    rt_check_arg_count(L, 5, 6);
    const int32_t position = layer_index_from_arg(L, 1);
    const int32_t type = int_arg(L, 2);
    const kvObjectId id = rt_check_object_id(L, 3);
    const int32_t x = int_arg(L, 4), y = int_arg(L, 5);
    const int32_t hidden = opt_int(L, 6, 0);
    // A name as position means the place of that layer, so the new layer goes in there and the
    // named one moves up by one.
    return layer_insert_object(L, position, type, id, x, y, 0, hidden, nullptr);
}

int layer_show_layer(kvState* L) {
    rt_check_arg_count(L, 1, 3);
    const int32_t x = opt_int(L, 2, KV_LAYER_KEEP), y = opt_int(L, 3, KV_LAYER_KEEP);
    // The refusals come before the name lookup, which searches the current BGPic's layers.
    // layer_show_hide repeats them for callers that come to it directly.
    if (int32_t code = layer_check_output()) return code;
    return layer_show_hide(L, layer_index_from_arg(L, 1), x, y, 0);
}

int layer_hide_layer(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    if (int32_t code = layer_check_output()) return code;
    return layer_show_hide(L, layer_index_from_arg(L, 1), KV_LAYER_KEEP, KV_LAYER_KEEP, 1);
}

int layer_remove_layer(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvLayer* layer = nullptr;
    if (int32_t code = layer_arg(L, 1, &layer)) return code;
    // layer_remove leaves this check to its caller. A running motion holds such a lock and keeps a
    // pointer to the layer record, which would dangle after the removal.
    if (layer->lock_count) return KV_ERR_OBJECT_LOCKED;
    return layer_remove(L, layer, 0, nullptr);
}

int layer_free_layers(kvState* L) {
    rt_check_arg_count(L, 0, 1);
    const int32_t keep = opt_int(L, 1, 1);
    if (int32_t code = layer_check_output()) return code;
    kvBGPic* bgpic = g_current_bgpic;
    // The whole stack is checked before anything is freed, so one locked layer leaves all of them
    // in place.
    for (const kvLayer* l = layer_first(bgpic); l; l = layer_next(l))
        if (l->lock_count) return KV_ERR_OBJECT_LOCKED;
    const kvOutputState& o = g_output_state;
    // Without keep the layers go before the redraw, so the composed picture lacks them; with keep
    // on the display they are still in the stack when it is composed. A BGPic that is not
    // displayed needs no redraw and ends here.
    if (!keep || o.output_kind == KV_OUTPUT_BGPIC) {
        layer_free_all(L, bgpic, 1);
        if (bgpic != o.display_bgpic) return 0;
    }
    kvBGPic* display = o.display_bgpic;
    if (!display || !g_compose_bitmap || !g_display_bitmap) return 0;
    const int32_t w = display->current_width, h = display->current_height;
    // With keep the layers become part of the display picture.
    layer_redraw_rect(display, g_compose_bitmap, 0, 0, w, h, 0, LAYER_REDRAW_NO_SPRITES);
    os_blit(g_compose_bitmap, 0, 0, g_display_bitmap, 0, 0, w, h, 0);
    if (keep)
        layer_free_all(L, bgpic, 1);
    else
        os_blit(g_compose_bitmap, 0, 0, nullptr, 0, 0, w, h, 1);
    return 0;
}

int layer_set_layer_name(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    // Only a number is taken here, unlike the commands that resolve their layer through
    // layer_index_from_arg.
    const int32_t number = int_arg(L, 1);
    const char* name = arg_check_string(L, 2, nullptr);
    if (int32_t code = layer_check_output()) return code;
    kvLayer* layer = layer_get_nth(g_current_bgpic, number);
    if (!layer) return KV_ERR_LAYER_RANGE;
    os_free(layer->name);
    layer->name = nullptr;
    // An empty name just leaves the layer without one.
    if (!*name) return 0;
    // Names are unique within a BGPic, so that a name given to a command leads to one layer. The
    // layer itself is skipped, and other BGPics are not searched.
    for (const kvLayer* l = layer_first(g_current_bgpic); l; l = layer_next(l))
        if (l != layer && l->name && layer_same_name(l->name, name))
            return KV_ERR_LAYER_NAME_TAKEN;
    layer->name = layer_copy_name(name);
    return layer->name ? 0 : KV_ERR_OUT_OF_MEMORY;
}

int layer_dump_layers(kvState* L) {
    rt_check_arg_count(L, 0, 1);
    // 1 dumps the transformed images, 2 the shown ones, and any other value the originals.
    const int32_t which = opt_int(L, 1, 0);
    if (int32_t code = layer_check_output()) return code;
    const kvBGPic* bgpic = g_current_bgpic;
    os_debug_printf("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(kvLayer): %d\nLayers: %d\n",
                    int(bgpic->number), bgpic->handle, int(sizeof(kvLayer)),
                    int(layer_count(bgpic)));
    int32_t count = 1;
    // The walk runs from the bottom up, so the printed count is the number the other commands take
    // for that layer.
    for (const kvLayer* l = layer_first(bgpic); l; l = layer_next(l), ++count)
        dump_line(count, l, which == 1 ? l->transformed : which == 2 ? l->shown : l->original);
    return 0;
}

namespace {

// The pair of null pointers ends the table, as no count is passed along with it. SetLayerLight and
// SetLayerTint are two names of one function.
const kvCommandEntry g_layers_commands[] = {
    {"Undo", layer_undo},
    {"EnableLayers", layer_enable_layers},
    {"DisableLayers", layer_disable_layers},
    {"SwapLayers", layer_swap_layers},
    {"InsertLayer", layer_insert_layer},
    {"ShowLayer", layer_show_layer},
    {"HideLayer", layer_hide_layer},
    {"RemoveLayer", layer_remove_layer},
    {"SetLayerTransparency", layer_set_layer_transparency},
    {"SetLayerLight", layer_set_layer_tint},
    {"SetLayerTint", layer_set_layer_tint},
    {"AddMove", layer_add_move},
    {"ClearMove", layer_clear_move},
    {"DoMove", layer_do_move},
    {"FreeLayers", layer_free_layers},
    {"NextFrame", layer_next_frame},
    {"SetLayerName", layer_set_layer_name},
    {"Collision", layer_collision},
    {"DumpLayers", layer_dump_layers},
    {"ScaleLayer", layer_scale_layer},
    {"RotateLayer", layer_rotate_layer},
    {"SetLayerStyle", layer_set_layer_style},
    {"GetLayerStyle", layer_get_layer_style},
    {nullptr, nullptr},
};

int layers_open(kvState* L) {
    vm_register_library(L, g_layers_commands);
    if (int32_t code = rt_register_command_table(g_layers_commands, "layers")) return code;
    layer_free_style_buffers();
    return 0;
}

void layers_free_all(kvState*) {
    // Only the library's own data is released here; the layers hang in the lists of their BGPics
    // and are freed through layer_free_all.
    layer_free_move_lists();
}

} // namespace

const kvLibrary g_layers_library = {
    .name = "layers", .open = layers_open, .free_all = layers_free_all};
