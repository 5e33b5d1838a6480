// The transition engine and its commands: the step rule, the effect table
// and its constants, the random draw, the refusals that leave the display
// as it was, frame counts of the acceptance cases, asynchronous runs, and
// layer effects in normal and real-time mode.
#include "tests/layers/transitions/fx_fixture.h"

#include <set>
#include <string>
#include <vector>

#include "graphics/brush/brush.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "platform/amigaos4/os_bitmap.h"
#include "runtime/error_codes.h"
#include "runtime/math/math_library.h"

namespace {

// Checks the shared rule that turns a speed into a step: a named speed divides the size by its own
// divisor, a positive number is the step itself, and every result below 1 becomes 1, so that an
// effect still advances on a tiny object.
TEST(FxStep, SpeedsAgainstSizesAndDivisors) {
    struct Case {
        int32_t speed, size, normal, fast, slow, step;
    };
    // 640 / 70 gives 9, 640 / 30 gives 21 and 640 / 200 gives 3, all rounded down. 100 / 200 and
    // 69 / 70 round to 0 and are raised to 1, as are 0, the other negative speeds and a size of 0.
    // A speed of 500 on a size of 3 stays 500: the rule does not clamp to the size, so each effect
    // has to cope with a step larger than its object.
    const Case cases[] = {
        {FX_SPEED_NORMAL, 640, 70, 30, 200, 9},
        {FX_SPEED_FAST, 640, 70, 30, 200, 21},
        {FX_SPEED_SLOW, 640, 70, 30, 200, 3},
        {FX_SPEED_SLOW, 100, 70, 30, 200, 1},
        {FX_SPEED_NORMAL, 69, 70, 30, 200, 1},
        {0, 640, 70, 30, 200, 1},
        {-4, 640, 70, 30, 200, 1},
        {-1000, 640, 70, 30, 200, 1},
        {7, 640, 70, 30, 200, 7},
        {500, 3, 70, 30, 200, 500},
        {FX_SPEED_NORMAL, 0, 70, 30, 200, 1},
        {FX_SPEED_FAST, 16, 16, 8, 40, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fx_step_from_speed(c.speed, c.size, c.normal, c.fast, c.slow), c.step)
            << "speed " << c.speed << " size " << c.size;
}

// Ids without a name are gaps and are skipped. The family ranges are inclusive at both ends, and
// the hiding lookup must be its own inverse for paired effects.
TEST(FxTable, NamesAreUniqueAndTheHidingPairsSwap) {
    std::set<std::string> names;
    for (int32_t id = 0; id < FX_EFFECT_COUNT; ++id)
        if (g_fx_effects[id].name) {
            // insert() reports false in second when the name is already in the set, so a duplicate
            // is reported with the id that repeats it.
            EXPECT_TRUE(names.insert(g_fx_effects[id].name).second) << id;
        }
    EXPECT_EQ(names.size(), 139u);
    EXPECT_EQ(g_fx_effects[FX_EFFECT_NONE].name, nullptr);
    // Every family line lies inside the table and no two overlap.
    std::vector<int> drawn(FX_EFFECT_COUNT, 0);
    for (int32_t k = 0; k < g_fx_family_count; ++k)
        for (int32_t id = g_fx_families[k].first; id <= g_fx_families[k].last; ++id) {
            // This has to be an ASSERT: it stops the test before an id outside the table is used
            // as an index into drawn.
            ASSERT_TRUE(id >= 0 && id < FX_EFFECT_COUNT && id != FX_EFFECT_NONE) << id;
            // The count becomes 2 as soon as a second family claims the same id, which names the
            // overlapping effect directly.
            EXPECT_EQ(++drawn[size_t(id)], 1) << id;
        }
    const std::pair<int32_t, int32_t> pairs[] = {{24, 25}, {26, 27}, {30, 31}, {32, 33},
                                                 {38, 88}, {42, 92}, {46, 96}};
    for (auto [a, b] : pairs) {
        EXPECT_EQ(fx_hiding_effect(a), b);
        EXPECT_EQ(fx_hiding_effect(b), a);
    }
    // An effect without a partner is returned unchanged, so callers can use the lookup on every
    // effect without asking first whether it belongs to a pair.
    EXPECT_EQ(fx_hiding_effect(0), 0);
    EXPECT_EQ(fx_hiding_effect(115), 115);
}

// The fixed seed makes a failure repeatable, and 10000 draws over fewer than 150 ids give a broken
// exclusion ample chance to show. The argument false must keep BGPic-only effects out; true must
// let them in, which the set of seen ids proves.
TEST(FxTable, TheRandomDrawKeepsItsExclusions) {
    math_seed_random(4711);
    std::set<int32_t> seen_bgpic;
    for (int i = 0; i < 10000; ++i) {
        const int32_t other = fx_random_effect(false);
        ASSERT_TRUE(other >= 0 && other < FX_EFFECT_COUNT && other != FX_EFFECT_NONE);
        ASSERT_FALSE(g_fx_effects[other].flags & FX_BGPIC_ONLY) << other;
        const int32_t bgpic = fx_random_effect(true);
        ASSERT_TRUE(bgpic >= 0 && bgpic < FX_EFFECT_COUNT && bgpic != FX_EFFECT_NONE);
        seen_bgpic.insert(bgpic);
    }
    EXPECT_TRUE(seen_bgpic.count(80)) << "PUSHTOP is a BGPic effect";
}

// Helpers for the command tests. Most tests run a command and then judge the window, either
// against a known picture or against what the layer stack renders by itself.
class FxCommands : public FxTest {
  protected:
    // Window and a fresh render of the stack compared: the differing pixels.
    int32_t differs_from_redraw() {
        // The stack is rendered into an off-screen bitmap, so the comparison does not disturb the
        // window. A result of 0 means that the effect left on screen exactly what a later redraw
        // would produce. It covers kDisplayW x kDisplayH only, so it suits displays opened at the
        // fixture's size.
        kvBitmap* work = os_bitmap_alloc(kDisplayW, kDisplayH);
        layer_redraw_rect(nullptr, work, 0, 0, kDisplayW, kDisplayH, 0, 0);
        int32_t wrong = 0;
        for (int32_t y = 0; y < kDisplayH; ++y)
            for (int32_t x = 0; x < kDisplayW; ++x)
                wrong += window_pixel(x, y) != bitmap_pixel(work, x, y);
        os_bitmap_free(work);
        return wrong;
    }
    int32_t frames_of(const std::string& command, const std::vector<Arg>& args) {
        watch_frames();
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used
        // in a function that returns the count.
        EXPECT_EQ(call(command, args), 0) << command;
        stop_watching();
        return frames;
    }
    std::string brush(int32_t w, int32_t h) {
        // The size is part of the picture's name, so brushes of different sizes in one test do not
        // share a name.
        return picture("brush" + std::to_string(w) + "x" + std::to_string(h), w, h, brush_colour);
    }
};

TEST_F(FxCommands, TheConstantsAndGetRandomFX) {
    Script s({".display size 16 16"});
    s.call("GetRandomFX", {N(1)}, "r");
    ASSERT_EQ(play(s), 0);
    const std::pair<const char*, double> constants[] = {
        {"HSTRIPES", 0},    {"VLINES", 37},        {"RECTBACKNORTHWEST", 96},
        {"SCROLLWEST", 47}, {"SCROLLSOUTH", 50},   {"SUN", 114},
        {"DISSOLVE", 139},  {"RANDOMEFFECT", 140}, {"RANDOMPARAMETER", -1},
    };
    for (auto [name, value] : constants) {
        // -99 is none of the expected values, so a lookup that succeeds without writing the number
        // still fails the comparison below.
        double number = -99;
        const char* text = nullptr;
        ASSERT_TRUE(vm_find_constant(L, name, &text, &number)) << name;
        EXPECT_EQ(number, value) << name;
    }
    math_seed_random(99);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(call("GetRandomFX", {N(1)}), 0);
        const int32_t id = int32_t(num(1));
        // These ranges must never come up for this argument. They include effects used elsewhere
        // in these tests as BGPic effects, such as 74, 78 and 80, which a brush or layer cannot
        // run as such.
        ASSERT_FALSE((id >= 74 && id <= 81) || (id >= 101 && id <= 104) ||
                     (id >= 111 && id <= 113) || (id >= 118 && id <= 131))
            << id;
    }
    EXPECT_NE(call("GetRandomFX", {S("x")}), 0);
}

// Each refused command must return its own code, leave every window pixel alone and give back any
// lock it took on the brush before it noticed the error.
TEST_F(FxCommands, RefusalsLeaveTheDisplayUnchanged) {
    const std::string b = brush(10, 8);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("LoadBGPic", {N(2), S(b)});
                           }),
              0);
    // Looks for the first effect that has a name but no family to draw it. It stays -1 when every
    // named effect has one; the last case then runs effect 0 and expects success instead of the
    // unimplemented code.
    int32_t unwritten = -1;
    for (int32_t id = 0; id < FX_EFFECT_COUNT && unwritten < 0; ++id)
        if (g_fx_effects[id].name && !fx_family_of(id)) unwritten = id;
    struct Case {
        const char* command;
        std::vector<Arg> args;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"DisplayTransitionFX", {N(2), T({{"type", N(115)}, {"async", N(1)}})}, KV_ERR_WRONG_USAGE},
        {"DisplayTransitionFX", {N(9)}, KV_ERR_BGPIC_NOT_FOUND},
        {"DisplayBrushFX", {N(1), N(0), N(0), N(113)}, KV_ERR_WRONG_USAGE},
        {"DisplayBrushFX", {N(1), N(0), N(0), N(141)}, KV_ERR_WRONG_USAGE},
        {"DisplayBrushFX", {N(1), N(0), N(0), N(-2)}, KV_ERR_WRONG_USAGE},
        {"DisplayBrushFX", {N(7), N(0), N(0), N(0)}, KV_ERR_BRUSH_NOT_FOUND},
        {"DisplayBrushFX", {N(1), N(0), N(0), T({{"type", S("x")}})}, KV_ERR_NUMBER_FIELD},
        {"DisplayBGPicPartFX",
         {N(1), N(0), N(0), N(4), N(4), N(0), N(-1), N(-1), N(0), N(0), N(1)},
         KV_ERR_WRONG_USAGE},
        {"ShowLayerFX", {N(1)}, KV_ERR_LAYERS_REQUIRED},
        {"HideLayerFX", {N(1), N(0)}, KV_ERR_LAYERS_REQUIRED},
        {"UndoFX", {N(3), N(1)}, KV_ERR_LAYERS_REQUIRED},
        {"DisplayBrushFX",
         {N(1), N(0), N(0), N(unwritten < 0 ? 0 : unwritten)},
         unwritten < 0 ? 0 : KV_ERR_UNIMPLEMENTED_COMMAND},
    };
    const std::vector<uint32_t> before = window();
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.command, c.args), c.code) << c.command;
        // The window is compared only after a refusal, since a case that expects 0 really draws.
        if (c.code) {
            EXPECT_EQ(window(), before) << c.command << " changed the window";
        }
        // Puts the first picture back after every case, so that one that did draw cannot make the
        // next comparison with before fail.
        call("DisplayBGPic", {N(1)});
    }
    // Checked once after all cases: a single refusal that kept its lock would leave the count
    // above 0 here.
    kvBrush* b1 = nullptr;
    ASSERT_EQ(gfx_find_brush({1, nullptr}, &b1, 0), 0);
    EXPECT_EQ(b1->lock_count, 0);
}

