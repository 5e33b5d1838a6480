// The SDL video backend: a real window per host window, showing the inner
// area of its framebuffer through the window surface (pixels exactly as
// kept, no scaling), SDL colour cursors, and SDL's events turned into the
// host's window input. Used from the main thread only; other threads reach
// it only through wake (SDL_PushEvent is safe from any thread).
#include "platform/host/host_video.h"

#include "platform/host/host_cx.h"
#include "platform/host/host_input.h"
#include "platform/host/host_screen.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Event number that wake pushes and translate lets fall through its default case, so its sole
// effect is to end the wait in sleep. Zero means not yet registered; create fills it once and
// shutdown leaves it, so a later create uses the same number.
Uint32 g_wake_event = 0;
// The cursor made by the last set_pointer, owned here. It stays null while SDL's default cursor is
// shown, because that one belongs to SDL and is not ours to free.
SDL_Cursor* g_cursor = nullptr;
// Byte-swapped pixels for present. It is kept between calls so that its memory can be used again,
// and its contents mean nothing once a present is over.
std::vector<uint8_t> g_scratch;

// Ties the minimised SDL window that stands for an icon to the host's icon. The icon is only
// pointed to, so it must outlive the entry, which icon_close removes.
struct IconWindow {
    SDL_Window* window;
    hostAppIcon* icon;
};
// Searched by icon_event for windows that window_of does not find among the host's own.
std::vector<IconWindow> g_icons;

// SDL's name of each cybergraphics format; the big-endian 16-bit formats
// have none and are byte-swapped into their little-endian twin first.
struct FormatMap {
    // The number a framebuffer carries in its pixfmt field, matched by format_of.
    int32_t pixfmt;
    Uint32 sdl;
    // True when the two bytes of each pixel must change places before SDL can read them as the
    // format named here.
    bool swap16;
};
// Formats 1 and 3 share one SDL name and differ only in swap16, as do 2 and 4, 5 and 7, 6 and 8.
// The names ending in 32 are SDL's byte-order aliases, so 11 is alpha, red, green, blue in memory
// whatever the machine's endianness.
constexpr FormatMap kFormats[] = {
    {1, SDL_PIXELFORMAT_RGB555, true},   {2, SDL_PIXELFORMAT_BGR555, true},
    {3, SDL_PIXELFORMAT_RGB555, false},  {4, SDL_PIXELFORMAT_BGR555, false},
    {5, SDL_PIXELFORMAT_RGB565, true},   {6, SDL_PIXELFORMAT_BGR565, true},
    {7, SDL_PIXELFORMAT_RGB565, false},  {8, SDL_PIXELFORMAT_BGR565, false},
    {9, SDL_PIXELFORMAT_RGB24, false},   {10, SDL_PIXELFORMAT_BGR24, false},
    {11, SDL_PIXELFORMAT_ARGB32, false}, {12, SDL_PIXELFORMAT_BGRA32, false},
    {13, SDL_PIXELFORMAT_RGBA32, false},
};

const FormatMap* format_of(int32_t pixfmt) {
    for (const FormatMap& f : kFormats)
        if (f.pixfmt == pixfmt) return &f;
    // No entry: present then draws nothing for this framebuffer.
    return nullptr;
}

// Decides from the environment alone, without starting SDL, so it can be asked before create. A
// reachable desktop here does not promise that SDL will start; create still reports that itself.
bool desktop_reachable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset: DISPLAY="" with no WAYLAND_DISPLAY gives
    // false.
    if (!(x11 && *x11) && !(wayland && *wayland)) return false;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // SDL's dummy driver shows nothing, so asking for it rules this backend out even where a
    // display exists.
    return !(driver && std::strcmp(driver, "dummy") == 0);
}

// Null for a window that has no SDL window, such as a backdrop one, so callers check the result
// before use.
SDL_Window* sdl_of(const hostWindow* window) {
    return static_cast<SDL_Window*>(window->backend_data);
}

// Where the framebuffer's (0, 0) lies in the SDL window: the frame is the
// window manager's, so the inner area starts at the window's origin; on a
// screen of the player's own the SDL window is the whole screen.
void origin(const hostWindow* window, int32_t* x, int32_t* y) {
    // On an own screen the shift is the window's place on that screen: a window at left 40 has its
    // column 0 at SDL column 40. Elsewhere it is negative: with border_left 4, framebuffer column
    // 4 lands on SDL column 0 and the frame to its left is cut off.
    if (window->screen && window->screen->own) {
        *x = window->left;
        *y = window->top;
    } else {
        *x = -window->border_left;
        *y = -window->border_top;
    }
}

