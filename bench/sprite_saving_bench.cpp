// Sprites and image saving on a 1920x1080 display (headless):
// - a 64x64 sprite with an alpha channel moved four pixels per frame across
//   the display, each move presented as the window would show it; the goal
//   is 1000 moves per second or more, which holds because a move recomposes
//   only the union of the old and new rectangle. Beside it the same move
//   followed by a redraw of the whole display, which is what a sprite
//   without the union rectangle would cost.
// - saving a 1920x1080 picture as PNG through SaveBrush's writer (pixels
//   read out of the bitmap, then libpng through the platform's saver),
//   beside libpng alone writing the same RGB rows; goal within 1.2x.
#include "bench/bench_player.h"
#include "engine/vm.h"
#include "graphics/brush/brush.h"
#include "graphics/image_saving.h"
#include "graphics/output_state.h"
#include "graphics/sprite/sprite.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_video.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kSpriteSize = 64;
constexpr int32_t kStep = 4;
constexpr double kSpriteKind = 3; // #BRUSH

// A picture with structure and some noise, so compression has real work.
uint32_t picture_colour(int32_t x, int32_t y) {
    const uint32_t noise = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 28;
    return uint32_t((x * 255 / kWidth) << 16 | (y * 255 / kHeight) << 8 | ((x ^ y) & 0xF0)) + noise;
}

// The player with a 1920x1080 display whose script makes brush 1 (the
// sprite's picture, 64x64) and brush 2 (the picture to save).
struct Player {
    kvBenchPlayer player;
    std::vector<uint8_t> argb; // brush 2 as big-endian ARGB words
    bool ok = false;

    Player() {
        setenv("KV_VIDEO", "headless", 1);
        setenv("KV_SCREEN_SIZE", "1920x1080", 1);
        setenv("KV_NO_FRAME_SLEEP", "1", 1);
        const std::string script = ".function main\n.registers 6\n"
                                   "  GET_GLOBAL r0 \"createbrush\"\n  LOAD_CONST r1 1\n"
                                   "  LOAD_CONST r2 64\n  LOAD_CONST r3 64\n  LOAD_CONST r4 16744448\n"
                                   "  CALL r0 5 1\n"
                                   "  GET_GLOBAL r0 \"createbrush\"\n  LOAD_CONST r1 2\n"
                                   "  LOAD_CONST r2 1920\n  LOAD_CONST r3 1080\n  CALL r0 4 1\n"
                                   "  RETURN r0 1 0\n.end\n";
        if (!bench_start_player(script, kWidth, kHeight, "sprite_saving_bench.kvs", &player) ||
            !make_sprite() || !fill_picture())
            return;
        ok = true;
    }

    // Sprite 1 from brush 1 with an alpha channel falling off to its edges.
    bool make_sprite() {
        kvBrush* brush = nullptr;
        if (gfx_find_brush({1, nullptr}, &brush, 0)) return false;
        brush->alpha = os_alpha_alloc(kSpriteSize, kSpriteSize, 0);
        if (!brush->alpha) return false;
        for (int32_t y = 0; y < kSpriteSize; ++y)
            for (int32_t x = 0; x < kSpriteSize; ++x)
                brush->alpha->planes[0][int64_t(y) * brush->alpha->bytes_per_row + x] =
                    uint8_t(std::min({x, y, kSpriteSize - 1 - x, kSpriteSize - 1 - y}) * 8);
        kvObjectId id = {1, nullptr};
        const kvObjectId source = {1, nullptr};
        kvSpriteSource s = {};
        s.new_id = &id;
        s.source_id = &source;
        s.kind = int32_t(kSpriteKind);
        s.mode = 3;
        s.transparent = -1;
        return gfx_build_sprite(&s) == 0;
    }

    bool fill_picture() {
        kvBrush* brush = nullptr;
        if (gfx_find_brush({2, nullptr}, &brush, 0)) return false;
        argb.resize(size_t(kWidth) * kHeight * 4);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint32_t c = picture_colour(x, y);
                uint8_t* p = &argb[(size_t(y) * kWidth + x) * 4];
                p[0] = 0;
                p[1] = uint8_t(c >> 16);
                p[2] = uint8_t(c >> 8);
                p[3] = uint8_t(c);
            }
        os_bitmap_write_argb(argb.data(), 0, 0, kWidth * 4, brush->bitmap, 0, 0, kWidth, kHeight);
        return true;
    }
};

Player& player() {
    static Player p;
    return p;
}

void moves_per_second(benchmark::State& state) {
    state.counters["moves_per_s"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// One move: the sprite goes four pixels on, along rows of the display.
void move(int32_t* step) {
    const int32_t columns = (kWidth - kSpriteSize) / kStep;
    const int32_t x = (*step % columns) * kStep;
    const int32_t y = (*step / columns * 16) % (kHeight - kSpriteSize);
    gfx_display_sprite({1, nullptr}, x, y, 1);
    host_video_flush();
    ++*step;
}

void BM_SpriteMove(benchmark::State& state) {
    if (!player().ok) {
        state.SkipWithError("no player");
        return;
    }
    int32_t step = 0;
    for (auto _ : state)
        move(&step);
    moves_per_second(state);
}
BENCHMARK(BM_SpriteMove)->Name("sprite/move_64x64_alpha_1920x1080")->Unit(benchmark::kMicrosecond);

void BM_SpriteMoveWholeRedraw(benchmark::State& state) {
    if (!player().ok) {
        state.SkipWithError("no player");
        return;
    }
    int32_t step = 0;
    for (auto _ : state) {
        move(&step);
        layer_redraw_display_rect(0, 0, kWidth, kHeight);
    }
    moves_per_second(state);
}
BENCHMARK(BM_SpriteMoveWholeRedraw)
    ->Name("sprite/move_then_whole_redraw_1920x1080")
    ->Unit(benchmark::kMicrosecond);

std::string temp_png() {
    char path[] = "/tmp/kv_png_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    return path;
}

void BM_SavePng(benchmark::State& state) {
    if (!player().ok) {
        state.SkipWithError("no player");
        return;
    }
    kvBrush* brush = nullptr;
    gfx_find_brush({2, nullptr}, &brush, 0);
    const std::string path = temp_png();
    for (auto _ : state)
        if (gfx_save_image(1, brush->bitmap, kWidth, kHeight, path.c_str(), nullptr, 0, nullptr,
                           90) != 0) {
            state.SkipWithError("saving failed");
            break;
        }
    std::remove(path.c_str());
}
BENCHMARK(BM_SavePng)->Name("saving/png_1920x1080")->Unit(benchmark::kMillisecond);

// libpng alone: the same pixels as 8-bit RGB rows with libpng's defaults.
void BM_LibpngAlone(benchmark::State& state) {
    if (!player().ok) {
        state.SkipWithError("no player");
        return;
    }
    const std::vector<uint8_t>& argb = player().argb;
    std::vector<png_byte> rgb(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0, n = size_t(kWidth) * kHeight; i < n; ++i)
        std::memcpy(&rgb[i * 3], &argb[i * 4 + 1], 3);
    const std::string path = temp_png();
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < kHeight; ++y)
            png_write_row(png, &rgb[size_t(y) * kWidth * 3]);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_LibpngAlone)->Name("saving/libpng_alone_1920x1080")->Unit(benchmark::kMillisecond);

} // namespace
