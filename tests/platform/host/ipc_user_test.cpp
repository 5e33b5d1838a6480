// The per-user socket directory and peers of another user.
//
// The directory is chosen once per process, so every case runs in a child
// of its own; this test program never asks for the directory itself.
#include "platform/amigaos4/os_debug.h"
#include "platform/host/host_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// Runs body in a forked child and returns its exit status (-1 when it did
// not exit normally).
int in_child(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool become_nobody() {
    return setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0;
}

int entries_of(const std::string& dir) {
    DIR* listing = opendir(dir.c_str());
    if (!listing) return -1;
    int count = 0;
    while (dirent* entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) ++count;
    closedir(listing);
    return count;
}

std::string make_temp_dir() {
    char pattern[] = "/tmp/kv-ipc-user-XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

void remove_tree(const std::string& dir) {
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace

TEST(HostIpcDir, OnlyADirectoryOfOursClosedToOthersIsUsed) {
    const std::string root = make_temp_dir();
    ASSERT_FALSE(root.empty());
    const bool as_root = geteuid() == 0;
    struct Case {
        const char* what;
        std::function<std::string()> prepare; // the KV_IPC_DIR to try
        bool used;
    };
    int serial = 0;
    auto dir_with_mode = [&](mode_t mode) {
        const std::string dir = root + "/d" + std::to_string(++serial);
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), mode);
        return dir;
    };
    const Case cases[] = {
        {"missing: made with mode 0700", [&] { return root + "/new"; }, true},
        {"ours, 0700", [&] { return dir_with_mode(0700); }, true},
        {"ours, 0755", [&] { return dir_with_mode(0755); }, false},
        {"ours, 0750", [&] { return dir_with_mode(0750); }, false},
        {"ours, 0701", [&] { return dir_with_mode(0701); }, false},
        {"a link to a directory of ours",
         [&] {
             const std::string target = dir_with_mode(0700);
             const std::string link = root + "/link";
             EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
             return link;
         },
         false},
        {"a plain file",
         [&] {
             const std::string file = root + "/file";
             close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
             return file;
         },
         false},
        {"another user's, 0700",
         [&] {
             const std::string dir = dir_with_mode(0700);
             EXPECT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
             return dir;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!as_root && std::strstr(c.what, "another user")) continue;
        const std::string dir = c.prepare();
        const int before = entries_of(dir);
        const int status = in_child([&] {
            setenv("KV_IPC_DIR", dir.c_str(), 1);
            const char* chosen = host_ipc_dir();
            if (!chosen) {
                // Nothing is served from a refused directory.
                hostPort* port = host_port_create();
                const bool served =
                    host_port_add_public(port, "KV_IPC_REFUSED") && host_port_serve(port);
                host_port_delete(port);
                return served ? 3 : 1;
            }
            struct stat info;
            if (dir != chosen || lstat(chosen, &info) != 0 || (info.st_mode & 0777) != 0700)
                return 2;
            return 0;
        });
        EXPECT_EQ(status, c.used ? 0 : 1);
        if (!c.used) {
            EXPECT_EQ(entries_of(dir), before);
        }
    }
    remove_tree(root);
}

// A port served by another user is not reached, even when its socket stands
// in our own directory; the same socket served by us is. Both ends check the
// peer, and the debug output's "@rexx:" target goes through the same lookup.
TEST(HostIpcDir, APortServedByAnotherUserIsNotFound) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string root = make_temp_dir();
    ASSERT_FALSE(root.empty());
    // The other user makes its own socket directory in here.
    ASSERT_EQ(chown(root.c_str(), kNobody, kNobody), 0);
    const std::string name = "KV_IPC_PEER_" + std::to_string(getpid());
    for (const uid_t server_uid : {uid_t(0), kNobody}) {
        SCOPED_TRACE(server_uid);
        const std::string server_dir = root + "/server" + std::to_string(server_uid);
        int ready[2], stop[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(stop), 0);
        const pid_t server = fork();
        if (server == 0) {
            close(ready[0]);
            close(stop[1]);
            char state = 0;
            if (server_uid != 0 && !become_nobody()) state = 1;
            setenv("KV_IPC_DIR", server_dir.c_str(), 1);
            hostPort* port = host_port_create();
            if (!state && !(host_port_add_public(port, name.c_str()) && host_port_serve(port)))
                state = 2;
            struct stat info;
            if (!state && (lstat((server_dir + "/" + name).c_str(), &info) != 0 ||
                           !S_ISSOCK(info.st_mode) || (info.st_mode & 0777) != 0600))
                state = 3;
            (void)!write(ready[1], &state, 1);
            char byte;
            (void)!read(stop[0], &byte, 1);
            // What reached the port: nothing is ever sent by the lookups.
            int received = 0;
            while (hostMessage* message = host_get_msg(port)) {
                host_reply_msg(message);
                ++received;
            }
            host_port_delete(port);
            _exit(received);
        }
        close(ready[1]);
        close(stop[0]);
        char state = -1;
        ASSERT_EQ(read(ready[0], &state, 1), 1);
        EXPECT_EQ(state, 0);
        const int found = in_child([&] {
            setenv("KV_IPC_DIR", (root + "/client").c_str(), 1);
            const char* dir = host_ipc_dir();
            if (!dir) return 10;
            // The socket is put into our own directory under the name.
            const std::string ours = std::string(dir) + "/" + name;
            if (link((server_dir + "/" + name).c_str(), ours.c_str()) != 0) return 11;
            int result = 0;
            if (hostPort* port = host_port_find(name.c_str())) {
                result |= 1;
                host_port_delete(port);
            }
            os_debug_open(("@rexx:" + name).c_str());
            if (g_debug_port) result |= 2;
            os_debug_shutdown();
            unlink(ours.c_str());
            return result;
        });
        EXPECT_EQ(found, server_uid == 0 ? 3 : 0);
        (void)!write(stop[1], "x", 1);
        int status = 0;
        ASSERT_EQ(waitpid(server, &status, 0), server);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        close(ready[0]);
        close(stop[1]);
    }
    remove_tree(root);
}
