// Paths: the target's rules, and where they meet host paths.
#include "platform/amigaos4/os_file.h"
#include "platform/host/host_fs.h"
#include "tests/platform/platform_fixture.h"

#include <string>

// Checks how paths in the target's form are mapped to host paths, taken apart, joined and resolved
// against a current directory. The first two tests run tables of paths through the functions, each
// followed by a buffer that is too small. The last one reaches a real file through a lock on its
// directory.
TEST(PlatformPaths, MappingToHostPaths) {
    host_fs_assign("WORK", "/srv/work");
    host_fs_set_program_dir("/opt/kv");
    struct Case {
        const char* path;
        const char* host; // NULL: refused
    };
    // Device names match in either case. An empty component climbs to the parent, so "a//b"
    // becomes "a/../b", while a single closing slash is dropped.
    const Case cases[] = {
        {"/abs/file", "/abs/file"},
        {"WORK:pics/a.png", "/srv/work/pics/a.png"},
        {"work:pics", "/srv/work/pics"},
        {"Work:", "/srv/work"},
        {"PROGDIR:data/x", "/opt/kv/data/x"},
        {":etc/x", "/etc/x"},
        {"a/b", "a/b"},
        {"a//b", "a/../b"},
        {"a/b/", "a/b"},
        {"NOSUCHDEVICE:x", nullptr},
    };
    char out[1024];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const bool ok = host_path_map(c.path, out, sizeof out);
        EXPECT_EQ(ok, c.host != nullptr);
        if (ok && c.host) {
            EXPECT_STREQ(out, c.host);
        }
    }
    // The result needs ten bytes with its terminator, so four must give a refusal, not a shortened
    // path.
    char tiny[4];
    EXPECT_FALSE(host_path_map("/abs/file", tiny, sizeof tiny));
    host_fs_assign("WORK", nullptr);
    host_fs_set_program_dir(nullptr);
}

TEST(PlatformPaths, PartsAndJoins) {
    struct Case {
        const char* path;
        const char* file;
        // A colon belongs to the directory part, the slash before the file does not: 5 for
        // "Work:a.png", 9 for "Work:pics/a.png".
        size_t dir_end; // offset of the directory part's end
    };
    const Case cases[] = {
        {"Work:pics/a.png", "a.png", 9},
        {"Work:a.png", "a.png", 5},
        {"a.png", "a.png", 0},
        {"/abs/dir/x", "x", 8},
        {"dir/", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(os_path_file_part(c.path), c.file);
        EXPECT_EQ(size_t(os_path_dir_part(c.path) - c.path), c.dir_end);
    }
    struct Join {
        const char* dir;
        const char* name;
        const char* result;
    };
    const Join joins[] = {
        {"Work:", "a", "Work:a"}, {"Work:pics", "a", "Work:pics/a"}, {"pics/", "a", "pics/a"},
        {"", "a", "a"},           {"pics", "/abs", "/abs"},          {"pics", "Other:x", "Other:x"},
    };
    for (const Join& j : joins) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", j.dir);
        EXPECT_EQ(os_path_add(buffer, j.name, sizeof buffer), 1);
        EXPECT_STREQ(buffer, j.result);
    }
    char small[8] = "dir";
    // The join needs 3 + 1 + 11 characters and a terminator, 16 bytes against 8; on failure the
    // buffer stays as it was.
    EXPECT_EQ(os_path_add(small, "longer-name", sizeof small), 0);
    EXPECT_STREQ(small, "dir");
}

TEST_F(PlatformTest, CurrentDirectoryResolvesRelativeNames) {
    const std::string dir = make_test_dir();
    kvFileHandle* file = os_file_open((dir + "/inside.txt").c_str(), 1);
    ASSERT_NE(file, nullptr);
    os_file_write(file, "in", 2);
    os_file_close(file);
    kvLock lock = os_file_lock(dir.c_str(), 0);
    ASSERT_NE(lock, nullptr);
    kvLock previous = os_file_current_dir(lock);
    EXPECT_EQ(read_test_file("inside.txt"), "in");
    char full[1024];
    EXPECT_NE(os_file_full_path("inside.txt", full, sizeof full), 0);
    EXPECT_EQ(std::string(full), dir + "/inside.txt");
    // The old directory goes back before the unlock, so the lock is no longer current when it is
    // released.
    EXPECT_EQ(os_file_current_dir(previous), lock);
    os_file_unlock(lock);
    EXPECT_EQ(read_test_file("inside.txt"), "");
}
