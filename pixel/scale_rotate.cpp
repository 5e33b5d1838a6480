// Scaling through 16.16 step tables and rotation by two 16.16 coordinates
// advanced by additions. The smooth paths interpolate each channel with
// top = p00 + (fx (p10 - p00) >> 16), bottom likewise, result = top +
// (fy (bottom - top) >> 16).
//
// Where the pixel size matches the format the kernels work on rows: the
// source columns of the destination columns are walked from the column table
// once per call, a smooth scale interpolates each source row it needs
// horizontally once and keeps the last two, and a rotation finds on every
// row the span of columns whose samples lie inside the source, which it then
// runs without range tests; the channel arithmetic runs over whole rows of
// bytes in 16-bit lanes. Pixels outside those spans (the soft edge of a
// smooth rotation, rows whose coordinates wrap) and the other pixel sizes
// take the pixel-by-pixel path, which reads and writes channels through
// pix_read_rgb and pix_write_rgb. Both give the same bytes.
#include "pixel/scale_rotate.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "pixel/pixel_access.h"
#include "pixel/simd_rows.h"

namespace {

// --- The formula, pixel by pixel.

[[gnu::always_inline]] inline int32_t lerp16(int32_t a, int32_t b, int32_t f) { return a + ((f * (b - a)) >> 16); }
[[gnu::always_inline]] inline uint8_t bilinear(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx,
                                               int32_t fy) {
    int32_t top = lerp16(p00, p10, fx) & 0xFF, bottom = lerp16(p01, p11, fx) & 0xFF;
    return uint8_t(lerp16(top, bottom, fy));
}

// Interpolates four pixels of format f into d. B is the pixel size when it
// matches the format (channels are then bytes), 0 for the general path.
template <int B>
[[gnu::always_inline]] inline void bilinear_pixel(uint8_t* d, const uint8_t* p00, const uint8_t* p10,
                                                  const uint8_t* p01, const uint8_t* p11, int32_t fx, int32_t fy,
                                                  kvPixelFormat f) {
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

// --- The formula over rows of bytes.

// a + ((f (b - a)) >> 16) for bytes a and b and a 16-bit fraction f, in
// 16-bit lanes: the high half of the unsigned product f (b - a mod 65536) is
// the floor of f (b - a) / 65536, plus f when b < a. The result lies between
// a and b, so the low 8 bits are all of it.
[[gnu::always_inline]] inline uint8_t lerp8(uint8_t a, uint8_t b, uint16_t f) {
    const uint16_t diff = uint16_t(b - a);
    const uint16_t high = uint16_t((uint32_t(f) * diff) >> 16);
    return uint8_t(a + high - (f & uint16_t(0 - uint16_t(b < a))));
}

// out[k] = lerp8(a[k], b[k], f) for n bytes, one fraction for all.
[[gnu::always_inline]] inline void lerp_row_body(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                                 uint8_t* __restrict out, int32_t n, uint16_t f) {
    for (int32_t k = 0; k < n; ++k)
        out[k] = lerp8(a[k], b[k], f);
}
// out[k] = lerp8(a[k], b[k], f[k]) for n bytes.
[[gnu::always_inline]] inline void lerp_row_each_body(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                                      const uint16_t* __restrict f, uint8_t* __restrict out,
                                                      int32_t n) {
    for (int32_t k = 0; k < n; ++k)
        out[k] = lerp8(a[k], b[k], f[k]);
}
// Both out of line: inlined into their callers, the vectoriser widens the
// products to 32-bit lanes.
[[gnu::noinline]] void lerp_row_base(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, uint16_t f) {
    lerp_row_body(a, b, out, n, f);
}
[[gnu::noinline]] void lerp_row_each_base(const uint8_t* a, const uint8_t* b, const uint16_t* f, uint8_t* out,
                                          int32_t n) {
    lerp_row_each_body(a, b, f, out, n);
}
#if PIX_HAVE_AVX2
PIX_AVX2 [[gnu::noinline]] void lerp_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n,
                                              uint16_t f) {
    lerp_row_body(a, b, out, n, f);
}
PIX_AVX2 [[gnu::noinline]] void lerp_row_each_avx2(const uint8_t* a, const uint8_t* b, const uint16_t* f,
                                                   uint8_t* out, int32_t n) {
    lerp_row_each_body(a, b, f, out, n);
}
#endif

void lerp_row(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, uint16_t f) {
#if PIX_HAVE_AVX2
    if (pix_rows_avx2())
        return lerp_row_avx2(a, b, out, n, f);
#endif
    lerp_row_base(a, b, out, n, f);
}
void lerp_row_each(const uint8_t* a, const uint8_t* b, const uint16_t* f, uint8_t* out, int32_t n) {
#if PIX_HAVE_AVX2
    if (pix_rows_avx2())
        return lerp_row_each_avx2(a, b, f, out, n);
#endif
    lerp_row_each_base(a, b, f, out, n);
}

// --- The channel bytes the row paths interpolate, C of them per pixel of B
// bytes. Layouts whose channel bytes are the pixel's own bytes (kDirect)
// write their results straight into the destination row.

// 4-byte pixels: all four bytes with the alpha byte taken as 0, so that the
// result has it 0. The bytes are masked as one word: the mask works byte by
// byte, so the host's byte order does not matter.
struct Px32 {
    static constexpr int B = 4, C = 4;
    static constexpr bool kDirect = true;
    uint32_t keep;
    explicit Px32(kvPixelFormat f) {
        uint8_t bytes[4];
        for (int k = 0; k < 4; ++k)
            bytes[k] = k == pix_channels32(f).a ? 0 : 0xFF;
        std::memcpy(&keep, bytes, 4);
    }
    void load(const uint8_t* p, uint8_t* c) const {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v &= keep;
        std::memcpy(c, &v, 4);
    }
    // The pixel at p into c0 and its right neighbour into c1.
    void load2(const uint8_t* p, uint8_t* c0, uint8_t* c1) const {
        uint32_t v[2];
        std::memcpy(v, p, 8);
        v[0] &= keep, v[1] &= keep;
        std::memcpy(c0, &v[0], 4);
        std::memcpy(c1, &v[1], 4);
    }
};
// 3-byte pixels: their bytes.
struct Px24 {
    static constexpr int B = 3, C = 3;
    static constexpr bool kDirect = true;
    void load(const uint8_t* p, uint8_t* c) const { std::memcpy(c, p, 3); }
    void load2(const uint8_t* p, uint8_t* c0, uint8_t* c1) const {
        std::memcpy(c0, p, 3);
        std::memcpy(c1, p + 3, 3);
    }
};
// One byte of a plane (alpha).
struct PxPlane {
    static constexpr int B = 1, C = 1;
    static constexpr bool kDirect = true;
    void load(const uint8_t* p, uint8_t* c) const { c[0] = p[0]; }
    void load2(const uint8_t* p, uint8_t* c0, uint8_t* c1) const { c0[0] = p[0], c1[0] = p[1]; }
};
// 2-byte pixels: the three fields widened to 8 bits as pix_read_rgb does
// (5-bit fields shifted left by 3, the 6-bit green by 2), kept in the order
// they stand in the word (every channel is interpolated alike, so red and
// blue need not be told apart), and a fourth byte 0; written back as
// pix_write_rgb does. Swap: the little-endian codes; Six: the 5-6-5 codes.
template <bool Swap, bool Six> struct Px16 {
    static constexpr int B = 2, C = 4;
    static constexpr bool kDirect = false;
    void load(const uint8_t* p, uint8_t* c) const {
        uint32_t v = pix_load16(p);
        if constexpr (Swap)
            v = pix_swap16(v);
        c[0] = uint8_t(((v >> (Six ? 11 : 10)) & 0x1F) << 3);
        c[1] = Six ? uint8_t(((v >> 5) & 0x3F) << 2) : uint8_t(((v >> 5) & 0x1F) << 3);
        c[2] = uint8_t((v & 0x1F) << 3);
        c[3] = 0;
    }
    void load2(const uint8_t* p, uint8_t* c0, uint8_t* c1) const {
        load(p, c0);
        load(p + 2, c1);
    }
    void store_row(const uint8_t* __restrict c, uint8_t* __restrict d, int32_t n) const {
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t hi = c[4 * i], mid = c[4 * i + 1], lo = c[4 * i + 2];
            uint32_t v = Six ? ((hi >> 3) << 11) | ((mid >> 2) << 5) | (lo >> 3)
                             : ((hi >> 3) << 10) | ((mid >> 3) << 5) | (lo >> 3);
            if constexpr (Swap)
                v = pix_swap16(v);
            pix_store16(d + 2 * i, v);
        }
    }
};

