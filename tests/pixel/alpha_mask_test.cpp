// Byte planes, mask and alpha conversions, blending (against pixman OVER with
// an a8 mask) and painting.
#include <gtest/gtest.h>

#include <pixman.h>

#include <cstring>

#include "pixel/alpha_mask.h"
#include "pixel_fixture.h"

namespace {

// Checks the byte-plane, mask, blend and paint kernels on small inputs whose results can be worked
// out by hand, and the blends also against two references, pixman and a per-pixel formula. Each
// test fills an argument struct with raw pointers into local buffers, calls the kernel and reads
// those buffers back, so the buffers must outlive the call. Destinations start with marker values,
// which shows what a kernel leaves alone as well as what it writes.
TEST(AlphaMask, BlendAgainstPixmanOverWithAnA8Mask) {
    // Ours: d + ((a (s - d)) >> 8). pixman: s a / 255 + d (255 - a) / 255,
    // rounded. The two differ by less than a(s - d)/255/256 <= 1 before
    // rounding, so by at most 2 after; alpha 0 and 255 are exact.
    const int32_t W = 64, H = 32;
    PixImage src = pix_random_image(PIX_FMT_ARGB32, W, H, 1, false, true);
    PixImage ours = pix_random_image(PIX_FMT_ARGB32, W, H, 2);
    // Host words for pixman, with an opaque source.
    std::vector<uint32_t> s(size_t(W) * H), d(size_t(W) * H);
    std::vector<uint8_t> m(size_t(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // OVER expects premultiplied colours. With the fourth byte at 255 the plain colour is
            // already premultiplied, and the a8 mask becomes the only weight.
            s[size_t(y) * W + x] = 0xFF000000u | src.native(x, y);
            d[size_t(y) * W + x] = 0xFF000000u | ours.native(x, y);
            m[size_t(y) * W + x] = src.alpha_at(x, y);
        }
    // The images borrow the vectors' memory, so pixman writes its result straight into d. Strides
    // are in bytes and must be multiples of 4, which W = 64 satisfies for the mask too.
    pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, s.data(), W * 4);
    pixman_image_t* pm = pixman_image_create_bits(PIXMAN_a8, W, H, reinterpret_cast<uint32_t*>(m.data()), W);
    pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, d.data(), W * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, ps, pm, pd, 0, 0, 0, 0, 0, 0, W, H);
    kvPixAlphaBlitArgs a{src.px(), 0, 0, 0, 0, src.row_length, ours.px(), 0, 0, ours.row_length, W, H,
                         src.alpha.data(), src.alpha_bpr, PIX_FMT_ARGB32, src.size(), ours.size(), src.alpha_size()};
    // Runs after d was filled from the same pixels, because the blend overwrites its destination
    // in place.
    pix_blend_alpha32(&a);
    int worst = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint32_t o = ours.native(x, y), p = d[size_t(y) * W + x];
            int al = src.alpha_at(x, y);
            // Only the three colour channels are compared; the top byte was forced to 255 for
            // pixman alone.
            for (int shift : {0, 8, 16}) {
                int diff = std::abs(int((o >> shift) & 0xFF) - int((p >> shift) & 0xFF));
                worst = std::max(worst, diff);
                if (al == 0 || al == 255) {
                    ASSERT_EQ(0, diff);
                }
            }
        }
    EXPECT_LE(worst, 2);
    pixman_image_unref(ps);
    pixman_image_unref(pm);
    pixman_image_unref(pd);
}

