// Anims through applets: IFF ANIMs of the test tree's writer and GIFs made
// by ImageMagick loaded into memory or kept on disk, anims cut out of a
// brush, frames into brushes, frames shown, synchronous and asynchronous
// playback (also partly off the display, over the saved background), and
// the asynchronous drawing commands.
#include "tests/graphics/graphics_fixture.h"

#include "graphics/anim/anim.h"
#include "graphics/async_draw.h"
#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_anim.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "tests/platform/anim/anim_writer.h"
#include "tests/platform/anim/gif_maker.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

#if KV_MORPHOS
// Only the GIF test reads this flag: where it is false, LoadAnim must refuse the GIF with
// KV_ERR_LOAD_ANIMATION and the test stops there; where it is true, all three frames are compared
// with their source pictures.
constexpr bool kFirstProgram = false;
#else
constexpr bool kFirstProgram = true;
#endif

// Has to stay equal to the ".display background $0000FF" directive in the scripts, because the
// playback test that runs partly off the display expects this colour wherever no opaque frame
// pixel lies.
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kKey = 0xFF00FF; // pen 0 of the test anims: the transparent colour

// Four 16 x 8 frames of 8 pens: frame f has a vertical bar of pen f + 1 at
// x = 4f .. 4f + 3 on pen 0, and pen 7 in its top left corner.
kvTestAnim bars() {
    kvTestAnim a;
    a.width = 16;
    a.height = 8;
    a.planes = 3;
    // Three planes give pens 0 to 7, so the palette needs exactly eight entries. Pen f + 1 reaches
    // 4 at most and the corner uses pen 7, so each pen drawn has an entry.
    a.palette = {kKey, 0xFF0000, 0x00FF00, 0xFFFF00, 0x00FFFF, 0x808080, 0x404040, 0xFFFFFF};
    for (int32_t f = 0; f < 4; ++f) {
        std::vector<uint8_t> pens(16 * 8, 0);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 4 * f; x < 4 * f + 4; ++x)
                pens[size_t(y) * 16 + x] = uint8_t(f + 1);
        // Set after the bar loop because frame 0 has its bar at x = 0 .. 3 and would otherwise
        // paint over the corner. The corner is white in each frame, also where the bar passes
        // through it.
        pens[0] = 7;
        a.frames.push_back(pens);
    }
    return a;
}

uint32_t bar_colour(const kvTestAnim& a, int32_t frame, int32_t x, int32_t y) {
    // The frame index here counts from 0 while the commands count from 1, so DisplayAnimFrame with
    // 3 is checked against frame 2. Example: frame 1 at (4, 7) reads pen 7 * 16 + 4 = 116, which
    // lies in the bar of x = 4 .. 7, so it is pen 2 and the colour 0x00FF00.
    return a.palette[a.frames[size_t(frame)][size_t(y) * a.width + x]];
}

kvAnim* anim_of(int32_t number) {
    kvAnim* a = nullptr;
    // The result code is dropped and the pointer starts as null, so a number that names no anim
    // comes back as null. Tests use that to prove that a refused call left nothing behind, and
    // check for null before they look into an anim that should exist.
    gfx_find_anim({number, nullptr}, &a, 0);
    return a;
}

kvBrush* brush_of(int32_t number) {
    kvBrush* b = nullptr;
    gfx_find_brush({number, nullptr}, &b, 0);
    return b;
}

int32_t anim_count() {
    int32_t n = 0;
    // Walks the global list instead of looking up numbers, so it also counts anims that were made
    // without a number chosen by the test, such as those of PlayAnimDisk.
    for (kvAnim* a = g_anim_list; a; a = a->next)
        ++n;
    return n;
}

