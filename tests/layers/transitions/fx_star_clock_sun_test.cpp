// Star, clock wipe and sun: their frame counts, where the clock hand's
// first sectors land, the sun's end on the first frame that covers all four
// corners, flat, tall and one-row objects (clipped shapes that still end on
// the new picture), and a real-time hide that cuts a growing hole. The
// property run (fx_property_test.cpp) covers their end pictures in general.
#include "tests/layers/transitions/fx_fixture.h"

#include <string>
#include <vector>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"

namespace {

constexpr int32_t kClockWipe = 97, kStar = 98, kSun = 114;

class FxShapes : public FxTest {
  protected:
    int32_t frames_of(const std::vector<Arg>& args) {
        watch_frames();
        EXPECT_EQ(call("DisplayBrushFX", args), 0);
        stop_watching();
        return frames;
    }
    // Whether the window pixel of object pixel (x, y) at (ox, oy) shows the
    // brush.
    static bool shows_brush(int32_t ox, int32_t oy, int32_t x, int32_t y) {
        return window_pixel(ox + x, oy + y) == brush_colour(x, y);
    }
};

TEST_F(FxShapes, FrameCountsFollowTheStepRules) {
    const std::string large = picture("large", 640, 480, brush_colour);
    const std::string wide = picture("wide", 100, 60, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(large)});
                               s.call("LoadBrush", {N(2), S(wide)});
                           }),
              0);
    struct Case {
        int32_t brush, effect, speed, frames;
    };
    const Case cases[] = {
        // Step 53: the star starts 63 wide and ends once wider than 4 x 640.
        {1, kStar, FX_SPEED_NORMAL, 49},
        // Step 100 (the clamp): 110, 210 ... 2610.
        {1, kStar, 500, 26},
        // The hand of step 30 round 100 x 60: ten sectors, then the last sliver.
        {2, kClockWipe, 30, 11},
        {2, kClockWipe, 500, 11},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        EXPECT_EQ(frames_of({N(c.brush), N(0), N(0), N(c.effect), N(c.speed)}), c.frames)
            << c.effect << " at speed " << c.speed;
    }
}

// 100 x 60 at step 30, shown from x = -40 so that object columns 40 .. 99
// are display columns 0 .. 59: the first sector is the triangle centre,
// (50, 0), (80, 0); the second passes the corner and includes (99, 0).
TEST_F(FxShapes, TheClockHandSweepsFromTheTopMiddleRoundTheCorner) {
    const std::string wide = picture("wide", 100, 60, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(wide)}); }), 0);
    const int32_t ox = -40, oy = 0;
    std::vector<std::vector<bool>> seen;
    watch_frames([&] {
        if (frames > 2) return;
        seen.push_back({shows_brush(ox, oy, 75, 3), shows_brush(ox, oy, 51, 2),
                        shows_brush(ox, oy, 49, 2), shows_brush(ox, oy, 85, 1),
                        shows_brush(ox, oy, 99, 0), shows_brush(ox, oy, 99, 20)});
    });
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(ox), N(oy), N(kClockWipe), N(30)}), 0);
    stop_watching();
    ASSERT_EQ(seen.size(), 2u);
    const std::vector<bool> first = {true, true, false, false, false, false};
    const std::vector<bool> second = {true, true, false, true, true, false};
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[1], second);
}

TEST_F(FxShapes, TheSunEndsOnTheFirstFrameThatCoversAllFourCorners) {
    const std::string square = picture("square", 40, 40, brush_colour);
    const std::string tall = picture("tall", 16, 44, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(square)});
                               s.call("LoadBrush", {N(2), S(tall)});
                           }),
              0);
    struct Case {
        int32_t brush, w, h, speed;
    };
    for (const Case& c : {Case{1, 40, 40, FX_SPEED_NORMAL}, Case{1, 40, 40, 3},
                          Case{2, 16, 44, FX_SPEED_SLOW}}) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        int32_t first_covered = 0;
        watch_frames([&] {
            const bool all = shows_brush(2, 3, 0, 0) && shows_brush(2, 3, c.w - 1, 0) &&
                             shows_brush(2, 3, 0, c.h - 1) && shows_brush(2, 3, c.w - 1, c.h - 1);
            if (all && !first_covered) first_covered = frames;
        });
        ASSERT_EQ(call("DisplayBrushFX", {N(c.brush), N(2), N(3), N(kSun), N(c.speed)}), 0);
        stop_watching();
        EXPECT_GT(frames, 2) << c.w << "x" << c.h;
        EXPECT_EQ(first_covered, frames) << c.w << "x" << c.h << " at speed " << c.speed;
    }
}

