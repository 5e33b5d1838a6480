// The memblock library's commands as a script calls them.
#include "lib_harness.h"


#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/dos/dos.h"
#include "runtime/memblock/memblock_library.h"

#include <cstdio>
#include <string>

namespace {

// The unit codes of Poke, Peek and FillMem: a long is 4 bytes, a short 2 and a byte 1, and a
// string is text with its zero byte.
constexpr double kLong = 1, kString = 3, kShort = 6, kByte = 7;

// The tests use block number 1 as their main block. What a command stored is checked against the
// memory itself, so an error shared by Poke and Peek cannot cancel itself out.
class MemblockLibrary : public LibTest {
  protected:
    // Block 1 with size bytes.
    void alloc(double size) { ASSERT_EQ(call("AllocMem", {N(1), N(size)}), 0); }
    // Copies n bytes from the start of block 1, zero bytes included. Nothing checks n against the
    // block's size, so the caller must stay within it. Without a block the result is empty, and
    // the comparison fails instead of reading through null.
    std::string bytes(int n) {
        int code = 0;
        kvMemBlock* b = mem_find_block({1, nullptr}, &code);
        return b ? std::string(reinterpret_cast<char*>(b->data), n) : std::string();
    }
};

TEST_F(MemblockLibrary, PokeAndPeekAreBigEndian) {
    alloc(8);
    // 258 is 0x0102, so the high byte 1 comes first in memory and is what a byte read at offset 0
    // returns.
    ASSERT_EQ(call("Poke", {N(1), N(0), N(258), N(kShort)}), 0);
    EXPECT_EQ(bytes(2), std::string("\x01\x02", 2));
    ASSERT_EQ(call("Peek", {N(1), N(0), N(kShort)}), 0);
    EXPECT_EQ(num(1), 258);
    ASSERT_EQ(call("Peek", {N(1), N(0), N(kByte)}), 0);
    EXPECT_EQ(num(1), 1);

    // Without a unit a long is written. -1 and 4294967295 store the same four bytes, and reading
    // gives the unsigned value.
    ASSERT_EQ(call("Poke", {N(1), N(4), N(-1)}), 0);
    EXPECT_EQ(bytes(8).substr(4), "\xff\xff\xff\xff");
    ASSERT_EQ(call("Peek", {N(1), N(4)}), 0);
    EXPECT_EQ(num(1), 4294967295.0);
    ASSERT_EQ(call("Poke", {N(1), N(4), N(4294967295.0), N(kLong)}), 0);
    ASSERT_EQ(call("Peek", {N(1), N(4), N(kLong)}), 0);
    EXPECT_EQ(num(1), 4294967295.0);
    // The low 8 bits are stored: 0x1FF becomes 0xFF, 255.
    ASSERT_EQ(call("Poke", {N(1), N(7), N(0x1FF), N(kByte)}), 0);
    ASSERT_EQ(call("Peek", {N(1), N(7), N(kByte)}), 0);
    EXPECT_EQ(num(1), 255);
}

TEST_F(MemblockLibrary, RangesAreCheckedWithoutWrapping) {
    alloc(4);
    // The block has 4 bytes and an access must end at or before offset 4: a short fits at 2 but
    // not at 3, and "abc" with its zero byte fits at 0 alone. Where 2147483647 is added to a
    // second number, a 32-bit sum would turn negative and seem to fit. FillMem takes value, size,
    // offset and unit; with size 0 it succeeds even at offset -1, and a short fill at the odd
    // offset 1 gives 1055. CopyMem refuses one block as both source and target.
    struct {
        std::vector<LibArg> args;
        const char* command;
        int code;
    } cases[] = {
        {{N(1), N(1), N(0)}, "Poke", 1146},
        {{N(1), N(3), N(0), N(kByte)}, "Poke", 0},
        {{N(1), N(4), N(0), N(kByte)}, "Poke", 1146},
        {{N(1), N(-1), N(0), N(kByte)}, "Poke", 1146},
        {{N(1), N(2), N(0), N(kShort)}, "Poke", 0},
        {{N(1), N(3), N(0), N(kShort)}, "Poke", 1146},
        {{N(1), N(0), S("abc"), N(kString)}, "Poke", 0},
        {{N(1), N(1), S("abc"), N(kString)}, "Poke", 1146},
        {{N(1), N(0), N(0), N(2)}, "Poke", 1055},
        {{N(1), N(1), N(kString), N(2147483647)}, "Peek", 1146},
        {{N(1), N(2147483647), N(kByte)}, "Peek", 1146},
        {{N(1), N(0), N(kString), N(-1)}, "Peek", 1055},
        {{N(1), N(4), N(kString)}, "Peek", 1146},
        {{N(1), N(0), N(5)}, "Peek", 1055},
        {{N(1), N(1), N(2147483647), N(1)}, "FillMem", 1146},
        {{N(1), N(1), N(1), N(-1)}, "FillMem", 1146},
        {{N(1), N(1), N(0), N(-1)}, "FillMem", 0},
        {{N(1), N(1), N(2), N(1), N(kShort)}, "FillMem", 1055},
        {{N(1), N(1), N(2), N(0), N(9)}, "FillMem", 1055},
        {{N(1), N(1), N(4)}, "CopyMem", 1055},
        {{N(1), N(2147483647), N(4)}, "DumpMem", 1146},
        {{N(1), N(0), N(1)}, "DumpMem", 1146},
        {{N(1), N(0), N(-1)}, "DumpMem", 1055},
    };
    // The rows share one block. The calls that succeed change bytes that no other row compares, so
    // the rows do not depend on their order.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " case " << (&c - cases));
        EXPECT_EQ(call(c.command, c.args), c.code);
    }
}

