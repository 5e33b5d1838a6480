// The display window: opening and closing it, its commodity, moving,
// resizing and titling it, the invisible gadgets of borderless windows,
// hiding the display behind an AppIcon and showing it again, and the switch
// between a window and full screen.
#include "platform/amigaos4/os_display.h"

#include "graphics/gfx_display.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_wait.h"
#include "platform/host/host_cx.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_icon.h"
#include "platform/host/host_port.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"
#include "runtime/error_codes.h"
#include "runtime/player.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Keeps one display in global state: the applet's flags become the g_win_ style values, and each
// window is built from that style, the current screen and an inner size to which the borders are
// added. os_display_open sets up the commodity, the style and the position, then opens the window.
// Hiding and mode switching close the window, the backdrop and the screen in that order, then come
// back through os_display_reopen_window, so the style values and the stored box must outlive the
// window. os_display_shutdown releases what the other functions leave standing.
hostWindow* g_window = nullptr;
int32_t g_no_hide = 0;
int32_t g_no_mode_switch = 0;
int32_t g_resize_quiet = 0;
hostPort* g_broker_port = nullptr;
hostBroker* g_broker = nullptr;
hostPort* g_appicon_port = nullptr;
hostAppIcon* g_appicon = nullptr;
// Owned heap string that ends in ".info". The same name without the suffix is a temporary file
// too, and both go away in drop_appicon_file.
char* g_appicon_file = nullptr;
// Owned here and kept while the window is closed, so a window opened again after hiding or a mode
// switch gets the same shape.
hostRegion* g_shape_region = nullptr;

namespace {
// New size, refresh, buttons, moves, close, raw keys, (in)active, change
// window, and in the first program the extended mouse: the second program
// has no extended-mouse messages and gets the wheel as raw keys.
#if KV_MORPHOS
constexpr uint32_t kDisplayIdcmp = 0x020C061E;
#else
constexpr uint32_t kDisplayIdcmp = 0x0A0C061E;
#endif

constexpr int32_t kBrokerVersion = 5;
constexpr int32_t kMsgDoneWith = 368;
constexpr int32_t kDefaultRefresh = 60;
// Side in pixels of the square in the lower right corner of a borderless window: a window of 320
// by 200 has it at 310, 190.
constexpr int32_t kSizeGadget = 10;
constexpr const char* kVersionPrefix = "$VER: ";
constexpr size_t kVersionPrefixLength = 6;
constexpr const char* kAppIconLabel = "Kovalanth";
// The icon of a hidden display, in the host's icon format (a text file of
// tool types): it has none.
constexpr const char kBuiltinIcon[] = "(Kovalanth display)\n";

// The applet of the run, for the window parameters the pump's operations
// need (they receive no state of their own on every path).
kvApplet* g_applet = nullptr;
// Zeroed applet for calls that come before any applet is known, so applet_of never returns null.
kvApplet g_no_applet = {};
// g_win_title points into this buffer, so the title is still there when a window is reopened long
// after os_display_open.
char g_title_copy[256];
int32_t g_gadgets = 0;
// The window position of a display that went full screen, restored when it
// goes back.
int32_t g_saved_left = 0;
int32_t g_saved_top = 0;

// Remembers the last applet found, and falls back to it when the state yields none. The pointer is
// borrowed, and os_display_shutdown clears it at the end of the run.
kvApplet* applet_of(kvState* L) {
    if (kvApplet* applet = rt_get_applet(L)) g_applet = applet;
    return g_applet ? g_applet : &g_no_applet;
}

// The border is the sum of both sides: 640 inside with a border of 8 gives 648, and a borderless
// window stays at 640.
int32_t outer(int32_t inner, int32_t border) {
    return g_win_borderless ? inner : inner + border;
}

// Clears the areas and the bits together, so os_display_gadgets never reports a gadget whose area
// is gone. The size gadget's place depends on the window size, so it is removed before a resize
// and added again afterwards.
void remove_gadgets(hostWindow* window) {
    if (!window) return;
    window->drag_gadget = window->size_gadget = {0, 0, 0, 0};
    g_gadgets = 0;
}

// Both the backdrop picture in use and the parked one are owned here. The pointers are cleared
// because os_display_close and os_display_shutdown may both run.
void free_backdrop_bitmaps() {
    if (g_backdrop_bitmap) os_bitmap_free(g_backdrop_bitmap);
    if (g_backdrop_parked) os_bitmap_free(g_backdrop_parked);
    g_backdrop_bitmap = g_backdrop_parked = nullptr;
}

// There is room for one parked picture, so an older one is freed first. Without a current picture
// nothing happens, and the parked one stays for the way back.
void park_backdrop() {
    if (!g_backdrop_bitmap) return;
    if (g_backdrop_parked) os_bitmap_free(g_backdrop_parked);
    g_backdrop_parked = g_backdrop_bitmap;
    g_backdrop_bitmap = nullptr;
}

// Leaves g_window_left, g_window_top, g_window_width and g_window_height alone: show_display
// reopens the window from them.
void close_main_window() {
    if (!g_window) return;
    remove_gadgets(g_window);
    host_window_close(g_window);
    g_window = nullptr;
    g_window_open = 0;
}

// "T:abc.info" gives "T:abc". A name that is nothing but ".info" stays whole, since cutting it
// would leave an empty path.
std::string without_info(const char* name) {
    std::string base = name;
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".info") == 0)
        base.resize(base.size() - 5);
    return base;
}