TEST_F(FxCommands, BGPicTransitionsReplaceTheDisplayedPicture) {
    const std::string next = picture("next", kDisplayW, kDisplayH, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBGPic", {N(2), S(next)}); }), 0);
    // REVEALTOP over 48 rows: a step of 1, bands of 2 rows.
    EXPECT_EQ(frames_of("DisplayTransitionFX", {N(2), N(32)}), 24);
    // Compares the window and the display bitmap with the same picture, because a transition that
    // updates only one of them would look right until the next redraw.
    auto shows = [&](const std::function<uint32_t(int, int)>& colour) {
        int32_t wrong = 0;
        for (int32_t y = 0; y < kDisplayH; ++y)
            for (int32_t x = 0; x < kDisplayW; ++x)
                wrong += window_pixel(x, y) != colour(x, y) ||
                         bitmap_pixel(g_display_bitmap, x, y) != colour(x, y);
        return wrong;
    };
    EXPECT_EQ(shows(brush_colour), 0);
    EXPECT_EQ(g_current_bgpic->number, 2);
    // A random effect (never 113) at normal speed.
    math_seed_random(7);
    // Every pass goes to picture 1 and back to picture 2, so each transition starts from a
    // different picture than it ends on. Neither call names a type: the second gives only a speed,
    // which must still leave the effect to the random draw.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(call("DisplayTransitionFX", {N(1)}), 0);
        EXPECT_EQ(shows(background_colour), 0);
        ASSERT_EQ(call("DisplayTransitionFX", {N(2), T({{"speed", N(FX_SPEED_FAST)}})}), 0);
        EXPECT_EQ(shows(brush_colour), 0);
    }
}

