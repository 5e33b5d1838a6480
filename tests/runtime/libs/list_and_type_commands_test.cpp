// The system library's commands on lists, iteration, types and metatables.
#include "lib_harness.h"

#include <string>
#include <vector>

namespace {

using ListAndTypeCommands = LibTest;

// Reads the items at indices 0 to n - 1 through the given LibTest accessor, so the caller picks
// how an item is converted. With item_str numbers come back as text, which is why the sort table
// can expect "0.5" for N(0.5).
std::vector<std::string> strings_of(LibTest& t, int table, int n,
                                    std::string (LibTest::*item)(int, int)) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back((t.*item)(table, i));
    return out;
}

// A missing item ends the count: in {1, Nil, 3} index 1 is Nil, so the count is 1 and the 3 at
// index 2 is left out. An argument that is no table gives 1140.
TEST_F(ListAndTypeCommands, ListItemsCountsToTheFirstNil) {
    int empty = list({});
    ASSERT_EQ(call("ListItems", {V(empty)}), 0);
    EXPECT_EQ(num(1), 0);
    int gap = list({N(1), Nil(), N(3)});
    ASSERT_EQ(call("ListItems", {V(gap)}), 0);
    EXPECT_EQ(num(1), 1);
    EXPECT_EQ(call("ListItems", {N(1)}), 1140);
}

TEST_F(ListAndTypeCommands, InsertAndRemoveShiftItems) {
    // The checks build on each other. Position 99 lies past the end, so "x" is appended at index
    // 3; "y" at 0 moves the rest up by one: y a b c x. Without a position "z" goes to the end,
    // index 5.
    int t = list({S("a"), S("b"), S("c")});
    ASSERT_EQ(call("InsertItem", {V(t), S("x"), N(99)}), 0);
    EXPECT_EQ(item_str(t, 3), "x");
    ASSERT_EQ(call("InsertItem", {V(t), S("y"), N(0)}), 0);
    EXPECT_EQ(item_str(t, 0), "y");
    EXPECT_EQ(item_str(t, 1), "a");
    EXPECT_EQ(item_str(t, 4), "x");
    ASSERT_EQ(call("InsertItem", {V(t), S("z")}), 0);
    EXPECT_EQ(item_str(t, 5), "z");

    // Without a position the last item is taken and returned. Removing index 1 then returns "a"
    // and closes the hole, leaving y b c x, so index 4 must be Nil again.
    ASSERT_EQ(call("RemoveItem", {V(t)}), 0);
    ASSERT_EQ(results(), 1);
    EXPECT_EQ(str(1), "z");
    EXPECT_EQ(item_type(t, 5), KV_TNIL);
    ASSERT_EQ(call("RemoveItem", {V(t), N(1)}), 0);
    EXPECT_EQ(str(1), "a");
    EXPECT_EQ(item_str(t, 0), "y");
    EXPECT_EQ(item_str(t, 1), "b");
    EXPECT_EQ(item_str(t, 3), "x");
    EXPECT_EQ(item_type(t, 4), KV_TNIL);

    // Removing from an empty list is no error, but the command hands back no result at all, not
    // even a Nil.
    int empty = list({});
    ASSERT_EQ(call("RemoveItem", {V(empty)}), 0);
    EXPECT_EQ(results(), 0);
}

