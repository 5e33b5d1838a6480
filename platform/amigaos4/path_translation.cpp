// Target path names to host paths: volumes, separators, the current
// directory and names whose letter case differs from the host's.
#include "platform/amigaos4/path_translation.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host_fs.h"
#include "platform/host/host_loc.h"

namespace {

constexpr const char* kChunkPrefix = ":::chunk";
constexpr size_t kChunkPrefixLength = 8;
constexpr size_t kHostPathSize = 4096;

std::mutex g_volume_lock;
std::string g_volume_text;               // KV_VOLUMES as last applied
std::vector<std::string> g_volume_names; // the names it assigned

// Applies KV_VOLUMES ("name=dir;name=dir") to the volume table whenever
// the variable's text changes.
void refresh_volumes() {
    const char* env = std::getenv("KV_VOLUMES");
    const std::string text = env ? env : "";
    std::lock_guard<std::mutex> guard(g_volume_lock);
    if (text == g_volume_text) return;
    for (const std::string& name : g_volume_names)
        host_fs_assign(name.c_str(), nullptr);
    g_volume_names.clear();
    g_volume_text = text;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find(';', from);
        if (to == std::string::npos) to = text.size();
        const std::string item = text.substr(from, to - from);
        const size_t equals = item.find('=');
        if (equals != std::string::npos && equals > 0 && equals + 1 < item.size()) {
            std::string name = item.substr(0, equals);
            if (name.back() == ':') name.pop_back();
            host_fs_assign(name.c_str(), item.substr(equals + 1).c_str());
            g_volume_names.push_back(name);
        }
        from = to + 1;
    }
}

bool case_fallback_on() {
    const char* env = std::getenv("KV_PATH_CASE");
    return !(env && std::strcmp(env, "exact") == 0);
}

bool same_without_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (host_char_lower(static_cast<unsigned char>(*a)) !=
            host_char_lower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

bool exists(const std::string& path) {
    hostFileInfo info;
    return host_examine(path.c_str(), &info);
}

// The one entry of dir that equals name without regard to case; false when
// there is none or more than one.
bool unique_case_match(const std::string& dir, const std::string& name, std::string* out) {
    hostDirScan* scan = host_dir_open(dir.empty() ? "/" : dir.c_str());
    if (!scan) return false;
    int found = 0;
    const char* entry;
    while (host_dir_next(scan, &entry, nullptr)) {
        if (same_without_case(entry, name.c_str())) {
            if (++found > 1) break;
            *out = entry;
        }
    }
    host_dir_close(scan);
    return found == 1;
}

// Replaces each part of an absolute path that does not exist by the one
// entry of its directory that differs from it only in letter case. The
// parts after the first that has no such entry stay as they are, so a new
// file keeps the name it was given.
std::string match_case(const std::string& path) {
    if (exists(path)) return path;
    std::string done;
    size_t from = 1;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        const std::string part = path.substr(from, to - from);
        if (!part.empty()) {
            std::string candidate = done + "/" + part;
            std::string other;
            if (!exists(candidate)) {
                if (part == "." || part == ".." || !unique_case_match(done, part, &other))
                    return candidate + path.substr(to);
                candidate = done + "/" + other;
            }
            done = candidate;
        }
        from = to + 1;
    }
    return done.empty() ? "/" : done;
}

bool volume_is(const std::string& text, const char* name) {
    const size_t length = std::strlen(name);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (host_char_lower(static_cast<unsigned char>(text[i])) !=
            host_char_lower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

} // namespace

int32_t os_path_translate(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return 1;
    std::string text = path;
    if (text.compare(0, kChunkPrefixLength, kChunkPrefix) != 0) {
        if (text.empty() || text[0] != '/') {
            for (char& c : text)
                if (c == '\\') c = '/';
            // RAM: is the temporary directory, as T: is.
            if (volume_is(text, "ram:")) text = "T:" + text.substr(4);
        }
        refresh_volumes();
        char mapped[kHostPathSize];
        if (!host_path_map(text.c_str(), mapped, sizeof mapped)) return 1;
        text = mapped;
        if (text.empty() || text[0] != '/') {
            // Relative to the directory the program runs in.
            hostLock* here = host_lock("", false);
            const std::string base = here ? host_lock_path(here) : "";
            if (here) host_unlock(here);
            if (base.empty()) return 1;
            text = text == "." ? base : base + (base.back() == '/' ? "" : "/") + text;
        }
        if (case_fallback_on()) text = match_case(text);
    }
    if (text.size() + 1 > size) return 1;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}
