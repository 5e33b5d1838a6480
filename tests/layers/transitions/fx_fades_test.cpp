// Cross-fade, fade and blend: the level sequences of their step rule, the
// mix of old and new pixels in every frame, the colour a fade passes
// through, and their real-time layer runs ending as a fresh redraw.
#include "tests/layers/transitions/fx_fixture.h"

#include <vector>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "platform/amigaos4/os_bitmap.h"

namespace {

constexpr int32_t kCrossfade = 115, kFade = 116, kBlend = 117;

uint8_t channel(uint32_t c, int k) {
    return uint8_t(c >> (16 - 8 * k));
}

// The level a cross-faded pixel shows, from its channels: the old colour
// weighted by level, the new by 255 - level, as o + ((255 - level)(n - o) >> 8).
uint32_t crossfaded(uint32_t old_colour, uint32_t new_colour, int32_t level) {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const int32_t o = channel(old_colour, k), n = channel(new_colour, k);
        const int32_t c = level == 0 ? n : o + (((255 - level) * (n - o)) >> 8);
        out |= uint32_t(c & 0xFF) << (16 - 8 * k);
    }
    return out;
}

class FxFades : public FxTest {
  protected:
    // The frames of a brush effect on brush 1 at (0, 0), each as the pixel
    // at (px, py).
    std::vector<uint32_t> pixels_of(int32_t effect, int32_t speed, int32_t px, int32_t py,
                                    int32_t parameter = FX_PARAMETER_RANDOM) {
        std::vector<uint32_t> seen;
        EXPECT_EQ(call("DisplayBGPic", {N(1)}), 0);
        watch_frames([&] { seen.push_back(window_pixel(px, py)); });
        std::vector<Arg> args = {N(1), N(0), N(0), N(effect), N(speed)};
        if (parameter != FX_PARAMETER_RANDOM) args.push_back(N(parameter));
        EXPECT_EQ(call("DisplayBrushFX", args), 0);
        stop_watching();
        return seen;
    }
};

TEST_F(FxFades, CrossfadeLevelsFallByTheStepAndMixEveryFrame) {
    const std::string b = picture("brush", 20, 10, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(b)}); }), 0);
    const uint32_t old_colour = background_colour(7, 3), new_colour = brush_colour(7, 3);
    struct Case {
        int32_t speed;
        std::vector<int32_t> levels;
    };
    std::vector<int32_t> normal;
    for (int32_t level = 245; level > 0; level -= 10) normal.push_back(level);
    normal.push_back(0);
    const Case cases[] = {
        {FX_SPEED_NORMAL, normal},   // 245, 235 ... 5, 0: 26 frames
        {500, {135, 15, 0}},         // the step is at most 120
        {FX_SPEED_FAST, {}},         // 20 a frame: 13 frames
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> seen = pixels_of(kCrossfade, c.speed, 7, 3);
        if (c.levels.empty()) {
            EXPECT_EQ(seen.size(), 13u);
            continue;
        }
        ASSERT_EQ(seen.size(), c.levels.size()) << c.speed;
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], crossfaded(old_colour, new_colour, c.levels[i]))
                << "speed " << c.speed << " frame " << i;
    }
}

TEST_F(FxFades, FadeGoesThroughTheColourAndBlendTintsTheNewPicture) {
    const std::string b = picture("brush", 20, 10, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(b)}); }), 0);
    // FADE at FAST through black: 20, 40 ... 240, 255 (13 frames towards the
    // colour), then 235, 215 ... 15, 0 (13 frames away from it).
    std::vector<uint32_t> seen = pixels_of(kFade, FX_SPEED_FAST, 7, 3, 0);
    ASSERT_EQ(seen.size(), 26u);
    EXPECT_EQ(seen[12], 0u) << "the frame at level 255 is the full colour";
    EXPECT_EQ(seen.back(), brush_colour(7, 3));
    // Towards black the old picture darkens, away from it the new one lightens.
    for (size_t i = 1; i <= 12; ++i) EXPECT_LE(channel(seen[i], 0), channel(seen[i - 1], 0)) << i;
    for (size_t i = 14; i < 26; ++i) EXPECT_GE(channel(seen[i], 1), channel(seen[i - 1], 1)) << i;
    EXPECT_GT(channel(seen[0], 2), 0x41) << "the first frames tint the old picture";

    // BLEND through white: the new picture, tinted up to white and back.
    seen = pixels_of(kBlend, FX_SPEED_FAST, 7, 3, 0xFFFFFF);
    ASSERT_EQ(seen.size(), 26u);
    for (int k = 0; k < 3; ++k) EXPECT_GE(channel(seen[12], k), 0xFE) << "nearly white";
    EXPECT_EQ(seen.back(), brush_colour(7, 3));
    EXPECT_NE(seen[0], background_colour(7, 3)) << "BLEND never shows the old picture";
}

