// The integer square root, the water and strudel tables and frames.
#include <gtest/gtest.h>

#include <cmath>

#include "../pixel_fixture.h"
#include "pixel/fx/strudel.h"
#include "pixel/fx/water.h"

namespace {

// Works in 64 bits because (r + 1) squared passes 32 bits at the top of the range: for n =
// 2147483647 the root is 46340, and 46341 squared is 2147488281.
bool is_floor_root(int64_t n, int64_t r) { return r * r <= n && n < (r + 1) * (r + 1); }

TEST(Isqrt, RangesAndValues) {
    EXPECT_EQ(0, pix_isqrt(0));
    EXPECT_EQ(15, pix_isqrt(255));
    EXPECT_EQ(16, pix_isqrt(256));
    EXPECT_EQ(255, pix_isqrt(65535));
    EXPECT_EQ(256, pix_isqrt(65536));
    EXPECT_EQ(46340, pix_isqrt(2147483647));
    EXPECT_EQ(-1, pix_isqrt(-5));
    EXPECT_EQ(-1, pix_isqrt(INT32_MIN));
    for (int64_t n = 0; n < (1 << 20); ++n) // every guess range below 2^20, and the top 2^20 inputs
        ASSERT_TRUE(is_floor_root(n, pix_isqrt(int32_t(n)))) << n;
    for (int64_t n = INT32_MAX; n > int64_t(INT32_MAX) - (1 << 20); --n)
        ASSERT_TRUE(is_floor_root(n, pix_isqrt(int32_t(n)))) << n;
    PixRandom rnd(2027);
    for (int i = 0; i < 1000000; ++i) {
        int32_t n = int32_t(rnd.next() & 0x7FFFFFFF);
        ASSERT_TRUE(is_floor_root(n, pix_isqrt(n))) << n;
    }
}

// Owns the tables that the kernel arguments point into. The pointers in a refer to this object's
// own vectors, so these may be written but not resized, and a copied Water would still point at
// the original's tables.
struct Water {
    int32_t W, H, frames;
    std::vector<int32_t> wave, distance, column, row;
    kvPixWaterArgs a{};
    Water(int32_t w, int32_t h, int32_t f, int32_t peak, int32_t step)
        : W(w), H(h), frames(f), wave(size_t(f) * h), distance(size_t(w) * h), column(size_t(w)), row(size_t(h)) {
        a.wave_table = wave.data(), a.distance_table = distance.data(), a.column_table = column.data(),
        a.row_table = row.data();
        a.width = w, a.height = h, a.frames = f;
        pix_fx_water_tables(&a, peak, step);
    }
    int32_t wave_at(int32_t f, int32_t k) const { return wave[size_t(f) * H + k]; }
};

TEST(Water, Tables) {
    Water t(40, 40, 60, 30, 20);
    for (int32_t k = 0; k < 40; ++k)
        EXPECT_EQ(0, t.wave_at(0, k));
    EXPECT_EQ(0, t.wave_at(1, 1));
    EXPECT_EQ(0, t.wave_at(1, 0));
    // A wave is an amplitude times the sine of (k - frame) * step degrees, cut towards zero. Frame
    // 29 has amplitude 29 and angle (33 - 29) * 20 = 80, so 28.56 becomes 28. The amplitude peaks
    // at 30 in frame 30 and is down to 1 in frame 59.
    EXPECT_EQ(28, t.wave_at(29, 33));
    EXPECT_EQ(int32_t(std::trunc(30 * std::sin((20 - 30) * 20 * 3.141592653589793 / 180))), t.wave_at(30, 20));
    EXPECT_EQ(int32_t(std::trunc(1 * std::sin((0 - 59) * 20 * 3.141592653589793 / 180))), t.wave_at(59, 0));
    EXPECT_EQ(pix_isqrt(3 * 3 + 7 * 7), t.distance[size_t(3) * 40 + 7]);
    Water small(5, 4, 2, 30, 20);
    // Columns hold |x - 2| and rows |y - 2| times the width 5, so their sum is an index into the
    // distance table: pixel (0, 0) gives 2 + 10 = 12, which is row 2, column 2.
    EXPECT_EQ((std::vector<int32_t>{2, 1, 0, 1, 2}), small.column);
    EXPECT_EQ((std::vector<int32_t>{10, 5, 0, 5}), small.row);
}

// Runs one frame on 32-bit pictures whose pixel (x, y) is coded as x << 8 | y
// in the new picture (old picture black, frame weight by the frame number).
PixImage run_frame(Water& t, int32_t mode, int32_t frame, PixImage& nw, PixImage& old) {
    PixImage out = pix_image(PIX_FMT_ARGB32, t.W, t.H, [](int32_t, int32_t) { return 0x123456u; });
    t.a.new_pixels = nw.px(), t.a.old_pixels = old.px(), t.a.out_pixels = out.px();
    t.a.new_row_length = nw.row_length, t.a.old_row_length = old.row_length, t.a.out_row_length = out.row_length;
    t.a.mode = mode, t.a.frame = frame, t.a.format = PIX_FMT_ARGB32;
    pix_fx_water32(&t.a);
    return out;
}

TEST(Water, WavesWrapAndRipplesClamp) {
    // Mode 2 on width 10 with a wave of -3 on row 0: column 0 takes 7, 2 takes 9, 3 takes 0.
    Water t(10, 3, 2, 30, 20);
    t.wave[size_t(1) * 3 + 0] = -3;
    t.wave[size_t(1) * 3 + 1] = 25; // a wave larger than the width stays in range
    // Steps of 20 keep the column codes within a byte (at most 180) and still about 10 apart after
    // blending at half weight, so a wrong source column shows.
    PixImage nw = pix_image(PIX_FMT_ARGB32, 10, 3, [](int32_t x, int32_t y) { return uint32_t(x * 20) << 8 | uint32_t(y * 20); });
    PixImage old = pix_image(PIX_FMT_ARGB32, 10, 3, [](int32_t, int32_t) { return 0u; });
    PixImage out = run_frame(t, 2, 1, nw, old);
    auto column_of = [&](int32_t x, int32_t y) { return int32_t(((out.native(x, y) >> 8) & 0xFF)); };
    // The weight is frame * 255 / frames = 127, so column 7, coded 140, blends over black to 140 *
    // 127 >> 8 = 69.
    const int32_t w = 255 / 2; // frame 1 of 2
    EXPECT_EQ(pix_blend8(0, 7 * 20, w), column_of(0, 0));
    EXPECT_EQ(pix_blend8(0, 9 * 20, w), column_of(2, 0));
    EXPECT_EQ(pix_blend8(0, 0, w), column_of(3, 0));
    EXPECT_EQ(pix_blend8(0, 5 * 20, w), column_of(0, 1)); // (0 + 10 + 25) mod 10
    EXPECT_EQ(0, out.at(0, 0)[0]); // the alpha byte of an ARGB blend is 0

    // Mode 1 on a picture three times as wide as high: far pixels read the last
    // entry of the frame's row, never the next frame's (ASan would see a read
    // past the last frame).
    Water wide(60, 20, 3, 2, 20);
    // Only the last entry of the last frame's row is non-zero. Pixel (0, 10) lies 30 columns from
    // the centre, past entry 19, so it must take -100, and its row clamps to 0. The centre has
    // distance 0 and takes a zero wave.
    for (int32_t k = 0; k < 20; ++k)
        wide.wave[size_t(2) * 20 + k] = k == 19 ? -100 : 0;
    PixImage n2 = pix_image(PIX_FMT_ARGB32, 60, 20, [](int32_t x, int32_t y) { return uint32_t(x) << 8 | uint32_t(y * 10); });
    PixImage o2 = pix_image(PIX_FMT_ARGB32, 60, 20, [](int32_t, int32_t) { return 0u; });
    PixImage o = run_frame(wide, 1, 2, n2, o2);
    const int32_t w2 = 2 * 255 / 3;
    EXPECT_EQ(pix_blend8(0, 0, w2), int32_t(o.native(0, 10) & 0xFF));         // distance 30 >= H: row 0 (clamped)
    EXPECT_EQ(pix_blend8(0, 10 * 10, w2), int32_t(o.native(30, 10) & 0xFF)); // the centre stays
}

TEST(Water, AlphaMode) {
    Water t(6, 4, 10, 5, 20);
    PixImage nw = pix_random_image(PIX_FMT_RGB16, 6, 4, 1, false, true);
    PixImage out = pix_random_image(PIX_FMT_RGB16, 6, 4, 2);
    const PixImage before = out;
    std::vector<uint8_t> dst_alpha(24, 0x55);
    t.a.new_pixels = nw.px(), t.a.out_pixels = out.px(), t.a.new_row_length = nw.row_length,
    t.a.out_row_length = out.row_length;
    t.a.mode = 2, t.a.frame = 4, t.a.format = PIX_FMT_RGB16;
    std::fill(nw.alpha.begin(), nw.alpha.end(), 0);
    t.a.src_alpha = nw.alpha.data(), t.a.src_alpha_bytes_per_row = nw.alpha_bpr;
    t.a.dst_alpha = dst_alpha.data(), t.a.dst_alpha_bytes_per_row = 6;
    pix_fx_water16(&t.a);
    // With source alpha 0 the colours stay as they were, but the destination alpha is still
    // written: 0x55 becomes 0 everywhere.
    EXPECT_EQ(before.pixels, out.pixels);
    EXPECT_EQ(std::vector<uint8_t>(24, 0), dst_alpha);
    std::fill(nw.alpha.begin(), nw.alpha.end(), 200);
    t.a.reverse = 1;
    pix_fx_water16(&t.a);
    // The weight is 102 and reverse turns it into 255 - 102 = 153, so alpha 200 becomes 200 * 153
    // / 255 = 120.
    const int32_t w = 4 * 255 / 10;
    EXPECT_EQ(200 * (255 - w) / 255, dst_alpha[0]);
    // The second modulo lifts a negative remainder back into 0 to 5: a wave of -8 gives -2 % 6 =
    // -2, then (-2 + 6) % 6 = 4.
    const int32_t sx = int32_t(((0 + 6 + t.wave_at(4, 0)) % 6 + 6) % 6);
    EXPECT_EQ(nw.native(sx, 0), out.native(0, 0)); // the shifted new pixel, copied whole
}

// Like Water, it points a into its own vectors, so they must keep their size. The tables depend on
// the size alone, so a test can change frame, format and pictures without refilling them.
struct Strudel {
    std::vector<double> falloff, sine, cosine;
    kvPixStrudelArgs a{};
    Strudel(int32_t w, int32_t h)
        : falloff(size_t(w) * h), sine(PIX_STRUDEL_ANGLES), cosine(PIX_STRUDEL_ANGLES) {
        a.falloff_table = falloff.data(), a.sine_table = sine.data(), a.cosine_table = cosine.data();
        a.width = w, a.height = h;
        pix_fx_strudel_tables(&a);
    }
};

TEST(Strudel, FramesAndTables) {
    Strudel s(100, 100);
    EXPECT_EQ(1.0, s.falloff[size_t(50) * 100 + 50]);
    // The corner's distance, the root of 5000 or 70.7, counts as 70: (1 - 0.70) squared is 0.09,
    // whereas 70.7 would give 0.086 and miss the tolerance.
    EXPECT_NEAR(0.09, s.falloff[0], 0.001); // distance 70 of 100
    s.a.frame = 360;
    // 2 * 360 * pi / 360 / 0.01 is 628.3, cut to 628, less 1.
    EXPECT_EQ(627, pix_fx_strudel_index(&s.a, 50, 50));
    s.a.frame = 361;
    // Past frame 360 the angle runs back down as 720 - frame, so frame 361 uses 359 and gives 625.
    EXPECT_EQ(int32_t(std::trunc(2.0 * 359 * 3.141592653589793 / 360.0 / 0.01)) - 1, pix_fx_strudel_index(&s.a, 50, 50));
    s.a.frame = 0;
    // The same formula would give -1 here; the index stays at 0, the first table entry.
    EXPECT_EQ(0, pix_fx_strudel_index(&s.a, 50, 50));

    // Frame 0 shows the old picture; the tall 10 x 200 object wraps inside itself.
    for (auto [w, h] : {std::pair{40, 30}, {10, 200}}) {
        Strudel t(w, h);
        for (kvPixelFormat f : {PIX_FMT_RGB16_LE, PIX_FMT_RGB24, PIX_FMT_BGRA32}) {
            PixImage nw = pix_image(f, w, h, [](int32_t x, int32_t y) { return uint32_t(x * 5) << 16 | uint32_t(y); });
            PixImage old = pix_image(f, w, h, [](int32_t x, int32_t y) { return uint32_t(y) << 8 | uint32_t(x * 3); });
            PixImage out = pix_image(f, w, h, [](int32_t, int32_t) { return 0u; });
            t.a.new_pixels = nw.px(), t.a.old_pixels = old.px(), t.a.out_pixels = out.px();
            t.a.new_row_length = nw.row_length, t.a.old_row_length = old.row_length, t.a.out_row_length = out.row_length;
            t.a.format = f;
            for (int32_t frame : {0, 200, 360, 719}) {
                t.a.frame = frame;
                (nw.bpp == 4 ? pix_fx_strudel32 : nw.bpp == 3 ? pix_fx_strudel24 : pix_fx_strudel16)(&t.a);
                if (frame == 0) {
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x)
                            ASSERT_EQ(old.rgb(x, y), out.rgb(x, y));
                }
            }
        }
    }
}