TEST_F(FxCommands, TextObjectsAndBGPicPartsEndAsTheirPlainDisplay) {
    const std::string next = picture("next", kDisplayW, kDisplayH, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBGPic", {N(2), S(next)});
                               s.call("CreateTextObject", {N(1), S("Fx!")});
                           }),
              0);
    struct Case {
        std::vector<Arg> plain, effect;
        const char* plain_command;
        const char* effect_command;
    };
    const Case cases[] = {
        {{N(1), N(5), N(6)}, {N(1), N(5), N(6), N(30)}, "DisplayTextObject", "DisplayTextObjectFX"},
        {{N(2), N(4), N(4), N(20), N(10)},
         {N(2), N(4), N(4), N(20), N(10), N(38)},
         "DisplayBGPicPart",
         "DisplayBGPicPartFX"},
    };
    // The plain command supplies the expected window, so the test needs no knowledge of how text
    // is rendered or where a part lands.
    for (const Case& c : cases) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        ASSERT_EQ(call(c.plain_command, c.plain), 0) << c.plain_command;
        const std::vector<uint32_t> plain = window();
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        // Guards the comparison below: if the object were still visible here, an effect that drew
        // nothing would pass.
        ASSERT_NE(window(), plain);
        ASSERT_EQ(call(c.effect_command, c.effect), 0) << c.effect_command;
        EXPECT_EQ(window(), plain) << c.effect_command;
    }
    // A part shown somewhere else: dx and dy.
    ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
    // The source area is 20 x 10 at (4, 4) of picture 2, and the last two numbers place it at (40,
    // 30). Window pixel (40, 30) must therefore show picture pixel (4, 4), and (59, 39) must show
    // (23, 13).
    ASSERT_EQ(call("DisplayBGPicPartFX",
                   {N(2), N(4), N(4), N(20), N(10), N(30), N(-1), N(-1), N(40), N(30)}),
              0);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x)
            wrong += window_pixel(40 + x, 30 + y) != brush_colour(4 + x, 4 + y);
    EXPECT_EQ(wrong, 0);
}

