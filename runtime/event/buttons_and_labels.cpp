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
#include "graphics/gfx_objects.h"

kvEventRecord* g_event_records = nullptr;
int32_t g_click_all = 0;
int32_t g_right_click_all = 0;
int32_t g_over_all = 0;
int32_t g_key_down_all = 0;

namespace {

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

char* copy_text(const char* text) {
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(os_alloc(int64_t(length) + 1, 1));
    if (copy) std::memcpy(copy, text, length);
    return copy;
}

kvEventRecord* first_record(int32_t type, int32_t id) {
    for (kvEventRecord* r = g_event_records; r; r = r->next)
        if (r->type == type && r->id == id) return r;
    return nullptr;
}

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
    if (g_over_record == record) g_over_record = nullptr;
    os_free(record->key_name);
    os_free(record);
}

void remove_record(kvEventRecord* record) {
    if (!record) return;
    for (kvEventRecord** at = &g_event_records; *at; at = &(*at)->next)
        if (*at == record) {
            *at = record->next;
            free_record(record);
            return;
        }
}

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
    if (kvEventRecord* r = first_record(type, id)) r->enabled = on;
    return 0;
}

// Releases the button's references (when there is a state) and frees it.
void release_button(kvState* L, kvBGPicButton* button) {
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

int evt_create_button(kvState* L) {
    rt_check_arg_count(L, 5, 5);
    const int32_t id = int_arg(L, 1);
    const int32_t x1 = int_arg(L, 2), y1 = int_arg(L, 3), x2 = int_arg(L, 4), y2 = int_arg(L, 5);
    for (int32_t type : {EVT_RECORD_OVER, EVT_RECORD_CLICK, EVT_RECORD_RIGHT_CLICK})
        if (!new_record(type, id, x1, y1, x2, y2)) return KV_ERR_OUT_OF_MEMORY;
    return 0;
}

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
    os_set_option(L, KV_OPTION_CLOSE_HANDLER, evt_handler_set(EVT_CLOSE_WINDOW) ? 1 : 0);
    return 0;
}

void evt_free_bgpic_buttons(kvState* L, kvBGPic* bgpic) {
    while (kvBGPicButton* button = bgpic->buttons) {
        bgpic->buttons = button->next;
        release_button(L, button);
    }
}

void evt_delete_layer_button(kvState* L, kvBGPic* bgpic, kvLayer* layer) {
    for (kvBGPicButton** at = &bgpic->buttons; *at; at = &(*at)->next)
        if ((*at)->kind == 1 && (*at)->layer == layer) {
            kvBGPicButton* button = *at;
            *at = button->next;
            release_button(L, button);
            return;
        }
}

int32_t evt_button_event(kvState*, const kvEventMessage&, int32_t*) {
    return 0;
}

int32_t evt_button_hover(kvState*, int32_t*) {
    return 0;
}
