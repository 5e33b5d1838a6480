// Sprites: made from brushes, text objects, other sprites and picture
// files (cut into frames), shown above the display without touching its
// picture, moved, stepped through their frames, changed and freed; the
// rectangles each change presents in the window; and the refusals.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/output_state.h"
#include "graphics/sprite/sprite.h"
#include "platform/amigaos4/os_display.h"
#include "platform/host/host_video.h"
#include "runtime/error_codes.h"
#include "tests/platform/anim/anim_writer.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// The first four are the kinds that CreateSprite takes as its second argument. kKeepAspect stands
// for a side in ScaleSprite that is worked out from the other one: a 12 x 4 frame scaled to a
// width of 24 gets the height 8.
constexpr double kBrush = 3, kAnim = 4, kTextObject = 8, kSprite = 32, kKeepAspect = 100000;
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kGrey = 0x404040;

// The rectangles presented in the display window, in display coordinates.
struct Presented {
    // The defaulted comparison lets whole vectors of rectangles be checked with EXPECT_EQ, so
    // their number and order are tested too.
    int32_t x, y, width, height;
    bool operator==(const Presented&) const = default;
};
// Shared between record, which appends, and the fixture, which clears it before each test and
// before each command measured by presents.
std::vector<Presented> g_presented;

// Observer of what the host video presents. Rectangles of other windows are dropped, and the
// borders are subtracted, because the rectangles arrive in window coordinates while the tests
// think in display coordinates.
void record(const hostWindow* window, const hostRect& r) {
    if (window == g_window)
        g_presented.push_back(
            {r.x - window->border_left, r.y - window->border_top, r.width, r.height});
}

// Gives null when no sprite has the number, which the tests use to prove that one is gone. The
// sprite is not the caller's to free, and the pointer is stale once a command frees the sprite.
kvSprite* sprite_of(int32_t number) {
    kvSprite* s = nullptr;
    gfx_find_sprite({number, nullptr}, &s, 0);
    return s;
}

// Runs a script to set up sprites, then sends further commands to the live display. Each result is
// checked in up to three places: the pixels in the window, the display's own bitmap, and the
// rectangles that record collected.
class Sprites : public GraphicsTest {
  protected:
    // The list is emptied before the observer goes in, so rectangles from an earlier test do not
    // count.
    void SetUp() override {
        GraphicsTest::SetUp();
        g_presented.clear();
        host_video_observe_damage(record);
    }
    // The observer goes first, so nothing presented while the base class tears down reaches
    // record.
    void TearDown() override {
        host_video_observe_damage(nullptr);
        GraphicsTest::TearDown();
    }
    // A 32 x 32 grey display with a red 4 x 4 brush 1.
    Script display(std::vector<std::string> extra = {}) {
        // Directives passed by a test come after these two. CreateBrush is the script's first
        // command, so commands that the test adds can already use brush 1.
        std::vector<std::string> d = {".display size 32 32", ".display background $404040"};
        d.insert(d.end(), extra.begin(), extra.end());
        Script s(d);
        s.call("CreateBrush", {N(1), N(4), N(4), N(kRed)});
        return s;
    }
    // What the live display presents for one command.
    std::vector<Presented> presents(const std::string& command, const std::vector<Arg>& args,
                                    int* code = nullptr) {
        // Clearing here leaves the rectangles of this one command in the result, whatever was
        // drawn before it.
        g_presented.clear();
        const int c = call(command, args);
        if (code) *code = c;
        return g_presented;
    }
    std::string png(const std::string& name, int w, int h,
                    const std::function<uint32_t(int, int)>& c) {
        // The files are named relative to the directory the shell works in, while the result is
        // the full path for use in a script. A failed conversion is an EXPECT, since ASSERT cannot
        // be used in a function that returns a value.
        write_ppm(name + ".ppm", w, h, c);
        EXPECT_EQ(shell("pnmtopng " + name + ".ppm > " + name + ".png 2>/dev/null"), 0);
        return path(name + ".png");
    }
};

