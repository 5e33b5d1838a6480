// Backends of the host services that have more than one (requesters,
// video, audio), and the one chooser they all use.
//
// Each backend lives in a file of its own and exports one record: its name,
// a line that describes it, whether it is only used when named, a test of
// whether it can serve here and now, and a function that makes it ready and
// hands back its function record (a type of its service's own). A service
// keeps a table of its backends in order of preference and a choice record;
// the choice is made once, by the first call that needs the service, and
// kept until a test resets it.
//
// The choice:
// 1. The names in the service's variable (one name, or several separated by
//    commas, compared without regard to case), in their order: the first
//    backend that serves and whose create() succeeds. A named backend is not
//    asked whether it is available: naming it is the user's decision, and
//    create() refuses when it truly cannot start.
// 2. The table in order, without the backends that are only used when
//    named: the first that serves, is available and is created.
// 3. The service's fallback, when it has one.
#pragma once

#include <mutex>
#include <string>

struct hostBackend {
    const char* name;
    const char* description;
    bool only_when_named;
    bool (*available)();
    // The backend's function record (its service's own type), or null when
    // it cannot start.
    void* (*create)();
};

struct hostBackendChoice {
    // Environment variable that may name backends (names separated by commas).
    const char* variable;
    // In order of preference; the last entry is null.
    const hostBackend* const* backends;
    // Taken when nothing else serves (null: nothing is taken).
    const hostBackend* fallback;
    // Whether a backend serves this choice (null: every one does). A service
    // with several kinds of calls (the requesters) makes one choice per kind.
    bool (*serves)(const hostBackend* backend);

    // Filled by the chooser.
    std::mutex lock{};
    bool made = false;
    bool names_given = false; // names replaces the variable
    std::string names{};
    const hostBackend* backend = nullptr;
    void* device = nullptr;
};

// The backend of the choice, made on the first call; *device (when given)
// receives what its create() returned. Null when nothing serves.
const hostBackend* host_backend_choose(hostBackendChoice* choice, void** device);
// Forgets the choice, so the next call chooses again; names (null: the
// variable's, read again) are tried first then. For tests, and for a program
// that names a backend itself.
void host_backend_reset(hostBackendChoice* choice, const char* names);
// The backend of the table with that name (case does not matter), or null.
const hostBackend* host_backend_find(const hostBackendChoice* choice, const char* name);
