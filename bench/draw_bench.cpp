// The draw library's shapes into a selected 1920 x 1080 brush (ARGB 32),
// each beside the OpenCV call that draws the same shape into the same
// pixels on its own: a filled anti-aliased circle of radius 200 beside
// cv::fillPoly with LINE_AA of the same outline, and a filled polygon of
// 999 vertices (1000 outline points) beside cv::fillPoly; and a Box of the
// whole brush beside the fill kernel. Goals: the shapes within 1.3 times
// OpenCV, the box within 1.2 times the kernel. ns_per_px is per pixel of
// the shape's bounding box.
#include "engine/vm.h"
#include "graphics/draw/draw.h"
#include "graphics/output_state.h"
#include "pixel/blit.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/lists.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kRadius = 200;
constexpr int32_t kVertices = 999;
// Red 0xFF, green 0xC0, blue 0x40. The OpenCV benchmarks spell the same colour as Scalar(0x40,
// 0xC0, 0xFF, 0), because their matrix holds the bytes in blue, green, red order.
constexpr uint32_t kColour = 0xFFC040;

// A selected brush of the display's size as the output, with the draw
// library open.
struct Target {
    kvState* L = nullptr;
    kvBitmap* bitmap = nullptr;
    // g_current_bgpic is pointed at this member, so the Target has to stay at one address for as
    // long as anything draws; the static in target() sees to that.
    kvBGPic selection{};
    bool ok = false;
    Target() {
        if (os_init() != 0) return;
        L = vm_open();
        vm_push_copy(L, KV_GLOBALS_INDEX);
        if (g_draw_library.open(L) != 0) return;
        bitmap = os_bitmap_alloc(kWidth, kHeight);
        if (!bitmap) return;
        os_bitmap_fill_rect(bitmap, 0, 0, kWidth, kHeight, 0x204060);
        rt_list_init(&selection.layers);
        selection.unscaled_width = selection.current_width = kWidth;
        selection.unscaled_height = selection.current_height = kHeight;
        selection.transparent = -1;
        selection.prepared = 1;
        g_current_bgpic = &selection;
        g_output_state.output_kind = KV_OUTPUT_BRUSH;
        g_output_state.output_bitmap = bitmap;
        // Set last, so that each early return above leaves it false and the benchmarks skip
        // instead of drawing.
        ok = true;
    }
    // OpenCV's view of the same pixels.
    cv::Mat mat() {
        // The matrix wraps the bitmap's memory without copying or owning it, so OpenCV draws into
        // the brush itself. Its step is in bytes while row_length counts pixels, hence the factor
        // of 4.
        kvBitmapLock lock;
        os_bitmap_lock(bitmap, &lock);
        cv::Mat m(kHeight, kWidth, CV_8UC4, lock.base, size_t(lock.row_length) * 4);
        os_bitmap_unlock(&lock);
        return m;
    }
};

Target& target() {
    // Built on the first call, which each benchmark makes before its timed loop, and then shared:
    // a benchmark draws over whatever the earlier ones left in the brush.
    static Target t;
    return t;
}