class Anims : public GraphicsTest {
  protected:
    std::string write_anim(const std::string& name, const kvTestAnim& a) {
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before its path is handed to a script. A named stream would still be
        // open when the function returns its path.
        std::ofstream(path(name), std::ios::binary) << anim_file(a);
        return path(name);
    }
    // How many pixels of a bitmap or of the window differ from the frame
    // drawn at (x, y).
    int32_t wrong_in_bitmap(kvBitmap* bitmap, const kvTestAnim& a, int32_t frame) {
        // Mismatches are summed up, each comparison adding 0 or 1, so a broken frame gives one
        // failure with a pixel count instead of one failure for each pixel. The bitmap must be at
        // least as large as the anim's frame.
        int32_t wrong = 0;
        for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.width; ++x)
                wrong += bitmap_pixel(bitmap, x, y) != bar_colour(a, frame, x, y);
        return wrong;
    }
    int32_t wrong_in_window(const kvTestAnim& a, int32_t frame, int32_t at_x, int32_t at_y) {
        // Pixels of pen 0 are compared too and must show kKey itself, so this only fits anims
        // loaded without a transparent colour. With one, the background shows there and the test
        // has to work out its expected colours itself.
        int32_t wrong = 0;
        for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.width; ++x)
                wrong += window_pixel(at_x + x, at_y + y) != bar_colour(a, frame, x, y);
        return wrong;
    }
    // A brush file whose pixel (x, y) is 0xXXYY00 + (x + y).
    std::string pattern_brush(int32_t w, int32_t h) {
        write_ppm("pattern.ppm", w, h, [](int x, int y) { return pattern(x, y); });
        // EXPECT is used because the ASSERT macros of GoogleTest return without a value and so do
        // not compile in a function that returns a string.
        EXPECT_EQ(shell("pnmtopng pattern.ppm > pattern.png 2>/dev/null"), 0);
        return path("pattern.png");
    }
    static uint32_t pattern(int32_t x, int32_t y) {
        // The colour tells where a pixel came from, so a frame cut at the wrong place cannot match
        // by chance. Pixel (41, 70) is 0x29466F: 41 is 0x29, 70 is 0x46 and their sum 111 is 0x6F.
        // Coordinates must stay below 256 to fit their bytes.
        return uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x + y) & 0xFF);
    }
};

