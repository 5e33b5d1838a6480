// The 19 command libraries as start-up and shutdown see them: one record
// per library, defined in the library's own folder, and the two orders in
// which rt_startup opens them and rt_shutdown frees what they made
// (runtime/library_order.cpp).
//
// Adding a library: give its folder a record (its open function, and its
// free-all function and attribute handlers where it has them), declare the
// record in library_order.cpp, and put it in place of the library's empty
// record in both orders.
#pragma once

#include <cstdint>

struct kvState;

struct kvLibrary {
    const char* name = nullptr;
    // Called with the globals table pushed: registers the command table
    // (rt_register_command_table under the library's name) and the
    // constants; 0 or an error code. Null for a library not built yet: its
    // name is registered with no commands, so the command dump lists every
    // library in its place.
    int (*open)(kvState* L) = nullptr;
    // Shutdown's first pass, before any library frees its objects: what
    // must end first (the sound output, the scaling buffers). Optional.
    void (*stop)(kvState* L) = nullptr;
    // Frees every record the library made; copes with a library that was
    // never opened. Optional.
    void (*free_all)(kvState* L) = nullptr;
    // The library's handlers on the attribute chains (1 when handled).
    // Optional; start-up appends them in the opening order.
    int (*set_attribute)(kvState* L, int32_t tag, int32_t value) = nullptr;
    int (*get_attribute)(kvState* L, int32_t tag, int32_t* result) = nullptr;
};

constexpr int KV_LIBRARY_COUNT = 19;
// The opening order.
extern const kvLibrary* const g_library_opening_order[KV_LIBRARY_COUNT];
// The shutdown order of the libraries that free anything.
extern const kvLibrary* const g_library_shutdown_order[];
extern const int g_library_shutdown_count;
