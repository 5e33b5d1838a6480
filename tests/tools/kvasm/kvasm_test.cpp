// The assembler: encodings, the text form, and the checks it refuses input with.
#include "engine/opcodes.h"
#include "engine/vm_internal.h"
#include "tools/kvasm/kvasm.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the assembler inside the test process on a fresh engine state, so tests can look straight
// into the prototypes it builds.
class KvasmTest : public ::testing::Test {
  protected:
    void SetUp() override { L = vm_open(); }
    void TearDown() override { vm_close(L); }

    // Assembles text; returns the main prototype (the pushed closure's).
    kvProto* assemble(const std::string& text, bool raw = false) {
        // The returned prototype belongs to the closure left on the stack. It is valid only while
        // that closure stays there, so callers must not clear the stack before they are done with
        // it.
        std::string error;
        kvAsmOptions options;
        options.raw = raw;
        int top = vm_get_top(L);
        EXPECT_EQ(kvasm_load(L, text, &error, options), 0) << error;
        EXPECT_EQ(vm_get_top(L), top + 1);
        // L->top points one past the last value, so the closure just pushed is the slot below it.
        const kvValue* v = L->top - 1;
        EXPECT_EQ(v->tt, KV_TFUNCTION);
        return static_cast<kvScriptClosure*>(kv_clvalue(v))->p;
    }
    // Expects a refusal: status 1, a message, and a stack just as high as before.
    std::string error_of(const std::string& text, bool raw = false) {
        std::string error;
        kvAsmOptions options;
        options.raw = raw;
        int top = vm_get_top(L);
        EXPECT_EQ(kvasm_load(L, text, &error, options), 1);
        EXPECT_EQ(vm_get_top(L), top); // nothing pushed
        return error;
    }
    kvState* L = nullptr;
};

TEST_F(KvasmTest, GoldenEncodings) {
    kvProto* p = assemble(R"(.function main
@back:
  JMP @back
  GOSUB @next
@next:
  LOAD_CONST r1 k0
  ADD r0 "a" "b"
  LOAD_CONST r1 "a"
  RETURN r0 1 0
.end
)",
                          /*raw=*/true);
    ASSERT_EQ(p->sizecode, 6);
    // Jump offsets count from the next instruction: JMP @back at 0 targets 0, so its offset is -1,
    // and GOSUB @next at 1 targets 2, so its offset is 0. The words are written out as numbers, so
    // a change to the encoding helpers cannot change the expected values along with the result.
    EXPECT_EQ(p->code[0], 0x1FFFFF9Bu);
    EXPECT_EQ(p->code[1], 0x9FFFFFDBu);
    EXPECT_EQ(p->code[2], 0x01000001u);
    EXPECT_EQ(p->code[3], 0x007D3ECBu);
    EXPECT_EQ(p->code[4], 0x01000001u); // "a" pooled as constant 0
    // The pool holds "a" and "b" once each, though "a" appears in both ADD and LOAD_CONST.
    EXPECT_EQ(p->sizek, 2);
}