TEST_F(Anims, AFourFrameAnimLoadsIntoMemoryAndShowsEachFrame) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 32", ".display background $0000FF"});
    s.call("LoadAnim", {N(1), S(file)});
    const int shown = s.call("DisplayAnimFrame", {N(1), N(10), N(5), N(3)});
    const int beyond = s.call("DisplayAnimFrame", {N(1), N(0), N(0), N(5)});
    // The calls above are only recorded; they run in play. The counter is therefore read here,
    // before anything is loaded, and the difference of 4 shows that a memory anim reads each frame
    // once at load and none when one is displayed.
    const int64_t before = os_anim_frames_loaded();
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(os_anim_frames_loaded() - before, 4);
    EXPECT_EQ(error_at(shown), 0);
    EXPECT_EQ(error_at(beyond), KV_ERR_ANIM_FRAME_RANGE);
    kvAnim* anim = anim_of(1);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->frames, 4);
    EXPECT_EQ(anim->disk, 0);
    for (int32_t f = 0; f < 4; ++f)
        EXPECT_EQ(wrong_in_bitmap(anim->bitmaps[f], a, f), 0) << f;
    EXPECT_EQ(wrong_in_window(a, 2, 10, 5), 0);
    double value = 0;
    EXPECT_EQ(gfx_get_anim_attribute({1, nullptr}, 11, &value), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(gfx_get_anim_attribute({1, nullptr}, 5, &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(gfx_get_anim_attribute({1, nullptr}, 6, &value), KV_ERR_UNKNOWN_ATTRIBUTE);
    EXPECT_EQ(gfx_get_anim_attribute({9, nullptr}, 0, &value), KV_ERR_ANIM_NOT_FOUND);
}

// fromdisk = 1 reads no frame at load and exactly one per DisplayAnimFrame.
TEST_F(Anims, AnAnimFromDiskReadsOneFramePerDisplay) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 32", ".display background $0000FF"});
    s.call("LoadAnim", {N(1), S(file), T({{"fromdisk", N(1)}})});
    const int64_t before = os_anim_frames_loaded();
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(os_anim_frames_loaded(), before);
    ASSERT_NE(anim_of(1), nullptr);
    EXPECT_EQ(anim_of(1)->disk, 1);
    // The order jumps forward and then back, so a frame has to be reachable from any position in
    // the file, and still each display may count as one frame read only.
    for (int32_t frame : {2, 4, 1}) {
        const int64_t at = os_anim_frames_loaded();
        EXPECT_EQ(call("DisplayAnimFrame", {N(1), N(3), N(2), N(frame)}), 0);
        EXPECT_EQ(os_anim_frames_loaded() - at, 1) << frame;
        EXPECT_EQ(wrong_in_window(a, frame - 1, 3, 2), 0) << frame;
    }
    // ConvertToBrush and GetBrushLink fetch a copy of the one frame they
    // take (#ANIM is 4); the copy is the brush's own.
    const int64_t at = os_anim_frames_loaded();
    // The two commands take their arguments in a different order: ConvertToBrush names the source
    // before the new brush 5, GetBrushLink names the new brush 6 first. The last argument is the
    // frame, counted from 1, hence the comparisons with frames 2 and 1 below.
    ASSERT_EQ(call("ConvertToBrush", {N(4), N(1), N(5), N(3)}), 0);
    ASSERT_EQ(call("GetBrushLink", {N(6), N(4), N(1), N(2)}), 0);
    EXPECT_EQ(os_anim_frames_loaded() - at, 2);
    ASSERT_NE(brush_of(5), nullptr);
    EXPECT_EQ(wrong_in_bitmap(brush_of(5)->bitmap, a, 2), 0);
    EXPECT_EQ(wrong_in_bitmap(brush_of(6)->bitmap, a, 1), 0);
    EXPECT_EQ(call("FreeAnim", {N(1)}), 0);
    // Compared a second time after FreeAnim: the brush would show wrong pixels, or read freed
    // memory, if it still shared a bitmap with the anim.
    EXPECT_EQ(wrong_in_bitmap(brush_of(5)->bitmap, a, 2), 0);
}

TEST_F(Anims, AGifOfThreeFramesGivesEachSourcePicture) {
    std::vector<std::vector<uint32_t>> pictures(3, std::vector<uint32_t>(10 * 6));
    // The index runs row by row through 10 x 6 pixels. Picture 0 has stripes that shift with each
    // row, picture 1 is split after two rows (i < 20) and picture 2 down the middle, so swapped
    // axes or a frame left over from its predecessor show up as wrong pixels.
    for (size_t i = 0; i < pictures[0].size(); ++i) {
        pictures[0][i] = i % 3 ? 0xFF0000 : 0x00FF00;
        pictures[1][i] = i < 20 ? 0x0000FF : 0xFFFF00;
        pictures[2][i] = i % 10 < 5 ? 0x202020 : 0xE0E0E0;
    }
    const std::string gif = make_gif(path(""), "three.gif", pictures, 10, 6);
    ASSERT_FALSE(gif.empty());
    Script s({".display size 32 32"});
    const int loaded = s.call("LoadAnim", {N(1), S(gif)});
    ASSERT_EQ(play(s), 0);
    if (!kFirstProgram) {
        EXPECT_EQ(error_at(loaded), KV_ERR_LOAD_ANIMATION);
        return;
    }
    ASSERT_EQ(error_at(loaded), 0);
    kvAnim* anim = anim_of(1);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->frames, 3);
    for (int32_t f = 0; f < 3; ++f) {
        int32_t wrong = 0;
        for (int32_t i = 0; i < 60; ++i)
            wrong +=
                bitmap_pixel(anim->bitmaps[f], i % 10, i / 10) != pictures[size_t(f)][size_t(i)];
        EXPECT_EQ(wrong, 0) << f;
    }
}

