// BGPics through scripts: palettes kept from palette pictures, DisplayBGPic
// resizing and shaping the window, the refusals, the BGPic commands, and
// the MakeButton buttons on a BGPic with their calls in dispatch order.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_input.h"
#include "platform/host/host_video.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"

namespace {

constexpr uint32_t kGreen = 0x00FF00, kKey = 0xFF00FF;

kvBGPic* bgpic_of(int32_t number) {
    kvBGPic* b = nullptr;
    // As the lookup's code is dropped, null means that no BGPic has this number. A BGPic that was
    // freed while it is still displayed or selected is no longer found by number either, so tests
    // that follow one keep its pointer.
    gfx_find_bgpic({number, nullptr}, &b, 0);
    return b;
}

class BGPics : public GraphicsTest {
  protected:
    std::string png(const std::string& name, int w, int h,
                    const std::function<uint32_t(int, int)>& c) {
        // The picture is written as PPM and converted by netpbm, so the loader reads a PNG made by
        // a foreign program. A failed conversion is only noted, since an ASSERT cannot be used in
        // a function that returns a value.
        write_ppm(name + ".ppm", w, h, c);
        EXPECT_EQ(shell("pnmtopng " + name + ".ppm > " + name + ".png 2>/dev/null"), 0);
        return path(name + ".png");
    }
};

TEST_F(BGPics, APalettePictureKeepsItsPensAndDisplayBGPicResizesTheWindow) {
    const std::string pens =
        png("pens", 8, 4, [](int x, int) { return x < 4 ? 0x123456u : 0xABCDEFu; });
    Script s({".display size 64 48"});
    s.call("LoadBGPic", {N(3), S(pens)});
    s.call("DisplayBGPic", {N(3)});
    s.call("GetPen", {N(0)}, "pen0");
    s.call("GetPen", {N(1)}, "pen1");
    s.call("CreateBGPic", {N(2), N(32), N(24), N(kGreen)});
    const int shown = s.call("DisplayBGPic", {N(2)});
    ASSERT_EQ(play(s), 0);
    // The palette as the picture holds it (netpbm orders it itself).
    const double p0 = global("pen0"), p1 = global("pen1");
    EXPECT_TRUE((p0 == 0x123456 && p1 == 0xABCDEF) || (p0 == 0xABCDEF && p1 == 0x123456))
        << p0 << " " << p1;
    EXPECT_EQ(error_at(shown), 0);
    // The window's size includes its borders while a BGPic's size is that of the area inside them,
    // so the borders are taken off before comparing.
    EXPECT_EQ(g_window->width - g_border_width, 32);
    EXPECT_EQ(g_window->height - g_border_height, 24);
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            wrong += window_pixel(x, y) != kGreen;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(g_output_state.display_bgpic, bgpic_of(2));
    EXPECT_EQ(call("GetPen", {N(0)}), 0);
    // BGPic 2 was made from a plain colour. GetPen still succeeds, but instead of a colour of the
    // earlier picture it gives 2^32 - 1, which is -1 read as an unsigned 32-bit number.
    EXPECT_EQ(num(1), 4294967295.0);
}

// DisplayBGPic moves the window where its table says, resets the text
// cursor and takes the sprites of the old picture away for good.
TEST_F(BGPics, DisplayBGPicPlacesTheWindowAndEndsTheOldSprites) {
    // The value -100000 asks for a centred position and is no coordinate; the checks below expect
    // half of the space that the window leaves on the screen.
    constexpr double kCentre = -100000, kBrush = 3;
    Script s({".display size 64 48"});
    s.call("CreateBGPic", {N(2), N(32), N(24), N(kGreen)});
    s.call("CreateBrush", {N(1), N(4), N(4), N(0xFF0000)});
    s.call("CreateSprite", {N(1), N(kBrush), N(1)});
    s.call("DisplaySprite", {N(1), N(0), N(0)});
    s.call("Locate", {N(10), N(10)});
    const int shown = s.call("DisplayBGPic", {N(2), T({{"x", N(kCentre)}, {"y", N(kCentre)}})});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(shown), 0);
    EXPECT_EQ(g_window_left, (g_screen->width - g_window_width) / 2);
    EXPECT_EQ(g_window_top, (g_screen->height - g_window_height) / 2);
    // The red 4 x 4 sprite covered this pixel before the switch. Displaying BGPic 1 again below
    // must give plain black here, which shows that the sprite was removed and not just hidden with
    // its picture.
    EXPECT_EQ(window_pixel(1, 1), kGreen);
    EXPECT_EQ(call("GetAttribute", {N(21), N(0), N(21)}), 0); // #DISPLAY, #ATTRCURSORX
    EXPECT_EQ(num(1), 0);
    ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
    EXPECT_EQ(window_pixel(1, 1), 0u);
    // A shaped picture needs a window that is not minimized.
    ASSERT_EQ(call("CreateBGPic", {N(3), N(8), N(8)}), 0);
    // Only the first column has the key colour, so the brush gets a mask and the BGPic made from
    // it is a shaped one. The plain BGPic 3 made above has none.
    ASSERT_EQ(call("LoadBrush", {N(2), S(png("key", 4, 4, [](int x, int) { return x ? kGreen : kKey; })),
                                 N(kKey)}),
              0);
    ASSERT_EQ(call("BrushToBGPic", {N(2), N(4)}), 0);
    ASSERT_EQ(call("HideDisplay"), 0);
    EXPECT_EQ(call("DisplayBGPic", {N(4)}), KV_ERR_DISPLAY_MINIMIZED);
    ASSERT_EQ(call("ShowDisplay"), 0);
}

