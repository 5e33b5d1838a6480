// Scaling and rotation beside pixman (nearest and bilinear) and OpenCV's
// resize on the same pictures. Where the sampling arithmetic is the same the
// pictures are equal; where it differs the test names the bound.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/scale_rotate.h"
#include "pixel_fixture.h"

namespace {

// Host words 0xFFRRGGBB of an ARGB picture, for pixman's x8r8g8b8.
std::vector<uint32_t> host_words(PixImage& im) {
    std::vector<uint32_t> w(size_t(im.width) * im.height);
    for (int32_t y = 0; y < im.height; ++y)
        for (int32_t x = 0; x < im.width; ++x)
            w[size_t(y) * im.width + x] = 0xFF000000u | im.rgb(x, y);
    return w;
}

// pixman samples destination pixel (i, l) at M (i + 1/2, l + 1/2, 1) in
// 16.16, rounded to the nearest; nearest takes the pixel below pos - 1/65536,
// bilinear interpolates at pos - 1/2. The offset m02 that makes pixman's
// sample of pixel (0, 0) fall on `at`, our 16.16 coordinate there.
pixman_fixed_t pixman_offset(int64_t at, int32_t m_x, int32_t m_y, bool bilinear) {
    const int64_t half_sum = (int64_t(m_x) + m_y + 1) >> 1;
    return pixman_fixed_t(at + (bilinear ? 32768 : 1) - half_sum);
}

// Runs pixman's SRC composite of src through transform t into a dw x dh
// a8r8g8b8 picture that starts transparent.
std::vector<uint32_t> pixman_transformed(PixImage& src, const pixman_transform_t& t, pixman_filter_t filter,
                                         pixman_repeat_t repeat, int32_t dw, int32_t dh) {
    std::vector<uint32_t> s = host_words(src), d(size_t(dw) * dh, 0);
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_x8r8g8b8, src.width, src.height, s.data(), src.width * 4);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, d.data(), dw * 4);
    pixman_image_set_transform(ps, &t);
    pixman_image_set_filter(ps, filter, nullptr, 0);
    pixman_image_set_repeat(ps, repeat);
    pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, dw, dh);
    pixman_image_unref(ps);
    pixman_image_unref(pd);
    return d;
}

PixImage scaled(PixImage& src, int32_t dw, int32_t dh, bool smooth) {
    PixImage dst = pix_image(src.format, dw, dh, [](int32_t, int32_t) { return 0u; });
    std::vector<int32_t> cols(size_t(dw) + 1), rows(size_t(dh) + 1);
    kvPixScaleArgs a{src.px(), dst.px(), nullptr, nullptr, nullptr, nullptr, 0, 0, src.width, src.height, dw, dh,
                     src.row_length, dst.row_length, 0, 0, 0, 0, smooth, src.format, src.bpp, cols.data(),
                     rows.data(), src.size(), dst.size()};
    pix_scale(&a);
    return dst;
}

// The 16.16 steps of a scale, as the kernel makes them.
int32_t step_of(int32_t from, int32_t to, bool smooth) {
    return int32_t((double(from) - (smooth ? 1.0 : 0.0)) * 65536.0 / double(to));
}

pixman_transform_t scale_transform(int32_t sx, int32_t sy, bool bilinear) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, sx, sy);
    t.matrix[0][2] = pixman_offset(0, sx, 0, bilinear);
    t.matrix[1][2] = pixman_offset(0, 0, sy, bilinear);
    return t;
}

int channel_difference(uint32_t p, uint32_t q) {
    int worst = 0;
    for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
    return worst;
}

struct ScaleCase {
    int32_t sw, sh, dw, dh;
};

