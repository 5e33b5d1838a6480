// What the units of the event library share: the installed handlers, the
// interval and timeout records, the label records, the message a callback
// receives, the dispatch pass, and the hooks through which the sound and
// arexx libraries and the display feed the pass.
#pragma once

#include "runtime/libraries.h"

#include <cstdint>

#include "platform/amigaos4/os_types.h"
#include "runtime/commands.h"
#include "runtime/event/event_queue.h"

extern const kvLibrary g_event_library;
int evt_open(kvState* L);
void evt_free_all(kvState* L);

struct kvState;
struct kvTimerNode;

// ---- Installed handlers --------------------------------------------------

// The handlers of InstallEventHandler, in the order their keys are read.
enum kvHandlerSlot : int32_t {
    EVT_ON_KEY_DOWN,
    EVT_ON_KEY_UP,
    EVT_ON_MOUSE_MOVE,
    EVT_CLOSE_WINDOW,
    EVT_MOVE_WINDOW,
    EVT_SIZE_WINDOW,
    EVT_ACTIVE_WINDOW,
    EVT_INACTIVE_WINDOW,
    EVT_HIDE_WINDOW,
    EVT_SHOW_WINDOW,
    EVT_ON_SAMPLE_LOOP,
    EVT_ON_SAMPLE_END,
    EVT_ON_MUSIC_END,
    EVT_ON_AREXX,
    EVT_ON_MOUSE_DOWN,
    EVT_ON_MOUSE_UP,
    EVT_ON_RIGHT_MOUSE_DOWN,
    EVT_ON_RIGHT_MOUSE_UP,
    EVT_ON_WHEEL_DOWN,
    EVT_ON_WHEEL_UP,
    EVT_HANDLER_COUNT
};

// Registry references of the handler functions (-1: not installed) and of
// the userdata handed to every one of them.
extern int32_t g_handler_refs[EVT_HANDLER_COUNT];
extern int32_t g_handler_userdata;
// The action name a handler's message carries ("OnMouseDown" ...).
const char* evt_handler_action(kvHandlerSlot slot);
inline bool evt_handler_set(kvHandlerSlot slot) {
    return g_handler_refs[slot] != -1;
}

// ---- Intervals and timeouts ----------------------------------------------

struct kvInterval {
    kvInterval* next;
    kvObjectId id;
    int32_t function_ref;
    int32_t period_ms;
    int32_t userdata_ref;
};
struct kvTimeout {
    kvTimeout* next;
    kvObjectId id;
    int32_t function_ref;
    int32_t userdata_ref;
};
extern kvInterval* g_intervals;
extern kvTimeout* g_timeouts;
// The timer node the pass polls next, so that a clear inside a callback can
// move it past a node it removes.
extern kvTimerNode* g_timer_cursor;

kvInterval* evt_find_interval(const kvObjectId& id);
// Unlinks the timeout record (the caller frees it).
kvTimeout* evt_take_timeout(const kvObjectId& id);

// ---- Label records (CreateButton, CreateKeyDown) -------------------------

enum : int32_t {
    EVT_RECORD_OVER = 1,
    EVT_RECORD_CLICK = 2,
    EVT_RECORD_KEY = 3,
    EVT_RECORD_RIGHT_CLICK = 5,
};
struct kvEventRecord {
    kvEventRecord* next;
    int32_t type;
    int32_t id;
    int32_t x1, y1, x2, y2; // inclusive, display coordinates
    char* key_name;         // key records only
    int32_t enabled;
};
extern kvEventRecord* g_event_records;
// The ...ALL modes of EnableEvent.
extern int32_t g_click_all;
extern int32_t g_right_click_all;
extern int32_t g_over_all;
extern int32_t g_key_down_all;

extern int32_t g_event_code;         // GetEventCode
extern int32_t g_last_key;           // key of the last key label (WhileKeyDown)
extern kvEventRecord* g_over_record; // over record whose label ran last (WhileMouseOn)
void evt_free_records();

// The name of a key code as key labels and key names spell it: "TAB",
// "F12", ... or the one character of the code. Returns buffer.
const char* evt_key_name(int32_t code, char buffer[8]);
// The code of a key name (compared without regard to case); 0 when the name
// is unknown. With qualifiers the modifier names (LSHIFT ...) count too.
uint32_t evt_key_code(const char* name, bool qualifiers);

// ---- Callbacks -----------------------------------------------------------

enum : int32_t {
    EVT_MSG_BUTTON = 1,
    EVT_MSG_KEY = 2,
    EVT_MSG_PLAIN = 3,
    EVT_MSG_SIZE = 4,
    EVT_MSG_MOVE = 5,
    EVT_MSG_INTERVAL = 6,
    EVT_MSG_TIMEOUT = 7,
    EVT_MSG_MOUSE_MOVE = 8,
    EVT_MSG_SOUND = 9,
    EVT_MSG_AREXX = 10,
};

