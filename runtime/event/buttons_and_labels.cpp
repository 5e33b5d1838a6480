// Label events and the button stages of the dispatch pass. CreateButton and
// CreateKeyDown make global records that the pass answers with a jump to a
// label named after the record. The MakeButton buttons live in the current
// BGPic's button list.
#include <cstdio>
#include <cstring>

#include "engine/vm.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/event/event.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_debug.h"

// Serves two mechanisms. The create commands append label records to the global list
// g_event_records, which the dispatch pass searches. evt_make_button instead builds a button from
// an argument table, puts it at the head of the current BGPic's list and holds registry references
// to its functions until release_button gives them back. The dispatch pass calls evt_button_event
// and evt_button_hover, which find a button with eligible and button_hit, update its flags and run
// its function through call_button. Making, deleting, enabling and both event stages check
// buttons_usable first, because they need a current BGPic.
kvEventRecord* g_event_records = nullptr;
// While one of these modes is nonzero, a matching record leads to one common label such as
// ONBUTTONCLICKALL and its id goes to g_event_code. At 0 the label carries the id, as in
// ONBUTTONCLICK7.
int32_t g_click_all = 0;
int32_t g_right_click_all = 0;
int32_t g_over_all = 0;
int32_t g_key_down_all = 0;

namespace {

// These values start at 10, clear of the record types 1, 2, 3 and 5, so one type argument can name
// either a mode or a record.
enum : int32_t {
    EVT_TYPE_CLOSE_WINDOW = 10,
    EVT_TYPE_CLICK_ALL = 11,
    EVT_TYPE_RIGHT_CLICK_ALL = 12,
    EVT_TYPE_OVER_ALL = 13,
    EVT_TYPE_KEY_DOWN_ALL = 14,
};

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

// The terminating zero is not copied, so the block has to come from os_alloc already cleared.
// Returns null when memory runs out; the caller owns the copy.
char* copy_text(const char* text) {
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(os_alloc(int64_t(length) + 1, 1));
    if (copy) std::memcpy(copy, text, length);
    return copy;
}

// Type and id together form the key, since one CreateButton id stands for three records. With
// duplicates the oldest is found, because new_record appends at the end.
kvEventRecord* first_record(int32_t type, int32_t id) {
    for (kvEventRecord* r = g_event_records; r; r = r->next)
        if (r->type == type && r->id == id) return r;
    return nullptr;
}

// Appends at the tail to keep the records in creation order. The pass searches from the head, so
// where areas overlap the older record is tried first. A record starts enabled and without a key
// name.
kvEventRecord* new_record(int32_t type, int32_t id, int32_t x1, int32_t y1, int32_t x2,
                          int32_t y2) {
    auto* r = static_cast<kvEventRecord*>(os_alloc(sizeof(kvEventRecord), 1));
    if (!r) return nullptr;
    *r = kvEventRecord{nullptr, type, id, x1, y1, x2, y2, nullptr, 1};
    kvEventRecord** tail = &g_event_records;
    while (*tail)
        tail = &(*tail)->next;
    *tail = r;
    return r;
}

void free_record(kvEventRecord* record) {
    // The over stage may have left g_over_record pointing here, so it is cleared before the memory
    // goes.
    if (g_over_record == record) g_over_record = nullptr;
    os_free(record->key_name);
    os_free(record);
}

// The loop variable points at the link that leads to a record, so removing the head needs no
// special case. Null is accepted so that callers can pass on the result of first_record directly.
void remove_record(kvEventRecord* record) {
    if (!record) return;
    for (kvEventRecord** at = &g_event_records; *at; at = &(*at)->next)
        if (*at == record) {
            *at = record->next;
            free_record(record);
            return;
        }
}

// Types 10 to 14 set a mode and do not use the id; the other types fall through the switch to the
// record lookup below. Type 2 with id 7 switches the click record of button 7, while type 11 sets
// g_click_all.
int switch_event(kvState* L, int32_t on) {
    rt_check_arg_count(L, 2, 2);
    const int32_t type = int_arg(L, 1);
    const int32_t id = int_arg(L, 2);
    switch (type) {
    case EVT_TYPE_CLOSE_WINDOW:
        // The close gadget posts a close event only while a CloseWindow
        // handler is there to answer it. Switched on without one, the close
        // would be queued where nothing reads it (or dropped by the next wait
        // or expiry), and the user could not close the window: the gadget
        // then keeps ending the script.
        os_set_option(L, KV_OPTION_CLOSE_HANDLER, on && evt_handler_set(EVT_CLOSE_WINDOW) ? 1 : 0);
        break;
    case EVT_TYPE_CLICK_ALL: g_click_all = on; break;
    case EVT_TYPE_RIGHT_CLICK_ALL: g_right_click_all = on; break;
    case EVT_TYPE_OVER_ALL: g_over_all = on; break;
    case EVT_TYPE_KEY_DOWN_ALL: g_key_down_all = on; break;
    default: break;
    }
    // An id without a record is ignored without an error.
    if (kvEventRecord* r = first_record(type, id)) r->enabled = on;
    return 0;
}

// Releases the button's references (when there is a state) and frees it.
void release_button(kvState* L, kvBGPicButton* button) {
    // A reference keeps its function or userdata alive in the registry, so freeing the button
    // alone would leave them held there.
    if (L) {
        for (int32_t ref : button->refs)
            if (ref != -1) vm_unref(L, KV_REGISTRY_INDEX, ref);
        if (button->userdata_ref != -1) vm_unref(L, KV_REGISTRY_INDEX, button->userdata_ref);
    }
    os_free(button);
}

} // namespace

