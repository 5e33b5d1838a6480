// The callback side of the event library: InstallEventHandler binds script
// functions to input, window, sound and ARexx events; SetInterval and
// SetTimeout bind them to platform timers. Functions are kept as registry
// references and called by the dispatch pass of WaitEvent.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/vm.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_timer.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"
#include "runtime/error_codes.h"

// Keeps script functions alive as registry references and ties them to events or timers; -1 stands
// for no reference. Event handlers sit in an array indexed by slot and share one userdata
// reference, while intervals and timeouts are heap records in two linked lists, matched to
// platform timers by object id. The commands check their arguments, change these globals and then
// tell the platform layer; the find and take functions hand records to other units. Whoever frees
// a record must first release its references.
int32_t g_handler_refs[EVT_HANDLER_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int32_t g_handler_userdata = -1;
kvInterval* g_intervals = nullptr;
kvTimeout* g_timeouts = nullptr;

namespace {

struct HandlerName {
    const char* key;    // the table key, lower-cased
    const char* action; // the action name of the message
};
// Rows follow the numbering of kvHandlerSlot, because the same index picks the row here and the
// reference in g_handler_refs: onkeydown is row 0 and its function lives in g_handler_refs[0]. A
// row moved on its own would bind functions to the wrong event.
constexpr HandlerName kHandlerNames[EVT_HANDLER_COUNT] = {
    {"onkeydown", "OnKeyDown"},
    {"onkeyup", "OnKeyUp"},
    {"onmousemove", "OnMouseMove"},
    {"closewindow", "CloseWindow"},
    {"movewindow", "MoveWindow"},
    {"sizewindow", "SizeWindow"},
    {"activewindow", "ActiveWindow"},
    {"inactivewindow", "InactiveWindow"},
    {"hidewindow", "HideWindow"},
    {"showwindow", "ShowWindow"},
    {"onsampleloop", "OnSampleLoop"},
    {"onsampleend", "OnSampleEnd"},
    {"onmusicend", "OnMusicEnd"},
    {"onarexx", "OnARexx"},
    {"onmousedown", "OnMouseDown"},
    {"onmouseup", "OnMouseUp"},
    {"onrightmousedown", "OnRightMouseDown"},
    {"onrightmouseup", "OnRightMouseUp"},
    {"onwheeldown", "OnWheelDown"},
    {"onwheelup", "OnWheelUp"},
};

// Writing -1 back makes a second call on the same field do nothing, so callers need not test
// whether a reference is held.
void release(kvState* L, int32_t* ref) {
    if (*ref != -1) vm_unref(L, KV_REGISTRY_INDEX, *ref);
    *ref = -1;
}

// A reference to the value at the stack index.
int32_t take_ref(kvState* L, int index) {
    // The copy leaves the argument in its slot; set_timer relies on an unchanged stack height when
    // it tests for a fourth argument after taking the function.
    vm_push_copy(L, index);
    return vm_ref(L, KV_REGISTRY_INDEX);
}

// The period argument: truncated toward zero, NaN as the smallest int.
int32_t period_arg(kvState* L, int index) {
    const double ms = arg_check_number(L, index);
    // INT32_MIN fails the period < 1 test in set_timer, so NaN is refused there just as 0.9 is,
    // which truncates to 0.
    if (std::isnan(ms)) return INT32_MIN;
    return rt_trunc32(ms);
}

template <typename Record>
Record* find_record(Record* list, const kvObjectId& id) {
    for (Record* r = list; r; r = r->next)
        if (rt_same_object_id(r->id, id)) return r;
    return nullptr;
}

template <typename Record>
void unlink_record(Record** list, Record* record) {
    // Walking the address of each link lets the head be removed like any other node; a record that
    // is not in the list changes nothing.
    for (Record** at = list; *at; at = &(*at)->next)
        if (*at == record) {
            *at = record->next;
            record->next = nullptr;
            return;
        }
}

// Adds at the tail, so the lists run from oldest to newest. The record's next is not written here
// and must already be null.
template <typename Record>
void append_record(Record** list, Record* record) {
    while (*list)
        list = &(*list)->next;
    *list = record;
}

int32_t not_found(const kvObjectId& id, int32_t code) {
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    return code;
}

// Moves the pass's cursor past the timer node of the identifier when it is
// the one polled next, then stops that timer.
void stop_timer(int32_t kind, const kvObjectId& id) {
    kvTimerNode* next = nullptr;
    kvTimerNode* node = os_timer_find(kind, id, &next);
    // The lookup has to come before the stop, while the node can still be found together with its
    // successor. Without the move, a handler that clears the timer due next would leave the
    // running pass on a stopped node.
    if (node && node == g_timer_cursor) g_timer_cursor = next;
    os_timer_control(kind == KV_TIMER_INTERVAL ? KV_TIMER_STOP_INTERVAL : KV_TIMER_STOP_TIMEOUT, id,
                     0);
}

int32_t clear_interval(kvState* L, const kvObjectId& id) {
    kvInterval* interval = find_record(g_intervals, id);
    if (!interval) return not_found(id, KV_ERR_INTERVAL_NOT_FOUND);
    unlink_record(&g_intervals, interval);
    release(L, &interval->function_ref);
    release(L, &interval->userdata_ref);
    // An automatic id holds the record's own address, so the timer is stopped before os_free gives
    // that address back for reuse.
    stop_timer(KV_TIMER_INTERVAL, id);
    os_free(interval);
    return 0;
}

int32_t clear_timeout(kvState* L, const kvObjectId& id) {
    kvTimeout* timeout = find_record(g_timeouts, id);
    if (!timeout) return not_found(id, KV_ERR_TIMEOUT_NOT_FOUND);
    unlink_record(&g_timeouts, timeout);
    release(L, &timeout->function_ref);
    release(L, &timeout->userdata_ref);
    stop_timer(KV_TIMER_TIMEOUT, id);
    os_free(timeout);
    return 0;
}

// SetInterval and SetTimeout: (id or Nil, function, ms, optional userdata).
template <typename Record>
int set_timer(kvState* L) {
    constexpr bool interval = std::is_same_v<Record, kvInterval>;
    rt_check_arg_count(L, 3, 4);
    int automatic = 0;
    const int32_t number = rt_trunc32(rt_check_new_object_id(L, 1, &automatic));
    const int32_t period = period_arg(L, 3);
    if (period < 1) return KV_ERR_WRONG_USAGE;
    if (vm_type(L, 2) != KV_TFUNCTION) {
        rt_set_error_int(2);
        return KV_ERR_FUNCTION_ARGUMENT;
    }
    // The arguments have been checked by now, so a bad call leaves the old timer running. Reusing
    // number 5 replaces timer 5; when there is none, the clear returns an error that is ignored.
    if (!automatic) {
        const kvObjectId old{number, nullptr};
        if constexpr (interval)
            clear_interval(L, old);
        else
            clear_timeout(L, old);
    }
    auto* record = static_cast<Record*>(os_alloc(sizeof(Record), 1));
    if (!record) return KV_ERR_OUT_OF_MEMORY;
    // The record's address serves as an automatic id, unique for as long as the record is
    // allocated; the number is then 0.
    record->id = automatic ? kvObjectId{0, record} : kvObjectId{number, nullptr};
    record->function_ref = take_ref(L, 2);
    record->userdata_ref = vm_get_top(L) >= 4 ? take_ref(L, 4) : -1;
    if constexpr (interval) {
        record->period_ms = period;
        append_record(&g_intervals, record);
    } else {
        append_record(&g_timeouts, record);
    }
    // A timer that cannot start leaves its record: ClearInterval still finds it.
    const int32_t code = os_timer_control(
        interval ? KV_TIMER_START_INTERVAL : KV_TIMER_START_TIMEOUT, record->id, period);
    if (code) return code;
    if (automatic) {
        vm_push_pointer(L, record);
        return 1;
    }
    return 0;
}

} // namespace

const char* evt_handler_action(kvHandlerSlot slot) {
    return slot < EVT_HANDLER_COUNT ? kHandlerNames[slot].action : "";
}

kvInterval* evt_find_interval(const kvObjectId& id) {
    return find_record(g_intervals, id);
}

// Ownership passes to the caller, references included: once off the list, the record is out of
// reach of ClearTimeout and evt_free_all. The platform timer is not stopped here.
kvTimeout* evt_take_timeout(const kvObjectId& id) {
    kvTimeout* timeout = find_record(g_timeouts, id);
    if (timeout) unlink_record(&g_timeouts, timeout);
    return timeout;
}

int evt_install_event_handler(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    if (vm_type(L, 1) != KV_TTABLE) return KV_ERR_TABLE_ARGUMENT;
    // A function replaces the slot's handler, any number removes it and an absent key leaves it
    // alone. Another type ends the call, but slots already passed keep their changes: a string
    // under onmousemove, slot 2, fails after onkeydown and onkeyup were applied.
    for (int32_t slot = 0; slot < EVT_HANDLER_COUNT; ++slot) {
        vm_push_string(L, kHandlerNames[slot].key);
        vm_get_table(L, 1);
        const int type = vm_type(L, -1);
        if (type == KV_TNUMBER) {
            release(L, &g_handler_refs[slot]);
        } else if (type == KV_TFUNCTION) {
            release(L, &g_handler_refs[slot]);
            vm_push_copy(L, -1);
            g_handler_refs[slot] = vm_ref(L, KV_REGISTRY_INDEX);
        } else if (type != KV_TNIL) {
            vm_set_top(L, -2);
            rt_set_error_int(1);
            return KV_ERR_FUNCTION_ARGUMENT;
        }
        vm_set_top(L, -2);
    }
    if (vm_get_top(L) >= 2) {
        release(L, &g_handler_userdata);
        g_handler_userdata = take_ref(L, 2);
    }
    // Computed after the loop from the slots rather than from the table, so a handler installed by
    // an earlier call still counts.
    os_set_option(L, KV_OPTION_CLOSE_HANDLER, evt_handler_set(EVT_CLOSE_WINDOW) ? 1 : 0);
    rt_set_attributes(L, {{TAG_ON_SAMPLE_LOOP, evt_handler_set(EVT_ON_SAMPLE_LOOP) ? 1 : 0},
                          {TAG_ON_SAMPLE_END, evt_handler_set(EVT_ON_SAMPLE_END) ? 1 : 0},
                          {TAG_ON_MUSIC_END, evt_handler_set(EVT_ON_MUSIC_END) ? 1 : 0}});
    return 0;
}

int evt_set_interval(kvState* L) {
    return set_timer<kvInterval>(L);
}

int evt_set_timeout(kvState* L) {
    return set_timer<kvTimeout>(L);
}

int evt_clear_interval(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return clear_interval(L, rt_check_object_id(L, 1));
}

int evt_clear_timeout(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return clear_timeout(L, rt_check_object_id(L, 1));
}

int evt_change_interval(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t period = period_arg(L, 2);
    if (!find_record(g_intervals, id)) return not_found(id, KV_ERR_INTERVAL_NOT_FOUND);
    return os_timer_control(KV_TIMER_CHANGE_INTERVAL, id, period);
}

// L may be null; the references are then only forgotten, as there is no registry to release them
// from.
void evt_free_all(kvState* L) {
    evt_free_records();
    while (kvInterval* interval = g_intervals) {
        g_intervals = interval->next;
        if (L) {
            release(L, &interval->function_ref);
            release(L, &interval->userdata_ref);
        }
        os_timer_control(KV_TIMER_STOP_INTERVAL, interval->id, 0);
        os_free(interval);
    }
    while (kvTimeout* timeout = g_timeouts) {
        g_timeouts = timeout->next;
        if (L) {
            release(L, &timeout->function_ref);
            release(L, &timeout->userdata_ref);
        }
        os_timer_control(KV_TIMER_STOP_TIMEOUT, timeout->id, 0);
        os_free(timeout);
    }
    for (int32_t& ref : g_handler_refs) {
        if (L) release(L, &ref);
        ref = -1;
    }
    if (L) release(L, &g_handler_userdata);
    g_handler_userdata = -1;
}
