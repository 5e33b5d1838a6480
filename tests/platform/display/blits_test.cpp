// Blits, fills, plots, lines and mask operations, and the showing of
// display rectangles in the window.
#include "tests/platform/display/display_fixture.h"

#include "graphics/gfx_display.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_emu.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"

#include <gtest/gtest.h>


namespace {

using Blits = DisplayTest;

// A 16 x 2 mask from two rows of bits.
struct MaskFixture {
    kvMask* mask;
    explicit MaskFixture(uint16_t row0, uint16_t row1) {
        // A row of 16 pixels is 2 bytes, so the two rows fill bytes 0 to 3 of the plane. The high
        // byte goes first, which makes bit 15 of a row value its leftmost pixel.
        mask = os_mask_alloc(nullptr, 16, 2, 1);
        mask->planes[0][0] = uint8_t(row0 >> 8);
        mask->planes[0][1] = uint8_t(row0);
        mask->planes[0][2] = uint8_t(row1 >> 8);
        mask->planes[0][3] = uint8_t(row1);
    }
    ~MaskFixture() { os_mask_free(mask); }
    // Puts row y, 0 or 1, together in the same byte order as the constructor, so results compare
    // directly with the 16-bit constants.
    uint16_t row(int y) const { return uint16_t(mask->planes[0][2 * y] << 8 | mask->planes[0][2 * y + 1]); }
};

} // namespace

// The operations of os_mask_blit on the whole 16 x 2 rectangle.
TEST_F(Blits, MaskBlitOperations) {
    struct Case {
        int32_t op;
        uint16_t source, destination, result;
    };
    // KV_MASK_CLEAR removes the bits that are set in the source: 0xFFFF with source 0x00FF leaves
    // 0xFF00. Operation 6 is none of the known ones and leaves the destination as it was.
    const Case cases[] = {
        {KV_MASK_SET, 0x0F0F, 0x3300, 0x3F0F},   {KV_MASK_CLEAR, 0xFFFF, 0x1234, 0x0000},
        {KV_MASK_CLEAR, 0x00FF, 0xFFFF, 0xFF00}, {KV_MASK_COPY, 0xA5C3, 0xFFFF, 0xA5C3},
        {KV_MASK_XOR, 0x0FF0, 0x00FF, 0x0F0F},   {KV_MASK_AND, 0x0000, 0xFFFF, 0x0000},
        {KV_MASK_AND, 0xF0F0, 0xFF00, 0xF000},   {KV_MASK_OR, 0x0F00, 0x00F0, 0x0FF0},
        {6, 0xFFFF, 0x1234, 0x1234},
    };
    for (const Case& c : cases) {
        // The second row holds a pattern of its own, and a blit one row high must not change it.
        MaskFixture source(c.source, c.source), destination(c.destination, 0x5555);
        os_mask_blit(source.mask, 0, 0, destination.mask, 0, 0, 16, 1, c.op);
        EXPECT_EQ(destination.row(0), c.result) << "op " << c.op;
        EXPECT_EQ(destination.row(1), 0x5555) << "op " << c.op;
    }
    // Source and destination columns are walked separately.
    MaskFixture source(0x8000, 0), destination(0, 0);
    // Source columns 0 to 2 hold 1, 0, 0 and go to columns 5 to 7 of row 1. The set pixel lands at
    // 0x8000 >> 5, which is 0x0400.
    os_mask_blit(source.mask, 0, 0, destination.mask, 5, 1, 3, 1, KV_MASK_COPY);
    EXPECT_EQ(destination.row(1), 0x0400);
}

