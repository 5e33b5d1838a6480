// Packed files ("KVPK"): any bytes through the unpacker as DecompressFile
// drives it. What unpacks must be as long as the unpacker says, and must
// pack and unpack again to the same bytes.
#include "tests/fuzz/fuzz_harness.h"

#include "runtime/dos/packed_files.h"

#include <random>

int32_t kv_fuzz_packed_file(const uint8_t* data, size_t size) {
    const std::string packed = kv_fuzz_write("packed.kvpk", data, size);
    const std::string unpacked = kv_fuzz_path("packed.out");
    uint32_t length = 0;
    const int32_t code = dos_unpack_file(KV_PACKED_FILE_MAGIC, packed.c_str(), unpacked.c_str(), 0,
                                         &length);
    if (code == 0) {
        const std::string bytes = kv_fuzz_read(unpacked);
        if (bytes.size() != length) kv_fuzz_fail("packed_file", "the unpacked size is not the file's");
        const std::string again = kv_fuzz_path("packed.again");
        uint32_t packed_length = 0;
        if (dos_pack_file(KV_PACKED_FILE_MAGIC, unpacked.c_str(), again.c_str(), &packed_length))
            kv_fuzz_fail("packed_file", "unpacked bytes do not pack");
        if (dos_unpack_file(KV_PACKED_FILE_MAGIC, again.c_str(), unpacked.c_str(), 0, &length) ||
            kv_fuzz_read(unpacked) != bytes)
            kv_fuzz_fail("packed_file", "packing and unpacking again changed the bytes");
    }
    return code;
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_packed_file_seeds(kvFuzzSeeds* out) {
    std::mt19937 random(31);
    std::string noise(3000, 0);
    for (char& c : noise)
        c = char(random());
    std::string runs;
    for (int i = 0; i < 40000; ++i)
        runs += char('a' + i / 5000);
    const std::pair<const char*, std::string> sources[] = {
        {"empty", ""},
        {"text", "Packed files hold one zlib stream after eight bytes.\n"},
        {"noise", noise},
        {"runs", runs}, // more than two blocks of output from one block of input
    };
    const std::string source = kv_fuzz_path("seed-source");
    const std::string packed = kv_fuzz_path("seed-packed");
    for (const auto& [name, bytes] : sources) {
        kv_fuzz_write("seed-source", bytes.data(), bytes.size());
        uint32_t size = 0;
        if (dos_pack_file(KV_PACKED_FILE_MAGIC, source.c_str(), packed.c_str(), &size))
            kv_fuzz_fail("packed_file", "a seed does not pack");
        out->emplace_back(std::string(name) + ".kvpk", kv_fuzz_read(packed));
    }
    // Data after the stream, and other bytes in the skipped field.
    std::string tail = out->at(1).second + "trailing bytes";
    tail[5] = 'x';
    out->emplace_back("trailing.kvpk", tail);
}
