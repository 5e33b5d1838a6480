// The file layer: chunk files, seeks, buffered and direct access,
// attributes, dates, patterns and commands.
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_lib.h"
#include "runtime/error_raise.h"
#include "tests/platform/platform_fixture.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <string>

namespace {

// A container of 200 bytes whose byte i has the value i.
std::string make_container() {
    // Each byte equals its offset, so a byte read back tells where it came from. 200 stays below
    // 256, which keeps the values distinct.
    std::string bytes;
    for (int i = 0; i < 200; ++i)
        bytes += char(i);
    return write_test_file(bytes);
}

std::string chunk_name(const std::string& container, const char* range) {
    // For "100:20" the name starts with ":::chunk100:20*linked.bin/", meaning 20 bytes from offset
    // 100, and what follows that slash is the path of the container.
    return std::string(":::chunk") + range + "*linked.bin/" + container;
}

} // namespace

TEST_F(PlatformTest, ChunkFileStaysInsideItsRange) {
    const std::string container = make_container();
    kvFileHandle* file = os_file_open(chunk_name(container, "100:20").c_str(), 0);
    ASSERT_NE(file, nullptr);
    // The size is that of the range, not the container's 200 bytes.
    EXPECT_EQ(file->size, 20);
    unsigned char buffer[64];
    // One table of steps: what each call returns and where the handle stands after it.
    struct Step {
        const char* what;
        int64_t result;
        int64_t position;
    };
    // The steps share one handle, so their order matters: each starts where the one before it
    // stopped. A seek returns the old position and is held inside the range: from 16, "seek start
    // 1000" returns 16 and stands at 20, and "seek cur -1000" then returns 20 and stands at 0. A
    // getc at position 15 gives 100 + 15 = 115.
    const Step steps[] = {
        {"read 50", 20, 20},       {"read 50", 0, 20},        {"getc", -1, 20},
        {"seek end -5", 20, 15},   {"getc", 115, 16},         {"seek start 1000", 16, 20},
        {"seek cur -1000", 20, 0}, {"read buffered 3", 3, 3}, {"getc", 103, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string what = step.what;
        int64_t result = 0;
        if (what == "read 50") {
            result = os_file_read(file, buffer, 50);
            // The same step runs twice, and the second time nothing is left to read, so the bytes
            // are checked only when 20 arrived.
            if (result == 20) {
                EXPECT_EQ(buffer[0], 100);
                EXPECT_EQ(buffer[19], 119);
            }
        } else if (what == "getc") {
            result = os_file_getc(file);
        } else if (what == "seek end -5") {
            // The last argument picks the base of the move: 2 is the end, 1 the start and 0 the
            // current position.
            result = os_file_seek(file, -5, 2);
        } else if (what == "seek start 1000") {
            result = os_file_seek(file, 1000, 1);
        } else if (what == "seek cur -1000") {
            result = os_file_seek(file, -1000, 0);
        } else if (what == "read buffered 3") {
            result = os_file_read_buffered(file, buffer, 3);
            EXPECT_EQ(buffer[0], 100);
        }
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(file->position, step.position);
    }
    // The steps leave the handle at 4 of 20. The end is reported from the position alone, so a
    // seek to it is enough and no read has to fail first.
    EXPECT_EQ(os_file_eof(file), 0);
    os_file_seek(file, 0, 2);
    EXPECT_EQ(os_file_eof(file), 1);
    os_file_close(file);
}

TEST_F(PlatformTest, ChunkNamesThatCannotBeOpened) {
    const std::string container = make_container();
    // A chunk opens for reading only; modes 1 and 2, which allow writing, are refused even for a
    // valid range.
    EXPECT_EQ(os_file_open(chunk_name(container, "100:20").c_str(), 1), nullptr);
    EXPECT_EQ(os_file_open(chunk_name(container, "100:20").c_str(), 2), nullptr);
    // Ranges outside the container, broken numbers, no container.
    for (const char* range : {"190:20", "-5:20", "100:-1", "x:20", "100:", "99999999999:1"}) {
        SCOPED_TRACE(range);
        // A range must fit completely: 190:20 would end at 210, past the 200 bytes there are.
        EXPECT_EQ(os_file_open(chunk_name(container, range).c_str(), 0), nullptr);
    }
    EXPECT_EQ(os_file_open(":::chunk100:20*linked.bin", 0), nullptr);
    EXPECT_EQ(os_file_open(chunk_name(container + ".missing", "0:1").c_str(), 0), nullptr);
    // A range that ends exactly at the container's end is still accepted.
    kvFileHandle* whole = os_file_open(chunk_name(container, "0:200").c_str(), 0);
    ASSERT_NE(whole, nullptr);
    os_file_close(whole);
}

TEST_F(PlatformTest, PlainFilesSizesAndSeeks) {
    const std::string empty = write_test_file("");
    kvFileHandle* file = os_file_open(empty.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 0);
    EXPECT_EQ(os_file_eof(file), 1);
    os_file_close(file);

    const std::string path = write_test_file("0123456789");
    file = os_file_open(path.c_str(), 0);
    ASSERT_NE(file, nullptr);
    // The result is where the handle stood before the move, so going to the end returns 0 and only
    // the next seek shows the 10.
    EXPECT_EQ(os_file_seek(file, 0, 2), 0);
    EXPECT_EQ(os_file_seek(file, 0, 1), 10); // the position before the move
    // A move the system refuses leaves the position where the file is.
    EXPECT_EQ(os_file_seek(file, -3, 1), 0);
    EXPECT_EQ(file->position, 0);
    char byte;
    // A failed write must not move the position; the read below then still gets the first byte.
    EXPECT_EQ(os_file_write(file, "x", 1), -1); // opened for reading
    EXPECT_EQ(file->position, 0);
    EXPECT_EQ(os_file_read(file, &byte, 1), 1);
    EXPECT_EQ(byte, '0');
    os_file_close(file);

    file = os_file_open(path.c_str(), 1);
    ASSERT_NE(file, nullptr);
    // Mode 1 starts with an empty file and reports no size: the field is -1, and the handle counts
    // as being at its end.
    EXPECT_EQ(file->size, -1);
    EXPECT_EQ(os_file_eof(file), 1);
    os_file_write_buffered(file, "abc", 3);
    os_file_write(file, "def", 3); // direct writes come after what the buffer holds
    os_file_putc(file, 'g');
    // The 7 includes the 'g' that putc may still hold in the buffer, so a seek has to take pending
    // bytes into account.
    EXPECT_EQ(os_file_seek(file, 0, 2), 7);
    EXPECT_EQ(file->position, 7);
    os_file_close(file);
    // None of the ten digits remain, and the order shows that "abc" left the buffer before "def"
    // was written directly.
    EXPECT_EQ(read_test_file(path), "abcdefg");

    // Mode 2 keeps the contents, unlike mode 1.
    file = os_file_open(path.c_str(), 2);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(os_file_getc(file), 'a');
    char rest[3];
    EXPECT_EQ(os_file_read(file, rest, 3), 3); // direct reads continue where getc stopped
    EXPECT_EQ(std::string(rest, 3), "bcd");
    os_file_close(file);
    EXPECT_EQ(os_file_open((path + ".none").c_str(), 0), nullptr);
}

TEST_F(PlatformTest, ProtectionBitsRoundTrip) {
    const std::string path = write_test_file("x");
    // Each row pairs the bits that are set with the bits read back. 65536 is not stored as a bit
    // of its own: together with 1 it reads back as 15, the same as setting 1, 2, 4 and 8. The
    // other rows come back unchanged.
    const struct {
        int32_t set;
        int32_t read;
    } cases[] = {
        {1, 1},
        {65536 | 1, 15},
        {1 | 2 | 4 | 8, 15},
        {1 | 2 | 16 | 64, 1 | 2 | 16 | 64},
        {1 | 2 | 4 | 32, 1 | 2 | 4 | 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // Success is non-zero here and for os_file_delete, but 0 for os_file_examine below.
        ASSERT_NE(os_file_set_protection(path.c_str(), c.set), 0);
        kvLock lock = os_file_lock(path.c_str(), 0);
        ASSERT_NE(lock, nullptr);
        kvFileInfo info;
        ASSERT_EQ(os_file_examine(lock, &info), 0);
        EXPECT_EQ(info.flags, c.read);
        os_file_unlock(lock);
    }
    // A file that may not be deleted stays.
    os_file_set_protection(path.c_str(), 1 | 2);
    EXPECT_EQ(os_file_delete(path.c_str()), 0);
    // The protection has to be lifted before the delete can succeed.
    os_file_set_protection(path.c_str(), 65536);
    EXPECT_NE(os_file_delete(path.c_str()), 0);
}

TEST_F(PlatformTest, CommentsDatesAndExamine) {
    const std::string path = write_test_file("12345");
    ASSERT_NE(os_file_set_comment(path.c_str(), "a comment"), 0);
    // Days, minutes of the day and ticks, at 50 ticks a second: 600 minutes is 10:00 and 250 ticks
    // are 5 seconds.
    const kvDateStamp date = {10000, 600, 250};
    ASSERT_NE(os_file_set_date(path.c_str(), &date), 0);
    kvLock lock = os_file_lock(path.c_str(), 0);
    ASSERT_NE(lock, nullptr);
    kvFileInfo info;
    ASSERT_EQ(os_file_examine(lock, &info), 0);
    EXPECT_EQ(info.is_dir, 0);
    EXPECT_EQ(info.size, 5);
    EXPECT_STREQ(info.comment, "a comment");
    EXPECT_EQ(info.date.days, 10000);
    EXPECT_EQ(info.date.minutes, 600);
    EXPECT_EQ(info.date.ticks, 250);
    // A comment longer than the record's field comes back cut to fit.
    const std::string long_comment(300, 'c');
    ASSERT_NE(os_file_set_comment(path.c_str(), long_comment.c_str()), 0);
    // The lock from before the change is used again, so examining must fetch the comment anew. The
    // cut text is one shorter than the field, which leaves room for the terminating zero.
    ASSERT_EQ(os_file_examine(lock, &info), 0);
    EXPECT_EQ(std::string(info.comment), long_comment.substr(0, sizeof info.comment - 1));
    os_file_unlock(lock);
}

TEST_F(PlatformTest, DirectoryScans) {
    const std::string dir = make_test_dir();
    ASSERT_EQ(os_file_mkdir((dir + "/sub").c_str()), 0);
    // A directory that already exists is an error with its own number, not a silent success.
    EXPECT_EQ(os_file_mkdir((dir + "/sub").c_str()), 1084);
    kvFileHandle* file = os_file_open((dir + "/file.txt").c_str(), 1);
    ASSERT_NE(file, nullptr);
    os_file_close(file);
    kvLock lock = os_file_lock(dir.c_str(), 0);
    ASSERT_NE(lock, nullptr);
    kvDirScan* scan = nullptr;
    ASSERT_EQ(os_file_dir_open(lock, &scan), 0);
    int dirs = 0, files = 0;
    const char* name = nullptr;
    int32_t is_dir = 0;
    // The scan must leave out the entries for the directory itself and its parent, or the count of
    // directories would be above 1.
    while (os_file_dir_next(lock, scan, &name, &is_dir, nullptr))
        (is_dir ? dirs : files)++;
    EXPECT_EQ(dirs, 1);
    EXPECT_EQ(files, 1);
    os_file_dir_close(scan);
    os_file_unlock(lock);

    kvLock file_lock = os_file_lock((dir + "/file.txt").c_str(), 0);
    ASSERT_NE(file_lock, nullptr);
#if KV_MORPHOS
    EXPECT_EQ(os_file_dir_open(file_lock, &scan), 1250);
#else
    EXPECT_EQ(os_file_dir_open(file_lock, &scan), 1144);
#endif
    // The failed call also leaves the path of the file in g_error_text_arg, as the text that goes
    // with the error number.
    EXPECT_EQ(std::string(g_error_text_arg), dir + "/file.txt");
    os_file_unlock(file_lock);
    // A missing path is reported even when the caller gives no buffer for the name.
    EXPECT_EQ(os_file_lock_name((dir + "/none").c_str(), nullptr, 0), 1043);
    // Starting at -1 makes a call that reports success without storing the free space fail the
    // check below.
    int64_t free_bytes = -1, used_bytes = -1;
    EXPECT_EQ(os_file_volume_info(dir.c_str(), &free_bytes, &used_bytes), 0);
    EXPECT_GT(free_bytes, 0);
}

TEST(PlatformDates, SplitAroundTheCenturyAndJoin) {
    kvDateFields fields;
    // Day 0 is 1 January 1978: 22 years of 365 days plus 5 leap days make 8035. Months count from
    // 0 and days of the month from 1.
    const kvDateStamp millennium = {8035, 0, 0};
    os_date_split(&millennium, &fields);
    EXPECT_EQ(fields.year, 2000);
    EXPECT_EQ(fields.month, 0);
    EXPECT_EQ(fields.day, 1);
    const kvDateStamp day_before = {8034, 23 * 60 + 59, 59 * 50};
    os_date_split(&day_before, &fields);
    EXPECT_EQ(fields.year, 1999);
    EXPECT_EQ(fields.month, 11);
    EXPECT_EQ(fields.day, 31);
    EXPECT_EQ(fields.hours, 23);
    EXPECT_EQ(fields.minutes, 59);
    EXPECT_EQ(fields.seconds, 59);

    // The fields run seconds, minutes, hours, day, month, year, so this is 10:15:30 on 31 December
    // 2005.
    const kvDateFields new_year_eve = {30, 15, 10, 31, 11, 2005};
    kvDateStamp stamp = {-1, -1, -1};
    ASSERT_EQ(os_date_join(&new_year_eve, &stamp), 1);
    kvDateFields back;
    os_date_split(&stamp, &back);
    EXPECT_EQ(back.year, 2005);
    EXPECT_EQ(back.month, 11);
    EXPECT_EQ(back.day, 31);
    EXPECT_EQ(back.hours, 10);
    EXPECT_EQ(back.seconds, 30);
    // Invalid fields, and years that two digits cannot name, are refused.
    const kvDateFields bad[] = {{0, 0, 0, 30, 1, 2005},
                                {0, 0, 24, 1, 0, 2005},
                                {0, 0, 0, 1, 0, 1950},
                                {0, 0, 0, 1, 0, 2100}};
    for (const kvDateFields& f : bad) {
        // The four cases are 30 February, hour 24, and the years 1950 and 2100. A refused join
        // returns 0 and must leave the caller's stamp alone, which the sevens show.
        kvDateStamp untouched = {7, 7, 7};
        EXPECT_EQ(os_date_join(&f, &untouched), 0);
        EXPECT_EQ(untouched.days, 7);
    }
}

TEST(PlatformPatterns, MatchWithoutCase) {
    struct Case {
        const char* pattern;
        // The expected result of the parse: 1 with wildcards, 0 without. A broken pattern such as
        // "(a|b" also gives 0, so this value alone does not tell a plain name from a refused
        // pattern; the refused one then matches nothing.
        int32_t wild;
        const char* name;
        int32_t match;
    };
    // "#" repeats the next item zero or more times, "?" is any one character, "~" negates, "%" is
    // the empty text and "'" makes the next character literal. A negation may cover several
    // characters or none: in "a~(b)c" it takes "xy" from "axyc" and nothing from "ac". For
    // "#?~(x)" on "x", the "#?" takes the x and the negation takes the empty text.
    const Case cases[] = {
        {"#?(.png|.jpg)", 1, "A.PNG", 1},
        {"#?(.png|.jpg)", 1, "a.gif", 0},
        {"#?(.png|.jpg)", 1, "b.jpg", 1},
        {"*", 1, "anything", 1},
        {"#?", 1, "", 1},
        {"?", 1, "", 0},
        {"readme", 0, "ReadMe", 1},
        {"readme", 0, "readme2", 0},
        {"~(#?.info)", 1, "x.info", 0},
        {"~(#?.info)", 1, "x", 1},
        {"[a-c]#?", 1, "Bob", 1},
        {"[a-c]#?", 1, "dan", 0},
        {"a#b", 1, "abbb", 1},
        {"a#b", 1, "abc", 0},
        {"'?x", 0, "?x", 1},
        {"'?x", 0, "ax", 0},
        {"(a|b", 0, "a", 0},
        {"#", 0, "", 0},
        {"#(ab)c", 1, "ababc", 1},
        {"#(ab)c", 1, "abac", 0},
        {"a~(b)c", 1, "axyc", 1},
        {"a~(b)c", 1, "abc", 0},
        {"a~(b)c", 1, "ac", 1},
        {"#?~(x)", 1, "x", 1},
        {"(#?.bak|%)", 1, "", 1},
        {"#?#?#?a#?#?b", 1, "xxaxxbxxb", 1},
        {"#?#?#?a#?#?b", 1, "xxaxxbxxc", 0},
    };
    // One buffer serves all cases, since each parse replaces the pattern before it.
    char* buffer = os_file_pattern_alloc();
    ASSERT_NE(buffer, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(os_file_pattern_parse(c.pattern, buffer), c.wild);
        EXPECT_EQ(os_file_pattern_match(buffer, c.name), c.match);
    }
    os_file_pattern_free(buffer);
}

// Long texts and many wildcards: the matcher neither recurses along the
// text nor backtracks without end.
TEST(PlatformPatterns, LongTextsAndManyWildcards) {
    char* buffer = os_file_pattern_alloc();
    ASSERT_NE(buffer, nullptr);
    const std::string long_text(1000000, 'a');
    ASSERT_EQ(os_file_pattern_parse("#?b", buffer), 1);
    EXPECT_EQ(os_file_pattern_match(buffer, long_text.c_str()), 0);
    EXPECT_EQ(os_file_pattern_match(buffer, (long_text + "b").c_str()), 1);
    // Ten wildcards can share out 60 characters in nearly 400 billion ways, so a matcher that
    // tried each split would not finish.
    ASSERT_EQ(os_file_pattern_parse("#?#?#?#?#?#?#?#?#?#?b", buffer), 1);
    EXPECT_EQ(os_file_pattern_match(buffer, std::string(60, 'a').c_str()), 0);
    EXPECT_EQ(os_file_pattern_match(buffer, long_text.c_str()), 0);
    // Patterns longer than the buffer are refused before they are parsed.
    for (char c : {'(', '#', '~'}) {
        // Each of these characters expects another pattern after it, so a parser that called
        // itself for each one would go a million levels deep. The buffer must match nothing after
        // the refusal.
        EXPECT_EQ(os_file_pattern_parse(std::string(1000000, c).c_str(), buffer), 0) << c;
        EXPECT_EQ(os_file_pattern_match(buffer, "a"), 0) << c;
    }
    os_file_pattern_free(buffer);
}

TEST_F(PlatformTest, CommandsRunToTheirEnd) {
    char name[1024];
    ASSERT_NE(os_temp_name(name), nullptr);
    // The command and its arguments are joined into one shell line, so the ";" and ">" take
    // effect. The delay makes the check below fail if os_file_run returns before the whole line
    // has ended.
    const std::string arguments = std::string("0.2; echo done > ") + name;
    os_file_run("sleep", arguments.c_str(), 0);
    EXPECT_EQ(read_test_file(name), "done\n");
    // Without arguments the command text is the whole line. Its ">" replaces the "done" of the
    // first run.
    os_file_run((std::string("echo alone > ") + name).c_str(), nullptr, 0);
    EXPECT_EQ(read_test_file(name), "alone\n");
}

// The second program reaches positions above 2^31 - 1 only when the
// system's MorphOS module (version 2 and later) has the wide calls; the
// first program always has them. A 5 GiB sparse file, a byte at 3 GiB.
TEST(PlatformFiles, PositionsBeyond32BitsNeedTheSystemsWideCalls) {
    struct Case {
        int32_t resident_version;
        bool reaches;
    };
#if KV_MORPHOS
    const Case cases[] = {{1, false}, {2, true}};
#else
    const Case cases[] = {{1, true}, {2, true}};
#endif
    // 3221225472, above the 2147483647 that a signed 32-bit position can hold. The cast comes
    // first because the shift would overflow an int.
    const int64_t far = int64_t(3) << 30;
    // Outside the player's temporary directory, which every shutdown removes.
    const kvTestDir files("kv-wide-seek");
    const std::string path = files.write("sparse", "abc");
    std::filesystem::resize_file(path, uintmax_t(5) << 30);
    for (const Case& c : cases) {
        SCOPED_TRACE("resident version " + std::to_string(c.resident_version));
        // The version is set before os_init and put back after os_shutdown, so one whole run of
        // the platform layer sees the same system. The old value is kept for that.
        const int32_t offered = host_lib_set_version("MorphOS", c.resident_version);
        ASSERT_EQ(os_init(), 0);
        kvFileHandle* file = os_file_open(path.c_str(), KV_FILE_MODE_READWRITE);
        ASSERT_NE(file, nullptr);
        // 0x41 or 0x42, different in each round, so the second round cannot pass by reading what
        // the first one left in the file.
        const uint8_t written = uint8_t(0x40 + c.resident_version);
        // The old position, 0, is returned whether or not the move works, so only the position
        // field shows if the seek reached its target.
        EXPECT_EQ(os_file_seek(file, far, KV_SEEK_START), 0);
        EXPECT_EQ(file->position, c.reaches ? far : 0);
        if (c.reaches) {
            EXPECT_EQ(os_file_write(file, &written, 1), 1);
            // One byte was written at the target, so the old position is one past it.
            EXPECT_EQ(os_file_seek(file, far, KV_SEEK_START), far + 1);
            uint8_t read = 0;
            EXPECT_EQ(os_file_read(file, &read, 1), 1);
            EXPECT_EQ(read, written);
        }
        os_file_close(file);
        os_shutdown();
        host_lib_set_version("MorphOS", offered);
    }
}
