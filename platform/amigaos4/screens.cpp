// Screens and screen modes: where the display lives (a window on the public
// screen, or a screen of the player's own in a best-fitting or chosen mode),
// the window borders, and the pixel format the bitmaps follow.
#include "platform/amigaos4/os_display.h"

#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_request.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_req.h"
#include "platform/host/host_screen.h"
#include "runtime/error_codes.h"
#include "runtime/player.h"

#include <cstdio>

// Decides which screen the display window goes on and publishes the choice in globals.
// os_display_prepare works from the applet's flags: it tries the current screen if a window is
// wanted, and otherwise picks a mode through os_display_best_mode, a given mode id or a requester.
// It then fills the g_scr_ values, which os_display_open_screen reads. Borders are measured before
// the choice and again after it, because the borderless flag and g_screen may both have changed.
// g_screen must be set before os_display_prepare runs, and os_display_close_screen hands it back
// to the active screen.
int32_t g_own_screen = 0;
int32_t g_started_own_screen = 0;
// Depth of the screen that was current when os_display_prepare began, taken before a screen of its
// own can replace it.
int32_t g_base_depth = 0;
uint32_t g_scr_mode = 0;
int32_t g_scr_depth = 0;
int32_t g_scr_quiet = 0;
const char* g_scr_title = nullptr;
int32_t g_win_backfill = 0;
int32_t g_win_sizeable = 0;
int32_t g_win_borderless = 0;
int32_t g_win_fixed = 0;
const char* g_win_title = nullptr;

namespace {

constexpr int32_t kMsgScreenTooSmall = 112;
constexpr int32_t kMsgModeIdTooSmall = 113;
constexpr int32_t kMsgReselect = 114;
constexpr int32_t kMsgVisitorWindows = 115;
// Starting bound for both sides in os_display_best_mode, so a mode wider or taller than 20000 is
// not picked.
constexpr int32_t kBestBound = 20000;
constexpr int32_t kMinDeepDepth = 9;
constexpr int32_t kModeMinDepth = 15;
constexpr int32_t kModeMaxDepth = 32;
constexpr int32_t kMaxPixfmt = 13;
constexpr int32_t kSoftModeScreenFormat = 2;
constexpr int32_t kArgb32 = 10;
constexpr int32_t kRequestInfo = 1;
// The English locale's yes and no words (GetLocaleStr YESSTR and NOSTR).
constexpr const char* kYes = "Yes";
constexpr const char* kNo = "No";
constexpr const char* kTitle = "Kovalanth";

// A missing catalogue text becomes an empty string, so snprintf is not handed a null format.
const char* message(int32_t id) {
    const char* text = os_catalog_msg(id);
    return text ? text : "";
}

void tell(int32_t id, int32_t width, int32_t height) {
    char text[512];
    // The catalogue text is the format, so its number fields must match two long values, width
    // first.
    std::snprintf(text, sizeof text, message(id), long(width), long(height));
    os_request_message(kTitle, text, nullptr, kRequestInfo);
}

// A null mode holds nothing, which lets callers pass the result of host_display_info straight in.
bool holds(const hostDisplayMode* mode, int32_t width, int32_t height) {
    return mode && mode->width >= width && mode->height >= height;
}

// The screen-mode requester, asked until the mode holds at least the inner
// size: 0 with the mode and depth, 1000 or 1003.
int32_t ask_mode(kvApplet* applet, int32_t outer_w, int32_t outer_h, int32_t inner_w,
                 int32_t inner_h, uint32_t* mode_id, int32_t* depth) {
    hostReqScreenMode request;
    request.title = nullptr;
    request.initial_id = g_screen ? g_screen->mode_id : 0;
    request.min_depth = kModeMinDepth;
    request.max_depth = kModeMaxDepth;
    // HOST_INVALID_ID both starts the walk and marks its end.
    for (uint32_t id = host_next_display_info(HOST_INVALID_ID); id != HOST_INVALID_ID;
         id = host_next_display_info(id)) {
        const hostDisplayMode* mode = host_display_info(id);
        if (mode && mode->available && mode->depth >= kModeMinDepth)
            request.modes.push_back({mode->id, mode->width, mode->height, mode->depth});
    }
    for (;;) {
        hostReqScreenModeAnswer answer;
        const int result = host_req_screen_mode(request, &answer);
        if (result == HOST_REQ_FAILED) return KV_ERR_OUT_OF_MEMORY;
        // A requester closed without a choice counts as the user's abort, apart from one that
        // could not be shown.
        if (result != HOST_REQ_CHOSEN) return KV_ERR_USER_ABORT;
        const hostDisplayMode* mode = host_display_info(answer.id);
        // The size with borders is tried first, so they are given up only when the mode has no
        // room for them.
        if (holds(mode, outer_w, outer_h)) {
            *mode_id = answer.id;
            *depth = answer.depth;
            return 0;
        }
        if (holds(mode, inner_w, inner_h)) {
            // This writes to the applet itself, so os_display_prepare sees the window as
            // borderless when it measures the borders again.
            applet->display.flags |= KV_DISPLAY_BORDERLESS;
            *mode_id = answer.id;
            *depth = answer.depth;
            return 0;
        }
        tell(kMsgReselect, outer_w, outer_h);
        // The next round opens on the mode just refused, not on the first one.
        request.initial_id = answer.id;
    }
}

} // namespace

