// The stretches and zooms: where each one puts its growing picture, the
// widths of STRETCHLEFT at its step, the aspect of a portrait zoom, the old
// picture under a masked brush in every frame, and hides that shrink a
// layer away without leaving any of it on the display.
#include "tests/layers/transitions/fx_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"

namespace {

struct Box {
    int32_t x, y, w, h;
    bool operator==(const Box& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x << ", " << b.y << ", " << b.w << " x " << b.h << ")";
}

class FxStretchZoom : public FxTest {
  protected:
    // The box of the brush's pixels in the window (w 0 when none), and in
    // `foreign` every pixel that is neither the brush's nor the background
    // at its place.
    Box brush_box(int32_t width, int32_t height) {
        int32_t left = width, top = height, right = -1, bottom = -1;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t c = window_pixel(x, y);
                if (!is_brush_coded(c)) {
                    foreign += c != background_colour(x, y);
                    continue;
                }
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (right < 0) return {0, 0, 0, 0};
        return {left, top, right - left + 1, bottom - top + 1};
    }
    // The brush box of every frame of a command.
    std::vector<Box> boxes_of(const std::string& command, const std::vector<Arg>& args,
                              int32_t width = kDisplayW, int32_t height = kDisplayH) {
        std::vector<Box> seen;
        watch_frames([&] { seen.push_back(brush_box(width, height)); });
        EXPECT_EQ(call(command, args), 0);
        stop_watching();
        return seen;
    }
    int64_t foreign = 0;
};

// Brush of key-coloured 2 x 2 blocks on a checkerboard.
uint32_t checkered(int32_t x, int32_t y) {
    return ((x / 2 + y / 2) % 2) ? kKeyColour : brush_colour(x, y);
}

TEST_F(FxStretchZoom, EachEffectGrowsFromItsAnchor) {
    const std::string opaque = picture("b40x20", 40, 20, brush_colour);
    const std::string masked = picture("m40x20", 40, 20, checkered);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(opaque)});
                               s.call("LoadBrush", {N(2), S(masked), N(kKeyColour)});
                           }),
              0);
    // A 40 x 20 brush at (10, 10), step 10: the first two frames, and the
    // frame count (the size passes the picture on the last frame, which
    // shows it whole). Zooms move the width (the wider side); the height
    // follows as 20 / 40 of it.
    struct Case {
        int32_t effect;
        Box first, second;
        size_t frames;
    };
    const Case cases[] = {
        {55, {10, 10, 10, 20}, {10, 10, 20, 20}, 5}, // STRETCHLEFT
        {56, {40, 10, 10, 20}, {30, 10, 20, 20}, 5}, // STRETCHRIGHT
        {57, {10, 10, 40, 10}, {10, 10, 40, 20}, 3}, // STRETCHTOP
        {58, {10, 20, 40, 10}, {10, 10, 40, 20}, 3}, // STRETCHBOTTOM
        {59, {10, 15, 40, 10}, {10, 10, 40, 20}, 3}, // HSTRETCHCENTER
        {60, {25, 10, 10, 20}, {20, 10, 20, 20}, 5}, // VSTRETCHCENTER
        {61, {25, 17, 10, 5}, {20, 15, 20, 10}, 5},  // ZOOMCENTER
        {62, {25, 10, 10, 5}, {20, 10, 20, 10}, 5},  // ZOOMNORTH
        {63, {40, 10, 10, 5}, {30, 10, 20, 10}, 5},  // ZOOMNORTHEAST
        {64, {40, 17, 10, 5}, {30, 15, 20, 10}, 5},  // ZOOMEAST
        {65, {40, 25, 10, 5}, {30, 20, 20, 10}, 5},  // ZOOMSOUTHEAST
        {66, {25, 25, 10, 5}, {20, 20, 20, 10}, 5},  // ZOOMSOUTH
        {67, {10, 25, 10, 5}, {10, 20, 20, 10}, 5},  // ZOOMSOUTHWEST
        {68, {10, 17, 10, 5}, {10, 15, 20, 10}, 5},  // ZOOMWEST
        {69, {10, 10, 10, 5}, {10, 10, 20, 10}, 5},  // ZOOMNORTHWEST
    };
    for (const Case& c : cases)
        for (int32_t brush : {1, 2}) {
            ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
            foreign = 0;
            const std::vector<Box> seen =
                boxes_of("DisplayBrushFX", {N(brush), N(10), N(10), N(c.effect), N(10)});
            const std::string what =
                std::string(g_fx_effects[c.effect].name) + (brush == 2 ? " masked" : "");
            ASSERT_EQ(seen.size(), c.frames) << what;
            // The checkerboard's first block may be transparent at the
            // box's edge: the masked brush is held to the opaque one's box
            // only through the old picture showing where it is clear.
            if (brush == 1) {
                EXPECT_EQ(seen[0], c.first) << what;
                EXPECT_EQ(seen[1], c.second) << what;
                EXPECT_EQ(seen.back(), (Box{10, 10, 40, 20})) << what;
            }
            EXPECT_EQ(foreign, 0) << what << ": pixels neither brush nor old picture";
        }
    // The largest step shows the whole picture at once.
    for (int32_t effect = 55; effect <= 69; ++effect) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        const std::vector<Box> seen =
            boxes_of("DisplayBrushFX", {N(1), N(10), N(10), N(effect), N(2147483647.0)});
        EXPECT_EQ(seen, (std::vector<Box>{{10, 10, 40, 20}})) << g_fx_effects[effect].name;
    }
}