TEST_F(MemblockLibrary, StringsStoreTheirZeroByte) {
    alloc(8);
    // Filling with "A" first makes the stored zero byte visible: it replaces the byte at offset 3,
    // and offset 4 keeps its "A".
    ASSERT_EQ(call("FillMem", {N(1), N(0x41), N(8)}), 0);
    ASSERT_EQ(call("Poke", {N(1), N(0), S("abc"), N(kString)}), 0);
    // The length is given because a plain literal would end at the inner zero byte.
    EXPECT_EQ(bytes(5), std::string("abc\0A", 5));
    ASSERT_EQ(call("Peek", {N(1), N(0), N(kString)}), 0);
    EXPECT_EQ(str(1), "abc");
    // With a length the bytes come back whatever they are.
    ASSERT_EQ(call("Peek", {N(1), N(2), N(kString), N(3)}), 0);
    EXPECT_EQ(str(1), std::string("c\0A", 3));
    // Without one the text runs to the end of the block.
    ASSERT_EQ(call("Peek", {N(1), N(4), N(kString)}), 0);
    // Offsets 4 to 7 hold no zero byte, so the end of the block is what stops the read, after four
    // characters.
    EXPECT_EQ(str(1), "AAAA");
}

TEST_F(MemblockLibrary, FillMemByUnit) {
    alloc(8);
    // Without a unit FillMem writes bytes, whereas Poke without one writes a long.
    ASSERT_EQ(call("FillMem", {N(1), N(65), N(3)}), 0);
    EXPECT_EQ(bytes(3), "AAA");
    // The size counts bytes, not units, and must be a multiple of the unit: 6 is none of 4.
    EXPECT_EQ(call("FillMem", {N(1), N(1), N(6), N(0), N(kLong)}), 1055);
    ASSERT_EQ(call("FillMem", {N(1), N(0x01020304), N(8), N(0), N(kLong)}), 0);
    EXPECT_EQ(bytes(8), "\x01\x02\x03\x04\x01\x02\x03\x04");
    // Four bytes from offset 2 take the short twice, at 2 and 4; the bytes before and after keep
    // the earlier pattern.
    ASSERT_EQ(call("FillMem", {N(1), N(0x0A0B), N(4), N(2), N(kShort)}), 0);
    EXPECT_EQ(bytes(8), "\x01\x02\x0a\x0b\x0a\x0b\x03\x04");
}

TEST_F(MemblockLibrary, CopyMemBetweenBlocks) {
    alloc(4);
    ASSERT_EQ(call("FillMem", {N(1), N(7), N(4)}), 0);
    // Nil in place of a number asks for a block without one, and the command returns a handle to
    // it.
    ASSERT_EQ(call("AllocMem", {Nil(), N(6)}), 0);
    ASSERT_EQ(type(1), KV_TLIGHTUSERDATA);
    // The handle is cut free as the top of the stack and kept, so the following calls can name it
    // as V(1).
    vm_set_top(L, result(1));
    keep();
    ASSERT_EQ(call("FillMem", {V(1), N(0), N(6)}), 0);
    // After the two blocks come the size, the source offset and the target offset. Four bytes at 2
    // end exactly at the target's size of 6; at 3 they would end at 7 and give 1146.
    ASSERT_EQ(call("CopyMem", {N(1), V(1), N(4), N(0), N(2)}), 0);
    ASSERT_EQ(call("Peek", {V(1), N(2)}), 0);
    EXPECT_EQ(num(1), 0x07070707);
    EXPECT_EQ(call("CopyMem", {N(1), V(1), N(4), N(0), N(3)}), 1146);
    EXPECT_EQ(call("CopyMem", {N(1), V(1), N(2147483647), N(2147483647)}), 1146);
}