// Deletes the icon file and the temporary file it was named after, then frees the name. The
// cleared pointer makes a second call do nothing.
void drop_appicon_file() {
    if (!g_appicon_file) return;
    os_file_delete(g_appicon_file);
    os_file_delete(without_info(g_appicon_file).c_str());
    os_free(g_appicon_file);
    g_appicon_file = nullptr;
}

// Queued messages are answered before the port goes, so none is lost with it and its sender gets
// it back.
void drop_appicon_port() {
    if (!g_appicon_port) return;
    while (hostMessage* m = host_get_msg(g_appicon_port))
        host_cx_reply(reinterpret_cast<hostCxMessage*>(m));
    host_port_delete(g_appicon_port);
    g_appicon_port = nullptr;
}

// Hides the display: the AppIcon comes first, so a failure leaves the
// display as it was.
void hide_display(kvApplet* applet) {
    char temp[1024];
    if (!os_temp_name(temp)) return;
    const size_t length = std::strlen(temp);
    // Six more bytes hold the five characters of ".info" and the end mark: a name of 4 characters
    // needs 10 bytes.
    auto* name = static_cast<char*>(os_alloc(int64_t(length) + 6, 0));
    if (!name) {
        os_file_delete(temp);
        return;
    }
    std::snprintf(name, length + 6, "%s.info", temp);
    kvFileHandle* file = os_file_open(name, 1);
    if (!file || os_file_write(file, kBuiltinIcon, int64_t(sizeof kBuiltinIcon - 1)) < 0) {
        if (file) os_file_close(file);
        // Handing the name over first lets drop_appicon_file delete both files and free the
        // string, the same way as in the later failure path.
        g_appicon_file = name;
        drop_appicon_file();
        return;
    }
    // The file is closed before the host reads it back as an icon below.
    os_file_close(file);
    g_appicon_file = name;
    g_appicon_port = host_port_create();
    char host_path[4096];
    std::vector<std::string> tool_types;
    // Each step needs the one before it. The icon is looked up by the name without ".info", and
    // the tool types read from it serve only to decide whether an AppIcon is tried.
    const bool icon = g_appicon_port && host_path_map(temp, host_path, sizeof host_path) &&
                      host_icon_tool_types(host_path, &tool_types);
    // First choice is the applet's own text, then the title of the window, then the fixed label.
    // The window's title can be used here because the window is still open.
    const char* label = applet->text1[0]                 ? applet->text1
                        : g_window && g_window->title[0] ? g_window->title
                                                         : kAppIconLabel;
    if (icon) g_appicon = host_appicon_add(0, 0, label, g_appicon_port, host_path);
    if (!g_appicon) {
        drop_appicon_port();
        drop_appicon_file();
        return;
    }
    // The window and the backdrop go before the screen they stand on. The hidden flag is set last,
    // when the AppIcon already exists to bring the display back.
    close_main_window();
    os_display_close_backdrop();
    os_display_close_screen();
    g_display_hidden = 1;
}

