// Byte planes, mask and alpha conversions, alpha blending and painting.
#include "pixel/alpha_mask.h"

#include <cstring>

#include "pixel/pixel_access.h"
#include "pixel/simd_rows.h"

// Carries transparency between 1-bit masks, byte planes and pixels, one rectangle and one row at a
// time, keeping no state of its own between calls. Positions, sizes and strides come from the
// caller, and nothing here cuts a rectangle to its planes, so it has to be clipped before the
// call. Blending and painting are templates on the bytes per pixel, B, and the depth-named
// functions near the end select the instance. Painting first turns its colour into a pixel and
// into channels, then picks a row loop specialised for the mode and for the presence of a texture.
void pix_fill_bytes(uint8_t* plane, int32_t x, int32_t y, int32_t w, int32_t h, int32_t bpr, int32_t value,
                    [[maybe_unused]] kvPixSize size) {
    PIX_CHECK_RECT(size, x, y, w, h);
    // A negative width would become a huge length once cast to size_t, so it has to leave here; a
    // negative height just ends the loop.
    if (w <= 0)
        return;
    for (int32_t j = 0; j < h; ++j)
        std::memset(pix_plane_at(plane, x, y + j, bpr), value & 0xFF, size_t(w));
}

// The planes are walked as one run without row padding, and the count is 64-bit so that a large w
// * h cannot overflow. Division truncates: factor 128 turns 200 into 100 (25600 / 255). A factor
// outside 0..255 can leave the byte range, and the cast then keeps the low 8 bits.
void pix_scale_bytes(const uint8_t* src, uint8_t* dst, int32_t factor, int32_t w, int32_t h) {
    for (int64_t n = 0, end = int64_t(w) * h; n < end; ++n)
        dst[n] = uint8_t(factor * src[n] / 255);
}

// Bytes under clear mask bits are left as they were, so a caller that wants 0 there has to clear
// the destination first.
void pix_mask_to_alpha(const kvPixAlphaFromMaskArgs* a) {
    PIX_CHECK_RECT(a->mask_size, a->mask_x, a->mask_y, a->width, a->height);
    PIX_CHECK_RECT(a->dst_size, a->dst_x, a->dst_y, a->width, a->height);
    for (int32_t j = 0; j < a->height; ++j) {
        // The pointer addresses the start of the mask row only; the x position goes into the bit
        // index below, because it need not fall on a byte boundary.
        const uint8_t* m = a->mask + int64_t(a->mask_y + j) * a->mask_bytes_per_row;
        uint8_t* d = pix_plane_at(a->dst, a->dst_x, a->dst_y + j, a->dst_bytes_per_row);
        for (int32_t i = 0; i < a->width; ++i)
            if (pix_mask_get(m, a->mask_x + i))
                d[i] = uint8_t(a->value);
    }
}

namespace {

// One combining rule over the rectangle; the rule is inlined so that each
// mode's loop is a plain byte loop the compiler can vectorise.
// The record's fields are read once: the byte stores could alias them.
template <typename Rule> void combine_rows(const kvPixByteCombineArgs* a, Rule rule) {
    const int32_t width = a->width, height = a->height;
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* s = pix_plane_at(a->src, a->src_x, a->src_y + j, a->src_bytes_per_row);
        uint8_t* d = pix_plane_at(a->dst, a->dst_x, a->dst_y + j, a->dst_bytes_per_row);
        for (int32_t i = 0; i < width; ++i)
            d[i] = rule(s[i], d[i]);
    }
}

} // namespace

// In modes 1 to 6 a source byte of 0 keeps the destination byte. Mode 0 and any unknown mode end
// in the plain copy of the default case.
void pix_combine_bytes(const kvPixByteCombineArgs* a) {
    PIX_CHECK_RECT(a->src_size, a->src_x, a->src_y, a->width, a->height);
    PIX_CHECK_RECT(a->dst_size, a->dst_x, a->dst_y, a->width, a->height);
    const int32_t value = a->value;
    switch (a->mode) {
    case 1: combine_rows(a, [](uint8_t s, uint8_t d) { return s ? s : d; }); break;
    // A source of 255 writes 0 here, which differs from a source of 0, where the destination
    // stays.
    case 2: combine_rows(a, [](uint8_t s, uint8_t d) { return s ? uint8_t(255 - s) : d; }); break;
    case 3: combine_rows(a, [](uint8_t s, uint8_t d) { return s ? uint8_t(255) : d; }); break;
    case 4:
        // The test is on the source, not on the result: value 100 with source 2 gives 200 / 255 =
        // 0, and that 0 is written.
        combine_rows(a, [value](uint8_t s, uint8_t d) { return s ? uint8_t(value * s / 255) : d; });
        break;
    // Source 200 over destination 90 gives 55, while over destination 0 it stays 0, so this mode
    // never makes an empty byte non-zero.
    case 5: combine_rows(a, [](uint8_t s, uint8_t d) { return s && d ? uint8_t(255 - s) : d; }); break;
    case 6: combine_rows(a, [value](uint8_t s, uint8_t d) { return s ? uint8_t(value) : d; }); break;
    default: combine_rows(a, [](uint8_t s, uint8_t) { return s; }); break;
    }
}

