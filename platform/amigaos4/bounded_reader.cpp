// The bounded reader over file-layer handles, host files, memory blocks and
// streams (os_reader.h).
#include "platform/amigaos4/os_reader.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/host/host_fs.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes read and dropped at a time when a stream skips forward.
constexpr int64_t kSkipPiece = 4096;

// Wipes the whole record, so it must run before a constructor fills in its own fields. The -1
// matches no real offset, which makes the first host-file read seek unless a known position is
// stored afterwards.
void start(kvReader* r, int32_t source) {
    *r = kvReader{};
    r->source = source;
    r->source_at = -1;
}

// Reads n bytes at the position from the source (n never passes the end of
// the range); how many arrived.
int64_t source_read(kvReader* r, void* out, int64_t n) {
    // The reader's position is left unchanged here; callers add the returned count themselves.
    if (n <= 0) return 0;
    const int64_t at = r->base + r->position;
    switch (r->source) {
    case KV_READER_MEMORY: std::memcpy(out, r->memory + at, size_t(n)); return n;
    case KV_READER_FILE: {
        // Someone else may have moved the shared handle since the last read, so its position is
        // compared each time. It is checked again after the seek because a failed seek would
        // deliver bytes from the wrong place.
        if (r->file->position != at) {
            os_file_seek(r->file, at, KV_SEEK_START);
            if (r->file->position != at) return 0;
        }
        const int64_t got = os_file_read_buffered(r->file, out, n);
        return got > 0 ? got : 0;
    }
    case KV_READER_HOST_FILE: {
        // The host file's position is remembered instead of asked for. Code that moves the file
        // behind the reader's back would therefore go unnoticed.
        if (r->source_at != at) {
            r->source_at = host_file_seek(r->host, at, 0);
            if (r->source_at != at) return 0;
        }
        const int64_t got = std::max<int64_t>(host_file_fread(r->host, out, n), 0);
        r->source_at += got;
        return got;
    }
    case KV_READER_STREAM: {
        auto* bytes = static_cast<uint8_t*>(out);
        int64_t total = 0;
        while (total < n) {
            if (r->block_left == 0) {
                int64_t length = 0;
                // The returned block is kept by pointer and used across later reads, so it must
                // stay valid until the next call. A null block or a length of zero or less means
                // the end.
                r->block = r->next(r->next_data, &length);
                if (!r->block || length <= 0) {
                    // The stream has ended: its range ends here too.
                    r->block_left = 0;
                    // The position has not moved yet, so the bytes of this call are added: at
                    // position 100 with 20 copied, the end becomes 120.
                    r->end = r->position + total;
                    break;
                }
                r->block_left = length;
            }
            // A read may span blocks. For 8 bytes with 3 left in the block, 3 are taken, then 5
            // from the next one.
            const int64_t take = std::min(n - total, r->block_left);
            std::memcpy(bytes + total, r->block, size_t(take));
            r->block += take;
            r->block_left -= take;
            total += take;
        }
        return total;
    }
    default: return 0;
    }
}

// The bytes 12 34 (hex) give 0x1234 with big_endian and 0x3412 without. Counts other than 1 to 4
// are decoded as 8 bytes, so p must hold that many.
uint64_t decode(const uint8_t* p, int bytes, bool big_endian) {
    switch (bytes) {
    case 1: return p[0];
    case 2: return big_endian ? os_load_be16(p) : os_load_le16(p);
    case 3: return big_endian ? os_load_be24(p) : uint32_t(p[0] | p[1] << 8 | p[2] << 16);
    case 4: return big_endian ? os_load_be32(p) : os_load_le32(p);
    default: return big_endian ? os_load_be64(p) : os_load_le64(p);
    }
}

// The 1- to 8-byte number at the position, most significant byte first or
// last; zero when the range ends inside it.
uint64_t number(kvReader* r, int bytes, bool big_endian) {
    // The shortcut needs the whole number inside both the current block and the range. A number
    // split between blocks is gathered in a small buffer further down.
    if (r->source == KV_READER_STREAM && r->block_left >= bytes && r->end - r->position >= bytes) {
        // Straight from the stream's block.
        const uint64_t value = decode(r->block, bytes, big_endian);
        r->block += bytes;
        r->block_left -= bytes;
        r->position += bytes;
        return value;
    }
    if (r->source == KV_READER_MEMORY && r->end - r->position >= bytes) {
        const uint64_t value = decode(r->memory + r->base + r->position, bytes, big_endian);
        r->position += bytes;
        return value;
    }
    uint8_t b[8] = {};
    // A cut-off number still uses up the bytes that were there and sets eof. Since zero is also a
    // valid number, callers must look at eof to tell them apart.
    if (!os_reader_bytes(r, b, bytes)) return 0;
    return decode(b, bytes, big_endian);
}

} // namespace

