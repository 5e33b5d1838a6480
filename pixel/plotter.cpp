// The software plotter and the lines drawn through it.
#include "pixel/plotter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pixel/pixel_access.h"
#include "pixel/simd_rows.h"

namespace {

// Blends one pixel toward the paint source (the context colour, or the
// texture pixel tex) with weight w.
void blend_pixel(const kvPlotContext* c, uint8_t* p, const uint8_t* tex, int32_t w) {
    // The callers send alpha 255 to write_pixel instead, since weight 255 does not quite reach the
    // source: a channel of 0 blended toward 255 gives 65025 >> 8 = 254.
    const kvPixelFormat f = c->format;
    switch (c->bytes_per_pixel) {
    case 4: {
        kvPixChannels32 ch = pix_channels32(f);
        // Texture bytes are picked with the destination's channel offsets, so the texture must be
        // in the destination's format.
        int32_t sr = tex ? tex[ch.r] : c->red, sg = tex ? tex[ch.g] : c->green, sb = tex ? tex[ch.b] : c->blue;
        p[ch.r] = pix_blend8(p[ch.r], sr, w);
        p[ch.g] = pix_blend8(p[ch.g], sg, w);
        p[ch.b] = pix_blend8(p[ch.b], sb, w);
        p[ch.a] = 0;
        break;
    }
    case 3: {
        int rk = pix_red24(f), bk = pix_blue24(f);
        int32_t sr = tex ? tex[rk] : c->red, sg = tex ? tex[1] : c->green, sb = tex ? tex[bk] : c->blue;
        p[rk] = pix_blend8(p[rk], sr, w);
        p[1] = pix_blend8(p[1], sg, w);
        p[bk] = pix_blend8(p[bk], sb, w);
        break;
    }
    case 2: {
        // Both pixels are brought to the 5-6-5 layout, so one set of field helpers serves the
        // eight 2-byte codes; the result is converted back on the store.
        uint32_t d = pix_to_565(pix_load16(p), f);
        int32_t sr = c->red, sg = c->green, sb = c->blue;
        if (tex) {
            uint32_t t = pix_to_565(pix_load16(tex), f);
            sr = pix_565_r(t), sg = pix_565_g(t), sb = pix_565_b(t);
        }
        uint32_t v = pix_pack_565(pix_blend8(pix_565_r(d), sr, w), pix_blend8(pix_565_g(d), sg, w),
                                  pix_blend8(pix_565_b(d), sb, w));
        pix_store16(p, pix_from_565(v, f));
        break;
    }
    default: break;
    }
}

// Stores the paint source at full strength. A solid colour comes from native_colour for 2- and
// 4-byte pixels but from red, green and blue for 3-byte ones, and blend_pixel uses the channels
// too, so both forms in the context must describe the same colour.
void write_pixel(const kvPlotContext* c, uint8_t* p, const uint8_t* tex) {
    const int32_t bpp = c->bytes_per_pixel;
    if (tex) {
        // The copy carries over the texture's alpha byte as well, whereas blending a 4-byte pixel
        // clears it.
        std::memcpy(p, tex, size_t(bpp));
    } else if (bpp == 4) {
        pix_store32(p, c->native_colour);
    } else if (bpp == 2) {
        pix_store16(p, c->native_colour);
    } else {
        p[pix_red24(c->format)] = uint8_t(c->red);
        p[1] = uint8_t(c->green);
        p[pix_blue24(c->format)] = uint8_t(c->blue);
    }
}

// The division truncates: coverage 128 under base 100 gives 12800 / 255 = 50. A base of 255 would
// return alpha unchanged, so that case skips the arithmetic.
inline int32_t scaled_by_base(int32_t alpha, int32_t base) { return base == 255 ? alpha : alpha * base / 255; }

} // namespace