TEST(AlphaMask, BlendEdgeCases) {
    for (kvPixelFormat f : kAllFormats) {
        PixImage src = pix_image(f, 3, 1, [](int32_t, int32_t) { return 0xFFFFFFu; });
        PixImage dst = pix_image(f, 3, 1, [](int32_t, int32_t) { return 0u; });
        src.add_alpha(0);
        // One pixel for each path: 128 blends, 255 copies and the remaining 0 skips.
        src.alpha_ref(0, 0) = 128, src.alpha_ref(1, 0) = 255;
        // Different marks in the fourth byte tell a copied pixel (0xAB from the source) from a
        // skipped one (0x11 kept in the destination).
        if (src.bpp == 4)
            src.at(1, 0)[pix_channels32(f).a] = 0xAB, dst.at(2, 0)[pix_channels32(f).a] = 0x11;
        kvPixAlphaBlitArgs a{src.px(), 0, 0, 0, 0, src.row_length, dst.px(), 0, 0, dst.row_length, 3, 1,
                             src.alpha.data(), src.alpha_bpr, f};
        pix_pick(pix_blend_alpha_kernels, src.bpp)(&a);
        // White is read back from the source because 16-bit formats drop low bits. The half-way
        // value 127 is cut the same way: 127 >> 3 = 15 gives 0x78 in five bits, and 127 >> 2 = 31
        // gives 0x7C in a six-bit green.
        uint32_t white = src.rgb(0, 0), c127 = src.bpp == 2 ? 0x787C78 : 0x7F7F7F;
        EXPECT_EQ(f < 4 ? 0x787878u : c127, dst.rgb(0, 0)) << f; // 255 * 128 >> 8 over black
        EXPECT_EQ(white, dst.rgb(1, 0));
        EXPECT_EQ(0u, dst.rgb(2, 0));
        if (src.bpp == 4) {
            EXPECT_EQ(0xAB, dst.at(1, 0)[pix_channels32(f).a]); // copied whole
            EXPECT_EQ(0, dst.at(0, 0)[pix_channels32(f).a]);
            EXPECT_EQ(0x11, dst.at(2, 0)[pix_channels32(f).a]);
        }
    }
}

// The blend against the formula evaluated pixel by pixel through pix_read_rgb
// and pix_write_rgb, on rows long enough for the runs of 16 pixels that are
// skipped, copied or blended as a block, with the runs placed off the block
// boundaries as often as on them.
void blend_against_direct() {
    // The constant seed makes a failing combination repeat on the next run.
    PixRandom rnd(16);
    for (kvPixelFormat f : kAllFormats)
        for (int32_t w : {1, 15, 16, 17, 33, 64, 70, 131}) {
            // The source is larger than the blended area by this offset, so reads starting at (ox,
            // oy) stay inside it.
            const int32_t h = 3, ox = rnd.range(0, 5), oy = rnd.range(0, 2);
            PixImage src = pix_random_image(f, w + ox, h + oy, uint32_t(w * 13 + f), false, true);
            for (int32_t y = 0; y < src.height; ++y) // runs of one value, some of them 0 or 255
                for (int32_t x = 0; x < src.width;) {
                    // The inner loop is what advances x, so a run must be at least one pixel long
                    // or the row would never end. Kind 2 draws a new alpha for each pixel, while
                    // the other kinds hold one value.
                    const int32_t run = rnd.range(1, 40), kind = rnd.range(0, 3);
                    for (int32_t k = 0; k < run && x < src.width; ++k, ++x)
                        src.alpha_ref(x, y) = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? uint8_t(rnd.next()) : 128;
                }
            PixImage ours = pix_random_image(f, w, h, uint32_t(w + f));
            // Copied before the kernel runs, so both results start from the same destination.
            PixImage want = ours;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t al = src.alpha_at(x + ox, y + oy);
                    // Full alpha needs its own case: the formula would take 0 towards 255 only as
                    // far as 255 * 255 >> 8 = 254, and it would not carry the fourth byte over.
                    if (al == 255)
                        memcpy(want.at(x, y), src.at(x + ox, y + oy), size_t(want.bpp));
                    if (al == 0 || al == 255)
                        continue;
                    uint8_t s[3], d[3];
                    pix_read_rgb(src.at(x + ox, y + oy), f, &s[0], &s[1], &s[2]);
                    pix_read_rgb(want.at(x, y), f, &d[0], &d[1], &d[2]);
                    // The difference may be negative, and the shift then rounds down: from 255
                    // towards 0 at alpha 128, -32640 >> 8 is -128, which leaves 127.
                    for (int k = 0; k < 3; ++k)
                        d[k] = uint8_t(d[k] + ((al * (s[k] - d[k])) >> 8));
                    pix_write_rgb(want.at(x, y), f, d[0], d[1], d[2]);
                }
            kvPixAlphaBlitArgs a{src.px(), ox, oy, ox, oy, src.row_length, ours.px(), 0, 0, ours.row_length, w, h,
                                 src.alpha.data(), src.alpha_bpr, f, src.size(), ours.size(), src.alpha_size()};
            pix_pick(pix_blend_alpha_kernels, src.bpp)(&a);
            // Whole buffers are compared, so a wrong fourth byte fails as well as a wrong colour.
            ASSERT_EQ(want.pixels, ours.pixels) << "format " << f << " width " << w;
        }
}

// The ASSERT in the passed function leaves only that function, which is why it returns void.
TEST(AlphaMask, BlendEqualsTheDirectFormula) { pix_with_both_builds(blend_against_direct); }