TEST(ScaleCompare, NearestEqualsPixmanSampledAtOurPositions) {
    for (ScaleCase c : {ScaleCase{16, 9, 32, 18}, {30, 20, 10, 7}, {37, 23, 100, 61}, {100, 61, 37, 23},
                        {13, 13, 13, 13}, {50, 8, 77, 3}}) {
        PixImage src = pix_random_image(PIX_FMT_ARGB32, c.sw, c.sh, uint32_t(c.sw * c.dw));
        PixImage ours = scaled(src, c.dw, c.dh, false);
        std::vector<uint32_t> ref = pixman_transformed(
            src, scale_transform(step_of(c.sw, c.dw, false), step_of(c.sh, c.dh, false), false),
            PIXMAN_FILTER_NEAREST, PIXMAN_REPEAT_NONE, c.dw, c.dh);
        int differing = 0;
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x)
                differing += (ref[size_t(y) * c.dw + x] & 0xFFFFFF) != ours.rgb(x, y);
        EXPECT_EQ(0, differing) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

// OpenCV's nearest resize samples column floor(i sw / dw) exactly; ours
// samples floor(i step / 65536) with the step truncated to 16.16, which falls
// one column short exactly where i sw / dw is a whole number and the step
// was truncated. Those columns (and rows) are the only differences; a ratio
// whose step 16.16 holds exactly (2x, 1/2) has none.
TEST(ScaleCompare, NearestAgainstOpenCvResize) {
    for (ScaleCase c : {ScaleCase{16, 9, 32, 18}, {30, 20, 15, 10}, {20, 10, 60, 30}, {37, 23, 100, 61},
                        {100, 61, 37, 23}, {7, 5, 30, 20}}) {
        PixImage src = pix_random_image(PIX_FMT_ARGB32, c.sw, c.sh, uint32_t(c.sw + c.dh));
        PixImage ours = scaled(src, c.dw, c.dh, false);
        cv::Mat s(c.sh, c.sw, CV_8UC4, src.px(), size_t(src.row_length) * 4), d;
        cv::resize(s, d, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_NEAREST);
        const int64_t sx = step_of(c.sw, c.dw, false), sy = step_of(c.sh, c.dh, false);
        auto short_by_one = [](int64_t i, int64_t from, int64_t to, int64_t step) {
            return (i * step >> 16) != i * from / to;
        };
        const bool exact = int64_t(c.sw) * 65536 % c.dw == 0 && int64_t(c.sh) * 65536 % c.dh == 0;
        int differing = 0, predicted = 0;
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x) {
                const bool col = short_by_one(x, c.sw, c.dw, sx), row = short_by_one(y, c.sh, c.dh, sy);
                const bool same = memcmp(ours.at(x, y), d.ptr(y, x), 4) == 0;
                predicted += col || row;
                differing += !same;
                if (!same) {
                    ASSERT_TRUE(col || row) << x << "," << y;
                    // Ours shows the source pixel left of (above) OpenCV's.
                    const int32_t cx = int32_t(x * int64_t(c.sw) / c.dw), cy = int32_t(y * int64_t(c.sh) / c.dh);
                    ASSERT_EQ(0, memcmp(ours.at(x, y), src.at(cx - col, cy - row), 4)) << x << "," << y;
                }
            }
        if (exact) {
            EXPECT_EQ(0, predicted);
        }
        EXPECT_LE(differing, predicted);
        RecordProperty("opencv_nearest_differences_" + std::to_string(c.sw) + "_" + std::to_string(c.dw), differing);
    }
}

