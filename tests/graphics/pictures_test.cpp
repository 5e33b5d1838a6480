// Pictures through the picture datatype, made at test time by netpbm,
// ImageMagick and libjpeg's tools, loaded with the pixels those tools
// report; cut and lying files; PNG saving read back by netpbm.
#include "tests/graphics/graphics_fixture.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"
#include "tests/sound/iff_writer.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Makes pictures from simple formulas, has outside tools turn them into each format, loads the
// files with os_picture_load and compares the pixels with what the tools decode from the same
// file. The fixture's write() and bytes() also build damaged files, and ilbm_of() writes ILBMs bit
// by bit for cases that need exact pens, modes or masking. Tests run their shell commands before
// they call load(), because both work on files in the same test directory. PNG saving goes the
// other way: the library writes and netpbm reads.
uint32_t colour_at(int x, int y) {
    return uint32_t((x * 37) & 0xFF) << 16 | uint32_t((y * 53) & 0xFF) << 8 |
           uint32_t((x * y * 7) & 0xFF);
}

// Sixteen colours: a palette picture.
uint32_t pen_colour(int x, int y) {
    // The base colour comes from (x + 2y) % 4, and the XOR shifts it by one of four grays chosen
    // by x / 4. For x 5, y 1 that is 0x1020F0 ^ 0x111111 = 0x0131E1.
    static const uint32_t kColours[4] = {0x000000, 0xFF0000, 0x00FF00, 0x1020F0};
    return kColours[(x + 2 * y) % 4] ^ uint32_t(((x / 4) % 4) * 0x111111);
}

// What one load gave. When code is not 0 the other members keep their defaults, so tests check
// code first. The -1 in code means that no load has taken place, and in transparent that there is
// no key colour.
struct Loaded {
    int32_t code = -1;
    std::vector<uint32_t> pixels; // 0xRRGGBB
    std::vector<uint8_t> alpha;
    int32_t width = 0, height = 0;
    int32_t transparent = -1;
};