TEST_F(FxCommands, RevealLeftDrawsFiftyFramesAndEndsOnTheBrush) {
    const std::string b = brush(100, 50);
    // The display is opened at its own size because the brush ends at row 60, below the 48 rows of
    // the fixture's display. Its 100 columns in 50 frames are two columns a frame.
    Script s({".display size 128 72", ".display background $000000"});
    s.call("LoadBrush", {N(1), S(b)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(frames_of("DisplayBrushFX", {N(1), N(10), N(10), N(30)}), 50);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 72; ++y)
        for (int32_t x = 0; x < 128; ++x) {
            // The brush covers columns 10 to 109 and rows 10 to 59; everything else must still be
            // the black background, so a piece drawn past an edge is counted too.
            const bool in = x >= 10 && x < 110 && y >= 10 && y < 60;
            wrong += window_pixel(x, y) != (in ? brush_colour(x - 10, y - 10) : 0u);
        }
    EXPECT_EQ(wrong, 0);
}

// Frame counts pin down the step rules, since a wrong step usually still ends on the right
// picture. For instance 640 columns at step 9 need 72 frames, the last one covering the single
// column left after 71.
TEST_F(FxCommands, FrameCountsOfTheStepRules) {
    const std::string wide = brush(640, 2), lines = brush(320, 2), rect = brush(320, 200);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(wide)});
                               s.call("LoadBrush", {N(2), S(lines)});
                               s.call("LoadBrush", {N(3), S(rect)});
                           }),
              0);
    // HSTRIPES8 at 640 wide: step 9, 72 frames; a BGPic effect on a brush
    // runs HSTRIPES the same way.
    EXPECT_EQ(frames_of("DisplayBrushFX", {N(1), N(0), N(0), N(3)}), 72);
    // The speed has no influence on this effect: 320 columns always take 321 frames.
    for (int32_t speed : {int32_t(FX_SPEED_NORMAL), int32_t(FX_SPEED_FAST), 40})
        EXPECT_EQ(frames_of("DisplayBrushFX", {N(2), N(0), N(0), N(37), N(speed)}), 321) << speed;
    EXPECT_EQ(frames_of("DisplayBrushFX", {N(1), N(0), N(0), N(78), N(FX_SPEED_NORMAL), N(8)}),
              frames_of("DisplayBrushFX", {N(1), N(0), N(0), N(0), N(FX_SPEED_NORMAL), N(8)}));
    // HCLOSECURTAIN with a speed above half the height runs with step 1.
    EXPECT_EQ(frames_of("DisplayBrushFX", {N(3), N(0), N(0), N(27), N(500)}), 51);

    // RECTNORTHWEST at speed 32: 32 x 21, then 64 x 41 from the corner.
    std::vector<std::pair<int32_t, int32_t>> extents;
    // Measures the revealed rectangle from the top left corner, along row 0 and down column 0. The
    // bounds are tested before the pixel is read, so a rectangle larger than the display is
    // reported at the display's size.
    watch_frames([&] {
        int32_t w = 0, h = 0;
        while (w < kDisplayW && window_pixel(w, 0) == brush_colour(w, 0))
            ++w;
        while (h < kDisplayH && window_pixel(0, h) == brush_colour(0, h))
            ++h;
        extents.push_back({w, h});
    });
    // The run before left brush 3 on screen; without the background back, the first frame would
    // already measure the full extent. This call adds no entry, so extents[0] is the effect's own
    // first frame.
    call("DisplayBGPic", {N(1)});
    ASSERT_EQ(call("DisplayBrushFX", {N(3), N(0), N(0), N(46), N(32)}), 0);
    stop_watching();
    ASSERT_EQ(extents.size(), 11u);
    // The width grows by the speed of 32 and the height in proportion: 200 * 32 / 320 is 20, plus
    // one row, gives 21, and the next frame has 64 columns and 2 * 20 + 1 = 41 rows.
    EXPECT_EQ(extents[0], std::make_pair(32, 21));
    EXPECT_EQ(extents[1], std::make_pair(64, 41));

    // BGPic effects: HOPENGATE on 480 rows opens by 6 rows a frame and ends
    // on frame 40; PUSHLEFT with a step beyond the width ends at once.
    const std::string tall = picture("tall", kDisplayW, 480, brush_colour);
    ASSERT_EQ(call("LoadBGPic", {N(3), S(tall)}), 0);
    // The gate opens from the middle both ways, so each half has 240 rows to cover, and 240 / 6 is
    // 40 frames.
    EXPECT_EQ(frames_of("DisplayTransitionFX", {N(3), N(74)}), 40);
    EXPECT_EQ(frames_of("DisplayTransitionFX", {N(1), N(78), N(1000)}), 1);
}

