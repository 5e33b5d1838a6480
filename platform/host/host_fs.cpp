// Files, locks, directories, attributes, patterns, commands and temporary
// files over POSIX calls, with the target's path rules.
#include "platform/host/host_fs.h"
#include "platform/host/host_loc.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/host/host_clock.h"

// Turns the target's device-style paths into host paths and carries out file work on them with
// POSIX calls. host_path_map combines assigns, environment settings, the program and temporary
// directories and the current lock; host_file_open and host_lock pass their paths through it,
// while functions with host_path parameters expect a finished host path. Buffered and raw file
// calls share one descriptor, which settle brings back into step between them. Patterns are first
// checked and stored as text by host_pattern_parse, then matched by host_pattern_match. Assigns,
// directories and the current lock are shared by the whole process under g_fs_lock.
extern char** environ;

namespace {

constexpr const char* kProtectionAttr = "user.kovalanth.protection";
constexpr const char* kCommentAttr = "user.kovalanth.comment";
constexpr size_t kFileBufferSize = 4096;
// Protection bits kept only in the attribute: delete, archive, pure, script.
constexpr uint32_t kAttrOnlyBits = 1 | 16 | 32 | 64;

// Guards g_assigns, g_program_dir, g_temp_dir and g_current. The mutex is not recursive, so a
// function that takes it, such as host_temp_dir or host_path_map, must not be called while it is
// held.
std::mutex g_fs_lock;
std::map<std::string, std::string> g_assigns; // upper-case device name -> host dir
// Empty means not known yet; program_dir_locked then fills it.
std::string g_program_dir;
// Empty until host_temp_dir makes the directory, and again after host_temp_cleanup.
std::string g_temp_dir;
// Atomic because files are opened and closed without holding g_fs_lock.
std::atomic<int> g_open_files{0};
// The lock that stands for the current directory. With NULL, relative paths count from the
// process's own working directory.
hostLock* g_current = nullptr;

std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The caller must hold g_fs_lock, since the result is cached in g_program_dir. The directory is
// the executable's path up to its last '/': "/opt/app/run" gives "/opt/app", and "/run" gives an
// empty string that becomes "/".
std::string program_dir_locked() {
    if (g_program_dir.empty()) {
        char path[4096];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length > 0) {
            path[length] = 0;
            std::string full = path;
            g_program_dir = full.substr(0, full.rfind('/'));
            if (g_program_dir.empty()) g_program_dir = "/";
        }
    }
    return g_program_dir;
}

// Applies the target's rules to the part after the device: '/' separates,
// an empty part means the parent directory.
std::string map_rest(const std::string& rest) {
    std::string out;
    size_t from = 0;
    // The test is <= so that the empty part after a final '/' is visited too; for the last part,
    // from becomes size + 1 and ends the loop.
    while (from <= rest.size()) {
        size_t to = rest.find('/', from);
        if (to == std::string::npos) to = rest.size();
        const std::string part = rest.substr(from, to - from);
        const bool last = to == rest.size();
        if (part.empty()) {
            // An empty part climbs one level, but not when it is the last one, so a single
            // trailing '/' is dropped. "a//b" gives "a/../b", "/x" gives "../x" and "a/" gives
            // "a".
            if (!last) out += out.empty() || out.back() == '/' ? "../" : "/../";
        } else {
            if (!out.empty() && out.back() != '/') out += '/';
            out += part;
        }
        from = to + 1;
    }
    return out;
}

std::string join(const std::string& dir, const std::string& rest) {
    if (rest.empty()) return dir;
    if (dir.empty()) return rest;
    return dir.back() == '/' ? dir + rest : dir + "/" + rest;
}

} // namespace

// Writes the host path into out, or answers false and leaves out untouched when the device is
// unknown or the result with its terminator does not fit. A path that starts with '/' is taken as
// a host path and copied unchanged.
bool host_path_map(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return false;
    std::string result;
    const std::string text = path;
    if (!text.empty() && text[0] == '/') {
        result = text;
    } else {
        const size_t colon = text.find(':');
        const size_t slash = text.find('/');
        // A colon names a device only if it comes before the first '/': "Work:a/b" has the device
        // "WORK", while "a/b:c" is a relative path.
        if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
            const std::string device = upper(text.substr(0, colon));
            const std::string rest = map_rest(text.substr(colon + 1));
            std::string dir;
            if (device.empty()) {
                // A bare ":" stands for the host's root directory.
                dir = "/";
            } else {
                std::lock_guard<std::mutex> guard(g_fs_lock);
                auto found = g_assigns.find(device);
                // Assigns are looked up first, so an assign named PROGDIR or T replaces the
                // built-in directory. Only a name that is neither assigned nor built in falls back
                // to the environment.
                if (found != g_assigns.end()) {
                    dir = found->second;
                } else if (device == "PROGDIR") {
                    dir = program_dir_locked();
                } else if (device == "T") {
                    dir = g_temp_dir;
                } else {
                    const std::string env_name = "KV_ASSIGN_" + device;
                    if (const char* env = std::getenv(env_name.c_str())) dir = env;
                }
            }
            // Runs after the guard's scope has ended, because host_temp_dir takes g_fs_lock
            // itself. The temporary directory is thus created the first time a "T:" path is
            // mapped.
            if (device == "T" && dir.empty()) {
                const char* temp = host_temp_dir();
                if (temp) dir = temp;
            }
            if (dir.empty()) return false;
            result = join(dir, rest);
        } else {
            std::string base;
            {
                std::lock_guard<std::mutex> guard(g_fs_lock);
                // The path is copied while the lock is held, as another thread may replace the
                // current directory afterwards. host_lock_path does not take g_fs_lock, so it can
                // be called here.
                if (g_current) base = host_lock_path(g_current);
            }
            result = join(base, map_rest(text));
            // With no current lock and an empty path, "." names the process's working directory.
            if (result.empty()) result = ".";
        }
    }
    if (result.size() + 1 > size) return false;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

