// Copies, masked copies, template fills, solid fills, ARGB conversion and
// palette expansion. The copies move native values byte for byte, so one
// template per pixel size serves every format.
#include "pixel/blit.h"

#include <cstring>

#include "pixel/pixel_access.h"

namespace {

// Moves, fills and converts rectangles of 2-, 3- or 4-byte pixels in buffers the caller owns. The
// rectangle templates check their bounds, return on an empty rectangle, then walk the rows from
// the top, finding each row from a row length given in pixels. Masked copy and template fill share
// one way of walking bits, which handles eight pixels at once where a mask byte is uniform. The
// exported functions fix the pixel size, and the arrays at the end select them by bytes per pixel.
// Palette expansion stands apart: it takes whole pictures and writes packed rows. Nothing is kept
// between calls.
template <int B> void copy_rect(const kvPixCopyArgs* a) {
    PIX_CHECK_RECT(a->src_size, a->src_x, a->src_y, a->width, a->height);
    PIX_CHECK_RECT(a->dst_size, a->dst_x, a->dst_y, a->width, a->height);
    // This test must come before the conversion to size_t below, where a width of -1 would become
    // a huge byte count for memmove.
    if (a->width <= 0 || a->height <= 0)
        return;
    const uint8_t* s = pix_at(a->src_pixels, a->src_x, a->src_y, a->src_row_length, B);
    uint8_t* d = pix_at(a->dst_pixels, a->dst_x, a->dst_y, a->dst_row_length, B);
    size_t bytes = size_t(a->width) * B;
    ptrdiff_t sstep = ptrdiff_t(a->src_row_length) * B, dstep = ptrdiff_t(a->dst_row_length) * B;
    // Going down the rows lets a picture move up inside its own buffer, since each source row is
    // read before it is overwritten. Moving it down one row would smear the first row over all the
    // others.
    for (int32_t j = 0; j < a->height; ++j, s += sstep, d += dstep)
        std::memmove(d, s, bytes); // a row moved left inside itself copies like a forward loop
}

template <int B> void copy_masked_rect(const kvPixCopyMaskedArgs* a) {
    PIX_CHECK_RECT(a->src_size, a->src_x, a->src_y, a->width, a->height);
    PIX_CHECK_RECT(a->dst_size, a->dst_x, a->dst_y, a->width, a->height);
    PIX_CHECK_RECT(a->mask_size, a->src_x, a->src_y, a->width, a->height);
    if (a->width <= 0 || a->height <= 0)
        return;
    const int32_t w = a->width;
    for (int32_t j = 0; j < a->height; ++j) {
        const uint8_t* s = pix_at(a->src_pixels, a->src_x, a->src_y + j, a->src_row_length, B);
        uint8_t* d = pix_at(a->dst_pixels, a->dst_x, a->dst_y + j, a->dst_row_length, B);
        const uint8_t* m = a->mask + ptrdiff_t(a->src_y + j) * a->mask_bytes_per_row;
        // i counts pixels inside the rectangle and bit counts columns of the mask row, so both
        // must advance together. With src_x 5 and width 20, columns 5 to 7 go singly, columns 8 to
        // 23 as two whole bytes if those are uniform, and column 24 singly again.
        int32_t i = 0, bit = a->src_x;
        while (i < w) {
            // The second condition keeps a run inside the rectangle: with fewer than 8 pixels
            // left, a byte of 0xFF would write past the right edge.
            if ((bit & 7) == 0 && w - i >= 8) { // a whole mask byte: runs of 8 pixels
                uint8_t byte = m[bit >> 3];
                if (byte == 0xFF) {
                    std::memmove(d + i * B, s + i * B, 8 * B);
                    i += 8, bit += 8;
                    continue;
                }
                if (byte == 0) {
                    i += 8, bit += 8;
                    continue;
                }
            }
            // Unaligned columns, the tail and mixed bytes end up here. After the first pixel of a
            // mixed byte, bit is no longer a multiple of 8, so its other seven pixels also go
            // singly.
            if (pix_mask_get(m, bit))
                std::memmove(d + i * B, s + i * B, B);
            ++i, ++bit;
        }
    }
}

template <int B> void template_rect(const kvPixTemplateArgs* a) {
    PIX_CHECK_RECT(a->template_size, a->template_x, a->template_y, a->width, a->height);
    PIX_CHECK_RECT(a->dst_size, a->dst_x, a->dst_y, a->width, a->height);
    if (a->width <= 0 || a->height <= 0)
        return;
    // The pattern depends only on the colour, so one serves all rows; fill() takes a count of
    // pixels, not bytes.
    kvPixPattern<B> c(a->colour);
    for (int32_t j = 0; j < a->height; ++j) {
        uint8_t* d = pix_at(a->dst_pixels, a->dst_x, a->dst_y + j, a->dst_row_length, B);
        const uint8_t* m = a->template_plane + ptrdiff_t(a->template_y + j) * a->template_bytes_per_row;
        int32_t i = 0, bit = a->template_x;
        while (i < a->width) {
            // Same walk as in copy_masked_rect: whole bytes only from an aligned column with at
            // least 8 pixels left. Clear bits leave the destination untouched, so the template's
            // background is transparent.
            if ((bit & 7) == 0 && a->width - i >= 8) {
                uint8_t byte = m[bit >> 3];
                if (byte == 0xFF) {
                    c.fill(d + i * B, 8);
                    i += 8, bit += 8;
                    continue;
                }
                if (byte == 0) {
                    i += 8, bit += 8;
                    continue;
                }
            }
            if (pix_mask_get(m, bit))
                c.fill(d + i * B, 1);
            ++i, ++bit;
        }
    }
}

template <int B>
void fill_rect(uint8_t* pixels, int32_t row_length, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value,
               [[maybe_unused]] kvPixSize size) {
    // This is the only use of size, hence the maybe_unused on the parameter for builds where the
    // check expands to nothing.
    PIX_CHECK_RECT(size, x, y, w, h);
    if (w <= 0 || h <= 0)
        return;
    kvPixPattern<B> c(value);
    uint8_t* first = pix_at(pixels, x, y, row_length, B);
    ptrdiff_t step = ptrdiff_t(row_length) * B;
    // Each row is filled on its own, because the pixels between the rectangle's right edge and the
    // next row's start must keep their values.
    for (int32_t j = 0; j < h; ++j)
        c.fill(first + j * step, w);
}

// One 0xAARRGGBB word in the layout of a destination code; false when the
// member of that pixel size does not hold the code.
template <int B> bool argb_to_native(uint32_t argb, kvPixelFormat f, uint32_t* out) {
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if constexpr (B == 4) {
        // For 0x80112233, ARGB32 keeps the word, BGRA32 gives 0x33221100 and RGBA32 gives
        // 0x11223300. The last two leave the low byte zero instead of carrying the alpha over.
        if (f == PIX_FMT_ARGB32)
            *out = argb;
        else if (f == PIX_FMT_BGRA32)
            *out = (b << 24) | (g << 16) | (r << 8);
        else if (f == PIX_FMT_RGBA32)
            *out = (argb & 0xFFFFFF) << 8;
        else
            return false;
    } else if constexpr (B == 3) {
        if (f == PIX_FMT_RGB24)
            *out = argb & 0xFFFFFF;
        else if (f == PIX_FMT_BGR24)
            *out = (b << 16) | (g << 8) | r;
        else
            return false;
    } else {
        // The codes 0 to 7 are read as three flags: bit 0 exchanges red and blue, bit 1 passes the
        // result through pix_swap16, bit 2 chooses 5-6-5 over 5-5-5.
        if (f < 0 || f > 7)
            return false;
        // The low bits are cut off, not rounded. 0xFFFF8040 gives r5 = 31, g5 = 16, g6 = 32 and b5
        // = 8, so code 0 yields 0x7E08, code 1 yields 0x221F and code 4 yields 0xFC08.
        uint32_t r5 = (argb >> 19) & 0x1F, g5 = (argb >> 11) & 0x1F, g6 = (argb >> 10) & 0x3F, b5 = (argb >> 3) & 0x1F;
        uint32_t hi = (f & 1) ? b5 : r5, lo = (f & 1) ? r5 : b5;
        uint32_t v = (f & 4) ? (hi << 11) | (g6 << 5) | lo : (hi << 10) | (g5 << 5) | lo;
        *out = (f & 2) ? pix_swap16(v) : v;
    }
    return true;
}

template <int B> void from_argb_rect(const kvPixArgbArgs* a) {
    PIX_CHECK_RECT(a->src_size, a->src_x, a->src_y, a->width, a->height);
    PIX_CHECK_RECT(a->dst_size, a->dst_x, a->dst_y, a->width, a->height);
    uint32_t probe = 0;
    // Converting a dummy word tests the format once, before anything is written; the loop below
    // can then ignore the result of argb_to_native.
    if (a->width <= 0 || a->height <= 0 || !argb_to_native<B>(0, a->dst_format, &probe))
        return;
    for (int32_t j = 0; j < a->height; ++j) {
        // The source step is 4 bytes per pixel whatever B is, so source and destination offsets
        // advance at different rates.
        const uint8_t* s = pix_at(a->src_pixels, a->src_x, a->src_y + j, a->src_row_length, 4);
        uint8_t* d = pix_at(a->dst_pixels, a->dst_x, a->dst_y + j, a->dst_row_length, B);
        if (B == 4 && a->dst_format == PIX_FMT_ARGB32) {
            std::memmove(d, s, size_t(a->width) * 4);
            continue;
        }
        for (int32_t i = 0; i < a->width; ++i) {
            uint32_t v = 0;
            argb_to_native<B>(pix_load32(s + 4 * i), a->dst_format, &v);
            pix_store<B>(d + B * i, v);
        }
    }
}

} // namespace