TEST_F(Anims, CreateAnimCutsFramesRowByRowInsideTheBrush) {
    const std::string file = pattern_brush(128, 96);
    const std::string narrow = path("narrow.png");
    // One pixel narrower than the 4 * 32 = 128 that four frames in a row need, so the same request
    // that fits the first brush exactly must be refused for this one.
    write_ppm("narrow.ppm", 127, 96, [](int x, int y) { return pattern(x, y); });
    ASSERT_EQ(shell("pnmtopng narrow.ppm > narrow.png 2>/dev/null"), 0);
    Script s({".display size 32 32"});
    s.call("LoadBrush", {N(1), S(file)});
    s.call("LoadBrush", {N(2), S(narrow)});
    // Ten frames at four to a row make rows of 4, 4 and 2, that is 128 x 96 pixels, exactly the
    // size of the brush. This is the largest cut that still fits, and the third row need not be
    // full.
    const int made = s.call("CreateAnim", {N(1), N(1), N(32), N(32), N(10), N(4)});
    // All these requests aim at anim 2, so one check at the end proves that none of them left an
    // anim behind. The width 2147483647 times two frames overflows 32 bits and must still count as
    // too large; the offset 97 puts even the first frame's right edge at 129, beyond 128.
    const struct {
        std::vector<Arg> args;
        int32_t code;
    } cases[] = {
        {{N(2), N(2), N(32), N(32), N(10), N(4)}, KV_ERR_BRUSH_SIZE_MISMATCH},
        {{N(2), N(1), N(32), N(32), N(10), N(0)}, KV_ERR_BRUSH_SIZE_MISMATCH}, // one row of 320
        {{N(2), N(1), N(0), N(32), N(1), N(1)}, KV_ERR_SIZE_NOT_POSITIVE},
        {{N(2), N(1), N(32), N(-5), N(1), N(1)}, KV_ERR_SIZE_NOT_POSITIVE},
        {{N(2), N(1), N(32), N(32), N(0), N(1)}, KV_ERR_WRONG_USAGE},
        {{N(2), N(1), N(32), N(32), N(1), N(1), N(-1)}, KV_ERR_NEGATIVE_COORDINATES},
        {{N(2), N(1), N(2147483647), N(32), N(2), N(2)}, KV_ERR_BRUSH_SIZE_MISMATCH},
        {{N(2), N(1), N(32), N(32), N(3), N(3), N(97)}, KV_ERR_BRUSH_SIZE_MISMATCH},
        {{N(2), N(9), N(32), N(32), N(1), N(1)}, KV_ERR_BRUSH_NOT_FOUND},
    };
    std::vector<int> lines;
    for (const auto& c : cases)
        lines.push_back(s.call("CreateAnim", c.args));
    ASSERT_EQ(play(s), 0);
    ASSERT_EQ(error_at(made), 0);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(error_at(lines[i]), cases[i].code) << i;
    EXPECT_EQ(anim_of(2), nullptr);
    kvAnim* anim = anim_of(1);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->frames, 10);
    int32_t wrong = 0;
    // Frame index 9 is the last one: 9 / 4 gives row 2 and 9 % 4 gives column 1, so its top left
    // corner lies at (32, 64) in the brush. A cut that went column by column would fail here.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
            wrong += bitmap_pixel(anim->bitmaps[9], x, y) != pattern(32 + x, 64 + y);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Anims, FramesBecomeBrushes) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 32 32"});
    s.call("LoadAnim", {N(1), S(file), N(kKey)});
    // Frame -1 stands for the last frame, index 3 in the checks below, while 0 and 5 lie outside 1
    // .. 4 and are refused. Both refused calls name brush 2, which must not exist afterwards.
    const int last = s.call("LoadAnimFrame", {N(1), N(-1), S(file)});
    const int zero = s.call("LoadAnimFrame", {N(2), N(0), S(file)});
    const int five = s.call("LoadAnimFrame", {N(2), N(5), S(file)});
    const int got = s.call("GetAnimFrame", {N(3), N(2), N(1)});
    const int got_zero = s.call("GetAnimFrame", {N(4), N(0), N(1)});
    const int automatic = s.call("GetAnimFrame", {Nil(), N(1), N(1)}, "h");
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(last), 0);
    EXPECT_EQ(error_at(zero), KV_ERR_ANIM_FRAME_RANGE);
    EXPECT_EQ(error_at(five), KV_ERR_ANIM_FRAME_RANGE);
    EXPECT_EQ(error_at(got), 0);
    EXPECT_EQ(error_at(got_zero), KV_ERR_ANIM_FRAME_RANGE);
    EXPECT_EQ(error_at(automatic), 0);
    ASSERT_NE(brush_of(1), nullptr);
    EXPECT_EQ(wrong_in_bitmap(brush_of(1)->bitmap, a, 3), 0);
    // LoadAnimFrame was given no transparent colour, so its brush has no mask. GetAnimFrame below
    // takes the colour from the anim, which was loaded with kKey, and its brush gets a mask as
    // well.
    EXPECT_EQ(brush_of(1)->mask, nullptr);
    kvBrush* from_anim = brush_of(3);
    ASSERT_NE(from_anim, nullptr);
    EXPECT_EQ(wrong_in_bitmap(from_anim->bitmap, a, 1), 0);
    EXPECT_EQ(from_anim->transparent, int32_t(kKey));
    EXPECT_NE(from_anim->mask, nullptr);
    EXPECT_EQ(brush_of(2), nullptr);
}

