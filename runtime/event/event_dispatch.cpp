// WaitEvent and its dispatch pass, and the one way every script callback is
// called: through a protected call with one message table.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/vm.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_timer.h"
#include "platform/amigaos4/os_window_input.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"
#include "runtime/error_codes.h"

// Waits for events and turns them into script callbacks or label jumps. evt_wait_event repeats
// evt_dispatch_pass until a pass has handled something, sleeping on signals in between. A pass
// runs its stages in a fixed order, from timers and sound to queued events and hovering, and stops
// at the first that returns nonzero: an error code, or -1 for a jump prepared by jump_to.
// Callbacks go through evt_call_handler, which builds one message table and makes a protected
// call. A callback can change the timers, handlers and queue, so the stages look at these again
// after a call.
kvTimerNode* g_timer_cursor = nullptr;
// Receives the id of the matching record when a ...ALL label is chosen, since the common label
// does not tell which record it was.
int32_t g_event_code = 0;
int32_t g_last_key = 0;
kvEventRecord* g_over_record = nullptr;
// The entries start as null, and the stages test an entry before calling through it.
kvEventSources g_event_sources = {};

namespace {

// Set while a pass polls the timer list. A pass that a callback starts
// (WhileMouseOn) leaves the timers to the pass that runs already: polling
// them again could free the node the outer pass will poll next.
bool g_polling_timers = false;

// With key and value pushed, the table is third from the top, hence -3. The table must be on top
// on entry and is there again on return.
void set_number(kvState* L, const char* key, double value) {
    vm_push_string(L, key);
    vm_push_number(L, value);
    vm_set_table(L, -3);
}

// The explicit length lets the text contain zero bytes, which the args field of an ARexx message
// needs.
void set_string(kvState* L, const char* key, const char* text, size_t length) {
    vm_push_string(L, key);
    vm_push_lstring(L, text, length);
    vm_set_table(L, -3);
}

void set_string(kvState* L, const char* key, const char* text) {
    set_string(L, key, text, std::strlen(text));
}

void set_id(kvState* L, const kvObjectId& id) {
    vm_push_string(L, "id");
    evt_push_object_id(L, id);
    vm_set_table(L, -3);
}

// The fields of an ARexx message: the command word, the raw argument text,
// the arguments as one string split by zero bytes at blanks outside double
// quotes (the quotes left out), and their count.
void set_rexx_fields(kvState* L, const char* text) {
    // For the text PLAY "my song" 3 the command is PLAY, rawargs is "my song" 3, args holds my
    // song and 3 with a zero byte between them, and argc is 2.
    const char* blank = std::strchr(text, ' ');
    const size_t command_length = blank ? size_t(blank - text) : std::strlen(text);
    set_string(L, "command", text, command_length);
    const char* raw = blank ? blank + 1 : "";
    set_string(L, "rawargs", raw);
    std::string args;
    // One blank after the command already makes one argument, even an empty one. Each further
    // blank outside quotes adds another, so two blanks in a row enclose an empty argument.
    int32_t argc = blank ? 1 : 0;
    bool quoted = false;
    for (const char* p = raw; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == ' ' && !quoted) {
            args.push_back('\0');
            ++argc;
        } else {
            args.push_back(*p);
        }
    }
    // The size is passed because strlen would stop at the first zero byte between arguments.
    set_string(L, "args", args.data(), args.size());
    set_number(L, "argc", argc);
}

