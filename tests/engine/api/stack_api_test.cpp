// The stack interface: index rules, manipulation, pushes, queries and
// in-place conversions, table access, calls and collector control.
#include "api_fixture.h"

#include <cmath>
#include <vector>

namespace {

// Types seen by a command function that has two upvalues (the numbers 7 and
// 'up'), called with the arguments 10 and 20.
int g_seen_types[8];
double g_seen_upvalue;

int record_indices(kvState* L) {
    const int indices[] = {1, 2, 3, -1, -2, -3, kv_upvalue_index(1), kv_upvalue_index(2)};
    for (int i = 0; i < 8; i++)
        g_seen_types[i] = vm_type(L, indices[i]);
    g_seen_upvalue = vm_to_number(L, kv_upvalue_index(1));
    // An upvalue past the closure's count names no value.
    return vm_type(L, kv_upvalue_index(3)) == KV_TNONE ? 0 : 1001;
}

TEST_F(ApiTest, IndexRules) {
    vm_push_number(L, 10);
    vm_push_string(L, "b");
    vm_push_number(L, 30);
    struct Case {
        int index, type;
    } cases[] = {
        {1, KV_TNUMBER},
        {2, KV_TSTRING},
        {3, KV_TNUMBER},
        {-1, KV_TNUMBER},
        {-2, KV_TSTRING},
        {-3, KV_TNUMBER},
        {4, KV_TNONE}, // one past top
        {100, KV_TNONE},
        {-4, KV_TNONE}, // below the frame
        {KV_REGISTRY_INDEX, KV_TTABLE},
        {KV_GLOBALS_INDEX, KV_TTABLE},
        {kv_upvalue_index(1), KV_TNONE}, // no command function runs
    };
    for (const Case& c : cases)
        EXPECT_EQ(vm_type(L, c.index), c.type) << "index " << c.index;
    EXPECT_EQ(vm_to_number(L, -3), 10);
    EXPECT_EQ(vm_to_number(L, 3), 30);
    EXPECT_FALSE(vm_raw_equal(L, KV_REGISTRY_INDEX, KV_GLOBALS_INDEX));
    EXPECT_TRUE(vm_raw_equal(L, KV_GLOBALS_INDEX, KV_GLOBALS_INDEX));
    EXPECT_FALSE(vm_raw_equal(L, 1, 4)); // one names no value
    // Reading queries on an index that names no value give their empty results.
    EXPECT_EQ(vm_to_string(L, 4), nullptr);
    EXPECT_EQ(vm_str_len(L, 4), 0u);
    EXPECT_EQ(vm_to_number(L, 4), 0);
    EXPECT_FALSE(vm_is_number(L, 4));
    EXPECT_FALSE(vm_to_boolean(L, 4));
    EXPECT_EQ(vm_to_pointer(L, 4), nullptr);
    EXPECT_EQ(vm_get_top(L), 3);
}

TEST_F(ApiTest, UpvaluePseudoIndicesOfACommandFunction) {
    vm_push_number(L, 7);
    vm_push_string(L, "up");
    vm_push_native_closure(L, record_indices, 2);
    EXPECT_EQ(vm_get_top(L), 1);
    vm_push_number(L, 10);
    vm_push_number(L, 20);
    ASSERT_EQ(vm_pcall(L, 2, 0, 0), 0);
    const int expected[] = {KV_TNUMBER, KV_TNUMBER, KV_TNONE,   KV_TNUMBER,
                            KV_TNUMBER, KV_TNONE,   KV_TNUMBER, KV_TSTRING};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(g_seen_types[i], expected[i]) << "case " << i;
    EXPECT_EQ(g_seen_upvalue, 7); // upvalue 1 is the deepest of the values
    EXPECT_EQ(vm_get_top(L), 0);
}

TEST_F(ApiTest, SetTopRemoveInsert) {
    for (int i = 1; i <= 3; i++)
        vm_push_number(L, i);
    vm_insert(L, 1); // 3 1 2
    EXPECT_EQ(vm_to_number(L, 1), 3);
    EXPECT_EQ(vm_to_number(L, 2), 1);
    EXPECT_EQ(vm_to_number(L, 3), 2);
    vm_remove(L, -2); // 3 2
    ASSERT_EQ(vm_get_top(L), 2);
    EXPECT_EQ(vm_to_number(L, 2), 2);
    vm_push_copy(L, 1); // 3 2 3
    EXPECT_EQ(vm_to_number(L, -1), 3);
    vm_set_top(L, 5); // new slots are nil
    EXPECT_EQ(vm_type(L, 4), KV_TNIL);
    EXPECT_EQ(vm_type(L, 5), KV_TNIL);
    vm_set_top(L, -1);
    EXPECT_EQ(vm_get_top(L), 5);
    vm_set_top(L, -3); // pops two
    EXPECT_EQ(vm_get_top(L), 3);
    vm_set_top(L, 0);
    EXPECT_EQ(vm_get_top(L), 0);
}

TEST_F(ApiTest, CheckStackLimit) {
    EXPECT_EQ(vm_check_stack(L, 2049), 0);
    EXPECT_EQ(vm_check_stack(L, 2048), 1);
    for (int i = 0; i < 2048; i++)
        vm_push_number(L, i);
    EXPECT_EQ(vm_to_number(L, 2048), 2047);
    EXPECT_EQ(vm_check_stack(L, 1), 0); // the frame would hold 2049 values
    EXPECT_EQ(vm_check_stack(L, 0), 1);
    vm_set_top(L, 10);
    EXPECT_EQ(vm_check_stack(L, 2038), 1);
    EXPECT_EQ(vm_check_stack(L, 2039), 0);
    EXPECT_EQ(vm_get_top(L), 10);
}

TEST_F(ApiTest, PushesBeyondTheReservedSlotsGrowTheStack) {
    // More pushes than the 20 slots reserved for a command, without vm_check_stack.
    for (int i = 0; i < 500; i++)
        vm_push_number(L, i);
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(vm_to_number(L, i + 1), i);
}

TEST_F(ApiTest, ConversionsInPlace) {
    struct Case {
        void (*push)(ApiTest*);
        const char* text; // null: no string form
        int type_after;
    } cases[] = {
        {[](ApiTest* t) { vm_push_number(t->L, 3); }, "3", KV_TSTRING},
        {[](ApiTest* t) { vm_push_number(t->L, 2.5); }, "2.5", KV_TSTRING},
        {[](ApiTest* t) { vm_push_number(t->L, 1.0 / 3); }, "0.33333333333333", KV_TSTRING},
        {[](ApiTest* t) { vm_push_number(t->L, 1e20); }, "1e+20", KV_TSTRING},
        {[](ApiTest* t) { vm_push_nil(t->L); }, "", KV_TSTRING},
        {[](ApiTest* t) { t->push_boolean(1); }, nullptr, KV_TBOOLEAN},
        {[](ApiTest* t) { vm_new_table(t->L); }, nullptr, KV_TTABLE},
    };
    for (const Case& c : cases) {
        c.push(this);
        const char* s = vm_to_string(L, -1);
        if (c.text) {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s, c.text);
        } else {
            EXPECT_EQ(s, nullptr);
        }
        EXPECT_EQ(vm_type(L, -1), c.type_after) << (c.text ? c.text : "(none)");
        vm_set_top(L, -2);
    }
    // vm_str_len converts too.
    vm_push_number(L, 125);
    EXPECT_EQ(vm_str_len(L, -1), 3u);
    EXPECT_EQ(vm_type(L, -1), KV_TSTRING);
    push_boolean(0);
    EXPECT_EQ(vm_str_len(L, -1), 0u);
    EXPECT_EQ(vm_type(L, -1), KV_TBOOLEAN);
    // Strings may hold zero bytes.
    vm_push_lstring(L, "a\0b", 3);
    EXPECT_EQ(vm_str_len(L, -1), 3u);
}

