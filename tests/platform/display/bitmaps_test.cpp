// Bitmaps, masks and alpha planes in both bitmap modes.
#include "tests/platform/display/display_fixture.h"

#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_mem.h"
#include "platform/host/host_screen.h"

#include <gtest/gtest.h>

namespace {

using Bitmaps = DisplayTest;

// What a format keeps of a colour: the top 5 (or 6) bits of each channel.
uint32_t reduced(uint32_t rgb, int32_t format) {
    // The comparisons rely on the order of the format numbers: 15-bit formats first, 16-bit ones
    // from PIX_FMT_RGB16, and full 8-bit channels from PIX_FMT_RGB24.
    if (format >= PIX_FMT_RGB24) return rgb;
    const uint32_t green = format >= PIX_FMT_RGB16 ? 0xFC : 0xF8;
    // 0x336699 becomes 0x306498 with 6 bits of green and 0x306098 with 5.
    return rgb & (0xF80000 | green << 8 | 0xF8);
}

// Writes colours as ARGB, then reads them back through a lock and through
// os_bitmap_read_pixel.
void check_round_trip(int32_t format) {
    const std::vector<uint32_t> colours = {0xFF336699, 0x80FFFFFF, 0x00000000, 0xFF123456,
                                           0xFFF0E0D0, 0xFF01FE7F, 0x7FABCDEF, 0xFF808080};
    const std::vector<uint8_t> words = argb_bytes(colours);
    kvBitmap* bitmap = os_bitmap_alloc(4, 2);
    ASSERT_NE(bitmap, nullptr);
    // 16 is the length of a source row in bytes: 4 pixels of 4 bytes.
    os_bitmap_write_argb(words.data(), 0, 0, 16, bitmap, 0, 0, 4, 2);
    kvBitmapLock lock;
    ASSERT_NE(os_bitmap_lock(bitmap, &lock), 0u);
    EXPECT_EQ(lock.format, format);
    EXPECT_EQ(lock.bytes_per_pixel, pix_format_bytes(format));
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t x = i % 4, y = i / 4;
        uint8_t r, g, b;
        // row_length counts pixels, not bytes, so the pixel index is formed first and then
        // multiplied by the pixel size.
        pix_read_rgb(lock.base + (int64_t(y) * lock.row_length + x) * lock.bytes_per_pixel, lock.format,
                     &r, &g, &b);
        // Alpha is dropped before comparing, since both ways of reading return just the colour:
        // 0x80FFFFFF is expected as white.
        const uint32_t want = reduced(colours[size_t(i)] & 0xFFFFFF, format);
        EXPECT_EQ(uint32_t(r) << 16 | uint32_t(g) << 8 | b, want) << "format " << format << " pixel " << i;
        EXPECT_EQ(os_bitmap_read_pixel(bitmap, x, y, 0), want) << "format " << format;
    }
    os_bitmap_unlock(&lock);
    os_bitmap_free(bitmap);
}

} // namespace

TEST_F(Bitmaps, ArgbWrittenAndReadBackInEveryFormatAndBothModes) {
    for (int32_t format = 0; format < PIX_FMT_COUNT; ++format) {
        // The screen counts its formats from 1 and the pixel code from 0, hence the added 1.
        g_screen->pixfmt = format + 1;
        g_screen->bytes_per_pixel = pix_format_bytes(format);
        // In mode 0 the bitmap takes the screen's format, so the result is checked against format
        // and not against the ARGB32 given here. In mode 2 the format passed in is the one used.
        use_soft_format(0, PIX_FMT_ARGB32);
        check_round_trip(format);
        use_soft_format(2, format);
        check_round_trip(format);
    }
}

TEST_F(Bitmaps, SoftwareRowsAndSizes) {
    use_soft_format(1, PIX_FMT_ARGB32);
    const int64_t before = host_alloc_count();
    kvBitmap* bitmap = os_bitmap_alloc(640, 480);
    ASSERT_NE(bitmap, nullptr);
    // The row length is more than the width even when the width is a multiple of 4: 640 gives 644,
    // and 7 gives 8 below. Code that steps through rows has to use row_length.
    EXPECT_EQ(bitmap->row_length, 644);
    EXPECT_EQ(bitmap->bytes_per_pixel, 4);
    kvBitmapLock lock;
    ASSERT_EQ(os_bitmap_lock(bitmap, &lock), 1u);
    // 644 x 480 x 4 bytes.
    EXPECT_EQ(int64_t(lock.row_length) * lock.height * lock.bytes_per_pixel, 1236480);
    os_bitmap_free(bitmap);
    kvBitmap* seven = os_bitmap_alloc(7, 1);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->row_length, 8);
    os_bitmap_free(seven);
    EXPECT_EQ(os_bitmap_alloc(65537, 1), nullptr);
    // Both bitmaps were given back, and the refused width of 65537 left nothing allocated.
    EXPECT_EQ(host_alloc_count(), before);
}