// Expects the new message table on top of the stack and leaves it there. The type picks the extra
// fields; an unknown type gets just the action and the userdata.
void fill_message(kvState* L, const kvHandlerCall& c) {
    set_string(L, "action", c.action);
    switch (c.type) {
    case EVT_MSG_BUTTON:
        set_id(L, c.id);
        set_number(L, "x", c.button_rect[0]);
        set_number(L, "y", c.button_rect[1]);
        set_number(L, "width", c.button_rect[2]);
        set_number(L, "height", c.button_rect[3]);
        set_number(L, "mousedown", c.button_down[0]);
        set_number(L, "rightmousedown", c.button_down[1]);
        break;
    case EVT_MSG_KEY: set_string(L, "key", c.key); break;
    case EVT_MSG_SIZE:
        // Read at the time of the call, not taken from the queued event, so a late size message
        // reports the present size. The move message below works the same way.
        set_number(L, "width", int32_t(os_get_attr(nullptr, KV_ATTR_DISPLAY_WIDTH)));
        set_number(L, "height", int32_t(os_get_attr(nullptr, KV_ATTR_DISPLAY_HEIGHT)));
        break;
    case EVT_MSG_MOVE:
        set_number(L, "x", int32_t(os_get_attr(nullptr, KV_ATTR_WINDOW_LEFT)));
        set_number(L, "y", int32_t(os_get_attr(nullptr, KV_ATTR_WINDOW_TOP)));
        break;
    case EVT_MSG_INTERVAL:
    case EVT_MSG_TIMEOUT: set_id(L, c.id); break;
    case EVT_MSG_MOUSE_MOVE: {
        int32_t x = 0, y = 0;
        evt_pointer_position(&x, &y);
        set_number(L, "x", x);
        set_number(L, "y", y);
        break;
    }
    case EVT_MSG_SOUND:
        set_id(L, c.id);
        // Time and starts belong to sample events; a music end message has just the id.
        if (c.sample_event) {
            set_number(L, "time", c.time);
            set_number(L, "starts", c.starts);
        }
        break;
    case EVT_MSG_AREXX: set_rexx_fields(L, c.command ? c.command : ""); break;
    default: break;
    }
    // Without userdata the field is left out of the table and the script reads nil.
    if (c.userdata_ref != -1) {
        vm_push_string(L, "userdata");
        vm_raw_get_index(L, KV_REGISTRY_INDEX, c.userdata_ref);
        vm_set_table(L, -3);
    }
}

// Adds the parts common to installed handlers; the caller has already filled the fields of its
// type. The slot must be installed, since its reference is looked up in the registry.
int32_t call_slot(kvState* L, kvHandlerSlot slot, int32_t type, kvHandlerCall* call) {
    call->type = type;
    call->function_ref = g_handler_refs[slot];
    call->userdata_ref = g_handler_userdata;
    std::snprintf(call->action, sizeof call->action, "%s", evt_handler_action(slot));
    return evt_call_handler(L, call);
}

// ---- Stage 1: intervals and timeouts ---------------------------------------

struct TimerPolling {
    TimerPolling() { g_polling_timers = true; }
    // Runs on every way out of timer_stage, also when a callback fails, so the next pass can poll
    // the timers again and no old cursor is left behind.
    ~TimerPolling() {
        g_polling_timers = false;
        g_timer_cursor = nullptr;
    }
};

// The timer node carries just an id, so the record is looked up here. If it is gone, 0 is returned
// and polling goes on with the next node.
int32_t fired_interval(kvState* L, const kvObjectId& id, int32_t* handled) {
    kvInterval* interval = evt_find_interval(id);
    if (!interval) {
        rt_set_error_int(id.number);
        return 0;
    }
    kvHandlerCall call;
    call.type = EVT_MSG_INTERVAL;
    call.function_ref = interval->function_ref;
    call.userdata_ref = interval->userdata_ref;
    call.id = interval->id;
    std::snprintf(call.action, sizeof call.action, "Interval");
    *handled = 1;
    // The callback may clear the interval: the record is not touched after.
    return evt_call_handler(L, &call);
}

