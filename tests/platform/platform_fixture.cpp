/*
 * Readies the platform for each test with host_req on its "script" back end, emptied of leftovers
 * before os_init, and makes, fills and reads back temporary files through the platform's own file
 * calls.
 */
#include "tests/platform/platform_fixture.h"

#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_req.h"
#include "runtime/error_raise.h"

void PlatformTest::SetUp() {
    host_req_use_backend("script");
    host_req_script_clear();
    host_req_script_hold(false);
    host_req_log_clear();
    g_quit_flag = 0;
    ASSERT_EQ(os_init(), 0);
}

void PlatformTest::TearDown() {
    os_shutdown();
    g_quit_flag = 0;
}

std::string write_test_file(const std::string& bytes) {
    char name[1024];
    EXPECT_NE(os_temp_name(name), nullptr);
    kvFileHandle* file = os_file_open(name, 1);
    EXPECT_NE(file, nullptr);
    if (!file) return name;
    EXPECT_EQ(os_file_write(file, bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    os_file_close(file);
    return name;
}

std::string make_test_dir() {
    char name[1024];
    EXPECT_NE(os_temp_name(name), nullptr);
    // The temporary name may already stand for a file, and a directory cannot be made over one.
    os_file_delete(name);
    EXPECT_EQ(os_file_mkdir(name), 0);
    return name;
}

std::string read_test_file(const std::string& path) {
    std::string out;
    kvFileHandle* file = os_file_open(path.c_str(), 0);
    if (!file) return out;
    // Only a negative value ends the loop, so zero bytes are kept in the result.
    for (int c = os_file_getc(file); c >= 0; c = os_file_getc(file))
        out += char(c);
    os_file_close(file);
    return out;
}
