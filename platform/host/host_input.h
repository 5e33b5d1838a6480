// Window input of the host layer: the messages a display window receives
// (mouse buttons and moves, raw keys, the wheel, close, resize, move and
// activation), kept in one queue that the main task drains. The display
// window feeds it; tests inject into it from any thread. Posting sets the
// input signal of the main task, so a sleeping event wait wakes up.
//
// The keymap is the US layout: host_input_map_key turns a raw key code and
// its qualifiers into the characters the key produces, as the system's
// keymap does (cursor and function keys give a CSI sequence).
#pragma once

#include <cstdint>

// The main task's signal for "window input arrived" (a system bit, never
// handed out by host_signal_alloc).
constexpr uint32_t HOST_INPUT_SIGNAL = 1u << 13;

enum : int32_t {
    HOST_INPUT_MOUSE_BUTTONS = 1, // code: one of the button codes below
    HOST_INPUT_MOUSE_MOVE = 2,
    HOST_INPUT_RAW_KEY = 3,  // code: raw key code, with 0x80 for a release
    HOST_INPUT_WHEEL = 4,    // wheel: the vertical value (negative: up)
    HOST_INPUT_CLOSE = 5,    // the close gadget
    HOST_INPUT_NEW_SIZE = 6, // the window was resized
    HOST_INPUT_MOVED = 7,    // the window moved: x, y is its new position
    HOST_INPUT_ACTIVE = 8,
    HOST_INPUT_INACTIVE = 9,
    HOST_INPUT_REFRESH = 10, // part of the window must be drawn again
    HOST_INPUT_ICONIFY = 11, // the user minimized the window
};

// Mouse button codes.
enum : int32_t {
    HOST_SELECT_DOWN = 0x68,
    HOST_SELECT_UP = 0xe8,
    HOST_MENU_DOWN = 0x69,
    HOST_MENU_UP = 0xe9,
};

// Key qualifiers of the input messages.
enum : uint32_t {
    HOST_QUAL_LSHIFT = 0x01,
    HOST_QUAL_RSHIFT = 0x02,
    HOST_QUAL_CAPSLOCK = 0x04,
    HOST_QUAL_CONTROL = 0x08,
    HOST_QUAL_LALT = 0x10,
    HOST_QUAL_RALT = 0x20,
    HOST_QUAL_LCOMMAND = 0x40,
    HOST_QUAL_RCOMMAND = 0x80,
    HOST_QUAL_REPEAT = 0x200, // a key held down, repeating
};

// Raw key codes that tests name often.
enum : int32_t {
    HOST_RAW_SPACE = 0x40,
    HOST_RAW_TAB = 0x42,
    HOST_RAW_ENTER = 0x43,
    HOST_RAW_RETURN = 0x44,
    HOST_RAW_ESCAPE = 0x45,
    HOST_RAW_CURSOR_UP = 0x4c,
    HOST_RAW_F1 = 0x50,
    HOST_RAW_LSHIFT = 0x60,
    HOST_RAW_WHEEL_UP = 0x7a, // the wheel of a window without extended-mouse messages
    HOST_RAW_WHEEL_DOWN = 0x7b,
};

// One window message; x and y are the pointer position in the window (the
// window's position for HOST_INPUT_MOVED, its new outer size for
// HOST_INPUT_NEW_SIZE).
struct hostInputMessage {
    int32_t kind;
    int32_t code;
    uint32_t qualifier;
    int32_t x;
    int32_t y;
    int32_t wheel;
};

// Appends a message and signals the main task. Safe from any thread.
void host_input_post(const hostInputMessage& message);
// Takes the oldest message; false when the queue is empty.
bool host_input_next(hostInputMessage* message);
// Drops every queued message and forgets the qualifier state.
void host_input_clear();
// The qualifiers of the newest key or button message posted (the keyboard's
// state now).
uint32_t host_input_qualifier();

// Shorthands for tests and the window: a button press or release, a key
// press or release by raw code, a move of the pointer, a message without data.
void host_input_click(int32_t code, int32_t x, int32_t y);
void host_input_key(int32_t raw, bool pressed, uint32_t qualifier = 0);
void host_input_move(int32_t x, int32_t y);
void host_input_simple(int32_t kind);
// A turn of the wheel over a window (value negative: up) at the pointer
// position: a wheel message when the window's IDCMP set has extended-mouse
// messages or names none, else the press of raw key 0x7a (up) or 0x7b (down).
void host_input_wheel(const struct hostWindow* window, int32_t value, uint32_t qualifier, int32_t x,
                      int32_t y);

// The characters of a raw key (without the release bit) under the
// qualifiers, into buffer; returns their number (0: the key gives none).
int32_t host_input_map_key(int32_t raw, uint32_t qualifier, char* buffer, int32_t size);