TEST_F(Sprites, ASpriteFloatsAboveTheDisplayAndMovesByItsRectangles) {
    Script s = display();
    s.call("CreateSprite", {N(1), N(kBrush), N(1)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(presents("DisplaySprite", {N(1), N(10), N(10)}),
              (std::vector<Presented>{{10, 10, 4, 4}}));
    // The loop covers one pixel more than the sprite on each side, so a sprite drawn too large or
    // one pixel off is noticed as well.
    for (int y = 9; y <= 14; ++y)
        for (int x = 9; x <= 14; ++x) {
            const bool inside = x >= 10 && x <= 13 && y >= 10 && y <= 13;
            EXPECT_EQ(window_pixel(x, y), inside ? kRed : kGrey) << x << "," << y;
        }
    // The display's own picture never has the sprite.
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 10, 10), kGrey);
    // A step of one pixel: one rectangle a pixel wider than the sprite.
    EXPECT_EQ(presents("DisplaySprite", {N(1), N(11), N(10)}),
              (std::vector<Presented>{{10, 10, 5, 4}}));
    // Column 10 was uncovered by the step and has to show the background again, while (14, 13) is
    // the far corner of the sprite at its new place.
    EXPECT_EQ(window_pixel(10, 10), kGrey);
    EXPECT_EQ(window_pixel(14, 13), kRed);
    // Far away: the old and the new rectangle.
    EXPECT_EQ(presents("DisplaySprite", {N(1), N(24), N(2)}),
              (std::vector<Presented>{{11, 10, 4, 4}, {24, 2, 4, 4}}));
    // The same place and the only frame again: nothing happens.
    EXPECT_TRUE(presents("DisplaySprite", {N(1), N(24), N(2)}).empty());
    // Special coordinates resolve against the sprite's size.
    EXPECT_EQ(presents("DisplaySprite", {N(1), N(-100000), N(-100000)}),
              (std::vector<Presented>{{24, 2, 4, 4}, {14, 14, 4, 4}}));
    // The centre for a 4 pixel sprite on the 32 pixel display is (32 - 4) / 2 = 14. Removing the
    // sprite presents just that rectangle, with the background back in it.
    EXPECT_EQ(presents("RemoveSprite", {N(1)}), (std::vector<Presented>{{14, 14, 4, 4}}));
    EXPECT_EQ(window_pixel(15, 15), kGrey);
}

// Cells of 4 x 4 pixels in three colours, left to right.
uint32_t cell_colour(int x, int) {
    // Columns 0 to 3 are red, 4 to 7 green and 8 to 11 blue; y plays no part. Tests also call the
    // function with x = 4 * i to get the colour expected of frame i, counted from 0.
    static const uint32_t colours[] = {kRed, kGreen, kBlue};
    return colours[(x / 4) % 3];
}

