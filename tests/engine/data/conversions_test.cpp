// Number and string conversions, raw equality, log2 and chunk names.
#include "data_fixture.h"

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace {

using ConversionTest = DataTest;

// ok is the return value expected from vm_str_to_number. When it is 0, value is never compared and
// the 0 in those rows is only a filler.
struct NumberCase {
    const char* text;
    int ok;
    double value;
};

// Rows sit in near pairs that fix where a form stops being accepted. Hex saturates: "$FFFFFFFF"
// and the longer "$100000000" both give 4294967295. Trailing space is accepted after hex digits,
// leading space is not, while decimals accept both. A decimal too large becomes an infinity, yet
// the words "inf" and "nan" are refused. "0xAbC" is 10 * 256 + 11 * 16 + 12 = 2748.
const NumberCase kNumberCases[] = {
    {"$ff", 1, 255},
    {"$FFFFFFFF", 1, 4294967295.0},
    {"$100000000", 1, 4294967295.0},
    {"$123456789abcdef", 1, 4294967295.0},
    {"0x10", 1, 16},
    {"0xAbC", 1, 2748},
    {"$10 ", 1, 16},
    {"0x", 0, 0},
    {"$", 0, 0},
    {"$1g", 0, 0},
    {"$ 10", 0, 0},
    {"$-1", 0, 0},
    {"0x 1", 0, 0},
    {" $10", 0, 0},
    {"0X10", 0, 0},
    {"0x1p3", 0, 0},
    {" 12 ", 1, 12},
    {"\t-12.5\n", 1, -12.5},
    {"1e3", 1, 1000},
    {"+.5", 1, 0.5},
    {"5.", 1, 5},
    {"1.5E-3", 1, 0.0015},
    {"007", 1, 7},
    {"12a", 0, 0},
    {"", 0, 0},
    {"   ", 0, 0},
    {".", 0, 0},
    {"-", 0, 0},
    {"1e", 0, 0},
    {"1e+", 0, 0},
    {"1 2", 0, 0},
    {"1,5", 0, 0},
    {"inf", 0, 0},
    {"-inf", 0, 0},
    {"nan", 0, 0},
    {"infinity", 0, 0},
    {"1e400", 1, HUGE_VAL},
    {"-1e400", 1, -HUGE_VAL},
    {"1e-400", 1, 0},
};

struct StringCase {
    double n;
    const char* text;
};

// The texts carry at most 14 significant digits, so 1/3 ends after fourteen threes. 1e15 would
// need sixteen digits and takes the exponent form instead.
const StringCase kStringCases[] = {
    {1.0 / 3, "0.33333333333333"},
    {1e20, "1e+20"},
    {100, "100"},
    {-0.5, "-0.5"},
    {1e15, "1e+15"},
    {0.1, "0.1"},
    {123456789, "123456789"},
    {2.5e-7, "2.5e-07"},
};

// Holds the check in one method so that two tests can run the same tables under different locales.
class ConversionTable : public DataTest {
  protected:
    void check_conversions();
};

void ConversionTable::check_conversions() {
    for (const NumberCase& c : kNumberCases) {
        // No row expects -1, so a call that reports success without storing a result fails the
        // comparison below.
        double out = -1;
        EXPECT_EQ(vm_str_to_number(c.text, &out), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(out, c.value) << "'" << c.text << "'";
        }
    }
    for (const StringCase& c : kStringCases) {
        // The conversion works in place: v goes in as a number and comes out as a string, hence
        // the check of the tag before the text is read.
        kvValue v = number(c.n);
        ASSERT_EQ(vm_value_to_string(L, &v), 1);
        ASSERT_EQ(v.tt, KV_TSTRING);
        EXPECT_STREQ(kv_str_data(kv_tsvalue(&v)), c.text);
    }
    // Nil converts too, to the empty string, and the call still returns 1.
    kvValue v;
    kv_setnil(&v);
    ASSERT_EQ(vm_value_to_string(L, &v), 1);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(&v)), "");
}

TEST_F(ConversionTable, StringsAndNumbers) {
    check_conversions();
}