TEST_F(FxStretchZoom, StretchLeftWidthsAndAPortraitZoom) {
    const std::string wide = picture("b300x200", 300, 200, brush_colour);
    const std::string tall = picture("b200x400", 200, 400, brush_colour);
    const std::string big = picture("big", 320, 420, background_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(wide)});
                               s.call("LoadBrush", {N(2), S(tall)});
                               s.call("LoadBGPic", {N(3), S(big)});
                               s.call("DisplayBGPic", {N(3)});
                           }),
              0);
    ASSERT_EQ(g_current_bgpic->current_width, 320);
    // STRETCHLEFT on 300 x 200 at normal speed: step 10, widths 10 ... 300,
    // and the 31st call finds 310, draws 300 and ends.
    const std::vector<Box> seen = boxes_of("DisplayBrushFX", {N(1), N(0), N(0), N(55)}, 320, 420);
    ASSERT_EQ(seen.size(), 31u);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], (Box{0, 0, std::min(int32_t(i + 1) * 10, 300), 200})) << i;
    // ZOOMCENTER on 200 x 400: the height moves; at height 100 (the 4th
    // frame at step 25) the width is 50 and the picture sits at (75, 150).
    ASSERT_EQ(call("DisplayBGPic", {N(3)}), 0);
    const std::vector<Box> zoom =
        boxes_of("DisplayBrushFX", {N(2), N(0), N(0), N(61), N(25)}, 320, 420);
    ASSERT_EQ(zoom.size(), 17u);
    EXPECT_EQ(zoom[3], (Box{75, 150, 50, 100}));
    EXPECT_EQ(foreign, 0);
}