void os_reader_from_file(kvReader* r, kvFileHandle* file, int64_t length) {
    start(r, KV_READER_FILE);
    r->file = file;
    // The range starts where the handle stands now, and later positions count from there.
    r->base = file->position;
    if (length < 0) {
        int64_t size = file->size;
        // A negative size means unknown, so it is measured by seeking to the end and back. At
        // position 200 of a 1000-byte file, the range becomes 800 bytes.
        if (size < 0) {
            os_file_seek(file, 0, KV_SEEK_END);
            size = file->position;
            os_file_seek(file, r->base, KV_SEEK_START);
        }
        length = std::max<int64_t>(size - r->base, 0);
    }
    r->end = length;
}

void os_reader_from_host_file(kvReader* r, hostFile* file, int64_t length) {
    start(r, KV_READER_HOST_FILE);
    r->host = file;
    r->base = std::max<int64_t>(host_file_tell(file), 0);
    r->source_at = r->base;
    if (length < 0) {
        const int64_t size = host_file_seek(file, 0, 2);
        // Stores where the seek back really ended. If it failed, the value differs from the wanted
        // offset and the next read seeks again.
        r->source_at = host_file_seek(file, r->base, 0);
        length = std::max<int64_t>(size - r->base, 0);
    }
    r->end = length;
}

void os_reader_from_memory(kvReader* r, const void* data, int64_t length) {
    start(r, KV_READER_MEMORY);
    r->memory = static_cast<const uint8_t*>(data);
    // The memory is borrowed, not copied, and must outlive the reader. A null pointer or negative
    // length gives an empty range.
    r->end = data ? std::max<int64_t>(length, 0) : 0;
}

void os_reader_from_stream(kvReader* r, kvReaderNext next, void* data, int64_t length) {
    start(r, KV_READER_STREAM);
    r->next = next;
    r->next_data = data;
    // Without a length the end is unknown, so the largest value stands in until the stream runs
    // dry and source_read lowers it. Until then the remaining count is only an upper bound.
    r->end = length < 0 ? INT64_MAX : length;
}

int64_t os_reader_read(kvReader* r, void* out, int64_t length) {
    if (length <= 0) return 0;
    const int64_t wanted = std::min(length, os_reader_remaining(r));
    const int64_t got = source_read(r, out, wanted);
    r->position += got;
    // Only asking for too much sets eof. With 10 bytes left, reading 10 leaves it clear, while
    // reading 12 returns 10 and sets it.
    if (got < length) r->eof = true;
    return got;
}

// On failure the bytes that did arrive are in the buffer and the position has moved past them. A
// length of zero or less succeeds.
bool os_reader_bytes(kvReader* r, void* out, int64_t length) {
    return os_reader_read(r, out, length) == std::max<int64_t>(length, 0);
}

uint8_t os_reader_u8(kvReader* r) {
    // Serves a byte from the current block without a call. An empty block goes through number(),
    // which fetches the next one.
    if (r->source == KV_READER_STREAM && r->block_left > 0 && r->position < r->end) {
        --r->block_left;
        ++r->position;
        return *r->block++;
    }
    if (r->source == KV_READER_MEMORY) {
        if (r->position >= r->end) {
            r->eof = true;
            return 0;
        }
        return r->memory[r->base + r->position++];
    }
    return uint8_t(number(r, 1, true));
}
uint16_t os_reader_be16(kvReader* r) {
    return uint16_t(number(r, 2, true));
}
uint32_t os_reader_be24(kvReader* r) {
    return uint32_t(number(r, 3, true));
}
uint32_t os_reader_be32(kvReader* r) {
    return uint32_t(number(r, 4, true));
}
uint64_t os_reader_be64(kvReader* r) {
    return number(r, 8, true);
}
uint16_t os_reader_le16(kvReader* r) {
    return uint16_t(number(r, 2, false));
}
uint32_t os_reader_le32(kvReader* r) {
    return uint32_t(number(r, 4, false));
}
uint64_t os_reader_le64(kvReader* r) {
    return number(r, 8, false);
}

