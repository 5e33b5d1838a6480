// The plotter: anti-aliased and thick lines, mask modes,
// blending, and the destination bounds it keeps by itself.
#include <gtest/gtest.h>

#include <map>

#include <opencv2/imgproc.hpp>

#include "pixel/plotter.h"
#include "pixel_fixture.h"

namespace {

kvPlotContext context(PixImage& im, uint32_t colour = 0xFF8040) {
    kvPlotContext c{};
    c.pixels = im.px();
    c.row_length = im.row_length;
    c.bytes_per_pixel = im.bpp;
    c.format = im.format;
    c.colour = colour;
    uint8_t px[4];
    pix_write_rgb(px, im.format, uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour));
    c.native_colour = im.bpp == 4 ? pix_load32(px) : im.bpp == 3 ? pix_load24(px) : pix_load16(px);
    c.red = int32_t(colour >> 16) & 0xFF, c.green = int32_t(colour >> 8) & 0xFF, c.blue = int32_t(colour) & 0xFF;
    c.current_alpha = c.base_alpha = 255;
    c.line_width = 1;
    c.dst_width = im.width, c.dst_height = im.height;
    if (!im.mask.empty())
        c.mask = im.mask.data(), c.mask_bytes_per_row = im.mask_bpr;
    if (!im.alpha.empty())
        c.alpha = im.alpha.data(), c.alpha_bytes_per_row = im.alpha_bpr;
    return c;
}

// The non-zero alpha bytes of each row, left to right.
std::map<int, std::vector<int>> alpha_rows(const PixImage& im) {
    std::map<int, std::vector<int>> rows;
    for (int32_t y = 0; y < im.height; ++y)
        for (int32_t x = 0; x < im.width; ++x)
            if (im.alpha_at(x, y))
                rows[y].push_back(im.alpha_at(x, y));
    return rows;
}

TEST(Plotter, AntiAliasedLineAlphas) {
    PixImage im = pix_image(PIX_FMT_ARGB32, 16, 8, [](int32_t, int32_t) { return 0u; });
    im.add_alpha(0);
    kvPlotContext c = context(im);
    pix_plot_line_aa(&c, 1, 1, 10, 4);
    std::map<int, std::vector<int>> expect = {
        {1, {255, 170, 85}}, {2, {85, 170, 255, 170, 85}}, {3, {85, 170, 255, 170, 85}}, {4, {85, 170, 255}}};
    EXPECT_EQ(expect, alpha_rows(im));
    // Given the other way round, the same pixels.
    PixImage back = pix_image(PIX_FMT_ARGB32, 16, 8, [](int32_t, int32_t) { return 0u; });
    back.add_alpha(0);
    kvPlotContext b = context(back);
    pix_plot_line_aa(&b, 10, 4, 1, 1);
    EXPECT_EQ(im.alpha, back.alpha);
    // (12, 1) to (2, 5) runs from (2, 5) upward by -0.4 pixel per column.
    PixImage up = pix_image(PIX_FMT_ARGB32, 16, 8, [](int32_t, int32_t) { return 0u; });
    up.add_alpha(0);
    kvPlotContext u = context(up);
    pix_plot_line_aa(&u, 12, 1, 2, 5);
    int32_t fixed = 5 * 65536, step = -4 * 65536 / 10;
    for (int32_t x = 2; x <= 12; ++x, fixed += step) {
        int32_t f = (fixed >> 8) & 0xFF, y = fixed >> 16;
        EXPECT_EQ(255 - f, up.alpha_at(x, y)) << x;
        EXPECT_EQ(f, up.alpha_at(x, y + 1)) << x;
    }
    // A zero-length line plots one pixel at the base alpha.
    u.base_alpha = 77;
    pix_plot_line_aa(&u, 14, 7, 14, 7);
    EXPECT_EQ(77, up.alpha_at(14, 7));
}

