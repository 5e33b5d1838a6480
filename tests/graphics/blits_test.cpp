// The output blitters in the pixel formats of the screen: masked and alpha
// blits into the display, the mask modes into a selected mask, the alpha
// intensity into a selected alpha channel, displayed sprites kept on top,
// and clipping to a shaped clip region and to the real bitmap.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "pixel/pixel_format.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_display.h"
#include "platform/host/host_video.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

#include <string>

namespace {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kKey = 0xFF00FF;

kvBrush* brush_of(int32_t number) {
    kvBrush* b = nullptr;
    gfx_find_brush({number, nullptr}, &b, 0);
    return b;
}

std::string mask_bits(const kvMask* mask, int width) {
    std::string bits;
    for (int x = 0; x < width; ++x)
        bits += mask && (mask->planes[0][x >> 3] & (0x80 >> (x & 7))) ? '1' : '0';
    return bits;
}

class Blits : public GraphicsTest, public ::testing::WithParamInterface<int32_t> {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        use_screen_format(GetParam());
    }
    // The colour a pixel of the format shows for 0xRRGGBB.
    uint32_t shown(uint32_t rgb) const {
        return GetParam() == PIX_FMT_RGB16 ? rgb & 0xF8FCF8 : rgb;
    }
    // A picture file made with netpbm: a PPM converted to PNG.
    std::string png(const std::string& name, int w, int h,
                    const std::function<uint32_t(int, int)>& c) {
        write_ppm(name + ".ppm", w, h, c);
        EXPECT_EQ(shell("pnmtopng " + name + ".ppm > " + name + ".png 2>/dev/null"), 0);
        return path(name + ".png");
    }
};

TEST_P(Blits, AMaskedBrushShowsExactlyItsSetPixels) {
    const std::string file =
        png("checker", 4, 4, [](int x, int y) { return (x + y) % 2 ? kKey : kRed; });
    Script s({".display size 16 16", ".display background $0000FF"});
    s.call("LoadBrush", {N(1), S(file), N(kKey)});
    const int shown_at = s.call("DisplayBrush", {N(1), N(4), N(4)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(shown_at), 0);
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
            const uint32_t expected = inside && (x + y) % 2 == 0 ? kRed : kBlue;
            wrong += window_pixel(x, y) != shown(expected);
        }
    EXPECT_EQ(wrong, 0);
}

TEST_P(Blits, WhiteAtAlpha128OverBlackBlendsHalfWay) {
    const std::string file = png("white", 4, 4, [](int, int) { return 0xFFFFFFu; });
    Script s({".display size 8 8", ".display background $000000"});
    s.call("LoadBrush", {N(1), S(file), T({{"globalalpha", N(128)}})});
    s.call("DisplayBrush", {N(1), N(0), N(0)});
    ASSERT_EQ(play(s), 0);
    if (GetParam() == PIX_FMT_RGB16) {
        kvBitmapLock lock;
        ASSERT_TRUE(os_bitmap_lock(g_display_bitmap, &lock));
        EXPECT_EQ(pix_load16(lock.base), 0x7BEFu);
        os_bitmap_unlock(&lock);
        EXPECT_EQ(window_pixel(2, 2), 0x787C78u);
    } else {
        EXPECT_EQ(window_pixel(2, 2), 0x7F7F7Fu);
    }
    EXPECT_EQ(window_pixel(5, 5), 0u);
}

// A sprite on the display stays on top of a brush drawn under it; the
// display bitmap holds the brush alone.
TEST_P(Blits, DisplayedSpritesStayOnTop) {
    Script s({".display size 16 16", ".display background $000000"});
    s.call("CreateBrush", {N(1), N(8), N(8), N(kRed)});
    ASSERT_EQ(play(s), 0);
    kvBitmap* frame = os_bitmap_alloc(4, 4);
    os_bitmap_fill_rect(frame, 0, 0, 4, 4, 0x00FF00);
    kvSprite sprite = {};
    sprite.frames = 1;
    sprite.bitmaps = &frame;
    auto* instance = static_cast<kvSpriteInstance*>(os_alloc(sizeof(kvSpriteInstance), 1));
    instance->x = instance->y = 2;
    instance->width = instance->height = 4;
    instance->frame = 1;
    instance->sprite = &sprite;
    g_current_bgpic->sprites = instance;
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    EXPECT_EQ(window_pixel(3, 3), shown(0x00FF00));
    EXPECT_EQ(window_pixel(7, 7), shown(kRed));
    EXPECT_EQ(window_pixel(9, 9), 0u);
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 3, 3), shown(kRed));
    g_current_bgpic->sprites = nullptr;
    os_free(instance);
    os_bitmap_free(frame);
}

