// Test images in any of the 13 pixel formats: made from an RGB description or
// from a seed, with optional 1-bit mask and alpha plane, read back by pixel.
// Rows are longer than the image (row length = width + 3, planes one byte
// wider than needed), so a kernel that steps by the width instead of the row
// length shows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pixel/pixel_format.h"

struct PixImage {
    kvPixelFormat format = PIX_FMT_ARGB32;
    int32_t width = 0, height = 0, row_length = 0, bpp = 0;
    std::vector<uint8_t> pixels;
    int32_t mask_bpr = 0, alpha_bpr = 0;
    std::vector<uint8_t> mask;  // empty: none
    std::vector<uint8_t> alpha; // empty: none

    uint8_t* px() { return pixels.data(); }
    uint8_t* at(int32_t x, int32_t y) { return pixels.data() + (int64_t(y) * row_length + x) * bpp; }
    kvPixSize size() const { return {width, height}; }
    kvPixSize mask_size() const { return {mask_bpr * 8, height}; }
    kvPixSize alpha_size() const { return {alpha_bpr, height}; }
    uint32_t native(int32_t x, int32_t y);
    void set_native(int32_t x, int32_t y, uint32_t v);
    // 0xRRGGBB as pix_read_rgb gives it.
    uint32_t rgb(int32_t x, int32_t y);
    void set_rgb(int32_t x, int32_t y, uint32_t rgb);
    bool mask_bit(int32_t x, int32_t y) const;
    void set_mask_bit(int32_t x, int32_t y, bool on);
    uint8_t alpha_at(int32_t x, int32_t y) const { return alpha[size_t(y) * alpha_bpr + x]; }
    uint8_t& alpha_ref(int32_t x, int32_t y) { return alpha[size_t(y) * alpha_bpr + x]; }
    void add_mask(bool on);
    void add_alpha(uint8_t value);
};

// An image whose pixel (x, y) is rgb(x, y) (0xRRGGBB), written with pix_write_rgb.
PixImage pix_image(kvPixelFormat format, int32_t width, int32_t height,
                   const std::function<uint32_t(int32_t, int32_t)>& rgb);
// An image of random bytes (padding included), with random mask and alpha
// planes when asked; the same seed gives the same image.
PixImage pix_random_image(kvPixelFormat format, int32_t width, int32_t height, uint32_t seed, bool with_mask = false,
                          bool with_alpha = false);
// A small deterministic generator for the tests.
struct PixRandom {
    uint64_t state;
    explicit PixRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    int32_t range(int32_t lo, int32_t hi) { return lo + int32_t(next() % uint32_t(hi - lo + 1)); }
};
// Runs a check with the AVX2 builds of the row loops (where the processor has
// them) and again with the baseline builds.
void pix_with_both_builds(const std::function<void()>& check);
// Every format code.
inline const kvPixelFormat kAllFormats[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
