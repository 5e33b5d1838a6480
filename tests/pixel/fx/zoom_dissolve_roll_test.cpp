// Pixel zoom, dissolve steps and the roll face.
#include <gtest/gtest.h>

#include "../pixel_fixture.h"
#include "pixel/fx/pixelzoom_dissolve.h"
#include "pixel/fx/roll.h"

namespace {

TEST(PixelZoom, BlocksInEveryPixelSize) {
    for (kvPixelFormat f : {PIX_FMT_BGR15, PIX_FMT_RGB24, PIX_FMT_RGBA32}) {
        PixImage src = pix_random_image(f, 10, 10, 1, true);
        src.set_mask_bit(4, 4, false); // the middle block is transparent whatever its other bits
        src.set_mask_bit(5, 5, true);
        PixImage dst = pix_random_image(f, 10, 10, 2);
        // Starting with all bits set shows that a transparent block clears the destination's mask
        // while leaving its colours.
        dst.add_mask(true);
        const PixImage before = dst;
        kvPixZoomArgs a{src.px(), dst.px(), src.mask.data(), dst.mask.data(), nullptr, nullptr, src.row_length,
                        dst.row_length, src.mask_bpr, dst.mask_bpr, 0, 0, 10, 10, 4};
        (src.bpp == 4 ? pix_fx_pixelzoom32 : src.bpp == 3 ? pix_fx_pixelzoom24 : pix_fx_pixelzoom16)(&a);
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                const int32_t cx = x / 4 * 4, cy = y / 4 * 4; // blocks at 0, 4, 8; the last 2 wide
                const bool visible = src.mask_bit(cx, cy);
                EXPECT_EQ(visible, dst.mask_bit(x, y)) << x << "," << y;
                // Each block takes colour and mask from its top-left pixel alone: (6, 5) reads (4,
                // 4), so the set bit at (5, 5) has no effect. The const_cast is needed because
                // native() is non-const; it only reads.
                EXPECT_EQ(visible ? src.native(cx, cy) : const_cast<PixImage&>(before).native(x, y), dst.native(x, y));
            }
        // Block size 1 reproduces the source; a block larger than the area is one block.
        PixImage plain = pix_random_image(f, 7, 5, 3);
        PixImage copy = pix_random_image(f, 7, 5, 4);
        kvPixZoomArgs b{plain.px(), copy.px(), nullptr, nullptr, nullptr, nullptr, plain.row_length, copy.row_length,
                        0, 0, 0, 0, 7, 5, 1};
        (plain.bpp == 4 ? pix_fx_pixelzoom32 : plain.bpp == 3 ? pix_fx_pixelzoom24 : pix_fx_pixelzoom16)(&b);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x)
                ASSERT_EQ(plain.native(x, y), copy.native(x, y));
        b.block_size = 50;
        (plain.bpp == 4 ? pix_fx_pixelzoom32 : plain.bpp == 3 ? pix_fx_pixelzoom24 : pix_fx_pixelzoom16)(&b);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x)
                ASSERT_EQ(plain.native(0, 0), copy.native(x, y));
    }
}

TEST(PixelZoom, AlphaBlocks) {
    PixImage src = pix_random_image(PIX_FMT_ARGB32, 4, 2, 1, false, true);
    // These are the corner pixels of the two blocks; the other random alpha values must not reach
    // the result.
    src.alpha_ref(0, 0) = 90, src.alpha_ref(2, 0) = 0;
    PixImage dst = pix_random_image(PIX_FMT_ARGB32, 4, 2, 2);
    dst.add_alpha(7);
    kvPixZoomArgs a{src.px(), dst.px(), nullptr, nullptr, src.alpha.data(), dst.alpha.data(), src.row_length,
                    dst.row_length, 0, 0, src.alpha_bpr, dst.alpha_bpr, 4, 2, 2};
    pix_fx_pixelzoom32(&a);
    // Row 1 is read to see that a block spreads downwards too. Alpha 0 is copied like any other
    // value and replaces the 7.
    EXPECT_EQ((std::vector<int>{90, 90, 0, 0}),
              (std::vector<int>{dst.alpha_at(0, 1), dst.alpha_at(1, 1), dst.alpha_at(2, 1), dst.alpha_at(3, 1)}));
}

