// Window shapes from masks, the backdrop window with a picture backfill,
// and grabs of the screen with the windows on it.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"

#include <cstdlib>

namespace {

// An L: a two-pixel-wide bar in columns 1 and 2 of rows 0 to 3, and a
// foot row 4 from column 1 to 5.
kvMask* l_shape() {
    // The mask goes to the caller, which has to free it with os_mask_free.
    kvMask* mask = os_mask_alloc(nullptr, 8, 5, 1);
    // The top bit of a byte is its leftmost pixel, so 0x60, binary 01100000, sets columns 1 and 2.
    // Rows are bytes_per_row apart, which may be more than the one byte that 8 pixels need.
    for (int y = 0; y < 4; ++y)
        mask->planes[0][int64_t(y) * mask->bytes_per_row] = 0x60;
    // 0x7C is binary 01111100: columns 1 to 5 of the last row.
    mask->planes[0][4 * int64_t(mask->bytes_per_row)] = 0x7C;
    return mask;
}

// Turns a region into plain lists that EXPECT_EQ can compare and print. The order of the
// rectangles counts in that comparison. A null region gives an empty list, so a region that could
// not be made fails the expectation instead of crashing the test.
std::vector<std::vector<int32_t>> rects_of(const hostRegion* region) {
    std::vector<std::vector<int32_t>> out;
    for (int32_t i = 0; region && i < region->count; ++i) {
        const hostRect& r = region->rects[i];
        out.push_back({r.x, r.y, r.width, r.height});
    }
    return out;
}

// The region depends on the border globals as well as on the mask. This test has no fixture to
// restore them, so it saves them itself; its checks are EXPECTs, which do not return early, so the
// restoring lines at the end are reached even after a failure.
TEST(WindowShapes, AnLShapedMaskGivesTwoRectanglesAfterMerging) {
    kvMask* mask = l_shape();
    const int32_t saved[4] = {g_border_left, g_border_top, g_border_width, g_border_height};
    g_border_left = g_border_top = g_border_width = g_border_height = 0;
    hostRegion* region = os_display_shape_region(mask, 8, 5);
    // Rows 0 to 3 hold the same run, x 1 and width 2, and merge into one rectangle of height 4.
    // Row 4 has a wider run and stays apart.
    EXPECT_EQ(rects_of(region), (std::vector<std::vector<int32_t>>{{1, 0, 2, 4}, {1, 4, 5, 1}}));
    host_region_dispose(region);
    // With borders: the four strips first, the runs moved inside them.
    g_border_left = 2;
    // g_border_width and g_border_height are the sums of both sides: the right border is 4 - 2 = 2
    // wide and the bottom one 12 - 10 = 2 high.
    g_border_top = 10;
    g_border_width = 4;
    g_border_height = 12;
    // The window is now 8 + 4 = 12 wide and 5 + 12 = 17 high, which puts the right strip at x 10
    // and the bottom strip at y 15. The runs move by the left and top border: (1, 0) becomes (3,
    // 10) and (1, 4) becomes (3, 14).
    region = os_display_shape_region(mask, 8, 5);
    EXPECT_EQ(rects_of(region), (std::vector<std::vector<int32_t>>{{0, 0, 12, 10},
                                                                   {0, 0, 2, 17},
                                                                   {10, 0, 2, 17},
                                                                   {0, 15, 12, 2},
                                                                   {3, 10, 2, 4},
                                                                   {3, 14, 5, 1}}));
    host_region_dispose(region);
    g_border_left = saved[0];
    g_border_top = saved[1];
    g_border_width = saved[2];
    g_border_height = saved[3];
    os_mask_free(mask);
}

using Backdrop = GraphicsTest;

// A picture larger than the screen, centred: the screen shows its middle.
TEST_F(Backdrop, APictureBackfillLargerThanTheScreenShowsItsMiddle) {
    // The screen size has to be in the environment before the reset and the play that follow,
    // because the expectations below are computed for 200 x 150.
    env.set("KV_SCREEN_SIZE", "200x150");
    host_screen_reset();
    // Each pixel's colour is its own position, x above the low byte and y in it, so a colour read
    // from the screen tells which picture pixel is shown there. An x above 255 carries into the
    // red byte and stays distinct: 299 gives 0x012B00.
    write_ppm("big.ppm", 400, 300, [](int x, int y) { return uint32_t(x) << 8 | uint32_t(y); });
    ASSERT_EQ(shell("pnmtopng big.ppm > big.png 2>/dev/null"), 0);
    ASSERT_EQ(play(Script({".display size 32 24"}),
                   "-BACKFILL PICTURE -BRUSHFILE " + path("big.png") + " -HIDETITLEBAR"),
              0);
    ASSERT_NE(g_backdrop_window, nullptr);
    EXPECT_EQ(g_backdrop_window->width, 200);
    EXPECT_EQ(g_backdrop_window->height, 150);
    // Screen pixel (0, 0) shows the picture at (100, 75).
    EXPECT_EQ(host_bitmap_read_rgb(g_backdrop_window->framebuffer, 0, 0), uint32_t(100) << 8 | 75u);
    // The last screen pixel: 100 + 199 = 299 across and 75 + 149 = 224 down. Together with the
    // first corner this shows that the picture is centred and not scaled.
    EXPECT_EQ(host_bitmap_read_rgb(g_backdrop_window->framebuffer, 199, 149),
              uint32_t(299) << 8 | 224u);
    // The loaded brush was freed again.
    finish();
}

// Each backfill type paints the screen around the window; a scaled
// picture fills it, and a brush of the script's is scaled as a copy.
TEST_F(Backdrop, EachBackfillTypePaintsTheScreen) {
    env.set("KV_SCREEN_SIZE", "200x150");
    // The red byte is 0x10, 0x50 or 0x90 by column and the blue byte is the row, so the tile's six
    // pixels all differ.
    write_ppm("tile.ppm", 3, 2, [](int x, int y) { return uint32_t(x * 0x40 + 0x10) << 16 | uint32_t(y); });
    write_ppm("halves.ppm", 40, 30, [](int x, int) { return x < 20 ? 0xFF0000u : 0x0000FFu; });
    ASSERT_EQ(shell("pnmtopng tile.ppm > tile.png && pnmtopng halves.ppm > halves.png"), 0);
    const std::string halves = path("halves.png");
    // Reads g_backdrop_window at each call, so the one lambda serves the new backdrop window of
    // each case.
    auto screen = [](int x, int y) { return host_bitmap_read_rgb(g_backdrop_window->framebuffer, x, y); };
    struct Case {
        std::vector<std::string> directives;
        std::string options;
        std::function<uint32_t(int, int)> expected; // null: checked below
    };
    // The picture grows from 40 to 200 pixels, five times, which moves the colour change from
    // column 20 to column 100.
    const auto halves_scaled = [](int x, int) { return x < 100 ? 0xFF0000u : 0x0000FFu; };
    // The colours in the options are decimal: 65280 is 0x00FF00, 16711680 is 0xFF0000 and 255 is
    // 0x0000FF.
    const Case cases[] = {
        {{}, "-BACKFILL COLOR -STARTCOLOR 65280", [](int, int) { return 0x00FF00u; }},
        {{}, "-BACKFILL GRADIENT -STARTCOLOR 16711680 -ENDCOLOR 255", nullptr},
        {{}, "-BACKFILL TEXTURE -BRUSHFILE " + path("tile.png"),
         [](int x, int y) { return uint32_t(x % 3 * 0x40 + 0x10) << 16 | uint32_t(y % 2); }},
        {{}, "-BACKFILL PICTURE -SCALEPICTURE -BRUSHFILE " + halves, halves_scaled},
        {{".preload brush 1 \"" + halves + "\""}, "-BACKFILL PICTURE -SCALEPICTURE -BRUSH 1",
         halves_scaled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        host_screen_reset();
        std::vector<std::string> directives = {".display size 32 24"};
        directives.insert(directives.end(), c.directives.begin(), c.directives.end());
        ASSERT_EQ(play(Script(directives), c.options + " -HIDETITLEBAR"), 0);
        ASSERT_NE(g_backdrop_window, nullptr);
        if (c.expected) {
            // Mismatches are counted, so a wrong backfill gives one failure for the case and not
            // one for each pixel.
            int wrong = 0;
            for (int y = 0; y < 150; y += 7)
                for (int x = 0; x < 200; x += 3)
                    wrong += screen(x, y) != c.expected(x, y);
            EXPECT_EQ(wrong, 0);
        } else {
            // The gradient runs from the start colour to the end colour.
            EXPECT_EQ(screen(0, 0), 0xFF0000u);
            // The far corner may miss the pure end colour by a few steps, so red has to be below
            // 0x10 and blue above 0xEF.
            const uint32_t last = screen(199, 149);
            EXPECT_LT(last >> 16, 0x10u) << std::hex << last;
            EXPECT_GT(last & 0xFF, 0xEFu) << std::hex << last;
        }
        // The brush the backfill loaded or copied is gone; the script's own
        // brush keeps its size.
        kvBrush* own = nullptr;
        // Directives are given just in the case that preloads brush 1. Its width of 40 shows that
        // the scaling to the screen worked on a copy.
        if (!c.directives.empty()) {
            ASSERT_EQ(gfx_find_brush({1, nullptr}, &own, 0), 0);
            EXPECT_EQ(own->width, 40);
            EXPECT_EQ(own->next, nullptr);
        } else {
            EXPECT_EQ(g_brush_list, nullptr);
        }
        finish();
    }
}

using Grabs = GraphicsTest;

TEST_F(Grabs, TheScreenGrabHoldsOurWindowsAtTheirPlaces) {
    env.set("KV_SCREEN_SIZE", "320x240");
    host_screen_reset();
    ASSERT_EQ(play(Script({".display size 40 30", ".display background $00FF00",
                           ".display position 50 60"})),
              0);
    int32_t w = 0, h = 0;
    // The grab returns a bitmap that the test has to free, and reports its size through w and h.
    kvBitmap* screen = os_display_grab_screen(&w, &h);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // The display starts inside the window's borders. It is 40 x 30, so the offsets 39 and 29
    // below reach its last pixel.
    const int32_t inner_x = g_window_left + g_border_left, inner_y = g_window_top + g_border_top;
    EXPECT_EQ(bitmap_pixel(screen, inner_x + 5, inner_y + 5), 0x00FF00u);
    EXPECT_EQ(bitmap_pixel(screen, inner_x + 39, inner_y + 29), 0x00FF00u);
    // (10, 10) lies left of and above the window at (50, 60), where the empty screen is black.
    EXPECT_EQ(bitmap_pixel(screen, 10, 10), 0u);
    EXPECT_EQ(g_window_left, 50);
    os_bitmap_free(screen);
    // This grab starts at the window's own corner, borders included, so the place of the window on
    // the screen no longer enters the coordinates.
    kvBitmap* window = os_display_grab_window(&w, &h);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(w, g_window_width);
    EXPECT_EQ(bitmap_pixel(window, g_border_left + 1, g_border_top + 1), 0x00FF00u);
    os_bitmap_free(window);
    finish();
}

} // namespace
