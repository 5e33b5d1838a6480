// Presenting: os_display_show_rect of a full 1920x1080 frame into the
// display window's framebuffer (headless, so only our own copy is timed),
// plain and scaled x2 from 960x540, beside memcpy of the same bytes. The
// goal is within 2x of memcpy for the plain case, so that a full-screen
// transition is never limited by presenting.
#include "engine/vm.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_video.h"
#include "runtime/player.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// One headless display of the frame's size for the whole run.
struct Display {
    kvState* L = nullptr;
    kvApplet applet{};
    kvBitmap* frame = nullptr;
    kvBitmap* half = nullptr;
    bool ok = false;
    Display() {
        setenv("KV_VIDEO", "headless", 1);
        setenv("KV_SCREEN_SIZE", "1920x1080", 1);
        if (os_init() != 0) return;
        L = vm_open();
        applet.display.x = applet.display.y = 0;
        applet.display.mode_id = applet.display.depth = -1;
        applet.display.screen_width = applet.display.screen_height = -1;
        applet.display.flags = KV_DISPLAY_WINDOW | KV_DISPLAY_BORDERLESS;
        vm_reg_set_pointer(L, "applet", &applet);
        if (os_display_prepare(L, kWidth, kHeight) || os_display_open(L, kWidth, kHeight, nullptr)) return;
        frame = os_bitmap_alloc(kWidth, kHeight);
        half = os_bitmap_alloc(kWidth / 2, kHeight / 2);
        ok = frame && half;
        // Pixels that were written once, as a display's are.
        if (ok) {
            os_bitmap_fill_rect(frame, 0, 0, kWidth, kHeight, 0x336699);
            os_bitmap_fill_rect(half, 0, 0, kWidth / 2, kHeight / 2, 0x996633);
        }
    }
};

Display& display() {
    static Display d;
    return d;
}

void per_pixel(benchmark::State& state) {
    state.counters["ns_per_px"] = benchmark::Counter(double(kWidth) * kHeight,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_ShowRectPlain(benchmark::State& state) {
    Display& d = display();
    if (!d.ok) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state)
        os_display_show_rect(d.frame, 0, 0, 0, 0, kWidth, kHeight, 0, 0);
    host_video_flush();
    per_pixel(state);
}
BENCHMARK(BM_ShowRectPlain)->Unit(benchmark::kMicrosecond);

void BM_ShowRectScaled2x(benchmark::State& state) {
    Display& d = display();
    if (!d.ok) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state)
        os_display_show_rect(d.half, 0, 0, 0, 0, kWidth / 2, kHeight / 2, kWidth, kHeight);
    host_video_flush();
    per_pixel(state);
}
BENCHMARK(BM_ShowRectScaled2x)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 0x5A), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    per_pixel(state);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

} // namespace
