// Our GIF decoder beside SDL2_image as the reference: on well-formed GIFs
// made at test time (by ImageMagick and by our writer) the picture's pens,
// palette and colour key and every composed animation frame equal
// SDL2_image's byte for byte. Where SDL2_image is wrong (the rows of an
// interlaced image of two to four rows, a first image that does not cover
// the screen) and on truncated images the decoder's own results are
// checked.
#include "platform/host/host_dt.h"
#include "platform/host/host_dt_anim.h"
#include "platform/host/host_gfx.h"
#include "tests/platform/anim/gif_maker.h"
#include "tests/support/test_support.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::vector<uint32_t> kColours = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF,
                                        0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};

// Pens of a w x h image: diagonal stripes of `count` pens from `from`.
std::vector<uint8_t> stripes(int32_t w, int32_t h, int32_t from, int32_t count) {
    std::vector<uint8_t> pens(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            pens[size_t(y) * w + x] = uint8_t(from + (x + y) % count);
    return pens;
}

gifMakerImage image(int32_t left, int32_t top, int32_t w, int32_t h, int32_t from = 0, int32_t count = 8) {
    gifMakerImage i;
    i.left = left;
    i.top = top;
    i.width = w;
    i.height = h;
    i.pens = stripes(w, h, from, count);
    i.control = true; // SDL2_image keeps an extension's settings for the images after it
    return i;
}

gifMakerFile screen(int32_t w, int32_t h, std::vector<gifMakerImage> images) {
    gifMakerFile f;
    f.width = w;
    f.height = h;
    f.global_colours = kColours;
    f.background = 2;
    f.images = std::move(images);
    return f;
}

// A first image over the whole screen, then one of each disposal method
// with a transparent pen, partly over the screen's edge.
gifMakerFile disposal_sequence(int32_t disposal) {
    gifMakerImage second = image(1, 1, 4, 3, 3, 3);
    second.disposal = disposal;
    second.transparent = 4;
    gifMakerImage third = image(6, 3, 5, 4, 4, 4);
    third.transparent = 5;
    third.disposal = disposal;
    gifMakerImage fourth = image(0, 0, 3, 2, 1, 2);
    return screen(9, 6, {image(0, 0, 9, 6), second, third, fourth});
}

std::vector<std::pair<std::string, std::string>> written_fixtures() {
    gifMakerImage interlaced = image(0, 0, 7, 13);
    interlaced.interlaced = true;
    gifMakerImage transparent = image(0, 0, 6, 5);
    transparent.transparent = 2;
    gifMakerImage local = image(2, 1, 3, 3, 0, 3);
    local.local_colours = {0xAA0000, 0x00AA00, 0x0000AA};
    gifMakerImage small_interlaced = image(1, 2, 5, 6, 2, 5);
    small_interlaced.interlaced = true;
    gifMakerFile no_table = screen(4, 3, {image(0, 0, 4, 3, 0, 4)});
    no_table.global_colours.clear();
    std::vector<std::pair<std::string, std::string>> out = {
        {"interlaced", gif_bytes(screen(7, 13, {interlaced, small_interlaced}))},
        {"transparent first image", gif_bytes(screen(6, 5, {transparent, image(3, 2, 4, 4, 3, 3)}))},
        {"local palette and offsets", gif_bytes(screen(6, 5, {image(0, 0, 6, 5), local, image(4, 3, 5, 5)}))},
        {"no colour table", gif_bytes(no_table)},
    };
    for (int32_t d = 0; d <= 3; ++d)
        out.emplace_back("disposal " + std::to_string(d), gif_bytes(disposal_sequence(d)));
    return out;
}

// ImageMagick's GIFs: a gradient of 256 colours, an interlaced one, and an
// animation optimised into offset frames with transparent pens and each
// kind of disposal.
std::vector<std::pair<std::string, std::string>> convert_fixtures(const kvTestDir& dir) {
    const std::string d = "'" + dir.path() + "/";
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"gradient", "convert -size 40x30 gradient:red-blue " + d + "gradient.gif'"},
        {"interlaced gradient", "convert -size 23x17 gradient:yellow-navy -interlace GIF " + d + "interlaced.gif'"},
        {"optimised", "convert -delay 10 -size 30x20 xc:white \\( +clone -fill red -draw 'rectangle 5,5 12,12' \\) "
                      "\\( +clone -fill blue -draw 'circle 20,10 24,10' \\) -layers OptimizeTransparency " +
                          d + "optimised.gif'"},
        {"dispose previous", "convert -delay 10 -size 16x12 xc:green -dispose Previous -page +3+2 -size 5x4 xc:red "
                             "-page +8+6 -size 6x5 xc:blue " + d + "previous.gif'"},
        {"dispose background", "convert -delay 10 -size 16x12 xc:green -dispose Background -page +3+2 -size 5x4 "
                               "xc:red -page +8+6 -size 6x5 xc:blue " + d + "background.gif'"},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, command] : commands) {
        if (std::system((command + " 2>&1").c_str()) != 0) return {};
        const std::string file = command.substr(command.rfind('/') + 1, command.size() - command.rfind('/') - 2);
        out.emplace_back(name, dir.read(file));
    }
    return out;
}