// Both ways of running must step through the same frames. The asynchronous one is driven by hand,
// one frame a call, and reports 1 together with its last frame, so the number of calls can be
// compared directly with the frame count.
TEST_F(FxCommands, AnAsynchronousRunTakesAsManyFramesAsTheSynchronousOne) {
    const std::string b = brush(30, 20);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(b)}); }), 0);
    const int32_t sync = frames_of("DisplayBrushFX", {N(1), N(4), N(4), N(38)});
    call("DisplayBGPic", {N(1)});
    const std::vector<uint32_t> synced = window();
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(4), N(4), T({{"type", N(38)}, {"async", N(1)}})}), 0);
    ASSERT_EQ(results(), 1);
    // The handle is stored in a global so that later calls can pass it as an argument through
    // G("job").
    set_global("job", handle(1));
    kvBrush* b1 = nullptr;
    ASSERT_EQ(gfx_find_brush({1, nullptr}, &b1, 0), 0);
    EXPECT_EQ(b1->lock_count, 1);
    int32_t calls = 0;
    // The limit of 1000 calls turns a run that never finishes into a failed comparison instead of
    // a hanging test.
    for (bool done = false; !done && calls < 1000; ++calls) {
        ASSERT_EQ(call("AsyncDrawFrame", {G("job")}), 0);
        done = num(1) == 1;
    }
    EXPECT_EQ(calls, sync);
    EXPECT_EQ(b1->lock_count, 0);
    // The finished run has freed itself along with its lock, so its handle is no longer accepted.
    EXPECT_EQ(call("AsyncDrawFrame", {G("job")}), KV_ERR_OBJECT_NOT_FOUND);
    (void)synced;
}