// Pixels plotted per column (or per row), counted through mask mode 0.
std::map<int, int> per_column(int32_t w, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool rows = false) {
    PixImage im = pix_image(PIX_FMT_RGB24, 20, 20, [](int32_t, int32_t) { return 0u; });
    im.add_mask(false);
    kvPlotContext c = context(im);
    c.line_width = w;
    pix_plot_line_thick(&c, x1, y1, x2, y2);
    std::map<int, int> n;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            if (im.mask_bit(x, y))
                n[rows ? y : x]++;
    return n;
}

TEST(Plotter, ThickLines) {
    for (auto [k, n] : per_column(3, 1, 1, 12, 4))
        EXPECT_EQ(3, n) << k;
    EXPECT_EQ(12u, per_column(3, 1, 1, 12, 4).size());
    for (auto [k, n] : per_column(3, 2, 2, 9, 9))
        EXPECT_EQ(4, n) << k; // 3 / cos 45 = 4.24
    std::map<int, int> flat = per_column(4, 3, 10, 8, 10, true);
    EXPECT_EQ((std::map<int, int>{{8, 6}, {9, 6}, {10, 6}, {11, 6}}), flat); // rows y - 2 to y + 1
    EXPECT_EQ((std::map<int, int>{{5, 1}}), per_column(9, 5, 5, 5, 5));      // a point is one pixel
    EXPECT_EQ(per_column(2, 3, 1, 9, 17, true), per_column(2, 9, 17, 3, 1, true));
}

TEST(Plotter, MaskModesAndBlending) {
    PixImage im = pix_image(PIX_FMT_BGRA32, 4, 2, [](int32_t, int32_t) { return 0x102030u; });
    im.add_mask(true);
    im.at(0, 0)[3] = 0x99; // an alpha byte to be cleared by a blend
    kvPlotContext c = context(im);
    c.mask_mode = 4;
    pix_plot(&c, 0, 0);
    EXPECT_TRUE(im.mask_bit(0, 0));
    c.mask_mode = 3;
    pix_plot(&c, 1, 0);
    EXPECT_FALSE(im.mask_bit(1, 0));
    pix_plot(&c, 1, 0);
    EXPECT_TRUE(im.mask_bit(1, 0));
    c.mask_mode = 1;
    pix_plot(&c, 2, 0);
    EXPECT_FALSE(im.mask_bit(2, 0));
    // Alpha 0 without an alpha plane: the colour stays, the alpha byte becomes 0, the mask still changes.
    c.current_alpha = 0;
    c.mask_mode = 1;
    pix_plot(&c, 0, 1);
    EXPECT_EQ(0x102030u, im.rgb(0, 1));
    EXPECT_EQ(0, im.at(0, 1)[3]);
    EXPECT_FALSE(im.mask_bit(0, 1));
    c.current_alpha = 128;
    pix_plot(&c, 1, 1);
    EXPECT_EQ(uint32_t(pix_blend8(0x10, 0xFF, 128) << 16 | pix_blend8(0x20, 0x80, 128) << 8 | pix_blend8(0x30, 0x40, 128)),
              im.rgb(1, 1));
    // 2-byte targets blend through 5-6-5, 3-byte ones by their byte order.
    PixImage w16 = pix_image(PIX_FMT_BGR15_LE, 2, 1, [](int32_t, int32_t) { return 0x808080u; });
    kvPlotContext c16 = context(w16, 0xF80000);
    c16.current_alpha = 128;
    pix_plot(&c16, 0, 0);
    EXPECT_EQ(uint32_t(pix_blend8(0x80, 0xF8, 128) & 0xF8) << 16 | uint32_t(pix_blend8(0x80, 0, 128) & 0xF8) << 8 |
                  (pix_blend8(0x80, 0, 128) & 0xF8),
              w16.rgb(0, 0));
}

