// The display library's five commands. They work on the display window
// through the platform and on the display's size through the re-layout of
// the output state; the library has no constants.
#include "graphics/display/display_library.h"

#include "engine/vm.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/event/event.h"
#include "runtime/player.h"

#include <cstdio>
#include <cstring>

namespace {

// Connects the script commands for the display to the platform window and to gfx_set_display_size,
// which does the actual work of a size change. Opening the library also hands the event library
// two callbacks that read g_output_state. Size changes and moves are refused while the display is
// hidden.
constexpr size_t kMaxTitle = 255;

bool display_hidden() {
    return os_get_attr(nullptr, KV_ATTR_DISPLAY_HIDDEN) != 0;
}

// Without a display BGPic both reference sizes are 0, and gfx_set_display_size then returns
// without doing anything.
int gfx_change_display_size(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    if (display_hidden()) return KV_ERR_DISPLAY_MINIMIZED;
    const kvBGPic* d = g_output_state.display_bgpic;
    const int32_t reference_width = d ? d->unscaled_width : 0;
    const int32_t reference_height = d ? d->unscaled_height : 0;
    int32_t width = rt_check_size_arg(L, 1, reference_width, 1);
    int32_t height = rt_check_size_arg(L, 2, reference_height, 1);
    int32_t x = 0, y = 0, fullscreen = 0;
    gfx_read_display_pos_table(L, 3, &x, &y, &fullscreen);
    // The window is centred again unless a position is given.
    if (x == KV_SPECIAL_KEEP) x = KV_SPECIAL_CENTER;
    if (y == KV_SPECIAL_KEEP) y = KV_SPECIAL_CENTER;
    int32_t smooth = 0;
    // The third argument is either a table, whose field "smooth" may be missing, or the smooth
    // value itself. Without it smooth stays 0.
    if (vm_get_top(L) == 3) {
        if (vm_type(L, 3) == KV_TTABLE) {
            vm_push_string(L, "smooth");
            vm_get_table(L, 3);
            if (vm_type(L, -1) != KV_TNIL)
                smooth = rt_trunc32(arg_check_field_number(L, -1, "smooth"));
            // Removes the field value, so that the stack holds just the three arguments again.
            vm_set_top(L, 3);
        } else {
            smooth = rt_trunc32(arg_opt_number(L, 3, 0));
        }
    }
    // This may change width and height, so it has to come before the display is resized.
    if (int32_t code = gfx_keep_aspect(reference_width, reference_height, &width, &height))
        return code;
    return gfx_set_display_size(L, x, y, width, height, 1, smooth);
}

int gfx_set_title(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    size_t length = 0;
    const char* title = arg_check_string(L, 1, &length);
    // A title of 255 bytes is accepted and one of 256 is refused before anything changes.
    if (length > kMaxTitle) return KV_ERR_WRONG_USAGE;
    // The applet's display block gets a copy in addition to the window. The "%s" format keeps
    // percent signs in the title as plain text.
    if (kvApplet* applet = rt_get_applet(L))
        std::snprintf(applet->display.title, sizeof applet->display.title, "%s", title);
    os_display_set_title(title);
    return 0;
}

int gfx_move_display(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const int32_t x = rt_trunc32(arg_check_number(L, 1));
    const int32_t y = rt_trunc32(arg_check_number(L, 2));
    // The arguments are read first, so a wrong type is reported even when the display is hidden.
    // The position goes to the platform as given, without resolving special coordinates.
    if (display_hidden()) return KV_ERR_DISPLAY_MINIMIZED;
    os_display_move(x, y);
    return 0;
}

int gfx_hide_display(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    os_display_hide(L, 1);
    return 0;
}

int gfx_show_display(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    os_display_hide(L, 0);
    return 0;
}

// The null pair ends the table, so new commands go before it.
const kvCommandEntry g_display_commands[] = {
    {"ChangeDisplaySize", gfx_change_display_size},
    {"SetTitle", gfx_set_title},
    {"MoveDisplay", gfx_move_display},
    {"HideDisplay", gfx_hide_display},
    {"ShowDisplay", gfx_show_display},
    {nullptr, nullptr},
};

// The event library divides pointer positions by the display's scale.
void display_scale(double* x, double* y) {
    *x = g_output_state.x_factor;
    *y = g_output_state.y_factor;
}

// Active double buffering has the output kind of a brush, so buttons are not usable then either.
int32_t buttons_usable() {
    const int32_t k = g_output_state.output_kind;
    return k == KV_OUTPUT_DISPLAY || k == KV_OUTPUT_BGPIC;
}

int display_open(kvState* L) {
    // The callbacks read the output state each time they are called, so later changes of scale or
    // selection need no new registration.
    g_event_sources.display_scale = display_scale;
    g_event_sources.buttons_usable = buttons_usable;
    vm_register_library(L, g_display_commands);
    return rt_register_command_table(g_display_commands, "display");
}

void display_free_all(kvState*) {
    gfx_close_display();
}

} // namespace

const kvLibrary g_display_library = {
    .name = "display", .open = display_open, .free_all = display_free_all};
