// Pixel zoom reads one source pixel per block and writes runs of it; the
// dissolve step touches a pixel's planes once per effect.
#include "pixel/fx/pixelzoom_dissolve.h"

#include "pixel/pixel_access.h"

namespace {

// Paints each block from a single source pixel, its top-left one, which decides both colour and
// visibility. A mask is used before an alpha plane, on the source and the destination side alike;
// with neither source plane every block is visible. A block size below 1 counts as 1, since a step
// of 0 would never end.
template <int B> void pixelzoom(const kvPixZoomArgs* a) {
    const int32_t b = a->block_size < 1 ? 1 : a->block_size, W = a->width, H = a->height;
    int32_t last_alpha = 0; // the last non-zero source alpha read by this call
    for (int64_t r = 0; r < H; r += b) {
        // Edge blocks are cut: with H = 10 and b = 4 the last one starts at 8 and gets 2 rows.
        const int64_t bh = r + b <= H ? b : H - r;
        for (int64_t c = 0; c < W; c += b) {
            const int64_t bw = c + b <= W ? b : W - c;
            bool transparent = false;
            if (a->src_mask) {
                transparent = !pix_mask_get(a->src_mask + r * a->src_mask_bytes_per_row, int32_t(c));
            } else if (a->src_alpha) {
                const int32_t al = a->src_alpha[r * a->src_alpha_bytes_per_row + c];
                transparent = al == 0;
                if (al)
                    last_alpha = al;
            }
            for (int64_t j = r; j < r + bh; ++j) {
                uint8_t* dm = a->dst_mask ? a->dst_mask + j * a->dst_mask_bytes_per_row : nullptr;
                uint8_t* dal = a->dst_alpha ? a->dst_alpha + j * a->dst_alpha_bytes_per_row : nullptr;
                // A transparent block only clears mask bits or alpha; the destination colours
                // stay.
                if (transparent) {
                    for (int64_t i = c; i < c + bw; ++i) {
                        if (dm)
                            pix_mask_clear(dm, int32_t(i));
                        else if (dal)
                            dal[i] = 0;
                    }
                    continue;
                }
                kvPixPattern<B>(pix_load<B>(pix_at(a->src_pixels, c, r, a->src_row_length, B)))
                    .fill(pix_at(a->dst_pixels, c, j, a->dst_row_length, B), int32_t(bw));
                for (int64_t i = c; i < c + bw; ++i) {
                    if (dm)
                        pix_mask_set(dm, int32_t(i));
                    else if (dal)
                        dal[i] = uint8_t(last_alpha);
                }
            }
        }
    }
}

} // namespace

void pix_fx_pixelzoom32(const kvPixZoomArgs* a) { pixelzoom<4>(a); }
void pix_fx_pixelzoom24(const kvPixZoomArgs* a) { pixelzoom<3>(a); }
void pix_fx_pixelzoom16(const kvPixZoomArgs* a) { pixelzoom<2>(a); }

// done carries over between the calls of one effect, so it has to be zeroed before the first. At
// threshold 100 an order value of 99 is due and 100 waits; 255 makes all of 0 .. 254 due.
void pix_fx_dissolve(const kvPixDissolveArgs* a) {
    for (int64_t y = 0; y < a->height; ++y) {
        const uint8_t* order = a->order + y * a->width;
        uint8_t* done = a->done + y * a->width;
        uint8_t* d = a->dst_plane + y * a->dst_bytes_per_row;
        const uint8_t* s = a->src_plane ? a->src_plane + y * a->src_bytes_per_row : nullptr;
        for (int64_t x = 0; x < a->width; ++x) {
            if (order[x] >= a->threshold || done[x])
                continue;
            const int32_t xi = int32_t(x);
            // A source alpha of 0 leaves the destination byte alone; a 1-bit plane without a
            // source gets its due bits set.
            if (a->byte_planes) {
                if (a->clear)
                    d[x] = 0;
                else if (s && s[x])
                    d[x] = s[x];
            } else if (a->clear) {
                pix_mask_clear(d, xi);
            } else if (!s || pix_mask_get(s, xi)) {
                pix_mask_set(d, xi);
            }
            // Marked even when nothing was written, so later calls skip the pixel too.
            done[x] = 1;
        }
    }
}