// Calls fn with the layout of a format whose pixel size matches it.
template <typename Fn> void with_layout(kvPixelFormat f, Fn&& fn) {
    switch (f) {
    case PIX_FMT_RGB15: case PIX_FMT_BGR15: fn(Px16<false, false>{}); break;
    case PIX_FMT_RGB15_LE: case PIX_FMT_BGR15_LE: fn(Px16<true, false>{}); break;
    case PIX_FMT_RGB16: case PIX_FMT_BGR16: fn(Px16<false, true>{}); break;
    case PIX_FMT_RGB16_LE: case PIX_FMT_BGR16_LE: fn(Px16<true, true>{}); break;
    case PIX_FMT_RGB24: case PIX_FMT_BGR24: fn(Px24{}); break;
    default: fn(Px32(f)); break;
    }
}

// The fractions f[i] of n pixels, each given to the C channel bytes of its
// pixel (a loop the vectoriser turns into shuffles).
template <int C>
[[gnu::always_inline]] inline void spread_fractions(uint16_t* __restrict out, const uint16_t* __restrict f,
                                                    int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < C; ++c)
            out[i * C + c] = f[i];
}

// --- Mask bits.

// Sets bits [begin, end) of a mask row.
void set_mask_bits(uint8_t* row, int32_t begin, int32_t end) {
    int32_t x = begin;
    for (; x < end && (x & 7); ++x)
        pix_mask_set(row, x);
    if (end - x >= 8) {
        std::memset(row + (x >> 3), 0xFF, size_t((end - x) >> 3));
        x += (end - x) & ~7;
    }
    for (; x < end; ++x)
        pix_mask_set(row, x);
}
// Copies bits [begin, begin + n) from one mask row to another; begin is a
// multiple of 8. Bits past the span keep their values.
void copy_mask_bits(uint8_t* dst, const uint8_t* src, int32_t begin, int32_t n) {
    std::memcpy(dst + (begin >> 3), src + (begin >> 3), size_t(n >> 3));
    for (int32_t x = begin + (n & ~7); x < begin + n; ++x)
        pix_mask_put(dst, x, pix_mask_get(src, x));
}

