// Scaling and rotation: doubling, halving, quarter turns, sources one pixel wide or high, and
// the mask bits a rotation writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "pixel/scale_rotate.h"
#include "pixel_fixture.h"

namespace {

// Runs pix_scale and pix_rotate on small pictures and checks the pixels, mask bits and alpha bytes
// they leave. The helpers scale and rotate build a destination, fill the argument struct, call the
// kernel and hand the destination back, so the first tests can compare it with values worked out
// by hand. The later tests copy one random destination, let the plain loops of namespace direct
// write into one copy and the kernel into the other, and pass both to expect_same. The copy has to
// be taken before either side writes, since bytes that should stay untouched are compared too.
PixImage scale(PixImage& src, int32_t dw, int32_t dh, bool smooth) {
    // The destination starts as random pixels, so one that pix_scale leaves unwritten shows up as
    // noise rather than as a plausible black.
    PixImage dst = pix_random_image(src.format, dw, dh, 77);
    if (!src.mask.empty())
        dst.add_mask(false);
    if (!src.alpha.empty())
        dst.add_alpha(0);
    // pix_scale receives these tables as bare pointers, so both vectors have to live until it
    // returns. Each has one entry more than the destination has columns or rows.
    std::vector<int32_t> cols(size_t(dw) + 1), rows(size_t(dh) + 1);
    // The initialiser is positional and many neighbouring fields are plain integers, so two
    // swapped sizes or row lengths would still compile. Absent planes go in as null pointers. The
    // two zeros say that the source window starts at column 0, row 0 of its picture.
    kvPixScaleArgs a{src.px(), dst.px(), src.mask.empty() ? nullptr : src.mask.data(),
                     dst.mask.empty() ? nullptr : dst.mask.data(), src.alpha.empty() ? nullptr : src.alpha.data(),
                     dst.alpha.empty() ? nullptr : dst.alpha.data(), 0, 0, src.width, src.height, dw, dh,
                     src.row_length, dst.row_length, src.mask_bpr, dst.mask_bpr, src.alpha_bpr, dst.alpha_bpr,
                     smooth, src.format, src.bpp, cols.data(), rows.data(), src.size(), dst.size()};
    pix_scale(&a);
    return dst;
}

// Doubling gives a step of 4 * 65536 / 8 = 32768, so column 5 samples 5 * 32768 >> 16 = 2, the
// same as 5 / 2. Halving gives 131072, so column 3 samples column 6. Both steps are exact in
// 16.16, which is why plain integer division predicts the result.
TEST(Scale, NearestDoublesAndHalves) {
    for (kvPixelFormat f : {PIX_FMT_RGB15, PIX_FMT_BGR24, PIX_FMT_RGBA32}) {
        SCOPED_TRACE(f);
        PixImage src = pix_random_image(f, 4, 4, 3, true);
        PixImage big = scale(src, 8, 8, false);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                ASSERT_EQ(src.native(x / 2, y / 2), big.native(x, y));
                ASSERT_EQ(src.mask_bit(x / 2, y / 2), big.mask_bit(x, y));
            }
        // This source carries alpha instead of a mask, so that the two halves of the test cover
        // both planes.
        PixImage src8 = pix_random_image(f, 8, 8, 4, false, true);
        PixImage small = scale(src8, 4, 4, false);
        // With equal sizes the nearest step is exactly 65536, so the result has to be a plain
        // copy.
        PixImage same = scale(src8, 8, 8, false);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                ASSERT_EQ(src8.native(2 * x, 2 * y), small.native(x, y));
                ASSERT_EQ(src8.alpha_at(2 * x, 2 * y), small.alpha_at(x, y));
            }
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(src8.native(x, y), same.native(x, y));
    }
}