TEST_F(FxFades, AlphaFromMaskTakesTheMaskTheAlphaPlaneOrNothing) {
    kvBitmap* bitmap = os_bitmap_alloc(10, 2);
    kvMask* mask = os_mask_alloc(bitmap, 10, 2, 1);
    mask->planes[0][0] = 0xA0;                        // columns 0 and 2 of row 0
    mask->planes[0][mask->bytes_per_row + 1] = 0x40;  // column 9 of row 1
    kvAlphaPlane* plane = fx_alpha_from_mask(mask, nullptr, 10, 2);
    ASSERT_NE(plane, nullptr);
    std::vector<int32_t> got;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 10; ++x) got.push_back(plane->planes[0][y * plane->bytes_per_row + x]);
    const std::vector<int32_t> want = {255, 0, 255, 0, 0, 0, 0, 0, 0, 0,
                                       0,   0, 0,   0, 0, 0, 0, 0, 0, 255};
    EXPECT_EQ(got, want);
    os_alpha_free(plane);

    kvAlphaPlane* source = os_alpha_alloc(10, 2, 1);
    source->planes[0][3] = 77;
    plane = fx_alpha_from_mask(nullptr, source, 10, 2);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->planes[0][3], 77);
    EXPECT_EQ(plane->planes[0][4], 0);
    os_alpha_free(plane);
    plane = fx_alpha_from_mask(nullptr, nullptr, 10, 2);
    ASSERT_NE(plane, nullptr);
    int32_t opaque = 0;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 10; ++x) opaque += plane->planes[0][y * plane->bytes_per_row + x] == 255;
    EXPECT_EQ(opaque, 20);
    os_alpha_free(plane);
    os_alpha_free(source);
    os_mask_free(mask);
    os_bitmap_free(bitmap);
}

TEST_F(FxFades, LayerRunsEndAsAFreshRedraw) {
    const std::string b = picture("brush", 20, 12, brush_colour);
    const std::string top = picture("top", 8, 8, [](int, int) { return 0x00FF00u; });
    ASSERT_EQ(open_display({}, [&](Script& s) {
                  s.call("LoadBrush", {N(1), S(b)});
                  s.call("LoadBrush", {N(2), S(top)});
                  s.call("EnableLayers");
              }),
              0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(3), N(2)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(2), N(6), N(4)}), 0);
    for (int32_t effect : {kCrossfade, kFade, kBlend}) {
        // The covered layer runs in real time: the upper one never changes.
        int64_t upper_changed = 0;
        watch_frames([&] {
            for (int32_t y = 4; y < 12; ++y)
                for (int32_t x = 6; x < 14; ++x) upper_changed += window_pixel(x, y) != 0x00FF00u;
        });
        ASSERT_EQ(call("HideLayerFX", {N(1), N(effect), N(FX_SPEED_FAST)}), 0) << effect;
        EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 1) << effect;
        ASSERT_EQ(call("ShowLayerFX", {N(1), N(effect), N(FX_SPEED_FAST)}), 0) << effect;
        stop_watching();
        EXPECT_GT(frames, 2) << effect;
        EXPECT_EQ(upper_changed, 0) << effect;
        EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 0) << effect;
        // Shown again: the brush where the upper layer does not cover it.
        EXPECT_EQ(window_pixel(4, 3), brush_colour(1, 1)) << effect;
    }
}

} // namespace