// Device names are stored in upper case, which makes the lookup in host_path_map independent of
// case. A NULL host_dir removes the assign.
void host_fs_assign(const char* name, const char* host_dir) {
    std::lock_guard<std::mutex> guard(g_fs_lock);
    if (host_dir)
        g_assigns[upper(name)] = host_dir;
    else
        g_assigns.erase(upper(name));
}

// The reverse of host_path_map for assigned volumes: finds the volume whose directory contains
// host_path and writes a "Name:rest" path. The roots are resolved with realpath and host_path is
// compared as text, so it should be resolved too. *out is written only when a volume is found.
bool host_volume_path_of(const char* host_path, std::string* out) {
    std::vector<std::pair<std::string, std::string>> volumes; // upper-case name, host dir
    {
        std::lock_guard<std::mutex> guard(g_fs_lock);
        volumes.assign(g_assigns.begin(), g_assigns.end());
    }
    constexpr const char* kAssignPrefix = "KV_ASSIGN_";
    const size_t prefix_length = std::strlen(kAssignPrefix);
    for (char** env = environ; env && *env; ++env) {
        if (std::strncmp(*env, kAssignPrefix, prefix_length) != 0) continue;
        const char* equals = std::strchr(*env, '=');
        // Skips entries with no '=', with no name after the prefix, or with an empty value.
        if (!equals || equals == *env + prefix_length || !equals[1]) continue;
        const std::string name(static_cast<const char*>(*env) + prefix_length, equals);
        const std::string device = upper(name);
        bool known = false;
        for (const auto& volume : volumes)
            known = known || volume.first == device;
        // An assign hides an environment entry of the same name, in the same order of preference
        // as in host_path_map.
        if (!known) volumes.emplace_back(device, equals + 1);
    }
    const std::string path = host_path ? host_path : "";
    size_t best = 0;
    bool found = false;
    for (const auto& [name, dir] : volumes) {
        char resolved[PATH_MAX];
        // A volume whose directory does not exist at the moment is passed over.
        if (name.empty() || !realpath(dir.c_str(), resolved)) continue;
        std::string root = resolved;
        if (root != "/" && !root.empty() && root.back() == '/') root.pop_back();
        std::string rest;
        if (path == root) {
            rest.clear();
        } else if (root == "/" && path.size() > 1 && path[0] == '/') {
            rest = path.substr(1);
        } else if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                   path[root.size()] == '/') {
            rest = path.substr(root.size() + 1);
        } else {
            continue;
        }
        // The longest root wins, so a nested volume is preferred: with roots "/data" and
        // "/data/work", the path "/data/work/a" is shown under the second. Of two equal roots the
        // first one met stays.
        if (found && root.size() <= best) continue;
        best = root.size();
        found = true;
        // The first letter stays in upper case and the others go through host_char_lower, so
        // "WORK" with the rest "a/b" is shown as "Work:a/b".
        std::string shown = name;
        for (size_t i = 1; i < shown.size(); ++i)
            shown[i] = char(host_char_lower(static_cast<unsigned char>(shown[i])));
        *out = shown + ":" + rest;
    }
    return found;
}

// NULL clears the stored directory, and the next use of PROGDIR derives it from the executable
// again.
void host_fs_set_program_dir(const char* host_dir) {
    std::lock_guard<std::mutex> guard(g_fs_lock);
    g_program_dir = host_dir ? host_dir : "";
}

bool host_program_path(char* out, size_t size) {
    if (size == 0) return false;
    // readlink writes no terminator, so one byte of out is kept back for it.
    const ssize_t length = readlink("/proc/self/exe", out, size - 1);
    if (length <= 0) return false;
    out[length] = 0;
    return true;
}

// The result points into path, just past the last separator. "Work:dir/file" gives "file", and a
// path that ends in a separator gives the empty string at its end.
const char* host_path_file_part(const char* path, bool backslashes) {
    const char* part = path;
    for (const char* at = path; *at; ++at)
        if (*at == '/' || *at == ':' || (backslashes && *at == '\\')) part = at + 1;
    return part;
}

