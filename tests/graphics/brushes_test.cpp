// Brushes through scripts: creation and lookup errors, loading with its
// options, the transforms, the display-object worker, output selection and
// double buffering.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "layers/layers.h"
#include "pixel/pixel_format.h"
#include "platform/host/host_fs.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <filesystem>

namespace {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;
// These are codes rather than pixel counts. kCentre as a position puts an 8 x 8 brush on a 64 x 48
// display at (28, 20), kRight counts from the right edge (16 - 8 = 8 for an 8 wide cut), and
// kKeepAspect in place of one size derives it from the other.
constexpr double kCentre = -100000, kRight = -80000, kKeepAspect = 100000;

// The error code is dropped, so a failed lookup shows as nullptr and tests can use that to prove a
// brush is absent. Call it again after a command that may replace the brush instead of keeping the
// pointer.
kvBrush* brush_of(int32_t number) {
    kvBrush* b = nullptr;
    gfx_find_brush({number, nullptr}, &b, 0);
    return b;
}

class Brushes : public GraphicsTest {
  protected:
    // Files in the player's private temporary directory.
    static int temporary_files() {
        const char* dir = host_temp_dir();
        EXPECT_NE(dir, nullptr);
        int count = 0;
        // rfind with position 0 can match only at the start, so this is a prefix test: "tmp-1"
        // counts, "a-tmp-1" does not. Without a directory the expectation above has already
        // failed, and the count stays 0 instead of the iterator throwing.
        if (dir)
            for (const auto& entry : std::filesystem::directory_iterator(dir))
                count += entry.path().filename().string().rfind("tmp-", 0) == 0;
        return count;
    }
    std::string png(const std::string& name, int w, int h,
                    const std::function<uint32_t(int, int)>& c) {
        // The shell command uses bare names, so it depends on write_ppm, shell and path all
        // meaning the same directory, and the name must hold nothing the shell would split or
        // expand. pnmtopng has to be installed.
        write_ppm(name + ".ppm", w, h, c);
        EXPECT_EQ(shell("pnmtopng " + name + ".ppm > " + name + ".png 2>/dev/null"), 0);
        return path(name + ".png");
    }
    // Every pixel of the brush is the colour.
    int32_t off_pixels(int32_t number, uint32_t colour) {
        // The result is the number of pixels that differ, so 0 means a brush of one colour. The
        // brush must exist, since the pointer is used unchecked.
        kvBrush* b = brush_of(number);
        int32_t off = 0;
        for (int y = 0; y < b->height; ++y)
            for (int x = 0; x < b->width; ++x)
                off += bitmap_pixel(b->bitmap, x, y) != colour;
        return off;
    }
};

// The errors name what they lack, as a stopped script shows them.
TEST_F(Brushes, CreateAndFreeReportTheirErrors) {
    Script s({".display size 16 16"});
    const int zero = s.call("CreateBrush", {N(1), N(0), N(5)});
    const int missing = s.call("FreeBrush", {N(99)});
    // With nil for the number the new brush is known by a handle, kept in a script variable.
    // Freeing it twice therefore ends in the object error, not in the brush error that the unknown
    // number 99 gives.
    s.call("CreateBrush", {Nil(), N(4), N(4)}, "handle");
    const int freed = s.call("FreeBrush", {G("handle")});
    const int again = s.call("FreeBrush", {G("handle")});
    // Failing calls are noted under their line and the script runs on, so play still returns 0
    // here. The scripts with ExitOnError below behave differently.
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(zero), KV_ERR_SIZE_NOT_POSITIVE);
    EXPECT_EQ(error_at(missing), KV_ERR_BRUSH_NOT_FOUND);
    EXPECT_EQ(error_at(freed), 0);
    EXPECT_EQ(error_at(again), KV_ERR_OBJECT_NOT_FOUND);
    EXPECT_EQ(g_brush_list, nullptr);
    finish();
    // With ExitOnError on, the script stops with the message.
    Script stop({".display size 16 16"});
    stop.call("ExitOnError", {N(1)});
    stop.call("FreeBrush", {N(99)});
    play(stop, "-QUIET");
    EXPECT_EQ(finish(), "t.kvs:3: Could not find brush 99!\n");
    Script size({".display size 16 16"});
    size.call("ExitOnError", {N(1)});
    size.call("CreateBrush", {N(1), N(0), N(5)});
    play(size, "-QUIET");
    EXPECT_EQ(finish(), "t.kvs:3: Width/height values must be greater than 0!\n");
}

