// Packed files: CompressFile output read back by an independent zlib
// (Python's), and the unpacker's errors.
#include "runtime_fixture.h"

#include "runtime/commands.h"
#include "runtime/dos/packed_files.h"

#include <zlib.h>

namespace {

// Packs generated data and unpacks it again, first through the script commands and then through
// dos_pack_file and dos_unpack_file directly. A packed file is a header of eight bytes, a magic of
// four and four more, followed by a zlib stream. Python reads that stream as well, so an error
// made alike in packing and unpacking cannot hide. The broken inputs are made by changing a good
// packed file, apart from one stream that Python writes.
std::vector<uint8_t> pattern_bytes(size_t n) {
    std::vector<uint8_t> data(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // The generator starts from a fixed value, so each run tests the same data. Every third
        // byte comes from its top bits and the others repeat with the index, which gives data that
        // compresses only in part.
        x = x * 1103515245u + 12345u;
        data[i] = (i % 3 == 0) ? uint8_t(x >> 24) : uint8_t(i & 0x7f);
    }
    return data;
}

int call_compress(kvState* L) {
    return dos_compress_file(L);
}
int call_decompress(kvState* L) {
    return dos_decompress_file(L);
}

using PackedFilesTest = RuntimeTest;

TEST_F(PackedFilesTest, CompressFileOutputIsOneZlibStreamAfterEightBytes) {
    // The sizes cover an empty file, a single byte, both sides of a 16 KiB boundary and a file
    // that needs many such blocks.
    for (size_t size : {size_t(0), size_t(1), size_t(16384), size_t(16385), size_t(1000000)}) {
        std::vector<uint8_t> data = pattern_bytes(size);
        write_file("in.bin", data);
        vm_push_string(L, path("in.bin").c_str());
        vm_push_string(L, path("out.kvpk").c_str());
        ASSERT_EQ(pcall_native(call_compress, 2, 1), 0) << size;
        std::vector<uint8_t> packed = read_file("out.kvpk");
        // The command returns the size of the whole packed file, header included; unpacking
        // returns the size of the restored data.
        EXPECT_EQ(vm_to_number(L, -1), double(packed.size()));
        vm_set_top(L, 0);
        ASSERT_GE(packed.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 8),
                  (std::vector<uint8_t>{'K', 'V', 'P', 'K', 0, 0, 0, 0}));
        std::string check =
            "python3 -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); "
            "sys.stdout.write('same' if zlib.decompress(d[8:])==open(sys.argv[2],'rb').read() "
            "else 'differs')\" '" +
            path("out.kvpk") + "' '" + path("in.bin") + "'";
        std::string out;
        // A stream that Python cannot read raises an exception and gives a nonzero exit status;
        // one that unpacks to other bytes prints "differs".
        EXPECT_EQ(run_command(check, &out), 0);
        EXPECT_EQ(out, "same") << size;

        vm_push_string(L, path("out.kvpk").c_str());
        vm_push_string(L, path("back.bin").c_str());
        ASSERT_EQ(pcall_native(call_decompress, 2, 1), 0) << size;
        EXPECT_EQ(vm_to_number(L, -1), double(size));
        vm_set_top(L, 0);
        EXPECT_EQ(read_file("back.bin"), data) << size;
    }
}