// The right and bottom edges are outside: x 10 with width 20 covers 10 to 29. A width of zero or
// less matches nothing, which is how a missing gadget is passed over.
bool in(const hostRect& r, int32_t x, int32_t y) {
    return r.width > 0 && x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// The invisible gadgets of a borderless window.
SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* point, void* data) {
    const auto* window = static_cast<const hostWindow*>(data);
    // SDL gives the point within the inner area while the gadget boxes count from the frame's
    // corner, so the borders are added back.
    const int32_t x = point->x + window->border_left, y = point->y + window->border_top;
    // The size gadget is asked first and so wins where the two boxes overlap.
    if (in(window->size_gadget, x, y)) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (in(window->drag_gadget, x, y)) return SDL_HITTEST_DRAGGABLE;
    return SDL_HITTEST_NORMAL;
}

// Creates the SDL window for the inner area only, or for the whole screen if the window is on a
// screen of its own. False means SDL could not create it, and backend_data is then left as it was.
bool open_window(hostWindow* window) {
    // Success without an SDL window: the other functions here must therefore cope with a null
    // backend_data.
    if (window->flags & HOST_WIN_BACKDROP) return true; // drawn by the window behind
    Uint32 flags = SDL_WINDOW_SHOWN;
    const bool own = window->screen && window->screen->own;
    int32_t w = window->width - window->border_left - window->border_right;
    int32_t h = window->height - window->border_top - window->border_bottom;
    // SDL places the inner area, so the frame's left and top borders are added to the host
    // position. window_event takes them off again when the window is moved.
    int32_t x = window->left + window->border_left;
    int32_t y = window->top + window->border_top;
    if (own) {
        // This flag fills the desktop at its present mode instead of switching the display to
        // another one.
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        w = window->screen->width;
        h = window->screen->height;
        x = y = SDL_WINDOWPOS_UNDEFINED;
    } else {
        if (window->flags & HOST_WIN_BORDERLESS) flags |= SDL_WINDOW_BORDERLESS;
        if (window->flags & HOST_WIN_SIZEABLE) flags |= SDL_WINDOW_RESIZABLE;
    }
    // A window whose borders use up all its size would ask for zero or less, so each side is held
    // to at least 1.
    SDL_Window* sdl = SDL_CreateWindow(window->title, x, y, w > 0 ? w : 1, h > 0 ? h : 1, flags);
    if (!sdl) return false;
    window->backend_data = sdl;
    // SDL keeps the window pointer as the callback's data, so the host window must stay at its
    // address until close_window destroys the SDL window.
    if (!own && (window->flags & HOST_WIN_BORDERLESS)) SDL_SetWindowHitTest(sdl, hit_test, window);
    return true;
}

void close_window(hostWindow* window) {
    if (SDL_Window* sdl = sdl_of(window)) SDL_DestroyWindow(sdl);
    // Cleared so that later calls see a window without an SDL side instead of a dangling pointer.
    window->backend_data = nullptr;
}

