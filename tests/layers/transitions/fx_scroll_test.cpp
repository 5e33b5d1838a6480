// Scroll transitions: the brush glides in from outside the display at the
// motion engine's speeds (read back from the window frame by frame), a
// corner scroll of an object wider than high ends in place, a hide leaves
// the layer outside the display and hidden, and the speed and motion
// effect come from the transition's own arguments.
#include "tests/layers/transitions/fx_fixture.h"

#include <algorithm>
#include <vector>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

constexpr int32_t kScrollLeft = 47, kScrollNorthEast = 51, kScrollSouthEast = 52;
constexpr double kBounce = 1;
constexpr uint32_t kSolid = 0xFFFFFF; // no background pixel is white
constexpr int32_t kBx = 30, kBy = 5, kBw = 20, kBh = 10;

struct Box {
    int32_t left, top, right, bottom; // inclusive; left -1 when none shows
    bool operator==(const Box&) const = default;
};

// Where the white brush shows in the window.
Box brush_box() {
    Box b = {-1, -1, -1, -1};
    for (int32_t y = 0; y < kDisplayH; ++y)
        for (int32_t x = 0; x < kDisplayW; ++x)
            if (window_pixel(x, y) == kSolid) {
                if (b.left < 0 || x < b.left) b.left = x;
                if (b.top < 0) b.top = y;
                b.right = std::max(b.right, x);
                b.bottom = y;
            }
    return b;
}

// Whether the window shows the background and, when given, the brush at
// its place.
bool window_is(bool with_brush) {
    for (int32_t y = 0; y < kDisplayH; ++y)
        for (int32_t x = 0; x < kDisplayW; ++x) {
            const bool on = with_brush && x >= kBx && x < kBx + kBw && y >= kBy && y < kBy + kBh;
            if (window_pixel(x, y) != (on ? kSolid : background_colour(x, y))) return false;
        }
    return true;
}

class FxScroll : public FxTest {
  protected:
    void open() {
        ASSERT_EQ(open_display({},
                               [](Script& s) {
                                   s.call("CreateBrush", {N(1), N(kBw), N(kBh), N(kSolid)});
                               }),
                  0);
    }
    std::vector<Box> boxes(const std::string& command, const std::vector<Arg>& args,
                           int expected_code = 0) {
        std::vector<Box> seen;
        watch_frames([&] { seen.push_back(brush_box()); });
        EXPECT_EQ(call(command, args), expected_code) << command;
        stop_watching();
        return seen;
    }
};

TEST_F(FxScroll, ScrollLeftMovesTenPixelsAFrameFromJustOutsideToThePlace) {
    open();
    const std::vector<Box> seen =
        boxes("DisplayBrushFX", {N(1), N(kBx), N(kBy), N(kScrollLeft), N(FX_SPEED_NORMAL)});
    // From x = -20: -10, 0, 10, 20, 30 (the right edge 9 ... 49).
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].right, 9 + 10 * int32_t(i)) << i;
        EXPECT_EQ(seen[i].top, kBy) << i;
    }
    EXPECT_TRUE(window_is(true));
    // At a speed of 25: -20 + 25, then the place.
    ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
    EXPECT_EQ(boxes("DisplayBrushFX", {N(1), N(kBx), N(kBy), N(kScrollLeft), N(25)}).size(), 2u);
    EXPECT_TRUE(window_is(true));
}

TEST_F(FxScroll, CornerScrollOfAWideObjectEndsInPlace) {
    open();
    // From (64, -10) to (30, 5): x is the major axis, 4 steps of 10 (the
    // last one cut), y 15 in 4 steps.
    const std::vector<Box> seen =
        boxes("DisplayBrushFX", {N(1), N(kBx), N(kBy), N(kScrollNorthEast), N(FX_SPEED_NORMAL)});
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].left, 54);
    EXPECT_EQ(seen.back(), (Box{kBx, kBy, kBx + kBw - 1, kBy + kBh - 1}));
    EXPECT_TRUE(window_is(true));
}

TEST_F(FxScroll, HideLayerScrollsTheLayerOutAndHidesIt) {
    open();
    ASSERT_EQ(call("EnableLayers"), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(kBx), N(kBy)}), 0);
    ASSERT_TRUE(window_is(true));
    const std::vector<Box> seen =
        boxes("HideLayerFX", {N(1), N(kScrollSouthEast), N(FX_SPEED_NORMAL)});
    ASSERT_FALSE(seen.empty());
    const kvLayer* layer = layer_get_nth(g_current_bgpic, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->hidden, 1);
    EXPECT_EQ(layer->lock_count, 0);
    EXPECT_EQ(layer->transformed->x, kDisplayW);
    EXPECT_EQ(layer->transformed->y, kDisplayH);
    EXPECT_TRUE(window_is(false));
}

TEST_F(FxScroll, SpeedAndParameterAreTheMotionsOwn) {
    open();
    // A speed of 0 is refused on the first frame and draws nothing.
    EXPECT_TRUE(
        boxes("DisplayBrushFX", {N(1), N(kBx), N(kBy), N(kScrollLeft), N(0)}, KV_ERR_WRONG_USAGE)
            .empty());
    EXPECT_TRUE(window_is(false));
    // #BOUNCE swings past the place (off the display's right edge) and back.
    const std::vector<Box> seen = boxes(
        "DisplayBrushFX", {N(1), N(kBx), N(kBy), N(kScrollLeft), N(FX_SPEED_NORMAL), N(kBounce)});
    ASSERT_GT(seen.size(), 5u);
    EXPECT_EQ(seen[4].left, kBx);
    int32_t gone = 0;
    for (const Box& b : seen)
        gone += b.left < 0;
    EXPECT_GT(gone, 0) << "the overshoot takes the brush off the display";
    EXPECT_EQ(seen.back().left, kBx);
    EXPECT_TRUE(window_is(true));
    // A BGPic scrolls in over the old display.
    const std::string whole = picture("whole", kDisplayW, kDisplayH, brush_colour);
    ASSERT_EQ(call("LoadBGPic", {N(2), S(whole)}), 0);
    watch_frames();
    ASSERT_EQ(call("DisplayTransitionFX", {N(2), N(kScrollLeft)}), 0);
    EXPECT_EQ(frames, 7);
    stop_watching();
    EXPECT_EQ(window_pixel(0, 0), brush_colour(0, 0));
}

} // namespace
