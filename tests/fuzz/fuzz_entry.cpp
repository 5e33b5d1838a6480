// The libFuzzer entry of one target: KV_FUZZ_RUN names its harness.
#include "tests/fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kv_fuzz_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KV_FUZZ_RUN(data, size);
    return 0;
}