// The bytes of a BMHD chunk's data.
std::string bitmap_header(int w, int h, int planes, int masking, int compression, int transparent) {
    // Words are stored high byte first, as IFF requires, whatever the byte order of the host: a
    // width of 20 becomes 0, 20.
    const uint8_t b[20] = {uint8_t(w >> 8),
                           uint8_t(w),
                           uint8_t(h >> 8),
                           uint8_t(h),
                           0,
                           0,
                           0,
                           0,
                           uint8_t(planes),
                           uint8_t(masking),
                           uint8_t(compression),
                           0,
                           uint8_t(transparent >> 8),
                           uint8_t(transparent),
                           10,
                           11,
                           0,
                           0,
                           0,
                           0};
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// An uncompressed ILBM of pens, with its colours and display mode.
std::string ilbm_of(int w, int h, int planes, const std::vector<uint32_t>& colours, uint32_t mode,
                    const std::function<int(int, int)>& pen, int masking = 0, int transparent = 0) {
    std::string cmap;
    for (uint32_t c : colours)
        cmap += {char(c >> 16), char(c >> 8), char(c)};
    // A row of one plane is padded to whole 16-bit words: width 20 takes 4 bytes, width 4 takes 2.
    const int row_bytes = ((w + 15) >> 4) * 2;
    std::string body;
    // The planes are interleaved by row: all planes of row 0 come first, then those of row 1. Bit
    // p of the pen goes into plane p, with the leftmost pixel in the highest bit. A pixel at x 9
    // with pen 5 sets 0x40 in byte 1 of planes 0 and 2.
    for (int y = 0; y < h; ++y)
        for (int p = 0; p < planes; ++p) {
            std::string row(size_t(row_bytes), '\0');
            for (int x = 0; x < w; ++x)
                if (pen(x, y) & (1 << p)) row[size_t(x >> 3)] |= char(0x80 >> (x & 7));
            body += row;
        }
    const std::string camg = {char(mode >> 24), char(mode >> 16), char(mode >> 8), char(mode)};
    // BODY comes last because its bits can be decoded only with the size, colours and mode from
    // the chunks before it.
    return iff_form(
        "ILBM", iff_chunk("BMHD", bitmap_header(w, h, planes, masking, 0, transparent)) +
                    iff_chunk("CMAP", cmap) + iff_chunk("CAMG", camg) + iff_chunk("BODY", body));
}

class Pictures : public GraphicsTest {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // Opens a small display through a script before each test; the tests themselves then call
        // the picture functions directly from C++.
        ASSERT_EQ(play(Script({".display size 8 8"}), "-QUIET"), 0);
    }
    // Loads a file and copies the result into vectors, so that tests have no buffers to free. An
    // alpha plane is asked for only when alpha is true; otherwise the loader gets a null pointer
    // in its place. After an error it returns before touching either buffer.
    Loaded load(const std::string& name, bool alpha = false, int32_t make_key = 0) {
        Loaded out;
        uint8_t* pixels = nullptr;
        kvAlphaPlane* plane = nullptr;
        out.code = os_picture_load(path(name).c_str(), nullptr, -1, make_key, alpha ? 1 : 0,
                                   &pixels, alpha ? &plane : nullptr, nullptr, &out.transparent,
                                   &out.width, &out.height);
        if (out.code) return out;
        // Each pixel is four bytes, highest first, and the top byte is masked off so that only
        // 0xRRGGBB is compared. The count is worked out in 64 bits, so a large width times height
        // cannot overflow.
        for (int64_t i = 0; i < int64_t(out.width) * out.height; ++i)
            out.pixels.push_back(os_load_be32(pixels + 4 * i) & 0xFFFFFF);
        // Alpha takes one byte per pixel, but rows are bytes_per_row apart, which need not equal
        // the width; hence the copy row by row.
        if (plane)
            for (int32_t y = 0; y < out.height; ++y)
                for (int32_t x = 0; x < out.width; ++x)
                    out.alpha.push_back(plane->planes[0][int64_t(y) * plane->bytes_per_row + x]);
        // Both buffers belong to the caller after a successful load. The plane is still null here
        // when no alpha was asked for.
        os_free(pixels);
        os_alpha_free(plane);
        return out;
    }
    // The reference pixels of a PNM the tools wrote.
    std::vector<uint32_t> reference(const std::string& name) {
        int w = 0, h = 0;
        return read_pnm(name, &w, &h);
    }
    std::string bytes(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(const std::string& name, const std::string& data) {
        // The temporary stream is closed at the end of the statement, so the data is in the file
        // before a tool or the loader opens it.
        std::ofstream(path(name), std::ios::binary) << data;
    }
};

TEST_F(Pictures, EachFormatLoadsWithThePixelsItsToolsReport) {
    write_ppm("c.ppm", 12, 9, colour_at);
    write_ppm("p.ppm", 12, 9, pen_colour);
    write_pgm("a.pgm", 12, 9, [](int x, int y) { return uint8_t(x * 20 + y); });
    ASSERT_EQ(shell("pnmtopng -force -alpha=a.pgm c.ppm > alpha.png 2>/dev/null && "
                    "pnmtopng p.ppm > palette.png 2>/dev/null && "
                    "convert-im6.q16 -size 6x5 xc:red xc:lime xc:blue anim.gif && "
                    "ppmtobmp c.ppm > c.bmp 2>/dev/null && "
                    "giftopnm anim.gif > gif.ppm 2>/dev/null && "
                    "cjpeg -quality 90 c.ppm > c.jpg && djpeg -pnm c.jpg > jpeg.ppm"),
              0);
    // Lossless formats must match exactly. JPEG is allowed a difference of 2 per channel, because
    // decoders may round the inverse transform and the colour conversion differently.
    const struct {
        const char* file;
        const char* reference;
        int32_t tolerance;
    } cases[] = {{"alpha.png", "c.ppm", 0},
                 {"palette.png", "p.ppm", 0},
                 {"anim.gif", "gif.ppm", 0},
                 {"c.bmp", "c.ppm", 0},
                 {"c.jpg", "jpeg.ppm", 2}};
    for (const auto& c : cases) {
        const Loaded got = load(c.file);
        ASSERT_EQ(got.code, 0) << c.file;
        const std::vector<uint32_t> want = reference(c.reference);
        ASSERT_EQ(got.pixels.size(), want.size()) << c.file;
        // Keeps the largest difference of a single channel over the whole picture. Channels are
        // split first, since 0x010000 and 0x00FFFF are far apart in each channel though they
        // differ by 1 as numbers.
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i)
            for (int shift : {16, 8, 0})
                worst = std::max(worst, std::abs(int((got.pixels[i] >> shift) & 0xFF) -
                                                 int((want[i] >> shift) & 0xFF)));
        EXPECT_LE(worst, c.tolerance) << c.file;
    }
    EXPECT_EQ(reference("gif.ppm")[0], 0xFF0000u); // the first of the three frames
    // The alpha channel of the 32-bit picture, and none in a palette one.
    const Loaded alpha = load("alpha.png", true);
    ASSERT_EQ(alpha.code, 0);
    // One alpha byte per pixel: 12 x 9 = 108. Index 13 is 1 x 12 + 1, where the gray formula gives
    // 1 x 20 + 1 = 21.
    ASSERT_EQ(alpha.alpha.size(), 108u);
    EXPECT_EQ(alpha.alpha[13], 21); // x 1, y 1
    // Asking for alpha that the file does not have is an error, not a plane of opaque values.
    EXPECT_EQ(load("palette.png", true).code, KV_ERR_IMAGE_WITHOUT_ALPHA);
}

