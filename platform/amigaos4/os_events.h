// The event pump, signal waits, event options and platform attributes.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/amigaos4/os_types.h"

// Option flags of the pump (os_set_option).
extern int32_t g_close_handler_set;
extern int32_t g_ctrlc_quit;
extern int32_t g_leftmouse_quit;
extern int32_t g_escape_quit;
extern int32_t g_shortcuts_off;
extern int32_t g_fps_limit_on;
extern int32_t g_fps_limit;
extern int32_t g_refresh_rate;

// Window, border and input state (kept by the display and the pump).
extern uint8_t g_key_state[300];
extern int32_t g_left_button;
extern int32_t g_right_button;
extern int32_t g_window_left;
extern int32_t g_window_top;
extern int32_t g_window_width;
extern int32_t g_window_height;
extern int32_t g_border_left;
extern int32_t g_border_top;
extern int32_t g_border_width;
extern int32_t g_border_height;
extern int32_t g_display_hidden;
// True while the display window exists; pointer positions read it.
extern int32_t g_window_open;
extern int32_t g_mouse_x;
extern int32_t g_mouse_y;

// Runs one pass over the event sources without blocking; 1 when the quit
// flag is set, else 0.
int32_t os_pump_events(kvState* L, void* unused = nullptr);
// The engine's line hook: a pass of os_pump_events when something asked for
// one (whatever signals the main task: input, a break, a message on one of
// its ports) or a few milliseconds have passed since the last pass, so that
// the window is served while a script computes; otherwise only the quit
// flag's answer. Cheap enough for every script line.
int32_t os_pump_events_if_due(kvState* L);
// The word that is raised while os_pump_events_if_due has a pass to run; the
// engine reads it before calling the line hook (vm_set_line_hook_wake).
// Starts the clock that raises it every few milliseconds.
const std::atomic<uint32_t>* os_pump_wake();
// Signal mask of the script's ARexx port, set by the arexx library while
// the port exists (0 otherwise); every signal wait includes it.
extern uint32_t g_rexx_wait_mask;
// Sleeps until an event source, the extra mask or the break signal wakes
// the main task; a break sets the quit flag while the Ctrl-C switch is on.
// Returns the signals received.
uint32_t os_wait_signals(kvState* L, uint32_t extra_mask);

// The event options of os_set_option.
enum kvPlatformOption : int32_t {
    KV_OPTION_CLOSE_HANDLER = 17,  // a close request is posted as an event instead of quitting
    KV_OPTION_CTRLC_QUIT = 18,     // Ctrl-C sets the quit flag
    KV_OPTION_LEFTMOUSE_QUIT = 19, // a left click sets the quit flag
    KV_OPTION_ESCAPE_QUIT = 20,    // the Escape key sets the quit flag
    KV_OPTION_FPS_LIMIT = 31,      // the frame-rate limit (0 off)
    KV_OPTION_SHORTCUTS_OFF = 33,  // the window's display shortcuts are off
};

// The attributes of os_get_attr. Those up to KV_ATTR_FPS_LIMIT and the two
// debug ones ignore the object; the others read it.
enum kvPlatformAttribute : int32_t {
    KV_ATTR_BITMAP_WIDTH = 0,    // kvBitmap
    KV_ATTR_ALPHA_ROW_BYTES = 1, // kvAlphaPlane
    KV_ATTR_MASK_ROW_BYTES = 2,  // kvMask
    KV_ATTR_ALPHA_DATA = 3,      // kvAlphaPlane: its plane
    KV_ATTR_MASK_DATA = 4,       // kvMask: its plane
    KV_ATTR_SCREEN_DEPTH = 5,
    KV_ATTR_POINTER_X = 6, // in the display; 0 without a window
    KV_ATTR_POINTER_Y = 7,
    KV_ATTR_WINDOW_LEFT = 8,
    KV_ATTR_WINDOW_TOP = 9,
    KV_ATTR_DISPLAY_WIDTH = 10, // the window's inner size
    KV_ATTR_DISPLAY_HEIGHT = 11,
    KV_ATTR_MAX_INNER_WIDTH = 12, // the largest inner window size on the screen
    KV_ATTR_MAX_INNER_HEIGHT = 13,
    KV_ATTR_KEY_STATE = 14, // the address of the key-state table
    KV_ATTR_LEFT_BUTTON = 15,
    KV_ATTR_RIGHT_BUTTON = 16,
    KV_ATTR_OBJECT = 21,                // the object itself
    KV_ATTR_BITMAP_MASK_ROW_BYTES = 22, // kvBitmap: a mask's bytes per row for its width
    KV_ATTR_POINTER_WIDTH = 23,         // the system pointer
    KV_ATTR_POINTER_HEIGHT = 24,
    KV_ATTR_BORDER_LEFT = 25,
    KV_ATTR_BORDER_TOP = 26,
    KV_ATTR_BORDER_RIGHT = 27,
    KV_ATTR_BORDER_BOTTOM = 28,
    KV_ATTR_SCREEN_WIDTH = 29,
    KV_ATTR_SCREEN_HEIGHT = 30,
    KV_ATTR_FPS_LIMIT = 31,
    KV_ATTR_DISPLAY_HIDDEN = 32,
    KV_ATTR_BITMAP_ROW_LENGTH = 34, // kvBitmap
    KV_ATTR_BITMAP_HEIGHT = 35,     // kvBitmap
    KV_ATTR_DEBUG_NOT_STDOUT = 36,  // 1 when debug output does not go to the standard output
    KV_ATTR_DEBUG_AT_LINE_START = 37,
};

// Stores an event option; other codes are ignored.
void os_set_option(kvState* L, int32_t code, int32_t value);
// Reads a platform attribute. Full width: the key-state table and the
// object hand out addresses and the mask and alpha data plane pointers,
// which never pass through 32 bits.
uintptr_t os_get_attr(const void* object, int32_t code);
