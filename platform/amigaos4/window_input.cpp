// The main window's part of the event pump. The window's messages come from
// the host layer's input queue, which the display window fills (the SDL
// backend from real input, tests by injection: both the same way). The
// pump handles the display's own shortcuts itself: Amiga+H hides the
// display, Amiga+Return switches between a window and full screen, and
// their key releases are swallowed.
#include "platform/amigaos4/os_window_input.h"

#include <cstring>

#include "graphics/gfx_display.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_input.h"
#include "platform/host/host_video.h"
#include "runtime/event/event_queue.h"

int32_t g_mouse_moved = 0;
kvTimeVal g_mouse_move_time = {0, 0};

namespace {

constexpr int32_t kCtrlC = 3;

// Raw codes of the keys whose characters do not print, with their key codes,
// in the order they are searched.
struct RawKeyCode {
    int32_t raw;
    int32_t code;
};
constexpr RawKeyCode kRawKeyCodes[] = {
    {0x41, KV_KEY_BACKSPACE}, {0x42, KV_KEY_TAB},    {0x44, KV_KEY_RETURN}, {0x43, KV_KEY_ENTER},
    {0x45, KV_KEY_ESCAPE},    {0x40, KV_KEY_SPACE},  {0x46, KV_KEY_DELETE}, {0x4c, KV_KEY_UP},
    {0x4d, KV_KEY_DOWN},      {0x4e, KV_KEY_RIGHT},  {0x4f, KV_KEY_LEFT},   {0x5f, KV_KEY_HELP},
    {0x50, KV_KEY_F1},        {0x51, KV_KEY_F1 + 1}, {0x52, KV_KEY_F1 + 2}, {0x53, KV_KEY_F1 + 3},
    {0x54, KV_KEY_F1 + 4},    {0x55, KV_KEY_F1 + 5}, {0x56, KV_KEY_F1 + 6}, {0x57, KV_KEY_F1 + 7},
    {0x58, KV_KEY_F1 + 8},    {0x59, KV_KEY_F1 + 9}, {0x47, KV_KEY_INSERT}, {0x48, KV_KEY_PAGE_UP},
    {0x49, KV_KEY_PAGE_DOWN}, {0x4b, KV_KEY_F11},    {0x6c, KV_KEY_PRINT},  {0x6e, KV_KEY_PAUSE},
    {0x6f, KV_KEY_F12},       {0x70, KV_KEY_HOME},   {0x71, KV_KEY_END},    {-1, 0},
};

int32_t table_key_code(int32_t raw) {
    for (const RawKeyCode& k : kRawKeyCodes) {
        if (k.raw == -1) break;
        if (k.raw == raw) return k.code;
    }
    return 0;
}

constexpr uint32_t kAmigaKeys = HOST_QUAL_LCOMMAND | HOST_QUAL_RCOMMAND;
constexpr int32_t kRawReturn = 0x44;

struct PassState {
    bool handled = false;
    bool close_noted = false;
    bool quit = false;
    bool new_size = false; // a new-size message came in this pass (reported or not)
    bool resized = false;  // and was reported
    bool pending_hide = false;
    bool pending_switch = false;
    int32_t last_key = 0;
};

// Amiga+H and Amiga+Return act on their release, which the script never
// sees; true when the release was one of them.
bool shortcut_release(int32_t first, int32_t raw, uint32_t qualifier, PassState* pass) {
    if (!(qualifier & kAmigaKeys)) return false;
    if (first == 'h' && !g_no_hide) {
        if (!g_shortcuts_off && !g_display_hidden) {
            rt_post_event(KV_EVENT_HIDDEN, 0, 0, 0);
            pass->pending_hide = true;
        }
        return true;
    }
    if (raw == kRawReturn) {
        if (!g_no_mode_switch && !g_shortcuts_off) pass->pending_switch = true;
        return true;
    }
    return false;
}

void raw_key(const hostInputMessage& m, PassState* pass) {
    const bool released = m.code & 0x80;
    const int32_t raw = m.code & 0x7f;
    char chars[128];
    const int32_t count = host_input_map_key(raw, m.qualifier, chars, sizeof chars);
    if (count < 1) return;
    const int32_t first = uint8_t(chars[0]);
    if (released && shortcut_release(first, raw, m.qualifier, pass)) return;
    if (first == kCtrlC && g_ctrlc_quit) pass->quit = true;
    const int32_t code = os_char_is_graph(first) ? first : table_key_code(raw);
    pass->last_key = code;
    if (code == 0) return;
    g_key_state[code] = released ? 0 : 1;
    rt_post_event(KV_EVENT_KEY, released ? 0 : 1, int32_t(m.qualifier), code);
}

void one_message(const hostInputMessage& m, PassState* pass) {
    if (m.kind == HOST_INPUT_MOUSE_BUTTONS || m.kind == HOST_INPUT_MOUSE_MOVE ||
        m.kind == HOST_INPUT_WHEEL) {
        g_mouse_x = m.x;
        g_mouse_y = m.y;
    }
    const int32_t x = m.x - g_border_left;
    const int32_t y = m.y - g_border_top;
    switch (m.kind) {
    case HOST_INPUT_CLOSE:
        if (g_close_handler_set == 1) rt_post_event(KV_EVENT_CLOSE, 0, 0, 0);
        pass->close_noted = true;
        break;
    case HOST_INPUT_NEW_SIZE:
        pass->new_size = true;
        // The program's own resize (os_display_set_box) is not reported.
        if (g_resize_quiet) {
            g_resize_quiet = 0;
            break;
        }
        rt_post_event(KV_EVENT_WINDOW_SIZED, 0, 0, 0);
        pass->resized = true;
        break;
    case HOST_INPUT_REFRESH:
        // After a reported resize the display is laid out anew, which
        // redraws the window anyway.
        if (!pass->new_size) gfx_refresh_display(2);
        break;
    case HOST_INPUT_ICONIFY:
        if (!g_no_hide && !g_shortcuts_off && !g_display_hidden) {
            rt_post_event(KV_EVENT_HIDDEN, 0, 0, 0);
            pass->pending_hide = true;
        }
        break;
    case HOST_INPUT_MOUSE_BUTTONS:
        switch (m.code) {
        case HOST_SELECT_DOWN:
            g_left_button = 1;
            rt_post_event(KV_EVENT_LEFT_BUTTON, x, y, 1);
            break;
        case HOST_SELECT_UP:
            g_left_button = 0;
            rt_post_event(KV_EVENT_LEFT_BUTTON, x, y, 0);
            break;
        case HOST_MENU_DOWN:
            g_right_button = 1;
            rt_post_event(KV_EVENT_RIGHT_BUTTON, x, y, 1);
            break;
        case HOST_MENU_UP:
            g_right_button = 0;
            rt_post_event(KV_EVENT_RIGHT_BUTTON, x, y, 0);
            break;
        default: break;
        }
        break;
    case HOST_INPUT_MOUSE_MOVE:
        os_time_now(&g_mouse_move_time);
        g_mouse_moved = 1;
        break;
    case HOST_INPUT_RAW_KEY:
#if KV_MORPHOS
        // The wheel arrives as two raw keys that are no keys.
        if (m.code == HOST_RAW_WHEEL_UP || m.code == HOST_RAW_WHEEL_DOWN) {
            g_mouse_x = m.x;
            g_mouse_y = m.y;
            rt_post_event(m.code == HOST_RAW_WHEEL_UP ? KV_EVENT_WHEEL_UP : KV_EVENT_WHEEL_DOWN, x,
                          y, 0);
            break;
        }
#endif
        raw_key(m, pass);
        break;
    case HOST_INPUT_ACTIVE: rt_post_event(KV_EVENT_ACTIVE, 0, 0, 0); break;
    case HOST_INPUT_INACTIVE:
        rt_post_event(KV_EVENT_INACTIVE, 0, 0, 0);
        std::memset(g_key_state, 0, sizeof g_key_state);
        break;
    case HOST_INPUT_MOVED:
        if (!pass->new_size) rt_post_event(KV_EVENT_WINDOW_MOVED, 0, 0, 0);
        g_window_left = m.x;
        g_window_top = m.y;
        break;
    case HOST_INPUT_WHEEL:
        rt_post_event(m.wheel >= 0 ? KV_EVENT_WHEEL_DOWN : KV_EVENT_WHEEL_UP, x, y, 0);
        break;
    default: break;
    }
}

} // namespace

