// The graphics objects beside their cores, in one headless player with a
// 1920x1080 display (ARGB32):
// - pictures: a 1920x1080 PNG and JPEG through os_picture_load (the file to
//   ARGB pixels, as LoadBrush and LoadBGPic read them) beside SDL2_image's
//   IMG_Load alone (goal: within 1.2x);
// - the output blitter: a 1920x1080 brush with alpha through
//   gfx_blit_output into the display bitmap beside the blend kernel alone
//   on the same buffers (goal: within 1.3x);
// - DisplayBrush of a 256x256 alpha brush into the display (the worker,
//   the blit and the window update) beside the blend kernel of that size
//   (goal: within 1.3x);
// - ScaleBrush of 640x480 to 1920x1080, smooth (new images made and the
//   old ones freed, as the command does) beside the scaling kernel into a
//   bitmap made once (goal: within 1.3x).
#include "bench/bench_player.h"
#include "engine/vm.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "pixel/alpha_mask.h"
#include "pixel/scale_rotate.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"

#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Times graphics operations and, next to each, the bare kernel or library call that does the same
// work, so the overhead of the layers around it shows. One lazily built Player holds the shared
// bitmaps, picture files and brush, and each benchmark calls ready() before using them. The timed
// loops reuse these buffers without resetting them, and per_pixel turns the times into a cost per
// pixel, which makes runs of different sizes comparable.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kSmall = 256;

// A picture with detail, so the codecs have something to do.
uint32_t pattern(int x, int y) {
    // Packs red, green and blue as 0xRRGGBB with the top byte zero. For x = 100, y = 50: red is
    // 850 & 0xFF = 0x52, green is 100 ^ 50 = 0x56, blue is 5000 >> 5 = 0x9C, giving 0x52569C.
    return uint32_t((x * 7 + y * 3) & 0xFF) << 16 | uint32_t((x ^ y) & 0xFF) << 8 | uint32_t((x * y >> 5) & 0xFF);
}

struct Player {
    kvBenchPlayer started;
    kvState* L = nullptr;
    std::string dir;
    // Stays false on every early return of the constructor, when some of the pointers below may
    // still be null, so nothing may use them before ready() has checked it.
    bool ok = false;
    kvBitmap* big = nullptr;    // 1920x1080 with alpha
    kvAlphaPlane* big_alpha = nullptr;
    kvBitmap* target = nullptr; // a second 1920x1080 bitmap, the kernels' destination
    kvBitmap* vga = nullptr;    // 640x480, the scaled brush's source
    kvBitmap* scaled = nullptr; // 1920x1080, the scaling kernel's destination
    Player() {
        // Both variables are set before bench_start_player, so they are in place when the player
        // starts; the last argument 1 replaces values the caller's environment may hold.
        setenv("KV_VIDEO", "headless", 1);
        setenv("KV_SCREEN_SIZE", "1920x1080", 1);
        char pattern_dir[] = "/tmp/kv_graphics_bench_XXXXXX";
        if (!mkdtemp(pattern_dir)) return;
        // Stored before the steps that can fail, so the destructor removes the directory even
        // after an early return.
        dir = pattern_dir;
        if (!bench_start_player(".function main\n.registers 2\n  RETURN r0 1 0\n.end\n", kWidth, kHeight,
                                "graphics_bench.kvs", &started) ||
            !g_display_bitmap)
            return;
        L = started.L;
        std::vector<uint8_t> argb(size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &argb[(size_t(y) * kWidth + x) * 4];
                const uint32_t c = pattern(x, y);
                // The bytes lie in the order A, R, G, B. Alpha rises from left to right: 0 at x =
                // 0, 127 at x = 960 and 254 at x = 1919.
                p[0] = uint8_t(x * 255 / kWidth);
                p[1] = uint8_t(c >> 16);
                p[2] = uint8_t(c >> 8);
                p[3] = uint8_t(c);
            }
        // A nonzero result means failure, here and in os_picture_load and gfx_new_brush below.
        if (os_bitmap_from_argb(argb.data(), -1, kWidth, kHeight, &big, nullptr)) return;
        big_alpha = os_alpha_alloc(kWidth, kHeight, 0);
        target = os_bitmap_alloc(kWidth, kHeight);
        vga = os_bitmap_alloc(640, 480);
        scaled = os_bitmap_alloc(kWidth, kHeight);
        if (!big_alpha || !target || !vga || !scaled) return;
        // The separate alpha plane is a diagonal ramp that wraps at 256, for example 1100 & 0xFF =
        // 76 at x = 1000, y = 100. It covers all values from 0 to 255, so the blends meet
        // transparent, mixed and opaque pixels.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                big_alpha->planes[0][int64_t(y) * kWidth + x] = uint8_t((x + y) & 0xFF);
        // Takes the top left 640x480 pixels unscaled, so the scaling benchmarks also start from a
        // detailed picture.
        os_blit(big, 0, 0, vga, 0, 0, 640, 480, 0);
        os_bitmap_fill_rect(target, 0, 0, kWidth, kHeight, 0x204060);
        // The pictures the loaders read, written by SDL2_image itself.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(argb.data(), kWidth, kHeight, 32, kWidth * 4,
                                                                  SDL_PIXELFORMAT_ARGB32);
        ok = surface && IMG_SavePNG(surface, (dir + "/p.png").c_str()) == 0 &&
             IMG_SaveJPG(surface, (dir + "/p.jpg").c_str(), 90) == 0;
        SDL_FreeSurface(surface);
        // The 256x256 alpha brush of DisplayBrush.
        kvBitmap* small = nullptr;
        kvAlphaPlane* small_alpha = nullptr;
        gfx_copy_image_part(big, nullptr, big_alpha, 0, 0, kSmall, kSmall, &small, nullptr, &small_alpha);
        // Number 1 is the brush that BM_display_brush asks for; the two must change together.
        kvObjectId id = {1, nullptr};
        ok = ok && small && small_alpha &&
             gfx_new_brush(&id, kSmall, kSmall, nullptr, small, -1, nullptr, small_alpha) == 0;
    }
    ~Player() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

