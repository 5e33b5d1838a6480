// Glyph drawing: the image of a laid-out text. The lines are aligned inside
// the box of all fragments, and every fragment is drawn with its style:
// glyphs from the font (1-bit templates, 8-bit coverage with ANTIALIAS, or
// the colour font's own colours), emulated bold, italic and underline, a
// shadow in one of eight directions, an edge of a given width, and colours
// with transparency.
//
// An edge is the glyph stamped at every offset of a (2e + 1) square. The
// stamps are made at once: the union of the stamps (where they paint) is a
// dilation of the glyph, and the sum of the stamped coverage is a box sum,
// both computed in two passes, row and column; the sums are 32-bit, so a
// wide edge cannot wrap them.
#include "graphics/text/text_internal.h"

#include "graphics/gfx_blit.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

#include <algorithm>
#include <vector>

namespace {

// The shadow's offset per direction; every other value is south-east.
struct Offset {
    // Pixels to move right and down; a negative value moves left or up.
    int32_t dx, dy;
};
// The table runs clockwise from straight up, with y growing downwards: index 2 is to the right,
// index 4 straight below.
constexpr Offset kShadowOffsets[8] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};

// A diagonal moves by the full size on both axes: direction 5 with size 2 gives (-2, 2).
Offset shadow_offset(int32_t direction, int32_t size) {
    const Offset unit = direction >= 0 && direction < 8 ? kShadowOffsets[direction] : kShadowOffsets[3];
    return {unit.dx * size, unit.dy * size};
}

