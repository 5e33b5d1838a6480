// Image saving: BMP files against bytes written out by hand, PNG files read
// back by libpng and checked by pngcheck, JPEG files decoded by libjpeg and
// their markers and tables looked at, SaveSnapshot's modes, and the codes of
// writes that cannot happen.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/image_saving.h"
#include "graphics/output_state.h"
#include "runtime/error_codes.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

constexpr double kBmp = 0, kPng = 1, kJpeg = 2;
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kKey = 0xFF00FF;

std::vector<uint8_t> bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG read back with libpng: colour type and RGBA pixels.
struct Png {
    int colour_type = -1;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
Png read_png(const std::string& file) {
    Png out;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return out;
    out.colour_type = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 6 : 2;
    image.format = PNG_FORMAT_RGBA;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.rgba.clear();
    return out;
}

// A JPEG decoded by libjpeg, with the markers it keeps.
struct Jpeg {
    int width = 0, height = 0;
    bool jfif = false, baseline = false;
    std::vector<uint8_t> rgb;
    std::vector<unsigned> luminance; // the first quantisation table, row by row
};
Jpeg read_jpeg(const std::string& file) {
    Jpeg out;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return out;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    out.jfif = d.saw_JFIF_marker;
    out.baseline = !d.progressive_mode && d.data_precision == 8 && !d.arith_code;
    if (d.quant_tbl_ptrs[0])
        for (int i = 0; i < DCTSIZE2; ++i)
            out.luminance.push_back(d.quant_tbl_ptrs[0]->quantval[i]);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out.width = int(d.output_width);
    out.height = int(d.output_height);
    out.rgb.resize(size_t(out.width) * out.height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.rgb.data() + size_t(d.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return out;
}

class ImageSaving : public GraphicsTest {
  protected:
    std::string png(const std::string& name, int w, int h,
                    const std::function<uint32_t(int, int)>& c) {
        write_ppm(name + ".ppm", w, h, c);
        EXPECT_EQ(shell("pnmtopng " + name + ".ppm > " + name + ".png 2>/dev/null"), 0);
        return path(name + ".png");
    }
};

TEST_F(ImageSaving, ABmpIsBottomUpBgrWithPaddedRows) {
    // Top row red, blue; bottom row white, black.
    const std::string picture = png("p", 2, 2, [](int x, int y) {
        return y == 0 ? (x == 0 ? kRed : kBlue) : (x == 0 ? 0xFFFFFFu : 0u);
    });
    Script s({".display size 16 16"});
    s.call("LoadBrush", {N(1), S(picture)});
    s.call("SaveBrush", {N(1), S(path("p.bmp"))});
    s.call("CreateBrush", {N(2), N(1), N(3), N(kRed)});
    s.call("SaveBrush", {N(2), S(path("one.bmp")), N(0), N(kBmp)});
    s.call("CreateBrush", {N(3), N(4), N(1), N(kRed)});
    s.call("SaveBrush", {N(3), S(path("four.bmp"))});
    ASSERT_EQ(play(s), 0);
    const std::vector<uint8_t> expected = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,   // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, // information header
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0,                   // the bottom row first
        0, 0, 0xFF, 0xFF, 0, 0, 0, 0,                      // red is 00 00 FF
    };
    EXPECT_EQ(bytes_of(path("p.bmp")), expected);
    // Width 1: rows of 3 pixel bytes and one zero; width 4: 12 bytes.
    const std::vector<uint8_t> one = bytes_of(path("one.bmp"));
    ASSERT_EQ(one.size(), 54u + 3 * 4);
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + 54, one.begin() + 58),
              (std::vector<uint8_t>{0, 0, 0xFF, 0}));
    EXPECT_EQ(bytes_of(path("four.bmp")).size(), 54u + 12);
}

TEST_F(ImageSaving, APngHasAnAlphaChannelOnlyWithAnAlphaPlane) {
    // The gray value of the alpha picture is the alpha channel.
    write_ppm("rgb.ppm", 8, 4, [](int x, int y) { return uint32_t(0x102030 * (x + 1) + y); });
    write_pgm("a.pgm", 8, 4, [](int x, int y) { return uint8_t(x * 32 + y); });
    ASSERT_EQ(shell("pnmtopng -alpha=a.pgm rgb.ppm > alpha.png 2>/dev/null"), 0);
    const std::string masked = png("masked", 4, 4, [](int x, int) { return x < 2 ? kRed : kKey; });
    Script s({".display size 16 16"});
    s.call("LoadBrush", {N(1), S(path("alpha.png")), T({{"loadalpha", N(1)}})});
    s.call("SaveBrush", {N(1), S(path("out_alpha.png")), N(0), N(kPng)});
    s.call("LoadBrush", {N(2), S(masked), N(kKey)});
    s.call("SaveBrush", {N(2), S(path("out_masked.png")), N(0x00FF00), N(kPng)});
    s.call("SaveBrush", {N(2), S(path("out_masked.bmp")), N(0x00FF00), N(kBmp)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(shell("pngcheck -v out_alpha.png | grep -q 'RGB+alpha'"), 0);
    EXPECT_EQ(shell("pngcheck -v out_masked.png | grep -q ' RGB,'"), 0);
    const Png alpha = read_png(path("out_alpha.png"));
    ASSERT_EQ(alpha.colour_type, 6);
    int wrong = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = &alpha.rgba[size_t(y * 8 + x) * 4];
            wrong += p[3] != uint8_t(x * 32 + y);
            // Where the alpha is 0 the colour's bits (here 0) are added.
            wrong += p[0] != uint8_t((0x102030u * (x + 1) + y) >> 16);
        }
    EXPECT_EQ(wrong, 0);
    const Png masked_png = read_png(path("out_masked.png"));
    ASSERT_EQ(masked_png.colour_type, 2);
    // Where the mask is clear the colour argument is written.
    EXPECT_EQ(masked_png.rgba[3 * 4 + 1], 0xFF);
    EXPECT_EQ(masked_png.rgba[3 * 4 + 0], 0x00);
    EXPECT_EQ(masked_png.rgba[0], 0xFF);
    const std::vector<uint8_t> bmp = bytes_of(path("out_masked.bmp"));
    ASSERT_GE(bmp.size(), 54u + 12);
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54 + 9, bmp.begin() + 54 + 12),
              (std::vector<uint8_t>{0, 0xFF, 0}));
}

