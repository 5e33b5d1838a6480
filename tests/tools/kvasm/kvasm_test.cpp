// The assembler: encodings, the text form, and the checks it refuses input with.
#include "engine/opcodes.h"
#include "engine/vm_internal.h"
#include "tools/kvasm/kvasm.h"

#include <gtest/gtest.h>

namespace {

class KvasmTest : public ::testing::Test {
  protected:
    void SetUp() override { L = vm_open(); }
    void TearDown() override { vm_close(L); }

    // Assembles text; returns the main prototype (the pushed closure's).
    kvProto* assemble(const std::string& text, bool raw = false) {
        std::string error;
        kvAsmOptions options;
        options.raw = raw;
        int top = vm_get_top(L);
        EXPECT_EQ(kvasm_load(L, text, &error, options), 0) << error;
        EXPECT_EQ(vm_get_top(L), top + 1);
        const kvValue* v = L->top - 1;
        EXPECT_EQ(v->tt, KV_TFUNCTION);
        return static_cast<kvScriptClosure*>(kv_clvalue(v))->p;
    }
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
    EXPECT_EQ(p->code[0], 0x1FFFFF9Bu);
    EXPECT_EQ(p->code[1], 0x9FFFFFDBu);
    EXPECT_EQ(p->code[2], 0x01000001u);
    EXPECT_EQ(p->code[3], 0x007D3ECBu);
    EXPECT_EQ(p->code[4], 0x01000001u); // "a" pooled as constant 0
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
    EXPECT_EQ(p->code[2], kv_create_abc(OP_ADD, 2, 0, KV_RK_BASE + 2));
    EXPECT_EQ(p->code[8], kv_create_jmp(0, 0));
    EXPECT_EQ(p->code[9], kv_create_abx(OP_CLOSURE, 3, 0));

    ASSERT_EQ(p->sizep, 1);
    kvProto* f = p->p[0];
    EXPECT_EQ(f->source, p->source); // inherited
    EXPECT_EQ(f->lineDefined, 4);    // the enclosing function's line at .function
    EXPECT_EQ(f->numparams, 1);
    EXPECT_EQ(f->is_vararg, 1);
    EXPECT_EQ(f->maxstacksize, 8);
    EXPECT_EQ(f->nups, 1);
    ASSERT_EQ(f->sizeupvalues, 1);
    EXPECT_STREQ(kv_str_data(f->upvalues[0]), "count");
    ASSERT_EQ(f->sizelocvars, 1);
    EXPECT_STREQ(kv_str_data(f->locvars[0].varname), "i");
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
    const Case cases[] = {
        {".function\n  FROB r0\n  RETURN r0 1\n.end\n", "line 2: unknown mnemonic 'FROB'"},
        {".function\n.registers 2\n  MOVE r0 r1\n  MOVE r2 r0\n  RETURN r0 1\n.end\n",
         "line 4: register r2 >= register count 2"},
        {".function\n.registers 2\n  CALL r0 3 1\n  RETURN r0 1\n.end\n",
         "line 3: register r2 >= register count 2"},
        {".function\n  LOAD_CONST r0 1\n  LOAD_CONST r0 k1\n  RETURN r0 1\n.end\n",
         "line 3: constant index 1 out of reach"},
        {".function\n  EQ 1 r0 r0\n  MOVE r0 r0\n  RETURN r0 1\n.end\n",
         "line 2: EQ not followed by JMP"},
        {".function\n  TEST r0 r0 1\n.end\n", "line 2: TEST not followed by JMP"},
        {".function\n  MOVE r0 r0\n.end\n", "line 3: missing final RETURN"},
        {".function\n  JMP @nowhere\n  RETURN r0 1\n.end\n", "line 2: undefined label @nowhere"},
        {".function\n.local \"x\" @a @b\n@a:\n  RETURN r0 1\n.end\n", "line 2: undefined label @b"},
        {".function\n  RETURN r0 1\n.end\n.label \"x\" @none\n", "line 4: undefined label @none"},
        {".function\n.registers 251\n  RETURN r0 1\n.end\n",
         "line 1: register count 251 above 250"},
        {".function\n  LOAD_CONST r0 \"abc\n.end\n", "line 2: unterminated string"},
        {".function\n  MOVE r0\n  RETURN r0 1\n.end\n", "line 2: MOVE takes 2 operands"},
        {".function\n  MOVE r0 5\n  RETURN r0 1\n.end\n", "line 2: register expected, got '5'"},
        {".function\n  CLOSURE r0 inner\n  RETURN r0 1\n.end\n",
         "line 2: no nested function 'inner'"},
        {".function\n  CLOSURE r0 f\n  RETURN r0 1\n.function f\n.upvalue \"u\"\n  RETURN r0 "
         "1\n.end\n.end\n",
         "line 2: CLOSURE needs 1 MOVE/GET_UPVALUE pseudo-instructions after it"},
        {".function\n  RETURN r0 1\n", "line 3: missing .end of function ''"},
        {"  RETURN r0 1\n", "line 1: instruction or directive outside a function"},
        {".function\n@a:\n@a:\n  RETURN r0 1\n.end\n", "line 3: label @a defined twice"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(KvasmTest, RawSkipsTheChecks) {
    kvProto* p =
        assemble(".function\n.registers 251\n  EQ 1 r0 k7\n  MOVE r0 r0\n.end\n", /*raw=*/true);
    EXPECT_EQ(p->maxstacksize, 251);
    EXPECT_EQ(p->sizecode, 2);
    EXPECT_EQ(p->sizek, 0);
    // Errors that cannot be encoded stay errors in raw mode.
    EXPECT_EQ(error_of(".function\n  JMP @x\n.end\n", true), "line 2: undefined label @x");
}

// A main function that declares upvalues gets closed cells holding nil, as a
// loaded chunk does: its upvalue instructions stay inside the closure.
TEST_F(KvasmTest, MainFunctionUpvaluesGetNilCells) {
    assemble(".function\n.upvalue \"a\"\n.upvalue \"b\"\n  GET_UPVALUE r0 1\n  LOAD_CONST r1 "
             "7\n  SET_UPVALUE r1 0\n  GET_UPVALUE r1 0\n  RETURN r0 3 0\n.end\n");
    auto* c = static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1));
    ASSERT_EQ(c->nupvalues, 2);
    vm_gc_collect(L); // the cells are ordinary collectable objects
    ASSERT_EQ(vm_pcall(L, 0, 2, 0), 0);
    EXPECT_EQ(vm_type(L, -2), KV_TNIL);
    EXPECT_EQ(vm_to_number(L, -1), 7);
}

TEST_F(KvasmTest, ClosureSurvivesACollection) {
    kvProto* p = assemble(".function\n  GET_GLOBAL r0 \"some name\"\n  RETURN r0 1\n.function a\n"
                          "  LOAD_CONST r0 \"inner text\"\n  RETURN r0 1\n.end\n.end\n");
    vm_gc_collect(L);
    EXPECT_STREQ(kv_str_data(kv_tsvalue(&p->k[0])), "some name");
    EXPECT_STREQ(kv_str_data(kv_tsvalue(&p->p[0]->k[0])), "inner text");
}

} // namespace