// The result is written at the source position with the source stride, so it can be read with the
// same coordinates as the source plane. Only the rectangle is written; the rest of the scratch
// plane keeps its old content.
void pix_clip_mask(const kvPixClipMaskArgs* a) {
    for (int32_t i = 0; i < a->height; ++i) {
        // The clip plane has its own origin on the output: with dst_x 50 and clip_left 40, reading
        // starts at bit 10 of the clip row. The output position must not lie left of or above that
        // origin.
        const uint8_t* clip = a->clip_mask + int64_t(a->dst_y - a->clip_top + i) * a->clip_mask_bytes_per_row;
        const int32_t cx = a->dst_x - a->clip_left;
        // An alpha plane takes precedence over a mask, and dst is then a byte plane; otherwise dst
        // is a bit plane.
        if (a->src_alpha) {
            const uint8_t* s = pix_plane_at(a->src_alpha, a->src_x, a->src_y + i, a->alpha_bytes_per_row);
            uint8_t* d = pix_plane_at(a->dst, a->src_x, a->src_y + i, a->alpha_bytes_per_row);
            for (int32_t j = 0; j < a->width; ++j)
                d[j] = pix_mask_get(clip, cx + j) ? s[j] : 0;
            continue;
        }
        const uint8_t* sm = a->src_mask ? a->src_mask + int64_t(a->src_y + i) * a->mask_bytes_per_row : nullptr;
        uint8_t* dm = a->dst + int64_t(a->src_y + i) * a->mask_bytes_per_row;
        for (int32_t j = 0; j < a->width; ++j) {
            // Without a source mask the picture counts as fully visible, and the result is the
            // clip region itself.
            bool on = pix_mask_get(clip, cx + j) && (!sm || pix_mask_get(sm, a->src_x + j));
            pix_mask_put(dm, a->src_x + j, on);
        }
    }
}

void pix_alpha_to_mask(const uint8_t* alpha, uint8_t* mask, int32_t abpr, int32_t mbpr, int32_t mode,
                       const kvPixRect* r) {
    // The default case of the switch below is MASKOR, so an unknown mode must be turned away here
    // or it would set bits.
    if (mode < 0 || mode > 5)
        return;
    for (int32_t i = 0; i < r->height; ++i) {
        const uint8_t* s = pix_plane_at(alpha, r->src_x, r->src_y + i, abpr);
        uint8_t* m = mask + int64_t(r->dst_y + i) * mbpr;
        for (int32_t j = 0; j < r->width; ++j) {
            // Partial transparency does not count as visible: 254 is treated like 0.
            const bool visible = s[j] == 255;
            const int32_t x = r->dst_x + j;
            switch (mode) {
            case PIX_MASK_VISIBLE:
            case PIX_MASK_VANILLA_COPY: pix_mask_put(m, x, visible); break;
            case PIX_MASK_INVISIBLE: pix_mask_put(m, x, !visible); break;
            case PIX_MASK_XOR: if (visible) pix_mask_toggle(m, x); break;
            case PIX_MASK_AND: if (!visible) pix_mask_clear(m, x); break;
            default: if (visible) pix_mask_set(m, x); break; // MASKOR
            }
        }
    }
}