// pixman's bilinear filter, sampled where we sample, weighs with 7-bit
// fractions and rounds once; ours weighs with 16-bit fractions and floors
// after each of the two stages. Where every fraction is a multiple of 1/128
// the weights are the same and the two differ by the roundings alone (at
// most 2); elsewhere a fraction may also move by less than 1/128 of the
// channel's change, at most 2 more per stage.
TEST(ScaleCompare, SmoothAgainstPixmanBilinear) {
    struct Case {
        ScaleCase size;
        bool on_grid; // every fraction a multiple of 1/128
        int bound;
    };
    for (Case c : {Case{{17, 9, 64, 32}, true, 2}, {{33, 5, 16, 8}, true, 2}, {{37, 23, 100, 61}, false, 6},
                   {{100, 61, 37, 23}, false, 6}}) {
        const ScaleCase z = c.size;
        PixImage src = pix_random_image(PIX_FMT_ARGB32, z.sw, z.sh, uint32_t(z.sw * 3 + z.dh));
        PixImage ours = scaled(src, z.dw, z.dh, true);
        const int32_t sx = step_of(z.sw, z.dw, true), sy = step_of(z.sh, z.dh, true);
        EXPECT_EQ(c.on_grid, sx % 512 == 0 && sy % 512 == 0);
        std::vector<uint32_t> ref = pixman_transformed(src, scale_transform(sx, sy, true), PIXMAN_FILTER_BILINEAR,
                                                       PIXMAN_REPEAT_PAD, z.dw, z.dh);
        int worst = 0;
        for (int32_t y = 0; y < z.dh; ++y)
            for (int32_t x = 0; x < z.dw; ++x)
                worst = std::max(worst, channel_difference(ref[size_t(y) * z.dw + x], ours.rgb(x, y)));
        EXPECT_LE(worst, c.bound) << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh;
        RecordProperty("pixman_bilinear_worst_" + std::to_string(z.sw) + "_" + std::to_string(z.dw), worst);
    }
}

