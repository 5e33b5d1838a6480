// The math library: arithmetic, rounding, trigonometry, logarithms, random
// numbers and operations on 32-bit bit patterns. Numbers are doubles; the
// bit commands work on 32-bit integers and return numbers again.
#include "runtime/math/math_library.h"

#include "engine/vm.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

// Width kinds of Ror, Rol and Cast (the system library's #LONG, #WORD, #BYTE).
constexpr int32_t kKindLong = 1;
constexpr int32_t kKindWord = 6;
constexpr int32_t kKindByte = 7;

// The value is pi / 180, the radians in one degree, so Deg divides by it and Rad multiplies: Deg
// of pi is 180.
constexpr double kDegreesPerRadian = 0.017453292519943295;

// drand48's generator: multiplier, increment and the 48-bit state.
constexpr uint64_t kRandomMultiplier = 0x5DEECE66Dull;
constexpr uint64_t kRandomIncrement = 11;
constexpr uint64_t kRandomMask = (1ull << 48) - 1;
// The same state that math_seed_random(0) sets; math_open replaces it.
uint64_t g_random_state = 0x330E;

// Keeps the bit pattern of a negative argument: -1 becomes 0xFFFFFFFF.
uint32_t math_bits_arg(kvState* L, int index) {
    return static_cast<uint32_t>(arg_check_int(L, index));
}

// Commands return the number of values they pushed, here 1, or a KV_ERR_ code with nothing pushed.
int math_push(kvState* L, double x) {
    vm_push_number(L, x);
    return 1;
}
// Bit 31 counts as value here: 0xFFFFFFFF is pushed as 4294967295, where math_push_signed pushes
// -1.
int math_push_unsigned(kvState* L, uint32_t bits) {
    return math_push(L, bits);
}
int math_push_signed(kvState* L, uint32_t bits) {
    return math_push(L, static_cast<int32_t>(bits));
}

// Shifts of 32-bit patterns: the count is taken modulo 64 and a count of 32
// or more shifts everything out.
uint32_t math_shift_left(uint32_t v, int64_t count) {
    // A negative count wraps as well: -1 becomes 63 and clears the value, while 64 becomes 0 and
    // leaves it as it is. The test for 32 is needed because C++ leaves a shift by the full width
    // or more undefined.
    count &= 63;
    return count >= 32 ? 0 : v << count;
}
uint32_t math_shift_right(uint32_t v, int64_t count) {
    count &= 63;
    return count >= 32 ? 0 : v >> count;
}

