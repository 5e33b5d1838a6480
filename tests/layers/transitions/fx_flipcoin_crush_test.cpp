// The flip-coins and crushes as BGPic transitions: the squeezed and the
// unfolding piece in every frame with the one-line frame between them, the
// colour a LOW flip-coin leaves behind, the speeds, and where each crush
// puts the new and the old picture.
#include "tests/layers/transitions/fx_fixture.h"

#include <string>
#include <vector>

#include "graphics/output_state.h"
#include "layers/transitions/fx_engine.h"

namespace {

// Old and new BGPics of 64 x 480 (3, 4), 480 x 48 (5, 6), 640 x 48 (7, 8).
class FxFlipCoinCrush : public FxTest {};

TEST_F(FxFlipCoinCrush, TheCoinSqueezesToOneLineAndUnfolds) {
    open_bgpic_pairs({{64, 480}, {480, 48}, {640, 48}});
    // VFLIPCOIN on 480 rows at normal speed, step 8: the old picture at 472
    // ... 8 rows, then one row, the new one at 8 ... 480, and the 121st
    // call draws it whole: centred all along, black above and below.
    struct Seen {
        Span old_rows, new_rows;
        uint32_t top;
    };
    std::vector<Seen> seen;
    transition(3, {N(124)}, [&] {
        seen.push_back({span_on_line(false, 9, 480, is_background_coded),
                        span_on_line(false, 9, 480, is_brush_coded), window_pixel(9, 0)});
    });
    ASSERT_EQ(seen.size(), 121u);
    int32_t one_line = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        const int32_t k = int32_t(i) + 1;
        if (i < 59) {
            EXPECT_EQ(seen[i].old_rows, Span((480 - (480 - 8 * k)) / 2, 480 - 8 * k)) << i;
            EXPECT_EQ(seen[i].top, 0u) << i;
        } else if (i == 59) {
            EXPECT_EQ(seen[i].old_rows, Span(239, 1));
        } else if (i < 120) {
            const int32_t e = 8 * (k - 60);
            EXPECT_EQ(seen[i].new_rows, Span((480 - e) / 2, e)) << i;
        } else {
            EXPECT_EQ(seen[i].new_rows, Span(0, 480));
        }
        one_line += seen[i].old_rows.second + seen[i].new_rows.second == 1;
    }
    EXPECT_EQ(one_line, 1);

    // HLOWFLIPCOIN squeezes against the right edge; the left is the
    // parameter's colour, black without one.
    for (int32_t parameter : {-1, 0x2040C0}) {
        std::vector<std::pair<Span, uint32_t>> low;
        std::vector<Arg> args = {N(127), N(FX_SPEED_NORMAL)};
        if (parameter != -1) args.push_back(N(parameter));
        transition(5, args, [&] {
            low.push_back({span_on_line(true, 20, 480, is_background_coded), window_pixel(0, 20)});
        });
        ASSERT_EQ(low.size(), 121u);
        const uint32_t colour = parameter == -1 ? 0 : uint32_t(parameter);
        EXPECT_EQ(low[0], std::make_pair(Span(8, 472), colour));
        EXPECT_EQ(low[58], std::make_pair(Span(472, 8), colour));
        EXPECT_EQ(low[59], std::make_pair(Span(479, 1), colour));
    }

    // FAST takes a smaller step than NORMAL for these effects, SLOW a
    // larger one: 480 / 120 = 4 and 480 / 30 = 16.
    struct Speed {
        int32_t speed;
        int32_t frames;
    };
    // The largest step squeezes to one line, unfolds whole and ends.
    for (const Speed& c : {Speed{FX_SPEED_FAST, 241}, Speed{FX_SPEED_SLOW, 61}, Speed{100, 11},
                           Speed{INT32_MAX, 3}}) {
        transition(5, {N(126), N(c.speed)}, nullptr);
        EXPECT_EQ(frames, c.frames) << c.speed;
    }
}

TEST_F(FxFlipCoinCrush, CrushesGrowTheNewPictureFromTheirEdge) {
    open_bgpic_pairs({{64, 480}, {480, 48}, {640, 48}});
    // At normal speed on 480 lines the step is 8: the new picture takes 8,
    // 16 ... 480 lines and the old one the rest; the 61st call ends.
    struct Case {
        int32_t effect, old_id;
        bool new_first, rows;
    };
    const Case cases[] = {
        {120, 5, true, false},  // CRUSHLEFT
        {121, 5, false, false}, // CRUSHRIGHT
        {122, 3, true, true},   // CRUSHTOP
        {123, 3, false, true},  // CRUSHBOTTOM
    };
    for (const Case& c : cases) {
        std::vector<std::pair<Span, Span>> seen;
        transition(c.old_id, {N(c.effect)}, [&] {
            const bool along_x = !c.rows;
            const int32_t at = c.rows ? 9 : 20;
            seen.push_back({span_on_line(along_x, at, 480, is_brush_coded),
                            span_on_line(along_x, at, 480, is_background_coded)});
        });
        const char* what = g_fx_effects[c.effect].name;
        ASSERT_EQ(seen.size(), 61u) << what;
        for (size_t i = 0; i < 60; ++i) {
            const int32_t p = 8 * (int32_t(i) + 1);
            const Span fresh = c.new_first ? Span(0, p) : Span(480 - p, p);
            const Span old = p == 480      ? Span(-1, 0)
                             : c.new_first ? Span(p, 480 - p)
                                           : Span(0, 480 - p);
            EXPECT_EQ(seen[i], std::make_pair(fresh, old)) << what << " frame " << i;
        }
        EXPECT_EQ(seen[60], std::make_pair(Span(0, 480), Span(-1, 0))) << what;
    }
    // A step beyond the width ends at once with the whole new picture.
    std::vector<Span> once;
    transition(7, {N(120), N(1000)},
               [&] { once.push_back(span_on_line(true, 20, 640, is_brush_coded)); });
    EXPECT_EQ(once, (std::vector<Span>{{0, 640}}));
    for (int32_t effect = 120; effect <= 123; ++effect) {
        transition(3, {N(effect), N(2147483647.0)}, nullptr);
        EXPECT_EQ(frames, 1) << effect;
    }
}

} // namespace