// The templates are local to this unit, so these functions are what other code and the kernel
// arrays can name.
void pix_copy32(const kvPixCopyArgs* a) { copy_rect<4>(a); }
void pix_copy24(const kvPixCopyArgs* a) { copy_rect<3>(a); }
void pix_copy16(const kvPixCopyArgs* a) { copy_rect<2>(a); }
void pix_copy_masked32(const kvPixCopyMaskedArgs* a) { copy_masked_rect<4>(a); }
void pix_copy_masked24(const kvPixCopyMaskedArgs* a) { copy_masked_rect<3>(a); }
void pix_copy_masked16(const kvPixCopyMaskedArgs* a) { copy_masked_rect<2>(a); }
void pix_template32(const kvPixTemplateArgs* a) { template_rect<4>(a); }
void pix_template24(const kvPixTemplateArgs* a) { template_rect<3>(a); }
void pix_template16(const kvPixTemplateArgs* a) { template_rect<2>(a); }

// The default for the size argument belongs to the declaration. Calls through pix_fill_kernels
// must pass it, as a function pointer has no default arguments.
void pix_fill32(uint8_t* p, int32_t rl, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t v, kvPixSize s) {
    fill_rect<4>(p, rl, x, y, w, h, v, s);
}
void pix_fill24(uint8_t* p, int32_t rl, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t v, kvPixSize s) {
    fill_rect<3>(p, rl, x, y, w, h, v, s);
}
void pix_fill16(uint8_t* p, int32_t rl, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t v, kvPixSize s) {
    fill_rect<2>(p, rl, x, y, w, h, v, s);
}

