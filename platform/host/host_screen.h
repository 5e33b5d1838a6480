// Screens of the host layer: the public screen "Workbench" that stands for
// the desktop, the screens the player opens for itself, and the display
// database (the screen modes a screen can be opened in).
//
// The desktop's size is KV_SCREEN_SIZE ("WxH") when set, else the real
// desktop's (when the video backend has one), else 1920x1080. Every screen
// is 32 bits deep in ARGB32 unless a test changes the record. A screen's
// pixels are a framebuffer of its own; the windows on it keep theirs.
#pragma once

#include <cstdint>

struct hostBitmap;

struct hostScreen {
    char name[64];
    int32_t width;
    int32_t height;
    int32_t depth;
    // The pixel format of the screen's bitmap: the cybergraphics number,
    // 1 to 13, or 0 for a palette screen.
    int32_t pixfmt;
    int32_t bytes_per_pixel;
    // Window frame metrics: the left, top, right and bottom border of a
    // window, the screen font's height, the width of a size gadget.
    int32_t wbor_left;
    int32_t wbor_top;
    int32_t wbor_right;
    int32_t wbor_bottom;
    int32_t font_height;
    int32_t size_image_width;
    int32_t bar_height; // the screen's title bar
    uint32_t mode_id;
    int32_t refresh_rate; // Hz, 0 unknown
    int32_t own;          // 1: opened by the player (host_screen_open)
    int32_t show_title;
    char title[256];
    // Colours of the pointer pens 17, 18 and 19 (0xRRGGBB).
    uint32_t pointer_pens[3];
    hostBitmap* bitmap; // the screen's framebuffer
};

// The screen active now (an own screen while one is open and in front,
// else "Workbench").
hostScreen* host_screen_active();
// The desktop screen "Workbench".
hostScreen* host_screen_workbench();
// A public screen by name, or NULL.
hostScreen* host_screen_find_public(const char* name);
// Makes the desktop record again from the environment and the video
// backend (tests, after changing KV_SCREEN_SIZE or the backend).
void host_screen_reset();

// A mode of the display database.
struct hostDisplayMode {
    uint32_t id;
    int32_t width; // nominal size
    int32_t height;
    int32_t depth; // the largest depth
    int32_t available;
};
constexpr uint32_t HOST_INVALID_ID = 0xFFFFFFFFu;
// The mode after id (HOST_INVALID_ID: the first), HOST_INVALID_ID at the end.
uint32_t host_next_display_info(uint32_t id);
// The mode of an id, or NULL.
const hostDisplayMode* host_display_info(uint32_t id);
// Replaces the database (tests); NULL with count 0 goes back to the
// built-in list.
void host_display_set_modes(const hostDisplayMode* modes, int32_t count);

// Opens a public screen of the player's own in a mode of the database, at
// the mode's size; NULL when the mode is unknown or the name is taken.
// Whether the screen's monitor shows true-colour pointers (the second
// program asks its monitor object): screens deeper than 8 bits do.
bool host_screen_truecolor_pointers(const hostScreen* screen);
hostScreen* host_screen_open(const char* public_name, uint32_t mode_id, int32_t depth,
                             const char* title, bool quiet);
// Closes an own screen; false while windows are still open on it.
bool host_screen_close(hostScreen* screen);
// Number of windows open on a screen.
int32_t host_screen_window_count(const hostScreen* screen);