TEST_F(FxStretchZoom, HidesShrinkTheLayerAwayAndLeaveNothingBehind) {
    const std::string b = picture("b40x24", 40, 24, brush_colour);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b)});
                               s.call("EnableLayers");
                           }),
              0);
    // A 40 x 24 layer at (12, 12), step 8. ZOOMSOUTH shrinks the width
    // 32, 24, 16, 8 (the height 24 / 40 of it) towards the bottom edge's midpoint; STRETCHLEFT and
    // STRETCHRIGHT shrink to their own edges. Every frame shows the layer
    // only in its box and the background everywhere else; the last shows
    // no layer at all.
    struct Case {
        int32_t effect;
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {66, {{16, 17, 32, 19}, {20, 22, 24, 14}, {24, 27, 16, 9}, {28, 32, 8, 4}, {0, 0, 0, 0}}},
        {55,
         {{12, 12, 32, 24},
          {12, 12, 24, 24},
          {12, 12, 16, 24},
          {12, 12, 8, 24},
          {0, 0, 0, 0},
          {0, 0, 0, 0}}},
        {56,
         {{20, 12, 32, 24},
          {28, 12, 24, 24},
          {36, 12, 16, 24},
          {44, 12, 8, 24},
          {0, 0, 0, 0},
          {0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call("DisplayBrushFX", {N(1), N(12), N(12), N(0), N(1000)}), 0);
        foreign = 0;
        const std::vector<Box> seen = boxes_of("HideLayerFX", {N(1), N(c.effect), N(8)});
        const char* what = g_fx_effects[c.effect].name;
        EXPECT_EQ(seen, c.boxes) << what;
        EXPECT_EQ(foreign, 0) << what << ": pixels of the layer left behind";
        EXPECT_EQ(brush_box(kDisplayW, kDisplayH), (Box{0, 0, 0, 0})) << what;
        kvLayer* layer = layer_get_nth(g_current_bgpic, 1);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->hidden, 1) << what;
        // The layer keeps its own image: shown again it is whole.
        ASSERT_EQ(call("ShowLayer", {N(1)}), 0);
        EXPECT_EQ(brush_box(kDisplayW, kDisplayH), (Box{12, 12, 40, 24})) << what;
        ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    }
    // With the largest step the one frame of a hide already shows no layer.
    for (int32_t effect : {55, 56, 61}) {
        ASSERT_EQ(call("DisplayBrushFX", {N(1), N(12), N(12), N(0), N(1000)}), 0);
        const std::vector<Box> seen = boxes_of("HideLayerFX", {N(1), N(effect), N(2147483647.0)});
        EXPECT_EQ(seen, (std::vector<Box>{{0, 0, 0, 0}})) << g_fx_effects[effect].name;
        ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    }
}

// An asynchronous run draws into the layer's own image: the scaled images
// it hands to the layer are given back with it, whether the run ends or is
// cancelled halfway (the sanitizer builds see a double free or a leak).
TEST_F(FxStretchZoom, AsynchronousRunsGiveTheLayerItsImageBack) {
    const std::string b = picture("m40x20", 40, 20, checkered);
    ASSERT_EQ(open_display({},
                           [&](Script& s) {
                               s.call("LoadBrush", {N(1), S(b), N(kKeyColour)});
                               s.call("EnableLayers");
                           }),
              0);
    ASSERT_EQ(call("DisplayBrushFX", {N(1), N(8), N(6), N(0), N(1000)}), 0);
    const std::vector<uint32_t> whole = window();
    kvLayer* layer = layer_get_nth(g_current_bgpic, 1);
    ASSERT_NE(layer, nullptr);
    for (bool cancel : {true, false}) {
        ASSERT_EQ(
            call("ShowLayerFX", {N(1), T({{"type", N(61)}, {"speed", N(10)}, {"async", N(1)}})}),
            0);
        set_global("job", handle(1));
        int32_t calls = 0;
        for (bool done = false; !done && calls < 10; ++calls) {
            ASSERT_EQ(call("AsyncDrawFrame", {G("job")}), 0);
            done = num(1) == 1;
            if (cancel && calls == 1) {
                ASSERT_EQ(call("CancelAsyncDraw", {G("job")}), 0);
                break;
            }
        }
        EXPECT_EQ(calls, cancel ? 1 : 5);
        EXPECT_EQ(layer->lock_count, 0);
        EXPECT_EQ(layer->no_transform, 0);
        EXPECT_EQ(layer->shown->drawn_width, 40);
        EXPECT_EQ(layer->shown->drawn_height, 20);
        ASSERT_EQ(call("ShowLayer", {N(1)}), 0);
        EXPECT_EQ(window(), whole) << (cancel ? "cancelled" : "to the end");
    }
}

} // namespace