// The 0 for an unknown kind is what math_rotate turns into KV_ERR_WRONG_USAGE.
int math_width(int32_t kind) {
    switch (kind) {
    case kKindLong: return 32;
    case kKindWord: return 16;
    case kKindByte: return 8;
    default: return 0;
    }
}
// 32 is a case of its own because 1u << 32 is undefined; 16 gives 0xFFFF.
uint32_t math_width_mask(int width) {
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// One-argument commands that apply a function of the standard library.
template <double (*F)(double)>
int math_unary(kvState* L) {
    // The function is a template argument, so each table entry gets a command of its own without a
    // stored pointer. The domain is not checked: Sqrt of -1 pushes a NaN and raises no error.
    rt_check_arg_count(L, 1, 1);
    return math_push(L, F(arg_check_number(L, 1)));
}

double math_abs(double x) {
    return std::fabs(x);
}
double math_sin(double x) {
    return std::sin(x);
}
double math_cos(double x) {
    return std::cos(x);
}
double math_tan(double x) {
    return std::tan(x);
}
double math_asin(double x) {
    return std::asin(x);
}
double math_acos(double x) {
    return std::acos(x);
}
double math_atan(double x) {
    return std::atan(x);
}
double math_ceil(double x) {
    return std::ceil(x);
}
double math_floor(double x) {
    return std::floor(x);
}
double math_sqrt(double x) {
    return std::sqrt(x);
}
// Base 10; the natural logarithm is math_ln and base 2 is math_ld.
double math_log(double x) {
    return std::log10(x);
}
// A quotient of two rounded logarithms, so a power of two may miss its whole number in the last
// digit.
double math_ld(double x) {
    return std::log10(x) / std::log10(2.0);
}
double math_ln(double x) {
    return std::log(x);
}
double math_exp(double x) {
    return std::exp(x);
}
double math_deg(double x) {
    return x / kDegreesPerRadian;
}
double math_rad(double x) {
    return x * kDegreesPerRadian;
}
// The sign is kept, since trunc cuts towards zero: -1.25 gives -0.25.
double math_frac(double x) {
    return x - std::trunc(x);
}

// The first argument is y and the second x, and their signs pick the quadrant: (1, -1) gives 3/4
// pi.
int math_atan2(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    return math_push(L, std::atan2(arg_check_number(L, 1), arg_check_number(L, 2)));
}

// The result takes the sign of the dividend: -7 and 3 give -1, not 2. A zero divisor is caught
// first, because fmod would return a NaN instead of an error.
int math_mod(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    double a = arg_check_number(L, 1);
    double b = arg_check_number(L, 2);
    if (b == 0) return KV_ERR_DIVISION_BY_ZERO;
    return math_push(L, std::fmod(a, b));
}

// Returns two values, mantissa first. Its magnitude is from 0.5 up to but not including 1, so 8
// gives 0.5 and 4; math_ldexp joins the two again.
int math_frexp(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int exponent = 0;
    double mantissa = std::frexp(arg_check_number(L, 1), &exponent);
    vm_push_number(L, mantissa);
    vm_push_number(L, exponent);
    return 2;
}

int math_ldexp(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    double x = arg_check_number(L, 1);
    return math_push(L, std::ldexp(x, rt_check_count(L, 2)));
}

// Min and Max take two or more arguments; the running value is replaced
// only on a strict comparison.
template <bool Smallest>
int math_extreme(kvState* L) {
    // The 0 as maximum leaves the number of arguments open; the loop below goes by the stack top.
    rt_check_arg_count(L, 2, 0);
    int count = vm_get_top(L);
    double best = arg_check_number(L, 1);
    for (int i = 2; i <= count; ++i) {
        double x = arg_check_number(L, i);
        // Comparisons with a NaN are false, so a NaN as first argument stays the result, while a
        // later one is passed over.
        if (Smallest ? x < best : x > best) best = x;
    }
    return math_push(L, best);
}

int math_pow(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    double x = arg_check_number(L, 1);
    return math_push(L, std::pow(x, arg_check_number(L, 2)));
}

int math_rnd(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int32_t n = rt_check_count(L, 1);
    if (n == 0) return KV_ERR_DIVISION_BY_ZERO;
    if (n < 0) return KV_ERR_WRONG_USAGE;
    // The random factor stays below 1, so the cut result runs from 0 to n - 1: with n = 6, a
    // factor of 0.99 gives 5.94 and then 5.
    return math_push(L, rt_saturate32(math_next_random() * n));
}

int math_rndf(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    return math_push(L, math_next_random());
}

int math_add(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    double a = arg_check_number(L, 1);
    return math_push(L, a + arg_check_number(L, 2));
}

int math_sub(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    double a = arg_check_number(L, 1);
    return math_push(L, a - arg_check_number(L, 2));
}

int math_div(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    double a = arg_check_number(L, 1);
    double b = arg_check_number(L, 2);
    // Without this test the double division would push an infinity or a NaN and the script would
    // get no error.
    if (b == 0) return KV_ERR_DIVISION_BY_ZERO;
    return math_push(L, a / b);
}

int math_mul(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    double a = arg_check_number(L, 1);
    return math_push(L, a * arg_check_number(L, 2));
}

// Ties go to the even neighbour; magnitudes of 2^31 and more are truncated
// and saturate.
int math_round(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    double x = arg_check_number(L, 1);
    // 2.5 gives 2 and 3.5 gives 4 under the default rounding mode. 2147483647.6 passes the test
    // and is rounded up to 2^31, so the result still has to be saturated.
    if (std::fabs(x) < 2147483648.0) x = std::nearbyint(x);
    return math_push(L, rt_saturate32(x));
}

int math_int(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return math_push(L, rt_check_count(L, 1));
}

int math_frac_cmd(kvState* L) {
    return math_unary<math_frac>(L);
}

// Works on the unsigned pattern, so zeros come in from the left: -1 shifted by 28 gives 15.
// math_sar is the one that keeps the sign.
int math_shr(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    uint32_t x = math_bits_arg(L, 1);
    return math_push_unsigned(L, math_shift_right(x, rt_check_count(L, 2)));
}

int math_shl(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    uint32_t x = math_bits_arg(L, 1);
    return math_push_unsigned(L, math_shift_left(x, rt_check_count(L, 2)));
}

int math_sar(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int32_t x = arg_check_int(L, 1);
    int64_t count = rt_check_count(L, 2) & 63;
    // Counts of 32 to 63 give what repeated shifting would end in, -1 for a negative value and 0
    // otherwise. Smaller counts copy the sign bit: -8 shifted by 1 gives -4.
    int32_t result = count >= 32 ? (x < 0 ? -1 : 0) : x >> count;
    return math_push(L, result);
}

int math_rt(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    double x = arg_check_number(L, 1);
    double n = arg_check_number(L, 2);
    if (n == 0) return KV_ERR_DIVISION_BY_ZERO;
    if (n < 0) return KV_ERR_WRONG_USAGE;
    // The n-th root as a power: 27 and 3 give about 3. A root of -27 with n = 3 is a NaN, because
    // pow has no fractional power of a negative number.
    return math_push(L, std::pow(x, 1 / n));
}

// One step only: a value far outside the range stays outside it.
int math_wrap(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    double x = arg_check_number(L, 1);
    double low = arg_check_number(L, 2);
    double high = arg_check_number(L, 3);
    // The range includes low but not high. For 0 to 360, -10 gives 350, 360 gives 0 and 370 gives
    // 10, but 800 gives 440.
    if (x < low) return math_push(L, high + (x - low));
    if (x >= high) return math_push(L, low + (x - high));
    return math_push(L, x);
}

int math_limit(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    double x = arg_check_number(L, 1);
    double low = arg_check_number(L, 2);
    double high = arg_check_number(L, 3);
    // Both limits belong to the range. Low is tested first, so it wins if the limits are swapped:
    // 5 with low 10 and high 0 gives 10.
    if (x < low) return math_push(L, low);
    if (x > high) return math_push(L, high);
    return math_push(L, x);
}

// The bit number of BitSet, BitClear and BitTest; -1 when outside 0 to 31.
int32_t math_bit_arg(kvState* L, int index) {
    int32_t n = rt_check_count(L, index);
    return n < 0 || n > 31 ? -1 : n;
}

int math_bit_set(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    uint32_t x = math_bits_arg(L, 1);
    int32_t n = math_bit_arg(L, 2);
    // Has to come before the shift, which is undefined for a negative count.
    if (n < 0) return KV_ERR_WRONG_USAGE;
    // The pattern is pushed unsigned: setting bit 31 of 0 gives 2147483648, not a negative number.
    return math_push_unsigned(L, x | (1u << n));
}

int math_bit_test(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    uint32_t x = math_bits_arg(L, 1);
    int32_t n = math_bit_arg(L, 2);
    if (n < 0) return KV_ERR_WRONG_USAGE;
    return math_push(L, (x >> n) & 1u);
}

int math_bit_clear(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    uint32_t x = math_bits_arg(L, 1);
    int32_t n = math_bit_arg(L, 2);
    if (n < 0) return KV_ERR_WRONG_USAGE;
    return math_push_unsigned(L, x & ~(1u << n));
}

int math_bit_xor(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    uint32_t a = math_bits_arg(L, 1);
    return math_push_unsigned(L, a ^ math_bits_arg(L, 2));
}

// Inverts all 32 bits and pushes them unsigned, so 0 gives 4294967295.
int math_bit_complement(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return math_push_unsigned(L, ~math_bits_arg(L, 1));
}

int math_sgn(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    double x = arg_check_number(L, 1);
    // A NaN fails both comparisons and gives 0.
    return math_push(L, x < 0 ? -1 : x > 0 ? 1 : 0);
}

// Rotations within 32, 16 or 8 bits, made of two shifts that follow the
// shift rule above; only Rol of 32 bits is a true rotation for any count.
template <bool Right>
int math_rotate(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    uint32_t value = math_bits_arg(L, 1);
    int64_t n = rt_check_count(L, 2);
    int width = math_width(rt_saturate32(arg_opt_number(L, 3, kKindLong)));
    if (width == 0) return KV_ERR_WRONG_USAGE;
    uint32_t mask = math_width_mask(width);
    // Bits above the width must go first, or the right shift would bring them down into the
    // result.
    value &= mask;
    // Ror of the byte 0x81 by 1 joins 0x40 and 0x4080, and the final mask leaves 0xC0. A count of
    // 9 on a byte gives 0, as both parts are shifted out. For Rol of 32 bits the count is reduced
    // to 0 to 31 first; at 0 the right shift by 32 adds nothing and the value stays whole.
    uint32_t result;
    if (Right)
        result = math_shift_right(value, n) | math_shift_left(value, width - n);
    else if (width == 32)
        result = math_shift_left(value, n & 31) | math_shift_right(value, 32 - (n & 31));
    else
        result = math_shift_left(value, n) | math_shift_right(value, width - n);
    return math_push_unsigned(L, result & mask);
}

// Keeps the low bits of the chosen width and reads them with or without a sign: 255 as a byte
// gives -1 signed and 255 unsigned. For the second argument anything but 0 means signed.
int math_cast(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    uint32_t x = math_bits_arg(L, 1);
    bool is_signed = rt_check_count(L, 2) != 0;
    int32_t kind = rt_check_count(L, 3);
    switch (kind) {
    case kKindLong: return is_signed ? math_push_signed(L, x) : math_push_unsigned(L, x);
    case kKindWord:
        return math_push(L, is_signed ? static_cast<double>(static_cast<int16_t>(x & 0xFFFFu))
                                      : static_cast<double>(x & 0xFFFFu));
    case kKindByte:
        return math_push(L, is_signed ? static_cast<double>(static_cast<int8_t>(x & 0xFFu))
                                      : static_cast<double>(x & 0xFFu));
    default: return KV_ERR_WRONG_USAGE;
    }
}

// The table is handed over without a length, so the null pair has to stay last and new commands go
// above it.
const kvCommandEntry g_math_commands[] = {
    {"Abs", math_unary<math_abs>},
    {"Sin", math_unary<math_sin>},
    {"Cos", math_unary<math_cos>},
    {"Tan", math_unary<math_tan>},
    {"ASin", math_unary<math_asin>},
    {"ACos", math_unary<math_acos>},
    {"ATan", math_unary<math_atan>},
    {"ATan2", math_atan2},
    {"Ceil", math_unary<math_ceil>},
    {"Floor", math_unary<math_floor>},
    {"Mod", math_mod},
    {"FrExp", math_frexp},
    {"LdExp", math_ldexp},
    {"Sqrt", math_unary<math_sqrt>},
    {"Min", math_extreme<true>},
    {"Max", math_extreme<false>},
    {"Log", math_unary<math_log>},
    {"Ld", math_unary<math_ld>},
    {"Ln", math_unary<math_ln>},
    {"Exp", math_unary<math_exp>},
    {"Deg", math_unary<math_deg>},
    {"Pow", math_pow},
    {"Rad", math_unary<math_rad>},
    {"Rnd", math_rnd},
    {"RndF", math_rndf},
    {"Add", math_add},
    {"Sub", math_sub},
    {"Div", math_div},
    {"Mul", math_mul},
    {"Round", math_round},
    {"Int", math_int},
    {"Frac", math_frac_cmd},
    {"Shr", math_shr},
    {"Shl", math_shl},
    {"Rt", math_rt},
    {"Wrap", math_wrap},
    {"Limit", math_limit},
    {"BitSet", math_bit_set},
    {"BitTest", math_bit_test},
    {"BitClear", math_bit_clear},
    {"BitXor", math_bit_xor},
    {"BitComplement", math_bit_complement},
    {"Sgn", math_sgn},
    {"Sar", math_sar},
    {"Ror", math_rotate<true>},
    {"Rol", math_rotate<false>},
    {"Cast", math_cast},
    {nullptr, nullptr},
};

const kvConstantEntry g_math_constants[] = {
    {"PI", nullptr, 3.141592653589793},
    {nullptr, nullptr, 0},
};

} // namespace

