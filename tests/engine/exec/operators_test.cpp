// Operator semantics on values: conversions, integer and bit operators,
// comparisons, concatenation, field reads and the tag methods.
#include "engine/operators.h"
#include "exec_fixture.h"

#include <cmath>
#include <string>

namespace {

// Calls the engine's value operators directly and checks the results they give and the error codes
// they raise. Operators that can raise run inside protect, which gives back the code, or 0 when
// nothing was raised. Larger rule sets are tables of operands and expected outcomes walked by one
// loop. The tag method tests put a native function in a metatable and record its calls in static
// variables, since a lambda without captures can reach no locals. Tables that must outlive later
// allocations are pushed on the stack to stay reachable.
struct ArithCase {
    int event;
    kvValue (*b)(ExecTest&);
    kvValue (*c)(ExecTest&);
    double expected; // ignored when code != 0
    int code;
};

// The using declarations make the fixture's helpers public, which the free operand makers below
// need when they call string() and new_table() from outside the class.
class OperatorsTest : public ExecTest {
  public:
    using ExecTest::new_table;
    using ExecTest::nil;
    using ExecTest::number;
    using ExecTest::string;

    // Runs vm_arith on two values; returns the raised code or 0 with *out.
    int arith(int event, const kvValue& b, const kvValue& c, kvValue* out) {
        // The operator gets pointers to copies, so nothing it does to its operands in place can
        // reach the caller's values.
        kvValue vb = b, vc = c;
        return protect([&] { vm_arith(L, out, &vb, &vc, event); });
    }
    int equal(const kvValue& a, const kvValue& b, int* out) {
        // A raise leaves before the assignment, so *out then keeps what the caller put there;
        // callers preset it to -1.
        return protect([&] { *out = vm_equal_values(L, &a, &b); });
    }
    int less(const kvValue& a, const kvValue& b, int* out) {
        return protect([&] { *out = vm_lt_values(L, &a, &b); });
    }
    int less_equal(const kvValue& a, const kvValue& b, int* out) {
        return protect([&] { *out = vm_le_values(L, &a, &b); });
    }
    // Concatenates the values pushed on a fresh frame top; returns the text.
    std::string concat(std::initializer_list<kvValue> values, int* code) {
        // Kept as an offset, not a pointer: pushing or concatenating may move the stack, and a
        // pointer taken here would then dangle.
        ptrdiff_t first = vm_save_stack(L, L->top);
        for (const kvValue& v : values)
            push(v);
        // The call takes the operand count and the index of the last operand from the frame's
        // base: five values pushed on an empty frame give 5 and 4.
        int n = static_cast<int>(values.size());
        *code = protect([&] { vm_concat_values(L, n, static_cast<int>(L->top - L->base) - 1); });
        // The result replaces the first operand. After a raise this slot holds no result, so the
        // returned text counts only when *code is 0.
        const kvValue* r = vm_restore_stack(L, first);
        std::string text = r->tt == KV_TSTRING ? kv_str_data(kv_tsvalue(r)) : "<not a string>";
        // Drops operands and result together, so that repeated calls in one test start from the
        // same top. The text is already a copy by now.
        L->top = vm_restore_stack(L, first);
        return text;
    }
};

kvValue v_nil(ExecTest&) {
    kvValue v;
    kv_setnil(&v);
    return v;
}
// One function per integer, each with the signature that ArithCase's operand makers need.
template <int N>
kvValue v_int(ExecTest&) {
    kvValue v;
    kv_setnumber(&v, N);
    return v;
}
kvValue v_59(ExecTest&) {
    kvValue v;
    kv_setnumber(&v, 5.9);
    return v;
}
kvValue v_25(ExecTest&) {
    kvValue v;
    kv_setnumber(&v, 2.5);
    return v;
}
// Not zero itself, but it truncates to 0, so the integer division and the remainder see a zero
// divisor.
kvValue v_half(ExecTest&) {
    kvValue v;
    kv_setnumber(&v, 0.5);
    return v;
}
// 2 to the power 32, one more than a 32-bit word holds. It must clamp to 4294967295; wrapping
// would give 0.
kvValue v_big(ExecTest&) {
    kvValue v;
    kv_setnumber(&v, 4294967296.0);
    return v;
}
// The lowest 32-bit integer, whose quotient by -1 has no 32-bit form.
kvValue v_min(ExecTest&) {
    kvValue v;
    kv_setnumber(&v, -2147483648.0);
    return v;
}
kvValue v_nan(ExecTest&) {
    kvValue v;
    kv_setnumber(&v, std::nan(""));
    return v;
}
// The downcast holds only because the tests pass an OperatorsTest as the fixture; the other makers
// that cast rely on the same.
kvValue s_10(ExecTest& t) {
    return static_cast<OperatorsTest&>(t).string("10");
}
// The dollar sign marks hexadecimal: 255, so adding 1 gives 256.
kvValue s_hex(ExecTest& t) {
    return static_cast<OperatorsTest&>(t).string("$ff");
}
kvValue s_12a(ExecTest& t) {
    return static_cast<OperatorsTest&>(t).string("12a");
}
// A prefix without digits is no number, so it must be refused like "12a".
kvValue s_dollar(ExecTest& t) {
    return static_cast<OperatorsTest&>(t).string("$");
}
kvValue t_empty(ExecTest& t) {
    return static_cast<OperatorsTest&>(t).new_table();
}

// Nil counts as 0 and numeric strings convert. Integer division rounds toward zero and the
// remainder takes the dividend's sign: -7 by 2 gives -3 and -1. Bit operators work on unsigned
// words, so -1 shifted right by 28 leaves 15. A shift by -1 becomes 63 and pushes the only set bit
// out of the word.
TEST_F(OperatorsTest, ArithmeticOfEveryOperandKind) {
    const ArithCase cases[] = {
        {TM_ADD, v_nil, v_int<5>, 5, 0},
        {TM_MUL, s_10, v_int<2>, 20, 0},
        {TM_ADD, s_hex, v_int<1>, 256, 0},
        {TM_ADD, s_12a, v_int<0>, 0, 1030},
        {TM_ADD, s_dollar, v_int<0>, 0, 1030},
        {TM_ADD, t_empty, v_int<1>, 0, 1030},
        {TM_DIVINT, v_int<7>, v_int<2>, 3, 0},
        {TM_DIVINT, v_int<-7>, v_int<2>, -3, 0},
        {TM_MOD, v_int<-7>, v_int<2>, -1, 0},
        {TM_MOD, v_59, v_25, 1, 0},
        {TM_MOD, v_int<5>, v_half, 0, 1089},
        {TM_DIVINT, v_int<5>, v_half, 0, 1089},
        {TM_DIV, v_int<1>, v_int<0>, 0, 1089},
        {TM_DIV, v_int<1>, v_nil, 0, 1089},
        {TM_OR, v_int<-1>, v_int<0>, 4294967295.0, 0},
        {TM_OR, v_big, v_int<0>, 4294967295.0, 0},
        {TM_LSH, v_int<1>, v_int<31>, 2147483648.0, 0},
        {TM_LSH, v_int<1>, v_int<32>, 0, 0},
        {TM_LSH, v_int<1>, v_int<-1>, 0, 0},
        {TM_LSH, v_int<1>, v_int<65>, 2, 0}, // the amount is taken modulo 64
        {TM_RSH, v_int<-1>, v_int<28>, 15, 0},
        {TM_AND, v_int<12>, v_int<10>, 8, 0},
        {TM_XOR, v_int<12>, v_int<10>, 6, 0},
        {TM_POW, v_int<2>, v_int<10>, 1024, 0},
        {TM_SUB, v_nil, v_nil, 0, 0},
        // The one quotient that overflows 32 bits must not fault.
        {TM_DIVINT, v_min, v_int<-1>, 2147483648.0, 0},
        {TM_MOD, v_min, v_int<-1>, 0, 0},
        // NaN truncates to INT32_MIN, as its word.
        {TM_OR, v_nan, v_int<0>, 2147483648.0, 0},
    };
    for (const ArithCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.event << " expected " << c.expected);
        kvValue out = nil();
        int code = arith(c.event, c.b(*this), c.c(*this), &out);
        EXPECT_EQ(code, c.code);
        // After a raise the output holds no result, so only the code is compared.
        if (c.code == 0) {
            ASSERT_EQ(out.tt, KV_TNUMBER);
            // Exact comparison is sound here, as the expected values are whole numbers up to 2 to
            // the power 32, which a double holds exactly.
            EXPECT_EQ(out.value.n, c.expected);
        }
    }
}

