// Image transforms: scaling, rotation with its geometry, the aspect-keeping
// size, rotated bounds, ellipse points and polygon clipping.
#include <gtest/gtest.h>

#include "graphics/gfx_transform.h"
#include "platform/amigaos4/os_blit.h"
#include "runtime/error_codes.h"

namespace {

struct Image {
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    ~Image() {
        if (bitmap) os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
    }
};

TEST(ImageTransforms, ScalingToWidthZeroMakesNothing) {
    kvBitmap* source = os_bitmap_alloc(8, 8);
    kvBitmap* untouched = reinterpret_cast<kvBitmap*>(uintptr_t(8));
    kvBitmap* out = untouched;
    EXPECT_EQ(gfx_scale_image(source, nullptr, nullptr, 0, 0, nullptr, 8, 8, 0, 8, 0, &out, nullptr,
                              nullptr),
              0);
    EXPECT_EQ(out, untouched);
    os_bitmap_free(source);
}

// A multiple of 360 degrees only scales; a mask comes only with a mask.
TEST(ImageTransforms, RotatingByAFullTurnOnlyScales) {
    kvBitmap* source = os_bitmap_alloc(10, 6);
    os_bitmap_fill_rect(source, 0, 0, 10, 6, 0x123456);
    kvMask* mask = os_mask_alloc(source, 10, 6, 1);
    for (const bool with_mask : {false, true}) {
        Image r;
        int32_t w = 0, h = 0;
        ASSERT_EQ(gfx_rotate_image(source, with_mask ? mask : nullptr, nullptr, 0, 0, 10, 6, 360,
                                   2.0, 0.5, 0, &r.bitmap, &r.mask, &r.alpha, &w, &h),
                  0);
        EXPECT_EQ(w, 20);
        EXPECT_EQ(h, 3);
        ASSERT_NE(r.bitmap, nullptr);
        EXPECT_EQ(r.bitmap->width, 20);
        EXPECT_EQ(r.mask != nullptr, with_mask);
        EXPECT_EQ(r.alpha, nullptr);
        EXPECT_EQ(os_bitmap_read_pixel(r.bitmap, 19, 2, 0), 0x123456u);
    }
    // Any other angle gives the picture a mask (its corners are empty), or
    // an alpha plane when it has one.
    kvAlphaPlane* alpha = os_alpha_alloc(10, 6, 1);
    Image r;
    int32_t w = 0, h = 0;
    ASSERT_EQ(gfx_rotate_image(source, nullptr, alpha, 0, 0, 10, 6, 45, 1.0, 1.0, 1, &r.bitmap,
                               &r.mask, &r.alpha, &w, &h),
              0);
    EXPECT_EQ(r.mask, nullptr);
    EXPECT_NE(r.alpha, nullptr);
    os_alpha_free(alpha);
    os_mask_free(mask);
    os_bitmap_free(source);
}

TEST(ImageTransforms, RotationGeometry) {
    const struct {
        int32_t width, height;
        double angle, x_factor, y_factor;
        int32_t separate, out_width, out_height;
    } cases[] = {
        {100, 50, 90, 1, 1, 0, 52, 100}, // cos 90 is about 6e-17: 25 + 3e-15 rounds up
        {100, 50, 45, 1, 1, 0, 108, 108},
        {101, 51, 30, 1, 1, 0, 112, 94},
        {100, 50, 0, 2, 2, 0, 200, 100},
        {100, 50, 90, 2, 1, 1, 52, 200}, // separate factors: scaled to 200 x 50 first
    };
    for (const auto& c : cases) {
        int32_t w = 0, h = 0, sine = 0, cosine = 0;
        gfx_rotate_geometry(c.width, c.height, c.angle, c.separate, &w, &h, &sine, &cosine,
                            c.x_factor, c.y_factor);
        EXPECT_EQ(w, c.out_width) << c.width << "x" << c.height << " by " << c.angle;
        EXPECT_EQ(h, c.out_height) << c.width << "x" << c.height << " by " << c.angle;
    }
    int32_t sine = 0, cosine = 0;
    EXPECT_EQ(gfx_rotate_geometry(10, 10, 30, 0, nullptr, nullptr, &sine, &cosine, 2.0, 2.0),
              28377);
    EXPECT_EQ(sine, 16383); // 65536 x sin 30 / 2, truncated
}

TEST(ImageTransforms, KeepAspectAndRotatedBounds) {
    int32_t w = 100000, h = 240;
    EXPECT_EQ(gfx_keep_aspect(640, 480, &w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    w = 321;
    h = 100000;
    EXPECT_EQ(gfx_keep_aspect(640, 480, &w, &h), 0);
    EXPECT_EQ(h, 241); // 240.75 rounds half up
    w = h = 100000;
    EXPECT_EQ(gfx_keep_aspect(640, 480, &w, &h), KV_ERR_WRONG_USAGE);
    w = 0;
    EXPECT_EQ(gfx_keep_aspect(640, 480, &w, &h), KV_ERR_SIZE_NOT_POSITIVE);
    int32_t x = 0, y = 0, bw = 0, bh = 0;
    gfx_rotated_bounds(0, 0, 10, 10, 0, &x, &y, &bw, &bh);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(bw, 10);
    EXPECT_EQ(bh, 10);
    gfx_rotated_bounds(100, 100, 20, 10, 90, &x, &y, &bw, &bh);
    EXPECT_EQ(bw, 10);
    EXPECT_EQ(bh, 20);
}

TEST(ImageTransforms, EllipsePointsAndPolygonClipping) {
    int32_t points[2 * 400];
    EXPECT_EQ(gfx_ellipse_points(points, 10, 5, 0, 90), 93);
    EXPECT_EQ(points[0], 10 + 1024 * 21 / 2048); // cos 0 at the right edge
    EXPECT_EQ(points[1], 5);
    EXPECT_EQ(points[2 * 91], 10); // the centre closes the pie
    EXPECT_EQ(points[2 * 91 + 1], 5);
    EXPECT_EQ(points[2 * 92], points[0]);
    EXPECT_EQ(gfx_ellipse_points(points, 10, 5, 0, 360), 361);
    EXPECT_EQ(points[2 * 30 + 1], 5 + 512 * 11 / 2048); // sin 30 is exactly 512

    int32_t square[10] = {1, 1, 5, 1, 5, 5, 1, 5};
    int32_t out[20];
    EXPECT_EQ(gfx_clip_polygon_edge(4, square, out, 0, 0), 4);
    EXPECT_EQ(gfx_clip_polygon_edge(4, square, out, 10, 0), 0);
    // Cut at x <= 3: two corners go, two crossings come.
    EXPECT_EQ(gfx_clip_polygon_edge(4, square, out, 3, 2), 4);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 1);
}

} // namespace
