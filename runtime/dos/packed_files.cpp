// Packing and unpacking of packed files through zlib, in fixed blocks so a
// file of any size needs the same small amount of memory.
#include "runtime/dos/packed_files.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_reader.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"

#include <cstring>
#include <zlib.h>

namespace {

// zlib's results as error codes.
int32_t zlib_code(int result) {
    switch (result) {
    case Z_VERSION_ERROR: return KV_ERR_ZLIB_VERSION;
    case Z_BUF_ERROR: return KV_ERR_UNKNOWN_ERROR;
    case Z_MEM_ERROR: return KV_ERR_OUT_OF_MEMORY;
    case Z_DATA_ERROR: return KV_ERR_ZLIB_DATA;
    case Z_STREAM_ERROR: return KV_ERR_ZLIB_STREAM;
    case Z_ERRNO: return KV_ERR_ZLIB_IO;
    default: return KV_ERR_UNKNOWN_ERROR;
    }
}

// The two work blocks and the open files; released on every path.
struct PackWork {
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    kvFileHandle* source = nullptr;
    kvFileHandle* destination = nullptr;
    ~PackWork() {
        if (destination) os_file_close(destination);
        if (source) os_file_close(source);
        os_free(out);
        os_free(in);
    }
    bool allocate() {
        in = static_cast<uint8_t*>(os_alloc(KV_PACK_BLOCK_SIZE, 0));
        out = static_cast<uint8_t*>(os_alloc(KV_PACK_BLOCK_SIZE, 0));
        return in && out;
    }
};

uint32_t current_length(kvFileHandle* file) {
    return static_cast<uint32_t>(os_file_seek(file, 0, KV_SEEK_CURRENT));
}

// Closes the destination (after its buffer was flushed); 1005 when that
// fails, so a full disk does not pass for a finished file.
int32_t close_destination(PackWork* work) {
    kvFileHandle* destination = work->destination;
    work->destination = nullptr;
    return os_file_close(destination) ? 0 : KV_ERR_WRITE_INCOMPLETE;
}

} // namespace

int32_t dos_pack_file(const uint8_t magic[4], const char* source, const char* destination,
                      uint32_t* size_out) {
    if (size_out) *size_out = 0;
    PackWork work;
    if (!work.allocate()) return KV_ERR_OUT_OF_MEMORY;
    if (!(work.source = os_file_open(source, KV_FILE_MODE_READ))) {
        rt_set_error_text(source);
        return KV_ERR_READ_FILE;
    }
    if (!(work.destination = os_file_open(destination, KV_FILE_MODE_NEW))) {
        rt_set_error_text(destination);
        return KV_ERR_WRITE_FILE;
    }
    static const uint8_t zero[4] = {0, 0, 0, 0};
    if (os_file_write_buffered(work.destination, magic, 4) != 4 ||
        os_file_write_buffered(work.destination, zero, 4) != 4)
        return KV_ERR_WRITE_INCOMPLETE;

    z_stream stream;
    memset(&stream, 0, sizeof stream);
    int result = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    if (result != Z_OK) return zlib_code(result);
    int flush;
    do {
        int64_t got = os_file_read_buffered(work.source, work.in, KV_PACK_BLOCK_SIZE);
        if (got < 0) got = 0;
        bool at_end = os_file_eof(work.source) != 0;
        if (got < KV_PACK_BLOCK_SIZE && !at_end) {
            deflateEnd(&stream);
            return KV_ERR_READ_INCOMPLETE;
        }
        flush = at_end ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = work.in;
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = work.out;
            stream.avail_out = KV_PACK_BLOCK_SIZE;
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                return zlib_code(result);
            }
            int64_t produced = KV_PACK_BLOCK_SIZE - stream.avail_out;
            if (produced > 0 &&
                os_file_write_buffered(work.destination, work.out, produced) != produced) {
                deflateEnd(&stream);
                return KV_ERR_WRITE_INCOMPLETE;
            }
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    if (!os_file_flush(work.destination)) return KV_ERR_WRITE_INCOMPLETE;
    if (size_out) *size_out = current_length(work.destination);
    return close_destination(&work);
}