TEST_F(Anims, CopiesAndScalesKeepTheirSizesAndFrames) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 64"});
    s.call("LoadAnim", {N(1), S(file)});
    s.call("LoadAnim", {N(2), S(file), T({{"fromdisk", N(1)}})});
    const int onto_itself = s.call("CopyAnim", {N(1), N(1)});
    // The copy is taken before anim 1 is scaled and is compared with the unscaled frames later, so
    // it fails if copy and source share their bitmaps.
    const int copied = s.call("CopyAnim", {N(1), N(3)});
    const int same = s.call("ScaleAnim", {N(1), N(16), N(8)});
    const int both_keep = s.call("ScaleAnim", {N(1), N(100000), N(100000)});
    const int zero = s.call("ScaleAnim", {N(1), N(0), N(8)});
    // 100000 for one side keeps the aspect ratio: 16 x 8 at a width of 32 gets the height 8 * 32 /
    // 16 = 16. With 100000 for both sides there is nothing to derive from, and the call above is
    // refused.
    const int doubled = s.call("ScaleAnim", {N(1), N(32), N(100000)});
    const int disk = s.call("ScaleAnim", {N(2), S("200%"), S("200%")});
    const int disk_copy = s.call("CopyAnim", {N(2), N(4)});
    const int shown = s.call("DisplayAnimFrame", {N(4), N(0), N(0), N(2)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(onto_itself), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(copied), 0);
    EXPECT_EQ(error_at(same), 0);
    EXPECT_EQ(error_at(both_keep), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(zero), KV_ERR_SIZE_NOT_POSITIVE);
    EXPECT_EQ(error_at(doubled), 0);
    EXPECT_EQ(error_at(disk), 0);
    EXPECT_EQ(error_at(disk_copy), 0);
    EXPECT_EQ(error_at(shown), 0);
    ASSERT_NE(anim_of(3), nullptr);
    EXPECT_EQ(wrong_in_bitmap(anim_of(3)->bitmaps[3], a, 3), 0);
    kvAnim* scaled = anim_of(1);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->width, 32);
    EXPECT_EQ(scaled->height, 16);
    EXPECT_EQ(scaled->bitmaps[0]->width, 32);
    // Each source pixel covers 2 x 2 pixels after doubling, so (9, 15) comes from (4, 7), the left
    // edge of frame 1's bar. An odd coordinate is used to check that halves round down.
    EXPECT_EQ(bitmap_pixel(scaled->bitmaps[1], 9, 15), bar_colour(a, 1, 4, 7));
    // The copy of the scaled disk anim shows its frames at the scaled size.
    kvAnim* copy = anim_of(4);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 32);
    EXPECT_EQ(copy->disk, 1);
    EXPECT_EQ(window_pixel(31, 15), bar_colour(a, 1, 15, 7));
    EXPECT_EQ(window_pixel(9, 15), bar_colour(a, 1, 4, 7));
}