// The message of one callback.
struct kvHandlerCall {
    int32_t type;
    int32_t function_ref;
    int32_t userdata_ref = -1;
    kvObjectId id{0, nullptr}; // types 6, 7, 9 (and the button's, type 1)
    char action[32] = "";
    char key[32] = ""; // type 2
    int32_t time = 0;  // type 9, sample events
    int32_t starts = 0;
    bool sample_event = false;     // type 9 with time and starts
    int32_t button_rect[4] = {};   // type 1: x, y, width, height
    int32_t button_down[2] = {};   // type 1: mousedown, rightmousedown
    const char* command = nullptr; // type 10
    char* result = nullptr;        // type 10, owned by the caller after the call
};

// Calls the function with the message table; 0 or a code (1003 when the
// callback asked to quit).
int32_t evt_call_handler(kvState* L, kvHandlerCall* call);
void evt_push_object_id(kvState* L, const kvObjectId& id);

// One dispatch pass: 0, -1 (a label jump: g_jump_offset holds it) or a code.
int32_t evt_dispatch_pass(kvState* L, int32_t while_mouse_on, int32_t* handled);
int32_t evt_handle_rexx(kvState* L, int32_t call_handler, int32_t* handled);

// Age in milliseconds of a time stamp; 0 for a stamp not in the past.
int64_t evt_age_ms(const kvTimeVal& stamp);

// The pointer in display coordinates (divided by the display's scale factors).
void evt_pointer_position(int32_t* x, int32_t* y);

// ---- Stages of the buttons of the current BGPic ------------------------

struct kvBGPic;
struct kvLayer;

// The script functions of a MakeButton button, in the order their keys are
// read.
enum kvButtonCall : int32_t {
    EVT_BUTTON_MOUSE_OVER,
    EVT_BUTTON_MOUSE_OUT,
    EVT_BUTTON_MOUSE_DOWN,
    EVT_BUTTON_MOUSE_UP,
    EVT_BUTTON_RIGHT_MOUSE_DOWN,
    EVT_BUTTON_RIGHT_MOUSE_UP,
    EVT_BUTTON_CALL_COUNT
};

// A MakeButton button, in the button list of its BGPic (new ones first).
struct kvBGPicButton {
    kvBGPicButton* next;
    int32_t kind; // 0 rectangle, 1 layer
    kvObjectId id;
    int32_t x1, y1, x2, y2; // inclusive; 0, 0, -1, -1 for layer buttons
    int32_t enabled;
    int32_t down, right_down, over;
    int32_t refs[EVT_BUTTON_CALL_COUNT]; // registry references, -1 none
    kvLayer* layer;
    int32_t pixel_exact;
    int32_t when_hidden;
    int32_t userdata_ref;
};

// Frees every button of the BGPic (with L their references too).
void evt_free_bgpic_buttons(kvState* L, kvBGPic* bgpic);
// Unlinks a button of the current BGPic and frees it with its references.
void evt_delete_button(kvState* L, kvBGPicButton* button);
// Deletes the button of the BGPic that is bound to the layer.
void evt_delete_layer_button(kvState* L, kvBGPic* bgpic, kvLayer* layer);

// A left or right button event offered to the buttons: 0 or a code.
int32_t evt_button_event(kvState* L, const kvEventMessage& event, int32_t* handled);
// Over and out of the buttons under the pointer: 0 or a code.
int32_t evt_button_hover(kvState* L, int32_t* handled);

// ---- Sources of the pass that other libraries provide ----------------------

struct kvSoundEvent {
    int32_t type; // 5 sample ended, 6 sample looped, 7 music ended
    kvObjectId id;
    int32_t position;
    int32_t count;
};

// Filled by the sound library, the arexx library and the display when they
// open; a null entry means that source has nothing to deliver.
struct kvEventSources {
    // Takes the oldest sound event; 1 when one was taken.
    int32_t (*pop_sound_event)(kvSoundEvent* event);
    // The next message at the script's ARexx port, its command text, and the
    // reply with a result text ("" when there is none).
    void* (*rexx_get_message)();
    const char* (*rexx_message_text)(void* message);
    void (*rexx_reply)(void* message, const char* result);
    // The display's scale factors (1 when it is not scaled).
    void (*display_scale)(double* x, double* y);
    // Whether the output is the display or a BGPic (buttons may be used).
    int32_t (*buttons_usable)();
};
extern kvEventSources g_event_sources;