// The leftmost pixel is the high bit of its byte: x = 10 is byte 1, bit 0x20. There is no bounds
// check, so x and y must already be inside the mask.
bool mask_bit(const kvMask* m, int32_t x, int32_t y) {
    return (m->planes[0][int64_t(y) * m->bytes_per_row + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

void set_mask_bit(kvMask* m, int32_t x, int32_t y) {
    m->planes[0][int64_t(y) * m->bytes_per_row + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
}

// Clears from the top left corner in whole bytes, so a width of 10 clears 16 columns; the cap at
// the row length keeps the rounding from running into the next row.
void clear_mask_rect(kvMask* m, int32_t width, int32_t height) {
    const int32_t bytes = std::min<int32_t>((width + 7) / 8, m->bytes_per_row);
    for (int32_t y = 0; y < height; ++y)
        std::fill_n(m->planes[0] + int64_t(y) * m->bytes_per_row, bytes, 0);
}

// The italic shift of template row r: it starts at baseline / 2 and drops
// by one before every row whose distance to the baseline is even.
int32_t italic_shift(int32_t baseline, int32_t r) {
    // With baseline 8, rows 0, 2, 4, 6 and 8 get the shifts 3, 2, 1, 0 and -1, and each odd row
    // repeats the one above it. The top leans right and the rows from the baseline down move left.
    int32_t s = baseline / 2;
    for (int32_t row = 0; row <= r; ++row)
        if (((baseline - row) & 1) == 0) --s;
    return s;
}

// ORs the rows of one template into another at an x offset per row;
// columns pushed outside are dropped.
void or_shifted(const kvMask* from, kvMask* to, int32_t width, int32_t rows, int32_t bold, bool italic,
                int32_t baseline) {
    // The two templates must be different planes, or shifted pixels would be read again as source.
    // The target must be cleared beforehand, since bits are only added. With bold = 1 each source
    // pixel also sets its right neighbour, because the loop over b includes both ends.
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t shift = italic ? italic_shift(baseline, r) : 0;
        for (int32_t x = 0; x < width; ++x) {
            if (!mask_bit(from, x, r)) continue;
            for (int32_t b = 0; b <= bold; ++b) {
                const int32_t to_x = x + shift + b;
                if (to_x >= 0 && to_x < width) set_mask_bit(to, to_x, r);
            }
        }
    }
}

// The box sum and the reach of an edge: for every point of a (w + 2e) x
// (h + 2e) region, the sum of the source over the (2e + 1) square whose
// far corner is that point.
void box_sum(const uint8_t* src, int32_t src_stride, int32_t w, int32_t h, int32_t e, std::vector<uint32_t>* out,
             int32_t* out_w, int32_t* out_h) {
    // A running sum adds the value entering the window and subtracts the one leaving it n steps
    // later, so the cost does not grow with e. With e = 1 the row 5, 0, 7 becomes 5, 5, 12, 7, 7.
    const int32_t n = 2 * e + 1;
    const int32_t ow = w + 2 * e, oh = h + 2 * e;
    // The first pass widens only the columns, so this buffer still has h rows; the second pass
    // adds the 2e extra rows.
    std::vector<uint32_t> rows(size_t(ow) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + int64_t(y) * src_stride;
        uint32_t* r = rows.data() + size_t(y) * size_t(ow);
        uint32_t sum = 0;
        for (int32_t x = 0; x < ow; ++x) {
            if (x < w) sum += s[x];
            if (x - n >= 0 && x - n < w) sum -= s[x - n];
            r[x] = sum;
        }
    }
    out->assign(size_t(ow) * size_t(oh), 0);
    // The same running sum down each column of the row sums. Entry (0, 0) of the result belongs to
    // the point (-e, -e) of the source, which is why callers draw the result at (x - e, y - e).
    for (int32_t x = 0; x < ow; ++x) {
        uint32_t sum = 0;
        for (int32_t y = 0; y < oh; ++y) {
            if (y < h) sum += rows[size_t(y) * size_t(ow) + size_t(x)];
            if (y - n >= 0 && y - n < h) sum -= rows[size_t(y - n) * size_t(ow) + size_t(x)];
            (*out)[size_t(y) * size_t(ow) + size_t(x)] = sum;
        }
    }
    *out_w = ow;
    *out_h = oh;
}

// The planes of one drawing, freed together.
struct Planes {
    // The three image planes go to the caller when the drawing succeeds; the others are scratch
    // planes, refilled for each fragment.
    kvBitmap* image = nullptr;
    kvMask* image_mask = nullptr;
    kvAlphaPlane* image_alpha = nullptr;
    kvMask* templ = nullptr;
    kvMask* templ2 = nullptr;
    kvBitmap* templ_bitmap = nullptr;
    kvAlphaPlane* coverage = nullptr;
    // Frees whatever is still held, so text_draw_lines can return early without any cleanup of its
    // own. A plane that is handed out must be set to null first.
    ~Planes() {
        os_bitmap_free(image);
        os_mask_free(image_mask);
        os_alpha_free(image_alpha);
        os_mask_free(templ);
        os_mask_free(templ2);
        os_bitmap_free(templ_bitmap);
        os_alpha_free(coverage);
    }
};

// The state of one text_draw_lines call. For each fragment, render_glyphs fills the scratch planes
// and then one of the three draw methods composes them into the image; the draw methods rely on
// what render_glyphs has just left there.
struct Drawing {
    Planes p;
    kvFont* font;
    int32_t width;  // the image's
    int32_t height;
    // The extra row holds the underline of a font with at most one row below the baseline, which
    // falls on row number font height.
    int32_t templ_rows; // font height + 1
    // Has no effect with a colour font, whose kind is tested first everywhere.
    bool antialias;

    // A 1-bit template drawn in a colour; see text_blit_glyph.
    void blit(const kvMask* templ, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, int32_t tw,
              int32_t th) {
        text_blit_glyph(templ, p.image, p.image_mask, p.image_alpha, x, y, w, h, colour, tw, th, width, height);
    }

    // A plane of one byte per pixel over the region, as an alpha plane
    // header (for the paint and combine primitives).
    static kvAlphaPlane* wrap(std::vector<uint8_t>* bytes, int32_t w) {
        // The height follows from the size of the vector: 60 bytes at width 12 make 5 rows. The
        // lower limit of 1 keeps a zero width from dividing by zero.
        return os_alpha_wrap(bytes->data(), w, int32_t(bytes->size() / size_t(std::max(w, 1))), w);
    }

    // The stamps of an edge of size e of a 1-bit template, as one dilated
    // template drawn at (x - e, y - e).
    void stamp_mask(const kvMask* templ, int32_t tw, int32_t x, int32_t y, int32_t e, uint32_t colour) {
        // One byte of 0 or 1 per pixel, so that the box sum counts the set pixels under the
        // square; any count above zero means that at least one stamp paints there.
        std::vector<uint8_t> bits(size_t(tw) * size_t(templ_rows));
        for (int32_t r = 0; r < templ_rows; ++r)
            for (int32_t c = 0; c < tw; ++c)
                bits[size_t(r) * size_t(tw) + size_t(c)] = mask_bit(templ, c, r) ? 1 : 0;
        std::vector<uint32_t> sum;
        int32_t rw = 0, rh = 0;
        box_sum(bits.data(), tw, tw, templ_rows, e, &sum, &rw, &rh);
        kvMask* dilated = os_mask_alloc(nullptr, rw, rh, 1);
        // Without memory for the dilated mask this edge is left out and the rest of the text is
        // still drawn.
        if (!dilated) return;
        for (int32_t r = 0; r < rh; ++r)
            for (int32_t c = 0; c < rw; ++c)
                if (sum[size_t(r) * size_t(rw) + size_t(c)]) set_mask_bit(dilated, c, r);
        blit(dilated, x - e, y - e, rw, rh, colour, rw, rh);
        os_mask_free(dilated);
    }

    // The accumulated edge of the coverage plane: paints the colour where
    // any stamp has coverage at (x - e, y - e) and leaves the summed
    // coverage, divided by 2e + 1 and capped at 255, in *counters.
    void stamp_coverage(int32_t tw, int32_t x, int32_t y, int32_t e, uint32_t colour, std::vector<uint16_t>* counters,
                        int32_t* rw, int32_t* rh) {
        std::vector<uint32_t> sum;
        box_sum(p.coverage->planes[0], p.coverage->bytes_per_row, tw, templ_rows, e, &sum, rw, rh);
        std::vector<uint8_t> reach(sum.size());
        counters->assign(sum.size(), 0);
        // The divisor is the side of the square, not its area, so a long stroke one pixel wide
        // keeps its full strength: with e = 1 and coverage 255 the sum is 3 * 255, and dividing by
        // 3 gives 255. A lone pixel gives 255 / 3 = 85.
        const uint32_t n = uint32_t(2 * e + 1);
        for (size_t i = 0; i < sum.size(); ++i) {
            // The colour goes wherever the sum is non-zero, even where the divided counter rounds
            // down to 0. The strength of the edge comes from the counters, not from this plane.
            reach[i] = sum[i] ? 255 : 0;
            (*counters)[i] = uint16_t(std::min<uint32_t>(sum[i] / n, 255));
        }
        kvAlphaPlane* reach_plane = wrap(&reach, *rw);
        if (!reach_plane) return;
        // The colour is painted without its top byte and without an alpha plane; the caller
        // applies the transparency when it uses the counters.
        gfx_paint_alpha_clipped(reach_plane, 0, 0, p.image, x - e, y - e, *rw, *rh, *rw, *rh, width, height,
                                colour & 0xFFFFFF, 0, nullptr, 255, nullptr, 0, nullptr);
        os_alpha_free(reach_plane);
    }

    // Only tw columns are read. The coverage plane is as wide as the image, and the columns past
    // tw may still hold the glyphs of an earlier, wider fragment.
    void paint_coverage(int32_t tw, int32_t x, int32_t y, uint32_t colour, int32_t mode, int32_t scale) {
        gfx_paint_alpha_clipped(p.coverage, 0, 0, p.image, x, y, tw, templ_rows, tw, templ_rows, width, height,
                                colour & 0xFFFFFF, mode, p.image_alpha, scale, nullptr, 0, nullptr);
    }

    // The coverage into the image alpha where it is non-zero: copied, or
    // scaled by the colour's opacity.
    void coverage_to_alpha(int32_t tw, int32_t x, int32_t y, uint32_t colour) {
        const int32_t opacity = text_opacity(colour);
        gfx_copy_alpha_rect(p.coverage, 0, 0, p.image_alpha, x, y, tw, templ_rows, tw, templ_rows, width, height,
                            opacity == 255 ? 1 : 4, opacity);
    }

    void draw_plain(const kvTextFragment* f, int32_t x, int32_t y, int32_t tw) {
        const kvTextStyle& s = f->style;
        const kvMask* templ = p.templ;
        // A style is emulated only where the font query answers zero; otherwise the font's own
        // style is used and must not be applied twice.
        const bool bold = (s.flags & KV_TEXT_BOLD) && !os_font_query(font, KV_FONT_QUERY_BOLD);
        const bool italic = (s.flags & KV_TEXT_ITALIC) && !os_font_query(font, KV_FONT_QUERY_ITALIC);
        if (bold || italic) {
            // or_shifted only adds bits, so what an earlier fragment left here would show through.
            clear_mask_rect(p.templ2, tw, templ_rows);
            or_shifted(p.templ, p.templ2, tw, templ_rows, bold ? 1 : 0, italic, font->baseline);
            templ = p.templ2;
        }
        // From here the layers go from back to front: shadow, edge, glyph. The edge is a filled
        // shape that also covers the glyph's own pixels, so the glyph has to come last.
        const int32_t e = s.edge_size;
        if (s.flags & KV_TEXT_SHADOW) {
            const Offset o = shadow_offset(s.shadow_direction, s.shadow_size);
            // With an edge the shadow is widened by the same amount, so that it matches the
            // outline of the edged glyph.
            if (s.flags & KV_TEXT_EDGE)
                stamp_mask(templ, tw, x + o.dx, y + o.dy, e, s.shadow_colour);
            else
                blit(templ, x + o.dx, y + o.dy, tw, templ_rows, s.shadow_colour, tw, templ_rows);
        }
        if (s.flags & KV_TEXT_EDGE) stamp_mask(templ, tw, x, y, e, s.edge_colour);
        blit(templ, x, y, tw, templ_rows, s.colour, tw, templ_rows);
    }

    void draw_antialiased(const kvTextFragment* f, int32_t x, int32_t y, int32_t tw) {
        const kvTextStyle& s = f->style;
        const bool edge = s.flags & KV_TEXT_EDGE, shadow = s.flags & KV_TEXT_SHADOW;
        const int32_t e = s.edge_size;
        // The counters depend on the glyphs and e alone, not on position or colour, so those made
        // for the shadow serve for the edge as well.
        std::vector<uint16_t> counters;
        int32_t rw = 0, rh = 0;
        if (shadow) {
            const Offset o = shadow_offset(s.shadow_direction, s.shadow_size);
            if (edge) {
                stamp_coverage(tw, x + o.dx, y + o.dy, e, s.shadow_colour, &counters, &rw, &rh);
                // The counters' origin lies e pixels up and left of the glyph, so the shadow
                // offset and e both enter the position.
                text_copy_coverage(counters.data(), p.image_alpha, x + o.dx - e, y + o.dy - e, rw, rh, rw, width,
                                   height, s.shadow_colour >> 24);
            } else {
                paint_coverage(tw, x + o.dx, y + o.dy, s.shadow_colour, 0, 255);
                coverage_to_alpha(tw, x + o.dx, y + o.dy, s.shadow_colour);
            }
        }
        if (edge) {
            // With a shadow already in the image the edge has to be combined with it, so the
            // counters and the rw and rh kept from the shadow are painted in place of a new stamp.
            // Without one, the edge is the first layer and is stamped here.
            if (shadow) {
                gfx_paint_alpha_clipped(nullptr, 0, 0, p.image, x - e, y - e, rw, rh, rw, rh, width, height,
                                        s.edge_colour & 0xFFFFFF, 3, p.image_alpha, text_opacity(s.edge_colour),
                                        counters.data(), rw, nullptr);
            } else {
                stamp_coverage(tw, x, y, e, s.edge_colour, &counters, &rw, &rh);
                text_copy_coverage(counters.data(), p.image_alpha, x - e, y - e, rw, rh, rw, width, height,
                                   s.edge_colour >> 24);
            }
            // The top byte of a colour is its transparency: 0 is opaque and 255 invisible.
            const uint32_t transparency = s.colour >> 24;
            // With both opaque nothing can show through the glyph, so it is painted straight over
            // the edge and no cut is needed.
            if (transparency == 0 && (s.edge_colour >> 24) == 0) {
                paint_coverage(tw, x, y, s.colour, 1, 255);
                return;
            }
            // The glyphs are cut out of the edge, then drawn into the cut.
            gfx_copy_alpha_rect(p.coverage, 0, 0, p.image_alpha, x, y, tw, templ_rows, tw, templ_rows, width, height,
                                2, 0);
            // Fully transparent text leaves just the hole in the edge, so there is nothing more to
            // draw.
            if (transparency == 255) return;
            paint_coverage(tw, x, y, s.colour, 2, transparency ? text_opacity(s.colour) : 255);
            return;
        }
        if (shadow) {
            paint_coverage(tw, x, y, s.colour, 2, text_opacity(s.colour));
            return;
        }
        // The opacity enters through the alpha plane, so the colour itself is painted at full
        // scale.
        coverage_to_alpha(tw, x, y, s.colour);
        paint_coverage(tw, x, y, s.colour, 0, 255);
    }

    void draw_colour_font(const kvTextFragment* f, int32_t x, int32_t y, int32_t tw) {
        // Of the two emulated styles only italic is applied to a colour font; a bold flag changes
        // nothing in this method.
        const bool italic = (f->style.flags & KV_TEXT_ITALIC) && !os_font_query(font, KV_FONT_QUERY_ITALIC);
        const kvMask* shown = p.templ;
        if (italic) {
            clear_mask_rect(p.templ2, tw, templ_rows);
            // The sheared mask decides which image pixels become visible. The colours are moved
            // separately, row by row, and are still selected by the unsheared mask because the
            // source bitmap is unsheared too.
            or_shifted(p.templ, p.templ2, tw, templ_rows, 0, true, font->baseline);
            shown = p.templ2;
            for (int32_t r = 0; r < templ_rows; ++r) {
                // One row at its shift; the row of the sheared mask is
                // indexed like the image.
                const int32_t shift = italic_shift(font->baseline, r);
                int32_t sx = 0, dx = x + shift, w = tw;
                // Columns left of the image are skipped in the source: with dx = -3 and w = 10,
                // drawing starts at source column 3 with 7 columns left.
                if (dx < 0) {
                    sx = -dx;
                    w += dx;
                    dx = 0;
                }
                w = std::min({w, width - dx, tw - sx});
                if (w > 0 && y + r >= 0 && y + r < height)
                    os_blit_masked(p.templ_bitmap, sx, r, p.image, dx, y + r, w, 1, p.templ);
            }
        } else {
            // Without a shear all rows share one offset, so the block is clipped once and copied
            // in a single call.
            int32_t sx = 0, sy = 0, dx = x, dy = y, w = tw, h = templ_rows;
            if (dx < 0) {
                sx = -dx;
                w += dx;
                dx = 0;
            }
            if (dy < 0) {
                sy = -dy;
                h += dy;
                dy = 0;
            }
            w = std::min(w, width - dx);
            h = std::min(h, height - dy);
            if (w > 0 && h > 0) os_blit_masked(p.templ_bitmap, sx, sy, p.image, dx, dy, w, h, p.templ);
        }
        // The text colour supplies only the opacity here; the glyph colours come from the font.
        const int32_t opacity = text_opacity(f->style.colour);
        for (int32_t r = 0; r < templ_rows; ++r)
            for (int32_t c = 0; c < tw; ++c) {
                // Unset pixels are skipped rather than cleared, so fragments whose boxes overlap
                // do not erase each other.
                if (!mask_bit(shown, c, r)) continue;
                const int32_t ix = x + c, iy = y + r;
                if (ix < 0 || iy < 0 || ix >= width || iy >= height) continue;
                // Exactly one of the two planes exists for a colour font: the alpha plane when a
                // colour in use is transparent, otherwise the mask.
                if (p.image_alpha)
                    p.image_alpha->planes[0][int64_t(iy) * p.image_alpha->bytes_per_row + ix] = uint8_t(opacity);
                else
                    set_mask_bit(p.image_mask, ix, iy);
            }
    }

    // The glyphs of one fragment into the template planes, with the pen at
    // column pen_x; then the underline.
    void render_glyphs(const kvTextFragment* f, int32_t pen_x, int32_t tw) {
        const int32_t flags = int32_t(f->style.flags);
        if (font->kind == KV_FONT_COLOUR) {
            clear_mask_rect(p.templ, tw, templ_rows);
            // The bitmap is not cleared, only the mask: the bitmap is copied through that mask, so
            // old colours outside the new glyphs are never copied.
            os_font_render(font, p.templ_bitmap, p.templ, pen_x, 0, f->text, f->length, flags, tw, templ_rows);
        } else if (antialias) {
            for (int32_t r = 0; r < templ_rows; ++r)
                std::fill_n(p.coverage->planes[0] + int64_t(r) * p.coverage->bytes_per_row, tw, 0);
            os_font_render(font, p.coverage, nullptr, pen_x, 0, f->text, f->length, flags, tw, templ_rows);
        } else {
            clear_mask_rect(p.templ, tw, templ_rows);
            os_font_render(font, p.templ, nullptr, pen_x, 0, f->text, f->length, flags, tw, templ_rows);
        }
        // The underline goes into the same planes as the glyphs, so it receives the same edge,
        // shadow and slant.
        if (!(flags & KV_TEXT_UNDERLINED)) return;
        int32_t first = 0, thickness = 0;
        text_underline_rows(font->height, font->baseline, &first, &thickness);
        // The underline starts at the pen, not at the plane's edge, and is cut at tw: with pen 2,
        // extent width 30 and tw 28 it covers columns 2 to 27.
        const int32_t x0 = std::max(pen_x, 0), x1 = std::min(pen_x + f->extent.width, tw);
        for (int32_t r = first; r < first + thickness && r < templ_rows; ++r) {
            if (r < 0 || x1 <= x0) continue;
            if (font->kind == KV_FONT_COLOUR) {
                // The line has no colour in the font, so it takes the text colour. Its mask bits
                // must be set as well, or the masked copy would skip it.
                os_bitmap_fill_rect(p.templ_bitmap, x0, r, x1 - x0, 1, f->style.colour & 0xFFFFFF);
                for (int32_t c = x0; c < x1; ++c)
                    set_mask_bit(p.templ, c, r);
            } else if (antialias) {
                std::fill_n(p.coverage->planes[0] + int64_t(r) * p.coverage->bytes_per_row + x0, x1 - x0, 255);
            } else {
                for (int32_t c = x0; c < x1; ++c)
                    set_mask_bit(p.templ, c, r);
            }
        }
    }
};

} // namespace

// Height 20 and baseline 14 leave 6 rows below: the line is 2 rows thick and starts at row 16,
// leaving a gap as tall as itself. With 0 or 1 rows below, it lands on row number height, just
// past the font's own rows.
void text_underline_rows(int32_t height, int32_t baseline, int32_t* first, int32_t* thickness) {
    const int32_t below = height - baseline;
    *thickness = std::max(below / 3, 1);
    if (below == 0)
        *first = baseline;
    else if (below == 1)
        *first = baseline + 1;
    else
        *first = baseline + *thickness;
}

void text_blit_glyph(const kvMask* templ, kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha, int32_t x, int32_t y,
                     int32_t width, int32_t height, uint32_t colour, int32_t templ_width, int32_t templ_height,
                     int32_t image_width, int32_t image_height) {
    // A negative position skips that many columns or rows of the template: x = -3 with width 10
    // starts at template column 3 and draws 7 columns at x = 0.
    int32_t sx = 0, sy = 0;
    if (x < 0) {
        sx = -x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        sy = -y;
        height += y;
        y = 0;
    }
    // The size is limited by the request, by what remains of the template and by what remains of
    // the image; if nothing is left, no plane is touched.
    width = std::min({width, templ_width - sx, image_width - x});
    height = std::min({height, templ_height - sy, image_height - y});
    if (width <= 0 || height <= 0) return;
    os_blit_template(templ, sx, sy, bitmap, x, y, width, height, colour & 0xFFFFFF);
    // The alpha plane takes precedence over the mask, and with neither only the colour is drawn.
    if (alpha)
        gfx_mask_to_alpha(templ, sx, sy, alpha, x, y, width, height, text_opacity(colour));
    else if (mask)
        os_mask_blit(templ, sx, sy, mask, x, y, width, height, KV_MASK_SET);
}

void text_copy_coverage(const uint16_t* buffer, kvAlphaPlane* alpha, int32_t x, int32_t y, int32_t width,
                        int32_t height, int32_t buffer_width, int32_t alpha_width, int32_t alpha_height,
                        uint32_t transparency) {
    if (!alpha) return;
    int32_t sx = 0, sy = 0;
    if (x < 0) {
        sx = -x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        sy = -y;
        height += y;
        y = 0;
    }
    // The buffer itself is not checked: the caller's width and height must not exceed it. If the
    // area lies outside the image these become zero or negative and the loops do not run.
    width = std::min(width, alpha_width - x);
    height = std::min(height, alpha_height - y);
    const uint32_t t = transparency & 0xFF;
    for (int32_t r = 0; r < height; ++r) {
        const uint16_t* from = buffer + int64_t(sy + r) * buffer_width + sx;
        uint8_t* to = alpha->planes[0] + int64_t(y + r) * alpha->bytes_per_row + x;
        for (int32_t c = 0; c < width; ++c) {
            // Zero means no coverage and leaves the alpha as it is, so earlier layers and
            // neighbouring fragments survive.
            if (!from[c]) continue;
            // The new value replaces the old one. With t = 128, coverage 200 becomes 127 * 200 /
            // 255 = 99. In the scaled case the counters must already be at most 255, as
            // stamp_coverage leaves them.
            to[c] = uint8_t(t ? (255 - t) * from[c] / 255 : std::min<uint32_t>(from[c], 255));
        }
    }
}

int32_t text_draw_lines(const kvTextFragment* fragments, int32_t start_offset, int32_t wrap_width, int32_t antialias,
                        int32_t align, bool geometry_only, kvTextImage* out) {
    *out = {};
    // An empty text succeeds with the result all zero, so drawn tells the caller whether there is
    // an image.
    if (!fragments) return 0;
    // The font of the first fragment serves for the whole text; without one the default font is
    // used.
    kvFont* font = fragments->style.font ? fragments->style.font : g_default_font;
    // The start offset stays only for a text of one line.
    bool one_line = true;
    for (const kvTextFragment* f = fragments; f; f = f->next)
        one_line = one_line && f->y == 0;
    const int32_t offset = one_line ? start_offset : 0;

    // The box of all fragments, each counted from 0.
    std::vector<int32_t> xs;
    // The limits start at 0, so the box always contains the text's origin and min_x and min_top
    // are never positive.
    int32_t min_x = 0, min_top = 0, ink_right = 0, right = 0, bottom = 0, last_line = 0, edge = 0;
    bool needs_alpha = false;
    for (const kvTextFragment* f = fragments; f; f = f->next) {
        const kvTextExtent& e = f->extent;
        const kvTextStyle& s = f->style;
        const int32_t x = f->x - offset;
        xs.push_back(x);
        min_x = std::min(min_x, x + e.left_expansion + std::min(e.min_x, 0));
        min_top = std::min(min_top, e.top_expansion);
        // max_x is the last inked column, hence the 1 to get the first column after it.
        ink_right = std::max(ink_right, x + e.max_x + 1);
        right = std::max(right, x + e.layout_advance + e.right_expansion);
        bottom = std::max(bottom, e.bottom_expansion);
        last_line = std::max(last_line, f->y);
        if (s.flags & KV_TEXT_EDGE) edge = std::max(edge, s.edge_size);
        // A shadow or edge colour counts only if its flag is set, so an unused transparent colour
        // does not cost an alpha plane.
        needs_alpha = needs_alpha || (s.colour >> 24) || ((s.flags & KV_TEXT_SHADOW) && (s.shadow_colour >> 24)) ||
                      ((s.flags & KV_TEXT_EDGE) && (s.edge_colour >> 24));
    }
    // Alignment: each line by its last fragment, within the ink of all.
    if (align == KV_ALIGN_CENTER || align == KV_ALIGN_RIGHT) {
        size_t i = 0;
        for (const kvTextFragment* line = fragments; line;) {
            const kvTextFragment* last = line;
            size_t last_i = i;
            // A line is a run of neighbouring fragments with the same y, so the list must keep the
            // fragments of a line together.
            while (last->next && last->next->y == line->y) {
                last = last->next;
                ++last_i;
            }
            // With ink_right 100 and a last fragment at 40 whose max_x is 39, the gap is 20:
            // centred text moves by 10, right-aligned text by 20. The gap cannot be negative,
            // since ink_right is the maximum over all fragments, so lines only move right and
            // min_x still holds.
            const int32_t gap = ink_right - (xs[last_i] + last->extent.max_x) - 1;
            const int32_t move = align == KV_ALIGN_CENTER ? gap / 2 : gap;
            // Every fragment of the line moves by the same amount, which keeps their spacing.
            for (; i <= last_i; ++i)
                xs[i] += move;
            line = last->next;
        }
    }
    // 64-bit sums, so that extreme positions are clamped below instead of wrapping. As min_x is at
    // most 0, an overhang to the left widens the box: right 50 and min_x -3 give 53.
    const int64_t full_width = int64_t(right) - min_x;
    const int64_t height = int64_t(font->height) + bottom + last_line - min_top + 1;
    out->full_width = int32_t(std::clamp<int64_t>(full_width, 1, INT32_MAX));
    out->height = int32_t(std::clamp<int64_t>(height, 1, INT32_MAX));
    // The wrap width limits only this reported width; the image is still made at full_width. A
    // wrap width below 1 means no limit.
    out->visible_width =
        wrap_width >= 1 ? int32_t(std::clamp<int64_t>(int64_t(std::min(right, wrap_width)) - min_x, 1, INT32_MAX))
                        : out->full_width;
    out->offset_x = min_x;
    out->offset_y = min_top;
    out->start_offset = offset;
    // Measuring ends before anything is allocated, with the image pointers still null and drawn at
    // 0.
    if (geometry_only) return 0;

    Drawing d;
    d.font = font;
    d.width = out->full_width;
    d.height = out->height;
    d.templ_rows = font->height + 1;
    d.antialias = antialias != 0;
    Planes& p = d.p;
    p.image = os_bitmap_alloc(d.width, d.height);
    if (!p.image) return KV_ERR_OUT_OF_MEMORY;
    // Judged from the style flags alone, without asking the font, so the second template may be
    // allocated and stay unused.
    bool any_emulated = false;
    for (const kvTextFragment* f = fragments; f; f = f->next)
        any_emulated = any_emulated || (f->style.flags & (KV_TEXT_BOLD | KV_TEXT_ITALIC));
    bool ok = true;
    if (font->kind == KV_FONT_COLOUR) {
        if (needs_alpha)
            ok = (p.image_alpha = os_alpha_alloc(d.width, d.height, 1)) != nullptr;
        else
            ok = (p.image_mask = os_mask_alloc(p.image, d.width, d.height, 1)) != nullptr;
        ok = ok && (p.templ_bitmap = os_bitmap_alloc(d.width, d.templ_rows)) != nullptr;
        ok = ok && (p.templ = os_mask_alloc(p.templ_bitmap, d.width, d.templ_rows, 1)) != nullptr;
        ok = ok && (!any_emulated || (p.templ2 = os_mask_alloc(nullptr, d.width, d.templ_rows, 1)) != nullptr);
    } else if (d.antialias) {
        // Antialiased glyphs need an alpha plane even when every colour is opaque, because their
        // soft borders are stored there.
        ok = (p.image_alpha = os_alpha_alloc(d.width, d.height, 1)) != nullptr;
        ok = ok && (p.coverage = os_alpha_alloc(d.width, d.templ_rows, 1)) != nullptr;
    } else {
        if (needs_alpha)
            ok = (p.image_alpha = os_alpha_alloc(d.width, d.height, 1)) != nullptr;
        else
            ok = (p.image_mask = os_mask_alloc(p.image, d.width, d.height, 1)) != nullptr;
        ok = ok && (p.templ = os_mask_alloc(nullptr, d.width, d.templ_rows, 1)) != nullptr;
        ok = ok && (!any_emulated || (p.templ2 = os_mask_alloc(nullptr, d.width, d.templ_rows, 1)) != nullptr);
    }
    // The planes made so far are freed on return; the measurements in the result stay filled in,
    // but no image is set.
    if (!ok) return KV_ERR_OUT_OF_MEMORY;

    size_t i = 0;
    // The index advances in the loop header, so a skipped fragment still uses up its entry in xs.
    for (const kvTextFragment* f = fragments; f; f = f->next, ++i) {
        if (f->length <= 0) continue;
        const kvTextExtent& e = f->extent;
        // Ink that starts left of the pen needs room in the template. With min_x = -2 the pen is
        // set at column 2 and the template is drawn 2 pixels further left, so the pen still lands
        // on its place in the image.
        const int32_t lead = std::min(e.min_x, 0);
        const int32_t x = xs[i] + lead - min_x;
        const int32_t y = f->y - min_top;
        // The wider of ink and advance, plus the room on the left: width 30, advance 32 and lead
        // -2 give 34. The cap is needed because the scratch planes are only as wide as the image.
        const int32_t tw = std::min(std::max(e.width, e.layout_advance) - lead, d.width);
        if (tw <= 0) continue;
        d.render_glyphs(f, -lead, tw);
        if (font->kind == KV_FONT_COLOUR)
            d.draw_colour_font(f, x, y, tw);
        else if (d.antialias)
            d.draw_antialiased(f, x, y, tw);
        else
            d.draw_plain(f, x, y, tw);
    }
    // The wait comes before the image is handed out and the scratch planes are freed at the end of
    // the function.
    os_blit_wait();
    out->bitmap = p.image;
    out->mask = p.image_mask;
    out->alpha = p.image_alpha;
    out->drawn = 1;
    // The caller owns these planes now; left set, they would be freed by the destructor on return.
    p.image = nullptr;
    p.image_mask = nullptr;
    p.image_alpha = nullptr;
    return 0;
}