void evt_free_records() {
    while (kvEventRecord* r = g_event_records) {
        g_event_records = r->next;
        free_record(r);
    }
    g_over_record = nullptr;
}

// One button becomes three records with the same id and area, so that over, click and right click
// can be switched separately. The edges are inclusive: 10 to 19 covers ten pixels.
int evt_create_button(kvState* L) {
    rt_check_arg_count(L, 5, 5);
    const int32_t id = int_arg(L, 1);
    const int32_t x1 = int_arg(L, 2), y1 = int_arg(L, 3), x2 = int_arg(L, 4), y2 = int_arg(L, 5);
    for (int32_t type : {EVT_RECORD_OVER, EVT_RECORD_CLICK, EVT_RECORD_RIGHT_CLICK})
        if (!new_record(type, id, x1, y1, x2, y2)) return KV_ERR_OUT_OF_MEMORY;
    return 0;
}

// Moves whichever of the three records exist and keeps their enabled state. An unknown id changes
// nothing and gives no error.
int evt_modify_button(kvState* L) {
    rt_check_arg_count(L, 5, 5);
    const int32_t id = int_arg(L, 1);
    const int32_t x1 = int_arg(L, 2), y1 = int_arg(L, 3), x2 = int_arg(L, 4), y2 = int_arg(L, 5);
    for (int32_t type : {EVT_RECORD_OVER, EVT_RECORD_CLICK, EVT_RECORD_RIGHT_CLICK})
        if (kvEventRecord* r = first_record(type, id)) {
            r->x1 = x1;
            r->y1 = y1;
            r->x2 = x2;
            r->y2 = y2;
        }
    return 0;
}

int evt_remove_button(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const int32_t id = int_arg(L, 1);
    for (int32_t type : {EVT_RECORD_OVER, EVT_RECORD_CLICK, EVT_RECORD_RIGHT_CLICK})
        remove_record(first_record(type, id));
    return 0;
}

int evt_create_key_down(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const int32_t id = int_arg(L, 1);
    // The name is copied before the record is made, so running out of memory cannot leave a key
    // record without a name in the list. If the record fails instead, the copy is freed here.
    char* name = copy_text(arg_check_string(L, 2, nullptr));
    if (!name) return KV_ERR_OUT_OF_MEMORY;
    kvEventRecord* r = new_record(EVT_RECORD_KEY, id, 0, 0, 0, 0);
    if (!r) {
        os_free(name);
        return KV_ERR_OUT_OF_MEMORY;
    }
    r->key_name = name;
    return 0;
}

int evt_modify_key_down(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const int32_t id = int_arg(L, 1);
    const char* name = arg_check_string(L, 2, nullptr);
    kvEventRecord* r = first_record(EVT_RECORD_KEY, id);
    if (!r) return 0;
    // The new copy is made before the old name is freed, so a failed allocation leaves the record
    // with its old name.
    char* copy = copy_text(name);
    if (!copy) return KV_ERR_OUT_OF_MEMORY;
    os_free(r->key_name);
    r->key_name = copy;
    r->x1 = r->y1 = r->x2 = r->y2 = 0;
    return 0;
}

int evt_remove_key_down(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    remove_record(first_record(EVT_RECORD_KEY, int_arg(L, 1)));
    return 0;
}

int evt_enable_event(kvState* L) {
    return switch_event(L, 1);
}

