// fxbench: the frame rate of every transition effect the effect table draws,
// on 640x480 and 1920x1080 32-bit displays (headless, the frame wait off).
// Each effect shows a display-sized brush (a BGPic-only effect replaces the
// displayed BGPic) again and again; every effect that also runs on layers
// is timed a second time hiding a display-sized brush layer with
// HideLayerFX (between runs, outside the timing, a fresh layer is shown in
// its place, so effects that move or take away the layer start alike).
// Each run reports `fps`, the frames its renderer draws per second, and
// `rects_per_frame`, the rectangles marked changed in the window per frame
// (presented once per frame at the frame wait). The program prints one line
// per effect with its figures, then the effects below the goal (60 fps at
// 640x480, 30 fps at 1920x1080, one core) and the five slowest.
//
// The effects come from the engine's own tables: a new family is timed as
// soon as it has its line in g_fx_families, with nothing to add here.
#include "bench/bench_player.h"
#include "engine/vm.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "layers/transitions/fx_engine.h"
#include "platform/host/host_video.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

struct Size {
    int32_t width, height;
    double goal; // fps
};
const Size kSizes[] = {{640, 480, 60}, {1920, 1080, 30}};

enum Variant { kShow, kHide };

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

// Shows the BGPic of the size (with layers on or off) and, for a hide, the
// display-sized brush as the only layer.
bool prepare(Player& p, Variant variant, double small) {
    if (!p.ok) return false;
    if (variant == kShow) return p.command("displaybgpic", {1 + small});
    return p.command("enablelayers", {}) && p.command("displaybgpic", {1 + small}) &&
           p.command("displaybrush", {1 + small, 0, 0}) && g_current_bgpic &&
           layer_count(g_current_bgpic) == 1;
}

void run_effect(benchmark::State& state, int32_t effect, Variant variant, Size size) {
    Player& p = player();
    const double small = size.width == 640 ? 0 : 1;
    const bool bgpic = (g_fx_effects[effect].flags & FX_BGPIC_ONLY) != 0;
    if (!prepare(p, variant, small) || !g_current_bgpic ||
        g_current_bgpic->current_width != size.width) {
        state.SkipWithError("no player, or the display cannot have the size");
        return;
    }
    g_frames = g_rects = 0;
    g_wait_frame_hook = count_frame;
    host_video_observe_damage(count_rect);
    int64_t run = 0;
    for (auto _ : state) {
        bool ok = false;
        if (variant == kHide) {
            ok = p.command("hidelayerfx", {1, double(effect)});
            state.PauseTiming();
            ok = ok && p.command("removelayer", {1}) &&
                 p.command("displaybrush", {1 + small, 0, 0});
            state.ResumeTiming();
        } else if (bgpic) {
            ok = p.command("displaytransitionfx", {(run % 2 ? 1 : 3) + small, double(effect)});
        } else {
            ok = p.command("displaybrushfx", {1 + small, 0, 0, double(effect)});
        }
        if (!ok) {
            state.SkipWithError("the effect failed");
            break;
        }
        ++run;
    }
    g_wait_frame_hook = nullptr;
    host_video_observe_damage(nullptr);
    if (variant == kHide && p.ok) {
        p.command("removelayer", {1});
        p.command("disablelayers", {});
    }
    state.counters["fps"] = benchmark::Counter(double(g_frames), benchmark::Counter::kIsRate);
    state.counters["rects_per_frame"] = g_frames ? double(g_rects) / double(g_frames) : 0;
}

const char* variant_name(Variant v) {
    return v == kHide ? "hide/" : "";
}

