// File system commands: path parts and volumes, the path translation, CRC-32,
// attributes and dates, listings, running programs, temporary and virtual
// files, and the library's registration.
#include "tests/runtime/dos/dos_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "runtime/commands.h"
#include "runtime/dos/dos_internal.h"
#include "runtime/error_raise.h"
#include "runtime/dos/dos.h"

namespace {

// The position of a command in the registered tables.
int command_position(const char* name) {
    // Walks every registered library, but the position returned counts from the start of the table
    // that holds the name. Each table ends with an entry whose name is null, and -1 means no table
    // has the command.
    for (const kvRegisteredLibrary* lib = g_registered_libraries; lib; lib = lib->next)
        for (const kvCommandEntry* e = lib->commands; e->name; ++e)
            if (std::strcmp(e->name, name) == 0) return int(e - lib->commands);
    return -1;
}

// Collects the standard output of a host command, which serves as an independent reference.
// Trailing newlines are removed because the expected values have none. If the pipe cannot be
// opened, the result is empty and the comparison in the test fails.
std::string shell(const std::string& line) {
    FILE* p = popen(line.c_str(), "r");
    std::string out;
    char buffer[512];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (p) pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Commands are called through the registered table instead of by their C++ names, so these tests
// cover the registration too. SetUp opens the library, finds its table and defines the volume
// work: as the test's own directory, which lets one file be reached by a host path and by a volume
// name.
class FileSystemTest : public DosTest {
  protected:
    const kvCommandEntry* table = nullptr;

    void SetUp() override {
        DosTest::SetUp();
        // dos_open finds the globals table on top of the stack. The stack is emptied afterwards so
        // that the values a test pushes start at index 1.
        vm_push_copy(L, KV_GLOBALS_INDEX);
        ASSERT_EQ(dos_open(L), 0);
        vm_set_top(L, 0);
        for (const kvRegisteredLibrary* lib = g_registered_libraries; lib; lib = lib->next)
            if (std::strcmp(lib->name, "dos") == 0) table = lib->commands;
        ASSERT_NE(table, nullptr);
        setenv("KV_VOLUMES", ("work=" + dir).c_str(), 1);
        // A setting inherited from the environment would switch off the letter-case fallback that
        // several tests depend on.
        unsetenv("KV_PATH_CASE");
    }
    void TearDown() override {
        DosTest::TearDown();
        // The list of libraries is global and not part of the engine state, so closing the state
        // does not release it. It is freed after the base teardown, which still calls into the
        // library.
        rt_free_registered_libraries();
        unsetenv("KV_VOLUMES");
    }
    kvCommandFn fn(const char* name) {
        for (const kvCommandEntry* e = table; e->name; ++e)
            if (std::strcmp(e->name, name) == 0) return e->func;
        // A function that returns a value cannot use the fatal assertions, so the failure is only
        // recorded here and a null pointer goes back to the caller.
        ADD_FAILURE() << name << " is not registered";
        return nullptr;
    }
};

TEST_F(FileSystemTest, RegistersTheCommandsInOrder) {
    // The order is part of what is tested, not just the set of names. A command added to the
    // library also changes the count 51 and the last position, 50, checked below.
    const char* expected[] = {"OpenFile",
                              "Eof",
                              "ReadChr",
                              "ReadLine",
                              "ReadString",
                              "Seek",
                              "WriteChr",
                              "WriteLine",
                              "WriteString",
                              "Exists",
                              "FileSize",
                              "PathPart",
                              "FilePart",
                              "MakeDirectory",
                              "GetVolumeInfo",
                              "DeleteFile",
                              "Execute",
                              "Run",
                              "ChangeDirectory",
                              "GetVolumeName",
                              "CloseFile",
                              "ReadDirectory",
                              "FullPath",
                              "CopyFile",
                              "Rename",
                              "IsDirectory",
                              "CRC32",
                              "WriteShort",
                              "WriteInt",
                              "WriteFloat",
                              "ReadShort",
                              "ReadInt",
                              "ReadFloat",
                              "FilePos",
                              "MatchPattern",
                              "FlushFile",
                              "SetIOMode",
                              "GetFileAttributes",
                              "SetFileAttributes",
                              "GetTempFileName",
                              "FileLength",
                              "CompressFile",
                              "DecompressFile",
                              "OpenDirectory",
                              "CloseDirectory",
                              "NextDirectoryEntry",
                              "WriteFunction",
                              "ReadFunction",
                              "DefineVirtualFile",
                              "ReadTable",
                              "WriteTable"};
    // PRIVATE1 lists them as registered.
    rt_dump_command_names(path("names.txt").c_str());
    std::string listing = "::dos\n51\n";
    for (const char* name : expected)
        listing += std::string(name) + "\n";
    listing += "::end\n";
    EXPECT_EQ(read_file(path("names.txt")), listing);
    // The player's own PRIVATE1 dump holds the same section for the dos library.
    const std::string player = KV_TEST_BINARY_DIR "/tools/player/KovalanthPlayer";
    // The player runs in the test's directory, so its dump and temporary files disappear with it.
    // The timeout turns a player that hangs into a failure instead of a stuck test run.
    ASSERT_EQ(
        std::system(("cd '" + dir + "' && TMPDIR='" + dir + "' KV_REQUESTER=script timeout 20 '" +
                     player + "' -PRIVATE1 all.txt x >/dev/null 2>&1")
                        .c_str()),
        0);
    const std::string all = read_file(path("all.txt"));
    const size_t dos = all.find("::dos\n");
    ASSERT_NE(dos, std::string::npos) << all;
    // The player's dump can hold other libraries as well, so only one section is cut out: from the
    // dos marker up to the next "::". The search starts two characters on to step over the
    // marker's own colons, and the end line is added back to make the texts comparable.
    EXPECT_EQ(all.substr(dos, all.find("::", dos + 2) - dos) + "::end\n", listing);
    EXPECT_EQ(command_position("WriteTable"), 50);
    // Globals are lower-cased; constants are registered.
    vm_push_string(L, "copyfile");
    vm_get_table(L, KV_GLOBALS_INDEX);
    EXPECT_EQ(vm_type(L, -1), KV_TFUNCTION);
    const char* text = nullptr;
    double value = 0;
    // One constant is looked up in upper case and the other in lower case, and both must be found.
    ASSERT_TRUE(vm_find_constant(L, "FILEATTR_NORMAL", &text, &value));
    EXPECT_EQ(value, 65536);
    ASSERT_TRUE(vm_find_constant(L, "mode_readwrite", &text, &value));
    EXPECT_EQ(value, 1004);
}

TEST_F(FileSystemTest, PathAndFileParts) {
    // The cut comes after the last slash, backslash or colon, and the separator stays with the
    // directory part. The two parts joined give the path back: "work:dir/" and "file" make
    // "work:dir/file". With no separator the directory part is empty, and after a final separator
    // the file part is.
    struct Case {
        const char* path;
        const char* dir_part;
        const char* file_part;
    } cases[] = {
        {"work:dir/file", "work:dir/", "file"},
        {"work:file", "work:", "file"},
        {"file", "", "file"},
        {"a\\b\\c", "a\\b\\", "c"},
        {"/abs/x/", "/abs/x/", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(fn("PathPart"), {c.path}), 0);
        EXPECT_EQ(str(), c.dir_part) << c.path;
        ASSERT_EQ(run(fn("FilePart"), {c.path}), 0);
        EXPECT_EQ(str(), c.file_part) << c.path;
    }
}

TEST_F(FileSystemTest, VolumesSeparatorsAndLetterCase) {
    std::filesystem::create_directories(path("dir"));
    write_file(path("dir/a"), "A");
    write_file(path("Mixed.TXT"), "M");
    write_file(path("Twin"), "1"); // two names that differ only in case:
    write_file(path("TWIN"), "2"); // no other case of them is taken
    // Volume names ignore letter case, and both separators work. A name with no exact match may
    // match in another case, directories included, but only if one candidate exists: "twin" fits
    // Twin and TWIN and so finds nothing, while "TWIN" is exact. RAM: and T: exist without being
    // listed in KV_VOLUMES, and the undefined volume other: simply does not exist.
    struct Case {
        std::string name;
        int exists;
    } cases[] = {
        {"work:dir/a", 1},     {"WORK:dir/a", 1}, {"Work:dir\\a", 1}, {"other:dir/a", 0},
        {"work:mixed.txt", 1}, {"work:DIR/A", 1}, {"work:dir/b", 0},  {dir + "/dir/a", 1},
        {"RAM:", 1},           {"T:", 1},         {"work:twin", 0},   {"work:TWIN", 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(fn("Exists"), {c.name}), 0);
        EXPECT_EQ(num(), c.exists) << c.name;
    }
    // The letter-case fallback can be switched off.
    setenv("KV_PATH_CASE", "exact", 1);
    // The same name was found a moment ago, so the variable has to take effect on a library that
    // is already open.
    ASSERT_EQ(run(fn("Exists"), {"work:mixed.txt"}), 0);
    EXPECT_EQ(num(), 0);
    unsetenv("KV_PATH_CASE");

    // Rename keeps the directory of the old name.
    ASSERT_EQ(run(fn("Rename"), {"work:dir/a", "other:b"}), 0);
    EXPECT_TRUE(exists(path("dir/b")));
    EXPECT_FALSE(exists(path("dir/a")));
    EXPECT_EQ(run(fn("Rename"), {"work:dir/none", "c"}), 1145);
    EXPECT_EQ(run(fn("Rename"), {"", "c"}), 1055);

    // FullPath joins the two as text, in the script's form; the result names
    // the same object again.
    ASSERT_EQ(run(fn("FullPath"), {"work:dir", "b"}), 0);
    const std::string full = str();
    EXPECT_EQ(full, "work:dir/b");
    ASSERT_EQ(run(fn("Exists"), {full}), 0);
    EXPECT_EQ(num(), 1);
    ASSERT_EQ(run(fn("GetFileAttributes"), {"work:dir/b"}), 0);
    // The path field holds the host path, although the file was named through the volume.
    EXPECT_EQ(field_str(0, "path"), path("dir/b"));
    // GetVolumeName names an object of a defined volume through the volume,
    // whatever names led to it, and any other object by its host path.
    const std::pair<std::string, std::string> names[] = {
        {"work:dir", "Work:dir"},
        {"WORK:", "Work:"},
        {path("dir/b"), "Work:dir/b"},
        {"work:DIR/", "Work:dir"},
        {"/", "/"},
    };
    for (const auto& [given, expected] : names) {
        ASSERT_EQ(run(fn("GetVolumeName"), {given}), 0) << given;
        EXPECT_EQ(str(), expected) << given;
    }
    // The volume exists but the object does not, and that alone is an error.
    EXPECT_EQ(run(fn("GetVolumeName"), {"work:none"}), 1043);
}

TEST_F(FileSystemTest, Crc32MatchesTheReference) {
    write_file(path("digits"), "123456789");
    ASSERT_EQ(run(fn("CRC32"), {path("digits")}), 0);
    // This is the well-known check value of CRC-32 for these nine digits. It is above 2147483647,
    // so a result passed through a signed 32-bit integer would come out negative.
    EXPECT_EQ(num(), 3421780262.0);
    write_file(path("empty"), "");
    ASSERT_EQ(run(fn("CRC32"), {path("empty")}), 0);
    EXPECT_EQ(num(), 0);
    // The fixed seed gives the same bytes on every run. The 200000 bytes include values above 127
    // and are compared with zlib's result for the same data.
    std::mt19937 random(7);
    std::string bytes(200000, 0);
    for (char& c : bytes)
        c = char(random());
    write_file(path("random"), bytes);
    ASSERT_EQ(run(fn("CRC32"), {path("random")}), 0);
    EXPECT_EQ(num(),
              double(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
    EXPECT_EQ(run(fn("CRC32"), {path("missing")}), 1045);
    EXPECT_EQ(run(fn("CRC32"), {""}), 1055);
}

TEST_F(FileSystemTest, AttributesAndDates) {
    write_file(path("f"), "12345");
    ASSERT_EQ(run(fn("GetFileAttributes"), {path("f")}), 0);
    EXPECT_EQ(field_num(0, "type"), 0);
    EXPECT_EQ(field_num(0, "size"), 5);
    EXPECT_EQ(field_num(0, "flags"), 7); // a new file is not executable
    EXPECT_EQ(field_str(0, "comment"), "");
    // The C locale makes date print English month abbreviations, the form the command uses
    // whatever the user's language is.
    EXPECT_EQ(field_str(0, "time"),
              shell("LC_ALL=C date -r '" + path("f") + "' '+%d-%b-%Y %H:%M:%S'"));

    vm_new_table(L);
    // An absolute index is needed because each push moves the top. It stays valid for the later
    // calls, whose results land above the table.
    const int t = vm_get_top(L);
    // Stores one field in the table at index t, as a number or as a string. Other kinds of Arg are
    // not handled and would go in as their empty text.
    auto set = [&](const char* key, Arg value) {
        vm_push_string(L, key);
        if (value.kind == Arg::kNumber)
            vm_push_number(L, value.number);
        else
            vm_push_string(L, value.text.c_str());
        vm_raw_set(L, t);
    };
    set("flags", 1 | 2 | 8 | 16);
    set("time", "05-Jan-2009 13:04:59");
    set("comment", "a note");
    ASSERT_EQ(run(fn("SetFileAttributes"), {path("f"), Arg::at(t)}), 0);
    ASSERT_EQ(run(fn("GetFileAttributes"), {path("f")}), 0);
    EXPECT_EQ(field_num(0, "flags"), 1 | 2 | 8 | 16);
    EXPECT_EQ(field_str(0, "time"), "05-Jan-2009 13:04:59");
    EXPECT_EQ(field_str(0, "comment"), "a note");
    // Asking the host as well shows that the file's real modification time changed, not just a
    // value the library reads back.
    EXPECT_EQ(shell("LC_ALL=C date -r '" + path("f") + "' '+%d-%b-%Y %H:%M:%S'"),
              "05-Jan-2009 13:04:59");

    // The day needs two digits and must exist in its month: 29 February fails in 2009 and passes
    // in 2008, a leap year. Month names ignore letter case. Hour 24, minute 60 and day 00 are out
    // of range, and the well-formed date in 1970 is refused as well.
    struct Case {
        const char* time;
        int code;
    } cases[] = {
        {"31-Feb-2009 10:00:00", 1285}, {"1-Jan-2009 10:00:00", 1285},
        {"29-Feb-2009 10:00:00", 1285}, {"29-feb-2008 10:00:00", 0},
        {"01-Foo-2009 10:00:00", 1285}, {"01-Jan-2009 24:00:00", 1285},
        {"01-Jan-2009 10:60:00", 1285}, {"00-Jan-2009 10:00:00", 1285},
        {"31-Dec-2005 23:59:59", 0},    {"01-Jan-1970 00:00:00", 1285},
    };
    for (const Case& c : cases) {
        // The previous round left its table on the stack. Emptying it puts the new table at index
        // 1, which vm_raw_set and Arg::at rely on.
        vm_set_top(L, 0);
        vm_new_table(L);
        vm_push_string(L, "time");
        vm_push_string(L, c.time);
        vm_raw_set(L, 1);
        EXPECT_EQ(run(fn("SetFileAttributes"), {path("f"), Arg::at(1)}), c.code) << c.time;
    }
    vm_set_top(L, 0);
    vm_new_table(L);
    vm_push_string(L, "flags");
    vm_new_table(L);
    vm_raw_set(L, 1);
    EXPECT_EQ(run(fn("SetFileAttributes"), {path("f"), Arg::at(1)}), 1189);
    // The table still holds the bad flags value, so this also fixes the order of the checks: a
    // missing file is reported before a field of the wrong type.
    EXPECT_EQ(run(fn("SetFileAttributes"), {path("none"), Arg::at(1)}), 1286);
    EXPECT_EQ(run(fn("SetFileAttributes"), {path("f"), 1}), 1140);
}

TEST_F(FileSystemTest, DirectoriesAndListings) {
    // None of the three directories exists yet, so the parents have to be created along the way.
    ASSERT_EQ(run(fn("MakeDirectory"), {path("x/y/z")}), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path("x/y/z")));
    ASSERT_EQ(run(fn("MakeDirectory"), {"work:x\\w"}), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path("x/w")));
    write_file(path("x/file"), "");
    // A parent that is a regular file cannot hold a directory.
    EXPECT_EQ(run(fn("MakeDirectory"), {path("x/file/q")}), 1084);
    EXPECT_EQ(run(fn("MakeDirectory"), {""}), 1055);

    std::filesystem::create_directories(path("list"));
    // The files are made out of order, and each contains its own one-letter name. The listing must
    // come back sorted, and the size of 1 is checked further down.
    for (const char* name : {"b", "A", "c"})
        write_file(path("list/") + name, name);
    std::filesystem::create_directories(path("list/Sub"));
    // These two tables, at indexes 1 and 2, are filled by the command with the files and the
    // directories. The results are the two counts.
    vm_new_table(L);
    vm_new_table(L);
    ASSERT_EQ(run(fn("ReadDirectory"), {path("list"), Arg::at(1), Arg::at(2)}), 0);
    EXPECT_EQ(num(0), 3);
    EXPECT_EQ(num(1), 1);
    // Keys start at 0, and the entry after the last name is an empty string. Three files therefore
    // fill keys 0 to 3.
    const char* files[] = {"A", "b", "c", ""};
    for (int i = 0; i < 4; ++i) {
        vm_push_number(L, i);
        vm_get_table(L, 1);
        EXPECT_STREQ(vm_to_string(L, -1), files[i]);
        vm_set_top(L, -2);
    }
    vm_push_number(L, 0);
    vm_get_table(L, 2);
    EXPECT_STREQ(vm_to_string(L, -1), "Sub");
    // Drops the results and the looked-up value but keeps both tables, which the next call passes
    // again.
    vm_set_top(L, 2);
    EXPECT_EQ(run(fn("ReadDirectory"), {path("none"), Arg::at(1), Arg::at(2)}), 1286);

    ASSERT_EQ(run(fn("IsDirectory"), {path("list/Sub")}), 0);
    EXPECT_EQ(num(), 1);
    ASSERT_EQ(run(fn("IsDirectory"), {path("list/b")}), 0);
    EXPECT_EQ(num(), 0);
    EXPECT_EQ(run(fn("IsDirectory"), {path("none")}), 1286);

    // Entry by entry, then nothing, and nothing again.
    ASSERT_EQ(run(fn("OpenDirectory"), {3, path("list")}), 0);
    int entries = 0;
    for (;;) {
        ASSERT_EQ(run(fn("NextDirectoryEntry"), {3}), 0);
        // The end of the listing is a call without results, not an error or an empty table.
        if (results == 0) break;
        ++entries;
        const std::string name = field_str(0, "name");
        EXPECT_EQ(field_num(0, "type"), name == "Sub" ? 1 : 0) << name;
        if (name != "Sub") {
            EXPECT_EQ(field_num(0, "size"), 1);
        } else {
            // The field is missing for a directory, which is different from a size of 0.
            EXPECT_EQ(field_type(0, "size"), KV_TNIL);
        }
    }
    // Three files and Sub. The entries "." and ".." are not reported.
    EXPECT_EQ(entries, 4);
    ASSERT_EQ(run(fn("NextDirectoryEntry"), {3}), 0);
    EXPECT_EQ(results, 0);
    ASSERT_EQ(run(fn("CloseDirectory"), {3}), 0);
    EXPECT_EQ(run(fn("NextDirectoryEntry"), {3}), 1318);
    // The error also carries the number that was not open, for use in its message.
    EXPECT_EQ(g_error_int_arg, 3);
    // With nil in place of a number the command picks the identifier itself and returns it as a
    // pointer.
    ASSERT_EQ(run(fn("OpenDirectory"), {Arg::nil(), path("list")}), 0);
    void* handle = ptr();
    ASSERT_EQ(run(fn("CloseDirectory"), {Arg::ptr(handle)}), 0);
    // The handle is used again after its directory was closed. A stale pointer gives 1041, where a
    // number that is not open gives 1318.
    EXPECT_EQ(run(fn("CloseDirectory"), {Arg::ptr(handle)}), 1041);
}

TEST_F(FileSystemTest, ChangeDirectoryAndRelativeNames) {
    std::filesystem::create_directories(path("here"));
    write_file(path("here/rel"), "r");
    ASSERT_EQ(run(fn("ChangeDirectory"), {path("here")}), 0);
    ASSERT_EQ(run(fn("FileSize"), {"rel"}), 0);
    EXPECT_EQ(num(), 1);
    ASSERT_EQ(run(fn("FullPath"), {"", "rel"}), 0);
    // An empty directory part adds no separator. The result "/rel" would name a file in the root.
    EXPECT_EQ(str(), "rel");
    ASSERT_EQ(run(fn("ChangeDirectory"), {dir}), 0);
    ASSERT_EQ(run(fn("FileSize"), {"here/rel"}), 0);
    EXPECT_EQ(num(), 1);
    EXPECT_EQ(run(fn("ChangeDirectory"), {path("none")}), 1286);
    // Shutdown gives the program its first directory back.
    dos_free_all(L);
    ASSERT_EQ(run(fn("FileSize"), {"here/rel"}), 0);
    // The relative name no longer leads anywhere once the first directory is back. FileSize
    // answers a missing file with -1, but an empty name with an error.
    EXPECT_EQ(num(), -1);
    EXPECT_EQ(run(fn("FileSize"), {""}), 1055);
}

TEST_F(FileSystemTest, VolumeInfoAgreesWithTheFileSystem) {
    // Total blocks, free blocks and the block size as `stat -f` reports them.
    double blocks = 0, free_blocks = 0, block = 0;
    ASSERT_EQ(std::sscanf(shell("stat -f -c '%b %f %S' '" + dir + "'").c_str(), "%lf %lf %lf",
                          &blocks, &free_blocks, &block),
              3);
    // Selector 0 asks for the used bytes and selector 1 for the free ones. With 1000 blocks of
    // 4096 bytes and 400 free, that is 2457600 used and 1638400 free.
    ASSERT_EQ(run(fn("GetVolumeInfo"), {dir, 0}), 0);
    const double used = num();
    ASSERT_EQ(run(fn("GetVolumeInfo"), {"work:", 1}), 0);
    const double free_bytes = num();
    // Other programs may write meanwhile: allow a little drift.
    EXPECT_NEAR(used, (blocks - free_blocks) * block, 64 * 1024 * 1024);
    EXPECT_NEAR(free_bytes, free_blocks * block, 64 * 1024 * 1024);
    EXPECT_EQ(run(fn("GetVolumeInfo"), {path("none"), 0}), 1043);
}

TEST_F(FileSystemTest, ExecuteWaitsAndKeepsQuotedProgramNames) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(run(fn("Execute"), {"touch m"}), 0);
    // Checked straight after the call, so the command must have waited for the program to end.
    EXPECT_TRUE(exists(path("m")));
    std::filesystem::create_directories(path("with blank"));
    // The script writes its first argument to a file beside itself. That shows both that the
    // quoted name with a blank was taken as one program and that the blanks before hello were not
    // passed on.
    write_file(path("with blank/tool"), "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/out\"\n");
    chmod(path("with blank/tool").c_str(), 0755);
    ASSERT_EQ(run(fn("Execute"), {"\"" + path("with blank/tool") + "\"   hello"}), 0);
    EXPECT_EQ(read_file(path("with blank/out")), "hello\n");
    EXPECT_EQ(run(fn("Execute"), {"\"unclosed"}), 1055);
    EXPECT_EQ(run(fn("Run"), {""}), 1055);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(FileSystemTest, ExecuteRunsInTheScriptsCurrentDirectory) {
    std::filesystem::create_directories(path("work"));
    ASSERT_EQ(run(fn("ChangeDirectory"), {path("work")}), 0);
    ASSERT_EQ(run(fn("Execute"), {"touch made-here"}), 0);
    EXPECT_TRUE(exists(path("work/made-here")));
    // Leaves the subdirectory again before the teardown deletes the tree.
    ASSERT_EQ(run(fn("ChangeDirectory"), {dir}), 0);
}

TEST_F(FileSystemTest, PatternsTemporaryAndVirtualFiles) {
    // Matching ignores letter case. "#?" and "*" each stand for any run of characters, and "?"
    // alone for exactly one.
    struct Case {
        const char* text;
        const char* pattern;
        int match;
    } cases[] = {
        {"Hello.TXT", "#?.txt", 1}, {"a", "b", 0}, {"abc", "a?c", 1}, {"x.bak", "*.bak", 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(run(fn("MatchPattern"), {c.text, c.pattern}), 0);
        EXPECT_EQ(num(), c.match) << c.text << " " << c.pattern;
    }

    ASSERT_EQ(run(fn("GetTempFileName"), {}), 0);
    const std::string first_name = str();
    ASSERT_EQ(run(fn("GetTempFileName"), {}), 0);
    const std::string second_name = str();
    // The second name is asked for before the first is written by the test, and the two must still
    // differ.
    EXPECT_NE(first_name, second_name);
    write_file(first_name, "temporary");
    // Cleanup removes the temporary files whether the script used them or not. The commands go on
    // working afterwards, as the rest of the test needs.
    dos_free_all(L);
    EXPECT_FALSE(exists(first_name));
    EXPECT_FALSE(exists(second_name));

    // HEADER takes bytes 0 to 5 and linkedDATA the ten bytes from offset 6. The container is 20
    // bytes long, so the range 15:10 further down would end at 25, past its end.
    write_file(path("container"), "HEADERlinkedDATAtail");
    ASSERT_EQ(run(fn("DefineVirtualFile"), {path("container"), 6, 10, "x/name.txt"}), 0);
    const std::string chunk_name = str();
    // The name encodes offset, length, the file part of the given name and then the container's
    // path, so opening it needs nothing but the name itself.
    EXPECT_EQ(chunk_name, ":::chunk6:10*name.txt/" + path("container"));
    ASSERT_EQ(run(dos_open_file, {1, chunk_name}), 0);
    ASSERT_EQ(run(dos_read_string, {1, 10}), 0);
    EXPECT_EQ(str(), "linkedDATA");
    EXPECT_EQ(run(fn("DefineVirtualFile"), {path("container"), -1, 10, "n"}), 1055);
    EXPECT_EQ(run(fn("DefineVirtualFile"), {path("container"), 0, -10, "n"}), 1055);
    // An empty range is refused just like a negative offset or length.
    EXPECT_EQ(run(fn("DefineVirtualFile"), {path("container"), 0, 0, "n"}), 1055);
    EXPECT_EQ(run(fn("DefineVirtualFile"), {"", 0, 1, "n"}), 1055);
    // A name with a negative range, or one beyond its container, opens nothing.
    for (const char* range : {"-4:10", "4:-10", "4:-1", "15:10", "0:2147483648"})
        EXPECT_EQ(
            run(dos_open_file, {2, ":::chunk" + std::string(range) + "*n/" + path("container")}),
            1045)
            << range;
}

TEST_F(FileSystemTest, PackingRefusesToWriteOverItsSource) {
    write_file(path("p"), "packed data");
    EXPECT_EQ(run(fn("CompressFile"), {path("p"), path("p")}), 1055);
    // There is no file called P, so the letter-case fallback leads this name to p, the source
    // itself. The comparison therefore has to follow the path translation.
    EXPECT_EQ(run(fn("CompressFile"), {path("p"), "work:P"}), 1055);
    std::filesystem::create_hard_link(path("p"), path("hard"));
    EXPECT_EQ(run(fn("CompressFile"), {path("p"), path("hard")}), 1055);
    // Opening the destination for writing would already have emptied the source, so the refusals
    // must come before that.
    EXPECT_EQ(read_file(path("p")), "packed data");
    ASSERT_EQ(run(fn("CompressFile"), {path("p"), path("p.kvpk")}), 0);
    EXPECT_EQ(run(fn("DecompressFile"), {path("p.kvpk"), path("p.kvpk")}), 1055);
    ASSERT_EQ(run(fn("DecompressFile"), {path("p.kvpk"), path("p.out")}), 0);
    EXPECT_EQ(read_file(path("p.out")), "packed data");
    // A destination that cannot take the data is an error, not a result.
    if (exists("/dev/full")) {
        // This Linux device can be opened, but writes to it fail as on a full disk. The error
        // therefore appears only while the data is written out.
        EXPECT_EQ(run(fn("CompressFile"), {path("p"), "/dev/full"}), 1005);
        EXPECT_EQ(run(fn("DecompressFile"), {path("p.kvpk"), "/dev/full"}), 1005);
    }
}

} // namespace
