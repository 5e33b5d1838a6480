// Scaling through 16.16 step tables and rotation by two 16.16 coordinates
// advanced by additions. The smooth paths interpolate each channel with
// top = p00 + (fx (p10 - p00) >> 16), bottom likewise, result = top +
// (fy (bottom - top) >> 16); where the pixel size matches the format they
// work on the channel bytes directly, which gives the same numbers as going
// through pix_read_rgb and pix_write_rgb.
#include "pixel/scale_rotate.h"

#include <cstring>

#include "pixel/pixel_access.h"

namespace {

[[gnu::always_inline]] inline int32_t lerp16(int32_t a, int32_t b, int32_t f) { return a + ((f * (b - a)) >> 16); }
[[gnu::always_inline]] inline uint8_t bilinear(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx, int32_t fy) {
    int32_t top = lerp16(p00, p10, fx) & 0xFF, bottom = lerp16(p01, p11, fx) & 0xFF;
    return uint8_t(lerp16(top, bottom, fy));
}

// Interpolates four pixels of format f into d. B is the pixel size when it
// matches the format (channels are then bytes), 0 for the general path.
template <int B>
[[gnu::always_inline]] inline void bilinear_pixel(uint8_t* d, const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11,
                    int32_t fx, int32_t fy, kvPixelFormat f) {
    if constexpr (B == 4) {
        // All four bytes alike (no branch per channel), then the alpha byte 0.
        for (int k = 0; k < 4; ++k)
            d[k] = bilinear(p00[k], p10[k], p01[k], p11[k], fx, fy);
        d[pix_channels32(f).a] = 0;
    } else if constexpr (B == 3) {
        for (int k = 0; k < 3; ++k)
            d[k] = bilinear(p00[k], p10[k], p01[k], p11[k], fx, fy);
    } else {
        uint8_t c[4][3];
        const uint8_t* p[4] = {p00, p10, p01, p11};
        for (int n = 0; n < 4; ++n)
            pix_read_rgb(p[n], f, &c[n][0], &c[n][1], &c[n][2]);
        if (f < 0 || f > 12)
            return;
        uint8_t out[3];
        for (int k = 0; k < 3; ++k)
            out[k] = bilinear(c[0][k], c[1][k], c[2][k], c[3][k], fx, fy);
        pix_write_rgb(d, f, out[0], out[1], out[2]);
    }
}

// Fills a step table: entry 0 = 0, entry k = step + (entry k-1 AND 0xFFFF).
void fill_steps(int32_t* table, int32_t n, int32_t step) {
    table[0] = 0;
    for (int32_t k = 1; k <= n; ++k)
        table[k] = int32_t(uint32_t(step) + (uint32_t(table[k - 1]) & 0xFFFF));
}

template <int B, bool Fast> void scale_rows(const kvPixScaleArgs* a) {
    const int32_t dw = a->dst_width, dh = a->dst_height, sw = a->src_width, sh = a->src_height;
    const int32_t bpp = Fast ? B : a->bytes_per_pixel;
    const bool use_mask = a->src_mask && a->dst_mask;
    const bool use_alpha = !a->src_mask && a->src_alpha && a->dst_alpha;
    const int32_t* cols = a->column_steps;
    const int32_t* rows = a->row_steps;
    int32_t yj = 0;
    for (int32_t j = 0; j < dh; ++j) {
        if (j > 0)
            yj += rows[j] >> 16;
        const int32_t fy = rows[j] & 0xFFFF;
        const int32_t yj1 = yj + 1 < sh ? yj + 1 : yj; // a missing neighbour has weight 0
        const uint8_t* s0 = pix_at(a->src_pixels, 0, yj, a->src_row_length, bpp);
        const uint8_t* s1 = pix_at(a->src_pixels, 0, yj1, a->src_row_length, bpp);
        uint8_t* d = pix_at(a->dst_pixels, 0, j, a->dst_row_length, bpp);
        const uint8_t* m = use_mask ? a->src_mask + int64_t(yj) * a->src_mask_bytes_per_row : nullptr;
        uint8_t* dm = use_mask ? a->dst_mask + int64_t(j) * a->dst_mask_bytes_per_row : nullptr;
        const uint8_t* al0 = use_alpha ? a->src_alpha + int64_t(yj) * a->src_alpha_bytes_per_row : nullptr;
        const uint8_t* al1 = use_alpha ? a->src_alpha + int64_t(yj1) * a->src_alpha_bytes_per_row : nullptr;
        uint8_t* dal = use_alpha ? a->dst_alpha + int64_t(j) * a->dst_alpha_bytes_per_row : nullptr;
        int32_t xi = 0;
        if (!a->smooth) {
            for (int32_t i = 0; i < dw; ++i) {
                if (i > 0)
                    xi += cols[i] >> 16;
                std::memcpy(d + int64_t(i) * bpp, s0 + int64_t(xi) * bpp, size_t(bpp));
                if (dm)
                    pix_mask_put(dm, i, pix_mask_get(m, a->src_x + xi));
                else if (dal)
                    dal[i] = al0[xi];
            }
            continue;
        }
        for (int32_t i = 0; i < dw; ++i) {
            if (i > 0)
                xi += cols[i] >> 16;
            const int32_t fx = cols[i] & 0xFFFF;
            const int32_t xi1 = xi + 1 < sw ? xi + 1 : xi;
            bilinear_pixel<Fast ? B : 0>(d + int64_t(i) * bpp, s0 + int64_t(xi) * bpp, s0 + int64_t(xi1) * bpp,
                                         s1 + int64_t(xi) * bpp, s1 + int64_t(xi1) * bpp, fx, fy, a->format);
            if (dm)
                pix_mask_put(dm, i, pix_mask_get(m, a->src_x + xi));
            else if (dal)
                dal[i] = bilinear(al0[xi], al0[xi1], al1[xi], al1[xi1], fx, fy);
        }
    }
}

} // namespace