int32_t fired_timeout(kvState* L, const kvObjectId& id, int32_t* handled) {
    // Unlinked before the callback, because a timeout fires once. A search for the same id inside
    // the callback no longer finds it.
    kvTimeout* timeout = evt_take_timeout(id);
    if (!timeout) {
        rt_set_error_int(id.number);
        return 0;
    }
    kvHandlerCall call;
    call.type = EVT_MSG_TIMEOUT;
    call.function_ref = timeout->function_ref;
    call.userdata_ref = timeout->userdata_ref;
    call.id = timeout->id;
    std::snprintf(call.action, sizeof call.action, "Timeout");
    // The call holds copies of all that is needed, so the record can go before the script runs.
    os_free(timeout);
    *handled = 1;
    const int32_t code = evt_call_handler(L, &call);
    // Released after the call, because evt_call_handler fetches the function and the userdata from
    // the registry through these references.
    vm_unref(L, KV_REGISTRY_INDEX, call.function_ref);
    vm_unref(L, KV_REGISTRY_INDEX, call.userdata_ref);
    return code;
}

// Polls each timer node once and runs the callback of one that has fired. Does nothing when a
// callback of an outer pass led here.
int32_t timer_stage(kvState* L, int32_t* handled) {
    if (g_polling_timers || !g_timer_list) return 0;
    TimerPolling polling;
    // Polling NULL polls the head; after that a NULL cursor is the end.
    bool first = true;
    while (first || g_timer_cursor) {
        kvTimerNode* node = first ? nullptr : g_timer_cursor;
        first = false;
        if (!node && !g_timer_list) break;
        int32_t kind = KV_TIMER_NOT_FIRED;
        kvObjectId id{0, nullptr};
        // The next node goes into the global before the callback runs. A local copy would go stale
        // if the callback cleared that very timer.
        g_timer_cursor = os_timer_poll(node, &kind, &id);
        int32_t code = 0;
        if (kind == KV_TIMER_INTERVAL)
            code = fired_interval(L, id, handled);
        else if (kind == KV_TIMER_TIMEOUT)
            code = fired_timeout(L, id, handled);
        if (code) return code;
    }
    return 0;
}

// ---- Stage 2: sound events ---------------------------------------------

int32_t sound_stage(kvState* L, int32_t* handled) {
    // With none of the three handlers installed the events are not even taken from the sound
    // source.
    if (!evt_handler_set(EVT_ON_SAMPLE_LOOP) && !evt_handler_set(EVT_ON_SAMPLE_END) &&
        !evt_handler_set(EVT_ON_MUSIC_END))
        return 0;
    if (!g_event_sources.pop_sound_event) return 0;
    kvSoundEvent event{};
    while (g_event_sources.pop_sound_event(&event)) {
        kvHandlerSlot slot;
        switch (event.type) {
        case 6: slot = EVT_ON_SAMPLE_LOOP; break;
        case 5: slot = EVT_ON_SAMPLE_END; break;
        case 7: slot = EVT_ON_MUSIC_END; break;
        default: continue;
        }
        // Checked for each event, since an earlier callback may have removed the handler. The
        // event has been taken already and is lost here.
        if (!evt_handler_set(slot)) continue;
        kvHandlerCall call;
        call.id = event.id;
        call.sample_event = slot != EVT_ON_MUSIC_END;
        call.time = event.position;
        call.starts = event.count;
        *handled = 1;
        if (int32_t code = call_slot(L, slot, EVT_MSG_SOUND, &call)) return code;
    }
    return 0;
}

// ---- Stage 3: the throttled pointer move ---------------------------------

int32_t mouse_move_stage(kvState* L, int32_t* handled) {
    if (!g_mouse_moved || !evt_handler_set(EVT_ON_MOUSE_MOVE)) return 0;
    // Cleared before the call, so that a move during the callback is kept.
    g_mouse_moved = 0;
    // A move older than the event timeout is dropped, as its flag is already cleared. With a limit
    // of 1000, a move 1200 ms old is not reported.
    if (evt_age_ms(g_mouse_move_time) > g_event_timeout) return 0;
    *handled = 1;
    kvHandlerCall call;
    return call_slot(L, EVT_ON_MOUSE_MOVE, EVT_MSG_MOUSE_MOVE, &call);
}

