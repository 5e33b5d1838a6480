// The namespace of public REXX ports: socket paths, the lock file, lookups,
// listening sockets with stale-socket removal, greetings and the blocking
// send.
#include "platform/host/host_fs.h"
#include "platform/host/host_port.h"
#include "platform/host/rexx_ports.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kLockFileName = ".lock";
// Prefix of hashed socket names; plain names never contain it.
constexpr char kHashMark = '~';

// Threads of this program take the lock file one after the other: the file
// lock alone only orders separate open files, not the callers.
std::mutex g_name_mutex;
// Depth of the lock held by this thread: an inner hold changes nothing.
thread_local int t_lock_depth = 0;
thread_local int t_lock_fd = -1;

bool plain_name(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// FNV-1a, 64 bits: the greeting verifies the full name, so a collision
// only makes a name unavailable, never reaches the wrong port.
uint64_t name_hash(const std::string& name) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool fill_address(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connects without greeting: 1 connected (fd kept in *out), 0 nobody listens
// there, -1 the attempt failed otherwise (or timed out while the listener's
// queue stayed full).
int raw_connect(const std::string& path, int timeout_ms, int* out) {
    sockaddr_un address;
    if (!fill_address(path, &address)) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            *out = fd;
            return 1;
        }
        const int error = errno;
        close(fd);
        if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR) return 0;
        // A full accept queue answers EAGAIN: the listener is alive but busy.
        if (error != EAGAIN && error != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

bool host_rexx_socket_path(const std::string& name, std::string* path) {
    if (name.empty() || name.size() > HOST_REXX_MAX_NAME) return false;
    const char* dir = host_ipc_dir();
    if (!dir) return false;
    std::string candidate = std::string(dir) + "/" + name;
    if (!plain_name(name) || candidate.size() + 1 > sizeof(sockaddr_un{}.sun_path)) {
        char hashed[24];
        std::snprintf(hashed, sizeof hashed, "%c%016llx", kHashMark,
                      static_cast<unsigned long long>(name_hash(name)));
        candidate = std::string(dir) + "/" + hashed;
        if (candidate.size() + 1 > sizeof(sockaddr_un{}.sun_path)) return false;
    }
    *path = candidate;
    return true;
}

hostRexxNameLock::hostRexxNameLock() {
    if (t_lock_depth++ > 0) {
        fd_ = t_lock_fd;
        return;
    }
    g_name_mutex.lock();
    const char* dir = host_ipc_dir();
    if (!dir) return;
    const std::string path = std::string(dir) + "/" + kLockFileName;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return;
        }
    }
    fd_ = fd;
    t_lock_fd = fd;
}

hostRexxNameLock::~hostRexxNameLock() {
    if (--t_lock_depth > 0) return;
    if (fd_ >= 0) close(fd_); // closing releases the file lock
    t_lock_fd = -1;
    g_name_mutex.unlock();
}

int host_rexx_connect(const std::string& name, int timeout_ms, int* status) {
    *status = HOST_REXX_NO_PORT;
    std::string path;
    if (!host_rexx_socket_path(name, &path)) return -1;
    int fd = -1;
    if (raw_connect(path, timeout_ms, &fd) != 1) return -1;
    std::vector<char> bytes;
    host_rexx_encode_greeting(name, &bytes);
    std::vector<char> frame;
    uint8_t answer = 1;
    if (!host_rexx_peer_is_us(fd) || !host_rexx_write_all(fd, bytes, timeout_ms) ||
        !host_rexx_read_frame(fd, HOST_REXX_FRAME_WELCOME, &frame, timeout_ms) ||
        !host_rexx_decode_welcome(frame.data(), frame.size(), &answer) || answer != 0) {
        close(fd);
        return -1;
    }
    *status = HOST_REXX_OK;
    return fd;
}