TEST_F(Blits, MaskFillOperations) {
    struct Case {
        int32_t op;
        uint16_t result;
    };
    // The fill covers the right half, 0x33, and acts like a source of all ones: xor gives 0xCC,
    // and keeps 0x33. An unknown operation clears the area here, while os_mask_blit leaves its
    // destination alone.
    const Case cases[] = {{KV_MASK_SET, 0xF0FF}, {KV_MASK_COPY, 0xF0FF}, {KV_MASK_OR, 0xF0FF},
                          {KV_MASK_CLEAR, 0xF000}, {KV_MASK_XOR, 0xF0CC}, {KV_MASK_AND, 0xF033},
                          {7, 0xF000}};
    for (const Case& c : cases) {
        MaskFixture mask(0xF033, 0xF033);
        os_mask_fill_rect(mask.mask, 8, 0, 8, 1, c.op);
        EXPECT_EQ(mask.row(0), c.result) << "op " << c.op;
        EXPECT_EQ(mask.row(1), 0xF033) << "op " << c.op;
    }
    MaskFixture twice(0x1234, 0);
    // Inverting the same area twice restores it, so this operation can be used to draw something
    // and take it away again.
    os_mask_fill_rect(twice.mask, 0, 0, 16, 1, KV_MASK_XOR);
    os_mask_fill_rect(twice.mask, 0, 0, 16, 1, KV_MASK_XOR);
    EXPECT_EQ(twice.row(0), 0x1234);
}

TEST_F(Blits, MaskPlots) {
    MaskFixture mask(0x0000, 0xFFFF);
    os_bitmap_plot(mask.mask, 0, 0, KV_MASK_SET, 1);
    os_bitmap_plot(mask.mask, 1, 0, KV_MASK_XOR, 1);
    // KV_MASK_AND leaves the pixel as it is: clear here, set in row 1 below. Row 0 therefore
    // starts with 1101, 0xD000, and row 1 with 0011, 0x3FFF.
    os_bitmap_plot(mask.mask, 2, 0, KV_MASK_AND, 1);
    os_bitmap_plot(mask.mask, 3, 0, 7, 1); // odd: set
    os_bitmap_plot(mask.mask, 0, 1, KV_MASK_CLEAR, 1);
    os_bitmap_plot(mask.mask, 1, 1, 8, 1); // even: clear
    os_bitmap_plot(mask.mask, 2, 1, KV_MASK_AND, 1);
    os_bitmap_plot(mask.mask, 99, 1, KV_MASK_CLEAR, 1); // outside: nothing
    EXPECT_EQ(mask.row(0), 0xD000);
    EXPECT_EQ(mask.row(1), 0x3FFF);
    // The last argument, 1, says that the bitmap is a mask. A null one reads as 0.
    EXPECT_EQ(os_bitmap_read_pixel(mask.mask, 0, 0, 1), 1u);
    EXPECT_EQ(os_bitmap_read_pixel(mask.mask, 2, 0, 1), 0u);
    EXPECT_EQ(os_bitmap_read_pixel(nullptr, 2, 0, 1), 0u);
}

namespace {

// One drawing sequence through every bitmap primitive; returns what reads
// back from the result.
std::vector<uint32_t> draw_sequence() {
    kvBitmap* a = solid_bitmap(24, 16, 0x102030);
    kvBitmap* b = solid_bitmap(24, 16, 0xC08040);
    kvMask* mask = os_mask_alloc(nullptr, 24, 16, 1);
    // Sets every third pixel, shifted by one from row to row, so a wrong offset in the masked copy
    // or the template moves the pattern visibly.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            if ((x + y) % 3 == 0) os_bitmap_plot(mask, x, y, KV_MASK_SET, 1);
    os_bitmap_fill_rect(a, 2, 2, 10, 5, 0xFF00FF);
    os_blit(b, 0, 0, a, 12, 0, 6, 6, 0);
    os_blit_masked(b, 4, 4, a, 0, 8, 12, 8, mask);
    os_blit_template(mask, 1, 0, a, 14, 8, 10, 8, 0x00FFEE);
    os_bitmap_plot(a, 23, 15, 0x7F7F7F, 0);
    // The lines come last. Nothing drawn later can cover their ends, which the test looks up by
    // position.
    os_draw_line(a, 0, 15, 23, 0, 0xFFFFFF);
    os_draw_line(a, 3, 0, 3, 15, 0x0000FF);
    // The pixels are read row by row, so pixel (x, y) is at y * 24 + x in the result.
    std::vector<uint32_t> out;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            out.push_back(os_bitmap_read_pixel(a, x, y, 0));
    os_mask_free(mask);
    os_bitmap_free(a);
    os_bitmap_free(b);
    return out;
}

} // namespace

