// Screens and modes, the display window and its commodity, hiding behind
// the AppIcon, and mouse pointers.
#include "tests/platform/display/display_fixture.h"

#include "graphics/gfx_display.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_cx.h"
#include "platform/host/host_req.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"
#include "runtime/error_codes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Screens = DisplayTest;
using Window = DisplayTest;
using Pointers = DisplayTest;

// Alters the current screen in place, so borders, depth and pixel format stay as they were. The
// next fixture reset undoes it.
void set_desktop(int32_t width, int32_t height) {
    g_screen->width = width;
    g_screen->height = height;
}

} // namespace

TEST_F(Screens, BordersThatDoNotFitMakeTheWindowBorderless) {
    // The inner 640 pixels fit into 800, but with borders of 100 and 70 the window would need 810.
    // Prepare then drops the borders without asking the user, hence the empty request log, and the
    // display remains a window.
    set_desktop(800, 600);
    g_screen->wbor_left = 100;
    g_screen->wbor_right = 70;
    ASSERT_EQ(os_display_prepare(L, 640, 480), 0);
    EXPECT_TRUE(applet.display.flags & KV_DISPLAY_BORDERLESS);
    EXPECT_TRUE(applet.display.flags & KV_DISPLAY_WINDOW);
    EXPECT_TRUE(host_req_log().empty());
    EXPECT_EQ(g_border_width, 0);
}

TEST_F(Screens, AScreenTooSmallAsksAndNoAborts) {
    // Here 600 is less than 640 even without borders, so going borderless cannot help and the user
    // is asked.
    set_desktop(600, 400);
    // Answers count buttons from 1, so 2 is "No" in the list checked below.
    host_req_script_answer(2);
    EXPECT_EQ(os_display_prepare(L, 640, 480), KV_ERR_USER_ABORT);
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].title, "Kovalanth");
    int32_t bw = 0, bh = 0;
    // The message names the outer size. The border sums are queried instead of written as fixed
    // numbers, so the check follows the host screen's borders.
    os_display_borders(0, 0, nullptr, nullptr, &bw, &bh);
    char size[64];
    std::snprintf(size, sizeof size, "a %dx%d window!", 640 + bw, 480 + bh);
    EXPECT_NE(log[0].body.find(size), std::string::npos) << log[0].body;
    EXPECT_EQ(log[0].buttons, (std::vector<std::string>{"Yes", "No"}));
}

TEST_F(Screens, YesOpensAScreenOfItsOwn) {
    set_desktop(600, 400);
    // With best fit set the mode is picked by search. Without it the screen mode requester would
    // open and want a second scripted answer.
    applet.display.flags |= KV_DISPLAY_BEST_FIT;
    host_req_script_answer(1);
    ASSERT_EQ(os_display_prepare(L, 640, 480), 0);
    // Prepare itself clears the window flag once the user agrees, so code that reads the flags
    // later sees a full-screen display.
    EXPECT_FALSE(applet.display.flags & KV_DISPLAY_WINDOW);
    EXPECT_EQ(g_own_screen, 1);
    EXPECT_EQ(g_started_own_screen, 1);
    EXPECT_STREQ(g_screen->name, "KOVALANTH.1");
    EXPECT_GE(g_screen->width, 640);
    // Closing the own screen also puts g_screen back on the Workbench.
    os_display_close_screen();
    EXPECT_STREQ(g_screen->name, "Workbench");
}

TEST_F(Screens, BestModeSearch) {
    // Each entry is id, width, height and depth, then a flag. Mode 5 equals mode 4 except for that
    // flag being 0, and this keeps it from winning although it comes later.
    const hostDisplayMode modes[] = {
        {1, 640, 480, 16, 1},  {2, 800, 600, 32, 1},  {3, 1024, 768, 32, 1},
        {4, 800, 600, 32, 1},  {5, 800, 600, 32, 0},  {6, 640, 480, 32, 1},
    };
    host_display_set_modes(modes, 6);
    // Modes 2, 3 and 4 are large enough for 700x500 at 32 bits. 1024x768 loses to the closer
    // 800x600, and of modes 2 and 4 the later one is taken.
    EXPECT_EQ(os_display_best_mode(700, 500, 32, 1), 4); // the later of two equal ones
    // With a last argument of 1 the depth must match exactly, and no mode has 24 bits. With 0 a
    // deeper mode will do, so the next call gets the 32-bit mode 6 and not the 16-bit mode 1 of
    // the same size.
    EXPECT_EQ(os_display_best_mode(640, 480, 24, 1), -1);
    EXPECT_EQ(os_display_best_mode(640, 480, 24, 0), 6);
    EXPECT_EQ(os_display_best_mode(640, 480, 16, 1), 1);
    // No mode is 2000 wide, and a smaller one is never offered as a substitute: the result is -1.
    EXPECT_EQ(os_display_best_mode(2000, 480, 16, 0), -1);
}