SDL_RWops* source(const std::string& bytes) {
    return SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
}

void expect_same_picture(const std::string& name, const std::string& bytes) {
    SDL_Surface* ref = IMG_Load_RW(source(bytes), 1);
    ASSERT_NE(ref, nullptr) << name;
    ASSERT_EQ(ref->format->format, uint32_t(SDL_PIXELFORMAT_INDEX8)) << name;
    hostDtObject* ours = host_dt_new_memory(bytes.data(), int64_t(bytes.size()), HOST_DT_PICTURE);
    ASSERT_NE(ours, nullptr) << name;
    const hostDtPicture& p = ours->picture;
    ASSERT_EQ(p.width, ref->w) << name;
    ASSERT_EQ(p.height, ref->h) << name;
    ASSERT_EQ(p.colour_count, ref->format->palette->ncolors) << name;
    for (int32_t i = 0; i < p.colour_count; ++i) {
        const SDL_Color& c = ref->format->palette->colors[i];
        EXPECT_EQ(p.colours[i], uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b) << name << " colour " << i;
    }
    Uint32 key = 0;
    const bool keyed = SDL_GetColorKey(ref, &key) == 0;
    EXPECT_EQ(p.masking == HOST_DT_MASK_TRANSPARENT_PEN, keyed) << name;
    if (keyed) {
        EXPECT_EQ(uint32_t(p.transparent_pen), key) << name;
    }
    hostBitmap* planar = host_dt_layout(ours);
    ASSERT_NE(planar, nullptr) << name;
    std::vector<uint8_t> pens(size_t(p.width) * p.height);
    host_bitmap_read_pens(planar, 0, 0, p.width, p.height, pens.data(), p.width);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            ASSERT_EQ(pens[size_t(y) * p.width + x], static_cast<const uint8_t*>(ref->pixels)[y * ref->pitch + x])
                << name << " at " << x << "," << y;
    host_dt_dispose(ours);
    SDL_FreeSurface(ref);
}

// SDL2_image's frame as big-endian ARGB words (an 8-bit frame through its
// palette and colour key).
std::vector<uint8_t> reference_argb(SDL_Surface* frame) {
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(frame, SDL_PIXELFORMAT_ARGB32, 0);
    std::vector<uint8_t> out(size_t(frame->w) * frame->h * 4);
    for (int32_t y = 0; argb && y < frame->h; ++y)
        std::memcpy(&out[size_t(y) * frame->w * 4], static_cast<uint8_t*>(argb->pixels) + y * argb->pitch,
                    size_t(frame->w) * 4);
    SDL_FreeSurface(argb);
    return out;
}

void expect_same_frames(const std::string& name, const std::string& bytes) {
    IMG_Animation* ref = IMG_LoadAnimationTyped_RW(source(bytes), 1, "GIF");
    ASSERT_NE(ref, nullptr) << name;
    hostDtAnimation* ours = host_dt_anim_new_memory(bytes.data(), int64_t(bytes.size()));
    ASSERT_NE(ours, nullptr) << name;
    ASSERT_EQ(ours->info.width, ref->w) << name;
    ASSERT_EQ(ours->info.height, ref->h) << name;
    ASSERT_EQ(ours->info.frames, ref->count) << name;
    for (int32_t n = 0; n < ref->count; ++n) {
        hostDtAnimFrame frame;
        ASSERT_TRUE(host_dt_anim_load_frame(ours, n, &frame));
        std::vector<uint8_t> argb(size_t(ref->w) * ref->h * 4);
        ASSERT_TRUE(host_dt_anim_read_argb(ours, &frame, argb.data(), ref->w * 4));
        const std::vector<uint8_t> expected = reference_argb(ref->frames[n]);
        for (size_t i = 0; i < argb.size(); i += 4)
            ASSERT_EQ(std::string(argb.begin() + i, argb.begin() + i + 4),
                      std::string(expected.begin() + i, expected.begin() + i + 4))
                << name << " frame " << n << " at " << i / 4 % ref->w << "," << i / 4 / ref->w;
        host_dt_anim_unload_frame(ours, &frame);
    }
    host_dt_anim_dispose(ours);
    IMG_FreeAnimation(ref);
}