// The smooth step is (2 - 1) * 65536 / 4 = 16384, a quarter pixel per column. Between 0 and 255
// that gives 0, 63.75, 127.5 and 191.25, each rounded down. The full 255 is not reached, because
// the last column stops at position 0.75.
TEST(Scale, SmoothRowOfTwoPixels) {
    for (kvPixelFormat f : {PIX_FMT_ARGB32, PIX_FMT_RGB24}) {
        PixImage src = pix_image(f, 2, 1, [](int32_t x, int32_t) { return x ? 0xFF0000u : 0u; });
        src.add_alpha(0);
        src.alpha_ref(1, 0) = 255;
        PixImage out = scale(src, 4, 1, true);
        const uint32_t expect[] = {0, 63, 127, 191};
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(expect[x] << 16, out.rgb(x, 0));
            EXPECT_EQ(expect[x], out.alpha_at(x, 0));
        }
    }
    // The same size does not reproduce the picture: columns 0, 0.75, 1.5, 2.25.
    PixImage ramp = pix_image(PIX_FMT_ARGB32, 4, 1, [](int32_t x, int32_t) { return uint32_t(x * 80) << 8; });
    // The step is (4 - 1) * 65536 / 4 = 49152. Column 3 lies at 2.25, so its green is 160 + 80 / 4
    // = 180, not the 240 of the source.
    PixImage same = scale(ramp, 4, 1, true);
    const uint32_t expect[] = {0, 60, 120, 180};
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(expect[x] << 8, same.rgb(x, 0));
}

// A source one pixel wide or high: the missing neighbour is never read (the
// source rows here are exactly one pixel long, so ASan sees any read past them).
TEST(Scale, OnePixelWideOrHighSourceReadsOnlyItsPixels) {
    for (int bpp : {2, 3, 4}) {
        kvPixelFormat f = bpp == 4 ? PIX_FMT_BGRA32 : bpp == 3 ? PIX_FMT_RGB24 : PIX_FMT_BGR16_LE;
        for (auto [sw, sh] : {std::pair{1, 5}, {5, 1}, {1, 1}}) {
            std::vector<uint8_t> src(size_t(sw) * sh * bpp), alpha(size_t(sw) * sh);
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = uint8_t(i * 37 + 5);
            for (size_t i = 0; i < alpha.size(); ++i)
                alpha[i] = uint8_t(i * 50);
            const int32_t dw = 7, dh = 9;
            std::vector<uint8_t> dst(size_t(dw) * dh * bpp), dst_alpha(size_t(dw) * dh);
            std::vector<int32_t> cols(dw + 1), rows(dh + 1);
            // The row lengths equal the widths, so there is no padding to absorb a stray read. The
            // flag after the row lengths asks for smooth sampling, the mode that needs a right and
            // a lower neighbour.
            kvPixScaleArgs a{src.data(), dst.data(), nullptr, nullptr, alpha.data(), dst_alpha.data(), 0, 0, sw, sh,
                             dw, dh, sw, dw, 0, 0, sw, dw, 1, f, bpp, cols.data(), rows.data(), {sw, sh}, {dw, dh}};
            pix_scale(&a);
            // With a width of 1 the smooth step is (1 - 1) * 65536 / 7 = 0, so each column samples
            // position 0. Column 0 of the row serves as the reference for the others.
            if (sw == 1) { // every column is the source column, blended only vertically
                for (int32_t y = 0; y < dh; ++y)
                    for (int32_t x = 1; x < dw; ++x)
                        ASSERT_EQ(0, memcmp(&dst[size_t(y) * dw * bpp], &dst[(size_t(y) * dw + x) * bpp], size_t(bpp)));
            }
        }
    }
}

// S and C are the sine and cosine in 16.16, so 65536 stands for 1. The constant background makes
// unwritten pixels recognisable. The destination gets either an alpha plane or a mask, never both,
// and the mask starts clear so that a set bit comes from pix_rotate.
PixImage rotate(PixImage& src, int32_t dw, int32_t dh, int32_t S, int32_t C, bool smooth, bool dst_alpha = false) {
    PixImage dst = pix_image(src.format, dw, dh, [](int32_t, int32_t) { return 0x0A0B0Cu; });
    if (dst_alpha)
        dst.add_alpha(0);
    else
        dst.add_mask(false);
    kvPixRotateArgs a{src.px(), dst.px(), src.mask.empty() ? nullptr : src.mask.data(),
                      dst.mask.empty() ? nullptr : dst.mask.data(), src.alpha.empty() ? nullptr : src.alpha.data(),
                      dst.alpha.empty() ? nullptr : dst.alpha.data(), 0, 0, src.width, src.height, dw, dh,
                      src.row_length, dst.row_length, src.mask_bpr, dst.mask_bpr, src.alpha_bpr, dst.alpha_bpr,
                      smooth, src.format, src.bpp, S, C, src.size(), dst.size()};
    pix_rotate(&a);
    return dst;
}