TEST(Strudel, ReversedAlphaFallsFrom255To1) {
    Strudel t(8, 8);
    PixImage nw = pix_random_image(PIX_FMT_ARGB32, 8, 8, 1, false, true);
    std::fill(nw.alpha.begin(), nw.alpha.end(), 255);
    PixImage out = pix_random_image(PIX_FMT_ARGB32, 8, 8, 2);
    std::vector<uint8_t> da(64);
    t.a.new_pixels = nw.px(), t.a.out_pixels = out.px(), t.a.new_row_length = nw.row_length,
    t.a.out_row_length = out.row_length, t.a.format = PIX_FMT_ARGB32, t.a.reverse = 1;
    t.a.src_alpha = nw.alpha.data(), t.a.src_alpha_bytes_per_row = nw.alpha_bpr, t.a.dst_alpha = da.data(),
    t.a.dst_alpha_bytes_per_row = 8;
    t.a.frame = 0;
    pix_fx_strudel32(&t.a);
    EXPECT_EQ(std::vector<uint8_t>(64, 255), da);
    t.a.frame = 719;
    pix_fx_strudel32(&t.a);
    // A weight of 719 * 255 / 720 = 254 leaves 1 of the 255, so the last frame does not reach 0.
    EXPECT_EQ(std::vector<uint8_t>(64, 1), da);
}

} // namespace
