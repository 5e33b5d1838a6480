// IFF ANIM files decoded to bit planes (os_iffanim.h): the first frame's
// chunks, its BODY, the delta frames' positions, operation-5 deltas into two
// buffers, and the stepping from frame to frame.
#include "platform/amigaos4/os_iffanim.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_iff.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_gfx.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The file's layout: the outer FORM's header, then the first frame's FORM.
constexpr int64_t kFirstFormAt = 12;
// A FORM header is a four-byte id, a four-byte size and a four-byte type. The inner FORM therefore
// starts at 12, its size field is at 12 + 4 = 16 and its first chunk at 12 + 12 = 24.
constexpr int64_t kFirstFormSizeAt = 16;
constexpr int64_t kFirstChunksAt = 24;
constexpr int64_t kFormTypeBytes = 4;
// BMHD and ANHD fields.
constexpr int64_t kBmhdPlanesAt = 8;
constexpr int64_t kAnhdInterleaveAt = 18;
// The only delta operation decoded: byte vertical delta.
constexpr int32_t kByteVerticalDelta = 5;
// A DLTA begins with a table of 32-bit offsets, one per plane; planes past the eighth slot are
// left as they are.
constexpr int32_t kDltaPlaneSlots = 8;
constexpr int32_t kEhbPens = 32;
// The most of a BODY read beyond what its rows can need, for runs of the
// no-op byte and the like: what lies further is never looked at.
constexpr int64_t kBodySlack = 65536;

// Walks that clamp: a chunk that runs past the end of the file takes the
// bytes that are there.
kvIffFormat clamping_format(const kvIffHandlerEntry* handlers, int32_t count, kvIffHandler other) {
    return kvIffFormat{false, true, handlers, count, other};
}

