// The main window's input as the event pump handles it: button, key, wheel,
// close, size, move and activation messages become entries of the runtime's
// event queue; pointer moves only note the time of the move.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_types.h"

// Set on every pointer move (with its time); the runtime's dispatcher turns
// them into one throttled mouse-move event and clears the flag.
extern int32_t g_mouse_moved;
extern kvTimeVal g_mouse_move_time;

// Handles every waiting window message; 1 when a quit was requested (a close
// without a close handler, Ctrl-C, LeftMouseQuit, EscapeQuit), else 0.
int32_t os_pump_window_input(kvState* L);

// The keyboard qualifiers in the player's modifier bits, always with
// 0x80000000 set.
uint32_t os_get_qualifiers();