// --- Scaling.

// Destination columns per pass: the tables and cached rows of one strip stay
// on the stack (the kernels allocate nothing), and a picture up to this wide
// is made in one pass over its rows. A multiple of 8, so that every strip
// starts on a mask byte.
constexpr int32_t kStrip = 2048;
// Pixels whose four neighbours are gathered before their channels are
// interpolated together.
constexpr int32_t kChunk = 64;

// The source columns of a strip of destination columns, from the column
// table: xi and the fraction.
struct Columns {
    int32_t n;
    int32_t last; // the source's last column
    int32_t x[kStrip];
    uint16_t f[kStrip];
};
// x is the source column of destination column first - 1 on entry (any value
// for first = 0) and of the strip's last column on return.
void walk_columns(const int32_t* table, int32_t first, int32_t n, int32_t src_width, int32_t& x, Columns& c) {
    c.n = n;
    c.last = src_width - 1;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = first + i;
        x = k == 0 ? 0 : x + (table[k] >> 16);
        c.x[i] = x;
        c.f[i] = uint16_t(table[k] & 0xFFFF);
    }
}

// The mask bits of a destination row from source row m: bit first + i is
// the source bit at column src_x + x[i].
void gather_mask_bits(uint8_t* dm, const uint8_t* m, int32_t src_x, const Columns& c, int32_t first) {
    int32_t i = 0;
    for (; i + 8 <= c.n; i += 8) {
        uint32_t byte = 0;
        for (int t = 0; t < 8; ++t)
            byte |= uint32_t(pix_mask_get(m, src_x + c.x[i + t])) << (7 - t);
        dm[(first + i) >> 3] = uint8_t(byte);
    }
    for (; i < c.n; ++i)
        pix_mask_put(dm, first + i, pix_mask_get(m, src_x + c.x[i]));
}

// Row addresses of the planes a scale reads and writes.
struct ScaleRows {
    const kvPixScaleArgs* a;
    bool use_mask, use_alpha;
    const uint8_t* src_row(int32_t y, int B) const { return pix_at(a->src_pixels, 0, y, a->src_row_length, B); }
    uint8_t* dst_row(int32_t j, int B) const { return pix_at(a->dst_pixels, 0, j, a->dst_row_length, B); }
    const uint8_t* src_mask_row(int32_t y) const { return a->src_mask + int64_t(y) * a->src_mask_bytes_per_row; }
    uint8_t* dst_mask_row(int32_t j) const { return a->dst_mask + int64_t(j) * a->dst_mask_bytes_per_row; }
    const uint8_t* src_alpha_row(int32_t y) const { return a->src_alpha + int64_t(y) * a->src_alpha_bytes_per_row; }
    uint8_t* dst_alpha_row(int32_t j) const { return a->dst_alpha + int64_t(j) * a->dst_alpha_bytes_per_row; }
};

// d[i] = s[x[i]] for n pixels of B bytes. Four pixels are gathered into one
// block and stored together.
template <int B>
void gather_pixels(uint8_t* __restrict d, const uint8_t* __restrict s, const int32_t* __restrict x, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint8_t block[4 * B];
        for (int k = 0; k < 4; ++k)
            std::memcpy(block + k * B, s + int64_t(x[i + k]) * B, B);
        std::memcpy(d + int64_t(i) * B, block, sizeof block);
    }
    for (; i < n; ++i)
        std::memcpy(d + int64_t(i) * B, s + int64_t(x[i]) * B, B);
}

