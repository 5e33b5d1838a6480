// The fuzz targets: one harness per reader of outside input, each a plain
// function from bytes to the reader's answer (0 when the input was taken,
// else the code the reader names), and the seed makers that write valid
// inputs of each reader with the generators of the test tree.
//
// The same harness runs under libFuzzer (fuzz_entry.cpp, one program per
// target) and in the normal test suite (regression_test.cpp), which feeds
// it the seeds and every input that once made it fail.
//
// A harness never trusts that a reader only refuses cleanly: where an
// answer can be checked (a chunk that loads must write and load again to
// the same bytes, a frame that decodes must encode to the same fields) a
// mismatch ends the process through kv_fuzz_fail, which libFuzzer reports
// as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Seeds: a file name (without directory) and the bytes.
using kvFuzzSeeds = std::vector<std::pair<std::string, std::string>>;

using kvFuzzRun = int32_t (*)(const uint8_t* data, size_t size);
using kvFuzzSeedMaker = void (*)(kvFuzzSeeds* out);

struct kvFuzzTarget {
    const char* name; // also the directory of its seeds and regression inputs
    kvFuzzRun run;
    kvFuzzSeedMaker seeds;
};

// Every target, in the order CI runs them; ends with a null name.
extern const kvFuzzTarget g_fuzz_targets[];

// ---- Support every harness shares -------------------------------------------

// Starts the platform once per process (headless video, the memory audio
// sink, small bitmap and unpacking limits so that a hostile size is refused
// quickly instead of filling memory) and makes a scratch directory.
void kv_fuzz_start();
// Shuts the platform down and removes the scratch directory (the test suite
// calls it at the end; a fuzzing process just exits).
void kv_fuzz_stop();
// The host path of a file in the scratch directory.
std::string kv_fuzz_path(const char* name);
// Writes the bytes to the scratch file of that name; its host path.
std::string kv_fuzz_write(const char* name, const void* data, size_t size);
// Reads a host file whole (empty when it cannot be read).
std::string kv_fuzz_read(const std::string& host_path);
// Runs a tool of the set-up (sox, ppmtoilbm) with the arguments, its
// standard output into the host file stdout_path when given; aborts when it
// fails (seeds only: the set-up installs every tool).
void kv_fuzz_tool(const std::vector<std::string>& argv, const char* stdout_path = nullptr);
// A picture loaded as LoadBrush and LoadBGPic load it (a caller's palette
// or none, the colour of one-bit pictures, the transparent pen made a key
// colour, the alpha channel asked for), then made a bitmap with its mask
// and freed: 0 or the loader's code; the loaded size into width and height
// when given.
int32_t kv_fuzz_load_picture(const char* path, bool palette, int32_t one_bit_colour, bool key,
                             bool alpha, int32_t* width = nullptr, int32_t* height = nullptr);
// A broken promise of a reader: prints what and aborts.
[[noreturn]] void kv_fuzz_fail(const char* target, const char* what);

// ---- The harnesses ------------------------------------------------------------
// Each kv_fuzz_<target> has its seed maker kv_fuzz_<target>_seeds.
#define KV_FUZZ_TARGETS(X)                                                                         \
    X(chunk)                                                                                       \
    X(applet)                                                                                      \
    X(catalog)                                                                                     \
    X(table_stream)                                                                                \
    X(packed_file)                                                                                 \
    X(rexx_frames)                                                                                 \
    X(iff_sound)                                                                                   \
    X(wave)                                                                                        \
    X(iff_anim)                                                                                    \
    X(ilbm)                                                                                        \
    X(picture_header)                                                                              \
    X(module)                                                                                      \
    X(font)

#define KV_FUZZ_DECLARE(name)                                                                      \
    int32_t kv_fuzz_##name(const uint8_t* data, size_t size);                                      \
    void kv_fuzz_##name##_seeds(kvFuzzSeeds* out);
KV_FUZZ_TARGETS(KV_FUZZ_DECLARE)
#undef KV_FUZZ_DECLARE
