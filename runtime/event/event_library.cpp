// The event library: its command table and constants, the key names, the
// input queries, the blocking waits that keep the display alive by running
// the event pump, and the switches that make a click, the Escape key or
// Ctrl-C end the script.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/vm.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_window_input.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"
#include "runtime/error_codes.h"

// Commands of the other units.
int evt_wait_event(kvState* L);
int evt_install_event_handler(kvState* L);
int evt_set_interval(kvState* L);
int evt_set_timeout(kvState* L);
int evt_clear_interval(kvState* L);
int evt_clear_timeout(kvState* L);
int evt_change_interval(kvState* L);
int evt_create_button(kvState* L);
int evt_modify_button(kvState* L);
int evt_remove_button(kvState* L);
int evt_create_key_down(kvState* L);
int evt_modify_key_down(kvState* L);
int evt_remove_key_down(kvState* L);
int evt_enable_event(kvState* L);
int evt_disable_event(kvState* L);
int evt_clear_events(kvState* L);
int evt_make_button(kvState* L);
int evt_delete_button_command(kvState* L);
int evt_disable_button(kvState* L);
int evt_enable_button(kvState* L);
int evt_dump_buttons(kvState* L);

namespace {

constexpr int32_t kJoyNoDirection = 8;

struct KeyName {
    const char* name;
    uint32_t code;
};
// The named keys; a key table entry gives a key label its name. The
// modifier masks follow (IsKeyDown only).
constexpr KeyName kKeyNames[] = {
    {"TAB", KV_KEY_TAB},
    {"RETURN", KV_KEY_RETURN},
    {"ENTER", KV_KEY_ENTER},
    {"SPACE", KV_KEY_SPACE},
    {"ESC", KV_KEY_ESCAPE},
    {"UP", KV_KEY_UP},
    {"DOWN", KV_KEY_DOWN},
    {"RIGHT", KV_KEY_RIGHT},
    {"LEFT", KV_KEY_LEFT},
    {"HELP", KV_KEY_HELP},
    {"BACKSPACE", KV_KEY_BACKSPACE},
    {"DEL", KV_KEY_DELETE},
    {"F1", KV_KEY_F1},
    {"F2", KV_KEY_F1 + 1},
    {"F3", KV_KEY_F1 + 2},
    {"F4", KV_KEY_F1 + 3},
    {"F5", KV_KEY_F1 + 4},
    {"F6", KV_KEY_F1 + 5},
    {"F7", KV_KEY_F1 + 6},
    {"F8", KV_KEY_F1 + 7},
    {"F9", KV_KEY_F1 + 8},
    {"F10", KV_KEY_F1 + 9},
    {"F11", KV_KEY_F11},
    {"F12", KV_KEY_F12},
    {"F13", KV_KEY_F13},
    {"F14", KV_KEY_F13 + 1},
    {"F15", KV_KEY_F13 + 2},
    {"F16", KV_KEY_F13 + 3},
    {"INSERT", KV_KEY_INSERT},
    {"HOME", KV_KEY_HOME},
    {"END", KV_KEY_END},
    {"PAGEUP", KV_KEY_PAGE_UP},
    {"PAGEDOWN", KV_KEY_PAGE_DOWN},
    {"PRINT", KV_KEY_PRINT},
    {"PAUSE", KV_KEY_PAUSE},
};
// Each mask joins the marker bit 0x80000000 with one bit of its own from 16 to 23: LSHIFT is
// 0x80000000 + 0x10000. They stay apart from the keys because key_is_down cannot answer for these
// codes.
constexpr KeyName kModifierNames[] = {
    {"LSHIFT", 0x80010000u},   {"RSHIFT", 0x80020000u},   {"LALT", 0x80040000u},
    {"RALT", 0x80080000u},     {"LCOMMAND", 0x80100000u}, {"RCOMMAND", 0x80200000u},
    {"LCONTROL", 0x80400000u}, {"RCONTROL", 0x80800000u},
};

bool is_modifier(uint32_t code) {
    return code & 0x80000000u;
}

bool key_is_down(uint32_t code) {
    // The code is a direct index into the state bytes, so this bound keeps out large values: a
    // modifier mask, or a negative g_last_key, which turns into a number above two billion when
    // cast.
    if (code >= 300) return false;
    const auto* state = reinterpret_cast<const uint8_t*>(os_get_attr(nullptr, KV_ATTR_KEY_STATE));
    return state && state[code];
}

bool button_down(int32_t attr) {
    return os_get_attr(nullptr, attr) != 0;
}

// Waits for the next signal and runs the pump; true when the script is to quit.
bool wait_and_pump(kvState* L) {
    os_wait_signals(L, 0);
    // The flag is read after the pump, so a quit raised while pumping is seen in the same round.
    return os_pump_events(L, nullptr) != 0 || g_quit_flag;
}

// The key argument of IsKeyDown and WaitKeyDown; 0 (with 1055 to return) when
// the key is unknown.
uint32_t key_arg(kvState* L, int index, bool modifiers) {
    size_t length = 0;
    const char* text = arg_check_string(L, index, &length);
    if (length == 1) {
        // Where char is signed, the cast keeps bytes above 127 positive: 0xE4 becomes 228, not
        // -28, which would turn into a huge code.
        const int32_t c = uint8_t(text[0]);
        return os_char_is_graph(c) ? uint32_t(c) : 0;
    }
    return evt_key_code(text, modifiers);
}

// ---- Commands ---------------------------------------------------------------

int wait_mouse(kvState* L, int32_t attr) {
    rt_check_arg_count(L, 0, 0);
    bool quit = false;
    // First waits for the press, then for the release, so the command returns after a whole click.
    // A button already held on entry counts as the press, unlike in WaitKeyDown.
    while (!button_down(attr) && !quit)
        quit = wait_and_pump(L);
    while (!quit && button_down(attr))
        quit = wait_and_pump(L);
    // The same drop as in FreeEventCache; without it the click just waited for could still be
    // handled by a later WaitEvent.
    rt_drop_events(L, -1, 1);
    return 0;
}

int evt_wait_left_mouse(kvState* L) {
    return wait_mouse(L, KV_ATTR_LEFT_BUTTON);
}

int evt_wait_right_mouse(kvState* L) {
    return wait_mouse(L, KV_ATTR_RIGHT_BUTTON);
}

int evt_wait_key_down(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    // Modifiers are refused here: key_is_down is false for codes from 300 up, so the loop waiting
    // for the press would never see one.
    const uint32_t code = key_arg(L, 1, false);
    if (code == 0) return KV_ERR_WRONG_USAGE;
    bool quit = false;
    // A key held on entry must be released first, so a stroke begun before the call is not taken
    // for the answer. The next two loops then take the fresh press and its release.
    while (!quit && key_is_down(code))
        quit = wait_and_pump(L);
    while (!quit && !key_is_down(code))
        quit = wait_and_pump(L);
    while (!quit && key_is_down(code))
        quit = wait_and_pump(L);
    rt_drop_events(L, -1, 1);
    return 0;
}

int evt_is_key_down(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const uint32_t code = key_arg(L, 1, true);
    if (code == 0) return KV_ERR_WRONG_USAGE;
    bool down;
    // The full mask is compared, marker bit included: for LSHIFT, qualifiers of 0x80010000 match,
    // while 0x00010000 alone would not. os_get_qualifiers must therefore return its bits with the
    // marker set.
    if (is_modifier(code))
        down = (os_get_qualifiers() & code) == code;
    else
        down = key_is_down(code);
    vm_push_number(L, down ? 1 : 0);
    return 1;
}

// Unlike wait_mouse, this does not wait for a press, so it returns at once when the button is up,
// and it leaves queued events in place.
int while_button(kvState* L, int32_t attr) {
    rt_check_arg_count(L, 0, 0);
    while (button_down(attr) && !g_quit_flag)
        if (wait_and_pump(L)) break;
    return 0;
}

int evt_while_mouse_down(kvState* L) {
    return while_button(L, KV_ATTR_LEFT_BUTTON);
}

int evt_while_right_mouse_down(kvState* L) {
    return while_button(L, KV_ATTR_RIGHT_BUTTON);
}

int evt_while_key_down(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    // g_last_key is read again on every round, so when the pump records a newer key the loop goes
    // on with that one.
    while (key_is_down(uint32_t(g_last_key)) && !g_quit_flag)
        if (wait_and_pump(L)) break;
    return 0;
}

int query_button(kvState* L, int32_t attr) {
    rt_check_arg_count(L, 0, 0);
    vm_push_number(L, button_down(attr) ? 1 : 0);
    return 1;
}

int evt_is_left_mouse(kvState* L) {
    return query_button(L, KV_ATTR_LEFT_BUTTON);
}

int evt_is_right_mouse(kvState* L) {
    return query_button(L, KV_ATTR_RIGHT_BUTTON);
}

int evt_mouse_x(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    int32_t x = 0, y = 0;
    evt_pointer_position(&x, &y);
    vm_push_number(L, x);
    return 1;
}

int evt_mouse_y(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    int32_t x = 0, y = 0;
    evt_pointer_position(&x, &y);
    vm_push_number(L, y);
    return 1;
}

int evt_get_event_code(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    vm_push_number(L, g_event_code);
    return 1;
}

// There is no joystick support: no direction, fire not pressed.
int evt_joy_dir(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    // The argument has no effect on the result, but it is still checked to be a number.
    arg_check_number(L, 1);
    vm_push_number(L, kJoyNoDirection);
    return 1;
}

int evt_joy_fire(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    arg_check_number(L, 1);
    vm_push_number(L, 0);
    return 1;
}

int evt_set_event_timeout(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    rt_set_attributes(L, {{TAG_EVENT_TIMEOUT, rt_trunc32(arg_check_number(L, 1))}});
    return 0;
}

// Apart from truncation the number is handed on as given: 0.5 arrives as 0, and 2 stays 2 rather
// than becoming 1.
int quit_switch(kvState* L, int32_t option) {
    rt_check_arg_count(L, 1, 1);
    os_set_option(L, option, rt_trunc32(arg_check_number(L, 1)));
    return 0;
}

int evt_left_mouse_quit(kvState* L) {
    return quit_switch(L, KV_OPTION_LEFTMOUSE_QUIT);
}

int evt_escape_quit(kvState* L) {
    return quit_switch(L, KV_OPTION_ESCAPE_QUIT);
}

int evt_ctrl_c_quit(kvState* L) {
    return quit_switch(L, KV_OPTION_CTRLC_QUIT);
}

int evt_free_event_cache(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    rt_drop_events(L, -1, 1);
    return 0;
}

int evt_break_while_mouse_on(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    // With no over record pointer_on_over_record turns false, which ends a WhileMouseOn loop at
    // its next test.
    g_over_record = nullptr;
    return 0;
}

// The rectangle includes its edges: x1 = 10 and x2 = 19 accept x from 10 to 19, ten positions. The
// record is read through g_over_record on every test, so that pointer has to be cleared before its
// record is freed.
bool pointer_on_over_record() {
    if (!g_over_record) return false;
    int32_t x = 0, y = 0;
    evt_pointer_position(&x, &y);
    const kvEventRecord& r = *g_over_record;
    return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2;
}

// Runs dispatch passes while the pointer stays on the over record whose
// label runs now; a label jump makes the engine run that label and call
// WhileMouseOn again afterwards.
int evt_while_mouse_on(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    // A dispatch pass can change g_call_pc while it runs handlers. Putting the saved value back
    // after each pass keeps it on this WhileMouseOn call, which the engine needs to repeat the
    // command after a label jump.
    const int32_t call_pc = g_call_pc;
    while (pointer_on_over_record()) {
        int32_t handled = 0;
        const int32_t result = evt_dispatch_pass(L, 1, &handled);
        g_call_pc = call_pc;
        if (result > 0) return result;
        // The pass reports a label jump as -1; the engine is told -2 instead, so that it comes
        // back to this command once the label is done.
        if (result == -1) return -2;
        if (!handled) os_wait_signals(L, 0);
        // The pump is the left operand so that it runs even after a handled event. The loop goes
        // round again only when the pump returns 0 and the pass handled nothing.
        if (os_pump_events(L, nullptr) || handled) return result;
    }
    return 0;
}

// evt_open passes this one table to both registration calls, so a command added here reaches both.
// The null row closes the table, as no length is passed along.
const kvCommandEntry g_event_commands[] = {
    {"WaitLeftMouse", evt_wait_left_mouse},
    {"WaitRightMouse", evt_wait_right_mouse},
    {"WaitKeyDown", evt_wait_key_down},
    {"IsKeyDown", evt_is_key_down},
    {"WhileRightMouseDown", evt_while_right_mouse_down},
    {"WhileMouseDown", evt_while_mouse_down},
    {"WhileKeyDown", evt_while_key_down},
    {"IsLeftMouse", evt_is_left_mouse},
    {"IsRightMouse", evt_is_right_mouse},
    {"BreakWhileMouseOn", evt_break_while_mouse_on},
    {"SetEventTimeout", evt_set_event_timeout},
    {"GetEventCode", evt_get_event_code},
    {"LeftMouseQuit", evt_left_mouse_quit},
    {"EscapeQuit", evt_escape_quit},
    {"CtrlCQuit", evt_ctrl_c_quit},
    {"WhileMouseOn", evt_while_mouse_on},
    {"FreeEventCache", evt_free_event_cache},
    {"MouseX", evt_mouse_x},
    {"MouseY", evt_mouse_y},
    {"JoyDir", evt_joy_dir},
    {"JoyFire", evt_joy_fire},
    {"EnableEvent", evt_enable_event},
    {"DisableEvent", evt_disable_event},
    {"RemoveButton", evt_remove_button},
    {"RemoveKeyDown", evt_remove_key_down},
    {"ModifyButton", evt_modify_button},
    {"ModifyKeyDown", evt_modify_key_down},
    {"CreateButton", evt_create_button},
    {"CreateKeyDown", evt_create_key_down},
    {"ClearEvents", evt_clear_events},
    {"MakeButton", evt_make_button},
    {"DeleteButton", evt_delete_button_command},
    {"DisableButton", evt_disable_button},
    {"EnableButton", evt_enable_button},
    {"DumpButtons", evt_dump_buttons},
    {"WaitEvent", evt_wait_event},
    {"InstallEventHandler", evt_install_event_handler},
    {"SetInterval", evt_set_interval},
    {"SetTimeout", evt_set_timeout},
    {"ClearInterval", evt_clear_interval},
    {"ClearTimeout", evt_clear_timeout},
    {"ChangeInterval", evt_change_interval},
    {nullptr, nullptr},
};

// Values are unique only within a group: JOYRIGHT and ONBUTTONCLICK are both 2. The joystick
// directions run clockwise from JOYUP at 0 in steps of 45 degrees to JOYUPLEFT at 7; JOYNODIR has
// to equal kJoyNoDirection.
const kvConstantEntry kEventConstants[] = {
    {"MOVEWINDOW", nullptr, 6},
    {"SIZEWINDOW", nullptr, 7},
    {"INACTIVEWINDOW", nullptr, 8},
    {"ACTIVEWINDOW", nullptr, 9},
    {"CLOSEWINDOW", nullptr, 10},
    {"ONBUTTONCLICKALL", nullptr, 11},
    {"ONBUTTONRIGHTCLICKALL", nullptr, 12},
    {"ONBUTTONOVERALL", nullptr, 13},
    {"ONKEYDOWNALL", nullptr, 14},
    {"JOYUP", nullptr, 0},
    {"JOYUPRIGHT", nullptr, 1},
    {"JOYRIGHT", nullptr, 2},
    {"JOYDOWNRIGHT", nullptr, 3},
    {"JOYDOWN", nullptr, 4},
    {"JOYDOWNLEFT", nullptr, 5},
    {"JOYLEFT", nullptr, 6},
    {"JOYUPLEFT", nullptr, 7},
    {"JOYNODIR", nullptr, 8},
    {"ONBUTTONCLICK", nullptr, 2},
    {"ONBUTTONOVER", nullptr, 1},
    {"ONKEYDOWN", nullptr, 3},
    {"ONBUTTONRIGHTCLICK", nullptr, 5},
    {"SIMPLEBUTTON", nullptr, 0},
    {"LAYERBUTTON", nullptr, 1},
    {nullptr, nullptr, 0},
};

} // namespace