// An empty string may come without a data pointer; it is the one empty string.
TEST_F(ApiTest, EmptyStringWithoutABytePointer) {
    vm_push_lstring(L, nullptr, 0);
    vm_push_string(L, "");
    ASSERT_EQ(vm_type(L, 1), KV_TSTRING);
    EXPECT_EQ(vm_str_len(L, 1), 0u);
    EXPECT_STREQ(vm_to_string(L, 1), "");
    EXPECT_TRUE(vm_raw_equal(L, 1, 2));
    kvStringBuffer b;
    vm_buf_init(L, &b);
    vm_buf_add_lstring(&b, nullptr, 0);
    vm_buf_push_result(&b);
    EXPECT_TRUE(vm_raw_equal(L, 1, -1));
}

TEST_F(ApiTest, NumberAndBooleanQueries) {
    struct Case {
        void (*push)(ApiTest*);
        int is_number;
        double number;
        int boolean;
    } cases[] = {
        {[](ApiTest* t) { vm_push_nil(t->L); }, 1, 0, 0},
        {[](ApiTest* t) { vm_push_number(t->L, 0); }, 1, 0, 1},
        {[](ApiTest* t) { vm_push_string(t->L, "$ff"); }, 1, 255, 1},
        {[](ApiTest* t) { vm_push_string(t->L, " 12 "); }, 1, 12, 1},
        {[](ApiTest* t) { vm_push_string(t->L, "12a"); }, 0, 0, 1},
        {[](ApiTest* t) { vm_push_string(t->L, ""); }, 0, 0, 1},
        {[](ApiTest* t) { t->push_boolean(0); }, 0, 0, 0},
        {[](ApiTest* t) { t->push_boolean(1); }, 0, 0, 1},
        {[](ApiTest* t) { vm_new_table(t->L); }, 0, 0, 1},
    };
    int i = 0;
    for (const Case& c : cases) {
        c.push(this);
        EXPECT_EQ(vm_is_number(L, -1), c.is_number) << "case " << i;
        EXPECT_EQ(vm_to_number(L, -1), c.number) << "case " << i;
        EXPECT_EQ(vm_to_boolean(L, -1), c.boolean) << "case " << i;
        vm_set_top(L, -2);
        i++;
    }
    // vm_to_number leaves a string slot alone.
    vm_push_string(L, "42");
    EXPECT_EQ(vm_to_number(L, -1), 42);
    EXPECT_EQ(vm_type(L, -1), KV_TSTRING);
}