TEST_F(Anims, ASynchronousPlaybackShowsTheLastFrameAtTheEnd) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 32", ".display background $0000FF"});
    s.call("LoadAnim", {N(1), S(file), T({{"fromdisk", N(1)}})});
    const int played = s.call("PlayAnim", {N(1), N(20), N(10), N(-2), N(2)});
    const int64_t before = os_anim_frames_loaded();
    ASSERT_EQ(play(s, ""), 0);
    EXPECT_EQ(error_at(played), 0);
    // Four frames played twice make 8 reads: a disk anim reads its frames again in the second
    // round and keeps none from the first.
    EXPECT_EQ(os_anim_frames_loaded() - before, 8);
    EXPECT_EQ(wrong_in_window(a, 3, 20, 10), 0);
    ASSERT_NE(anim_of(1), nullptr);
    EXPECT_EQ(anim_of(1)->lock_count, 0);
}

TEST_F(Anims, AnAsynchronousPlaybackEndsWithItsLastFrame) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 32", ".display background $0000FF"});
    s.call("LoadAnim", {N(1), S(file)});
    const int started =
        s.call("PlayAnim",
               {N(1), N(0), N(0), T({{"async", N(1)}, {"times", N(2)}, {"speed", N(-2)}})}, "h");
    ASSERT_EQ(play(s), 0);
    ASSERT_EQ(error_at(started), 0);
    EXPECT_TRUE(gfx_async_draw_active());
    // The script has ended but the playback has not, and it holds a lock on the anim. Freeing or
    // scaling would take away the bitmaps that the coming frames draw from, so both are refused
    // until the run is over.
    EXPECT_EQ(call("FreeAnim", {N(1)}), KV_ERR_OBJECT_LOCKED);
    EXPECT_EQ(call("ScaleAnim", {N(1), N(8), N(8)}), KV_ERR_OBJECT_LOCKED);
    // Two rounds of four frames make 8 steps, and the command returns 1 only with the last one.
    // Step 5 starts the second round: (5 - 1) % 4 = 0 is the first frame again.
    for (int32_t frame = 1; frame <= 8; ++frame) {
        ASSERT_EQ(call("AsyncDrawFrame", {G("h")}), 0) << frame;
        EXPECT_EQ(num(1), frame == 8 ? 1 : 0) << frame;
        EXPECT_EQ(wrong_in_window(a, (frame - 1) % 4, 0, 0), 0) << frame;
    }
    // The last step has ended the run, so its handle is now stale and gives
    // KV_ERR_OBJECT_NOT_FOUND. The lock went with the run, which is why FreeAnim succeeds below.
    EXPECT_EQ(call("AsyncDrawFrame", {G("h")}), KV_ERR_OBJECT_NOT_FOUND);
    EXPECT_FALSE(gfx_async_draw_active());
    EXPECT_EQ(call("FreeAnim", {N(1)}), 0);
}

// The output at creation is the one each frame draws into; a run does not
// advance while another output is selected; a number names no run.
TEST_F(Anims, AsyncDrawFrameRefusesOtherOutputsAndUnknownRuns) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 32"});
    s.call("LoadAnim", {N(1), S(file), T({{"fromdisk", N(1)}})});
    s.call("CreateBrush", {N(5), N(8), N(8)});
    s.call("PlayAnim", {N(1), N(0), N(0), T({{"async", N(1)}})}, "h");
    ASSERT_EQ(play(s), 0);
    ASSERT_EQ(call("SelectBrush", {N(5)}), 0);
    // The anim is on disk, so this counter shows whether the refused step touched a frame: it must
    // not move, or the run would have lost a frame while the brush was selected.
    const int64_t before = os_anim_frames_loaded();
    EXPECT_EQ(call("AsyncDrawFrame", {G("h")}), KV_ERR_SELECT_BRUSH_ACTIVE);
    EXPECT_EQ(os_anim_frames_loaded(), before);
    ASSERT_EQ(call("EndSelect"), 0);
    EXPECT_EQ(call("CancelAsyncDraw", {N(77)}), KV_ERR_ASYNC_DRAW_NOT_FOUND);
    EXPECT_EQ(g_error_int_arg, 77);
    EXPECT_EQ(call("AsyncDrawFrame", {N(77)}), KV_ERR_ASYNC_DRAW_NOT_FOUND);
    // Cancelling before the last frame must also give back the lock on the anim, just as a run
    // that plays to its end does.
    EXPECT_EQ(call("CancelAsyncDraw", {G("h")}), 0);
    EXPECT_FALSE(gfx_async_draw_active());
    EXPECT_EQ(anim_of(1)->lock_count, 0);
}