TEST_F(Blits, OsModeAndSoftwareModeDrawAlike) {
    for (int32_t format : {PIX_FMT_ARGB32, PIX_FMT_RGB16}) {
        // Screen and software bitmap get the same format in each round. Both modes then lose the
        // same colour bits, and the two results can be compared exactly.
        g_screen->pixfmt = format + 1;
        g_screen->bytes_per_pixel = pix_format_bytes(format);
        use_soft_format(0, PIX_FMT_ARGB32);
        const std::vector<uint32_t> os_mode = draw_sequence();
        use_soft_format(2, format);
        const std::vector<uint32_t> soft_mode = draw_sequence();
        EXPECT_EQ(os_mode, soft_mode) << "format " << format;
        // The line ends, the template and the plot reached the bitmap.
        EXPECT_EQ(os_mode[15 * 24 + 0], 0xFFFFFFu & (format == PIX_FMT_RGB16 ? 0xF8FCF8u : 0xFFFFFFu));
        EXPECT_EQ(os_mode[3], 0x0000FFu & (format == PIX_FMT_RGB16 ? 0xF8FCF8u : 0xFFFFFFu));
        EXPECT_EQ(os_mode[2 * 24 + 2], 0xFF00FFu & (format == PIX_FMT_RGB16 ? 0xF8FCF8u : 0xFFFFFFu));
    }
}

TEST_F(Blits, NullDestinationsSayWhyOnTheDebugOutput) {
    // Source and mask are real objects, so the missing destination is the one thing to report. For
    // os_blit a null destination means the window, but these two calls just write a message.
    kvBitmap* bitmap = solid_bitmap(4, 4, 0);
    kvMask* mask = os_mask_alloc(nullptr, 4, 4, 0);
    os_debug_open("@stdout");
    // The capture begins after the debug output was directed to stdout, and must be read before
    // that output is closed.
    testing::internal::CaptureStdout();
    os_blit_masked(bitmap, 0, 0, nullptr, 0, 0, 4, 4, mask);
    os_blit_template(mask, 0, 0, nullptr, 0, 0, 4, 4, 0xFFFFFF);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR! BLTMASK() CALLED WITH DST=NULL!\nERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n");
    os_debug_close();
    os_mask_free(mask);
    os_bitmap_free(bitmap);
}

TEST_F(Blits, ShowRectFillsTheWindow) {
    ASSERT_EQ(open_display(320, 200), 0);
    kvBitmap* picture = solid_bitmap(320, 200, 0x336699);
    // A null destination stands for the window.
    os_blit(picture, 0, 0, nullptr, 0, 0, 320, 200, 0);
    int32_t wrong = 0;
    // Wrong pixels are counted instead of checked one by one, so a failure gives one message and
    // not up to 64000.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            wrong += display_pixel(x, y) != 0x336699;
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(framebuffer_pixel(0, 0), 0x336699u); // the frame stays
    os_bitmap_free(picture);
}

TEST_F(Blits, ShowRectScaledKeepsItsScaleBitmap) {
    ASSERT_EQ(open_display(640, 400), 0);
    kvBitmap* picture = os_bitmap_alloc(320, 200);
    // Red and green follow the position and blue mixes both, so a shifted or mirrored picture
    // gives wrong pixels. Red repeats after 256 columns.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            os_bitmap_plot(picture, x, y, uint32_t((x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF)), 0);
    os_display_show_rect(picture, 0, 0, 0, 0, 320, 200, 640, 400);
    kvBitmap* kept = g_scale_bitmap;
    ASSERT_NE(kept, nullptr);
    int32_t wrong = 0;
    // Twice the size in both directions turns each source pixel into a 2 x 2 square: window pixel
    // (5, 3) shows picture pixel (2, 1).
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            wrong += display_pixel(x, y) != os_bitmap_read_pixel(picture, x / 2, y / 2, 0);
    EXPECT_EQ(wrong, 0);
    // Showing at the same size again must reuse the scale bitmap instead of making another.
    os_display_show_rect(picture, 0, 0, 0, 0, 320, 200, 640, 400);
    EXPECT_EQ(g_scale_bitmap, kept);
    // A different target size has to be recorded in the stored width and height.
    os_display_show_rect(picture, 0, 0, 0, 0, 320, 200, 320, 100);
    EXPECT_EQ(g_scale_width, 320);
    EXPECT_EQ(g_scale_height, 100);
    os_bitmap_free(picture);
}

