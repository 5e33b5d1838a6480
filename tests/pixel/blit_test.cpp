// Copies, fills, masked and template copies, ARGB conversion and palette
// expansion, checked against SDL_ConvertPixels and pixman on the same buffers.
#include <gtest/gtest.h>

#include <SDL.h>
#include <pixman.h>

#include <cstring>

#include "pixel/blit.h"
#include "pixel_fixture.h"

namespace {

// A host word whose bytes in memory are the native value's bytes, as pixman
// wants its fill value.
uint32_t host_word_of_native(uint32_t v, int bpp) {
    // The two stores go through the library's own pix_store helpers and the value is read back
    // with memcpy, so the byte order of the host never has to be tested. A 2-byte pixel comes back
    // in the low 16 bits of the result with the upper half zero. Any bpp other than 4 takes the
    // 16-bit path, so a 3-byte value would lose its top byte here; the fill test paints 3-byte
    // pixels another way.
    uint8_t b[4] = {};
    if (bpp == 4) {
        pix_store32(b, v);
        uint32_t w;
        std::memcpy(&w, b, 4);
        return w;
    }
    pix_store16(b, v);
    uint16_t w;
    std::memcpy(&w, b, 2);
    return w;
}

// Source and destination views of one test share a format, so which channel pixman believes it is
// moving makes no difference to a plain copy. What counts is the pixel size and, for 4 bytes, that
// pixman takes the top byte of the host word as alpha.
pixman_format_code_t pixman_format_of(int bpp) {
    return bpp == 4 ? PIXMAN_a8r8g8b8 : bpp == 3 ? PIXMAN_r8g8b8 : PIXMAN_r5g6b5;
}
kvPixelFormat format_of(int bpp) { return bpp == 4 ? PIX_FMT_ARGB32 : bpp == 3 ? PIX_FMT_RGB24 : PIX_FMT_RGB16; }

// The view points into the image's own buffer and copies nothing, so the image must outlive it and
// its pixel vector must not be reallocated meanwhile. The caller releases the view with
// pixman_image_unref. The last argument is the stride in bytes, which pixman requires to be a
// multiple of four.
pixman_image_t* pixman_view(PixImage& im) {
    return pixman_image_create_bits(pixman_format_of(im.bpp), im.width, im.height,
                                    reinterpret_cast<uint32_t*>(im.px()), im.row_length * im.bpp);
}

struct Rect {
    int32_t sx, sy, dx, dy, w, h;
};
// The size is drawn first because it limits the origins: with W = 97 and w = 90, sx and dx lie in
// 0 to 7, so the rectangle fits inside both pictures without clipping. Sizes start at 0, so empty
// rectangles turn up in the random rounds too.
Rect random_rect(PixRandom& rnd, int32_t W, int32_t H) {
    Rect r;
    r.w = rnd.range(0, W);
    r.h = rnd.range(0, H);
    r.sx = rnd.range(0, W - r.w);
    r.sy = rnd.range(0, H - r.h);
    r.dx = rnd.range(0, W - r.w);
    r.dy = rnd.range(0, H - r.h);
    return r;
}

// Widths and row lengths chosen so pixman's strides are whole words.
constexpr int32_t kW = 97, kH = 61;

TEST(Blit, CopiesAndFillsEqualPixman) {
    for (int bpp : {2, 3, 4}) {
        // The trace adds the pixel size to a failure message, since the same assertions run for
        // all three sizes.
        SCOPED_TRACE(bpp);
        PixRandom rnd{uint32_t(bpp)};
        PixImage src = pix_random_image(format_of(bpp), kW, kH, 1);
        // Source and destination come from different seeds, so a pixel the kernel forgets to write
        // is very likely to differ from the expected one. The reference is a copy of the
        // destination, and both then go through the same operations.
        PixImage ours = pix_random_image(format_of(bpp), kW, kH, 2);
        PixImage ref = ours;
        pixman_image_t* s = pixman_view(src);
        pixman_image_t* r = pixman_view(ref);
        for (int i = 0; i < 60; ++i) {
            Rect q = random_rect(rnd, kW, kH);
            // The order is source and destination pixels, source origin, destination origin, width
            // and height, the two row lengths in pixels, and last the picture sizes that debug
            // builds check the rectangle against.
            kvPixCopyArgs a{src.px(), ours.px(), q.sx, q.sy, q.dx, q.dy, q.w, q.h,
                            src.row_length, ours.row_length, src.size(), ours.size()};
            pix_pick(pix_copy_kernels, bpp)(&a);
            // The pair 0, 0 is the mask origin, which has no effect because the mask is null. SRC
            // between two views of one format moves the pixel values unchanged.
            pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, r, q.sx, q.sy, 0, 0, q.dx, q.dy, q.w, q.h);
            // The whole buffers are compared, not just the rectangle, so a write outside it fails
            // as well. The pictures are not reset between rounds, so later rounds work on what
            // earlier copies and fills left behind.
            ASSERT_EQ(ours.pixels, ref.pixels) << "copy " << i;

            q = random_rect(rnd, kW, kH);
            // The value is cut to the pixel's width so that the kernel and the reference get the
            // same number, for example 0x12345678 becomes 0x5678 for 2-byte pixels.
            uint32_t value = rnd.next() & (bpp == 4 ? 0xFFFFFFFF : bpp == 3 ? 0xFFFFFF : 0xFFFF);
            pix_pick(pix_fill_kernels, bpp)(ours.px(), ours.row_length, q.dx, q.dy, q.w, q.h, value, ours.size());
            if (bpp == 3) { // pixman has no 3-byte fill
                for (int32_t y = q.dy; y < q.dy + q.h; ++y)
                    for (int32_t x = q.dx; x < q.dx + q.w; ++x)
                        ref.set_native(x, y, value);
            } else if (q.w > 0 && q.h > 0) {
                // pixman_fill counts its stride in 32-bit words, hence row length times bpp / 4,
                // while its x and width are in pixels. Empty rectangles skip this call but not the
                // kernel's, so for them the kernel is checked to leave the picture as it was.
                pixman_fill(reinterpret_cast<uint32_t*>(ref.px()), ref.row_length * bpp / 4, bpp * 8, q.dx, q.dy,
                            q.w, q.h, host_word_of_native(value, bpp));
            }
            ASSERT_EQ(ours.pixels, ref.pixels) << "fill " << i;
        }
        pixman_image_unref(s);
        pixman_image_unref(r);
    }
}