void pix_from_argb32(const kvPixArgbArgs* a) { from_argb_rect<4>(a); }
void pix_from_argb24(const kvPixArgbArgs* a) { from_argb_rect<3>(a); }
void pix_from_argb16(const kvPixArgbArgs* a) { from_argb_rect<2>(a); }

namespace {
// Hold-and-modify with 6 planes keeps four bits per channel.
uint32_t ham6_reduce(uint32_t p) {
    // The top half of each channel is repeated in its lower half: 0x12ABCD becomes 0x11AACC. The
    // mask also clears the alpha byte.
    uint32_t top = p & 0xF0F0F0;
    return top | (top >> 4);
}
} // namespace

void pix_expand_clut(const uint8_t* src, uint8_t* dst, const uint32_t* palette, int32_t width, int32_t height,
                     int32_t src_bytes_per_row, int32_t mode) {
    if (width <= 0 || height <= 0)
        return;
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* s = src + ptrdiff_t(j) * src_bytes_per_row;
        uint8_t* d = dst + ptrdiff_t(j) * width * 4;
        if (mode == 6) {
            // The held colour starts again from entry 0 on every row, so rows decode
            // independently.
            uint32_t cur = ham6_reduce(palette[0]);
            for (int32_t i = 0; i < width; ++i) {
                // Multiplying by 17 repeats the four bits, 0xA becoming 0xAA, which matches the
                // scale of ham6_reduce.
                uint32_t b = s[i], v = b & 0xF, c = v * 17;
                // Bits 4 and 5 select the action and the two bits above are ignored. With 0x11AACC
                // held, the byte 0x2F replaces red and gives 0xFFAACC.
                switch ((b >> 4) & 3) {
                case 0: cur = ham6_reduce(palette[v]); break;
                case 1: cur = (cur & 0xFFFF00) | c; break;
                case 2: cur = (cur & 0x00FFFF) | (c << 16); break;
                default: cur = (cur & 0xFF00FF) | (c << 8); break;
                }
                pix_store32(d + 4 * i, cur);
            }
        } else if (mode == 8) {
            uint32_t cur = palette[0];
            for (int32_t i = 0; i < width; ++i) {
                uint32_t b = s[i], v = b & 0x3F;
                // A modify step replaces the upper six bits of one channel and keeps its lowest
                // two. With blue held at 0xCD, the byte 0x55 carries 0x15 and gives 0x54 | 1 =
                // 0x55. It also clears the alpha byte, which a palette lookup keeps.
                switch (b >> 6) {
                case 0: cur = palette[v]; break;
                case 1: cur = (cur & 0xFFFF03) | (v << 2); break;
                case 2: cur = (cur & 0x03FFFF) | (v << 18); break;
                default: cur = (cur & 0xFF03FF) | (v << 10); break;
                }
                pix_store32(d + 4 * i, cur);
            }
        } else {
            // Only this branch can reach all 256 palette entries; mode 6 reads the first 16 and
            // mode 8 the first 64.
            for (int32_t i = 0; i < width; ++i)
                pix_store32(d + 4 * i, palette[s[i]]);
        }
    }
}

// The index is the number of bytes per pixel, so the order of entries matters. Sizes 0 and 1 have
// no kernel and give null, which must not be called; the arrays below follow the same layout.
const kvPixCopyFn pix_copy_kernels[5] = {nullptr, nullptr, pix_copy16, pix_copy24, pix_copy32};
const kvPixCopyMaskedFn pix_copy_masked_kernels[5] = {nullptr, nullptr, pix_copy_masked16, pix_copy_masked24,
                                                      pix_copy_masked32};
const kvPixTemplateFn pix_template_kernels[5] = {nullptr, nullptr, pix_template16, pix_template24, pix_template32};
const kvPixFillFn pix_fill_kernels[5] = {nullptr, nullptr, pix_fill16, pix_fill24, pix_fill32};
const kvPixArgbFn pix_from_argb_kernels[5] = {nullptr, nullptr, pix_from_argb16, pix_from_argb24, pix_from_argb32};