TEST_F(Sprites, FrameZeroStepsThroughTheFramesAndWrapsAround) {
    const std::string cells = png("cells", 12, 4, cell_colour);
    Script s = display();
    s.call("LoadBrush", {N(2), S(cells)});
    // The 12 x 4 picture is cut into cells of 4 x 4, three frames with three to a row. Sprite 3
    // below names no cell size and has one frame.
    s.call("CreateSprite", {N(2), N(kBrush), N(2), N(4), N(4), N(3), N(3), N(0), N(0)});
    s.call("CreateSprite", {N(3), N(kBrush), N(1)});
    ASSERT_EQ(play(s), 0);
    // The first showing with frame 0 gives the first frame, and each later one goes a frame
    // further. After blue, the last of the three, the fourth call is back at red.
    for (uint32_t expected : {kRed, kGreen, kBlue, kRed}) {
        ASSERT_EQ(call("DisplaySprite", {N(2), N(0), N(0), N(0)}), 0);
        EXPECT_EQ(window_pixel(1, 1), expected);
    }
    // Frames given by number count from 1, so 3 is the last one, blue. That makes 4 too large for
    // three frames, and -1 is refused as well.
    ASSERT_EQ(call("DisplaySprite", {N(2), N(0), N(0), N(3)}), 0);
    EXPECT_EQ(window_pixel(1, 1), kBlue);
    EXPECT_EQ(call("DisplaySprite", {N(2), N(0), N(0), N(4)}), KV_ERR_ANIM_FRAME_RANGE);
    EXPECT_EQ(call("DisplaySprite", {N(2), N(0), N(0), N(-1)}), KV_ERR_ANIM_FRAME_RANGE);
    // A frame change in place presents only the sprite's rectangle.
    EXPECT_EQ(presents("DisplaySprite", {N(2), N(0), N(0), N(1)}),
              (std::vector<Presented>{{0, 0, 4, 4}}));
    // A one-frame sprite shown again with frame 0 stays as it is.
    ASSERT_EQ(call("DisplaySprite", {N(3), N(20), N(20)}), 0);
    // With a single frame, stepping ends at the frame already shown, and the place is the same
    // too, so nothing has to be presented.
    EXPECT_TRUE(presents("DisplaySprite", {N(3), N(20), N(20), N(0)}).empty());
    // Later instances lie over earlier ones.
    ASSERT_EQ(call("DisplaySprite", {N(3), N(2), N(2)}), 0);
    EXPECT_EQ(window_pixel(3, 3), kRed);
    // Sprite 2 turns green here, but sprite 3 covers (2, 2) to (5, 5) and is red. That (3, 3)
    // stays red shows that a frame change does not lift a sprite above later ones. Before this
    // step both were red there, so the earlier check alone could not tell them apart.
    ASSERT_EQ(call("DisplaySprite", {N(2), N(0), N(0), N(2)}), 0);
    EXPECT_EQ(window_pixel(3, 3), kRed);
}

TEST_F(Sprites, LoadSpriteCutsFramesRowByRow) {
    // 64 x 96: six cells of 32 x 32, each its own colour.
    auto cell = [](int x, int y) { return uint32_t(0x102030 * (1 + x / 32 + 2 * (y / 32))); };
    // The factor in cell is 1 for the first cell and grows by 1 to the right and by 2 downwards,
    // up to 6 for the last, so a frame cut from the wrong cell shows a wrong colour.
    const std::string tall = png("tall", 64, 96, cell);
    const std::string short_one = png("short", 64, 95, cell);
    Script s({".display size 64 64"});
    // s.call returns the place of the command in the script. error_at turns it into that command's
    // error code after play, so one script can hold loads that work and loads that are refused.
    const int cut = s.call("LoadSprite", {N(1), S(tall),
                                          T({{"width", N(32)}, {"height", N(32)},
                                             {"frames", N(5)}, {"fpr", N(2)}})});
    // Five frames with two to a row need three rows of cells, 3 * 32 = 96 lines. The picture has
    // 95, one too few for frame 5.
    const int too_short = s.call("LoadSprite", {N(2), S(short_one),
                                                T({{"width", N(32)}, {"height", N(32)},
                                                   {"frames", N(5)}, {"fpr", N(2)}})});
    const int whole = s.call("LoadSprite", {N(3), S(tall), T({{"frames", N(5)}})});
    const int negative = s.call("LoadSprite", {N(4), S(tall),
                                               T({{"width", N(32)}, {"height", N(32)},
                                                  {"x", N(-1)}})});
    // Transparency asks for a mask and loadalpha for an alpha channel, and a sprite cannot have
    // both.
    const int both = s.call("LoadSprite", {N(6), S(tall),
                                           T({{"transparency", N(0)}, {"loadalpha", N(1)}})});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(cut), 0);
    EXPECT_EQ(error_at(too_short), KV_ERR_BRUSH_SIZE_MISMATCH);
    EXPECT_EQ(error_at(whole), 0);
    EXPECT_EQ(error_at(negative), KV_ERR_NEGATIVE_COORDINATES);
    EXPECT_EQ(error_at(both), KV_ERR_MASK_AND_ALPHA);
    kvSprite* sprite = sprite_of(1);
    ASSERT_NE(sprite, nullptr);
    ASSERT_EQ(sprite->frames, 5);
    EXPECT_EQ(sprite->width, 32);
    // Frame i is the cell at column i mod 2, row i div 2.
    const int corners[5][2] = {{0, 0}, {32, 0}, {0, 32}, {32, 32}, {0, 64}};
    // Each cell is sampled at its pixel (5, 5), so the colour identifies the cell that the frame
    // was cut from.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bitmap_pixel(sprite->bitmaps[i], 5, 5), cell(corners[i][0], corners[i][1]))
            << "frame " << i + 1;
    // A refused load must leave no sprite behind under its number.
    EXPECT_EQ(sprite_of(2), nullptr);
    ASSERT_NE(sprite_of(3), nullptr);
    EXPECT_EQ(sprite_of(3)->frames, 1); // without a frame size the whole picture
    EXPECT_EQ(sprite_of(3)->height, 96);
    // The options have to be a table; a plain number in their place is an error.
    EXPECT_EQ(call("LoadSprite", {N(5), S(tall), N(7)}), KV_ERR_TABLE_ARGUMENT);
}

