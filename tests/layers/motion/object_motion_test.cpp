// Object motion through the moveobject commands: the positions a motion
// shows frame by frame for each path kind (read back from the window),
// the refusals, asynchronous runs and the locks they hold, layers moved
// and added, anim and sprite frames stepped by the anim speed, and text
// objects placed by their image offsets.
#include "tests/layers/layers_fixture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "graphics/sprite/sprite.h"
#include "runtime/error_codes.h"

namespace {

constexpr int32_t kW = 280, kH = 200;
constexpr double kNormal = -1, kBounce = 1, kSmoothOut = 2, kDamped = 3, kSine = 4, kUpperCurve = 7,
                 kKeep = 100000, kFromBrush = 3;

struct Pos {
    int32_t x, y;
    bool operator==(const Pos&) const = default;
};

std::function<void()> g_on_frame;
void frame_hook(kvState*) {
    if (g_on_frame) g_on_frame();
}

class ObjectMotion : public LayersTest {
  protected:
    void SetUp() override {
        LayersTest::SetUp();
        env.set("KV_NO_FRAME_SLEEP", "1");
    }
    void TearDown() override {
        g_wait_frame_hook = nullptr;
        g_on_frame = nullptr;
        LayersTest::TearDown();
    }

    // The top left corner of what is not the background in the window;
    // {-1, -1} when only the background shows.
    static Pos corner() {
        Pos p = {-1, -1};
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                if (window_pixel(x, y) != kBlue) {
                    if (p.y < 0) p.y = y;
                    if (p.x < 0 || x < p.x) p.x = x;
                }
        return p;
    }

