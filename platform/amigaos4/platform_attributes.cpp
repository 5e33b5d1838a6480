// Event options and platform attributes: two dispatchers by number through
// which the command libraries reach platform state.
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_screen.h"

int32_t g_close_handler_set = 0;
int32_t g_ctrlc_quit = 1;
int32_t g_leftmouse_quit = 0;
int32_t g_escape_quit = 0;
int32_t g_shortcuts_off = 0;
int32_t g_fps_limit_on = 0;
int32_t g_fps_limit = 0;
int32_t g_refresh_rate = 60;

uint8_t g_key_state[300] = {};
int32_t g_left_button = 0;
int32_t g_right_button = 0;
int32_t g_window_left = 0;
int32_t g_window_top = 0;
int32_t g_window_width = 0;
int32_t g_window_height = 0;
int32_t g_border_left = 0;
int32_t g_border_top = 0;
int32_t g_border_width = 0;
int32_t g_border_height = 0;
int32_t g_display_hidden = 0;
int32_t g_window_open = 0;
int32_t g_mouse_x = 0;
int32_t g_mouse_y = 0;

namespace {

// Size of the system pointer, used when no pointer image is set.
constexpr uintptr_t kSystemPointerSize = 16;

uintptr_t u(int32_t value) {
    return uintptr_t(uint32_t(value));
}

} // namespace

void os_set_option(kvState*, int32_t code, int32_t value) {
    switch (code) {
    case 17: g_close_handler_set = value; break;
    case 18: g_ctrlc_quit = value; break;
    case 19: g_leftmouse_quit = value; break;
    case 20: g_escape_quit = value; break;
    case 31:
        if (value > 0) {
            g_fps_limit_on = 1;
            g_fps_limit = value;
        } else {
            // Zero (and a negative value, which the runtime never sends) switch the limit off.
            g_fps_limit_on = 0;
            g_fps_limit = g_refresh_rate;
        }
        break;
    case 33: g_shortcuts_off = value; break;
    default: break;
    }
}

uintptr_t os_get_attr(const void* object, int32_t code) {
    const hostScreen* screen = g_screen;
    switch (code) {
    case 5: return screen ? u(screen->depth) : 0;
    case 6: return g_window_open ? u(g_mouse_x - g_border_left) : 0;
    case 7: return g_window_open ? u(g_mouse_y - g_border_top) : 0;
    case 8: return u(g_window_left);
    case 9: return u(g_window_top);
    case 10: return u(g_window_width - g_border_width);
    case 11: return u(g_window_height - g_border_height);
    case 12: return screen ? u(screen->width - g_border_width) : 0;
    case 13: return screen ? u(screen->height - g_border_height) : 0;
    case 14: return reinterpret_cast<uintptr_t>(g_key_state);
    case 15: return u(g_left_button);
    case 16: return u(g_right_button);
    case 23:
    case 24: return kSystemPointerSize;
    case 25: return u(g_border_left);
    case 26: return u(g_border_top);
    case 27: return u(g_border_width - g_border_left);
    case 28: return u(g_border_height - g_border_top);
    case 29: return screen ? u(screen->width) : 0;
    case 30: return screen ? u(screen->height) : 0;
    case 31: return u(g_fps_limit);
    case 32: return u(g_display_hidden);
    case 36: return g_debug_stdout ? 0 : 1;
    case 37: return u(g_debug_newline);
    default: break;
    }
    if (!object) return 0;
    const auto* bitmap = static_cast<const kvBitmap*>(object);
    const auto* plane = static_cast<const kvMask*>(object);
    switch (code) {
    case 0: return u(bitmap->width);
    case 35: return u(bitmap->height);
    case 1:
    case 2: return plane->bytes_per_row;
    case 3:
    case 4: return reinterpret_cast<uintptr_t>(plane->planes[0]);
    case 34: return u(bitmap->row_length);
    case 21: return reinterpret_cast<uintptr_t>(object);
    case 22: return u(((bitmap->row_length + 15) >> 3) & ~1);
    default: return 0;
    }
}
