// The interpreter loop, run on assembled script functions.
#include "exec_fixture.h"

#include <string>

namespace {

using InterpreterTest = ExecTest;

// Shared by several tests and raised by count_call and jumper. A test that checks it sets it to
// zero first, because the value carries over from one test to the next. Zero after a run shows
// that the script stopped before it reached a marker call.
int g_calls = 0;

// A marker for "execution got this far". Returning 0 means no results and no error, so calling it
// changes nothing in the script but the counter.
int count_call(kvState*) {
    g_calls++;
    return 0;
}

// ---- Plain instructions -------------------------------------------------------

TEST_F(InterpreterTest, ArithmeticMatchesTheOperatorRoutines) {
    // The loop computes number-with-number cases inline.
    struct Case {
        const char* op;
        const char* b;
        const char* c;
        // The values pin down the rounding rules. DIVINT cuts -3.5 to -3, and MOD keeps the sign
        // of the left operand. MOD also drops the fractions first: 5.9 and 2.5 become 5 and 2,
        // which leaves 1, not 0.9. Bit operations work on 32 unsigned bits, so 1 shifted left by
        // 31 stays positive, a shift by 32 gives 0, and -1 shifted right by 31 gives 1. Nil counts
        // as 0, and "$ff" is read as 255.
        double expected;
    } cases[] = {
        {"ADD", "2", "3", 5},
        {"SUB", "2", "3", -1},
        {"MUL", "4", "2.5", 10},
        {"DIV", "7", "2", 3.5},
        {"DIVINT", "-7", "2", -3},
        {"MOD", "-7", "2", -1},
        {"MOD", "5.9", "2.5", 1},
        {"LSH", "1", "31", 2147483648.0},
        {"LSH", "1", "32", 0},
        {"RSH", "-1", "31", 1},
        {"OR", "-1", "0", 4294967295.0},
        {"AND", "6", "3", 2},
        {"XOR", "6", "3", 5},
        {"POW", "2", "8", 256},
        {"ADD", "nil", "5", 5},
        {"MUL", "\"10\"", "2", 20},
        {"ADD", "\"$ff\"", "1", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.b + " " + c.c);
        // Both operands are loaded into registers first, so the operator is applied to values at
        // run time. RETURN r0 2 0 passes one value, since its second operand is the number of
        // values plus one.
        std::string text = std::string(".function main\n.registers 3\n") + "LOAD_CONST r1 " + c.b +
                           "\nLOAD_CONST r2 " + c.c + "\n" + c.op +
                           " r0 r1 r2\nRETURN r0 2 0\n.end\n";
        ASSERT_EQ(run(text), 0);
        EXPECT_EQ(result_number(1), c.expected);
        // Drops the one result so that the next case starts from the same stack height.
        L->top--;
    }
}

TEST_F(InterpreterTest, DivisionByZeroAndBadOperands) {
    // Each instruction runs with 1 in r1 and an empty table in r2. DIVINT by 0.5 counts as
    // division by zero because the divisor is cut to 0 first. CONCAT fails on the table in r2.
    const char* cases[][2] = {
        {"DIV r0 r1 0", "1089"},       {"DIVINT r0 r1 0.5", "1089"}, {"MOD r0 r1 0", "1089"},
        {"ADD r0 r1 \"12a\"", "1030"}, {"CONCAT r0 r1 r2", "1131"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        std::string text = std::string(".function main\n.registers 3\nLOAD_CONST r1 1\n"
                                       "NEW_TABLE r2 0 0\n") +
                           c[0] + "\nRETURN r0 2 0\n.end\n";
        EXPECT_EQ(run(text), std::stoi(c[1]));
    }
}

// Opcode values 43 to 63 do nothing, whatever their operand bits, with or
// without the line hook (the assembler has no mnemonic for them: the words
// are put into the assembled code).
TEST_F(InterpreterTest, OpcodesAboveTheSetDoNothing) {
    // Static because the hook is a lambda without captures, which can't reach an ordinary local
    // variable.
    static int lines = 0;
    for (bool hook : {false, true}) {
        SCOPED_TRACE(hook ? "with the line hook" : "without hooks");
        load(R"(
.function main
.registers 3
.line 1
  LOAD_CONST r0 1
  MOVE r1 r1
  MOVE r1 r1
.line 2
  MOVE r1 r1
  ADD r0 r0 1
  MOVE r1 r1
  RETURN r0 2 0
.end
)");
        // load leaves the closure on top of the stack, so its code can be changed in place before
        // pcall runs it.
        kvProto* p = static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1))->p;
        // These are the indexes of the four MOVE instructions. LOAD_CONST at 0, ADD at 4 and
        // RETURN at 6 stay as they are, so the result must still be 1 + 1 = 2.
        for (int at : {1, 2, 3, 5}) {
            static uint32_t bits = 0x9e3779b9;
            bits = bits * 1664525u + 1013904223u;
            // The shift leaves a number from 0 to 31, and the remainder by 21 brings the sum into
            // 0 to 20, so the opcode is always from 43 to 63. With at = 1 and top bits of 31, (7 +
            // 31) % 21 is 17, which gives opcode 60.
            const int op = 43 + (at * 7 + int(bits >> 27)) % 21;
            // The low six bits hold the opcode. They are cleared and replaced, while the
            // pseudo-random upper bits stay as operands that might name registers far outside the
            // frame.
            p->code[at] = (bits & ~0x3Fu) | uint32_t(op);
        }
        lines = 0;
        if (hook) vm_set_hook(L, [](kvState*, kvDebugInfo*) { lines++; }, KV_MASKLINE, 0);
        ASSERT_EQ(pcall(0, 1), 0);
        vm_set_hook(L, nullptr, 0, 0);
        EXPECT_EQ(result_number(1), 2);
        L->top--;
        if (hook) {
            EXPECT_EQ(lines, 1); // line 2 (the first step only starts the tracing)
        }
    }
}

// Nine registers come back in order, so result n is register n - 1. The third result is 1 only if
// LOAD_FLAG really skips its neighbour, which would otherwise store 7.
TEST_F(InterpreterTest, FlagsTruthAndLoadNil) {
    ASSERT_EQ(run(R"(
.function main
.registers 9
  LOAD_CONST r1 ""
  NOT r0 r1          ; empty string is false: 1
  LOAD_CONST r1 "0"
  NOT r1 r1          ; '0' is true: 0
  LOAD_FLAG r2 1 1   ; 1, and skip the next instruction
  LOAD_FLAG r2 7 0
  LOAD_CONST r3 1
  LOAD_CONST r4 2
  LOAD_CONST r5 3
  LOAD_NIL r4 r5     ; r4, r5 := nil
  LOAD_CONST r6 6
  LOAD_NIL r7 r6     ; B < A: only r6
  LOAD_CONST r7 7
  BNOT r8 r8         ; nil: 4294967295
  RETURN r0 10 0
.end
)",
                  9),
              0);
    EXPECT_EQ(result_number(9, 1), 1);
    EXPECT_EQ(result_number(9, 2), 0);
    EXPECT_EQ(result_number(9, 3), 1);
    EXPECT_EQ(result_number(9, 4), 1);
    EXPECT_EQ(result(9, 5)->tt, KV_TNIL);
    EXPECT_EQ(result(9, 6)->tt, KV_TNIL);
    // This is r6, which held 6. LOAD_NIL r7 r6 has its range the wrong way round, yet the register
    // named by its second operand is still cleared.
    EXPECT_EQ(result(9, 7)->tt, KV_TNIL);
    EXPECT_EQ(result_number(9, 8), 7);
    // Nothing was stored in r8 before BNOT, so it is nil, which counts as 0, and inverting 32 zero
    // bits gives 4294967295.
    EXPECT_EQ(result_number(9, 9), 4294967295.0);
}