size_t os_reader_text(kvReader* r, char* out, size_t size) {
    size_t kept = 0;
    for (;;) {
        const uint8_t c = os_reader_u8(r);
        if (r->eof || c == 0) break;
        // Text that does not fit is read and dropped, so the position still ends up behind the
        // terminator. With a size of 4, "hello" is kept as "hel" and 3 is returned.
        if (kept + 1 < size) out[kept++] = char(c);
    }
    if (size) out[kept] = 0;
    return kept;
}

bool os_reader_skip(kvReader* r, int64_t count) {
    if (count <= 0) return !r->eof;
    const int64_t room = os_reader_remaining(r);
    const int64_t step = std::min(count, room);
    // A stream can move forward only by reading, while the other sources just change the position
    // and seek at their next read.
    if (r->source == KV_READER_STREAM) {
        uint8_t drop[kSkipPiece];
        int64_t left = step;
        while (left > 0) {
            const int64_t got = source_read(r, drop, std::min(left, kSkipPiece));
            if (got <= 0) break;
            r->position += got;
            left -= got;
        }
        if (left > 0) r->eof = true;
    } else {
        r->position += step;
    }
    // Skipping too far stops at the end and fails: with 5 bytes left, a skip of 8 moves 5 and sets
    // eof.
    if (count > room) r->eof = true;
    return !r->eof;
}

bool os_reader_seek(kvReader* r, int64_t position) {
    if (r->source == KV_READER_STREAM) {
        // Bytes of a stream that were already consumed are gone, so going back is refused and the
        // position stays.
        if (position < r->position) return false;
        return os_reader_skip(r, position - r->position);
    }
    // The end itself is a valid target. Outside the range the reader is parked at the end with eof
    // set; a successful seek does not clear an earlier eof.
    if (position < 0 || position > r->end) {
        r->position = r->end;
        r->eof = true;
        return false;
    }
    r->position = position;
    return true;
}

bool os_reader_read_at(kvReader* r, int64_t offset, void* out, int64_t length) {
    if (r->source == KV_READER_STREAM || !os_reader_within(r, offset, length)) return false;
    const int64_t here = r->position;
    // Position and eof come out unchanged, even on a short read. The file's own position does
    // move, which the next source_read notices and corrects.
    r->position = offset;
    const int64_t got = source_read(r, out, length);
    r->position = here;
    return got == length;
}

int64_t os_reader_position(const kvReader* r) {
    return r->position;
}

int64_t os_reader_remaining(const kvReader* r) {
    return r->position < r->end ? r->end - r->position : 0;
}

bool os_reader_can_hold(const kvReader* r, int64_t count, int64_t min_size) {
    if (count <= 0) return true;
    if (min_size <= 0) return true;
    // Dividing avoids the overflow that count * min_size could cause. With 100 bytes left and
    // items of at least 12, 8 can fit and 9 cannot.
    return count <= os_reader_remaining(r) / min_size;
}

bool os_reader_within(const kvReader* r, int64_t offset, int64_t length) {
    // The length is compared with what lies behind the offset, because offset + length could
    // overflow. An empty piece exactly at the end is within.
    return offset >= 0 && length >= 0 && offset <= r->end && length <= r->end - offset;
}

kvReaderLimit os_reader_limit(kvReader* r, int64_t length) {
    const kvReaderLimit outer{r->base, r->end, r->eof};
    // Has to be computed before base, position and end change below. A longer limit than what
    // remains is cut to the remainder.
    const int64_t kept = std::clamp<int64_t>(length, 0, os_reader_remaining(r));
    // Positions inside the limit count from zero, except for streams, which keep counting. Base
    // 100, position 20 and length 30 give base 120, position 0 and end 30.
    if (r->source != KV_READER_STREAM) r->base += r->position;
    r->end = r->source == KV_READER_STREAM ? r->position + kept : kept;
    if (r->source != KV_READER_STREAM) r->position = 0;
    return outer;
}

void os_reader_unlimit(kvReader* r, const kvReaderLimit& outer) {
    if (r->source == KV_READER_STREAM) {
        // A stream cannot jump: what the limited code left unread is read
        // now, and a stream that runs dry doing so ends the outer range too.
        r->eof = false;
        os_reader_skip(r, os_reader_remaining(r));
        r->end = outer.end;
        r->eof = outer.eof || r->eof;
        return;
    }
    // Lands just behind the limited part, however much of it was read: 120 + 30 - 100 = 50. It
    // must run before base and end are restored.
    r->position = r->base + r->end - outer.base;
    r->base = outer.base;
    r->end = outer.end;
    // Running past the limited part does not count against the outer range, whose own eof state
    // comes back.
    r->eof = outer.eof;
}
