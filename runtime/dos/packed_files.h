// Packed files: four magic bytes, four zero bytes and one zlib stream.
// CompressFile and DecompressFile pack and unpack them; the applet reader
// unpacks "KVZ" applets with the same unpacker.
#pragma once

#include <cstdint>

struct kvState;

constexpr uint8_t KV_PACKED_FILE_MAGIC[4] = {'K', 'V', 'P', 'K'};
constexpr uint8_t KV_PACKED_APPLET_MAGIC[4] = {'K', 'V', 'Z', 0};
// Both directions stream through blocks of this size.
constexpr int32_t KV_PACK_BLOCK_SIZE = 16384;

// Packs source into a new destination; *size_out the packed length.
int32_t dos_pack_file(const uint8_t magic[4], const char* source, const char* destination,
                      uint32_t* size_out);
// What an unpacking of an applet adds to a plain one: a reader of the
// unpacked bytes as they stream out (scan returns 0 to let the rest be
// unpacked unread, or the code that stops the unpacking at once), and the
// limits of the unpacked size. Passing a limit gives 1005, as a full disk
// does.
struct kvReader;
struct kvUnpackWatch {
    int32_t (*scan)(kvReader* unpacked, void* data) = nullptr;
    void* scan_data = nullptr;
    int64_t max_size = 0;         // bytes; 0: no limit
    bool keep_free_space = false; // leave KV_UNPACK_KEEP_FREE_PERCENT of the file system free
};
constexpr int64_t KV_UNPACK_KEEP_FREE_PERCENT = 5;

// Unpacks the packed data at start_offset of source into a new destination;
// *size_out (when given) the unpacked length. A destination written in part
// stays on disk after a failure.
int32_t dos_unpack_file(const uint8_t magic[4], const char* source, const char* destination,
                        int64_t start_offset, uint32_t* size_out,
                        const kvUnpackWatch* watch = nullptr);

// The commands as the dos library registers them.
int dos_compress_file(kvState* L);   // CompressFile(source, destination)
int dos_decompress_file(kvState* L); // DecompressFile(source, destination)
