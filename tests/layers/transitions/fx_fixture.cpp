/*
 * Drives the transition tests: it writes pictures to disk, builds and plays a script that shows a
 * background, then runs effects while counting their frames. A frame reaches a test through a
 * plain function hook, which finds the fixture and its callback in two file-level globals, so one
 * fixture can watch at a time. Watching has to start before the effect call and stop after it;
 * pixels are read from the window.
 */
#include "tests/layers/transitions/fx_fixture.h"

#include "engine/vm.h"
#include "graphics/output_state.h"

FxTest* g_watched = nullptr;

namespace {
std::function<void()> g_each;
}

void FxTest::SetUp() {
    GraphicsTest::SetUp();
    // Frames are counted and read, not watched: no wait for the refresh.
    env.set("KV_NO_FRAME_SLEEP", "1");
}

void FxTest::TearDown() {
    // A failed ASSERT can leave a test before it stops watching, with a callback that still refers
    // to its dead locals.
    stop_watching();
    GraphicsTest::TearDown();
}

std::string FxTest::picture(const std::string& name, int32_t width, int32_t height,
                            const std::function<uint32_t(int, int)>& colour) {
    write_ppm(name + ".ppm", width, height, colour);
    EXPECT_EQ(shell("pnmtopng " + name + ".ppm > " + name + ".png 2>/dev/null"), 0);
    return path(name + ".png");
}

// The background is already displayed as picture 1 when the calls added by more run.
int FxTest::open_display(const std::vector<std::string>& directives,
                         const std::function<void(Script&)>& more, const std::string& options) {
    const std::string bg = picture("background", kDisplayW, kDisplayH, background_colour);
    std::vector<std::string> d = {".display size " + std::to_string(kDisplayW) + " " +
                                      std::to_string(kDisplayH),
                                  ".display background $000000"};
    d.insert(d.end(), directives.begin(), directives.end());
    Script s(d);
    s.call("LoadBGPic", {N(1), S(bg)});
    s.call("DisplayBGPic", {N(1)});
    if (more) more(s);
    return play(s, options);
}

// Pair i, from 0, gets ids 2i + 3 for the old picture and 2i + 4 for the new: the second pair is 5
// and 6. Id 1 is the background.
void FxTest::open_bgpic_pairs(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
    std::vector<std::string> files;
    for (auto [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        files.push_back(picture("old" + size, w, h, background_colour));
        files.push_back(picture("new" + size, w, h, brush_colour));
    }
    EXPECT_EQ(open_display({},
                           [&](Script& s) {
                               for (size_t k = 0; k < files.size(); ++k)
                                   s.call("LoadBGPic", {N(double(k + 3)), S(files[k])});
                           }),
              0);
}

// The new picture must have the id after old_id, as open_bgpic_pairs numbers them. The old one is
// displayed before watching starts, so only the transition's frames count.
void FxTest::transition(int32_t old_id, std::vector<Arg> args, const std::function<void()>& each) {
    EXPECT_EQ(call("DisplayBGPic", {N(old_id)}), 0);
    args.insert(args.begin(), N(old_id + 1));
    watch_frames(each);
    EXPECT_EQ(call("DisplayTransitionFX", args), 0);
    stop_watching();
}

void FxTest::set_global(const char* name, void* pointer) {
    vm_push_string(L, name);
    vm_push_pointer(L, pointer);
    vm_set_table(L, KV_GLOBALS_INDEX);
}

std::vector<uint32_t> FxTest::window() {
    std::vector<uint32_t> pixels(size_t(kDisplayW) * kDisplayH);
    for (int32_t y = 0; y < kDisplayH; ++y)
        for (int32_t x = 0; x < kDisplayW; ++x)
            pixels[size_t(y) * kDisplayW + x] = window_pixel(x, y);
    return pixels;
}

void FxTest::hook(kvState*) {
    if (!g_watched) return;
    // Counted before the callback, which therefore sees 1 on the first frame.
    ++g_watched->frames;
    if (g_each) g_each();
}

void FxTest::watch_frames(std::function<void()> each) {
    frames = 0;
    g_each = std::move(each);
    g_watched = this;
    g_wait_frame_hook = hook;
}

// Leaves frames as it is, so a test can read the count afterwards.
void FxTest::stop_watching() {
    g_wait_frame_hook = nullptr;
    g_watched = nullptr;
    g_each = nullptr;
}

// Counts every picked pixel, gaps included: picks at 2, 3 and 5 give {2, 3}, and none gives {-1,
// 0}.
Span span_on_line(bool along_x, int32_t at, int32_t length,
                  const std::function<bool(uint32_t)>& pick) {
    int32_t first = -1, count = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (!pick(along_x ? window_pixel(i, at) : window_pixel(at, i))) continue;
        if (first < 0) first = i;
        ++count;
    }
    return {first, count};
}
