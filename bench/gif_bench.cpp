// Our GIF decoder beside SDL2_image's on the same bytes in memory:
// - a 1920x1080 picture of 256 colours (ImageMagick's, dithered from a
//   picture with detail), decoded into its pens and palette, beside
//   IMG_Load_RW (goal: no slower);
// - an animation of 16 frames of 480x270 (the tiles of that picture),
//   every frame composed in ARGB, beside IMG_LoadAnimationTyped_RW (goal:
//   no slower).
#include "platform/host/host_dt.h"
#include "platform/host/host_dt_anim.h"

#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

struct Files {
    std::string picture, animation;
    Files() {
        char pattern_dir[] = "/tmp/kv_gif_bench_XXXXXX";
        if (!mkdtemp(pattern_dir)) return;
        const std::string dir = pattern_dir;
        // The same kind of detail as the other picture benchmarks: stripes,
        // a checker of XOR values and a product ramp.
        const std::string ppm = dir + "/p.ppm";
        FILE* file = std::fopen(ppm.c_str(), "wb");
        if (!file) return;
        std::fprintf(file, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const unsigned char rgb[3] = {static_cast<unsigned char>((x * 7 + y * 3) & 0xFF),
                                              static_cast<unsigned char>((x ^ y) & 0xFF),
                                              static_cast<unsigned char>((x * y >> 5) & 0xFF)};
                std::fwrite(rgb, 1, 3, file);
            }
        std::fclose(file);
        const std::string made = "convert '" + ppm + "' -colors 256 '" + dir + "/p.gif' && convert '" + ppm +
                                 "' -crop 480x270 +repage -colors 256 '" + dir + "/a.gif'";
        if (std::system(made.c_str()) == 0) {
            picture = read(dir + "/p.gif");
            animation = read(dir + "/a.gif");
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

const Files& files() {
    static Files f;
    return f;
}

// Both files decode to 1920 x 1080 pixels: the picture at once, the
// animation as 16 tiles of 480 x 270.
void per_pixel(benchmark::State& state) {
    state.counters["ns_per_px"] = benchmark::Counter(double(kWidth) * kHeight,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Decodes bytes once per iteration: decode gives the decoded object (null
// when refused, which fails the benchmark with what) and dispose frees it.
template <typename Decode, typename Dispose>
void time_decoding(benchmark::State& state, const std::string& bytes, const char* what, Decode decode,
                   Dispose dispose) {
    if (bytes.empty()) {
        state.SkipWithError("ImageMagick's convert could not make the GIF");
        return;
    }
    for (auto _ : state) {
        auto* decoded = decode(bytes);
        if (!decoded) {
            state.SkipWithError(what);
            return;
        }
        dispose(decoded);
    }
    per_pixel(state);
}

void BM_gif_picture_ours(benchmark::State& state) {
    time_decoding(
        state, files().picture, "our decoder refused the GIF",
        [](const std::string& b) { return host_dt_new_memory(b.data(), int64_t(b.size()), HOST_DT_PICTURE); },
        host_dt_dispose);
}

void BM_gif_picture_sdl_image(benchmark::State& state) {
    time_decoding(
        state, files().picture, "IMG_Load_RW failed",
        [](const std::string& b) { return IMG_Load_RW(SDL_RWFromConstMem(b.data(), int(b.size())), 1); },
        SDL_FreeSurface);
}

void BM_gif_animation_ours(benchmark::State& state) {
    time_decoding(
        state, files().animation, "our decoder refused the GIF",
        [](const std::string& b) { return host_dt_anim_new_memory(b.data(), int64_t(b.size())); },
        host_dt_anim_dispose);
}

void BM_gif_animation_sdl_image(benchmark::State& state) {
    time_decoding(
        state, files().animation, "IMG_LoadAnimationTyped_RW failed",
        [](const std::string& b) {
            return IMG_LoadAnimationTyped_RW(SDL_RWFromConstMem(b.data(), int(b.size())), 1, "GIF");
        },
        IMG_FreeAnimation);
}

BENCHMARK(BM_gif_picture_ours)->Name("gif/picture_ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_picture_sdl_image)->Name("gif/picture_sdl_image")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_animation_ours)->Name("gif/animation_ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif_animation_sdl_image)->Name("gif/animation_sdl_image")->Unit(benchmark::kMillisecond);

} // namespace