TEST_F(Screens, OwnScreensAreNumbered) {
    const hostDisplayMode modes[] = {{7, 800, 600, 32, 1}};
    host_display_set_modes(modes, 1);
    // Another owner takes the first public name, so the display has to move on to number 2.
    ASSERT_NE(host_screen_open("KOVALANTH.1", 7, 32, "other", false), nullptr);
    // The foreign screen only occupies the name. Prepare must start from the Workbench as usual.
    g_screen = host_screen_workbench();
    // Assigned, not added: this removes the window flag, so prepare goes straight to a screen of
    // its own.
    applet.display.flags = KV_DISPLAY_BEST_FIT;
    ASSERT_EQ(os_display_prepare(L, 320, 200), 0);
    EXPECT_STREQ(g_screen->name, "KOVALANTH.2");
    EXPECT_EQ(g_scr_mode, 7u);
}

TEST_F(Screens, PaletteAndUnknownFormatsAreRefused) {
    g_screen->depth = 8;
    EXPECT_EQ(os_display_prepare(L, 320, 200), KV_ERR_PALETTE_SCREEN);
    // The depth is put right before the format is broken, so that each refusal has a single cause.
    g_screen->depth = 32;
    g_screen->pixfmt = 0;
    EXPECT_EQ(os_display_prepare(L, 320, 200), KV_ERR_UNKNOWN_PIXEL_FORMAT);
    // Soft mode 2 takes its format from the screen, so an unknown screen format is refused here as
    // well.
    use_soft_format(2, PIX_FMT_ARGB32);
    EXPECT_EQ(os_display_prepare(L, 320, 200), KV_ERR_UNKNOWN_PIXEL_FORMAT);
    // The screen stores its format plus one. Prepare has to subtract it again, which is why
    // g_soft_pixfmt is expected to be plain PIX_FMT_RGB16, with 2 bytes per pixel.
    g_screen->pixfmt = PIX_FMT_RGB16 + 1;
    g_screen->bytes_per_pixel = 2;
    EXPECT_EQ(os_display_prepare(L, 320, 200), 0);
    EXPECT_EQ(g_soft_pixfmt, PIX_FMT_RGB16);
    EXPECT_EQ(g_soft_bpp, 2);
    // Soft mode 1 ignores the screen: it starts from RGB16 on an RGB16 screen and still ends with
    // ARGB32.
    use_soft_format(1, PIX_FMT_RGB16);
    EXPECT_EQ(os_display_prepare(L, 320, 200), 0);
    EXPECT_EQ(g_soft_pixfmt, PIX_FMT_ARGB32);
}

// Full screen with the mode requester: the mode chosen, a mode too small
// for the display asked again, cancel aborts.
TEST_F(Screens, ScreenModeRequester) {
    const hostDisplayMode modes[] = {{0x10, 320, 200, 32, 1}, {0x11, 1024, 768, 32, 1}};
    host_display_set_modes(modes, 2);
    // Neither window nor best fit: this combination brings up the mode requester.
    applet.display.flags = 0;
    // Script lines are used up in order. Mode 0x10 is 320x200, too small for 640x480, so a message
    // follows and button 1 leads back to the requester. Mode 0x11 is large enough, and its depth
    // of 24 is taken from the reply, not from the mode's 32. That makes three log entries.
    host_req_script_line("mode 0x10");
    host_req_script_line("button 1"); // the message that asks again
    host_req_script_line("mode 0x11 24");
    ASSERT_EQ(os_display_prepare(L, 640, 480), 0);
    EXPECT_EQ(g_scr_mode, 0x11u);
    EXPECT_EQ(g_scr_depth, 24);
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, "screenmode");
    EXPECT_NE(log[1].body.find("at least a screen size of"), std::string::npos);
    EXPECT_EQ(log[2].reply, "mode 0x00000011 24");
    // The own screen is closed so that the second prepare begins from the Workbench again.
    os_display_close_screen();
    host_req_script_line("cancel");
    EXPECT_EQ(os_display_prepare(L, 640, 480), KV_ERR_USER_ABORT);
}

