// The string library's commands as a script calls them.
#include "lib_harness.h"

#include <vector>

namespace {

// Most commands are checked from tables whose rows give a command, its arguments and either the
// expected results or an error code. The fixture calls the command for each row and compares the
// code first, then the number of results, then the type and value of each. Results that are
// tables, very long strings or depend on a metatable are checked by direct calls in their own
// tests.
struct StringCase {
    const char* command;
    std::vector<LibArg> args;
    std::vector<LibArg> expected; // numbers or strings; empty for an error
    // The default lets a row for a successful call leave the code out; an error row gives an empty
    // result list and then its code.
    int code = 0;
};

class StringLibrary : public LibTest {
  protected:
    void run(const std::vector<StringCase>& cases) {
        for (const StringCase& c : cases) {
            SCOPED_TRACE(c.command);
            int code = 0;
            // Rows carry one to four arguments. Any other count takes the default branch and calls
            // with none, so a longer row needs its own case here.
            switch (c.args.size()) {
            case 1: code = call(c.command, {c.args[0]}); break;
            case 2: code = call(c.command, {c.args[0], c.args[1]}); break;
            case 3: code = call(c.command, {c.args[0], c.args[1], c.args[2]}); break;
            case 4: code = call(c.command, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;
            default: code = call(c.command, {}); break;
            }
            // A mismatch returns from run, so the rows after it are not tried.
            ASSERT_EQ(code, c.code);
            if (c.code != 0) continue;
            // The exact count matters for commands such as Val, which returns two results.
            ASSERT_EQ(results(), static_cast<int>(c.expected.size()));
            for (size_t i = 0; i < c.expected.size(); ++i) {
                const LibArg& e = c.expected[i];
                // Results are numbered from 1, the expected list from 0.
                int at = static_cast<int>(i) + 1;
                if (e.kind == LibArg::Number) {
                    EXPECT_EQ(type(at), KV_TNUMBER) << "result " << at;
                    EXPECT_EQ(num(at), e.number) << "result " << at;
                } else {
                    EXPECT_EQ(type(at), KV_TSTRING) << "result " << at;
                    EXPECT_EQ(str(at), e.text) << "result " << at;
                }
            }
        }
    }
};

// Counts past the end are clamped, but negative ones differ: LeftStr treats -3 as 0, while
// UnleftStr and UnrightStr refuse -1 with 1055. Strings built with an explicit length keep their
// zero byte, which a plain literal would end at.
TEST_F(StringLibrary, CuttingAndJoining) {
    // MidStr counts positions from zero, so position 1 and length 3 of "Hello" give "ell".
    // Clamping -2 to 0 does not shorten the length, hence "He". Position and length of 2147483647
    // together would overflow a 32-bit sum, yet must give an empty string. TrimStr wants exactly
    // one character and cuts at the start for 0, at the end for 1.
    run({
        {"LeftStr", {S("Hello"), N(10)}, {S("Hello")}},
        {"LeftStr", {S("Hello"), N(0)}, {S("")}},
        {"LeftStr", {S("Hello"), N(-3)}, {S("")}},
        {"RightStr", {S("Hello"), N(2)}, {S("lo")}},
        {"RightStr", {S("Hello"), N(99)}, {S("Hello")}},
        {"MidStr", {S("Hello"), N(1), N(3)}, {S("ell")}},
        {"MidStr", {S("Hello"), N(3), N(10)}, {S("lo")}},
        {"MidStr", {S("Hello"), N(5), N(1)}, {S("")}},
        {"MidStr", {S("Hello"), N(1), N(0)}, {S("")}},
        // A position before the start is clamped; nothing outside is read.
        {"MidStr", {S("Hello"), N(-2), N(2)}, {S("He")}},
        {"MidStr", {S("Hello"), N(2147483647), N(2147483647)}, {S("")}},
        {"MidStr", {S("Hello"), N(1), N(2147483647)}, {S("ello")}},
        {"UnleftStr", {S("Hello"), N(2)}, {S("Hel")}},
        {"UnleftStr", {S("Hello"), N(9)}, {S("")}},
        {"UnleftStr", {S("Hello"), N(-1)}, {}, 1055},
        {"UnrightStr", {S("Hello"), N(2)}, {S("llo")}},
        {"UnrightStr", {S(std::string("ab\0cd", 5)), N(1)}, {S("b")}},
        {"UnrightStr", {S("Hello"), N(-1)}, {}, 1055},
        {"AddStr", {S("ab"), N(12)}, {S("ab12")}},
        {"AddStr", {S(std::string("a\0", 2)), S("b")}, {S(std::string("a\0b", 3))}},
        {"StrLen", {S(std::string("a\0b", 3))}, {N(3)}},
        {"StrLen", {Nil()}, {N(0)}},
        {"Chr", {N(65)}, {S("A")}},
        {"Chr", {N(0)}, {S("")}},
        {"Chr", {N(256)}, {}, 1055},
        {"Chr", {N(-1)}, {}, 1055},
        {"Asc", {S("A")}, {N(65)}},
        {"Asc", {S("\xff")}, {N(255)}},
        {"Asc", {S("")}, {N(0)}},
        {"LowerStr", {S("AbC1")}, {S("abc1")}},
        {"UpperStr", {S("aBc1")}, {S("ABC1")}},
        {"TrimStr", {S("xxabxx"), S("x"), N(0)}, {S("abxx")}},
        {"TrimStr", {S("xxabxx"), S("x"), N(1)}, {S("xxab")}},
        {"TrimStr", {S("xxx"), S("x"), N(0)}, {S("")}},
        {"TrimStr", {S("ab"), S("xy"), N(0)}, {}, 1055},
        {"TrimStr", {S("ab"), S(""), N(0)}, {}, 1055},
    });
}

// Case matters unless the last argument is 0: "LL" is not found in "Hello" by default, but is
// found at 2 with it. An empty search text is not found, and ReplaceStr then returns the text
// unchanged.
TEST_F(StringLibrary, SearchingAndReplacing) {
    // "xaB" matches the first two letters of "ABC" and then ends, so the search must stop there
    // with -1. ReplaceStr goes on after each match without overlap: "aaa" with "aa" to "b"
    // replaces the first pair and keeps the last "a", giving "ba".
    run({
        {"FindStr", {S("Hello"), S("l")}, {N(2)}},
        {"FindStr", {S("Hello"), S("LL"), N(0)}, {N(2)}},
        {"FindStr", {S("Hello"), S("LL")}, {N(-1)}},
        {"FindStr", {S(""), S("a")}, {N(-1)}},
        {"FindStr", {S("abc"), S("")}, {N(-1)}},
        {"FindStr", {S("abcab"), S("AB"), N(0)}, {N(0)}},
        {"FindStr", {S("xaB"), S("ABC"), N(0)}, {N(-1)}},
        {"ReplaceStr", {S("aaa"), S("a"), S("bb")}, {S("bbbbbb")}},
        {"ReplaceStr", {S("abcabc"), S("B"), S(""), N(0)}, {S("acac")}},
        {"ReplaceStr", {S("abc"), S(""), S("x")}, {S("abc")}},
        {"ReplaceStr", {S("aaaa"), S("aa"), S("b")}, {S("bb")}},
        {"ReplaceStr", {S("aaa"), S("aa"), S("b")}, {S("ba")}},
        {"ReplaceStr", {S("abc"), S("B"), S("x")}, {S("abc")}},
    });
}

// StrStr cuts its text instead of rounding, so 1.999 to one place is "1.9" and 1.5e-07 to two is
// "1.5e". Val returns the value and the number of characters read, prefix and sign included:
// "$-10" gives -16 and 4.
TEST_F(StringLibrary, NumbersAsText) {
    // BinStr's second argument is no digit count: 7 gives eight digits, 6 gives sixteen, and
    // leaving it out gives 32. ToNumber gives 0 unless the whole text is a number, apart from
    // trailing space. In base 16, "100000000" is one past the 32-bit range and stops at
    // 4294967295, and "-1" wraps to the same value, while base 10 keeps "-2" negative. In base 36,
    // "zz" is 35 * 36 + 35 = 1295.
    run({
        {"StrStr", {N(3.14159)}, {S("3.14")}},
        {"StrStr", {N(2.5), N(0)}, {S("2")}},
        {"StrStr", {N(2.5), N(-1)}, {S("2.")}},
        {"StrStr", {N(7)}, {S("7")}},
        {"StrStr", {N(-1.5)}, {S("-1.5")}},
        {"StrStr", {N(1.999), N(1)}, {S("1.9")}},
        {"StrStr", {N(1.5e-07), N(2)}, {S("1.5e")}},
        {"HexStr", {N(255)}, {S("$FF")}},
        {"HexStr", {N(-1)}, {S("$FFFFFFFF")}},
        {"HexStr", {N(0)}, {S("$0")}},
        {"BinStr", {N(5), N(7)}, {S("00000101")}},
        {"BinStr", {N(-1)}, {S(std::string(32, '1'))}},
        {"BinStr", {N(4294967295.0)}, {S(std::string(32, '1'))}},
        {"BinStr", {N(258), N(6)}, {S("0000000100000010")}},
        {"BinStr", {N(5), N(2)}, {S("")}},
        {"PadNum", {N(7), N(3)}, {S("007")}},
        {"PadNum", {N(1234), N(2)}, {S("1234")}},
        {"PadNum", {N(-1), N(3)}, {}, 1055},
        {"PadNum", {N(1), N(0)}, {}, 1055},
        {"Val", {S("12abc")}, {N(12), N(2)}},
        {"Val", {S("$-10")}, {N(-16), N(4)}},
        {"Val", {S("%101")}, {N(5), N(4)}},
        {"Val", {S("abc")}, {N(0), N(0)}},
        {"Val", {S("$")}, {N(0), N(0)}},
        {"ToNumber", {S("ff"), N(16)}, {N(255)}},
        {"ToNumber", {S("ff "), N(16)}, {N(255)}},
        {"ToNumber", {S("fg"), N(16)}, {N(0)}},
        {"ToNumber", {S(""), N(16)}, {N(0)}},
        {"ToNumber", {S("0x1F"), N(16)}, {N(31)}},
        {"ToNumber", {S("100000000"), N(16)}, {N(4294967295.0)}},
        {"ToNumber", {S("-1"), N(16)}, {N(4294967295.0)}},
        {"ToNumber", {S("-2"), N(10)}, {N(-2)}},
        {"ToNumber", {S("zz"), N(36)}, {N(1295)}},
        {"ToNumber", {S("12abc")}, {N(0)}},
        {"ToNumber", {S("$10")}, {N(16)}},
        {"ToNumber", {Nil()}, {N(0)}},
        {"ToNumber", {S("1"), N(37)}, {}, 1055},
        {"ToNumber", {S("1"), N(1)}, {}, 1055},
        {"ToString", {Nil()}, {S("Nil")}},
        {"ToString", {N(0.25)}, {S("0.25")}},
        {"ToString", {S("x")}, {S("x")}},
    });
}

// Each occurrence adds the whole replacement: 100,000 of them with a
// replacement of 1,000,000 bytes would be 100 GB, refused before it is built.
TEST_F(StringLibrary, ReplaceStrRefusesAResultTooLongToHold) {
    EXPECT_EQ(
        call("ReplaceStr", {S(std::string(100000, '0')), S("0"), S(std::string(1000000, 'x'))}),
        1000);
    // 1000 matches of 1000 bytes each make 1,000,000 bytes, which must still be built in full.
    ASSERT_EQ(call("ReplaceStr", {S(std::string(1000, '0')), S("0"), S(std::string(1000, 'x'))}),
              0);
    EXPECT_EQ(str(1), std::string(1000000, 'x'));
}

// Too few arguments give 1014 and too many 1193. A wrong type gives 1138 where a number is wanted
// and 1139 where a string is.
TEST_F(StringLibrary, ArgumentCountsAndTypes) {
    EXPECT_EQ(call("StrLen", {}), 1014);
    EXPECT_EQ(call("StrLen", {S("a"), S("b")}), 1193);
    EXPECT_EQ(call("MidStr", {S("a"), N(1)}), 1014);
    EXPECT_EQ(call("ReplaceStr", {S("a"), S("b"), S("c"), N(1), N(1)}), 1193);
    EXPECT_EQ(call("LeftStr", {S("a"), S("x")}), 1138);
    vm_new_table(L);
    keep();
    EXPECT_EQ(call("StrLen", {V(1)}), 1139);
}

TEST_F(StringLibrary, SplitStrFillsTableFromZero) {
    // Two separators in a row enclose an empty piece, so three commas make four pieces, at indexes
    // 0 to 3.
    ASSERT_EQ(call("SplitStr", {S("a,b,,c"), S(",")}), 0);
    ASSERT_EQ(results(), 2);
    EXPECT_EQ(num(2), 4);
    // Drops the piece count from the stack and leaves the table, which is read as slot 1 below.
    vm_set_top(L, result(1));
    keep();
    EXPECT_EQ(item_str(1, 0), "a");
    EXPECT_EQ(item_str(1, 1), "b");
    EXPECT_EQ(item_str(1, 2), "");
    EXPECT_EQ(item_str(1, 3), "c");
    EXPECT_EQ(item_type(1, 4), KV_TNIL);

    // There is one piece more than there are separators, so even an empty text gives one empty
    // piece.
    struct {
        const char* text;
        int pieces;
        const char* last;
    } cases[] = {{"abc", 1, "abc"}, {"a,", 2, ""}, {",a", 2, "a"}, {"", 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(call("SplitStr", {S(c.text), S(",")}), 0);
        EXPECT_EQ(num(2), c.pieces);
        EXPECT_EQ(item_str(result(1), c.pieces - 1), c.last);
    }
    // The separator has to be a single character.
    EXPECT_EQ(call("SplitStr", {S("a"), S(",,")}), 1055);
}

TEST_F(StringLibrary, StrToArrayEndsWithZero) {
    ASSERT_EQ(call("StrToArray", {S("A\xff")}), 0);
    EXPECT_EQ(item_num(result(1), 0), 65);
    // Bytes are read as unsigned: 0xff gives 255, not -1.
    EXPECT_EQ(item_num(result(1), 1), 255);
    EXPECT_EQ(item_num(result(1), 2), 0);
    EXPECT_EQ(item_type(result(1), 3), KV_TNIL);
}

TEST_F(StringLibrary, ToStringOfObjectsAndMetatables) {
    vm_new_table(L);
    keep();
    ASSERT_EQ(call("ToString", {V(1)}), 0);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix;
    // the rest of the text is not compared.
    EXPECT_EQ(str(1).rfind("Table: ", 0), 0u);

    // A __tostring field decides the result: here GetType, which gives 4.
    vm_set_top(L, 0);
    // With the stack emptied, this table is slot 1 and the next one, the metatable, slot 2, as the
    // calls below expect.
    vm_new_table(L);
    vm_new_table(L);
    vm_push_string(L, "__tostring");
    vm_push_string(L, "gettype");
    // Replaces the name "gettype" with the global function, leaving the key "__tostring" and its
    // value on top for vm_set_table to store in slot 2.
    vm_get_table(L, KV_GLOBALS_INDEX);
    vm_set_table(L, 2);
    keep();
    ASSERT_EQ(call("SetMetaTable", {V(1), V(2)}), 0);
    ASSERT_EQ(call("ToString", {V(1)}), 0);
    ASSERT_EQ(results(), 1);
    EXPECT_EQ(num(1), 4); // GetType of the table, as __tostring returned it
}

} // namespace