// Partly off the display, only the visible part is drawn, each frame over
// the background saved before the first one.
TEST_F(Anims, APlaybackPartlyOffTheDisplayDrawsOverTheSavedBackground) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 32", ".display background $0000FF"});
    s.call("LoadAnim", {N(1), S(file), N(kKey)});
    const int played = s.call("PlayAnim", {N(1), N(-6), N(-3)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(played), 0);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            // The frame stands at (-6, -3), so window pixel (0, 0) shows frame pixel (6, 3) and
            // only 10 x 5 pixels are visible. The last bar, x = 12 .. 15, appears at 6 .. 9, and
            // the bar of the frame before, at 2 .. 5, must have turned back into background.
            const int32_t fx = x + 6, fy = y + 3;
            uint32_t want = kBlue;
            if (fx < 16 && fy < 8) {
                const uint32_t c = bar_colour(a, 3, fx, fy);
                if (c != kKey) want = c;
            }
            wrong += window_pixel(x, y) != want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Anims, PlaybackArgumentsAndOutputsAreChecked) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 32"});
    s.call("LoadAnim", {N(1), S(file)});
    s.call("CreateBrush", {N(5), N(8), N(8)});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(call("PlayAnim", {N(1), N(0), N(0), T({{"times", S("twice")}})}),
              KV_ERR_NUMBER_FIELD);
    EXPECT_STREQ(g_error_text_arg, "times");
    // The display is 64 pixels wide, so x = 64 is the first column outside it. A playback of which
    // nothing would be visible is refused, unlike one that is cut off at an edge.
    EXPECT_EQ(call("PlayAnim", {N(1), N(64), N(0)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("PlayAnim", {N(9), N(0), N(0)}), KV_ERR_ANIM_NOT_FOUND);
    ASSERT_EQ(call("SelectBrush", {N(5)}), 0);
    EXPECT_EQ(call("PlayAnim", {N(1), N(0), N(0)}), KV_ERR_SELECT_BRUSH_ACTIVE);
    ASSERT_EQ(call("EndSelect"), 0);
    // Several of the calls above fail after naming an existing anim, and none of them may leave it
    // locked.
    EXPECT_EQ(anim_of(1)->lock_count, 0);
}

TEST_F(Anims, PlayAnimDiskFreesItsAnimUnlessItRunsAsynchronously) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 64 32"});
    const int played = s.call("PlayAnimDisk", {S(file), N(2), N(2)});
    const int missing = s.call("PlayAnimDisk", {S(path("none.anim"))});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(played), 0);
    EXPECT_EQ(error_at(missing), KV_ERR_READ_FILE);
    // Zero covers both calls: the finished playback has freed its anim and the failed one has
    // added none. An asynchronous run still needs its frames after the command returns, so below
    // the anim stays in the list.
    EXPECT_EQ(anim_count(), 0);
    EXPECT_EQ(wrong_in_window(a, 3, 2, 2), 0);
    ASSERT_EQ(call("PlayAnimDisk", {S(file), N(0), N(0), T({{"async", N(1)}})}), 0);
    EXPECT_EQ(anim_count(), 1);
    EXPECT_TRUE(gfx_async_draw_active());
}