TEST_F(MemblockLibrary, BlocksByNumberAndHandle) {
    alloc(4);
    alloc(16); // the same number replaces the first block
    int blocks = 0;
    for (kvMemBlock* b = g_mem_blocks; b; b = b->next)
        ++blocks;
    EXPECT_EQ(blocks, 1);
    // Offset 12 plus 4 bytes is 16: this fits the new block and would fail in the old one of 4
    // bytes.
    EXPECT_EQ(call("Poke", {N(1), N(12), N(0)}), 0);
    EXPECT_EQ(call("AllocMem", {N(2), N(0)}), 1055);
    EXPECT_EQ(call("AllocMem", {N(2), N(-5)}), 1055);
    EXPECT_EQ(call("Peek", {N(3), N(0)}), 1180);
    ASSERT_EQ(call("FreeMem", {N(1)}), 0);
    // A freed number is unknown again and gives the same 1180 as one that was not allocated. A
    // pointer that is no block has its own code, 1041.
    EXPECT_EQ(call("FreeMem", {N(1)}), 1180);
    int dummy = 0;
    vm_push_pointer(L, &dummy);
    keep();
    EXPECT_EQ(call("FreeMem", {V(1)}), 1041);
}

TEST_F(MemblockLibrary, DumpMemWritesHexAndText) {
    // The dump goes to the debug output, which is directed to the standard output here so that the
    // capture below can read it.
    os_debug_open("@stdout");
    alloc(20);
    // The bytes run from "A" to "T": 16 fill the first line and 4 remain for the second. The zero
    // at 3 must be shown as a dot, the space at 4 as itself.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(call("Poke", {N(1), N(i), N(0x41 + i), N(kByte)}), 0);
    ASSERT_EQ(call("Poke", {N(1), N(3), N(0), N(kByte)}), 0);
    ASSERT_EQ(call("Poke", {N(1), N(4), N(' '), N(kByte)}), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(call("DumpMem", {N(1)}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // A missing byte takes three columns, two digits and a space, so that the text column stays
    // aligned: the second line lacks 16 - 4 = 12 bytes.
    const std::string gap = "   ";
    std::string second = "00000010: 51 52 53 54 ";
    for (int i = 0; i < 12; ++i)
        second += gap;
    EXPECT_EQ(out, "00000000: 41 42 43 00 20 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABC. FGHIJKLMNOP\n" +
                       second + "QRST\n");
    testing::internal::CaptureStdout();
    // The size comes before the offset. The line starts at offset 17 itself (0x11), not at the
    // multiple of 16 below it.
    ASSERT_EQ(call("DumpMem", {N(1), N(2), N(17)}), 0);
    out = testing::internal::GetCapturedStdout();
    std::string line = "00000011: 52 53 ";
    for (int i = 0; i < 14; ++i)
        line += gap;
    EXPECT_EQ(out, line + "RS\n");
    os_debug_close();
}

// A file of the dos library under number 5, opened in the given mode (0
// read, 1 write), registered the way OpenFile registers it.
class MemblockFiles : public MemblockLibrary {
  protected:
    // The file is taken off the library's list and closed first, before it is deleted and before
    // the base class shuts down. A test that failed in make_file may have no path yet.
    void TearDown() override {
        close_file();
        if (!path_.empty()) std::remove(path_.c_str());
        MemblockLibrary::TearDown();
    }
    void make_file(const std::string& content) {
        char name[1024];
        ASSERT_NE(os_temp_name(name), nullptr);
        // Stored before the file is created, so that TearDown also removes it when a later step
        // here fails.
        path_ = name;
        kvFileHandle* f = os_file_open(name, 1);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(os_file_write(f, content.data(), static_cast<int64_t>(content.size())),
                  static_cast<int64_t>(content.size()));
        os_file_close(f);
    }
    void open_file(int32_t mode) {
        kvFileHandle* f = os_file_open(path_.c_str(), mode);
        ASSERT_NE(f, nullptr);
        record_ = {};
        record_.number = 5;
        record_.mode = mode;
        // Seeking returns the position before the move: the end, then back.
        os_file_seek(f, 0, 2);
        record_.size = os_file_seek(f, 0, 1);
        record_.file = f;
        // The record is a member of the fixture, not allocated memory, so close_file must unlink
        // it before the fixture goes away.
        record_.next = g_open_files;
        g_open_files = &record_;
    }
    // May be called twice: a test closes the file to read it back and TearDown calls this again,
    // when the null handle makes it return at once.
    void close_file() {
        if (!record_.file) return;
        // Walking the links rather than the records lets the first record be removed in the same
        // way as a later one.
        for (kvOpenFile** link = &g_open_files; *link; link = &(*link)->next) {
            if (*link == &record_) {
                *link = record_.next;
                break;
            }
        }
        os_file_close(record_.file);
        record_.file = nullptr;
    }
    std::string path_;
    kvOpenFile record_{};
};

TEST_F(MemblockFiles, ReadMemStopsAtTheEndOfTheFile) {
    make_file("abcdefgh");
    open_file(0);
    alloc(16);
    ASSERT_EQ(call("FillMem", {N(1), N('.'), N(16)}), 0);
    ASSERT_EQ(call("ReadMem", {N(5), N(1), N(2)}), 0);
    EXPECT_EQ(bytes(2), "ab");
    EXPECT_EQ(record_.position, 2);
    // 6 bytes are left of 10 asked for: all 6 are read and the position
    // moves by 6, then the shortfall is reported.
    EXPECT_EQ(call("ReadMem", {N(5), N(1), N(10), N(4)}), 1009);
    // The fourth argument is the offset in the block: the six bytes land at 4 to 9, and the dots
    // before and after them are untouched.
    EXPECT_EQ(bytes(16), "ab..cdefgh......");
    EXPECT_EQ(record_.position, 8);
    // Ranges that wrap in 32 bits do not fit.
    EXPECT_EQ(call("ReadMem", {N(5), N(1), N(2147483647), N(1)}), 1146);
    EXPECT_EQ(call("ReadMem", {N(5), N(1), N(1), N(2147483647)}), 1146);
    // At the end of the file a read of 0 bytes still succeeds, since nothing is missing. Below, an
    // unknown file gives 1179 and writing to a file opened for reading 1141.
    EXPECT_EQ(call("ReadMem", {N(5), N(1), N(0)}), 0);
    EXPECT_EQ(call("ReadMem", {N(5), N(1), N(1), N(-1)}), 1055);
    EXPECT_EQ(call("ReadMem", {N(5), N(1), N(1), N(16)}), 1146);
    EXPECT_EQ(call("ReadMem", {N(6), N(1), N(1)}), 1179);
    EXPECT_EQ(call("WriteMem", {N(5), N(1), N(1)}), 1141);
}

TEST_F(MemblockFiles, WriteMemWritesTheRange) {
    make_file("");
    open_file(1);
    alloc(8);
    ASSERT_EQ(call("Poke", {N(1), N(0), S("hello!"), N(kString)}), 0);
    // Four bytes from offset 1 of "hello!" are "ello". Position and size in the record both move
    // to 4.
    ASSERT_EQ(call("WriteMem", {N(5), N(1), N(4), N(1)}), 0);
    EXPECT_EQ(record_.position, 4);
    EXPECT_EQ(record_.size, 4);
    EXPECT_EQ(call("ReadMem", {N(5), N(1), N(1)}), 1142);
    EXPECT_EQ(call("WriteMem", {N(5), N(1), N(8), N(1)}), 1146);
    EXPECT_EQ(call("WriteMem", {N(5), N(1), N(2147483647), N(1)}), 1146);
    EXPECT_EQ(call("WriteMem", {N(5), N(1), N(1), N(2147483647)}), 1146);
    // The refused calls wrote nothing: the range is checked before the file is touched.
    EXPECT_EQ(record_.position, 4);
    // Closed before the file is opened again for reading, so that the written bytes are there to
    // be read.
    close_file();
    kvFileHandle* f = os_file_open(path_.c_str(), 0);
    ASSERT_NE(f, nullptr);
    // Zeroed and longer than the content, so the text is terminated. Asking for 8 bytes and
    // getting 4 shows that nothing else was written.
    char back[8] = {};
    EXPECT_EQ(os_file_read(f, back, 8), 4);
    os_file_close(f);
    EXPECT_EQ(std::string(back), "ello");
}

TEST_F(MemblockLibrary, FreeAllEmptiesTheList) {
    alloc(4);
    ASSERT_EQ(call("AllocMem", {Nil(), N(4)}), 0);
    // Frees the numbered block and the one known by its handle alike; the number is unknown
    // afterwards.
    mem_free_all(L);
    EXPECT_EQ(g_mem_blocks, nullptr);
    EXPECT_EQ(call("Peek", {N(1), N(0)}), 1180);
}

} // namespace
