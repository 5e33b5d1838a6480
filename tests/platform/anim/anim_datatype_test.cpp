// The host's animation datatype: GIFs made by ImageMagick through our GIF
// decoder, our IFF ANIM reader as a datatype, and
// sources no decoder takes or whose frames would not fit.
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_iffanim.h"
#include "platform/host/host_dt_anim.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_gif.h"
#include "tests/platform/anim/anim_writer.h"
#include "tests/platform/anim/gif_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Anim {
    hostDtAnimation* anim;
    explicit Anim(const std::string& bytes) : anim(host_dt_anim_new_memory(bytes.data(), int64_t(bytes.size()))) {}
    ~Anim() { host_dt_anim_dispose(anim); }
};

// Three frames of a few colours each: stripes, a box, a checker board.
std::vector<std::vector<uint32_t>> three_pictures(int32_t w, int32_t h) {
    std::vector<std::vector<uint32_t>> out(3, std::vector<uint32_t>(size_t(w) * h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            out[0][i] = (x / 3) % 2 ? 0xFF0000 : 0x0000FF;
            out[1][i] = x > 4 && x < 12 && y > 2 && y < 8 ? 0xFFFF00 : 0x203040;
            out[2][i] = (x + y) % 2 ? 0x00FF00 : 0xFFFFFF;
        }
    return out;
}

TEST(AnimDatatypeTest, AGifOfThreeFramesGivesEachSourcePicture) {
    kvTestDir dir;
    const auto pictures = three_pictures(20, 10);
    const std::string gif = make_gif(dir.path(), "three.gif", pictures, 20, 10);
    ASSERT_FALSE(gif.empty()) << "ImageMagick's convert could not make the GIF";
    const std::string bytes = dir.read("three.gif");
    EXPECT_TRUE(host_dt_anim_test(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size())));
    Anim a(bytes);
    ASSERT_NE(a.anim, nullptr);
    EXPECT_EQ(a.anim->info.width, 20);
    EXPECT_EQ(a.anim->info.height, 10);
    EXPECT_EQ(a.anim->info.frames, 3);
    EXPECT_GT(a.anim->info.depth, 8);
    // Any order, any number of times.
    for (int32_t n : {2, 0, 1, 2}) {
        hostDtAnimFrame frame;
        ASSERT_TRUE(host_dt_anim_load_frame(a.anim, n, &frame));
        EXPECT_EQ(frame.bitmap, nullptr);
        std::vector<uint8_t> argb(20 * 10 * 4);
        ASSERT_TRUE(host_dt_anim_read_argb(a.anim, &frame, argb.data(), 20 * 4));
        for (size_t i = 0; i < pictures[size_t(n)].size(); ++i)
            ASSERT_EQ(os_load_be32(&argb[4 * i]) & 0xFFFFFF, pictures[size_t(n)][i]) << n << " " << i;
        host_dt_anim_unload_frame(a.anim, &frame);
    }
    hostDtAnimFrame frame;
    EXPECT_FALSE(host_dt_anim_load_frame(a.anim, 3, &frame));
}

// A GIF is taken up to its first image whose codes leave the table: the
// images after a broken one are never guessed at.
TEST(AnimDatatypeTest, AGifIsTakenUpToItsFirstImageWithCodesBeyondTheTable) {
    kvTestDir dir;
    const std::string gif = make_gif(dir.path(), "three.gif", three_pictures(20, 10), 20, 10);
    ASSERT_FALSE(gif.empty()) << "ImageMagick's convert could not make the GIF";
    std::string bytes = dir.read("three.gif");
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t n = int64_t(bytes.size());
    hostGifImage first, second;
    ASSERT_TRUE(host_gif_next_image(d, n, host_gif_blocks_start(d, n), &first));
    ASSERT_TRUE(host_gif_next_image(d, n, first.end, &second));
    EXPECT_TRUE(host_gif_codes_well_formed(d, second));
    // The second image's first sub-block all ones: its first code is no
    // literal.
    const int64_t block = second.data + 1;
    for (int64_t i = 1; i <= d[block]; ++i)
        bytes[size_t(block + i)] = '\xFF';
    EXPECT_FALSE(host_gif_codes_well_formed(d, second));
    Anim a(bytes);
    ASSERT_NE(a.anim, nullptr);
    EXPECT_EQ(a.anim->info.frames, 1);
}

