/*
 * Builds test pictures and reads or writes their pixels through the library's own pixel and mask
 * helpers. Both builders start from a zeroed picture whose format, row length and pixel size are
 * set first, because at() works out each address from them. Mask and alpha planes are empty until
 * add_mask or add_alpha has sized them, so the accessors of a plane need that call first.
 */
#include "pixel_fixture.h"

#include <gtest/gtest.h>

#include "pixel/pixel_access.h"
#include "pixel/simd_rows.h"

uint32_t PixImage::native(int32_t x, int32_t y) {
    const uint8_t* p = at(x, y);
    return bpp == 4 ? pix_load32(p) : bpp == 3 ? pix_load24(p) : pix_load16(p);
}
void PixImage::set_native(int32_t x, int32_t y, uint32_t v) {
    uint8_t* p = at(x, y);
    if (bpp == 4)
        pix_store32(p, v);
    else if (bpp == 3)
        pix_store24(p, v);
    else
        pix_store16(p, v);
}
uint32_t PixImage::rgb(int32_t x, int32_t y) {
    uint8_t r = 0, g = 0, b = 0;
    pix_read_rgb(at(x, y), format, &r, &g, &b);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
void PixImage::set_rgb(int32_t x, int32_t y, uint32_t c) {
    pix_write_rgb(at(x, y), format, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
}
bool PixImage::mask_bit(int32_t x, int32_t y) const { return pix_mask_get(mask.data() + size_t(y) * mask_bpr, x); }
void PixImage::set_mask_bit(int32_t x, int32_t y, bool on) { pix_mask_put(mask.data() + size_t(y) * mask_bpr, x, on); }
void PixImage::add_mask(bool on) {
    mask_bpr = (width + 7) / 8 + 1;
    mask.assign(size_t(mask_bpr) * height, on ? 0xFF : 0);
}
void PixImage::add_alpha(uint8_t value) {
    alpha_bpr = width + 1;
    alpha.assign(size_t(alpha_bpr) * height, value);
}

static PixImage blank(kvPixelFormat format, int32_t width, int32_t height) {
    PixImage im;
    im.format = format;
    im.width = width;
    im.height = height;
    im.row_length = width + 3;
    im.bpp = pix_format_bytes(format);
    im.pixels.assign(size_t(im.row_length) * height * im.bpp, 0);
    return im;
}

PixImage pix_image(kvPixelFormat format, int32_t width, int32_t height,
                   const std::function<uint32_t(int32_t, int32_t)>& rgb) {
    PixImage im = blank(format, width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            im.set_rgb(x, y, rgb(x, y));
    return im;
}

PixImage pix_random_image(kvPixelFormat format, int32_t width, int32_t height, uint32_t seed, bool with_mask,
                          bool with_alpha) {
    PixImage im = blank(format, width, height);
    // One generator serves pixels, then mask, then alpha, so asking for planes leaves the pixels
    // of a seed unchanged, but the alpha plane differs with and without a mask.
    PixRandom rnd(seed);
    for (auto& b : im.pixels)
        b = uint8_t(rnd.next());
    if (with_mask) {
        im.add_mask(false);
        for (auto& b : im.mask)
            b = uint8_t(rnd.next());
    }
    if (with_alpha) {
        im.add_alpha(0);
        for (auto& b : im.alpha) {
            // r picks 0 and 255 in one case of eight each; otherwise a second number is drawn,
            // which may itself be 0 or 255.
            uint32_t r = rnd.next() % 8; // plenty of the edge values 0 and 255
            b = r == 0 ? 0 : r == 1 ? 255 : uint8_t(rnd.next());
        }
    }
    return im;
}

void pix_with_both_builds(const std::function<void()>& check) {
    for (bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2 rows where available" : "baseline rows");
        pix_rows_allow_avx2(avx2);
        check();
        // The switch outlasts this function, so it is put back after each pass. A failed ASSERT
        // inside check returns only from check, so this line still runs.
        pix_rows_allow_avx2(true);
    }
}
