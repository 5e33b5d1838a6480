// The fixed table of the host's libraries and devices.
#include "platform/host/host_lib.h"

#include <atomic>
#include <cstring>
#include <mutex>

// Answers requests for system libraries from a fixed table, by name and lowest acceptable version,
// without loading anything. host_lib_open returns a pointer into g_libraries, so it stays valid
// for the whole run and is never freed. The opening and the two setters take g_lock, because the
// setters change the entries that an opening checks. g_open_count is one total over all names, so
// every successful open needs one close.
struct hostLibrary {
    const char* name;
    int32_t version;
    bool missing;
};

namespace {

// Everything the two programs open, with the version the host offers.
hostLibrary g_libraries[] = {
    {"intuition.library", 54, false},     {"dos.library", 54, false},
    {"graphics.library", 54, false},      {"locale.library", 54, false},
    {"icon.library", 54, false},          {"layers.library", 54, false},
    {"asl.library", 54, false},           {"datatypes.library", 54, false},
    {"utility.library", 54, false},       {"workbench.library", 54, false},
    {"commodities.library", 54, false},   {"keymap.library", 54, false},
    {"input.device", 54, false},          {"timer.device", 54, false},
    {"cybergraphics.library", 54, false}, {"Picasso96API.library", 54, false},
    {"requester.class", 54, false},       {"pngalpha.library", 2, false},
    {"diskfont.library", 54, false},      {"freetype.library", 2, false},
    {"ahi.device", 6, false},
    {"mpega.library", 2, false},          {"rexxsyslib.library", 54, false},
    {"reqtools.library", 39, false},      {"MorphOS", 2, false},
};

std::mutex g_lock;
std::atomic<int> g_open_count{0};

// The match is exact, including upper and lower case.
hostLibrary* find(const char* name) {
    if (!name) return nullptr;
    for (hostLibrary& library : g_libraries)
        if (std::strcmp(library.name, name) == 0) return &library;
    return nullptr;
}

} // namespace

hostLibrary* host_lib_open(const char* name, int32_t version) {
    std::lock_guard<std::mutex> guard(g_lock);
    hostLibrary* library = find(name);
    // The version is a minimum: reqtools.library, listed with 39, opens for a request of 37 or 39
    // but not for 40.
    if (!library || library->missing || library->version < version) return nullptr;
    g_open_count.fetch_add(1);
    return library;
}

void host_lib_close(hostLibrary* library) {
    // Only the total changes; the entry itself keeps no open state.
    if (library) g_open_count.fetch_sub(1);
}

int32_t host_lib_version(const hostLibrary* library) {
    return library ? library->version : 0;
}

void host_lib_set_missing(const char* name, bool missing) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (hostLibrary* library = find(name)) library->missing = missing;
}

int32_t host_lib_set_version(const char* name, int32_t version) {
    std::lock_guard<std::mutex> guard(g_lock);
    hostLibrary* library = find(name);
    if (!library) return 0;
    const int32_t old = library->version;
    // Pointers handed out earlier see the new version too, as they point at this same entry.
    library->version = version;
    return old;
}

int host_lib_open_count() {
    return g_open_count.load();
}