TEST_F(ListAndTypeCommands, SortIsTheBubblePassOfTheCommand) {
    // The order in sorted is checked for failing cases too: there it is the order that the failed
    // call leaves behind. {2, "a", 1} mixes types, gives 1019 and must still read 2, a, 1.
    struct Case {
        std::vector<LibArg> items;
        std::vector<std::string> sorted;
        int code;
    };
    const std::vector<Case> cases = {
        {{S("banana"), S("Apple"), S("cherry")}, {"Apple", "banana", "cherry"}, 0},
        // Strings that agree over the shorter length keep their order.
        {{S("abd"), S("ab"), S("abc")}, {"abd", "ab", "abc"}, 0},
        {{S("b"), S("a"), S(""), S("0")}, {"a", "b", "", "0"}, 0},
        {{N(3), N(1), N(2)}, {"1", "2", "3"}, 0},
        {{N(2), N(-1), N(2), N(0.5)}, {"-1", "0.5", "2", "2"}, 0},
        {{N(2), S("a"), N(1)}, {"2", "a", "1"}, 1019},
        {{S("b"), N(1)}, {"b", "1"}, 1019},
    };
    for (const Case& c : cases) {
        // The loop variable is a reference into the vector, so this difference is the case's
        // index; with a copy it would be meaningless.
        SCOPED_TRACE(&c - cases.data());
        // Emptying the stack first puts the new table at index 1, the index that the lines below
        // use literally. The second keep() makes the filled table outlast the call.
        vm_set_top(L, 0);
        keep();
        vm_new_table(L);
        for (size_t i = 0; i < c.items.size(); ++i) {
            push(c.items[i]);
            vm_raw_set_index(L, 1, static_cast<int>(i));
        }
        keep();
        ASSERT_EQ(call("Sort", {V(1)}), c.code);
        // Sort works in place: the items are read from the same table that was passed, not from a
        // result.
        EXPECT_EQ(strings_of(*this, 1, static_cast<int>(c.sorted.size()), &LibTest::item_str),
                  c.sorted);
    }
    // A first item that is neither a number nor a string.
    vm_set_top(L, 0);
    keep();
    vm_new_table(L);
    vm_new_table(L);
    vm_raw_set_index(L, 1, 0);
    keep();
    // One item needs no comparison, yet the call is refused, so the type of the first item is
    // checked even in a list of length one. An empty list has no first item and passes.
    EXPECT_EQ(call("Sort", {V(1)}), 1019);
    int nothing = list({});
    EXPECT_EQ(call("Sort", {V(nothing)}), 0);
}

TEST_F(ListAndTypeCommands, UnpackIsBoundedByTheStack) {
    int t = list({N(1), S("two"), N(3)});
    ASSERT_EQ(call("Unpack", {V(t)}), 0);
    ASSERT_EQ(results(), 3);
    EXPECT_EQ(str(2), "two");

    // A command hands on at most 999 results; beyond that, and beyond what
    // the stack holds (2048 slots), Unpack refuses with 1135.
    for (int n : {999, 1000, 2049}) {
        SCOPED_TRACE(n);
        vm_set_top(L, 0);
        vm_new_table(L);
        // The values equal their indices. Results count from 1 and items from 0, so result 999 is
        // the item 998.
        for (int i = 0; i < n; ++i) {
            vm_push_number(L, i);
            vm_raw_set_index(L, 1, i);
        }
        keep();
        int code = call("Unpack", {V(1)});
        if (n == 999) {
            ASSERT_EQ(code, 0);
            EXPECT_EQ(results(), 999);
            EXPECT_EQ(num(999), 998);
        } else {
            EXPECT_EQ(code, 1135);
        }
    }
}