namespace {

// pix_plot for a pixel already known to lie inside the destination and the
// clip rectangle: the clip mask, the pixel, the mask bit, the alpha byte.
template <int B> inline void plot_inside(const kvPlotContext* c, int32_t x, int32_t y) {
    // The clip mask is addressed from the corner of the clip rectangle, not of the destination, so
    // the bounds test must come first or the row and column could be negative. Returning here
    // leaves the pixel, mask bit and alpha byte untouched.
    if (c->clip && c->clip_mask &&
        !pix_mask_get(c->clip_mask + int64_t(y - c->clip_top) * c->clip_mask_bytes_per_row, x - c->clip_left))
        return;
    // With B = 0 the colour buffer is not addressed, and a plot changes just the mask and alpha
    // planes.
    if constexpr (B >= 2) {
        uint8_t* p = pix_at(c->pixels, x, y, c->row_length, B);
        const uint8_t* tex = c->texture ? pix_at(c->texture, x, y, c->texture_row_length, B) : nullptr;
        // When there is an alpha plane the colour goes in unblended, because its strength is
        // recorded in the plane below; blending as well would apply it twice.
        if (c->current_alpha == 255 || c->alpha)
            write_pixel(c, p, tex);
        else
            blend_pixel(c, p, tex, c->current_alpha);
    }
    if (c->mask) {
        uint8_t* row = c->mask + int64_t(y) * c->mask_bytes_per_row;
        switch (c->mask_mode) {
        case 0: case 2: case 5: pix_mask_set(row, x); break;
        case 1: pix_mask_clear(row, x); break;
        case 3: pix_mask_toggle(row, x); break;
        default: break; // 4 and others keep the bit
        }
    }
    if (c->alpha)
        c->alpha[int64_t(y) * c->alpha_bytes_per_row + x] = uint8_t(c->current_alpha);
}

// Bounds are half-open, and the clip's far edges are summed in 64 bits so that a large left plus
// width cannot overflow.
bool inside(const kvPlotContext* c, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= c->dst_width || y >= c->dst_height)
        return false;
    return !c->clip || (x >= c->clip_left && y >= c->clip_top &&
                        int64_t(x) < int64_t(c->clip_left) + c->clip_width &&
                        int64_t(y) < int64_t(c->clip_top) + c->clip_height);
}

// A row of soft coverage of one opaque colour into plain 4-byte pixels,
// the blend of the colour through the coverage as the alpha blitter does
// it. Runs of 16 pixels: uncovered ones skipped, covered ones set, the
// others blended as a block; the last run through a padded copy.
[[gnu::always_inline]] inline void soft_row32_body(uint8_t* __restrict d, const uint8_t* __restrict cov,
                                                   int32_t n, const uint8_t* __restrict colour64,
                                                   const uint8_t* __restrict keep64) {
    const int32_t i = pix_blend_runs32<0>(d, colour64, cov, n, keep64);
    if (i == n)
        return;
    // The block blend works on 64 bytes at a time, so running it directly on the row would go past
    // its end. For n = 20, i is 16 and rest is 4: 16 bytes are copied out and back, and the twelve
    // unused weights stay 0.
    uint8_t weights[16] = {}, tail[64];
    const size_t rest = size_t(n - i);
    std::memcpy(weights, cov + i, rest);
    std::memcpy(tail, d + 4 * i, 4 * rest);
    pix_blend_block32(tail, colour64, weights, keep64);
    std::memcpy(d + 4 * i, tail, 4 * rest);
}
void soft_row32_base(uint8_t* d, const uint8_t* cov, int32_t n, const uint8_t* colour64,
                     const uint8_t* keep64) {
    soft_row32_body(d, cov, n, colour64, keep64);
}
#if PIX_HAVE_AVX2
PIX_AVX2 void soft_row32_avx2(uint8_t* d, const uint8_t* cov, int32_t n, const uint8_t* colour64,
                              const uint8_t* keep64) {
    // The same body is inlined into both wrappers, so a change to the blend belongs there and
    // reaches both.
    soft_row32_body(d, cov, n, colour64, keep64);
}
#endif