// Nearest: native values copied whole. A destination row whose source row is
// that of the row above is a copy of the row above.
template <int B> void scale_nearest(const kvPixScaleArgs* a, const ScaleRows& r) {
    Columns c;
    int32_t x = 0;
    for (int32_t first = 0; first < a->dst_width; first += kStrip) {
        walk_columns(a->column_steps, first, std::min(kStrip, a->dst_width - first), a->src_width, x, c);
        int32_t y = 0, previous = -1;
        for (int32_t j = 0; j < a->dst_height; ++j) {
            if (j > 0)
                y += a->row_steps[j] >> 16;
            const bool repeat = y == previous;
            uint8_t* d = r.dst_row(j, B) + int64_t(first) * B;
            if (repeat) {
                std::memcpy(d, r.dst_row(j - 1, B) + int64_t(first) * B, size_t(c.n) * B);
            } else {
                gather_pixels<B>(d, r.src_row(y, B), c.x, c.n);
            }
            if (r.use_mask) {
                if (repeat)
                    copy_mask_bits(r.dst_mask_row(j), r.dst_mask_row(j - 1), first, c.n);
                else
                    gather_mask_bits(r.dst_mask_row(j), r.src_mask_row(y), a->src_x, c, first);
            } else if (r.use_alpha) {
                uint8_t* dal = r.dst_alpha_row(j) + first;
                if (repeat) {
                    std::memcpy(dal, r.dst_alpha_row(j - 1) + first, size_t(c.n));
                } else {
                    const uint8_t* al = r.src_alpha_row(y);
                    for (int32_t i = 0; i < c.n; ++i)
                        dal[i] = al[c.x[i]];
                }
            }
            previous = y;
        }
    }
}

// Source rows interpolated horizontally over a strip, C bytes per column:
// the last two are kept, since neighbouring destination rows mostly share
// their source rows.
template <int C> struct RowCache {
    int32_t y[2] = {-1, -1};
    uint8_t rows[2][kStrip * C];
    // The interpolated row y, made by fill(y, out) into the slot that does
    // not hold row keep when it is not there yet.
    template <typename Fill> const uint8_t* get(int32_t row, int32_t keep, Fill&& fill) {
        for (int s = 0; s < 2; ++s)
            if (y[s] == row)
                return rows[s];
        const int s = y[0] == keep ? 1 : 0;
        fill(row, rows[s]);
        y[s] = row;
        return rows[s];
    }
};

// Interpolates source row s between the columns of c into h (c.n pixels of
// P::C bytes).
template <typename P> void interpolate_columns(const P& px, const uint8_t* s, const Columns& c, uint8_t* h) {
    for (int32_t i0 = 0; i0 < c.n; i0 += kChunk) {
        const int32_t m = std::min(kChunk, c.n - i0);
        uint8_t left[kChunk * P::C], right[kChunk * P::C];
        uint16_t f[kChunk * P::C];
        spread_fractions<P::C>(f, c.f + i0, m);
        if (c.last > 0) { // then no column samples the last one, and each has a right neighbour
            for (int32_t i = 0; i < m; ++i)
                PIX_CHECK(c.x[i0 + i] < c.last);
            for (int32_t i = 0; i < m; ++i)
                px.load2(s + int64_t(c.x[i0 + i]) * P::B, left + i * P::C, right + i * P::C);
        } else { // one column: the missing neighbour has weight 0 and is not read
            for (int32_t i = 0; i < m; ++i) {
                px.load(s, left + i * P::C);
                px.load(s, right + i * P::C);
            }
        }
        lerp_row_each(left, right, f, h + i0 * P::C, m * P::C);
    }
}

// Smooth scaling of one plane (the pixels in layout P, or the alpha plane):
// each destination row is the vertical interpolation of two cached rows.
template <typename P, typename SrcRow, typename DstRow>
void scale_smooth_plane(const P& px, const kvPixScaleArgs* a, const Columns& c, int32_t first, SrcRow&& src_row,
                        DstRow&& dst_row) {
    const int32_t n = c.n, sh = a->src_height;
    RowCache<P::C> cache;
    auto fill = [&](int32_t y, uint8_t* out) { interpolate_columns(px, src_row(y), c, out); };
    uint8_t channels[P::kDirect ? 1 : kStrip * P::C]; // a row before it is packed into pixels
    int32_t y = 0;
    for (int32_t j = 0; j < a->dst_height; ++j) {
        if (j > 0)
            y += a->row_steps[j] >> 16;
        const uint16_t fy = uint16_t(a->row_steps[j] & 0xFFFF);
        const int32_t y1 = y + 1 < sh ? y + 1 : y; // a missing neighbour has weight 0
        const uint8_t* top = cache.get(y, y1, fill);
        uint8_t* d = dst_row(j) + int64_t(first) * P::B;
        uint8_t* out = P::kDirect ? d : channels;
        if (fy == 0 || y1 == y) {
            std::memcpy(out, top, size_t(n) * P::C);
        } else {
            const uint8_t* bottom = cache.get(y1, y, fill);
            lerp_row(top, bottom, out, n * P::C, fy);
        }
        if constexpr (!P::kDirect)
            px.store_row(channels, d, n);
    }
}