// Gives the place where path can be cut to leave its directory. "Work:a/b" is cut at the '/',
// leaving "Work:a", and "Work:b" after the colon. In "a//b" and "/b" the cut comes after the
// slash, because there the slash itself carries meaning: the parent step or the root.
const char* host_path_dir_part(const char* path) {
    const char* file = host_path_file_part(path);
    // Just past a device name, or at the '/' before the file part.
    if (file > path && file[-1] == '/' && file - 1 > path && file[-2] != ':' && file[-2] != '/')
        return file - 1;
    return file;
}

bool host_path_add(char* dir, const char* name, size_t size) {
    const size_t dir_length = std::strlen(dir);
    // Built apart from dir, which is both a source and the destination; a result that does not fit
    // therefore leaves dir unchanged.
    std::string result;
    if (name[0] == '/' || std::strchr(name, ':')) {
        result = name; // an absolute name replaces the directory
    } else if (dir_length == 0 || dir[dir_length - 1] == ':' || dir[dir_length - 1] == '/') {
        result = std::string(dir) + name;
    } else {
        result = std::string(dir) + "/" + name;
    }
    if (result.size() + 1 > size) return false;
    std::memcpy(dir, result.c_str(), result.size() + 1);
    return true;
}

// ---- Files ----

struct hostFile {
    int fd = -1;
    std::string path;
    // Says how the descriptor stands to the logical position. While reading, it is ahead by filled
    // - at bytes that were fetched but not yet handed out; while writing, it is behind by the
    // bytes still in the buffer.
    enum { kIdle, kReading, kWriting } state = kIdle;
    size_t at = 0;     // next byte in the buffer (reading)
    size_t filled = 0; // bytes in the buffer
    char buffer[kFileBufferSize];
};

