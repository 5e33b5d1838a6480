// Open files: the bytes the writers produce, the readers, lines, modes,
// positions, identifiers and files linked into the applet.
#include "tests/runtime/dos/dos_fixture.h"

#include <cstring>

#include "runtime/dos/dos_internal.h"
#include "runtime/error_raise.h"
#include "runtime/player.h"

namespace {

// Drives the open-file commands one by one through the fixture's run(), which returns the
// command's code, with 0 for success. Results are then read with num(), str() or ptr(), or the
// file on disk is compared byte for byte. Files are named by the identifier given at opening, and
// g_io_mode selects how transfers are done, so several tests repeat their steps under both modes.
// Written bytes are read back from disk once a close or a flush has pushed them out.
constexpr int kRead = 1005, kWrite = 1006, kReadWrite = 1004;

class OpenFilesTest : public DosTest {};

// Each case starts a fresh file with a single write, so the length and the contents belong to that
// writer alone. The values show the narrowing: a short or a character keeps its low bits (321 is
// 256 + 65, so 0x41 is written), while an integer out of range is clamped to the nearest 32-bit
// limit.
TEST_F(OpenFilesTest, WritersProduceBigEndianBytes) {
    struct Case {
        kvCommandFn fn;
        Arg value;
        // Expected bytes that contain zeros are built with an explicit length, because a plain
        // literal would end at its first zero.
        std::string bytes;
    } cases[] = {
        {dos_write_short, -2, "\xFF\xFE"},
        {dos_write_short, 65535, "\xFF\xFF"},
        {dos_write_chr, 321, "\x41"},
        {dos_write_float, 1.5, std::string("\x3F\xF8\0\0\0\0\0\0", 8)},
        {dos_write_int, 4294967295.0, "\x7F\xFF\xFF\xFF"}, // saturates
        {dos_write_int, -2, "\xFF\xFF\xFF\xFE"},
        {dos_write_int, -1e12, std::string("\x80\0\0\0", 4)},
        {dos_write_line, "ab", "ab\n"},
    };
    for (int io_mode = 0; io_mode < 2; ++io_mode) {
        for (const Case& c : cases) {
            g_io_mode = io_mode;
            const std::string file = path("w.bin");
            ASSERT_EQ(run(dos_open_file, {1, file, kWrite}), 0);
            ASSERT_EQ(run(c.fn, {1, c.value}), 0);
            // The length is asked while the file is still open, so it has to count bytes that may
            // not have reached the disk yet.
            ASSERT_EQ(run(dos_file_length, {1}), 0);
            EXPECT_EQ(num(), double(c.bytes.size()));
            ASSERT_EQ(run(dos_close_file, {1}), 0);
            EXPECT_EQ(read_file(file), c.bytes) << "mode " << io_mode;
        }
    }
    ASSERT_EQ(run(dos_open_file, {1, path("s.bin"), kWrite}), 0);
    // A count beyond the string's length (4 for three characters) is refused with 1245 and writes
    // nothing, and a count of 0 succeeds without output. The file therefore ends up holding just
    // the "ab" of the third call.
    EXPECT_EQ(run(dos_write_string, {1, "abc", 4}), 1245);
    EXPECT_EQ(run(dos_write_string, {1, "abc", 0}), 0);
    EXPECT_EQ(run(dos_write_string, {1, "abc", 2}), 0);
    EXPECT_EQ(run(dos_close_file, {1}), 0);
    EXPECT_EQ(read_file(path("s.bin")), "ab");
}

TEST_F(OpenFilesTest, ReadersDecodeBigEndianBytes) {
    // The 18 bytes are a short (2), an integer (4), a float (8), the character Z (1) and the text
    // xyz (3), read below in that order.
    write_file(path("r.bin"), std::string("\xFF\xFE\xFF\xFF\xFF\xFE\x3F\xF8\0\0\0\0\0\0Zxyz", 18));
    ASSERT_EQ(run(dos_open_file, {1, path("r.bin")}), 0);
    ASSERT_EQ(run(dos_read_short, {1}), 0);
    // Shorts are read as unsigned: FF FE gives 65534, although writing -2 produces the same two
    // bytes. Integers keep their sign.
    EXPECT_EQ(num(), 65534);
    ASSERT_EQ(run(dos_read_int, {1}), 0);
    EXPECT_EQ(num(), -2);
    ASSERT_EQ(run(dos_read_float, {1}), 0);
    EXPECT_EQ(num(), 1.5);
    ASSERT_EQ(run(dos_read_chr, {1}), 0);
    EXPECT_EQ(num(), 'Z');
    EXPECT_EQ(run(dos_read_string, {1, 4}), 1242); // one byte short: nothing read
    EXPECT_EQ(run(dos_read_string, {1, -1}), 1055);
    // Both refused reads above must leave the position at 15, or these three characters would not
    // come back whole.
    ASSERT_EQ(run(dos_read_string, {1, 3}), 0);
    EXPECT_EQ(str(), "xyz");
    // At the end nothing is read and the position stays.
    EXPECT_EQ(run(dos_read_chr, {1}), 1242);
    EXPECT_EQ(run(dos_read_int, {1}), 1242);
    ASSERT_EQ(run(dos_file_pos, {1}), 0);
    EXPECT_EQ(num(), 18);
    ASSERT_EQ(run(dos_eof, {1}), 0);
    EXPECT_EQ(num(), 1);
}

// The last line needs no newline to be returned: "a\r\nb" gives "a", then "b", and the third read
// fails with 1242.
TEST_F(OpenFilesTest, ReadLineSplitsLinesAndDropsCarriageReturns) {
    for (int io_mode = 0; io_mode < 2; ++io_mode) {
        g_io_mode = io_mode;
        write_file(path("l.txt"), "a\r\nb");
        ASSERT_EQ(run(dos_open_file, {1, path("l.txt")}), 0);
        ASSERT_EQ(run(dos_read_line, {1}), 0);
        EXPECT_EQ(str(), "a");
        ASSERT_EQ(run(dos_read_line, {1}), 0);
        EXPECT_EQ(str(), "b");
        EXPECT_EQ(run(dos_read_line, {1}), 1242);
        ASSERT_EQ(run(dos_close_file, {1}), 0);
    }
    // An empty line reads as one zero byte; a long line comes back whole.
    const std::string long_line(20000, 'x');
    write_file(path("e.txt"), "\n" + long_line + "\nz");
    ASSERT_EQ(run(dos_open_file, {2, path("e.txt")}), 0);
    ASSERT_EQ(run(dos_read_line, {2}), 0);
    EXPECT_EQ(str(), std::string(1, '\0'));
    ASSERT_EQ(run(dos_read_line, {2}), 0);
    EXPECT_EQ(str(), long_line);
    ASSERT_EQ(run(dos_read_line, {2}), 0);
    EXPECT_EQ(str(), "z");
}

// The same writes, all buffered or with the mode switched before every one,
// give the same bytes: both kinds of transfer share one position.
TEST_F(OpenFilesTest, SwitchingTheModeBetweenWritesKeepsTheBytes) {
    // The ASSERT macros return from the lambda they stand in, not from the test, so after a
    // failure here the comparisons further down still run.
    auto write_all = [&](const std::string& file, bool toggle) {
        g_io_mode = 0;
        ASSERT_EQ(run(dos_open_file, {7, file, kReadWrite}), 0);
        int step = 0;
        // With toggle set, the mode goes 0, 1, 0, 1 and so on, changing before each transfer and
        // before the seek.
        auto next = [&] {
            if (toggle) {
                ASSERT_EQ(run(dos_set_io_mode, {step++ % 2}), 0);
            }
        };
        // One round writes 1 + 5 + 4 + 3 = 13 bytes, which gives the 50 * 13 = 650 checked at the
        // end.
        for (int i = 0; i < 50; ++i) {
            next();
            ASSERT_EQ(run(dos_write_chr, {7, 65 + i % 26}), 0);
            next();
            ASSERT_EQ(run(dos_write_line, {7, "line"}), 0);
            next();
            ASSERT_EQ(run(dos_write_int, {7, i * 1000}), 0);
            next();
            ASSERT_EQ(run(dos_write_string, {7, "abcdef", 3}), 0);
        }
        next();
        ASSERT_EQ(run(dos_seek, {7, 0}), 0);
        next();
        ASSERT_EQ(run(dos_read_chr, {7}), 0);
        EXPECT_EQ(num(), 'A');
        next();
        ASSERT_EQ(run(dos_read_line, {7}), 0);
        EXPECT_EQ(str(), "line");
        next();
        // The position is 6 after the character and the line with its newline, so the short
        // replaces the first two bytes of the first integer and the size stays 650.
        ASSERT_EQ(run(dos_write_short, {7, 0x4142}), 0); // overwrites in place
        ASSERT_EQ(run(dos_close_file, {7}), 0);
    };
    write_all(path("buffered.bin"), false);
    write_all(path("toggled.bin"), true);
    EXPECT_EQ(read_file(path("buffered.bin")), read_file(path("toggled.bin")));
    EXPECT_EQ(read_file(path("buffered.bin")).size(), 50u * 13);
    // A mode other than 0 or 1 is refused and the current one kept. That is 1 here: the toggled
    // run makes 204 switches, numbered from 0, and the last is 203 % 2 = 1.
    EXPECT_EQ(run(dos_set_io_mode, {2}), 1055);
    EXPECT_EQ(g_io_mode, 1);
}

// Writing to a file opened for reading gives 1141, and reading one opened for writing gives 1142.
TEST_F(OpenFilesTest, ModesAndLengths) {
    write_file(path("r.txt"), "hello");
    ASSERT_EQ(run(dos_open_file, {1, path("r.txt"), kRead}), 0);
    EXPECT_EQ(run(dos_write_chr, {1, 65}), 1141);
    ASSERT_EQ(run(dos_file_length, {1}), 0);
    EXPECT_EQ(num(), 5);

    // Opening for writing empties the existing file, so the length is 0 and the end is reached at
    // once, even though identifier 1 still has the same path open.
    ASSERT_EQ(run(dos_open_file, {2, path("r.txt"), kWrite}), 0);
    EXPECT_EQ(run(dos_read_chr, {2}), 1142);
    ASSERT_EQ(run(dos_file_length, {2}), 0);
    EXPECT_EQ(num(), 0);
    ASSERT_EQ(run(dos_eof, {2}), 0);
    EXPECT_EQ(num(), 1);
    ASSERT_EQ(run(dos_write_int, {2, 1}), 0);
    ASSERT_EQ(run(dos_file_length, {2}), 0);
    EXPECT_EQ(num(), 4);

    EXPECT_EQ(run(dos_open_file, {3, path("r.txt"), 99}), 1055);
    EXPECT_EQ(run(dos_open_file, {3, ""}), 1055);
    EXPECT_EQ(run(dos_open_file, {3, path("missing")}), 1045);
    // The failed open leaves the path in g_error_text_arg, from where the error message can name
    // it.
    EXPECT_STREQ(g_error_text_arg, path("missing").c_str());
}

// Buffered data that cannot be written out is reported when the buffer is
// flushed or the file is closed, not lost in silence.
TEST_F(OpenFilesTest, FlushAndCloseReportDataThatCannotBeWritten) {
    // This device accepts being opened but fails each real write as if the disk were full.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(run(dos_open_file, {1, "/dev/full", kWrite}), 0);
    ASSERT_EQ(run(dos_write_line, {1, "lost"}), 0); // still in the buffer
    // Here 1005 is an error code, not the kRead mode of the same number. The failed flush leaves
    // the file open, so the next write is still accepted.
    EXPECT_EQ(run(dos_flush_file, {1}), 1005);
    ASSERT_EQ(run(dos_write_line, {1, "lost"}), 0);
    EXPECT_EQ(run(dos_close_file, {1}), 1005);
    EXPECT_EQ(run(dos_flush_file, {1}), 1179); // closed all the same
    ASSERT_EQ(run(dos_open_file, {2, path("ok"), kWrite}), 0);
    ASSERT_EQ(run(dos_write_line, {2, "kept"}), 0);
    EXPECT_EQ(run(dos_flush_file, {2}), 0);
    // Read before the close on purpose: the flush alone must have put the line on disk.
    EXPECT_EQ(read_file(path("ok")), "kept\n");
    EXPECT_EQ(run(dos_close_file, {2}), 0);
}

// Valid positions run from 0 to the length inclusive, so 10 is accepted for ten bytes and 11 is
// not. Of the negative numbers tried, -1 means the end and -2 is refused, as is a number far too
// large for a file position.
TEST_F(OpenFilesTest, SeekStaysInsideTheFile) {
    write_file(path("s.bin"), "0123456789");
    ASSERT_EQ(run(dos_open_file, {1, path("s.bin")}), 0);
    ASSERT_EQ(run(dos_seek, {1, -1}), 0); // #EOF
    ASSERT_EQ(run(dos_file_pos, {1}), 0);
    EXPECT_EQ(num(), 10);
    EXPECT_EQ(run(dos_seek, {1, 10}), 0);
    EXPECT_EQ(run(dos_seek, {1, 11}), 1076);
    EXPECT_EQ(run(dos_seek, {1, -2}), 1076);
    EXPECT_EQ(run(dos_seek, {1, 1e300}), 1076);
    ASSERT_EQ(run(dos_seek, {1, 4}), 0);
    ASSERT_EQ(run(dos_read_chr, {1}), 0);
    EXPECT_EQ(num(), '4');
}

TEST_F(OpenFilesTest, IdentifiersNameFiles) {
    write_file(path("a"), "A");
    write_file(path("b"), "B");
    // A nil identifier makes the command choose one itself and return it as a pointer, which later
    // calls pass back in place of a number.
    ASSERT_EQ(run(dos_open_file, {Arg::nil(), path("a")}), 0);
    ASSERT_EQ(results, 1);
    void* first_handle = ptr();
    ASSERT_EQ(run(dos_open_file, {Arg::nil(), path("b")}), 0);
    void* second_handle = ptr();
    EXPECT_NE(first_handle, second_handle);
    ASSERT_EQ(run(dos_read_chr, {Arg::ptr(second_handle)}), 0);
    EXPECT_EQ(num(), 'B');
    ASSERT_EQ(run(dos_close_file, {Arg::ptr(first_handle)}), 0);
    // A closed automatic identifier gives 1041, while a number that names no open file gives 1179.
    EXPECT_EQ(run(dos_read_chr, {Arg::ptr(first_handle)}), 1041);

    // Opening under a number in use closes the earlier file silently.
    ASSERT_EQ(run(dos_open_file, {0, path("a")}), 0);
    ASSERT_EQ(run(dos_open_file, {0, path("b")}), 0);
    ASSERT_EQ(run(dos_read_chr, {0}), 0);
    EXPECT_EQ(num(), 'B');
    int count = 0;
    for (kvOpenFile* f = g_open_files; f; f = f->next)
        ++count;
    // Two files remain: the second automatic one and the latest under number 0. A higher count
    // would mean that a close or a reopening left its entry in the list.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(run(dos_read_chr, {42}), 1179);
    EXPECT_EQ(g_error_int_arg, 42);
    // A number 0 and an automatic identifier are different files.
    EXPECT_EQ(dos_find_file({0, nullptr})->handle, nullptr);
}

TEST_F(OpenFilesTest, LinkedFileReadsItsBytesByItsPlainName) {
    write_file(path("applet.kva"), "HEADERlinkedDATAtail");
    kvApplet applet = {};
    kvOptions options = {};
    kvLinkedFile linked = {};
    std::snprintf(linked.name, sizeof linked.name, "gfx/Data.txt");
    std::snprintf(linked.container_path, sizeof linked.container_path, "%s",
                  path("applet.kva").c_str());
    // Offset 6 skips HEADER and size 10 covers linkedDATA, leaving "tail" outside the linked file.
    linked.offset = 6;
    linked.size = 10;
    applet.linked_files = &linked;
    // The commands reach the applet and the options through these registry entries. Both point at
    // locals of this test, so they are reset to null before it returns.
    vm_reg_set_pointer(L, "applet", &applet);
    vm_reg_set_pointer(L, "clargs", &options);

    // The letter case differs from the stored name on purpose, as linked names are matched without
    // regard to it.
    ASSERT_EQ(run(dos_open_file, {1, "GFX/data.TXT"}), 0);
    ASSERT_EQ(run(dos_file_length, {1}), 0);
    EXPECT_EQ(num(), 10);
    ASSERT_EQ(run(dos_read_string, {1, 10}), 0);
    EXPECT_EQ(str(), "linkedDATA");
    // The end is that of the linked part: the container has four more bytes, but they must not be
    // readable.
    EXPECT_EQ(run(dos_read_chr, {1}), 1242);
    // Written files never go to the linked file.
    EXPECT_EQ(run(dos_open_file, {2, path("gfx-data.txt"), kWrite}), 0);
    ASSERT_EQ(run(dos_close_file, {1}), 0);
    vm_reg_set_pointer(L, "applet", nullptr);
    vm_reg_set_pointer(L, "clargs", nullptr);
}

} // namespace