TEST_F(FxCommands, LayerEffectsShowHideAndRemoveOneLayer) {
    const std::string b = brush(20, 12),
                      top = picture("top", 10, 10, [](int, int) { return 0x00FF00u; });
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("LoadBrush", {N(2), S(top)});
                               s.call("EnableLayers");
                           }),
              0);
    // With layers on, the effect has to leave a layer behind and not just pixels. Comparing with a
    // fresh render shows that the two agree.
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(0), N(0), N(30)}), 0);
    ASSERT_EQ(layer_count(g_current_bgpic), 1);
    kvLayer* layer = layer_get_nth(g_current_bgpic, 1);
    EXPECT_EQ(layer->hidden, 0);
    EXPECT_EQ(layer->lock_count, 0);
    EXPECT_EQ(differs_from_redraw(), 0);

    ASSERT_EQ(call("HideLayerFX", {N(1), N(30)}), 0);
    // Hiding keeps the layer in the stack and only sets its flag, which is why ShowLayerFX can
    // bring back the same number.
    ASSERT_EQ(layer_count(g_current_bgpic), 1);
    EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 1);
    EXPECT_EQ(differs_from_redraw(), 0);
    ASSERT_EQ(call("ShowLayerFX", {N(1), N(38)}), 0);
    EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 0);
    EXPECT_EQ(differs_from_redraw(), 0);

    // A layer above it: the effect runs in real time and the upper layer's
    // pixels never change.
    ASSERT_EQ(call("DisplayBrush", {N(2), N(5), N(4)}), 0);
    ASSERT_EQ(layer_count(g_current_bgpic), 2);
    int64_t upper_changed = 0;
    // The upper layer covers columns 5 to 14 and rows 4 to 13 and so overlaps the 20 x 12 layer
    // being hidden. Its pixels are checked in every frame, as an effect drawing straight over it
    // would be repaired by the final redraw and go unnoticed.
    watch_frames([&] {
        for (int32_t y = 4; y < 14; ++y)
            for (int32_t x = 5; x < 15; ++x)
                upper_changed += window_pixel(x, y) != 0x00FF00u;
    });
    ASSERT_EQ(call("HideLayerFX", {N(1), N(24)}), 0);
    stop_watching();
    // Makes sure that intermediate frames were seen at all; otherwise the zero below would prove
    // little.
    EXPECT_GT(frames, 1);
    EXPECT_EQ(upper_changed, 0);
    EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 1);
    // The flag is set while a run draws into the layer's image and must be cleared at the end.
    EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->no_transform, 0);
    EXPECT_EQ(differs_from_redraw(), 0);

    // A locked layer is refused before anything is prepared.
    kvLayer* upper = layer_get_nth(g_current_bgpic, 2);
    // Raising the count by hand stands for another run that holds the layer; it is lowered again
    // so that the layer does not stay locked.
    ++upper->lock_count;
    EXPECT_EQ(call("HideLayerFX", {N(2), N(30)}), KV_ERR_OBJECT_LOCKED);
    --upper->lock_count;
    // Only two layers exist, so 5 is out of range, and an unknown name is refused with the same
    // code.
    EXPECT_EQ(call("ShowLayerFX", {N(5)}), KV_ERR_LAYER_RANGE);
    EXPECT_EQ(call("ShowLayerFX", {S("nosuch")}), KV_ERR_LAYER_RANGE);

    ASSERT_EQ(call("RemoveLayerFX", {N(1), N(30)}), 0);
    EXPECT_EQ(layer_count(g_current_bgpic), 1);
    EXPECT_EQ(differs_from_redraw(), 0);
}

