// The property every renderer keeps, run over a table of effect families:
// on objects of several sizes (also smaller than the step, partly off the
// display, masked and with an alpha channel, so the flattened picture is
// the new one) and at every speed, each frame changes nothing outside the object, shows only
// old or new pixels inside it, and, for the wipes, never takes back a pixel
// that already shows the new picture; the last frame equals the new
// picture. Effects that move the object across the display (the scrolls)
// are held to their last frame outside the object. A new family adds its
// ids to kFamilies.
#include "tests/layers/transitions/fx_fixture.h"

#include <string>
#include <vector>

#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_display.h"
#include "platform/host/host_video.h"

namespace {

struct Family {
    int32_t first, last;
    bool bgpic; // BGPic-only ids: run as BGPic transitions
    // A wipe shows only old and new pixels in place, and the set of those
    // showing the new picture only grows.
    bool wipe;
    // The object travels across the display on its way: only the last
    // frame leaves everything outside it as it was.
    bool moves = false;
};

const Family kFamilies[] = {
    {0, 37, false, true},    // stripes, blinds, curtains, bars, quarters, reveals, lines
    {38, 46, false, true},   // rectangles
    {88, 96, false, true},   // rectangles from the outside
    {70, 73, false, false},  // flows
    {74, 81, true, false},   // gates, pushes
    {101, 104, true, false}, // slides
    {111, 112, true, false}, // cards
    {82, 83, false, true},   // puzzle, diagonal
    {105, 110, false, true}, // spiral, swiss, quad-rect, splits, up and down
    {99, 100, false, false}, // strange pushes
    {132, 133, false, false}, // pixel zoom
    {139, 139, false, true},  // dissolve
    {97, 98, false, true},    // clock wipe, star
    {114, 114, false, true},  // sun
    {115, 117, false, false}, // cross-fade, fade, blend
    {55, 69, false, false},   // stretches, zooms
    {118, 119, true, false},  // zoom-in, zoom-out
    {128, 131, true, false},  // turn-downs
    {120, 127, true, false},  // crushes, flip-coins
    {47, 54, false, false, true}, // scrolls
    {134, 138, false, false}, // water, strudel
    {84, 87, false, false},   // roll, wallpaper
};

enum Transparency { kOpaque, kMasked, kAlpha };

struct Shape {
    int32_t x, y, w, h;
    Transparency transparency;
};

const Shape kShapes[] = {
    {5, 7, 37, 23, kOpaque},   // wider than high
    {20, 3, 11, 40, kOpaque},  // taller than wide
    {-6, 38, 20, 15, kOpaque}, // partly off the display
    {10, 10, 1, 9, kOpaque},   // one column
    {10, 10, 9, 1, kOpaque},   // one row
    {30, 20, 3, 2, kOpaque},   // smaller than most steps
    {12, 6, 24, 30, kMasked},  // masked: flattened onto the background
    {33, 9, 25, 17, kAlpha},   // an alpha channel: blended once, then wiped in
};

const int32_t kSpeeds[] = {FX_SPEED_NORMAL, FX_SPEED_FAST, FX_SPEED_SLOW, 1, 500};

// Pixel of a masked brush: key-coloured 3 x 3 blocks on a checkerboard.
uint32_t masked_colour(int32_t x, int32_t y) {
    return ((x / 3 + y / 3) % 2) ? kKeyColour : brush_colour(x, y);
}

// The property runs on every display depth the player shows: the screen's
// format, and so the format of every bitmap, is the test's parameter.
class FxProperty : public FxTest, public ::testing::WithParamInterface<int32_t> {
  protected:
    void SetUp() override {
        FxTest::SetUp();
        use_screen_format(GetParam());
    }

