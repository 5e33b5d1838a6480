// The opening of the initial display in its modes, the re-layout of
// ChangeDisplaySize, the display commands, and the first redraw's errors.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/bgpic/bgpic.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_req.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"
#include "runtime/error_codes.h"
#include "runtime/player.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using DisplayOpening = GraphicsTest;

// #DISPLAY, #ATTRWIDTH, #ATTRHEIGHT and #SNAPDISPLAY.
constexpr double kDisplay = 21, kAttrWidth = 0, kAttrHeight = 1, kSnapDisplay = 1;

// The window's size includes its borders, so they are subtracted before comparing with the 320 x
// 200 asked for. The fill is then checked in the window and in the display bitmap, which are
// separate surfaces.
TEST_F(DisplayOpening, TheBackgroundColourFillsTheWindow) {
    ASSERT_EQ(play(Script({".display size 320 200", ".display background $FF0000"})), 0);
    ASSERT_NE(g_window, nullptr);
    EXPECT_EQ(g_window->width - g_border_width, 320);
    EXPECT_EQ(g_window->height - g_border_height, 200);
    // Mismatches are counted and checked once, so a wrong fill gives one failure instead of up to
    // 64000. A pixel wrong on both surfaces counts once.
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            wrong +=
                window_pixel(x, y) != 0xFF0000 || bitmap_pixel(g_display_bitmap, x, y) != 0xFF0000;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(g_output_state.output_kind, KV_OUTPUT_DISPLAY);
    EXPECT_EQ(g_current_bgpic, g_output_state.display_bgpic);
    EXPECT_EQ(g_current_bgpic->number, 1);
    // A snapshot of the display (#SNAPDISPLAY) agrees with the framebuffer.
    ASSERT_EQ(call("SaveSnapshot", {S(path("snap.bmp")), N(kSnapDisplay)}), 0);
    // read_pnm needs a PNM file, so an external tool converts the BMP first; the test stops here
    // if that tool fails.
    ASSERT_EQ(shell("bmptopnm snap.bmp > snap.ppm 2>/dev/null"), 0);
    int width = 0, height = 0;
    const std::vector<uint32_t> snap = read_pnm("snap.ppm", &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_EQ(std::count(snap.begin(), snap.end(), 0xFF0000u), 320 * 200);
    // finish() returns what the run has printed, so the comparison covers the whole text from
    // compiling to the start, and any extra message fails it.
    EXPECT_EQ(finish(), "Opening script t.kva...done\nCompiling script...done\n"
                        "Loading applet t.kva...done\nPreparing display...done\nAnd Action!\n");
}

// BGPic 1, the display bitmap and the window's inside hold the background
// as the screen's format shows it, also for colours whose pixel is all zero
// bytes (black, and $000001 in 16 bits), which are not written.
TEST_F(DisplayOpening, TheInitialPictureHoldsTheBackgroundInEveryFormat) {
    // The third value is what reading back gives. In 16 bits red and blue keep five bits and green
    // six, so white returns as F8, FC, F8, and a blue of 1 is lost altogether.
    const struct {
        int32_t format;
        uint32_t colour, shown;
    } cases[] = {
        {PIX_FMT_ARGB32, 0x000000, 0x000000}, {PIX_FMT_ARGB32, 0x123456, 0x123456},
        {PIX_FMT_BGRA32, 0x000000, 0x000000}, {PIX_FMT_RGB24, 0x0000FF, 0x0000FF},
        {PIX_FMT_RGB16, 0x000001, 0x000000},  {PIX_FMT_RGB16, 0xFFFFFF, 0xF8FCF8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " colour " << c.colour);
        // The order matters: the screen is reset and its format chosen before play() opens the
        // display on it.
        host_screen_reset();
        use_screen_format(c.format);
        char background[40];
        // %06X pads with zeros, so black is written as $000000. The text takes 27 characters and
        // the terminator, well within the buffer.
        std::snprintf(background, sizeof background, ".display background $%06X",
                      unsigned(c.colour));
        ASSERT_EQ(play(Script({".display size 37 21", background}), "-QUIET"), 0);
        kvBGPic* b1 = g_output_state.display_bgpic;
        ASSERT_NE(b1, nullptr);
        // BGPic 1 must have a bitmap of its own; if it shared the display's, the comparison below
        // would test one surface twice.
        ASSERT_NE(b1->loaded_bitmap, g_display_bitmap);
        int wrong = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x)
                wrong += window_pixel(x, y) != c.shown ||
                         bitmap_pixel(g_display_bitmap, x, y) != c.shown ||
                         bitmap_pixel(b1->loaded_bitmap, x, y) != c.shown;
        EXPECT_EQ(wrong, 0);
        // Each round ends its applet before the next one resets the screen.
        finish();
    }
}

TEST_F(DisplayOpening, QuietOpeningSaysNothing) {
    // The same stages that print five lines in a normal opening must add nothing to the output
    // here.
    ASSERT_EQ(play(Script({".display size 32 24"}), "-QUIET"), 0);
    EXPECT_EQ(finish(), "");
}

