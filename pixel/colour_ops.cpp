// Colour keys, replacement, gray, flips, inversion, tint and mix.
#include "pixel/colour_ops.h"

#include <algorithm>
#include <cmath>

#include "pixel/pixel_access.h"

namespace {

// Works through pictures pixel by pixel, mostly writing each result back where the pixel was read;
// the colour key writes a mask instead, and mixing also reads a second picture. Templates hold the
// loops for key, gray, inversion, tint and mix, and thin exported functions fix their pixel size.
// Replacement has a separate body per size because the sizes treat successive matches differently,
// while the flip takes the size at run time. Gray, tint and mix work on separate channels through
// kvPixRgb; the others handle whole values. Nothing is kept between calls.
template <int B>
void colorkey(const uint8_t* pixels, uint8_t* mask, int32_t w, int32_t h, int32_t mbpr, uint32_t key, int32_t rl,
              uint32_t cmask) {
    PIX_CHECK(w <= rl);
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* s = pix_at(pixels, 0, j, rl, B);
        uint8_t* m = mask + int64_t(j) * mbpr;
        // Only the pixel is masked, not the key, so a key with bits outside cmask equals no pixel
        // and the whole row of mask bits comes out set.
        for (int32_t i = 0; i < w; ++i)
            pix_mask_put(m, i, (pix_load<B>(s + i * B) & cmask) != key);
    }
}

} // namespace

void pix_colorkey_mask32(const uint8_t* p, uint8_t* m, int32_t w, int32_t h, int32_t mbpr, uint32_t key, int32_t rl,
                         uint32_t cmask) {
    colorkey<4>(p, m, w, h, mbpr, key, rl, cmask);
}
void pix_colorkey_mask24(const uint8_t* p, uint8_t* m, int32_t w, int32_t h, int32_t mbpr, uint32_t key, int32_t rl) {
    colorkey<3>(p, m, w, h, mbpr, key, rl, 0xFFFFFFFF);
}
void pix_colorkey_mask16(const uint8_t* p, uint8_t* m, int32_t w, int32_t h, int32_t mbpr, uint32_t key, int32_t rl) {
    // The key is cut to the pixel's 16 bits, so stray upper bits cannot prevent a match.
    colorkey<2>(p, m, w, h, mbpr, key & 0xFFFF, rl, 0xFFFFFFFF);
}

void pix_replace_colors32(int32_t w, int32_t h, const uint32_t* table, uint8_t* pixels, int32_t rl, uint32_t cmask) {
    PIX_CHECK(w <= rl);
    // An empty table leaves before the pixel loops, so no pixel is even read.
    if (table[0] == PIX_TABLE_END)
        return;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            uint8_t* p = pix_at(pixels, i, j, rl, 4);
            uint32_t v = pix_load32(p);
            bool changed = false;
            // v changes during the walk, so later pairs see the new value and their order counts:
            // the pairs {1,2},{2,3} turn 1 into 3, but {2,3},{1,2} turn it into 2. The end mark is
            // looked for only in from positions, and without one the loop runs off the table.
            for (const uint32_t* t = table; t[0] != PIX_TABLE_END; t += 2)
                if ((v & cmask) == t[0])
                    v = t[1], changed = true;
            // The whole word is stored, so a replaced pixel takes its alpha byte from the table
            // while an unmatched one keeps its own.
            if (changed)
                pix_store32(p, v);
        }
}

void pix_replace_colors16(int32_t w, int32_t h, const uint32_t* table, uint8_t* pixels, int32_t rl) {
    PIX_CHECK(w <= rl);
    if (table[0] == PIX_TABLE_END)
        return;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            uint8_t* p = pix_at(pixels, i, j, rl, 2);
            uint32_t v = pix_load16(p);
            // The end mark is compared in full but the from value only in its low 16 bits. The
            // pixel value 0xFFFF can therefore be replaced when its entry is written as
            // 0x0000FFFF.
            for (const uint32_t* t = table; t[0] != PIX_TABLE_END; t += 2)
                if ((t[0] & 0xFFFF) == v)
                    v = t[1] & 0xFFFF;
            pix_store16(p, v);
        }
}

void pix_replace_colors24(int32_t w, int32_t h, const uint32_t* table, uint8_t* pixels, int32_t rl) {
    PIX_CHECK(w <= rl);
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            uint8_t* p = pix_at(pixels, i, j, rl, 3);
            const uint32_t v = pix_load24(p); // read once: the last matching pair wins
            // The from value is compared uncut here, so it must fit in 24 bits to match.
            for (const uint32_t* t = table; t[0] != PIX_TABLE_END; t += 2)
                if (t[0] == v)
                    pix_store24(p, t[1]);
        }
}

int32_t pix_gray_value(int32_t r, int32_t g, int32_t b) {
    // The order of the steps is part of the result: each one rounds, and a sum close to a whole
    // number can truncate to a different gray if they are regrouped. For (100, 150, 200) the sum
    // runs 88.05, 117.95, 140.75 and gives 140.
    double sum = 0.587 * double(g);
    sum = std::fma(0.299, double(r), sum);
    sum = std::fma(0.114, double(b), sum);
    return int32_t(std::trunc(sum));
}

