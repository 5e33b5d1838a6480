// Opens the heavy host libraries on first use (see host_lazy_lib.h).
#include "platform/host/host_lazy_lib.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Opens a shared library when one of its functions is first asked for, and hands out function
// addresses from it. host_lazy_symbol gets the handle from handle_of, which opens the library
// under g_open_lock, runs its opened hook and then publishes the handle in g_handles for later
// calls to read without the lock. A failed open or lookup ends the process in cannot_load, so
// callers need no null check.
struct LazyLib {
    const char* soname;
    // Runs once, right after the library is opened and before any of its
    // functions can be called (defined beside the forwarders, which know
    // the library's headers).
    void (*opened)(void* handle);
};

void nothing(void*) {}

} // namespace

void host_lazy_sdl_opened(void* handle);

namespace {

const LazyLib kLibs[HOST_LIB_COUNT] = {
    {"libSDL2-2.0.so.0", host_lazy_sdl_opened},
    {"libSDL2_image-2.0.so.0", nothing},
    {"libfreetype.so.6", nothing},
    {"libfontconfig.so.1", nothing},
    {"libmpg123.so.0", nothing},
    {"libsndfile.so.1", nothing},
    {"libz.so.1", nothing},
    {"libpng16.so.16", nothing},
    {"libjpeg.so.62", nothing},
};

std::mutex g_open_lock;
std::atomic<void*> g_handles[HOST_LIB_COUNT];

[[noreturn]] void cannot_load(const char* what, const char* name) {
    const char* why = dlerror();
    std::fprintf(stderr, "KovalanthPlayer: cannot load %s%s%s: %s\n", what, name ? " for " : "",
                 name ? name : "", why ? why : "not found");
    // _Exit flushes no stdio buffers and runs no exit handlers, so pending output is written here.
    std::fflush(nullptr);
    std::_Exit(20);
}

void* handle_of(hostLazyLib lib) {
    if (void* handle = g_handles[lib].load(std::memory_order_acquire)) return handle;
    std::lock_guard<std::mutex> guard(g_open_lock);
    void* handle = g_handles[lib].load(std::memory_order_relaxed);
    if (!handle) {
        handle = dlopen(kLibs[lib].soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) cannot_load(kLibs[lib].soname, nullptr);
        // The hook must work through its handle argument: g_open_lock is held and not recursive,
        // and the handle is published only afterwards.
        kLibs[lib].opened(handle);
        g_handles[lib].store(handle, std::memory_order_release);
    }
    return handle;
}

} // namespace

void* host_lazy_symbol(hostLazyLib lib, const char* name) {
    void* handle = handle_of(lib);
    // Clears an older error, so that cannot_load reports this lookup's own.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) cannot_load(kLibs[lib].soname, name);
    return symbol;
}

bool host_lazy_loaded(hostLazyLib lib) {
    return g_handles[lib].load(std::memory_order_acquire) != nullptr;
}