int evt_disable_event(kvState* L) {
    return switch_event(L, 0);
}

int evt_clear_events(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    evt_free_records();
    // Sets the close option back to what the installed handler calls for, which undoes an earlier
    // DisableEvent of type 10.
    os_set_option(L, KV_OPTION_CLOSE_HANDLER, evt_handler_set(EVT_CLOSE_WINDOW) ? 1 : 0);
    return 0;
}

// Works on the BGPic it is given, which need not be the current one. The head moves on before each
// button is released.
void evt_free_bgpic_buttons(kvState* L, kvBGPic* bgpic) {
    while (kvBGPicButton* button = bgpic->buttons) {
        bgpic->buttons = button->next;
        release_button(L, button);
    }
}

// Stopping at the first match is enough, because evt_make_button refuses a second button for the
// same layer.
void evt_delete_layer_button(kvState* L, kvBGPic* bgpic, kvLayer* layer) {
    for (kvBGPicButton** at = &bgpic->buttons; *at; at = &(*at)->next)
        if ((*at)->kind == 1 && (*at)->layer == layer) {
            kvBGPicButton* button = *at;
            *at = button->next;
            release_button(L, button);
            return;
        }
}

// ---- MakeButton buttons -----------------------------------------------------

namespace {

constexpr int32_t kRectangleButton = 0;
constexpr int32_t kLayerButton = 1;
constexpr int32_t kButtonRecordSize = 88; // what DumpButtons reports

struct ButtonCall {
    const char* key;    // the event table's key, lower-cased
    const char* action; // the message's action
};
// The order must match kvButtonCall: the same index picks the key when refs is filled and the
// action name when call_button runs.
constexpr ButtonCall kButtonCalls[EVT_BUTTON_CALL_COUNT] = {
    {"onmouseover", "OnMouseOver"},           {"onmouseout", "OnMouseOut"},
    {"onmousedown", "OnMouseDown"},           {"onmouseup", "OnMouseUp"},
    {"onrightmousedown", "OnRightMouseDown"}, {"onrightmouseup", "OnRightMouseUp"},
};

// The output is the display or a BGPic (the display library says so).
bool buttons_usable() {
    // A missing hook counts as not usable. The last test matters to callers that read
    // g_current_bgpic->buttons without a null check of their own.
    return g_event_sources.buttons_usable && g_event_sources.buttons_usable() && g_current_bgpic;
}

bool eligible(const kvBGPicButton* b) {
    // A rectangle button needs just the enabled flag. A layer button is also passed over while its
    // layer is hidden, unless when_hidden is set.
    return b->enabled &&
           (b->kind == kRectangleButton || !b->layer || !b->layer->hidden || b->when_hidden);
}

// The pixel of the layer's picture under the point is set (mask) or not
// transparent (alpha); without either every pixel counts.
bool layer_pixel_set(const kvBGPicButton* b, int32_t x, int32_t y) {
    const kvLayerImage* shown = b->layer->shown;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    // A nonzero result means the picture could not be had, and the point then counts as a miss.
    if (layer_get_source_image(b->layer, shown, nullptr, &mask, &alpha, nullptr, nullptr))
        return false;
    // button_hit has already checked that the point lies inside the drawn area, so neither offset
    // is negative.
    const int32_t px = x - shown->drawn_x, py = y - shown->drawn_y;
    // The mask packs eight pixels into a byte with the leftmost in the highest bit: px 10 is byte
    // 1, bit 0x80 >> 2 = 0x20.
    if (mask)
        return mask->planes[0][int64_t(py) * mask->bytes_per_row + (px >> 3)] & (0x80 >> (px & 7));
    // The alpha plane has one byte per pixel, so px is used unshifted, and a faint nonzero alpha
    // counts as set.
    if (alpha) return alpha->planes[0][int64_t(py) * alpha->bytes_per_row + px] != 0;
    return true;
}

bool button_hit(int32_t x, int32_t y, const kvBGPicButton* b) {
    // A factor of 0 or less is replaced by 1, which keeps the divisions below from dividing by
    // zero.
    const double fx = g_output_state.x_factor > 0 ? g_output_state.x_factor : 1.0;
    const double fy = g_output_state.y_factor > 0 ? g_output_state.y_factor : 1.0;
    if (b->kind == kRectangleButton) {
        // The division cuts off the fraction. With factor 2 and a rectangle from 10 to 19, x 39
        // becomes 19 and hits, while 40 becomes 20 and misses.
        x = int32_t(x / fx);
        y = int32_t(y / fy);
        return x >= b->x1 && x <= b->x2 && y >= b->y1 && y <= b->y2;
    }
    if (!b->layer || !b->layer->shown) return false;
    if (gfx_display_scaling()) {
        x = int32_t(x / fx);
        y = int32_t(y / fy);
    }
    const kvLayerImage* s = b->layer->shown;
    // The drawn area excludes its far edge, unlike the rectangle test above: drawn_x 50 with
    // drawn_width 10 covers 50 to 59.
    if (x < s->drawn_x || x >= s->drawn_x + s->drawn_width || y < s->drawn_y ||
        y >= s->drawn_y + s->drawn_height)
        return false;
    return !b->pixel_exact || layer_pixel_set(b, x, y);
}

// Calls one of the button's functions (none set: nothing): 0 or a code.
int32_t call_button(kvState* L, kvBGPicButton* b, kvButtonCall which, int32_t* handled) {
    // Leaves handled untouched, so an event for which the button has no function does not end the
    // wait.
    if (b->refs[which] == -1) return 0;
    kvHandlerCall call;
    call.type = EVT_MSG_BUTTON;
    call.function_ref = b->refs[which];
    call.userdata_ref = b->userdata_ref;
    call.id = b->id;
    std::snprintf(call.action, sizeof call.action, "%s", kButtonCalls[which].action);
    call.button_rect[0] = b->x1;
    call.button_rect[1] = b->y1;
    // The edges are inclusive, so 10 to 109 gives width 100. The 0 and -1 of a layer button give
    // width and height 0.
    call.button_rect[2] = b->x2 - b->x1 + 1;
    call.button_rect[3] = b->y2 - b->y1 + 1;
    // The callers change the flag before they call, so an OnMouseDown message already carries
    // mousedown 1 and an OnMouseUp message 0.
    call.button_down[0] = b->down;
    call.button_down[1] = b->right_down;
    *handled = 1;
    return evt_call_handler(L, &call);
}

kvBGPicButton* find_button(const kvObjectId& id) {
    if (!g_current_bgpic) return nullptr;
    for (kvBGPicButton* b = g_current_bgpic->buttons; b; b = b->next)
        if (rt_same_object_id(b->id, id)) return b;
    return nullptr;
}

// Needs a current BGPic and searches just that one's list; a button of another BGPic would stay
// linked there.
void unlink_button(kvBGPicButton* button) {
    for (kvBGPicButton** at = &g_current_bgpic->buttons; *at; at = &(*at)->next)
        if (*at == button) {
            *at = button->next;
            return;
        }
}

// A numeric id is stored with rt_set_error_int for the error; an id with a handle gets the general
// object error.
int32_t button_not_found(const kvObjectId& id) {
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    return KV_ERR_BUTTON_NOT_FOUND;
}

// DeleteButton, EnableButton, DisableButton: the button of the current BGPic.
int32_t button_of_arg(kvState* L, kvBGPicButton** out) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    if (!buttons_usable()) return KV_ERR_BUTTONS_NEED_BGPIC;
    *out = find_button(id);
    return *out ? 0 : button_not_found(id);
}

} // namespace