void show_display() {
    g_display_hidden = 0;
    if (g_own_screen) os_display_open_screen();
    // The stored box is the outer one, while the reopening takes the inner size and adds the
    // borders again: 648 stored with a border of 8 is passed as 640.
    os_display_reopen_window(g_window_left, g_window_top, g_window_width - g_border_width,
                             g_window_height - g_border_height, 1);
    host_appicon_remove(g_appicon);
    g_appicon = nullptr;
    drop_appicon_port();
    drop_appicon_file();
}

} // namespace

// Takes the inner size and returns 0 or an error code. A failure undoes nothing here: the port,
// the broker and the region stay in their globals until os_display_remove_commodity or
// os_display_shutdown releases them.
int32_t os_display_open(kvState* L, int32_t width, int32_t height, kvMask* shape) {
    kvApplet* applet = applet_of(L);
    const uint32_t flags = applet->display.flags;
    g_no_mode_switch = (flags & KV_DISPLAY_NO_MODESWITCH) ? 1 : 0;
    g_no_hide = (flags & KV_DISPLAY_NO_HIDE) ? 1 : 0;
    // A display opened again replaces its commodity.
    os_display_remove_commodity();
    g_broker_port = host_port_create();
    if (!g_broker_port) return KV_ERR_SET_UP_MESSAGE_PORT;
    const char* name = applet->text1[0] ? applet->text1 : applet->display.title;
    const char* version = applet->text2;
    // A version text of "$VER: Demo 1.0" gives the title "Demo 1.0", one without the prefix is
    // used whole, and an empty one falls back to the name.
    const char* title = !version[0] ? name
                        : std::strncmp(version, kVersionPrefix, kVersionPrefixLength) == 0
                            ? version + kVersionPrefixLength
                            : version;
    const char* description = applet->text5[0] ? applet->text5 : os_catalog_msg(kMsgDoneWith);
    const hostNewBroker spec = {kBrokerVersion,
                                name,
                                title,
                                description,
                                0,
                                g_no_hide ? 0u : uint32_t(HOST_COF_SHOW_HIDE),
                                0,
                                g_broker_port};
    g_broker = host_cx_broker_new(spec);
    if (!g_broker) return KV_ERR_CREATE_COMMODITY;
    host_cx_broker_activate(g_broker, true);

    // The style values must be set before the borders are asked for and before outer is used,
    // because both depend on them.
    g_win_backfill = applet->backfill.type;
    g_win_sizeable = (flags & KV_DISPLAY_SIZEABLE) ? 1 : 0;
    g_win_borderless = (flags & KV_DISPLAY_BORDERLESS) ? 1 : 0;
    g_win_fixed = (flags & KV_DISPLAY_FIXED) ? 1 : 0;
    // Cut to 255 characters if longer, and always ended with a zero.
    std::snprintf(g_title_copy, sizeof g_title_copy, "%s", applet->display.title);
    g_win_title = g_title_copy;
    os_display_borders(g_win_borderless, g_win_sizeable, &g_border_left, &g_border_top,
                       &g_border_width, &g_border_height);
    // Positions are resolved for the outer size, so the borders count as part of the window.
    // Without a screen the screen size is taken as 0.
    const int32_t ow = outer(width, g_border_width), oh = outer(height, g_border_height);
    const int32_t x = gfx_resolve_x(applet->display.x, ow, g_screen ? g_screen->width : 0);
    const int32_t y = gfx_resolve_y(applet->display.y, oh, g_screen ? g_screen->height : 0);
    // The resolved position replaces the requested one in the applet, and os_display_switch_mode
    // reads it from there when it returns to the applet's own screen.
    applet->display.x = x;
    applet->display.y = y;
    g_window_left = x;
    g_window_top = y;
    g_window_width = ow;
    g_window_height = oh;
    if (shape) {
        // The new region covers the inner size. If it cannot be made, the old one is already gone
        // and the open fails.
        host_region_dispose(g_shape_region);
        g_shape_region = os_display_shape_region(shape, width, height);
        if (!g_shape_region) return KV_ERR_OUT_OF_MEMORY;
    }
    if (!os_display_open_window(x, y, width, height)) return KV_ERR_OPEN_WINDOW;
    g_display_hidden = 0;
    os_time_now(&g_last_frame_time);
    return 0;
}