TEST_F(InterpreterTest, ComparisonsAndTests) {
    // Each comparison stores 1 when its jump is taken, else 0.
    struct Case {
        const char* test;
        double expected;
    } cases[] = {
        {"EQ 1 r1 0", 1},    // nil equals 0
        {"EQ 1 r1 \"\"", 1}, // nil equals ""
        {"EQ 0 r1 1", 1},    // nil does not equal 1
        {"LT 1 r1 1", 1},    // nil < 1
        {"LT 1 r1 -1", 0},   // not nil < -1
        {"LE 1 r1 r1", 1},   // nil <= nil
        {"LE 1 2 1", 0},
        {"LT 1 \"a\" \"b\"", 1},
        // TEST skips when (R(B) is false) = C, else passes R(B) and jumps.
        {"TEST r2 r3 0", 1},
        {"TEST r2 r3 1", 0},
        {"TEST r2 r4 0", 0},
        {"TEST r2 r4 1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        // The first operand of a comparison is the outcome that lets the following JMP run; on the
        // other outcome the JMP is skipped. For "EQ 0 r1 1" nil does not equal 1, the outcome is 0
        // as asked, the jump to @yes is taken and r0 becomes 1. Without the jump, LOAD_FLAG r0 0 1
        // stores 0 and steps over the second LOAD_FLAG.
        std::string text = std::string(".function main\n.registers 5\nLOAD_NIL r1 r1\n"
                                       "LOAD_CONST r3 \"\"\nLOAD_CONST r4 5\n") +
                           c.test +
                           "\nJMP @yes\nLOAD_FLAG r0 0 1\n@yes:\nLOAD_FLAG r0 1 0\n"
                           "RETURN r0 2 0\n.end\n";
        ASSERT_EQ(run(text), 0);
        EXPECT_EQ(result_number(1), c.expected);
        L->top--;
    }
    // Nil equals both 0 and the empty string, but comparing those two with each other raises an
    // error, so equality can't be chained through nil.
    EXPECT_EQ(run(".function main\n.registers 2\nEQ 1 0 \"\"\nJMP @x\n@x:\nRETURN r0 1 0\n.end\n"),
              1130);
}

TEST_F(InterpreterTest, OpcodesAbove42DoNothing) {
    load(".function main\n.registers 2\nLOAD_CONST r0 5\nMOVE r0 r0\nRETURN r0 2 0\n.end\n");
    kvProto* p = static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1))->p;
    // Opcode 63 is the largest that six bits can hold. The operands name r1, which was never set,
    // so if the word acted as a copy the result would be nil instead of 5.
    p->code[1] = kv_create_abc(63, 0, 1, 0);
    ASSERT_EQ(pcall(0, 1), 0);
    EXPECT_EQ(result_number(1), 5);
}

TEST_F(InterpreterTest, TablesFieldsAndLists) {
    // The operand of SET_LIST is the number of values less one, so 2 stores r1, r2 and r3. The
    // five results are r1 to r5. GET_GLOBAL overwrites r1 after the list was stored, which is why
    // the first result is nil although element 1 of the table is 10.
    ASSERT_EQ(run(R"(
.function main
.registers 6
  NEW_TABLE r0 3 1
  LOAD_CONST r1 10
  LOAD_CONST r2 20
  LOAD_CONST r3 30
  SET_LIST r0 2        ; [1], [2], [3]
  SET_FIELD r0 "name" "kv"
  GET_FIELD r4 r0 2
  GET_FIELD r5 r0 "name"
  SET_GLOBAL r0 "t"
  GET_GLOBAL r1 "undefined"   ; globals read nil without error
  RETURN r1 6 0
.end
)",
                  5),
              0);
    EXPECT_EQ(result(5, 1)->tt, KV_TNIL);
    EXPECT_EQ(result_number(5, 3), 30);
    EXPECT_EQ(result_number(5, 4), 20);
    ASSERT_EQ(result(5, 5)->tt, KV_TSTRING);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(result(5, 5))), "kv");
    // The global must refer to the same filled table that the script built in r0.
    const kvValue* t = global("t");
    ASSERT_EQ(t->tt, KV_TTABLE);
    EXPECT_EQ(vm_table_get_int(kv_hvalue(t), 3)->value.n, 30);
}

// A missing table field is an error for GET_FIELD, unlike an undefined global or a missing METHOD
// name, both of which read nil.
TEST_F(InterpreterTest, AbsentFieldRaises1159WithTheKey) {
    EXPECT_EQ(run(".function main\n.registers 2\nNEW_TABLE r0 0 0\nGET_FIELD r1 r0 \"x\"\n"
                  "RETURN r1 2 0\n.end\n"),
              1159);
    // The message argument shows a string key with its quotes.
    EXPECT_STREQ(g_error_text_arg, "\"x\"");
}

TEST_F(InterpreterTest, NewTableSizesAreBounded) {
    // B = 8 * 25 + 1: 2^25 slots exceed the array limit.
    EXPECT_EQ(run(".function main\n.registers 1\nNEW_TABLE r0 201 0\nRETURN r0 2 0\n.end\n"), 1207);
    // B = 511: 7 x 2^63 must not overflow into a small size.
    EXPECT_EQ(
        run(".function main\n.registers 1\nNEW_TABLE r0 511 0\nRETURN r0 2 0\n.end\n", 1, true),
        1207);
    // The hash size is given as a power of two, so 25 asks for 2^25 nodes. The code is assembled
    // raw, without the verifier, so the check at run time has to refuse the size.
    EXPECT_EQ(
        run(".function main\n.registers 1\nNEW_TABLE r0 0 25\nRETURN r0 2 0\n.end\n", 1, true),
        1207);
    // The array operand packs a factor in its low three bits and a power of two above them: 19 is
    // 8 * 2 + 3. The hash operand 2 is stored as the exponent itself, so lsizenode is 2 and not 4.
    ASSERT_EQ(run(".function main\n.registers 1\nNEW_TABLE r0 19 2\nRETURN r0 2 0\n.end\n"), 0);
    ASSERT_EQ(result(1)->tt, KV_TTABLE);
    EXPECT_EQ(kv_hvalue(result(1))->sizearray, 12); // 3 x 2^2
    EXPECT_EQ(kv_hvalue(result(1))->lsizenode, 2);
}

