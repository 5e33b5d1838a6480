// Opens the player's own modules on first use (see host_modules.h).
#include "platform/host/host_modules.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ModuleInfo {
    const char* file_name;  // as it lies beside the executable
    const char* build_path; // absolute, where the build tree holds it
    const char* entry;
};

// The build gives each module's file name and its place in the build tree.
const ModuleInfo kModules[HOST_MODULE_COUNT] = {
    {KV_DRAW_CORE_FILE_NAME, KV_DRAW_CORE_BUILD_PATH, "kv_draw_core"},
};

struct ModuleState {
    std::atomic<void*> entry{nullptr};
    std::atomic<bool> failed{false};
    bool search_only = false; // tests: only search_path
    std::string search_path;
};

std::mutex g_lock;
ModuleState g_state[HOST_MODULE_COUNT];

// The directory of the running executable, with its trailing '/'; empty
// when it cannot be read.
std::string executable_directory() {
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0 || size_t(n) >= path.size() - 1) return {};
    std::string dir(path.data(), size_t(n));
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> places(const ModuleInfo& info, const ModuleState& state) {
    if (state.search_only) return {state.search_path};
    std::vector<std::string> out;
    const std::string dir = executable_directory();
    if (!dir.empty()) out.push_back(dir + info.file_name);
    out.emplace_back(info.build_path);
    return out;
}

// Opens the module at its first place that holds a file; its entry, or
// null with the reason in why.
void* open_module(const ModuleInfo& info, const ModuleState& state, std::string* why) {
    const std::vector<std::string> where = places(info, state);
    for (const std::string& path : where) {
        if (!exists(path)) continue;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = dlerror();
            *why = e ? e : path + ": cannot be opened";
            return nullptr;
        }
        dlerror();
        if (void* entry = dlsym(handle, info.entry)) return entry;
        *why = path + ": has no " + info.entry;
        // Not closed: unloading code that may have started threads is unsafe.
        return nullptr;
    }
    *why = "not found in";
    for (const std::string& path : where)
        *why += " " + path;
    return nullptr;
}

} // namespace

void* host_module_entry(hostModule module) {
    ModuleState& state = g_state[module];
    if (void* entry = state.entry.load(std::memory_order_acquire)) return entry;
    if (state.failed.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    if (void* entry = state.entry.load(std::memory_order_relaxed)) return entry;
    if (state.failed.load(std::memory_order_relaxed)) return nullptr;
    std::string why;
    void* entry = open_module(kModules[module], state, &why);
    if (!entry) {
        std::fprintf(stderr, "KovalanthPlayer: cannot open the module %s: %s\n",
                     kModules[module].file_name, why.c_str());
        std::fflush(stderr);
        state.failed.store(true, std::memory_order_release);
        return nullptr;
    }
    state.entry.store(entry, std::memory_order_release);
    return entry;
}

bool host_module_loaded(hostModule module) {
    return g_state[module].entry.load(std::memory_order_acquire) != nullptr;
}

void host_module_search_only_for_test(hostModule module, const char* path) {
    std::lock_guard<std::mutex> guard(g_lock);
    ModuleState& state = g_state[module];
    state.search_only = path != nullptr;
    state.search_path = path ? path : "";
    state.entry.store(nullptr, std::memory_order_release);
    state.failed.store(false, std::memory_order_release);
}