TEST_F(KvasmTest, TextFormBuildsTheRecords) {
    kvProto* p = assemble(R"(; a counter factory
.function main
.source "hello.kvs"
.line 3
  LOAD_CONST r0 "hello"
  GET_GLOBAL r1 "debugprint"
.line 4
  ADD r2 r0 1
  load_const r3 -3.5
  Load_Const r3 0x10
  LOAD_CONST r3 nil
  CALL r1 2 1
  EQ 1 r2 10
  JMP @done
@done:
  CLOSURE r3 counter
  MOVE r0 r0
  RETURN r0 1 0
.function counter
.params 1
.vararg
.registers 8
.upvalue "count"
.local "i" @start @end
@start:
  GET_UPVALUE r1 0
@end:
  RETURN r1 2 0
.end
.end
.label "Start" @done
)");
    EXPECT_STREQ(kv_str_data(p->source), "hello.kvs");
    EXPECT_EQ(p->lineDefined, 0);
    // The twelve instructions include the MOVE after CLOSURE, which takes a code slot like any
    // other. Mnemonics are matched without regard to case, as load_const and Load_Const show.
    ASSERT_EQ(p->sizecode, 12);
    ASSERT_EQ(p->sizelineinfo, 12);
    EXPECT_EQ(p->lineinfo[0], 3);
    EXPECT_EQ(p->lineinfo[2], 4);
    EXPECT_EQ(p->maxstacksize, 4); // highest register used + 1
    // Constants pooled: "hello", "debugprint", 1, -3.5, 16, nil, 10.
    ASSERT_EQ(p->sizek, 7);
    EXPECT_EQ(p->k[2].tt, KV_TNUMBER);
    EXPECT_EQ(p->k[2].value.n, 1);
    EXPECT_EQ(p->k[3].value.n, -3.5);
    EXPECT_EQ(p->k[4].value.n, 16);
    EXPECT_EQ(p->k[5].tt, KV_TNIL);
    // The number 1 is the third constant met, so its index is 2. Adding KV_RK_BASE marks the
    // operand as a constant, where a plain 2 would mean register r2.
    EXPECT_EQ(p->code[2], kv_create_abc(OP_ADD, 2, 0, KV_RK_BASE + 2));
    // The jump stands at 8 and @done at 9, the very next instruction, so the offset is 0.
    EXPECT_EQ(p->code[8], kv_create_jmp(0, 0));
    EXPECT_EQ(p->code[9], kv_create_abx(OP_CLOSURE, 3, 0));

    ASSERT_EQ(p->sizep, 1);
    kvProto* f = p->p[0];
    EXPECT_EQ(f->source, p->source); // inherited
    EXPECT_EQ(f->lineDefined, 4);    // the enclosing function's line at .function
    EXPECT_EQ(f->numparams, 1);
    EXPECT_EQ(f->is_vararg, 1);
    // .registers wins over the count worked out from the code, which would be 2 here since r1 is
    // the highest register used.
    EXPECT_EQ(f->maxstacksize, 8);
    EXPECT_EQ(f->nups, 1);
    ASSERT_EQ(f->sizeupvalues, 1);
    EXPECT_STREQ(kv_str_data(f->upvalues[0]), "count");
    ASSERT_EQ(f->sizelocvars, 1);
    EXPECT_STREQ(kv_str_data(f->locvars[0].varname), "i");
    // A label takes the index of the instruction after it: @start is 0 and @end is 1, so "i" lives
    // from GET_UPVALUE up to the RETURN.
    EXPECT_EQ(f->locvars[0].startpc, 0);
    EXPECT_EQ(f->locvars[0].endpc, 1);
    EXPECT_EQ(f->sizelineinfo, 0); // no .line in the nested function

    std::vector<kvAsmLabel> labels;
    std::string error;
    ASSERT_EQ(kvasm_assemble(L, ".function\n@x:\nRETURN r0 1\n@y:\n.end\n.label \"MyLabel\" @y\n",
                             &error, kvAsmOptions(), &labels),
              0)
        << error;
    ASSERT_EQ(labels.size(), 1u);
    // Label names come back in lower case. @y stands after the only instruction, so its pc is 1,
    // equal to the code size: a label may mark the end of the code.
    EXPECT_EQ(labels[0].name, "mylabel");
    EXPECT_EQ(labels[0].pc, 1);
}

TEST_F(KvasmTest, LoopOffsetsCountFromTheNextInstruction) {
    kvProto* p = assemble(R"(.function main
  ITER_PREP r0 @step
@body:
  MOVE r5 r3
@step:
  ITER_STEP r0 1
  JMP @body
  FOR_STEP r0 @body
  RETURN r0 1
.end
)");
    // The instructions are numbered 0 ITER_PREP, 1 MOVE, 2 ITER_STEP, 3 JMP, 4 FOR_STEP, 5 RETURN.
    // An offset is the target minus the instruction's own index minus 1: ITER_PREP to @step gives
    // 2 - 0 - 1 = 1, JMP to @body gives 1 - 3 - 1 = -3, and FOR_STEP to @body gives 1 - 4 - 1 =
    // -4.
    EXPECT_EQ(p->code[0], kv_create_asbx(OP_ITER_PREP, 0, 1));
    EXPECT_EQ(p->code[2], kv_create_abc(OP_ITER_STEP, 0, 0, 1));
    EXPECT_EQ(p->code[3], kv_create_jmp(-3, 0));
    EXPECT_EQ(p->code[4], kv_create_asbx(OP_FOR_STEP, 0, -4));
    EXPECT_EQ(p->maxstacksize, 7); // ITER_STEP r0 1 uses up to r6
}