int32_t os_pump_window_input(kvState* L) {
    PassState pass;
    hostInputMessage m;
    while (host_input_next(&m)) {
        pass.handled = true;
        one_message(m, &pass);
    }
    if (pass.handled) {
        if (pass.pending_hide) os_display_hide(L, 1);
        if (g_left_button && g_leftmouse_quit) pass.quit = true;
        if (pass.last_key == KV_KEY_ESCAPE && g_escape_quit) pass.quit = true;
        if (pass.pending_switch)
            os_display_switch_mode(L, g_window_width - g_border_width, g_window_height - g_border_height,
                                   g_own_screen ? 0 : 1, 1);
        if (pass.resized && g_window) {
            g_window_width = g_window->width;
            g_window_height = g_window->height;
            gfx_set_display_size(L, KV_SPECIAL_KEEP, KV_SPECIAL_KEEP, g_window_width - g_border_width,
                                 g_window_height - g_border_height, 0, 0);
        }
    }
    if (pass.close_noted && g_close_handler_set == 0) pass.quit = true;
    return pass.quit ? 1 : 0;
}

uint32_t os_get_qualifiers() {
    struct Bit {
        uint32_t input;
        uint32_t player;
    };
    // One control qualifier only: the right-control bit is never reported.
    constexpr Bit kBits[] = {
        {HOST_QUAL_LSHIFT, 0x00010000},   {HOST_QUAL_RSHIFT, 0x00020000},
        {HOST_QUAL_LALT, 0x00040000},     {HOST_QUAL_RALT, 0x00080000},
        {HOST_QUAL_LCOMMAND, 0x00100000}, {HOST_QUAL_RCOMMAND, 0x00200000},
        {HOST_QUAL_CONTROL, 0x00400000},
    };
    const uint32_t now = host_input_qualifier();
    uint32_t result = 0x80000000u;
    for (const Bit& b : kBits)
        if (now & b.input) result |= b.player;
    return result;
}