TEST_F(Blits, ShowRectInSoftwareModes) {
    for (int32_t format : {PIX_FMT_ARGB32, PIX_FMT_RGB16}) {
        g_screen->pixfmt = format + 1;
        g_screen->bytes_per_pixel = pix_format_bytes(format);
        use_soft_format(2, format);
        ASSERT_EQ(open_display(64, 32), 0);
        // 0x30C060 has no bits that RGB16 would drop, so the same constant is right for both
        // formats.
        kvBitmap* picture = solid_bitmap(64, 32, 0x30C060);
        // The 20 x 10 rectangle covers columns 10 to 29 and rows 6 to 15. Pixel (29, 15) is its
        // last corner and (30, 15) the first pixel beyond it. The target size of 0 x 0 asks for no
        // scaling.
        os_display_show_rect(picture, 8, 4, 10, 6, 20, 10, 0, 0);
        EXPECT_EQ(display_pixel(10, 6), 0x30C060u) << format;
        EXPECT_EQ(display_pixel(29, 15), 0x30C060u) << format;
        EXPECT_EQ(display_pixel(30, 15), 0u) << format;
        // A rectangle reaching past the window is cut at its edge.
        os_display_show_rect(picture, 0, 0, 60, 30, 64, 32, 0, 0);
        EXPECT_EQ(display_pixel(63, 31), 0x30C060u) << format;
        os_bitmap_free(picture);
        // The window is closed here so that the next round can open one in its own format.
        os_display_close();
    }
}

// The copy of a software bitmap into a window of another format goes
// through the layer's clip hook (in the second program through its gate):
// every pixel lands where it belongs, the same in both programs.
TEST_F(Blits, ClipHookCopyDeliversTheSourcePixels) {
    g_screen->pixfmt = PIX_FMT_RGB16 + 1;
    g_screen->bytes_per_pixel = 2;
    use_soft_format(2, PIX_FMT_RGB16);
    ASSERT_EQ(open_display(48, 24), 0);
    kvBitmap* picture = os_bitmap_alloc(40, 20);
    ASSERT_NE(picture, nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            os_bitmap_plot(picture, x, y, uint32_t(x * 6 << 16 | y * 12 << 8 | (x ^ y) * 8), 0);
    // The counter runs on from earlier work, so the test looks at the difference.
    const int64_t gate_calls = host_emu_hook_calls();
    // 30 x 17 pixels are asked for at (30, 12), but the 48 x 24 window has room for 18 x 12 of
    // them.
    os_display_show_rect(picture, 5, 3, 30, 12, 30, 17, 0, 0);
#if KV_MORPHOS
    EXPECT_EQ(host_emu_hook_calls(), gate_calls + 1);
#else
    EXPECT_EQ(host_emu_hook_calls(), gate_calls);
#endif
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x) {
            const bool inside = x >= 30 && y >= 12; // cut at the window's edge
            // The copy starts at source (5, 3) for window (30, 12), which gives x - 25 and y - 9.
            // The colour is read from the picture, so what its format dropped when plotting is
            // already gone from the expected value. Outside the copy the window must still be
            // black.
            const uint32_t want = inside ? os_bitmap_read_pixel(picture, x - 25, y - 9, 0) : 0;
            wrong += display_pixel(x, y) != want;
        }
    EXPECT_EQ(wrong, 0);
    os_bitmap_free(picture);
    os_display_close();
}

TEST_F(Blits, WindowFillsPlotsAndLines) {
    ASSERT_EQ(open_display(32, 16), 0);
    // Fill, plot and line also take null for the window, with coordinates counted from its inner
    // area.
    os_bitmap_fill_rect(nullptr, 0, 0, 32, 16, 0x202020);
    os_bitmap_plot(nullptr, 5, 5, 0xABCDEF, 0);
    // Both ends belong to the line, so pixel (31, 15) is drawn.
    os_draw_line(nullptr, 0, 15, 31, 15, 0x00FF00);
    EXPECT_EQ(display_pixel(0, 0), 0x202020u);
    EXPECT_EQ(display_pixel(5, 5), 0xABCDEFu);
    EXPECT_EQ(display_pixel(31, 15), 0x00FF00u);
    // Drawing into the window marks a dirty area, and the flush below empties it again.
    EXPECT_EQ(g_window->dirty.width > 0, true);
    host_video_flush();
    EXPECT_EQ(g_window->dirty.width, 0);
}