// The requester's last button (0) chooses the full screen with the
// screen-mode requester: mode 4.
TEST_F(DisplayOpening, TheModeQuestionAnsweredWithTheLastButtonGivesMode4) {
    // The answers are queued before play(), because the requesters appear while it opens the
    // display.
    host_req_script_line("button 3");
    // The screen-mode requester of mode 4 takes the first mode that holds
    // the display.
    uint32_t mode = HOST_INVALID_ID;
    // HOST_INVALID_ID both starts the walk and ends it, and in `mode` it also means that nothing
    // has been picked yet. The walk goes on after a hit, but that test keeps later modes from
    // replacing the first.
    for (uint32_t id = host_next_display_info(HOST_INVALID_ID); id != HOST_INVALID_ID;
         id = host_next_display_info(id))
        if (const hostDisplayMode* m = host_display_info(id);
            mode == HOST_INVALID_ID && m->width >= 320 && m->height >= 200 && m->depth >= 15)
            mode = id;
    ASSERT_TRUE(host_req_script_line(("mode " + std::to_string(mode)).c_str()));
    ASSERT_EQ(play(Script({".display size 320 200", ".display mode 3"})), 0);
    EXPECT_EQ(applet->display_mode, 4);
    EXPECT_EQ(applet->display.mode_id, -1);
    // Mode 4 arrives as flags on the display: no border, a fixed place and no title bar, with the
    // window flag clear. The backfill around it is plain colour 0.
    const uint32_t f = applet->display.flags;
    EXPECT_TRUE(f & KV_DISPLAY_BORDERLESS);
    EXPECT_TRUE(f & KV_DISPLAY_FIXED);
    EXPECT_TRUE(f & KV_DISPLAY_HIDE_TITLEBAR);
    EXPECT_FALSE(f & KV_DISPLAY_WINDOW);
    EXPECT_EQ(applet->backfill.type, KV_BACKFILL_COLOR);
    EXPECT_EQ(applet->backfill.start_color, 0);
    const std::vector<hostReqLogEntry> log = host_req_log();
    // This must stop the test when the log is empty, since the next lines read its first entry.
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0].title, "Kovalanth");
    EXPECT_EQ(log[0].body, "Please select desired display mode!");
}

// Half of the odd width 641 is 320.5, which is cut to 320. The factor is then computed from the
// cut width, so it is 320 / 641 and not exactly 0.5.
TEST_F(DisplayOpening, APercentScaleWidthIsTakenFromTheLoadedWidth) {
    write_ppm("wide.ppm", 641, 4, [](int, int) { return 0x00FF00u; });
    ASSERT_EQ(shell("pnmtopng wide.ppm > wide.png 2>/dev/null"), 0);
    ASSERT_EQ(play(Script({".preload bgpic 1 \"" + path("wide.png") + "\""}),
                   "-AUTOSCALE -SCALEWIDTH 50% -SCALEHEIGHT 100%"),
              0);
    EXPECT_EQ(applet->display.scale_width, 320);
    EXPECT_EQ(applet->display.scale_height, 4);
    EXPECT_EQ(g_output_state.scale_width, 320);
    EXPECT_DOUBLE_EQ(g_output_state.x_factor, 320.0 / 641.0);
    // The window shows the picture at the scale size.
    EXPECT_EQ(g_window->width - g_border_width, 320);
    // This is the bottom right pixel of the scaled picture, so it shows that the scaling reaches
    // the last column and row.
    EXPECT_EQ(window_pixel(319, 3), 0x00FF00u);
}