// ---- Stage 6: label events -------------------------------------------------

bool inside(const kvEventRecord& r, int32_t x, int32_t y) {
    // Both edges belong to the area: a record from 10 to 19 contains 10 and 19 but not 20.
    return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2;
}

// The label the first matching enabled record names for the event; false
// when no record matches.
bool label_for_event(const kvEventMessage& m, char* label, size_t size) {
    // Just presses match, not releases. Disabled records are passed over, so an older disabled
    // record does not hide a newer one for the same event.
    for (kvEventRecord* r = g_event_records; r; r = r->next) {
        if (!r->enabled) continue;
        if (r->type == EVT_RECORD_CLICK && m.type == KV_EVENT_LEFT_BUTTON && m.pressed &&
            inside(*r, m.x, m.y)) {
            if (g_click_all) {
                std::snprintf(label, size, "ONBUTTONCLICKALL");
                g_event_code = r->id;
            } else {
                std::snprintf(label, size, "ONBUTTONCLICK%d", int(r->id));
            }
            return true;
        }
        if (r->type == EVT_RECORD_RIGHT_CLICK && m.type == KV_EVENT_RIGHT_BUTTON && m.pressed &&
            inside(*r, m.x, m.y)) {
            if (g_right_click_all) {
                std::snprintf(label, size, "ONBUTTONRIGHTCLICKALL");
                g_event_code = r->id;
            } else {
                std::snprintf(label, size, "ONBUTTONRIGHTCLICK%d", int(r->id));
            }
            return true;
        }
        if (r->type == EVT_RECORD_KEY && m.type == KV_EVENT_KEY && m.pressed && r->key_name) {
            char name[8];
            // Compares names, not codes, and without regard to case, so a record made for tab
            // matches TAB.
            if (strcasecmp(evt_key_name(m.key, name), r->key_name) != 0) continue;
            if (g_key_down_all) {
                std::snprintf(label, size, "ONKEYDOWNALL");
                g_event_code = r->id;
            } else {
                std::snprintf(label, size, "ONKEYDOWN%d", int(r->id));
            }
            // Kept in both modes, so the key behind the label stays known after the jump.
            g_last_key = m.key;
            return true;
        }
    }
    return false;
}

// Sets up the jump to a label that exists; false when it does not.
bool jump_to(kvState* L, const char* label, int32_t call_pc) {
    const int position = vm_find_label(L, label);
    if (position < 0) return false;
    // Callbacks earlier in the pass may have moved g_call_pc, so it is set back to the command the
    // offset is counted from.
    g_call_pc = call_pc;
    // The offset may be negative: a label at 120 seen from a call at 45 gives 75, a label at 20
    // gives -25.
    g_jump_offset = position - call_pc;
    return true;
}

int32_t label_stage(kvState* L, int32_t call_pc, int32_t* handled) {
    if (!g_event_records) return 0;
    kvEventLockHold hold;
    kvEventMessage m;
    char label[48];
    // rt_read_event returns the index to go on with, or 0 when there is nothing at n. The walk
    // reads the queue without removing events.
    for (int32_t n = 0, next; (next = rt_read_event(L, n, &m)) != 0; n = next) {
        if (!label_for_event(m, label, sizeof label)) continue;
        // An event whose label does not exist in the script stays queued, so handler_stage can
        // still deliver it.
        if (!jump_to(L, label, call_pc)) continue;
        // The event is taken out before the jump; otherwise the next pass would find it again and
        // jump a second time.
        rt_drop_events(L, n, 0);
        *handled = 1;
        return -1;
    }
    return 0;
}

// ---- Stage 7: installed handlers and buttons --------------------------------