template <typename P> void scale_smooth(const P& px, const kvPixScaleArgs* a, const ScaleRows& r) {
    Columns c;
    int32_t x = 0;
    for (int32_t first = 0; first < a->dst_width; first += kStrip) {
        walk_columns(a->column_steps, first, std::min(kStrip, a->dst_width - first), a->src_width, x, c);
        scale_smooth_plane(px, a, c, first, [&](int32_t y) { return r.src_row(y, P::B); },
                           [&](int32_t j) { return r.dst_row(j, P::B); });
        if (r.use_mask) {
            int32_t y = 0;
            for (int32_t j = 0; j < a->dst_height; ++j) {
                if (j > 0)
                    y += a->row_steps[j] >> 16;
                gather_mask_bits(r.dst_mask_row(j), r.src_mask_row(y), a->src_x, c, first);
            }
        } else if (r.use_alpha) {
            scale_smooth_plane(PxPlane{}, a, c, first, [&](int32_t y) { return r.src_alpha_row(y); },
                               [&](int32_t j) { return r.dst_alpha_row(j); });
        }
    }
}

// The pixel-by-pixel path, for pixel sizes that do not match the format.
void scale_general(const kvPixScaleArgs* a) {
    const int32_t dw = a->dst_width, dh = a->dst_height, sw = a->src_width, sh = a->src_height;
    const int32_t bpp = a->bytes_per_pixel;
    const bool use_mask = a->src_mask && a->dst_mask;
    const bool use_alpha = !a->src_mask && a->src_alpha && a->dst_alpha;
    const int32_t* cols = a->column_steps;
    const int32_t* rows = a->row_steps;
    int32_t yj = 0;
    for (int32_t j = 0; j < dh; ++j) {
        if (j > 0)
            yj += rows[j] >> 16;
        const int32_t fy = rows[j] & 0xFFFF;
        const int32_t yj1 = yj + 1 < sh ? yj + 1 : yj;
        const uint8_t* s0 = pix_at(a->src_pixels, 0, yj, a->src_row_length, bpp);
        const uint8_t* s1 = pix_at(a->src_pixels, 0, yj1, a->src_row_length, bpp);
        uint8_t* d = pix_at(a->dst_pixels, 0, j, a->dst_row_length, bpp);
        const uint8_t* m = use_mask ? a->src_mask + int64_t(yj) * a->src_mask_bytes_per_row : nullptr;
        uint8_t* dm = use_mask ? a->dst_mask + int64_t(j) * a->dst_mask_bytes_per_row : nullptr;
        const uint8_t* al0 = use_alpha ? a->src_alpha + int64_t(yj) * a->src_alpha_bytes_per_row : nullptr;
        const uint8_t* al1 = use_alpha ? a->src_alpha + int64_t(yj1) * a->src_alpha_bytes_per_row : nullptr;
        uint8_t* dal = use_alpha ? a->dst_alpha + int64_t(j) * a->dst_alpha_bytes_per_row : nullptr;
        int32_t xi = 0;
        for (int32_t i = 0; i < dw; ++i) {
            if (i > 0)
                xi += cols[i] >> 16;
            const int32_t fx = cols[i] & 0xFFFF;
            const int32_t xi1 = xi + 1 < sw ? xi + 1 : xi;
            bilinear_pixel<0>(d + int64_t(i) * bpp, s0 + int64_t(xi) * bpp, s0 + int64_t(xi1) * bpp,
                              s1 + int64_t(xi) * bpp, s1 + int64_t(xi1) * bpp, fx, fy, a->format);
            if (dm)
                pix_mask_put(dm, i, pix_mask_get(m, a->src_x + xi));
            else if (dal)
                dal[i] = bilinear(al0[xi], al0[xi1], al1[xi], al1[xi1], fx, fy);
        }
    }
}

// Fills a step table: entry 0 = 0, entry k = step + (entry k-1 AND 0xFFFF).
void fill_steps(int32_t* table, int32_t n, int32_t step) {
    table[0] = 0;
    for (int32_t k = 1; k <= n; ++k)
        table[k] = int32_t(uint32_t(step) + (uint32_t(table[k - 1]) & 0xFFFF));
}

} // namespace