// The a1 mask in pixman's bit order: on a little-endian host pixel x is bit
// x & 31 of word x >> 5; on a big-endian host the most significant bit first.
std::vector<uint32_t> pixman_a1(const PixImage& im, int32_t* stride_words) {
    *stride_words = (im.width + 31) / 32;
    // The words start at zero, so set bits are the only ones that need writing. A width of 97
    // gives (97 + 31) / 32 = 4 words per row, the last one holding a single pixel.
    std::vector<uint32_t> out(size_t(*stride_words) * im.height, 0);
    const bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    // Pixel 33 falls in word 1 as bit 1: 0x00000002 on a little-endian host, 0x40000000 on a
    // big-endian one.
    for (int32_t y = 0; y < im.height; ++y)
        for (int32_t x = 0; x < im.width; ++x)
            if (im.mask_bit(x, y))
                out[size_t(y) * *stride_words + x / 32] |= little ? 1u << (x & 31) : 0x80000000u >> (x & 31);
    return out;
}

TEST(Blit, MaskedCopiesEqualPixmanOverThroughAnA1Mask) {
    for (int bpp : {2, 3, 4}) {
        SCOPED_TRACE(bpp);
        PixRandom rnd{uint32_t(bpp) + 10};
        PixImage src = pix_random_image(format_of(bpp), kW, kH, 3, true);
        if (bpp == 4) // an opaque source: OVER through the mask is then a plain copy
            for (size_t i = 0; i < src.pixels.size(); i += 4) {
                // The word is loaded in host order because pixman looks for alpha in the top byte
                // of the host word. On a little-endian host that is the fourth byte in memory,
                // whatever channel our own format keeps there. Without this step OVER would blend
                // a partly transparent source with the destination and no longer match a copy.
                uint32_t w;
                std::memcpy(&w, &src.pixels[i], 4);
                w |= 0xFF000000u;
                std::memcpy(&src.pixels[i], &w, 4);
            }
        PixImage ours = pix_random_image(format_of(bpp), kW, kH, 4);
        PixImage ref = ours;
        int32_t stride;
        // pixman does not copy the bits either, so this vector has to stay alive and unresized
        // until the mask image is released. The stride is in words and is multiplied by 4 below to
        // give bytes.
        std::vector<uint32_t> a1 = pixman_a1(src, &stride);
        pixman_image_t* m = pixman_image_create_bits(PIXMAN_a1, kW, kH, a1.data(), stride * 4);
        pixman_image_t* s = pixman_view(src);
        pixman_image_t* r = pixman_view(ref);
        for (int i = 0; i < 60; ++i) {
            Rect q = random_rect(rnd, kW, kH);
            // The mask has no origin of its own in these arguments: it is read at the source
            // position. The pixman call therefore passes q.sx, q.sy twice, once for the source and
            // once for the mask.
            kvPixCopyMaskedArgs a{src.px(), ours.px(), src.mask.data(), q.sx, q.sy, q.dx, q.dy, q.w, q.h,
                                  src.row_length, src.mask_bpr, ours.row_length, src.size(), ours.size(),
                                  src.mask_size()};
            pix_pick(pix_copy_masked_kernels, bpp)(&a);
            pixman_image_composite32(PIXMAN_OP_OVER, s, m, r, q.sx, q.sy, q.sx, q.sy, q.dx, q.dy, q.w, q.h);
            ASSERT_EQ(ours.pixels, ref.pixels) << i;
        }
        pixman_image_unref(m);
        pixman_image_unref(s);
        pixman_image_unref(r);
    }
}

