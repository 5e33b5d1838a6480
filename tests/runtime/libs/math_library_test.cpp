// The math library's commands as a script calls them.
#include "lib_harness.h"

#include "runtime/math/math_library.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The code defaults to 0, so rows that succeed leave it out. In a row with an error code, expected
// is a filler that run() does not compare, as in Mod of 7 and 0 with code 1089.
struct MathCase {
    const char* command;
    std::vector<double> args;
    double expected;
    int code = 0;
};

class MathLibrary : public LibTest {
  protected:
    // Turns the vector into an argument list of the same length, so a row can also test a wrong
    // number of arguments. The last branch reads a[0] to a[3], so a row may hold at most four
    // numbers.
    int call_numbers(const char* command, const std::vector<double>& a) {
        switch (a.size()) {
        case 0: return call(command, {});
        case 1: return call(command, {N(a[0])});
        case 2: return call(command, {N(a[0]), N(a[1])});
        case 3: return call(command, {N(a[0]), N(a[1]), N(a[2])});
        default: return call(command, {N(a[0]), N(a[1]), N(a[2]), N(a[3])});
        }
    }
    // Runs the rows in order. The comparison is exact, without a tolerance, so expected must be
    // the very double that the command gives. A wrong code ends the remaining rows of this call,
    // while a wrong value lets them go on.
    void run(const std::vector<MathCase>& cases) {
        for (const MathCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.command << " case " << (&c - cases.data()));
            ASSERT_EQ(call_numbers(c.command, c.args), c.code);
            // A failed call leaves no result to compare.
            if (c.code != 0) continue;
            ASSERT_GE(results(), 1);
            EXPECT_EQ(num(1), c.expected);
        }
    }
};

constexpr double kPi = 3.141592653589793;

TEST_F(MathLibrary, ArithmeticAndRounding) {
    // Round takes halves to the even neighbour (2.5 gives 2, 3.5 gives 4), and Round and Int stop
    // at the signed 32-bit limits. Int cuts towards zero where Floor goes down: -2.7 gives -2, but
    // -2.5 floors to -3. Mod keeps the sign of the dividend. Wrap moves a value by one range width
    // at most, so 25 in 0 to 10 gives 15, not 5. A zero divisor or root gives 1089, a negative
    // root 1055.
    run({
        {"Round", {2.5}, 2},
        {"Round", {3.5}, 4},
        {"Round", {0.5}, 0},
        {"Round", {1.5}, 2},
        {"Round", {-1.5}, -2},
        {"Round", {-2.6}, -3},
        {"Round", {1e10}, 2147483647},
        {"Round", {-1e10}, -2147483648.0},
        {"Int", {-2.7}, -2},
        {"Int", {3e9}, 2147483647},
        {"Floor", {-2.5}, -3},
        {"Ceil", {-2.5}, -2},
        {"Frac", {-1.25}, -0.25},
        {"Abs", {-3}, 3},
        {"Mod", {-7, 3}, -1},
        {"Mod", {7, 0}, 0, 1089},
        {"Div", {7, 2}, 3.5},
        {"Div", {1, 0}, 0, 1089},
        {"Add", {1, 2}, 3},
        {"Sub", {1, 2}, -1},
        {"Mul", {3, 4}, 12},
        {"Pow", {2, 10}, 1024},
        {"Rt", {16, 4}, 2},
        {"Rt", {8, 0}, 0, 1089},
        {"Rt", {8, -3}, 0, 1055},
        {"Sqrt", {16}, 4},
        {"LdExp", {3, 4}, 48},
        {"Log", {1000}, 3},
        {"Ld", {8}, 3},
        {"Ln", {std::exp(1.0)}, 1},
        {"Exp", {0}, 1},
        {"Deg", {kPi}, 180},
        {"Rad", {180}, kPi},
        {"Sgn", {-0.1}, -1},
        {"Sgn", {5}, 1},
        {"Sgn", {0}, 0},
        {"Wrap", {11, 0, 10}, 1},
        {"Wrap", {-1, 0, 10}, 9},
        {"Wrap", {25, 0, 10}, 15},
        {"Wrap", {5, 0, 10}, 5},
        {"Limit", {5, 10, 20}, 10},
        {"Limit", {25, 10, 20}, 20},
        {"Limit", {15, 10, 20}, 15},
        {"Min", {3, 1, 2}, 1},
        {"Max", {3, 1, 2}, 3},
        {"Min", {1}, 0, 1014},
        {"ATan2", {1, 0}, kPi / 2},
    });
}

// Arguments outside the domain are no script errors: the call returns 0 and hands on NaN or an
// infinity. NaN is unequal to itself, so it needs isnan instead of EXPECT_EQ. Sgn treats NaN as
// neither positive nor negative.
TEST_F(MathLibrary, StandardDomainErrorsGiveIeeeResults) {
    ASSERT_EQ(call("Sqrt", {N(-1)}), 0);
    EXPECT_TRUE(std::isnan(num(1)));
    ASSERT_EQ(call("Ln", {N(0)}), 0);
    EXPECT_TRUE(std::isinf(num(1)));
    ASSERT_EQ(call("Sgn", {N(NAN)}), 0);
    EXPECT_EQ(num(1), 0);
}