TEST_F(FxCommands, RealTimeLayerRunsAsynchronouslyAndWhenHiding) {
    const std::string b = brush(20, 12);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("EnableLayers");
                           }),
              0);
    // An asynchronous run always draws into the layer's own image.
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(3), N(4), T({{"type", N(30)}, {"async", N(1)}})}), 0);
    set_global("job", handle(1));
    ASSERT_EQ(layer_count(g_current_bgpic), 1);
    kvLayer* layer = layer_get_nth(g_current_bgpic, 1);
    // Both are held between the calls of an asynchronous run: the flag while the layer's image is
    // being drawn into, the lock so that nothing else changes or removes the layer meanwhile.
    EXPECT_EQ(layer->no_transform, 1);
    EXPECT_EQ(layer->lock_count, 1);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(call("AsyncDrawFrame", {G("job")}), 0);
        if (num(1) == 1) break;
    }
    EXPECT_EQ(layer->no_transform, 0);
    EXPECT_EQ(layer->lock_count, 0);
    EXPECT_EQ(layer->hidden, 0);
    EXPECT_EQ(differs_from_redraw(), 0);
    // The flows always hide in real time.
    for (int32_t effect : {70, 71, 72, 73}) {
        // The layer has to be shown again first, because the previous pass left it hidden.
        ASSERT_EQ(call("ShowLayerFX", {N(1), N(30)}), 0);
        ASSERT_EQ(call("HideLayerFX", {N(1), N(effect)}), 0) << effect;
        EXPECT_EQ(layer->hidden, 1) << effect;
        EXPECT_EQ(differs_from_redraw(), 0) << effect;
    }
    // A run cancelled halfway leaves the layer as it was, unlocked.
    ASSERT_EQ(call("ShowLayerFX", {N(1), T({{"type", N(38)}, {"async", N(1)}})}), 0);
    set_global("job", handle(1));
    // One frame is drawn before the cancel, so the run has really begun and has state to undo.
    ASSERT_EQ(call("AsyncDrawFrame", {G("job")}), 0);
    ASSERT_EQ(call("CancelAsyncDraw", {G("job")}), 0);
    EXPECT_EQ(layer->lock_count, 0);
    EXPECT_EQ(layer->no_transform, 0);
    EXPECT_EQ(layer_count(g_current_bgpic), 1);
}

TEST_F(FxCommands, UnderAutoscaleTheEffectEndsAsThePlainDisplay) {
    const std::string b = brush(20, 12);
    for (bool layers : {false, true}) {
        ASSERT_EQ(open_display(
                      {},
                      [&](Script& s) {
                          s.call("LoadBrush", {N(1), S(b)});
                          if (layers) s.call("EnableLayers");
                      },
                      "-AUTOSCALE -SCALEWIDTH 128 -SCALEHEIGHT 96"),
                  0);
        auto scaled_window = [] {
            // Reads 128 x 96 pixels, the scaled window, rather than the smaller display size that
            // the script sees.
            std::vector<uint32_t> pixels;
            for (int32_t y = 0; y < 96; ++y)
                for (int32_t x = 0; x < 128; ++x)
                    pixels.push_back(window_pixel(x, y));
            return pixels;
        };
        ASSERT_EQ(call("DisplayBrush", {N(1), N(3), N(4)}), 0);
        const std::vector<uint32_t> plain = scaled_window();
        if (layers) {
            // The plain display added a layer. Left in place, it would keep showing the brush, and
            // the effect would add a second one.
            ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
        }
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        ASSERT_NE(scaled_window(), plain);
        ASSERT_EQ(call("DisplayBrushFX", {N(1), N(3), N(4), N(38)}), 0);
        EXPECT_EQ(scaled_window(), plain) << (layers ? "with layers" : "without layers");
        // Closes this display so that the next pass can open one with the other layer setting.
        finish();
    }
}

TEST_F(FxCommands, AResizeDuringTheEffectRunsItAgainWithOneLayer) {
    const std::string b = brush(20, 12);
    for (const char* options : {"", "-LAYERSCALE"}) {
        ASSERT_EQ(open_display(
                      {},
                      [&](Script& s) {
                          s.call("LoadBrush", {N(1), S(b)});
                          s.call("EnableLayers");
                      },
                      options),
                  0);
        bool resized = false;
        watch_frames([&] {
            // The resize happens inside a frame wait, in the middle of the effect. The flag keeps
            // it to one, so that the repeated run can finish undisturbed.
            if (frames == 3 && !resized) {
                resized = true;
                gfx_set_display_size(L, KV_SPECIAL_KEEP, KV_SPECIAL_KEEP, 80, 60, 0, 0);
            }
        });
        ASSERT_EQ(call("DisplayBrushFX", {N(1), N(2), N(3), N(30)}), 0) << options;
        stop_watching();
        EXPECT_TRUE(resized);
        // A single run over 20 columns takes 10 frames at two columns each, so a higher count
        // shows that the effect started over.
        EXPECT_GT(frames, 10) << options << ": the effect ran again after the resize";
        // The interrupted first run must not leave its own layer beside that of the second.
        EXPECT_EQ(layer_count(g_current_bgpic), 1) << options;
        EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->lock_count, 0);
        finish();
    }
}

