// Layers on a 1280x720 display (headless) with ten overlapping 256x256
// brush layers with alpha channels and one 64x64 alpha sprite:
// - the whole display composed anew from the picture, the layers and the
//   sprite and shown (goal: 120 redraws per second or more on one core);
// - a 64x64 alpha layer on top moved four pixels per step over the others,
//   as ShowLayer moves it: only the covering rectangle of its old and new
//   place is composed and shown (goal: 2000 moves per second or more).
#include "bench/bench_player.h"
#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "graphics/sprite/sprite.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/host/host_video.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kLayers = 10;
constexpr int32_t kLayerSize = 256;
constexpr int32_t kSmall = 64;
constexpr int32_t kStep = 4;
constexpr int32_t kMover = kLayers + 1;  // the brush and the layer that moves
constexpr int32_t kSpriteBrush = kLayers + 2;

// An alpha plane that falls off towards the edges, so every layer blends.
bool give_alpha(int32_t number, int32_t size) {
    kvBrush* brush = nullptr;
    if (gfx_find_brush({number, nullptr}, &brush, 0)) return false;
    brush->alpha = os_alpha_alloc(size, size, 0);
    if (!brush->alpha) return false;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            brush->alpha->planes[0][int64_t(y) * brush->alpha->bytes_per_row + x] =
                uint8_t(std::min(255, 64 + std::min({x, y, size - 1 - x, size - 1 - y}) * 4));
    return true;
}

// The script makes the brushes and switches layers on; the brushes get
// their alpha channels, become layers, and the sprite is shown.
struct Player {
    kvBenchPlayer player;
    bool ok = false;

    Player() {
        setenv("KV_VIDEO", "headless", 1);
        setenv("KV_NO_FRAME_SLEEP", "1", 1);
        std::string script = ".function main\n.registers 6\n";
        for (int32_t n = 1; n <= kSpriteBrush; ++n) {
            const int32_t size = n <= kLayers ? kLayerSize : kSmall;
            script += "  GET_GLOBAL r0 \"createbrush\"\n  LOAD_CONST r1 " + std::to_string(n) +
                      "\n  LOAD_CONST r2 " + std::to_string(size) + "\n  LOAD_CONST r3 " +
                      std::to_string(size) + "\n  LOAD_CONST r4 " +
                      std::to_string((n * 0x1F3D5B) & 0xFFFFFF) + "\n  CALL r0 5 1\n";
        }
        script += "  GET_GLOBAL r0 \"enablelayers\"\n  CALL r0 1 1\n  RETURN r0 1 0\n.end\n";
        if (!bench_start_player(script, kWidth, kHeight, "layers_bench.kvs", &player)) return;
        for (int32_t n = 1; n <= kSpriteBrush; ++n)
            if (!give_alpha(n, n <= kLayers ? kLayerSize : kSmall)) return;
        for (int32_t n = 1; n <= kMover; ++n) {
            const int32_t x = n <= kLayers ? 40 + (n - 1) * 96 : 0;
            const int32_t y = n <= kLayers ? 40 + ((n - 1) % 3) * 150 : 200;
            if (layer_insert_object(player.L, n, KV_LAYER_BRUSH, {n, nullptr}, x, y, 0, 0,
                                    nullptr))
                return;
        }
        kvObjectId id = {1, nullptr};
        const kvObjectId source = {kSpriteBrush, nullptr};
        kvSpriteSource s = {};
        s.new_id = &id;
        s.source_id = &source;
        s.kind = KV_LAYER_BRUSH;
        s.mode = 3;
        s.transparent = -1;
        ok = g_output_state.layers_enabled && layer_count(g_current_bgpic) == kMover &&
             gfx_build_sprite(&s) == 0 && gfx_display_sprite({1, nullptr}, 600, 300, 1) == 0;
    }
};

Player& player() {
    static Player p;
    return p;
}

void per_second(benchmark::State& state, const char* name) {
    state.counters[name] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LayersRedraw(benchmark::State& state) {
    if (!player().ok) {
        state.SkipWithError("no player");
        return;
    }
    for (auto _ : state) {
        layer_redraw_display_rect(0, 0, kWidth, kHeight);
        host_video_flush();
    }
    per_second(state, "redraws_per_s");
}
BENCHMARK(BM_LayersRedraw)->Name("layers/redraw_10x256_alpha_1280x720")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One move: the top layer goes four pixels on, row after row over the
// others.
void BM_LayersMove(benchmark::State& state) {
    if (!player().ok) {
        state.SkipWithError("no player");
        return;
    }
    const int32_t columns = (kWidth - kSmall) / kStep;
    int32_t step = 0;
    for (auto _ : state) {
        const int32_t x = (step % columns) * kStep;
        const int32_t y = (step / columns * 16) % (kHeight - kSmall);
        layer_show_hide(player().player.L, kMover, x, y, 0);
        host_video_flush();
        ++step;
    }
    per_second(state, "moves_per_s");
}
BENCHMARK(BM_LayersMove)->Name("layers/move_64x64_alpha_over_10_layers")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