namespace {

template <int B> void gray(uint8_t* pixels, int32_t w, int32_t h, kvPixelFormat f, int32_t rl) {
    PIX_CHECK(w <= rl);
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            uint8_t* p = pix_at(pixels, i, j, rl, B);
            int32_t c[3];
            kvPixRgb<B>::get(p, f, c);
            // Channels travel as red, green, blue in that order; the format passed to get and put
            // relates them to the pixel's layout.
            const int32_t g = pix_gray_value(c[0], c[1], c[2]);
            const int32_t out[3] = {g, g, g};
            kvPixRgb<B>::put(p, f, out);
        }
}

template <int B> void invert(uint8_t* pixels, int32_t w, int32_t h, int32_t rl, uint32_t bits) {
    PIX_CHECK(w <= rl);
    for (int32_t j = 0; j < h; ++j) {
        uint8_t* p = pix_at(pixels, 0, j, rl, B);
        // Exclusive-or flips just the bits set in the argument, so a second call restores the
        // picture. With 0x00FFFFFF, 0xFF112233 becomes 0xFFEEDDCC and the top byte stays.
        for (int32_t i = 0; i < w; ++i)
            pix_store<B>(p + i * B, pix_load<B>(p + i * B) ^ bits);
    }
}

template <int B> void tint(const kvPixTintArgs* a) {
    PIX_CHECK_RECT(a->size, a->x, a->y, a->width, a->height);
    int32_t t[3];
    // The tint's own layout depends on the pixel size alone, never on a->format, which is used
    // only for the pixels. For the larger sizes 0x336699 splits into 51, 102 and 153.
    if constexpr (B == 2) {
        const uint32_t v = a->tint_colour & 0xFFFF;
        t[0] = pix_565_r(v), t[1] = pix_565_g(v), t[2] = pix_565_b(v);
    } else {
        t[0] = int32_t((a->tint_colour >> 16) & 0xFF), t[1] = int32_t((a->tint_colour >> 8) & 0xFF),
        t[2] = int32_t(a->tint_colour & 0xFF);
    }
    for (int32_t j = 0; j < a->height; ++j)
        for (int32_t i = 0; i < a->width; ++i)
            kvPixRgb<B>::blend(pix_at(a->pixels, a->x + i, a->y + j, a->row_length, B), a->format, t, a->level);
}

template <int B>
void mix(const kvPixMixArgs* a, int32_t w, int32_t h, int32_t level, kvPixelFormat f, int32_t orl, int32_t trl,
         int32_t mbpr) {
    PIX_CHECK_RECT(a->other_size, 0, 0, w, h);
    PIX_CHECK_RECT(a->target_size, 0, 0, w, h);
    // The weight is the target's share. Level 255 gives weight 0 and the other picture's value;
    // level 0 gives 255, so with other 100 and target 200 the result is 100 + (25500 >> 8) = 199.
    const int32_t weight = 255 - level;
    for (int32_t j = 0; j < h; ++j) {
        // Both pointers already stand on the rectangle's first pixel, so rows and columns count
        // from 0 here, as they do in the checks above.
        const uint8_t* o = pix_at(a->other_pixels, 0, j, orl, B);
        uint8_t* t = pix_at(a->target_pixels, 0, j, trl, B);
        const uint8_t* m = a->mask_row ? a->mask_row + int64_t(j) * mbpr : nullptr;
        for (int32_t i = 0; i < w; ++i) {
            // mask_row is already at the right row, but a pointer cannot address a single bit, so
            // the column offset is added here. Skipped pixels keep the target's value.
            if (m && !pix_mask_get(m, a->mask_x + i))
                continue;
            int32_t oc[3], tc[3];
            kvPixRgb<B>::get(o + i * B, f, oc);
            kvPixRgb<B>::get(t + i * B, f, tc);
            for (int k = 0; k < 3; ++k)
                tc[k] = pix_blend8(oc[k], tc[k], weight); // O + (w (T - O) >> 8)
            kvPixRgb<B>::put(t + i * B, f, tc);
        }
    }
}

} // namespace

void pix_gray32(uint8_t* p, int32_t w, int32_t h, kvPixelFormat f, int32_t rl) { gray<4>(p, w, h, f, rl); }
void pix_gray24(uint8_t* p, int32_t w, int32_t h, kvPixelFormat f, int32_t rl) { gray<3>(p, w, h, f, rl); }
void pix_gray16(uint8_t* p, int32_t w, int32_t h, kvPixelFormat f, int32_t rl) { gray<2>(p, w, h, f, rl); }

void pix_invert32(uint8_t* p, int32_t w, int32_t h, int32_t rl, uint32_t cmask) { invert<4>(p, w, h, rl, cmask); }
void pix_invert24(uint8_t* p, int32_t w, int32_t h, int32_t rl) { invert<3>(p, w, h, rl, 0xFFFFFF); }
void pix_invert16(uint8_t* p, int32_t w, int32_t h, int32_t rl) { invert<2>(p, w, h, rl, 0xFFFF); }