// The button must be in the current BGPic's list, because release_button frees it whether or not
// unlink_button found it.
void evt_delete_button(kvState* L, kvBGPicButton* button) {
    unlink_button(button);
    release_button(L, button);
}

// The kind decides where the event table stands: after x, y, width and height at 7, or after the
// layer and two flags at 6. The button is allocated after the argument and table checks, so a
// failed check leaves no half-made button behind.
int evt_make_button(kvState* L) {
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 1, &automatic);
    const int32_t kind = rt_trunc32(arg_check_number(L, 2));
    if (!buttons_usable()) return KV_ERR_BUTTONS_NEED_BGPIC;
    if (!automatic) {
        const kvObjectId id = {rt_trunc32(number), nullptr};
        // An existing button with this number is replaced. It goes first, so that making it again
        // on the same layer passes the one-button-per-layer check below.
        if (kvBGPicButton* old = find_button(id))
            evt_delete_button(L, old);
        else
            rt_set_error_int(id.number);
    }
    kvBGPicButton b = {};
    int table = 0;
    if (kind == kRectangleButton) {
        int32_t x = rt_trunc32(arg_check_number(L, 3)), y = rt_trunc32(arg_check_number(L, 4));
        const int32_t w = rt_trunc32(arg_check_number(L, 5)),
                      h = rt_trunc32(arg_check_number(L, 6));
        if (w < 1 || h < 1) return KV_ERR_WRONG_USAGE;
        x = gfx_resolve_x(x, w, 0);
        y = gfx_resolve_y(y, h, 0);
        b.kind = kRectangleButton;
        b.x1 = x;
        b.y1 = y;
        // Stored as an inclusive edge: x 10 with width 100 ends at 109. The size check above keeps
        // x2 from falling left of x1.
        b.x2 = x + w - 1;
        b.y2 = y + h - 1;
        table = 7;
    } else if (kind == kLayerButton) {
        kvLayer* layer = layer_get_nth(g_current_bgpic, layer_index_from_arg(L, 3));
        if (!layer) return KV_ERR_LAYER_RANGE;
        // Rectangle buttons have a null layer and cannot match, so this finds just another button
        // bound to the same layer.
        for (const kvBGPicButton* other = g_current_bgpic->buttons; other; other = other->next)
            if (other->layer == layer) return KV_ERR_WRONG_USAGE;
        b.kind = kLayerButton;
        // A layer button stores no area of its own; button_hit reads the drawn area from the layer
        // at each test.
        b.x2 = b.y2 = -1;
        b.layer = layer;
        b.pixel_exact = rt_trunc32(arg_check_number(L, 4));
        b.when_hidden = rt_trunc32(arg_check_number(L, 5));
        table = 6;
    } else {
        return KV_ERR_WRONG_USAGE;
    }
    if (vm_type(L, table) != KV_TTABLE) {
        rt_set_error_int(table);
        return KV_ERR_TABLE_ARGUMENT;
    }
    // Every key is checked before any reference is taken.
    bool any = false;
    for (const ButtonCall& c : kButtonCalls) {
        vm_push_string(L, c.key);
        vm_get_table(L, table);
        const int type = vm_type(L, -1);
        // Pops the value, so the stack height is as before. The userdata test further down
        // compares that height with the table's index.
        vm_set_top(L, vm_get_top(L) - 1);
        if (type == KV_TFUNCTION)
            any = true;
        else if (type != KV_TNIL) {
            rt_set_error_int(table);
            return KV_ERR_FUNCTION_ARGUMENT;
        }
    }
    if (!any) return KV_ERR_WRONG_USAGE;
    auto* button = static_cast<kvBGPicButton*>(os_alloc(sizeof(kvBGPicButton), 1));
    if (!button) return KV_ERR_OUT_OF_MEMORY;
    *button = b;
    button->enabled = 1;
    // An automatic id is the address of the button itself, so it cannot be set before the
    // allocation. The script receives it as the return value.
    button->id = automatic ? kvObjectId{0, button} : kvObjectId{rt_trunc32(number), nullptr};
    for (int32_t i = 0; i < EVT_BUTTON_CALL_COUNT; ++i) {
        vm_push_string(L, kButtonCalls[i].key);
        vm_get_table(L, table);
        // vm_ref takes the value off the stack, so the next line has to pop just when no reference
        // was made.
        button->refs[i] = vm_type(L, -1) == KV_TFUNCTION ? vm_ref(L, KV_REGISTRY_INDEX) : -1;
        if (button->refs[i] == -1) vm_set_top(L, vm_get_top(L) - 1);
    }
    button->userdata_ref = -1;
    // An argument after the table is the userdata, at 8 for a rectangle and 7 for a layer. A copy
    // is pushed because vm_ref works on the top value.
    if (vm_get_top(L) > table) {
        vm_push_copy(L, table + 1);
        button->userdata_ref = vm_ref(L, KV_REGISTRY_INDEX);
    }
    // New buttons go to the head, and the searches start there, so a newer button wins where two
    // overlap.
    button->next = g_current_bgpic->buttons;
    g_current_bgpic->buttons = button;
    if (!automatic) return 0;
    vm_push_pointer(L, button);
    return 1;
}