// Builds the window from the g_win_ values and g_screen as they are now. It does not close an
// earlier window, so callers do that first. On failure it returns null, with g_window and the
// stored box unchanged.
hostWindow* os_display_open_window(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Asked for again on each opening, since a mode switch may have changed the style since the
    // last one.
    os_display_borders(g_win_borderless, g_win_sizeable, &g_border_left, &g_border_top,
                       &g_border_width, &g_border_height);
    uint32_t flags = HOST_WIN_ACTIVATE;
    // A borderless window gets none of the system gadgets. Otherwise a fixed window loses its drag
    // bar and one with a backfill its depth gadget.
    if (g_win_borderless) flags |= HOST_WIN_BORDERLESS;
    if (g_win_sizeable && !g_win_borderless) flags |= HOST_WIN_SIZEABLE;
    if (!g_win_fixed && !g_win_borderless) flags |= HOST_WIN_DRAGBAR;
    if (!g_win_backfill && !g_win_borderless) flags |= HOST_WIN_DEPTH;
    if (!g_win_borderless) flags |= HOST_WIN_CLOSE;
    hostWindowSpec spec = {};
    spec.screen = g_screen;
    spec.left = x;
    spec.top = y;
    spec.width = outer(width, g_border_width);
    spec.height = outer(height, g_border_height);
    spec.border_left = g_win_borderless ? 0 : g_border_left;
    spec.border_top = g_win_borderless ? 0 : g_border_top;
    // The far borders are what remains of the sums: a total width of 8 with 4 on the left leaves 4
    // on the right.
    spec.border_right = g_win_borderless ? 0 : g_border_width - g_border_left;
    spec.border_bottom = g_win_borderless ? 0 : g_border_height - g_border_top;
    spec.flags = flags;
    spec.idcmp = kDisplayIdcmp;
    spec.title = !g_win_borderless && g_win_title && g_win_title[0] ? g_win_title : nullptr;
    hostWindow* window = host_window_open(spec);
    if (!window) return nullptr;
    // g_window is not set yet, so a shape that cannot be installed costs only this new window.
    if (g_shape_region && !os_window_install_shape(window, g_shape_region)) {
        host_window_close(window);
        return nullptr;
    }
    // At least one pixel of inner area remains: with a border of 8 the smallest width is 9.
    // Without a screen the window cannot grow beyond its opening size.
    window->min_width = g_border_width + 1;
    window->min_height = g_border_height + 1;
    window->max_width = g_screen ? g_screen->width : window->width;
    window->max_height = g_screen ? g_screen->height : window->height;
    g_window = window;
    g_window_open = 1;
    g_window_left = x;
    g_window_top = y;
    g_window_width = window->width;
    g_window_height = window->height;
    os_display_add_gadgets(window);
    const hostVideoDevice* video = host_video();
    int32_t rate = video->refresh_rate ? video->refresh_rate(window) : 0;
    // The rate comes from the video device, else from the screen, else it is 60. It also becomes
    // the frame limit, so each opening sets g_fps_limit anew.
    if (rate <= 0)
        rate = g_screen && g_screen->refresh_rate > 0 ? g_screen->refresh_rate : kDefaultRefresh;
    g_refresh_rate = rate;
    g_fps_limit = rate;
    return window;
}