// CMAP: size / 3 colours into the palette, at most 256.
int32_t read_cmap(kvReader* r, const kvIffChunk& chunk, uint32_t* palette) {
    // A trailing partial triple is dropped: a length of 100 gives 33 colours. The cap keeps rgb
    // from overflowing when the chunk is longer than the palette.
    const int64_t colours = std::min<int64_t>(chunk.length / 3, KV_IFFANIM_PENS);
    uint8_t rgb[3 * KV_IFFANIM_PENS];
    // On a short read the palette keeps its old colours, because nothing is stored until the whole
    // block has arrived.
    if (!os_reader_bytes(r, rgb, 3 * colours)) return 0;
    for (int64_t i = 0; i < colours; ++i)
        palette[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return int32_t(colours);
}

// ---- The first frame ------------------------------------------------------

struct FirstFrame {
    kvIffAnimReader* reader;
    int64_t body_end; // file offset after the BODY and its pad byte
    // Set as soon as a BODY is met, even if its decoding then fails; failed records that
    // separately.
    bool body;
    bool failed;
};

// The fields are read in file order. Sizes are taken as signed 16-bit values, so 0x8000 and above
// turn negative and on_body rejects them. Too many planes ends the walk with an answer other than
// KV_IFF_STOP, which makes os_iffanim_open fail.
int32_t on_bmhd(kvReader* r, const kvIffChunk&, void* user) {
    kvIffAnimReader* a = static_cast<FirstFrame*>(user)->reader;
    a->width = int16_t(os_reader_be16(r));
    a->height = int16_t(os_reader_be16(r));
    os_reader_skip(r, kBmhdPlanesAt - 4);
    a->planes = os_reader_u8(r);
    a->depth = a->planes;
    a->masking = os_reader_u8(r);
    a->compression = os_reader_u8(r);
    return a->planes > KV_IFFANIM_MAX_PLANES ? KV_IFF_REFUSED : KV_IFF_NEXT;
}

int32_t on_first_cmap(kvReader* r, const kvIffChunk& chunk, void* user) {
    kvIffAnimReader* a = static_cast<FirstFrame*>(user)->reader;
    a->colours = read_cmap(r, chunk, a->palette);
    return KV_IFF_NEXT;
}

int32_t on_dpan(kvReader* r, const kvIffChunk&, void* user) {
    kvIffAnimReader* a = static_cast<FirstFrame*>(user)->reader;
    os_reader_skip(r, 2);
    // A count of 0 or below is no count: the frames are counted instead.
    a->frames = std::max<int32_t>(int16_t(os_reader_be16(r)), 0);
    return KV_IFF_NEXT;
}

// The HAM choice looks at planes, so it relies on BMHD having been read first: 8 planes select
// ham8, 6 or fewer ham6. BMHD also sets depth, which HAM replaces here with 24.
int32_t on_camg(kvReader* r, const kvIffChunk&, void* user) {
    kvIffAnimReader* a = static_cast<FirstFrame*>(user)->reader;
    a->mode_id = os_reader_be32(r);
    if (a->mode_id & KV_IFFANIM_MODE_EHB) a->ehb = 1;
    if (a->mode_id & KV_IFFANIM_MODE_HAM) {
        a->depth = 24;
        if (a->planes > 6)
            a->ham8 = 1;
        else
            a->ham6 = 1;
    }
    return KV_IFF_NEXT;
}

// Completes the first frame: it checks the geometry, fixes the palette, allocates the plane
// buffers and unpacks the picture. KV_IFF_STOP is the answer for success and failure alike, so
// os_iffanim_open has to look at failed too.
int32_t on_body(kvReader* r, const kvIffChunk& chunk, void* user) {
    auto* walk = static_cast<FirstFrame*>(user);
    kvIffAnimReader* a = walk->reader;
    walk->body = true;
    // The walk's range begins at the first frame's chunks.
    walk->body_end = kFirstChunksAt + chunk.offset + chunk.length + (chunk.size & 1);
    // The sign tests must come before the multiplication, since a negative size cast to uint64_t
    // would become huge. The limit is tested at four bytes per pixel, not at the smaller planar
    // size.
    if (a->width < 1 || a->height < 1 || a->planes < 1 ||
        uint64_t(a->width) * uint64_t(a->height) * 4 > host_bitmap_max_bytes()) {
        walk->failed = true;
        return KV_IFF_STOP;
    }
    // Done here and not in the CMAP or CAMG handler, because those two chunks may come in either
    // order. The saved first_palette must already hold the derived half, as a rewind copies it
    // back unchanged.
    if (a->ehb) os_iffanim_apply_ehb(a->palette);
    std::memcpy(a->first_palette, a->palette, sizeof a->palette);
    // Rows are padded to whole 16-bit words: a width of 320 gives 40 bytes, 321 gives 42. With 200
    // lines and 5 planes, a width of 320 makes planar_size 40 * 200 * 5 = 40000.
    a->row_bytes = ((a->width + 15) >> 4) * 2;
    a->planar_size = int64_t(a->row_bytes) * a->height * a->planes;
    // The planar buffer keeps frame 0 untouched for rewinds, while the two delta buffers are
    // changed in place by the later frames.
    for (uint8_t** buffer : {&a->planar, &a->delta_buffers[0], &a->delta_buffers[1]}) {
        *buffer = static_cast<uint8_t*>(os_alloc(a->planar_size, 1));
        // Buffers already obtained stay in the reader; os_iffanim_open sees failed and releases
        // them through os_iffanim_close.
        if (!*buffer) {
            walk->failed = true;
            return KV_IFF_STOP;
        }
    }
    if (a->compression)
        os_iffanim_read_body_byterun1(r, a->planar, chunk.length, a->width, a->height, a->planes,
                                      a->masking);
    else
        os_iffanim_read_body_raw(r, a->planar, chunk.length, a->width, a->height, a->planes,
                                 a->masking);
    return KV_IFF_STOP;
}

const kvIffHandlerEntry kFirstFrameChunks[] = {
    {os_iff_id("BMHD"), on_bmhd}, {os_iff_id("CMAP"), on_first_cmap},
    {os_iff_id("DPAN"), on_dpan}, {os_iff_id("CAMG"), on_camg},
    {os_iff_id("BODY"), on_body},
};

// ---- The delta frames -----------------------------------------------------

struct FrameList {
    kvIffAnimReader* reader;
    int64_t base; // file offset of the range the walk reads
    int32_t capacity;
    bool counting; // no DPAN count: every chunk must be a FORM
    bool failed;
};

// Appends one FORM to the reader's delta list, which grows from 64 entries to 128, 256 and so on.
// No delta is decoded here; os_iffanim_next_frame does that on demand.
int32_t on_frame_form(kvReader*, const kvIffChunk& chunk, void* user) {
    auto* list = static_cast<FrameList*>(user);
    kvIffAnimReader* a = list->reader;
    if (a->delta_count == list->capacity) {
        const int32_t capacity = list->capacity ? list->capacity * 2 : 64;
        auto* grown = static_cast<kvIffAnimDelta*>(os_alloc(int64_t(capacity) * sizeof(kvIffAnimDelta), 0));
        if (!grown) {
            list->failed = true;
            return KV_IFF_STOP;
        }
        // The first allocation has no old entries to copy. Later ones must copy before the old
        // list is freed.
        if (a->delta_count) std::memcpy(grown, a->deltas, size_t(a->delta_count) * sizeof(kvIffAnimDelta));
        os_free(a->deltas);
        a->deltas = grown;
        list->capacity = capacity;
    }
    // The walk counts offsets from the start of its range, so base is added to get a file
    // position. The stored range still includes the four-byte form type.
    a->deltas[a->delta_count++] = {list->base + chunk.offset, chunk.length};
    return KV_IFF_NEXT;
}

// Anything but a FORM among the frames: an error while counting them, else
// the end of the frames this reader can reach.
int32_t on_frame_other(kvReader*, const kvIffChunk&, void* user) {
    auto* list = static_cast<FrameList*>(user);
    // Without a DPAN count the number of frames comes from this list, so a foreign chunk makes
    // that count unreliable and the open fails. With a count, the FORMs found so far are kept.
    if (list->counting) list->failed = true;
    return KV_IFF_STOP;
}

const kvIffHandlerEntry kFrameChunks[] = {{os_iff_id("FORM"), on_frame_form}};

struct DeltaFrame {
    kvIffAnimReader* reader;
    // Stays null until a DLTA has been applied, which is how os_iffanim_next_frame recognises a
    // FORM without one.
    uint8_t* target;
    int32_t operation;
    int32_t interleave;
    bool anhd;
    bool failed;
};

int32_t on_anhd(kvReader* r, const kvIffChunk&, void* user) {
    auto* walk = static_cast<DeltaFrame*>(user);
    walk->anhd = true;
    walk->operation = os_reader_u8(r);
    if (walk->operation != kByteVerticalDelta) {
        walk->failed = true;
        return KV_IFF_STOP;
    }
    // One byte has been read already, so skipping 18 - 1 = 17 more lands on the interleave byte at
    // offset 18.
    os_reader_skip(r, kAnhdInterleaveAt - 1);
    walk->interleave = os_reader_u8(r);
    return KV_IFF_NEXT;
}

// Replaces just the pens the chunk carries; the others keep the colours of earlier frames. The
// half-bright pens are then derived again from the new base pens.
int32_t on_delta_cmap(kvReader* r, const kvIffChunk& chunk, void* user) {
    kvIffAnimReader* a = static_cast<DeltaFrame*>(user)->reader;
    read_cmap(r, chunk, a->palette);
    if (a->ehb) os_iffanim_apply_ehb(a->palette);
    return KV_IFF_NEXT;
}

int32_t on_dlta(kvReader* r, const kvIffChunk& chunk, void* user) {
    auto* walk = static_cast<DeltaFrame*>(user);
    kvIffAnimReader* a = walk->reader;
    // Operation and interleave come from ANHD, so a DLTA that precedes it cannot be interpreted.
    if (!walk->anhd) {
        walk->failed = true;
        return KV_IFF_STOP;
    }
    // The scratch buffer is kept between frames and replaced only when a larger DLTA arrives. The
    // old one is freed after the new allocation succeeds, so a failure leaves the reader
    // consistent.
    if (chunk.length > a->scratch_size) {
        auto* grown = static_cast<uint8_t*>(os_alloc(chunk.length, 0));
        if (!grown) {
            walk->failed = true;
            return KV_IFF_STOP;
        }
        os_free(a->scratch);
        a->scratch = grown;
        a->scratch_size = chunk.length;
    }
    // A cut-off file can deliver fewer bytes than asked for, so the decoder is bounded by the size
    // actually read.
    const int64_t size = os_reader_read(r, a->scratch, chunk.length);
    // Interleave 0 means a delta against the picture two frames back, hence the alternation: frame
    // 1 changes buffer 0 and frame 2 buffer 1, both holding frame 0, then frame 3 changes buffer
    // 0, which holds frame 1. Other values leave the index alone, so the next delta builds on this
    // same buffer.
    walk->target = a->delta_buffers[a->delta_index];
    if (walk->interleave == 0) a->delta_index ^= 1;
    const bool xor_mode = walk->interleave == 1;
    os_iffanim_apply_delta(a->scratch, size, walk->target, a->row_bytes, a->height, a->planes, xor_mode);
    return KV_IFF_STOP;
}

const kvIffHandlerEntry kDeltaChunks[] = {
    {os_iff_id("ANHD"), on_anhd},
    {os_iff_id("CMAP"), on_delta_cmap},
    {os_iff_id("DLTA"), on_dlta},
};

bool holds_form(kvReader* r, int64_t offset) {
    uint8_t id[4];
    return os_reader_read_at(r, offset, id, 4) && os_load_be32(id) == os_iff_id("FORM");
}

// One row of ByteRun1 data into row (n bytes); where the data ends.
const uint8_t* unpack_row(const uint8_t* s, const uint8_t* end, uint8_t* row, int32_t n) {
    int32_t filled = 0;
    while (filled < n && s < end) {
        // The control byte is signed: 0 to 127 copies c + 1 literal bytes, -1 to -127 repeats the
        // next byte 1 - c times, and -128 does nothing. For example, 0xFD is -3 and gives four
        // copies.
        const int32_t c = int8_t(*s++);
        if (c >= 0) {
            // The count is limited by the input, kept by the room in the row. The source advances
            // by count, so surplus literals are dropped: with 3 of 4 bytes filled and c = 2, one
            // byte is stored and three are consumed.
            const int64_t count = std::min<int64_t>(c + 1, end - s);
            const int64_t kept = std::min<int64_t>(count, n - filled);
            if (row) std::memcpy(row + filled, s, size_t(kept));
            filled += int32_t(kept);
            s += count;
        } else if (c != -128) {
            if (s == end) break;
            const uint8_t value = *s++;
            const int32_t kept = std::min(1 - c, n - filled);
            // A null row marks data to be discarded, such as a mask row; filled still advances so
            // that the row ends at the right place.
            if (row) std::memset(row + filled, value, size_t(kept));
            filled += kept;
        }
    }
    return s;
}

// The BODY's bytes, at most what its rows can use plus some slack.
uint8_t* read_body(kvReader* r, int64_t size, int32_t row_bytes, int32_t height, int32_t rows_per_line,
                   int64_t* got) {
    // Besides the raw rows, the bound allows one control byte per 64 data bytes and one per row.
    // For 320 by 200 in 5 planes without a mask that is 40000 + 625 + 1000 + 65536 = 107161 bytes,
    // however large the chunk claims to be.
    const int64_t need = int64_t(row_bytes) * height * rows_per_line;
    const int64_t wanted = std::min(size, need + need / 64 + int64_t(height) * rows_per_line + kBodySlack);
    // At least one byte is requested, so an empty BODY is not mistaken for a failed allocation.
    auto* data = static_cast<uint8_t*>(os_alloc(std::max<int64_t>(wanted, 1), 0));
    if (!data) return nullptr;
    *got = os_reader_read(r, data, wanted);
    return data;
}

} // namespace