namespace {

// An unpacking in progress. Each block that inflate produces is checked
// against the watch's limits and written to the destination before a reader
// (next_unpacked) gets its bytes, so the destination grows as the data is
// read, and a limit stops inflate before it produces more.
struct Inflater {
    PackWork work;
    z_stream stream{};
    bool inflating = false;   // inflateInit succeeded
    bool stream_end = false;  // inflate met the end of the zlib stream
    bool input_done = false;  // the source has nothing more
    bool output_full = false; // the last inflate filled the block: it may have more
    const uint8_t* pending = nullptr;
    int64_t pending_length = 0;
    int64_t written = 0;
    int32_t error = 0;
    const kvUnpackWatch* watch = nullptr;
    // Free bytes of the destination's file system as last asked, less what
    // was written since, and the share that must stay free.
    int64_t free_bytes = -1;
    int64_t keep_free = 0;
    int64_t written_at_query = 0;

    ~Inflater() {
        if (inflating) inflateEnd(&stream);
    }
};

// Asks the file system how much is free, now and then: a full disk must
// not be found by a failed write of the last block only.
constexpr int64_t kSpaceQueryBytes = int64_t(16) << 20;

void query_space(Inflater* z, const char* destination) {
    int64_t free_bytes = 0, used_bytes = 0;
    if (os_file_volume_info(destination, &free_bytes, &used_bytes) != 0 ||
        free_bytes + used_bytes <= 0) {
        z->free_bytes = -1; // unknown: only the size limit applies
        return;
    }
    z->free_bytes = free_bytes;
    z->keep_free = (free_bytes + used_bytes) / 100 * KV_UNPACK_KEEP_FREE_PERCENT;
    z->written_at_query = z->written;
}

// Whether a block of length bytes may still be written.
bool within_limits(Inflater* z, int64_t length, const char* destination) {
    const kvUnpackWatch* w = z->watch;
    if (!w) return true;
    if (w->max_size > 0 && z->written + length > w->max_size) return false;
    if (!w->keep_free_space) return true;
    if (z->free_bytes < 0 || z->written - z->written_at_query >= kSpaceQueryBytes)
        query_space(z, destination);
    if (z->free_bytes < 0) return true;
    const int64_t left = z->free_bytes - (z->written - z->written_at_query) - length;
    return left >= z->keep_free;
}

// Inflates the next block and writes it; false at the end of the stream or
// of the input, or on a failure (then z->error is set).
bool produce(Inflater* z, const char* destination) {
    while (!z->error && !z->stream_end) {
        if (z->stream.avail_in == 0 && !z->output_full) {
            if (z->input_done) return false;
            int64_t got = os_file_read_buffered(z->work.source, z->work.in, KV_PACK_BLOCK_SIZE);
            if (got < 0) got = 0;
            if (got < KV_PACK_BLOCK_SIZE && !os_file_eof(z->work.source)) {
                z->error = KV_ERR_READ_INCOMPLETE;
                return false;
            }
            if (got == 0) {
                z->input_done = true;
                return false;
            }
            z->stream.next_in = z->work.in;
            z->stream.avail_in = static_cast<uInt>(got);
        }
        z->stream.next_out = z->work.out;
        z->stream.avail_out = KV_PACK_BLOCK_SIZE;
        int result = inflate(&z->stream, Z_NO_FLUSH);
        // A stream that needs a preset dictionary cannot be unpacked here.
        if (result == Z_NEED_DICT) result = Z_DATA_ERROR;
        if (result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR) {
            z->error = zlib_code(result);
            return false;
        }
        if (result == Z_STREAM_END) z->stream_end = true;
        z->output_full = z->stream.avail_out == 0;
        const int64_t produced = KV_PACK_BLOCK_SIZE - z->stream.avail_out;
        if (produced == 0) continue;
        // An unpacking that passes its limits ends as a full disk would.
        if (!within_limits(z, produced, destination) ||
            os_file_write_buffered(z->work.destination, z->work.out, produced) != produced) {
            z->error = KV_ERR_WRITE_INCOMPLETE;
            return false;
        }
        z->written += produced;
        z->pending = z->work.out;
        z->pending_length = produced;
        return true;
    }
    return false;
}

struct Unpacked {
    Inflater* z;
    const char* destination;
};

// The reader's source: the unpacked blocks in order.
const uint8_t* next_unpacked(void* data, int64_t* length) {
    auto* pull = static_cast<Unpacked*>(data);
    Inflater* z = pull->z;
    *length = 0;
    if (z->pending_length == 0 && !produce(z, pull->destination)) return nullptr;
    *length = z->pending_length;
    z->pending_length = 0;
    return z->pending;
}

} // namespace