void pix_scale(const kvPixScaleArgs* a) {
    const int32_t dw = a->dst_width, dh = a->dst_height, sw = a->src_width, sh = a->src_height;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    PIX_CHECK_RECT(a->src_size, 0, 0, sw, sh);
    PIX_CHECK_RECT(a->dst_size, 0, 0, dw, dh);
    const double sub = a->smooth ? 1.0 : 0.0;
    fill_steps(a->column_steps, dw, int32_t((double(sw) - sub) * 65536.0 / double(dw)));
    fill_steps(a->row_steps, dh, int32_t((double(sh) - sub) * 65536.0 / double(dh)));
    const int32_t bpp = a->bytes_per_pixel;
    const bool fast = pix_format_bytes(a->format) == bpp;
    if (bpp == 4 && fast)
        scale_rows<4, true>(a);
    else if (bpp == 3 && fast)
        scale_rows<3, true>(a);
    else if (bpp == 2 && fast)
        scale_rows<2, true>(a);
    else if (bpp >= 2 && bpp <= 4) // 2-byte formats: their channels are fields
        scale_rows<0, false>(a);
}

namespace {

template <int B> void rotate_rows(const kvPixRotateArgs* a) {
    const int32_t W = a->src_width, H = a->src_height, dW = a->dst_width, dH = a->dst_height;
    const int32_t bpp = B ? B : a->bytes_per_pixel;
    const uint32_t S = uint32_t(a->sin_step), C = uint32_t(a->cos_step);
    const bool use_mask = a->src_mask != nullptr;
    const bool use_alpha = !use_mask && a->src_alpha;
    const int64_t hw = dW / 2, hh = dH / 2;
    for (int32_t l = 0; l < dH; ++l) {
        // The 32-bit arithmetic of the mapping, wrapping as two's complement.
        uint32_t v = uint32_t(32768u * uint32_t(W - dW) + 65536u * uint32_t(hw) + C * uint32_t(0 - hw) -
                              S * uint32_t(l - hh));
        uint32_t w = uint32_t(32768u * uint32_t(H - dH) + 65536u * uint32_t(hh) + S * uint32_t(0 - hw) +
                              C * uint32_t(l - hh));
        uint8_t* d = pix_at(a->dst_pixels, 0, l, a->dst_row_length, bpp);
        uint8_t* dm = a->dst_mask ? a->dst_mask + int64_t(l) * a->dst_mask_bytes_per_row : nullptr;
        uint8_t* dal = a->dst_alpha ? a->dst_alpha + int64_t(l) * a->dst_alpha_bytes_per_row : nullptr;
        for (int32_t i = 0; i < dW; ++i, v += C, w += S) {
            const int32_t D = int32_t(v) >> 16, E = int32_t(w) >> 16;
            if (!a->smooth) {
                if (D < 0 || D >= W || E < 0 || E >= H)
                    continue;
                std::memcpy(d + int64_t(i) * bpp, pix_at(a->src_pixels, D, E, a->src_row_length, bpp), size_t(bpp));
                if (use_mask) {
                    if (dm)
                        pix_mask_put(dm, i, pix_mask_get(a->src_mask + int64_t(E) * a->src_mask_bytes_per_row,
                                                         a->src_x + D));
                } else if (use_alpha) {
                    if (dal)
                        dal[i] = a->src_alpha[int64_t(E) * a->src_alpha_bytes_per_row + D];
                } else if (dm) {
                    pix_mask_set(dm, i);
                }
                continue;
            }
            if (D < -1 || D >= W || E < -1 || E >= H)
                continue;
            const int32_t fx = int32_t(v & 0xFFFF), fy = int32_t(w & 0xFFFF);
            const int32_t x0 = D < 0 ? 0 : D, y0 = E < 0 ? 0 : E;
            const int32_t x1 = D + 1 < W ? D + 1 : W - 1, y1 = E + 1 < H ? E + 1 : H - 1;
            const uint8_t* r0 = pix_at(a->src_pixels, 0, y0, a->src_row_length, bpp);
            const uint8_t* r1 = pix_at(a->src_pixels, 0, y1, a->src_row_length, bpp);
            bilinear_pixel<B>(d + int64_t(i) * bpp, r0 + int64_t(x0) * bpp, r0 + int64_t(x1) * bpp,
                              r1 + int64_t(x0) * bpp, r1 + int64_t(x1) * bpp, fx, fy, a->format);
            if (use_mask) {
                if (dm)
                    pix_mask_put(dm, i, pix_mask_get(a->src_mask + int64_t(y0) * a->src_mask_bytes_per_row,
                                                     a->src_x + x0));
            } else if (use_alpha) {
                if (dal) {
                    const uint8_t* a0 = a->src_alpha + int64_t(y0) * a->src_alpha_bytes_per_row;
                    const uint8_t* a1 = a->src_alpha + int64_t(y1) * a->src_alpha_bytes_per_row;
                    dal[i] = bilinear(a0[x0], a0[x1], a1[x0], a1[x1], fx, fy);
                }
            } else if (dm) {
                pix_mask_set(dm, i);
            }
        }
    }
}

} // namespace

void pix_rotate(const kvPixRotateArgs* a) {
    if (a->src_width <= 0 || a->src_height <= 0 || a->dst_width <= 0 || a->dst_height <= 0 ||
        a->bytes_per_pixel < 2 || a->bytes_per_pixel > 4)
        return;
    PIX_CHECK_RECT(a->src_size, 0, 0, a->src_width, a->src_height);
    PIX_CHECK_RECT(a->dst_size, 0, 0, a->dst_width, a->dst_height);
    const bool fast = pix_format_bytes(a->format) == a->bytes_per_pixel;
    if (fast && a->bytes_per_pixel == 4)
        rotate_rows<4>(a);
    else if (fast && a->bytes_per_pixel == 3)
        rotate_rows<3>(a);
    else if (fast && a->bytes_per_pixel == 2)
        rotate_rows<2>(a);
    else
        rotate_rows<0>(a);
}
