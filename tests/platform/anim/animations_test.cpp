// The animation interface of both programs: IFF ANIM files of the test
// tree's writer (also linked into a container), GIFs made by ImageMagick
// (the first program reads them, the second has no decoder for them), HAM
// colours by each program's own rule, and the codes of files that are no
// animation.
#include "platform/amigaos4/os_anim.h"
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_iffanim.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"
#include "runtime/lists.h"
#include "tests/platform/anim/anim_writer.h"
#include "tests/platform/anim/gif_maker.h"
#include "tests/platform/platform_fixture.h"
#include "tests/sound/iff_writer.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#if KV_MORPHOS
// The build setting picks whose expectations hold: with KV_MORPHOS non-zero the tests below expect
// the second program's results, otherwise the first's.
constexpr bool kFirstProgram = false;
#else
constexpr bool kFirstProgram = true;
#endif

// Makes an unmasked, compressed animation with interleave 0 whose frames all differ from each
// other for the sizes used here, so a wrong frame cannot pass for the right one.
kvTestAnim test_anim(int32_t w, int32_t h, int32_t planes, int32_t frames) {
    kvTestAnim a;
    a.width = w;
    a.height = h;
    a.planes = planes;
    // One colour per pen. 41 is odd, so the red part differs for every pen up to 255 and a wrong
    // pen shows as a wrong colour; pen 0 is black.
    for (int32_t i = 0; i < (1 << planes); ++i)
        a.palette.push_back(uint32_t(i * 41 % 256) << 16 | uint32_t(i * 83 % 256) << 8 |
                            uint32_t(i * 5 % 256));
    for (int32_t f = 0; f < frames; ++f) {
        std::vector<uint8_t> pens(size_t(w) * h);
        // Runs of three equal pens, with each seventh pixel moved on by 5 per frame, so a delta
        // has a few scattered changes and much that stays. With 4 planes pixel 7 is pen 2 in frame
        // 0, 7 in frame 1 and 12 in frame 2.
        for (size_t i = 0; i < pens.size(); ++i)
            pens[i] = uint8_t((i / 3 + size_t(f) * (i % 7 == 0 ? 5 : 0)) % (1u << planes));
        a.frames.push_back(pens);
    }
    return a;
}

// Holds an opened stream for the length of a test and frees it at the end, also when an ASSERT
// leaves the test early.
struct Stream {
    kvAnimStream* stream = nullptr;
    int32_t code = -1, width = 0, height = 0, frames = 0;
    explicit Stream(const std::string& path) {
        code = os_anim_open(path.c_str(), &stream, &width, &height, &frames);
    }
    ~Stream() {
        // A refused file leaves the pointer null, and then there is nothing to free.
        if (stream) os_anim_free(stream);
    }
    // Frame n's pixels as 0xRRGGBB.
    std::vector<uint32_t> rgb(int32_t n) {
        std::vector<uint32_t> out;
        uint8_t* argb = os_anim_load_frame(stream, n);
        // A frame that cannot be loaded gives an empty vector, which the tests tell from a picture
        // by its size.
        if (!argb) return out;
        // Pixels are four bytes each without row padding. The big-endian load puts alpha in the
        // top byte, and the mask drops it so that the words compare with palette entries.
        for (int32_t i = 0; i < width * height; ++i)
            out.push_back(os_load_be32(argb + 4 * i) & 0xFFFFFF);
        os_free(argb);
        return out;
    }
};

// The colours a frame should have by the first frame's palette. It ignores frame_palettes and HAM,
// so it fits only animations that use neither.
std::vector<uint32_t> colours_of(const kvTestAnim& a, int32_t frame) {
    std::vector<uint32_t> out;
    for (uint8_t pen : a.frames[size_t(frame)])
        out.push_back(a.palette[pen]);
    return out;
}

class AnimationsTest : public PlatformTest {};