// Cut inside the header: 1044; cut inside the pixels: 1044 or the stated
// size; a header that claims a size beyond any bitmap: 1044 at once.
TEST_F(Pictures, CutAndLyingFilesFailCleanly) {
    write_ppm("c.ppm", 40, 30, colour_at);
    ASSERT_EQ(shell("pnmtopng c.ppm > c.png 2>/dev/null && ppmtobmp c.ppm > c.bmp 2>/dev/null && "
                    "convert-im6.q16 c.ppm c.gif && cjpeg c.ppm > c.jpg"),
              0);
    // Each cut falls inside the format's own header. For the PNG, 20 bytes hold the signature, the
    // IHDR chunk's length and name and the width, but no longer the height.
    const struct {
        const char* file;
        size_t header_cut;
    } cases[] = {{"c.png", 20}, {"c.bmp", 30}, {"c.gif", 10}, {"c.jpg", 15}};
    for (const auto& c : cases) {
        const std::string all = bytes(c.file);
        write("head", all.substr(0, c.header_cut));
        EXPECT_EQ(load("head").code, KV_ERR_LOAD_PICTURE) << c.file;
        write("body", all.substr(0, all.size() * 3 / 4));
        const Loaded cut = load("body");
        // Both outcomes are accepted, as a decoder may refuse a short file or return the rows it
        // has. A load that succeeds must still report the full 40 x 30.
        EXPECT_TRUE(cut.code == KV_ERR_LOAD_PICTURE ||
                    (cut.code == 0 && cut.width == 40 && cut.height == 30))
            << c.file << " " << cut.code;
    }
    std::string png = bytes("c.png");
    const char kHuge[8] = {0x00, 0x01, char(0x86), char(0xA0), 0x00, 0x01, char(0x86), char(0xA0)};
    // Width and height sit at bytes 16 to 23, after the 8-byte signature and the chunk's length
    // and name; 0x000186A0 is 100000. The length 8 has to be passed, because the data begins with
    // a zero byte and would count as an empty C string.
    png.replace(16, 8, kHuge, 8); // 100000 x 100000
    write("huge.png", png);
    EXPECT_EQ(load("huge.png").code, KV_ERR_LOAD_PICTURE);
    // A file that cannot be opened has its own code, distinct from one that opens but holds no
    // picture.
    EXPECT_EQ(load("missing.png").code, KV_ERR_READ_FILE);
    write("text.png", "not a picture at all");
    EXPECT_EQ(load("text.png").code, KV_ERR_LOAD_PICTURE);
}

// ILBMs from netpbm (palette, HAM6, HAM8) and one of ours (EHB) load to
// what ilbmtoppm makes of them. HAM6 colours have four bits a channel: a
// modified channel is v x 17 here (the kernel's rule), where ilbmtoppm keeps
// the low four bits of the pixel before, so HAM6 is compared in its own
// twelve bits.
TEST_F(Pictures, IlbmPicturesLoadAsIlbmtoppmShowsThem) {
    write_ppm("p.ppm", 12, 9, pen_colour);
    write_ppm("c.ppm", 24, 10, colour_at);
    std::vector<uint32_t> colours;
    // An EHB picture stores 32 colours but has six planes; pens 32 to 63 show colours 0 to 31 at
    // half brightness. Pen 40 is colour 8, (64, 191, 24), halved to (32, 95, 12). The pen formula
    // in the next statement reaches both halves.
    for (int i = 0; i < 32; ++i)
        colours.push_back(uint32_t(i * 8) << 16 | uint32_t(255 - i * 8) << 8 | uint32_t(i * 3));
    write("ehb.ilbm",
          ilbm_of(20, 6, 6, colours, 0x80, [](int x, int y) { return (x * 3 + y * 7) % 64; }));
    // The loop leaves with 1 at the first file ilbmtoppm cannot convert, so a missing reference
    // fails here and not later as a wrong pixel.
    ASSERT_EQ(
        shell("ppmtoilbm p.ppm > p.ilbm 2>/dev/null && ppmtoilbm -ham6 c.ppm > h6.ilbm 2>/dev/null "
              "&& "
              "ppmtoilbm -ham8 c.ppm > h8.ilbm 2>/dev/null && "
              "for f in p h6 h8 ehb; do ilbmtoppm $f.ilbm > $f.ppm 2>/dev/null || exit 1; done"),
        0);
    for (const char* name : {"p", "h6", "h8", "ehb"}) {
        const Loaded got = load(std::string(name) + ".ilbm");
        ASSERT_EQ(got.code, 0) << name;
        const std::vector<uint32_t> want = reference(std::string(name) + ".ppm");
        ASSERT_EQ(got.pixels.size(), want.size()) << name;
        // For example, a HAM6 channel set to 10 is 10 x 17 = 0xAA here and may be 0xA3 in the
        // reference; under the mask both are 0xA0.
        const uint32_t bits = std::string(name) == "h6" ? 0xF0F0F0 : 0xFFFFFF;
        int differing = 0;
        for (size_t i = 0; i < want.size(); ++i)
            differing += (got.pixels[i] & bits) != (want[i] & bits);
        EXPECT_EQ(differing, 0) << name;
    }
    // Cut in its header, and in its body.
    const std::string all = bytes("h6.ilbm");
    // The FORM header takes 12 bytes and the chunk header 8, so 30 bytes end halfway through the
    // 20 data bytes of BMHD.
    write("head.ilbm", all.substr(0, 30));
    EXPECT_EQ(load("head.ilbm").code, KV_ERR_LOAD_PICTURE);
    write("body.ilbm", all.substr(0, all.size() - 40));
    const Loaded cut = load("body.ilbm");
    EXPECT_TRUE(cut.code == KV_ERR_LOAD_PICTURE || (cut.code == 0 && cut.width == 24)) << cut.code;
}

