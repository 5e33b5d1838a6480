// Transition effects on 640x480 and 1920x1080 displays (32-bit, headless,
// the frame wait off): each effect shows a display-sized brush (a BGPic
// effect replaces the displayed BGPic) again and again, and reports `fps`,
// the frames its renderer draws per second, and `rects_per_frame`, the
// rectangles marked changed in the window per frame (its presents are
// batched into one per frame at the frame wait). Goal: every wipe at 60
// fps or more at 1920x1080 on one core. A new family adds its ids to
// kFamilies.
#include "bench/bench_player.h"
#include "engine/vm.h"
#include "graphics/output_state.h"
#include "layers/transitions/fx_engine.h"
#include "platform/host/host_video.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace {

struct Family {
    int32_t first, last;
    bool bgpic; // BGPic-only effects: BGPic transitions
};

const Family kFamilies[] = {
    {0, 37, false},    // stripes, blinds, curtains, bars, quarters, reveals, lines
    {38, 46, false},   // rectangles
    {88, 96, false},   // rectangles from the outside
    {70, 73, false},   // flows
    {74, 81, true},    // gates, pushes
    {101, 104, true},  // slides
    {111, 112, true},  // cards
    {82, 83, false},   // puzzle, diagonal
    {105, 110, false}, // spiral, swiss, quad-rect, splits, up and down
    {99, 100, false},  // strange pushes
    {132, 133, false}, // pixel zoom
    {139, 139, false}, // dissolve
    {115, 117, false}, // cross-fade, fade, blend
    {55, 69, false},   // stretches, zooms
    {118, 119, true},  // zoom-in, zoom-out
    {128, 131, true},  // turn-downs
    {120, 127, true},  // crushes, flip-coins
};

struct Size {
    int32_t width, height;
};
const Size kSizes[] = {{640, 480}, {1920, 1080}};

int64_t g_frames = 0;
int64_t g_rects = 0;

void count_frame(kvState*) {
    ++g_frames;
}
void count_rect(const hostWindow*, const hostRect&) {
    ++g_rects;
}

// One player for the whole run: BGPics 1 and 3 of 640x480, 2 and 4 of
// 1920x1080, and display-sized brushes 1 and 2.
struct Player {
    kvBenchPlayer player;
    kvState* L = nullptr;
    bool ok = false;
    Player() {
        setenv("KV_VIDEO", "headless", 1);
        setenv("KV_NO_FRAME_SLEEP", "1", 1);
        ok = bench_start_player(".function main\n.registers 2\n  RETURN r0 1 0\n.end\n", 1920, 1080,
                                "fx_bench.kvs", &player);
        L = player.L;
        ok = ok && command("createbgpic", {1, 640, 480, 0x203040}) &&
             command("createbgpic", {3, 640, 480, 0x405060}) &&
             command("createbgpic", {2, 1920, 1080, 0x203040}) &&
             command("createbgpic", {4, 1920, 1080, 0x405060}) &&
             command("createbrush", {1, 640, 480, 0xC08040}) &&
             command("createbrush", {2, 1920, 1080, 0xC08040});
    }
    bool command(const char* name, std::initializer_list<double> numbers) {
        vm_set_top(L, 0);
        vm_push_string(L, name);
        vm_get_table(L, KV_GLOBALS_INDEX);
        for (double n : numbers)
            vm_push_number(L, n);
        const int raised = vm_pcall(L, int(numbers.size()), 0, 0);
        vm_set_top(L, 0);
        return raised == 0;
    }
};

Player& player() {
    static Player p;
    return p;
}

void run_effect(benchmark::State& state, int32_t effect, bool bgpic, Size size) {
    Player& p = player();
    const double small = size.width == 640 ? 0 : 1;
    if (!p.ok || !p.command("displaybgpic", {1 + small}) || !g_current_bgpic ||
        g_current_bgpic->current_width != size.width) {
        state.SkipWithError("no player, or the display cannot have the size");
        return;
    }
    g_frames = g_rects = 0;
    g_wait_frame_hook = count_frame;
    host_video_observe_damage(count_rect);
    int64_t run = 0;
    for (auto _ : state) {
        const bool ok =
            bgpic ? p.command("displaytransitionfx", {(run % 2 ? 1 : 3) + small, double(effect)})
                  : p.command("displaybrushfx", {1 + small, 0, 0, double(effect)});
        if (!ok) {
            state.SkipWithError("the effect failed");
            break;
        }
        ++run;
    }
    g_wait_frame_hook = nullptr;
    host_video_observe_damage(nullptr);
    state.counters["fps"] = benchmark::Counter(double(g_frames), benchmark::Counter::kIsRate);
    state.counters["rects_per_frame"] = g_frames ? double(g_rects) / double(g_frames) : 0;
}

int register_effects() {
    for (const Size& size : kSizes)
        for (const Family& f : kFamilies)
            for (int32_t id = f.first; id <= f.last; ++id) {
                const std::string name = std::string("BM_Fx/") + g_fx_effects[id].name + "/" +
                                         std::to_string(size.width) + "x" +
                                         std::to_string(size.height);
                benchmark::RegisterBenchmark(name.c_str(), run_effect, id, f.bgpic, size)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.2)
                    ->UseRealTime();
            }
    return 0;
}

const int g_registered = register_effects();

} // namespace