TEST(AlphaMask, BytePlanes) {
    // The first column pairs source 0 with destination 9, so a 9 in the result means that a zero
    // source byte was skipped. The second has destination 0, which in mode 5 stays 0 although mode
    // 2 turns the same source 5 into 250. Mode 4 scales by the value: 200 * 100 / 255 = 78. Mode 9
    // gives the same plain copy as mode 0.
    struct Case {
        int mode;
        std::vector<uint8_t> expect; // over destination {9, 0, 9, 9} with source {0, 5, 200, 255}, value 100
    } cases[] = {{0, {0, 5, 200, 255}}, {1, {9, 5, 200, 255}},  {2, {9, 250, 55, 0}},   {3, {9, 255, 255, 255}},
                 {4, {9, 1, 78, 100}},  {5, {9, 0, 55, 0}},     {6, {9, 100, 100, 100}}, {9, {0, 5, 200, 255}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> src = {0, 5, 200, 255}, dst = {9, 0, 9, 9};
        kvPixByteCombineArgs a{src.data(), 0, 0, dst.data(), 0, 0, 4, 1, 4, 4, c.mode, 100};
        pix_combine_bytes(&a);
        EXPECT_EQ(c.expect, dst) << c.mode;
    }
    std::vector<uint8_t> src = {255, 1, 128}, dst(3);
    // A full 255 must become exactly the scale, 128, where a bare 255 * 128 >> 8 would give 127.
    // For the same reason scale 255 has to return the source unchanged.
    pix_scale_bytes(src.data(), dst.data(), 128, 3, 1);
    EXPECT_EQ((std::vector<uint8_t>{128, 0, 64}), dst);
    pix_scale_bytes(src.data(), dst.data(), 255, 3, 1);
    EXPECT_EQ(src, dst);
    std::vector<uint8_t> plane(12, 1);
    // Only the low byte of 0x1FF is stored. The 2 x 2 area at (1, 1) of the 4 x 3 plane covers
    // indices 5, 6, 9 and 10.
    pix_fill_bytes(plane.data(), 1, 1, 2, 2, 4, 0x1FF, {4, 3});
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 1, 1, 0xFF, 0xFF, 1, 1, 0xFF, 0xFF, 1}), plane);
    // Mask bits to alpha bytes.
    uint8_t mask[2] = {0x50, 0x80}; // row 0: columns 1 and 3; row 1: column 0
    std::vector<uint8_t> alpha(8, 7);
    // Reading starts at mask column 1, so row 0 supplies the bits 1, 0, 1 and row 1 only zeros,
    // its set bit being left of the area. Clear bits leave the 7 in place.
    kvPixAlphaFromMaskArgs ma{mask, 1, 0, 1, alpha.data(), 0, 0, 4, 3, 2, 200};
    pix_mask_to_alpha(&ma);
    EXPECT_EQ((std::vector<uint8_t>{200, 7, 200, 7, 7, 7, 7, 7}), alpha);
}

TEST(AlphaMask, AlphaToMaskModes) {
    // Only alpha 255 counts as a set bit; 254 does not. The plane therefore reads as 1001, which
    // mode 0 stores, mode 1 stores inverted as 0110, and mode 3 combines with 0101 by exclusive or
    // to 1100. Mode 6 changes nothing.
    const std::vector<uint8_t> alpha = {255, 254, 0, 255};
    struct Case {
        int mode;
        uint8_t before, after; // the four bits of the mask byte's top nibble
    } cases[] = {{0, 0b0101, 0b1001}, {1, 0b0101, 0b0110}, {2, 0b0000, 0b1001}, {3, 0b0101, 0b1100},
                 {4, 0b1111, 0b1001}, {5, 0b0110, 0b1111}, {6, 0b0101, 0b0101}};
    for (const Case& c : cases) {
        // The low nibble lies outside the four-pixel rectangle and has to survive each mode.
        uint8_t mask = uint8_t((c.before << 4) | 0x0A);
        kvPixRect r{0, 0, 0, 0, 4, 1};
        pix_alpha_to_mask(alpha.data(), &mask, 4, 1, c.mode, &r);
        EXPECT_EQ((c.after << 4) | 0x0A, mask) << c.mode;
    }
}

