// The choice between the baseline and the AVX2 builds of the row loops.
#include "pixel/simd_rows.h"

#include <atomic>

namespace {

bool processor_has_avx2() {
#if PIX_HAVE_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<bool> g_allowed{true};

} // namespace

bool pix_rows_avx2() {
    static const bool has = processor_has_avx2();
    return has && g_allowed.load(std::memory_order_relaxed);
}

void pix_rows_allow_avx2(bool allow) { g_allowed.store(allow, std::memory_order_relaxed); }