TEST(Rotate, QuarterTurnAndIdentity) {
    for (kvPixelFormat f : {PIX_FMT_RGB16, PIX_FMT_RGB24, PIX_FMT_ARGB32}) {
        SCOPED_TRACE(f);
        // Red encodes the column and green the row in steps of 0x20, coarse enough to survive 5 or
        // 6 bits per channel. All 16 pixels stay distinct in each format, so a pixel fetched from
        // the wrong place is noticed.
        PixImage src = pix_image(f, 4, 4, [](int32_t x, int32_t y) { return uint32_t(0x200000 * (x + 1) + 0x2000 * (y + 1)); });
        // With S = 65536 and C = 0 the mapping reduces to source column 4 - l and source row i for
        // destination pixel (i, l). Row 0 asks for column 4, one past the last, and is therefore
        // skipped, while rows 1 to 3 read columns 3 to 1.
        PixImage turned = rotate(src, 4, 4, 65536, 0, false);
        for (int32_t x = 0; x < 4; ++x) {
            // The 16-bit format drops the low bits of the background, so 0x0A0B0C reads back as
            // 0x080808.
            EXPECT_EQ(0x0A0B0Cu & (f == PIX_FMT_RGB16 ? 0xF8FCF8 : 0xFFFFFF), turned.rgb(x, 0)); // row 0 unwritten
            EXPECT_FALSE(turned.mask_bit(x, 0));
        }
        for (int32_t l = 1; l < 4; ++l)
            for (int32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(src.native(4 - l, i), turned.native(i, l)) << i << "," << l;
                EXPECT_TRUE(turned.mask_bit(i, l));
            }
        // S = 0 and C = 65536 map each pixel to itself, and with equal sizes nothing falls outside
        // the source.
        PixImage same = rotate(src, 4, 4, 0, 65536, false);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                EXPECT_EQ(src.native(x, y), same.native(x, y));
                EXPECT_TRUE(same.mask_bit(x, y));
            }
    }
}

// Without source mask and alpha, the destination mask bit is set exactly where
// a pixel was written (the source holds no pixel equal to the background).
TEST(Rotate, MaskBitsMarkTheWrittenPixels) {
    for (bool smooth : {false, true})
        for (int32_t angle : {17, 90, 133, 250}) {
            // Red is 0x80 in every source pixel, and interpolating between equal values keeps it
            // at 0x80. Even a smooth result can therefore never equal the background, whose red is
            // 0x0A.
            PixImage src = pix_image(PIX_FMT_ARGB32, 21, 13, [](int32_t x, int32_t y) {
                return 0x800000u | uint32_t(x * 9) << 8 | uint32_t(y * 15);
            });
            double rad = angle * 3.141592653589793 / 180.0;
            PixImage out = rotate(src, 30, 30, int32_t(65536 * std::sin(rad)), int32_t(65536 * std::cos(rad)), smooth);
            int written = 0;
            for (int32_t y = 0; y < 30; ++y)
                for (int32_t x = 0; x < 30; ++x) {
                    bool changed = out.rgb(x, y) != 0x0A0B0C;
                    ASSERT_EQ(changed, out.mask_bit(x, y)) << angle << " " << x << "," << y;
                    written += changed;
                }
            // The comparison above would also hold if nothing were written and no bit were set.
            // Requiring more than 136 pixels, half the source area, rules that out.
            EXPECT_GT(written, 21 * 13 / 2);
        }
}

TEST(Rotate, SmoothEdgeBandUsesTheEdgePixels) {
    // W = H = 2 into dW = 4, dH = 3 without turning: destination column 0 maps
    // to D = -1 (fraction 0), row 1 to E = 0 with fraction 1/2. The sample
    // takes column 0 blended only vertically: blue 100 and 200 give 150, the
    // red of column 1 is not mixed in.
    PixImage src = pix_image(PIX_FMT_RGB24, 2, 2, [](int32_t x, int32_t y) {
        return y ? 0x0000C8u : x ? 0xFF0000u : 0x000064u;
    });
    // Alpha follows the same path as the colour: 200 in row 0 and 100 in row 1, mixed at one half,
    // give 200 - 50 = 150.
    src.add_alpha(200);
    src.alpha_ref(0, 1) = 100;
    PixImage out = rotate(src, 4, 3, 0, 65536, true, true);
    EXPECT_EQ(0x000096u, out.rgb(0, 1));
    EXPECT_EQ(150, out.alpha_at(0, 1));
}