TEST_F(PackedFilesTest, UnpackerRefusesForeignAndBrokenData) {
    std::vector<uint8_t> data = pattern_bytes(50000);
    write_file("in.bin", data);
    uint32_t size = 0;
    ASSERT_EQ(dos_pack_file(KV_PACKED_FILE_MAGIC, path("in.bin").c_str(), path("p").c_str(), &size),
              0);
    std::vector<uint8_t> packed = read_file("p");

    // Bytes 4 to 7 are skipped and data after the stream is ignored.
    std::vector<uint8_t> odd = packed;
    odd[4] = 0xaa;
    odd[7] = 0x55;
    odd.insert(odd.end(), {'t', 'r', 'a', 'i', 'l'});
    write_file("odd", odd);
    EXPECT_EQ(
        dos_unpack_file(KV_PACKED_FILE_MAGIC, path("odd").c_str(), path("o").c_str(), 0, &size), 0);
    EXPECT_EQ(read_file("o"), data);

    // Half of the file still has a valid magic, so the error comes only when the stream ends too
    // early.
    write_file("cut", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2));
    EXPECT_EQ(
        dos_unpack_file(KV_PACKED_FILE_MAGIC, path("cut").c_str(), path("c").c_str(), 0, nullptr),
        1309);
    EXPECT_FALSE(read_file("c").empty()); // the partial destination stays

    std::vector<uint8_t> foreign = packed;
    // Only the magic is changed. It is checked before the destination is created, so the file "f"
    // must not exist afterwards.
    foreign[0] = foreign[1] = foreign[2] = foreign[3] = 'X';
    write_file("foreign", foreign);
    EXPECT_EQ(dos_unpack_file(KV_PACKED_FILE_MAGIC, path("foreign").c_str(), path("f").c_str(), 0,
                              nullptr),
              1310);
    EXPECT_EQ(run_command("test -e '" + path("f") + "'", nullptr), 1); // no destination made

    // A stream that needs a preset dictionary cannot be unpacked.
    std::string dict_stream =
        "python3 -c \"import zlib,sys; c=zlib.compressobj(zdict=b'dictionary'); "
        "open(sys.argv[1],'wb').write(b'KVPK\\0\\0\\0\\0'+c.compress(b'dictionary "
        "text')+c.flush())\" '" +
        path("dict") + "'";
    // Stops the test if Python could not write the file, so that this does not look like an error
    // of the unpacker.
    ASSERT_EQ(run_command(dict_stream, nullptr), 0);
    EXPECT_EQ(
        dos_unpack_file(KV_PACKED_FILE_MAGIC, path("dict").c_str(), path("d").c_str(), 0, nullptr),
        1309);

    // A missing source gives 1045 in both directions, and a destination that cannot be created
    // gives 1052.
    EXPECT_EQ(dos_unpack_file(KV_PACKED_FILE_MAGIC, path("missing").c_str(), path("m").c_str(), 0,
                              nullptr),
              1045);
    EXPECT_EQ(
        dos_pack_file(KV_PACKED_FILE_MAGIC, path("missing").c_str(), path("m").c_str(), &size),
        1045);
    EXPECT_EQ(dos_pack_file(KV_PACKED_FILE_MAGIC, path("in.bin").c_str(),
                            path("no/such/dir/x").c_str(), &size),
              1052);

    // The applet's magic at an offset inside a larger file.
    std::vector<uint8_t> host(777, 'p');
    std::vector<uint8_t> applet_packed = packed;
    applet_packed[0] = 'K';
    applet_packed[1] = 'V';
    applet_packed[2] = 'Z';
    applet_packed[3] = 0;
    host.insert(host.end(), applet_packed.begin(), applet_packed.end());
    write_file("host", host);
    EXPECT_EQ(dos_unpack_file(KV_PACKED_APPLET_MAGIC, path("host").c_str(), path("h").c_str(), 777,
                              nullptr),
              0);
    EXPECT_EQ(read_file("h"), data);
}

TEST_F(PackedFilesTest, CommandsCheckTheirArguments) {
    vm_push_string(L, "a");
    // With only one of the two file names the command stops with 1014.
    EXPECT_EQ(pcall_native(call_compress, 1), 1014);
    vm_push_string(L, "a");
    vm_push_number(L, 1);
    vm_push_string(L, "c");
    EXPECT_EQ(pcall_native(call_decompress, 3), 1193);
    // A table cannot serve as a file name, so the first argument is refused with 1139 although the
    // second is valid.
    vm_new_table(L);
    vm_push_string(L, "b");
    EXPECT_EQ(pcall_native(call_compress, 2), 1139);
}

} // namespace