// The text a key handler receives for a key code.
void key_text(int32_t code, char* text, size_t size) {
    // Tab becomes eight spaces, and Enter and Return both become a newline, so a handler can use
    // the text as typed input. Other keys give their name or character.
    switch (code) {
    case KV_KEY_TAB: std::snprintf(text, size, "        "); return;
    case KV_KEY_ENTER:
    case KV_KEY_RETURN: std::snprintf(text, size, "\n"); return;
    case KV_KEY_SPACE: std::snprintf(text, size, " "); return;
    default: break;
    }
    char name[8];
    std::snprintf(text, size, "%s", evt_key_name(code, name));
}

// Maps the event to a handler slot and a message type; types not listed stay plain and carry just
// the action. An event without an installed handler returns 0 and leaves handled alone.
int32_t deliver(kvState* L, const kvEventMessage& m, int32_t* handled) {
    kvHandlerSlot slot = EVT_HANDLER_COUNT;
    int32_t type = EVT_MSG_PLAIN;
    switch (m.type) {
    case KV_EVENT_LEFT_BUTTON: slot = m.pressed ? EVT_ON_MOUSE_DOWN : EVT_ON_MOUSE_UP; break;
    case KV_EVENT_RIGHT_BUTTON:
        slot = m.pressed ? EVT_ON_RIGHT_MOUSE_DOWN : EVT_ON_RIGHT_MOUSE_UP;
        break;
    case KV_EVENT_WHEEL_UP: slot = EVT_ON_WHEEL_UP; break;
    case KV_EVENT_WHEEL_DOWN: slot = EVT_ON_WHEEL_DOWN; break;
    case KV_EVENT_KEY:
        slot = m.pressed ? EVT_ON_KEY_DOWN : EVT_ON_KEY_UP;
        type = EVT_MSG_KEY;
        break;
    case KV_EVENT_WINDOW_MOVED:
        slot = EVT_MOVE_WINDOW;
        type = EVT_MSG_MOVE;
        break;
    case KV_EVENT_WINDOW_SIZED:
        slot = EVT_SIZE_WINDOW;
        type = EVT_MSG_SIZE;
        break;
    case KV_EVENT_INACTIVE: slot = EVT_INACTIVE_WINDOW; break;
    case KV_EVENT_CLOSE: slot = EVT_CLOSE_WINDOW; break;
    case KV_EVENT_ACTIVE: slot = EVT_ACTIVE_WINDOW; break;
    case KV_EVENT_HIDDEN: slot = EVT_HIDE_WINDOW; break;
    case KV_EVENT_SHOWN: slot = EVT_SHOW_WINDOW; break;
    default: return 0;
    }
    if (!evt_handler_set(slot)) return 0;
    kvHandlerCall call;
    if (type == EVT_MSG_KEY) key_text(m.key, call.key, sizeof call.key);
    *handled = 1;
    return call_slot(L, slot, type, &call);
}

// Empties the queue from the front. The count is tested anew each time round, so events that
// arrive during a callback are delivered in the same pass.
int32_t handler_stage(kvState* L, int32_t* handled) {
    kvEventLockHold hold;
    kvEventMessage m;
    while (g_event_count > 0) {
        rt_read_event(L, 0, &m);
        // Removed before delivery, and m is a copy, so a callback that reads the queue itself does
        // not meet this event again.
        rt_drop_events(L, 0, 0);
        // A close request reaches the queue only while a CloseWindow handler
        // is installed. One that is still queued when the handler has been
        // removed would find nothing to answer it, and the user could not
        // close the window: the close then ends the script.
        if (m.type == KV_EVENT_CLOSE && !evt_handler_set(EVT_CLOSE_WINDOW)) {
            // Returns 0, not a code; the flag itself makes evt_dispatch_pass and evt_wait_event
            // stop.
            g_quit_flag = 1;
            *handled = 1;
            return 0;
        }
        // The event lock is given up while script code runs and taken again before the queue is
        // touched or the function returns.
        hold.release();
        int32_t code = deliver(L, m, handled);
        // MakeButton buttons see a mouse button event after the installed handler, and also when
        // there is none. An error from the handler keeps it from them.
        if (!code && (m.type == KV_EVENT_LEFT_BUTTON || m.type == KV_EVENT_RIGHT_BUTTON))
            code = evt_button_event(L, m, handled);
        hold.obtain();
        if (code) return code;
    }
    return 0;
}