// 65536 x 65536 x 4 wraps to 0 in 32 bits and 30000 x 20000 x 4 is 2.4 GB:
// both are refused before anything is allocated, in both modes.
TEST_F(Bitmaps, HugeBitmapsAreRefused) {
    const int64_t before = host_alloc_count();
    for (int32_t mode : {0, 1}) {
        use_soft_format(mode, PIX_FMT_ARGB32);
        EXPECT_EQ(os_bitmap_alloc(65536, 65536), nullptr) << mode;
        EXPECT_EQ(os_bitmap_alloc(30000, 20000), nullptr) << mode;
        EXPECT_EQ(os_bitmap_alloc_friend(30000, 20000), nullptr) << mode;
        EXPECT_EQ(os_bitmap_alloc(0, 10), nullptr) << mode;
        EXPECT_EQ(os_bitmap_alloc(-5, 10), nullptr) << mode;
    }
    // One byte per pixel still makes 3.6 billion bytes, more than a signed 32-bit size can hold.
    EXPECT_EQ(os_alpha_alloc(60000, 60000, 1), nullptr);
    EXPECT_EQ(host_alloc_count(), before);
}

TEST_F(Bitmaps, MasksAndAlphaPlanes) {
    kvMask* mask = os_mask_alloc(nullptr, 10, 3, 1);
    // Mask rows are whole 16-bit words: 10 pixels take 2 bytes, and the 17 pixels further down
    // take 4 where 3 would hold them.
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->bytes_per_row, 2);
    EXPECT_EQ(mask->rows, 3);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mask->planes[0][i], 0);
    os_mask_free(mask);
    mask = os_mask_alloc(nullptr, 17, 1, 0);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->bytes_per_row, 4);
    os_mask_free(mask);
    use_soft_format(1, PIX_FMT_ARGB32);
    kvBitmap* bitmap = os_bitmap_alloc(7, 2);
    // The width of 99 would need 14 bytes a row, so the 2 found below show that it was not used.
    mask = os_mask_alloc(bitmap, 99, 2, 1); // the bitmap's row length (8) is the width
    EXPECT_EQ(mask->bytes_per_row, 2);
    os_mask_free(mask);
    os_bitmap_free(bitmap);

    uint8_t bytes[12] = {};
    const int64_t before = host_alloc_count();
    kvAlphaPlane* wrapped = os_alpha_wrap(bytes, 4, 3, 4);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->depth, 255);
    os_alpha_free(wrapped); // frees only the header: bytes is on the stack
    EXPECT_EQ(host_alloc_count(), before);
    kvAlphaPlane* plane = os_alpha_alloc(5, 2, 1);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->bytes_per_row, 5);
    os_alpha_free(plane);
    // Both free functions accept null.
    os_mask_free(nullptr);
    os_alpha_free(nullptr);
}

TEST_F(Bitmaps, LocksAndSystemFormats) {
    kvBitmapLock lock;
    // A value other than 0 is put in first, so the check below shows that a failed lock clears the
    // handle.
    lock.handle = 99;
    EXPECT_EQ(os_bitmap_lock(nullptr, &lock), 0u);
    EXPECT_EQ(lock.handle, 0u);
    // System formats 1 to 13 become 0 to 12. The numbers just outside that range give -1.
    EXPECT_EQ(os_pixfmt_from_system(0), -1);
    EXPECT_EQ(os_pixfmt_from_system(14), -1);
    EXPECT_EQ(os_pixfmt_from_system(1), 0);
    EXPECT_EQ(os_pixfmt_from_system(13), 12);
    EXPECT_EQ(os_pixfmt_to_colfmt(7), 7);
}

// Pens from planes, expanded through the palette or as HAM6 from black at
// the start of every row.
TEST_F(Bitmaps, PlanarToArgbWithPaletteAndHam) {
    hostBitmap* planar = host_bitmap_alloc(3, 2, 6, HOST_BMF_CLEAR, nullptr, 0);
    ASSERT_NE(planar, nullptr);
    // In HAM6 the top two bits of a pen choose blue (0x1F), red (0x2F) or green (0x3F), and the
    // low four are the value. From black, row 0 becomes 0x0000FF, then 0xFF00FF, then white, with
    // 15 widened to 0xFF.
    const uint8_t pens[2][3] = {{0x1F, 0x2F, 0x3F}, {0x01, 0x00, 0x20}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            host_bitmap_write_pen(planar, x, y, pens[y][x]);
    uint32_t palette[256] = {};
    palette[1] = 0x00123456;
    uint8_t* argb = os_bitmap_planar_to_argb(planar, palette, 3, 2, 6);
    ASSERT_NE(argb, nullptr);
    // In row 1, pen 1 takes its palette colour with the upper four bits of each channel doubled,
    // so 0x123456 becomes 0x113355.
    const uint32_t want[6] = {0x0000FF, 0xFF00FF, 0xFFFFFF, 0x113355, 0x000000, 0x000000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(os_load_be32(argb + 4 * i) & 0xFFFFFF, want[i]) << i;
    os_free(argb);
    // With 0 as the last argument the pens are plain palette numbers, and the colour at byte 12,
    // the first pixel of row 1, comes out unreduced.
    argb = os_bitmap_planar_to_argb(planar, palette, 3, 2, 0);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(os_load_be32(argb + 12), 0x00123456u);
    os_free(argb);
    host_bitmap_free(planar);
}
