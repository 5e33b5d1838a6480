// The strange pushes: the step made even, and in every frame the odd rows
// entering from the left and the even rows from the right, on complementary
// rows, with the old picture between them.
#include "tests/layers/transitions/fx_fixture.h"

#include <algorithm>
#include <string>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"

namespace {

class FxStrangePush : public FxTest {};

TEST_F(FxStrangePush, HalvesEnterOnComplementaryRowsInEvenSteps) {
    const int32_t W = 300, H = 20;
    const std::string b = picture("b300x20", W, H, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(b)}); }), 0);
    // 300 / 60 = 5 is odd: step 6, the halves meet on frame 50, and the
    // clamped frame after it ends the effect.
    int32_t frame = 0, wrong = 0;
    watch_frames([&] {
        const int32_t p = std::min(6 * ++frame, W);
        for (int32_t y = 0; y < kDisplayH; ++y)
            for (int32_t x = 0; x < kDisplayW; ++x) {
                uint32_t expected = background_colour(x, y);
                if (y < H && y % 2 == 1 && x < p) expected = brush_colour(W - p + x, y);
                if (y < H && y % 2 == 0 && x >= W - p) expected = brush_colour(x - (W - p), y);
                wrong += window_pixel(x, y) != expected;
            }
    });
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(0), N(0), N(99)}), 0);
    stop_watching();
    EXPECT_EQ(frame, 51);
    EXPECT_EQ(wrong, 0);
}

TEST_F(FxStrangePush, AHideSlidesTheHalvesOutOfTheLayer) {
    const int32_t W = 24, H = 18, X = 4, Y = 6;
    const std::string b = picture("b24x18", W, H, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("EnableLayers");
                           }),
              0);
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(X), N(Y), N(30)}), 0);
    // Step 18 / 60 = 0 becomes 1, made even: the halves stand at 16, 14 ...
    // 0 rows, and the frame after that ends the effect with nothing drawn.
    int32_t frame = 0, wrong = 0;
    watch_frames([&] {
        const int32_t p = std::max(H - 2 * ++frame, 0);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                uint32_t expected = background_colour(x + X, y + Y);
                if (y < p && (H - p + y) % 2 == 1) expected = brush_colour(x, H - p + y);
                if (y >= H - p && (y - (H - p)) % 2 == 0) expected = brush_colour(x, y - (H - p));
                wrong += window_pixel(x + X, y + Y) != expected;
            }
    });
    ASSERT_EQ(call("HideLayerFX", {N(1), N(100)}), 0);
    stop_watching();
    EXPECT_EQ(frame, 10);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 1);
}

} // namespace