TEST(GifDecoderTest, PicturesAndFramesEqualSdlImagesOnWellFormedGifs) {
    kvTestDir dir;
    auto fixtures = convert_fixtures(dir);
    ASSERT_FALSE(fixtures.empty()) << "ImageMagick's convert could not make the GIFs";
    for (auto& f : written_fixtures())
        fixtures.push_back(f);
    for (const auto& [name, bytes] : fixtures) {
        expect_same_picture(name, bytes);
        expect_same_frames(name, bytes);
    }
}

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pens;
};

// Our picture of a GIF: its size and pens; width 0 when it is refused.
Picture our_picture(const std::string& bytes) {
    Picture out;
    hostDtObject* o = host_dt_new_memory(bytes.data(), int64_t(bytes.size()), HOST_DT_PICTURE);
    hostBitmap* planar = host_dt_layout(o);
    if (planar) {
        out.width = o->picture.width;
        out.height = o->picture.height;
        out.pens.resize(size_t(out.width) * out.height);
        host_bitmap_read_pens(planar, 0, 0, out.width, out.height, out.pens.data(), out.width);
    }
    host_dt_dispose(o);
    return out;
}

// SDL2_image leaves every row but the first of an interlaced image of two
// to four rows empty, and every pen of an image whose data is cut short:
// we keep each row the data gives, and the rest is pen 0.
TEST(GifDecoderTest, InterlacedAndTruncatedImagesKeepEveryRowTheirDataGives) {
    for (int32_t rows = 1; rows <= 4; ++rows) {
        gifMakerImage i = image(0, 0, 5, rows, 1, 7);
        i.interlaced = true;
        const Picture p = our_picture(gif_bytes(screen(5, rows, {i})));
        EXPECT_EQ(p.pens, i.pens) << rows << " rows";
    }
    // 16 rows of 8 pens, stored as rows 0 and 8, 4 and 12, the even rows
    // left and the odd rows: data for about 50 pens gives the first four
    // and none of the odd ones.
    gifMakerImage i = image(0, 0, 8, 16, 1, 7);
    i.interlaced = true;
    i.control = false;
    const std::string whole = gif_bytes(screen(8, 16, {i}));
    const size_t data = 13 + 3 * kColours.size() + 10 + 2;
    const Picture p = our_picture(whole.substr(0, data + 30));
    ASSERT_EQ(p.width, 8);
    ASSERT_EQ(p.height, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 8 && y % 4 != 2; ++x)
            EXPECT_EQ(p.pens[size_t(y) * 8 + x], y % 4 == 0 ? i.pens[size_t(y) * 8 + x] : 0) << x << "," << y;
    // The stream ends with the data, without its end code, but the image's
    // codes so far are sound: the animation has its frame too.
    const std::string cut = whole.substr(0, data + 30);
    hostDtAnimation* a = host_dt_anim_new_memory(cut.data(), int64_t(cut.size()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->info.frames, 1);
    host_dt_anim_dispose(a);
}

// Frames are composed at the logical screen's size (SDL2_image uses the
// first image's), and an extension's transparent pen holds for its own
// image only (SDL2_image keeps it for the images after it, also where a
// later extension has none).
TEST(GifDecoderTest, FramesCoverTheScreenAndATransparentPenHoldsForItsImageOnly) {
    gifMakerImage first = image(2, 1, 3, 2, 0, 3);
    first.transparent = 1;
    gifMakerImage opaque = image(0, 0, 6, 4, 1, 1);
    opaque.control = true;
    gifMakerImage bare = image(0, 0, 2, 2, 1, 1);
    bare.pens.assign(4, 1);
    opaque.pens.assign(24, 3);
    bare.control = false;
    const std::string bytes = gif_bytes(screen(6, 4, {first, opaque, bare}));
    hostDtAnimation* a = host_dt_anim_new_memory(bytes.data(), int64_t(bytes.size()));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->info.width, 6);
    ASSERT_EQ(a->info.height, 4);
    ASSERT_EQ(a->info.frames, 3);
    auto frame_words = [&](int32_t n) {
        hostDtAnimFrame frame;
        std::vector<uint8_t> argb(6 * 4 * 4);
        EXPECT_TRUE(host_dt_anim_load_frame(a, n, &frame));
        EXPECT_TRUE(host_dt_anim_read_argb(a, &frame, argb.data(), 6 * 4));
        std::vector<uint32_t> words;
        for (size_t i = 0; i < argb.size(); i += 4)
            words.push_back(uint32_t(argb[i]) << 24 | uint32_t(argb[i + 1]) << 16 | uint32_t(argb[i + 2]) << 8 |
                            argb[i + 3]);
        return words;
    };
    const std::vector<uint32_t> f0 = frame_words(0), f2 = frame_words(2);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const size_t at = size_t(y) * 6 + x;
            uint32_t expected = 0; // the background: transparent black
            if (x >= 2 && x < 5 && y >= 1 && y < 3) {
                const uint8_t pen = first.pens[size_t(y - 1) * 3 + (x - 2)];
                expected = pen == 1 ? 0 : 0xFF000000u | kColours[pen];
            }
            EXPECT_EQ(f0[at], expected) << "frame 0 at " << x << "," << y;
            EXPECT_EQ(f2[at], 0xFF000000u | kColours[x < 2 && y < 2 ? 1 : 3]) << "frame 2 at " << x << "," << y;
        }
    host_dt_anim_dispose(a);
}