TEST_F(ApiTest, PointersAndUserdata) {
    int x = 0;
    vm_push_pointer(L, &x);
    EXPECT_EQ(vm_type(L, -1), KV_TLIGHTUSERDATA);
    EXPECT_EQ(vm_to_userdata(L, -1), &x);
    EXPECT_EQ(vm_to_pointer(L, -1), &x);
    vm_new_table(L);
    EXPECT_NE(vm_to_pointer(L, -1), nullptr);
    EXPECT_EQ(vm_to_userdata(L, -1), nullptr);
    EXPECT_EQ(vm_to_thread(L, -1), nullptr);
    vm_push_string(L, nullptr); // null text pushes nil
    EXPECT_EQ(vm_type(L, -1), KV_TNIL);
}

TEST_F(ApiTest, Concat) {
    vm_concat(L, 0);
    EXPECT_EQ(vm_get_top(L), 1);
    EXPECT_EQ(str_at(-1), "");
    vm_push_number(L, 5);
    vm_concat(L, 1); // nothing happens, not even a conversion
    EXPECT_EQ(vm_get_top(L), 2);
    EXPECT_EQ(vm_type(L, -1), KV_TNUMBER);
    vm_set_top(L, 0);
    vm_push_string(L, "a");
    vm_push_number(L, 1);
    vm_push_nil(L);
    vm_push_number(L, 2.5);
    vm_concat(L, 3);
    ASSERT_EQ(vm_get_top(L), 2);
    EXPECT_EQ(str_at(1), "a");
    EXPECT_EQ(str_at(2), "12.5");
}

// __index function: returns the key twice over, to see the key survive.
int index_twice(kvState* L) {
    vm_push_copy(L, 2);
    vm_push_copy(L, 2);
    vm_concat(L, 2);
    return 1;
}

TEST_F(ApiTest, TableAccess) {
    vm_new_table(L); // 1
    vm_push_string(L, "k");
    vm_push_number(L, 1);
    vm_set_table(L, 1);
    vm_push_number(L, 2);
    vm_raw_set_index(L, 1, 5);
    vm_push_nil(L); // the key nil is the key 0
    vm_push_string(L, "zero");
    vm_raw_set(L, 1);
    EXPECT_EQ(vm_get_top(L), 1);

    vm_push_string(L, "k");
    vm_get_table(L, 1);
    EXPECT_EQ(vm_to_number(L, -1), 1);
    vm_raw_get_index(L, 1, 5);
    EXPECT_EQ(vm_to_number(L, -1), 2);
    vm_raw_get_index(L, 1, 0);
    EXPECT_EQ(str_at(-1), "zero");
    vm_push_string(L, "absent");
    vm_get_table(L, 1); // an absent field reads nil through the stack interface
    EXPECT_EQ(vm_type(L, -1), KV_TNIL);
    vm_set_top(L, 1);

    // A plain table has no metatable of its own.
    EXPECT_EQ(vm_get_metatable(L, 1), 0);
    EXPECT_EQ(vm_get_top(L), 1);
    vm_new_table(L); // 2: metatable with __index = index_twice
    vm_push_string(L, "__index");
    vm_push_native_closure(L, index_twice, 0);
    vm_raw_set(L, 2);
    EXPECT_EQ(vm_set_metatable(L, 1), 1);
    EXPECT_EQ(vm_get_top(L), 1);
    ASSERT_EQ(vm_get_metatable(L, 1), 1);
    vm_set_top(L, 1);
    vm_push_string(L, "ab");
    vm_get_table(L, 1);
    EXPECT_EQ(str_at(-1), "abab");
    vm_push_string(L, "absent");
    vm_raw_get(L, 1); // raw reads skip the method
    EXPECT_EQ(vm_type(L, -1), KV_TNIL);
    vm_set_top(L, 1);
    vm_push_nil(L); // nil gives the default metatable back
    EXPECT_EQ(vm_set_metatable(L, 1), 1);
    EXPECT_EQ(vm_get_metatable(L, 1), 0);
    vm_push_number(L, 3);
    vm_new_table(L);
    EXPECT_EQ(vm_set_metatable(L, -2), 0); // a number has no metatable
    EXPECT_EQ(vm_get_top(L), 2);
}