TEST_F(ListAndTypeCommands, IPairsVisitsFromZeroToTheFirstNil) {
    int t = list({S("a"), S("b"), Nil(), S("d")});
    // Without an index the command gives the three values that start a loop; the third, -1, is the
    // index before the first item. Called with an index it steps to the next one and returns that
    // index and its item.
    ASSERT_EQ(call("IPairs", {V(t)}), 0);
    ASSERT_EQ(results(), 3);
    EXPECT_EQ(type(1), KV_TFUNCTION);
    EXPECT_EQ(num(3), -1);
    double index = -1;
    std::vector<std::string> seen;
    for (;;) {
        // The assertion leaves the test on an error, so a failing call cannot keep this endless
        // loop running. The normal end is a call without results, here after index 1, because
        // index 2 is Nil; "d" at 3 is not reached.
        ASSERT_EQ(call("IPairs", {V(t), N(index)}), 0);
        if (results() == 0) break;
        index = num(1);
        seen.push_back(str(2));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ListAndTypeCommands, PairsAndNextItemWalkTheTable) {
    vm_new_table(L);
    vm_push_string(L, "k");
    vm_push_number(L, 7);
    vm_raw_set(L, 1);
    keep();
    // The third result is the starting key, Nil, where IPairs starts from -1.
    ASSERT_EQ(call("Pairs", {V(1)}), 0);
    ASSERT_EQ(results(), 3);
    EXPECT_EQ(type(1), KV_TFUNCTION);
    EXPECT_EQ(type(3), KV_TNIL);
    ASSERT_EQ(call("NextItem", {V(1)}), 0);
    ASSERT_EQ(results(), 2);
    EXPECT_EQ(str(1), "k");
    EXPECT_EQ(num(2), 7);
    // After the last key one Nil result comes back, while IPairs ends with no results.
    ASSERT_EQ(call("NextItem", {V(1), S("k")}), 0);
    ASSERT_EQ(results(), 1);
    EXPECT_EQ(type(1), KV_TNIL);
}

TEST_F(ListAndTypeCommands, GetTypeAndIIf) {
    vm_new_table(L);
    // The lookup uses the lower-case name under which the command stands in the globals. The
    // function found takes the key's place at index 2, and the pointer pushed next is index 3.
    vm_push_string(L, "gettype");
    vm_get_table(L, KV_GLOBALS_INDEX);
    int dummy = 0;
    vm_push_pointer(L, &dummy);
    keep();
    struct {
        LibArg value;
        double code;
    } types[] = {{S("s"), 3}, {N(1), 2}, {Nil(), 0}, {V(1), 4}, {V(2), 5}, {V(3), 9}};
    for (const auto& c : types) {
        ASSERT_EQ(call("GetType", {c.value}), 0);
        EXPECT_EQ(num(1), c.code);
    }
    // Zero and Nil choose the second value. Any other number, such as -1, chooses the first, and
    // so does the string "0", which is not converted to a number.
    struct {
        LibArg condition;
        const char* result;
    } iifs[] = {{N(0), "b"}, {S(""), "b"}, {Nil(), "b"}, {N(-1), "a"}, {S("0"), "a"}};
    for (const auto& c : iifs) {
        ASSERT_EQ(call("IIf", {c.condition, S("a"), S("b")}), 0);
        EXPECT_EQ(str(1), c.result);
    }
    EXPECT_EQ(call("IIf", {V(1), S("a"), S("b")}), 1019);
    // A missing argument is an error, unlike a passed Nil, which has type 0 above.
    EXPECT_EQ(call("GetType", {}), 1014);
}

TEST_F(ListAndTypeCommands, RawAccessAndMetatables) {
    vm_new_table(L); // 1: a table
    vm_new_table(L); // 2: a metatable
    vm_new_table(L); // 3: a protected metatable
    vm_push_string(L, "__metatable");
    vm_push_string(L, "locked");
    vm_raw_set(L, 3);
    keep();
    ASSERT_EQ(call("RawSet", {V(1), S("x"), N(5)}), 0);
    // RawSet returns the table that it changed.
    EXPECT_TRUE(vm_raw_equal(L, result(1), 1));
    ASSERT_EQ(call("RawGet", {V(1), S("x")}), 0);
    EXPECT_EQ(num(1), 5);
    ASSERT_EQ(call("RawEqual", {V(1), V(1)}), 0);
    EXPECT_EQ(num(1), 1);
    ASSERT_EQ(call("RawEqual", {V(1), V(2)}), 0);
    EXPECT_EQ(num(1), 0);

    ASSERT_EQ(call("GetMetaTable", {V(1)}), 0);
    EXPECT_EQ(type(1), KV_TNIL);
    // The two arguments have codes of their own: 1237 for a second one that is neither a table nor
    // Nil, 1140 for a first one that is no table.
    EXPECT_EQ(call("SetMetaTable", {V(1), N(5)}), 1237);
    EXPECT_EQ(call("SetMetaTable", {N(5), V(2)}), 1140);
    ASSERT_EQ(call("SetMetaTable", {V(1), V(2)}), 0);
    ASSERT_EQ(call("GetMetaTable", {V(1)}), 0);
    EXPECT_TRUE(vm_raw_equal(L, result(1), 2));
    ASSERT_EQ(call("SetMetaTable", {V(1), Nil()}), 0);
    ASSERT_EQ(call("GetMetaTable", {V(1)}), 0);
    EXPECT_EQ(type(1), KV_TNIL);

    // This part has to come last: once table 3 is attached, its __metatable field makes
    // GetMetaTable return "locked" instead of the table and SetMetaTable refuse a replacement with
    // 1238.
    ASSERT_EQ(call("SetMetaTable", {V(1), V(3)}), 0);
    ASSERT_EQ(call("GetMetaTable", {V(1)}), 0);
    EXPECT_EQ(str(1), "locked");
    EXPECT_EQ(call("SetMetaTable", {V(1), V(2)}), 1238);
}

TEST_F(ListAndTypeCommands, CollectorSettings) {
    ASSERT_EQ(call("GCInfo", {}), 0);
    ASSERT_EQ(results(), 2);
    EXPECT_GT(num(1), 0);
    // A number given to CollectGarbage comes back as GCInfo's second result. After a call without
    // one, that second result is at least the first.
    ASSERT_EQ(call("CollectGarbage", {N(100000)}), 0);
    ASSERT_EQ(call("GCInfo", {}), 0);
    EXPECT_EQ(num(2), 100000);
    ASSERT_EQ(call("CollectGarbage", {}), 0);
    ASSERT_EQ(call("GCInfo", {}), 0);
    EXPECT_GE(num(2), num(1));
}

} // namespace
