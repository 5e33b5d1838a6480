// Time values, date texts, semaphores, the script catalog and temporary names.
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_loc.h"
#include "platform/host/host_sem.h"
#include "tests/platform/platform_fixture.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Micros must stay below 1000000. Adding 2 to 1 s 999999 carries into 2 s 1, and taking 2 away
// again borrows a second and returns to 1 s 999999. Both calls change their first argument in
// place.
TEST(PlatformTime, CompareAddAndSubtract) {
    const kvTimeVal two = {2, 0};
    const kvTimeVal just_under = {1, 999999};
    EXPECT_EQ(os_time_cmp(&two, &two), 0);
    EXPECT_EQ(os_time_cmp(&just_under, &two), -1);
    EXPECT_EQ(os_time_cmp(&two, &just_under), 1);
    kvTimeVal t = just_under;
    const kvTimeVal tiny = {0, 2};
    os_time_add(&t, &tiny);
    EXPECT_EQ(t.seconds, 2u);
    EXPECT_EQ(t.micros, 1u);
    os_time_sub(&t, &tiny);
    EXPECT_EQ(t.seconds, 1u);
    EXPECT_EQ(t.micros, 999999u);
}

TEST(PlatformTime, DateTextsOfAFixedClock) {
    host_clock_fix_date(2026, 12, 19, 14, 5, 9);
    struct Case {
        int32_t kind;
        const char* first;
        const char* second;
    };
    // Kind 1 is the one that fills both buffers, date first and time second. Kinds 0, 2 and 3
    // write the first buffer alone, and the unknown kind 4 writes neither.
    const Case cases[] = {
        {0, "19-Dec-26", "untouched"}, {1, "12-19-26", "14:05:09"},   {2, "14:05:09", "untouched"},
        {3, "Saturday", "untouched"},  {4, "untouched", "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Both buffers are refilled for each case, so that a text from the case before can't hide
        // a missing or unwanted write.
        char first[16] = "untouched", second[16] = "untouched";
        os_date_text(c.kind, first, second);
        EXPECT_STREQ(first, c.first);
        EXPECT_STREQ(second, c.second);
    }
    host_clock_fix_date(0, 0, 0, 0, 0, 0);
}

TEST(PlatformCharacters, VisibleLatin1) {
    EXPECT_TRUE(os_char_is_graph('a'));
    EXPECT_TRUE(os_char_is_graph('~'));
    // Codes above 0x7f are passed as positive numbers. A caller holding a signed char must convert
    // it to unsigned first, or 0xe9 would arrive as a negative value.
    EXPECT_TRUE(os_char_is_graph(0xe9));
    EXPECT_FALSE(os_char_is_graph(' '));
    // 0xa0 is the no-break space of Latin-1: it lies in the upper half but leaves no mark.
    EXPECT_FALSE(os_char_is_graph(0xa0));
    EXPECT_FALSE(os_char_is_graph(3));
    EXPECT_FALSE(os_char_is_graph(0x7f));
}

TEST(PlatformCharacters, Latin1CaseFolding) {
    struct Case {
        int upper, lower;
    };
    // Letters fold both ways; the signs between them and letters without a
    // second form do not.
    const Case pairs[] = {{'A', 'a'},   {'Z', 'z'},   {0xC0, 0xE0},
                          {0xD6, 0xF6}, {0xD8, 0xF8}, {0xDE, 0xFE}};
    for (const Case& c : pairs) {
        EXPECT_EQ(os_char_lower(c.upper), c.lower) << c.upper;
        EXPECT_EQ(os_char_upper(c.lower), c.upper) << c.lower;
    }
    // These sit at the edges of the letter ranges or inside them. 0xD7 and 0xF7 are signs exactly
    // 0x20 apart, as a letter pair would be. So are 0xDF and 0xFF, two letters that aren't each
    // other's case, which means that adding 0x20 across the whole range would be wrong.
    const int unchanged[] = {'@', '[', '`', '{', 0xD7, 0xDF, 0xF7, 0xFF, 0xBF, 0x00};
    for (int same : unchanged) {
        EXPECT_EQ(os_char_lower(same), same) << same;
        EXPECT_EQ(os_char_upper(same), same) << same;
    }
}

TEST(PlatformSemaphores, NestInOneTaskAndExcludeOthers) {
    kvSemaphore* sem = os_sem_new();
    ASSERT_NE(sem, nullptr);
    os_sem_obtain(sem);
    os_sem_obtain(sem); // the event lock is taken twice on some paths
    // Starts as true, so the check after the join passes only if the attempt really ran and was
    // refused.
    bool other_got_it = true;
    // The attempt has to come from another thread, because the owner would simply nest once more.
    // Joining at once makes the result readable without a lock.
    std::thread([&] { other_got_it = host_sem_attempt(sem); }).join();
    EXPECT_FALSE(other_got_it);
    // Two obtains need two releases; the semaphore is free for others only after the second.
    os_sem_release(sem);
    os_sem_release(sem);
    std::thread([&] {
        other_got_it = host_sem_attempt(sem);
        // Released by the thread that obtained it, since ownership belongs to the task, and before
        // os_sem_free below.
        if (other_got_it) host_sem_release(sem);
    }).join();
    EXPECT_TRUE(other_got_it);
    os_sem_free(sem);
}

TEST_F(PlatformTest, ScriptCatalogOpenCloseAndFallback) {
    const std::string root = make_test_dir();
    ASSERT_EQ(os_file_mkdir((root + "/yy").c_str()), 0);
    auto write = [&](const char* name, const std::string& text) {
        kvFileHandle* file = os_file_open((root + "/yy/" + name).c_str(), 1);
        ASSERT_NE(file, nullptr);
        os_file_write(file, text.data(), int64_t(text.size()));
        os_file_close(file);
    };
    // The first catalog states version 3 and the second states none, which the calls below use to
    // try a match, a mismatch and a request for version 0.
    write("first.catalog", "## kovalanth catalog\n## version 3\n1=eins\n");
    write("second.catalog", "## kovalanth catalog\n1=one\n");
    host_loc_set(root.c_str(), "yy");
    // With no catalog open the caller's own default comes back, so scripts work untranslated.
    EXPECT_STREQ(os_catalog_string(1, "default"), "default");
    ASSERT_NE(os_catalog_open("first.catalog", 3), nullptr);
    EXPECT_STREQ(os_catalog_string(1, "default"), "eins");
    EXPECT_STREQ(os_catalog_string(2, "default"), "default");
    // A second open closes the first; a version that does not match opens nothing.
    EXPECT_EQ(host_catalog_open_count(), 1);
    // The failed open has still closed the catalog that was open before: the count falls from 1 to
    // 0 and the lookups return to the default.
    EXPECT_EQ(os_catalog_open("first.catalog", 2), nullptr);
    EXPECT_EQ(host_catalog_open_count(), 0);
    EXPECT_STREQ(os_catalog_string(1, "default"), "default");
    // Version 0 is accepted for a catalog without a version line.
    ASSERT_NE(os_catalog_open("second.catalog", 0), nullptr);
    EXPECT_STREQ(os_catalog_string(1, "default"), "one");
    os_catalog_close();
    EXPECT_STREQ(os_catalog_string(1, "default"), "default");
    // The path would lead back to the file that opened just above, so it is the ".." in the name
    // that gets it refused.
    EXPECT_EQ(os_catalog_open("../yy/second.catalog", 0), nullptr);
    host_loc_set("", "");
}

TEST_F(PlatformTest, TemporaryNamesAreNewPrivateFiles) {
    char first[1024], second[1024];
    ASSERT_NE(os_temp_name(first), nullptr);
    ASSERT_NE(os_temp_name(second), nullptr);
    EXPECT_STRNE(first, second);
    // The file exists already (made exclusively), empty, in a directory only we can enter.
    kvLock lock = os_file_lock(first, 0);
    ASSERT_NE(lock, nullptr);
    kvFileInfo info;
    ASSERT_EQ(os_file_examine(lock, &info), 0);
    EXPECT_EQ(info.size, 0);
    os_file_unlock(lock);
    // A null buffer is allowed; the name is then reached through the returned pointer alone.
    char* shared = os_temp_name(nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(std::strstr(shared, "/kovalanth-"), nullptr);
    // All three lie in one directory of ours with mode 0700.
    const std::string dir = std::string(first).substr(0, std::string(first).rfind('/'));
    // The slash is part of the comparison, so a directory whose name merely begins the same way
    // doesn't match.
    EXPECT_EQ(std::string(second).substr(0, dir.size() + 1), dir + "/");
    EXPECT_EQ(std::string(shared).substr(0, dir.size() + 1), dir + "/");
    struct stat dir_info;
    // lstat doesn't follow links, so a symbolic link in place of the directory would fail the
    // S_ISDIR check.
    ASSERT_EQ(lstat(dir.c_str(), &dir_info), 0);
    EXPECT_TRUE(S_ISDIR(dir_info.st_mode));
    EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
    EXPECT_EQ(dir_info.st_uid, geteuid());
}

TEST(PlatformTemporary, ShutdownRemovesThePrivateDirectory) {
    ASSERT_EQ(os_init(), 0);
    char name[1024];
    ASSERT_NE(os_temp_name(name), nullptr);
    // Cutting at the last slash leaves the directory. Both names are copied out before the
    // shutdown, because they are needed to look for what is gone.
    std::string dir = name;
    dir = dir.substr(0, dir.rfind('/'));
    os_shutdown();
    // The file must go before its directory can, so both are looked up: neither may be left.
    EXPECT_EQ(os_file_lock(name, 0), nullptr);
    EXPECT_EQ(os_file_lock(dir.c_str(), 0), nullptr);
}

TEST(PlatformMemory, AvailableMemoryIsReported) {
    EXPECT_GT(os_avail_mem(1), 0u);
    // Kinds 0 and 2 must agree on whether there is memory at all. The amounts aren't compared,
    // since they may differ.
    EXPECT_EQ(os_avail_mem(0) > 0, os_avail_mem(2) > 0);
}