// Copies one rectangle, given in framebuffer coordinates, to the window surface. It is clipped to
// what the surface shows, byte-swapped if the format needs it, converted to the surface's format
// and then pushed to the display.
void present(hostWindow* window, const hostRect& rect) {
    SDL_Window* sdl = sdl_of(window);
    if (!sdl) return;
    // Fetched on each call and not stored, because SDL invalidates the surface when the window
    // changes size.
    SDL_Surface* surface = SDL_GetWindowSurface(sdl);
    const FormatMap* format = format_of(window->framebuffer->pixfmt);
    if (!surface || !format) return;
    int32_t ox, oy;
    origin(window, &ox, &oy);
    // The surface's area seen in framebuffer coordinates, hence the negated origin. With borders 4
    // and 11 the origin is (-4, -11) and the visible area starts at (4, 11), so a rectangle lying
    // wholly in the frame is dropped.
    const hostRect surface_rect = {-ox, -oy, surface->w, surface->h};
    hostRect r;
    if (!host_rect_intersect(rect, surface_rect, &r)) return;
    const hostBitmap* fb = window->framebuffer;
    // Widened to 64 bits before multiplying so that a large bitmap cannot overflow the offset.
    const uint8_t* src = fb->pixels + int64_t(r.y) * fb->bytes_per_row + int64_t(r.x) * fb->bytes_per_pixel;
    int pitch = fb->bytes_per_row;
    // Swaps into the scratch buffer and leaves the framebuffer as it is. Rows are packed there
    // without padding: a 100 by 50 rectangle takes 10000 bytes with a pitch of 200, so both src
    // and pitch must change together.
    if (format->swap16) {
        g_scratch.resize(size_t(r.width) * 2 * size_t(r.height));
        for (int32_t row = 0; row < r.height; ++row) {
            const uint8_t* in = src + int64_t(row) * fb->bytes_per_row;
            uint8_t* out = g_scratch.data() + size_t(row) * size_t(r.width) * 2;
            for (int32_t i = 0; i < r.width; ++i) {
                out[2 * i] = in[2 * i + 1];
                out[2 * i + 1] = in[2 * i];
            }
        }
        src = g_scratch.data();
        pitch = r.width * 2;
    }
    // Adding the origin turns framebuffer coordinates back into surface ones; after the clipping
    // above they lie inside the surface.
    uint8_t* dst = static_cast<uint8_t*>(surface->pixels) + int64_t(r.y + oy) * surface->pitch +
                   int64_t(r.x + ox) * surface->format->BytesPerPixel;
    SDL_ConvertPixels(r.width, r.height, format->sdl, src, pitch, surface->format->format, dst,
                      surface->pitch);
    const SDL_Rect update = {r.x + ox, r.y + oy, r.width, r.height};
    SDL_UpdateWindowSurfaceRects(sdl, &update, 1);
}

// Carries the host's box over to SDL. SDL answers with move and size events of its own, which
// window_event recognises because they match the box already stored.
void change_box(hostWindow* window) {
    SDL_Window* sdl = sdl_of(window);
    // On an own screen the SDL window stays the size of the screen; a moved window shows up there
    // through origin at the next present.
    if (!sdl || (window->screen && window->screen->own)) return;
    SDL_SetWindowPosition(sdl, window->left + window->border_left, window->top + window->border_top);
    SDL_SetWindowSize(sdl, window->width - window->border_left - window->border_right,
                      window->height - window->border_top - window->border_bottom);
}

void set_title(hostWindow* window) {
    if (SDL_Window* sdl = sdl_of(window)) SDL_SetWindowTitle(sdl, window->title);
}

// A colour cursor; pixels that are not fully opaque are transparent, as in
// the pointer's pen image.
void set_pointer(hostWindow* window) {
    SDL_Cursor* cursor = nullptr;
    if (window->pointer_kind == HOST_POINTER_IMAGE && window->pointer_image) {
        const int32_t count = window->pointer_width * window->pointer_height;
        std::vector<uint32_t> pixels(window->pointer_image, window->pointer_image + count);
        for (uint32_t& p : pixels)
            p = (p >> 24) == 0xFF ? p : 0;
        // The surface borrows the pixel vector without copying it, so the vector must live until
        // SDL_FreeSurface. The cursor has its own copy by then.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            pixels.data(), window->pointer_width, window->pointer_height, 32,
            window->pointer_width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (surface) {
            cursor = SDL_CreateColorCursor(surface, window->pointer_hot_x, window->pointer_hot_y);
            SDL_FreeSurface(surface);
        }
    } else if (window->pointer_kind == HOST_POINTER_BUSY) {
        cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    }
    // The new cursor goes in before the old one is freed, so the cursor on show is not the one
    // being destroyed.
    SDL_SetCursor(cursor ? cursor : SDL_GetDefaultCursor());
    if (g_cursor) SDL_FreeCursor(g_cursor);
    g_cursor = cursor;
}

// SDL moves the pointer relative to a window, so the first window with an SDL side on this screen
// serves as the reference. If the screen has none, nothing happens.
void warp_pointer(hostScreen* screen, int32_t x, int32_t y) {
    for (hostWindow* w = host_window_list(); w; w = w->next) {
        SDL_Window* sdl = sdl_of(w);
        if (!sdl || w->screen != screen) continue;
        int32_t ox, oy;
        origin(w, &ox, &oy);
        // Screen position to window position. For x 150, left 100 and border_left 4 it gives 150 -
        // 100 - 4 = 46; on an own screen left cancels out and x is used as it is.
        SDL_WarpMouseInWindow(sdl, x - w->left + ox, y - w->top + oy);
        return;
    }
}

