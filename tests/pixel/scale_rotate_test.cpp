// Scaling and rotation: doubling, halving, quarter turns, sources one pixel wide or high, and
// the mask bits a rotation writes.
#include <gtest/gtest.h>

#include <cmath>

#include "pixel/scale_rotate.h"
#include "pixel_fixture.h"

namespace {

PixImage scale(PixImage& src, int32_t dw, int32_t dh, bool smooth) {
    PixImage dst = pix_random_image(src.format, dw, dh, 77);
    if (!src.mask.empty())
        dst.add_mask(false);
    if (!src.alpha.empty())
        dst.add_alpha(0);
    std::vector<int32_t> cols(size_t(dw) + 1), rows(size_t(dh) + 1);
    kvPixScaleArgs a{src.px(), dst.px(), src.mask.empty() ? nullptr : src.mask.data(),
                     dst.mask.empty() ? nullptr : dst.mask.data(), src.alpha.empty() ? nullptr : src.alpha.data(),
                     dst.alpha.empty() ? nullptr : dst.alpha.data(), 0, 0, src.width, src.height, dw, dh,
                     src.row_length, dst.row_length, src.mask_bpr, dst.mask_bpr, src.alpha_bpr, dst.alpha_bpr,
                     smooth, src.format, src.bpp, cols.data(), rows.data(), src.size(), dst.size()};
    pix_scale(&a);
    return dst;
}

TEST(Scale, NearestDoublesAndHalves) {
    for (kvPixelFormat f : {PIX_FMT_RGB15, PIX_FMT_BGR24, PIX_FMT_RGBA32}) {
        SCOPED_TRACE(f);
        PixImage src = pix_random_image(f, 4, 4, 3, true);
        PixImage big = scale(src, 8, 8, false);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                ASSERT_EQ(src.native(x / 2, y / 2), big.native(x, y));
                ASSERT_EQ(src.mask_bit(x / 2, y / 2), big.mask_bit(x, y));
            }
        PixImage src8 = pix_random_image(f, 8, 8, 4, false, true);
        PixImage small = scale(src8, 4, 4, false);
        PixImage same = scale(src8, 8, 8, false);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                ASSERT_EQ(src8.native(2 * x, 2 * y), small.native(x, y));
                ASSERT_EQ(src8.alpha_at(2 * x, 2 * y), small.alpha_at(x, y));
            }
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(src8.native(x, y), same.native(x, y));
    }
}

TEST(Scale, SmoothRowOfTwoPixels) {
    for (kvPixelFormat f : {PIX_FMT_ARGB32, PIX_FMT_RGB24}) {
        PixImage src = pix_image(f, 2, 1, [](int32_t x, int32_t) { return x ? 0xFF0000u : 0u; });
        src.add_alpha(0);
        src.alpha_ref(1, 0) = 255;
        PixImage out = scale(src, 4, 1, true);
        const uint32_t expect[] = {0, 63, 127, 191};
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(expect[x] << 16, out.rgb(x, 0));
            EXPECT_EQ(expect[x], out.alpha_at(x, 0));
        }
    }
    // The same size does not reproduce the picture: columns 0, 0.75, 1.5, 2.25.
    PixImage ramp = pix_image(PIX_FMT_ARGB32, 4, 1, [](int32_t x, int32_t) { return uint32_t(x * 80) << 8; });
    PixImage same = scale(ramp, 4, 1, true);
    const uint32_t expect[] = {0, 60, 120, 180};
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(expect[x] << 8, same.rgb(x, 0));
}

// A source one pixel wide or high: the missing neighbour is never read (the
// source rows here are exactly one pixel long, so ASan sees any read past them).
TEST(Scale, OnePixelWideOrHighSourceReadsOnlyItsPixels) {
    for (int bpp : {2, 3, 4}) {
        kvPixelFormat f = bpp == 4 ? PIX_FMT_BGRA32 : bpp == 3 ? PIX_FMT_RGB24 : PIX_FMT_BGR16_LE;
        for (auto [sw, sh] : {std::pair{1, 5}, {5, 1}, {1, 1}}) {
            std::vector<uint8_t> src(size_t(sw) * sh * bpp), alpha(size_t(sw) * sh);
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = uint8_t(i * 37 + 5);
            for (size_t i = 0; i < alpha.size(); ++i)
                alpha[i] = uint8_t(i * 50);
            const int32_t dw = 7, dh = 9;
            std::vector<uint8_t> dst(size_t(dw) * dh * bpp), dst_alpha(size_t(dw) * dh);
            std::vector<int32_t> cols(dw + 1), rows(dh + 1);
            kvPixScaleArgs a{src.data(), dst.data(), nullptr, nullptr, alpha.data(), dst_alpha.data(), 0, 0, sw, sh,
                             dw, dh, sw, dw, 0, 0, sw, dw, 1, f, bpp, cols.data(), rows.data(), {sw, sh}, {dw, dh}};
            pix_scale(&a);
            if (sw == 1) { // every column is the source column, blended only vertically
                for (int32_t y = 0; y < dh; ++y)
                    for (int32_t x = 1; x < dw; ++x)
                        ASSERT_EQ(0, memcmp(&dst[size_t(y) * dw * bpp], &dst[(size_t(y) * dw + x) * bpp], size_t(bpp)));
            }
        }
    }
}

