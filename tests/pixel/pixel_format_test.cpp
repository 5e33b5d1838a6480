// The thirteen formats: reading and writing channels, the 5-6-5 working form
// of 2-byte pixels, and codes outside the table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "pixel/pixel_format.h"
#include "pixel_fixture.h"

namespace {

struct FormatCase {
    kvPixelFormat code;
    uint8_t white[4]; // bytes of white as pix_write_rgb stores it
    uint32_t kept;    // the channel bits the format keeps, as 0xRRGGBB
};

const FormatCase kFormats[] = {
    {0, {0x7F, 0xFF}, 0xF8F8F8},       {1, {0x7F, 0xFF}, 0xF8F8F8},
    {2, {0xFF, 0x7F}, 0xF8F8F8},       {3, {0xFF, 0x7F}, 0xF8F8F8},
    {4, {0xFF, 0xFF}, 0xF8FCF8},       {5, {0xFF, 0xFF}, 0xF8FCF8},
    {6, {0xFF, 0xFF}, 0xF8FCF8},       {7, {0xFF, 0xFF}, 0xF8FCF8},
    {8, {0xFF, 0xFF, 0xFF}, 0xFFFFFF}, {9, {0xFF, 0xFF, 0xFF}, 0xFFFFFF},
    {10, {0, 0xFF, 0xFF, 0xFF}, 0xFFFFFF}, {11, {0xFF, 0xFF, 0xFF, 0}, 0xFFFFFF},
    {12, {0xFF, 0xFF, 0xFF, 0}, 0xFFFFFF},
};

TEST(PixelFormat, EveryCodeWritesWhiteAndReadsBackWhatItKeeps) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.code);
        int n = pix_format_bytes(c.code);
        uint8_t px[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        pix_write_rgb(px, c.code, 255, 255, 255);
        EXPECT_EQ(0, memcmp(px, c.white, size_t(n)));
        PixRandom rnd(uint32_t(c.code));
        for (int i = 0; i < 2000; ++i) {
            uint32_t colour = rnd.next() & c.kept; // dropped bits zero
            pix_write_rgb(px, c.code, uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour));
            uint8_t r, g, b;
            pix_read_rgb(px, c.code, &r, &g, &b);
            ASSERT_EQ(colour, (uint32_t(r) << 16) | (uint32_t(g) << 8) | b);
        }
    }
}

TEST(PixelFormat, EdgeCasesOfTheLayouts) {
    uint8_t r, g, b;
    uint8_t white565[2] = {0xFF, 0xFF};
    pix_read_rgb(white565, 4, &r, &g, &b);
    EXPECT_EQ((std::array<int, 3>{248, 252, 248}), (std::array<int, 3>{r, g, b}));
    uint8_t le[2] = {0x1F, 0x00}; // word 0x001F stored low byte first
    pix_read_rgb(le, 6, &r, &g, &b);
    EXPECT_EQ((std::array<int, 3>{0, 0, 248}), (std::array<int, 3>{r, g, b}));
    pix_read_rgb(le, 7, &r, &g, &b);
    EXPECT_EQ((std::array<int, 3>{248, 0, 0}), (std::array<int, 3>{r, g, b}));
    // Writing in the 4-byte codes clears the alpha byte.
    for (kvPixelFormat f : {10, 11, 12}) {
        uint8_t px[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        pix_write_rgb(px, f, 1, 2, 3);
        EXPECT_EQ(0, px[pix_channels32(f).a]) << f;
    }
}

TEST(PixelFormat, CodesOutsideTheTableDoNothing) {
    for (kvPixelFormat f : {13, 14, 100, -1}) {
        uint8_t px[4] = {1, 2, 3, 4};
        uint8_t r = 9, g = 9, b = 9;
        pix_read_rgb(px, f, &r, &g, &b);
        pix_write_rgb(px, f, 200, 200, 200);
        EXPECT_EQ((std::array<int, 7>{1, 2, 3, 4, 9, 9, 9}), (std::array<int, 7>{px[0], px[1], px[2], px[3], r, g, b}));
        EXPECT_EQ(0, pix_format_bytes(f));
    }
}

// The 5-6-5 working form agrees with pix_read_rgb for every word of every
// 2-byte format, and returns to the same word.
TEST(PixelFormat, WorkingFormOfTwoBytePixels) {
    for (kvPixelFormat f = 0; f < 8; ++f) {
        for (uint32_t v = 0; v < 0x10000; ++v) {
            if (f < 4 && (v & (f & 2 ? 0x0080 : 0x8000)))
                continue; // the free top bit of 5-5-5
            uint8_t px[2];
            pix_store16(px, v);
            uint8_t r, g, b;
            pix_read_rgb(px, f, &r, &g, &b);
            uint32_t w = pix_to_565(v, f);
            ASSERT_EQ(r, pix_565_r(w));
            ASSERT_EQ(g, pix_565_g(w)); // a 5-bit green g5 << 3 is the 6-bit g5 << 1 shifted by 2
            ASSERT_EQ(b, pix_565_b(w));
            ASSERT_EQ(v, pix_from_565(w, f)) << f;
            ASSERT_EQ(w, pix_pack_565(pix_565_r(w), pix_565_g(w), pix_565_b(w)));
        }
    }
}

TEST(PixelFormat, BlendIsFlooredAndStaysOneShortAt255) {
    EXPECT_EQ(127, pix_blend8(0, 255, 128)); // 255 * 128 >> 8
    EXPECT_EQ(254, pix_blend8(0, 255, 255));
    EXPECT_EQ(127, pix_blend8(255, 0, 128)); // 255 + (-32640 >> 8) = 255 - 128
    EXPECT_EQ(10, pix_blend8(10, 200, 0));
}

} // namespace