// r0 holds a number when SET_LIST runs, and no error is raised: run returns 0. The caller still
// gets the one result it asked for, but it is nil and not the 1 that RETURN would have passed.
TEST_F(InterpreterTest, SetListOnANonTableEndsTheActivation) {
    g_calls = 0;
    set_native("count", count_call);
    ASSERT_EQ(run(R"(
.function main
.registers 3
  LOAD_CONST r0 1
  LOAD_CONST r1 2
  SET_LIST r0 0
  GET_GLOBAL r2 "count"
  CALL r2 1 1
  RETURN r0 2 0
.end
)"),
              0);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(result(1)->tt, KV_TNIL);
    EXPECT_EQ(vm_ci_index(L, L->ci), 0);
}

// A failing METHOD check in a function called by the entry function ends the
// whole activation: no further instruction of either runs and the call
// records are back at the entry's caller.
TEST_F(InterpreterTest, MethodWithANonStringKeyEndsTheActivation) {
    g_calls = 0;
    set_native("count", count_call);
    ASSERT_EQ(run(R"(
.function main
.registers 2
  CLOSURE r0 f
  CALL r0 1 1
  GET_GLOBAL r1 "count"
  CALL r1 1 1
  RETURN r0 2 0
.function f
.registers 3
  NEW_TABLE r0 0 0
  LOAD_CONST r1 5
  METHOD r1 r0 r1
  GET_GLOBAL r2 "count"
  CALL r2 1 1
  RETURN r0 1 0
.end
.end
)"),
              0);
    // Both f and main call count after the point of failure, so zero shows that neither of them
    // went on.
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(result(1)->tt, KV_TNIL);
    EXPECT_EQ(vm_ci_index(L, L->ci), 0);
}

TEST_F(InterpreterTest, MethodReadsPassTheObject) {
    static int self_type = -1;
    auto method = [](kvState* L) -> int {
        self_type = L->base->tt;
        kv_setnumber(L->top++, 11);
        return 1;
    };
    set_native("m", method);
    // METHOD r1 r0 "m" fills two registers: the function goes to r1 and the object to r2. CALL r1
    // 2 2 therefore passes one argument, the object, and keeps one result. The second METHOD
    // likewise uses r2 and r3, which is why the frame needs four registers.
    ASSERT_EQ(run(R"(
.function main
.registers 4
  NEW_TABLE r0 0 1
  GET_GLOBAL r1 "m"
  SET_FIELD r0 "m" r1
  METHOD r1 r0 "m"
  CALL r1 2 2
  METHOD r2 r0 "absent"   ; an absent method reads nil
  RETURN r1 3 0
.end
)",
                  2),
              0);
    EXPECT_EQ(self_type, KV_TTABLE);
    EXPECT_EQ(result_number(2, 1), 11);
    EXPECT_EQ(result(2, 2)->tt, KV_TNIL);
}

// setmeta(t, mt): gives table t the metatable mt, as the script's own
// command would.
int set_meta_command(kvState* L) {
    // Both arguments must be tables, as the field is written without testing their types. The
    // script calls it with CALL r3 3 1: two arguments and no results.
    kv_hvalue(L->base)->metatable = kv_hvalue(L->base + 1);
    return 0;
}

// A method read finds the object's own field before its class's, through
// every change of the object's node vector: a field added after the class
// was read, the vector grown by many keys, the own field cleared again.
TEST_F(InterpreterTest, MethodReadsFollowTheObjectsOwnFields) {
    set_native("setmeta", set_meta_command);
    // Each METHOD also writes the object to the register after its result, so the reads go upwards
    // from r6 and each one overwrites the object left by the one before. The last read needs r11
    // for it. The loop is entered at its step with r2 = 0, so the body sees 1 to 40 and adds a
    // number key and a string key such as "1k" each time. CONCAT joins neighbouring registers,
    // hence the copy of r2 to r10.
    ASSERT_EQ(run(R"(
.function main
.registers 12
  NEW_TABLE r0 0 0        ; the object
  NEW_TABLE r1 0 1        ; its class
  LOAD_CONST r2 1
  SET_FIELD r1 "m" r2
  NEW_TABLE r2 0 1
  SET_FIELD r2 "__index" r1
  GET_GLOBAL r3 "setmeta"
  MOVE r4 r0
  MOVE r5 r2
  CALL r3 3 1
  METHOD r6 r0 "m"        ; the class's: 1
  LOAD_CONST r2 2
  SET_FIELD r0 "m" r2
  METHOD r7 r0 "m"        ; its own: 2
  LOAD_CONST r2 0
  LOAD_CONST r3 40
  LOAD_CONST r4 1
  JMP @step
@grow:
  SET_FIELD r0 r2 r2      ; forty more keys, the vector made again
  MOVE r10 r2
  LOAD_CONST r11 "k"
  CONCAT r5 r10 r11
  SET_FIELD r0 r5 r2
@step:
  FOR_STEP r2 @grow
  METHOD r8 r0 "m"        ; still its own: 2
  LOAD_NIL r2 r2
  SET_FIELD r0 "m" r2
  METHOD r9 r0 "m"        ; the class's again: 1
  METHOD r10 r0 "none"    ; nowhere: nil
  RETURN r6 6 0
.end
)",
                  5),
              0);
    EXPECT_EQ(result_number(5, 1), 1);
    EXPECT_EQ(result_number(5, 2), 2);
    EXPECT_EQ(result_number(5, 3), 2);
    EXPECT_EQ(result_number(5, 4), 1);
    EXPECT_EQ(result(5, 5)->tt, KV_TNIL);
}

// A method read that the interpreter remembers gives what the tables hold
// after every change: the method replaced in its class, in place, after a
// new key, through the table layer, or removed; the class replaced; the
// object given its own field and losing it; the object given another
// metatable.
TEST_F(InterpreterTest, RememberedMethodReadsFollowEveryChange) {
    // Changes the method from a command instead of through SET_FIELD, so a remembered read has to
    // notice writes that the interpreter loop did not make itself.
    auto store = [](kvState* L) -> int {
        kvValue key;
        kv_setstring(&key, vm_str_new(L, "m"));
        *vm_table_set(L, kv_hvalue(L->base), &key) = L->base[1];
        return 0;
    };
    set_native("setmeta", set_meta_command);
    set_native("store", store);
    // All ten reads go through the one METHOD instruction in read, so what it remembered earlier
    // is put to the test after each change. Using separate METHOD instructions would lose that.
    // The results are gathered in r8 to r17.
    ASSERT_EQ(run(R"(
.function main
.registers 22
  CLOSURE r19 read
  NEW_TABLE r0 0 0        ; the object
  NEW_TABLE r1 0 1        ; class A
  LOAD_CONST r2 1
  SET_FIELD r1 "m" r2
  NEW_TABLE r3 0 1        ; meta, __index A
  SET_FIELD r3 "__index" r1
  GET_GLOBAL r4 "setmeta"
  MOVE r5 r0
  MOVE r6 r3
  CALL r4 3 1
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r8 r4
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r9 r4
  LOAD_CONST r2 2          ; A.m changed in place
  SET_FIELD r1 "m" r2
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r10 r4
  LOAD_CONST r2 5          ; a new key in A, then A.m again
  SET_FIELD r1 "n" r2
  LOAD_CONST r2 3
  SET_FIELD r1 "m" r2
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r11 r4
  NEW_TABLE r20 0 1       ; meta's __index becomes B
  LOAD_CONST r2 4
  SET_FIELD r20 "m" r2
  SET_FIELD r3 "__index" r20
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r12 r4
  LOAD_CONST r2 6          ; the object's own m
  SET_FIELD r0 "m" r2
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r13 r4
  LOAD_NIL r2 r2           ; and gone again
  SET_FIELD r0 "m" r2
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r14 r4
  NEW_TABLE r21 0 1       ; another metatable, __index A
  SET_FIELD r21 "__index" r1
  GET_GLOBAL r4 "setmeta"
  MOVE r5 r0
  MOVE r6 r21
  CALL r4 3 1
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r15 r4
  GET_GLOBAL r4 "store"     ; A.m set through the table layer
  MOVE r5 r1
  LOAD_CONST r6 7
  CALL r4 3 1
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r16 r4
  LOAD_NIL r2 r2           ; A.m removed
  SET_FIELD r1 "m" r2
  MOVE r4 r19
  MOVE r5 r0
  CALL r4 2 2
  MOVE r17 r4
  RETURN r8 11 0
.function read
.params 1
.registers 3
  METHOD r1 r0 "m"
  RETURN r1 2 0
.end
.end
)",
                  10),
              0);
    // In order: the first read, a repeat with nothing changed, A.m set to 2, A.m set to 3 after a
    // new key, class B, the object's own 6, B again once that is cleared, A through another
    // metatable (still 3), and 7 written by store. The tenth read, after A.m is removed, must be
    // nil.
    const double expected[9] = {1, 1, 2, 3, 4, 6, 4, 3, 7};
    for (int n = 0; n < 9; n++)
        EXPECT_EQ(result_number(10, n + 1), expected[n]) << "read " << n + 1;
    EXPECT_EQ(result(10, 10)->tt, KV_TNIL);
}

