// Event options and platform attributes: two dispatchers by number through
// which the command libraries reach platform state.
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_screen.h"

// Keeps the option switches, the input state and the window geometry in plain globals and gives
// access to them by number: os_set_option stores an option, os_get_attr reads an attribute. A read
// goes through two stages, first the codes about the display, the input and the debug output,
// which ignore the object, then the codes that need the object passed in. Numbers and addresses
// share one return type, uintptr_t. An unknown option is ignored and an unknown attribute reads as
// 0.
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

// Goes through uint32_t so that a negative value is not sign-extended where uintptr_t has 64 bits:
// -1 becomes 0xFFFFFFFF. Narrowing the result to int32_t gives the signed value back.
uintptr_t u(int32_t value) {
    return uintptr_t(uint32_t(value));
}

} // namespace

void os_set_option(kvState*, int32_t code, int32_t value) {
    switch (code) {
    case KV_OPTION_CLOSE_HANDLER: g_close_handler_set = value; break;
    case KV_OPTION_CTRLC_QUIT: g_ctrlc_quit = value; break;
    case KV_OPTION_LEFTMOUSE_QUIT: g_leftmouse_quit = value; break;
    case KV_OPTION_ESCAPE_QUIT: g_escape_quit = value; break;
    case KV_OPTION_FPS_LIMIT:
        if (value > 0) {
            g_fps_limit_on = 1;
            g_fps_limit = value;
        } else {
            // Zero (and a negative value, which the runtime never sends) switch the limit off.
            g_fps_limit_on = 0;
            // The field holds a usable rate even with the limit off: after a limit of 25 and then
            // 0 it reads 60 when the refresh rate is 60.
            g_fps_limit = g_refresh_rate;
        }
        break;
    case KV_OPTION_SHORTCUTS_OFF: g_shortcuts_off = value; break;
    default: break;
    }
}

uintptr_t os_get_attr(const void* object, int32_t code) {
    const hostScreen* screen = g_screen;
    switch (code) {
    case KV_ATTR_SCREEN_DEPTH: return screen ? u(screen->depth) : 0;
    // Subtracting the border moves the origin to the inner area: 30 with a border of 4 gives 26.
    // Over the border the result is negative and travels as its 32-bit pattern.
    case KV_ATTR_POINTER_X: return g_window_open ? u(g_mouse_x - g_border_left) : 0;
    case KV_ATTR_POINTER_Y: return g_window_open ? u(g_mouse_y - g_border_top) : 0;
    case KV_ATTR_WINDOW_LEFT: return u(g_window_left);
    case KV_ATTR_WINDOW_TOP: return u(g_window_top);
    // g_border_width is the left and right borders together, so a window of 648 with 8 of borders
    // gives 640.
    case KV_ATTR_DISPLAY_WIDTH: return u(g_window_width - g_border_width);
    case KV_ATTR_DISPLAY_HEIGHT: return u(g_window_height - g_border_height);
    case KV_ATTR_MAX_INNER_WIDTH: return screen ? u(screen->width - g_border_width) : 0;
    case KV_ATTR_MAX_INNER_HEIGHT: return screen ? u(screen->height - g_border_height) : 0;
    case KV_ATTR_KEY_STATE: return reinterpret_cast<uintptr_t>(g_key_state);
    case KV_ATTR_LEFT_BUTTON: return u(g_left_button);
    case KV_ATTR_RIGHT_BUTTON: return u(g_right_button);
    case KV_ATTR_POINTER_WIDTH:
    case KV_ATTR_POINTER_HEIGHT: return kSystemPointerSize;
    case KV_ATTR_BORDER_LEFT: return u(g_border_left);
    case KV_ATTR_BORDER_TOP: return u(g_border_top);
    case KV_ATTR_BORDER_RIGHT: return u(g_border_width - g_border_left);
    case KV_ATTR_BORDER_BOTTOM: return u(g_border_height - g_border_top);
    case KV_ATTR_SCREEN_WIDTH: return screen ? u(screen->width) : 0;
    case KV_ATTR_SCREEN_HEIGHT: return screen ? u(screen->height) : 0;
    case KV_ATTR_FPS_LIMIT: return u(g_fps_limit);
    case KV_ATTR_DISPLAY_HIDDEN: return u(g_display_hidden);
    case KV_ATTR_DEBUG_NOT_STDOUT: return g_debug_stdout ? 0 : 1;
    case KV_ATTR_DEBUG_AT_LINE_START: return u(g_debug_newline);
    default: break;
    }
    // The remaining codes need an object, so null gives 0 for them and for unknown codes alike.
    if (!object) return 0;
    // Both views of the pointer are made before the code tells which one applies. The type is not
    // checked: the caller must pass an object that matches the code.
    const auto* bitmap = static_cast<const kvBitmap*>(object);
    const auto* plane = static_cast<const kvMask*>(object);
    switch (code) {
    case KV_ATTR_BITMAP_WIDTH: return u(bitmap->width);
    case KV_ATTR_BITMAP_HEIGHT: return u(bitmap->height);
    case KV_ATTR_ALPHA_ROW_BYTES:
    case KV_ATTR_MASK_ROW_BYTES: return plane->bytes_per_row;
    case KV_ATTR_ALPHA_DATA:
    case KV_ATTR_MASK_DATA: return reinterpret_cast<uintptr_t>(plane->planes[0]);
    case KV_ATTR_BITMAP_ROW_LENGTH: return u(bitmap->row_length);
    case KV_ATTR_OBJECT: return reinterpret_cast<uintptr_t>(object);
    // One bit per pixel, rounded up to whole 16-bit words: a row_length of 16 gives 31 >> 3 = 3,
    // made even as 2, and 17 gives 32 >> 3 = 4.
    case KV_ATTR_BITMAP_MASK_ROW_BYTES: return u(((bitmap->row_length + 15) >> 3) & ~1);
    default: return 0;
    }
}
