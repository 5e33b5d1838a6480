// The pixel kernels beside their references on the same 1920 x 1080 buffers,
// in a 32-bit (ARGB) and a 16-bit (RGB 5-6-5) format: pixel/<kernel>/ours,
// pixel/<kernel>/<reference>, each reporting ns_per_px (the time per pixel,
// printed with its unit).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pixel/alpha_mask.h"
#include "pixel/blit.h"
#include "pixel/scale_rotate.h"

namespace {

// Times full-frame pixel operations against pixman, OpenCV and the C library. A benchmark function
// takes the bytes per pixel, builds its own Buffers with fixed pseudo-random content, prepares
// arguments or images outside the timed loop, fills one 1920 x 1080 destination per iteration and
// ends with report. The kernel and its references thus start from equal bytes, and no pixel buffer
// is shared between benchmarks. The registrations at the end tie the functions to names and pixel
// sizes.
constexpr int32_t kW = 1920, kH = 1080;

// The inverted rate is time divided by iterations times pixels, in seconds; the console adds the
// SI prefix. At 2 ms per frame of 2,073,600 pixels it is about 0.96e-9 s. A caller passes the
// destination pixels of one iteration, not of the whole run.
void report(benchmark::State& state, int64_t pixels) {
    state.counters["ns_per_px"] =
        benchmark::Counter(double(state.iterations()) * double(pixels), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}

// Argument structs and images hold raw pointers into these vectors, so a Buffers must outlive them
// and its vectors must not be resized. mask_bpr has to stay declared before the vectors, because
// the initialiser of mask reads it.
struct Buffers {
    int bpp;
    int32_t mask_bpr = (kW + 7) / 8;
    std::vector<uint8_t> src, dst, mask, a1, alpha;
    explicit Buffers(int b) : bpp(b), src(size_t(kW) * kH * b), dst(size_t(kW) * kH * b), mask(size_t(mask_bpr) * kH),
                              a1(size_t((kW + 31) / 32) * 4 * kH), alpha(size_t(kW) * kH) {
        // A fixed seed gives the same bytes on each run. The generator works modulo 2^32, where
        // the low bits repeat after short periods, so bits 16 to 23 are taken. The buffers draw
        // from one stream, so changing the order of the fills changes their content.
        uint32_t s = 12345;
        auto next = [&] { s = s * 1103515245u + 12345u; return uint8_t(s >> 16); };
        for (auto& v : src) v = next();
        for (auto& v : dst) v = next();
        // Runs are 16 bytes, or 128 pixels: clear, set, then random. A row of 240 bytes holds
        // exactly five such cycles, so the runs line up from row to row.
        for (size_t i = 0; i < mask.size(); ++i) // runs of set and clear bits, like real masks
            mask[i] = (i / 16) % 3 == 0 ? 0 : (i / 16) % 3 == 1 ? 0xFF : next();
        // The same three-way cycle in runs of 64 pixels, ten cycles per row. Random bytes alone
        // would hardly ever give the kernels a run of 0 or 255.
        for (size_t i = 0; i < alpha.size(); ++i) // opaque, transparent and blended areas
            alpha[i] = (i / 64) % 3 == 0 ? 0 : (i / 64) % 3 == 1 ? 255 : next();
        if (bpp == 4) // an opaque source for pixman's OVER
            for (size_t i = 0; i < src.size(); i += 4) {
                // The word is read in host order, so the top byte is the alpha of a8r8g8b8. memcpy
                // avoids accessing the byte vector through a pointer of another type.
                uint32_t w;
                std::memcpy(&w, &src[i], 4);
                w |= 0xFF000000u;
                std::memcpy(&src[i], &w, 4);
            }
        const int32_t words = (kW + 31) / 32;
        // Pixel x goes to bit x % 32 of word x / 32, so x = 37 sets bit 5 of word 1. Clear pixels
        // need no write because the vector starts zeroed.
        for (int32_t y = 0; y < kH; ++y) // the same mask in pixman's a1 bit order (little-endian host)
            for (int32_t x = 0; x < kW; ++x)
                if (pix_mask_get(&mask[size_t(y) * mask_bpr], x))
                    reinterpret_cast<uint32_t*>(a1.data())[size_t(y) * words + x / 32] |= 1u << (x & 31);
    }
    pixman_format_code_t format() const { return bpp == 4 ? PIXMAN_a8r8g8b8 : PIXMAN_r5g6b5; }
    // Wraps the vector without copying or owning it; the caller unrefs the image. Rows are packed,
    // w * bpp bytes apart, which pixman needs to be a multiple of 4: a 960-pixel row at 16 bits
    // has 1920. A smaller image uses the front of the vector.
    pixman_image_t* image(std::vector<uint8_t>& v, int32_t w = kW, int32_t h = kH) const {
        return pixman_image_create_bits(format(), w, h, reinterpret_cast<uint32_t*>(v.data()), w * bpp);
    }
};

// --- copies and fills
void copy_ours(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    kvPixCopyArgs a{b.src.data(), b.dst.data(), 0, 0, 0, 0, kW, kH, kW, kW, {kW, kH}, {kW, kH}};
    // The kernel is picked once before the loop, so the choice by pixel size is not part of the
    // time.
    auto k = pix_pick(pix_copy_kernels, bpp);
    for (auto _ : state) {
        k(&a);
        // Makes the compiler treat the written pixels as observed. Without it, stores to a buffer
        // that nobody reads could be dropped.
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void copy_pixman(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    pixman_image_t *s = b.image(b.src), *d = b.image(b.dst);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    // Frees the image headers; the pixels stay with the vectors.
    pixman_image_unref(s), pixman_image_unref(d);
    report(state, int64_t(kW) * kH);
}
void copy_memcpy(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    for (auto _ : state) {
        // Rows have no padding, so a single call covers the frame, without any work per row.
        std::memcpy(b.dst.data(), b.src.data(), b.dst.size());
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void fill_ours(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    auto k = pix_pick(pix_fill_kernels, bpp);
    for (auto _ : state) {
        k(b.dst.data(), kW, 0, 0, kW, kH, 0x12345678, {kW, kH});
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void fill_pixman(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    for (auto _ : state) {
        // pixman counts the stride in 32-bit words, not bytes: 1920 at 4 bytes per pixel, 960 at
        // 2. The depth is in bits, and at 16 bits the low half of the colour, 0x5678, is written.
        pixman_fill(reinterpret_cast<uint32_t*>(b.dst.data()), kW * bpp / 4, bpp * 8, 0, 0, kW, kH, 0x12345678);
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void fill_memset(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    for (auto _ : state) {
        std::memset(b.dst.data(), 0x5A, b.dst.size());
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void masked_ours(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    kvPixCopyMaskedArgs a{b.src.data(), b.dst.data(), b.mask.data(), 0, 0, 0, 0, kW, kH, kW, b.mask_bpr, kW};
    auto k = pix_pick(pix_copy_masked_kernels, bpp);
    for (auto _ : state) {
        k(&a);
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void masked_pixman(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    pixman_image_t *s = b.image(b.src), *d = b.image(b.dst);
    pixman_image_t* m =
        pixman_image_create_bits(PIXMAN_a1, kW, kH, reinterpret_cast<uint32_t*>(b.a1.data()), (kW + 31) / 32 * 4);
    for (auto _ : state) {
        // OVER leaves the destination alone where the mask bit is clear, as a masked copy must;
        // SRC would write zero there. Where the bit is set, the opaque source replaces the pixel
        // completely.
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s), pixman_image_unref(d), pixman_image_unref(m);
    report(state, int64_t(kW) * kH);
}

// --- alpha blending
void blend_ours(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    kvPixAlphaBlitArgs a{b.src.data(), 0, 0, 0, 0, kW, b.dst.data(), 0, 0, kW, kW, kH, b.alpha.data(), kW,
                         bpp == 4 ? PIX_FMT_ARGB32 : PIX_FMT_RGB16};
    auto k = pix_pick(pix_blend_alpha_kernels, bpp);
    // The destination is not restored between iterations, so each pass blends onto the result of
    // the one before. The same holds for blend_pixman.
    for (auto _ : state) {
        k(&a);
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void blend_pixman(benchmark::State& state, int bpp) {
    Buffers b(bpp);
    pixman_image_t *s = b.image(b.src), *d = b.image(b.dst);
    pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<uint32_t*>(b.alpha.data()), kW);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s), pixman_image_unref(d), pixman_image_unref(m);
    report(state, int64_t(kW) * kH);
}

// --- scaling (a 960 x 540 source up to 1920 x 1080) and rotation (30 degrees, 1920 x 1080 into 1920 x 1080)
constexpr int32_t kSW = 960, kSH = 540;

void scale_ours(benchmark::State& state, int bpp, bool smooth) {
    Buffers b(bpp);
    // The tables have one entry more than the destination has columns and rows. Allocating them
    // here keeps that out of the time, while whatever pix_scale does with them is measured.
    std::vector<int32_t> cols(kW + 1), rows(kH + 1);
    kvPixScaleArgs a{b.src.data(), b.dst.data(), nullptr, nullptr, nullptr, nullptr, 0, 0, kSW, kSH, kW, kH, kSW,
                     kW, 0, 0, 0, 0, smooth, bpp == 4 ? PIX_FMT_ARGB32 : PIX_FMT_RGB16, bpp, cols.data(), rows.data()};
    for (auto _ : state) {
        pix_scale(&a);
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void scale_pixman(benchmark::State& state, int bpp, bool smooth) {
    Buffers b(bpp);
    pixman_image_t *s = b.image(b.src, kSW, kSH), *d = b.image(b.dst);
    pixman_transform_t t;
    // pixman's transform leads from destination to source, so doubling the size takes a factor of
    // 0.5 (32768 in 16.16 fixed point): destination x = 1000 reads near source x = 500.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kSW) / kW), pixman_double_to_fixed(double(kSH) / kH));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s), pixman_image_unref(d);
    report(state, int64_t(kW) * kH);
}
void scale_opencv(benchmark::State& state, int bpp, bool smooth) {
    // Keeps OpenCV on one thread, so that its time compares with single calls of the others. The
    // setting is process-wide and stays on afterwards.
    cv::setNumThreads(1);
    Buffers b(bpp);
    // OpenCV sees a 5-6-5 pixel as one 16-bit number. That suits nearest sampling, but a linear
    // mix would run across the colour fields: halfway between 0x0000 and 0x0020 (green 1) lies
    // 0x0010, which is blue 16. Smooth 16-bit scaling and rotation are therefore registered
    // without OpenCV.
    const int type = bpp == 4 ? CV_8UC4 : CV_16UC1;
    cv::Mat s(kSH, kSW, type, b.src.data()), d(kH, kW, type, b.dst.data());
    for (auto _ : state) {
        // d already has the requested size and type, so OpenCV writes into b.dst instead of
        // allocating. The zero factors make it derive the scale from the two sizes.
        cv::resize(s, d, d.size(), 0, 0, smooth ? cv::INTER_LINEAR : cv::INTER_NEAREST);
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}

constexpr double kAngle = 30.0 * 3.141592653589793 / 180.0;

void rotate_ours(benchmark::State& state, int bpp, bool smooth) {
    Buffers b(bpp);
    // The last two values are sine and cosine in 16.16 fixed point, cut towards zero: the cosine,
    // 0.8660, becomes 56755.
    kvPixRotateArgs a{b.src.data(), b.dst.data(), nullptr, nullptr, nullptr, nullptr, 0, 0, kW, kH, kW, kH, kW, kW,
                      0, 0, 0, 0, smooth, bpp == 4 ? PIX_FMT_ARGB32 : PIX_FMT_RGB16, bpp,
                      int32_t(65536 * std::sin(kAngle)), int32_t(65536 * std::cos(kAngle))};
    for (auto _ : state) {
        pix_rotate(&a);
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}
void rotate_pixman(benchmark::State& state, int bpp, bool smooth) {
    Buffers b(bpp);
    pixman_image_t *s = b.image(b.src), *d = b.image(b.dst);
    pixman_transform_t t, r;
    // The product applies its right operand first: move the centre to the origin, turn, move back.
    // So (960, 540) stays in place, and destination (0, 0) reads from about (399, -408), outside
    // the source, where pixman's default gives transparent black. In another order the picture
    // would turn about its top left corner.
    pixman_transform_init_translate(&t, pixman_int_to_fixed(-kW / 2), pixman_int_to_fixed(-kH / 2));
    pixman_transform_init_rotate(&r, pixman_double_to_fixed(std::cos(kAngle)), pixman_double_to_fixed(std::sin(kAngle)));
    pixman_transform_multiply(&t, &r, &t);
    pixman_transform_init_translate(&r, pixman_int_to_fixed(kW / 2), pixman_int_to_fixed(kH / 2));
    pixman_transform_multiply(&t, &r, &t);
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s), pixman_image_unref(d);
    report(state, int64_t(kW) * kH);
}
void rotate_opencv(benchmark::State& state, int bpp, bool smooth) {
    cv::setNumThreads(1);
    Buffers b(bpp);
    const int type = bpp == 4 ? CV_8UC4 : CV_16UC1;
    cv::Mat s(kH, kW, type, b.src.data()), d(kH, kW, type, b.dst.data());
    // This takes degrees, not radians, and describes source to destination. warpAffine inverts it,
    // which gives the same destination-to-source rotation as the matrix in rotate_pixman, so both
    // turn the same way.
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kW / 2.0f, kH / 2.0f), 30.0, 1.0);
    for (auto _ : state) {
        cv::warpAffine(s, d, m, d.size(), smooth ? cv::INTER_LINEAR : cv::INTER_NEAREST);
        benchmark::ClobberMemory();
    }
    report(state, int64_t(kW) * kH);
}

// The capture label x can repeat because Name replaces the whole generated name and the library
// makes the variables unique. The arguments after fn follow state in the call.
#define PIX_BENCH(name, fn, ...) BENCHMARK_CAPTURE(fn, x, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)

// The number after the function is bytes per pixel, while the name carries bits. The shared prefix
// lets a filter such as pixel/copy32 run a kernel together with its references.
PIX_BENCH("pixel/copy32/ours", copy_ours, 4);
PIX_BENCH("pixel/copy32/pixman", copy_pixman, 4);
PIX_BENCH("pixel/copy32/memcpy", copy_memcpy, 4);
PIX_BENCH("pixel/copy16/ours", copy_ours, 2);
PIX_BENCH("pixel/copy16/pixman", copy_pixman, 2);
PIX_BENCH("pixel/copy16/memcpy", copy_memcpy, 2);
PIX_BENCH("pixel/fill32/ours", fill_ours, 4);
PIX_BENCH("pixel/fill32/pixman", fill_pixman, 4);
PIX_BENCH("pixel/fill32/memset", fill_memset, 4);
PIX_BENCH("pixel/fill16/ours", fill_ours, 2);
PIX_BENCH("pixel/fill16/pixman", fill_pixman, 2);
PIX_BENCH("pixel/fill16/memset", fill_memset, 2);
PIX_BENCH("pixel/copy_masked32/ours", masked_ours, 4);
PIX_BENCH("pixel/copy_masked32/pixman", masked_pixman, 4);
PIX_BENCH("pixel/copy_masked16/ours", masked_ours, 2);
PIX_BENCH("pixel/copy_masked16/pixman", masked_pixman, 2);
PIX_BENCH("pixel/blend32/ours", blend_ours, 4);
PIX_BENCH("pixel/blend32/pixman", blend_pixman, 4);
PIX_BENCH("pixel/blend16/ours", blend_ours, 2);
PIX_BENCH("pixel/blend16/pixman", blend_pixman, 2);
PIX_BENCH("pixel/scale_nearest32/ours", scale_ours, 4, false);
PIX_BENCH("pixel/scale_nearest32/pixman", scale_pixman, 4, false);
PIX_BENCH("pixel/scale_nearest32/opencv", scale_opencv, 4, false);
PIX_BENCH("pixel/scale_nearest16/ours", scale_ours, 2, false);
PIX_BENCH("pixel/scale_nearest16/pixman", scale_pixman, 2, false);
PIX_BENCH("pixel/scale_nearest16/opencv", scale_opencv, 2, false);
PIX_BENCH("pixel/scale_smooth32/ours", scale_ours, 4, true);
PIX_BENCH("pixel/scale_smooth32/pixman", scale_pixman, 4, true);
PIX_BENCH("pixel/scale_smooth32/opencv", scale_opencv, 4, true);
PIX_BENCH("pixel/scale_smooth16/ours", scale_ours, 2, true);
PIX_BENCH("pixel/scale_smooth16/pixman", scale_pixman, 2, true);
PIX_BENCH("pixel/rotate32/ours", rotate_ours, 4, false);
PIX_BENCH("pixel/rotate32/pixman", rotate_pixman, 4, false);
PIX_BENCH("pixel/rotate32/opencv", rotate_opencv, 4, false);
PIX_BENCH("pixel/rotate16/ours", rotate_ours, 2, false);
PIX_BENCH("pixel/rotate16/pixman", rotate_pixman, 2, false);
PIX_BENCH("pixel/rotate16/opencv", rotate_opencv, 2, false);
PIX_BENCH("pixel/rotate_smooth32/ours", rotate_ours, 4, true);
PIX_BENCH("pixel/rotate_smooth32/pixman", rotate_pixman, 4, true);
PIX_BENCH("pixel/rotate_smooth32/opencv", rotate_opencv, 4, true);
PIX_BENCH("pixel/rotate_smooth16/ours", rotate_ours, 2, true);
PIX_BENCH("pixel/rotate_smooth16/pixman", rotate_pixman, 2, true);

} // namespace