// The same results under a locale whose decimal separator is a comma.
TEST_F(ConversionTable, StringsAndNumbersIgnoreACommaLocale) {
    // A null locale name only queries. The result is copied because later setlocale calls may
    // overwrite the storage it points to.
    std::string saved = setlocale(LC_ALL, nullptr);
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8",  "de_DE",
                                "fr_FR.UTF-8", "fr_FR.utf8",  "nl_NL.UTF-8",
                                "ru_RU.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8"};
    const char* found = nullptr;
    for (const char* name : candidates) {
        // setlocale returns null for a locale that is not installed and changes nothing. One that
        // is installed but has another separator stays set while the search goes on, so the skip
        // path has to restore as well.
        if (setlocale(LC_ALL, name) && localeconv()->decimal_point[0] == ',') {
            found = name;
            break;
        }
    }
    if (!found) {
        setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no comma-decimal locale is installed";
    }
    // A failing ASSERT inside returns from check_conversions only, so the locale is still restored
    // afterwards.
    check_conversions();
    setlocale(LC_ALL, saved.c_str());
}

// Whole numbers below 10^14 are written without the general formatter; the
// bytes must be those of "%.14g" (in the C locale the tests run in) on both
// sides of every edge: the magnitude limit, -0, the 32- and 53-bit limits.
TEST_F(ConversionTest, WholeNumbersGiveTheBytesOfTheGeneralFormat) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1,
                                  -1,
                                  9,
                                  10,
                                  -10,
                                  99999999999999.0,
                                  -99999999999999.0,
                                  1e14,
                                  -1e14,
                                  100000000000001.0,
                                  4294967295.0,
                                  -2147483648.0,
                                  9007199254740992.0,
                                  99999999999999.5,
                                  0.5,
                                  -7.25};
    // The small numbers that come from a table, and beyond it.
    for (int k = 0; k <= 300; k++)
        values.push_back(k);
    values.push_back(255.5);
    // Each number of digits at both of its ends.
    for (double p = 10; p <= 1e14; p *= 10) {
        // For p = 1000 this adds 999, 1000 and -999. The last round, p = 1e14, lands on the
        // magnitude limit itself.
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(-(p - 1));
    }
    // The fixed seed makes each run test the same numbers. The unsigned arithmetic wraps modulo
    // 2^64.
    uint64_t seed = 12345;
    for (int i = 0; i < 2000; i++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // The remainder is 0 to 14, so the magnitudes run from 1 to 1e14 and short numbers are
        // tested as often as long ones.
        const double magnitude = std::pow(10.0, double(seed % 15));
        // The top 53 bits over 2^53 give a fraction in [0, 1), so the floor is a whole number
        // below the magnitude. The lowest bit picks the sign; a zero with the minus sign becomes
        // -0.
        values.push_back(std::floor(double(seed >> 11) / double(1ull << 53) * magnitude) *
                         ((seed & 1) ? -1 : 1));
    }
    for (double x : values) {
        char expected[64];
        snprintf(expected, sizeof expected, "%.14g", x);
        kvValue v = number(x);
        ASSERT_EQ(vm_value_to_string(L, &v), 1);
        EXPECT_STREQ(kv_str_data(kv_tsvalue(&v)), expected) << x;
        // The hash made while writing the digits is the string hash: the
        // same bytes interned again find this very record.
        EXPECT_EQ(vm_str_new(L, expected), kv_tsvalue(&v)) << x;
    }
}

// A string succeeds and keeps its record. A boolean or a table returns 0 and must keep its type,
// since the value is passed for in-place conversion.
TEST_F(ConversionTest, ValueToStringLeavesOtherValuesAlone) {
    kvValue s = string("text");
    kvString* before = kv_tsvalue(&s);
    EXPECT_EQ(vm_value_to_string(L, &s), 1);
    EXPECT_EQ(kv_tsvalue(&s), before);
    kvValue b;
    kv_setboolean(&b, 1);
    EXPECT_EQ(vm_value_to_string(L, &b), 0);
    EXPECT_EQ(b.tt, KV_TBOOLEAN);
    kvValue t = table_value(vm_table_new(L, 0, 0));
    EXPECT_EQ(vm_value_to_string(L, &t), 0);
    EXPECT_EQ(t.tt, KV_TTABLE);
}

// The returned pointer tells the outcome: the argument itself for a number, scratch for a
// converted value, null when there is no conversion.
TEST_F(ConversionTest, ValueToNumber) {
    kvValue scratch;
    kvValue n = number(4.5);
    EXPECT_EQ(vm_value_to_number(&n, &scratch), &n);
    kvValue nil;
    kv_setnil(&nil);
    const kvValue* r = vm_value_to_number(&nil, &scratch);
    ASSERT_EQ(r, &scratch);
    EXPECT_EQ(r->tt, KV_TNUMBER);
    EXPECT_EQ(r->value.n, 0);
    kvValue hex = string("$ff");
    r = vm_value_to_number(&hex, &scratch);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->value.n, 255);
    kvValue bad = string("12a");
    EXPECT_EQ(vm_value_to_number(&bad, &scratch), nullptr);
    // A zero byte inside the string is not the end of the number text.
    kvValue hidden;
    // The length is passed explicitly so that all four bytes, '1', '2', zero and 'x', reach the
    // string.
    kv_setstring(&hidden, vm_str_intern(L, "12\0x", 4));
    EXPECT_EQ(vm_value_to_number(&hidden, &scratch), nullptr);
    kvValue b;
    kv_setboolean(&b, 1);
    EXPECT_EQ(vm_value_to_number(&b, &scratch), nullptr);
}

