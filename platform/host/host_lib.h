// The host's table of system libraries and devices. The platform start-up
// opens the ones it always needs by name; only names of this fixed table
// exist, and nothing named in a file is ever loaded as code. Tests can mark
// a name missing to exercise the start-up's failure paths.
#pragma once

#include <cstdint>

struct hostLibrary;

// Opens a library or device of the table with at least the given version;
// NULL when it is unknown, too old or marked missing.
hostLibrary* host_lib_open(const char* name, int32_t version);
void host_lib_close(hostLibrary* library);
int32_t host_lib_version(const hostLibrary* library);
// Marks a name missing (true) or present again (false).
void host_lib_set_missing(const char* name, bool missing);
// Changes the version the host offers of a name (for tests); the old one.
int32_t host_lib_set_version(const char* name, int32_t version);
// Number of libraries and devices open now (for tests).
int host_lib_open_count();