TEST(AlphaMask, ClipMask) {
    // A clip region at (10, 20) whose only set bit is (1, 0).
    uint8_t clip[2] = {0x40, 0x00};
    // The 0xEE filling shows that clipped pixels are written as 0 and not merely skipped; only the
    // 8 at (1, 0) passes.
    std::vector<uint8_t> src_alpha = {9, 8, 7, 6}, scratch(4, 0xEE);
    kvPixClipMaskArgs a{clip, scratch.data(), nullptr, 10, 20, 0, 0, 10, 20, 2, 2, src_alpha.data(), 2, 0, 1};
    pix_clip_mask(&a);
    EXPECT_EQ((std::vector<uint8_t>{0, 8, 0, 0}), scratch);
    // With a mask as source, only the top two bits of each output byte belong to the area. Row 0
    // turns 00 into 01, giving 0x7F, and row 1 turns 11 into 00, giving 0x3F; the six bits to the
    // right stay set.
    uint8_t src_mask[2] = {0xFF, 0xFF}, out[2] = {0x3F, 0xFF};
    kvPixClipMaskArgs m{clip, out, src_mask, 10, 20, 0, 0, 10, 20, 2, 2, nullptr, 0, 1, 1};
    pix_clip_mask(&m);
    EXPECT_EQ(0x7F, out[0]);
    EXPECT_EQ(0x3F, out[1]);
    // The arguments in a still point at clip and scratch, so the second call sees the emptied
    // region and the refilled buffer.
    clip[0] = 0;
    std::fill(scratch.begin(), scratch.end(), 0xEE);
    pix_clip_mask(&a);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), scratch);
}

TEST(AlphaMask, PaintModes) {
    PixImage dst = pix_image(PIX_FMT_ARGB32, 4, 1, [](int32_t, int32_t) { return 0u; });
    dst.add_alpha(0);
    // The second pixel is the only one already opaque, so it alone has a colour to blend with.
    dst.alpha_ref(1, 0) = 255;
    std::vector<uint8_t> alpha = {200, 128, 0, 255};
    kvPixAlphaPaintArgs p{};
    p.dst_pixels = dst.px(), p.dst_row_length = dst.row_length, p.width = 4, p.height = 1;
    p.alpha = alpha.data(), p.alpha_bytes_per_row = 4, p.dst_alpha = dst.alpha.data(), p.dst_alpha_bytes_per_row = dst.alpha_bpr;
    p.format = PIX_FMT_ARGB32, p.colour = 0x00FF8000, p.mode = 2, p.alpha_scale = 255;
    pix_paint_alpha32(&p);
    EXPECT_EQ(0xFF8000u, dst.native(0, 0)); // destination alpha 0: written, alpha a
    EXPECT_EQ(200, dst.alpha_at(0, 0));
    // Over black, 255 * 128 >> 8 = 127 and 128 * 128 >> 8 = 64 give 0x7F and 0x40. The alpha moves
    // by the same rule: 255 + ((128 * (128 - 255)) >> 8) = 191.
    EXPECT_EQ(0x7F4000u, dst.native(1, 0)); // blended by 128
    EXPECT_EQ(191, dst.alpha_at(1, 0));
    EXPECT_EQ(0u, dst.native(2, 0));
    EXPECT_EQ(0, dst.alpha_at(2, 0));
    // Mode 3 takes the weight from the 16-bit coverage cells.
    PixImage d24 = pix_image(PIX_FMT_BGR24, 2, 1, [](int32_t, int32_t) { return 0u; });
    d24.add_alpha(0);
    std::vector<uint16_t> cov = {0, 255};
    kvPixAlphaPaintArgs c{};
    c.dst_pixels = d24.px(), c.dst_row_length = d24.row_length, c.width = 2, c.height = 1;
    c.dst_alpha = d24.alpha.data(), c.dst_alpha_bytes_per_row = d24.alpha_bpr, c.format = PIX_FMT_BGR24;
    // No alpha plane is set here, as the coverage replaces it. Coverage 255 scaled by 128 gives
    // the weight 128, which becomes the new alpha; the colour still arrives undiluted because the
    // destination alpha was 0.
    c.colour = 0x112233, c.mode = 3, c.alpha_scale = 128, c.coverage = cov.data(), c.coverage_row_length = 2;
    pix_paint_alpha24(&c);
    EXPECT_EQ(0u, d24.rgb(0, 0));
    EXPECT_EQ(0x112233u, d24.rgb(1, 0));
    EXPECT_EQ(0x33, d24.at(1, 0)[0]); // bytes B, G, R
    EXPECT_EQ(128, d24.alpha_at(1, 0));
}

} // namespace