TEST(Plotter, ClipAndDestinationBounds) {
    // Exactly sized planes: ASan sees any write outside.
    PixImage im = pix_image(PIX_FMT_RGB16, 10, 6, [](int32_t, int32_t) { return 0u; });
    im.row_length = 10;
    im.pixels.resize(10 * 6 * 2);
    im.add_mask(false);
    im.add_alpha(0);
    kvPlotContext c = context(im);
    c.line_width = 5;
    pix_plot_line_thick(&c, -5, -3, 14, 9);
    pix_plot_line_aa(&c, -20, 2, 30, 3);
    for (int32_t y = 0; y < 6; ++y)
        EXPECT_FALSE(im.mask_bit(9 + 1, y)); // the bit past the width stays clear
    // The clip rectangle and a clip mask addressed from the clip origin.
    PixImage clip = pix_image(PIX_FMT_RGB16, 4, 2, [](int32_t, int32_t) { return 0u; });
    clip.add_mask(false);
    clip.set_mask_bit(1, 1, true);
    PixImage dst = pix_image(PIX_FMT_RGB16, 10, 6, [](int32_t, int32_t) { return 0u; });
    dst.add_mask(false);
    kvPlotContext k = context(dst);
    k.clip = 1, k.clip_left = 3, k.clip_top = 2, k.clip_width = 4, k.clip_height = 2;
    k.clip_mask = clip.mask.data(), k.clip_mask_bytes_per_row = clip.mask_bpr;
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 10; ++x)
            pix_plot(&k, x, y);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 10; ++x)
            EXPECT_EQ(x == 4 && y == 3, dst.mask_bit(x, y)) << x << "," << y;
}

TEST(Plotter, CoverageImages) {
    PixImage im = pix_image(PIX_FMT_ARGB32, 4, 1, [](int32_t, int32_t) { return 0u; });
    im.add_alpha(0);
    kvPlotContext c = context(im);
    const uint8_t cov[4] = {0, 255, 128, 10};
    c.base_alpha = 128;
    pix_plot_coverage(cov, 0, 0, &c, 4, 1, 4, 0);
    EXPECT_EQ((std::vector<int>{0, 128, 64, 5}),
              (std::vector<int>{im.alpha_at(0, 0), im.alpha_at(1, 0), im.alpha_at(2, 0), im.alpha_at(3, 0)}));
    EXPECT_EQ(5, c.current_alpha);
    c.current_alpha = 200;
    pix_plot_coverage(cov, 0, 0, &c, 4, 1, 4, 1);
    EXPECT_EQ((std::vector<int>{0, 200, 200, 200}),
              (std::vector<int>{im.alpha_at(0, 0), im.alpha_at(1, 0), im.alpha_at(2, 0), im.alpha_at(3, 0)}));
}

// A coverage image plotted at once equals its bytes plotted one by one
// through pix_plot, in every pixel size, hard and soft, with a texture or
// a blend, a mask mode, an alpha plane, a clip rectangle with its mask,
// and the image reaching past every side of the destination.
TEST(Plotter, CoverageEqualsItsPixelsPlottedOneByOne) {
    const kvPixelFormat formats[] = {PIX_FMT_RGB16_LE, PIX_FMT_BGR24, PIX_FMT_RGBA32};
    for (kvPixelFormat f : formats)
        for (int variant = 0; variant < 16; ++variant) {
            const bool hard = variant & 1, textured = variant & 2, with_alpha = variant & 4;
            // Without a clip mask at full alpha: the plain colour's own loop.
            const bool plain = variant & 8;
            PixRandom r(uint64_t(f) * 8 + variant);
            PixImage a = pix_random_image(f, 13, 9, 7 + variant, true, with_alpha);
            PixImage b = a;
            PixImage tex = pix_random_image(f, 13, 9, 99);
            PixImage clip = pix_random_image(f, 8, 6, 5, true);
            std::vector<uint8_t> cov(17 * 12);
            for (uint8_t& v : cov)
                v = r.next() % 3 == 0 ? 0 : uint8_t(r.next());
            auto setup = [&](PixImage& im) {
                kvPlotContext c = context(im);
                if (textured) c.texture = tex.px(), c.texture_row_length = tex.row_length;
                c.current_alpha = plain ? 255 : 200, c.base_alpha = 180;
                c.mask_mode = plain ? (variant & 3) : variant % 6;
                c.clip = 1, c.clip_left = 2, c.clip_top = 1, c.clip_width = 8, c.clip_height = 6;
                if (!plain) c.clip_mask = clip.mask.data(), c.clip_mask_bytes_per_row = clip.mask_bpr;
                return c;
            };
            kvPlotContext ca = setup(a), cb = setup(b);
            pix_plot_coverage(cov.data(), -3, -2, &ca, 17, 12, 17, hard);
            for (int32_t j = 0; j < 12; ++j)
                for (int32_t i = 0; i < 17; ++i)
                    if (const int32_t v = cov[size_t(j) * 17 + i]) {
                        if (!hard) cb.current_alpha = cb.base_alpha * v / 255;
                        pix_plot(&cb, i - 3, j - 2);
                    }
            EXPECT_EQ(a.pixels, b.pixels) << f << " " << variant;
            EXPECT_EQ(a.mask, b.mask) << f << " " << variant;
            EXPECT_EQ(a.alpha, b.alpha) << f << " " << variant;
            EXPECT_EQ(ca.current_alpha, cb.current_alpha) << f << " " << variant;
        }
}