int evt_delete_button_command(kvState* L) {
    kvBGPicButton* button = nullptr;
    if (int32_t code = button_of_arg(L, &button)) return code;
    evt_delete_button(L, button);
    return 0;
}

int evt_enable_button(kvState* L) {
    kvBGPicButton* button = nullptr;
    if (int32_t code = button_of_arg(L, &button)) return code;
    button->enabled = 1;
    return 0;
}

int evt_disable_button(kvState* L) {
    kvBGPicButton* button = nullptr;
    if (int32_t code = button_of_arg(L, &button)) return code;
    // The button stops being eligible, so if the pointer was over it the next hover stage clears
    // its over flag and sends OnMouseOut.
    button->enabled = 0;
    return 0;
}

int evt_dump_buttons(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    const kvBGPic* b = g_current_bgpic;
    int32_t count = 0;
    // Counted in a walk of its own, because the header prints the total before the lines. Without
    // a BGPic both walks are empty and the header shows zeros.
    for (const kvBGPicButton* button = b ? b->buttons : nullptr; button; button = button->next)
        ++count;
    os_debug_printf("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(kvBGPicButton): %d\nButtons: %d\n",
                    int(b ? b->number : 0), static_cast<const void*>(b), int(kButtonRecordSize),
                    int(count));
    int32_t n = 0;
    for (const kvBGPicButton* button = b ? b->buttons : nullptr; button; button = button->next)
        os_debug_printf("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", int(++n),
                        int(button->kind), int(button->x1), int(button->y1), int(button->x2),
                        int(button->y2));
    return 0;
}