// The rows of a coverage image, each cut once to the columns that lie
// inside the destination and the clip rectangle. The context is copied so
// that the pixel stores cannot alias it and its fields stay in registers.
template <int B>
void plot_coverage_rows(const uint8_t* coverage, int32_t x, int32_t y, kvPlotContext* context, int32_t width,
                        int32_t height, int32_t bytes_per_row, int32_t hard) {
    const kvPlotContext c = *context;
    // The cut is a half-open range in 64 bits: x = -3 with width 10 on a destination 5 wide gives
    // columns 0 to 4. An image wholly outside leaves right at or below left.
    int64_t left = std::max<int64_t>(x, 0), right = std::min<int64_t>(int64_t(x) + width, c.dst_width);
    int64_t top = std::max<int64_t>(y, 0), bottom = std::min<int64_t>(int64_t(y) + height, c.dst_height);
    if (c.clip) {
        left = std::max<int64_t>(left, c.clip_left);
        right = std::min<int64_t>(right, int64_t(c.clip_left) + c.clip_width);
        top = std::max<int64_t>(top, c.clip_top);
        bottom = std::min<int64_t>(bottom, int64_t(c.clip_top) + c.clip_height);
    }
    const int32_t base = c.base_alpha;
    // Hard coverage keeps this value for the whole image; soft coverage replaces it at each
    // covered pixel.
    int32_t alpha = c.current_alpha;
    // Hard coverage of one opaque colour into 4-byte pixels, setting the
    // mask: the pixels, mask bits and alpha bytes are selected without a
    // branch per pixel (polygons have many edges on a row).
    const bool plain = B == 4 && hard && !c.texture && !(c.clip && c.clip_mask) && (alpha == 255 || c.alpha) &&
                       (!c.mask || c.mask_mode == 0 || c.mask_mode == 2 || c.mask_mode == 5);
    if (plain) {
        uint8_t bytes[4];
        // Storing the colour in memory order and reloading it in host order gives a word that can
        // be moved to and from pixels as plain bits, whatever the host's byte order.
        pix_store32(bytes, c.native_colour);
        uint32_t word;
        std::memcpy(&word, bytes, 4);
        for (int64_t row = top; row < bottom; ++row) {
            // Biased by x so that it can be indexed by destination column: with x = 10, column 12
            // reads byte 2 of the coverage row.
            const uint8_t* cov = coverage + (row - y) * bytes_per_row - x;
            uint8_t* pixels = c.pixels + row * c.row_length * 4;
            uint8_t* mask = c.mask ? c.mask + row * c.mask_bytes_per_row : nullptr;
            uint8_t* alphas = c.alpha ? c.alpha + row * c.alpha_bytes_per_row : nullptr;
            for (int64_t column = left; column < right; ++column) {
                uint32_t v;
                std::memcpy(&v, pixels + column * 4, 4);
                v = cov[column] ? word : v;
                std::memcpy(pixels + column * 4, &v, 4);
            }
            if (mask) {
                // Whole mask bytes at once between the partial ones.
                int64_t column = left;
                // For columns 5 to 19 this loop sets bits for 5 to 7, the next handles 8 to 15 as
                // one byte, and the last does 16 to 19. OR is enough because the plain case admits
                // just the modes that set bits.
                for (; column < right && (column & 7); ++column)
                    mask[column >> 3] |= uint8_t((cov[column] != 0) << (7 - (column & 7)));
                for (; column + 8 <= right; column += 8) {
                    uint32_t bits = 0;
                    for (int32_t k = 0; k < 8; ++k)
                        bits |= uint32_t(cov[column + k] != 0) << (7 - k);
                    mask[column >> 3] |= uint8_t(bits);
                }
                for (; column < right; ++column)
                    mask[column >> 3] |= uint8_t((cov[column] != 0) << (7 - (column & 7)));
            }
            if (alphas)
                for (int64_t column = left; column < right; ++column)
                    alphas[column] = cov[column] ? uint8_t(alpha) : alphas[column];
        }
        return;
    }
    // Soft coverage of one opaque colour into plain 4-byte pixels.
    const bool plain_soft = B == 4 && !hard && base == 255 && !c.texture && !c.mask && !c.alpha &&
                            !(c.clip && c.clip_mask);
    if (plain_soft) {
        uint8_t colour64[64], keep64[64];
        pix_store32(colour64, c.native_colour);
        const kvPixChannels32 ch = pix_channels32(c.format);
        // Repeats the 4-byte colour over 16 pixels and builds the keep mask, whose 0 at the
        // format's alpha offset makes blended pixels end with a zero alpha byte.
        for (int k = 0; k < 64; ++k) {
            colour64[k] = colour64[k & 3];
            keep64[k] = (k & 3) == ch.a ? 0 : 0xFF;
        }
        auto rows = soft_row32_base;
#if PIX_HAVE_AVX2
        if (pix_rows_avx2())
            rows = soft_row32_avx2;
#endif
        // The row function needs a count that is not negative: a negative one would become a huge
        // size_t in its tail copies.
        if (right > left)
            for (int64_t row = top; row < bottom; ++row)
                rows(c.pixels + (row * c.row_length + left) * 4, coverage + (row - y) * bytes_per_row + (left - x),
                     int32_t(right - left), colour64, keep64);
    }
    // The plain soft case skips this loop rather than returning earlier, because it still has to
    // update the current alpha at the end.
    for (int64_t row = top; !plain_soft && row < bottom; ++row) {
        const uint8_t* cov = coverage + (row - y) * bytes_per_row - x;
        uint8_t* pixels = B >= 2 ? c.pixels + row * c.row_length * B : nullptr;
        const uint8_t* texture = c.texture ? c.texture + row * c.texture_row_length * B : nullptr;
        uint8_t* mask = c.mask ? c.mask + row * c.mask_bytes_per_row : nullptr;
        uint8_t* alphas = c.alpha ? c.alpha + row * c.alpha_bytes_per_row : nullptr;
        const uint8_t* clip = c.clip && c.clip_mask ? c.clip_mask + (row - c.clip_top) * c.clip_mask_bytes_per_row
                                                    : nullptr;
        for (int64_t column = left; column < right; ++column) {
            const int32_t v = cov[column];
            if (!v)
                continue;
            if (!hard)
                alpha = scaled_by_base(v, base);
            if (clip && !pix_mask_get(clip, int32_t(column - c.clip_left)))
                continue;
            if constexpr (B >= 2) {
                uint8_t* p = pixels + column * B;
                const uint8_t* tex = texture ? texture + column * B : nullptr;
                if (alpha == 255 || alphas)
                    write_pixel(&c, p, tex);
                else
                    blend_pixel(&c, p, tex, alpha);
            }
            // The mask follows the coverage byte, not the scaled alpha: coverage 1 under base 100
            // scales to 0, yet the bit is still changed.
            if (mask) {
                switch (c.mask_mode) {
                case 0: case 2: case 5: pix_mask_set(mask, int32_t(column)); break;
                case 1: pix_mask_clear(mask, int32_t(column)); break;
                case 3: pix_mask_toggle(mask, int32_t(column)); break;
                default: break;
                }
            }
            if (alphas)
                alphas[column] = uint8_t(alpha);
        }
    }
    // The current alpha is left at the last non-zero byte's, inside or not.
    if (hard)
        return;
    // Scanning backwards over the whole uncut image finds the last non-zero byte in row order
    // without visiting the rest. The value goes to the caller's context, since c is a copy; an
    // image of zeros leaves it unchanged.
    for (int32_t j = height - 1; j >= 0; --j)
        for (int32_t i = width - 1; i >= 0; --i)
            if (const int32_t v = coverage[int64_t(j) * bytes_per_row + i]) {
                context->current_alpha = scaled_by_base(v, base);
                return;
            }
}

} // namespace

