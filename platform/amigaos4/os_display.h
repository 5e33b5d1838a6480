// The display: screens and modes, the display window with its commodity
// and AppIcon, mouse pointers, and the showing of display rectangles.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_types.h"
#include "runtime/error_codes.h"
#include "runtime/player.h"

struct hostWindow;
struct hostBroker;
struct hostAppIcon;
struct hostPort;
struct hostRegion;
struct kvBitmap;
struct kvMask;

// The display flags (KV_DISPLAY_*) are the applet's, in runtime/player.h.

// ---- Screens and modes ----------------------------------------------------

extern int32_t g_own_screen;
extern int32_t g_started_own_screen;
extern int32_t g_base_depth;
extern uint32_t g_scr_mode;
extern int32_t g_scr_depth;
extern int32_t g_scr_quiet;
extern const char* g_scr_title;
extern int32_t g_win_backfill;
extern int32_t g_win_sizeable;
extern int32_t g_win_borderless;
extern int32_t g_win_fixed;
extern const char* g_win_title;

// Border sizes of a display window on g_screen; any out pointer may be NULL.
void os_display_borders(int32_t borderless, int32_t sizeable, int32_t* left, int32_t* top,
                        int32_t* width, int32_t* height);
// The best-fitting mode of the display database, or -1.
int32_t os_display_best_mode(int32_t width, int32_t height, int32_t depth, int32_t exact);
// 0 or 1004.
int32_t os_display_open_screen();
void os_display_close_screen();
void os_display_free_pens();
// Settles screen, mode, borders and pixel format for a display of the
// inner size: 0, 1000, 1003, 1004, 1153 or 1171.
int32_t os_display_prepare(kvState* L, int32_t width, int32_t height);
void os_display_desktop_size(kvState* L, int32_t* width, int32_t* height);

// ---- The display window ---------------------------------------------------

extern hostWindow* g_window;
extern int32_t g_no_hide;
extern int32_t g_no_mode_switch;
extern int32_t g_resize_quiet;
extern hostPort* g_broker_port;
extern hostBroker* g_broker;
extern hostPort* g_appicon_port;
extern hostAppIcon* g_appicon;
extern char* g_appicon_file;
// A region made from a window shape, given to the window when it opens.
extern hostRegion* g_shape_region;

// 0, 1302, 1301, 1000 or 1010.
int32_t os_display_open(kvState* L, int32_t width, int32_t height, kvMask* shape);
hostWindow* os_display_open_window(int32_t x, int32_t y, int32_t width, int32_t height);
void os_display_reopen_window(int32_t x, int32_t y, int32_t width, int32_t height, int32_t redraw);
void os_display_close();
// A still of the display window as it stands (a finished scene), where the
// host keeps such stills (KV_SNAPSHOT_DIR); nothing otherwise.
void os_display_snapshot();
void os_display_set_box(kvState* L, int32_t x, int32_t y, int32_t width, int32_t height,
                        int32_t apply);
void os_display_move(int32_t x, int32_t y);
void os_display_set_title(const char* title);
int32_t os_display_fits(kvState* L, int32_t x, int32_t y, int32_t width, int32_t height);
hostWindow* os_display_add_gadgets(hostWindow* window);
void os_display_hide(kvState* L, int32_t hide);
int32_t os_display_switch_mode(kvState* L, int32_t width, int32_t height, int32_t full_screen,
                               int32_t only_when_changing);
// Removes the AppIcon and the commodity at the end of the run.
void os_display_remove_commodity();

// The window's invisible gadgets (borderless windows): 0 none, else the
// GTYP_* bits below; for tests.
enum : int32_t { KV_GADGET_DRAG = 1, KV_GADGET_SIZE = 2 };
int32_t os_display_gadgets();

// ---- Window shapes, the backdrop window, screen grabs ------------------------

extern hostWindow* g_backdrop_window;
extern kvBitmap* g_backdrop_bitmap;
extern kvBitmap* g_backdrop_parked;

// The shape region of a mask of width x height: the border strips (when
// the window has borders) and the runs of set bits, merged down columns,
// in window coordinates. NULL when out of memory.
hostRegion* os_display_shape_region(const kvMask* mask, int32_t width, int32_t height);
// Builds the region and gives it to the window: 0 or 1000.
int32_t os_display_set_shape(const kvMask* mask, int32_t width, int32_t height);
// Installs a shape region (NULL: none) in a window: the window attribute of
// the first program, the transparency control of the second. False when
// the window refuses it.
bool os_window_install_shape(hostWindow* window, const hostRegion* region);
void os_display_clear_shape();
// Steps before a shaped display is set up and before a masked picture is
// drawn into a new bitmap: nothing in this platform layer.
int32_t os_display_shape_prepare(const kvMask* mask, int32_t width, int32_t height);
kvBitmap* os_display_shape_prefill(kvBitmap* source, kvBitmap* destination, int32_t width,
                                   int32_t height);
// Opens and paints the backdrop window by the applet's backfill: 0, 1010 or
// 1000.
int32_t os_display_open_backdrop(kvState* L, kvBitmap* brush, kvMask* brush_mask,
                                 int32_t brush_width, int32_t brush_height);
// Opens the backdrop window again (after a hide or a mode switch) and
// paints it; nothing without a backfill.
void os_display_reopen_backdrop();
void os_display_close_backdrop();
// Paints the backdrop window from its bitmap (black without one).
void os_display_refresh();
// The whole screen without the display window: 0, 1000 or 1010.
int32_t os_display_grab_desktop(kvState* L, kvBitmap** bitmap, int32_t* width, int32_t* height);
// The screen area under the window (outer size) and the whole screen; NULL
// when out of memory.
kvBitmap* os_display_grab_window(int32_t* width, int32_t* height);
kvBitmap* os_display_grab_screen(int32_t* width, int32_t* height);

// ---- Mouse pointers -------------------------------------------------------

struct kvSysPointer {
    uint8_t* pens;   // the pen image: padded width x height bytes, pens 0 to 3
    uint32_t* image; // the ARGB copy of the (scaled) image
    int32_t padded_width;
    int32_t width;
    int32_t height;
    int32_t hot_x;
    int32_t hot_y;
};

extern kvSysPointer* g_pointer_current;
extern int32_t g_pointer_kind;
extern int32_t g_pointer_hidden;
// Second program only: the screen shows true-colour pointers (set by the
// start-up). Without it that program's pointers show their four-pen image.
extern int32_t g_truecolor_pointer;
extern kvSysPointer* g_invisible_pointer;

kvSysPointer* os_pointer_new(const uint32_t* argb, int32_t hot_x, int32_t hot_y, int32_t* width,
                             int32_t* height);
void os_pointer_free(kvSysPointer* pointer);
void os_pointer_set(kvSysPointer* pointer, int32_t kind);
void os_pointer_hide();
void os_pointer_show();
void os_pointer_move(int32_t x, int32_t y);

// ---- Showing the display ---------------------------------------------------

extern kvBitmap* g_scale_bitmap;
extern int32_t g_scale_width;
extern int32_t g_scale_height;

void os_display_show_rect(kvBitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                          int32_t width, int32_t height, int32_t scaled_width,
                          int32_t scaled_height);
// True when showing source unscaled copies its bytes into the display window
// unchanged (the window's pixel format, no conversion). A window opens with
// its inside all zero bytes, so a source of zero bytes shown then changes
// nothing.
bool os_display_copies_bytes(const kvBitmap* source);
// Frees what the display layer keeps between calls (the kept scale bitmap,
// the invisible pointer); part of the platform shutdown.
void os_display_shutdown();