// A transparent pen becomes a key colour that no palette entry holds.
TEST_F(Pictures, ATransparentPenBecomesAFreeKeyColour) {
    // The palette already holds 0xA8A8A8 and the colour 15 above it, so the key expected below is
    // the next step, 0xA8A8A8 + 30.
    const std::vector<uint32_t> colours = {0x000000, 0xA8A8A8, 0xA8A8A8 + 15, 0xFF0000};
    // Four pixels in one row, each with its own x as pen. Masking 2 says that a pen is
    // transparent, and that pen is 3, the red one.
    write("t.ilbm", ilbm_of(
                        4, 1, 2, colours, 0, [](int x, int) { return x; }, 2, 3));
    const Loaded keyed = load("t.ilbm", false, 1);
    ASSERT_EQ(keyed.code, 0);
    EXPECT_EQ(keyed.transparent, 0xA8A8A8 + 30);
    EXPECT_EQ(keyed.pixels[3], uint32_t(0xA8A8A8 + 30));
    // The opaque neighbour keeps its colour and stays distinct from the key; otherwise it would
    // turn transparent as well.
    EXPECT_EQ(keyed.pixels[2], uint32_t(0xA8A8A8 + 15));
    // Without make_key the transparent pen is not replaced: pixel 3 shows its palette red and no
    // key is reported.
    const Loaded plain = load("t.ilbm");
    EXPECT_EQ(plain.transparent, -1);
    EXPECT_EQ(plain.pixels[3], 0xFF0000u);
}

TEST_F(Pictures, PngSavingReadsBackThroughNetpbm) {
    std::vector<uint8_t> argb;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            const uint32_t c = colour_at(x, y);
            // The save function takes four bytes per pixel in the order alpha, red, green, blue.
            // Alpha runs from 0 to 180 across a row, so a mix-up with a colour channel would be
            // noticed.
            argb.insert(argb.end(),
                        {uint8_t(x * 30), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    ASSERT_EQ(os_png_save(path("s.png").c_str(), argb.data(), 7, 6, 1), 0);
    ASSERT_EQ(
        shell("pngtopnm s.png > s.ppm 2>/dev/null && pngtopnm -alpha s.png > s.pgm 2>/dev/null"),
        0);
    const std::vector<uint32_t> rgb = reference("s.ppm");
    const std::vector<uint32_t> alpha = reference("s.pgm");
    ASSERT_EQ(rgb.size(), 42u);
    ASSERT_EQ(alpha.size(), 42u);
    // Index i is turned back into x = i % 7 and y = i / 7: 16 is x 2, y 2, with alpha 60. The
    // colours in column 0 must survive even though their alpha is 0.
    for (int i = 0; i < 42; ++i) {
        EXPECT_EQ(rgb[size_t(i)], colour_at(i % 7, i / 7)) << i;
        EXPECT_EQ(alpha[size_t(i)] & 0xFF, uint32_t((i % 7) * 30)) << i;
    }
    EXPECT_EQ(os_png_save("/nonexistent-dir/x.png", argb.data(), 7, 6, 0), KV_ERR_WRITE_FILE);
}

} // namespace