// One-pixel lines beside OpenCV's 8-connected line on 400 seeded lines: both
// plot one pixel on every column (every row of a steep line) between the
// ends, and they choose the same one except where the ideal line passes
// exactly midway between two pixels, where each takes one of the two.
TEST(Plotter, ThinLinesAgainstOpenCvLine) {
    const int32_t N = 64;
    PixRandom rnd(109);
    int ties_differing = 0;
    for (int n = 0; n < 400; ++n) {
        const int32_t x1 = rnd.range(0, N - 1), y1 = rnd.range(0, N - 1), x2 = rnd.range(0, N - 1),
                      y2 = rnd.range(0, N - 1);
        PixImage im = pix_image(PIX_FMT_RGB24, N, N, [](int32_t, int32_t) { return 0u; });
        im.add_mask(false);
        kvPlotContext c = context(im);
        pix_plot_line_thick(&c, x1, y1, x2, y2);
        cv::Mat ref = cv::Mat::zeros(N, N, CV_8UC1);
        cv::line(ref, cv::Point(x1, y1), cv::Point(x2, y2), cv::Scalar(255), 1, cv::LINE_8);
        const int32_t a = std::abs(x2 - x1), b = std::abs(y2 - y1);
        const bool steep = a < b;
        const int32_t major0 = steep ? std::min(y1, y2) : std::min(x1, x2), length = steep ? b : a;
        const int32_t minor_span = steep ? a : b;
        for (int32_t m = 0; m < N; ++m) {
            std::vector<int32_t> ours, theirs; // the pixels on this column (row)
            for (int32_t k = 0; k < N; ++k) {
                const int32_t x = steep ? k : m, y = steep ? m : k;
                if (im.mask_bit(x, y))
                    ours.push_back(k);
                if (ref.at<uint8_t>(y, x))
                    theirs.push_back(k);
            }
            const bool on_line = m >= major0 && m <= major0 + length;
            ASSERT_EQ(on_line ? 1u : 0u, ours.size()) << x1 << "," << y1 << " " << x2 << "," << y2 << " at " << m;
            ASSERT_EQ(ours.size(), theirs.size()) << x1 << "," << y1 << " " << x2 << "," << y2 << " at " << m;
            if (!on_line || ours[0] == theirs[0])
                continue;
            // The ideal minor coordinate at step t is t * minor_span / length
            // from the end: a tie when it ends in exactly one half.
            const int64_t t = m - major0;
            EXPECT_EQ(length, 2 * t * minor_span % (2 * length)) << x1 << "," << y1 << " " << x2 << "," << y2;
            EXPECT_EQ(1, std::abs(ours[0] - theirs[0]));
            ++ties_differing;
        }
    }
    RecordProperty("opencv_line_tie_differences", ties_differing);
}

} // namespace