// Every effect the table draws, each followed by its hide on layers.
void register_effects() {
    for (int32_t id = 0; id < FX_EFFECT_COUNT; ++id) {
        if (!fx_family_of(id)) continue;
        const bool on_layers = !(g_fx_effects[id].flags & FX_BGPIC_ONLY);
        for (Variant v : {kShow, kHide}) {
            if (v == kHide && !on_layers) continue;
            for (const Size& size : kSizes) {
                const std::string name = std::string("BM_Fx/") + g_fx_effects[id].name + "/" +
                                         variant_name(v) + std::to_string(size.width) + "x" +
                                         std::to_string(size.height);
                benchmark::RegisterBenchmark(name.c_str(), run_effect, id, v, size)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
}

// The display: one line per effect (show and hide at both sizes) as its
// runs come in, then the effects below the goal and the five slowest.
class FpsTable : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context& context) override {
        // The load says how far a shared machine may have held the figures down.
        std::printf("%d CPUs, load average", context.cpu_info.num_cpus);
        for (double load : context.cpu_info.load_avg)
            std::printf(" %.2f", load);
        std::printf("\n");
        std::printf("%-18s %15s %15s %15s %15s\n", "effect", "640x480", "1920x1080",
                    "hide 640x480", "hide 1920x1080");
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // BM_Fx/NAME/[hide/]WxH
            const std::string name = r.benchmark_name();
            const size_t first = name.find('/'), second = name.find('/', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string effect = name.substr(first + 1, second - first - 1);
            const bool hide = name.compare(second + 1, 5, "hide/") == 0;
            const bool large = name.find("1920x1080") != std::string::npos;
            if (effect != row_.effect) {
                flush();
                row_ = Row{effect};
            }
            const int column = (hide ? 2 : 0) + (large ? 1 : 0);
            double fps = -1;
            if (!r.error_occurred) {
                const auto it = r.counters.find("fps");
                if (it != r.counters.end()) fps = double(it->second);
            }
            row_.fps[column] = fps;
        }
    }
    void Finalize() override {
        flush();
        std::vector<const Figure*> below;
        for (const Figure& f : figures_)
            if (f.fps < kSizes[f.large].goal) below.push_back(&f);
        std::printf("\nbelow the goal (%.0f fps at 640x480, %.0f fps at 1920x1080):",
                    kSizes[0].goal, kSizes[1].goal);
        if (below.empty()) std::printf(" none");
        std::printf("\n");
        for (const Figure* f : below)
            std::printf("  %s\n", f->label().c_str());
        for (int large = 0; large < 2; ++large) {
            std::vector<const Figure*> slowest;
            for (const Figure& f : figures_)
                if (f.large == large) slowest.push_back(&f);
            std::sort(slowest.begin(), slowest.end(),
                      [](const Figure* a, const Figure* b) { return a->fps < b->fps; });
            if (slowest.size() > 5) slowest.resize(5);
            std::printf("slowest at %dx%d:", kSizes[large].width, kSizes[large].height);
            for (const Figure* f : slowest)
                std::printf("  %s%s %.0f", f->effect.c_str(), f->hide ? " (hide)" : "", f->fps);
            std::printf("\n");
        }
        std::fflush(stdout);
    }

  private:
    struct Row {
        std::string effect;
        double fps[4] = {-2, -2, -2, -2}; // -2 not run, -1 failed
    };
    struct Figure {
        std::string effect;
        bool hide;
        int large;
        double fps;
        std::string label() const {
            char text[96];
            if (fps < 0)
                std::snprintf(text, sizeof text, "%s%s at %dx%d: failed", effect.c_str(),
                              hide ? " (hide)" : "", kSizes[large].width, kSizes[large].height);
            else
                std::snprintf(text, sizeof text, "%s%s at %dx%d: %.0f", effect.c_str(),
                              hide ? " (hide)" : "", kSizes[large].width, kSizes[large].height,
                              fps);
            return text;
        }
    };
    void flush() {
        if (row_.effect.empty()) return;
        std::printf("%-18s", row_.effect.c_str());
        for (int c = 0; c < 4; ++c) {
            const double fps = row_.fps[c];
            if (fps == -2) {
                std::printf(" %15s", "");
                continue;
            }
            const bool large = c % 2;
            figures_.push_back({row_.effect, c >= 2, large, fps});
            if (fps < 0)
                std::printf(" %15s", "failed");
            else
                std::printf(" %14.0f%c", fps, fps < kSizes[large].goal ? '*' : ' ');
        }
        std::printf("\n");
        std::fflush(stdout);
        row_ = Row{};
    }
    Row row_;
    std::vector<Figure> figures_;
};

} // namespace

int main(int argc, char** argv) {
    // Each figure is timed for at least 0.2 s unless the command line says
    // otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char min_time[] = "--benchmark_min_time=0.2";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::strncmp(a, "--benchmark_min_time", 20) == 0;
        }))
        args.insert(args.begin() + 1, min_time);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    register_effects();
    FpsTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
