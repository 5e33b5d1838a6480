// The chooser of the host services' backends (host_backend.h).
#include "platform/host/host_backend.h"

#include <cstdlib>
#include <strings.h>

namespace {

// Settles a choice once and serves the stored answer afterwards. host_backend_choose calls
// make_choice under the choice's lock, and the named, table and fallback routes all end in take,
// which stores the backend and its device together. The lock does not nest, so available(),
// serves() and create() must not choose or reset the same choice.
bool serves(const hostBackendChoice* choice, const hostBackend* backend) {
    return !choice->serves || choice->serves(backend);
}

// Takes the backend when create() makes it ready.
bool take(hostBackendChoice* choice, const hostBackend* backend) {
    void* device = backend->create ? backend->create() : nullptr;
    if (!device) return false;
    choice->backend = backend;
    choice->device = device;
    return true;
}

bool take_named(hostBackendChoice* choice, const std::string& names) {
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(start, end - start);
        // For "wav, sdl" start goes 0, 4, 9; passing the size of 8 ends the loop.
        start = end + 1;
        const size_t first = name.find_first_not_of(" \t");
        // Blank pieces, as from a doubled comma, are skipped.
        if (first == std::string::npos) continue;
        name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
        const hostBackend* backend = host_backend_find(choice, name.c_str());
        if (backend && serves(choice, backend) && take(choice, backend)) return true;
    }
    return false;
}

void make_choice(hostBackendChoice* choice) {
    // Set before anything is tried, so a choice that finds nothing is also kept and not retried on
    // each call.
    choice->made = true;
    choice->backend = nullptr;
    choice->device = nullptr;
    std::string names = choice->names;
    if (!choice->names_given) {
        const char* value = choice->variable ? std::getenv(choice->variable) : nullptr;
        names = value ? value : "";
    }
    // When no name can be taken, the table still gets its turn.
    if (!names.empty() && take_named(choice, names)) return;
    for (const hostBackend* const* at = choice->backends; at && *at; ++at) {
        const hostBackend* backend = *at;
        if (backend->only_when_named || !serves(choice, backend)) continue;
        if (backend->available && !backend->available()) continue;
        if (take(choice, backend)) return;
    }
    // The fallback is not asked whether it serves or is available; if its create() fails, backend
    // and device stay null.
    if (choice->fallback) take(choice, choice->fallback);
}

} // namespace

const hostBackend* host_backend_choose(hostBackendChoice* choice, void** device) {
    std::lock_guard<std::mutex> guard(choice->lock);
    if (!choice->made) make_choice(choice);
    if (device) *device = choice->device;
    return choice->backend;
}

// Only forgets the pointers and destroys nothing; the next host_backend_choose calls create()
// again.
void host_backend_reset(hostBackendChoice* choice, const char* names) {
    std::lock_guard<std::mutex> guard(choice->lock);
    choice->made = false;
    choice->backend = nullptr;
    choice->device = nullptr;
    choice->names_given = names != nullptr;
    choice->names = names ? names : "";
}

// Takes no lock, which lets take_named call it while the choice's lock is held.
const hostBackend* host_backend_find(const hostBackendChoice* choice, const char* name) {
    if (!name) return nullptr;
    for (const hostBackend* const* at = choice->backends; at && *at; ++at)
        if (strcasecmp((*at)->name, name) == 0) return *at;
    return nullptr;
}
