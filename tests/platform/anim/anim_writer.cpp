/*
 * Builds a complete IFF ANIM file in memory from frames given as one pen number per pixel, so that
 * tests can compare what a reader decodes with what went in. anim_file drives the rest: it turns
 * each frame into bit planes, stores the first whole in a BODY chunk and each later one as a DLTA
 * chunk of changes against an earlier frame. Strings serve as byte buffers throughout, with
 * multi-byte values in big-endian order. There must be at least one frame, and the delta's offset
 * table has room for 16 planes.
 */
#include "tests/platform/anim/anim_writer.h"

#include "platform/amigaos4/os_byte_order.h"
#include "tests/sound/iff_writer.h"

#include <algorithm>

namespace {

// Rows are padded to whole 16-bit words: a width of 16 takes 2 bytes, a width of 19 takes 4.
int32_t row_bytes_of(int32_t width) {
    return ((width + 15) >> 4) * 2;
}

// The length is given explicitly because the bytes may be zero, which would end a C string early.
std::string be16(uint16_t v) {
    uint8_t b[2];
    os_store_be16(b, v);
    return std::string(reinterpret_cast<char*>(b), 2);
}
std::string be32(uint32_t v) {
    uint8_t b[4];
    os_store_be32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// ByteRun1 of one row: runs of three or more equal bytes repeat, the rest
// is literal.
std::string pack_row(const uint8_t* row, int32_t n) {
    std::string out;
    int32_t i = 0;
    while (i < n) {
        int32_t run = 1;
        // A run stops at 128, the longest that ByteRun1 can express: its control byte is then
        // -127, and -128 is kept out because it stands for no operation.
        while (i + run < n && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            // Five equal bytes give the control byte -4, followed by the byte once; a reader
            // repeats it 1 + 4 times.
            out += char(int8_t(1 - run));
            out += char(row[i]);
            i += run;
            continue;
        }
        int32_t start = i;
        while (i < n && i - start < 128) {
            // A literal ends where three equal bytes begin, so the next round can pack them. A
            // mere pair stays in the literal. The first byte can't stop here, since such a run was
            // taken above, so the outer loop always moves on.
            if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
            ++i;
        }
        // The control byte is the length less one: three literal bytes are announced by 2.
        out += char(i - start - 1);
        out.append(reinterpret_cast<const char*>(row + start), size_t(i - start));
    }
    return out;
}

std::string body(const kvTestAnim& a) {
    const int32_t rb = row_bytes_of(a.width);
    const std::vector<uint8_t> planes = anim_planes_from_pens(a.frames[0], a.width, a.height, a.planes);
    // The mask has all bits set, so each pixel counts as opaque.
    const std::vector<uint8_t> mask(size_t(rb), 0xFF);
    std::string out;
    // BODY is interleaved by row: row 0 of each plane, then row 0 of the mask if there is one,
    // then row 1. The planes in memory lie one after another, hence the two-part offset.
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t p = 0; p <= a.planes; ++p) {
            const uint8_t* row = nullptr;
            if (p < a.planes)
                row = planes.data() + size_t(p) * rb * a.height + size_t(y) * rb;
            else if (a.masked)
                row = mask.data();
            else
                continue;
            // Each row is packed by itself, so no run crosses into the next plane or row.
            out += a.compress ? pack_row(row, rb) : std::string(reinterpret_cast<const char*>(row), size_t(rb));
        }
    return out;
}

// The op list of one column: skips over unchanged bytes, repeats of three
// or more equal values, literals; a column that would need more than 255
// ops is written as literals only.
std::string column_ops(const std::vector<uint8_t>& value, const std::vector<bool>& changed) {
    const int32_t h = int32_t(value.size());
    std::string ops;
    int32_t count = 0;
    int32_t y = 0;
    while (y < h) {
        if (!changed[size_t(y)]) {
            int32_t skip = 0;
            // Skips stop at 127 because the top bit of an op byte marks a literal. 200 unchanged
            // rows before a change become skips of 127 and 73.
            while (y < h && !changed[size_t(y)] && skip < 127) {
                ++skip;
                ++y;
            }
            // Unchanged rows at the end need no op.
            bool more = false;
            for (int32_t k = y; k < h; ++k)
                if (changed[size_t(k)]) more = true;
            if (!more) break;
            ops += char(skip);
            ++count;
            continue;
        }
        int32_t run = 1;
        // A run covers changed rows only and stops at 255, the most its count byte holds.
        while (y + run < h && run < 255 && changed[size_t(y + run)] && value[size_t(y + run)] == value[size_t(y)])
            ++run;
        if (run >= 3) {
            // An op byte of 0 announces a repeat: the count and then the value follow.
            ops += char(0);
            ops += char(run);
            ops += char(value[size_t(y)]);
            y += run;
            ++count;
            continue;
        }
        int32_t start = y;
        // A literal stops at an unchanged row, at 127 values, or before three equal changed values
        // that are shorter as a repeat.
        while (y < h && changed[size_t(y)] && y - start < 127) {
            if (y + 2 < h && changed[size_t(y + 1)] && changed[size_t(y + 2)] && value[size_t(y)] == value[size_t(y + 1)] &&
                value[size_t(y)] == value[size_t(y + 2)])
                break;
            ++y;
        }
        if (y == start) continue;
        ops += char(0x80 | (y - start));
        for (int32_t k = start; k < y; ++k)
            ops += char(value[size_t(k)]);
        ++count;
    }
    // The op count is stored in one byte. The fallback writes unchanged rows too, which does no
    // harm: their value is the old byte itself, or 0 in XOR mode. A column of 300 rows becomes
    // three literals of 127, 127 and 46.
    if (count > 255) {
        ops.clear();
        count = 0;
        for (int32_t start = 0; start < h; start += 127) {
            const int32_t n = std::min(127, h - start);
            ops += char(0x80 | n);
            for (int32_t k = start; k < start + n; ++k)
                ops += char(value[size_t(k)]);
            ++count;
        }
    }
    // The count comes first, so a column without changes is a single zero byte.
    return char(count) + ops;
}

} // namespace