TEST(Dissolve, EachPixelChangesOnce) {
    const int32_t W = 13, H = 3;
    std::vector<uint8_t> order(W * H), done(W * H, 0), src(W * H), dst(W * H, 0);
    // The largest order is 38 * 6 = 228, so no two pixels share one and all are due at threshold
    // 255.
    for (int32_t i = 0; i < W * H; ++i)
        order[size_t(i)] = uint8_t(i * 6 % 255), src[size_t(i)] = uint8_t(i % 3 ? 200 : 0);
    kvPixDissolveArgs a{src.data(), dst.data(), W, H, W, W, 0, order.data(), done.data(), 1, 0};
    pix_fx_dissolve(&a);
    // Pixel 0 has order 0 and still is not due, so a pixel changes only when its order is strictly
    // below the threshold.
    EXPECT_EQ(std::vector<uint8_t>(W * H, 0), done); // threshold 0: nothing due
    a.threshold = 100;
    pix_fx_dissolve(&a);
    const auto once = dst;
    // A new source value exposes a repeated copy: pixels already marked done must keep the old
    // one.
    std::fill(src.begin(), src.end(), 50);
    pix_fx_dissolve(&a); // the same threshold again changes nothing
    EXPECT_EQ(once, dst);
    a.threshold = 255;
    pix_fx_dissolve(&a);
    for (int32_t i = 0; i < W * H; ++i) {
        EXPECT_EQ(1, done[size_t(i)]);
        // Pixel 16 has order 96 and was copied in the earlier pass as 200; pixel 17 has order 102
        // and waits until the source is 50.
        EXPECT_EQ(order[size_t(i)] < 100 ? (i % 3 ? 200 : 0) : 50, dst[size_t(i)]) << i;
    }
    // Clear flag on 1-bit masks.
    std::vector<uint8_t> mask = {0xFF, 0xFF}, done2(16, 0), order2(16, 10);
    kvPixDissolveArgs c{nullptr, mask.data(), 16, 1, 2, 2, 11, order2.data(), done2.data(), 0, 1};
    order2[3] = 20;
    pix_fx_dissolve(&c);
    // Clearing needs no source. Threshold 11 takes the fifteen pixels of order 10 and leaves pixel
    // 3, whose bit is 0x80 >> 3 = 0x10, as the leftmost pixel is the top bit.
    EXPECT_EQ(0x10, mask[0]);
    EXPECT_EQ(0x00, mask[1]);
}

TEST(Roll, LinesFromTheCurve) {
    const int32_t W = 6, H = 12, n = 20;
    PixImage src = pix_image(PIX_FMT_RGB24, W, H, [](int32_t x, int32_t y) { return uint32_t(y) << 8 | uint32_t(x); });
    PixImage dst = pix_image(PIX_FMT_RGB24, W, H, [](int32_t, int32_t) { return 0xFF0000u; });
    std::vector<int32_t> curve(n + 1);
    for (int32_t j = 1; j <= n; ++j)
        curve[size_t(j)] = (n - j) / 4; // falls from near n/4 to 0
    kvPixRollArgs a{};
    a.src_pixels = src.px(), a.dst_pixels = dst.px(), a.curve = curve.data();
    a.src_row_length = src.row_length, a.dst_row_length = dst.row_length, a.width = W, a.height = H;
    a.direction = 0, a.count = n, a.position = 5, a.bytes_per_pixel = 3;
    pix_fx_roll(&a);
    EXPECT_EQ(5, a.lines_drawn);
    EXPECT_EQ(0, a.first_line);
    EXPECT_EQ(5, a.position_drawn);
    for (int32_t L = 0; L < 5; ++L)
        EXPECT_EQ(uint32_t(curve[size_t(15 + L)] + 5) << 8 | 2u, dst.rgb(2, L)) << L;
    EXPECT_EQ(0xFF0000u, dst.rgb(0, 5));
    // Nothing is drawn at either end of the roll, and with no lines there is no first line to
    // report, hence the marker value.
    a.position = 0;
    pix_fx_roll(&a);
    EXPECT_EQ(0, a.lines_drawn);
    EXPECT_EQ(PIX_ROLL_NO_LINE, a.first_line);
    a.position = H;
    pix_fx_roll(&a);
    EXPECT_EQ(0, a.lines_drawn);
}

TEST(Roll, MaskedColumnsKeepTheirOldColour) {
    PixImage src = pix_image(PIX_FMT_ARGB32, 4, 3, [](int32_t x, int32_t) { return uint32_t(x + 1); });
    src.add_mask(true);
    src.set_mask_bit(2, 1, false);
    PixImage dst = pix_image(PIX_FMT_ARGB32, 4, 3, [](int32_t, int32_t) { return 0xABCDEFu; });
    dst.add_mask(true);
    kvPixRollArgs a{};
    a.src_pixels = src.px(), a.dst_pixels = dst.px(), a.src_mask = src.mask.data(), a.dst_mask = dst.mask.data();
    a.src_row_length = src.row_length, a.dst_row_length = dst.row_length, a.width = 4, a.height = 3;
    a.src_mask_bytes_per_row = src.mask_bpr, a.dst_mask_bytes_per_row = dst.mask_bpr;
    // Copies source column 2, one wide and three high, to column 0. The result is non-zero here
    // and 0 for the zero-height call below.
    EXPECT_NE(0, pix_fx_roll_copy32(&a, 2, 0, 1, 3, 0, 0));
    EXPECT_EQ(3u, dst.rgb(0, 0));
    EXPECT_EQ(0xABCDEFu, dst.rgb(0, 1));
    EXPECT_FALSE(dst.mask_bit(0, 1));
    EXPECT_TRUE(dst.mask_bit(0, 2));
    EXPECT_EQ(0, pix_fx_roll_copy32(&a, 2, 0, 1, 0, 0, 0));
}

} // namespace
