// The video service of the host layer: windows on screens, their pixels,
// their pointers, and the window system's input.
//
// The truth of every window is its framebuffer: a host bitmap of the outer
// window (frame included) in the screen's pixel format, kept by this layer.
// A backend only mirrors it: the headless backend keeps nothing else, the
// SDL backend shows the inner area in a real window (the desktop's window
// manager draws the frame). Drawing marks rectangles as changed;
// host_video_flush mirrors them (once per pump pass and per frame).
//
// Backends are records in one table, in order of preference, chosen once at
// start-up by host_video_start: KV_VIDEO names one ("headless" or "sdl");
// otherwise the first that is available: SDL on a reachable desktop
// (DISPLAY or WAYLAND_DISPLAY set, SDL_VIDEODRIVER not "dummy"), else
// headless. A named backend that cannot start gives way to headless with a
// message on the standard error, so a script runs the same.
//
// SDL video runs on the main thread only: the main task's pump and sleep
// go through host_video_pump and the sleep hook of the main task.
#pragma once

#include <cstdint>

#include "platform/host/host_backend.h"
#include "platform/host/host_gfx.h"

struct hostScreen;
struct hostWindowBackend;

// The window's extended-mouse messages (the wheel) in its IDCMP set. A
// window whose set lacks them gets the wheel as the raw keys
// HOST_RAW_WHEEL_UP and HOST_RAW_WHEEL_DOWN (host_input_wheel).
constexpr uint32_t HOST_IDCMP_EXTENDEDMOUSE = 0x08000000;

// Window flags.
enum : uint32_t {
    HOST_WIN_BORDERLESS = 0x1,
    HOST_WIN_SIZEABLE = 0x2,
    HOST_WIN_DRAGBAR = 0x4,
    HOST_WIN_DEPTH = 0x8,
    HOST_WIN_CLOSE = 0x10,
    HOST_WIN_BACKDROP = 0x20, // behind every other window (the backdrop window)
    HOST_WIN_ACTIVATE = 0x40,
};

// Pointer kinds of a window.
enum : int32_t {
    HOST_POINTER_SYSTEM = 0,
    HOST_POINTER_BUSY = 1,
    HOST_POINTER_IMAGE = 2,
};

struct hostWindow {
    hostScreen* screen;
    int32_t left; // outer position on the screen
    int32_t top;
    int32_t width; // outer size
    int32_t height;
    int32_t border_left;
    int32_t border_top;
    int32_t border_right;
    int32_t border_bottom;
    int32_t min_width; // size limits (WindowLimits)
    int32_t min_height;
    int32_t max_width;
    int32_t max_height;
    uint32_t flags;
    char title[256];
    hostBitmap* framebuffer;
    // The pointer shown over the window: kind, and for an image its
    // 0xAARRGGBB pixels (owned by the window) and hot spot.
    int32_t pointer_kind;
    uint32_t* pointer_image;
    int32_t pointer_width;
    int32_t pointer_height;
    int32_t pointer_hot_x;
    int32_t pointer_hot_y;
    // Changed part of the framebuffer not yet mirrored (width 0: none).
    hostRect dirty;
    // Invisible gadgets of a borderless window (width 0: none): dragging
    // inside the first moves the window, inside the second sizes it.
    hostRect drag_gadget;
    hostRect size_gadget;
    int32_t active;
    // The window's shape in outer window coordinates (owned); NULL: the
    // whole rectangle. Outside it the window shows what lies behind it.
    hostRegion* shape;
    // The IDCMP set the window was opened with; 0: every message.
    uint32_t idcmp;
    void* backend_data;
    hostWindow* next;
};

// What a window asks for when it opens: its outer box and frame.
struct hostWindowSpec {
    hostScreen* screen;
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t border_left;
    int32_t border_top;
    int32_t border_right;
    int32_t border_bottom;
    uint32_t flags;
    const char* title; // NULL: none
    uint32_t idcmp;    // 0: every message
};