TEST_F(KvasmTest, RefusesMalformedInputWithItsLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Instruction errors repeat the instruction's text; errors about a whole function give only
    // the line. Something missing is reported where it was noticed: a missing RETURN at the .end
    // line, a missing .end on the line after the text. Operands that imply further registers count
    // too: CALL r0 3 1 covers r0 to r2, so it is refused when .registers is 2.
    const Case cases[] = {
        {".function\n  FROB r0\n  RETURN r0 1\n.end\n", "line 2: unknown mnemonic 'FROB'"},
        {".function\n.registers 2\n  MOVE r0 r1\n  MOVE r2 r0\n  RETURN r0 1\n.end\n",
         "line 4: MOVE r2 r0: register r2 >= register count 2"},
        {".function\n.registers 2\n  CALL r0 3 1\n  RETURN r0 1\n.end\n",
         "line 3: CALL r0 3 1: register r2 >= register count 2"},
        {".function\n  LOAD_CONST r0 1\n  LOAD_CONST r0 k1\n  RETURN r0 1\n.end\n",
         "line 3: LOAD_CONST r0 k1: constant index 1 out of reach"},
        {".function\n  EQ 1 r0 r0\n  MOVE r0 r0\n  RETURN r0 1\n.end\n",
         "line 2: EQ 1 r0 r0: a test must be followed by JMP"},
        {".function\n  TEST r0 r0 1\n.end\n",
         "line 2: TEST r0 r0 1: a test must be followed by JMP"},
        {".function\n  MOVE r0 r0\n.end\n", "line 3: missing final RETURN"},
        {".function\n  JMP @nowhere\n  RETURN r0 1\n.end\n",
         "line 2: JMP @nowhere: undefined label @nowhere"},
        {".function\n.local \"x\" @a @b\n@a:\n  RETURN r0 1\n.end\n", "line 2: undefined label @b"},
        {".function\n  RETURN r0 1\n.end\n.label \"x\" @none\n", "line 4: undefined label @none"},
        {".function\n.registers 251\n  RETURN r0 1\n.end\n",
         "line 1: register count 251 above 250"},
        {".function\n  LOAD_CONST r0 \"abc\n.end\n", "line 2: unterminated string"},
        {".function\n  MOVE r0\n  RETURN r0 1\n.end\n", "line 2: MOVE r0: takes 2 operands"},
        {".function\n  MOVE r0 5\n  RETURN r0 1\n.end\n",
         "line 2: MOVE r0 5: register expected, got '5'"},
        {".function\n  CLOSURE r0 inner\n  RETURN r0 1\n.end\n",
         "line 2: CLOSURE r0 inner: no nested function 'inner'"},
        {".function\n  CLOSURE r0 f\n  RETURN r0 1\n.function f\n.upvalue \"u\"\n  RETURN r0 "
         "1\n.end\n.end\n",
         "line 2: CLOSURE r0 f: CLOSURE needs 1 MOVE/GET_UPVALUE pseudo-instructions after it"},
        {".function\n  RETURN r0 1\n", "line 3: missing .end of function ''"},
        {"  RETURN r0 1\n", "line 1: instruction or directive outside a function"},
        {".function\n@a:\n@a:\n  RETURN r0 1\n.end\n", "line 3: label @a defined twice"},
        // Refusals of the engine's verifier name its rule.
        {".function\n  GET_GLOBAL r0 5\n  RETURN r0 1\n.end\n",
         "line 2: GET_GLOBAL r0 5: a global's name is not a string constant (the engine's "
         "bytecode check)"},
        {".function\n.registers 3\n  CONCAT r0 r2 r1\n  RETURN r0 1\n.end\n",
         "line 3: CONCAT r0 r2 r1: CONCAT needs a register range B < C (the engine's bytecode "
         "check)"},
        {".function\n  GET_FIELD r0 r0 \"x\"\n  LOAD_FLAG r0 1 1\n  RETURN r0 1\n.end\n",
         "line 3: LOAD_FLAG r0 1 1: LOAD_FLAG skips past the end of the code (the engine's "
         "bytecode check)"},
    };
    // The whole message is compared, so any change of wording in the assembler or in the engine's
    // verifier has to be repeated in the table.
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(KvasmTest, RawSkipsTheChecks) {
    // Four things that are refused without raw pass here together: 251 registers, a test not
    // followed by JMP, constant k7 of an empty pool, and no final RETURN.
    kvProto* p =
        assemble(".function\n.registers 251\n  EQ 1 r0 k7\n  MOVE r0 r0\n.end\n", /*raw=*/true);
    EXPECT_EQ(p->maxstacksize, 251);
    EXPECT_EQ(p->sizecode, 2);
    EXPECT_EQ(p->sizek, 0);
    // Errors that cannot be encoded stay errors in raw mode.
    EXPECT_EQ(error_of(".function\n  JMP @x\n.end\n", true), "line 2: JMP @x: undefined label @x");
}

// Equal constants share one slot, different ones (0 and -0 too) do not,
// and a function of 60 000 constants keeps each in its order.
TEST_F(KvasmTest, ConstantsArePooledByKindAndBytes) {
    kvProto* p = assemble(".function\n  LOAD_CONST r0 \"a\"\n  LOAD_CONST r0 1\n  LOAD_CONST r0 "
                          "\"a\"\n  LOAD_CONST r0 0\n  LOAD_CONST r0 -0.0\n  LOAD_CONST r0 1.0\n"
                          "  LOAD_CONST r0 nil\n  LOAD_CONST r0 \"1\"\n  RETURN r0 1\n.end\n");
    // The pool fills in the order "a", 1, 0, -0.0, nil, "1". The second "a" goes back to slot 0
    // and 1.0 to slot 1, while -0.0 gets slot 3 of its own and the text "1" stays apart from the
    // number 1. That makes six slots for eight loads.
    ASSERT_EQ(p->sizek, 6);
    EXPECT_EQ(kv_get_bx(p->code[2]), 0);
    EXPECT_EQ(kv_get_bx(p->code[5]), 1);
    EXPECT_EQ(kv_get_bx(p->code[4]), 3);
    std::string text = ".function\n";
    for (int i = 0; i < 60000; i++)
        text += "  LOAD_CONST r0 \"c" + std::to_string(i) + "\"\n";
    p = assemble(text + "  LOAD_CONST r0 \"c59999\"\n  RETURN r0 1\n.end\n");
    ASSERT_EQ(p->sizek, 60000);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(&p->k[12345])), "c12345");
    // The extra load at index 60000 repeats the last constant, so it must find slot 59999 and add
    // no new one.
    EXPECT_EQ(kv_get_bx(p->code[60000]), 59999);
}