TEST_F(ApiTest, NextWalksEveryEntry) {
    vm_new_table(L);
    for (int i = 1; i <= 5; i++) {
        vm_push_number(L, i * 10);
        vm_raw_set_index(L, 1, i);
    }
    vm_push_string(L, "x");
    vm_push_number(L, 100);
    vm_raw_set(L, 1);
    double sum = 0;
    int count = 0;
    vm_push_nil(L);
    while (vm_next(L, 1)) {
        sum += vm_to_number(L, -1);
        count++;
        vm_set_top(L, -2); // keep the key for the next step
    }
    EXPECT_EQ(count, 6);
    EXPECT_EQ(sum, 250);
    EXPECT_EQ(vm_get_top(L), 1);
}

int return_error(kvState*) {
    return 1234;
}
int push_two(kvState* L) {
    vm_push_number(L, vm_to_number(L, 1) + 1);
    vm_push_string(L, "x");
    return 2;
}
int check_number_arg(kvState* L) {
    vm_push_number(L, 1);
    vm_push_number(L, 2);
    arg_check_number(L, 1);
    return 0;
}

TEST_F(ApiTest, CallAndProtectedCall) {
    vm_push_native_closure(L, push_two, 0);
    vm_push_number(L, 41);
    EXPECT_EQ(vm_call(L, 1, KV_MULTRET), 0);
    ASSERT_EQ(vm_get_top(L), 2);
    EXPECT_EQ(vm_to_number(L, 1), 42);
    EXPECT_EQ(str_at(2), "x");
    vm_set_top(L, 0);

    // Results adjusted to the wanted count.
    vm_push_native_closure(L, push_two, 0);
    vm_push_number(L, 1);
    EXPECT_EQ(vm_call(L, 1, 3), 0);
    EXPECT_EQ(vm_get_top(L), 3);
    EXPECT_EQ(vm_type(L, 3), KV_TNIL);
    vm_set_top(L, 0);

    // A command's own error code comes back from vm_call, not from vm_pcall.
    vm_push_native_closure(L, return_error, 0);
    EXPECT_EQ(vm_call(L, 0, 0), 1234);
    EXPECT_EQ(vm_get_top(L), 0);
    vm_push_native_closure(L, return_error, 0);
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 0);
    EXPECT_EQ(vm_get_top(L), 0);

    // A raised error comes back from vm_pcall; the top stays where it was left.
    vm_push_number(L, 99);
    vm_push_native_closure(L, check_number_arg, 0);
    vm_new_table(L);
    EXPECT_EQ(vm_pcall(L, 1, 0, 0), 1138);
    EXPECT_GT(vm_get_top(L), 1);
    vm_set_top(L, 1);
    EXPECT_EQ(vm_to_number(L, 1), 99);
}

TEST_F(ApiTest, CollectorControl) {
    vm_set_gc_threshold(L, -1); // taken as unsigned: the largest threshold
    EXPECT_EQ(vm_get_gc_threshold(L), 4194303);
    vm_set_gc_threshold(L, 4194304);
    EXPECT_EQ(vm_get_gc_threshold(L), 4194303);

    // Garbage of a few hundred KB, unreachable once popped.
    vm_new_table(L);
    for (int i = 1; i <= 20000; i++) {
        vm_push_number(L, i);
        vm_raw_set_index(L, 1, i);
    }
    vm_set_top(L, 0);
    int before = vm_get_gc_count(L);
    ASSERT_GT(before, 200);
    vm_set_gc_threshold(L, 0); // reached at once: collects now
    int after = vm_get_gc_count(L);
    EXPECT_LT(after, before - 200);
    // The threshold is now what the collection computed (twice the live bytes).
    EXPECT_GT(vm_get_gc_threshold(L), 0);
    EXPECT_LE(vm_get_gc_threshold(L), 2 * after + 1);
}

} // namespace