    // The command's code, and what each frame wait saw.
    template <typename T>
    int watch(const std::string& command, const std::vector<Arg>& args, std::vector<T>* seen,
              std::function<T()> look) {
        g_on_frame = [&] { seen->push_back(look()); };
        g_wait_frame_hook = frame_hook;
        const int result = call(command, args);
        g_wait_frame_hook = nullptr;
        g_on_frame = nullptr;
        return result;
    }
    // The positions one motion shows; without layers it starts on a fresh
    // copy of the background (a motion leaves its object at the end).
    std::vector<Pos> track(const std::string& command, const std::vector<Arg>& args) {
        if (!g_output_state.layers_enabled) {
            EXPECT_EQ(call("DisplayBGPic", {N(2)}), 0);
        }
        std::vector<Pos> seen;
        EXPECT_EQ(watch<Pos>(command, args, &seen, corner), 0) << command;
        return seen;
    }
    void solid_brushes() {
        ASSERT_EQ(call("CreateBGPic", {N(2), N(kW), N(kH), N(kBlue)}), 0);
        ASSERT_EQ(call("CreateBrush", {N(1), N(8), N(8), N(kRed)}), 0);
        ASSERT_EQ(call("CreateBrush", {N(2), N(16), N(8), N(kRed)}), 0);
        ASSERT_EQ(call("CreateBrush", {N(3), N(8), N(16), N(kRed)}), 0);
    }
    // Brush 9: four 8 x 8 frames side by side, frame f of colour kFrames[f].
    void frame_strip() {
        ASSERT_EQ(call("CreateBGPic", {N(2), N(kW), N(kH), N(kBlue)}), 0);
        make_brush(9, 32, 8, [](int x, int) { return kFrames[x / 8]; });
    }
    static constexpr uint32_t kFrames[4] = {kRed, kGreen, 0xFFFF00, kWhite};
};

std::vector<int32_t> xs(const std::vector<Pos>& p) {
    std::vector<int32_t> v;
    for (const Pos& q : p)
        v.push_back(q.x);
    return v;
}
std::vector<int32_t> ys(const std::vector<Pos>& p) {
    std::vector<int32_t> v;
    for (const Pos& q : p)
        v.push_back(q.y);
    return v;
}
std::vector<int32_t> range(int32_t from, int32_t to, int32_t step) {
    std::vector<int32_t> v;
    for (int32_t x = from; step > 0 ? x <= to : x >= to; x += step)
        v.push_back(x);
    return v;
}

// The window's pixels, row by row.
std::vector<uint32_t> window_pixels() {
    std::vector<uint32_t> v;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            v.push_back(window_pixel(x, y));
    return v;
}

TEST_F(ObjectMotion, EachPathKindShowsItsPositionsFrameByFrame) {
    open_display(kW, kH, kBlue, false);
    solid_brushes();

    // Straight at normal speed: 10 steps of 10 pixels.
    std::vector<Pos> p = track("MoveBrush", {N(1), N(0), N(0), N(100), N(0)});
    EXPECT_EQ(xs(p), range(10, 100, 10));
    EXPECT_EQ(ys(p), std::vector<int32_t>(10, 0));
    // Leftwards at a speed of 30: the last step is cut at the end; one
    // step when the speed exceeds the distance; downwards at fast speed.
    EXPECT_EQ(xs(track("MoveBrush", {N(1), N(100), N(0), N(0), N(0), N(30)})),
              (std::vector<int32_t>{70, 40, 10, 0}));
    EXPECT_EQ(track("MoveBrush", {N(1), N(0), N(0), N(100), N(0), N(1000)}),
              (std::vector<Pos>{{100, 0}}));
    EXPECT_EQ(ys(track("MoveBrush", {N(1), N(0), N(0), N(0), N(45), N(-2)})),
              (std::vector<int32_t>{15, 30, 45}));

    // Diagonals advance the major axis by the speed and spread the minor
    // axis evenly: x is the major axis of an object wider than high.
    p = track("MoveBrush", {N(2), N(0), N(0), N(100), N(30)});
    EXPECT_EQ(xs(p), range(10, 100, 10));
    EXPECT_EQ(ys(p), range(3, 30, 3));
    // y of one as high as wide or higher: 35 in 10 steps is 3 a step and
    // one more on each of the first five.
    p = track("MoveBrush", {N(3), N(0), N(100), N(35), N(0)});
    EXPECT_EQ(ys(p), range(90, 0, -10));
    EXPECT_EQ(xs(p), (std::vector<int32_t>{4, 8, 12, 16, 20, 23, 26, 29, 32, 35}));

    // BOUNCE passes the end by 16 steps, comes back short of it by 8 and
    // so on, the speed halved on every leg, and settles at speed 1.
    p = track("MoveBrush", {N(1), N(0), N(0), N(100), N(0), N(kNormal), N(kBounce)});
    std::vector<int32_t> x = xs(p);
    ASSERT_GT(x.size(), 20u);
    EXPECT_EQ(std::vector<int32_t>(x.begin(), x.begin() + 10), range(10, 100, 10));
    EXPECT_EQ(*std::max_element(x.begin(), x.end()), 260);
    EXPECT_EQ(*std::min_element(x.begin() + 10, x.end()), 20);
    EXPECT_EQ(std::vector<int32_t>(x.end() - 10, x.end()), range(109, 100, -1));
    EXPECT_EQ(x.size(), 184u);
    // Overshoots end just outside the display: near its right edge, and
    // with a huge speed, whose last leg at speed 1 would otherwise take
    // about as many steps as the speed.
    x = xs(track("MoveBrush", {N(1), N(0), N(0), N(200), N(0), N(kNormal), N(kBounce)}));
    EXPECT_EQ(std::count(x.begin(), x.end(), -1), 1) << "out of sight at x = 280 only";
    EXPECT_EQ(x.back(), 200);
    for (double fx : {kBounce, kDamped, kSmoothOut, kSine, kUpperCurve}) {
        x = xs(track("MoveBrush", {N(1), N(0), N(0), N(100), N(0), N(2147483647.0), N(fx)}));
        EXPECT_LT(x.size(), 2u * kW) << fx;
    }
    // DAMPED overshoots once, by 8 steps of three quarters of the speed.
    x = xs(track("MoveBrush", {N(1), N(0), N(0), N(100), N(0), N(kNormal), N(kDamped)}));
    EXPECT_EQ(*std::max_element(x.begin(), x.end()), 180);
    EXPECT_EQ(x.back(), 100);
    EXPECT_EQ(x.size(), 10u + 10u + 20u);
    // SMOOTHOUT slows down by a tenth of the speed a step within six
    // steps of the end, down to 1.
    std::vector<int32_t> smooth = {10, 20, 30, 40, 49, 57, 64, 70, 75, 79, 82, 84, 85};
    for (int32_t v = 86; v <= 100; ++v)
        smooth.push_back(v);
    EXPECT_EQ(xs(track("MoveBrush", {N(1), N(0), N(0), N(100), N(0), N(kNormal), N(kSmoothOut)})),
              smooth);

    // SINE: y follows 50 sin(0.08 (i + 1)) + the start's y from the index
    // that brings the wave round to 0 at the end, then the end's y.
    p = track("MoveBrush", {N(1), N(0), N(60), N(100), N(60), N(kNormal), N(kSine)});
    ASSERT_EQ(p.size(), 11u);
    for (int32_t k = 0; k < 10; ++k) {
        EXPECT_EQ(p[k].x, 10 * (k + 1));
        EXPECT_EQ(p[k].y, int32_t(50 * std::sin(0.08 * (59 + 2 * k + 1)) + 60)) << k;
    }
    EXPECT_EQ(p.back(), (Pos{100, 60}));
    // UPPERCURVE: an arc 150 high over the distance, back at the end's y.
    p = track("MoveBrush", {N(1), N(0), N(180), N(100), N(180), N(kNormal), N(kUpperCurve)});
    ASSERT_EQ(p.size(), 10u);
    for (int32_t k = 0; k < 9; ++k)
        EXPECT_EQ(p[k], (Pos{10 * (k + 1), 180 - int32_t(150 * std::sin((10.0 * (k + 1) + 1) *
                                                                        std::numbers::pi / 100))}))
            << k;
    EXPECT_EQ(p.back(), (Pos{100, 180}));

    // Start equal to end draws nothing; points are clamped to just outside
    // the display, so a motion wholly beyond its right edge is nothing too.
    EXPECT_TRUE(track("MoveBrush", {N(1), N(40), N(40), N(40), N(40)}).empty());
    EXPECT_EQ(corner(), (Pos{-1, -1}));
    EXPECT_TRUE(track("MoveBrush", {N(1), N(400), N(0), N(900), N(0)}).empty());
    EXPECT_EQ(corner(), (Pos{-1, -1}));
    // A start far outside moves from just outside the left edge.
    EXPECT_EQ(xs(track("MoveBrush", {N(1), N(-5000), N(0), N(12), N(0)})),
              (std::vector<int32_t>{2, 12}));
}

TEST_F(ObjectMotion, RefusalsLeaveTheObjectUnlocked) {
    open_display(kW, kH, kBlue, false);
    solid_brushes();
    struct Case {
        const char* command;
        std::vector<Arg> args;
        int32_t code;
    };
    const Case cases[] = {
        {"MoveBrush", {N(1), N(0), N(0), N(50), N(0), N(0)}, KV_ERR_WRONG_USAGE},
        {"MoveBrush", {N(1), N(0), N(0), N(50), N(0), N(-4)}, KV_ERR_WRONG_USAGE},
        {"MoveBrush", {N(1), N(0), N(0), N(50), N(0), T({{"speed", N(0)}})}, KV_ERR_WRONG_USAGE},
        {"MoveBrush", {N(99), N(0), N(0), N(50), N(0)}, KV_ERR_BRUSH_NOT_FOUND},
        {"MoveAnim", {N(99), N(0), N(0), N(50), N(0)}, KV_ERR_ANIM_NOT_FOUND},
        {"MoveLayer", {N(1), N(0), N(0), N(50), N(0)}, KV_ERR_LAYERS_REQUIRED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.command, c.args), c.code) << c.command;
    ASSERT_EQ(call("SelectBrush", {N(2)}), 0);
    EXPECT_EQ(call("MoveBrush", {N(1), N(0), N(0), N(50), N(0)}), KV_ERR_SELECT_BRUSH_ACTIVE);
    ASSERT_EQ(call("EndSelect"), 0);
    EXPECT_EQ(brush(1)->lock_count, 0);
    EXPECT_EQ(call("FreeBrush", {N(1)}), 0);
}

TEST_F(ObjectMotion, AnAsynchronousRunHoldsItsLockUntilDoneAndIsThenGone) {
    open_display(kW, kH, kBlue, false);
    solid_brushes();
    ASSERT_EQ(call("MoveBrush", {N(1), N(0), N(0), N(30), N(0), T({{"async", N(1)}})}), 0);
    ASSERT_EQ(results(), 1);
    set_pointer_global("job", handle(1));
    EXPECT_EQ(brush(1)->lock_count, 1);
    EXPECT_EQ(call("FreeBrush", {N(1)}), KV_ERR_OBJECT_LOCKED);
    std::vector<double> done;
    std::vector<Pos> at;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(call("AsyncDrawFrame", {G("job")}), 0);
        done.push_back(num(1));
        at.push_back(corner());
    }
    EXPECT_EQ(done, (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(at, (std::vector<Pos>{{10, 0}, {20, 0}, {30, 0}}));
    EXPECT_EQ(call("AsyncDrawFrame", {G("job")}), KV_ERR_OBJECT_NOT_FOUND);
    EXPECT_EQ(brush(1)->lock_count, 0);
    EXPECT_EQ(call("FreeBrush", {N(1)}), 0);
}

TEST_F(ObjectMotion, WithLayersTheObjectsLayerMovesOrIsAdded) {
    open_display(kW, kH, kBlue, true);
    solid_brushes();
    ASSERT_EQ(call("DisplayBrush", {N(1), N(10), N(20)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(2), N(50), N(60)}), 0);
    ASSERT_EQ(count(), 2);

    // #USELAYERPOSITION keeps the layer's y and starts where it is.
    std::vector<Pos> p = track("MoveLayer", {N(2), N(kKeep), N(kKeep), N(200), N(kKeep)});
    ASSERT_EQ(p.size(), 15u);
    EXPECT_EQ(p.back(), (Pos{10, 20})) << "layer 1 is the top left corner";
    EXPECT_EQ(layer(2)->transformed->x, 200);
    EXPECT_EQ(layer(2)->transformed->y, 60);
    EXPECT_EQ(window_pixel(200, 60), kRed);
    EXPECT_EQ(window_pixel(50, 60), kBlue);

    // A brush shown as a layer moves its topmost layer; one without a
    // layer gets a new one on top.
    p = track("MoveBrush", {N(1), N(10), N(20), N(100), N(20)});
    EXPECT_EQ(p.size(), 9u);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(layer(1)->transformed->x, 100);
    p = track("MoveBrush", {N(3), N(0), N(0), N(40), N(40)});
    EXPECT_EQ(p.size(), 4u);
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(layer(3)->kind, KV_LAYER_BRUSH);
    EXPECT_EQ(layer(3)->transformed->x, 40);
    EXPECT_EQ(layer(3)->transformed->y, 40);
    for (int32_t n = 1; n <= 3; ++n)
        EXPECT_EQ(layer(n)->lock_count, 0) << n;

    // A layer another run moves is locked; sprites need layers off.
    ASSERT_EQ(call("MoveLayer", {N(1), N(kKeep), N(kKeep), N(0), N(kKeep), T({{"async", N(1)}})}),
              0);
    set_pointer_global("job", handle(1));
    EXPECT_EQ(layer(1)->lock_count, 1);
    EXPECT_EQ(call("MoveLayer", {N(1), N(0), N(0), N(9), N(9)}), KV_ERR_OBJECT_LOCKED);
    EXPECT_EQ(call("RemoveLayer", {N(1)}), KV_ERR_OBJECT_LOCKED);
    ASSERT_EQ(call("CancelAsyncDraw", {G("job")}), 0);
    EXPECT_EQ(layer(1)->lock_count, 0);
    EXPECT_EQ(call("MoveLayer", {N(4), N(0), N(0), N(9), N(9)}), KV_ERR_LAYER_RANGE);
    ASSERT_EQ(call("CreateSprite", {N(1), N(kFromBrush), N(1)}), 0);
    EXPECT_EQ(call("MoveSprite", {N(1), N(0), N(0), N(9), N(9)}), KV_ERR_LAYERS_MUST_BE_OFF);
}

TEST_F(ObjectMotion, AnimAndSpriteFramesFollowTheAnimSpeed) {
    open_display(kW, kH, kBlue, false);
    frame_strip();
    ASSERT_EQ(call("CreateAnim", {N(1), N(9), N(8), N(8), N(4), N(4)}), 0);
    ASSERT_EQ(call("CreateSprite", {N(1), N(kFromBrush), N(9), N(8), N(8), N(4), N(4), N(0), N(0)}),
              0);
    const auto colours = [&](const std::string& command, const std::vector<Arg>& args) {
        std::vector<uint32_t> seen;
        EXPECT_EQ(watch<uint32_t>(command, args, &seen,
                                  [] {
                                      const Pos p = corner();
                                      return window_pixel(p.x + 1, p.y + 1);
                                  }),
                  0)
            << command;
        return seen;
    };
    const uint32_t r = kFrames[0], g = kFrames[1], y = kFrames[2], w = kFrames[3];
    // An anim speed of 4: a new frame every 4 steps.
    EXPECT_EQ(colours("MoveAnim", {N(1), N(0), N(0), N(100), N(0), N(kNormal), N(4)}),
              (std::vector<uint32_t>{r, r, r, r, g, g, g, g, y, y}));
    // Fast: every step, round to the first after the last.
    EXPECT_EQ(colours("MoveSprite", {N(1), N(0), N(0), N(60), N(0), N(kNormal), N(-2)}),
              (std::vector<uint32_t>{r, g, y, w, r, g}));
    kvSprite* sprite = nullptr;
    ASSERT_EQ(gfx_find_sprite({1, nullptr}, &sprite, 0), 0);
    EXPECT_EQ(sprite->lock_count, 0);
    EXPECT_EQ(corner(), (Pos{60, 0}));

    // With layers the anim gets a layer, whose frame changes show at the
    // next step (the layer may be made anew for a frame: it stays one).
    ASSERT_EQ(call("RemoveSprite", {N(1)}), 0);
    ASSERT_EQ(call("DisplayBGPic", {N(2)}), 0);
    ASSERT_EQ(call("EnableLayers"), 0);
    EXPECT_EQ(colours("MoveAnim", {N(1), N(0), N(0), N(40), N(0), N(kNormal), N(-2)}),
              (std::vector<uint32_t>{r, g, y, w}));
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(layer(1)->kind, KV_LAYER_ANIM);
    EXPECT_EQ(layer(1)->lock_count, 0);
    EXPECT_EQ(layer(1)->transformed->x, 40);
}

TEST_F(ObjectMotion, ATextObjectEndsWhereDisplayTextObjectPutsIt) {
    open_display(kW, kH, kBlue, false);
    ASSERT_EQ(call("CreateBGPic", {N(2), N(kW), N(kH), N(kBlue)}), 0);
    ASSERT_EQ(call("CreateTextObject", {N(1), S("Motion")}), 0);
    ASSERT_EQ(call("DisplayBGPic", {N(2)}), 0);
    ASSERT_EQ(call("DisplayTextObject", {N(1), N(50), N(20)}), 0);
    const std::vector<uint32_t> shown = window_pixels();
    ASSERT_EQ(call("DisplayBGPic", {N(2)}), 0);
    ASSERT_EQ(call("MoveTextObject", {N(1), N(0), N(0), N(50), N(20), N(7)}), 0);
    EXPECT_EQ(window_pixels(), shown);

    // With layers it becomes a text layer at the same place.
    ASSERT_EQ(call("DisplayBGPic", {N(2)}), 0);
    ASSERT_EQ(call("EnableLayers"), 0);
    ASSERT_EQ(call("DisplayTextObject", {N(1), N(50), N(20)}), 0);
    const std::vector<uint32_t> as_layer = window_pixels();
    EXPECT_EQ(as_layer, shown);
    ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    ASSERT_EQ(call("MoveTextObject", {N(1), N(0), N(0), N(50), N(20), N(7)}), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(layer(1)->kind, KV_LAYER_TEXTOBJECT);
    EXPECT_EQ(window_pixels(), as_layer);
    // Moved again, the text object's layer is found and moved.
    ASSERT_EQ(call("MoveTextObject", {N(1), N(50), N(20), N(90), N(20), N(7)}), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_NE(window_pixels(), as_layer);
}

} // namespace