    // Watches one effect, given the picture each pixel of the object must
    // end with; 0 or the command's error code. Failures are counted.
    struct Result {
        int32_t code = 0;
        int32_t frames = 0;
        int64_t outside_changed = 0;
        int64_t foreign = 0;
        int64_t taken_back = 0;
        int64_t last_wrong = 0;
    };
    Result run(const std::string& command, const std::vector<Arg>& args, const Shape& box,
               bool wipe, const std::function<uint32_t(int, int)>& expected, bool moves = false) {
        EXPECT_EQ(call("DisplayBGPic", {N(1)}), 0);
        const std::vector<uint32_t> before = window();
        std::vector<uint8_t> shown(before.size(), 0);
        std::vector<uint32_t> last = before;
        Result r;
        auto inside = [&](int32_t x, int32_t y) {
            return x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
        };
        watch_frames([&] {
            last = window();
            if (moves) return;
            for (int32_t y = 0; y < kDisplayH; ++y)
                for (int32_t x = 0; x < kDisplayW; ++x) {
                    const size_t i = size_t(y) * kDisplayW + x;
                    if (!inside(x, y)) {
                        r.outside_changed += last[i] != before[i];
                        continue;
                    }
                    const uint32_t want = expected(x - box.x, y - box.y);
                    const bool is_new = last[i] == want;
                    if (wipe) r.foreign += !is_new && last[i] != before[i];
                    if (wipe && shown[i] && !is_new) ++r.taken_back;
                    shown[i] |= uint8_t(is_new);
                }
        });
        r.code = call(command, args);
        r.frames = frames;
        stop_watching();
        if (moves)
            for (int32_t y = 0; y < kDisplayH; ++y)
                for (int32_t x = 0; x < kDisplayW; ++x) {
                    const size_t i = size_t(y) * kDisplayW + x;
                    if (!inside(x, y)) r.outside_changed += last[i] != before[i];
                }
        for (int32_t y = std::max(box.y, 0); y < std::min(box.y + box.h, kDisplayH); ++y)
            for (int32_t x = std::max(box.x, 0); x < std::min(box.x + box.w, kDisplayW); ++x)
                r.last_wrong += last[size_t(y) * kDisplayW + x] != expected(x - box.x, y - box.y);
        return r;
    }

    void expect_kept(const Result& r, const std::string& what) {
        EXPECT_EQ(r.code, 0) << what;
        EXPECT_GT(r.frames, 0) << what;
        EXPECT_EQ(r.outside_changed, 0) << what << ": pixels outside the object changed";
        EXPECT_EQ(r.foreign, 0) << what << ": pixels neither old nor new";
        EXPECT_EQ(r.taken_back, 0) << what << ": new pixels taken back";
        EXPECT_EQ(r.last_wrong, 0) << what << ": the last frame is not the new picture";
    }

    // The brushes of kShapes (numbers 1, 2 ...), BGPic 2 the new picture,
    // in `shown` the window after a plain DisplayBrush of each and in
    // `whole` the window after a plain DisplayBGPic of BGPic 2.
    void prepare() {
        std::vector<std::string> files;
        for (size_t k = 0; k < std::size(kShapes); ++k) {
            const Shape& sh = kShapes[k];
            const std::string name = "brush" + std::to_string(k);
            if (sh.transparency == kAlpha) {
                write_ppm(name + ".ppm", sh.w, sh.h, brush_colour);
                write_pgm(name + ".pgm", sh.w, sh.h,
                          [](int x, int y) { return uint8_t(x * 10 + y); });
                ASSERT_EQ(shell("pnmtopng -alpha=" + name + ".pgm " + name + ".ppm > " + name +
                                ".png 2>/dev/null"),
                          0);
                files.push_back(path(name + ".png"));
            } else {
                files.push_back(picture(name, sh.w, sh.h,
                                        sh.transparency == kMasked ? masked_colour : brush_colour));
            }
        }
        const std::string new_picture = picture("newpicture", kDisplayW, kDisplayH, brush_colour);
        ASSERT_EQ(
            open_display(
                {},
                [&](Script& s) {
                    for (size_t k = 0; k < files.size(); ++k) {
                        if (kShapes[k].transparency == kMasked)
                            s.call("LoadBrush", {N(double(k + 1)), S(files[k]), N(kKeyColour)});
                        else if (kShapes[k].transparency == kAlpha)
                            s.call("LoadBrush",
                                   {N(double(k + 1)), S(files[k]), T({{"loadalpha", N(1)}})});
                        else
                            s.call("LoadBrush", {N(double(k + 1)), S(files[k])});
                    }
                    s.call("LoadBGPic", {N(2), S(new_picture)});
                }),
            0);
        // The display, its bitmaps and its window are in the run's format.
        ASSERT_NE(g_window, nullptr);
        ASSERT_EQ(g_window->framebuffer->pixfmt, GetParam() + 1);
        kvBitmapLock lock;
        ASSERT_TRUE(os_bitmap_lock(g_display_bitmap, &lock));
        const int32_t format = lock.format;
        os_bitmap_unlock(&lock);
        ASSERT_EQ(format, GetParam());
        // The new picture of each brush: the window after a plain DisplayBrush.
        for (size_t k = 0; k < std::size(kShapes); ++k) {
            kvBrush* b = nullptr;
            ASSERT_EQ(gfx_find_brush({int32_t(k + 1), nullptr}, &b, 0), 0);
            ASSERT_EQ(b->mask != nullptr, kShapes[k].transparency == kMasked) << k;
            ASSERT_EQ(b->alpha != nullptr, kShapes[k].transparency == kAlpha) << k;
            ASSERT_EQ(call("DisplayBGPic", {N(1)}), 0);
            ASSERT_EQ(call("DisplayBrush", {N(double(k + 1)), N(kShapes[k].x), N(kShapes[k].y)}),
                      0);
            shown.push_back(window());
        }
        ASSERT_EQ(call("DisplayBGPic", {N(2)}), 0);
        whole = window();
    }
    std::vector<std::vector<uint32_t>> shown;
    std::vector<uint32_t> whole;