bool os_iffanim_test(const uint8_t* head, int64_t size) {
    // The size test comes first because the form type is read from bytes 8 to 11.
    return size >= 12 && os_load_be32(head) == os_iff_id("FORM") && os_load_be32(head + 8) == os_iff_id("ANIM");
}

void os_iffanim_apply_ehb(uint32_t* palette) {
    // Halves each colour component into pens 32 to 63. The mask clears the bit that the shift
    // moves in from the neighbouring component: 0xFF8001 becomes 0x7FC000, then 0x7F4000. Pens 0
    // to 31 are not changed, so repeating the call is harmless.
    for (int32_t i = 0; i < kEhbPens; ++i)
        palette[kEhbPens + i] = (palette[i] >> 1) & 0x7F7F7F;
}

int32_t os_iffanim_read_body_raw(kvReader* r, uint8_t* planar, int64_t size, int32_t width, int32_t height,
                                 int32_t planes, int32_t masking) {
    const int32_t row_bytes = ((width + 15) >> 4) * 2;
    // With masking 1, each line carries one more row after its planes. It has to be consumed to
    // stay in step, but is not stored.
    const int32_t rows_per_line = planes + (masking == 1 ? 1 : 0);
    int64_t got = 0;
    uint8_t* data = read_body(r, size, row_bytes, height, rows_per_line, &got);
    if (!data) return 1;
    const int64_t plane_size = int64_t(row_bytes) * height;
    int64_t at = 0;
    for (int32_t y = 0; y < height && at < got; ++y)
        for (int32_t p = 0; p < rows_per_line && at < got; ++p) {
            const int64_t n = std::min<int64_t>(row_bytes, got - at);
            if (p < planes) std::memcpy(planar + p * plane_size + int64_t(y) * row_bytes, data + at, size_t(n));
            at += n;
        }
    os_free(data);
    return 1;
}