// A GIF whose screen and image count would need more than the bitmap limit
// is refused before anything is decoded; sources of no format and
// cut GIFs are no animations.
TEST(AnimDatatypeTest, GifsThatCannotFitAndOtherSourcesAreRefused) {
    std::string huge = "GIF89a";
    huge += std::string("\xFF\xFF\xFF\xFF\x00\x00\x00", 7);
    for (int i = 0; i < 3; ++i)
        huge += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    huge += ";";
    const std::string cases[] = {huge, "GIF89a", "not a picture at all", std::string(64, '\0')};
    for (const std::string& bytes : cases) {
        Anim a(bytes);
        EXPECT_EQ(a.anim, nullptr) << bytes.size();
    }
}

// An interlaced image of two rows whose data has, after its end code, a
// sub-block where a descriptor of 65535 x 65535 hides (a decoder that
// stopped reading after the first row would read it as blocks). Our walk
// takes that sub-block as the image's data: the animation is the one real
// frame.
TEST(AnimDatatypeTest, AnImageHiddenInTheDataOfAnInterlacedImageIsNoFrame) {
    std::string gif("GIF89a\x08\x00\x02\x00\x80\x00\x00", 13);   // an 8 x 2 screen, 2 colours
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);                 // black, white
    gif += std::string("\x2C\x00\x00\x00\x00\x08\x00\x02\x00\x40", 10); // 8 x 2, interlaced
    gif += std::string("\x02\x05\x04\x00\x00\x00\x05", 7); // clear, the first row's 8 pixels, end
    gif += std::string("\x0B\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x02", 12); // 65535 x 65535
    gif += std::string("\x00;", 2);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(gif.data());
    const int64_t n = int64_t(gif.size());
    hostGifImage image;
    ASSERT_TRUE(host_gif_next_image(d, n, host_gif_blocks_start(d, n), &image));
    EXPECT_TRUE(host_gif_codes_well_formed(d, image));
    EXPECT_EQ(image.end, n - 1) << "the hidden descriptor is inside the image's data for our walk";
    Anim a(gif);
    ASSERT_NE(a.anim, nullptr);
    EXPECT_EQ(a.anim->info.frames, 1);
    EXPECT_EQ(a.anim->info.width, 8);
    EXPECT_EQ(a.anim->info.height, 2);
}

TEST(AnimDatatypeTest, OurIffAnimReaderIsADatatypeWithPlanarFramesAndTheirColours) {
    os_iffanim_register_datatype();
    kvTestAnim t;
    t.width = 19;
    t.height = 6;
    t.planes = 6;
    t.camg = KV_IFFANIM_MODE_EHB;
    for (int32_t i = 0; i < 32; ++i)
        t.palette.push_back(uint32_t(i * 8) << 16 | 0x0000F0);
    for (int32_t f = 0; f < 3; ++f) {
        std::vector<uint8_t> pens(size_t(t.width) * t.height);
        for (size_t i = 0; i < pens.size(); ++i)
            pens[i] = uint8_t((i * 5 + f * 11) % 64);
        t.frames.push_back(pens);
    }
    t.frame_palettes[2] = {0x010203};
    Anim a(anim_file(t));
    ASSERT_NE(a.anim, nullptr);
    EXPECT_EQ(a.anim->info.frames, 3);
    EXPECT_EQ(a.anim->info.depth, 6);
    EXPECT_EQ(a.anim->info.mode_id, KV_IFFANIM_MODE_EHB);
    EXPECT_EQ(a.anim->info.colour_count, 64);
    EXPECT_EQ(a.anim->info.colours[33], (t.palette[1] >> 1) & 0x7F7F7F);
    for (int32_t n : {1, 2, 0}) {
        hostDtAnimFrame frame;
        ASSERT_TRUE(host_dt_anim_load_frame(a.anim, n, &frame));
        ASSERT_NE(frame.bitmap, nullptr);
        EXPECT_EQ(frame.colour_count, 64);
        EXPECT_EQ(frame.colours[0], n == 2 ? 0x010203u : t.palette[0]);
        std::vector<uint8_t> pens(size_t(t.width) * t.height);
        host_bitmap_read_pens(frame.bitmap, 0, 0, t.width, t.height, pens.data(), t.width);
        EXPECT_EQ(pens, t.frames[size_t(n)]) << n;
        host_dt_anim_unload_frame(a.anim, &frame);
    }
}

} // namespace