TEST(Blit, MaskedCopyAndTemplateEdgeCases) {
    for (int bpp : {2, 3, 4}) {
        SCOPED_TRACE(bpp);
        // A width of 20 is not a multiple of 8, so each mask row ends within a byte.
        PixImage src = pix_random_image(format_of(bpp), 20, 5, 5, true);
        PixImage dst = pix_random_image(format_of(bpp), 20, 5, 6);
        const PixImage before = dst;
        kvPixCopyMaskedArgs a{src.px(), dst.px(), src.mask.data(), 0, 0, 0, 0, 20, 5, src.row_length,
                              src.mask_bpr, dst.row_length, src.size(), dst.size(), src.mask_size()};
        // Filling the vector in place keeps its buffer, so the mask pointer already stored in the
        // arguments stays valid for both runs. An all-clear mask must leave the destination
        // untouched, an all-set one must give the same result as the plain copy.
        std::fill(src.mask.begin(), src.mask.end(), 0);
        pix_pick(pix_copy_masked_kernels, bpp)(&a);
        EXPECT_EQ(before.pixels, dst.pixels);
        std::fill(src.mask.begin(), src.mask.end(), 0xFF);
        pix_pick(pix_copy_masked_kernels, bpp)(&a);
        PixImage plain = before;
        // The picture sizes are left out here and the copy is still expected to go through.
        kvPixCopyArgs c{src.px(), plain.px(), 0, 0, 0, 0, 20, 5, src.row_length, plain.row_length};
        pix_pick(pix_copy_kernels, bpp)(&c);
        EXPECT_EQ(plain.pixels, dst.pixels);

        // Template: the colour where the bit (template x + i) is set.
        PixImage t = pix_random_image(format_of(bpp), 20, 5, 7, true);
        dst = before;
        // The template is read from (3, 1) and painted at (2, 0), so template bit (3 + i, 1 + j)
        // decides pixel (2 + i, j). The different offsets would expose a kernel that mixes up the
        // two origins. At 12 wide, the last bit read is x = 14 and the last pixel x = 13.
        kvPixTemplateArgs ta{t.mask.data(), dst.px(), 3, 1, 2, 0, 12, 4, t.mask_bpr, dst.row_length, 0x123456,
                             t.mask_size(), dst.size()};
        pix_pick(pix_template_kernels, bpp)(&ta);
        PixImage ref = before;
        // The colour passed to the 2-byte kernel is wider than its pixel, and its low 16 bits are
        // what it must store: 0x123456 gives 0x3456.
        uint32_t native = bpp == 4 ? 0x123456 : bpp == 3 ? 0x123456 : 0x3456;
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t i = 0; i < 12; ++i)
                if (t.mask_bit(3 + i, 1 + j))
                    ref.set_native(2 + i, j, native);
        EXPECT_EQ(ref.pixels, dst.pixels);
    }
    // The 3-byte template writes RR, GG, BB from the top byte down.
    uint8_t px[3] = {};
    // The leftmost pixel is the top bit of the mask byte.
    uint8_t bit = 0x80;
    kvPixTemplateArgs ta{&bit, px, 0, 0, 0, 0, 1, 1, 1, 1, 0xAABBCC};
    pix_template24(&ta);
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB, 0xCC}), std::vector<uint8_t>(px, px + 3));
}

