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
// Unpacks the packed data at start_offset of source into a new destination;
// *size_out (when given) the unpacked length.
int32_t dos_unpack_file(const uint8_t magic[4], const char* source, const char* destination,
                        int64_t start_offset, uint32_t* size_out);

// The commands as the dos library registers them.
int dos_compress_file(kvState* L);   // CompressFile(source, destination)
int dos_decompress_file(kvState* L); // DecompressFile(source, destination)