// A collection may free the tables a remembered method read went through,
// and new ones may take their place: the read looks again.
TEST_F(InterpreterTest, RememberedMethodReadsEndWithACollection) {
    auto make = [](kvState* L) -> int {
        // An object whose metatable's __index holds m = the argument.
        kvTable* object = vm_table_new(L, 0, 0);
        kvValue ov;
        // The object is the only value this command pushes, so it is still on top at the end and
        // becomes the one result.
        kv_settable(&ov, object);
        *L->top++ = ov;
        kvTable* meta = vm_table_new(L, 0, 1);
        kvTable* methods = vm_table_new(L, 0, 1);
        kvValue key, v;
        kv_setstring(&key, vm_str_new(L, "m"));
        *vm_table_set(L, methods, &key) = L->base[0];
        kv_setstring(&key, vm_str_new(L, "__index"));
        kv_settable(&v, methods);
        *vm_table_set(L, meta, &key) = v;
        object->metatable = meta;
        return 1;
    };
    auto collect = [](kvState* L) -> int {
        vm_gc_collect(L);
        return 0;
    };
    set_native("make", make);
    set_native("collect", collect);
    // r1 takes the values 0, 10, 20 and 30 in turn, and make receives 1 + r1. After the fourth
    // round r1 is 40, "LT 0 r1 40" lets the jump to @done run and the loop ends. Each round reads
    // twice through the same METHOD instruction before the collection, so a remembered lookup
    // exists when its tables are dropped.
    const int rc = run(R"(
.function main
.registers 8
  CLOSURE r0 read         ; live across the collection, so below the call
  LOAD_CONST r1 0
@again:
  GET_GLOBAL r3 "make"
  LOAD_CONST r4 1
  ADD r4 r4 r1
  CALL r3 2 2             ; the object, its metatable and class made anew
  MOVE r4 r0
  MOVE r5 r3
  CALL r4 2 2             ; learnt
  MOVE r4 r0
  MOVE r5 r3
  CALL r4 2 2             ; remembered
  MOVE r2 r4
  GET_GLOBAL r3 "collect" ; the call drops everything above r3
  CALL r3 1 1
  LOAD_CONST r3 10
  ADD r1 r1 r3
  LT 0 r1 40
  JMP @done
  JMP @again
@done:
  RETURN r2 2 0
.function read
.params 1
.registers 3
  METHOD r1 r0 "m"
  RETURN r1 2 0
.end
.end
)");
    ASSERT_EQ(rc, 0) << g_error_text_arg;
    // The last round made its object with 1 + 30. A read that still relied on an earlier round's
    // tables could give 1, 11 or 21.
    EXPECT_EQ(result_number(1), 31);
}

// ---- Loops ----------------------------------------------------------------------

TEST_F(InterpreterTest, NumericLoop) {
    // for i = 1 to 5 step 2 adds 1 + 3 + 5; the step is at the end of the body.
    ASSERT_EQ(run(R"(
.function main
.registers 5
  LOAD_CONST r4 0
  LOAD_CONST r0 -1
  LOAD_CONST r1 "5"     ; a numeric string limit is converted in place
  LOAD_CONST r2 2
  JMP @step
@body:
  ADD r4 r4 r0
@step:
  FOR_STEP r0 @body
  RETURN r4 2 0
.end
)"),
              0);
    // FOR_STEP adds the step before it tests the limit, so the index starts one step early, at -1,
    // and the loop is entered at @step. The index becomes 1, 3 and 5, which the body sums to 9,
    // and then 7, which ends the loop.
    EXPECT_EQ(result_number(1), 9);
}

// A nil step counts as 0, so FOR_STEP leaves the index alone and goes on while it is at least the
// limit. The body lowers the index itself: 4 and 3 still reach the limit 3 and loop back, 2 does
// not, so the body runs three times.
TEST_F(InterpreterTest, NumericLoopWithNilStepLoopsWhileIndexReachesLimit) {
    ASSERT_EQ(run(R"(
.function main
.registers 4
  LOAD_CONST r0 5
  LOAD_CONST r1 3
  LOAD_NIL r2 r2
  LOAD_CONST r3 0
@body:
  ADD r3 r3 1
  SUB r0 r0 1
  FOR_STEP r0 @body
  RETURN r2 3 0
.end
)",
                  2),
              0);
    EXPECT_EQ(result_number(2, 1), 0); // the step register now holds 0
    EXPECT_EQ(result_number(2, 2), 3);
}

// The first script has a nil index and the second a limit that can't be read as a number. A nil
// step alone, or a numeric string as the limit, is accepted by the loop.
TEST_F(InterpreterTest, NumericLoopRejectsNonNumbers) {
    EXPECT_EQ(run(".function main\n.registers 3\nLOAD_NIL r0 r2\n@b:\nFOR_STEP r0 @b\n"
                  "RETURN r0 1 0\n.end\n"),
              1024);
    EXPECT_EQ(run(".function main\n.registers 3\nLOAD_CONST r0 1\nLOAD_CONST r1 \"x\"\n@b:\n"
                  "FOR_STEP r0 @b\nRETURN r0 1 0\n.end\n"),
              1024);
}