// The mantissa lies in the range from 0.5 up to but not including 1, so 8 is split as 0.5 times 2
// to the 4th, not as 1 times 2 to the 3rd.
TEST_F(MathLibrary, FrExpGivesMantissaAndExponent) {
    ASSERT_EQ(call("FrExp", {N(8)}), 0);
    ASSERT_EQ(results(), 2);
    EXPECT_EQ(num(1), 0.5);
    EXPECT_EQ(num(2), 4);
}

TEST_F(MathLibrary, BitPatterns) {
    // Bit results are unsigned 32-bit values: -1 counts as 4294967295, and clearing bit 0 leaves
    // 4294967294. Bit numbers run from 0 to 31. For Cast the second argument chooses signed (1) or
    // unsigned (0) and the third the width: 7 is 8 bits, 6 is 16, 1 is 32. Thus 255 as a signed
    // byte is -1. Sar copies the sign bit, so -8 gives -4, while Shr moves in a zero and gives
    // 2147483644.
    run({
        {"BitSet", {0, 31}, 2147483648.0},
        {"BitTest", {5, 2}, 1},
        {"BitTest", {5, 1}, 0},
        {"BitClear", {-1, 0}, 4294967294.0},
        {"BitSet", {0, 32}, 0, 1055},
        {"BitTest", {0, -1}, 0, 1055},
        {"BitComplement", {0}, 4294967295.0},
        {"BitXor", {-1, 1}, 4294967294.0},
        {"BitXor", {4294967295.0, 0}, 4294967295.0},
        {"Cast", {255, 1, 7}, -1},
        {"Cast", {255, 0, 7}, 255},
        {"Cast", {-1, 0, 6}, 65535},
        {"Cast", {65535, 1, 6}, -1},
        {"Cast", {4294967295.0, 1, 1}, -1},
        {"Cast", {-1, 0, 1}, 4294967295.0},
        {"Cast", {1, 0, 2}, 0, 1055},
        {"Ror", {1, 1}, 2147483648.0},
        {"Rol", {2147483648.0, 1}, 1},
        {"Ror", {1, 1, 7}, 128},
        {"Rol", {32768, 1, 6}, 1},
        {"Ror", {1, 1, 5}, 0, 1055},
        {"Rol", {1, 1, 0}, 0, 1055},
        {"Sar", {-8, 1}, -4},
        {"Sar", {-1, 40}, -1},
        {"Shr", {-8, 1}, 2147483644.0},
    });
}

// Shift and rotation counts at and beyond the width: a count is taken
// modulo 64, and a shift by 32 or more clears everything.
TEST_F(MathLibrary, ShiftAndRotateCounts) {
    // The row for -1 equals the row for 63, and 64 equals 0. At 33 the 32-bit Rol gives 3, as for
    // a count of 1, while Ror gives 0. For 8 bits, counts of 31 to 63 leave nothing.
    struct Row {
        double count;
        double shr, shl, sar, ror32, rol32, ror8, rol8;
    };
    // x = 0x80000001 for the 32-bit commands (-8 for Sar), 0x81 for 8 bits.
    const Row rows[] = {
        {-1, 0, 0, -1, 0, 3221225472.0, 0, 0},
        {0, 2147483649.0, 2147483649.0, -8, 2147483649.0, 2147483649.0, 0x81, 0x81},
        {31, 1, 2147483648.0, -1, 3, 3221225472.0, 0, 0},
        {32, 0, 0, -1, 2147483649.0, 2147483649.0, 0, 0},
        {33, 0, 0, -1, 0, 3, 0, 0},
        {63, 0, 0, -1, 0, 3221225472.0, 0, 0},
        {64, 2147483649.0, 2147483649.0, -8, 2147483649.0, 2147483649.0, 0x81, 0x81},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.count);
        // 2147483649 has just its highest and lowest bits set, so a bit lost or carried round at
        // either end shows in the result.
        ASSERT_EQ(call("Shr", {N(2147483649.0), N(r.count)}), 0);
        EXPECT_EQ(num(1), r.shr);
        ASSERT_EQ(call("Shl", {N(2147483649.0), N(r.count)}), 0);
        EXPECT_EQ(num(1), r.shl);
        ASSERT_EQ(call("Sar", {N(-8), N(r.count)}), 0);
        EXPECT_EQ(num(1), r.sar);
        ASSERT_EQ(call("Ror", {N(2147483649.0), N(r.count)}), 0);
        EXPECT_EQ(num(1), r.ror32);
        ASSERT_EQ(call("Rol", {N(2147483649.0), N(r.count)}), 0);
        EXPECT_EQ(num(1), r.rol32);
        ASSERT_EQ(call("Ror", {N(0x81), N(r.count), N(7)}), 0);
        EXPECT_EQ(num(1), r.ror8);
        ASSERT_EQ(call("Rol", {N(0x81), N(r.count), N(7)}), 0);
        EXPECT_EQ(num(1), r.rol8);
    }
    // Counts within the narrow width rotate.
    ASSERT_EQ(call("Ror", {N(0x81), N(1), N(7)}), 0);
    // 0x81 is 10000001 in binary; the low bit comes round to the top, giving 11000000. A count of
    // 8, the full width, returns the value unchanged.
    EXPECT_EQ(num(1), 0xC0);
    ASSERT_EQ(call("Rol", {N(0x81), N(8), N(7)}), 0);
    EXPECT_EQ(num(1), 0x81);
    ASSERT_EQ(call("Shr", {N(-1), N(0)}), 0);
    EXPECT_EQ(num(1), 4294967295.0);
    ASSERT_EQ(call("Shl", {N(1), N(31)}), 0);
    EXPECT_EQ(num(1), 2147483648.0);
    ASSERT_EQ(call("Shr", {N(-8), N(1)}), 0);
    EXPECT_EQ(num(1), 2147483644.0);
    ASSERT_EQ(call("Sar", {N(-1), N(40)}), 0);
    EXPECT_EQ(num(1), -1);
    // The lowest count does not overflow the width arithmetic.
    ASSERT_EQ(call("Ror", {N(1), N(-3e9)}), 0);
    // These two calls check just that a count far below the 32-bit range is accepted; the results
    // are not compared.
    ASSERT_EQ(call("Rol", {N(1), N(-3e9), N(6)}), 0);
}