TEST_F(BGPics, APictureLargerThanTheScreenIsRefused) {
    // Must be set before play, as the screen has to have this size when the script opens its
    // display. The BGPic of 1000 x 700 is then too large in both directions.
    env.set("KV_SCREEN_SIZE", "800x600");
    Script s({".display size 64 48"});
    s.call("CreateBGPic", {N(2), N(1000), N(700)});
    s.call("ExitOnError", {N(1)});
    s.call("DisplayBGPic", {N(2)});
    play(s, "-QUIET");
    EXPECT_EQ(finish(), "t.kvs:4: Unable to change display size to 1000x700 !\n");
}

// A brush with a mask made into a BGPic shapes the window; a picture
// without one takes the shape away again.
TEST_F(BGPics, AMaskedBGPicShapesTheWindow) {
    // Draws an L: columns 1 and 2 in rows 0 to 3, and columns 1 to 5 in row 4. Everything else has
    // the key colour and so lies outside the mask.
    const std::string l = png("l", 8, 5, [](int x, int y) {
        return (y < 4 ? x == 1 || x == 2 : x >= 1 && x <= 5) ? kGreen : kKey;
    });
    Script s({".display size 64 48", ".display borderless"});
    s.call("LoadBrush", {N(1), S(l), N(kKey)});
    s.call("BrushToBGPic", {N(1), N(2)});
    const int shaped = s.call("DisplayBGPic", {N(2)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(shaped), 0);
    ASSERT_NE(g_shape_region, nullptr);
    ASSERT_NE(g_window->shape, nullptr);
    // Equal rows are joined into one rectangle: the four rows of the upright make a bar 4 pixels
    // high and the last row a foot 5 pixels wide. One rectangle for each row would give 5.
    ASSERT_EQ(g_window->shape->count, 2);
    const hostRect bar = g_window->shape->rects[0], foot = g_window->shape->rects[1];
    EXPECT_EQ(bar.x, 1);
    EXPECT_EQ(bar.height, 4);
    EXPECT_EQ(foot.width, 5);
    // Has the same 8 x 5 size as the shaped picture, so the shape can only go because the new
    // picture has no mask, and not as a side effect of resizing the window.
    EXPECT_EQ(call("CreateBGPic", {N(3), N(8), N(5)}), 0);
    EXPECT_EQ(call("DisplayBGPic", {N(3)}), 0);
    EXPECT_EQ(g_window->shape, nullptr);
    EXPECT_EQ(g_shape_region, nullptr);
}

TEST_F(BGPics, TheCommandsMakeCopyScaleAndFree) {
    Script s({".display size 64 48"});
    const int zero = s.call("CreateBGPic", {N(2), N(0), N(10)});
    const int gradient = s.call("CreateGradientBGPic", {N(3), N(1), N(0), N(0xFF0000)});
    s.call("CreateBrush", {N(1), N(5), N(5), N(kGreen)});
    // The 5 x 5 brush has to be repeated to fill 12 x 7. The check reads pixel (11, 6), the bottom
    // right corner, which lies in a third column and second row of tiles that are both cut off.
    s.call("CreateTexturedBGPic", {N(4), N(1), N(12), N(7)});
    const int copy = s.call("CopyBGPic", {N(4), N(5)});
    const int same = s.call("CopyBGPic", {N(5), N(5)});
    // Half of 12 gives a width of 6, and 100000 derives the height from the aspect ratio: 7 * 6 /
    // 12 = 3.5, stored as 4.
    const int scale = s.call("ScaleBGPic", {N(5), S("50%"), N(100000)});
    const int shown = s.call("ScaleBGPic", {N(1), N(10), N(10)});
    s.call("BGPicToBrush", {N(5), N(6)});
    const int freed = s.call("FreeBGPic", {N(1)});
    const int gone = s.call("FreeBGPic", {N(9)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(zero), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(gradient), 0);
    EXPECT_EQ(bgpic_of(3)->unscaled_width, 64);
    EXPECT_EQ(bitmap_pixel(bgpic_of(4)->unscaled_bitmap, 11, 6), kGreen);
    EXPECT_EQ(error_at(copy), 0);
    EXPECT_EQ(error_at(same), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(scale), 0);
    EXPECT_EQ(bgpic_of(5)->unscaled_width, 6);
    EXPECT_EQ(bgpic_of(5)->unscaled_height, 4); // 3.5 rounds half up
    EXPECT_EQ(bgpic_of(5)->loaded_width, 12);   // the source of every rescale
    EXPECT_EQ(error_at(shown), KV_ERR_MODIFY_SHOWN_BGPIC);
    // The displayed BGPic is only detached: the display keeps showing it.
    EXPECT_EQ(error_at(freed), 0);
    EXPECT_EQ(bgpic_of(1), nullptr);
    EXPECT_NE(g_output_state.display_bgpic, nullptr);
    EXPECT_EQ(g_output_state.display_bgpic->detached, 1);
    EXPECT_EQ(error_at(gone), KV_ERR_BGPIC_NOT_FOUND);
    // A new BGPic 1 is a record of its own; the next DisplayBGPic frees the
    // detached one for good.
    // Sizes no platform can allocate are out of memory, never a wrapped size.
    EXPECT_EQ(call("CreateBGPic", {N(7), N(70000), N(70000)}), KV_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(call("CreateGradientBGPic", {N(7), N(0), N(0), N(1), N(2000000000), N(2000000000)}),
              KV_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(call("ScaleBGPic", {N(5), N(2000000000), N(2000000000)}), KV_ERR_OUT_OF_MEMORY);
    // A scale that fails must leave the old picture in place, so the width is still the 6 of the
    // earlier successful call.
    EXPECT_EQ(bgpic_of(5)->unscaled_width, 6);
    // The pointer has to be taken before the next DisplayBGPic, which frees the record. After that
    // it is only compared with the entries of the list and must not be followed.
    kvBGPic* detached = g_output_state.display_bgpic;
    EXPECT_EQ(call("CreateBGPic", {N(1), N(8), N(8)}), 0);
    EXPECT_NE(bgpic_of(1), detached);
    EXPECT_EQ(call("DisplayBGPic", {N(1)}), 0);
    for (const kvBGPic* b = g_bgpic_list; b; b = b->next)
        EXPECT_NE(b, detached);
}

// A part of a BGPic goes where it is asked, or to its own place; -1 is
// the display's BGPic, whose picture puts back what was drawn over it.
TEST_F(BGPics, DisplayBGPicPartShowsAPartOfAPicture) {
    Script s({".display size 32 24", ".display background $000080"});
    s.call("CreateBGPic", {N(2), N(16), N(16), N(kGreen)});
    // Takes the 4 x 4 part at (4, 4) to (20, 10), so it covers x = 20 .. 23 and y = 10 .. 13. The
    // checks read both opposite corners and the pixels just outside them.
    const int moved = s.call("DisplayBGPicPart", {N(2), N(4), N(4), N(4), N(4), N(20), N(10)});
    // Without a target the part goes to its own position. It asks for columns 12 to 19 but the
    // BGPic ends at 15, so it is cut there. A part that starts at column 16, wholly outside, is
    // refused further down.
    const int own = s.call("DisplayBGPicPart", {N(2), N(12), N(0), N(8), N(2)});
    s.call("CreateBrush", {N(1), N(8), N(8), N(0xFF0000)});
    s.call("DisplayBrush", {N(1), N(0), N(16)});
    // Puts back 4 x 4 pixels of the 8 x 8 red brush, so x = 3 shows the background again while x =
    // 4 in the same row stays red.
    const int restored = s.call("DisplayBGPicPart", {N(-1), N(0), N(16), N(4), N(4)});
    const int outside = s.call("DisplayBGPicPart", {N(2), N(16), N(0), N(4), N(4)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(moved), 0);
    EXPECT_EQ(error_at(own), 0);
    EXPECT_EQ(error_at(restored), 0);
    EXPECT_EQ(error_at(outside), KV_ERR_COORDINATES_RANGE);
    EXPECT_EQ(window_pixel(20, 10), kGreen);
    EXPECT_EQ(window_pixel(23, 13), kGreen);
    EXPECT_EQ(window_pixel(24, 13), 0x000080u);
    EXPECT_EQ(window_pixel(19, 10), 0x000080u);
    // The part at its own place: only the 4 columns inside the BGPic.
    EXPECT_EQ(window_pixel(15, 1), kGreen);
    EXPECT_EQ(window_pixel(16, 1), 0x000080u);
    EXPECT_EQ(window_pixel(15, 2), 0x000080u);
    EXPECT_EQ(window_pixel(3, 19), 0x000080u);
    EXPECT_EQ(window_pixel(4, 19), 0xFF0000u);
}

// CreateRainbowBGPic is CreateGradientBGPic by another name.
TEST_F(BGPics, RainbowAndGradientBGPicsAreOnePicture) {
    Script s({".display size 32 24"});
    s.call("CreateGradientBGPic", {N(2), N(2), N(0xFF0000), N(0x0000FF), N(16), N(8), N(30)});
    s.call("CreateRainbowBGPic", {N(3), N(2), N(0xFF0000), N(0x0000FF), N(16), N(8), N(30)});
    ASSERT_EQ(play(s), 0);
    ASSERT_EQ(bgpic_of(3)->unscaled_width, 16);
    int differ = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            differ += bitmap_pixel(bgpic_of(2)->unscaled_bitmap, x, y) !=
                      bitmap_pixel(bgpic_of(3)->unscaled_bitmap, x, y);
    EXPECT_EQ(differ, 0);
    // Two opposite corners must differ, since two empty or single-coloured pictures would also
    // pass the comparison above.
    EXPECT_NE(bitmap_pixel(bgpic_of(3)->unscaled_bitmap, 0, 0),
              bitmap_pixel(bgpic_of(3)->unscaled_bitmap, 15, 7));
    EXPECT_EQ(call("CreateRainbowBGPic", {N(4), N(0), N(0), N(0), N(0), N(8)}),
              KV_ERR_SIZE_NOT_POSITIVE);
}

// DisplayBGPic ends double buffering, also while a brush selection pauses it.
TEST_F(BGPics, DisplayBGPicEndsPausedDoubleBuffering) {
    Script s({".display size 16 16"});
    s.call("CreateBGPic", {N(2), N(16), N(16), N(kGreen)});
    s.call("CreateBrush", {N(1), N(4), N(4)});
    s.call("BeginDoubleBuffer");
    s.call("SelectBrush", {N(1)});
    // Runs while the brush is still selected and without an EndSelect before it. The command has
    // to end both states, the selection and the paused double buffer, so the Flip that follows
    // finds no buffer to show.
    const int shown = s.call("DisplayBGPic", {N(2)});
    const int flip = s.call("Flip");
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(shown), 0);
    EXPECT_EQ(error_at(flip), KV_ERR_DOUBLE_BUFFER_NOT_ACTIVE);
    EXPECT_EQ(g_output_state.double_buffering, 0);
    EXPECT_EQ(g_output_state.double_buffer_paused, 0);
    EXPECT_EQ(g_output_state.output_kind, KV_OUTPUT_DISPLAY);
    EXPECT_EQ(window_pixel(5, 5), kGreen);
}

// Preloaded pictures wait as pixels until the display opens; two brush
// records of one file decode it once, through the cache.
TEST_F(BGPics, PreloadedObjectsGetTheirPicturesWhenTheDisplayOpens) {
    const std::string file =
        png("pic", 6, 4, [](int x, int) { return x < 3 ? kGreen : 0x0000FFu; });
    ASSERT_EQ(play(Script({".display size 16 16", ".preload brush 1 \"" + file + "\"",
                           ".preload brush 2 \"" + file + "\" width=2",
                           ".preload bgpic 2 \"" + file + "\""})),
              0);
    kvBGPic* b2 = bgpic_of(2);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2->pending, nullptr);
    EXPECT_EQ(bitmap_pixel(b2->unscaled_bitmap, 5, 3), 0x0000FFu);
    for (int32_t number : {1, 2}) {
        kvBrush* brush = nullptr;
        ASSERT_EQ(gfx_find_brush({number, nullptr}, &brush, 0), 0);
        EXPECT_EQ(brush->pending, nullptr);
        EXPECT_NE(brush->bitmap, nullptr);
    }
    kvBrush* second = nullptr;
    gfx_find_brush({2, nullptr}, &second, 0);
    // Both brushes come from one file of 6 x 4 pixels, but only this one asks for a width of 2.
    // Sharing the decoded picture must not carry one brush's size over to the other.
    EXPECT_EQ(second->width, 2);
}

// SelectBGPic makes the BGPic current; freeing it detaches it, and it goes
// once EndSelect ends the selection.
TEST_F(BGPics, FreeingTheSelectedBGPicDetachesIt) {
    Script s({".display size 16 16"});
    s.call("CreateBGPic", {N(2), N(8), N(8)});
    const int selected = s.call("SelectBGPic", {N(2)});
    ASSERT_EQ(play(s, "-LAYERSCALE"), 0);
    EXPECT_EQ(error_at(selected), 0);
    // Kept because FreeBGPic takes the number away at once. The record itself stays valid as long
    // as the selection lasts, so its detached flag can still be read through this pointer.
    kvBGPic* b2 = bgpic_of(2);
    EXPECT_EQ(g_current_bgpic, b2);
    EXPECT_EQ(call("FreeBGPic", {N(2)}), 0);
    EXPECT_EQ(g_current_bgpic, b2);
    EXPECT_EQ(b2->detached, 1);
    // The number 2 is free again although the old record is still alive and current, so the new
    // BGPic has to be a second record and may not reuse the selected one.
    EXPECT_EQ(call("CreateBGPic", {N(2), N(4), N(4)}), 0);
    EXPECT_NE(bgpic_of(2), b2);
    EXPECT_EQ(call("EndSelect"), 0);
    // Ending the selection makes the display's BGPic current again and drops the detached one.
    // From here on b2 points to freed memory, and the loop below compares it without following it.
    EXPECT_EQ(g_current_bgpic, g_output_state.display_bgpic);
    for (const kvBGPic* b = g_bgpic_list; b; b = b->next)
        EXPECT_NE(b, b2);
}

// The button's functions print their message: action, id, x, y, width,
// height, mousedown, rightmousedown, userdata.
const char* kButtonFunction = R"(.function show
.params 1
.registers 12
  GET_GLOBAL r1 "debugprint"
  GET_FIELD r2 r0 "action"
  GET_FIELD r3 r0 "id"
  GET_FIELD r4 r0 "x"
  GET_FIELD r5 r0 "y"
  GET_FIELD r6 r0 "width"
  GET_FIELD r7 r0 "height"
  GET_FIELD r8 r0 "mousedown"
  GET_FIELD r9 r0 "rightmousedown"
  GET_FIELD r10 r0 "userdata"
  CALL r1 10 1
  RETURN r0 1 0
.end
)";

class Buttons : public BGPics {
  protected:
    // Input at a display position, then one pump and one dispatch pass.
    void pass() {
        // The pump has to come first: it turns the host's input into events, and the dispatch pass
        // then calls the functions for them. As each move or click runs a pass of its own, the
        // order of the printed messages follows the order of the calls in the test.
        os_pump_events(L, nullptr);
        int32_t handled = 0;
        EXPECT_EQ(evt_dispatch_pass(L, 0, &handled), 0);
    }
    void move(int x, int y) {
        // Tests give positions inside the display, while the host counts from the window's corner,
        // so the borders are added.
        host_input_move(x + g_border_left, y + g_border_top);
        pass();
    }
    void click(int32_t code, int x, int y) {
        host_input_click(code, x + g_border_left, y + g_border_top);
        pass();
    }
};

TEST_F(Buttons, ASimpleButtonCallsEachFunctionOnceInDispatchOrder) {
    Script s({".display size 64 48"});
    // The function is stored in a global because the buttons are made after the script has run,
    // and G("show") then finds it by this name.
    s.raw("  CLOSURE r1 show\n  SET_GLOBAL r1 \"show\"\n");
    s.function(kButtonFunction);
    ASSERT_EQ(play(s, "-QUIET"), 0);
    const Arg table = T({{"onmouseover", G("show")},
                         {"onmousedown", G("show")},
                         {"onmouseup", G("show")},
                         {"onmouseout", G("show")}});
    ASSERT_EQ(call("MakeButton", {N(1), N(0), N(10), N(20), N(30), N(5), table, S("ud")}), 0);
    // Each of these refusals has one fault: a width of 0, a table without any function, a number
    // in place of a function, and a second argument of 7. The valid button 1 is made before them
    // and must be the only one that prints.
    EXPECT_EQ(call("MakeButton", {N(2), N(0), N(10), N(20), N(0), N(5), table}),
              KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("MakeButton", {N(2), N(0), N(10), N(20), N(5), N(5), T({})}),
              KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("MakeButton", {N(2), N(0), N(10), N(20), N(5), N(5), T({{"onmouseup", N(1)}})}),
              KV_ERR_FUNCTION_ARGUMENT);
    EXPECT_EQ(call("MakeButton", {N(2), N(7), N(0)}), KV_ERR_WRONG_USAGE);
    // The button covers x = 10 .. 39 and y = 20 .. 24, so (15, 22) lies inside and (60, 40)
    // outside. The messages carry the button's own position and size and not the pointer's, and
    // mousedown is 1 only while the button is held.
    move(15, 22);
    click(HOST_SELECT_DOWN, 15, 22);
    click(HOST_SELECT_UP, 15, 22);
    move(60, 40);
    move(61, 41); // out already: nothing more
    EXPECT_EQ(finish(), "OnMouseOver 1 10 20 30 5 0 0 ud\n"
                        "OnMouseDown 1 10 20 30 5 1 0 ud\n"
                        "OnMouseUp 1 10 20 30 5 0 0 ud\n"
                        "OnMouseOut 1 10 20 30 5 0 0 ud\n");
}

// A disabled button calls nothing until it is enabled again.
TEST_F(Buttons, ADisabledButtonIsPassedOver) {
    Script s({".display size 64 48"});
    s.raw("  CLOSURE r1 show\n  SET_GLOBAL r1 \"show\"\n");
    s.function(kButtonFunction);
    ASSERT_EQ(play(s, "-QUIET"), 0);
    ASSERT_EQ(call("MakeButton", {N(1), N(0), N(0), N(0), N(10), N(10),
                                  T({{"onmouseover", G("show")}, {"onmouseout", G("show")}}),
                                  S("u")}),
              0);
    ASSERT_EQ(call("DisableButton", {N(1)}), 0);
    move(5, 5);
    // The pointer leaves again while the button is disabled, so the move after EnableButton counts
    // as entering it. The test ends with the pointer inside, which is why only one OnMouseOver and
    // no OnMouseOut is printed.
    move(30, 30);
    ASSERT_EQ(call("EnableButton", {N(1)}), 0);
    EXPECT_EQ(call("EnableButton", {N(2)}), KV_ERR_BUTTON_NOT_FOUND);
    move(5, 5);
    EXPECT_EQ(finish(), "OnMouseOver 1 0 0 10 10 0 0 u\n");
}

TEST_F(Buttons, ButtonsBelongToTheirBGPic) {
    Script s({".display size 64 48"});
    s.raw("  CLOSURE r1 show\n  SET_GLOBAL r1 \"show\"\n");
    s.function(kButtonFunction);
    s.call("CreateBGPic", {N(2), N(64), N(48)});
    s.call("CreateBrush", {N(1), N(4), N(4)});
    ASSERT_EQ(play(s, "-QUIET"), 0);
    // With nil for the number the command returns a handle, which is read right after this call,
    // before another call replaces the results. Centred on 64 x 48, the button covers x = 27 .. 36
    // and y = 19 .. 28.
    ASSERT_EQ(call("MakeButton", {Nil(), N(0), N(-100000), N(-100000), N(10), N(10),
                                  T({{"onmousedown", G("show")}})}),
              0);
    ASSERT_EQ(results(), 1);
    void* handle = this->handle(1);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(g_current_bgpic->buttons, nullptr);
    EXPECT_EQ(g_current_bgpic->buttons->x1, 27); // centred: (64 - 10) / 2
    EXPECT_EQ(call("DisableButton", {N(5)}), KV_ERR_BUTTON_NOT_FOUND);
    ASSERT_EQ(call("DisplayBGPic", {N(2)}), 0);
    // The click hits the place where the button was, but BGPic 2, which has the same size, is now
    // displayed and has no buttons. Nothing may be called, so the output stays empty.
    click(HOST_SELECT_DOWN, 30, 20);
    click(HOST_SELECT_UP, 30, 20);
    // A selected brush takes the place of a BGPic as the output, so there is no picture to which a
    // button could belong. Making and deleting buttons are therefore both refused, whether or not
    // the number exists.
    EXPECT_EQ(call("SelectBrush", {N(1)}), 0);
    EXPECT_EQ(
        call("MakeButton", {N(3), N(0), N(0), N(0), N(5), N(5), T({{"onmousedown", G("show")}})}),
        KV_ERR_BUTTONS_NEED_BGPIC);
    EXPECT_EQ(call("DeleteButton", {N(3)}), KV_ERR_BUTTONS_NEED_BGPIC);
    EXPECT_EQ(finish(), "");
}

} // namespace