// A named key returns a constant string and leaves the buffer alone; another code is written to
// the buffer as one character, 65 giving A. The result may thus point into the buffer and must not
// outlive it.
const char* evt_key_name(int32_t code, char buffer[8]) {
    for (const KeyName& k : kKeyNames)
        if (k.code == uint32_t(code)) return k.name;
    buffer[0] = char(code);
    buffer[1] = 0;
    return buffer;
}

// Names match in any letter case, and 0 means unknown, so no key may have code 0. One-character
// labels are not in the tables; key_arg handles those before calling.
uint32_t evt_key_code(const char* name, bool qualifiers) {
    for (const KeyName& k : kKeyNames)
        if (strcasecmp(k.name, name) == 0) return k.code;
    if (qualifiers)
        for (const KeyName& k : kModifierNames)
            if (strcasecmp(k.name, name) == 0) return k.code;
    return 0;
}

int evt_open(kvState* L) {
    vm_register_library(L, g_event_commands);
    // A failure here ends the opening before the constants are registered, while the VM has
    // already been given the commands.
    if (int32_t code = rt_register_command_table(g_event_commands, "event")) return code;
    vm_register_constants(L, kEventConstants);
    return 0;
}

const kvLibrary g_event_library = {.name = "event", .open = evt_open, .free_all = evt_free_all};