// The player is built on the first call and then shared by all benchmarks; its destructor runs at
// program exit.
Player& player() {
    static Player p;
    return p;
}

// The flags multiply pixels by the iteration count, divide by the time and invert the result,
// which leaves seconds per pixel. With 2073600 pixels, an iteration of 4.1472 ms gives 2e-9, or 2
// ns.
void per_pixel(benchmark::State& state, double pixels) {
    state.counters["ns_per_px"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The first call also builds the player, which stays out of the measured time because callers do
// this before their loop. On false the benchmark is already marked as skipped and must return at
// once.
bool ready(benchmark::State& state) {
    if (player().ok) return true;
    state.SkipWithError("the player did not start");
    return false;
}

void BM_load_ours(benchmark::State& state, const char* name) {
    if (!ready(state)) return;
    const std::string path = player().dir + "/" + name;
    for (auto _ : state) {
        uint8_t* pixels = nullptr;
        int32_t w = 0, h = 0;
        if (os_picture_load(path.c_str(), nullptr, -1, 0, 0, &pixels, nullptr, nullptr, nullptr, &w, &h)) {
            state.SkipWithError("os_picture_load failed");
            return;
        }
        // Each load hands over a new buffer. Freeing it inside the loop keeps memory flat and
        // matches BM_load_sdl_image, which also pays for its free.
        os_free(pixels);
    }
    per_pixel(state, double(kWidth) * kHeight);
}

void BM_load_sdl_image(benchmark::State& state, const char* name) {
    if (!ready(state)) return;
    const std::string path = player().dir + "/" + name;
    for (auto _ : state) {
        // The surface keeps whatever pixel format the codec chose, with no conversion to ARGB
        // added here.
        SDL_Surface* surface = IMG_Load(path.c_str());
        if (!surface) {
            state.SkipWithError("IMG_Load failed");
            return;
        }
        SDL_FreeSurface(surface);
    }
    per_pixel(state, double(kWidth) * kHeight);
}

// The blend kernel alone, between two locked bitmaps.
void blend_kernel(kvBitmap* source, const kvAlphaPlane* alpha, kvBitmap* destination, int32_t w, int32_t h) {
    kvBitmapLock src, dst;
    // The base pointers are used only between lock and unlock, so both locks must enclose the
    // kernel call. Locking is therefore part of the time.
    os_bitmap_lock(source, &src);
    os_bitmap_lock(destination, &dst);
    // Clears the fields not set below. No offsets are given, so the blend starts at the top left
    // of both bitmaps and of the alpha plane.
    kvPixAlphaBlitArgs a = {};
    a.src_pixels = src.base;
    a.src_row_length = src.row_length;
    a.dst_pixels = dst.base;
    a.dst_row_length = dst.row_length;
    a.width = w;
    a.height = h;
    a.alpha = alpha->planes[0];
    a.alpha_bytes_per_row = alpha->bytes_per_row;
    // Only the source's format is passed and the kernel is picked by the source's pixel size, so
    // both bitmaps must share one pixel layout.
    a.format = src.format;
    a.src_size = {src.row_length, src.height};
    a.dst_size = {dst.row_length, dst.height};
    a.alpha_size = {alpha->bytes_per_row, h};
    // The kernel the blitter picks for the pixel size.
    pix_pick(pix_blend_alpha_kernels, src.bytes_per_pixel)(&a);
    os_bitmap_unlock(&dst);
    os_bitmap_unlock(&src);
}

void BM_blit_output_alpha(benchmark::State& state) {
    if (!ready(state)) return;
    Player& p = player();
    // The destination is not restored between passes, so each one blends over the result of the
    // last, as in BM_blend_kernel_1080.
    for (auto _ : state)
        gfx_blit_output(p.big, 0, 0, nullptr, 0, 0, kWidth, kHeight, kWidth, kHeight, kWidth, kHeight,
                        GFX_BLIT_DISPLAY | GFX_BLIT_NO_SHOW, nullptr, p.big_alpha);
    per_pixel(state, double(kWidth) * kHeight);
}

void BM_blend_kernel_1080(benchmark::State& state) {
    if (!ready(state)) return;
    Player& p = player();
    for (auto _ : state)
        blend_kernel(p.big, p.big_alpha, p.target, kWidth, kHeight);
    per_pixel(state, double(kWidth) * kHeight);
}

void BM_display_brush(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        // Built anew for each call, so nothing written to it can carry over into the next
        // iteration.
        kvDisplayOptions options = {0, 0, 0, 0, 1.0, 1.0};
        gfx_display_object(player().L, nullptr, -1, nullptr, KV_OBJECT_BRUSH, {1, nullptr}, 0, 0, 0,
                           -100000, -100000, 0, 0, 0, &options, nullptr, nullptr, 0);
    }
    // The whole cost of the call is spread over 65536 pixels, so fixed costs weigh far more here
    // than in the 1920x1080 runs: 65.536 us per call is 1 ns per pixel.
    per_pixel(state, double(kSmall) * kSmall);
}

void BM_blend_kernel_256(benchmark::State& state) {
    if (!ready(state)) return;
    Player& p = player();
    // Blends the top left 256x256 pixels, the same part the brush was cut from, but steps through
    // the rows of the full-size bitmaps.
    for (auto _ : state)
        blend_kernel(p.big, p.big_alpha, p.target, kSmall, kSmall);
    per_pixel(state, double(kSmall) * kSmall);
}

void BM_scale_brush(benchmark::State& state) {
    if (!ready(state)) return;
    Player& p = player();
    for (auto _ : state) {
        kvBitmap* bitmap = nullptr;
        // Scales by 3 across and 2.25 down. The 1 after the sizes asks for smooth scaling, like
        // a.smooth in BM_scale_kernel.
        gfx_scale_image(p.vga, nullptr, nullptr, 0, 0, nullptr, 640, 480, kWidth, kHeight, 1, &bitmap, nullptr,
                        nullptr);
        os_bitmap_free(bitmap);
    }
    per_pixel(state, double(kWidth) * kHeight);
}

void BM_scale_kernel(benchmark::State& state) {
    if (!ready(state)) return;
    Player& p = player();
    // Work arrays for the kernel, one entry longer than the destination's width and height (1921
    // and 1081). They are allocated once, outside the loop, so the kernel's figure holds no
    // allocation made here.
    std::vector<int32_t> columns(kWidth + 1), rows(kHeight + 1);
    for (auto _ : state) {
        kvBitmapLock src, dst;
        os_bitmap_lock(p.vga, &src);
        os_bitmap_lock(p.scaled, &dst);
        kvPixScaleArgs a = {};
        a.src_pixels = src.base;
        a.dst_pixels = dst.base;
        a.src_width = 640;
        a.src_height = 480;
        a.dst_width = kWidth;
        a.dst_height = kHeight;
        a.src_row_length = src.row_length;
        a.dst_row_length = dst.row_length;
        a.smooth = 1;
        a.format = src.format;
        a.bytes_per_pixel = src.bytes_per_pixel;
        a.column_steps = columns.data();
        a.row_steps = rows.data();
        pix_scale(&a);
        os_bitmap_unlock(&dst);
        os_bitmap_unlock(&src);
    }
    per_pixel(state, double(kWidth) * kHeight);
}

// Each capture binds a file name that the Player constructor wrote, and Name replaces the
// generated benchmark name. Each operation is registered next to its yardstick, so the two figures
// print together.
BENCHMARK_CAPTURE(BM_load_ours, png, "p.png")->Name("graphics/load_png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_load_sdl_image, png, "p.png")->Name("graphics/sdl_image_png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_load_ours, jpeg, "p.jpg")->Name("graphics/load_jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_load_sdl_image, jpeg, "p.jpg")->Name("graphics/sdl_image_jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blit_output_alpha)->Name("graphics/blit_output_alpha_1080")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blend_kernel_1080)->Name("graphics/blend_kernel_1080")->Unit(benchmark::kMillisecond);
// The 256x256 pair reports in microseconds because it handles about 1/32 of the pixels of a full
// display.
BENCHMARK(BM_display_brush)->Name("graphics/display_brush_256")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_blend_kernel_256)->Name("graphics/blend_kernel_256")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scale_brush)->Name("graphics/scale_brush_smooth")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scale_kernel)->Name("graphics/scale_kernel_smooth")->Unit(benchmark::kMillisecond);

} // namespace