// Only borderless windows need these areas, as others have system gadgets. They are computed from
// the window's current size, so this has to run again after a resize.
hostWindow* os_display_add_gadgets(hostWindow* window) {
    if (!window || !g_win_borderless) return window;
    if (!g_win_fixed) {
        // As high as a title bar would be: a font height of 8 and a top border of 2 give 11 rows.
        const int32_t bar = g_screen ? g_screen->font_height + g_screen->wbor_top + 1 : 0;
        window->drag_gadget = {0, 0, window->width, bar};
        g_gadgets |= KV_GADGET_DRAG;
    }
    if (g_win_sizeable) {
        window->size_gadget = {window->width - kSizeGadget, window->height - kSizeGadget,
                               kSizeGadget, kSizeGadget};
        g_gadgets |= KV_GADGET_SIZE;
    }
    return window;
}

int32_t os_display_gadgets() {
    return g_window ? g_gadgets : 0;
}

// Takes the inner size. The backdrop is opened first so that the window lies in front of it, and
// the pointer state is applied again because it has to be set on the new window. If the window
// fails to open, pointer and redraw are skipped.
void os_display_reopen_window(int32_t x, int32_t y, int32_t width, int32_t height, int32_t redraw) {
    os_display_reopen_backdrop();
    if (!os_display_open_window(x, y, width, height)) return;
    if (g_pointer_hidden)
        os_pointer_hide();
    else
        os_pointer_show();
    if (redraw) gfx_refresh_display(2);
}

// The screen, the commodity and the AppIcon stay; os_display_shutdown takes care of those.
void os_display_close() {
    close_main_window();
    os_display_close_backdrop();
    host_region_dispose(g_shape_region);
    g_shape_region = nullptr;
    free_backdrop_bitmaps();
    host_video_flush();
}

void os_display_snapshot() {
    host_window_snapshot(g_window);
}

// Takes the inner size. With apply at 0, or with no window, the new outer size is only recorded
// and the position arguments are ignored.
void os_display_set_box(kvState* L, int32_t x, int32_t y, int32_t width, int32_t height,
                        int32_t apply) {
    const int32_t ow = outer(width, g_border_width), oh = outer(height, g_border_height);
    // Compared before the stored size is overwritten below; afterwards the two would always be
    // equal.
    const bool new_size = ow != g_window_width || oh != g_window_height;
    g_window_width = ow;
    g_window_height = oh;
    if (apply && g_window) {
        (void)L;
        const int32_t sw = g_screen ? g_screen->width : 0, sh = g_screen ? g_screen->height : 0;
        g_window_left = gfx_resolve_x(x, ow, sw);
        g_window_top = gfx_resolve_y(y, oh, sh);
        remove_gadgets(g_window);
        // Only a changed size brings a new-size message that must stay quiet.
        if (host_window_change_box(g_window, g_window_left, g_window_top, ow, oh) && new_size)
            g_resize_quiet = 1;
    } else if (g_window) {
        remove_gadgets(g_window);
    }
    os_display_add_gadgets(g_window);
}

// Keeps the outer size as the window has it, so no new-size message is to be kept quiet here.
// g_window_left and g_window_top are not written.
void os_display_move(int32_t x, int32_t y) {
    if (!g_window) return;
    const int32_t sw = g_screen ? g_screen->width : 0, sh = g_screen ? g_screen->height : 0;
    const int32_t left = gfx_resolve_x(x, g_window->width, sw);
    const int32_t top = gfx_resolve_y(y, g_window->height, sh);
    host_window_change_box(g_window, left, top, g_window->width, g_window->height);
}

void os_display_set_title(const char* title) {
    if (g_window) host_window_set_title(g_window, title);
}