TEST_F(KvasmTest, NestingBeyondTheEnginesLimitIsNamed) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; i++)
            text += ".function f" + std::to_string(i) + "\n";
        for (int i = 0; i < depth; i++)
            text += "  RETURN r0 1\n.end\n";
        return text;
    };
    assemble(nested(200));
    EXPECT_EQ(error_of(nested(201)), "line 201: more than 200 nested functions");
}

// A call may overwrite every register from its own upward: a register above
// its results that is read after it, before it is written, is warned of
// (once per call), and assembly still succeeds.
TEST_F(KvasmTest, WarnsOfRegistersReadAfterACallThatMayHaveOverwrittenThem) {
    struct Case {
        const char* body;
        const char* warning; // "" for none
    };
    const Case cases[] = {
        {"  GET_GLOBAL r1 \"f\"\n  CALL r1 1 2\n  MOVE r0 r2\n",
         "line 5: MOVE r0 r2: r2 is read after the call of line 4 (CALL r1 1 2) before it is "
         "written: a call may overwrite every register from its own (r1) upward, so keep values "
         "that must survive below it"},
        // The result itself, registers below the call and registers written first are fine.
        {"  GET_GLOBAL r1 \"f\"\n  CALL r1 1 2\n  MOVE r0 r1\n", ""},
        {"  LOAD_CONST r0 1\n  GET_GLOBAL r1 \"f\"\n  CALL r1 1 1\n  ADD r0 r0 1\n", ""},
        {"  GET_GLOBAL r1 \"f\"\n  CALL r1 1 1\n  LOAD_CONST r2 5\n  MOVE r0 r2\n", ""},
        // A label starts a new run: a jump may arrive there with other values.
        {"  GET_GLOBAL r1 \"f\"\n  CALL r1 1 1\n@next:\n  MOVE r0 r2\n", ""},
        // A return of values above the call, and an argument of the next call.
        {"  GET_GLOBAL r1 \"f\"\n  CALL r1 1 2\n  RETURN r1 3 0\n",
         "line 5: RETURN r1 3 0: r2 is read after the call of line 4"},
        {"  GET_GLOBAL r0 \"f\"\n  CALL r0 1 2\n  GET_GLOBAL r0 \"g\"\n  CALL r0 3 1\n",
         "line 6: CALL r0 3 1: r1 is read after the call of line 4"},
    };
    for (const Case& c : cases) {
        const std::string text =
            std::string(".function\n.registers 4\n") + c.body + "  RETURN r0 1\n.end\n";
        std::vector<std::string> warnings;
        kvAsmOptions options;
        options.warnings = &warnings;
        std::string error;
        ASSERT_EQ(kvasm_load(L, text, &error, options), 0) << error;
        // Each case leaves a closure on the stack; clearing it keeps them from piling up over the
        // table.
        vm_set_top(L, 0);
        if (!*c.warning) {
            EXPECT_TRUE(warnings.empty()) << c.body << (warnings.empty() ? "" : warnings[0]);
            continue;
        }
        // Exactly one warning is allowed. In the last case both r1 and r2 are stale arguments of
        // the second call, yet only r1 is named, because a call is warned of once.
        ASSERT_EQ(warnings.size(), 1u) << c.body;
        // Only as many characters as the table entry has are compared, so the shorter entries can
        // leave out the advice at the end of the message.
        EXPECT_EQ(warnings[0].substr(0, std::strlen(c.warning)), c.warning) << warnings[0];
    }
}