// Gives the event to at most one button, the first in the list that is hit and whose flag changes.
// The caller must pass just left or right button events, since anything that is not left is
// treated as right.
int32_t evt_button_event(kvState* L, const kvEventMessage& m, int32_t* handled) {
    if (!buttons_usable()) return 0;
    const bool left = m.type == KV_EVENT_LEFT_BUTTON;
    const bool pressed = m.pressed != 0;
    for (kvBGPicButton* b = g_current_bgpic->buttons; b; b = b->next) {
        if (!eligible(b) || !button_hit(m.x, m.y, b)) continue;
        int32_t& flag = left ? b->down : b->right_down;
        // A button that is already down does not take a second press; the search goes on to the
        // buttons behind it.
        if (pressed && !flag) {
            flag = 1;
            return call_button(L, b, left ? EVT_BUTTON_MOUSE_DOWN : EVT_BUTTON_RIGHT_MOUSE_DOWN,
                               handled);
        }
        // OnMouseUp needs an earlier press on the same button, so releasing over a button that was
        // not pressed sends nothing.
        if (!pressed && flag) {
            flag = 0;
            return call_button(L, b, left ? EVT_BUTTON_MOUSE_UP : EVT_BUTTON_RIGHT_MOUSE_UP,
                               handled);
        }
    }
    // Reached when the release met no pressed button, for example after dragging off it. The flags
    // are cleared without OnMouseUp; otherwise the button would stay held and keep the hover stage
    // from serving the others.
    if (!pressed)
        for (kvBGPicButton* b = g_current_bgpic->buttons; b; b = b->next)
            if (b->enabled) (left ? b->down : b->right_down) = 0;
    return 0;
}

// Brings the over flags in line with the pointer, one callback per scan. After a callback the
// pointer, the held button and the list are read anew, since the script may have changed them; a
// scan without a callback ends it.
int32_t evt_button_hover(kvState* L, int32_t* handled) {
    for (;;) {
        if (!buttons_usable()) return 0;
        const int32_t x = int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_X));
        const int32_t y = int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_Y));
        kvBGPicButton* held = nullptr;
        kvBGPicButton* under = nullptr;
        for (kvBGPicButton* b = g_current_bgpic->buttons; b; b = b->next) {
            if (!held && b->enabled && (b->down || b->right_down)) held = b;
            if (!under && eligible(b) && button_hit(x, y, b)) under = b;
        }
        bool called = false;
        for (kvBGPicButton* b = g_current_bgpic->buttons; b && !called; b = b->next) {
            // While a button is held down, other eligible buttons get neither over nor out. One
            // that is no longer eligible still passes, so it can get its OnMouseOut.
            if (held && b != held && eligible(b)) continue;
            if (b == under && !b->over) {
                // The flag is set even when there is no OnMouseOver function, so that a later
                // OnMouseOut still comes.
                b->over = 1;
                if (b->refs[EVT_BUTTON_MOUSE_OVER] == -1) continue;
                if (int32_t code = call_button(L, b, EVT_BUTTON_MOUSE_OVER, handled)) return code;
                called = true;
            } else if (b != under && b->over) {
                b->over = 0;
                if (b->refs[EVT_BUTTON_MOUSE_OUT] == -1) continue;
                if (int32_t code = call_button(L, b, EVT_BUTTON_MOUSE_OUT, handled)) return code;
                called = true;
            }
        }
        if (!called) return 0;
    }
}