// Flat, tall and one-row objects: the hand of step 30 and the growing
// shapes reach far outside them; the shapes are clipped (nothing outside
// the object is read or written) and each effect still ends on the whole
// brush, with nothing around the object changed.
TEST_F(FxShapes, FlatTallAndOneRowObjectsEndOnTheNewPicture) {
    struct Shape {
        int32_t w, h;
    };
    const Shape shapes[] = {{40, 10}, {10, 40}, {9, 1}, {1, 9}, {2, 2}};
    std::vector<std::string> files;
    for (const Shape& sh : shapes)
        files.push_back(picture("b" + std::to_string(sh.w) + "x" + std::to_string(sh.h), sh.w,
                                sh.h, brush_colour));
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               for (size_t k = 0; k < files.size(); ++k)
                                   s.call("LoadBrush", {N(double(k + 1)), S(files[k])});
                           }),
              0);
    const int32_t ox = 5, oy = 4;
    for (size_t k = 0; k < std::size(shapes); ++k)
        for (int32_t effect : {kClockWipe, kStar, kSun})
            for (int32_t speed : {int32_t(30), int32_t(FX_SPEED_NORMAL)}) {
                const Shape& sh = shapes[k];
                const std::string what = std::to_string(effect) + " on " + std::to_string(sh.w) +
                                         "x" + std::to_string(sh.h) + " at speed " +
                                         std::to_string(speed);
                ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
                ASSERT_EQ(call("DisplayBrushFX",
                               {N(double(k + 1)), N(ox), N(oy), N(effect), N(speed)}),
                          0)
                    << what;
                int64_t wrong = 0;
                for (int32_t y = 0; y < kDisplayH; ++y)
                    for (int32_t x = 0; x < kDisplayW; ++x) {
                        const bool inside = x >= ox && x < ox + sh.w && y >= oy && y < oy + sh.h;
                        wrong += window_pixel(x, y) != (inside ? brush_colour(x - ox, y - oy)
                                                               : background_colour(x, y));
                    }
                EXPECT_EQ(wrong, 0) << what;
            }
}

// A real-time hide cuts the shape out of the layer: each frame shows only
// brush or background pixels, the hole only grows, and the layer ends
// hidden.
TEST_F(FxShapes, ARealTimeHideCutsAGrowingHoleOutOfTheLayer) {
    const std::string b = picture("b30x20", 30, 20, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("EnableLayers");
                           }),
              0);
    const int32_t ox = 6, oy = 5;
    for (int32_t effect : {kClockWipe, kStar, kSun}) {
        ASSERT_EQ(call("DisplayBrush", {N(1), N(ox), N(oy)}), 0);
        kvLayer* layer = layer_get_nth(g_current_bgpic, 1);
        ASSERT_NE(layer, nullptr);
        std::vector<int32_t> left;
        int64_t wrong = 0;
        watch_frames([&] {
            int32_t brush = 0;
            for (int32_t y = 0; y < 20; ++y)
                for (int32_t x = 0; x < 30; ++x) {
                    const uint32_t p = window_pixel(x + ox, y + oy);
                    brush += p == brush_colour(x, y);
                    wrong += p != brush_colour(x, y) && p != background_colour(x + ox, y + oy);
                }
            left.push_back(brush);
        });
        ASSERT_EQ(call("HideLayerFX",
                       {N(1), T({{"type", N(effect)}, {"forcerealtimelayers", N(1)}})}),
                  0);
        stop_watching();
        EXPECT_EQ(wrong, 0) << effect;
        ASSERT_GT(left.size(), 2u) << effect;
        EXPECT_LT(left[0], 30 * 20) << effect;
        for (size_t k = 1; k < left.size(); ++k)
            EXPECT_LE(left[k], left[k - 1]) << effect << " frame " << k;
        EXPECT_EQ(left.back(), 0) << effect;
        EXPECT_EQ(layer->hidden, 1) << effect;
        ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    }
}

} // namespace
