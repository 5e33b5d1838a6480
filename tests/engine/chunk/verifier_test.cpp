// The bytecode verifier: prototypes it must reject, assembled without the
// assembler's own checks, and the register tracking used for names.
#include "chunk_fixture.h"

#include "engine/opcodes.h"

#include <cstring>

namespace {

// Each body becomes a whole function that must make vm_check_code return 0. The row's first text
// is printed on failure, so it alone identifies the broken rule.
TEST_F(ChunkTest, VerifierRejects) {
    struct Case {
        const char* what;
        const char* body; // between .function and .end
    };
    // The bad operands mostly sit just one step past a limit. JMP 1 at instruction 0 lands on 2,
    // where the code has only 0 and 1; JMP -2 lands on -1. CALL r0 3 1 needs r0 to r2 in a frame
    // of two registers. ITER_STEP r0 1 reaches 0 + 1 + 5 = r6, but six registers end at r5. A new
    // row should break one rule only, or it can pass for the wrong reason.
    const Case cases[] = {
        {"last instruction not RETURN", "  MOVE r0 r0\n"},
        {"no code", ""},
        {"251 registers", ".registers 251\n  RETURN r0 1\n"},
        {"jump past the end", "  JMP 1\n  RETURN r0 1\n"},
        {"jump before the start", "  JMP -2\n  RETURN r0 1\n"},
        {"test without JMP", "  EQ 0 r0 r0\n  MOVE r0 r0\n  RETURN r0 1\n"},
        {"test just before the end", "  LT 0 r0 r0\n  RETURN r0 1\n"},
        {"GET_GLOBAL of a number", "  GET_GLOBAL r0 5\n  RETURN r0 1\n"},
        {"SET_GLOBAL of nil", "  SET_GLOBAL r0 nil\n  RETURN r0 1\n"},
        {"CONCAT with B = C", ".registers 3\n  CONCAT r0 r1 r1\n  RETURN r0 1\n"},
        {"CONCAT with B > C", ".registers 3\n  CONCAT r0 r2 r1\n  RETURN r0 1\n"},
        {"CLOSURE with the wrong pseudo-instructions",
         "  CLOSURE r0 f\n  LOAD_NIL r0 r0\n  RETURN r0 1\n.function f\n.upvalue \"u\"\n  RETURN "
         "r0 1\n.end\n"},
        {"CLOSURE of a missing prototype", "  CLOSURE r0 3\n  RETURN r0 1\n"},
        {"register A out of the frame", ".registers 2\n  MOVE r2 r0\n  RETURN r0 1\n"},
        {"constant out of reach", "  LOAD_CONST r0 k0\n  RETURN r0 1\n"},
        {"RK constant out of reach", "  ADD r0 r0 k3\n  RETURN r0 1\n"},
        {"upvalue out of reach", "  GET_UPVALUE r0 0\n  RETURN r0 1\n"},
        {"open call not followed by an open use", "  CALL r0 1 0\n  MOVE r0 r0\n  RETURN r0 1\n"},
        {"call arguments outside the frame", ".registers 2\n  CALL r0 3 1\n  RETURN r0 1\n"},
        {"RETURN 0 outside the frame", ".registers 2\n  RETURN r1 3 0\n"},
        {"RETURN with C = 2 outside the frame", ".registers 2\n  RETURN r1 3 2\n"},
        {"parameters above the registers", ".params 2\n.vararg\n.registers 2\n  RETURN r0 1\n"},
        {"METHOD with a number constant", ".registers 3\n  METHOD r0 r1 5\n  RETURN r0 1\n"},
        {"METHOD A + 1 outside the frame", ".registers 2\n  METHOD r1 r0 \"m\"\n  RETURN r0 1\n"},
        {"SET_LIST outside the frame", ".registers 3\n  SET_LIST r0 2\n  RETURN r0 1\n"},
        {"FOR_STEP A + 2 outside the frame", ".registers 2\n  FOR_STEP r0 0\n  RETURN r0 1\n"},
        {"FOR_STEP target outside the code", ".registers 3\n  FOR_STEP r0 5\n  RETURN r0 1\n"},
        {"ITER_PREP A + 1 outside the frame", ".registers 1\n  ITER_PREP r0 0\n  RETURN r0 1\n"},
        {"ITER_PREP target outside the code", ".registers 2\n  ITER_PREP r0 -3\n  RETURN r0 1\n"},
        {"ITER_STEP A + C + 5 outside the frame",
         ".registers 6\n@l:\n  ITER_STEP r0 1\n  JMP @l\n  RETURN r0 1\n"},
        {"LOAD_FLAG skipping past the end", "  LOAD_FLAG r0 1 1\n  RETURN r0 1\n"},
    };
    for (const Case& c : cases) {
        // The raw flag leaves the faulty code for the verifier to find, and an empty body yields a
        // function with no instructions.
        kvProto* p = assemble(std::string(".function\n") + c.body + ".end\n", /*raw=*/true);
        EXPECT_EQ(vm_check_code(p), 0) << c.what;
    }
}

TEST_F(ChunkTest, VerifierAcceptsSoundCode) {
    // The 15 instructions meet the pairing rules that the rejected cases break: LT and ITER_STEP
    // are each followed by a JMP, and the open CALL by SET_LIST_TOP, which uses its results. The
    // first LOAD_FLAG skips from 1 to 3, still inside the code.
    kvProto* p = assemble(R"(.function
.registers 8
  NEW_TABLE r0 0 0
  LOAD_FLAG r1 1 1
  LOAD_FLAG r1 0 0
  LT 1 r1 r2
  JMP @end
  ITER_PREP r0 @step
@body:
  MOVE r7 r3
@step:
  ITER_STEP r0 1
  JMP @body
  FOR_STEP r0 @end
  CALL r0 1 0
  SET_LIST_TOP r0 0
  METHOD r0 r1 "m"
  CONCAT r0 r1 r2
@end:
  RETURN r0 3 0
.end
)");
    EXPECT_NE(vm_check_code(p), 0);
    // Line info as long as the code is fine; another length is not.
    int32_t* li = vm_new_vector<int32_t>(L, size_t(p->sizecode + 1));
    // The old array is freed with the old count, so sizelineinfo may change only afterwards.
    vm_free_vector(L, p->lineinfo, size_t(p->sizelineinfo));
    p->lineinfo = li;
    p->sizelineinfo = p->sizecode + 1;
    // Valid line numbers fill the array, leaving the length, 16 entries for 15 instructions, as
    // the only thing wrong.
    for (int i = 0; i < p->sizelineinfo; i++)
        li[i] = 1;
    EXPECT_EQ(vm_check_code(p), 0);
    p->lineinfo = vm_new_vector<int32_t>(L, size_t(p->sizecode));
    // li still points to the long array, and sizelineinfo still holds its length until the next
    // line.
    vm_free_vector(L, li, size_t(p->sizelineinfo));
    p->sizelineinfo = p->sizecode;
    for (int i = 0; i < p->sizelineinfo; i++)
        p->lineinfo[i] = 1;
    // Acceptance returns with the right length, which shows that the length alone caused the
    // rejection.
    EXPECT_NE(vm_check_code(p), 0);
}

// The arguments are a prototype, an instruction index and a register; the result is the
// instruction word that last wrote the register before that index.
TEST_F(ChunkTest, SymbolicExecutionFindsTheLastWriter) {
    kvProto* p = assemble(R"(.function
  GET_GLOBAL r0 "print"
  LOAD_CONST r1 1
  MOVE r2 r0
  LOAD_NIL r3 r4
  METHOD r5 r1 "name"
  CALL r0 2 1
  RETURN r0 1
.end
)");
    EXPECT_EQ(vm_symbolic_exec(p, 5, 0), p->code[0]);
    EXPECT_EQ(vm_symbolic_exec(p, 5, 2), p->code[2]);
    // LOAD_NIL r3 r4 fills a range, so it counts as the writer of r4 although its first operand is
    // r3.
    EXPECT_EQ(vm_symbolic_exec(p, 5, 4), p->code[3]);
    EXPECT_EQ(vm_symbolic_exec(p, 5, 6), p->code[4]); // METHOD writes A + 1
    EXPECT_EQ(vm_symbolic_exec(p, 6, 1), p->code[5]); // the call writes from A up
    // The MOVE at index 2 does write r2, but the search stops before the index asked about. A
    // final RETURN as the result therefore means that no writer was found.
    EXPECT_EQ(vm_symbolic_exec(p, 2, 2), p->code[6]); // nothing before: the final RETURN
}

} // namespace