TEST_F(ConversionTest, RawEquality) {
    kvTable* t1 = vm_table_new(L, 0, 0);
    kvTable* t2 = vm_table_new(L, 0, 0);
    kvValue nil, f, tr, p1, p2;
    kv_setnil(&nil);
    kv_setboolean(&f, 0);
    kv_setboolean(&tr, 1);
    // Only the two distinct addresses matter; the ints are never read.
    int a, b;
    kv_setpointer(&p1, &a);
    kv_setpointer(&p2, &b);
    // Values of different types are unequal without any conversion: 0 and nil, false and nil, "1"
    // and 1. NaN differs even from itself, while 0.0 equals -0.0.
    struct Case {
        kvValue x, y;
        int equal;
    } cases[] = {
        {nil, nil, 1},
        {number(2), number(2), 1},
        {number(0), nil, 0},
        {number(NAN), number(NAN), 0},
        {number(0.0), number(-0.0), 1},
        {f, f, 1},
        {f, tr, 0},
        {f, nil, 0},
        {p1, p1, 1},
        {p1, p2, 0},
        {table_value(t1), table_value(t1), 1},
        {table_value(t1), table_value(t2), 0},
        {string("ab"), string("ab"), 1},
        {string("1"), number(1), 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(vm_values_raw_equal(&cases[i].x, &cases[i].y), cases[i].equal) << "case " << i;
}

// The result is rounded down, and 0 gives -1. The pairs straddle powers of two: 255 gives 7 and
// 256 gives 8.
TEST(Log2, Values) {
    struct Case {
        uint32_t x;
        int log;
    } cases[] = {{0, -1},     {1, 0},      {2, 1},         {255, 7},        {256, 8},
                 {65535, 15}, {65536, 16}, {0xFFFFFF, 23}, {0x1000000, 24}, {4294967295u, 31}};
    for (const Case& c : cases)
        EXPECT_EQ(vm_log2(c.x), c.log) << c.x;
}

TEST(ChunkId, Forms) {
    // Cycling letters make the head and the tail of the text differ, so keeping the wrong end
    // shows.
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred += static_cast<char>('a' + i % 26);
    std::string long_line(80, 'q');
    // With 60 bytes, "=" keeps the first 59 characters. "@" keeps a name of 52 whole, and of a
    // longer one the last 52 after "...". Other text is quoted up to its first newline, or cut to
    // 43 characters.
    struct Case {
        std::string source;
        std::string expected;
    } cases[] = {
        {"=input", "input"},
        {"=" + hundred, hundred.substr(0, 59)},
        {"@short.kv", "short.kv"},
        {"@" + hundred, "..." + hundred.substr(100 - 52)},
        {"@" + hundred.substr(0, 52), hundred.substr(0, 52)},
        {"first\nsecond", "[string \"first...\"]"},
        {"abc", "[string \"abc\"]"},
        {long_line, "[string \"" + long_line.substr(0, 43) + "...\"]"},
        {"", "[string \"\"]"},
    };
    for (const Case& c : cases) {
        char out[60];
        memset(out, 'Z', sizeof out);
        vm_chunk_id(out, c.source.c_str(), 60);
        EXPECT_EQ(std::string(out), c.expected) << c.source;
        EXPECT_LE(strlen(out), 59u);
    }
}

TEST(ChunkId, SmallBuffersStayBounded) {
    const char* sources[] = {"=abcdefghij", "@abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz"};
    for (const char* s : sources) {
        // Size 1 has room for the terminator only, so the text must be empty. At the largest size,
        // 20, out[size] still lies inside the 32 bytes and can serve as a guard.
        for (int size = 1; size <= 20; size++) {
            char out[32];
            memset(out, 'Z', sizeof out);
            vm_chunk_id(out, s, size);
            EXPECT_LT(strlen(out), static_cast<size_t>(size)) << s << " " << size;
            EXPECT_EQ(out[size], 'Z'); // nothing written past the buffer
        }
    }
}

} // namespace
