// Every non-negative 32-bit input of the integer square root (slow: labelled
// so, outside the default run).
#include <gtest/gtest.h>

#include "pixel/fx/water.h"

TEST(IsqrtSweep, EveryNonNegativeInput) {
    int64_t r = 0;
    for (int64_t n = 0; n <= INT32_MAX; ++n) {
        while ((r + 1) * (r + 1) <= n)
            ++r;
        if (pix_isqrt(int32_t(n)) != r)
            FAIL() << n << " gives " << pix_isqrt(int32_t(n)) << ", not " << r;
    }
}