TEST_F(AnimationsTest, AnIffAnimGivesItsFramesInAnyOrderInBothPrograms) {
    // A width of 29 is no multiple of 16: each plane row takes 4 bytes, and its last 3 bits must
    // not turn up as pixels.
    const kvTestAnim a = test_anim(29, 11, 4, 4);
    const std::string path = write_test_file(anim_file(a));
    Stream s(path);
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s.width, 29);
    EXPECT_EQ(s.height, 11);
    EXPECT_EQ(s.frames, 4);
    const int64_t before = os_anim_frames_loaded();
    // Forward, the same frame again, back to 1 and 0, then over 1 to 2. A delta holds only changes
    // against the frame two steps back, so a jump cannot be answered from the wanted frame's delta
    // alone.
    for (int32_t n : {0, 1, 2, 3, 3, 1, 0, 2})
        EXPECT_EQ(s.rgb(n), colours_of(a, n)) << n;
    // The repeated request for frame 3 counts as a load too. The counter belongs to no single
    // stream, hence the difference.
    EXPECT_EQ(os_anim_frames_loaded() - before, 8);
    // Frame 4 is one past the end; the load of frame 1 after it shows that the failure leaves the
    // stream usable.
    EXPECT_TRUE(s.rgb(4).empty());
    EXPECT_EQ(s.rgb(1), colours_of(a, 1));
    EXPECT_EQ(os_anim_is_anim(path.c_str()), 1);
    os_file_delete(path.c_str());
}

// A linked file is read through its virtual chunk name.
TEST_F(AnimationsTest, ALinkedAnimIsReadFromItsContainer) {
    const kvTestAnim a = test_anim(16, 3, 2, 3);
    const std::string anim = anim_file(a);
    const std::string container = write_test_file("HEADER--" + anim + "--TRAILER");
    char name[1024];
    // The chunk starts at 8, the length of "HEADER--", and has the animation's own size, so
    // neither the header nor the trailer belongs to it.
    ASSERT_EQ(rt_make_chunk_name("walk.anim", name, sizeof name, 8, int64_t(anim.size()), 0,
                                 container.c_str()),
              0);
    Stream s(name);
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s.frames, 3);
    EXPECT_EQ(s.rgb(2), colours_of(a, 2));
    os_file_delete(container.c_str());
}

TEST_F(AnimationsTest, AGifIsAnAnimationOfTheFirstProgramOnly) {
    kvTestDir dir;
    std::vector<std::vector<uint32_t>> pictures(3, std::vector<uint32_t>(12 * 5));
    // Two colours per picture fit a GIF's colour table without loss, so the frames can be compared
    // exactly. The second picture changes colour in the middle of a row, at pixel 30 of 12 to a
    // row.
    for (size_t i = 0; i < pictures[0].size(); ++i) {
        pictures[0][i] = i % 2 ? 0xFF0000 : 0x00FF00;
        pictures[1][i] = i < 30 ? 0x0000FF : 0xFFFFFF;
        pictures[2][i] = i % 5 ? 0x101010 : 0xF0E0D0;
    }
    const std::string gif = make_gif(dir.path(), "three.gif", pictures, 12, 5);
    ASSERT_FALSE(gif.empty());
    Stream s(gif);
    if (!kFirstProgram) {
        EXPECT_EQ(s.code, KV_ERR_LOAD_ANIMATION);
        EXPECT_EQ(os_anim_is_anim(gif.c_str()), 0);
        return;
    }
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s.frames, 3);
    for (int32_t n : {0, 1, 2})
        EXPECT_EQ(s.rgb(n), pictures[size_t(n)]) << n;
    EXPECT_EQ(os_anim_is_anim(gif.c_str()), 1);
}