void per_pixel(benchmark::State& state, int64_t pixels) {
    // The rate is pixels times iterations over time, and the inversion makes it time per pixel.
    // With 160801 pixels, an iteration of 160.8 microseconds gives about 1e-9 seconds, which is 1
    // ns per pixel.
    state.counters["ns_per_px"] = benchmark::Counter(
        double(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

kvDrawStyle style(int32_t form) {
    kvDrawStyle s = {};
    s.fill_style = KV_FILL_COLOR;
    s.form_flags = form;
    s.edge_size = 2;
    s.shadow_size = 4;
    s.shadow_direction = 3;
    s.outline_thickness = 1;
    return s;
}

const kvDisplayOptions kNoTransform = {0, 0, 0, 0, 1.0, 1.0};

// The circle's outline as the shape renderer makes it for radius 200 (its
// 5-degree arc steps), moved to the circle's box.
std::vector<cv::Point> circle_outline(int32_t x, int32_t y) {
    // Steps of 5 degrees from 0 to 360 inclusive give 73 points, the last equal to the first, so
    // the outline is closed. The sine is subtracted because y grows downwards: at 90 degrees the
    // point is (x + 200, y), the top of the box.
    std::vector<cv::Point> pts;
    for (int32_t t = 0; t <= 360; t += 5) {
        const double a = t * std::numbers::pi / 180.0;
        pts.emplace_back(x + kRadius + int(std::lround(kRadius * std::cos(a))),
                         y + kRadius - int(std::lround(kRadius * std::sin(a))));
    }
    return pts;
}

// A star of 999 vertices around the centre, reaching 300 and 500 pixels.
std::vector<double> star() {
    std::vector<double> v;
    for (int32_t i = 0; i < kVertices; ++i) {
        // Even vertices lie at radius 500 and odd ones at 300. As 999 is odd, vertices 998 and 0
        // are neighbours that both lie at 500. With the centre at (500, 500) the coordinates stay
        // within 0 to 1000, which fits the brush's height of 1080.
        const double a = 2 * std::numbers::pi * i / kVertices, r = i % 2 ? 300 : 500;
        v.push_back(500 + r * std::cos(a));
        v.push_back(500 + r * std::sin(a));
    }
    return v;
}

void BM_DrawCircleAA_Ours(benchmark::State& state) {
    Target& t = target();
    if (!t.ok) return state.SkipWithError("no target");
    const kvDrawStyle s = style(KV_FORM_NORMAL | KV_FORM_ANTIALIAS);
    for (auto _ : state)
        gfx_draw_ellipse(t.L, nullptr, -1, nullptr, &s, KV_SHAPE_CIRCLE, 760, 340, kRadius,
                         kRadius, kColour, &kNoTransform, 0);
    // The box includes the pixels at both ends, so it is 401 by 401, or 160801 pixels.
    per_pixel(state, int64_t(2 * kRadius + 1) * (2 * kRadius + 1));
}
BENCHMARK(BM_DrawCircleAA_Ours)->Name("draw/circle_aa/ours")->Unit(benchmark::kMicrosecond);

void BM_DrawCircleAA_OpenCv(benchmark::State& state) {
    Target& t = target();
    if (!t.ok) return state.SkipWithError("no target");
    // Keeps OpenCV from spreading the fill over several threads, which would make its time no
    // longer comparable as the work of one. The setting holds for the whole process.
    cv::setNumThreads(1);
    cv::Mat m = t.mat();
    // Box corner (760, 340) plus the radius puts the centre at (960, 540), the middle of the
    // brush.
    const std::vector<cv::Point> pts = circle_outline(760, 340);
    const cv::Point* contour = pts.data();
    const int n = int(pts.size());
    for (auto _ : state)
        cv::fillPoly(m, &contour, &n, 1, cv::Scalar(0x40, 0xC0, 0xFF, 0), cv::LINE_AA);
    per_pixel(state, int64_t(2 * kRadius + 1) * (2 * kRadius + 1));
}
BENCHMARK(BM_DrawCircleAA_OpenCv)->Name("draw/circle_aa/opencv")->Unit(benchmark::kMicrosecond);

void BM_DrawPolygon_Ours(benchmark::State& state) {
    Target& t = target();
    if (!t.ok) return state.SkipWithError("no target");
    const kvDrawStyle s = style(KV_FORM_NORMAL);
    const std::vector<double> v = star();
    // The first vertex is repeated at the end to close the outline, which makes the 1000 points
    // passed below as kVertices + 1.
    std::vector<double> closed(v);
    closed.push_back(v[0]);
    closed.push_back(v[1]);
    double lx = 1e9, ly = 1e9, hx = -1e9, hy = -1e9;
    for (size_t i = 0; i < closed.size(); i += 2) {
        lx = std::min(lx, closed[i]), hx = std::max(hx, closed[i]);
        ly = std::min(ly, closed[i + 1]), hy = std::max(hy, closed[i + 1]);
    }
    // The points become relative to the box's top left corner, since that corner is passed to the
    // draw call separately as its position.
    for (size_t i = 0; i < closed.size(); i += 2)
        closed[i] -= lx, closed[i + 1] -= ly;
    // The extent is rounded and one is added to count both end pixels: the star spans just under
    // 1000 each way, giving 1001 by 1001, the same area the OpenCV benchmark reports.
    const int32_t w = int32_t(std::nearbyint(hx - lx)) + 1, h = int32_t(std::nearbyint(hy - ly)) + 1;
    for (auto _ : state)
        gfx_draw_polygon(t.L, nullptr, -1, nullptr, &s, int32_t(std::nearbyint(lx)),
                         int32_t(std::nearbyint(ly)), w, h, closed.data(), kVertices + 1, kColour,
                         &kNoTransform, 0);
    per_pixel(state, int64_t(w) * h);
}
BENCHMARK(BM_DrawPolygon_Ours)->Name("draw/polygon_1000/ours")->Unit(benchmark::kMicrosecond);

void BM_DrawPolygon_OpenCv(benchmark::State& state) {
    Target& t = target();
    if (!t.ok) return state.SkipWithError("no target");
    cv::setNumThreads(1);
    cv::Mat m = t.mat();
    const std::vector<double> v = star();
    std::vector<cv::Point> pts;
    // fillPoly takes whole-pixel points here, so the vertices are rounded before the loop and the
    // rounding is not timed.
    for (size_t i = 0; i < v.size(); i += 2)
        pts.emplace_back(int(std::nearbyint(v[i])), int(std::nearbyint(v[i + 1])));
    pts.push_back(pts.front());
    const cv::Point* contour = pts.data();
    const int n = int(pts.size());
    for (auto _ : state)
        cv::fillPoly(m, &contour, &n, 1, cv::Scalar(0x40, 0xC0, 0xFF, 0), cv::LINE_8);
    per_pixel(state, int64_t(1001) * 1001);
}
BENCHMARK(BM_DrawPolygon_OpenCv)->Name("draw/polygon_1000/opencv")->Unit(benchmark::kMicrosecond);

void BM_DrawBox_Ours(benchmark::State& state) {
    Target& t = target();
    if (!t.ok) return state.SkipWithError("no target");
    const kvDrawStyle s = style(KV_FORM_NORMAL);
    for (auto _ : state)
        gfx_draw_box(t.L, nullptr, -1, nullptr, &s, 0, 0, kWidth, kHeight, kColour, 0,
                     &kNoTransform, 0);
    per_pixel(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_DrawBox_Ours)->Name("draw/box_full/ours")->Unit(benchmark::kMicrosecond);

void BM_DrawBox_Kernel(benchmark::State& state) {
    Target& t = target();
    if (!t.ok) return state.SkipWithError("no target");
    // The base address and row length are fetched once before the loop, so that only the fill is
    // timed.
    kvBitmapLock lock;
    os_bitmap_lock(t.bitmap, &lock);
    uint8_t* base = lock.base;
    const int32_t row_length = lock.row_length;
    os_bitmap_unlock(&lock);
    for (auto _ : state)
        pix_fill32(base, row_length, 0, 0, kWidth, kHeight, kColour, {row_length, kHeight});
    per_pixel(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_DrawBox_Kernel)->Name("draw/box_full/fill_kernel")->Unit(benchmark::kMicrosecond);

} // namespace
