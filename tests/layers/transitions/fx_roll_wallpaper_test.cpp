// Roll and wallpaper: every frame of an unroll against the picture it must
// show (flat new lines, the roll face of the lines behind the edge, the old
// picture beyond), on objects of several sizes, speeds and a masked picture;
// their frame counts and steps; and the hides, which roll the layer's
// picture up and make everything beyond the roll transparent. The property
// run (fx_property_test.cpp) covers their end pictures.
#include "tests/layers/transitions/fx_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"

namespace {

constexpr int32_t kRollTop = 84, kRollLeft = 85, kWallpaperTop = 86, kWallpaperLeft = 87;

// The new pictures: column and row readable from every pixel, and never a
// colour of the background.
uint32_t coded(int32_t x, int32_t y) {
    return uint32_t(x) << 17 | uint32_t(y) << 8 | 0x41;
}
uint32_t coded_masked(int32_t x, int32_t y) {
    return ((x / 3 + y / 5) % 2) ? kKeyColour : coded(x, y);
}

bool is_left(int32_t effect) {
    return effect == kRollLeft || effect == kWallpaperLeft;
}

// The step of a speed, and the roll's length and curve for a size.
int32_t step_of(int32_t speed) {
    switch (speed) {
    case FX_SPEED_FAST: return 5;
    case FX_SPEED_NORMAL: return 2;
    case FX_SPEED_SLOW: return 1;
    default: return std::clamp(speed / 5, 1, 8);
    }
}
std::vector<int32_t> curve_of(int32_t effect, int32_t size) {
    const bool wallpaper = effect == kWallpaperTop || effect == kWallpaperLeft;
    const int32_t n = std::max(wallpaper ? size / 2 : size / 12, 20);
    std::vector<int32_t> c(size_t(n) + 1, 0);
    for (int32_t i = 1; i <= n; ++i)
        c[size_t(i)] = int32_t(std::acos(2.0 * i / n - 1.0) * n / 3.141592653589793);
    return c;
}

// Line l of the object at position a: the source line it shows when the
// roll covers it, else -1.
struct Face {
    std::vector<int32_t> source; // per line, -1 when not on the roll
    int32_t first = -1, last = -1;
};
Face face_at(const std::vector<int32_t>& curve, int32_t size, int32_t a) {
    Face f;
    f.source.assign(size_t(size), -1);
    const int32_t n = int32_t(curve.size()) - 1;
    for (int32_t j = 1; j < n; ++j) {
        const int32_t l = a - n + j, src = curve[size_t(j)] + a;
        if (l < 0 || l >= size || src < 0 || src >= size) continue;
        f.source[size_t(l)] = src;
        if (f.first < 0) f.first = l;
        f.last = l;
    }
    return f;
}

class FxRoll : public FxTest {
  protected:
    // A display of the size showing the coordinate-coded background, with
    // brush 1 of the object's size in the picture function's colours.
    void open(int32_t dw, int32_t dh, int32_t w, int32_t h, bool masked, bool layers = false) {
        const std::string bg = picture("bg", dw, dh, background_colour);
        const std::string b = picture("brush", w, h, masked ? coded_masked : coded);
        Script s({".display size " + std::to_string(dw) + " " + std::to_string(dh),
                  ".display background $000000"});
        s.call("LoadBGPic", {N(1), S(bg)});
        s.call("DisplayBGPic", {N(1)});
        if (masked)
            s.call("LoadBrush", {N(1), S(b), N(kKeyColour)});
        else
            s.call("LoadBrush", {N(1), S(b)});
        if (layers) s.call("EnableLayers");
        ASSERT_EQ(play(s), 0);
    }