TEST_F(Brushes, LoadBrushCutsItsRectangleAndRefusesBadOptions) {
    const std::string halves =
        png("halves", 16, 8, [](int x, int) { return x < 8 ? kRed : kBlue; });
    Script s({".display size 16 16"});
    // The picture is red in columns 0 to 7 and blue in 8 to 15. Cutting 8 columns from x = 8 must
    // give only blue, so a cut that is off by one column would show up as red pixels or a wrong
    // width.
    const int cut =
        s.call("LoadBrush", {N(1), S(halves), T({{"x", N(8)}, {"width", N(8)}, {"height", N(8)}})});
    const int both = s.call(
        "LoadBrush", {N(2), S(halves), T({{"transparency", N(0xFF00FF)}, {"loadalpha", N(1)}})});
    // Column 16 is the first one past a picture 16 wide, which makes this the boundary case. A
    // negative coordinate has an error code of its own.
    const int outside = s.call("LoadBrush", {N(3), S(halves), T({{"x", N(16)}})});
    const int negative = s.call("LoadBrush", {N(3), S(halves), T({{"y", N(-1)}})});
    const int none = s.call("LoadBrush", {N(3), S(path("none.png"))});
    // The colour given is that of the left half, so a mask would appear if the argument were used.
    const int four = s.call("LoadBrush", {N(4), S(halves), N(0xFF0000), N(1)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(cut), 0);
    ASSERT_NE(brush_of(1), nullptr);
    EXPECT_EQ(brush_of(1)->width, 8);
    EXPECT_EQ(off_pixels(1, kBlue), 0);
    EXPECT_EQ(error_at(both), KV_ERR_MASK_AND_ALPHA);
    EXPECT_EQ(error_at(outside), KV_ERR_COORDINATES_RANGE);
    EXPECT_EQ(error_at(negative), KV_ERR_NEGATIVE_COORDINATES);
    EXPECT_EQ(error_at(none), KV_ERR_READ_FILE);
    // With four arguments the third and the fourth are ignored: no mask.
    EXPECT_EQ(error_at(four), 0);
    EXPECT_EQ(brush_of(4)->mask, nullptr);
}

// Pictures linked into the applet load by their name in any case (from
// memory, or through a temporary copy where the platform is not ready or
// always copies); a damaged one fails with 1044 and leaves no temporary
// file behind.
TEST_F(Brushes, LinkedPicturesLoadFromTheApplet) {
    const std::string halves =
        png("halves", 16, 8, [](int x, int) { return x < 8 ? kRed : kBlue; });
    // Twenty bytes hold the PNG signature, the header of the first chunk and the width. The file
    // still begins like a PNG but has no picture data.
    ASSERT_EQ(shell("head -c 20 halves.png > cut.png"), 0);
    const std::string cut = path("cut.png");
    Script s({".display size 16 16", ".link \"gfx/Halves.png\" \"" + halves + "\"",
              ".link \"gfx/cut.png\" \"" + cut + "\"",
              ".preload brush 1 \"gfx/halves.png\""});
    // The link, the preload and this call each spell the name in a different case. With x = 8 and
    // no width the blue right half remains.
    const int later = s.call("LoadBrush", {N(2), S("GFX/HALVES.PNG"), T({{"x", N(8)}})});
    const int damaged = s.call("LoadBrush", {N(3), S("gfx/cut.png")});
    const int bgpic = s.call("LoadBGPic", {N(2), S("gfx/halves.png")});
    ASSERT_EQ(play(s), 0);
    ASSERT_NE(brush_of(1), nullptr);
    EXPECT_EQ(brush_of(1)->width, 16);
    EXPECT_EQ(bitmap_pixel(brush_of(1)->bitmap, 15, 7), kBlue);
    EXPECT_EQ(error_at(later), 0);
    EXPECT_EQ(off_pixels(2, kBlue), 0);
    EXPECT_EQ(error_at(damaged), KV_ERR_LOAD_PICTURE);
    EXPECT_EQ(error_at(bgpic), 0);
    // This is counted before finish(), so a copy that only finish() would remove still fails the
    // test.
    EXPECT_EQ(temporary_files(), 0);
    finish();
    // A damaged preload stops the start; its temporary copy is gone too.
    EXPECT_EQ(play(Script({".display size 16 16", ".link \"gfx/cut.png\" \"" + cut + "\"",
                           ".preload brush 1 \"gfx/cut.png\""})),
              KV_ERR_LOAD_PICTURE);
    EXPECT_EQ(temporary_files(), 0);
}

TEST_F(Brushes, TransformsChangeTheBrushInPlace) {
    // The box is a white frame one pixel thick from (4, 4) to (11, 11) on black, closed at its
    // corners so that a fill cannot get out.
    const std::string box = png("box", 16, 16, [](int x, int y) {
        const bool edge = (x == 4 || x == 11) && y >= 4 && y <= 11;
        return edge || ((y == 4 || y == 11) && x >= 4 && x <= 11) ? 0xFFFFFFu : 0u;
    });
    // Each column carries its own number times 16, so a pixel tells which column it came from.
    // After the crop to the right 8 columns the first pixel must be 8 * 16 = 128.
    const std::string ramp = png("ramp", 16, 8, [](int x, int) { return uint32_t(x * 16); });
    Script s({".display size 16 16"});
    s.call("CreateBrush", {N(1), N(64), N(48)});
    // Half of 64 is 32, and keeping the aspect turns 48 into 24.
    const int scale = s.call("ScaleBrush", {N(1), S("50%"), N(kKeepAspect)});
    s.call("CreateBrush", {N(2), N(8), N(8)});
    // A new brush is black here, so tinting it with white at 128 lifts each channel from 0 to 127
    // (0x7F), just under half of 255.
    s.call("TintBrush", {N(2), N(0xFFFFFF), N(128)});
    s.call("LoadBrush", {N(3), S(box)});
    // White is the border that stops the fill and red the new colour. Starting at (8, 8), only the
    // 6 x 6 pixels inside the frame may change; the loop below also counts a damaged frame or a
    // leak to the outside.
    const int fill = s.call("FloodFill", {N(3), N(8), N(8), N(0xFFFFFF), N(kRed)});
    s.call("LoadBrush", {N(4), S(ramp)});
    const int crop = s.call("CropBrush", {N(4), N(kRight), N(0), N(8), N(8)});
    // If both sizes are to follow the aspect, neither gives a value to work from. This call and
    // the copy onto itself must fail without touching brush 1.
    const int both = s.call("ScaleBrush", {N(1), N(kKeepAspect), N(kKeepAspect)});
    const int same = s.call("CopyBrush", {N(1), N(1)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(scale), 0);
    EXPECT_EQ(brush_of(1)->width, 32);
    EXPECT_EQ(brush_of(1)->height, 24);
    EXPECT_EQ(off_pixels(2, 0x7F7F7F), 0);
    EXPECT_EQ(error_at(fill), 0);
    kvBrush* b3 = brush_of(3);
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x > 4 && x < 11 && y > 4 && y < 11;
            const bool edge = (x >= 4 && x <= 11 && y >= 4 && y <= 11) && !inside;
            wrong += bitmap_pixel(b3->bitmap, x, y) != (inside ? kRed : edge ? 0xFFFFFFu : 0u);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(error_at(crop), 0);
    EXPECT_EQ(brush_of(4)->width, 8);
    EXPECT_EQ(bitmap_pixel(brush_of(4)->bitmap, 0, 0), 8u * 16);
    EXPECT_EQ(error_at(both), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(same), KV_ERR_WRONG_USAGE);
    // Sizes no platform can allocate are out of memory, never a wrapped size.
    EXPECT_EQ(call("ScaleBrush", {N(1), N(2000000000), N(2000000000)}), KV_ERR_OUT_OF_MEMORY);
    // 70000 * 70000 is 4,900,000,000. In 32 bits that would wrap to 605,032,704, a size that could
    // look possible to allocate.
    EXPECT_EQ(call("CreateBrush", {N(5), N(70000), N(70000)}), KV_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(call("RotateBrush", {N(1), N(45), N(100000), N(100000)}), KV_ERR_OUT_OF_MEMORY);
    // A full turn must meet the same size check as 45 degrees, even though it leaves the direction
    // as it was.
    EXPECT_EQ(call("RotateBrush", {N(1), N(360), N(100000), N(100000)}), KV_ERR_OUT_OF_MEMORY);
    // The failed commands must leave the old image in place, still 32 wide from the first scaling.
    EXPECT_EQ(brush_of(1)->width, 32);
}

// The change commands keep bitmap, mask and alpha channel together.
TEST_F(Brushes, TheChangeCommandsActOnImageMaskAndAlpha) {
    // The table is indexed by row, then column, as the picture is laid out. Its eight colours are
    // all different, so a pixel that moves can be traced to its source.
    constexpr uint32_t kColours[2][4] = {{kRed, 0x00FF00, kBlue, 0xFFFFFF},
                                         {0x000000, 0x808080, 0x102030, 0xFFFF00}};
    const std::string quad = png("quad", 4, 2, [&](int x, int y) { return kColours[y][x]; });
    ASSERT_EQ(play(Script({".display size 16 16"})), 0);
    // Each step below starts by loading brush 1 again, so it does not depend on the changes before
    // it. The check is an EXPECT because the lambda returns a value, and ASSERT macros work only
    // in functions returning void.
    auto load = [&](std::vector<std::pair<std::string, Arg>> options) {
        EXPECT_EQ(call("LoadBrush", {N(1), S(quad), T(std::move(options))}), 0);
        return brush_of(1);
    };
    auto pixel = [](int x, int y) { return bitmap_pixel(brush_of(1)->bitmap, x, y); };
    // The leftmost pixel sits in the highest bit: x = 2 is read from byte 0 with a shift of 5. A 1
    // is a visible pixel and a 0 a transparent one. The brush must have a mask.
    auto mask_bit = [](int x, int y) {
        const kvMask* m = brush_of(1)->mask;
        return (m->planes[0][y * m->bytes_per_row + x / 8] >> (7 - x % 8)) & 1;
    };
    const std::pair<std::string, Arg> red_key = {"transparency", N(kRed)};

    load({red_key});
    // A last argument of 1 mirrors left to right, so white from (3, 0) comes to (0, 0). The
    // transparent bit of the red pixel has to travel with it to (3, 0).
    ASSERT_EQ(call("FlipBrush", {N(1), N(1)}), 0);
    EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(3, 1), 0u);
    EXPECT_EQ(mask_bit(3, 0), 0);
    EXPECT_EQ(mask_bit(0, 0), 1);
    load({});
    // A last argument of 0 swaps the rows: the black that was at (0, 1) and the red at (0, 0)
    // change places.
    ASSERT_EQ(call("FlipBrush", {N(1), N(0)}), 0);
    EXPECT_EQ(pixel(0, 0), 0u);
    EXPECT_EQ(pixel(0, 1), kRed);

    load({});
    ASSERT_EQ(call("RotateBrush", {N(1), N(180)}), 0);
    ASSERT_EQ(brush_of(1)->width, 4);
    ASSERT_EQ(brush_of(1)->height, 4);
    // The picture was loaded without a mask. The rotation has to add one, because some output
    // pixels have no source pixel.
    ASSERT_NE(brush_of(1)->mask, nullptr);
    // The output is 4 x 4 (the rounding of the rotated half sizes); the
    // kernel maps output (i, l) onto source (4 - i, 3 - l), so six source
    // pixels land and the rest stays transparent.
    EXPECT_EQ(pixel(1, 3), 0xFFFFFFu);
    EXPECT_EQ(pixel(3, 2), 0x808080u);
    // By that mapping output columns 1 to 3 and rows 2 and 3 fall inside the 4 x 2 source, which
    // gives 3 * 2 = 6 visible pixels.
    int set = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            set += mask_bit(x, y);
    EXPECT_EQ(set, 6);

    load({});
    ASSERT_EQ(call("InvertBrush", {N(1)}), 0);
    EXPECT_EQ(pixel(0, 0), 0x00FFFFu);
    // Each channel becomes 255 minus itself: 0x10, 0x20, 0x30 turn into 0xEF, 0xDF, 0xCF.
    EXPECT_EQ(pixel(2, 1), 0xEFDFCFu);

    load({});
    ASSERT_EQ(call("BrushToGray", {N(1)}), 0);
    for (int x = 0; x < 4; ++x) {
        const uint32_t p = pixel(x, 0);
        // The weights of the gray conversion are left open; only equal channels are required.
        // Since p >> 16 is not masked, the comparison also demands that the top byte is 0.
        EXPECT_TRUE(p >> 16 == (p >> 8 & 0xFF) && p >> 16 == (p & 0xFF)) << std::hex << p;
    }
    EXPECT_EQ(pixel(3, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(0, 1), 0u);

    // Brush 2 goes over the part both have; level 255 gives brush 2.
    load({});
    ASSERT_EQ(call("CreateBrush", {N(2), N(2), N(1), N(0xABCDEF)}), 0);
    ASSERT_EQ(call("MixBrush", {N(1), N(2), N(255)}), 0);
    EXPECT_EQ(pixel(0, 0), 0xABCDEFu);
    EXPECT_EQ(pixel(1, 0), 0xABCDEFu);
    EXPECT_EQ(pixel(2, 0), kBlue);
    EXPECT_EQ(pixel(0, 1), 0u);

    // Pairs from index 0 up to a nil or -1; a pair without its new colour
    // is wrong usage; no pair at all needs no brush.
    load({});
    ASSERT_EQ(call("ReplaceColors", {N(1), A({N(kRed), N(0x010203), N(kBlue), N(kRed), N(-1),
                                              N(0xFFFFFF), N(0)})}),
              0);
    EXPECT_EQ(pixel(0, 0), 0x010203u);
    // Blue has become red and stays red although the first pair replaces red. The white pair
    // stands behind the -1, so it is not reached and (3, 0) keeps its colour.
    EXPECT_EQ(pixel(2, 0), kRed);
    EXPECT_EQ(pixel(3, 0), 0xFFFFFFu);
    EXPECT_EQ(call("ReplaceColors", {N(1), A({N(kRed)})}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("ReplaceColors", {N(99), A({})}), 0);

    // Masks: made from a colour, inverted, deleted.
    load({});
    EXPECT_EQ(call("InvertMask", {N(1)}), KV_ERR_WRONG_USAGE);
    ASSERT_EQ(call("SetBrushTransparency", {N(1), N(kBlue)}), 0);
    EXPECT_EQ(brush_of(1)->transparent, int32_t(kBlue));
    EXPECT_EQ(mask_bit(2, 0), 0);
    EXPECT_EQ(mask_bit(1, 0), 1);
    ASSERT_EQ(call("InvertMask", {N(1)}), 0);
    EXPECT_EQ(mask_bit(2, 0), 1);
    EXPECT_EQ(mask_bit(1, 0), 0);
    // -1 is not a colour but the request for no transparency. The mask and the remembered colour
    // have to go together, as they do for DeleteMask below.
    ASSERT_EQ(call("SetBrushTransparency", {N(1), N(-1)}), 0);
    EXPECT_EQ(brush_of(1)->mask, nullptr);
    EXPECT_EQ(brush_of(1)->transparent, -1);
    load({red_key});
    ASSERT_EQ(call("DeleteMask", {N(1)}), 0);
    EXPECT_EQ(brush_of(1)->mask, nullptr);
    EXPECT_EQ(brush_of(1)->transparent, -1);

    // The alpha channel: inverted, deleted.
    load({});
    EXPECT_EQ(call("InvertAlphaChannel", {N(1)}), KV_ERR_WRONG_USAGE);
    load({{"globalalpha", N(128)}});
    ASSERT_NE(brush_of(1)->alpha, nullptr);
    ASSERT_EQ(call("InvertAlphaChannel", {N(1)}), 0);
    // Inverting takes the value from 255, so 128 becomes 127.
    EXPECT_EQ(brush_of(1)->alpha->planes[0][0], 127);
    ASSERT_EQ(call("DeleteAlphaChannel", {N(1)}), 0);
    EXPECT_EQ(brush_of(1)->alpha, nullptr);
    EXPECT_EQ(pixel(0, 0), kRed);
}

// The colour kernels see each format's colour bits, never its alpha byte.
class BrushFormats : public Brushes, public ::testing::WithParamInterface<int32_t> {
  protected:
    void SetUp() override {
        Brushes::SetUp();
        // The format is chosen before the test body plays its script, so the brushes made there
        // already use it.
        use_screen_format(GetParam());
    }
};

TEST_P(BrushFormats, InvertFloodFillAndGrayChangeOnlyTheColour) {
    Script s({".display size 16 16"});
    s.call("CreateBrush", {N(1), N(4), N(4), N(kRed)});
    s.call("InvertBrush", {N(1)});
    s.call("CreateBrush", {N(2), N(4), N(4), N(0x102030)});
    // White does not occur in this brush, so nothing stops the fill and all 16 pixels turn blue.
    s.call("FloodFill", {N(2), N(1), N(1), N(0xFFFFFF), N(kBlue)});
    s.call("CreateBrush", {N(3), N(4), N(4), N(kRed)});
    s.call("BrushToGray", {N(3)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(off_pixels(1, 0x00FFFF), 0);
    EXPECT_EQ(off_pixels(2, kBlue), 0);
    // The first pixel serves as the reference for the others, which avoids fixing the exact gray.
    // The last check rules out a result that is merely black.
    const uint32_t gray = bitmap_pixel(brush_of(3)->bitmap, 0, 0);
    EXPECT_EQ(off_pixels(3, gray), 0);
    EXPECT_EQ(gray >> 16, gray & 0xFF);
    EXPECT_NE(gray, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, BrushFormats,
                         ::testing::Values(PIX_FMT_ARGB32, PIX_FMT_BGRA32, PIX_FMT_RGBA32,
                                           PIX_FMT_RGB24),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique, so the number of the format is
                             // used.
                             return "format" + std::to_string(info.param);
                         });

TEST_F(Brushes, DisplayBrushPlacesClipsAndBlends) {
    const std::string red = png("red", 8, 8, [](int, int) { return kRed; });
    Script s({".display size 64 48", ".display background $102030"});
    s.call("CreateBrush", {N(1), N(8), N(8), N(kRed)});
    const int shown = s.call("DisplayBrush", {N(1), N(kCentre), N(kCentre)});
    s.call("LoadBrush", {N(2), S(red), T({{"globalalpha", N(128)}})});
    s.call("DisplayBrush", {N(2), N(0), N(0)});
    s.call("DisplayBrushPart", {N(1), N(4), N(4), N(50), N(30), N(8), N(8)});
    const int beyond = s.call("DisplayBrushPart", {N(1), N(8), N(0), N(0), N(0), N(2), N(2)});
    const int negative = s.call("DisplayBrushPart", {N(1), N(-1), N(0), N(0), N(0), N(2), N(2)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(shown), 0);
    int wrong = 0;
    // The ranges leave out the blended brush in the top left 8 x 8 pixels and the part drawn from
    // x = 50. What remains is background with the centred brush at x 28 to 35 and y 20 to 27.
    for (int y = 8; y < 48; ++y)
        for (int x = 8; x < 48; ++x) {
            const bool inside = x >= 28 && x < 36 && y >= 20 && y < 28;
            wrong += window_pixel(x, y) != (inside ? kRed : 0x102030u);
        }
    EXPECT_EQ(wrong, 0);
    // At 128 each channel lies half way between brush and background, rounded down: red from 255
    // and 16 gives 135 (0x87), green from 0 and 32 gives 16, blue from 0 and 48 gives 24.
    EXPECT_EQ(window_pixel(3, 3), 0x871018u);
    // The part from (4, 4) has only 4 x 4 pixels left.
    EXPECT_EQ(window_pixel(53, 33), kRed);
    EXPECT_EQ(window_pixel(54, 34), 0x102030u);
    // x = 8 is the first column past a brush 8 wide, so there is nothing left to draw, and that is
    // an error instead of an empty blit.
    EXPECT_EQ(error_at(beyond), KV_ERR_COORDINATES_RANGE);
    EXPECT_EQ(error_at(negative), KV_ERR_NEGATIVE_COORDINATES);
    // The argument checks raise their codes whatever ExitOnError says.
    EXPECT_EQ(call("DisplayBrush", {N(1), N(0), N(0), N(5)}), KV_ERR_TABLE_ARGUMENT);
    EXPECT_EQ(call("DisplayBrush", {N(1), N(0), N(0), T({{"rotate", S("x")}})}),
              KV_ERR_NUMBER_FIELD);
    EXPECT_STREQ(g_error_text_arg, "rotate");
}

// ConvertToBrush copies the image of every kind of object into a new
// brush; GetBrushLink takes the same arguments in another order.
TEST_F(Brushes, ConvertToBrushCopiesEveryKindOfObject) {
    constexpr double kBGPic = 1, kBrush = 3, kAnim = 4, kTextObject = 8, kLayer = 22, kSprite = 32;
    Script s({".display size 32 32"});
    s.call("CreateBGPic", {N(2), N(6), N(5), N(0x00FF00)});
    s.call("CreateBrush", {N(1), N(8), N(4), N(kRed)});
    // Brush 1 is 8 x 4 and gives two frames of 4 x 4. That is why frame 2 converts below and frame
    // 3 is out of range.
    s.call("CreateAnim", {N(1), N(1), N(4), N(4), N(2), N(2)});
    s.call("CreateSprite", {N(3), N(kBrush), N(1)});
    s.call("CreateTextObject", {N(4), S("Hi")});
    ASSERT_EQ(play(s), 0);
    // The size of the text depends on its font, so it is read from the object. This must happen
    // before the table is built, since the table copies the width and height.
    kvTextObject* text = nullptr;
    ASSERT_EQ(text_find_object({4, nullptr}, &text, 0), 0);
    // The arguments are the kind, the number of the source, the number of the new brush and, for
    // an anim, the frame. The size counts only where the code is 0. Brush 1 onto itself is
    // refused, and so are a layer while layers are off and the kind 5.
    const struct {
        std::vector<Arg> args;
        int32_t code, width = 0, height = 0;
    } cases[] = {
        {{N(kBGPic), N(2), N(10)}, 0, 6, 5},
        {{N(kBrush), N(1), N(11)}, 0, 8, 4},
        {{N(kBrush), N(1), N(1)}, KV_ERR_WRONG_USAGE},
        {{N(kAnim), N(1), N(12), N(2)}, 0, 4, 4},
        {{N(kAnim), N(1), N(13), N(3)}, KV_ERR_ANIM_FRAME_RANGE},
        {{N(kSprite), N(3), N(14)}, 0, 8, 4},
        {{N(kTextObject), N(4), N(15)}, 0, text->width, text->height},
        {{N(kTextObject), N(9), N(16)}, KV_ERR_TEXT_OBJECT_NOT_FOUND},
        {{N(kLayer), N(1), N(17)}, KV_ERR_LAYERS_REQUIRED},
        {{N(5), N(1), N(18)}, KV_ERR_WRONG_USAGE},
    };
    for (const auto& c : cases) {
        const int32_t number = int32_t(c.args[2].number);
        SCOPED_TRACE(number);
        ASSERT_EQ(call("ConvertToBrush", c.args), c.code);
        if (c.code) continue;
        ASSERT_NE(brush_of(number), nullptr);
        EXPECT_EQ(brush_of(number)->width, c.width);
        EXPECT_EQ(brush_of(number)->height, c.height);
    }
    // Number 1 is missing from this list because that brush exists anyway; its unchanged width is
    // checked instead.
    for (int32_t refused : {13, 16, 17, 18})
        EXPECT_EQ(brush_of(refused), nullptr) << refused;
    EXPECT_EQ(brush_of(1)->width, 8);
    EXPECT_EQ(bitmap_pixel(brush_of(10)->bitmap, 5, 4), 0x00FF00u);
    EXPECT_EQ(bitmap_pixel(brush_of(12)->bitmap, 3, 3), kRed);
    // A text object's brush has the text's own mask or alpha channel, and
    // is a copy: the text object keeps its image.
    kvBrush* from_text = brush_of(15);
    EXPECT_EQ(from_text->transparent, -1);
    EXPECT_TRUE(from_text->mask || from_text->alpha);
    EXPECT_NE(from_text->bitmap, text->bitmap);
    ASSERT_EQ(call("GetBrushLink", {N(19), N(kTextObject), N(4)}), 0);
    ASSERT_NE(brush_of(19), nullptr);
    EXPECT_EQ(brush_of(19)->width, text->width);
    ASSERT_EQ(call("GetBrushLink", {Nil(), N(kBGPic), N(2)}), 0);
    EXPECT_NE(handle(1), nullptr);
}

// A pixel made invisible in the mask shows the background; a brush
// selection pauses double buffering.
TEST_F(Brushes, SelectionAndDoubleBuffering) {
    Script s({".display size 16 16", ".display background $0000FF"});
    s.call("CreateBrush", {N(1), N(8), N(8), N(kRed)});
    s.call("CreateBrush", {N(2), N(1), N(1)});
    s.call("SelectMask", {N(1)});
    // In this mode a drawn plain brush clears the bits it covers. The 1 x 1 brush at (2, 2) thus
    // makes exactly one pixel of brush 1 transparent.
    s.call("SetMaskMode", {N(1)});
    s.call("DisplayBrush", {N(2), N(2), N(2)});
    const int end = s.call("EndSelect");
    s.call("DisplayBrush", {N(1), N(0), N(0)});
    const int first = s.call("BeginDoubleBuffer");
    const int twice = s.call("BeginDoubleBuffer");
    s.call("SelectBrush", {N(1)});
    // While the brush is selected Flip acts as if double buffering were off. After EndSelect the
    // same command works again, without another BeginDoubleBuffer.
    const int paused = s.call("Flip");
    const int modify = s.call("TintBrush", {N(1), N(0), N(10)});
    s.call("EndSelect");
    s.call("DisplayBrush", {N(1), N(8), N(8)});
    const int flipped = s.call("Flip");
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(end), 0);
    // The display bitmap still holds what was drawn before double buffering began, although the
    // window already shows the flipped back bitmap. EndDoubleBuffer is what brings the two
    // together, as the check at (9, 9) after it shows.
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 2, 2), kBlue);
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 3, 3), kRed);
    EXPECT_EQ(error_at(first), 0);
    EXPECT_EQ(error_at(twice), KV_ERR_END_DOUBLE_BUFFER_FIRST);
    EXPECT_EQ(error_at(paused), KV_ERR_DOUBLE_BUFFER_NOT_ACTIVE);
    EXPECT_EQ(error_at(modify), KV_ERR_MODIFY_SELECTED_BRUSH);
    EXPECT_EQ(error_at(flipped), 0);
    // The window shows the flipped back bitmap: black with the brush.
    EXPECT_EQ(window_pixel(0, 0), 0u);
    EXPECT_EQ(window_pixel(9, 9), kRed);
    EXPECT_EQ(call("EndDoubleBuffer"), 0);
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 9, 9), kRed);
    EXPECT_EQ(call("EndDoubleBuffer"), KV_ERR_DOUBLE_BUFFER_NOT_ACTIVE);
    // Drawing into the alpha channel of a brush with a mask: the channel
    // replaces the mask.
    ASSERT_EQ(call("SetBrushTransparency", {N(1), N(0)}), 0);
    // Colour 0 is black, a real colour, so a mask is made even from this value; -1 would have
    // removed it.
    ASSERT_NE(brush_of(1)->mask, nullptr);
    ASSERT_EQ(call("SelectAlphaChannel", {N(1)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(2), N(0), N(0)}), 0);
    ASSERT_EQ(call("EndSelect"), 0);
    EXPECT_EQ(brush_of(1)->mask, nullptr);
    EXPECT_NE(brush_of(1)->alpha, nullptr);
}

