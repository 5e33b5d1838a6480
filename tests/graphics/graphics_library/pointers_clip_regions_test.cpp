// Pointer images (hot spots, the active pointer, standard pointers, moving
// the pointer) and clip regions (cutting, special coordinates, the text
// margins, what a freed region leaves behind).
#include "tests/graphics/graphics_fixture.h"

#include "graphics/graphics_library/graphics_library.h"
#include "graphics/output_state.h"
#include "graphics/pointers_and_clip_regions.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/host/host_video.h"
#include "runtime/attributes.h"
#include "runtime/error_codes.h"

namespace {

// Runs scripts that build pointers and clip regions, then checks both the error code of each call
// and the state the library keeps: the host window's pointer, the list of regions, the current
// background picture's clip. Most tests start from display(), add commands to the script and play
// it once. They then go on with single calls against what it left behind, so later lines depend on
// earlier ones. A call that fails inside a script does not make play() fail; its code is fetched
// with error_at() from the number s.call() returned.
constexpr double kBrush = 3, kSprite = 32, kPointer = 36, kBox = 14, kShape = 28;
constexpr double kCenter = -100000, kClipRegion = 35;
constexpr uint32_t kRed = 0xFF0000;

class PointersAndClips : public GraphicsTest {
  protected:
    // Returns the script unplayed, so that a test can append its own commands. Brush 1, a solid
    // red 32 x 32 square without a mask, is the source of the pointers and sprites here, and its
    // size explains most of the expected numbers.
    Script display(int width = 640, int height = 480) {
        Script s({".display size " + std::to_string(width) + " " + std::to_string(height),
                  ".display background $000000"});
        s.call("CreateBrush", {N(1), N(32), N(32), N(kRed)});
        return s;
    }
    // The lookup's own return code is ignored: r starts as null and stays null when no region has
    // that number, which lets tests compare the result with nullptr.
    kvClipRegion* region(int32_t number) {
        kvClipRegion* r = nullptr;
        gfx_find_clip_region({number, nullptr}, &r);
        return r;
    }
};

TEST_F(PointersAndClips, HotSpotsDefaultToTheCentreAndStayInside) {
    Script s = display();
    s.call("CreatePointer", {N(1), N(kBrush), N(1)});
    // The hot spot 40, 40 lies outside the 32 x 32 image and is expected to be pulled back to the
    // last pixel, 31, 31, not refused.
    s.call("CreatePointer", {N(2), N(kBrush), N(1), N(40), N(40)});
    s.call("CreateSprite", {N(1), N(kBrush), N(1)});
    s.call("CreatePointer", {N(3), N(kSprite), N(1), N(1), N(5), N(6)});
    // Sprite 1 was made with a single frame, so asking for frame 2 is out of range.
    const int frame = s.call("CreatePointer", {N(4), N(kSprite), N(1), N(2)});
    const int kind = s.call("CreatePointer", {N(5), N(kPointer), N(2)});
    const int type = s.call("CreatePointer", {N(6), N(5), N(1)});
    s.call("CreatePointer", {N(7), N(kPointer), N(1)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(frame), KV_ERR_ANIM_FRAME_RANGE);
    EXPECT_EQ(error_at(kind), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(type), KV_ERR_WRONG_USAGE);
    struct Case {
        int number, kind, hot_x, hot_y;
    } cases[] = {
        {1, HOST_POINTER_IMAGE, 16, 16},
        {2, HOST_POINTER_IMAGE, 31, 31},
        {3, HOST_POINTER_IMAGE, 5, 6},
        {7, HOST_POINTER_BUSY, 0, 0},
    };
    // The order of the cases matters: number 7 is the last one set, and so it is the active
    // pointer in the checks after the loop.
    for (const Case& c : cases) {
        ASSERT_EQ(call("SetPointer", {N(c.number)}), 0) << c.number;
        EXPECT_EQ(g_window->pointer_kind, c.kind) << c.number;
        // A standard pointer has no image of its own to compare, so its hot spot in the table is
        // only filler.
        if (c.kind != HOST_POINTER_IMAGE) continue;
        EXPECT_EQ(g_window->pointer_hot_x, c.hot_x) << c.number;
        EXPECT_EQ(g_window->pointer_hot_y, c.hot_y) << c.number;
        EXPECT_EQ(g_window->pointer_width, 32);
        // The brush is opaque everywhere.
        EXPECT_EQ(g_window->pointer_image[0], 0xFFFF0000u);
    }
    // The active pointer cannot go, nor be replaced by a new one.
    EXPECT_EQ(call("FreePointer", {N(7)}), KV_ERR_FREE_ACTIVE_POINTER);
    EXPECT_EQ(call("CreatePointer", {N(7), N(kBrush), N(1)}), KV_ERR_FREE_ACTIVE_POINTER);
    // The refused replacement must leave the old pointer whole: it is still a standard one of kind
    // 1, not an image made from the brush.
    EXPECT_EQ(g_active_pointer->standard_kind, 1);
    // Pointer 1 was active earlier in the loop, but 7 has taken its place, so it can go now.
    EXPECT_EQ(call("FreePointer", {N(1)}), 0);
    EXPECT_EQ(call("FreePointer", {N(1)}), KV_ERR_POINTER_IMAGE_NOT_FOUND);
    EXPECT_EQ(call("SetPointer", {N(1)}), KV_ERR_POINTER_IMAGE_NOT_FOUND);
    ASSERT_EQ(call("HidePointer"), 0);
    EXPECT_EQ(g_pointer_hidden, 1);
    ASSERT_EQ(call("ShowPointer"), 0);
    EXPECT_EQ(g_window->pointer_kind, HOST_POINTER_BUSY);
}

TEST_F(PointersAndClips, MovePointerCentresThePointersBox) {
    ASSERT_EQ(play(display()), 0);
    ASSERT_EQ(call("MovePointer", {N(kCenter), N(kCenter)}), 0);
    // Events are pumped before the position is read, as the attributes are checked only once the
    // move has passed through the event queue.
    os_pump_events(L);
    // The standard pointer counts as a 16 x 16 box: (640 - 16) / 2 = 312 and (480 - 16) / 2 = 232.
    EXPECT_EQ(int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_X)), 312);
    EXPECT_EQ(int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_Y)), 232);
    // With a 32 x 32 pointer image the box is larger.
    ASSERT_EQ(call("CreatePointer", {N(1), N(kBrush), N(1)}), 0);
    ASSERT_EQ(call("SetPointer", {N(1)}), 0);
    ASSERT_EQ(call("MovePointer", {N(kCenter), N(10)}), 0);
    os_pump_events(L);
    // The box is now as wide as the brush: (640 - 32) / 2 = 304. The plain y of 10 is taken as it
    // is.
    EXPECT_EQ(int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_X)), 304);
    EXPECT_EQ(int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_Y)), 10);
}

