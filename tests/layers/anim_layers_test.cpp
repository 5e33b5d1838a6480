// Anim layers through move lists: #NEXTFRAME2 in the first pass and
// #NEXTFRAME matched in the second may put a new layer record in place of
// the old one; the list goes on with the record now at that place, and the
// layer shows the frame asked for.
#include "tests/layers/layers_fixture.h"

#include "graphics/graphics_library/graphics_library.h"
#include "runtime/error_codes.h"
#include "tests/platform/anim/anim_writer.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kBrush = 3, kNextFrame = 29, kNextFrame2 = 34;
const std::vector<uint32_t> kPalette = {0xFF00FF, 0xFF0000, 0x00FF00, 0xFFFF00,
                                        0x00FFFF, 0x808080, 0x404040, 0xFFFFFF};

class AnimLayers : public LayersTest {
  protected:
    // Four 16 x 8 frames: frame f has a bar of pen f + 1 at x = 4f .. 4f + 3.
    void load_bars() {
        kvTestAnim a;
        a.width = 16;
        a.height = 8;
        a.planes = 3;
        a.palette = kPalette;
        for (int32_t f = 0; f < 4; ++f) {
            std::vector<uint8_t> pens(16 * 8, 0);
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 4 * f; x < 4 * f + 4; ++x)
                    pens[size_t(y) * 16 + x] = uint8_t(f + 1);
            a.frames.push_back(pens);
        }
        std::ofstream(path("bars.anim"), std::ios::binary) << anim_file(a);
        ASSERT_EQ(call("LoadAnim", {N(1), S(path("bars.anim"))}), 0);
    }
    // The 0-based frame the anim layer at the position holds, checked
    // against the window: that frame's bar is drawn at the layer's place.
    void expect_frame(int32_t position, int32_t index, int32_t at_x) {
        const kvLayer* l = layer(position);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->kind, KV_LAYER_ANIM);
        EXPECT_EQ(l->original->part_x, index);
        EXPECT_EQ(window_pixel(at_x + 4 * index + 1, 4), kPalette[size_t(index) + 1]) << index;
    }
};

TEST_F(AnimLayers, FrameOperationsOfMoveLists) {
    open_display(64, 16, kBlue);
    load_bars();
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayAnimFrame", {N(1), N(0), N(0), N(1)}), 0);
    ASSERT_EQ(count(), 1);
    expect_frame(1, 0, 0);

    // One #NEXTFRAME2 to frame 3.
    ASSERT_EQ(call("AddMove", {N(1), N(kNextFrame2), N(1), N(0), N(0), N(3)}), 0);
    ASSERT_EQ(call("DoMove", {N(1)}), 0);
    ASSERT_EQ(count(), 1);
    expect_frame(1, 2, 0);

    // Two on the same layer (next, then next again: past the last frame to
    // the first) and a brush added on top.
    ASSERT_EQ(call("AddMove", {N(2), N(kNextFrame2), N(1), N(0), N(0), N(0)}), 0);
    ASSERT_EQ(call("AddMove", {N(2), N(kNextFrame2), N(1), N(0), N(0), N(0)}), 0);
    ASSERT_EQ(call("AddMove", {N(2), N(kBrush), N(1), N(40), N(0)}), 0);
    ASSERT_EQ(call("DoMove", {N(2)}), 0);
    ASSERT_EQ(count(), 2);
    expect_frame(1, 0, 0);
    EXPECT_EQ(layer(2)->kind, KV_LAYER_BRUSH);
    EXPECT_EQ(window_pixel(41, 1), kRed);

    // #NEXTFRAME finds the anim's layer in the second pass and moves it.
    ASSERT_EQ(call("AddMove", {N(3), N(kNextFrame), N(1), N(20), N(0), N(2)}), 0);
    ASSERT_EQ(call("DoMove", {N(3)}), 0);
    ASSERT_EQ(count(), 2);
    expect_frame(1, 1, 20);
    EXPECT_EQ(window_pixel(1, 4), kBlue);

    // #NEXTFRAME2 wants an anim layer and a frame the anim has.
    ASSERT_EQ(call("AddMove", {N(4), N(kNextFrame2), N(2), N(0), N(0), N(0)}), 0);
    EXPECT_EQ(call("DoMove", {N(4)}), KV_ERR_WRONG_USAGE);
    ASSERT_EQ(call("AddMove", {N(5), N(kNextFrame2), N(1), N(0), N(0), N(9)}), 0);
    EXPECT_EQ(call("DoMove", {N(5)}), KV_ERR_ANIM_FRAME_RANGE);
    expect_frame(1, 1, 20);
}

// GetAttribute of #LAYER reads the layer at a number or a name: its place,
// size, kind, visibility and, for anim layers, the frames.
TEST_F(AnimLayers, GetAttributeOfLayers) {
    constexpr double kLayer = 22;
    open_display(64, 16, kBlue);
    load_bars();
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(5), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(7), N(2)}), 0);
    ASSERT_EQ(call("DisplayAnimFrame", {N(1), N(20), N(0), N(3)}), 0);
    ASSERT_EQ(call("SetLayerName", {N(2), S("bars")}), 0);
    ASSERT_EQ(call("HideLayer", {N(1)}), 0);
    const auto attribute = [&](const Arg& layer, int32_t which) {
        EXPECT_EQ(call("GetAttribute", {N(kLayer), layer, N(which)}), 0) << which;
        return num(1);
    };
    struct Case {
        int32_t layer, attribute;
        double value;
    };
    const Case cases[] = {
        {1, GFX_ATTR_X, 7},         {1, GFX_ATTR_Y, 2},
        {1, GFX_ATTR_WIDTH, 4},     {1, GFX_ATTR_HEIGHT, 5},
        {1, GFX_ATTR_TYPE, KV_LAYER_BRUSH}, {1, GFX_ATTR_VISIBLE, 0},
        {2, GFX_ATTR_TYPE, KV_LAYER_ANIM},  {2, GFX_ATTR_VISIBLE, 1},
        {2, GFX_ATTR_FRAMES, 4},    {2, GFX_ATTR_CURRENT_FRAME, 3},
        {2, GFX_ATTR_LAYER_ID, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(attribute(N(c.layer), c.attribute), c.value) << c.layer << " " << c.attribute;
    EXPECT_EQ(attribute(S("BARS"), GFX_ATTR_X), 20);
    EXPECT_EQ(call("GetAttribute", {N(kLayer), N(1), N(GFX_ATTR_FRAMES)}),
              KV_ERR_NOT_AN_ANIM_LAYER);
    EXPECT_EQ(call("GetAttribute", {N(kLayer), N(3), N(GFX_ATTR_X)}), KV_ERR_LAYER_RANGE);
    EXPECT_EQ(call("GetAttribute", {N(kLayer), S("none"), N(GFX_ATTR_X)}), KV_ERR_LAYER_RANGE);
    ASSERT_EQ(call("DisableLayers"), 0);
    EXPECT_EQ(call("GetAttribute", {N(kLayer), N(1), N(GFX_ATTR_X)}), KV_ERR_LAYERS_REQUIRED);
}

} // namespace