namespace {

// write may accept fewer bytes than asked, so the loop carries on from where it stopped and
// repeats a call that a signal interrupted. After false, a part of the data may already be
// written.
bool write_out(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(fd, data, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        length -= size_t(done);
    }
    return true;
}

// Brings the descriptor's position back to the logical position, so that
// buffered and unbuffered calls see the same file.
bool settle(hostFile* file) {
    bool ok = true;
    if (file->state == hostFile::kWriting) {
        ok = write_out(file->fd, file->buffer, file->filled);
    } else if (file->state == hostFile::kReading && file->at < file->filled) {
        // Steps back over the bytes read ahead. With filled 4096 and at 10, the descriptor moves
        // back 4086 bytes, to just after the tenth byte handed out.
        ok = lseek(file->fd, -off_t(file->filled - file->at), SEEK_CUR) >= 0;
    }
    // The buffer is given up even when the write or seek failed; the caller learns of it only from
    // the result.
    file->state = hostFile::kIdle;
    file->at = file->filled = 0;
    return ok;
}

// Reads until length bytes have arrived or the file ends. An error after some bytes gives the
// count so far; -1 is kept for an error before the first byte.
int64_t read_raw(int fd, void* buffer, int64_t length) {
    char* bytes = static_cast<char*>(buffer);
    int64_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(fd, bytes + total, size_t(length - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return total > 0 ? total : -1;
        if (got == 0) break;
        total += got;
    }
    return total;
}

} // namespace

// HOST_FILE_NEW empties an existing file, HOST_FILE_READWRITE keeps its content, and both create a
// file that is not there. Other modes open for reading only. The caller owns the result and ends
// it with host_file_close.
hostFile* host_file_open(const char* path, int32_t mode) {
    char mapped[4096];
    if (!host_path_map(path, mapped, sizeof mapped)) return nullptr;
    int flags = O_CLOEXEC;
    if (mode == HOST_FILE_NEW)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if (mode == HOST_FILE_READWRITE)
        flags |= O_RDWR | O_CREAT;
    else
        flags |= O_RDONLY;
    const int fd = ::open(mapped, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat info;
    // open with O_RDONLY succeeds on a directory, so directories are turned away here.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto* file = new (std::nothrow) hostFile;
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->path = mapped;
    g_open_files.fetch_add(1);
    return file;
}

// The buffered bytes are written here, so false can mean that earlier buffered writes were lost.
// The hostFile is deleted in either case and must not be used again.
bool host_file_close(hostFile* file) {
    if (!file) return false;
    bool ok = settle(file);
    // close stands first in the expression so that it runs even if settle failed.
    ok = ::close(file->fd) == 0 && ok;
    delete file;
    g_open_files.fetch_sub(1);
    return ok;
}

int64_t host_file_seek(hostFile* file, int64_t offset, int whence) {
    // Needed before SEEK_CUR in particular: the offset must count from the logical position, not
    // from where buffering left the descriptor.
    settle(file);
    const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    return lseek(file->fd, off_t(offset), how);
}

// Works out the logical position without flushing or seeking. After a first 10-byte buffered read
// from a large file, the descriptor is at 4096 and 4086 bytes are unread, which gives 10.
int64_t host_file_tell(hostFile* file) {
    const off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    if (file->state == hostFile::kReading) return at - off_t(file->filled - file->at);
    if (file->state == hostFile::kWriting) return at + off_t(file->filled);
    return at;
}

// The unbuffered read. settle comes first, so bytes still waiting in the buffer are written, and
// bytes read ahead are read again from the file.
int64_t host_file_read(hostFile* file, void* buffer, int64_t length) {
    if (length < 0 || !settle(file)) return -1;
    return read_raw(file->fd, buffer, length);
}

// The unbuffered write, all or nothing in its answer: -1 even if a part of the data reached the
// file.
int64_t host_file_write(hostFile* file, const void* buffer, int64_t length) {
    if (length < 0 || !settle(file)) return -1;
    return write_out(file->fd, static_cast<const char*>(buffer), size_t(length)) ? length : -1;
}

// The buffered read. An end of file and an error both simply end it early, so a short count does
// not tell them apart.
int64_t host_file_fread(hostFile* file, void* buffer, int64_t length) {
    if (length <= 0) return 0;
    if (file->state == hostFile::kWriting && !settle(file)) return 0;
    char* bytes = static_cast<char*>(buffer);
    int64_t total = 0;
    while (total < length) {
        if (file->state == hostFile::kReading && file->at < file->filled) {
            const size_t take = std::min(size_t(length - total), file->filled - file->at);
            std::memcpy(bytes + total, file->buffer + file->at, take);
            file->at += take;
            total += int64_t(take);
            continue;
        }
        file->state = hostFile::kIdle;
        // Once the buffer is used up, a remainder of at least 4096 bytes goes straight to the
        // caller's memory, without a second copy. A smaller one fills the buffer and goes round
        // the loop again.
        if (length - total >= int64_t(kFileBufferSize)) {
            const int64_t got = read_raw(file->fd, bytes + total, length - total);
            if (got > 0) total += got;
            break;
        }
        const int64_t got = read_raw(file->fd, file->buffer, kFileBufferSize);
        if (got <= 0) break;
        file->state = hostFile::kReading;
        file->at = 0;
        file->filled = size_t(got);
    }
    return total;
}

// Answers 0 to 255, or -1 at the end of the file or on an error, so the byte 255 stays distinct
// from the end.
int32_t host_file_fgetc(hostFile* file) {
    unsigned char byte;
    return host_file_fread(file, &byte, 1) == 1 ? byte : -1;
}

// The count covers bytes taken into the buffer, not yet written to the file. A full disk may
// therefore show up only later, in host_file_flush, host_file_close or another call that settles
// the file.
int64_t host_file_fwrite(hostFile* file, const void* buffer, int64_t length) {
    if (length <= 0) return 0;
    if (file->state == hostFile::kReading && !settle(file)) return 0;
    const char* bytes = static_cast<const char*>(buffer);
    int64_t total = 0;
    while (total < length) {
        if (file->filled == kFileBufferSize) {
            if (!write_out(file->fd, file->buffer, file->filled)) return total;
            file->filled = 0;
        }
        const size_t take = std::min(size_t(length - total), kFileBufferSize - file->filled);
        std::memcpy(file->buffer + file->filled, bytes + total, take);
        file->filled += take;
        file->state = hostFile::kWriting;
        total += int64_t(take);
    }
    return total;
}

int32_t host_file_fputc(hostFile* file, int32_t byte) {
    const unsigned char value = static_cast<unsigned char>(byte);
    return host_file_fwrite(file, &value, 1) == 1 ? value : -1;
}

// Hands buffered bytes to the system with write; it does not wait for them to reach the disk.
// Bytes read ahead are left alone.
bool host_file_flush(hostFile* file) {
    if (file->state != hostFile::kWriting) return true;
    return settle(file);
}

const char* host_file_path(const hostFile* file) {
    return file->path.c_str();
}
int host_file_open_count() {
    return g_open_files.load();
}

// ---- Locks ----

struct hostLock {
    std::string path;
    bool exclusive;
};

hostLock* host_lock(const char* path, bool exclusive) {
    char mapped[4096];
    if (!path) return nullptr;
    // An empty path makes a new lock on the current directory, or on the process's working
    // directory when none is set. The result is a separate object with its own unlock.
    if (!*path) {
        std::lock_guard<std::mutex> guard(g_fs_lock);
        std::string base = g_current ? g_current->path : "";
        if (base.empty()) {
            char cwd[4096];
            if (!getcwd(cwd, sizeof cwd)) return nullptr;
            base = cwd;
        }
        return new (std::nothrow) hostLock{base, exclusive};
    }
    if (!host_path_map(path, mapped, sizeof mapped)) return nullptr;
    char resolved[PATH_MAX];
    // realpath fails for an object that does not exist, so such a path gives no lock.
    if (!realpath(mapped, resolved)) return nullptr;
    return new (std::nothrow) hostLock{resolved, exclusive};
}

void host_unlock(hostLock* lock) {
    {
        std::lock_guard<std::mutex> guard(g_fs_lock);
        if (lock == g_current) return; // the current directory stays locked until replaced
    }
    delete lock;
}

// The string belongs to the lock and ends with host_unlock. NULL gives "".
const char* host_lock_path(const hostLock* lock) {
    return lock ? lock->path.c_str() : "";
}

// Swaps the current directory and hands back the previous lock, which the caller then owns and may
// unlock. The process's own working directory does not change; host_path_map and host_run read
// g_current instead.
hostLock* host_current_dir(hostLock* lock) {
    std::lock_guard<std::mutex> guard(g_fs_lock);
    hostLock* previous = g_current;
    g_current = lock;
    return previous;
}

// ---- Examine, scans, attributes ----

namespace {

// Local time as days, minutes of the day and ticks of 1/50 second within the minute. 20,000,000 ns
// make one tick, so 3.5 seconds give 3 * 50 + 25 = 175 ticks.
void date_from_time(const timespec& when, int32_t* days, int32_t* minutes, int32_t* ticks) {
    tm local;
    localtime_r(&when.tv_sec, &local);
    *days = int32_t(host_days_from_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    *minutes = local.tm_hour * 60 + local.tm_min;
    *ticks = local.tm_sec * 50 + int32_t(when.tv_nsec / 20000000);
}

// Bits 8, 4 and 2 are set when the owner may not read, write or execute; a file of mode 0644 gives
// 2. They come from the mode alone: the mask drops them from the stored value, so a later chmod by
// another program is seen.
uint32_t read_protection(const char* path, const struct stat& info) {
    uint32_t protection = 0;
    if (!(info.st_mode & S_IRUSR)) protection |= 8;
    if (!(info.st_mode & S_IWUSR)) protection |= 4;
    if (!(info.st_mode & S_IXUSR)) protection |= 2;
    char value[32];
    const ssize_t length = lgetxattr(path, kProtectionAttr, value, sizeof value - 1);
    if (length > 0) {
        value[length] = 0;
        protection |= uint32_t(std::strtoul(value, nullptr, 10)) & kAttrOnlyBits;
    }
    return protection;
}

// The file's comment, cut to fit the field (a longer one is not lost).
void read_comment(const char* path, char* out, size_t size) {
    out[0] = 0;
    ssize_t length = lgetxattr(path, kCommentAttr, out, size - 1);
    // ERANGE means the comment is longer than the field. The whole text is then fetched into a
    // buffer of the size the system reports, and its first size - 1 bytes are kept.
    if (length < 0 && errno == ERANGE) {
        const ssize_t full = lgetxattr(path, kCommentAttr, nullptr, 0);
        std::vector<char> whole(full > 0 ? size_t(full) : 0);
        length = whole.empty() ? -1 : lgetxattr(path, kCommentAttr, whole.data(), whole.size());
        if (length > ssize_t(size - 1)) length = ssize_t(size - 1);
        if (length > 0) std::memcpy(out, whole.data(), size_t(length));
    }
    out[length > 0 ? length : 0] = 0;
}

bool fill_info(const char* path, hostFileInfo* info) {
    struct stat link_info, target;
    if (lstat(path, &link_info) != 0) return false;
    // A link whose target is gone is described by its own data instead of failing.
    if (stat(path, &target) != 0) target = link_info;
    std::memset(info, 0, sizeof *info);
    // Links count as not directories, as they do on the target.
    info->is_dir = S_ISDIR(link_info.st_mode);
    info->size = int64_t(target.st_size);
    info->protection = read_protection(path, target);
    read_comment(path, info->comment, sizeof info->comment);
    date_from_time(target.st_mtim, &info->days, &info->minutes, &info->ticks);
    return true;
}

} // namespace

bool host_examine(const char* host_path, hostFileInfo* info) {
    return fill_info(host_path, info);
}

// Compares device and inode numbers, so two hard links, or a link and its target, count as the
// same object. False also when either path cannot be examined.
bool host_same_object(const char* host_path_a, const char* host_path_b) {
    struct stat a, b;
    if (stat(host_path_a, &a) != 0 || stat(host_path_b, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct hostDirScan {
    DIR* dir;
    std::string path;
    // Holds the entry's name for the caller: the pointer given by host_dir_next is good until the
    // next call or host_dir_close.
    std::string name;
};

hostDirScan* host_dir_open(const char* host_path) {
    DIR* dir = opendir(host_path);
    if (!dir) return nullptr;
    auto* scan = new (std::nothrow) hostDirScan{dir, host_path, ""};
    if (!scan) closedir(dir);
    return scan;
}

bool host_dir_next(hostDirScan* scan, const char** name, hostFileInfo* info) {
    for (;;) {
        dirent* entry = readdir(scan->dir);
        if (!entry) return false;
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        scan->name = entry->d_name;
        // An entry that vanished between readdir and lstat is skipped, and the scan goes on.
        if (info && !fill_info((scan->path + "/" + scan->name).c_str(), info)) continue;
        if (name) *name = scan->name.c_str();
        return true;
    }
}

void host_dir_close(hostDirScan* scan) {
    if (!scan) return;
    closedir(scan->dir);
    delete scan;
}

bool host_set_protection(const char* host_path, uint32_t protection) {
    struct stat info;
    if (stat(host_path, &info) != 0) return false;
    // Keeps the group, other and special bits and rebuilds the owner's three from the inverted
    // bits. Mode 0644 with protection 5 keeps 0044 and gains read and execute, which makes 0544.
    mode_t mode = info.st_mode & 07077;
    if (!(protection & 8)) mode |= S_IRUSR;
    if (!(protection & 4)) mode |= S_IWUSR;
    if (!(protection & 2)) mode |= S_IXUSR;
    if (chmod(host_path, mode) != 0) return false;
    const std::string value = std::to_string(protection);
    if (setxattr(host_path, kProtectionAttr, value.data(), value.size(), 0) == 0) return true;
    // Without extended attributes only the bits of the mode can be kept.
    return (protection & kAttrOnlyBits) == 0;
}

bool host_set_comment(const char* host_path, const char* comment) {
    if (!comment || !*comment) {
        // ENODATA means there was no comment to remove, which counts as success if the file
        // exists.
        if (removexattr(host_path, kCommentAttr) == 0 || errno == ENODATA)
            return access(host_path, F_OK) == 0;
        return false;
    }
    return setxattr(host_path, kCommentAttr, comment, std::strlen(comment), 0) == 0;
}

// The inverse of date_from_time: 175 ticks become 3 seconds and 25 * 20,000,000 = 500,000,000 ns.
// Access and modification time are both set.
bool host_set_date(const char* host_path, int32_t days, int32_t minutes, int32_t ticks) {
    int64_t year = 0;
    int month = 1, day = 1;
    host_date_from_days(days, &year, &month, &day);
    tm local = {};
    local.tm_year = int(year - 1900);
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = minutes / 60;
    local.tm_min = minutes % 60;
    local.tm_sec = ticks / 50;
    // A negative value lets mktime find out whether daylight saving time held on that date.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    if (when == time_t(-1)) return false;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_nsec = times[1].tv_nsec = long(ticks % 50) * 20000000L;
    return utimensat(AT_FDCWD, host_path, times, 0) == 0;
}

// Removes a link itself, not its target, and a directory only when it is empty.
bool host_delete(const char* host_path) {
    struct stat info;
    if (lstat(host_path, &info) != 0) return false;
    // The delete-protection bit is honoured as the target's file system does.
    char value[32];
    const ssize_t length = lgetxattr(host_path, kProtectionAttr, value, sizeof value - 1);
    if (length > 0) {
        value[length] = 0;
        if (std::strtoul(value, nullptr, 10) & 1) return false;
    }
    return S_ISDIR(info.st_mode) ? rmdir(host_path) == 0 : unlink(host_path) == 0;
}

bool host_rename(const char* old_host_path, const char* new_host_path) {
    return rename(old_host_path, new_host_path) == 0;
}

// The parent directory must exist; the process's umask reduces the mode.
bool host_mkdir(const char* host_path) {
    return mkdir(host_path, 0777) == 0;
}

// The counts are in units of f_frsize, the unit statvfs uses for f_blocks. Blocks reserved for the
// superuser are in f_bfree and so do not count as used.
bool host_volume_info(const char* host_path, uint64_t* blocks, uint64_t* used,
                      uint64_t* bytes_per_block) {
    struct statvfs info;
    if (statvfs(host_path, &info) != 0) return false;
    *blocks = info.f_blocks;
    *used = info.f_blocks - info.f_bfree;
    *bytes_per_block = info.f_frsize;
    return true;
}

// ---- Patterns ----

namespace {

// Parsed form: a leading kind byte ('P' pattern, 'N' matches nothing), then
// the pattern in lower case with '*' written as "#?".
constexpr char kPatternOk = 'P';
// Written for a refused pattern, so that host_pattern_match on that buffer answers false.
constexpr char kPatternNone = 'N';

struct PatNode {
    enum Kind { kChar, kAny, kClass, kRepeat, kAlt, kNot, kEmpty } kind = kChar;
    char c = 0;
    std::string klass;
    bool negate = false;
    std::vector<std::vector<PatNode>> alts; // kAlt
    std::vector<PatNode> sub;               // kRepeat, kNot: one node
};

// Recursive descent over the stored text. An error clears ok, and callers must look at it before
// they use the nodes.
struct PatParser {
    const char* at;
    bool ok = true;

    // Reads sequences separated by '|' up to end, or up to the end of the text when end is 0. An
    // empty alternative is allowed and matches the empty string, so "a|" matches "a" and "".
    std::vector<std::vector<PatNode>> alternatives(char end) {
        std::vector<std::vector<PatNode>> alts(1);
        while (*at && *at != end) {
            if (*at == '|') {
                ++at;
                alts.emplace_back();
                continue;
            }
            // Reached only at the top level, since inside brackets the loop stops at ')'. It is a
            // closing bracket with no opening one.
            if (*at == ')') {
                ok = false;
                return alts;
            }
            alts.back().push_back(item());
            if (!ok) return alts;
        }
        if (end && *at != end) ok = false;
        // Steps over the closing bracket, but not over the terminator of the text.
        if (*at) ++at;
        return alts;
    }

    PatNode item() {
        PatNode node;
        const char c = *at++;
        switch (c) {
        case '?': node.kind = PatNode::kAny; break;
        case '%': node.kind = PatNode::kEmpty; break;
        case '#':
        case '~':
            // '#' and '~' apply to exactly the one item after them, so "#ab" repeats only the "a"
            // and "#(ab)" repeats both. Without an item the pattern is refused, as the matcher
            // relies on sub[0].
            if (!*at || *at == '|' || *at == ')') {
                ok = false;
                break;
            }
            node.kind = c == '#' ? PatNode::kRepeat : PatNode::kNot;
            node.sub.push_back(item());
            break;
        case '(':
            node.kind = PatNode::kAlt;
            node.alts = alternatives(')');
            break;
        // The class is kept as raw text up to the next ']'; in_class works out its ranges at each
        // match.
        case '[':
            node.kind = PatNode::kClass;
            if (*at == '~') {
                node.negate = true;
                ++at;
            }
            while (*at && *at != ']')
                node.klass += *at++;
            if (*at != ']')
                ok = false;
            else
                ++at;
            break;
        case '\'':
            if (!*at) {
                ok = false;
                break;
            }
            node.c = *at++;
            break;
        default: node.c = c; break;
        }
        return node;
    }
};

bool in_class(const PatNode& node, char c) {
    bool hit = false;
    const std::string& k = node.klass;
    for (size_t i = 0; i < k.size(); ++i) {
        // A '-' makes a range only with a character on both sides; at the end of the class it
        // stands for itself. For "a-c" and 'b' the range test hits, and i moves past all three
        // characters.
        if (i + 2 < k.size() && k[i + 1] == '-') {
            if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(k[i]) &&
                static_cast<unsigned char>(c) <= static_cast<unsigned char>(k[i + 2]))
                hit = true;
            i += 2;
        } else if (k[i] == c) {
            hit = true;
        }
    }
    // Inverts the result for a negated class.
    return hit != node.negate;
}

// Matching works on sets of text positions: a node takes the positions
// where it may start and gives those where it may end. The work grows with
// the pattern times the text, never exponentially, and the recursion follows
// the pattern's nesting only, never the length of the text.
using Positions = std::vector<size_t>;

struct PatMatcher {
    const std::string& text;

    // Keeps a set ascending and free of duplicates. host_pattern_match depends on the order when
    // it takes the last element as the largest.
    static void normalise(Positions* set) {
        std::sort(set->begin(), set->end());
        set->erase(std::unique(set->begin(), set->end()), set->end());
    }

    Positions one_char(const PatNode& node, const Positions& starts) const {
        Positions ends;
        for (size_t i : starts) {
            if (i >= text.size()) continue;
            const char c = text[i];
            if ((node.kind == PatNode::kChar && c == node.c) || node.kind == PatNode::kAny ||
                (node.kind == PatNode::kClass && in_class(node, c)))
                ends.push_back(i + 1);
        }
        return ends;
    }

    // Feeds the ends of one node to the next as starts. For "a#?" on "abc", {0} becomes {1} and
    // then {1, 2, 3}. An empty set means no way is left to match.
    Positions sequence(const std::vector<PatNode>& seq, Positions set) const {
        for (const PatNode& node : seq) {
            if (set.empty()) break;
            set = run(node, set);
        }
        return set;
    }

    Positions run(const PatNode& node, const Positions& starts) const {
        switch (node.kind) {
        case PatNode::kChar:
        case PatNode::kAny:
        case PatNode::kClass: return one_char(node, starts);
        case PatNode::kEmpty: return starts;
        case PatNode::kAlt: {
            Positions ends;
            for (const auto& alt : node.alts) {
                const Positions part = sequence(alt, starts);
                ends.insert(ends.end(), part.begin(), part.end());
            }
            normalise(&ends);
            return ends;
        }
        case PatNode::kRepeat: {
            // Zero or more rounds; a round that ends where one already ended
            // adds nothing, so the loop ends after at most one round per
            // position.
            std::vector<bool> seen(text.size() + 1, false);
            // The starts are ends as well, because zero rounds are allowed. "#a" on "aab" from {0}
            // adds 1, then 2, then nothing, and gives {0, 1, 2}.
            Positions ends = starts, frontier = starts;
            for (size_t i : starts)
                seen[i] = true;
            while (!frontier.empty()) {
                Positions next;
                for (size_t j : run(node.sub[0], frontier)) {
                    if (seen[j]) continue;
                    seen[j] = true;
                    next.push_back(j);
                }
                ends.insert(ends.end(), next.begin(), next.end());
                frontier = std::move(next);
            }
            normalise(&ends);
            return ends;
        }
        case PatNode::kNot: {
            // An end j is reached unless the negated item, started at every
            // start up to j, ends at j: count both per end.
            std::vector<uint32_t> started(text.size() + 1, 0), matched(text.size() + 1, 0);
            for (size_t i : starts) {
                ++started[i];
                for (size_t j : run(node.sub[0], Positions{i}))
                    ++matched[j];
            }
            Positions ends;
            // Counts the starts at or before j. For "~a" on "ab" from 0, open is 1 throughout and
            // matched is 1 at position 1 only, so the ends are 0 and 2.
            uint32_t open = 0;
            for (size_t j = 0; j <= text.size(); ++j) {
                open += started[j];
                if (open > matched[j]) ends.push_back(j);
            }
            return ends;
        }
        }
        return {};
    }
};

} // namespace

// Answers 1 for a pattern with wildcards, 0 for plain text and -1 for a refused one. "*.c" is
// stored as "P#?.c", which needs 6 bytes with the terminator.
int host_pattern_parse(const char* pattern, char* buffer, size_t size) {
    if (!buffer || size < 2) return -1;
    std::string text;
    bool wild = false;
    for (const char* at = pattern ? pattern : ""; *at; ++at) {
        const char c = *at;
        // A quoted character is copied with its quote, so it is neither expanded nor counted as a
        // wildcard. A quote at the very end goes through and is refused by the parser.
        if (c == '\'' && at[1]) {
            text += c;
            text += char(host_char_lower(static_cast<unsigned char>(*++at)));
            continue;
        }
        if (c == '*') {
            text += "#?";
            wild = true;
            continue;
        }
        if (std::strchr("?#()|~[]%", c)) wild = true;
        text += char(host_char_lower(static_cast<unsigned char>(c)));
    }
    // A pattern that does not fit is refused before it is parsed: the parser
    // recurses along the nesting, which the buffer's size bounds.
    bool ok = text.size() + 2 <= size;
    if (ok) {
        PatParser parser{text.c_str()};
        parser.alternatives(0);
        ok = parser.ok;
    }
    if (!ok) {
        buffer[0] = kPatternNone;
        buffer[1] = 0;
        return -1;
    }
    buffer[0] = kPatternOk;
    std::memcpy(buffer + 1, text.c_str(), text.size() + 1);
    return wild ? 1 : 0;
}

// Parses the stored text again on each call and compares without regard to case, as both sides are
// in lower case.
bool host_pattern_match(const char* buffer, const char* name) {
    if (!buffer || buffer[0] != kPatternOk || !name) return false;
    std::string lowered = name;
    for (char& c : lowered)
        c = char(host_char_lower(static_cast<unsigned char>(c)));
    PatParser parser{buffer + 1};
    PatNode top;
    top.kind = PatNode::kAlt;
    top.alts = parser.alternatives(0);
    if (!parser.ok) return false;
    const PatMatcher matcher{lowered};
    const Positions ends = matcher.run(top, Positions{0});
    // The whole name must be used up, not just a beginning of it. For "#?.c" on "a.c" the sets run
    // {0, 1, 2, 3}, {2}, {3}, and 3 is the length of the name.
    return !ends.empty() && ends.back() == lowered.size();
}

// ---- Commands ----

int host_run(const char* line, bool asynchronous) {
    if (!line) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (asynchronous) {
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        // Its own process group: a break of the player does not reach it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // The command runs in the player's current directory (ChangeDirectory,
    // the applet's directory), not in the directory the process started in.
    std::string directory;
    {
        std::lock_guard<std::mutex> guard(g_fs_lock);
        // Copied under the lock, since another thread may replace and delete the current lock
        // before the spawn.
        if (g_current) directory = g_current->path;
    }
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    std::string command = line;
    char* argv[] = {shell, dash_c, command.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) return -1;
    if (asynchronous) {
        // Collects the child when it ends, so that no zombie process stays behind; its status is
        // dropped.
        std::thread([pid] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Temporary files ----

const char* host_temp_dir() {
    std::lock_guard<std::mutex> guard(g_fs_lock);
    if (g_temp_dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kovalanth-XXXXXX";
        // mkdtemp makes the directory with mode 0700.
        if (!mkdtemp(pattern.data())) return nullptr;
        g_temp_dir = pattern;
    }
    return g_temp_dir.c_str();
}

// Leaves an empty file behind, so the name stays reserved for the caller.
bool host_temp_file(char* out, size_t size) {
    const char* dir = host_temp_dir();
    if (!dir) return false;
    std::string pattern = std::string(dir) + "/tmp-XXXXXX";
    // Checked before mkstemp, so a buffer that is too small leaves no file behind.
    if (pattern.size() + 1 > size) return false;
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    ::close(fd);
    std::memcpy(out, pattern.c_str(), pattern.size() + 1);
    return true;
}

void host_temp_cleanup() {
    std::string dir;
    {
        std::lock_guard<std::mutex> guard(g_fs_lock);
        // Takes the name out under the lock and deletes without it; a later host_temp_dir makes a
        // fresh directory.
        dir.swap(g_temp_dir);
    }
    if (dir.empty()) return;
    // FTW_DEPTH visits the content before its directory, which rmdir needs, and FTW_PHYS does not
    // follow links, so files outside the tree stay. The callback answers 0 even after a failed
    // removal, and the walk goes on.
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int type, FTW*) -> int {
            if (type == FTW_DP)
                rmdir(path);
            else
                unlink(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}