// SDL's name of each of our codes, and whether its words are stored little-endian.
struct SdlFormat {
    kvPixelFormat code;
    Uint32 sdl;
    bool little_words; // 2-byte codes: compare the word loaded little-endian
};
// Codes 2, 3, 6 and 7 repeat the SDL formats of 0, 1, 4 and 5 with the two bytes swapped, hence
// the flag. SDL's 24-bit names and the names ending in 32 used here describe byte order in memory,
// so those need no flag on any host.
const SdlFormat kSdlFormats[] = {
    {0, SDL_PIXELFORMAT_RGB555, false}, {1, SDL_PIXELFORMAT_BGR555, false}, {2, SDL_PIXELFORMAT_RGB555, true},
    {3, SDL_PIXELFORMAT_BGR555, true},  {4, SDL_PIXELFORMAT_RGB565, false}, {5, SDL_PIXELFORMAT_BGR565, false},
    {6, SDL_PIXELFORMAT_RGB565, true},  {7, SDL_PIXELFORMAT_BGR565, true},  {8, SDL_PIXELFORMAT_RGB24, false},
    {9, SDL_PIXELFORMAT_BGR24, false},  {10, SDL_PIXELFORMAT_ARGB32, false}, {11, SDL_PIXELFORMAT_BGRA32, false},
    {12, SDL_PIXELFORMAT_RGBA32, false},
};

TEST(Blit, ArgbConversionEqualsSdlConvertPixels) {
    // Every 16-bit colour, with random low bits below the kept ones.
    constexpr int N = 256;
    std::vector<uint8_t> argb(size_t(N) * N * 4);
    PixRandom rnd(99);
    for (uint32_t i = 0; i < N * N; ++i) {
        uint32_t low = rnd.next();
        // The index i is read as 5-6-5 and each field is moved to the top of its 8-bit channel;
        // random bits fill the 3, 2 and 3 places below. A converter that rounded would differ from
        // one that cuts: red 0xFF and red 0xF8 both have to become 31. Bits 8 to 15 of the same
        // random number give the alpha.
        uint32_t r = ((i >> 11) << 3) | (low & 7), g = (((i >> 5) & 0x3F) << 2) | ((low >> 3) & 3),
                 b = ((i & 0x1F) << 3) | ((low >> 5) & 7);
        pix_store32(&argb[size_t(i) * 4], ((low >> 8) & 0xFF) << 24 | r << 16 | g << 8 | b);
    }
    for (const SdlFormat& f : kSdlFormats) {
        SCOPED_TRACE(f.code);
        int bpp = pix_format_bytes(f.code);
        // Our buffer starts as 0xEE and SDL's as zero, so pixels that our kernel skipped do not
        // pass by agreeing with the initial contents.
        std::vector<uint8_t> ours(size_t(N) * N * bpp, 0xEE), sdl(size_t(N) * N * bpp);
        kvPixArgbArgs a{argb.data(), ours.data(), 0, 0, 0, 0, N, N, N, N, f.code, {N, N}, {N, N}};
        pix_pick(pix_from_argb_kernels, bpp)(&a);
        // SDL takes its pitches in bytes, N * 4 and N * bpp, where our arguments hold row lengths
        // in pixels.
        ASSERT_EQ(0, SDL_ConvertPixels(N, N, SDL_PIXELFORMAT_ARGB32, argb.data(), N * 4, f.sdl, sdl.data(), N * bpp));
        int differing_bits = 0;
        for (size_t i = 0; i < size_t(N) * N; ++i) {
            const uint8_t* o = &ours[i * bpp];
            const uint8_t* s = &sdl[i * bpp];
            uint32_t ov, sv, colour_bits;
            // The same value may lie in memory in different orders on the two sides, so each is
            // loaded in its own order before comparing. For codes 0 to 3 the top bit is not part
            // of a 5-5-5 colour and is left out of the comparison.
            if (bpp == 2) {
                Uint16 host;
                std::memcpy(&host, s, 2);
                sv = host; // SDL's words are host-order
                ov = f.little_words ? os_load_le16(o) : os_load_be16(o);
                colour_bits = f.code < 4 ? 0x7FFF : 0xFFFF;
            } else if (bpp == 3) {
                ov = os_load_be24(o), sv = os_load_be24(s), colour_bits = 0xFFFFFF;
            } else {
                ov = os_load_be32(o), sv = os_load_be32(s);
                colour_bits = f.code == 10 ? 0xFFFFFFFF : 0xFFFFFF00; // 11 and 12 drop the alpha byte
                EXPECT_TRUE(f.code == 10 || (ov & 0xFF) == 0);
            }
            // Differing bits are summed over all 65536 pixels and checked once per format, which
            // gives one number instead of thousands of failure lines.
            differing_bits += __builtin_popcount((ov ^ sv) & colour_bits);
        }
        EXPECT_EQ(0, differing_bits);
    }
}