// With a shaped clip region a brush lands only where the shape is set; a
// region larger than the display never writes outside it.
TEST_P(Blits, ClipRegionsCutByTheirShapeAndTheBitmap) {
    Script s({".display size 16 16", ".display background $000000"});
    s.call("CreateBrush", {N(1), N(64), N(64), N(kRed)});
    ASSERT_EQ(play(s), 0);
    kvMask* shape = os_mask_alloc(nullptr, 8, 8, 1);
    for (int y = 0; y < 8; ++y)
        shape->planes[0][int64_t(y) * shape->bytes_per_row] = 0xF0; // the left half
    kvClipRegion clip = {};
    clip.x = 4;
    clip.y = 4;
    clip.width = 8;
    clip.height = 8;
    clip.shape = shape;
    g_current_bgpic->clip = &clip;
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    EXPECT_EQ(window_pixel(5, 5), shown(kRed));
    EXPECT_EQ(window_pixel(9, 5), 0u);
    EXPECT_EQ(window_pixel(2, 2), 0u);
    clip = {nullptr, {}, -50, -50, 5000, 5000, nullptr};
    ASSERT_EQ(call("DisplayBrush", {N(1), N(-20), N(-20)}), 0);
    EXPECT_EQ(window_pixel(15, 15), shown(kRed));
    g_current_bgpic->clip = nullptr;
    os_mask_free(shape);
}

INSTANTIATE_TEST_SUITE_P(Formats, Blits,
                         ::testing::Values(PIX_FMT_ARGB32, PIX_FMT_RGB24, PIX_FMT_RGB16),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "format" + std::to_string(info.param);
                         });

using SelectedOutputs = GraphicsTest;

// The six mask modes into a selected mask (bits 1100) against a masked
// source (1010), an alpha source (alpha 255, 0, 255, 0) and a plain one.
TEST_F(SelectedOutputs, MaskModesCombineEachSourceKind) {
    write_ppm("target.ppm", 4, 1, [](int x, int) { return x < 2 ? kRed : kKey; });
    write_ppm("source.ppm", 4, 1, [](int x, int) { return x % 2 ? kKey : kBlue; });
    write_pgm("alpha.pgm", 4, 1, [](int x, int) { return uint8_t(x % 2 ? 0 : 255); });
    ASSERT_EQ(shell("pnmtopng target.ppm > target.png && pnmtopng source.ppm > source.png && "
                    "pnmtopng -force -alpha=alpha.pgm source.ppm > alpha.png 2>/dev/null"),
              0);
    Script s({".display size 8 8"});
    const int loads[] = {
        s.call("LoadBrush", {N(2), S(path("source.png")), N(kKey)}),
        s.call("LoadBrush", {N(3), S(path("alpha.png")), T({{"loadalpha", N(1)}})}),
        s.call("CreateBrush", {N(4), N(4), N(1), N(kBlue)})};
    ASSERT_EQ(play(s), 0);
    for (int line : loads)
        ASSERT_EQ(error_at(line), 0) << line;
    const char* expected[3][6] = {{"1110", "0100", "1010", "0110", "1000", "1110"},
                                  {"1010", "0101", "1010", "0110", "1000", "1110"},
                                  {"1111", "0000", "1111", "0011", "1100", "1111"}};
    for (int source = 0; source < 3; ++source)
        for (int mode = 0; mode < 6; ++mode) {
            ASSERT_EQ(call("LoadBrush", {N(1), S(path("target.png")), N(kKey)}), 0);
            ASSERT_EQ(call("SelectMask", {N(1)}), 0);
            ASSERT_EQ(call("SetMaskMode", {N(mode)}), 0);
            ASSERT_EQ(call("DisplayBrush", {N(2 + source), N(0), N(0)}), 0);
            ASSERT_EQ(call("EndSelect"), 0);
            EXPECT_EQ(mask_bits(brush_of(1)->mask, 4), expected[source][mode])
                << "source " << source << " mode " << mode;
        }
}

// SetAlphaIntensity(#VANILLACOPY) into a selected alpha channel: a masked
// and a plain brush leave it, a brush with alpha copies its values.
TEST_F(SelectedOutputs, VanillaCopyIntoAnAlphaChannel) {
    write_ppm("c.ppm", 4, 1, [](int x, int) { return x % 2 ? kKey : kBlue; });
    write_pgm("a.pgm", 4, 1, [](int x, int) { return uint8_t(60 * x); });
    ASSERT_EQ(
        shell("pnmtopng c.ppm > c.png && pnmtopng -force -alpha=a.pgm c.ppm > a.png 2>/dev/null"),
        0);
    Script s({".display size 8 8"});
    s.call("CreateBrush", {N(1), N(4), N(1)});
    s.call("LoadBrush", {N(2), S(path("c.png")), N(kKey)});
    s.call("CreateBrush", {N(3), N(4), N(1), N(kRed)});
    s.call("LoadBrush", {N(4), S(path("a.png")), T({{"loadalpha", N(1)}})});
    s.call("SelectAlphaChannel", {N(1)});
    s.call("SetAlphaIntensity", {N(-1)});
    s.call("DisplayBrush", {N(2), N(0), N(0)});
    s.call("DisplayBrush", {N(3), N(0), N(0)});
    ASSERT_EQ(play(s), 0);
    const kvAlphaPlane* alpha = brush_of(1)->alpha;
    ASSERT_NE(alpha, nullptr);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(alpha->planes[0][x], 255) << x;
    ASSERT_EQ(call("DisplayBrush", {N(4), N(0), N(0)}), 0);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(alpha->planes[0][x], 60 * x) << x;
    EXPECT_EQ(call("SetAlphaIntensity", {N(256)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("SetAlphaIntensity", {S("50%")}), 0);
}

} // namespace