// vm_trunc32 drops the fraction and clamps to the signed range. vm_word32 keeps positive values up
// to 4294967295, so 3000000000.7 survives as 3000000000, and takes negative ones through the
// signed range: -1e20 clamps to INT32_MIN, whose bits read 2147483648.
TEST_F(OperatorsTest, IntegerConversionsSaturate) {
    EXPECT_EQ(vm_trunc32(3.9), 3);
    EXPECT_EQ(vm_trunc32(-3.9), -3);
    EXPECT_EQ(vm_trunc32(1e12), INT32_MAX);
    EXPECT_EQ(vm_trunc32(-1e12), INT32_MIN);
    EXPECT_EQ(vm_trunc32(std::nan("")), INT32_MIN);
    EXPECT_EQ(vm_word32(-1), 4294967295u);
    EXPECT_EQ(vm_word32(3000000000.7), 3000000000u);
    EXPECT_EQ(vm_word32(1e20), 4294967295u);
    EXPECT_EQ(vm_word32(-1e20), 2147483648u);
}

TEST_F(OperatorsTest, ArithmeticTagMethodOfEitherOperand) {
    // "__add" of a table on the right: called with the unconverted operands.
    static int calls = 0;
    // Records what the method received: "7" could convert to a number, so seeing a string shows
    // that no conversion came first.
    static int first_type = -1;
    calls = 0;
    auto add = [](kvState* L) -> int {
        calls++;
        first_type = L->base->tt;
        *L->top++ = L->base[1];
        return 1;
    };
    kvValue mt = new_table();
    set_field(mt, "__add", native(add));
    kvValue t = new_table();
    kv_hvalue(&t)->metatable = kv_hvalue(&mt);
    push(t); // keep it reachable
    kvValue out = nil();
    ASSERT_EQ(arith(TM_ADD, string("7"), t, &out), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(first_type, KV_TSTRING);
    // The method returns its second argument, so a table here means its result became the
    // operator's result unchanged.
    EXPECT_EQ(out.tt, KV_TTABLE);
}

TEST_F(OperatorsTest, UnaryOperators) {
    kvValue out = nil();
    kvValue operand = nil();
    EXPECT_EQ(protect([&] { vm_unary_arith(L, &out, &operand, TM_NOT); }), 0);
    // Nil becomes the word 0, and flipping all its bits gives 4294967295.
    EXPECT_EQ(out.value.n, 4294967295.0);
    operand = string("$10");
    EXPECT_EQ(protect([&] { vm_unary_arith(L, &out, &operand, TM_UNM); }), 0);
    EXPECT_EQ(out.value.n, -16);
    operand = nil();
    EXPECT_EQ(protect([&] { vm_unary_arith(L, &out, &operand, TM_UNM); }), 0);
    // Nil becomes 0 and negating it gives -0.0. That compares equal to 0, so only the sign bit can
    // tell them apart.
    EXPECT_TRUE(std::signbit(out.value.n));
    operand = new_table();
    EXPECT_EQ(protect([&] { vm_unary_arith(L, &out, &operand, TM_UNM); }), 1030);
}

// Nil equals 0 and the empty string, yet comparing those two with each other raises 1130, so
// equality is not transitive. Tables are equal by identity alone unless a tag method decides, and
// a table against a number raises 1030.
TEST_F(OperatorsTest, EqualityRules) {
    kvValue t1 = new_table(), t2 = new_table();
    push(t1);
    push(t2);
    struct Case {
        kvValue a, b;
        int expected;
        int code;
    } cases[] = {
        {nil(), number(0), 1, 0},
        {nil(), string(""), 1, 0},
        {string(""), nil(), 1, 0},
        {nil(), nil(), 1, 0},
        {nil(), number(1), 0, 0},
        {nil(), t1, 0, 0},
        {number(0), string(""), 0, 1130},
        {string("1"), number(1), 0, 1130},
        {t1, number(1), 0, 1030},
        {t1, t2, 0, 0},
        {t1, t1, 1, 0},
        {string("ab"), string("ab"), 1, 0},
        {number(2), number(2), 1, 0},
    };
    for (const Case& c : cases) {
        int r = -1;
        int code = equal(c.a, c.b, &r);
        EXPECT_EQ(code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(r, c.expected);
        }
    }
}

TEST_F(OperatorsTest, EqualityTagMethodMustBeShared) {
    static int calls = 0;
    calls = 0;
    auto eq = [](kvState* L) -> int {
        calls++;
        // The boolean false pushed here therefore makes the comparison true, which is why the test
        // expects 1.
        kv_setboolean(L->top++, 0); // only nil and 0 are false for "__eq"
        return 1;
    };
    kvValue mt = new_table();
    push(mt);
    set_field(mt, "__eq", native(eq));
    kvValue a = new_table(), b = new_table(), c = new_table();
    push(a);
    push(b);
    push(c);
    // Only a and b get the metatable; c keeps its own, so the second comparison finds no shared
    // method.
    kv_hvalue(&a)->metatable = kv_hvalue(&mt);
    kv_hvalue(&b)->metatable = kv_hvalue(&mt);
    int r = -1;
    ASSERT_EQ(equal(a, b, &r), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(calls, 1);
    // c's (default) metatable has no "__eq": unequal without a call.
    ASSERT_EQ(equal(a, c, &r), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(calls, 1);
}

// Against a number nil orders as 0, so nil < 1 and 0 <= nil hold. Against the string "a" neither
// order holds in either direction. A string that is a prefix of another is the smaller.
TEST_F(OperatorsTest, OrderRules) {
    struct Case {
        kvValue a, b;
        int lt, le, code;
    } cases[] = {
        {nil(), number(1), 1, 1, 0},
        {nil(), number(-1), 0, 0, 0},
        {nil(), string("a"), 0, 0, 0},
        {string("a"), nil(), 0, 0, 0},
        {nil(), nil(), 0, 1, 0},
        {number(0), nil(), 0, 1, 0},
        {string("ab"), string("abc"), 1, 1, 0},
        {string("b"), string("abc"), 0, 0, 0},
        {string("\xff"), string("a"), 0, 0, 0}, // bytes compare unsigned
        {number(1), string("2"), 0, 0, 1130},
        {nil(), new_table(), 0, 0, 1030},
    };
    for (const Case& c : cases) {
        int lt = -1, le = -1;
        // Both operators must raise the same code for the same pair, so one column serves the two.
        EXPECT_EQ(less(c.a, c.b, &lt), c.code);
        EXPECT_EQ(less_equal(c.a, c.b, &le), c.code);
        if (c.code == 0) {
            EXPECT_EQ(lt, c.lt);
            EXPECT_EQ(le, c.le);
        }
    }
}

TEST_F(OperatorsTest, LessOrEqualFallsBackToSwappedLessThan) {
    static int calls = 0;
    static bool swapped = false;
    calls = 0;
    // "__lt"(x, y): compares the tables' field "v".
    auto lt = [](kvState* L) -> int {
        calls++;
        kvValue key;
        kv_setstring(&key, vm_str_new(L, "v"));
        // The fields are read as numbers without a type check, so both tables need a numeric "v"
        // before any comparison.
        double x = vm_table_get(kv_hvalue(L->base), &key)->value.n;
        double y = vm_table_get(kv_hvalue(L->base + 1), &key)->value.n;
        swapped = x > y;
        kv_setnumber(L->top++, x < y ? 1 : 0);
        return 1;
    };
    kvValue mt = new_table();
    push(mt);
    set_field(mt, "__lt", native(lt));
    kvValue small = new_table(), large = new_table();
    push(small);
    push(large);
    set_field(small, "v", number(1));
    set_field(large, "v", number(2));
    kv_hvalue(&small)->metatable = kv_hvalue(&mt);
    kv_hvalue(&large)->metatable = kv_hvalue(&mt);
    int r = -1;
    // small <= large is not (large < small).
    ASSERT_EQ(less_equal(small, large, &r), 0);
    // The method is called with (large, small): 2 < 1 is false and gives 0, which is negated to 1.
    // The reverse comparison asks 1 < 2, gets 1 and yields 0.
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(swapped);
    ASSERT_EQ(less_equal(large, small, &r), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(calls, 2);
}

TEST_F(OperatorsTest, Concatenation) {
    int code = -1;
    EXPECT_EQ(concat({string("a"), nil()}, &code), "a");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(concat({number(1), number(2)}, &code), "12");
    // Numbers turn into text with 14 significant digits.
    EXPECT_EQ(concat({number(1.0 / 3), string("")}, &code), "0.33333333333333");
    EXPECT_EQ(concat({string("x"), number(1), string(""), string("yz"), nil()}, &code), "x1yz");
    EXPECT_EQ(code, 0);
    concat({string("a"), new_table()}, &code);
    EXPECT_EQ(code, 1131);
}

// The method returns its left argument, so the text "5" is at once the result and proof of what it
// was given.
TEST_F(OperatorsTest, ConcatTagMethodSeesLeftNumberAsText) {
    static int left_type = -1;
    auto cat = [](kvState* L) -> int {
        left_type = L->base->tt;
        *L->top++ = L->base[0];
        return 1;
    };
    kvValue mt = new_table();
    push(mt);
    set_field(mt, "__concat", native(cat));
    kvValue t = new_table();
    kv_hvalue(&t)->metatable = kv_hvalue(&mt);
    int code = -1;
    EXPECT_EQ(concat({number(5), t}, &code), "5");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(left_type, KV_TSTRING);
}

TEST_F(OperatorsTest, FieldReads) {
    kvValue t = new_table();
    push(t);
    set_field(t, "present", number(3));
    kvValue out = nil();
    kvValue key = string("x");
    // The field instruction's strict read names the key in double quotes.
    EXPECT_EQ(protect([&] { vm_get_field(L, &t, &key, &out, 0, 1); }), 1159);
    EXPECT_STREQ(g_error_text_arg, "\"x\"");
    kvValue five = number(5);
    EXPECT_EQ(protect([&] { vm_get_field(L, &t, &five, &out, 0, 1); }), 1159);
    EXPECT_STREQ(g_error_text_arg, "5");
    // A plain read of an absent field is nil.
    out = number(1);
    // The output was preset to a number, so finding nil shows that the read wrote it.
    EXPECT_EQ(protect([&] { vm_get_field(L, &t, &key, &out, 0, 0); }), 0);
    EXPECT_EQ(out.tt, KV_TNIL);
    key = string("present");
    EXPECT_EQ(protect([&] { vm_get_field(L, &t, &key, &out, 0, 1); }), 0);
    EXPECT_EQ(out.value.n, 3);
    // Indexing a number raises 1132.
    kvValue n = number(1);
    EXPECT_EQ(protect([&] { vm_get_field(L, &n, &key, &out, 0, 0); }), 1132);
    EXPECT_EQ(protect([&] { vm_set_field(L, &n, &key, &out); }), 1132);
}

TEST_F(OperatorsTest, IndexChains) {
    kvValue t = new_table(), proto = new_table(), mt = new_table(), mt2 = new_table();
    push(t);
    push(proto);
    push(mt);
    push(mt2);
    set_field(proto, "inherited", number(9));
    set_field(mt, "__index", proto);
    kv_hvalue(&t)->metatable = kv_hvalue(&mt);
    kvValue out = nil();
    kvValue key = string("inherited");
    // The strict read accepts a value found through "__index": t lacks the key, its metatable
    // leads to proto, and 9 comes back.
    ASSERT_EQ(protect([&] { vm_get_field(L, &t, &key, &out, 0, 1); }), 0);
    EXPECT_EQ(out.value.n, 9);
    // The chain ends without a value: strict read raises 1159.
    key = string("missing");
    EXPECT_EQ(protect([&] { vm_get_field(L, &t, &key, &out, 0, 1); }), 1159);

    // An "__index" function returning nil reads nil even for the strict read.
    auto none = [](kvState*) -> int { return 0; };
    set_field(mt, "__index", native(none));
    out = number(1);
    EXPECT_EQ(protect([&] { vm_get_field(L, &t, &key, &out, 0, 1); }), 0);
    EXPECT_EQ(out.tt, KV_TNIL);

    // A table that is its own "__index" loops: 1134 with "#1".
    set_field(mt2, "__index", t);
    // The key is still "missing". A key that t holds would end the lookup at the first step and
    // never enter the loop.
    kv_hvalue(&t)->metatable = kv_hvalue(&mt2);
    EXPECT_EQ(protect([&] { vm_get_field(L, &t, &key, &out, 0, 1); }), 1134);
    EXPECT_STREQ(g_error_text_arg, "#1");
}

TEST_F(OperatorsTest, FieldStores) {
    kvValue t = new_table(), target = new_table(), mt = new_table(), loop = new_table();
    push(t);
    push(target);
    push(mt);
    push(loop);
    set_field(mt, "__newindex", target);
    kv_hvalue(&t)->metatable = kv_hvalue(&mt);
    kvValue key = string("k"), val = number(4);
    ASSERT_EQ(protect([&] { vm_set_field(L, &t, &key, &val); }), 0);
    // The store went to the "__newindex" table, and t itself must stay without the field.
    EXPECT_EQ(get_field(target, "k")->value.n, 4);
    EXPECT_EQ(get_field(t, "k")->tt, KV_TNIL);
    // An existing field is stored in place without the method.
    set_field(t, "own", number(1));
    key = string("own");
    ASSERT_EQ(protect([&] { vm_set_field(L, &t, &key, &val); }), 0);
    EXPECT_EQ(get_field(t, "own")->value.n, 4);
    // A NaN key raises 1208.
    kvValue nan_key = number(std::nan(""));
    EXPECT_EQ(protect([&] { vm_set_field(L, &target, &nan_key, &val); }), 1208);
    // A "__newindex" loop raises 1134 with "#2".
    set_field(mt, "__newindex", t);
    // The key must be absent from t, because an existing field would be stored in place and the
    // loop never reached.
    key = string("new");
    EXPECT_EQ(protect([&] { vm_set_field(L, &t, &key, &val); }), 1134);
    EXPECT_STREQ(g_error_text_arg, "#2");
}

} // namespace