TEST_F(PointersAndClips, RegionsAreCutOnlyWhereTheyStartOutside) {
    Script s = display();
    // The expected rectangle defaults to zeros, so the refused rows can leave it out. In the first
    // row x = -10 costs ten columns, which gives x 0 and width 90; in the second, centring gives
    // (640 - 100) / 2 = 270 and (480 - 50) / 2 = 215. The fourth row ends exactly at column 0, so
    // nothing of it is left.
    struct Case {
        double x, y, width, height;
        int32_t code;
        int32_t rx = 0, ry = 0, rw = 0, rh = 0;
    } cases[] = {
        {-10, 0, 100, 50, 0, 0, 0, 90, 50},
        {kCenter, kCenter, 100, 50, 0, 270, 215, 100, 50},
        {600, 470, 100, 50, 0, 600, 470, 100, 50}, // the far sides stay
        {-100, 0, 100, 50, KV_ERR_WRONG_USAGE},
        {0, 0, 0, 50, KV_ERR_WRONG_USAGE},
        {0, 0, 10, -1, KV_ERR_WRONG_USAGE},
    };
    std::vector<int> lines;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Regions are numbered from 1, one above the index, and the second loop looks them up by
        // the same rule.
        lines.push_back(s.call("CreateClipRegion",
                               {N(double(i + 1)), N(kBox), N(c.x), N(c.y), N(c.width), N(c.height)}));
    }
    const int unknown = s.call("CreateClipRegion", {N(20), N(3), N(0), N(0)});
    ASSERT_EQ(play(s), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(error_at(lines[i]), c.code);
        kvClipRegion* r = region(int32_t(i + 1));
        // A refused region must not be left in the list under its number.
        if (c.code) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->x, c.rx);
        EXPECT_EQ(r->y, c.ry);
        EXPECT_EQ(r->width, c.rw);
        EXPECT_EQ(r->height, c.rh);
    }
    EXPECT_EQ(error_at(unknown), KV_ERR_WRONG_USAGE);
    // Brush 1 is solid and has no mask, so there is no shape to take from it.
    EXPECT_EQ(call("CreateClipRegion", {N(9), N(kShape), N(1), N(0), N(0)}),
              KV_ERR_BRUSH_WITHOUT_MASK);
}

TEST_F(PointersAndClips, AShapedRegionKeepsTheCutPartOfTheMask) {
    write_ppm("shape.ppm", 16, 8, [](int x, int) { return x < 8 ? kRed : 0xFF00FFu; });
    ASSERT_EQ(shell("pnmtopng shape.ppm > shape.png 2>/dev/null"), 0);
    Script s = display(64, 64);
    s.call("LoadBrush", {N(2), S(path("shape.png")), N(0xFF00FF)});
    s.call("CreateClipRegion", {N(1), N(kShape), N(2), N(-4), N(0)});
    ASSERT_EQ(play(s), 0);
    kvClipRegion* r = region(1);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->shape, nullptr);
    // Four of the brush's 16 columns lie left of the edge and are cut: 16 - 4 = 12.
    EXPECT_EQ(r->width, 12);
    // Columns 4..7 of the brush were set, 8..15 clear: now 0..3 and 4..11.
    EXPECT_EQ(r->shape->planes[0][0], 0xF0);
    // Only the high four bits are compared: they are columns 8 to 11, the last of the region. The
    // low four lie beyond its width of 12.
    EXPECT_EQ(r->shape->planes[0][1] & 0xF0, 0x00);
}

