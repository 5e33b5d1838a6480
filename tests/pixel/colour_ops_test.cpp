// Colour keys, replacement, gray, flips, inversion, tint and mix.
#include <gtest/gtest.h>

#include "pixel/colour_ops.h"
#include "pixel_fixture.h"

namespace {

// The expected grays are whole numbers that depend on how the weighted sum is rounded before its
// fraction is dropped. Replacing the fused operation with separate multiplies and adds, or letting
// the build change that, breaks the first three cases.
TEST(ColourOps, GrayUsesFusedMultiplyAdd) {
    // Colours where fused and plain double arithmetic give different values.
    struct Case {
        int r, g, b, gray;
    } cases[] = {{0, 78, 151, 62}, {1, 35, 54, 26}, {0, 122, 249, 99}, {255, 0, 0, 76}, {255, 255, 255, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(c.gray, pix_gray_value(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
    for (kvPixelFormat f : {8, 9, 10, 11, 12}) {
        // Three columns hold white, red and 0x004E97, which is the case (0, 78, 151) from the
        // table. Its gray 62 is 0x3E and the gray of red, 76, is 0x4C. Both rows are alike, and
        // the last column is checked in row 1 to show that the kernel gets past row 0.
        PixImage im = pix_image(f, 3, 2, [](int32_t x, int32_t) { return x == 0 ? 0xFFFFFFu : x == 1 ? 0xFF0000u : 0x004E97u; });
        // The alpha byte sits at a different offset per format, so it is looked up. It is set to a
        // nonzero value here because the gray kernel must clear it.
        if (im.bpp == 4)
            for (int32_t x = 0; x < 3; ++x)
                im.at(x, 0)[pix_channels32(f).a] = 0x77;
        pix_pick(pix_gray_kernels, im.bpp)(im.px(), 3, 2, f, im.row_length);
        EXPECT_EQ(0xFFFFFFu, im.rgb(0, 0)) << f;
        EXPECT_EQ(0x4C4C4Cu, im.rgb(1, 0)) << f;
        EXPECT_EQ(0x3E3E3Eu, im.rgb(2, 1)) << f;
        if (im.bpp == 4) {
            EXPECT_EQ(0, im.at(0, 0)[pix_channels32(f).a]);
        }
    }
    PixImage w16 = pix_image(PIX_FMT_BGR16_LE, 1, 1, [](int32_t, int32_t) { return 0xFF0000u; });
    pix_gray16(w16.px(), 1, 1, w16.format, w16.row_length);
    // Full red is kept in five bits and reads back as 31 << 3 = 248, so the expected gray is
    // worked out from 248 and not 255. It is then packed as 5-6-5 and translated to the picture's
    // own format.
    int g = pix_gray_value(248, 0, 0);
    EXPECT_EQ(pix_from_565(pix_pack_565(g, g, g), w16.format), w16.native(0, 0));
}

TEST(ColourOps, ReplacementTables) {
    for (kvPixelFormat f : {PIX_FMT_RGB16, PIX_FMT_RGB24, PIX_FMT_ARGB32}) {
        PixImage im = pix_image(f, 4, 1, [](int32_t x, int32_t) { return x % 2 ? 0x00FF00u : 0xFF0000u; });
        const uint32_t A = im.native(0, 0), B = im.native(1, 0);
        // A table is a list of pairs, old value then new value, closed by PIX_TABLE_END. This one
        // asks for A to become B and B to become A, which tells apart kernels that stop at the
        // first match from those that go on.
        const uint32_t table[] = {A, B, B, A, PIX_TABLE_END}, empty[] = {PIX_TABLE_END};
        const auto before = im.pixels;
        // A table with nothing but the end marker must change no pixel.
        if (im.bpp == 4)
            pix_replace_colors32(4, 1, empty, im.px(), im.row_length, 0x00FFFFFF);
        EXPECT_EQ(before, im.pixels);
        if (im.bpp == 4)
            pix_replace_colors32(4, 1, table, im.px(), im.row_length, 0x00FFFFFF);
        else if (im.bpp == 3)
            pix_replace_colors24(4, 1, table, im.px(), im.row_length);
        else
            pix_replace_colors16(4, 1, table, im.px(), im.row_length);
        // The 3-byte kernel matches a pixel once, so the colours swap. In the 2- and 4-byte
        // kernels a replaced pixel is seen by later pairs: A becomes B by the first pair and goes
        // back to A by the second, so the row ends up all A. The order of pairs therefore matters
        // there.
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(im.bpp == 3 ? (x % 2 ? A : B) : A, im.native(x, 0)) << f << " " << x;
    }
}

TEST(ColourOps, ColourKeyMask) {
    PixImage im = pix_image(PIX_FMT_BGRA32, 11, 3, [](int32_t x, int32_t y) { return x == 4 && y == 1 ? 0x123456u : 0x0000FFu; });
    im.at(0, 0)[3] = 0x55; // the alpha byte never takes part
    im.add_mask(true);
    // The key is the blue found at (1, 1). In this format alpha is the low byte of the native
    // word, so the mask 0xFFFFFF00 drops it and pixel (0, 0) still matches in spite of its 0x55.
    const uint32_t key = im.native(1, 1);
    pix_colorkey_mask32(im.px(), im.mask.data(), 11, 3, im.mask_bpr, key, im.row_length, 0xFFFFFF00);
    for (int32_t y = 0; y < 3; ++y) {
        // A mask bit ends up set where the pixel differs from the key, which is true of (4, 1)
        // alone. Eleven pixels reach three bits into the second mask byte, so the kernel has to
        // merge that byte with its old contents.
        for (int32_t x = 0; x < 11; ++x)
            EXPECT_EQ(x == 4 && y == 1, im.mask_bit(x, y)) << x << "," << y;
        for (int32_t x = 11; x < im.mask_bpr * 8; ++x)
            EXPECT_TRUE(im.mask_bit(x, y)); // only the first width bits are written
    }
}

TEST(ColourOps, FlipsTwiceRestorePixelsMaskAndAlpha) {
    for (int bpp : {2, 3, 4})
        for (auto [w, h] : {std::pair{7, 5}, {8, 6}, {1, 1}})
            for (int horizontal : {0, 1}) {
                kvPixelFormat f = bpp == 4 ? 12 : bpp == 3 ? 9 : 1;
                PixImage im = pix_random_image(f, w, h, uint32_t(w * 10 + h), true, true);
                const PixImage orig = im;
                // The flip gets a caller-owned scratch buffer, here one mask row long.
                std::vector<uint8_t> row(size_t(im.mask_bpr));
                kvPixFlipArgs a{im.px(), w, h, im.row_length, im.mask.data(), im.mask_bpr, im.alpha.data(),
                                im.alpha_bpr, horizontal, bpp, row.data()};
                pix_flip(&a);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        // This is the position the pixel came from: in a 7-wide picture a
                        // horizontal flip brings x = 6 to x = 0, and with 5 rows a vertical one
                        // brings row 4 to row 0. Mask and alpha planes must move along with the
                        // pixels.
                        int32_t sx = horizontal ? w - 1 - x : x, sy = horizontal ? y : h - 1 - y;
                        PixImage& o = const_cast<PixImage&>(orig);
                        ASSERT_EQ(o.native(sx, sy), im.native(x, y));
                        ASSERT_EQ(o.mask_bit(sx, sy), im.mask_bit(x, y));
                        ASSERT_EQ(o.alpha_at(sx, sy), im.alpha_at(x, y));
                    }
                // The same arguments are used again, so the call must leave them fit for reuse.
                // The full buffers are then compared, padding included.
                pix_flip(&a);
                EXPECT_EQ(orig.pixels, im.pixels);
                EXPECT_EQ(orig.mask, im.mask); // bits past the width included
                EXPECT_EQ(orig.alpha, im.alpha);
            }
}

TEST(ColourOps, Inversion) {
    uint8_t bgra[4] = {0x01, 0x02, 0x03, 0x44};
    // The last argument selects the bits to flip: 0x01020344 becomes 0xFEFDFC44, so the low alpha
    // byte survives.
    pix_invert32(bgra, 1, 1, 1, 0xFFFFFF00);
    EXPECT_EQ((std::vector<uint8_t>{0xFE, 0xFD, 0xFC, 0x44}), std::vector<uint8_t>(bgra, bgra + 4));
    uint8_t w16[2] = {0x12, 0x34}, w24[3] = {1, 2, 3};
    pix_invert16(w16, 1, 1, 1);
    pix_invert24(w24, 1, 1, 1);
    EXPECT_EQ(0xEDCBu, pix_load16(w16));
    EXPECT_EQ(0xFEFDFCu, pix_load24(w24));
    std::vector<uint8_t> plane = {0x00, 0xF0, 0xFF, 0x0F};
    // The plane is given as bytes per row and number of rows, and whole bytes are inverted, with
    // no notion of a width in pixels.
    pix_invert_bytes(plane.data(), 2, 2);
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x0F, 0x00, 0xF0}), plane);
}

TEST(ColourOps, TintAndMix) {
    for (kvPixelFormat f : kAllFormats) {
        SCOPED_TRACE(f);
        PixRandom rnd{uint32_t(f)};
        PixImage im = pix_image(f, 6, 4, [&](int32_t, int32_t) { return rnd.next() & 0xFFFFFF; });
        const PixImage orig = im;
        const int bpp = im.bpp;
        uint32_t tint = bpp == 2 ? 0xF81F : 0xFF00FF; // magenta, as code 4 for 2-byte pixels
        // The rectangle starts at (1, 1) and is 4 by 2, so (2, 2) lies inside it and (0, 0)
        // outside. The first run uses level 0, which must keep the colours, so the original
        // picture is still the baseline for the run at level 200.
        kvPixTintArgs t{im.px(), 1, 1, 4, 2, tint, 0, im.row_length, f, im.size()};
        pix_pick(pix_tint_kernels, bpp)(&t);
        if (bpp != 4) { // level 0 (4-byte pixels lose their alpha byte)
            EXPECT_EQ(orig.pixels, im.pixels);
        }
        t.level = 200;
        pix_pick(pix_tint_kernels, bpp)(&t);
        PixImage& o = const_cast<PixImage&>(orig);
        uint32_t before = o.rgb(2, 2), after = im.rgb(2, 2);
        // The tint's five red bits, 31, widen to 0xF8 in a 2-byte picture.
        int32_t mr = bpp == 2 ? 0xF8 : 0xFF;
        // The blended channel is cut to the bits the format can store before comparing: five for
        // red, and for green five in codes 0 to 3 but six in codes 4 to 7. A 2-byte result such as
        // 0x9D would be seen as 0x98 in red.
        EXPECT_EQ(uint32_t(pix_blend8(int32_t(before >> 16), mr, 200)) & (bpp == 2 ? 0xF8 : 0xFF), after >> 16);
        EXPECT_EQ(uint32_t(pix_blend8(int32_t(before >> 8) & 0xFF, 0, 200)) & (bpp == 2 ? (f < 4 ? 0xF8 : 0xFC) : 0xFF),
                  (after >> 8) & 0xFF);
        EXPECT_EQ(o.native(0, 0), im.native(0, 0)); // outside the rectangle

        // Mix 255 copies the other picture where its mask is set.
        PixImage other = pix_random_image(f, 6, 4, 4, true);
        PixImage target = pix_random_image(f, 6, 4, 5);
        const PixImage target0 = target;
        kvPixMixArgs m{other.px(), target.px(), other.mask.data(), 0, other.size(), target.size()};
        // Level 255 must be an exact copy, with no rounding loss. Where the mask is clear the
        // target keeps its colour, and since rgb() is what gets compared, the alpha byte is not
        // checked.
        pix_pick(pix_mix_kernels, bpp)(&m, 6, 4, 255, f, other.row_length, target.row_length, other.mask_bpr);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x)
                EXPECT_EQ(other.mask_bit(x, y) ? other.rgb(x, y) : const_cast<PixImage&>(target0).rgb(x, y),
                          target.rgb(x, y));
    }
}

} // namespace
