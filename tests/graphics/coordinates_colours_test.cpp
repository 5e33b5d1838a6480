// Special coordinates against the current BGPic and its clip region, the
// native pixel values, and the colour commands.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "runtime/error_codes.h"

namespace {

// The two table-driven tests here call the C++ functions directly, and the third runs the commands
// through the player. Coordinate resolution takes no picture argument but depends on the global
// g_current_bgpic, so that test points the global at a local picture and puts the old one back.
// The command test needs a script played first, and then reads each result with num(1).
TEST(SpecialCoordinates, ResolveAgainstTheBGPicTheClipRegionOrAGivenSize) {
    kvBGPic bgpic = {};
    bgpic.unscaled_width = 640;
    bgpic.unscaled_height = 480;
    kvClipRegion clip = {};
    clip.x = 100;
    clip.width = 200;
    clip.y = 50;
    clip.height = 100;
    kvBGPic* saved = g_current_bgpic;
    // The picture lives on this stack, so the global must be restored before the test returns. The
    // checks in between are EXPECTs, which do not leave early and skip that.
    g_current_bgpic = &bgpic;
    struct Case {
        bool y_axis;
        bool clipped;
        int32_t value, object, reference, expected;
    };
    // Each special base reaches 4999 to either side: -95001 is #CENTER - (-4999), while -95000 is
    // 5000 from both neighbours and belongs to neither. With the region, #RIGHT counts from its
    // edge: 100 + 200 - 50 = 250.
    const Case cases[] = {
        {false, false, -100000, 101, 0, 269},     // (640 - 101) / 2, truncated
        {false, false, -99990, 101, 0, 279},      // with an offset
        {false, false, -95001, 0, 0, 320 + 4999}, // #CENTER + 4999
        {false, false, -95000, 0, 0, -95000},     // between two ranges: unchanged
        {false, false, -94999, 0, 0, -4999},      // #LEFT - 4999
        {false, false, -80000, 50, 0, 590},       // #RIGHT
        {false, false, -50000, 50, 0, -50},       // #LEFTOUT
        {false, false, -40000, 50, 0, 640},       // #RIGHTOUT
        {false, true, -80000, 50, 0, 250},        // #RIGHT in the region 100 / 200
        {false, true, 10, 50, 0, 10},             // ordinary values stay
        {false, true, -100000, 50, 80, 15},       // a given reference: no region
        {true, false, -90000, 10, 0, -90000},     // #LEFT is no y
        {true, false, -60000, 10, 0, 470},        // #BOTTOM
        {true, false, -30000, 10, 0, -10},        // #TOPOUT
        {true, true, -100000, 10, 0, 50 + 45},    // #CENTER in the region
        {true, true, -20000, 10, 0, 150},         // #BOTTOMOUT in the region
    };
    for (const Case& c : cases) {
        bgpic.clip = c.clipped ? &clip : nullptr;
        const int32_t got = c.y_axis ? gfx_resolve_y(c.value, c.object, c.reference)
                                     : gfx_resolve_x(c.value, c.object, c.reference);
        EXPECT_EQ(got, c.expected) << c.value << (c.y_axis ? " y" : " x");
    }
    g_current_bgpic = saved;
}

TEST(PixelValues, ColoursInEveryFormat) {
    // The top byte 0xFF of the input appears in no result. Format 0 keeps five bits a channel, so
    // 12, 34, 56 become 2, 6, 10 and pack to 0x08CA; format 4 gives green six bits, and formats 2
    // and 6 are those two with their bytes swapped.
    const struct {
        int32_t format;
        uint32_t expected;
    } cases[] = {{0, 0x08CA},    {1, 0x28C2},      {2, 0xCA08},      {3, 0xC228},   {4, 0x11AA},
                 {5, 0x51A2},    {6, 0xAA11},      {7, 0xA251},      {8, 0x123456}, {9, 0x563412},
                 {10, 0x123456}, {11, 0x56341200}, {12, 0x12345600}, {13, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(gfx_rgb_to_pixel(0xFF123456u, c.format), c.expected) << c.format;
}

using ColourCommands = GraphicsTest;

TEST_F(ColourCommands, ComputeAsTheScriptsSeeThem) {
    ASSERT_EQ(play(Script({".display size 16 16"})), 0);
    struct Case {
        const char* command;
        std::vector<Arg> args;
        double expected;
    };
    // RGB does not clamp: 256 * 65536 = 16777216. MixRGB divides by 256 and truncates, so 255 *
    // 128 / 256 gives 127, and "100%" acts as 255, which leaves 254 rather than full white.
    const Case cases[] = {
        {"RGB", {N(256), N(0), N(0)}, 16777216},
        {"RGB", {N(1), N(2), N(3)}, 0x010203},
        {"ARGB", {N(128), N(0xFF0000)}, 2164195328.0},
        {"MixRGB", {N(0x000000), N(0xFFFFFF), N(128)}, 0x7F7F7F},
        {"MixRGB", {N(0xFFFFFF), N(0x000000), N(128)}, 0x7F7F7F},
        {"MixRGB", {N(0x000000), N(0xFFFFFF), S("100%")}, 0xFEFEFE},
        {"Red", {N(0x123456)}, 0x12},
        {"Green", {N(0x123456)}, 0x34},
        {"Blue", {N(0x123456)}, 0x56},
        {"GetRealColor", {N(0x123456)}, 0x123456},
        {"GetPen", {N(3)}, 4294967295.0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call(c.command, c.args), 0) << c.command;
        ASSERT_EQ(results(), 1) << c.command;
        EXPECT_EQ(num(1), c.expected) << c.command;
    }
    // A plain ratio must lie in 0 to 255; a percentage out of range has an error of its own.
    EXPECT_EQ(call("MixRGB", {N(0), N(0xFFFFFF), N(256)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("MixRGB", {N(0), N(0xFFFFFF), N(-1)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("MixRGB", {N(0), N(0xFFFFFF), S("101%")}), KV_ERR_PERCENT_FORMAT);
}

} // namespace
