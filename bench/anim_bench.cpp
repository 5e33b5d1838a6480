// Anims at 640x480: a 100-frame IFF ANIM of 8 planes (a block moving over a
// noisy picture, a few pixels changing elsewhere, operation-5 deltas from
// the test tree's writer) decoded frame by frame through the animation
// interface, and played by PlayAnim at #FASTSPEED with the frame wait off,
// from memory and from disk (every frame decoded while it plays). The goal
// is 300 frames per second or more for each, so that playback is bound by
// the anim's own speed, not by decoding.
#include "bench/bench_player.h"
#include "engine/vm.h"
#include "graphics/anim/anim.h"
#include "platform/amigaos4/os_anim.h"
#include "platform/amigaos4/os_startup.h"
#include "tests/platform/anim/anim_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int32_t kFrames = 100;
constexpr int32_t kBlock = 64;

// A new file of the temporary directory; "" when none can be made.
std::string temp_file(const char* pattern) {
    std::string path = pattern;
    const int fd = mkstemp(path.data());
    if (fd < 0) return "";
    close(fd);
    return path;
}

std::string make_anim() {
    kvTestAnim a;
    a.width = kWidth;
    a.height = kHeight;
    a.planes = 8;
    for (int32_t i = 0; i < 256; ++i)
        a.palette.push_back(uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 7 & 0xFF));
    std::mt19937 random(1);
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t((i / 97 + (random() % 4)) & 0xFF);
    for (int32_t f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> frame = picture;
        const int32_t bx = (f * 5) % (kWidth - kBlock), by = (f * 3) % (kHeight - kBlock);
        for (int32_t y = by; y < by + kBlock; ++y)
            for (int32_t x = bx; x < bx + kBlock; ++x)
                frame[size_t(y) * kWidth + x] = uint8_t(200 + (x + y) % 40);
        for (int32_t n = 0; n < 300; ++n)
            picture[random() % picture.size()] = uint8_t(random());
        a.frames.push_back(frame);
    }
    const std::string path = temp_file("/tmp/kv_anim_bench_XXXXXX");
    if (!path.empty()) std::ofstream(path, std::ios::binary) << anim_file(a);
    return path;
}

// The anim file, removed when the program ends.
struct AnimFile {
    std::string path = make_anim();
    ~AnimFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

const std::string& anim_path() {
    static const AnimFile file;
    return file.path;
}

// One player with a 640x480 display (headless, no frame wait) for the whole
// run; the two anims loaded into it.
struct Player {
    kvBenchPlayer player;
    kvState* L = nullptr;
    bool ok = false;
    Player() {
        setenv("KV_VIDEO", "headless", 1);
        setenv("KV_NO_FRAME_SLEEP", "1", 1);
        if (anim_path().empty()) return;
        const bool started =
            bench_start_player(".function main\n.registers 2\n  RETURN r0 1 0\n.end\n", kWidth,
                               kHeight, "anim_bench.kvs", &player);
        L = player.L;
        ok = started && command_ok("loadanim", {1}, false) && command_ok("loadanim", {2}, true);
    }
    // Calls a command of the anim library by its global (lower-cased) name
    // with numbers (and the anim file for loadanim); whether it succeeded.
    bool command_ok(const char* name, std::initializer_list<double> numbers, bool from_disk) {
        vm_set_top(L, 0);
        vm_push_string(L, name);
        vm_get_table(L, KV_GLOBALS_INDEX);
        int args = 0;
        for (double n : numbers) {
            vm_push_number(L, n);
            ++args;
        }
        if (std::string(name) == "loadanim") {
            vm_push_string(L, anim_path().c_str());
            vm_new_table(L);
            vm_push_string(L, "fromdisk");
            vm_push_number(L, from_disk ? 1 : 0);
            vm_set_table(L, -3);
            args += 2;
        }
        const int raised = vm_pcall(L, args, 0, 0);
        vm_set_top(L, 0);
        return raised == 0;
    }
};

Player& player() {
    static Player p;
    return p;
}

void frames_per_second(benchmark::State& state) {
    state.counters["fps"] =
        benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AnimDecode(benchmark::State& state) {
    if (!player().ok) {
        state.SkipWithError("no player");
        return;
    }
    kvAnimStream* stream = nullptr;
    if (os_anim_open(anim_path().c_str(), &stream, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("cannot open the anim");
        return;
    }
    for (auto _ : state)
        for (int32_t n = 0; n < kFrames; ++n) {
            uint8_t* pixels = os_anim_load_frame(stream, n);
            benchmark::DoNotOptimize(pixels);
            os_free(pixels);
        }
    os_anim_free(stream);
    frames_per_second(state);
}
BENCHMARK(BM_AnimDecode)->Unit(benchmark::kMillisecond);

// PlayAnim(anim, 0, 0, #FASTSPEED): one run of the 100 frames.
void play(benchmark::State& state, double anim) {
    Player& p = player();
    if (!p.ok) {
        state.SkipWithError("no player");
        return;
    }
    for (auto _ : state)
        if (!p.command_ok("playanim", {anim, 0, 0, -2}, false)) {
            state.SkipWithError("PlayAnim failed");
            return;
        }
    frames_per_second(state);
}

void BM_AnimPlayFromMemory(benchmark::State& state) {
    play(state, 1);
}
BENCHMARK(BM_AnimPlayFromMemory)->Unit(benchmark::kMillisecond);

void BM_AnimPlayFromDisk(benchmark::State& state) {
    play(state, 2);
}
BENCHMARK(BM_AnimPlayFromDisk)->Unit(benchmark::kMillisecond);

} // namespace