// Pens are bytes: a stream of codes wider than 8-bit literals (whose pens
// SDL2_image cut to their low byte) is no picture and no animation.
TEST(GifDecoderTest, CodeSizesAboveEightBitsAreRefused) {
    std::string gif("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13);
    gif += std::string(6, '\0');
    gif += std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10);
    const std::string image = gif;
    // Codes of 9-bit literals: clear (512), 1, 300, end (513).
    gif += std::string("\x09\x05\x00\x06\xC0\x52\x80\x00;", 9);
    EXPECT_EQ(our_picture(gif).width, 0);
    EXPECT_EQ(host_dt_anim_new_memory(gif.data(), int64_t(gif.size())), nullptr);
    // The same stream of 8-bit literals (clear 256, 1, 44, end 257) is one.
    const Picture p = our_picture(image + std::string("\x08\x05\x00\x03\xB0\x08\x08\x00;", 9));
    EXPECT_EQ(p.pens, (std::vector<uint8_t>{1, 44}));
}

// A file without any colour table may still give a table size in its
// flags; a short one of those is a picture (its pens black), as one whose
// flags give the smallest size is.
TEST(GifDecoderTest, AShortFileWithoutColourTablesIsAPicture) {
    for (char size_bits : {'\x00', '\x07'}) {
        std::string gif("GIF89a\x02\x00\x01\x00", 10);
        gif += size_bits;
        gif += std::string("\x00\x00", 2);
        gif += std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10);
        gif += std::string("\x08\x05\x00\x03\xB0\x08\x08\x00;", 9); // pens 1 and 44
        const Picture p = our_picture(gif);
        EXPECT_EQ(p.width, 2) << int(size_bits);
        EXPECT_EQ(p.pens, (std::vector<uint8_t>{1, 44})) << int(size_bits);
    }
}

// Images of 16384 x 16384 whose data gives one pen each, on a screen of
// 2 x 1: each frame costs its data and the screen, not its image's size
// (the pens the data does not give are never cleared one by one).
TEST(GifDecoderTest, HugeImagesWithLittleDataAreComposedFromWhatTheyGive) {
    std::string gif("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13);
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6); // black, white
    constexpr int32_t kImages = 64;
    for (int32_t i = 0; i < kImages; ++i) {
        gif += std::string("\x2C\x00\x00\x00\x00\x00\x40\x00\x40\x00", 10);
        gif += std::string("\x02\x01\x0C\x00", 4); // clear, pen 1 (white) then the data ends
    }
    gif += ";";
    hostDtAnimation* a = host_dt_anim_new_memory(gif.data(), int64_t(gif.size()));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->info.frames, kImages);
    hostDtAnimFrame frame;
    ASSERT_TRUE(host_dt_anim_load_frame(a, kImages - 1, &frame));
    uint8_t argb[8];
    ASSERT_TRUE(host_dt_anim_read_argb(a, &frame, argb, 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(argb), 8), std::string("\xFF\xFF\xFF\xFF\xFF\x00\x00\x00", 8));
    host_dt_anim_dispose(a);
}

} // namespace
