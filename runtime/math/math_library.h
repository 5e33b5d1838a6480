// The math library's random generator, reachable for tests: the 48-bit
// linear congruential generator that Rnd and RndF share.
#pragma once

#include <cstdint>

// Seeds the generator the way srand48 does (state = seed * 65536 + 0x330E).
void math_seed_random(uint32_t seed);
// The next number in [0, 1).
double math_next_random();
