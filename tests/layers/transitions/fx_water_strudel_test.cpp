// Water and strudel: their frame counts at every speed, the golden frames
// of WATER1 and STRUDEL on a coordinate-coded picture, a BGPic of another
// size than the display, and the real-time layer runs (a hide fading the
// layer out, a masked picture keeping its transparent pixels). The
// property run (fx_property_test.cpp) covers their end pictures.
#include "tests/layers/transitions/fx_fixture.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "pixel/pixel_format.h"

namespace {

constexpr int32_t kWater1 = 134, kWater2 = 135, kWater3 = 136, kWater4 = 137, kStrudel = 138;

class FxWaterStrudel : public FxTest {
  protected:
    // FNV-1a over the window's 0xRRGGBB pixels of the area.
    static uint64_t window_hash(int32_t width, int32_t height) {
        uint64_t h = 1469598103934665603ull;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p = window_pixel(x, y);
                for (int k = 0; k < 4; ++k) {
                    h ^= (p >> (8 * k)) & 0xFF;
                    h *= 1099511628211ull;
                }
            }
        return h;
    }
    kvLayerImage* shown() const {
        kvLayer* layer = g_current_bgpic ? layer_get_nth(g_current_bgpic, 1) : nullptr;
        return layer ? layer->shown : nullptr;
    }
};

// The frames of every speed class, and the last one showing the new picture
// itself while the one before it is still distorted.
TEST_F(FxWaterStrudel, FrameCountsAtEverySpeedEndOnTheNewPicture) {
    const std::string b = picture("brush", 30, 20, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(b)}); }), 0);
    struct Case {
        int32_t effect, speed, frames;
    };
    const Case cases[] = {
        {kWater1, FX_SPEED_NORMAL, 60}, {kWater1, FX_SPEED_FAST, 60}, {kWater1, FX_SPEED_SLOW, 60},
        {kWater1, 1, 60},               {kWater1, 500, 60},           {kWater2, FX_SPEED_NORMAL, 120},
        {kWater3, FX_SPEED_FAST, 60},   {kWater4, 7, 120},
        {kStrudel, FX_SPEED_NORMAL, 90}, // step 8: phases 8 .. 712, then the end
        {kStrudel, FX_SPEED_FAST, 45},  // step 16
        {kStrudel, FX_SPEED_SLOW, 180}, // step 4
        {kStrudel, 1, 360},             // raised to step 2
        {kStrudel, 0, 360},             // raised to step 2
        {kStrudel, 100, 45},            // cut to step 16
        {kStrudel, 10, 72},
    };
    const int32_t x0 = 7, y0 = 9, w = 30, h = 20;
    for (const Case& c : cases) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        int64_t wrong_last = 0, wrong_before_last = 0;
        std::vector<int64_t> wrong;
        watch_frames([&] {
            int64_t n = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) n += window_pixel(x0 + x, y0 + y) != brush_colour(x, y);
            wrong.push_back(n);
        });
        ASSERT_EQ(call("DisplayBrushFX", {N(1), N(x0), N(y0), N(c.effect), N(c.speed)}), 0);
        stop_watching();
        EXPECT_EQ(frames, c.frames) << c.effect << " at speed " << c.speed;
        ASSERT_GE(wrong.size(), 2u);
        wrong_last = wrong.back();
        wrong_before_last = wrong[wrong.size() - 2];
        EXPECT_EQ(wrong_last, 0) << c.effect << " at speed " << c.speed;
        EXPECT_GT(wrong_before_last, 0) << c.effect << " at speed " << c.speed;
    }
}

// Golden frames on a 160 x 120 display at 32 bits per pixel: the old picture
// and the new one coordinate-coded, WATER1's frame 30 (peak amplitude) and
// STRUDEL's phase 360 (the full turn). The same hashes hold in both programs;
// they were checked against the frames computed straight from the kernels'
// formulas in double precision without contraction.
TEST_F(FxWaterStrudel, GoldenFramesOfWaterAndStrudel) {
    use_screen_format(PIX_FMT_ARGB32);
    const int32_t w = 160, h = 120;
    const std::string bg = picture("coded_old", w, h, background_colour);
    const std::string nw = picture("coded_new", w, h, brush_colour);
    Script s({".display size 160 120", ".display background $000000"});
    s.call("LoadBGPic", {N(1), S(bg)});
    s.call("DisplayBGPic", {N(1)});
    s.call("LoadBrush", {N(1), S(nw)});
    ASSERT_EQ(play(s), 0);
    struct Case {
        int32_t effect, frame;
        uint64_t hash;
    };
    const Case cases[] = {
        {kWater1, 30, 0xe0ea8e701fa4802aull},
        {kStrudel, 45, 0xf8fc006d2efbdfadull}, // step 8: phase 360
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        uint64_t hash = 0;
        watch_frames([&] {
            if (frames == c.frame) hash = window_hash(w, h);
        });
        ASSERT_EQ(call("DisplayBrushFX", {N(1), N(0), N(0), N(c.effect)}), 0);
        stop_watching();
        EXPECT_EQ(hash, c.hash) << g_fx_effects[c.effect].name << std::hex << " 0x" << hash;
    }
}

