// ZOOMIN, ZOOMOUT and the turn-downs as BGPic transitions: the sizes the
// zooms pass through with their border colour and the frame that changes
// the picture, and how far each turn-down has unrolled in every frame.
#include "tests/layers/transitions/fx_fixture.h"

#include <string>
#include <vector>

#include "graphics/output_state.h"
#include "layers/transitions/fx_engine.h"

namespace {

class FxZoomTurnDown : public FxTest {};

TEST_F(FxZoomTurnDown, ZoomInShrinksOverTheColourAndGrowsTheNewPicture) {
    open_bgpic_pairs({{640, 480}});
    // At normal speed the step is 10: the old picture shrinks from 630 x 473
    // to 80 x 61, where the new picture takes over at the same size and
    // grows back to 640: 113 frames. Seen along the middle row and column.
    struct Frame {
        Span old_x, old_y, new_x;
        uint32_t corner;
    };
    for (int32_t parameter : {-1, 0x3377AA}) {
        std::vector<Frame> seen;
        std::vector<Arg> args = {N(118), N(FX_SPEED_NORMAL)};
        if (parameter != -1) args.push_back(N(parameter));
        transition(3, args, [&] {
            seen.push_back({span_on_line(true, 240, 640, is_background_coded),
                            span_on_line(false, 320, 480, is_background_coded),
                            span_on_line(true, 240, 640, is_brush_coded), window_pixel(0, 0)});
        });
        const uint32_t border = parameter == -1 ? 0 : uint32_t(parameter);
        ASSERT_EQ(seen.size(), 113u) << parameter;
        EXPECT_EQ(seen[0].old_x, Span(5, 630));
        EXPECT_EQ(seen[0].old_y, Span(3, 473));
        EXPECT_EQ(seen[0].corner, border);
        EXPECT_EQ(seen[55].old_x, Span(280, 80));
        EXPECT_EQ(seen[55].old_y, Span(209, 61));
        EXPECT_EQ(seen[55].new_x, Span(-1, 0));
        EXPECT_EQ(seen[56].new_x, Span(280, 80));
        EXPECT_EQ(seen[56].corner, border);
        EXPECT_EQ(seen[111].new_x, Span(5, 630));
        EXPECT_EQ(seen[112].new_x, Span(0, 640));
        // Each frame of the shrinking shows its whole rectangle, with only
        // the colour around it.
        for (size_t i = 1; i < 56; ++i) {
            const int32_t w = 630 - 10 * int32_t(i);
            EXPECT_EQ(seen[i].old_x, Span((640 - w) / 2, w)) << i;
            EXPECT_EQ(seen[i].corner, border) << i;
        }
    }
}

TEST_F(FxZoomTurnDown, ZoomOutMagnifiesTheCentres) {
    open_bgpic_pairs({{640, 480}});
    std::vector<uint32_t> corner;
    transition(3, {N(119)}, [&] { corner.push_back(window_pixel(0, 0)); });
    ASSERT_EQ(corner.size(), 113u);
    // The display shows the rectangle (5, 3, 630 x 473) of the old picture
    // first, (280, 209, 80 x 61) of the new one at the change, and ends on
    // the whole new picture.
    EXPECT_EQ(corner[0], background_colour(5, 3));
    EXPECT_EQ(corner[55], background_colour(280, 209));
    EXPECT_EQ(corner[56], brush_colour(280, 209));
    EXPECT_EQ(corner[112], brush_colour(0, 0));
    // A step beyond the picture: the old picture at one pixel, the new one
    // at one pixel, then whole; the largest step too.
    for (int32_t effect : {118, 119})
        for (double speed : {1000.0, 2147483647.0}) {
            transition(3, {N(effect), N(speed)}, nullptr);
            EXPECT_EQ(frames, 3) << effect << " at " << speed;
        }
}

TEST_F(FxZoomTurnDown, TurnDownsUnrollHalfByHalf) {
    open_bgpic_pairs({{64, 480}, {480, 48}, {64, 1}});
    // At speed 60 on 480 lines: the first half unrolls 60, 120, 180, 240
    // lines (the fourth frame turns to the second half), the second 60 ...
    // 240 more, and the frame that finds 300 draws the whole new picture.
    const std::vector<int32_t> counts = {60, 120, 180, 240, 300, 360, 420, 480, 480};
    struct Case {
        int32_t effect, old_id;
        bool from_start, rows;
    };
    const Case cases[] = {
        {128, 3, true, true},   // TURNDOWNTOP
        {129, 3, false, true},  // TURNDOWNBOTTOM
        {130, 5, true, false},  // TURNDOWNLEFT
        {131, 5, false, false}, // TURNDOWNRIGHT
    };
    for (const Case& c : cases) {
        std::vector<Span> seen;
        int64_t half_touched = 0;
        transition(c.old_id, {N(c.effect), N(60)}, [&] {
            seen.push_back(span_on_line(!c.rows, c.rows ? 5 : 7, 480, is_brush_coded));
            // The half not turned yet stays as it was.
            if (seen.size() > 4) return;
            for (int32_t i = 0; i < 240; ++i) {
                const int32_t line = c.from_start ? 240 + i : i;
                const int32_t x = c.rows ? 5 : line, y = c.rows ? line : 7;
                half_touched += window_pixel(x, y) != background_colour(x, y);
            }
        });
        const char* what = g_fx_effects[c.effect].name;
        ASSERT_EQ(seen.size(), counts.size()) << what;
        for (size_t i = 0; i < counts.size(); ++i)
            EXPECT_EQ(seen[i], Span(c.from_start ? 0 : 480 - counts[i], counts[i]))
                << what << " frame " << i;
        EXPECT_EQ(half_touched, 0) << what;
    }
    // One row: the half is empty, so the first frame turns over drawing
    // nothing; the second unrolls the row, the third ends.
    std::vector<uint32_t> row;
    transition(7, {N(128), N(1)}, [&] { row.push_back(window_pixel(3, 0)); });
    EXPECT_EQ(row, (std::vector<uint32_t>{background_colour(3, 0), brush_colour(3, 0),
                                          brush_colour(3, 0)}));
    // The largest step turns over at once and ends on the next frame.
    for (int32_t effect = 128; effect <= 131; ++effect) {
        transition(3, {N(effect), N(2147483647.0)}, nullptr);
        EXPECT_EQ(frames, 2) << effect;
    }
}

} // namespace