// HAM6 pen 20 at a row start modifies blue by 4: 4 x 17 from pen 0 in the
// first program (68 when pen 0 is black), 4 x 16 from black in the second.
// HAM8 pen 64 + 20: 20 x 4 on top of the row's start colour.
TEST_F(AnimationsTest, HamRowsStartByEachProgramsRule) {
    // With pen 0 at 8080FF the first program's HAM6 start colour is cut to four bits a part, 8 x
    // 17 = 0x88, giving 888844. In HAM8 the new blue 0x50 keeps the start colour's low two bits,
    // giving 0x53.
    const struct {
        int32_t planes;
        uint32_t pen0;
        uint32_t first, second; // the pixel in the first and the second program
    } cases[] = {
        {6, 0x000000, 0x000044, 0x000040},
        {6, 0x8080FF, 0x888844, 0x000040},
        {8, 0x000000, 0x000050, 0x000050},
        {8, 0x8080FF, 0x808053, 0x000050},
    };
    for (const auto& c : cases) {
        // Two frames, since a file with only one is refused as an animation.
        kvTestAnim a = test_anim(16, 2, c.planes, 2);
        a.camg = KV_IFFANIM_MODE_HAM;
        a.palette[0] = c.pen0;
        // The first pixel of the first row has no pixel to its left, so its colour shows what the
        // row started from.
        for (auto& f : a.frames)
            f[0] = uint8_t(c.planes == 6 ? 20 : 64 + 20);
        const std::string path = write_test_file(anim_file(a));
        Stream s(path);
        ASSERT_EQ(s.code, 0);
        const std::vector<uint32_t> px = s.rgb(0);
        ASSERT_FALSE(px.empty());
        EXPECT_EQ(px[0], kFirstProgram ? c.first : c.second)
            << c.planes << " " << std::hex << c.pen0;
        os_file_delete(path.c_str());
    }
}

TEST_F(AnimationsTest, ADpanCountWinsAndMissingFramesFail) {
    kvTestAnim a = test_anim(16, 2, 2, 4);
    // The chunk claims 6 frames where the file has data for 4: the count is believed, frame 5 then
    // fails to load, and frame 3 still loads after it.
    a.dpan = 6;
    const std::string path = write_test_file(anim_file(a));
    Stream s(path);
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s.frames, 6);
    EXPECT_TRUE(s.rgb(5).empty());
    EXPECT_EQ(s.rgb(3), colours_of(a, 3));
    os_file_delete(path.c_str());
}

TEST_F(AnimationsTest, FilesThatAreNoAnimationAnswerTheirCodes) {
    kvTestAnim single = test_anim(16, 2, 2, 1);
    const std::string one = write_test_file(anim_file(single));
    const std::string text = write_test_file("just some text, no animation");
    kvTestAnim zero_width = test_anim(16, 2, 2, 2);
    std::string bytes = anim_file(zero_width);
    // The width follows the outer FORM header (12 bytes), the ILBM's (12) and the chunk's name and
    // size (8). Both of its bytes are cleared.
    bytes[32] = 0; // BMHD width
    bytes[33] = 0;
    const std::string broken = write_test_file(bytes);
    const struct {
        std::string path;
        int32_t code;
    } cases[] = {
        {"/no/such/file.anim", KV_ERR_READ_FILE},
        {one, KV_ERR_LOAD_ANIMATION},
        {text, KV_ERR_LOAD_ANIMATION},
        {broken, KV_ERR_LOAD_ANIMATION},
    };
    for (const auto& c : cases) {
        kvAnimStream* stream = nullptr;
        // The size outputs are null here, so a refusal must not write through them.
        EXPECT_EQ(os_anim_open(c.path.c_str(), &stream, nullptr, nullptr, nullptr), c.code)
            << c.path;
        EXPECT_EQ(stream, nullptr);
    }
    // A missing file is a plain no here, unlike the open, which has a code of its own for it.
    EXPECT_EQ(os_anim_is_anim("/no/such/file.anim"), 0);
    EXPECT_EQ(os_anim_is_anim(text.c_str()), 0);
    for (const std::string& p : {one, text, broken})
        os_file_delete(p.c_str());
}

} // namespace