TEST_F(Anims, PreloadedAnimsGetTheirBitmapsWhenTheDisplayOpens) {
    const kvTestAnim a = bars();
    const std::string file = write_anim("bars.anim", a);
    Script s({".display size 32 32", ".preload anim 1 \"" + file + "\"",
              ".preload anim 2 \"" + file + "\" fromdisk=1"});
    ASSERT_EQ(play(s), 0);
    kvAnim* memory = anim_of(1);
    ASSERT_NE(memory, nullptr);
    // The pixels that waited for the display have been turned into a bitmap, and nothing may stay
    // pending once that is done.
    EXPECT_EQ(memory->pending[2], nullptr);
    EXPECT_EQ(wrong_in_bitmap(memory->bitmaps[2], a, 2), 0);
    ASSERT_NE(anim_of(2), nullptr);
    EXPECT_EQ(anim_of(2)->disk, 1);
}

} // namespace

namespace {

// A DPAN count above the frames in the file: a memory anim cannot be read
// whole (1270, nothing remains), a disk anim opens and only its missing
// frames fail.
TEST_F(Anims, FramesThatAreNotInTheFileFailWhenTheyAreRead) {
    kvTestAnim a = bars();
    a.dpan = 6;
    const std::string file = write_anim("six.anim", a);
    std::ofstream(path("text.txt")) << "no animation";
    Script s({".display size 32 32"});
    const int memory = s.call("LoadAnim", {N(1), S(file)});
    const int disk = s.call("LoadAnim", {N(2), S(file), T({{"fromdisk", N(1)}})});
    // The missing frame is asked for before an existing one, so the failure must leave the open
    // file usable for the frames that are there.
    const int missing = s.call("DisplayAnimFrame", {N(2), N(0), N(0), N(6)});
    const int there = s.call("DisplayAnimFrame", {N(2), N(0), N(0), N(4)});
    s.call("IsAnim", {S(file)}, "is_anim");
    s.call("IsAnim", {S(path("text.txt"))}, "is_text");
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(memory), KV_ERR_LOAD_ANIM_FRAME);
    EXPECT_EQ(anim_of(1), nullptr);
    EXPECT_EQ(error_at(disk), 0);
    EXPECT_EQ(anim_of(2)->frames, 6);
    EXPECT_EQ(error_at(missing), KV_ERR_LOAD_ANIM_FRAME);
    EXPECT_EQ(error_at(there), 0);
    EXPECT_EQ(wrong_in_window(a, 3, 0, 0), 0);
    EXPECT_EQ(global("is_anim"), 1);
    EXPECT_EQ(global("is_text"), 0);
}

// With layers, the frame and the frame count go to the anim's layer.
TEST_F(Anims, WithLayersTheFramesGoToTheAnimsLayer) {
    const std::string file = write_anim("bars.anim", bars());
    Script s({".display size 32 32"});
    s.call("LoadAnim", {N(1), S(file)});
    ASSERT_EQ(play(s, "-LAYERSCALE"), 0);
    ASSERT_EQ(g_output_state.layers_enabled, 1);
    EXPECT_EQ(call("DisplayAnimFrame", {N(1), N(2), N(3), N(3)}), 0);
    EXPECT_EQ(call("PlayAnim", {N(1), N(5), N(6), N(-2), N(2)}), 0);
    ASSERT_EQ(layer_count(g_current_bgpic), 2);
    const kvLayer* shown = layer_get_nth(g_current_bgpic, 1);
    EXPECT_EQ(shown->kind, KV_LAYER_ANIM);
    EXPECT_EQ(shown->original->x, 2);
    EXPECT_EQ(shown->original->y, 3);
    // A layer keeps the frame index from 0 in part_x and the number of frames in part_y, so frame
    // 3 of 4 is stored as 2 and 4. The playback below ends with part_x at 3, its last frame.
    EXPECT_EQ(shown->original->part_x, 2);
    EXPECT_EQ(shown->original->part_y, 4);
    const kvLayer* played = layer_get_nth(g_current_bgpic, 2);
    EXPECT_EQ(played->kind, KV_LAYER_ANIM);
    EXPECT_EQ(played->original->x, 5);
    EXPECT_EQ(played->original->y, 6);
    EXPECT_EQ(played->original->part_x, 3);
    // The layer and the anim each have a lock count, and both must be back at zero after a
    // synchronous playback.
    EXPECT_EQ(played->lock_count, 0);
    EXPECT_EQ(anim_of(1)->lock_count, 0);
}

} // namespace