// One backend: its functions. Functions a backend does not need are NULL.
struct hostVideoDevice {
    const char* name = nullptr;
    // Makes the real window for a record that has its framebuffer; false
    // when the window system refuses.
    bool (*open_window)(hostWindow* window) = nullptr;
    void (*close_window)(hostWindow* window) = nullptr;
    // After the position or size changed (the framebuffer is remade first).
    void (*change_box)(hostWindow* window) = nullptr;
    void (*set_title)(hostWindow* window) = nullptr;
    // Mirrors a rectangle of the framebuffer (outer coordinates).
    void (*present)(hostWindow* window, const hostRect& rect) = nullptr;
    void (*set_pointer)(hostWindow* window) = nullptr;
    // Puts the pointer at a screen position.
    void (*warp_pointer)(hostScreen* screen, int32_t x, int32_t y) = nullptr;
    // Turns waiting window-system events into host input (main thread).
    void (*pump)() = nullptr;
    // Main thread: sleeps until a window-system event arrives, the wake
    // function is called, or the time is over.
    void (*sleep)(uint32_t timeout_ms) = nullptr;
    // Any thread: ends a sleep of the main thread.
    void (*wake)() = nullptr;
    // The refresh rate of the display the window is on (Hz), 0 unknown.
    int32_t (*refresh_rate)(hostWindow* window) = nullptr;
    // The desktop's size and depth; false when there is no desktop.
    bool (*desktop)(int32_t* width, int32_t* height, int32_t* depth) = nullptr;
    // The modes the display offers, into out (at most max); their count.
    int32_t (*modes)(struct hostDisplayMode* out, int32_t max) = nullptr;
    // The small window that stands for an AppIcon (SDL: a minimized
    // window whose restoring is the double-click); NULL when none.
    void* (*icon_open)(const char* label, struct hostAppIcon* icon) = nullptr;
    void (*icon_close)(void* icon) = nullptr;
    void (*shutdown)() = nullptr;
};

// The backends (host_backend.h records whose create() hands out a
// hostVideoDevice).
extern const hostBackend g_host_video_headless;
extern const hostBackend g_host_video_sdl;

// Chooses and starts the backend (once; later calls return the same one).
const hostVideoDevice* host_video_start();
// The backend in use (starts it when none is).
const hostVideoDevice* host_video();
// Closes every window and the backend; the next host_video_start chooses
// again (tests).
void host_video_reset();

// Opens a window: the framebuffer (cleared to black, frame grey) and the
// backend's window. NULL when out of memory or the backend refuses.
hostWindow* host_window_open(const hostWindowSpec& spec);
// Saves the window's display area (KV_SNAPSHOT_DIR, see host_video.cpp) first.
void host_window_close(hostWindow* window);
// With KV_SNAPSHOT_DIR set: presents the window and saves its display area
// there as display-PID-N.png, saying so on the standard error.
void host_window_snapshot(hostWindow* window);
// Moves and resizes the outer window; the framebuffer keeps what fits.
// Posts what the window system reports for it: a new size (when the size
// changed), then the change of the window. false (and nothing changed)
// when the new framebuffer cannot be made.
bool host_window_change_box(hostWindow* window, int32_t left, int32_t top, int32_t width,
                            int32_t height);
// Records a new size that the window system already gave the window (the
// user resized it); remakes the framebuffer.
bool host_window_resized(hostWindow* window, int32_t width, int32_t height);
void host_window_set_title(hostWindow* window, const char* title);
// Sets the border sizes (the frame the platform computed) and paints the
// frame.
void host_window_set_borders(hostWindow* window, int32_t left, int32_t top, int32_t right,
                             int32_t bottom);
// Marks a rectangle of the framebuffer (outer coordinates) as changed.
void host_window_damage(hostWindow* window, const hostRect& rect);
// Tests: a function called with every rectangle marked as changed, in the
// order they come (NULL: none), so a test sees what each drawing presents.
using hostDamageObserver = void (*)(const hostWindow* window, const hostRect& rect);
void host_video_observe_damage(hostDamageObserver observer);
// Mirrors every window's changed rectangle.
void host_video_flush();
// Sets the window's pointer: a kind, and for HOST_POINTER_IMAGE a copy of
// the pixels (0xAARRGGBB words stored big-endian; the copy holds them as
// host words). false when the copy cannot be made (nothing changes).
bool host_window_set_pointer(hostWindow* window, int32_t kind, const uint8_t* argb, int32_t width,
                             int32_t height, int32_t hot_x, int32_t hot_y);
// Gives the window a copy of the shape (NULL: rectangular again); false
// when out of memory (nothing changes).
bool host_window_set_shape(hostWindow* window, const hostRegion* shape);
// The second program's transparency control of a window: method
// HOST_TRANSPARENCY_INSTALL_REGION installs the region as the window's shape
// (NULL: none), as host_window_set_shape does; other methods are refused.
constexpr int32_t HOST_TRANSPARENCY_INSTALL_REGION = 1;
bool host_window_transparency(hostWindow* window, int32_t method, const hostRegion* region);
// The screen as a viewer sees it: its own pixels (black where it has none)
// with its windows on top, backdrop windows first, each inside its shape;
// a rectangle of it as big-endian 0xAARRGGBB words (alpha 0).
void host_screen_read_argb(hostScreen* screen, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint8_t* out, int32_t modulo);
// The windows open now, the newest first.
hostWindow* host_window_list();
// The window of the backend's window id (SDL), for the event translation.
hostWindow* host_window_by_backend(const void* backend_data);

// Writes a pointer-position event to the input device: the pointer moves to
// a screen position; the window under it receives a pointer move.
void host_input_device_set_pointer(hostScreen* screen, int32_t x, int32_t y);

// One pass of the window system's events (main thread).
void host_video_pump();