int32_t os_iffanim_read_body_byterun1(kvReader* r, uint8_t* planar, int64_t size, int32_t width,
                                      int32_t height, int32_t planes, int32_t masking) {
    const int32_t row_bytes = ((width + 15) >> 4) * 2;
    const int32_t rows_per_line = planes + (masking == 1 ? 1 : 0);
    int64_t got = 0;
    uint8_t* data = read_body(r, size, row_bytes, height, rows_per_line, &got);
    if (!data) return 1;
    const int64_t plane_size = int64_t(row_bytes) * height;
    const uint8_t* s = data;
    const uint8_t* end = data + got;
    // Each row is unpacked from where the previous one stopped. When the data runs out early, the
    // remaining rows keep what the buffer held.
    for (int32_t y = 0; y < height && s < end; ++y)
        for (int32_t p = 0; p < rows_per_line && s < end; ++p) {
            uint8_t* row = p < planes ? planar + p * plane_size + int64_t(y) * row_bytes : nullptr;
            s = unpack_row(s, end, row, row_bytes);
        }
    os_free(data);
    return 1;
}

// Patches target in place, so it must already hold the picture the delta was made against. Each
// plane has its own stream, which runs through the byte columns from left to right and down each
// column from the top.
void os_iffanim_apply_delta(const uint8_t* dlta, int64_t size, uint8_t* target, int32_t row_bytes,
                            int32_t height, int32_t planes, bool xor_mode) {
    const int64_t plane_size = int64_t(row_bytes) * height;
    const int32_t slots = std::min(planes, kDltaPlaneSlots);
    for (int32_t p = 0; p < slots; ++p) {
        if (int64_t(p) * 4 + 4 > size) break;
        const uint32_t offset = os_load_be32(dlta + p * 4);
        // An offset of 0 marks a plane without changes. One beyond the data is passed over in the
        // same way, and the other planes are still decoded.
        if (offset == 0 || offset >= size) continue;
        const uint8_t* s = dlta + offset;
        const uint8_t* end = dlta + size;
        uint8_t* plane = target + p * plane_size;
        for (int32_t column = 0; column < row_bytes && s < end; ++column) {
            uint8_t* dst = plane + column;
            // Each column starts with its number of operations; 0 leaves the column unchanged. The
            // bytes 02 03 82 AA BB mean two operations: skip 3 rows, then store AA in row 3 and BB
            // in row 4.
            int32_t ops = *s++;
            int64_t y = 0;
            while (ops-- > 0 && s < end) {
                const int32_t op = *s++;
                if (op & 0x80) {
                    const int64_t count = std::min<int64_t>(op & 0x7F, end - s);
                    // Bytes that fall below the last row are consumed but not written, so the
                    // following operations and columns are still read from the right place.
                    for (int64_t i = 0; i < count; ++i, ++y)
                        if (y < height) {
                            if (xor_mode)
                                dst[y * row_bytes] ^= s[i];
                            else
                                dst[y * row_bytes] = s[i];
                        }
                    s += count;
                } else if (op) {
                    y += op;
                } else {
                    // A zero byte introduces a run: a count and the value to repeat. If either is
                    // missing, moving s to the end also finishes the remaining columns of this
                    // plane.
                    if (end - s < 2) {
                        s = end;
                        break;
                    }
                    const int64_t count = s[0];
                    const uint8_t value = s[1];
                    s += 2;
                    // The run is cut at the bottom of the picture, while y still advances by the
                    // full count.
                    const int64_t kept = y < height ? std::min<int64_t>(count, height - y) : 0;
                    for (int64_t i = 0; i < kept; ++i) {
                        if (xor_mode)
                            dst[(y + i) * row_bytes] ^= value;
                        else
                            dst[(y + i) * row_bytes] = value;
                    }
                    y += count;
                }
            }
        }
    }
}