TEST_F(InterpreterTest, LoopJumpsOutsideTheCodeAreRejected) {
    load(".function main\n.registers 3\nLOAD_CONST r0 1\nLOAD_CONST r1 9\nLOAD_CONST r2 1\n"
         "@b:\nFOR_STEP r0 @b\nRETURN r0 1 0\n.end\n");
    kvProto* p = static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1))->p;
    // Index 3 is the FOR_STEP. It is changed after loading so that its jump leads far beyond the
    // five instructions. The index goes from 1 to 2, still within the limit 9, so the loop does
    // try to jump.
    p->code[3] = kv_create_asbx(OP_FOR_STEP, 0, 1000);
    EXPECT_EQ(pcall(0, 0), 1203);
}

TEST_F(InterpreterTest, IteratorLoopOverATable) {
    // The generator of a table is the global "next".
    auto next = [](kvState* L) -> int {
        kvValue key = L->base[1];
        kvValue val;
        // The key is nil on the first call, which starts the traversal, and the step replaces it
        // with the next key. When no entry is left the command returns a single nil, which ends
        // the loop.
        if (vm_table_next(L, kv_hvalue(L->base), &key, &val)) {
            *L->top++ = key;
            *L->top++ = val;
            return 2;
        }
        kv_setnil(L->top++);
        return 1;
    };
    set_native("next", next);
    // The call of the generator uses the registers from A + C + 3 upwards,
    // so the sum lives below the loop registers.
    ASSERT_EQ(run(R"(
.function main
.registers 9
  LOAD_CONST r0 0
  NEW_TABLE r1 3 0
  LOAD_CONST r2 4
  LOAD_CONST r3 5
  LOAD_CONST r4 6
  SET_LIST r1 2
  MOVE r2 r1
  LOAD_NIL r3 r5
  ITER_PREP r2 @step
@body:
  ADD r0 r0 r5
@step:
  ITER_STEP r2 1
  JMP @body
  RETURN r0 2 0
.end
)"),
              0);
    // The sum is 4 + 5 + 6. ITER_STEP r2 1 leaves the key in r4 and the value in r5. With A = 2
    // and C = 1 the generator call starts at r6 and takes r6 to r8, so nine registers are just
    // enough.
    EXPECT_EQ(result_number(1), 15);
}

// Without a global "next" a generic for over a table runs the engine's own
// traversal step (NextItem's results), whatever "nextitem" holds.
TEST_F(InterpreterTest, GenericForOverATableWithoutNextVisitsEveryEntry) {
    static std::string visited;
    visited.clear();
    set_native("note", [](kvState* L) -> int {
        visited += std::string(vm_to_string(L, 1)) + "=" + vm_to_string(L, 2) + " ";
        return 0;
    });
    set_global("nextitem", number(7)); // not a function: must not be used
    const char* loop = R"(
.function main
.registers 12
  NEW_TABLE r1 2 1
  LOAD_CONST r2 10
  LOAD_CONST r3 20
  SET_LIST r1 1
  SET_FIELD r1 "x" 30
  LOAD_CONST r0 0
  MOVE r2 r1
  LOAD_NIL r3 r5
  ITER_PREP r2 @step
@body:
  ADD r0 r0 1
  GET_GLOBAL r6 "note"
  MOVE r7 r4
  MOVE r8 r5
  CALL r6 3 1
@step:
  ITER_STEP r2 1
  JMP @body
  RETURN r0 2 0
.end
)";
    ASSERT_EQ(run(loop), 0);
    EXPECT_EQ(result_number(1), 3);
    // The two array entries come before the named field, and the order is part of what is checked.
    EXPECT_EQ(visited, "1=10 2=20 x=30 ");
    L->top--;

    // A script that defines "next" gets its own.
    visited.clear();
    // Gives nil at once, so the body must not run at all. A count of 3 here would mean that the
    // global was passed over.
    set_native("next", [](kvState* L) -> int {
        vm_push_nil(L);
        return 1;
    });
    ASSERT_EQ(run(loop), 0);
    EXPECT_EQ(result_number(1), 0);
    EXPECT_EQ(visited, "");
}

// ---- Gosub and label jumps ---------------------------------------------------------

const char* kNestedGosub = R"(
.function main
.registers 1
  LOAD_CONST r0 0
@top:
  LT 0 r0 %d
  JMP @done
  ADD r0 r0 1
  GOSUB @top
@done:
  RETURN r0 2 0
.end
)";

// Builds a script that jumps to @top by GOSUB n times without returning, so n entries are still on
// the Gosub stack at the end. For n = 2, r0 goes from 0 to 1 to 2 with a GOSUB after each
// addition, then "LT 0 r0 2" lets the jump to @done run.
std::string nested_gosub(int n) {
    char text[512];
    snprintf(text, sizeof text, kNestedGosub, n);
    return text;
}

TEST_F(InterpreterTest, GosubStackHolds4096Entries) {
    ASSERT_EQ(run(nested_gosub(KV_GOSUB_MAX)), 0);
    EXPECT_EQ(result_number(1), KV_GOSUB_MAX);
    EXPECT_EQ(g_gosub_depth, KV_GOSUB_MAX);
    // The plain RETURN left the stack full, so it is emptied by hand. Otherwise the next script
    // would fail at its first GOSUB instead of its last.
    g_gosub_depth = 0;
    EXPECT_EQ(run(nested_gosub(KV_GOSUB_MAX + 1)), 1066);
    EXPECT_EQ(g_gosub_depth, KV_GOSUB_MAX);
}

TEST_F(InterpreterTest, GosubReturnContinuesAfterTheJump) {
    ASSERT_EQ(run(R"(
.function main
.registers 1
  LOAD_CONST r0 1
  GOSUB @sub
  MUL r0 r0 10
  RETURN r0 2 0
@sub:
  ADD r0 r0 1
  RETURN r0 1 1
.end
)"),
              0);
    // (1 + 1) * 10: the RETURN with a last operand of 1 goes back to the MUL after the GOSUB
    // instead of leaving the function.
    EXPECT_EQ(result_number(1), 20);
    EXPECT_EQ(g_gosub_depth, 0);
}

TEST_F(InterpreterTest, GosubReturnNeedsAnEntryOfTheRunningFunction) {
    EXPECT_EQ(run(".function main\n.registers 1\nRETURN r0 1 1\nRETURN r0 1 0\n.end\n"), 1040);
    // An entry pushed in main does not serve a return in another function.
    EXPECT_EQ(run(R"(
.function main
.registers 2
  GOSUB @sub
  RETURN r0 1 0
@sub:
  CLOSURE r0 f
  CALL r0 1 1
  RETURN r0 1 1
.function f
.registers 1
  RETURN r0 1 1
  RETURN r0 1 0
.end
.end
)"),
              1040);
    // The entry that main pushed is neither used nor removed by the failed return in f.
    EXPECT_EQ(g_gosub_depth, 1);
}

// A -2 label jump from a call at index 0 has no instruction before the call
// to return to: the Gosub return refuses that entry instead of running
// outside the code.
TEST_F(InterpreterTest, GosubReturnRefusesAPositionBeforeTheCode) {
    auto again = [](kvState*) -> int {
        g_jump_offset = 2 - g_call_pc; // instruction 2, the Gosub return
        return -2;
    };
    load(R"(
.function main
.params 1
.registers 1
  CALL r0 1 1
  RETURN r0 1 0
  RETURN r0 1 1
.end
)");
    // The command comes in as the argument in r0, because a GET_GLOBAL to fetch it would push the
    // CALL away from index 0.
    push(native(again));
    EXPECT_EQ(pcall(1, 0), 1040);
    EXPECT_EQ(g_gosub_depth, 1); // the refused entry stays, as after any error
}