bool host_rexx_port_exists(const std::string& name) {
    int status = 0;
    const int fd = host_rexx_connect(name, HOST_REXX_GREETING_MS, &status);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int host_rexx_listen(const std::string& name, int* status, uint64_t* inode) {
    *status = HOST_REXX_FAILED;
    *inode = 0;
    std::string path;
    if (!host_rexx_socket_path(name, &path)) return -1;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        // Only our own socket is ever removed, and only when nobody listens.
        if (!S_ISSOCK(info.st_mode) || info.st_uid != getuid()) return -1;
        int probe = -1;
        const int found = raw_connect(path, HOST_REXX_GREETING_MS, &probe);
        if (found != 0) {
            if (probe >= 0) close(probe);
            *status = HOST_REXX_IN_USE;
            return -1;
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }
    sockaddr_un address;
    if (!fill_address(path, &address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // The directory is ours alone (0700); the socket is narrowed to 0600 too.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EADDRINUSE) *status = HOST_REXX_IN_USE;
        close(fd);
        return -1;
    }
    struct stat made;
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &made) != 0 || listen(fd, 64) != 0) {
        unlink(path.c_str());
        close(fd);
        return -1;
    }
    *inode = uint64_t(made.st_ino);
    *status = HOST_REXX_OK;
    return fd;
}

void host_rexx_unlisten(const std::string& name, int fd, uint64_t inode) {
    std::string path;
    if (fd >= 0 && host_rexx_socket_path(name, &path)) {
        // While we listen nobody else can take the name, so the file is ours
        // unless someone replaced it by hand: only our own inode is removed.
        hostRexxNameLock lock;
        struct stat there;
        if (lstat(path.c_str(), &there) == 0 && uint64_t(there.st_ino) == inode)
            unlink(path.c_str());
    }
    if (fd >= 0) close(fd);
}

int host_rexx_accept(int listen_fd) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    if (!host_rexx_peer_is_us(fd)) {
        close(fd); // a peer of another user is refused
        return -1;
    }
    return fd;
}

bool host_rexx_answer_greeting(int fd, const std::string& name, int timeout_ms) {
    std::vector<char> frame;
    std::string asked;
    if (!host_rexx_read_frame(fd, HOST_REXX_FRAME_GREETING, &frame, timeout_ms) ||
        !host_rexx_decode_greeting(frame.data(), frame.size(), &asked))
        return false;
    const bool ours = asked == name;
    std::vector<char> answer;
    host_rexx_encode_welcome(ours ? 0 : 1, &answer);
    return host_rexx_write_all(fd, answer, timeout_ms) && ours;
}

std::string host_rexx_current_dir() {
    char mapped[PATH_MAX];
    if (!host_path_map("", mapped, sizeof mapped)) std::strcpy(mapped, ".");
    char absolute[PATH_MAX];
    if (!realpath(mapped, absolute)) return std::string();
    std::string dir = absolute;
    return dir.size() <= HOST_REXX_MAX_DIR ? dir : std::string();
}

int host_rexx_call(const std::string& name, const hostRexxFrame& frame, hostRexxReply* reply,
                   int timeout_ms) {
    std::vector<char> bytes;
    if (!host_rexx_encode_message(frame, &bytes)) return HOST_REXX_TOO_LONG;
    int status = 0;
    const int fd = host_rexx_connect(name, HOST_REXX_GREETING_MS, &status);
    if (fd < 0) return status;
    std::vector<char> answer;
    bool ok = host_rexx_write_all(fd, bytes, timeout_ms);
    if (ok && (frame.action & HOST_REXX_NO_RETURN)) {
        close(fd);
        *reply = hostRexxReply();
        return HOST_REXX_OK;
    }
    ok = ok && host_rexx_read_frame(fd, HOST_REXX_FRAME_REPLY, &answer, timeout_ms) &&
         host_rexx_decode_reply(answer.data(), answer.size(), reply);
    close(fd);
    return ok ? HOST_REXX_OK : HOST_REXX_BROKEN;
}