// OpenCV's linear resize samples destination column i at (i + 1/2) sw / dw -
// 1/2 (clamped at 0), ours at i (sw - 1) / dw. On a picture whose channels
// rise linearly both give the ramp at their own positions, so they differ
// by the slope times the distance between the positions, plus the
// roundings: ours floors twice (up to 2 below), OpenCV rounds (up to 1/2).
TEST(ScaleCompare, SmoothAgainstOpenCvResizeOnRamps) {
    for (ScaleCase c : {ScaleCase{40, 30, 100, 70}, {100, 70, 40, 30}, {64, 48, 64, 48}}) {
        const int kx = 2, ky = 3; // red rises by 2 a column, green by 3 a row, blue by 1 each
        PixImage src = pix_image(PIX_FMT_ARGB32, c.sw, c.sh, [&](int32_t x, int32_t y) {
            return uint32_t(kx * x) << 16 | uint32_t(ky * y) << 8 | uint32_t(x + y);
        });
        PixImage ours = scaled(src, c.dw, c.dh, true);
        cv::Mat s(c.sh, c.sw, CV_8UC4, src.px(), size_t(src.row_length) * 4), d;
        cv::resize(s, d, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
        auto cv_at = [](int32_t i, int32_t from, int32_t to) {
            return std::max(0.0, (i + 0.5) * from / to - 0.5);
        };
        const double stx = step_of(c.sw, c.dw, true) / 65536.0, sty = step_of(c.sh, c.dh, true) / 65536.0;
        double worst_excess = 0;
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x) {
                const double ex = std::abs(cv_at(x, c.sw, c.dw) - x * stx);
                const double ey = std::abs(cv_at(y, c.sh, c.dh) - y * sty);
                const uint8_t* o = ours.at(x, y);
                const uint8_t* r = d.ptr(y, x);
                const double allowed[3] = {kx * ex, ky * ey, ex + ey}; // bytes R, G, B of code 10 at 1, 2, 3
                for (int k = 0; k < 3; ++k) {
                    worst_excess = std::max(worst_excess, std::abs(int(o[k + 1]) - int(r[k + 1])) - allowed[k]);
                }
            }
        EXPECT_LE(worst_excess, 2.5) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

PixImage rotated(PixImage& src, int32_t dw, int32_t dh, int32_t S, int32_t C, bool smooth) {
    PixImage dst = pix_image(src.format, dw, dh, [](int32_t, int32_t) { return 0u; });
    dst.add_mask(false);
    kvPixRotateArgs a{src.px(), dst.px(), nullptr, dst.mask.data(), nullptr, nullptr, 0, 0, src.width, src.height,
                      dw, dh, src.row_length, dst.row_length, 0, dst.mask_bpr, 0, 0, smooth, src.format, src.bpp, S,
                      C, src.size(), dst.size()};
    pix_rotate(&a);
    return dst;
}

// The rotation's mapping as a pixman transform: the inverse map (C, -S; S, C)
// with the offsets that put pixman's samples on ours.
pixman_transform_t rotate_transform(int32_t W, int32_t H, int32_t dW, int32_t dH, int32_t S, int32_t C,
                                    bool bilinear) {
    const int64_t v00 = 32768 * int64_t(W - dW) + 65536 * int64_t(dW / 2) - C * int64_t(dW / 2) + S * int64_t(dH / 2);
    const int64_t w00 = 32768 * int64_t(H - dH) + 65536 * int64_t(dH / 2) - S * int64_t(dW / 2) - C * int64_t(dH / 2);
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = C, t.matrix[0][1] = -S, t.matrix[1][0] = S, t.matrix[1][1] = C;
    t.matrix[0][2] = pixman_offset(v00, C, -S, bilinear);
    t.matrix[1][2] = pixman_offset(w00, S, C, bilinear);
    return t;
}

struct RotateCase {
    int32_t w, h, dw, dh, S, C;
};

// Nearest: pixman with our mapping copies the same pixels and leaves the
// same pixels out (transparent), since both test the same source range.
TEST(RotateCompare, NearestEqualsPixmanSampledAtOurPositions) {
    for (RotateCase c : {RotateCase{40, 30, 60, 50, 32768, 56756}, {33, 17, 40, 40, 65536, 0},
                         {50, 20, 70, 45, -22415, 61584}, {21, 13, 30, 30, 46341, -46341}}) {
        PixImage src = pix_random_image(PIX_FMT_ARGB32, c.w, c.h, uint32_t(c.w + c.S));
        PixImage ours = rotated(src, c.dw, c.dh, c.S, c.C, false);
        std::vector<uint32_t> ref =
            pixman_transformed(src, rotate_transform(c.w, c.h, c.dw, c.dh, c.S, c.C, false), PIXMAN_FILTER_NEAREST,
                               PIXMAN_REPEAT_NONE, c.dw, c.dh);
        int differing = 0, written = 0;
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x) {
                const uint32_t p = ref[size_t(y) * c.dw + x];
                const bool covered = p >> 24;
                differing += covered != ours.mask_bit(x, y) || (covered && (p & 0xFFFFFF) != ours.rgb(x, y));
                written += ours.mask_bit(x, y);
            }
        EXPECT_EQ(0, differing) << "S " << c.S << " C " << c.C;
        EXPECT_GT(written, c.w * c.h / 2);
    }
}

// Smooth: pixman's bilinear filter with the edge pixels repeated (our clamp)
// on the pixels we wrote. The bounds of smooth scaling hold: S and C
// multiples of 512 keep every fraction a multiple of 1/128.
TEST(RotateCompare, SmoothAgainstPixmanBilinear) {
    struct Case {
        RotateCase r;
        int bound;
    };
    int n = 0;
    for (Case c : {Case{{40, 30, 60, 50, 32768, 56832}, 2}, {{25, 19, 40, 36, -45056, 47616}, 2},
                   {{40, 30, 60, 50, 32768, 56756}, 6}, {{50, 20, 70, 45, -22415, 61584}, 6}}) {
        const RotateCase r = c.r;
        ++n;
        PixImage src = pix_random_image(PIX_FMT_ARGB32, r.w, r.h, uint32_t(r.h + r.C));
        PixImage ours = rotated(src, r.dw, r.dh, r.S, r.C, true);
        std::vector<uint32_t> ref =
            pixman_transformed(src, rotate_transform(r.w, r.h, r.dw, r.dh, r.S, r.C, true), PIXMAN_FILTER_BILINEAR,
                               PIXMAN_REPEAT_PAD, r.dw, r.dh);
        int worst = 0;
        for (int32_t y = 0; y < r.dh; ++y)
            for (int32_t x = 0; x < r.dw; ++x)
                if (ours.mask_bit(x, y))
                    worst = std::max(worst, channel_difference(ref[size_t(y) * r.dw + x], ours.rgb(x, y)));
        EXPECT_LE(worst, c.bound) << "S " << r.S << " C " << r.C;
        RecordProperty("pixman_bilinear_rotate_worst_" + std::to_string(n), worst);
    }
}

} // namespace