// Raw key codes of the US keyboard by SDL scancode.
struct RawKey {
    SDL_Scancode scancode;
    int32_t raw;
};
// Keyed by scancode, that is by the key's place on the keyboard, so the user's layout does not
// alter the result. Both control keys give 0x63. A key not listed is dropped by translate.
constexpr RawKey kRawKeys[] = {
    {SDL_SCANCODE_GRAVE, 0x00},     {SDL_SCANCODE_1, 0x01},         {SDL_SCANCODE_2, 0x02},
    {SDL_SCANCODE_3, 0x03},         {SDL_SCANCODE_4, 0x04},         {SDL_SCANCODE_5, 0x05},
    {SDL_SCANCODE_6, 0x06},         {SDL_SCANCODE_7, 0x07},         {SDL_SCANCODE_8, 0x08},
    {SDL_SCANCODE_9, 0x09},         {SDL_SCANCODE_0, 0x0a},         {SDL_SCANCODE_MINUS, 0x0b},
    {SDL_SCANCODE_EQUALS, 0x0c},    {SDL_SCANCODE_BACKSLASH, 0x0d}, {SDL_SCANCODE_KP_0, 0x0f},
    {SDL_SCANCODE_Q, 0x10},         {SDL_SCANCODE_W, 0x11},         {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},         {SDL_SCANCODE_T, 0x14},         {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},         {SDL_SCANCODE_I, 0x17},         {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},         {SDL_SCANCODE_LEFTBRACKET, 0x1a}, {SDL_SCANCODE_RIGHTBRACKET, 0x1b},
    {SDL_SCANCODE_KP_1, 0x1d},      {SDL_SCANCODE_KP_2, 0x1e},      {SDL_SCANCODE_KP_3, 0x1f},
    {SDL_SCANCODE_A, 0x20},         {SDL_SCANCODE_S, 0x21},         {SDL_SCANCODE_D, 0x22},
    {SDL_SCANCODE_F, 0x23},         {SDL_SCANCODE_G, 0x24},         {SDL_SCANCODE_H, 0x25},
    {SDL_SCANCODE_J, 0x26},         {SDL_SCANCODE_K, 0x27},         {SDL_SCANCODE_L, 0x28},
    {SDL_SCANCODE_SEMICOLON, 0x29}, {SDL_SCANCODE_APOSTROPHE, 0x2a}, {SDL_SCANCODE_KP_4, 0x2d},
    {SDL_SCANCODE_KP_5, 0x2e},      {SDL_SCANCODE_KP_6, 0x2f},      {SDL_SCANCODE_Z, 0x31},
    {SDL_SCANCODE_X, 0x32},         {SDL_SCANCODE_C, 0x33},         {SDL_SCANCODE_V, 0x34},
    {SDL_SCANCODE_B, 0x35},         {SDL_SCANCODE_N, 0x36},         {SDL_SCANCODE_M, 0x37},
    {SDL_SCANCODE_COMMA, 0x38},     {SDL_SCANCODE_PERIOD, 0x39},    {SDL_SCANCODE_SLASH, 0x3a},
    {SDL_SCANCODE_KP_PERIOD, 0x3c}, {SDL_SCANCODE_KP_7, 0x3d},      {SDL_SCANCODE_KP_8, 0x3e},
    {SDL_SCANCODE_KP_9, 0x3f},      {SDL_SCANCODE_SPACE, 0x40},     {SDL_SCANCODE_BACKSPACE, 0x41},
    {SDL_SCANCODE_TAB, 0x42},       {SDL_SCANCODE_KP_ENTER, 0x43},  {SDL_SCANCODE_RETURN, 0x44},
    {SDL_SCANCODE_ESCAPE, 0x45},    {SDL_SCANCODE_DELETE, 0x46},    {SDL_SCANCODE_INSERT, 0x47},
    {SDL_SCANCODE_PAGEUP, 0x48},    {SDL_SCANCODE_PAGEDOWN, 0x49},  {SDL_SCANCODE_KP_MINUS, 0x4a},
    {SDL_SCANCODE_F11, 0x4b},       {SDL_SCANCODE_UP, 0x4c},        {SDL_SCANCODE_DOWN, 0x4d},
    {SDL_SCANCODE_RIGHT, 0x4e},     {SDL_SCANCODE_LEFT, 0x4f},      {SDL_SCANCODE_F1, 0x50},
    {SDL_SCANCODE_F2, 0x51},        {SDL_SCANCODE_F3, 0x52},        {SDL_SCANCODE_F4, 0x53},
    {SDL_SCANCODE_F5, 0x54},        {SDL_SCANCODE_F6, 0x55},        {SDL_SCANCODE_F7, 0x56},
    {SDL_SCANCODE_F8, 0x57},        {SDL_SCANCODE_F9, 0x58},        {SDL_SCANCODE_F10, 0x59},
    {SDL_SCANCODE_KP_LEFTPAREN, 0x5a}, {SDL_SCANCODE_KP_RIGHTPAREN, 0x5b}, {SDL_SCANCODE_KP_DIVIDE, 0x5c},
    {SDL_SCANCODE_KP_MULTIPLY, 0x5d}, {SDL_SCANCODE_KP_PLUS, 0x5e}, {SDL_SCANCODE_HELP, 0x5f},
    {SDL_SCANCODE_LSHIFT, 0x60},    {SDL_SCANCODE_RSHIFT, 0x61},    {SDL_SCANCODE_CAPSLOCK, 0x62},
    {SDL_SCANCODE_LCTRL, 0x63},     {SDL_SCANCODE_RCTRL, 0x63},     {SDL_SCANCODE_LALT, 0x64},
    {SDL_SCANCODE_RALT, 0x65},      {SDL_SCANCODE_LGUI, 0x66},      {SDL_SCANCODE_RGUI, 0x67},
    {SDL_SCANCODE_PRINTSCREEN, 0x6c}, {SDL_SCANCODE_PAUSE, 0x6e},   {SDL_SCANCODE_F12, 0x6f},
    {SDL_SCANCODE_HOME, 0x70},      {SDL_SCANCODE_END, 0x71},
};