// Points outside are dropped silently, so the line routines can pass coordinates beyond the
// buffer.
void pix_plot(kvPlotContext* c, int32_t x, int32_t y) {
    if (!inside(c, x, y))
        return;
    switch (c->bytes_per_pixel) {
    case 2: plot_inside<2>(c, x, y); break;
    case 3: plot_inside<3>(c, x, y); break;
    case 4: plot_inside<4>(c, x, y); break;
    default: plot_inside<0>(c, x, y); break;
    }
}

void pix_colour_bytes(const kvPlotContext* c, uint8_t* out) {
    // Passing no texture yields the context's solid colour even if a texture is set. The output
    // needs room for bytes_per_pixel bytes, and other sizes leave it untouched.
    if (c->bytes_per_pixel >= 2 && c->bytes_per_pixel <= 4) write_pixel(c, out, nullptr);
}

void pix_plot_coverage(const uint8_t* coverage, int32_t x, int32_t y, kvPlotContext* c, int32_t width,
                       int32_t height, int32_t bytes_per_row, int32_t hard) {
    switch (c->bytes_per_pixel) {
    case 2: plot_coverage_rows<2>(coverage, x, y, c, width, height, bytes_per_row, hard); break;
    case 3: plot_coverage_rows<3>(coverage, x, y, c, width, height, bytes_per_row, hard); break;
    case 4: plot_coverage_rows<4>(coverage, x, y, c, width, height, bytes_per_row, hard); break;
    default: plot_coverage_rows<0>(coverage, x, y, c, width, height, bytes_per_row, hard); break;
    }
}