// Each plane is stored whole, one after another. The leftmost pixel is the top bit of its byte: x
// = 10 lands in byte 1 with the bit 0x20. Padding bits at the row's end stay 0.
std::vector<uint8_t> anim_planes_from_pens(const std::vector<uint8_t>& pens, int32_t width, int32_t height,
                                           int32_t planes) {
    const int32_t rb = row_bytes_of(width);
    std::vector<uint8_t> out(size_t(rb) * height * planes, 0);
    for (int32_t p = 0; p < planes; ++p)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (pens[size_t(y) * width + x] & (1 << p))
                    out[size_t(p) * rb * height + size_t(y) * rb + x / 8] |= uint8_t(0x80 >> (x & 7));
    return out;
}

// The header is 20 bytes long. The size goes in twice, first for the image and at the end for the
// page.
std::string anim_bitmap_header(int32_t width, int32_t height, int32_t planes, int32_t masking,
                               int32_t compression) {
    std::string out = be16(uint16_t(width)) + be16(uint16_t(height)) + be16(0) + be16(0);
    out += char(planes);
    out += char(masking);
    out += char(compression);
    out += char(0);
    out += be16(0);                       // transparent colour
    out += char(10) + std::string(1, 11); // aspect
    out += be16(uint16_t(width)) + be16(uint16_t(height));
    return out;
}

// Each colour is 0xRRGGBB and becomes three bytes, red first; the top byte is dropped.
std::string anim_colour_map(const std::vector<uint32_t>& colours) {
    std::string out;
    for (uint32_t c : colours) {
        out += char(c >> 16);
        out += char(c >> 8);
        out += char(c);
    }
    return out;
}

// Only the operation and the interleave are set; the other bytes of the 40 stay 0.
std::string anim_header(int32_t operation, int32_t interleave) {
    std::string out(40, '\0');
    out[0] = char(operation);
    out[18] = char(interleave);
    return out;
}

// The from planes must be what the reader's target buffer holds at that moment, or the unchanged
// bytes, which are not stored, would come out wrong.
std::string anim_delta(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, int32_t width,
                       int32_t height, int32_t planes, bool xor_mode) {
    const int32_t rb = row_bytes_of(width);
    std::string lists;
    uint32_t offsets[16] = {};
    for (int32_t p = 0; p < planes; ++p) {
        const size_t base = size_t(p) * rb * height;
        bool any = false;
        std::string plane;
        for (int32_t c = 0; c < rb; ++c) {
            std::vector<uint8_t> value(static_cast<size_t>(height));
            std::vector<bool> changed(static_cast<size_t>(height));
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t a = from[base + size_t(y) * rb + c], b = to[base + size_t(y) * rb + c];
                changed[size_t(y)] = a != b;
                value[size_t(y)] = xor_mode ? uint8_t(a ^ b) : b;
                any = any || a != b;
            }
            plane += column_ops(value, changed);
        }
        // A plane without any change keeps offset 0 and its column lists are dropped, which tells
        // a reader to leave that plane alone.
        if (!any) continue;
        // Offsets count from the start of the chunk's data, and the table of 16 offsets takes 64
        // bytes. The first changed plane is at 64; if its lists take 20 bytes, the next is at 84.
        offsets[p] = uint32_t(64 + lists.size());
        lists += plane;
    }
    std::string out;
    for (uint32_t o : offsets)
        out += be32(o);
    return out + lists;
}

std::string anim_file(const kvTestAnim& a) {
    std::string first = iff_chunk("BMHD", anim_bitmap_header(a.width, a.height, a.planes, a.masked ? 1 : 0,
                                                             a.compress ? 1 : 0));
    first += iff_chunk("CMAP", anim_colour_map(a.palette));
    // CAMG is written only for a mode other than 0, and DPAN only when dpan isn't negative, so a
    // test can leave either chunk out.
    if (a.camg) first += iff_chunk("CAMG", be32(a.camg));
    if (a.dpan >= 0) first += iff_chunk("DPAN", be16(4) + be16(uint16_t(a.dpan)) + be32(0));
    first += iff_chunk("BODY", body(a));
    std::string frames = iff_form("ILBM", first);
    std::vector<std::vector<uint8_t>> planes;
    for (const auto& pens : a.frames)
        planes.push_back(anim_planes_from_pens(pens, a.width, a.height, a.planes));
    for (size_t k = 1; k < a.frames.size(); ++k) {
        // The buffer the delta goes into holds the frame two back (both
        // start as the first frame), or with interleave 1 the frame before.
        const size_t from = a.interleave == 1 ? k - 1 : (k >= 2 ? k - 2 : 0);
        std::string chunks = iff_chunk("ANHD", anim_header(a.operation, a.interleave));
        auto cmap = a.frame_palettes.find(int32_t(k));
        // A frame without an entry gets no CMAP of its own, so the colours in force before it go
        // on.
        if (cmap != a.frame_palettes.end()) chunks += iff_chunk("CMAP", anim_colour_map(cmap->second));
        // XOR deltas go together with interleave 1 here; other interleave values store the new
        // bytes themselves and refer two frames back.
        chunks += iff_chunk("DLTA", anim_delta(planes[from], planes[k], a.width, a.height, a.planes,
                                               a.interleave == 1));
        frames += iff_form("ILBM", chunks);
    }
    return iff_form("ANIM", frames);
}