int32_t raw_of(SDL_Scancode scancode) {
    for (const RawKey& k : kRawKeys)
        if (k.scancode == scancode) return k.raw;
    // Zero is a real code, that of the key left of 1, so a missing key has to be negative.
    return -1;
}

// Keeps left and right apart for shift, alt and command, but either control key sets the single
// control bit. Repeat is no part of SDL's modifiers; translate adds it.
uint32_t qualifiers_of(Uint16 mod) {
    uint32_t q = 0;
    if (mod & KMOD_LSHIFT) q |= HOST_QUAL_LSHIFT;
    if (mod & KMOD_RSHIFT) q |= HOST_QUAL_RSHIFT;
    if (mod & KMOD_CAPS) q |= HOST_QUAL_CAPSLOCK;
    if (mod & KMOD_CTRL) q |= HOST_QUAL_CONTROL;
    if (mod & KMOD_LALT) q |= HOST_QUAL_LALT;
    if (mod & KMOD_RALT) q |= HOST_QUAL_RALT;
    if (mod & KMOD_LGUI) q |= HOST_QUAL_LCOMMAND;
    if (mod & KMOD_RGUI) q |= HOST_QUAL_RCOMMAND;
    return q;
}

// Null both for a window already destroyed, whose events may still be queued, and for one the host
// does not know, such as an icon's.
hostWindow* window_of(Uint32 id) {
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    return sdl ? host_window_by_backend(sdl) : nullptr;
}

// Pointer position in the host window's coordinates (frame included).
void window_point(const hostWindow* w, int32_t sx, int32_t sy, int32_t* x, int32_t* y) {
    int32_t ox, oy;
    origin(w, &ox, &oy);
    *x = sx - ox;
    *y = sy - oy;
}

// An icon's window starts minimised, so its being restored, focused or closed is taken as a double
// click on the icon. Events from windows in neither list are ignored.
void icon_event(const SDL_WindowEvent& e) {
    for (const IconWindow& i : g_icons) {
        if (SDL_GetWindowID(i.window) != e.windowID) continue;
        if (e.event == SDL_WINDOWEVENT_RESTORED || e.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
            e.event == SDL_WINDOWEVENT_CLOSE)
            host_appicon_double_click(i.icon);
        return;
    }
}