namespace {

// Returns how many pixels from the start of the row it has finished; the caller continues from
// there.
int32_t blend_runs32_base(uint8_t* d, const uint8_t* s, const uint8_t* al, int32_t n, const uint8_t* keep) {
    return pix_blend_runs32<4>(d, s, al, n, keep);
}
#if PIX_HAVE_AVX2
PIX_AVX2 int32_t blend_runs32_avx2(uint8_t* d, const uint8_t* s, const uint8_t* al, int32_t n, const uint8_t* keep) {
    return pix_blend_runs32<4>(d, s, al, n, keep);
}
#endif

// Each row goes through up to two stages: for 4-byte pixels the run function takes the leading
// part, and the pixel loop finishes the rest. The other depths use the pixel loop alone.
template <int B> void blend_alpha(const kvPixAlphaBlitArgs* a) {
    PIX_CHECK_RECT(a->src_size, a->src_x, a->src_y, a->width, a->height);
    PIX_CHECK_RECT(a->dst_size, a->dst_x, a->dst_y, a->width, a->height);
    PIX_CHECK_RECT(a->alpha_size, a->alpha_x, a->alpha_y, a->width, a->height);
    const kvPixelFormat f = a->format;
    [[maybe_unused]] uint8_t keep[64];
    [[maybe_unused]] auto runs = blend_runs32_base;
    if constexpr (B == 4) {
        const kvPixChannels32 ch = pix_channels32(f);
        // Marks the alpha byte of each 4-byte pixel with 0 and its colour bytes with 0xFF,
        // repeated for 16 pixels. With ch.a at 3, bytes 3, 7, 11 and so on are 0.
        for (int k = 0; k < 64; ++k)
            keep[k] = (k & 3) == ch.a ? 0 : 0xFF;
#if PIX_HAVE_AVX2
        if (pix_rows_avx2())
            runs = blend_runs32_avx2;
#endif
    }
    for (int32_t j = 0; j < a->height; ++j) {
        const uint8_t* s = pix_at(a->src_pixels, a->src_x, a->src_y + j, a->src_row_length, B);
        uint8_t* d = pix_at(a->dst_pixels, a->dst_x, a->dst_y + j, a->dst_row_length, B);
        const uint8_t* al = pix_plane_at(a->alpha, a->alpha_x, a->alpha_y + j, a->alpha_bytes_per_row);
        int32_t i = 0;
        if constexpr (B == 4)
            i = runs(d, s, al, a->width, keep);
        for (; i < a->width; ++i) {
            const int32_t w = al[i];
            if (w == 0)
                continue;
            // The blend shifts by 8 instead of dividing by 255, so full alpha would fall short:
            // from 100 towards 200 it gives 100 + (25500 >> 8) = 199. Copying gives the exact
            // pixel, including any bits outside the three colour channels.
            if (w == 255) {
                std::memcpy(d + B * i, s + B * i, B);
                continue;
            }
            int32_t c[3];
            kvPixRgb<B>::get(s + B * i, f, c);
            kvPixRgb<B>::blend(d + B * i, f, c, w);
        }
    }
}

// The merged destination alpha of the blend-and-merge modes.
inline uint8_t merged_alpha(int32_t scale, int32_t h, int32_t a) {
    // Moves the old alpha h towards the paint's alpha a, then applies the scale. With scale 255, h
    // 100 and a 200 give 100 + (20000 >> 8) = 178. A paint weaker than h lowers the alpha.
    return uint8_t(scale * (h + (((a - h) * a) >> 8)) / 255);
}

// The rows of one paint mode, with or without a texture, fixed at compile
// time so that the loop over the pixels carries no mode tests.
template <int B, int Mode, bool Textured>
void paint_rows(const kvPixAlphaPaintArgs* a, kvPixelFormat f, const uint8_t* colour_px,
                const int32_t* colour_ch) {
    // The record's fields are read once: the pixel stores could alias them.
    const int32_t width = a->width, height = a->height, scale = a->alpha_scale;
    for (int32_t j = 0; j < height; ++j) {
        uint8_t* d = pix_at(a->dst_pixels, a->dst_x, a->dst_y + j, a->dst_row_length, B);
        const uint8_t* al = Mode <= 2 ? pix_plane_at(a->alpha, a->alpha_x, a->alpha_y + j, a->alpha_bytes_per_row)
                                      : nullptr;
        // The coverage stride counts 16-bit cells, not bytes.
        const uint16_t* cov =
            Mode == 3 ? a->coverage + int64_t(a->alpha_y + j) * a->coverage_row_length + a->alpha_x : nullptr;
        uint8_t* da = a->dst_alpha ? a->dst_alpha + int64_t(a->dst_y + j) * a->dst_alpha_bytes_per_row + a->dst_x
                                   : nullptr;
        // The texture is read at the alpha position and is not repeated, so it must cover the
        // whole rectangle from there.
        const uint8_t* tex = Textured ? pix_at(a->texture, a->alpha_x, a->alpha_y + j, a->texture_row_length, B)
                                      : nullptr;
        if constexpr (B == 4 && Mode == 0 && !Textured) {
            // The colour wherever the alpha is set: a word select the
            // compiler vectorises.
            uint32_t colour;
            std::memcpy(&colour, colour_px, 4);
            for (int32_t i = 0; i < width; ++i) {
                uint32_t v;
                std::memcpy(&v, d + 4 * i, 4);
                // Pixels with alpha 0 are stored back unchanged, so this loop writes the full
                // width of the row, unlike the general loop below.
                v = al[i] ? colour : v;
                std::memcpy(d + 4 * i, &v, 4);
            }
            continue;
        }
        for (int32_t i = 0; i < width; ++i) {
            const int32_t w = Mode == 3 ? cov[i] : al[i];
            if (w == 0)
                continue;
            uint8_t* p = d + B * i;
            const uint8_t* src = Textured ? tex + B * i : colour_px;
            // Modes 2 and 3 do not take this shortcut even at 255, because they still have to
            // update the destination alpha.
            if (Mode == 0 || (Mode == 1 && w == 255)) {
                std::memcpy(p, src, B);
                continue;
            }
            int32_t ch[3];
            const int32_t* paint = colour_ch;
            if constexpr (Textured) {
                kvPixRgb<B>::get(src, f, ch);
                paint = ch;
            }
            if (Mode == 1) {
                kvPixRgb<B>::blend(p, f, paint, w);
            } else {
                // Where the destination alpha is 0 its colour is invisible and must not bleed into
                // the result, so the paint is stored whole and its strength goes into the alpha
                // alone. Without an alpha plane h is 0 as well, and the paint is stored whole for
                // any non-zero w.
                const int32_t h = da ? da[i] : 0;
                if (h == 0)
                    std::memcpy(p, src, B);
                else
                    kvPixRgb<B>::blend(p, f, paint, w);
                // Uses h as read before this pixel was painted. Over an empty pixel, scale 128 and
                // w 255 store 128.
                if (da)
                    da[i] = h == 0 ? uint8_t(scale * w / 255) : merged_alpha(scale, h, w);
            }
        }
    }
}

template <int B> void paint_alpha(const kvPixAlphaPaintArgs* a, kvPixelFormat f) {
    PIX_CHECK_RECT(a->dst_size, a->dst_x, a->dst_y, a->width, a->height);
    const int32_t mode = a->mode;
    // The row loops read their plane without a null test, so a missing plane for the chosen mode
    // has to stop here, as does an unknown mode.
    if ((mode <= 2 && !a->alpha) || (mode == 3 && !a->coverage) || mode < 0 || mode > 3)
        return;
    // The colour as a pixel of the destination and as channels.
    uint8_t colour_px[4] = {};
    // Here the colour is 0xRRGGBB and put arranges it for the format; the other depths already
    // receive a native pixel value.
    if constexpr (B == 3) {
        const int32_t rgb[3] = {int32_t(a->colour >> 16) & 0xFF, int32_t(a->colour >> 8) & 0xFF,
                                int32_t(a->colour) & 0xFF};
        kvPixRgb<3>::put(colour_px, f, rgb);
    } else {
        pix_store<B>(colour_px, a->colour);
    }
    int32_t colour_ch[3];
    // Reading the channels back from the packed pixel gives them the same form as the texture
    // channels that the row loop gets, which is what blend works with.
    kvPixRgb<B>::get(colour_px, f, colour_ch);
    const bool textured = a->texture && mode <= 2;
    // The even case is the plain colour and the odd one the texture, so mode 1 with a texture is
    // case 3. Mode 3 ignores a texture and is always 6, the default.
    switch (mode * 2 + (textured ? 1 : 0)) {
    case 0: paint_rows<B, 0, false>(a, f, colour_px, colour_ch); break;
    case 1: paint_rows<B, 0, true>(a, f, colour_px, colour_ch); break;
    case 2: paint_rows<B, 1, false>(a, f, colour_px, colour_ch); break;
    case 3: paint_rows<B, 1, true>(a, f, colour_px, colour_ch); break;
    case 4: paint_rows<B, 2, false>(a, f, colour_px, colour_ch); break;
    case 5: paint_rows<B, 2, true>(a, f, colour_px, colour_ch); break;
    default: paint_rows<B, 3, false>(a, f, colour_px, colour_ch); break;
    }
}

} // namespace

void pix_blend_alpha32(const kvPixAlphaBlitArgs* a) { blend_alpha<4>(a); }
void pix_blend_alpha24(const kvPixAlphaBlitArgs* a) { blend_alpha<3>(a); }
void pix_blend_alpha16(const kvPixAlphaBlitArgs* a) { blend_alpha<2>(a); }

void pix_paint_alpha32(const kvPixAlphaPaintArgs* a) { paint_alpha<4>(a, a->format); }
void pix_paint_alpha24(const kvPixAlphaPaintArgs* a) { paint_alpha<3>(a, a->format); }
// The format comes from the parameter; the record's own format field is not read for this depth.
void pix_paint_alpha16(const kvPixAlphaPaintArgs* a, kvPixelFormat format) { paint_alpha<2>(a, format); }

// Indexed by bytes per pixel. Entries 0 and 1 are null, so a caller must rule those depths out
// before calling through the table.
const kvPixAlphaBlitFn pix_blend_alpha_kernels[5] = {nullptr, nullptr, pix_blend_alpha16, pix_blend_alpha24,
                                                     pix_blend_alpha32};