TEST_F(PointersAndClips, SetClipRegionMovesTheMarginsAndChecksTheSize) {
    Script s = display();
    s.call("CreateClipRegion", {N(1), N(kBox), N(100), N(50), N(200), N(100)});
    s.call("CreateClipRegion", {N(2), N(kBox), N(600), N(0), N(100), N(50)});
    // Region 2 covers columns 600 to 699 of a display 640 wide. Creating it is allowed; the size
    // is checked only here, when it is set.
    const int beyond = s.call("SetClipRegion", {N(2)});
    s.call("SetClipRegion", {N(1)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(beyond), KV_ERR_CLIP_REGION_SIZE);
    ASSERT_EQ(g_current_bgpic->clip, region(1));
    // Starting at -1 shows up an attribute that was not filled in, since 0 is an expected value.
    int32_t cursor_x = -1, cursor_y = -1, left = -1, right = -1;
    auto margins = [&] {
        rt_get_attributes(L, {{TAG_TEXT_CURSOR_X, &cursor_x},
                              {TAG_TEXT_CURSOR_Y, &cursor_y},
                              {TAG_MARGIN_LEFT, &left},
                              {TAG_MARGIN_RIGHT, &right}});
    };
    margins();
    EXPECT_EQ(cursor_x, 100);
    EXPECT_EQ(cursor_y, 0);
    EXPECT_EQ(left, 100);
    // The right margin is the last column inside the region: 100 + 200 - 1 = 299. The cursor moves
    // to the left margin, but its y stays 0 although the region starts at row 50.
    EXPECT_EQ(right, 299);
    EXPECT_EQ(call("GetAttribute", {N(kClipRegion), N(1), N(7)}), 0);
    EXPECT_EQ(num(1), 100);
    // Number 0 stands for no region: the clip is taken away and the margins return to the full
    // width, 0 to 639.
    ASSERT_EQ(call("SetClipRegion", {N(0)}), 0);
    EXPECT_EQ(g_current_bgpic->clip, nullptr);
    margins();
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 639);
    EXPECT_EQ(call("SetClipRegion", {N(3)}), KV_ERR_CLIP_REGION_NOT_FOUND);
    // The flag is set directly and put back afterwards. Region 1 still exists and fits, so the
    // refusal can come only from the layers.
    g_output_state.layers_enabled = 1;
    EXPECT_EQ(call("SetClipRegion", {N(1)}), KV_ERR_LAYERS_MUST_BE_OFF);
    g_output_state.layers_enabled = 0;
}

TEST_F(PointersAndClips, AFreedRegionIsForgottenEverywhere) {
    Script s = display();
    s.call("CreateClipRegion", {N(1), N(kBox), N(0), N(0), N(100), N(100)});
    s.call("SetClipRegion", {N(1)});
    s.call("CreateSprite", {N(1), N(kBrush), N(1)});
    // The sprite covers 90 to 121 in both directions and so straddles the region's edge at 100. It
    // is shown while the region is set and keeps its own pointer to it.
    s.call("DisplaySprite", {N(1), N(90), N(90)});
    // With 200 x 200 pixels the selected brush is large enough for the 100 x 100 region to pass
    // the size check.
    s.call("CreateBrush", {N(2), N(200), N(200)});
    s.call("SelectBrush", {N(2)});
    s.call("SetClipRegion", {N(1)});
    ASSERT_EQ(play(s), 0);
    // The script ends with the brush still selected, so the current picture is the brush's and not
    // the display's. Region 1 is now referred to from three places: this selection, the display's
    // picture and the sprite. Freeing it has to clear all three, or one would point to freed
    // memory.
    kvBGPic* selection = g_current_bgpic;
    ASSERT_NE(selection, g_output_state.display_bgpic);
    ASSERT_EQ(selection->clip, region(1));
    ASSERT_EQ(g_output_state.display_bgpic->sprites->clip, region(1));
    // Only the part inside the region shows.
    EXPECT_EQ(window_pixel(95, 95), kRed);
    EXPECT_EQ(window_pixel(105, 105), 0u);
    ASSERT_EQ(call("FreeClipRegion", {N(1)}), 0);
    EXPECT_EQ(selection->clip, nullptr);
    EXPECT_EQ(g_output_state.display_bgpic->clip, nullptr);
    EXPECT_EQ(g_output_state.display_bgpic->sprites->clip, nullptr);
    // The sprite is redrawn whole.
    EXPECT_EQ(window_pixel(105, 105), kRed);
    EXPECT_EQ(call("FreeClipRegion", {N(1)}), KV_ERR_CLIP_REGION_NOT_FOUND);
}

} // namespace
