// The event pump, signal waits, event options and platform attributes.
#pragma once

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
// flag is set, else 0. Also the engine's line hook.
int32_t os_pump_events(kvState* L, void* unused = nullptr);
// Signal mask of the script's ARexx port, set by the arexx library while
// the port exists (0 otherwise); every signal wait includes it.
extern uint32_t g_rexx_wait_mask;
// Sleeps until an event source, the extra mask or the break signal wakes
// the main task; a break sets the quit flag while the Ctrl-C switch is on.
// Returns the signals received.
uint32_t os_wait_signals(kvState* L, uint32_t extra_mask);

// Stores an event option: 17 close handler, 18 Ctrl-C quits, 19 left click
// quits, 20 Escape quits, 31 frame-rate limit (0 off), 33 shortcuts off.
// Other codes are ignored.
void os_set_option(kvState* L, int32_t code, int32_t value);
// Reads a platform attribute. Full width: code 14 and 21 hand out addresses
// and 3, 4 plane pointers, which never pass through 32 bits.
uintptr_t os_get_attr(const void* object, int32_t code);
