// The player as benchmarks run it: an applet of one script with a display
// of a given size, started quietly in process (headless, as the caller's
// environment says) and left running, so a benchmark can call commands on
// its state.
#pragma once

#include <cstdint>
#include <string>

struct kvState;
struct kvOptions;
struct kvApplet;

struct kvBenchPlayer {
    kvState* L = nullptr;
    kvOptions* options = nullptr;
    kvApplet* applet = nullptr;
};

// Assembles the script (kvasm text of a main function) into an applet with
// a width x height display and runs it; true when every step succeeded.
bool bench_start_player(const std::string& script, int32_t width, int32_t height, const char* source_name,
                        kvBenchPlayer* player);