// Builds a reader positioned before frame 0, or returns null after releasing what was built. Later
// frames are read from the source on demand, so the data behind it must stay available until
// os_iffanim_close.
kvIffAnimReader* os_iffanim_open(const kvReader* source) {
    auto* a = static_cast<kvIffAnimReader*>(os_alloc(sizeof(kvIffAnimReader), 1));
    if (!a) return nullptr;
    a->source = *source;
    kvReader* r = &a->source;
    // This is what remains from the source's current position, so it equals the file size only if
    // the source stands at its start; the offsets below count from 0.
    const int64_t file_size = os_reader_remaining(r);
    uint8_t head[12];
    if (!os_reader_read_at(r, 0, head, sizeof head) || !os_iffanim_test(head, sizeof head) ||
        !holds_form(r, kFirstFormAt)) {
        os_iffanim_close(a);
        return nullptr;
    }

    // The first frame's chunks, up to and with its BODY.
    FirstFrame first{a, 0, false, false};
    os_reader_seek(r, kFirstChunksAt);
    {
        // The range runs to the end of the file instead of trusting the first FORM's size; the
        // walk ends at the BODY anyway.
        const kvReaderLimit whole = os_reader_limit(r, file_size - kFirstChunksAt);
        const kvIffFormat format = clamping_format(kFirstFrameChunks, int32_t(std::size(kFirstFrameChunks)), nullptr);
        const int32_t answer = os_iff_walk(r, format, &first);
        os_reader_unlimit(r, whole);
        if (answer != KV_IFF_STOP || !first.body || first.failed) {
            os_iffanim_close(a);
            return nullptr;
        }
    }

    // The second frame: after the first frame's FORM, or else right after
    // its BODY (a first FORM whose size covers the whole file).
    uint8_t size_bytes[4] = {};
    os_reader_read_at(r, kFirstFormSizeAt, size_bytes, 4);
    const int64_t first_size = os_load_be32(size_bytes);
    // The next FORM follows the size field, the data and a pad byte if the size is odd: a size of
    // 1001 gives 16 + 4 + 1001 + 1 = 1022.
    const int64_t candidate = kFirstFormSizeAt + 4 + first_size + (first_size & 1);
    if (candidate != file_size && holds_form(r, candidate))
        a->second_frame = candidate;
    else if (holds_form(r, first.body_end))
        a->second_frame = first.body_end;
    else {
        // A file without a second frame is refused as an animation.
        os_iffanim_close(a);
        return nullptr;
    }

    // The delta frames: every FORM from the second frame on.
    FrameList list{a, a->second_frame, 0, a->frames == 0, false};
    os_reader_seek(r, a->second_frame);
    {
        const kvReaderLimit whole = os_reader_limit(r, file_size - a->second_frame);
        const kvIffFormat format = clamping_format(kFrameChunks, int32_t(std::size(kFrameChunks)), on_frame_other);
        // The answer is not needed: running out of FORMs is the normal end, and errors are
        // recorded in list.failed.
        os_iff_walk(r, format, &list);
        os_reader_unlimit(r, whole);
    }
    if (list.failed || a->delta_count == 0) {
        os_iffanim_close(a);
        return nullptr;
    }
    // Frame 0 has no delta, so 9 deltas make 10 frames. A count from DPAN is kept even if it
    // differs from the list.
    if (a->frames == 0) a->frames = 1 + a->delta_count;
    os_reader_seek(r, 0);
    os_iffanim_rewind(a);
    return a;
}