// Unverified code (assembled raw) still never leaves the frame or the code:
// the loop checks the registers and targets the verifier would have refused.
TEST_F(InterpreterTest, RuntimeChecksOfUnverifiedCode) {
    struct Case {
        const char* what;
        // Each body touches one register or target too many for its frame. RETURN r1 3 2 passes r1
        // and r2 where only r0 and r1 exist, FOR_STEP r0 uses r0 to r2, and ITER_STEP r0 1 places
        // its call at r4 to r6 in a frame of six.
        const char* body;
    } cases[] = {
        {"RETURN with C = 2 past the frame", ".registers 2\n  RETURN r1 3 2\n"},
        {"RETURN with C = 0 past the frame", ".registers 2\n  RETURN r1 3 0\n"},
        {"CALL arguments past the frame", ".registers 2\n  CALL r1 3 1\n"},
        {"CONCAT past the frame", ".registers 2\n  CONCAT r0 r0 r2\n"},
        {"SET_LIST past the frame", ".registers 2\n  NEW_TABLE r0 0 0\n  SET_LIST r0 2\n"},
        {"FOR_STEP registers past the frame", ".registers 2\n  FOR_STEP r0 0\n"},
        {"ITER_PREP registers past the frame", ".registers 1\n  ITER_PREP r0 0\n"},
        {"ITER_STEP registers past the frame", ".registers 6\n  ITER_STEP r0 1\n  JMP 0\n"},
        {"ITER_PREP target outside the code", ".registers 2\n  ITER_PREP r0 -5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = std::string(".function main\n") + c.body + "  RETURN r0 1 0\n.end\n";
        EXPECT_EQ(run(text, 0, /*raw=*/true), 1203);
        EXPECT_EQ(vm_ci_index(L, L->ci), 0);
    }
}

// A command that jumps to instruction kLabel of the entry function.
constexpr int kLabel = 5;
// What jumper returns: -1 makes the later Gosub return continue after the call, and -2 makes it
// continue at the instruction before the call, so that the command is fetched and called again.
int g_jump_kind = -1;
int jumper(kvState*) {
    g_calls++;
    // The offset counts from g_call_pc, so subtracting it makes the jump land on kLabel wherever
    // the call stands.
    g_jump_offset = kLabel - g_call_pc;
    // The second call gives an ordinary return. Without this a -2 jump would bring the script back
    // here without end.
    if (g_jump_kind == -2 && g_calls > 1) return 0;
    return g_jump_kind;
}

// kLabel must match this layout: LOAD_CONST is instruction 0, CALL is 2 and the labelled ADD is 5.
// Adding or removing an instruction above the label means changing the constant. The sum in r2
// shows the path taken: 1 for the label and 100 for the code after the call.
const char* kLabelScript = R"(
.function main
.registers 3
  LOAD_CONST r2 0
  GET_GLOBAL r0 "jumper"
  CALL r0 1 2
  ADD r2 r2 100
  RETURN r2 2 0
  ADD r2 r2 1      ; the label
  RETURN r0 1 1
.end
)";

TEST_F(InterpreterTest, LabelJumpReturnsAfterTheCall) {
    set_native("jumper", jumper);
    g_calls = 0;
    g_jump_kind = -1;
    ASSERT_EQ(run(kLabelScript), 0);
    EXPECT_EQ(result_number(1), 101);
    EXPECT_EQ(g_calls, 1);
    // The CALL is instruction 2, and g_call_pc already points to the one after it, so the offset
    // to the label was 5 - 3 = 2.
    EXPECT_EQ(g_call_pc, 3);
    EXPECT_EQ(g_gosub_depth, 0);
}

TEST_F(InterpreterTest, LabelJumpMinusTwoCallsTheCommandAgain) {
    set_native("jumper", jumper);
    g_calls = 0;
    g_jump_kind = -2;
    ASSERT_EQ(run(kLabelScript), 0);
    EXPECT_EQ(result_number(1), 101);
    // The Gosub return went back to GET_GLOBAL, which loaded the command into r0 again for the
    // second call. The label still ran only once, so the sum is 101 as with -1.
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_gosub_depth, 0);
}

TEST_F(InterpreterTest, LabelJumpOutsideTheCodeIsRejected) {
    auto far = [](kvState*) -> int {
        g_jump_offset = 1000;
        return -1;
    };
    set_native("jumper", far);
    EXPECT_EQ(run(kLabelScript), 1203);
    // A label counted in the entry function is not run in a called one.
    set_native("jumper", jumper);
    g_calls = 0;
    g_jump_kind = -1;
    // Both functions have six instructions, so position 5 exists in each of them. The error
    // therefore comes from jumping in a called function and not from a target that is out of
    // range.
    EXPECT_EQ(run(R"(
.function main
.registers 2
  CLOSURE r0 f
  CALL r0 1 1
  RETURN r0 1 0
  RETURN r0 1 0
  RETURN r0 1 0
  RETURN r0 1 0
.function f
.registers 1
  GET_GLOBAL r0 "jumper"
  CALL r0 1 1
  RETURN r0 1 0
  RETURN r0 1 0
  RETURN r0 1 0
  RETURN r0 1 0
.end
.end
)"),
              1203);
    EXPECT_EQ(g_gosub_depth, 0);
}

// ---- Command errors and the quit flag ----------------------------------------------

int fails(kvState* L) {
    kv_setnumber(L->top++, 99); // pushed, but an error code means no results
    // Commands return their number of results here, so a value such as 1005 is taken as an error
    // code instead.
    return 1005;
}

// CALL r0 1 3 asks for two results, which land in r0 and r1. The later call of count shows whether
// the script went on after the error.
const char* kFailScript = R"(
.function main
.registers 3
  LOAD_CONST r0 7
  GET_GLOBAL r0 "fail"
  CALL r0 1 3
  GET_GLOBAL r2 "count"
  CALL r2 1 1
  RETURN r0 3 0
.end
)";

TEST_F(InterpreterTest, CommandErrorWithExitOnErrorOffContinues) {
    set_native("fail", fails);
    set_native("count", count_call);
    g_calls = 0;
    g_exit_on_error = 0;
    ASSERT_EQ(run(kFailScript, 2), 0);
    // The caller still gets the two results it asked for, filled with nil. The pushed 99 must not
    // show up among them.
    EXPECT_EQ(result(2, 1)->tt, KV_TNIL);
    EXPECT_EQ(result(2, 2)->tt, KV_TNIL);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_quit_flag, 0);
    // The next command call cleared it again.
    EXPECT_EQ(g_last_error, 0);
    EXPECT_STREQ(g_current_command, "----");
}