int32_t dos_unpack_file(const uint8_t magic[4], const char* source, const char* destination,
                        int64_t start_offset, uint32_t* size_out, const kvUnpackWatch* watch) {
    Inflater z;
    z.watch = watch;
    if (!z.work.allocate()) return KV_ERR_OUT_OF_MEMORY;
    if (!(z.work.source = os_file_open(source, KV_FILE_MODE_READ))) {
        rt_set_error_text(source);
        return KV_ERR_READ_FILE;
    }
    os_file_seek(z.work.source, start_offset, KV_SEEK_START);
    uint8_t head[4];
    if (os_file_read_buffered(z.work.source, head, 4) != 4 || memcmp(head, magic, 4) != 0)
        return KV_ERR_UNKNOWN_COMPRESSION;
    // The four bytes after the magic are not tested.
    if (os_file_read_buffered(z.work.source, head, 4) != 4) return KV_ERR_ZLIB_DATA;
    if (!(z.work.destination = os_file_open(destination, KV_FILE_MODE_NEW))) {
        rt_set_error_text(destination);
        return KV_ERR_WRITE_FILE;
    }
    int result = inflateInit(&z.stream);
    if (result != Z_OK) return zlib_code(result);
    z.inflating = true;
    Unpacked pull{&z, destination};
    if (watch && watch->scan) {
        kvReader reader;
        os_reader_from_stream(&reader, next_unpacked, &pull);
        const int32_t code = watch->scan(&reader, watch->scan_data);
        // A failure of the unpacking itself, or a source that ended inside
        // the zlib stream, is why the reader ran dry.
        if (z.error) return z.error;
        if (code && z.input_done && !z.stream_end) return KV_ERR_ZLIB_DATA;
        if (code) return code;
    }
    // The rest is unpacked without being read.
    z.pending_length = 0;
    while (produce(&z, destination))
        z.pending_length = 0;
    if (z.error) return z.error;
    if (!z.stream_end) return KV_ERR_ZLIB_DATA;
    if (!os_file_flush(z.work.destination)) return KV_ERR_WRITE_INCOMPLETE;
    if (size_out) *size_out = current_length(z.work.destination);
    return close_destination(&z.work);
}

// CompressFile and DecompressFile refuse to write over their own source,
// whatever name (a link, a hard link) the destination gives it.
static bool same_file(const char* source, const char* destination) {
    kvLock a = os_file_lock(source, KV_LOCK_SHARED);
    kvLock b = a ? os_file_lock(destination, KV_LOCK_SHARED) : nullptr;
    const bool same = os_file_same_lock(a, b) != 0;
    os_file_unlock(b);
    os_file_unlock(a);
    return same;
}

static int packed_file_command(kvState* L, bool pack) {
    rt_check_arg_count(L, 2, 2);
    const char* source = arg_check_string(L, 1, nullptr);
    const char* destination = arg_check_string(L, 2, nullptr);
    if (same_file(source, destination)) return KV_ERR_WRONG_USAGE;
    uint32_t size = 0;
    int32_t error = pack ? dos_pack_file(KV_PACKED_FILE_MAGIC, source, destination, &size)
                         : dos_unpack_file(KV_PACKED_FILE_MAGIC, source, destination, 0, &size);
    if (error) return error;
    vm_push_number(L, size);
    return 1;
}

int dos_compress_file(kvState* L) {
    return packed_file_command(L, true);
}
int dos_decompress_file(kvState* L) {
    return packed_file_command(L, false);
}