TEST_F(FxCommands, WithLayersOnEachObjectBecomesOneVisibleLayer) {
    const std::string next = picture("next", kDisplayW, kDisplayH, brush_colour);
    const std::string b = brush(20, 12);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBGPic", {N(2), S(next)});
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("CreateTextObject", {N(1), S("Fx!")});
                               s.call("EnableLayers");
                           }),
              0);
    struct Case {
        const char* command;
        std::vector<Arg> args;
        int32_t kind;
    };
    const Case cases[] = {
        {"DisplayBrushFX", {N(1), N(3), N(4), N(38)}, KV_LAYER_BRUSH},
        {"DisplayTextObjectFX", {N(1), N(30), N(20), N(24)}, KV_LAYER_TEXTOBJECT},
        {"DisplayBGPicPartFX",
         {N(2), N(4), N(4), N(20), N(10), N(30), N(-1), N(-1), N(40), N(30), N(1)},
         KV_LAYER_BGPICPART},
        {"DisplayBrushFX", {N(1), N(40), N(2), T({{"type", N(70)}})}, KV_LAYER_BRUSH},
    };
    int32_t count = 0;
    // Nothing is removed between the cases, so the stack grows by exactly one each time and the
    // new layer is always on top. The last case shows brush 1 a second time: it must get another
    // layer instead of reusing the first.
    for (const Case& c : cases) {
        ASSERT_EQ(call(c.command, c.args), 0) << c.command;
        ASSERT_EQ(layer_count(g_current_bgpic), ++count) << c.command;
        const kvLayer* top = layer_get_nth(g_current_bgpic, count);
        EXPECT_EQ(top->kind, c.kind) << c.command;
        EXPECT_EQ(top->hidden, 0) << c.command;
        EXPECT_EQ(top->lock_count, 0) << c.command;
        EXPECT_EQ(differs_from_redraw(), 0) << c.command;
    }
}

TEST_F(FxCommands, SlidesUncoverTheParameterColour) {
    const std::string next = picture("next", kDisplayW, kDisplayH, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBGPic", {N(2), S(next)}); }), 0);
    // A parameter of -1 stands for none given and uncovers black; any other value here is the
    // colour itself. One corner pixel showing that colour in at least one frame is enough.
    for (auto [parameter, colour] : {std::pair<double, uint32_t>{-1, 0}, {0xFF0000, 0xFF0000}}) {
        int64_t coloured = 0;
        watch_frames([&, colour = colour] { coloured += window_pixel(0, 0) == colour; });
        ASSERT_EQ(call("DisplayTransitionFX", {N(2), N(103), N(5), N(parameter)}), 0);
        stop_watching();
        EXPECT_GT(coloured, 0) << parameter;
        // Returns to picture 1, so that the second pass again has a different picture to slide to.
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
    }
}

TEST_F(FxCommands, UndoFXRemovesTheNthLayerOfTheObjectFromTheTop) {
    const std::string b = brush(8, 8);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("LoadBrush", {N(2), S(b)});
                               s.call("EnableLayers");
                               s.call("DisplayBrush", {N(1), N(0), N(0)});
                               s.call("DisplayBrush", {N(2), N(10), N(0)});
                               s.call("DisplayBrush", {N(1), N(20), N(0)});
                           }),
              0);
    ASSERT_EQ(layer_count(g_current_bgpic), 3);
    // From bottom to top the stack is brush 1, brush 2, brush 1. The last argument, 2, asks for
    // the second layer of brush 1 counted from the top, which is the bottom one; brush 2 then
    // becomes layer 1 and the other brush 1 layer 2.
    ASSERT_EQ(call("UndoFX", {N(3), N(1), N(30), N(FX_SPEED_NORMAL), N(-1), N(2)}), 0);
    ASSERT_EQ(layer_count(g_current_bgpic), 2);
    EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->script.number, 2);
    EXPECT_EQ(layer_get_nth(g_current_bgpic, 2)->script.number, 1);
    // Brush 1 now has a single layer, so the same request finds no second one. The layer of brush
    // 2 must not be counted.
    EXPECT_EQ(call("UndoFX", {N(3), N(1), N(30), N(FX_SPEED_NORMAL), N(-1), N(2)}),
              KV_ERR_OBJECT_NOT_FOUND);
    // Without a level the topmost layer of the object goes, which leaves only the one of brush 2.
    ASSERT_EQ(call("UndoFX", {N(3), N(1), T({{"type", N(38)}})}), 0);
    EXPECT_EQ(layer_count(g_current_bgpic), 1);
    EXPECT_EQ(differs_from_redraw(), 0);
}

} // namespace