// ---- Stage 8: over labels ----------------------------------------------

int32_t over_stage(kvState* L, int32_t call_pc, int32_t* handled) {
    int32_t x = 0, y = 0;
    evt_pointer_position(&x, &y);
    char label[48];
    for (kvEventRecord* r = g_event_records; r; r = r->next) {
        if (!r->enabled || r->type != EVT_RECORD_OVER || !inside(*r, x, y)) continue;
        if (g_over_all) {
            std::snprintf(label, sizeof label, "ONBUTTONOVERALL");
            g_event_code = r->id;
        } else {
            std::snprintf(label, sizeof label, "ONBUTTONOVER%d", int(r->id));
        }
        g_over_record = r;
        if (jump_to(L, label, call_pc)) {
            *handled = 1;
            return -1;
        }
    }
    return 0;
}

} // namespace

// A handle takes precedence: ids made automatically go to the script as pointers, others as
// numbers.
void evt_push_object_id(kvState* L, const kvObjectId& id) {
    if (id.handle)
        vm_push_pointer(L, id.handle);
    else
        vm_push_number(L, id.number);
}

int64_t evt_age_ms(const kvTimeVal& stamp) {
    kvTimeVal now;
    os_time_now(&now);
    // A clock that was set back would give a negative age; such a stamp counts as new.
    if (os_time_cmp(&now, &stamp) <= 0) return 0;
    kvTimeVal age = now;
    os_time_sub(&age, &stamp);
    // Parts of a millisecond are cut off: an age of 1 second and 250900 microseconds gives 1250.
    return int64_t(age.seconds) * 1000 + age.micros / 1000;
}

void evt_pointer_position(int32_t* x, int32_t* y) {
    double sx = 1.0, sy = 1.0;
    if (g_event_sources.display_scale) g_event_sources.display_scale(&sx, &sy);
    // Written as a negated comparison so that a NaN is caught along with zero and negative
    // factors.
    if (!(sx > 0)) sx = 1.0;
    if (!(sy > 0)) sy = 1.0;
    *x = int32_t(double(int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_X))) / sx);
    *y = int32_t(double(int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_Y))) / sy);
}

// Pushes the function and its message table, makes the protected call and puts the stack back to
// its old height. For an ARexx call the text answer is copied into c->result, which the caller
// must free.
int32_t evt_call_handler(kvState* L, kvHandlerCall* c) {
    const int top = vm_get_top(L);
    vm_raw_get_index(L, KV_REGISTRY_INDEX, c->function_ref);
    vm_new_table(L);
    fill_message(L, *c);
    const bool wants_result = c->type == EVT_MSG_AREXX;
    // Marks the time inside the callback; evt_wait_event reads this depth and refuses to run
    // there.
    rt_set_attributes(L, {{TAG_CALLBACK_DEPTH, 1}});
    int32_t code = vm_pcall(L, 1, wants_result ? 1 : 0, 0);
    rt_set_attributes(L, {{TAG_CALLBACK_DEPTH, 0}});
    if (wants_result && code == 0 && !g_quit_flag) {
        // A number would convert, but the handler must answer with a text;
        // one that returns nothing answers with the empty text.
        const int type = vm_type(L, -1);
        if (type == KV_TNIL) {
            c->result = static_cast<char*>(os_alloc(1, 1));
            if (!c->result) code = KV_ERR_OUT_OF_MEMORY;
        } else if (type != KV_TSTRING) {
            code = KV_ERR_CALLBACK_STRING;
        } else {
            size_t length = 0;
            int err = 0;
            const char* text = arg_result_string(L, -1, &length, &err);
            // One byte more than the text, and just the text is copied, so the terminating zero
            // has to come from a cleared block.
            c->result = static_cast<char*>(os_alloc(int64_t(length) + 1, 1));
            if (!c->result)
                code = KV_ERR_OUT_OF_MEMORY;
            else if (text)
                std::memcpy(c->result, text, length);
        }
    }
    // Must follow the copy above, because the answer string lies on the stack until here.
    vm_set_top(L, top);
    // A request to quit takes precedence over the result of the call, including an error code.
    if (g_quit_flag) return KV_ERR_USER_ABORT;
    return code;
}

