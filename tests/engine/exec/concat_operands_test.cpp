// Concatenations whose operands nothing reads again: which ones the walk of
// the code finds, and that joining them without converting the operands in
// place gives the same string, the same scratch buffer and the same results
// as the in-place rule.
#include "exec_fixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

class ConcatOperandsTest : public ExecTest {
  protected:
    // Whether the table holds a string of these bytes, without interning it.
    bool interned(const std::string& bytes) {
        const kvStringTable& tb = G(L)->strt;
        for (int32_t i = 0; i < tb.size; i++)
            for (kvGCObject* o = tb.hash[i]; o; o = o->next) {
                const kvString* s = static_cast<kvString*>(o);
                if (s->len == bytes.size() && std::string(kv_str_data(s), s->len) == bytes) return true;
            }
        return false;
    }
    // The prototype of the function the last load pushed.
    kvProto* loaded() { return static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1))->p; }
    // The position of the first OP_CONCAT of p.
    int32_t first_concat(const kvProto* p) {
        for (int32_t pc = 0; pc < p->sizecode; pc++)
            if (kv_get_op(p->code[pc]) == OP_CONCAT) return pc;
        return -1;
    }
};

TEST_F(ConcatOperandsTest, PlainJoinMatchesTheInPlaceJoin) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string long_text(600, 'w'); // past the join's stack room
    struct Case {
        const char* what;
        std::vector<kvValue> values;
    };
    const std::vector<Case> cases = {
        {"strings and a number", {string("a"), number(1), string("b")}},
        {"two numbers", {number(1), number(2)}},
        {"nil on the left", {nil(), number(1)}},
        {"nil on the right", {number(1), nil()}},
        {"an empty string on the right", {string("x"), string("")}},
        {"empty strings and nils only", {string(""), nil(), string("")}},
        {"a number before empties", {number(1.0 / 3), string(""), nil()}},
        {"an empty string on the left", {string(""), number(5)}},
        {"minus zero, fractions, large and negative numbers",
         {number(-0.0), number(0.5), number(1e15), number(9007199254740992.0), number(-7),
          number(-1e-300)}},
        {"whole numbers at the edge of the short form", {number(99999999999999.0), number(-99999999999999.0), number(1e14)}},
        {"nan and infinities", {number(nan), number(inf), number(-inf)}},
        {"a long string and numbers", {string(long_text.c_str()), number(123456789), number(2.5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = int(c.values.size());
        vm_check_stack_room(L, 2 * n);
        kvValue* base = L->base;
        for (int k = 0; k < n; k++)
            base[k] = base[n + k] = c.values[size_t(k)];
        L->top = base + 2 * n;
        kvGlobalState* g = G(L);
        const size_t buffer_before = g->buffsize;
        vm_concat_values(L, n, n - 1);
        const size_t buffer_in_place = g->buffsize;
        g->buff = static_cast<char*>(vm_realloc(L, g->buff, g->buffsize, buffer_before));
        g->buffsize = buffer_before;
        ASSERT_TRUE(vm_concat_plain(L, n, 2 * n - 1));
        ASSERT_EQ(base[0].tt, KV_TSTRING);
        ASSERT_EQ(base[n].tt, KV_TSTRING);
        EXPECT_EQ(kv_tsvalue(&base[n]), kv_tsvalue(&base[0]))
            << std::string(kv_str_data(kv_tsvalue(&base[n])), kv_tsvalue(&base[n])->len);
        EXPECT_EQ(g->buffsize, buffer_in_place);
        L->top = base;
    }
}

TEST_F(ConcatOperandsTest, ValuesWithoutStringFormLeaveItToTheInPlaceRule) {
    kvValue* base = L->base;
    base[0] = number(1);
    base[1] = new_table();
    L->top = base + 2;
    EXPECT_FALSE(vm_concat_plain(L, 0, 1));
    EXPECT_EQ(base[0].tt, KV_TNUMBER);
    L->top = base;
}

// Which concatenations the walk of the code finds free to skip the
// conversions; each program also runs to the same result either way.
TEST_F(ConcatOperandsTest, TheWalkFindsOperandsNothingReadsAgain) {
    set_native("f", [](kvState*) -> int { return 0; });
    struct Case {
        const char* what;
        const char* body; // r0 = 1, r1 = 2, r2 = 3 before it; returns r0
        bool plain;
    };
    const Case cases[] = {
        {"written again before the return", "  CONCAT r0 r0 r2\n  LOAD_NIL r1 r2\n  RETURN r0 2 0\n", true},
        {"left when the function returns", "  CONCAT r0 r0 r2\n  RETURN r0 2 0\n", true},
        {"read after the join", "  CONCAT r0 r0 r2\n  MOVE r0 r2\n  RETURN r0 2 0\n", false},
        {"returned up to the top", "  CONCAT r0 r0 r2\n  RETURN r0 0 0\n", false},
        {"read on one branch only",
         "  CONCAT r0 r0 r2\n  TEST r3 r0 0\n  JMP @other\n  LOAD_NIL r1 r2\n  RETURN r0 2 0\n"
         "@other:\n  MOVE r0 r1\n  RETURN r0 2 0\n",
         false},
        {"written on both branches",
         "  CONCAT r0 r0 r2\n  TEST r3 r0 0\n  JMP @other\n  LOAD_NIL r1 r2\n  RETURN r0 2 0\n"
         "@other:\n  LOAD_CONST r1 0\n  LOAD_CONST r2 0\n  RETURN r0 2 0\n",
         true},
        {"above the register of a later call",
         "  CONCAT r0 r0 r2\n  GET_GLOBAL r1 \"f\"\n  CALL r1 1 1\n  RETURN r0 2 0\n", true},
        {"below the register of a later call (a command may jump anywhere)",
         "  CONCAT r0 r0 r1\n  GET_GLOBAL r4 \"f\"\n  CALL r4 1 1\n  LOAD_NIL r1 r1\n  RETURN r0 2 0\n",
         false},
        {"before a Gosub", "  CONCAT r0 r0 r2\n  GOSUB @sub\n  RETURN r0 2 0\n@sub:\n  RETURN r0 1 1\n",
         false},
        {"in a loop that writes them first",
         "  LOAD_CONST r3 1\n  LOAD_CONST r4 3\n  LOAD_CONST r5 1\n  JMP @step\n@body:\n"
         "  MOVE r1 r3\n  LOAD_CONST r2 \"-\"\n  CONCAT r0 r0 r2\n@step:\n  FOR_STEP r3 @body\n"
         "  RETURN r0 2 0\n",
         true},
        {"in a loop that reads them first",
         "  LOAD_CONST r3 1\n  LOAD_CONST r4 3\n  LOAD_CONST r5 1\n  JMP @step\n@body:\n"
         "  ADD r6 r1 0\n  MOVE r1 r3\n  CONCAT r0 r0 r2\n@step:\n  FOR_STEP r3 @body\n"
         "  RETURN r0 2 0\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string(".function main\n.registers 8\n  LOAD_CONST r0 1\n"
                                             "  LOAD_CONST r1 2\n  LOAD_CONST r2 3\n") +
                                 c.body + ".end\n";
        load(text);
        kvProto* p = loaded();
        EXPECT_EQ(vm_concat_operands_dead(p, first_concat(p)), c.plain);
        EXPECT_EQ(pcall(0, 1), 0);
        L->top--;
    }
}

// A closure that captures an operand register sees it converted; the
// joins it does not capture skip the conversions.
TEST_F(ConcatOperandsTest, CapturedOperandsKeepTheirTexts) {
    load(R"(
.function main
.registers 4
  LOAD_CONST r0 "n"
  LOAD_CONST r1 42
  CONCAT r2 r0 r1
  CLOSURE r3 read
  MOVE r1 r1
  CALL r3 1 2
  RETURN r3 2 0
.function read
.upvalue "v"
.registers 1
  GET_UPVALUE r0 0
  RETURN r0 2 0
.end
.end
)");
    kvProto* p = loaded();
    EXPECT_FALSE(vm_concat_operands_dead(p, first_concat(p)));
    ASSERT_EQ(pcall(0, 1), 0);
    ASSERT_EQ(result(1)->tt, KV_TSTRING);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(result(1))), "42");
}

// Operands that are read again hold their texts, as the in-place rule
// leaves them; operands nothing reads leave no texts in the string table.
TEST_F(ConcatOperandsTest, OnlyJoinsWhoseOperandsAreReadMakeTheirTexts) {
    ASSERT_EQ(run(R"(
.function main
.registers 3
  LOAD_CONST r0 "a"
  LOAD_CONST r1 314159
  LOAD_CONST r2 271828
  CONCAT r0 r0 r2
  RETURN r0 4 0
.end
)",
                  3),
              0);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(result(3, 1))), "a314159271828");
    ASSERT_EQ(result(3, 2)->tt, KV_TSTRING);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(result(3, 2))), "314159");
    ASSERT_EQ(result(3, 3)->tt, KV_TSTRING);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(result(3, 3))), "271828");
    L->top -= 3;

    ASSERT_EQ(run(R"(
.function main
.registers 3
  LOAD_CONST r0 "b"
  LOAD_CONST r1 161803
  LOAD_CONST r2 141421
  CONCAT r0 r0 r2
  RETURN r0 2 0
.end
)"),
              0);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(result(1))), "b161803141421");
    EXPECT_FALSE(interned("161803"));
    EXPECT_FALSE(interned("141421"));
}

} // namespace