void pix_scale(const kvPixScaleArgs* a) {
    const int32_t dw = a->dst_width, dh = a->dst_height, sw = a->src_width, sh = a->src_height;
    const int32_t bpp = a->bytes_per_pixel;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    PIX_CHECK_RECT(a->src_size, 0, 0, sw, sh);
    PIX_CHECK_RECT(a->dst_size, 0, 0, dw, dh);
    const double sub = a->smooth ? 1.0 : 0.0;
    fill_steps(a->column_steps, dw, int32_t((double(sw) - sub) * 65536.0 / double(dw)));
    fill_steps(a->row_steps, dh, int32_t((double(sh) - sub) * 65536.0 / double(dh)));
    if (bpp < 2 || bpp > 4)
        return;
    const ScaleRows rows{a, a->src_mask && a->dst_mask, !a->src_mask && a->src_alpha && a->dst_alpha};
    if (!a->smooth) { // native values whatever the format
        if (bpp == 4)
            scale_nearest<4>(a, rows);
        else if (bpp == 3)
            scale_nearest<3>(a, rows);
        else
            scale_nearest<2>(a, rows);
    } else if (pix_format_bytes(a->format) == bpp) {
        with_layout(a->format, [&](const auto& px) { scale_smooth(px, a, rows); });
    } else { // 2-byte formats: their channels are fields
        scale_general(a);
    }
}

