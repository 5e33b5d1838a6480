// The math library: its record for start-up, and the 48-bit linear
// congruential generator that Rnd and RndF share, reachable for tests.
#pragma once

#include "runtime/libraries.h"

#include <cstdint>

extern const kvLibrary g_math_library;
int math_open(kvState* L);

// Seeds the generator the way srand48 does (state = seed * 65536 + 0x330E).
void math_seed_random(uint32_t seed);
// The next number in [0, 1).
double math_next_random();
