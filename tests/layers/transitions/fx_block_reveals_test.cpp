// The tile, band, spiral, swiss and quad-rect reveals: their step rules as
// frame counts, where the first pieces land, and a real-time hide that
// punches tiles out of a layer. That every one ends on the new picture and
// only grows it is the property run's part.
#include "tests/layers/transitions/fx_fixture.h"

#include <string>
#include <vector>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"

namespace {

class FxBlockReveals : public FxTest {
  protected:
    int32_t frames_of(const std::vector<Arg>& args) {
        watch_frames();
        EXPECT_EQ(call("DisplayBrushFX", args), 0);
        stop_watching();
        return frames;
    }
    // Opens the display with brushes 1.. of the sizes.
    void open_with(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
        std::vector<std::string> files;
        for (auto [w, h] : sizes)
            files.push_back(
                picture("b" + std::to_string(w) + "x" + std::to_string(h), w, h, brush_colour));
        ASSERT_EQ(open_display({},
                               [&](Script& s) {
                                   for (size_t k = 0; k < files.size(); ++k)
                                       s.call("LoadBrush", {N(double(k + 1)), S(files[k])});
                               }),
                  0);
    }
    // The columns (or rows) of the brush at (0, 0) that show it wholly.
    std::vector<int32_t> shown_lines(int32_t w, int32_t h, bool columns) {
        std::vector<int32_t> lines;
        for (int32_t a = 0; a < (columns ? w : h); ++a) {
            bool all = true;
            for (int32_t b = 0; b < (columns ? h : w) && all; ++b) {
                const int32_t x = columns ? a : b, y = columns ? b : a;
                all = window_pixel(x, y) == brush_colour(x, y);
            }
            if (all) lines.push_back(a);
        }
        return lines;
    }
};

TEST_F(FxBlockReveals, StepRulesGiveTheFrameCounts) {
    open_with({{100, 100}, {40, 30}, {1, 9}, {8, 20}});
    struct Case {
        int32_t brush, effect, speed, frames;
    };
    const Case cases[] = {
        // PUZZLE: 21 x 21 tiles of 5 (the last row and column outside the
        // brush) and one empty frame; a speed below 5 still uses 5.
        {1, 82, FX_SPEED_NORMAL, 442},
        {1, 82, 3, 442},
        {1, 82, 10, 122},
        // DIAGONAL: a speed beyond the width uses half of it (front 20, 40,
        // 60, then clamped to 70); on one column it becomes 1, not 0.
        {2, 83, 100, 4},
        {3, 83, 100, 11},
        // UPNDOWN on 20 rows at step 1: four passes of 19 frames.
        {4, 110, FX_SPEED_NORMAL, 76},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frames_of({N(c.brush), N(0), N(0), N(c.effect), N(c.speed)}), c.frames)
            << g_fx_effects[c.effect].name << " at speed " << c.speed;
}

TEST_F(FxBlockReveals, FirstPiecesLandWhereTheirRulesSay) {
    open_with({{40, 30}, {8, 20}});
    std::vector<std::vector<int32_t>> seen;
    // HSPLIT and VSPLIT start with one band on each quarter line: columns
    // 10 and 30 of 40 (rows 7 and 22 of 30, 30 being even), 2 wide.
    for (int32_t effect : {108, 109}) {
        const bool columns = effect == 108;
        seen.clear();
        watch_frames([&] { seen.push_back(shown_lines(40, 30, columns)); });
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        ASSERT_EQ(call("DisplayBrushFX", {N(1), N(0), N(0), N(effect), N(2)}), 0);
        stop_watching();
        ASSERT_GE(seen.size(), 2u);
        const std::vector<int32_t> first =
            columns ? std::vector<int32_t>{10, 11, 30, 31} : std::vector<int32_t>{7, 8, 22, 23};
        EXPECT_EQ(seen[0], first) << g_fx_effects[effect].name;
    }
    // UPNDOWN on 8 columns: strips of 2; the first pass runs strips 0 and 1
    // over the whole height, the second strips 3 and 2, the rest lie outside.
    seen.clear();
    watch_frames([&] { seen.push_back(shown_lines(8, 20, true)); });
    ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
    ASSERT_EQ(call("DisplayBrushFX", {N(2), N(0), N(0), N(110), N(1)}), 0);
    stop_watching();
    ASSERT_EQ(seen.size(), 76u);
    EXPECT_EQ(seen[17], (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(seen[18], (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(seen[37], (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(FxBlockReveals, TheSpiralAndTheSwissCorners) {
    open_with({{700, 600}, {40, 40}});
    // SPIRAL on 700 x 600: cells of 101, so stroke 0 runs down columns
    // 599..699 to row 599 in 61 frames of 10 rows (the last one row high);
    // stroke 1 then starts left of column 599. The brush is placed so that
    // window columns 0 and 1 show its columns 598 and 599, rows 560...
    std::vector<std::pair<int32_t, int32_t>> shown; // new rows in columns 598, 599
    watch_frames([&] {
        int32_t left = 0, right = 0;
        for (int32_t y = 0; y < 40; ++y) {
            left += window_pixel(0, y) == brush_colour(598, 560 + y);
            right += window_pixel(1, y) == brush_colour(599, 560 + y);
        }
        shown.push_back({left, right});
    });
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(-598), N(-560), N(105)}), 0);
    stop_watching();
    ASSERT_GT(shown.size(), 62u);
    EXPECT_EQ(shown[55], std::make_pair(0, 0));
    EXPECT_EQ(shown[56], std::make_pair(0, 10));
    EXPECT_EQ(shown[60], std::make_pair(0, 40));
    EXPECT_EQ(shown[61], std::make_pair(40, 40));

    // SWISS on a square at step 2: the first frame draws the four corners
    // 2 wide and 3 high.
    ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
    int32_t first_frame_wrong = -1;
    watch_frames([&] {
        if (first_frame_wrong >= 0) return;
        first_frame_wrong = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const bool corner = (x < 2 || x >= 38) && (y < 3 || y >= 37);
                first_frame_wrong += (window_pixel(x, y) == brush_colour(x, y)) != corner;
            }
    });
    ASSERT_EQ(call("DisplayBrushFX", {N(2), N(0), N(0), N(106), N(2)}), 0);
    stop_watching();
    EXPECT_EQ(first_frame_wrong, 0);
}

TEST_F(FxBlockReveals, ARealTimeHidePunchesTilesOutOfTheLayer) {
    const std::string b = picture("b24x18", 24, 18, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("EnableLayers");
                           }),
              0);
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(4), N(6), N(30)}), 0);
    kvLayer* layer = layer_get_nth(g_current_bgpic, 1);
    ASSERT_NE(layer, nullptr);
    // Each frame shows fewer brush pixels and more of the background.
    std::vector<int32_t> left;
    watch_frames([&] {
        int32_t brush = 0, wrong = 0;
        for (int32_t y = 0; y < 18; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                const uint32_t p = window_pixel(x + 4, y + 6);
                brush += p == brush_colour(x, y);
                wrong += p != brush_colour(x, y) && p != background_colour(x + 4, y + 6);
            }
        EXPECT_EQ(wrong, 0);
        left.push_back(brush);
    });
    ASSERT_EQ(call("HideLayerFX", {N(1), T({{"type", N(82)}, {"forcerealtimelayers", N(1)}})}), 0);
    stop_watching();
    // 24 x 18 with tiles of 5: 5 x 4 tiles and the empty last frame.
    ASSERT_EQ(left.size(), 21u);
    for (size_t k = 1; k < left.size(); ++k)
        EXPECT_LE(left[k], left[k - 1]) << k;
    EXPECT_LT(left[0], 24 * 18);
    EXPECT_EQ(left.back(), 0);
    EXPECT_EQ(layer->hidden, 1);
}

} // namespace
