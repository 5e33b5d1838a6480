// Linear gradients: the vertical rows, angle normalisation, and every quadrant
// against a direct 64-bit evaluation of the formula in every format.
#include <gtest/gtest.h>

#include <cmath>

#include "pixel/gradient.h"
#include "pixel_fixture.h"

namespace {

PixImage draw(kvPixelFormat f, int32_t w, int32_t h, uint32_t from, uint32_t to, int32_t angle) {
    // Random bytes underneath make an unwritten pixel or alpha byte show, and the fixed seed gives
    // equal padding, so whole buffers from two draws can be compared.
    PixImage im = pix_random_image(f, w, h, 1);
    kvPixGradientArgs a{im.px(), 0, 0, w, h, from, to, angle, im.row_length, f, im.size()};
    pix_pick(pix_gradient_kernels, im.bpp)(&a);
    return im;
}

TEST(Gradient, RowsOfTheVerticalGradients) {
    PixImage down = draw(PIX_FMT_ARGB32, 3, 4, 0x000000, 0xFF0000, 0);
    PixImage up = draw(PIX_FMT_ARGB32, 3, 4, 0x000000, 0xFF0000, 180);
    // Going down, row y of 4 is 255 * y / 4 cut to a whole number, so the end colour is not
    // reached. At 180 degrees the rows use 4 - y, which starts at the full 255 and stops at 63.
    const uint32_t down_rows[] = {0, 63, 127, 191}, up_rows[] = {255, 191, 127, 63};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(down_rows[y] << 16, down.native(x, y)) << x << "," << y;
            EXPECT_EQ(up_rows[y] << 16, up.native(x, y)) << x << "," << y;
        }
}

TEST(Gradient, AnglesAreTakenModulo360) {
    for (kvPixelFormat f : {PIX_FMT_ARGB32, PIX_FMT_BGR24, PIX_FMT_RGB16_LE}) {
        const auto base = draw(f, 13, 7, 0x204060, 0xF0A010, 0).pixels;
        for (int32_t angle : {360, 720, -360})
            EXPECT_EQ(base, draw(f, 13, 7, 0x204060, 0xF0A010, angle).pixels) << angle;
        EXPECT_EQ(draw(f, 13, 7, 0x204060, 0xF0A010, 270).pixels, draw(f, 13, 7, 0x204060, 0xF0A010, -90).pixels);
        PixImage flat = draw(f, 13, 7, 0x335577, 0x335577, 123);
        // Compared pixel by pixel, since this picture has zero padding while a drawn one has
        // random padding.
        PixImage same = pix_image(f, 13, 7, [](int32_t, int32_t) { return 0x335577u; });
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 13; ++x)
                ASSERT_EQ(same.native(x, y), flat.native(x, y));
    }
}

TEST(Gradient, EveryQuadrantEqualsTheFormula) {
    const int64_t W = 37, H = 23;
    const uint32_t from = 0x10E040, to = 0xC02090;
    for (int32_t angle : {30, 135, 200, 300, 90}) {
        const double rad = angle * 3.141592653589793 / 180.0;
        // Sine and cosine become whole 255ths, cut towards zero: 30 degrees gives 127 and 220.
        const int64_t S = std::llabs(int64_t(std::trunc(255.0 * std::sin(rad))));
        const int64_t C = std::llabs(int64_t(std::trunc(255.0 * std::cos(rad))));
        for (kvPixelFormat f : kAllFormats) {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " format " << f);
            PixImage im = draw(f, int32_t(W), int32_t(H), from, to, angle);
            for (int64_t j = 0; j < H; ++j)
                for (int64_t i = 0; i < W; ++i) {
                    // Both axes are turned so that the gradient grows with u and v. The angles
                    // cover the four cases: 30 flips neither, 135 flips v, 200 flips both and 300
                    // flips u; 90 has C = 0 and depends on the column alone.
                    int64_t u = angle > 180 ? W - i : i, v = angle > 90 && angle <= 270 ? H - j : j;
                    int64_t t = H * (S * u + C * v) / (W * S + H * C);
                    auto chan = [&](int shift) {
                        int64_t s = (from >> shift) & 0xFF, e = (to >> shift) & 0xFF;
                        // The division cuts towards zero, which matters for falling channels:
                        // green 0xE0 to 0x20 at t = 1 is 224 + (-192 / 23) = 216, where rounding
                        // down would give 215.
                        return uint32_t(s + (e - s) * t / H) & 0xFF;
                    };
                    uint32_t r = chan(16), g = chan(8), b = chan(0);
                    if (im.bpp == 2) {
                        ASSERT_EQ(pix_from_565(pix_pack_565(int32_t(r), int32_t(g), int32_t(b)), f),
                                  im.native(int32_t(i), int32_t(j)));
                    } else {
                        ASSERT_EQ((r << 16) | (g << 8) | b, im.rgb(int32_t(i), int32_t(j)));
                    }
                    if (im.bpp == 4) {
                        ASSERT_EQ(0, im.at(int32_t(i), int32_t(j))[pix_channels32(f).a]);
                    }
                }
        }
    }
}

} // namespace