// A BGPic of another size than the display it replaces: every frame
// changes the picture and the end shows the whole new one.
TEST_F(FxWaterStrudel, BGPicsOfAnotherSizeThanTheDisplay) {
    const std::string big = picture("big", 80, 60, brush_colour);
    const std::string small = picture("small", 40, 30, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBGPic", {N(2), S(big)});
                               s.call("LoadBGPic", {N(3), S(small)});
                           }),
              0);
    for (auto [id, w, h] : {std::tuple{2, 80, 60}, {3, 40, 30}})
        for (int32_t effect : {kWater2, kWater3, kStrudel}) {
            ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
            std::vector<uint32_t> now, previous;
            int32_t unchanged = 0;
            watch_frames([&, w = w, h = h] {
                now.clear();
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) now.push_back(window_pixel(x, y));
                unchanged += now == previous;
                previous = now;
            });
            ASSERT_EQ(call("DisplayTransitionFX", {N(id), N(effect), N(FX_SPEED_FAST)}), 0);
            stop_watching();
            EXPECT_GT(frames, 40) << effect;
            EXPECT_EQ(unchanged, 0) << effect << " on " << w << "x" << h;
            int64_t wrong = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) wrong += window_pixel(x, y) != brush_colour(x, y);
            EXPECT_EQ(wrong, 0) << effect << " on " << w << "x" << h;
        }
}

// HideLayerFX in real-time layer mode: the layer keeps its picture while its
// alpha falls frame by frame; the last call draws nothing new and the
// engine then hides the layer.
TEST_F(FxWaterStrudel, RealTimeHideFadesTheLayerOut) {
    const std::string b = picture("brush", 30, 20, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("EnableLayers");
                           }),
              0);
    for (int32_t effect : {kWater3, kStrudel}) {
        ASSERT_EQ(call("DisplayBrush", {N(1), N(4), N(5)}), 0);
        std::vector<int64_t> sums;
        watch_frames([&] {
            const kvLayerImage* image = shown();
            if (!image || !image->alpha) return;
            int64_t sum = 0;
            for (int32_t y = 0; y < 20; ++y)
                for (int32_t x = 0; x < 30; ++x)
                    sum += image->alpha->planes[0][int64_t(y) * image->alpha->bytes_per_row + x];
            sums.push_back(sum);
        });
        const Arg options = T({{"type", N(effect)}, {"forcerealtimelayers", N(1)}});
        ASSERT_EQ(call("HideLayerFX", {N(1), options}), 0);
        stop_watching();
        const size_t expected = effect == kWater3 ? 60 : 90;
        ASSERT_EQ(sums.size(), expected) << effect;
        EXPECT_GT(sums.front(), 30 * 20 * 240) << effect;
        EXPECT_LT(sums[sums.size() - 2], 30 * 20 * 10) << effect;
        EXPECT_EQ(sums.back(), sums[sums.size() - 2]) << effect << ": the last call only refreshes";
        for (size_t i = 1; i + 1 < sums.size(); ++i)
            EXPECT_LE(sums[i], sums[i - 1]) << effect << " frame " << i + 1;
        EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 1) << effect;
        ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    }
}

// A masked picture shown in real-time layer mode: a pixel of the layer whose
// alpha is 0 keeps the colour it had, one whose alpha is not 0 shows one of
// the picture's visible pixels; the end is the picture through its mask.
TEST_F(FxWaterStrudel, MaskedPictureInRealTimeKeepsItsTransparentPixels) {
    auto masked = [](int x, int y) { return ((x / 3 + y / 3) % 2) ? kKeyColour : brush_colour(x, y); };
    const std::string b = picture("masked", 30, 21, masked);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b), N(kKeyColour)});
                               s.call("EnableLayers");
                           }),
              0);
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < 21; ++y)
        for (int32_t x = 0; x < 30; ++x)
            if (masked(x, y) != kKeyColour) colours.insert(masked(x, y));
    for (int32_t effect : {kWater1, kStrudel}) {
        // The last call copies the whole picture, key colour included, under
        // the alpha plane it ends with.
        int64_t recoloured = 0, recoloured_before_last = 0, foreign = 0, visible = 0;
        std::vector<uint32_t> before;
        int64_t last_recoloured = 0;
        watch_frames([&] {
            kvLayerImage* image = shown();
            if (!image || !image->alpha || !image->bitmap) return;
            std::vector<uint32_t> now;
            for (int32_t y = 0; y < 21; ++y)
                for (int32_t x = 0; x < 30; ++x) {
                    const uint8_t a = image->alpha->planes[0][int64_t(y) * image->alpha->bytes_per_row + x];
                    const uint32_t p = bitmap_pixel(image->bitmap, x, y);
                    if (a == 0)
                        recoloured += !before.empty() && p != before[now.size()];
                    else
                        ++visible, foreign += !colours.count(p);
                    now.push_back(p);
                }
            before = std::move(now);
            recoloured_before_last = last_recoloured;
            last_recoloured = recoloured;
        });
        const Arg options = T({{"type", N(effect)}, {"forcerealtimelayers", N(1)}});
        ASSERT_EQ(call("DisplayBrushFX", {N(1), N(6), N(8), options}), 0);
        stop_watching();
        EXPECT_GT(visible, 0) << effect;
        EXPECT_EQ(recoloured_before_last, 0) << effect;
        EXPECT_EQ(foreign, 0) << effect;
        int64_t wrong = 0;
        for (int32_t y = 0; y < 21; ++y)
            for (int32_t x = 0; x < 30; ++x) {
                const uint32_t want = masked(x, y) == kKeyColour ? background_colour(6 + x, 8 + y) : masked(x, y);
                wrong += window_pixel(6 + x, 8 + y) != want;
            }
        EXPECT_EQ(wrong, 0) << effect;
        ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    }
}

} // namespace
