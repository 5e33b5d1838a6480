// Packing and unpacking of packed files through zlib, in fixed blocks so a
// file of any size needs the same small amount of memory.
#include "runtime/dos/packed_files.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_file.h"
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

int32_t dos_unpack_file(const uint8_t magic[4], const char* source, const char* destination,
                        int64_t start_offset, uint32_t* size_out) {
    PackWork work;
    if (!work.allocate()) return KV_ERR_OUT_OF_MEMORY;
    if (!(work.source = os_file_open(source, KV_FILE_MODE_READ))) {
        rt_set_error_text(source);
        return KV_ERR_READ_FILE;
    }
    os_file_seek(work.source, start_offset, KV_SEEK_START);
    uint8_t head[4];
    if (os_file_read_buffered(work.source, head, 4) != 4 || memcmp(head, magic, 4) != 0)
        return KV_ERR_UNKNOWN_COMPRESSION;
    // The four bytes after the magic are not tested.
    if (os_file_read_buffered(work.source, head, 4) != 4) return KV_ERR_ZLIB_DATA;
    if (!(work.destination = os_file_open(destination, KV_FILE_MODE_NEW))) {
        rt_set_error_text(destination);
        return KV_ERR_WRITE_FILE;
    }
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    int result = inflateInit(&stream);
    if (result != Z_OK) return zlib_code(result);
    bool stream_end = false;
    while (!stream_end) {
        int64_t got = os_file_read_buffered(work.source, work.in, KV_PACK_BLOCK_SIZE);
        if (got < 0) got = 0;
        if (got < KV_PACK_BLOCK_SIZE && !os_file_eof(work.source)) {
            inflateEnd(&stream);
            return KV_ERR_READ_INCOMPLETE;
        }
        if (got == 0) break;
        stream.next_in = work.in;
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = work.out;
            stream.avail_out = KV_PACK_BLOCK_SIZE;
            result = inflate(&stream, Z_NO_FLUSH);
            // A stream that needs a preset dictionary cannot be unpacked here.
            if (result == Z_NEED_DICT) result = Z_DATA_ERROR;
            if (result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR) {
                inflateEnd(&stream);
                return zlib_code(result);
            }
            int64_t produced = KV_PACK_BLOCK_SIZE - stream.avail_out;
            if (produced > 0 &&
                os_file_write_buffered(work.destination, work.out, produced) != produced) {
                inflateEnd(&stream);
                return KV_ERR_WRITE_INCOMPLETE;
            }
            if (result == Z_STREAM_END) stream_end = true;
        } while (!stream_end && stream.avail_out == 0);
    }
    inflateEnd(&stream);
    if (!stream_end) return KV_ERR_ZLIB_DATA;
    if (!os_file_flush(work.destination)) return KV_ERR_WRITE_INCOMPLETE;
    if (size_out) *size_out = current_length(work.destination);
    return close_destination(&work);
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