TEST_F(Sprites, TheDisplayCommandsRefuseOtherOutputsAndLayers) {
    Script s = display();
    s.call("CreateSprite", {N(1), N(kBrush), N(1)});
    ASSERT_EQ(play(s), 0);
    // Pairs each selecting command with the error that the sprite commands must then raise.
    struct Case {
        const char* select;
        int32_t code;
    } cases[] = {
        {"SelectBrush", KV_ERR_SELECT_BRUSH_ACTIVE},
        {"SelectMask", KV_ERR_SELECT_MASK_ACTIVE},
        {"SelectAlphaChannel", KV_ERR_SELECT_ALPHA_ACTIVE},
    };
    // The selection is ended in each round, so the next round meets its own output and not the one
    // before.
    for (const Case& c : cases) {
        ASSERT_EQ(call(c.select, {N(1)}), 0) << c.select;
        EXPECT_EQ(call("DisplaySprite", {N(1), N(0), N(0)}), c.code) << c.select;
        EXPECT_EQ(call("RemoveSprites"), c.code) << c.select;
        ASSERT_EQ(call("EndSelect"), 0);
    }
    // A selected BGPic (which needs layers) is refused before the layers.
    g_output_state.layers_enabled = 1;
    ASSERT_EQ(call("SelectBGPic", {N(1)}), 0);
    EXPECT_EQ(call("RemoveSprite", {N(1)}), KV_ERR_SELECT_BGPIC_ACTIVE);
    ASSERT_EQ(call("EndSelect"), 0);
    EXPECT_EQ(call("DisplaySprite", {N(1), N(0), N(0)}), KV_ERR_LAYERS_MUST_BE_OFF);
    // Layers have to be off again here, or the last two calls would raise the layers error instead
    // of their own.
    g_output_state.layers_enabled = 0;
    // None of the refused calls may have left an instance on the BGPic.
    EXPECT_EQ(g_current_bgpic->sprites, nullptr);
    // Unknown and hidden sprites.
    EXPECT_EQ(call("DisplaySprite", {N(9), N(0), N(0)}), KV_ERR_SPRITE_NOT_FOUND);
    // Sprite 1 exists but was not shown, which is a different error from that of sprite 9, which
    // does not exist.
    EXPECT_EQ(call("RemoveSprite", {N(1)}), KV_ERR_SPRITE_NOT_ON_SCREEN);
}