// Judges by the applet's flags and not by the g_win_ values, which differ from them while a mode
// switch is in force.
int32_t os_display_fits(kvState* L, int32_t x, int32_t y, int32_t width, int32_t height) {
    const kvApplet* applet = applet_of(L);
    int32_t bw = 0, bh = 0;
    const bool borderless = applet->display.flags & KV_DISPLAY_BORDERLESS;
    os_display_borders(borderless, applet->display.flags & KV_DISPLAY_SIZEABLE, nullptr, nullptr,
                       &bw, &bh);
    // The sums are made in 64 bits, as a width near the 32-bit limit plus the border would
    // overflow.
    const int64_t ow = borderless ? width : int64_t(width) + bw;
    const int64_t oh = borderless ? height : int64_t(height) + bh;
    const int32_t sw = g_screen ? g_screen->width : 0, sh = g_screen ? g_screen->height : 0;
    const int64_t left = gfx_resolve_x(x, int32_t(ow), sw);
    const int64_t top = gfx_resolve_y(y, int32_t(oh), sh);
    // On a screen 800 wide, an outer width of 798 fits at left 0 but not at left 5, where it would
    // end at 803. Without a screen the limits are 0.
    return left + ow <= sw && top + oh <= sh ? 1 : 0;
}

void os_display_hide(kvState* L, int32_t hide) {
    // Both sides are reduced to true or false, so any nonzero value means hide. A repeated request
    // ends here; a second hide would otherwise overwrite the AppIcon, port and file name of the
    // first.
    if ((hide != 0) == (g_display_hidden != 0)) return;
    if (hide)
        hide_display(applet_of(L));
    else
        show_display();
}

// There are four cases: to full screen or to a window, each either the mode the display started in
// or the other one. The result is 0 on every path, also when nothing was switched, so g_own_screen
// tells what mode is in force.
int32_t os_display_switch_mode(kvState* L, int32_t width, int32_t height, int32_t full_screen,
                               int32_t only_when_changing) {
    kvApplet* applet = applet_of(L);
    const int32_t wanted = full_screen ? 1 : 0;
    if (only_when_changing && g_own_screen == wanted) return 0;
    uint32_t mode = g_scr_mode;
    if (wanted) {
        // The mode is looked up before anything is closed, so when none is found the display stays
        // as it was.
        if (!g_started_own_screen) {
            const int32_t found = os_display_best_mode(width, height, g_base_depth, 1);
            if (found == -1) return 0;
            mode = uint32_t(found);
            g_saved_left = g_window_left;
            g_saved_top = g_window_top;
        }
    } else {
        if (!g_screen || g_screen->depth != g_base_depth) {
            // Only a desktop of the depth the display started on takes it back.
            hostScreen* desktop = host_screen_workbench();
            if (desktop->depth != g_base_depth) return 0;
        }
        if (g_started_own_screen) {
            g_saved_left = g_window_left;
            g_saved_top = g_window_top;
        } else {
            // The switch to full screen set g_scr_quiet to 1; going back restores what the applet
            // asked for.
            g_scr_quiet = (applet->display.flags & KV_DISPLAY_HIDE_TITLEBAR) ? 1 : 0;
        }
    }
    // The backdrop's picture is the desktop's; an own screen of the
    // switch gets a plain black backdrop, and the picture comes back with
    // the window.
    // Leaving the screen the display started on parks its picture;
    // coming back takes it back.
    if (wanted != g_started_own_screen)
        park_backdrop();
    else
        std::swap(g_backdrop_bitmap, g_backdrop_parked);
    // g_own_screen still describes the old display while it is torn down, and takes the new value
    // only after the screen is closed.
    close_main_window();
    os_display_close_backdrop();
    os_display_close_screen();
    g_own_screen = wanted;
    // The saved position stands for a display that started in a window and returns to one; the
    // other cases replace it below where they can.
    int32_t x = g_saved_left, y = g_saved_top;
    if (wanted) {
        if (!g_started_own_screen) {
            g_scr_mode = mode;
            g_scr_depth = g_base_depth;
            g_scr_title = nullptr;
            g_scr_quiet = 1;
        }
        if (os_display_open_screen() != 0) {
            // No screen of our own: back on the desktop in a window.
            g_own_screen = 0;
            g_screen = host_screen_active();
        }
        // The style is written after the attempt to open the screen and before the window is
        // opened, which reads it.
        if (g_started_own_screen) {
            g_win_backfill = applet->backfill.type;
            g_win_sizeable = (applet->display.flags & KV_DISPLAY_SIZEABLE) ? 1 : 0;
            g_win_borderless = (applet->display.flags & KV_DISPLAY_BORDERLESS) ? 1 : 0;
            g_win_fixed = (applet->display.flags & KV_DISPLAY_FIXED) ? 1 : 0;
            g_win_title = g_title_copy;
            x = applet->display.x;
            y = applet->display.y;
        } else {
            // Borderless, fixed and not sizeable together mean no system gadgets and no invisible
            // ones either, so the window cannot be dragged or resized by hand.
            g_win_borderless = 1;
            g_win_fixed = 1;
            g_win_sizeable = 0;
            g_win_backfill = 1;
            g_win_title = nullptr;
        }
        if (!g_started_own_screen && g_screen) {
            // Centred on the screen: 640 on a screen 800 wide starts at 80.
            x = (g_screen->width - width) / 2;
            y = (g_screen->height - height) / 2;
        }
    } else {
        if (g_started_own_screen) {
            // A display that started on its own screen becomes an ordinary titled window that can
            // be moved but not sized.
            g_win_backfill = 0;
            g_win_sizeable = g_win_borderless = g_win_fixed = 0;
            g_win_title = g_title_copy;
            // The borders are needed now for the centring, before the window is opened: 640 with a
            // border of 8 on a desktop 1024 wide starts at 188.
            os_display_borders(0, 0, nullptr, nullptr, &g_border_width, &g_border_height);
            x = g_screen ? (g_screen->width - width - g_border_width) / 2 : 0;
            y = g_screen ? (g_screen->height - height - g_border_height) / 2 : 0;
        } else {
            g_win_backfill = applet->backfill.type;
            g_win_sizeable = (applet->display.flags & KV_DISPLAY_SIZEABLE) ? 1 : 0;
            g_win_borderless = (applet->display.flags & KV_DISPLAY_BORDERLESS) ? 1 : 0;
            g_win_fixed = (applet->display.flags & KV_DISPLAY_FIXED) ? 1 : 0;
            g_win_title = g_title_copy;
        }
    }
    os_display_reopen_window(x, y, width, height, 1);
    // Comes after the reopening, which may just have shown the pointer on the new window.
    if ((applet->display.flags & KV_DISPLAY_HIDE_POINTER) && g_own_screen) os_pointer_hide();
    return 0;
}