void pix_invert_bytes(uint8_t* plane, int32_t rows, int32_t bytes_per_row) {
    // The plane is treated as one run of bytes, without gaps between rows. The 64-bit product
    // keeps a large plane from overflowing the count.
    for (int64_t n = 0, end = int64_t(rows) * bytes_per_row; n < end; ++n)
        plane[n] = uint8_t(~plane[n]);
}

void pix_tint32(const kvPixTintArgs* a) { tint<4>(a); }
void pix_tint24(const kvPixTintArgs* a) { tint<3>(a); }
void pix_tint16(const kvPixTintArgs* a) { tint<2>(a); }

void pix_mix32(const kvPixMixArgs* a, int32_t w, int32_t h, int32_t l, kvPixelFormat f, int32_t orl, int32_t trl,
               int32_t mbpr) {
    mix<4>(a, w, h, l, f, orl, trl, mbpr);
}
void pix_mix24(const kvPixMixArgs* a, int32_t w, int32_t h, int32_t l, kvPixelFormat f, int32_t orl, int32_t trl,
               int32_t mbpr) {
    mix<3>(a, w, h, l, f, orl, trl, mbpr);
}
void pix_mix16(const kvPixMixArgs* a, int32_t w, int32_t h, int32_t l, kvPixelFormat f, int32_t orl, int32_t trl,
               int32_t mbpr) {
    mix<2>(a, w, h, l, f, orl, trl, mbpr);
}

void pix_flip(const kvPixFlipArgs* a) {
    const int32_t w = a->width, h = a->height, bpp = a->bytes_per_pixel;
    // For any other pixel size the pixel buffer is left alone, while the mask and alpha planes, if
    // given, are still flipped.
    const bool pixels = bpp >= 2 && bpp <= 4;
    PIX_CHECK(!pixels || w <= a->row_length);
    if (a->horizontal) {
        for (int32_t j = 0; j < h; ++j) {
            if (pixels) {
                uint8_t* row = pix_at(a->pixels, 0, j, a->row_length, bpp);
                // Whole pixels change places, so the byte order inside each survives. With width
                // 5, columns 0 and 1 swap with 4 and 3, and column 2 stays.
                for (int32_t i = 0; i < w / 2; ++i)
                    std::swap_ranges(row + i * bpp, row + (i + 1) * bpp, row + (w - 1 - i) * bpp);
            }
            if (a->mask) {
                uint8_t* m = a->mask + int64_t(j) * a->mask_bytes_per_row;
                // The reversed bits go back into the same row, so they are read from a copy;
                // otherwise the second half would read bits already replaced. The scratch buffer
                // must hold a full mask row.
                std::copy(m, m + a->mask_bytes_per_row, a->row_buffer);
                for (int32_t i = 0; i < w; ++i) // bits past the width keep their values
                    pix_mask_put(m, i, pix_mask_get(a->row_buffer, w - 1 - i));
            }
            if (a->alpha) {
                // Alpha has one byte per pixel, and only the first w bytes are reversed, leaving
                // any row padding in place.
                uint8_t* al = a->alpha + int64_t(j) * a->alpha_bytes_per_row;
                std::reverse(al, al + w);
            }
        }
        return;
    }
    // Half the height is enough because each step settles two rows. With height 5, rows 0 and 1
    // swap with 4 and 3; going through all rows would undo the flip.
    for (int32_t j = 0; j < h / 2; ++j) {
        const int32_t k = h - 1 - j;
        // The range ends at column w, so anything between the width and the row length stays in
        // its row.
        if (pixels)
            std::swap_ranges(pix_at(a->pixels, 0, j, a->row_length, bpp), pix_at(a->pixels, w, j, a->row_length, bpp),
                             pix_at(a->pixels, 0, k, a->row_length, bpp));
        // Mask rows swap in full, so here the bits past the width move with their row, unlike in
        // the horizontal flip.
        if (a->mask)
            std::swap_ranges(a->mask + int64_t(j) * a->mask_bytes_per_row,
                             a->mask + int64_t(j + 1) * a->mask_bytes_per_row,
                             a->mask + int64_t(k) * a->mask_bytes_per_row);
        if (a->alpha)
            std::swap_ranges(a->alpha + int64_t(j) * a->alpha_bytes_per_row,
                             a->alpha + int64_t(j) * a->alpha_bytes_per_row + w,
                             a->alpha + int64_t(k) * a->alpha_bytes_per_row);
    }
}

// Indexed by bytes per pixel, with null for sizes 0 and 1. Key, replacement and inversion could
// not share such an array as they stand, because their 4-byte members take an extra colour mask.
const kvPixTintFn pix_tint_kernels[5] = {nullptr, nullptr, pix_tint16, pix_tint24, pix_tint32};
const kvPixMixFn pix_mix_kernels[5] = {nullptr, nullptr, pix_mix16, pix_mix24, pix_mix32};
const kvPixGrayFn pix_gray_kernels[5] = {nullptr, nullptr, pix_gray16, pix_gray24, pix_gray32};
