// The guard around the main function of every tool: an exception that a
// tool does not handle (a failed allocation, a stream error) ends it with a
// message and an exit status instead of an abort.
#pragma once

#include <cstdio>
#include <exception>

// Runs body(argc, argv); when it throws, names the tool and the exception on
// the standard error and returns failure_status.
inline int kv_tool_main(const char* tool, int (*body)(int, char**), int argc, char** argv,
                        int failure_status = 1) {
    try {
        return body(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", tool);
    }
    return failure_status;
}