// --- The kernels against a direct evaluation of the mapping, pixel by pixel:
// positions from the closed forms (column i samples i * step / 65536, the
// rotation's v and w evaluated afresh for every pixel), channels through
// pix_read_rgb and pix_write_rgb. The fast paths (row tables, cached
// interpolated rows, spans without range tests, vector lanes) must give the
// same bytes everywhere: pixels, the padding beyond the rows, mask bits
// (also those past the width) and alpha bytes.
namespace direct {

// Blends along x in the upper and lower row, then along y between the two results, and rounds down
// after each stage. The shift also rounds down for falling values: a quarter of the way from 0 to
// 255 gives 63, but from 255 to 0 it gives 255 - 64 = 191. Merging the stages or rounding to
// nearest would change bytes.
int32_t interpolate(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int64_t fx, int64_t fy) {
    const int64_t top = (p00 + ((fx * (p10 - p00)) >> 16)) & 0xFF, bottom = (p01 + ((fx * (p11 - p01)) >> 16)) & 0xFF;
    return int32_t(top + ((fy * (bottom - top)) >> 16)) & 0xFF;
}

// The source of a test: a window of a larger picture, so that the mask
// column (src_x) and the row lengths differ from the window's own.
struct Window {
    // The window only refers to the picture, which must outlive it. Coordinates given to pixel,
    // bit and a count from the window's corner.
    PixImage& im;
    int32_t x, y, w, h;
    // These flags decide whether the plane pointers are null, and also which plane the loops below
    // copy.
    bool mask, alpha;
    const uint8_t* px() { return im.at(x, y); }
    // Points at the first byte of the row, not at the window's column, because a column may begin
    // in the middle of a byte. The caller passes x separately. Alpha has a whole byte per pixel,
    // so alpha_at can include x in its pointer.
    const uint8_t* mask_row() { return mask ? im.mask.data() + size_t(y) * im.mask_bpr : nullptr; }
    const uint8_t* alpha_at() { return alpha ? im.alpha.data() + size_t(y) * im.alpha_bpr + x : nullptr; }
    uint8_t* pixel(int32_t i, int32_t j) { return im.at(x + i, y + j); }
    bool bit(int32_t i, int32_t j) const { return im.mask_bit(x + i, y + j); }
    int32_t a(int32_t i, int32_t j) const { return im.alpha_at(x + i, y + j); }
};

// Writes the interpolation of four source pixels as the smooth paths do.
void smooth_pixel(Window& s, PixImage& d, int32_t di, int32_t dj, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                  int64_t fx, int64_t fy) {
    // The corners are stored as upper left, upper right, lower left, lower right, the order in
    // which interpolate takes them. At an edge two of them may be the same pixel.
    uint8_t c[4][3];
    const int32_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (int n = 0; n < 4; ++n)
        pix_read_rgb(s.pixel(xs[n], ys[n]), s.im.format, &c[n][0], &c[n][1], &c[n][2]);
    uint8_t out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = uint8_t(interpolate(c[0][k], c[1][k], c[2][k], c[3][k], fx, fy));
    pix_write_rgb(d.at(di, dj), d.format, out[0], out[1], out[2]);
}

// Smooth sampling spreads the distance from the first to the last source pixel, one less than the
// width, over the destination. Nearest sampling spreads the full width.
void scale(Window& s, PixImage& d, bool smooth) {
    const int64_t sub = smooth ? 1 : 0;
    // The step is cut to whole 1/65536 units, not rounded: 37 to 100 columns, nearest, gives
    // 24248.32 and so 24248. Rounding it up could move some samples to the next source pixel.
    const int64_t step_x = int64_t((double(s.w) - double(sub)) * 65536.0 / double(d.width));
    const int64_t step_y = int64_t((double(s.h) - double(sub)) * 65536.0 / double(d.height));
    for (int32_t j = 0; j < d.height; ++j)
        for (int32_t i = 0; i < d.width; ++i) {
            // The multiplication binds before the shift, so each position comes straight from its
            // index and no error builds up along a row. As the step is never rounded up, the index
            // stays below the source size.
            const int32_t xi = int32_t(i * step_x >> 16), yj = int32_t(j * step_y >> 16);
            const int64_t fx = i * step_x & 0xFFFF, fy = j * step_y & 0xFFFF;
            // The neighbour is clamped to the window, not to the larger picture around it. For a
            // source one pixel wide it is the pixel itself.
            const int32_t xi1 = std::min(xi + 1, s.w - 1), yj1 = std::min(yj + 1, s.h - 1);
            if (smooth)
                smooth_pixel(s, d, i, j, xi, xi1, yj, yj1, fx, fy);
            else
                memcpy(d.at(i, j), s.pixel(xi, yj), size_t(d.bpp));
            // A mask bit has no value in between, so even smooth scaling copies the bit at the
            // rounded-down position. Alpha is interpolated like a colour channel. If a window had
            // both planes, only the mask would be handled.
            if (s.mask)
                d.set_mask_bit(i, j, s.bit(xi, yj));
            else if (s.alpha)
                d.alpha_ref(i, j) = uint8_t(smooth ? interpolate(s.a(xi, yj), s.a(xi1, yj), s.a(xi, yj1),
                                                                 s.a(xi1, yj1), fx, fy)
                                                   : s.a(xi, yj));
        }
}

// Walks the destination and maps each pixel back into the source, so every destination pixel is
// decided exactly once and no holes can appear.
void rotate(Window& s, PixImage& d, int32_t S, int32_t C, bool smooth) {
    const int32_t W = s.w, H = s.h, dW = d.width, dH = d.height;
    for (int32_t l = 0; l < dH; ++l)
        for (int32_t i = 0; i < dW; ++i) {
            // The constant part puts the centre of the destination on the centre of the source: W
            // = 2 and dW = 4 give -65536 + 131072 = 65536, column 1. The sums are unsigned because
            // they may pass 32 bits, where unsigned arithmetic wraps by definition and signed
            // overflow would be undefined.
            const uint32_t v = uint32_t(32768u * uint32_t(W - dW) + 65536u * uint32_t(dW / 2) +
                                        uint32_t(C) * uint32_t(i - dW / 2) - uint32_t(S) * uint32_t(l - dH / 2));
            const uint32_t w = uint32_t(32768u * uint32_t(H - dH) + 65536u * uint32_t(dH / 2) +
                                        uint32_t(S) * uint32_t(i - dW / 2) + uint32_t(C) * uint32_t(l - dH / 2));
            // Turning the value back to signed before the shift makes it round down: -32768 gives
            // D = -1 with a fraction of one half, not 0.
            const int32_t D = int32_t(v) >> 16, E = int32_t(w) >> 16;
            // Nearest needs the sample inside the source. Smooth also accepts -1, where the right
            // or lower neighbour is still the first pixel. Skipped pixels keep their colour, mask
            // bit and alpha.
            if (!smooth ? D < 0 || D >= W || E < 0 || E >= H : D < -1 || D >= W || E < -1 || E >= H)
                continue;
            // At D = -1 both columns become 0, and at D = W - 1 both become W - 1. The two samples
            // are then equal, so the fraction has no effect along that axis.
            const int32_t x0 = std::max(D, 0), y0 = std::max(E, 0);
            const int32_t x1 = std::min(D + 1, W - 1), y1 = std::min(E + 1, H - 1);
            const int64_t fx = v & 0xFFFF, fy = w & 0xFFFF;
            if (smooth)
                smooth_pixel(s, d, i, l, x0, x1, y0, y1, fx, fy);
            else
                memcpy(d.at(i, l), s.pixel(x0, y0), size_t(d.bpp));
            // The plane of the source decides what happens. A source mask is copied bit by bit, so
            // a written pixel may well end with a clear bit.
            if (s.mask) {
                if (!d.mask.empty())
                    d.set_mask_bit(i, l, s.bit(x0, y0));
            } else if (s.alpha) {
                if (!d.alpha.empty())
                    d.alpha_ref(i, l) = uint8_t(smooth ? interpolate(s.a(x0, y0), s.a(x1, y0), s.a(x0, y1),
                                                                     s.a(x1, y1), fx, fy)
                                                       : s.a(x0, y0));
            } else if (!d.mask.empty()) {
                // Reached only when the source has neither plane. The bit then simply records that
                // the pixel was written.
                d.set_mask_bit(i, l, true);
            }
        }
}

} // namespace direct