TEST_F(ImageSaving, AJpegIsBaselineJfifAtTheQualityAsked) {
    Script s({".display size 16 16"});
    s.call("CreateBrush", {N(1), N(64), N(64), N(0x808080)});
    s.call("SaveBrush", {N(1), S(path("flat.jpg")), N(0), N(kJpeg)});
    s.call("SaveBrush", {N(1), S(path("low.jpg")), N(0), N(kJpeg), N(10)});
    ASSERT_EQ(play(s), 0);
    const Jpeg j = read_jpeg(path("flat.jpg"));
    ASSERT_EQ(j.width, 64);
    ASSERT_EQ(j.height, 64);
    EXPECT_TRUE(j.jfif);
    EXPECT_TRUE(j.baseline);
    int off = 0;
    for (uint8_t v : j.rgb)
        off += std::abs(int(v) - 0x80) > 2;
    EXPECT_EQ(off, 0);
    // The standard luminance table scaled to quality 90: (q * 20 + 50) / 100.
    ASSERT_EQ(j.luminance.size(), 64u);
    EXPECT_EQ(j.luminance[0], (16u * 20 + 50) / 100);
    EXPECT_EQ(j.luminance[1], (11u * 20 + 50) / 100);
    EXPECT_EQ(j.luminance[63], (99u * 20 + 50) / 100);
    // A start-of-frame marker of a baseline picture, FF C0.
    const std::vector<uint8_t> bytes = bytes_of(path("flat.jpg"));
    bool sof0 = false;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        sof0 = sof0 || (bytes[i] == 0xFF && bytes[i + 1] == 0xC0);
    EXPECT_TRUE(sof0);
    EXPECT_GT(read_jpeg(path("low.jpg")).luminance[0], j.luminance[0]);
}

TEST_F(ImageSaving, SnapshotsTakeTheDisplayWindowAndScreen) {
    Script s({".display size 32 16", ".display background $0000FF"});
    s.call("CreateBrush", {N(1), N(4), N(4), N(kRed)});
    s.call("CreateSprite", {N(1), N(3), N(1)});
    s.call("DisplaySprite", {N(1), N(0), N(0)});
    s.call("SaveSnapshot", {S(path("display.png")), N(1), N(kPng)});
    s.call("SaveSnapshot", {S(path("window.bmp"))});
    s.call("SaveSnapshot", {S(path("screen.bmp")), N(2)});
    const int format = s.call("SaveSnapshot", {S(path("x.bmp")), N(1), N(3)});
    const int mode = s.call("SaveSnapshot", {S(path("x.bmp")), N(3)});
    const int nowhere = s.call("SaveSnapshot", {S(path("no/such/dir/x.bmp")), N(1)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(format), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(mode), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(nowhere), KV_ERR_WRITE_FILE);
    // The display as the script sees it: its picture with the sprite on it.
    const Png display = read_png(path("display.png"));
    ASSERT_EQ(display.width, 32);
    ASSERT_EQ(display.height, 16);
    EXPECT_EQ(display.rgba[0], 0xFF);
    EXPECT_EQ(display.rgba[(5 * 32 + 5) * 4 + 2], 0xFF);
    // The window includes its frame; the screen is larger still.
    const std::vector<uint8_t> window = bytes_of(path("window.bmp"));
    ASSERT_GE(window.size(), 54u);
    EXPECT_GE(window[18], 32);
    EXPECT_GT(bytes_of(path("screen.bmp")).size(), window.size());
    EXPECT_EQ(call("SaveSnapshot", {S(path("y.bmp")), N(0), N(kJpeg), N(90)}), 0);
    EXPECT_EQ(read_jpeg(path("y.jpg")).width, 0); // written under the name given
    EXPECT_GT(read_jpeg(path("y.bmp")).width, 0);
    ASSERT_EQ(call("HideDisplay"), 0);
    EXPECT_EQ(call("SaveSnapshot", {S(path("z.bmp"))}), KV_ERR_DISPLAY_MINIMIZED);
    ASSERT_EQ(call("ShowDisplay"), 0);
}

} // namespace