TEST(Blit, ArgbConversionEdgeCases) {
    uint8_t src[4];
    pix_store32(src, 0x11223344);
    // The buffer starts as nines, so the zero expected in the last byte for code 11 proves that
    // the kernel writes that byte and does not just leave it.
    uint8_t out[4] = {9, 9, 9, 9};
    kvPixArgbArgs a{src, out, 0, 0, 0, 0, 1, 1, 1, 1, 11};
    pix_from_argb32(&a);
    EXPECT_EQ((std::vector<uint8_t>{0x44, 0x33, 0x22, 0}), std::vector<uint8_t>(out, out + 4));
    a.dst_format = 10;
    pix_from_argb32(&a);
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}), std::vector<uint8_t>(out, out + 4));
    // Codes another pixel size holds write nothing.
    uint8_t keep[4] = {7, 7, 7, 7};
    a.dst_pixels = keep;
    // Code 8 has 3-byte pixels, code 4 has 2-byte pixels, and 13 lies past the last code in the
    // SDL table above. The 4-byte kernel must reject all three; then code 10, a 4-byte format,
    // goes to the other two kernels.
    for (kvPixelFormat f : {8, 4, 13}) {
        a.dst_format = f;
        pix_from_argb32(&a);
    }
    a.dst_format = 10;
    pix_from_argb24(&a);
    pix_from_argb16(&a);
    EXPECT_EQ((std::vector<uint8_t>{7, 7, 7, 7}), std::vector<uint8_t>(keep, keep + 4));
    // White into 5-6-5 is all ones; a red of only its top five bits into code 6 is 0x00, 0xF8.
    pix_store32(src, 0x00FFFFFF);
    a.dst_pixels = out;
    a.dst_format = 4;
    pix_from_argb16(&a);
    EXPECT_EQ(0xFFFFu, os_load_be16(out));
    // Red 0xF8 is 31 in five bits and 31 << 11 is 0xF800, which code 6 stores low byte first. Code
    // 4 above stores high byte first.
    pix_store32(src, 0x00F80000);
    a.dst_format = 6;
    pix_from_argb16(&a);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0xF8}), std::vector<uint8_t>(out, out + 2));
}