// A display that changed its size under double buffering: Flip and
// EndDoubleBuffer copy only what both sizes hold.
TEST_F(Brushes, DoubleBuffersOutlastASizeChange) {
    // One size is smaller and one larger than the 32 x 32 back bitmap, so both the display and the
    // back bitmap are once the smaller side of the copy. The brush of 40 also reaches past the
    // back bitmap.
    for (const int32_t size : {16, 48}) {
        SCOPED_TRACE(size);
        Script s({".display size 32 32", ".display background $0000FF"});
        s.call("BeginDoubleBuffer");
        s.call("CreateBrush", {N(1), N(40), N(40), N(kRed)});
        s.call("DisplayBrush", {N(1), N(0), N(0)});
        const int resized = s.call("ChangeDisplaySize", {N(size), N(size)});
        const int flipped = s.call("Flip");
        const int ended = s.call("EndDoubleBuffer");
        ASSERT_EQ(play(s), 0);
        EXPECT_EQ(error_at(resized), 0);
        EXPECT_EQ(error_at(flipped), 0);
        EXPECT_EQ(error_at(ended), 0);
        EXPECT_EQ(g_output_state.double_buffering, 0);
        EXPECT_EQ(g_output_state.display_bgpic->unscaled_width, size);
        // Each round starts its own script, so the running one has to be ended before the next
        // play.
        finish();
    }
}