// Takes all waiting messages. With call_handler 0, or without a handler, they are still answered,
// with the empty text.
int32_t evt_handle_rexx(kvState* L, int32_t call_handler, int32_t* handled) {
    if (!g_event_sources.rexx_get_message) return 0;
    while (void* message = g_event_sources.rexx_get_message()) {
        int32_t code = 0;
        char* result = nullptr;
        if (call_handler && evt_handler_set(EVT_ON_AREXX)) {
            kvHandlerCall call;
            call.command =
                g_event_sources.rexx_message_text ? g_event_sources.rexx_message_text(message) : "";
            *handled = 1;
            code = call_slot(L, EVT_ON_AREXX, EVT_MSG_AREXX, &call);
            result = call.result;
        }
        // The reply goes out before the code is looked at, so the sender gets an answer even when
        // the handler failed. It comes after the call because the command text belongs to the
        // message.
        if (g_event_sources.rexx_reply) g_event_sources.rexx_reply(message, result ? result : "");
        os_free(result);
        if (code) return code;
    }
    return 0;
}

int32_t evt_dispatch_pass(kvState* L, int32_t while_mouse_on, int32_t* handled) {
    *handled = 0;
    // Callbacks run commands, which move g_call_pc; a label jump is counted
    // from the command that runs this pass.
    const int32_t call_pc = g_call_pc;
    if (int32_t code = timer_stage(L, handled)) return code;
    if (int32_t code = sound_stage(L, handled)) return code;
    if (int32_t code = mouse_move_stage(L, handled)) return code;
    if (int32_t code = evt_handle_rexx(L, 1, handled)) return code;
    // Old events are dropped after the callbacks above, which may have taken long, and before the
    // two stages that read the queue.
    rt_expire_events();
    // Labels come before handlers: an event that leads to a jump is gone from the queue before
    // handler_stage sees it.
    if (int32_t code = label_stage(L, call_pc, handled)) return code;
    if (int32_t code = handler_stage(L, handled)) return code;
    if (g_quit_flag) return 0;
    if (!while_mouse_on)
        if (int32_t code = over_stage(L, call_pc, handled)) return code;
    if (int32_t code = evt_button_hover(L, handled)) return code;
    return 0;
}

// Returns after the first pass that handled something, so a script calls it in a loop to keep
// serving events.
int evt_wait_event(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    int32_t depth = 0;
    rt_get_attributes(L, {{TAG_CALLBACK_DEPTH, &depth}});
    // Waiting inside a callback is refused, as the pass that started the callback is still
    // running.
    if (depth > 0) return KV_ERR_WRONG_USAGE;
    const int32_t call_pc = g_call_pc;
    for (;;) {
        int32_t handled = 0;
        const int32_t result = evt_dispatch_pass(L, 0, &handled);
        // Commands run by callbacks have moved g_call_pc; without this the script would go on from
        // the wrong place.
        g_call_pc = call_pc;
        if (result > 0) return result;
        // Here the result is 0 or the -1 of a label jump, and both are passed on.
        if (handled || g_quit_flag) return result;
        // Sleeps just after a pass that found nothing to do; the events that woke it are then
        // pumped into the queue for the next pass.
        os_wait_signals(L, 0);
        if (os_pump_events(L, nullptr)) return 0;
    }
}