TEST_F(InterpreterTest, CommandErrorWithExitOnErrorOnUnwindsAndQuits) {
    // The table gives the function the name "Fail", which g_current_command reports below,
    // although the script reaches it through the global "fail".
    static const kvCommandEntry table[] = {{"Fail", fails}, {nullptr, nullptr}};
    ASSERT_EQ(rt_register_command_table(table, "test"), 0);
    set_native("fail", fails);
    set_native("count", count_call);
    g_calls = 0;
    EXPECT_EQ(run(kFailScript, 2), 1005);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(g_quit_flag, 1);
    EXPECT_EQ(g_last_error, 1005);
    EXPECT_STREQ(g_current_command, "Fail");
}

TEST_F(InterpreterTest, CommandErrorInsideACallbackDoesNotQuit) {
    set_native("fail", fails);
    set_native("count", count_call);
    // Stands for running inside a callback. The error still ends this script and reaches the
    // caller of run, but it must not make the whole program quit.
    g_callback_depth = 1;
    EXPECT_EQ(run(kFailScript, 2), 1005);
    EXPECT_EQ(g_quit_flag, 0);
    // With exit on error off, a script inside a callback carries on after the error, just as it
    // does outside one.
    g_exit_on_error = 0;
    g_calls = 0;
    EXPECT_EQ(run(kFailScript, 2), 0);
    EXPECT_EQ(g_calls, 1);
}

TEST_F(InterpreterTest, QuitFlagStopsBeforeTheNextInstruction) {
    auto stop = [](kvState*) -> int {
        g_quit_flag = 1;
        return 0;
    };
    set_native("stop", stop);
    set_native("count", count_call);
    g_calls = 0;
    ASSERT_EQ(run(R"(
.function main
.registers 2
  CLOSURE r0 f
  CALL r0 1 1
  GET_GLOBAL r1 "count"
  CALL r1 1 1
  RETURN r0 1 0
.function f
.registers 1
  GET_GLOBAL r0 "stop"
  CALL r0 1 1
  GET_GLOBAL r0 "count"
  CALL r0 1 1
  RETURN r0 1 0
.end
.end
)"),
              0);
    EXPECT_EQ(g_calls, 0);
    // The main chunk's call yields nil and the call records are back at the base.
    EXPECT_EQ(result(1)->tt, KV_TNIL);
    EXPECT_EQ(vm_ci_index(L, L->ci), 0);
}

// ---- Script calls ------------------------------------------------------------------

const char* kRecursion = R"(
.function main
.registers 3
  CLOSURE r0 f
  SET_GLOBAL r0 "f"
  LOAD_CONST r1 %d
  %s r0 2 2
  RETURN r0 2 0
.function f
.params 1
.registers 3
  EQ 1 r0 0
  JMP @base
  GET_GLOBAL r1 "f"
  SUB r2 r0 1
  %s
@base:
  RETURN r0 2 0
.end
.end
)";

// Fills the script template with the depth, the call used by main and the recursive step of f. In
// the plain form each level adds 1 to what it gets back, so depth 2 gives 0 + 1 + 1 = 2. In the
// tail form the innermost 0 is passed straight through, so the result is 0 at any depth.
std::string recursion(int depth, bool tail) {
    char text[1024];
    snprintf(text, sizeof text, kRecursion, depth, "CALL",
             tail ? "TAILCALL r1 2 0\n  RETURN r1 0 0"
                  : "CALL r1 2 2\n  ADD r1 r1 1\n  RETURN r1 2 0");
    return text;
}

TEST_F(InterpreterTest, TailCallsDoNotGrowTheCallRecords) {
    ASSERT_EQ(run(recursion(10000, true)), 0);
    EXPECT_EQ(result_number(1), 0);
    // Depth 10000 is far beyond the 4100 at which plain calls fail in the next test, so the run
    // can succeed only if a tail call reuses its caller's record.
    EXPECT_LE(L->size_ci, 16);
}

TEST_F(InterpreterTest, DeepRecursionRaisesStackOverflow) {
    ASSERT_EQ(run(recursion(4000, false)), 0);
    EXPECT_EQ(result_number(1), 4000);
    EXPECT_LE(L->size_ci, KV_MAX_CALLS);
    L->top--;
    EXPECT_EQ(run(recursion(4100, false)), 1135);
    // After the overflow the record array is exactly at its limit again, so no room beyond it is
    // kept once the error has been handled.
    EXPECT_EQ(L->size_ci, KV_MAX_CALLS);
    EXPECT_EQ(vm_ci_index(L, L->ci), 0);
    // The state still runs scripts afterwards.
    ASSERT_EQ(run(recursion(10, false)), 0);
    EXPECT_EQ(result_number(1), 10);
}

TEST_F(InterpreterTest, VarargFunctionGetsATableOfTheExtraArguments) {
    const char* text = R"(
.function main
.registers 7
  CLOSURE r0 v
  LOAD_CONST r1 1
  LOAD_CONST r2 2
  LOAD_CONST r3 3
  LOAD_CONST r4 4
  LOAD_CONST r5 5
  CALL r0 %d 5
  RETURN r0 5 0
.function v
.params 3
.vararg
.registers 4
  RETURN r0 5 0
.end
.end
)";
    char buf[512];
    // The call operand is the number of arguments plus one, so 6 passes 1 to 5. Three fill the
    // parameters, while 4 and 5 go to the table in r3, whose field "n" holds their count, 2.
    snprintf(buf, sizeof buf, text, 6);
    ASSERT_EQ(run(buf, 4), 0);
    EXPECT_EQ(result_number(4, 3), 3);
    const kvValue* t = result(4, 4);
    ASSERT_EQ(t->tt, KV_TTABLE);
    EXPECT_EQ(vm_table_get_int(kv_hvalue(t), 1)->value.n, 4);
    EXPECT_EQ(vm_table_get_int(kv_hvalue(t), 2)->value.n, 5);
    EXPECT_EQ(vm_table_get_int(kv_hvalue(t), 3)->tt, KV_TNIL);
    EXPECT_EQ(get_field(*t, "n")->value.n, 2);
    L->top -= 4;
    // One argument: the missing parameters are nil and the table is empty.
    snprintf(buf, sizeof buf, text, 2);
    ASSERT_EQ(run(buf, 4), 0);
    EXPECT_EQ(result_number(4, 1), 1);
    EXPECT_EQ(result(4, 2)->tt, KV_TNIL);
    EXPECT_EQ(result(4, 3)->tt, KV_TNIL);
    ASSERT_EQ(result(4, 4)->tt, KV_TTABLE);
    EXPECT_EQ(get_field(*result(4, 4), "n")->value.n, 0);
}

// Missing fixed parameters are pushed after the room for the whole frame is
// made: 200 of them on a fresh state's 45-slot stack.
TEST_F(InterpreterTest, ManyMissingParametersFitTheGrownStack) {
    // The 200 parameters take r0 to r199, so the table of extra arguments is in r200 and its "n"
    // is 0. The two results are the last missing parameter and that count.
    load(R"(
.function main
.params 200
.vararg
.registers 250
  GET_FIELD r200 r200 "n"
  RETURN r199 3 0
.end
)");
    // Makes sure that the stack is too small beforehand. If it already had room, the test would
    // pass without the stack having to grow.
    ASSERT_LT(L->stacksize, 200);
    ASSERT_EQ(pcall(0, 2), 0);
    EXPECT_EQ(result(2, 1)->tt, KV_TNIL);
    EXPECT_EQ(result_number(2, 2), 0);
}

