// The drawing core over OpenCV's drawing functions: the one unit of the
// player that includes OpenCV, built as a module of its own that the
// shape renderer opens on first use (draw_core.h). Nothing thrown inside
// OpenCV leaves this unit: every failure becomes the status -1.
#include "graphics/draw/draw_core.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

bool usable(const kvDrawCanvas* c) {
    return c && c->pixels && c->width >= 1 && c->height >= 1 && c->channels >= 1 &&
           c->channels <= 4 && int64_t(c->bytes_per_row) >= int64_t(c->width) * c->channels;
}

// The canvas as an OpenCV image over the same pixels (it owns nothing).
cv::Mat image_over(const kvDrawCanvas* c) {
    return cv::Mat(c->height, c->width, CV_8UC(c->channels), c->pixels, size_t(c->bytes_per_row));
}

cv::Scalar scalar_of(const uint8_t* colour, int32_t channels) {
    double v[4] = {};
    for (int32_t i = 0; i < channels; ++i)
        v[i] = colour[i];
    return cv::Scalar(v[0], v[1], v[2], v[3]);
}

int cv_line_type(int32_t kind) {
    return kind == KV_DRAW_LINE_AA ? cv::LINE_AA : cv::LINE_8;
}

std::vector<cv::Point> points_of(const int32_t* points, int32_t count) {
    std::vector<cv::Point> out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        out[size_t(i)] = cv::Point(points[2 * i], points[2 * i + 1]);
    return out;
}

// Draws the closed contour of count points with draw(image, contour, n)
// when the arguments are sound; 0, or -1 for bad arguments or anything
// OpenCV throws.
template <typename Draw>
int32_t with_contour(const kvDrawCanvas* c, const int32_t* points, int32_t count,
                     const uint8_t* colour, Draw draw) {
    if (!usable(c) || !colour || count < 0 || (!points && count != 0)) return -1;
    try {
        cv::Mat image = image_over(c);
        const std::vector<cv::Point> pts = points_of(points, count);
        const cv::Point* contour = pts.data();
        const int n = count;
        draw(image, &contour, &n);
        return 0;
    } catch (...) {
        return -1;
    }
}

int32_t fill_polygon(const kvDrawCanvas* c, const int32_t* points, int32_t count,
                     const uint8_t* colour, int32_t line_kind) {
    return with_contour(c, points, count, colour, [&](cv::Mat& image, const cv::Point** contour, const int* n) {
        cv::fillPoly(image, contour, n, 1, scalar_of(colour, c->channels), cv_line_type(line_kind));
    });
}

int32_t polyline(const kvDrawCanvas* c, const int32_t* points, int32_t count,
                 const uint8_t* colour, int32_t thickness, int32_t line_kind) {
    return with_contour(c, points, count, colour, [&](cv::Mat& image, const cv::Point** contour, const int* n) {
        cv::polylines(image, contour, n, 1, true, scalar_of(colour, c->channels), thickness,
                      cv_line_type(line_kind));
    });
}

int32_t line(const kvDrawCanvas* c, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
             const uint8_t* colour, int32_t thickness, int32_t line_kind) {
    if (!usable(c) || !colour) return -1;
    try {
        cv::Mat image = image_over(c);
        cv::line(image, cv::Point(x1, y1), cv::Point(x2, y2), scalar_of(colour, c->channels),
                 thickness, cv_line_type(line_kind));
        return 0;
    } catch (...) {
        return -1;
    }
}

const kvDrawCore kCore = {KV_DRAW_CORE_VERSION, fill_polygon, polyline, line};

} // namespace

extern "C" __attribute__((visibility("default"))) const kvDrawCore* kv_draw_core(uint32_t version) {
    return version == KV_DRAW_CORE_VERSION ? &kCore : nullptr;
}