void pix_plot_line_thick(kvPlotContext* c, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const int64_t a = std::llabs(int64_t(x2) - x1), b = std::llabs(int64_t(y2) - y1);
    const double angle = std::atan2(double(b), double(a));
    if (a < b) { // steep: horizontal runs on every row
        double sine = std::sin(angle);
        // Dividing by the sine turns the thickness across the line into a horizontal run. For a =
        // 3, b = 4 and width 3, 3 / 0.8 = 3.75 gives n = 3 and h = 1, so x - 1 to x + 1; an even n
        // puts the extra pixel on the left.
        int64_t n = sine == 0.0 ? 0 : int64_t(std::trunc(c->line_width / sine)), h = n / 2;
        if (n == 0)
            n = 1, h = 0;
        // Rows are walked downward, so the ends are swapped together and the sideways direction is
        // taken afterwards.
        if (y1 > y2)
            std::swap(x1, x2), std::swap(y1, y2);
        const int32_t sx = x2 >= x1 ? 1 : -1;
        // Integer error term for the sideways step. With a = 2 and b = 4 it starts at 0, and rows
        // 0 to 4 get x offsets 0, 1, 1, 2, 2.
        int64_t d = 2 * a - b, x = x1;
        for (int64_t y = y1; y <= y2; ++y) {
            // One run per row means no pixel is plotted twice, which matters when plotting blends
            // or toggles mask bits.
            for (int64_t k = 0; k < n; ++k)
                pix_plot(c, int32_t(x - h + k), int32_t(y));
            if (d >= 0)
                x += sx, d += 2 * (a - b);
            else
                d += 2 * a;
        }
        return;
    }
    int64_t n, h;
    // Coincident ends plot a single pixel whatever the line width.
    if (a == 0 && b == 0) {
        n = 1, h = 0;
    } else {
        double cosine = std::cos(angle);
        // Lines up to and including 45 degrees use vertical runs: width 3 at 45 degrees is 3 /
        // 0.707 = 4.24, so n = 4 and h = 2, covering y - 2 to y + 1.
        n = cosine == 0.0 ? 0 : int64_t(std::trunc(c->line_width / cosine)), h = n / 2;
        if (n == 0)
            n = 1, h = 0;
    }
    if (x1 > x2)
        std::swap(x1, x2), std::swap(y1, y2);
    const int32_t sy = y2 >= y1 ? 1 : -1;
    int64_t d = 2 * b - a, y = y1;
    for (int64_t x = x1; x <= x2; ++x) {
        for (int64_t k = 0; k < n; ++k)
            pix_plot(c, int32_t(x), int32_t(y - h + k));
        if (d >= 0)
            y += sy, d += 2 * (b - a);
        else
            d += 2 * b;
    }
}

void pix_plot_line_aa(kvPlotContext* c, int32_t x1_in, int32_t y1_in, int32_t x2_in, int32_t y2_in) {
    // Coordinates keep just their low 16 bits, so 40000 becomes -25536. This bounds the
    // differences and lets the minor coordinate fit the integer half of a 16.16 value.
    int32_t x1 = int16_t(x1_in), y1 = int16_t(y1_in), x2 = int16_t(x2_in), y2 = int16_t(y2_in);
    const int32_t dx = x2 - x1, dy = y2 - y1, base = c->base_alpha;
    // A single point is handled apart because dmajor would be 0 in the division below.
    if (dx == 0 && dy == 0) {
        c->current_alpha = base;
        pix_plot(c, x1, y1);
        return;
    }
    // The longer axis is the major one, with ties going to y, so the step never exceeds one pixel
    // in size.
    const bool steep = std::abs(dy) >= std::abs(dx);
    if (steep ? y1 > y2 : x1 > x2)
        std::swap(x1, x2), std::swap(y1, y2);
    // The minor coordinate in 16.16, stepped once per major step.
    const int32_t major0 = steep ? y1 : x1, major1 = steep ? y2 : x2;
    const int32_t minor0 = steep ? x1 : y1, dmajor = major1 - major0, dminor = (steep ? x2 : y2) - minor0;
    // The product needs 64 bits, as a 16-bit difference times 65536 can overflow 32. The quotient
    // truncates: 1 over 3 gives 21845, which reaches 65535 after three steps, so the last point
    // puts its full weight on the neighbouring pixel.
    const int32_t step = int32_t(int64_t(dminor) * 65536 / dmajor);
    uint32_t fixed = uint32_t(minor0) << 16; // wraps like the 32-bit register it stands for
    for (int32_t m = major0; m <= major1; ++m, fixed += uint32_t(step)) {
        // The signed shift floors and f is the distance above that floor, also for negative
        // positions: -0.25 gives minor -1 and f = 192, so pixel -1 gets 63 and pixel 0 gets 192
        // before scaling.
        const int32_t f = int32_t((fixed >> 8) & 0xFF), minor = int32_t(fixed) >> 16;
        c->current_alpha = scaled_by_base(255 - f, base);
        steep ? pix_plot(c, minor, m) : pix_plot(c, m, minor);
        // The two weights add up to 255 before scaling. The context's current_alpha is left at the
        // last value set here.
        c->current_alpha = scaled_by_base(f, base);
        steep ? pix_plot(c, minor + 1, m) : pix_plot(c, m, minor + 1);
    }
}