TEST_F(Window, OpensCentredWithItsCommodity) {
    // text1 gives the commodity its name. text2 is a version string, whose "$VER: " prefix is cut
    // off for the commodity's title.
    std::snprintf(applet.text1, sizeof applet.text1, "Game");
    std::snprintf(applet.text2, sizeof applet.text2, "$VER: Game 1.2");
    ASSERT_EQ(open_display(320, 200), 0);
    ASSERT_NE(g_window, nullptr);
    EXPECT_EQ(g_window->width, 320 + g_border_width);
    EXPECT_EQ(g_window->height, 200 + g_border_height);
    // Centring uses the outer width, borders included. The resulting position also replaces the
    // centre request in applet.display.x.
    EXPECT_EQ(g_window_left, (1920 - g_window->width) / 2);
    EXPECT_EQ(applet.display.x, g_window_left);
    EXPECT_STREQ(g_window->title, "Test display");
    EXPECT_EQ(g_refresh_rate, 60);
    // With no limit set by the program, the frame limit equals the refresh rate.
    EXPECT_EQ(g_fps_limit, 60);
    hostBroker* broker = host_cx_find("Game");
    ASSERT_NE(broker, nullptr);
    EXPECT_STREQ(broker->title, "Game 1.2");
    EXPECT_STREQ(broker->description, "Done with Kovalanth by Brevandor Quillfen");
    EXPECT_TRUE(broker->active);
    EXPECT_EQ(os_display_gadgets(), 0);
}

TEST_F(Window, VersionTextWithoutThePrefixIsUsedWhole) {
    std::snprintf(applet.text2, sizeof applet.text2, "Game 1.2");
    ASSERT_EQ(open_display(32, 32), 0);
    // text1 was left empty, so the commodity goes by the display's title instead.
    EXPECT_STREQ(host_cx_find("Test display")->title, "Game 1.2");
}

TEST_F(Window, BorderlessFixedSizeableGetsOnlyTheSizeGadget) {
    // Fixed takes away the drag gadget and sizeable keeps the size gadget, each independently of
    // the other.
    applet.display.flags |= KV_DISPLAY_BORDERLESS | KV_DISPLAY_FIXED | KV_DISPLAY_SIZEABLE;
    ASSERT_EQ(open_display(100, 80), 0);
    EXPECT_EQ(os_display_gadgets(), KV_GADGET_SIZE);
    // The gadget starts 10 pixels before the right edge of the 100 pixel wide window. A width of 0
    // means that there is no drag gadget.
    EXPECT_EQ(g_window->size_gadget.x, 90);
    EXPECT_EQ(g_window->drag_gadget.width, 0);
}

TEST_F(Window, MovesResizesFitsAndTitles) {
    ASSERT_EQ(open_display(320, 200), 0);
    os_display_move(0, 0);
    // A move reaches g_window_left only when the pump handles it, so each move is followed by a
    // pump before the check.
    os_pump_events(L);
    EXPECT_EQ(g_window_left, 0);
    os_display_move(KV_SPECIAL_CENTER, KV_SPECIAL_CENTER);
    os_pump_events(L);
    EXPECT_EQ(g_window_left, (1920 - g_window->width) / 2);
    EXPECT_EQ(g_window_top, (1080 - g_window->height) / 2);
    // The box gives the inner size, and the borders are added to it. Unlike with os_display_move,
    // the new position can be read without a pump.
    os_display_set_box(L, 10, 20, 400, 300, 1);
    EXPECT_EQ(g_window->width, 400 + g_border_width);
    EXPECT_EQ(g_window_left, 10);
    // The size passed is the inner one. With the borders it fills 1920x1080 exactly and still
    // fits. One pixel more does not, and neither does the full width starting at x = 10, which
    // would end at 1930.
    EXPECT_EQ(os_display_fits(L, 0, 0, 1920 - g_border_width, 1080 - g_border_height), 1);
    EXPECT_EQ(os_display_fits(L, 0, 0, 1921 - g_border_width, 1080 - g_border_height), 0);
    EXPECT_EQ(os_display_fits(L, 10, 0, 1920 - g_border_width, 100), 0);
    os_display_set_title("New title");
    EXPECT_STREQ(g_window->title, "New title");
}