    // Runs the unroll of brush 1 at (x0, y0) and checks every frame but the
    // last against the picture the roll must show; the last must be the new
    // picture. Returns the number of frames.
    int32_t unroll(int32_t brush, int32_t effect, int32_t speed, int32_t x0, int32_t y0, int32_t w,
                   int32_t h, bool masked) {
        const bool left = is_left(effect);
        const int32_t size = left ? w : h, step = step_of(speed);
        const std::vector<int32_t> curve = curve_of(effect, size);
        auto picture = masked ? coded_masked : coded;
        int64_t wrong = 0;
        std::string first_wrong;
        watch_frames([&] {
            const int32_t progress = frames * step;
            const bool last = progress > size;
            const int32_t a = progress - step;
            const Face f = face_at(curve, size, a);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t line = left ? x : y;
                    int32_t sx = x, sy = y; // the new picture's pixel shown, or none
                    if (!last) {
                        if (f.first >= 0 && line >= f.first && line <= f.last)
                            (left ? sx : sy) = f.source[size_t(line)];
                        else if (f.first >= 0 ? line > f.last : line > a)
                            sx = -1;
                    }
                    // Through a transparent pixel of the roll shows the
                    // flat picture beneath it, through that the old one.
                    uint32_t want = background_colour(x0 + x, y0 + y);
                    if (sx >= 0 && picture(x, y) != kKeyColour) want = picture(x, y);
                    if (sx >= 0 && picture(sx, sy) != kKeyColour) want = picture(sx, sy);
                    const uint32_t got = window_pixel(x0 + x, y0 + y);
                    if (got != want && wrong++ == 0)
                        first_wrong = "frame " + std::to_string(frames) + " at (" +
                                      std::to_string(x) + ", " + std::to_string(y) + ")";
                }
        });
        EXPECT_EQ(call("DisplayBrushFX", {N(brush), N(x0), N(y0), N(effect), N(speed)}), 0);
        stop_watching();
        EXPECT_EQ(wrong, 0) << g_fx_effects[effect].name << " at speed " << speed << " on " << w
                            << "x" << h << ": first at " << first_wrong;
        return frames;
    }

    kvLayerImage* shown() const {
        kvLayer* layer = g_current_bgpic ? layer_get_nth(g_current_bgpic, 1) : nullptr;
        return layer ? layer->shown : nullptr;
    }
};

TEST_F(FxRoll, RollTopOn480RowsTakes241CallsWithAFortyLineRoll) {
    open(40, 480, 40, 480, false);
    EXPECT_EQ(curve_of(kRollTop, 480).size(), 41u);
    EXPECT_EQ(unroll(1, kRollTop, FX_SPEED_NORMAL, 0, 0, 40, 480, false), 241);
}

// Each effect at the speeds that matter, on wide, tall and small objects
// (the roll length is raised to 20 lines on an object 30 lines high), and
// on a masked picture whose transparent pixels show the old picture in the
// flat part and on the roll.
TEST_F(FxRoll, EveryFrameShowsTheFlatPartTheRollAndTheOldPicture) {
    open(64, 48, 64, 48, false);
    struct Case {
        int32_t effect, speed, x0, y0, w, h, frames;
    };
    const std::string b = picture("small", 30, 30, coded);
    ASSERT_EQ(call("LoadBrush", {N(2), S(b)}), 0);
    const Case cases[] = {
        {kRollTop, FX_SPEED_NORMAL, 0, 0, 64, 48, 25},  {kRollLeft, 40, 0, 0, 64, 48, 9},
        {kRollLeft, 3, 0, 0, 64, 48, 65},               {kRollLeft, FX_SPEED_FAST, 0, 0, 64, 48, 13},
        {kWallpaperTop, FX_SPEED_SLOW, 0, 0, 64, 48, 49}, {kWallpaperLeft, 100, 0, 0, 64, 48, 9},
        {kWallpaperLeft, FX_SPEED_NORMAL, 0, 0, 64, 48, 33},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        EXPECT_EQ(unroll(1, c.effect, c.speed, c.x0, c.y0, c.w, c.h, false), c.frames)
            << g_fx_effects[c.effect].name << " at speed " << c.speed;
    }
    // Brush 2: 30 lines, a roll of 20 lines.
    EXPECT_EQ(curve_of(kRollTop, 30).size(), 21u);
    for (int32_t effect : {kRollTop, kRollLeft}) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        EXPECT_EQ(unroll(2, effect, FX_SPEED_SLOW, 20, 9, 30, 30, false), 31);
    }
}

TEST_F(FxRoll, AMaskedPictureShowsTheOldOneThroughTheFlatPartAndTheRoll) {
    open(64, 48, 50, 40, true);
    for (int32_t effect : {kRollTop, kRollLeft, kWallpaperTop, kWallpaperLeft}) {
        ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
        unroll(1, effect, FX_SPEED_FAST, 7, 4, 50, 40, true);
    }
}