TEST_F(DisplayOpening, ChangeDisplaySizeResizesAndCentresTheWindow) {
    Script s({".display size 640 480"});
    // call() adds the command to the script and returns its line, by which error_at() finds the
    // command's error after the script has run.
    const int line = s.call("ChangeDisplaySize", {N(320), N(200)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(line), 0);
    EXPECT_EQ(g_output_state.display_bgpic->unscaled_width, 320);
    ASSERT_EQ(call("GetAttribute", {N(kDisplay), N(0), N(kAttrWidth)}), 0);
    EXPECT_EQ(num(1), 320);
    ASSERT_EQ(call("GetAttribute", {N(kDisplay), N(0), N(kAttrHeight)}), 0);
    EXPECT_EQ(num(1), 200);
    // Centring uses the window's outer size, borders included, with integer division.
    EXPECT_EQ(g_window_left, (g_screen->width - g_window_width) / 2);
    EXPECT_EQ(g_window_top, (g_screen->height - g_window_height) / 2);
    // Too large for the screen: the size names itself in the error text.
    EXPECT_EQ(call("ChangeDisplaySize", {N(5000), N(5000)}), KV_ERR_CHANGE_DISPLAY_SIZE);
    // These sizes fail as arguments, with errors other than the one for a size the screen cannot
    // hold.
    EXPECT_EQ(call("ChangeDisplaySize", {N(100000), N(100000)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("ChangeDisplaySize", {N(0), N(10)}), KV_ERR_SIZE_NOT_POSITIVE);
    // #KEEPASPRAT keeps the 320 x 200 ratio.
    EXPECT_EQ(call("ChangeDisplaySize", {N(160), N(100000), T({{"x", N(0)}})}), 0);
    // The width went from 320 to 160, so the height follows from 200 to 100. The 100000 passed as
    // height is not used as a size here, although it was refused above.
    EXPECT_EQ(g_output_state.display_bgpic->unscaled_height, 100);
    // The table's x of 0 replaces the centring.
    EXPECT_EQ(g_window_left, 0);
}

TEST_F(DisplayOpening, DesktopDisplaysRefuseAnInitialBGPicAndScaling) {
    write_ppm("p.ppm", 4, 4, [](int, int) { return 0u; });
    ASSERT_EQ(shell("pnmtopng p.ppm > p.png 2>/dev/null"), 0);
    // Each refusal makes play() itself return the error. finish() is still called after it, so
    // that the next applet starts afresh.
    EXPECT_EQ(play(Script({".display desktop", ".preload bgpic 1 \"" + path("p.png") + "\""})),
              KV_ERR_BGPIC_WITH_DESKTOP);
    finish();
    EXPECT_EQ(play(Script({".display desktop"}), "-AUTOSCALE -SCALEWIDTH 50%"),
              KV_ERR_AUTOSCALE_WITH_DESKTOP);
    finish();
    // Without them BGPic 1 is the grab of the screen, at the screen's size.
    env.set("KV_SCREEN_SIZE", "200x150");
    // The size variable is set before the reset, so that the new screen comes up as 200 x 150.
    host_screen_reset();
    EXPECT_EQ(play(Script({".display desktop"})), 0);
    ASSERT_NE(g_output_state.display_bgpic, nullptr);
    EXPECT_EQ(g_output_state.display_bgpic->unscaled_width, 200);
    EXPECT_EQ(g_output_state.display_bgpic->unscaled_height, 150);
    EXPECT_NE(g_desktop_bitmap, nullptr);
    finish();
}

TEST_F(DisplayOpening, HidePointerHidesItOnlyOutsideAPlainWindow) {
    ASSERT_EQ(play(Script({".display size 32 24", ".display hidepointer"})), 0);
    // The option is accepted in both runs, but the first leaves the pointer visible because its
    // display is an ordinary window.
    EXPECT_EQ(g_pointer_hidden, 0);
    finish();
    ASSERT_EQ(play(Script({".display size 32 24", ".display hidepointer", ".display mode 6"})), 0);
    EXPECT_EQ(g_pointer_hidden, 1);
}

TEST_F(DisplayOpening, TheDisplayCommands) {
    Script s({".display size 64 48"});
    const int title = s.call("SetTitle", {S("Changed")});
    const int move = s.call("MoveDisplay", {N(10), N(20)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(title), 0);
    EXPECT_STREQ(g_window->title, "Changed");
    // The title is kept in two places, the window and the applet's display settings, and SetTitle
    // has to update both.
    EXPECT_STREQ(applet->display.title, "Changed");
    EXPECT_EQ(error_at(move), 0);
    EXPECT_EQ(g_window->left, 10);
    EXPECT_EQ(g_window->top, 20);
    EXPECT_EQ(call("SetTitle", {S(std::string(256, 'x'))}), KV_ERR_WRONG_USAGE);
    // While the display is hidden, moving and resizing are refused with the same error.
    // ShowDisplay must bring the window back before its pixels can be read.
    EXPECT_EQ(call("HideDisplay"), 0);
    EXPECT_EQ(call("MoveDisplay", {N(0), N(0)}), KV_ERR_DISPLAY_MINIMIZED);
    EXPECT_EQ(call("ChangeDisplaySize", {N(32), N(32)}), KV_ERR_DISPLAY_MINIMIZED);
    EXPECT_EQ(call("ShowDisplay"), 0);
    ASSERT_NE(g_window, nullptr);
    EXPECT_EQ(window_pixel(0, 0), 0u);
}

TEST_F(DisplayOpening, TheRedrawRefusesBadRectanglesWithItsTexts) {
    ASSERT_EQ(play(Script({".display size 32 24"})), 0);
    // Each call breaks one condition only: a width of 0, an x of -1, then no destination bitmap.
    // The calls come after the start, so their texts follow "And Action!" in the same order.
    layer_redraw_rect(nullptr, g_compose_bitmap, 0, 0, 0, 5, 0, 0);
    layer_redraw_rect(nullptr, g_compose_bitmap, -1, 0, 5, 5, 0, 0);
    layer_redraw_rect(nullptr, nullptr, 0, 0, 5, 5, 0, 0);
    EXPECT_EQ(finish(), "Opening script t.kva...done\nCompiling script...done\n"
                        "Loading applet t.kva...done\nPreparing display...done\nAnd Action!\n"
                        "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"
                        "ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n"
                        "ERROR! REDRAW CALLED WITHOUT DSTBM\n");
}

} // namespace