// Which plane a case carries: 0 none, 1 mask, 2 alpha.
PixImage source_for(kvPixelFormat f, int32_t w, int32_t h, int planes, uint32_t seed) {
    return pix_random_image(f, w, h, seed, planes == 1, planes == 2);
}

// Compares the whole buffers, including row padding and mask bits past the width, so a stray write
// fails as well. A failed ASSERT leaves only this function, so the caller goes on with its next
// case.
void expect_same(PixImage& ours, PixImage& want, const std::string& what) {
    ASSERT_EQ(want.pixels, ours.pixels) << what;
    ASSERT_EQ(want.mask, ours.mask) << what;
    ASSERT_EQ(want.alpha, ours.alpha) << what;
}

void scale_against_direct() {
    // The generator is local and has a fixed seed, so each call goes through the same cases.
    // Drawing one more number anywhere shifts all the later ones.
    PixRandom rnd(2024);
    // Sizes around the fast paths' blocks and strips: one pixel, odd sizes,
    // up and down by various factors, and a destination wider than a strip.
    struct Size { int32_t sw, sh, dw, dh; };
    std::vector<Size> sizes = {{1, 1, 5, 3}, {1, 6, 9, 4}, {7, 1, 3, 8}, {2, 2, 2, 2}, {4, 4, 8, 8},
                               {8, 8, 4, 4}, {13, 9, 40, 21}, {40, 21, 13, 9}, {37, 5, 2100, 3}, {300, 4, 17, 5}};
    for (int n = 0; n < 30; ++n)
        sizes.push_back({rnd.range(1, 70), rnd.range(1, 40), rnd.range(1, 150), rnd.range(1, 60)});
    int cases = 0;
    for (const Size& z : sizes)
        for (kvPixelFormat f : kAllFormats)
            for (int smooth = 0; smooth < 2; ++smooth)
                for (int planes = 0; planes < 3; ++planes) {
                    ++cases;
                    // With an offset such as 3 the window's mask starts in the middle of a byte.
                    const int32_t ox = rnd.range(0, 11), oy = rnd.range(0, 3);
                    // The picture extends two columns and one row past the window. A kernel that
                    // reads beyond the window's edge then mixes in random colours and fails the
                    // comparison, instead of meeting the clamped pixel.
                    PixImage big = source_for(f, z.sw + ox + 2, z.sh + oy + 1, planes, uint32_t(cases));
                    direct::Window s{big, ox, oy, z.sw, z.sh, planes == 1, planes == 2};
                    PixImage want = pix_random_image(f, z.dw, z.dh, uint32_t(cases) + 7, planes == 1, planes == 2);
                    PixImage ours = want;
                    direct::scale(s, want, smooth);
                    std::vector<int32_t> cols(size_t(z.dw) + 1), rows(size_t(z.dh) + 1);
                    // The pixel and alpha pointers already include ox, while the mask pointer
                    // starts at column 0 and relies on the ox passed later. The source size given
                    // near the end is what remains of the picture from the window's corner, sw + 2
                    // by sh + 1, more than the area to be scaled.
                    kvPixScaleArgs a{s.px(), ours.px(), s.mask_row(), planes == 1 ? ours.mask.data() : nullptr,
                                     s.alpha_at(), planes == 2 ? ours.alpha.data() : nullptr, ox, oy, z.sw, z.sh,
                                     z.dw, z.dh, big.row_length, ours.row_length, big.mask_bpr, ours.mask_bpr,
                                     big.alpha_bpr, ours.alpha_bpr, smooth, f, big.bpp, cols.data(), rows.data(),
                                     {big.width - ox, big.height - oy}, ours.size()};
                    pix_scale(&a);
                    expect_same(ours, want,
                                "format " + std::to_string(f) + " " + std::to_string(z.sw) + "x" +
                                    std::to_string(z.sh) + " to " + std::to_string(z.dw) + "x" +
                                    std::to_string(z.dh) + (smooth ? " smooth" : " nearest") + " planes " +
                                    std::to_string(planes));
                }
}