void window_event(const SDL_WindowEvent& e) {
    hostWindow* w = window_of(e.windowID);
    if (!w) {
        icon_event(e);
        return;
    }
    switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE: host_input_simple(HOST_INPUT_CLOSE); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        if (w->screen && w->screen->own) break;
        // SDL reports the inner size, so the borders are added to get the host's: 320 by 200 with
        // 4 left and right, 11 above and 2 below becomes 328 by 213.
        const int32_t width = e.data1 + w->border_left + w->border_right;
        const int32_t height = e.data2 + w->border_top + w->border_bottom;
        // The size the program gave the window itself was applied already.
        if (width == w->width && height == w->height) break;
        // The input is posted only if the host took the new size, and it carries the full size
        // with the frame.
        if (host_window_resized(w, width, height))
            host_input_post({HOST_INPUT_NEW_SIZE, 0, 0, width, height, 0});
        break;
    }
    case SDL_WINDOWEVENT_MOVED: {
        if (w->screen && w->screen->own) break;
        const int32_t left = e.data1 - w->border_left;
        const int32_t top = e.data2 - w->border_top;
        // An unchanged position is most often the echo of change_box and must not reach the
        // program as a move.
        if (left == w->left && top == w->top) break;
        // Stored before the input is posted, so that whoever reads the message finds the window
        // already at its new place.
        w->left = left;
        w->top = top;
        host_input_post({HOST_INPUT_MOVED, 0, 0, left, top, 0});
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        w->active = 1;
        host_input_simple(HOST_INPUT_ACTIVE);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        w->active = 0;
        host_input_simple(HOST_INPUT_INACTIVE);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        // The framebuffer holds everything: show it again, then let the
        // platform know (it redraws from the display).
        host_window_damage(w, {0, 0, w->width, w->height});
        host_input_simple(HOST_INPUT_REFRESH);
        break;
    case SDL_WINDOWEVENT_MINIMIZED: host_input_simple(HOST_INPUT_ICONIFY); break;
    default: break;
    }
}

// Turns one SDL event into host input. Events for windows the host does not know are dropped,
// apart from window events, which may belong to an icon.
void translate(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT: window_event(e.window); break;
    case SDL_MOUSEMOTION:
        if (hostWindow* w = window_of(e.motion.windowID)) {
            int32_t x, y;
            window_point(w, e.motion.x, e.motion.y, &x, &y);
            host_input_move(x, y);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (hostWindow* w = window_of(e.button.windowID)) {
            // The left button becomes select and the right one menu; any other leaves the switch
            // without posting.
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            int32_t code;
            if (e.button.button == SDL_BUTTON_LEFT)
                code = down ? HOST_SELECT_DOWN : HOST_SELECT_UP;
            else if (e.button.button == SDL_BUTTON_RIGHT)
                code = down ? HOST_MENU_DOWN : HOST_MENU_UP;
            else
                break;
            int32_t x, y;
            window_point(w, e.button.x, e.button.y, &x, &y);
            host_input_post({HOST_INPUT_MOUSE_BUTTONS, code, qualifiers_of(SDL_GetModState()), x, y, 0});
        }
        break;
    case SDL_MOUSEWHEEL:
        if (hostWindow* w = window_of(e.wheel.windowID)) {
            int mx = 0, my = 0;
            // The wheel event is handled without a position of its own, so the pointer's present
            // place in the focused window is used.
            SDL_GetMouseState(&mx, &my);
            int32_t x, y;
            window_point(w, mx, my, &x, &y);
            int32_t value = e.wheel.y;
            // With flipped scrolling SDL reports the opposite sign. Undoing it first gives the
            // same result for both settings: one notch up, reported as 1 or as a flipped -1,
            // reaches the host as -1.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) value = -value;
            // A purely sideways scroll has y 0 and is not passed on.
            if (value == 0) break;
            // SDL counts away from the user as positive; the system's wheel
            // counts it negative (up).
            host_input_wheel(w, -value, qualifiers_of(SDL_GetModState()), x, y);
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (!window_of(e.key.windowID)) break;
        const int32_t raw = raw_of(e.key.keysym.scancode);
        if (raw < 0) break;
        uint32_t q = qualifiers_of(e.key.keysym.mod);
        if (e.key.repeat) q |= HOST_QUAL_REPEAT;
        host_input_key(raw, e.type == SDL_KEYDOWN, q);
        break;
    }
    default: break;
    }
}

void pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e))
        translate(e);
}