// With layers on, DisplayBrush adds a brush layer on top and draws the
// brush itself; with a size option the layers engine builds and shows it.
TEST_F(Brushes, WithLayersTheWorkerAddsALayer) {
    Script s({".display size 16 16"});
    s.call("CreateBrush", {N(1), N(4), N(4), N(kRed)});
    ASSERT_EQ(play(s, "-LAYERSCALE"), 0);
    ASSERT_EQ(g_output_state.layers_enabled, 1);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(2), N(3)}), 0);
    ASSERT_EQ(layer_count(g_current_bgpic), 1);
    const kvLayer* l = layer_get_nth(g_current_bgpic, 1);
    EXPECT_EQ(l->kind, KV_LAYER_BRUSH);
    EXPECT_EQ(l->drawn.number, 1);
    EXPECT_EQ(l->original->x, 2);
    EXPECT_EQ(l->original->width, 4);
    EXPECT_EQ(window_pixel(2, 3), kRed);
    // Six columns from x = 10 end at 15, the last column of the display. At its own width of 4 the
    // brush would end at 13, so the red pixel at (15, 2) proves that the scaled image was drawn.
    ASSERT_EQ(call("DisplayBrush", {N(1), N(10), N(0), T({{"width", N(6)}})}), 0);
    ASSERT_EQ(layer_count(g_current_bgpic), 2);
    const kvLayer* top = layer_get_nth(g_current_bgpic, 2);
    EXPECT_EQ(top->options.width, 6);
    EXPECT_EQ(top->transformed->drawn_width, 6);
    EXPECT_EQ(window_pixel(15, 2), kRed);
    // Double buffering is refused as long as layers are on, so this check belongs to the script
    // started with the layer switch.
    EXPECT_EQ(call("BeginDoubleBuffer"), KV_ERR_LAYERS_MUST_BE_OFF);
}

} // namespace