TEST_F(Window, HidesBehindItsAppIconAndComesBack) {
    ASSERT_EQ(open_display(64, 48), 0);
    os_display_hide(L, 1);
    EXPECT_EQ(g_window, nullptr);
    EXPECT_EQ(g_display_hidden, 1);
    ASSERT_NE(g_appicon, nullptr);
    EXPECT_STREQ(g_appicon->label, "Test display");
    // The name is copied now because it is needed after the display has come back and the icon is
    // gone.
    const std::string icon_file = g_appicon_file;
    hostAppIcon* icon = g_appicon;
    os_display_hide(L, 1); // twice: nothing
    EXPECT_EQ(g_appicon, icon);
    // The double click is only queued. The window is reopened by the pump.
    host_appicon_double_click(icon);
    os_pump_events(L);
    EXPECT_EQ(g_display_hidden, 0);
    ASSERT_NE(g_window, nullptr);
    EXPECT_EQ(g_window->width, 64 + g_border_width);
    EXPECT_EQ(g_appicon, nullptr);
    EXPECT_EQ(host_appicon_list(), nullptr);
    EXPECT_EQ(read_test_file(icon_file), ""); // removed
    os_display_hide(L, 0); // shown already: nothing
    EXPECT_NE(g_window, nullptr);
}

TEST_F(Window, FullScreenAndBack) {
    ASSERT_EQ(open_display(640, 480), 0);
    // Kept to prove that returning from full screen restores the old window position and does not
    // centre anew.
    const int32_t left = g_window_left;
    EXPECT_EQ(os_display_switch_mode(L, 640, 480, 1, 1), 0);
    EXPECT_EQ(g_own_screen, 1);
    ASSERT_NE(g_window, nullptr);
    EXPECT_EQ(g_window->flags & HOST_WIN_BORDERLESS, uint32_t(HOST_WIN_BORDERLESS));
    // The screen is exactly 640 wide, so this comes to 0.
    EXPECT_EQ(g_window_left, (g_screen->width - 640) / 2);
    EXPECT_EQ(g_screen->width, 640);
    os_display_switch_mode(L, 640, 480, 1, 1); // already: nothing
    EXPECT_EQ(os_display_switch_mode(L, 640, 480, 0, 1), 0);
    EXPECT_EQ(g_own_screen, 0);
    EXPECT_STREQ(g_screen->name, "Workbench");
    EXPECT_EQ(g_window_left, left);
    EXPECT_EQ(g_window->width, 640 + g_border_width);
}

TEST_F(Pointers, ImagesAreScaledToTheLargestPointer) {
    std::vector<uint32_t> words(100 * 32, 0xFF000000u);
    words[0] = 0xFEFFFFFFu; // alpha 254: transparent
    words[1] = 0xFFE0E0C0u; // pen 3's colour
    const std::vector<uint8_t> bytes = argb_bytes(words);
    // The width of 100 shrinks to 64 while the height of 32 stays, so the axes are scaled
    // separately. The hot spot follows: 50 * 64 / 100 = 32 across, and 10 down stays 10. The call
    // writes the new size back through w and h.
    int32_t w = 100, h = 32;
    kvSysPointer* pointer =
        os_pointer_new(reinterpret_cast<const uint32_t*>(bytes.data()), 50, 10, &w, &h);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(pointer->hot_x, 32);
    EXPECT_EQ(pointer->hot_y, 10);
    EXPECT_EQ(pointer->padded_width, 64);
    EXPECT_EQ(pointer->pens[0], 0);
    EXPECT_EQ(pointer->pens[2], 2); // black
    os_pointer_free(pointer);
    // The same bytes read as a 3x1 image are not scaled, so pixel 1 is exactly words[1]. Its 3
    // pixels are padded to 16, while the 64 above needed no padding.
    int32_t sw = 3, sh = 1;
    pointer = os_pointer_new(reinterpret_cast<const uint32_t*>(bytes.data()), 0, 0, &sw, &sh);
    EXPECT_EQ(pointer->pens[1], 3);
    EXPECT_EQ(pointer->padded_width, 16);
    os_pointer_free(pointer);
}