TEST_F(Sprites, LinkedSpritesShareTheirOwnersFrames) {
    Script s = display();
    s.call("CreateSprite", {N(1), N(kBrush), N(1)});
    s.call("CreateSprite", {N(2), N(kSprite), N(1)});
    s.call("CreateSprite", {N(3), N(kSprite), N(2)}); // linked to 1, not to 2
    // A linked sprite takes its owner's frames as they are, so a frame size after the sprite
    // number is one argument too many.
    const int extra = s.call("CreateSprite", {N(4), N(kSprite), N(1), N(4)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(extra), KV_ERR_TOO_MANY_ARGUMENTS);
    EXPECT_EQ(sprite_of(3)->owner, sprite_of(1));
    // The frames belong to sprite 1. Changing them through a link would change each sprite that
    // shares them, so scaling and flipping are refused for the link.
    EXPECT_EQ(call("ScaleSprite", {N(2), N(8), N(8)}), KV_ERR_MODIFY_LINKED_SPRITE);
    EXPECT_EQ(call("FlipSprite", {N(2), N(1)}), KV_ERR_MODIFY_LINKED_SPRITE);
    EXPECT_EQ(call("CopySprite", {N(1), N(1)}), KV_ERR_WRONG_USAGE);
    // A copy of a linked sprite has frames of its own.
    ASSERT_EQ(call("CopySprite", {N(2), N(5)}), 0);
    // No owner and a different bitmap: the copy does not depend on sprite 1, which matters when
    // sprite 1 is freed further down.
    EXPECT_EQ(sprite_of(5)->owner, nullptr);
    EXPECT_NE(sprite_of(5)->bitmaps[0], sprite_of(1)->bitmaps[0]);
    // Scaling the owner gives the linked sprites the new frames and size;
    // the one on screen is redrawn at it.
    ASSERT_EQ(call("DisplaySprite", {N(3), N(0), N(0)}), 0);
    // 200% of 4 is 8, and the kept aspect gives 8 for the height as well.
    ASSERT_EQ(call("ScaleSprite", {N(1), S("200%"), N(kKeepAspect)}), 0);
    EXPECT_EQ(sprite_of(3)->width, 8);
    EXPECT_EQ(sprite_of(3)->bitmaps[0], sprite_of(1)->bitmaps[0]);
    // (7, 7) lies outside the old 4 x 4 size, so it is red only if the shown link was redrawn at 8
    // x 8.
    EXPECT_EQ(window_pixel(7, 7), kRed);
    // Sprite 3 is linked and on screen at once. The error names the showing, so that check comes
    // before the one for links.
    EXPECT_EQ(call("ScaleSprite", {N(3), N(1), N(1)}), KV_ERR_MODIFY_SHOWN_SPRITE);
    // Copying over a sprite that the source is linked to: the source went
    // with it, so there is nothing left to copy.
    EXPECT_EQ(call("CopySprite", {N(3), N(1)}), KV_ERR_SPRITE_NOT_FOUND);
    EXPECT_EQ(sprite_of(1), nullptr);
    EXPECT_EQ(sprite_of(2), nullptr);
    EXPECT_EQ(sprite_of(3), nullptr);
    EXPECT_EQ(g_current_bgpic->sprites, nullptr);
    EXPECT_EQ(window_pixel(7, 7), kGrey);
    // Sprite 5 was copied from a link before the owner went, and survives because its frames are
    // its own.
    EXPECT_NE(sprite_of(5), nullptr);
}

TEST_F(Sprites, FreeingAnOwnerFreesItsLinksAndTheirInstances) {
    Script s = display();
    s.call("CreateSprite", {N(1), N(kBrush), N(1)});
    s.call("CreateSprite", {N(2), N(kSprite), N(1)});
    // The instance on screen belongs to the link, not to sprite 1. Freeing sprite 1 has to reach
    // it through two steps: from the owner to the link, and from the link to its instance.
    s.call("DisplaySprite", {N(2), N(8), N(8)});
    s.call("FreeSprite", {N(1)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(sprite_of(2), nullptr);
    EXPECT_EQ(g_current_bgpic->sprites, nullptr);
    EXPECT_EQ(window_pixel(9, 9), kGrey);
    // Sprite 2 went with its owner, so a script that frees it afterwards gets an error.
    EXPECT_EQ(call("FreeSprite", {N(2)}), KV_ERR_SPRITE_NOT_FOUND);
}

TEST_F(Sprites, RemoveSpritesKeepsTheirImagesOnlyWhenAsked) {
    Script s = display();
    s.call("CreateSprite", {N(1), N(kBrush), N(1)});
    s.call("CreateSprite", {N(2), N(kBrush), N(1)});
    s.call("DisplaySprite", {N(1), N(2), N(2)});
    s.call("DisplaySprite", {N(2), N(20), N(20)});
    ASSERT_EQ(play(s), 0);
    // One rectangle for each sprite, in the order in which they were shown.
    EXPECT_EQ(presents("RemoveSprites", {}),
              (std::vector<Presented>{{2, 2, 4, 4}, {20, 20, 4, 4}}));
    EXPECT_EQ(window_pixel(3, 3), kGrey);
    ASSERT_EQ(call("DisplaySprite", {N(1), N(2), N(2)}), 0);
    // With 1 as the argument the instances go but their images are painted into the display's
    // picture. The bitmap check below proves it, as a sprite that is merely shown leaves that
    // bitmap untouched.
    ASSERT_EQ(call("RemoveSprites", {N(1)}), 0);
    EXPECT_EQ(g_current_bgpic->sprites, nullptr);
    EXPECT_EQ(window_pixel(3, 3), kRed);
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 3, 3), kRed);
}

TEST_F(Sprites, ScaleAndFlipChangeEveryFrame) {
    const std::string cells = png("cells", 12, 4, cell_colour);
    Script s = display();
    s.call("LoadBrush", {N(2), S(cells)});
    // No cell size is given, so the whole 12 x 4 brush becomes one frame.
    s.call("CreateSprite", {N(1), N(kBrush), N(2)});
    // With both sides to be worked out from the other there is nothing to start from. This call
    // and the next fail without changing the sprite, which the final size of 24 x 8 relies on.
    const int both_keep = s.call("ScaleSprite", {N(1), N(kKeepAspect), N(kKeepAspect)});
    const int zero = s.call("ScaleSprite", {N(1), N(0), N(4)});
    s.call("ScaleSprite", {N(1), N(24), N(kKeepAspect)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(both_keep), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(zero), KV_ERR_SIZE_NOT_POSITIVE);
    kvSprite* sprite = sprite_of(1);
    ASSERT_EQ(sprite->width, 24);
    EXPECT_EQ(sprite->height, 8);
    EXPECT_EQ(bitmap_pixel(sprite->bitmaps[0], 1, 1), kRed);
    // Doubled, each colour is 8 columns wide: red 0 to 7, green 8 to 15, blue 16 to 23. The flip
    // swaps left and right, so blue reaches column 1 and red column 22.
    ASSERT_EQ(call("FlipSprite", {N(1), N(1)}), 0);
    EXPECT_EQ(bitmap_pixel(sprite->bitmaps[0], 1, 1), kBlue);
    EXPECT_EQ(bitmap_pixel(sprite->bitmaps[0], 22, 1), kRed);
}

TEST_F(Sprites, AutomaticIdsAndTextObjects) {
    Script s = display();
    // A Nil number asks for an automatic id, which is kept in the global "auto" for the next
    // command to use.
    s.call("CreateSprite", {Nil(), N(kBrush), N(1)}, "auto");
    s.call("DisplaySprite", {G("auto"), N(4), N(4)});
    s.call("CreateTextObject", {N(1), S("Hi")});
    s.call("CreateSprite", {N(7), N(kTextObject), N(1)});
    const int missing = s.call("CreateSprite", {N(8), N(kTextObject), N(2)});
    // 5 is not one of the kinds that CreateSprite knows, so the call is refused whatever brush 1
    // is.
    const int unknown_kind = s.call("CreateSprite", {N(9), N(5), N(1)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(window_pixel(5, 5), kRed);
    EXPECT_EQ(error_at(missing), KV_ERR_TEXT_OBJECT_NOT_FOUND);
    EXPECT_EQ(error_at(unknown_kind), KV_ERR_WRONG_USAGE);
    ASSERT_NE(sprite_of(7), nullptr);
    // The width depends on the font, so it just has to be positive.
    EXPECT_GT(sprite_of(7)->width, 0);
    // A sprite of the number 0 is not the automatic one.
    EXPECT_EQ(call("DisplaySprite", {N(0), N(0), N(0)}), KV_ERR_SPRITE_NOT_FOUND);
}

// Every frame of an anim, in memory or read from disk, becomes a frame of
// the sprite's own.
TEST_F(Sprites, AnimsGiveEveryFrame) {
    kvTestAnim a;
    a.width = a.height = 4;
    a.planes = 2;
    a.palette = {0, kRed, kGreen, kBlue};
    // Frame 1 is filled with pen 1, frame 2 with pen 2 and frame 3 with pen 3. Through the palette
    // they are red, green and blue, the same order as the cells of the picture, so one expectation
    // serves both anims.
    for (uint8_t pen = 1; pen <= 3; ++pen)
        a.frames.push_back(std::vector<uint8_t>(16, pen));
    const std::string anim = path("three.anim");
    std::ofstream(anim, std::ios::binary) << anim_file(a);
    const std::string cells = png("cells", 12, 4, cell_colour);
    Script s = display();
    // Anim 1 keeps its frames in the file, while anim 2 is made from a brush.
    s.call("LoadAnim", {N(1), S(anim), T({{"fromdisk", N(1)}})});
    s.call("LoadBrush", {N(2), S(cells)});
    s.call("CreateAnim", {N(2), N(2), N(4), N(4), N(3), N(3)});
    s.call("CreateSprite", {N(1), N(kAnim), N(1)});
    s.call("CreateSprite", {N(2), N(kAnim), N(2)});
    // Anim 2 is freed after sprite 2 was made from it. The frames of sprite 2 are still right at
    // the end, so they must be copies.
    s.call("FreeAnim", {N(2)});
    const int missing = s.call("CreateSprite", {N(3), N(kAnim), N(2)});
    // Both refused calls use the number 3, which stays free. The second names an existing anim but
    // adds a frame size, which applies to brushes.
    const int sized = s.call("CreateSprite", {N(3), N(kAnim), N(1), N(4)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(missing), KV_ERR_ANIM_NOT_FOUND);
    EXPECT_EQ(error_at(sized), KV_ERR_TOO_MANY_ARGUMENTS);
    for (int number : {1, 2}) {
        kvSprite* sprite = sprite_of(number);
        ASSERT_NE(sprite, nullptr);
        ASSERT_EQ(sprite->frames, 3);
        EXPECT_EQ(sprite->width, 4);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(bitmap_pixel(sprite->bitmaps[i], 1, 1), cell_colour(4 * i, 0))
                << number << " frame " << i + 1;
    }
}

TEST_F(Sprites, PreloadedSpritesBecomeBitmapsWhenTheDisplayOpens) {
    const std::string cells = png("cells", 12, 4, cell_colour);
    // The brush and the sprite are preloaded from the same picture before there is a display to
    // convert them for.
    Script s({".display size 16 16", ".preload brush 1 \"" + cells + "\"",
              ".preload sprite 2 \"" + cells + "\" width=4 height=4 frames=3 fpr=3"});
    ASSERT_EQ(play(s), 0);
    kvSprite* sprite = sprite_of(2);
    ASSERT_NE(sprite, nullptr);
    ASSERT_EQ(sprite->frames, 3);
    for (int i = 0; i < 3; ++i) {
        // A frame that still had something pending would not have been converted; each must have a
        // bitmap instead, with the colour of its own cell.
        EXPECT_EQ(sprite->pending[i], nullptr);
        ASSERT_NE(sprite->bitmaps[i], nullptr);
        EXPECT_EQ(bitmap_pixel(sprite->bitmaps[i], 2, 2), cell_colour(4 * i, 0));
    }
}

} // namespace