TEST(Blit, PaletteExpansionAndHoldAndModify) {
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | (i * 0x010203u & 0xFFFFFF);
    // The helper expands a single row and returns the pixels as words loaded from the top byte
    // down. It captures the palette by reference, so entries changed between calls apply to the
    // next expansion.
    auto expand = [&](std::vector<uint8_t> bytes, int32_t mode) {
        std::vector<uint8_t> out(bytes.size() * 4);
        pix_expand_clut(bytes.data(), out.data(), palette.data(), int32_t(bytes.size()), 1, int32_t(bytes.size()),
                        mode);
        std::vector<uint32_t> words;
        for (size_t i = 0; i < bytes.size(); ++i)
            words.push_back(os_load_be32(&out[i * 4]));
        return words;
    };
    // Mode 0 is a plain lookup that keeps the entry's alpha byte.
    EXPECT_EQ((std::vector<uint32_t>{palette[5], palette[200]}), expand({5, 200}, 0));
    palette[0] = 0xFF000000; // black
    // The two bits above the low four choose what happens: 1 sets blue, 2 sets red, 3 sets green,
    // and the other channels carry over from the pixel to the left. The four data bits are
    // doubled, so F becomes 0xFF. Starting from black, 0x1F gives 0x0000FF, 0x2F then adds red and
    // 0x3F adds green.
    EXPECT_EQ((std::vector<uint32_t>{0x0000FF, 0xFF00FF, 0xFFFFFF}), expand({0x1F, 0x2F, 0x3F}, 6));
    // Mode 6 control 0 takes the palette entry at four bits per channel, alpha 0.
    palette[3] = 0xFF1A2B3C;
    // Channels 0x1A, 0x2B, 0x3C keep their upper digits 1, 2, 3, which are doubled to 0x112233.
    // The byte 0x1A then replaces blue with 0xAA.
    EXPECT_EQ((std::vector<uint32_t>{0x112233, 0x1122AA}), expand({0x03, 0x1A}, 6));
    // Mode 8 keeps the two low bits of the channel it modifies.
    palette[0] = 0xFF030303;
    // The six data bits move up by two: 0x7F makes blue 0x3F << 2 | 3 = 0xFF, and 0xC1 makes green
    // 1 << 2 | 3 = 7. Control 0 returns the palette entry with its alpha, while modified pixels
    // have alpha 0.
    EXPECT_EQ((std::vector<uint32_t>{0xFF030303, 0x0303FF, 0xFF03FF, 0xFF07FF}), expand({0x00, 0x7F, 0xBF, 0xC1}, 8));
    // Every row starts again from palette entry 0.
    std::vector<uint8_t> two_rows = {0x1F, 0x00, 0x2F, 0x00};
    std::vector<uint8_t> out(16);
    palette[0] = 0;
    // The picture is one pixel wide with rows two bytes apart, so the zero bytes are padding. The
    // output rows are packed: row 1 starts at byte 4. Had it carried on from row 0, its pixel
    // would be 0xFF00FF and not 0xFF0000.
    pix_expand_clut(two_rows.data(), out.data(), palette.data(), 1, 2, 2, 6);
    EXPECT_EQ(0x0000FFu, os_load_be32(&out[0]));
    EXPECT_EQ(0xFF0000u, os_load_be32(&out[4]));
}

TEST(Blit, EmptyRectanglesWriteNothing) {
    for (int bpp : {2, 3, 4}) {
        PixImage dst = pix_random_image(format_of(bpp), 8, 8, 8);
        const PixImage before = dst;
        for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 5}, {5, -1}}) {
            // Source and destination are the same picture shifted by one pixel, so a stray copy
            // would almost surely change it. Negative sizes must count as empty, not wrap to huge
            // unsigned ones.
            kvPixCopyArgs c{dst.px(), dst.px(), 0, 0, 1, 1, w, h, dst.row_length, dst.row_length};
            pix_pick(pix_copy_kernels, bpp)(&c);
            pix_pick(pix_fill_kernels, bpp)(dst.px(), dst.row_length, 0, 0, w, h, 0x12345678, {});
        }
        EXPECT_EQ(before.pixels, dst.pixels);
    }
    // pix_pick answers null for a pixel size that has no kernel.
    EXPECT_EQ(nullptr, pix_pick(pix_copy_kernels, 1));
    EXPECT_EQ(nullptr, pix_pick(pix_copy_kernels, 5));
}

#ifndef NDEBUG
// A rectangle the caller failed to clip stops a debug build at the kernel.
TEST(BlitDeathTest, UnclippedRectanglesAssertInDebugBuilds) {
    PixImage dst = pix_random_image(PIX_FMT_ARGB32, 8, 8, 9);
    // The copy runs from x = 4 for 5 pixels, up to 9 in a picture 8 wide; the fill below covers
    // rows 7 and 8 of 8. EXPECT_DEATH runs the statement in a child process, so this process
    // carries on, and the empty pattern accepts any message. With NDEBUG defined assert expands to
    // nothing, hence the guard.
    kvPixCopyArgs c{dst.px(), dst.px(), 0, 0, 4, 0, 5, 2, dst.row_length, dst.row_length, dst.size(), dst.size()};
    EXPECT_DEATH(pix_copy32(&c), "");
    EXPECT_DEATH(pix_fill32(dst.px(), dst.row_length, 0, 7, 1, 2, 0, dst.size()), "");
}
#endif

} // namespace