// The first program shows a pointer's ARGB image; the second shows it only
// on a true-colour screen and its four-pen image in the screen's pointer
// colours otherwise.
TEST_F(Pointers, EachProgramShowsItsPointerImage) {
    // pointer_pens[0] belongs to pen 1, as pen 0 is the transparent one.
    g_screen->pointer_pens[0] = 0x112233;
    g_screen->pointer_pens[1] = 0x000000;
    g_screen->pointer_pens[2] = 0xFFFFFF;
    const std::vector<uint8_t> bytes = argb_bytes({0xFF102030u, 0x80FFFFFFu, 0xFFF0F0F0u});
    int32_t w = 3, h = 1;
    kvSysPointer* pointer = os_pointer_new(reinterpret_cast<const uint32_t*>(bytes.data()), 0, 0, &w, &h);
    ASSERT_NE(pointer, nullptr);
    ASSERT_EQ(open_display(64, 48), 0);
    const std::vector<uint32_t> argb = {0xFF102030u, 0x80FFFFFFu, 0xFFF0F0F0u};
#if KV_MORPHOS
    // 0x102030 is nearest to pen 1, the half transparent pixel becomes pen 0 and is shown as 0,
    // and 0xF0F0F0 is nearest to white.
    const std::vector<uint32_t> pens = {0xFF112233u, 0u, 0xFFFFFFFFu};
#else
    // This build uses the ARGB image whatever g_truecolor_pointer says, so both passes expect the
    // same.
    const std::vector<uint32_t> pens = argb;
#endif
    for (int32_t truecolor : {0, 1}) {
        g_truecolor_pointer = truecolor;
        os_pointer_set(pointer, 0);
        const std::vector<uint32_t> shown(g_window->pointer_image, g_window->pointer_image + 3);
        EXPECT_EQ(shown, truecolor ? argb : pens) << "true colour " << truecolor;
    }
    g_truecolor_pointer = 0;
    // The window goes before the pointer it is showing.
    os_display_close();
    os_pointer_free(pointer);
}

TEST_F(Pointers, ExactColourMatchPrefersTheFirstPen) {
    // Entries 1 and 2 stand for pens 2 and 3. Both match exactly, and the lower pen must win.
    g_screen->pointer_pens[1] = 0x102030;
    g_screen->pointer_pens[2] = 0x102030;
    const std::vector<uint8_t> bytes = argb_bytes({0xFF102030u});
    int32_t w = 1, h = 1;
    kvSysPointer* pointer = os_pointer_new(reinterpret_cast<const uint32_t*>(bytes.data()), 0, 0, &w, &h);
    EXPECT_EQ(pointer->pens[0], 2);
    os_pointer_free(pointer);
}

TEST_F(Pointers, SetHideShowAndHiddenDisplay) {
    const std::vector<uint8_t> bytes = argb_bytes(std::vector<uint32_t>(4, 0xFFFF0000u));
    int32_t w = 2, h = 2;
    // Both pointers have the same image, so only the hot spot tells which one the window shows.
    kvSysPointer* red = os_pointer_new(reinterpret_cast<const uint32_t*>(bytes.data()), 1, 1, &w, &h);
    kvSysPointer* other = os_pointer_new(reinterpret_cast<const uint32_t*>(bytes.data()), 0, 0, &w, &h);
    os_pointer_set(red, 0); // no window: nothing
    EXPECT_EQ(g_pointer_current, nullptr);
    ASSERT_EQ(open_display(64, 48), 0);
    os_pointer_set(red, 0);
    EXPECT_EQ(g_window->pointer_kind, HOST_POINTER_IMAGE);
    EXPECT_EQ(g_window->pointer_hot_x, 1);
    EXPECT_EQ(g_window->pointer_image[0], 0xFFFF0000u);
    os_pointer_hide();
    EXPECT_EQ(g_pointer_hidden, 1);
    // Hiding puts a 16 pixel wide pointer in place of the 2 pixel wide image.
    EXPECT_EQ(g_window->pointer_width, 16);
    os_pointer_set(other, 0); // only the pointer is hidden: shown at once
    EXPECT_EQ(g_pointer_hidden, 0);
    EXPECT_EQ(g_window->pointer_hot_x, 0);
    os_pointer_set(red, 0);
    os_display_hide(L, 1);
    os_pointer_set(other, 0); // hidden display: not even remembered
    EXPECT_EQ(g_pointer_current, red);
    // The reopened window gets the remembered pointer again: hot spot 1 is that of red.
    os_display_hide(L, 0);
    EXPECT_EQ(g_window->pointer_hot_x, 1);
    // Without an image the second argument decides: 1 gives the busy pointer, 0 the system's.
    os_pointer_set(nullptr, 1);
    EXPECT_EQ(g_window->pointer_kind, HOST_POINTER_BUSY);
    os_pointer_set(nullptr, 0);
    EXPECT_EQ(g_window->pointer_kind, HOST_POINTER_SYSTEM);
    os_pointer_move(7, 9);
    os_pump_events(L);
    // Attributes 6 and 7 are the mouse x and y, up to date once the pump has run.
    EXPECT_EQ(int32_t(os_get_attr(nullptr, 6)), 7);
    EXPECT_EQ(int32_t(os_get_attr(nullptr, 7)), 9);
    os_pointer_free(red);
    os_pointer_free(other);
}