TEST_F(InterpreterTest, OpenResultListsPassEveryValue) {
    // f returns three values; all of them go to g as arguments (B = 0, C = 0).
    ASSERT_EQ(run(R"(
.function main
.registers 4
  CLOSURE r0 g
  CLOSURE r1 f
  CALL r1 1 0
  CALL r0 0 0
  RETURN r0 0 0
.function f
.registers 3
  LOAD_CONST r0 1
  LOAD_CONST r1 2
  LOAD_CONST r2 3
  RETURN r0 4 0
.end
.function g
.vararg
.registers 1
  GET_FIELD r0 r0 "n"
  RETURN r0 2 0
.end
.end
)"),
              0);
    // The closure of g sits in r0, directly below f in r1. The three results of f replace it from
    // r1 upwards and so already lie where g expects its arguments.
    EXPECT_EQ(result_number(1), 3);
}

TEST_F(InterpreterTest, CallingATableWithCallMethod) {
    static int self_type = -1;
    auto call = [](kvState* L) -> int {
        // The called table is passed as the first argument, so the 8 given by the script arrives
        // second, in base[1].
        self_type = L->base->tt;
        *L->top++ = L->base[1];
        return 1;
    };
    kvValue mt = new_table(), t = new_table();
    set_field(mt, "__call", native(call));
    kv_hvalue(&t)->metatable = kv_hvalue(&mt);
    set_global("obj", t);
    ASSERT_EQ(run(".function main\n.registers 2\nGET_GLOBAL r0 \"obj\"\nLOAD_CONST r1 8\n"
                  "CALL r0 2 2\nRETURN r0 2 0\n.end\n"),
              0);
    EXPECT_EQ(self_type, KV_TTABLE);
    EXPECT_EQ(result_number(1), 8);
}

TEST_F(InterpreterTest, CallingANumberNamesTheVariable) {
    set_global("f", number(3));
    EXPECT_EQ(run(".function main\n.registers 1\nGET_GLOBAL r0 \"f\"\nCALL r0 1 1\n"
                  "RETURN r0 1 0\n.end\n"),
              1133);
    // The name comes from the variable that the GET_GLOBAL before the call had read, as a number
    // carries no name of its own.
    EXPECT_STREQ(g_error_text_arg, "f()");
}

// ---- Closures ---------------------------------------------------------------------

const char* kMaker = R"(
.function main
.registers 1
  CLOSURE r0 maker
  RETURN r0 2 0
.function maker
.registers 3
  LOAD_CONST r0 0
  CLOSURE r1 inc
  MOVE r0 r0
  CLOSURE r2 get
  MOVE r0 r0
  RETURN r1 3 0
.function inc
.upvalue "count"
.registers 1
  GET_UPVALUE r0 0
  ADD r0 r0 1
  SET_UPVALUE r0 0
  RETURN r0 1 0
.end
.function get
.upvalue "count"
.registers 1
  GET_UPVALUE r0 0
  RETURN r0 2 0
.end
.end
.end
)";

// In maker, the MOVE after each CLOSURE tells which register the new function's upvalue is bound
// to. Both name r0, so inc and get of one run share a single count, while another run of maker
// starts a new one.
TEST_F(InterpreterTest, ClosuresOfOneRunShareUpvalues) {
    ASSERT_EQ(run(kMaker), 0);
    kvValue maker = *result(1);
    // Runs maker once and copies its two closures out. They are left on the stack, which keeps
    // them reachable while the test holds only copies.
    auto make = [&](kvValue* inc, kvValue* get) {
        push(maker);
        ASSERT_EQ(pcall(0, 2), 0);
        *inc = L->top[-2];
        *get = L->top[-1];
    };
    // Asks for one result and removes it. inc returns nothing, so its result is filled with nil
    // and the number is ignored; only calls of get are checked.
    auto call = [&](const kvValue& f) -> double {
        push(f);
        EXPECT_EQ(pcall(0, 1), 0);
        double n = L->top[-1].value.n;
        L->top--;
        return n;
    };
    kvValue inc1, get1, inc2, get2;
    make(&inc1, &get1);
    make(&inc2, &get2);
    call(inc1);
    call(inc1);
    EXPECT_EQ(call(get1), 2);
    EXPECT_EQ(call(get2), 0);
    call(inc2);
    EXPECT_EQ(call(get2), 1);
    EXPECT_EQ(call(get1), 2);
}

} // namespace

namespace {

// ---- Hooks ---------------------------------------------------------------------------

int g_hook_events[5];

void count_events(kvState*, kvDebugInfo* ar) {
    // The event code is used as an array index, so codes outside the five counters are skipped.
    if (ar->event >= 0 && ar->event < 5) g_hook_events[ar->event]++;
}

TEST_F(InterpreterTest, CallAndReturnHooksSeeTailCalls) {
    // main calls f, f tail-calls g, g calls a command.
    set_native("count", count_call);
    load(R"(
.function main
.registers 1
  CLOSURE r0 f
  CALL r0 1 1
  RETURN r0 1 0
.function f
.registers 1
  CLOSURE r0 g
  TAILCALL r0 1 0
  RETURN r0 0 0
.function g
.registers 1
  GET_GLOBAL r0 "count"
  CALL r0 1 1
  RETURN r0 1 0
.end
.end
.end
)");
    memset(g_hook_events, 0, sizeof g_hook_events);
    vm_set_hook(L, count_events, KV_MASKCALL | KV_MASKRET, 0);
    ASSERT_EQ(pcall(0, 0), 0);
    vm_set_hook(L, nullptr, 0, 0);
    // Four calls: main, f, g and count.
    EXPECT_EQ(g_hook_events[KV_HOOKCALL], 4);
    // The returns are those of count, g and main. f has none of its own because g took over its
    // record, and this shows up as the single tail return instead.
    EXPECT_EQ(g_hook_events[KV_HOOKRET], 3);
    EXPECT_EQ(g_hook_events[KV_HOOKTAILRET], 1);
}

TEST_F(InterpreterTest, LineHookRunsOncePerLineAndCanStopTheScript) {
    static int lines = 0;
    auto hook = [](kvState*, kvDebugInfo* ar) {
        if (ar->event != KV_HOOKLINE) return;
        lines++;
        if (ar->currentline == 3) g_quit_flag = 1;
    };
    set_native("count", count_call);
    g_calls = 0;
    lines = 0;
    load(R"(
.function main
.registers 2
.line 1
  LOAD_CONST r0 1
  LOAD_CONST r1 2
.line 2
  GET_GLOBAL r1 "count"
  CALL r1 1 1
.line 3
  GET_GLOBAL r1 "count"
  CALL r1 1 1
.line 4
  GET_GLOBAL r1 "count"
  CALL r1 1 1
  RETURN r0 1 0
.end
)");
    vm_set_hook(L, hook, KV_MASKLINE, 0);
    ASSERT_EQ(pcall(0, 0), 0);
    vm_set_hook(L, nullptr, 0, 0);
    // The hook set the flag on line 3: its instructions never ran.
    EXPECT_EQ(g_calls, 1);
    EXPECT_GE(lines, 2);
}

} // namespace