TEST(Scale, EqualsTheDirectFormula) { pix_with_both_builds(scale_against_direct); }

void rotate_against_direct() {
    PixRandom rnd(77);
    int cases = 0;
    for (int n = 0; n < 60; ++n) {
        // The first four rounds cover 1x1, 2x1, 1x2 and 2x2, where nearly every smooth sample
        // touches an edge.
        const int32_t sw = n < 4 ? 1 + n % 2 : rnd.range(1, 60), sh = n < 4 ? 1 + n / 2 : rnd.range(1, 40);
        // Rounds 4 to 6 use exact quarter and half turns. The rest take half-degree steps from
        // -360 to 360.
        const double angle = n == 4 ? 0.0 : n == 5 ? 90.0 : n == 6 ? 180.0 : rnd.range(-720, 720) * 0.5;
        const double zoom = n < 8 ? 1.0 : rnd.range(25, 400) / 100.0;
        const double rad = angle * 3.141592653589793 / 180.0;
        // The mapping runs from destination to source, so enlarging divides: angle 0 with zoom 2
        // gives C = 32768, half a source pixel per destination column. S and C therefore need not
        // belong to a unit circle.
        const int32_t S = int32_t(65536 * std::sin(rad) / zoom), C = int32_t(65536 * std::cos(rad) / zoom);
        // The first eight rounds make the destination two pixels larger each way, which leaves
        // room around an unzoomed source for pixels that must stay untouched.
        const int32_t dw = n < 8 ? sw + 2 : rnd.range(1, 130), dh = n < 8 ? sh + 2 : rnd.range(1, 90);
        for (kvPixelFormat f : {PIX_FMT_RGB15, PIX_FMT_BGR16_LE, PIX_FMT_RGB16, PIX_FMT_BGR24, PIX_FMT_RGB24,
                                PIX_FMT_ARGB32, PIX_FMT_BGRA32, PIX_FMT_RGBA32})
            for (int smooth = 0; smooth < 2; ++smooth)
                for (int planes = 0; planes < 3; ++planes) {
                    ++cases;
                    const int32_t ox = rnd.range(0, 9), oy = rnd.range(0, 2);
                    PixImage big = source_for(f, sw + ox + 1, sh + oy + 2, planes, uint32_t(cases));
                    direct::Window s{big, ox, oy, sw, sh, planes == 1, planes == 2};
                    // The destination carries the plane the source has, or a mask to mark the written pixels.
                    PixImage want = pix_random_image(f, dw, dh, uint32_t(cases) + 5, planes != 2, planes == 2);
                    PixImage ours = want;
                    direct::rotate(s, want, S, C, smooth);
                    // The destination has only one of the two planes, so one of its plane pointers
                    // is null here.
                    kvPixRotateArgs a{s.px(), ours.px(), s.mask_row(), ours.mask.empty() ? nullptr : ours.mask.data(),
                                      s.alpha_at(), ours.alpha.empty() ? nullptr : ours.alpha.data(), ox, oy, sw, sh,
                                      dw, dh, big.row_length, ours.row_length, big.mask_bpr, ours.mask_bpr,
                                      big.alpha_bpr, ours.alpha_bpr, smooth, f, big.bpp, S, C,
                                      {big.width - ox, big.height - oy}, ours.size()};
                    pix_rotate(&a);
                    expect_same(ours, want,
                                "format " + std::to_string(f) + " " + std::to_string(sw) + "x" + std::to_string(sh) +
                                    " into " + std::to_string(dw) + "x" + std::to_string(dh) + " S " +
                                    std::to_string(S) + " C " + std::to_string(C) +
                                    (smooth ? " smooth" : " nearest") + " planes " + std::to_string(planes));
                }
    }
}

TEST(Rotate, EqualsTheDirectFormula) { pix_with_both_builds(rotate_against_direct); }

} // namespace