// The AppIcon and the broker are removed before their ports, so nothing new arrives while the
// ports are emptied and deleted. Each pointer is cleared, so this can run before the first opening
// and again later.
void os_display_remove_commodity() {
    if (g_appicon) host_appicon_remove(g_appicon);
    g_appicon = nullptr;
    drop_appicon_port();
    drop_appicon_file();
    if (g_broker) host_cx_broker_delete(g_broker);
    g_broker = nullptr;
    if (g_broker_port) {
        while (hostMessage* m = host_get_msg(g_broker_port))
            host_cx_reply(reinterpret_cast<hostCxMessage*>(m));
        host_port_delete(g_broker_port);
        g_broker_port = nullptr;
    }
}

// Windows and backdrop close before the screen. The pointers and flags go back to their starting
// values so that a later run does not meet leftovers of this one.
void os_display_shutdown() {
    close_main_window();
    os_display_close_backdrop();
    host_region_dispose(g_shape_region);
    g_shape_region = nullptr;
    free_backdrop_bitmaps();
    os_display_remove_commodity();
    if (g_scale_bitmap) os_bitmap_free(g_scale_bitmap);
    g_scale_bitmap = nullptr;
    g_scale_width = g_scale_height = 0;
    if (g_invisible_pointer) os_pointer_free(g_invisible_pointer);
    g_invisible_pointer = nullptr;
    g_pointer_current = nullptr;
    g_pointer_hidden = 0;
    g_display_hidden = 0;
    if (g_own_screen) os_display_close_screen();
    g_own_screen = g_started_own_screen = 0;
    gfx_free_scale_buffers();
    // The applet belongs to the run that is ending, so the borrowed pointer must not outlive it.
    g_applet = nullptr;
}