// Width and height are the totals of both sides, not the right and bottom borders. All four values
// are 0 for a borderless window or without a screen, and any pointer may be null.
void os_display_borders(int32_t borderless, int32_t sizeable, int32_t* left, int32_t* top,
                        int32_t* width, int32_t* height) {
    int32_t l = 0, t = 0, w = 0, h = 0;
    if (!borderless && g_screen) {
        l = g_screen->wbor_left;
        // The title bar adds the font height and one line: a top border of 3 and a font of 8 give
        // 12, and a bottom border of 2 makes the total height 14.
        t = g_screen->wbor_top + g_screen->font_height + 1;
        h = t + g_screen->wbor_bottom;
        // A sizeable window has the size gadget in its right border, so the gadget's width counts
        // instead. With left 4, right 4 and a gadget of 18, the total is 8 when fixed and 22 when
        // sizeable.
        w = l + (sizeable ? g_screen->size_image_width : g_screen->wbor_right);
    }
    if (left) *left = l;
    if (top) *top = t;
    if (width) *width = w;
    if (height) *height = h;
}

// Returns the mode id, or -1 when nothing fits. With exact set the depth must be equal; otherwise
// a deeper mode will do too.
int32_t os_display_best_mode(int32_t width, int32_t height, int32_t depth, int32_t exact) {
    int32_t best = -1;
    int32_t best_w = kBestBound, best_h = kBestBound;
    for (uint32_t id = host_next_display_info(HOST_INVALID_ID); id != HOST_INVALID_ID;
         id = host_next_display_info(id)) {
        const hostDisplayMode* mode = host_display_info(id);
        if (!mode || mode->width < width || mode->height < height) continue;
        if (exact ? mode->depth != depth : mode->depth < depth) continue;
        // Later modes of the same size replace earlier ones.
        if (mode->width <= best_w && mode->height <= best_h && mode->available) {
            // An id with its top bit set turns negative here, and the cast back to uint32_t in
            // os_display_prepare restores it. Callers must therefore compare with -1, not test for
            // less than 0.
            best = int32_t(mode->id);
            best_w = mode->width;
            best_h = mode->height;
        }
    }
    return best;
}

int32_t os_display_open_screen() {
    char name[32];
    // Takes the first free number, so a second running copy gets the name ending in .2 while .1 is
    // in use.
    for (int32_t n = 1;; ++n) {
        std::snprintf(name, sizeof name, "KOVALANTH.%d", int(n));
        if (!host_screen_find_public(name)) break;
    }
    hostScreen* screen = host_screen_open(name, g_scr_mode, g_scr_depth, g_scr_title, g_scr_quiet != 0);
    if (!screen) return KV_ERR_OPEN_SCREEN;
    // The globals change only after the screen is open, so a failure leaves the current screen in
    // use.
    g_screen = screen;
    g_own_screen = 1;
    return 0;
}