// The generator of the drand48 family: the same seed gives srand48's
// sequence, which starts (for seed 0) with state 0x330E stepped once.
TEST_F(MathLibrary, RandomNumbersFollowTheSeed) {
    math_seed_random(0);
    uint64_t state = 0x330E;
    for (int i = 0; i < 3; ++i) {
        // The mask keeps the state to 48 bits. The product may wrap at 64 bits without harm,
        // because the low 48 bits stay the same.
        state = (0x5DEECE66Dull * state + 11) & ((1ull << 48) - 1);
        ASSERT_EQ(call("RndF", {}), 0);
        // A 48-bit state fits a double exactly, so scaling it by 2 to the -48th loses nothing and
        // the values can be compared for equality.
        EXPECT_EQ(num(1), std::ldexp(static_cast<double>(state), -48));
    }
    math_seed_random(12345);
    ASSERT_EQ(call("Rnd", {N(1000)}), 0);
    double first = num(1);
    math_seed_random(12345);
    ASSERT_EQ(call("Rnd", {N(1000)}), 0);
    EXPECT_EQ(num(1), first);
    for (int i = 0; i < 50; ++i) {
        // Rnd(n) gives a number from 0 to n - 1, so for 1 the result must be 0. Below, a range of
        // 0 gives 1089 and a negative one 1055.
        ASSERT_EQ(call("Rnd", {N(1)}), 0);
        EXPECT_EQ(num(1), 0);
        ASSERT_EQ(call("Rnd", {N(6)}), 0);
        EXPECT_GE(num(1), 0);
        EXPECT_LT(num(1), 6);
    }
    EXPECT_EQ(call("Rnd", {N(0)}), 1089);
    EXPECT_EQ(call("Rnd", {N(-5)}), 1055);
    EXPECT_EQ(call("RndF", {N(1)}), 1193);
}

// KV_RANDOM_SEED fixes the seed that the library takes when it opens.
TEST_F(MathLibrary, SeedFromTheEnvironment) {
    // The variable must be set before math_open, which reads it; the library is therefore opened
    // again on this state, with the globals table on the stack.
    setenv("KV_RANDOM_SEED", "4242", 1);
    vm_push_copy(L, KV_GLOBALS_INDEX);
    ASSERT_EQ(math_open(L), 0);
    vm_set_top(L, 0);
    // Drawn before the explicit seeding below, which would otherwise replace the seed taken from
    // the environment.
    double first = math_next_random();
    math_seed_random(4242);
    EXPECT_EQ(math_next_random(), first);
    // The environment belongs to the whole process, so a leftover value would also seed later
    // tests.
    unsetenv("KV_RANDOM_SEED");
}

TEST_F(MathLibrary, ArgumentsMustBeNumbers) {
    // A string that reads as a number is converted and Nil counts as 0; other text gives 1138. Too
    // few arguments give 1014, too many 1193.
    EXPECT_EQ(call("Abs", {S("x")}), 1138);
    ASSERT_EQ(call("Abs", {S("-2")}), 0);
    EXPECT_EQ(num(1), 2);
    ASSERT_EQ(call("Abs", {Nil()}), 0);
    EXPECT_EQ(num(1), 0);
    EXPECT_EQ(call("Add", {N(1)}), 1014);
    EXPECT_EQ(call("Add", {N(1), N(2), N(3)}), 1193);
}

} // namespace