void math_seed_random(uint32_t seed) {
    // The seed fills the upper 32 of the 48 bits above a fixed low part: seed 1 gives 0x1330E.
    // Equal seeds therefore repeat the same sequence.
    g_random_state = (static_cast<uint64_t>(seed) << 16) | 0x330Eu;
}

double math_next_random() {
    // The product may overflow 64 bits without harm: unsigned arithmetic wraps, and the mask keeps
    // only the low 48 bits, which the wrap leaves correct.
    g_random_state = (kRandomMultiplier * g_random_state + kRandomIncrement) & kRandomMask;
    // Divides the state by 2^48, giving 0 up to but not including 1. A double holds 48 bits
    // exactly, so no state is rounded up to 1, which math_rnd relies on.
    return std::ldexp(static_cast<double>(g_random_state), -48);
}

int math_open(kvState* L) {
    vm_register_library(L, g_math_commands);
    int code = rt_register_command_table(g_math_commands, "math");
    // A failure here returns before the constants are registered and the generators are seeded.
    if (code != 0) return code;
    vm_register_constants(L, g_math_constants);
    // Rnd and RndF, and the transition effects' rand(), start from the time,
    // or from KV_RANDOM_SEED when it is set, so that runs can be repeated.
    uint32_t seed = static_cast<uint32_t>(std::time(nullptr));
    // Text that does not start with a number makes strtoul return 0, so it also fixes the seed, at
    // 0.
    if (const char* fixed = std::getenv("KV_RANDOM_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    math_seed_random(seed);
    std::srand(seed);
    return 0;
}

// The hooks not named here stay null: the library holds no objects, and it has no place in
// g_library_shutdown_order.
const kvLibrary g_math_library = {.name = "math", .open = math_open};