// A main function that declares upvalues gets closed cells holding nil, as a
// loaded chunk does: its upvalue instructions stay inside the closure.
TEST_F(KvasmTest, MainFunctionUpvaluesGetNilCells) {
    assemble(".function\n.upvalue \"a\"\n.upvalue \"b\"\n  GET_UPVALUE r0 1\n  LOAD_CONST r1 "
             "7\n  SET_UPVALUE r1 0\n  GET_UPVALUE r1 0\n  RETURN r0 3 0\n.end\n");
    auto* c = static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1));
    ASSERT_EQ(c->nupvalues, 2);
    vm_gc_collect(L); // the cells are ordinary collectable objects
    // The code reads "b" into r0, stores 7 in "a" and reads it back into r1, then returns both. At
    // -2 the untouched cell must still be nil, and at -1 the 7 shows that a write reaches its own
    // cell and not its neighbour's.
    ASSERT_EQ(vm_pcall(L, 0, 2, 0), 0);
    EXPECT_EQ(vm_type(L, -2), KV_TNIL);
    EXPECT_EQ(vm_to_number(L, -1), 7);
}

TEST_F(KvasmTest, ClosureSurvivesACollection) {
    kvProto* p = assemble(".function\n  GET_GLOBAL r0 \"some name\"\n  RETURN r0 1\n.function a\n"
                          "  LOAD_CONST r0 \"inner text\"\n  RETURN r0 1\n.end\n.end\n");
    // The closure on the stack is all that keeps the prototype alive. The strings checked below
    // are reached from it through the main function and through the nested one, so a constant
    // table that the collector misses would show up here.
    vm_gc_collect(L);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(&p->k[0])), "some name");
    EXPECT_STREQ(kv_str_data(kv_tsvalue(&p->p[0]->k[0])), "inner text");
}

} // namespace