// HideLayerFX with a wallpaper on a layer with an alpha plane, and with a
// roll on an opaque layer: each frame the roll shows the layer's picture
// rolled up and everything from its far side to where it was the frame
// before becomes transparent; the engine then hides the layer. The layer's
// image is followed frame by frame.
TEST_F(FxRoll, HidesRollTheLayerUpAndClearWhatLiesBeyond) {
    const int32_t w = 48, h = 36;
    write_ppm("alpha.ppm", w, h, coded);
    write_pgm("alpha.pgm", w, h, [](int x, int y) { return uint8_t(40 + x * 3 + y); });
    ASSERT_EQ(shell("pnmtopng -alpha=alpha.pgm alpha.ppm > alpha.png 2>/dev/null"), 0);
    const std::string opaque = picture("opaque", w, h, coded);
    open(64, 48, 4, 4, false, true);
    ASSERT_EQ(call("LoadBrush", {N(2), S(path("alpha.png")), T({{"loadalpha", N(1)}})}), 0);
    ASSERT_EQ(call("LoadBrush", {N(3), S(opaque)}), 0);
    for (auto [brush, effect, speed] : {std::tuple{2, kWallpaperLeft, int32_t(FX_SPEED_NORMAL)},
                                        {3, kRollTop, int32_t(FX_SPEED_FAST)},
                                        {3, kWallpaperTop, 20},
                                        {2, kRollLeft, int32_t(FX_SPEED_SLOW)}}) {
        ASSERT_EQ(call("DisplayBrush", {N(brush), N(5), N(6)}), 0);
        const bool left = is_left(effect), with_alpha = brush == 2;
        const int32_t size = left ? w : h, step = step_of(speed);
        const std::vector<int32_t> curve = curve_of(effect, size);
        // What the layer's image must hold: colours and visibility.
        std::vector<uint32_t> colour(size_t(w) * h);
        std::vector<uint8_t> visible(size_t(w) * h, 1);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) colour[size_t(y) * w + x] = coded(x, y);
        int32_t progress = size, previous_first = size - 1;
        int64_t wrong = 0;
        std::string first_wrong;
        watch_frames([&] {
            progress -= step;
            if (progress < 1) return; // the last call draws nothing
            const Face f = face_at(curve, size, progress >= step ? progress - step : 0);
            if (f.first >= 0) {
                for (int32_t l = f.first; l <= f.last; ++l)
                    for (int32_t k = 0; k < (left ? h : w); ++k) {
                        const int32_t x = left ? l : k, y = left ? k : l;
                        colour[size_t(y) * w + x] =
                            left ? coded(f.source[size_t(l)], y) : coded(x, f.source[size_t(l)]);
                        visible[size_t(y) * w + x] = 1;
                    }
                const int32_t from = f.last + 1, to = std::min(size, from + previous_first - f.first + 2);
                for (int32_t l = from; l < to; ++l)
                    for (int32_t k = 0; k < (left ? h : w); ++k)
                        visible[size_t(left ? k : l) * w + (left ? l : k)] = 0;
            }
            previous_first = f.first >= 0 ? f.first : size - 1;
            kvLayerImage* image = shown();
            ASSERT_TRUE(image && image->bitmap);
            ASSERT_TRUE(with_alpha ? image->alpha != nullptr : image->mask != nullptr);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const bool is_visible =
                        with_alpha
                            ? image->alpha->planes[0][int64_t(y) * image->alpha->bytes_per_row + x] != 0
                            : (image->mask->planes[0][int64_t(y) * image->mask->bytes_per_row + x / 8] &
                               (0x80 >> (x % 8))) != 0;
                    const bool ok = is_visible == bool(visible[i]) &&
                                    (!visible[i] || bitmap_pixel(image->bitmap, x, y) == colour[i]);
                    if (!ok && wrong++ == 0)
                        first_wrong = "frame " + std::to_string(frames) + " at (" +
                                      std::to_string(x) + ", " + std::to_string(y) + ")";
                }
        });
        const Arg options = T({{"type", N(effect)}, {"speed", N(speed)}});
        ASSERT_EQ(call("HideLayerFX", {N(1), options}), 0);
        stop_watching();
        EXPECT_EQ(wrong, 0) << g_fx_effects[effect].name << ": first at " << first_wrong;
        EXPECT_EQ(frames, (size - 1) / step + 1) << g_fx_effects[effect].name;
        EXPECT_EQ(layer_get_nth(g_current_bgpic, 1)->hidden, 1);
        ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    }
}

} // namespace