// Also accepts a partly built reader, which is how the failure paths of os_iffanim_open use it.
void os_iffanim_close(kvIffAnimReader* reader) {
    if (!reader) return;
    os_free(reader->planar);
    os_free(reader->chunky);
    os_free(reader->delta_buffers[0]);
    os_free(reader->delta_buffers[1]);
    os_free(reader->deltas);
    os_free(reader->scratch);
    if (reader->file) os_file_close(reader->file);
    os_free(reader);
}

void os_iffanim_rewind(kvIffAnimReader* reader) {
    // Both buffers start as frame 0, because with interleave 0 the first two deltas each build on
    // it.
    if (reader->planar) {
        std::memcpy(reader->delta_buffers[0], reader->planar, size_t(reader->planar_size));
        std::memcpy(reader->delta_buffers[1], reader->planar, size_t(reader->planar_size));
    }
    // Frames after a replay must not keep colours of frames beyond them.
    std::memcpy(reader->palette, reader->first_palette, sizeof reader->palette);
    reader->delta_index = 0;
    reader->next_delta = 0;
    reader->position = 0;
}

// Decodes the next delta and returns the buffer it changed. The buffer belongs to the reader, and
// later deltas or a rewind overwrite it.
uint8_t* os_iffanim_next_frame(kvIffAnimReader* reader) {
    if (reader->next_delta >= reader->delta_count) return nullptr;
    // The index advances before decoding, so a delta that fails is not tried again until a rewind.
    const kvIffAnimDelta delta = reader->deltas[reader->next_delta++];
    kvReader* r = &reader->source;
    DeltaFrame walk{reader, nullptr, -1, 0, false, false};
    os_reader_seek(r, delta.offset);
    const kvReaderLimit whole = os_reader_limit(r, delta.length);
    // The limit is set before the form type is skipped, because the recorded length includes those
    // four bytes.
    os_reader_skip(r, kFormTypeBytes);
    const kvIffFormat format = clamping_format(kDeltaChunks, int32_t(std::size(kDeltaChunks)), nullptr);
    const int32_t answer = os_iff_walk(r, format, &walk);
    os_reader_unlimit(r, whole);
    os_reader_seek(r, 0);
    if (answer != KV_IFF_STOP || walk.failed || !walk.target) return nullptr;
    ++reader->deltas_applied;
    return walk.target;
}

const uint8_t* os_iffanim_frame_planes(kvIffAnimReader* reader, int32_t n) {
    if (n < 0 || n >= reader->frames) return nullptr;
    // The position is the number of the frame expected next. Going forward costs one delta per
    // frame, but asking for the same frame again means a rewind and a replay from the start.
    if (reader->position == reader->frames || n < reader->position) os_iffanim_rewind(reader);
    // Step to the frame before n: frame 0 costs nothing, every later one a
    // delta.
    for (; reader->position < n; ++reader->position)
        if (reader->position != 0 && !os_iffanim_next_frame(reader)) {
            // A failed step leaves the buffers between two frames, so the reader goes back to a
            // known state.
            os_iffanim_rewind(reader);
            return nullptr;
        }
    // From position 0, asking for frame 3 applies two deltas in the loop and the third below,
    // leaving position at 4.
    ++reader->position;
    if (n == 0) {
        std::memcpy(reader->palette, reader->first_palette, sizeof reader->palette);
        return reader->planar;
    }
    const uint8_t* planes = os_iffanim_next_frame(reader);
    // The rewind also takes back the increment of position, so the next request starts again from
    // frame 0.
    if (!planes) os_iffanim_rewind(reader);
    return planes;
}