// Waits for at most the given time, returning early on any event, including the one from wake. The
// flush comes first because nothing is drawn while the thread waits.
void sleep(uint32_t timeout_ms) {
    host_video_flush();
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(timeout_ms))) {
        // The wait has already taken this event off the queue, so it must be translated here; pump
        // then handles whatever else has gathered.
        translate(e);
        pump();
    }
}

void wake() {
    SDL_Event e = {};
    e.type = g_wake_event;
    SDL_PushEvent(&e);
}

// Zero means unknown, either because the query failed or because SDL itself has no rate for the
// mode. A window without an SDL side gets the rate of display 0.
int32_t refresh_rate(hostWindow* window) {
    SDL_Window* sdl = sdl_of(window);
    const int index = sdl ? SDL_GetWindowDisplayIndex(sdl) : 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) != 0) return 0;
    return mode.refresh_rate;
}

int32_t depth_of(Uint32 format) {
    // SDL counts colour bits, so a 32-bit mode without alpha reports 24. Anything from 24 up is
    // therefore given as 32, while 16 and 15 stay as they are.
    return SDL_BITSPERPIXEL(format) >= 24 ? 32 : int32_t(SDL_BITSPERPIXEL(format));
}

bool desktop(int32_t* width, int32_t* height, int32_t* depth) {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
    *width = mode.w;
    *height = mode.h;
    *depth = depth_of(mode.format);
    return true;
}

// Fills out with at most max modes of display 0 and returns how many were written. A failed count
// is negative, so the loop does not run and the result is 0.
int32_t modes(hostDisplayMode* out, int32_t max) {
    const int count = SDL_GetNumDisplayModes(0);
    int32_t n = 0;
    for (int i = 0; i < count && n < max; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(0, i, &mode) != 0) continue;
        // Numbered by n and not by i, so a mode that cannot be read leaves no gap in the list or
        // the ids: the third entry written is 0x50031002.
        out[n] = {0x50031000u + uint32_t(n), mode.w, mode.h, depth_of(mode.format), 1};
        ++n;
    }
    return n;
}

void* icon_open(const char* label, hostAppIcon* icon) {
    SDL_Window* window = SDL_CreateWindow(label, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          64, 64, SDL_WINDOW_SHOWN);
    if (!window) return nullptr;
    SDL_MinimizeWindow(window);
    // Listed only once it exists and has been minimised; the returned handle is the window itself,
    // which icon_close uses to find the entry.
    g_icons.push_back({window, icon});
    return window;
}

void icon_close(void* handle) {
    for (size_t i = 0; i < g_icons.size(); ++i)
        if (g_icons[i].window == handle) {
            // Taken off the list before the window is destroyed, so no entry points to a dead
            // window and late events find no icon.
            g_icons.erase(g_icons.begin() + long(i));
            break;
        }
    SDL_DestroyWindow(static_cast<SDL_Window*>(handle));
}

void shutdown() {
    // The cursor has to go while the video subsystem is still up. Clearing the pointer lets a
    // later create begin without a stale one.
    if (g_cursor) SDL_FreeCursor(g_cursor);
    g_cursor = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The functions above as the host calls them. Designated initialisers must follow the order in
// which hostVideoDevice declares its members.
const hostVideoDevice kSdl = {
    .name = "sdl",
    .open_window = open_window,
    .close_window = close_window,
    .change_box = change_box,
    .set_title = set_title,
    .present = present,
    .set_pointer = set_pointer,
    .warp_pointer = warp_pointer,
    .pump = pump,
    .sleep = sleep,
    .wake = wake,
    .refresh_rate = refresh_rate,
    .desktop = desktop,
    .modes = modes,
    .icon_open = icon_open,
    .icon_close = icon_close,
    .shutdown = shutdown,
};

// Null tells the caller that SDL's video could not start. Each success must be matched by one
// shutdown, since SDL counts the starts of a subsystem.
void* create() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    if (g_wake_event == 0) g_wake_event = SDL_RegisterEvents(1);
    // Keys are read from key events by scancode, so SDL's separate text events are turned off
    // rather than queued for nothing.
    SDL_EventState(SDL_TEXTINPUT, SDL_DISABLE);
    // The cast only fits the factory's return type; the table is a constant and must not be
    // written through this pointer.
    return const_cast<hostVideoDevice*>(&kSdl);
}

} // namespace

const hostBackend g_host_video_sdl = {
    "sdl", "SDL windows on a desktop (X11 or Wayland)", false, desktop_reachable, create,
};