namespace {

// --- Rotation.

// The pixel-by-pixel path over columns [begin, end) of row l, testing every
// sample against the source.
template <int B> void rotate_checked(const kvPixRotateArgs* a, int32_t l, int32_t begin, int32_t end) {
    const int32_t W = a->src_width, H = a->src_height, dW = a->dst_width, dH = a->dst_height;
    const int32_t bpp = B ? B : a->bytes_per_pixel;
    const uint32_t S = uint32_t(a->sin_step), C = uint32_t(a->cos_step);
    const bool use_mask = a->src_mask != nullptr;
    const bool use_alpha = !use_mask && a->src_alpha;
    const int64_t hw = dW / 2, hh = dH / 2;
    // The 32-bit arithmetic of the mapping, wrapping as two's complement.
    uint32_t v = uint32_t(32768u * uint32_t(W - dW) + 65536u * uint32_t(hw) + C * uint32_t(begin - hw) -
                          S * uint32_t(l - hh));
    uint32_t w = uint32_t(32768u * uint32_t(H - dH) + 65536u * uint32_t(hh) + S * uint32_t(begin - hw) +
                          C * uint32_t(l - hh));
    uint8_t* d = pix_at(a->dst_pixels, 0, l, a->dst_row_length, bpp);
    uint8_t* dm = a->dst_mask ? a->dst_mask + int64_t(l) * a->dst_mask_bytes_per_row : nullptr;
    uint8_t* dal = a->dst_alpha ? a->dst_alpha + int64_t(l) * a->dst_alpha_bytes_per_row : nullptr;
    for (int32_t i = begin; i < end; ++i, v += C, w += S) {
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

int64_t floor_div(int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); } // d > 0
int64_t ceil_div(int64_t a, int64_t d) { return -floor_div(-a, d); }

struct Span {
    int32_t begin, end;
};
Span intersect(Span p, Span q) {
    const int32_t b = std::max(p.begin, q.begin), e = std::min(p.end, q.end);
    return e > b ? Span{b, e} : Span{0, 0};
}
// The columns i of [0, n) whose 16.16 coordinate start + i step (exact, no
// wrapping) has an integer part from lo to hi.
Span coordinate_span(int64_t start, int64_t step, int64_t lo, int64_t hi, int32_t n) {
    if (hi < lo)
        return {0, 0};
    const int64_t min = lo * 65536, max = hi * 65536 + 65535;
    int64_t b, e;
    if (step == 0) {
        b = 0;
        e = start >= min && start <= max ? n : 0;
    } else if (step > 0) {
        b = ceil_div(min - start, step);
        e = floor_div(max - start, step) + 1;
    } else {
        b = ceil_div(start - max, -step);
        e = floor_div(start - min, -step) + 1;
    }
    b = std::clamp<int64_t>(b, 0, n);
    e = std::clamp<int64_t>(e, 0, n);
    return e > b ? Span{int32_t(b), int32_t(e)} : Span{0, 0};
}

// One destination row of a rotation: its coordinates at column 0 and what
// it needs of the source.
struct RotateRow {
    const kvPixRotateArgs* a;
    int32_t l;
    uint32_t v0, w0, C, S;
    uint32_t v_at(int32_t i) const { return v0 + C * uint32_t(i); }
    uint32_t w_at(int32_t i) const { return w0 + S * uint32_t(i); }
    // The columns whose D lies in [lo, W - 1 - margin] and E in [lo, H - 1 - margin].
    Span span(int32_t lo, int32_t margin) const {
        const int32_t n = a->dst_width;
        return intersect(coordinate_span(int32_t(v0), int32_t(C), lo, a->src_width - 1 - margin, n),
                         coordinate_span(int32_t(w0), int32_t(S), lo, a->src_height - 1 - margin, n));
    }
};

// Whether both coordinates of a row stay inside 32 bits, so that the wrapping
// sums equal the exact ones.
bool row_is_linear(uint32_t v0, uint32_t step, int32_t n) {
    const int64_t end = int64_t(int32_t(v0)) + int64_t(int32_t(step)) * (n - 1);
    return end >= INT32_MIN && end <= INT32_MAX;
}

// Mask bits and alpha bytes of columns [begin, end) whose samples (D, E) and,
// when smooth, (D + 1, E + 1) lie inside the source.
void rotate_planes_inside(const RotateRow& r, Span s) {
    const kvPixRotateArgs* a = r.a;
    uint8_t* dm = a->dst_mask ? a->dst_mask + int64_t(r.l) * a->dst_mask_bytes_per_row : nullptr;
    uint8_t* dal = a->dst_alpha ? a->dst_alpha + int64_t(r.l) * a->dst_alpha_bytes_per_row : nullptr;
    uint32_t v = r.v_at(s.begin), w = r.w_at(s.begin);
    if (a->src_mask) {
        if (!dm)
            return;
        for (int32_t i = s.begin; i < s.end; ++i, v += r.C, w += r.S) {
            const int32_t D = int32_t(v) >> 16, E = int32_t(w) >> 16;
            pix_mask_put(dm, i, pix_mask_get(a->src_mask + int64_t(E) * a->src_mask_bytes_per_row, a->src_x + D));
        }
    } else if (a->src_alpha) {
        if (!dal)
            return;
        const int64_t bpr = a->src_alpha_bytes_per_row;
        for (int32_t i = s.begin; i < s.end; ++i, v += r.C, w += r.S) {
            const int32_t D = int32_t(v) >> 16, E = int32_t(w) >> 16;
            const uint8_t* p = a->src_alpha + int64_t(E) * bpr + D;
            dal[i] = a->smooth ? bilinear(p[0], p[1], p[bpr], p[bpr + 1], int32_t(v & 0xFFFF), int32_t(w & 0xFFFF))
                               : p[0];
        }
    } else if (dm) {
        set_mask_bits(dm, s.begin, s.end);
    }
}

// Nearest pixels of a span whose samples all lie inside the source.
template <int B> void rotate_nearest_inside(const RotateRow& r, Span s) {
    const kvPixRotateArgs* a = r.a;
    const uint8_t* src = a->src_pixels;
    const int64_t rl = a->src_row_length;
    uint8_t* d = pix_at(a->dst_pixels, 0, r.l, a->dst_row_length, B);
    uint32_t v = r.v_at(s.begin), w = r.w_at(s.begin);
    const int64_t last_row = a->src_height - 1;
    for (int32_t i = s.begin; i < s.end; ++i, v += r.C, w += r.S) {
        const int64_t D = int32_t(v) >> 16, E = int32_t(w) >> 16;
        __builtin_prefetch(src + (std::min(E + 1, last_row) * rl + D) * B); // for the next destination row
        std::memcpy(d + int64_t(i) * B, src + (E * rl + D) * B, B);
    }
}

// Smooth pixels of a span whose four neighbours all lie inside the source:
// the neighbours of a chunk are gathered, then interpolated as rows.
template <typename P> void rotate_smooth_inside(const P& px, const RotateRow& r, Span s) {
    constexpr int B = P::B, C = P::C;
    const kvPixRotateArgs* a = r.a;
    const uint8_t* src = a->src_pixels;
    const int64_t rl = a->src_row_length;
    const int64_t last_row = a->src_height - 1;
    uint8_t* d = pix_at(a->dst_pixels, 0, r.l, a->dst_row_length, B);
    uint32_t v = r.v_at(s.begin), w = r.w_at(s.begin);
    for (int32_t i0 = s.begin; i0 < s.end; i0 += kChunk) {
        const int32_t m = std::min(kChunk, s.end - i0);
        uint8_t p00[kChunk * C], p10[kChunk * C], p01[kChunk * C], p11[kChunk * C];
        uint16_t fx1[kChunk], fy1[kChunk], fx[kChunk * C], fy[kChunk * C];
        for (int32_t k = 0; k < m; ++k, v += r.C, w += r.S) {
            const int64_t D = int32_t(v) >> 16, E = int32_t(w) >> 16;
            const uint8_t* p = src + (E * rl + D) * B;
            // The next destination row reads one source row further down:
            // asking for it now keeps the loads of that row from waiting.
            __builtin_prefetch(src + (std::min<int64_t>(E + 2, last_row) * rl + D) * B);
            px.load2(p, p00 + k * C, p10 + k * C);
            px.load2(p + rl * B, p01 + k * C, p11 + k * C);
            fx1[k] = uint16_t(v);
            fy1[k] = uint16_t(w);
        }
        spread_fractions<C>(fx, fx1, m);
        spread_fractions<C>(fy, fy1, m);
        uint8_t top[kChunk * C], bottom[kChunk * C], out[kChunk * C];
        lerp_row_each(p00, p10, fx, top, m * C);
        lerp_row_each(p01, p11, fx, bottom, m * C);
        uint8_t* o = P::kDirect ? d + int64_t(i0) * B : out;
        lerp_row_each(top, bottom, fy, o, m * C);
        if constexpr (!P::kDirect)
            px.store_row(out, d + int64_t(i0) * B, m);
    }
}

// The destination is produced in tiles of kBand rows and kTile columns, so
// that the source pixels one tile reads (a turned rectangle of about the same
// size) stay in the cache; every pixel's result is independent of the order.
constexpr int32_t kBand = 32, kTile = 128;

// What a destination row needs: its coordinates, whether they stay inside 32
// bits, and its spans (nearest: the samples inside the source; smooth: inner,
// all four neighbours inside, and outer, the samples within the soft edge).
struct RowPlan {
    RotateRow r;
    bool linear;
    Span inside, outer;
};

template <int B, typename P> void rotate_tile_row(const P& px, const kvPixRotateArgs* a, const RowPlan& p, Span tile) {
    if (!p.linear) {
        rotate_checked<B>(a, p.r.l, tile.begin, tile.end);
        return;
    }
    const Span inside = intersect(p.inside, tile);
    if (!a->smooth) {
        rotate_nearest_inside<B>(p.r, inside);
        rotate_planes_inside(p.r, inside);
        return;
    }
    const Span outer = intersect(p.outer, tile);
    if (inside.end <= inside.begin) {
        rotate_checked<B>(a, p.r.l, outer.begin, outer.end);
        return;
    }
    rotate_checked<B>(a, p.r.l, outer.begin, inside.begin);
    rotate_smooth_inside(px, p.r, inside);
    rotate_planes_inside(p.r, inside);
    rotate_checked<B>(a, p.r.l, inside.end, outer.end);
}

template <int B, typename P> void rotate_rows(const P& px, const kvPixRotateArgs* a) {
    const int32_t W = a->src_width, H = a->src_height, dW = a->dst_width, dH = a->dst_height;
    const uint32_t S = uint32_t(a->sin_step), C = uint32_t(a->cos_step);
    const int64_t hw = dW / 2, hh = dH / 2;
    RowPlan plans[kBand];
    for (int32_t l0 = 0; l0 < dH; l0 += kBand) {
        const int32_t rows = std::min(kBand, dH - l0);
        for (int32_t k = 0; k < rows; ++k) {
            const int32_t l = l0 + k;
            const uint32_t v0 = uint32_t(32768u * uint32_t(W - dW) + 65536u * uint32_t(hw) + C * uint32_t(0 - hw) -
                                         S * uint32_t(l - hh));
            const uint32_t w0 = uint32_t(32768u * uint32_t(H - dH) + 65536u * uint32_t(hh) + S * uint32_t(0 - hw) +
                                         C * uint32_t(l - hh));
            RowPlan& p = plans[k];
            p.r = RotateRow{a, l, v0, w0, C, S};
            p.linear = row_is_linear(v0, C, dW) && row_is_linear(w0, S, dW);
            if (!p.linear)
                continue;
            // The band of one pixel outside the source's left and top edges
            // and the last column and row take the clamped path.
            p.inside = a->smooth ? p.r.span(0, 1) : p.r.span(0, 0);
            p.outer = a->smooth ? p.r.span(-1, 0) : p.inside;
        }
        for (int32_t c0 = 0; c0 < dW; c0 += kTile) {
            const Span tile{c0, std::min(c0 + kTile, dW)};
            for (int32_t k = 0; k < rows; ++k)
                rotate_tile_row<B>(px, a, plans[k], tile);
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
    const int32_t bpp = a->bytes_per_pixel;
    if (pix_format_bytes(a->format) != bpp) {
        for (int32_t l = 0; l < a->dst_height; ++l)
            rotate_checked<0>(a, l, 0, a->dst_width);
        return;
    }
    with_layout(a->format, [&](const auto& px) { rotate_rows<std::decay_t<decltype(px)>::B>(px, a); });
}
