// Golden instruction encodings.
#include "engine/opcodes.h"

#include <gtest/gtest.h>

// Fixed words pin the bit layout itself, which a round trip cannot: in the LOAD_CONST word,
// register 1 appears in the top byte.
TEST(InstructionEncoding, GoldenWords) {
    struct Case {
        uint32_t word, expected;
    } cases[] = {
        {kv_create_jmp(-1, 0), 0x1FFFFF9Bu},
        {kv_create_jmp(0, KV_JMP_GOSUB), 0x9FFFFFDBu},
        {kv_create_abx(OP_LOAD_CONST, 1, 0), 0x01000001u},
        {kv_create_abc(OP_ADD, 0, 250, 251), 0x007D3ECBu},
    };
    for (const Case& c : cases) EXPECT_EQ(c.word, c.expected);
}

// Uses boundary values: 511 fills nine bits, and -8388607 is the lowest offset, stored as 0 after
// the bias is added.
TEST(InstructionEncoding, FieldsRoundTrip) {
    uint32_t i = kv_create_abc(OP_CALL, 7, 300, 511);
    EXPECT_EQ(kv_get_op(i), OP_CALL);
    EXPECT_EQ(kv_get_a(i), 7);
    EXPECT_EQ(kv_get_b(i), 300);
    EXPECT_EQ(kv_get_c(i), 511);
    EXPECT_EQ(kv_get_sbx(kv_create_asbx(OP_FOR_STEP, 0, -5)), -5);
    uint32_t j = kv_create_jmp(-8388607, 3);
    EXPECT_EQ(kv_get_j(j), -8388607);
    EXPECT_EQ(kv_get_jkind(j), 3);
}
