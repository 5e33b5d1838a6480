// The table of every fuzz target, for the seed tool and the test suite.
#include "tests/fuzz/fuzz_harness.h"

const kvFuzzTarget g_fuzz_targets[] = {
#define KV_FUZZ_ENTRY(name) {#name, kv_fuzz_##name, kv_fuzz_##name##_seeds},
    KV_FUZZ_TARGETS(KV_FUZZ_ENTRY)
#undef KV_FUZZ_ENTRY
    {nullptr, nullptr, nullptr},
};
