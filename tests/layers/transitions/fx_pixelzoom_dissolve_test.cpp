// Pixel zoom and dissolve: their frame counts at the speeds that matter,
// the hide run of the pixel zoom, the first coarse frame of PIXELZOOM1, and
// a dissolve with a fixed seed that changes every pixel exactly once. The
// property run (fx_property_test.cpp) covers their end pictures.
#include "tests/layers/transitions/fx_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"

namespace {

class FxPixelwise : public FxTest {
  protected:
    // Runs one command with the frame watch around it. The count is read after stop_watching,
    // which leaves it in place. A failed command is reported with EXPECT, since ASSERT cannot be
    // used in a function that returns a value.
    int32_t frames_of(const std::string& command, const std::vector<Arg>& args) {
        watch_frames();
        EXPECT_EQ(call(command, args), 0) << command;
        stop_watching();
        return frames;
    }
};

TEST_F(FxPixelwise, FrameCountsOfPixelZoomAndDissolve) {
    const std::string b = picture("brush", 30, 20, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(b)}); }), 0);
    struct Case {
        int32_t effect, speed, frames;
    };
    // For 139 the counts are 256 divided by 1, 2, 4 or 8, and speed 20 gives the same 32 frames as
    // FAST. For 132 speed 1 gives the same 26 frames as NORMAL.
    const Case cases[] = {
        {132, FX_SPEED_NORMAL, 26}, {132, 1, 26},  {133, FX_SPEED_SLOW, 49},
        {139, 1, 256},              {139, 20, 32}, {139, FX_SPEED_NORMAL, 64},
        {139, FX_SPEED_FAST, 32},   {139, FX_SPEED_SLOW, 128},
    };
    for (const Case& c : cases) {
        // Puts the plain background back, so that no case starts on the brush the case before left
        // on the display.
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        EXPECT_EQ(frames_of("DisplayBrushFX", {N(1), N(3), N(4), N(c.effect), N(c.speed)}),
                  c.frames)
            << c.effect << " at speed " << c.speed;
    }
}

TEST_F(FxPixelwise, HidingWithPixelZoomTakesTwentyFourCallsThenHidesTheLayer) {
    const std::string b = picture("brush", 30, 20, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               // With layers on, DisplayBrush makes the layer that HideLayerFX
                               // then addresses as number 1.
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("EnableLayers");
                           }),
              0);
    for (int32_t effect : {132, 133}) {
        ASSERT_EQ(call("DisplayBrush", {N(1), N(2), N(3)}), 0);
        EXPECT_EQ(frames_of("HideLayerFX", {N(1), N(effect)}), 24) << effect;
        EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 1) << effect;
        // The hide leaves the layer in the list, so it is removed to let the next pass's brush be
        // layer 1 again.
        ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    }
}

// On an object smaller than the block the first frame is one block of the
// top-left pixel's colour.
TEST_F(FxPixelwise, PixelZoomStartsWithOneBlockOfTheTopLeftPixel) {
    const std::string b = picture("small", 9, 7, brush_colour);
    ASSERT_EQ(open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(b)}); }), 0);
    // Stays -1 when no frame is drawn, so the final check against 0 fails then too.
    int64_t other = -1;
    watch_frames([&] {
        if (frames != 1) return;
        other = 0;
        // Any finer detail would count here: brush_colour(0, 0) is 0x000041, but its right
        // neighbour is already 0x030041.
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 9; ++x) other += window_pixel(5 + x, 6 + y) != brush_colour(0, 0);
    });
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(5), N(6), N(132)}), 0);
    stop_watching();
    EXPECT_EQ(other, 0);
}

TEST_F(FxPixelwise, DissolveChangesEachPixelOnceWithAFixedSeed) {
    setenv("KV_RANDOM_SEED", "1234", 1);
    const std::string b = picture("brush", 40, 30, brush_colour);
    const int rc = open_display({}, [&](Script& s) { s.call("LoadBrush", {N(1), S(b)}); });
    // Cleared before the result is asserted, because a failing ASSERT leaves the test at once and
    // the seed would stay set for later tests.
    unsetenv("KV_RANDOM_SEED");
    ASSERT_EQ(rc, 0);
    const int32_t x0 = 10, y0 = 8, w = 40, h = 30;
    std::vector<uint32_t> last = window();
    std::vector<int32_t> changes(size_t(w) * h, 0);
    int64_t foreign = 0;
    watch_frames([&] {
        const std::vector<uint32_t> now = window();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = size_t(y0 + y) * kDisplayW + x0 + x;
                // A change is seen by comparing with the frame before, which works because
                // background and brush colours differ in their low byte at every pixel.
                if (now[i] == last[i]) continue;
                ++changes[size_t(y) * w + x];
                foreign += now[i] != brush_colour(x, y);
            }
        last = now;
    });
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(x0), N(y0), N(139), N(1)}), 0);
    stop_watching();
    EXPECT_EQ(frames, 256);
    EXPECT_EQ(foreign, 0);
    int64_t not_once = 0;
    // A count of 0 is a pixel that never arrived, 2 or more one that was drawn over again with
    // another colour.
    for (int32_t n : changes) not_once += n != 1;
    EXPECT_EQ(not_once, 0);
}

} // namespace