void os_display_close_screen() {
    // Only a screen marked as our own is closed; a public screen is left alone.
    if (!g_own_screen || !g_screen || !g_screen->own) return;
    // The close fails while other programs have windows there, so the user is asked to close them
    // and it is tried again until it works.
    while (!host_screen_close(g_screen))
        os_request_message(kTitle, message(kMsgVisitorWindows), nullptr, kRequestInfo);
    g_screen = host_screen_active();
}

void os_display_free_pens() {
    os_display_close_screen();
}

void os_display_desktop_size(kvState* L, int32_t* width, int32_t* height) {
    const kvApplet* applet = rt_get_applet(L);
    int32_t w = g_screen ? g_screen->width : 0;
    int32_t h = g_screen ? g_screen->height : 0;
    // The title bar takes its height plus one line: a 768 line screen with a bar of 20 leaves 747.
    // Without an applet the bar counts as shown.
    if (g_screen && !(applet && (applet->display.flags & KV_DISPLAY_HIDE_TITLEBAR)))
        h -= g_screen->bar_height + 1;
    if (width) *width = w;
    if (height) *height = h;
}

int32_t os_display_prepare(kvState* L, int32_t w, int32_t h) {
    kvApplet* applet = rt_get_applet(L);
    if (!applet || !g_screen) return KV_ERR_OPEN_SCREEN;
    // A reference, so each flag changed below is a change to the applet and steers the later
    // steps.
    uint32_t& flags = applet->display.flags;
    g_base_depth = g_screen->depth;
    int32_t bw = 0, bh = 0;
    os_display_borders(flags & KV_DISPLAY_BORDERLESS, flags & KV_DISPLAY_SIZEABLE, &g_border_left,
                       &g_border_top, &bw, &bh);
    g_border_width = bw;
    g_border_height = bh;
    // These read the flags at each call, so once a step sets the borderless flag the outer size
    // equals the inner size.
    auto outer_w = [&] { return (flags & KV_DISPLAY_BORDERLESS) ? w : w + g_border_width; };
    auto outer_h = [&] { return (flags & KV_DISPLAY_BORDERLESS) ? h : h + g_border_height; };

    if (flags & KV_DISPLAY_WINDOW) {
        if (outer_w() > g_screen->width || outer_h() > g_screen->height) {
            // If only the borders are too much, they are dropped without asking. With borders of 8
            // and 26, a 640x480 display needs 648x506, so on a 640x480 screen it becomes
            // borderless.
            const bool inner_fits = w <= g_screen->width && h <= g_screen->height;
            if ((flags & KV_DISPLAY_BORDERLESS) || !inner_fits) {
                char text[512], buttons[64];
                std::snprintf(text, sizeof text, message(kMsgScreenTooSmall), long(outer_w()),
                              long(outer_h()));
                std::snprintf(buttons, sizeof buttons, "%s|%s", kYes, kNo);
                // Answer 1 is the first button, Yes. It clears the window flag, which sends
                // control into the own-screen branch below.
                if (os_request_message(kTitle, text, buttons, 0) != 1) return KV_ERR_USER_ABORT;
                flags &= ~KV_DISPLAY_WINDOW;
            } else {
                flags |= KV_DISPLAY_BORDERLESS;
            }
        }
        // Checked only if the window stays on this screen; an own screen has its depth checked
        // after the mode is known.
        if ((flags & KV_DISPLAY_WINDOW) && g_screen->depth < kMinDeepDepth)
            return KV_ERR_PALETTE_SCREEN;
    }

    if (!(flags & KV_DISPLAY_WINDOW)) {
        int32_t depth = applet->display.depth == -1 ? g_screen->depth : applet->display.depth;
        uint32_t mode_id = 0;
        bool ask = false;
        if (applet->display.mode_id == -1) {
            int32_t sw = outer_w(), sh = outer_h();
            // Both sides must be given. A 0 stands for the current screen's size on that side,
            // while -1 means not given.
            const bool screen_given = applet->display.screen_width != -1 && applet->display.screen_height != -1;
            if (screen_given) {
                const int32_t gw = applet->display.screen_width == 0 ? g_screen->width : applet->display.screen_width;
                const int32_t gh = applet->display.screen_height == 0 ? g_screen->height : applet->display.screen_height;
                // If the given size cannot hold even the inner size, sw and sh keep the outer size
                // and the search goes by that.
                if (gw >= outer_w() && gh >= outer_h()) {
                    sw = gw;
                    sh = gh;
                } else if (gw >= w && gh >= h) {
                    flags |= KV_DISPLAY_BORDERLESS;
                    sw = gw;
                    sh = gh;
                }
            }
            // The exact depth is preferred; a deeper mode is searched for only when no mode has
            // that depth.
            int32_t found = os_display_best_mode(sw, sh, depth, 1);
            if (found == -1) found = os_display_best_mode(sw, sh, depth, 0);
            // A found mode is used unasked only for best fit or a given screen size. Otherwise the
            // user chooses, even though a mode would fit.
            if (found != -1 && ((flags & KV_DISPLAY_BEST_FIT) || screen_given))
                mode_id = uint32_t(found);
            else
                ask = true;
        } else {
            const hostDisplayMode* mode = host_display_info(uint32_t(applet->display.mode_id));
            if (holds(mode, outer_w(), outer_h())) {
                mode_id = mode->id;
            } else if (holds(mode, w, h) && !(flags & KV_DISPLAY_BORDERLESS)) {
                flags |= KV_DISPLAY_BORDERLESS;
                mode_id = mode->id;
            } else {
                tell(kMsgModeIdTooSmall, outer_w(), outer_h());
                ask = true;
            }
        }
        if (ask) {
            // The requester may replace the depth as well as the mode, so the depth check has to
            // come after it.
            if (int32_t code = ask_mode(applet, outer_w(), outer_h(), w, h, &mode_id, &depth))
                return code;
        }
        if (depth < kMinDeepDepth) return KV_ERR_PALETTE_SCREEN;
        // os_display_open_screen takes no arguments and reads these four, so they must be set
        // before the call.
        g_scr_mode = mode_id;
        g_scr_depth = depth;
        g_scr_title = applet->display.title;
        g_scr_quiet = (flags & KV_DISPLAY_HIDE_TITLEBAR) ? 1 : 0;
        if (int32_t code = os_display_open_screen()) return code;
        g_started_own_screen = 1;
    }

    // Borders follow the flags as they stand now.
    os_display_borders(flags & KV_DISPLAY_BORDERLESS, flags & KV_DISPLAY_SIZEABLE, &g_border_left,
                       &g_border_top, &bw, &bh);
    g_border_width = bw;
    g_border_height = bh;

    // By now g_screen is the screen the window will really open on, so the pixel format is taken
    // from that one.
    const int32_t screen_format = g_screen->pixfmt;
    if (g_soft_bitmaps) {
        if (g_soft_mode == kSoftModeScreenFormat) {
            const int32_t code = os_pixfmt_from_system(screen_format);
            if (code == -1) return KV_ERR_UNKNOWN_PIXEL_FORMAT;
            g_soft_bpp = g_screen->bytes_per_pixel;
            g_soft_pixfmt = code;
        } else {
            // In the other software modes the bitmaps are 4 bytes per pixel whatever the screen
            // uses, and the screen's format is not checked.
            g_soft_bpp = 4;
            g_soft_pixfmt = kArgb32;
        }
        g_soft_colfmt = os_pixfmt_to_colfmt(g_soft_pixfmt);
    } else if (screen_format < 1 || screen_format > kMaxPixfmt) {
        return KV_ERR_UNKNOWN_PIXEL_FORMAT;
    }
    return 0;
}