    std::string label(const char* name, size_t k, int32_t speed) const {
        const Shape& sh = kShapes[k];
        return std::string(name) + " on " + std::to_string(sh.w) + "x" + std::to_string(sh.h) +
               (sh.transparency == kMasked  ? " masked"
                : sh.transparency == kAlpha ? " with alpha"
                                            : "") +
               " at speed " + std::to_string(speed);
    }
    std::function<uint32_t(int, int)> expected(size_t k) const {
        const Shape sh = kShapes[k];
        const std::vector<uint32_t>* plain = &shown[k];
        return [sh, plain](int x, int y) {
            return (*plain)[size_t(sh.y + y) * kDisplayW + size_t(sh.x + x)];
        };
    }
};

TEST_P(FxProperty, EveryRendererEndsOnTheNewPictureAndTouchesOnlyItsObject) {
    prepare();
    if (HasFatalFailure()) return;
    for (const Family& f : kFamilies)
        for (int32_t id = f.first; id <= f.last; ++id)
            for (int32_t speed : kSpeeds) {
                const std::string name = g_fx_effects[id].name;
                if (f.bgpic) {
                    const Shape all = {0, 0, kDisplayW, kDisplayH, kOpaque};
                    const std::vector<uint32_t>* picture = &whole;
                    expect_kept(run(
                                    "DisplayTransitionFX", {N(2), N(id), N(speed)}, all, f.wipe,
                                    [picture](int x, int y) {
                                        return (*picture)[size_t(y) * kDisplayW + size_t(x)];
                                    },
                                    f.moves),
                                name + " as a BGPic transition at speed " + std::to_string(speed));
                    continue;
                }
                for (size_t k = 0; k < std::size(kShapes); ++k) {
                    const Shape& sh = kShapes[k];
                    expect_kept(run("DisplayBrushFX",
                                    {N(double(k + 1)), N(sh.x), N(sh.y), N(id), N(speed)}, sh,
                                    f.wipe, expected(k), f.moves),
                                label(g_fx_effects[id].name, k, speed));
                }
            }
}

// With layers on the brush becomes a layer, drawn in normal mode (nothing
// overlaps it) or into its own image in real-time mode.
TEST_P(FxProperty, LayerEffectsKeepThePropertyInBothModes) {
    prepare();
    if (HasFatalFailure()) return;
    ASSERT_EQ(call("EnableLayers"), 0);
    const size_t kinds[] = {0, 6, 7}; // opaque, masked, with alpha
    for (const Family& f : kFamilies) {
        if (f.bgpic) continue;
        for (int32_t id = f.first; id <= f.last; ++id)
            for (int32_t speed : {int32_t(FX_SPEED_NORMAL), 500})
                for (int32_t realtime : {0, 1})
                    for (size_t k : kinds) {
                        const Shape& sh = kShapes[k];
                        const Arg options = T({{"type", N(id)},
                                               {"speed", N(speed)},
                                               {"forcerealtimelayers", N(realtime)}});
                        expect_kept(run("DisplayBrushFX",
                                        {N(double(k + 1)), N(sh.x), N(sh.y), options}, sh, f.wipe,
                                        expected(k), f.moves),
                                    label(g_fx_effects[id].name, k, speed) +
                                        (realtime ? " in real time" : " as a layer"));
                        ASSERT_EQ(layer_count(g_current_bgpic), 1);
                        ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
                    }
    }
}
// Every id a renderer draws runs in the property test, BGPic-only ids as
// BGPic transitions (a family that lands without its rows fails here).
TEST(FxPropertyTable, CoversEveryIdTheEffectTableDraws) {
    for (int32_t id = 0; id < FX_EFFECT_COUNT; ++id) {
        if (!fx_family_of(id)) continue;
        const Family* row = nullptr;
        for (const Family& f : kFamilies)
            if (id >= f.first && id <= f.last) row = &f;
        ASSERT_NE(row, nullptr) << g_fx_effects[id].name << " has no row in kFamilies";
        EXPECT_EQ(row->bgpic, (g_fx_effects[id].flags & FX_BGPIC_ONLY) != 0)
            << g_fx_effects[id].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, FxProperty,
                         ::testing::Values(PIX_FMT_ARGB32, PIX_FMT_RGB24, PIX_FMT_RGB16),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param == PIX_FMT_RGB16   ? std::string("Bits16")
                                    : info.param == PIX_FMT_RGB24 ? std::string("Bits24")
                                                                  : std::string("Bits32");
                         });
} // namespace