PixImage rotate(PixImage& src, int32_t dw, int32_t dh, int32_t S, int32_t C, bool smooth, bool dst_alpha = false) {
    PixImage dst = pix_image(src.format, dw, dh, [](int32_t, int32_t) { return 0x0A0B0Cu; });
    if (dst_alpha)
        dst.add_alpha(0);
    else
        dst.add_mask(false);
    kvPixRotateArgs a{src.px(), dst.px(), src.mask.empty() ? nullptr : src.mask.data(),
                      dst.mask.empty() ? nullptr : dst.mask.data(), src.alpha.empty() ? nullptr : src.alpha.data(),
                      dst.alpha.empty() ? nullptr : dst.alpha.data(), 0, 0, src.width, src.height, dw, dh,
                      src.row_length, dst.row_length, src.mask_bpr, dst.mask_bpr, src.alpha_bpr, dst.alpha_bpr,
                      smooth, src.format, src.bpp, S, C, src.size(), dst.size()};
    pix_rotate(&a);
    return dst;
}

TEST(Rotate, QuarterTurnAndIdentity) {
    for (kvPixelFormat f : {PIX_FMT_RGB16, PIX_FMT_RGB24, PIX_FMT_ARGB32}) {
        SCOPED_TRACE(f);
        PixImage src = pix_image(f, 4, 4, [](int32_t x, int32_t y) { return uint32_t(0x200000 * (x + 1) + 0x2000 * (y + 1)); });
        PixImage turned = rotate(src, 4, 4, 65536, 0, false);
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(0x0A0B0Cu & (f == PIX_FMT_RGB16 ? 0xF8FCF8 : 0xFFFFFF), turned.rgb(x, 0)); // row 0 unwritten
            EXPECT_FALSE(turned.mask_bit(x, 0));
        }
        for (int32_t l = 1; l < 4; ++l)
            for (int32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(src.native(4 - l, i), turned.native(i, l)) << i << "," << l;
                EXPECT_TRUE(turned.mask_bit(i, l));
            }
        PixImage same = rotate(src, 4, 4, 0, 65536, false);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                EXPECT_EQ(src.native(x, y), same.native(x, y));
                EXPECT_TRUE(same.mask_bit(x, y));
            }
    }
}

// Without source mask and alpha, the destination mask bit is set exactly where
// a pixel was written (the source holds no pixel equal to the background).
TEST(Rotate, MaskBitsMarkTheWrittenPixels) {
    for (bool smooth : {false, true})
        for (int32_t angle : {17, 90, 133, 250}) {
            PixImage src = pix_image(PIX_FMT_ARGB32, 21, 13, [](int32_t x, int32_t y) {
                return 0x800000u | uint32_t(x * 9) << 8 | uint32_t(y * 15);
            });
            double rad = angle * 3.141592653589793 / 180.0;
            PixImage out = rotate(src, 30, 30, int32_t(65536 * std::sin(rad)), int32_t(65536 * std::cos(rad)), smooth);
            int written = 0;
            for (int32_t y = 0; y < 30; ++y)
                for (int32_t x = 0; x < 30; ++x) {
                    bool changed = out.rgb(x, y) != 0x0A0B0C;
                    ASSERT_EQ(changed, out.mask_bit(x, y)) << angle << " " << x << "," << y;
                    written += changed;
                }
            EXPECT_GT(written, 21 * 13 / 2);
        }
}

TEST(Rotate, SmoothEdgeBandUsesTheEdgePixels) {
    // W = H = 2 into dW = 4, dH = 3 without turning: destination column 0 maps
    // to D = -1 (fraction 0), row 1 to E = 0 with fraction 1/2. The sample
    // takes column 0 blended only vertically: blue 100 and 200 give 150, the
    // red of column 1 is not mixed in.
    PixImage src = pix_image(PIX_FMT_RGB24, 2, 2, [](int32_t x, int32_t y) {
        return y ? 0x0000C8u : x ? 0xFF0000u : 0x000064u;
    });
    src.add_alpha(200);
    src.alpha_ref(0, 1) = 100;
    PixImage out = rotate(src, 4, 3, 0, 65536, true, true);
    EXPECT_EQ(0x000096u, out.rgb(0, 1));
    EXPECT_EQ(150, out.alpha_at(0, 1));
}

} // namespace
