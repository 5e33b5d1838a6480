// The instruction set: 43 opcodes in 32-bit words.
//
//   bits 0-5 OP, 6-14 C, 15-23 B, 24-31 A; 6-23 Bx (sBx = Bx - 131071);
//   OP_JMP: bits 6-29 J (offset J - 8388607), bits 30-31 the jump kind (2 = Gosub).
#pragma once

#include <cstdint>

enum kvOpCode : int {
    OP_MOVE, OP_LOAD_CONST, OP_LOAD_FLAG, OP_LOAD_NIL, OP_GET_UPVALUE, OP_GET_GLOBAL,
    OP_GET_FIELD, OP_SET_GLOBAL, OP_SET_UPVALUE, OP_SET_FIELD, OP_NEW_TABLE,
    OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_DIVINT, OP_MOD, OP_LSH, OP_RSH, OP_OR, OP_AND, OP_XOR,
    OP_POW, OP_NEG, OP_NOT, OP_BNOT, OP_CONCAT, OP_JMP, OP_EQ, OP_LT, OP_LE, OP_TEST,
    OP_CALL, OP_TAILCALL, OP_RETURN, OP_FOR_STEP, OP_ITER_STEP, OP_ITER_PREP,
    OP_SET_LIST, OP_SET_LIST_TOP, OP_CLOSE_UPVALUES, OP_CLOSURE, OP_METHOD,
    KV_NUM_OPCODES
};
static_assert(KV_NUM_OPCODES == 43, "43 opcodes");

// Mode byte: bits 0-1 format, then the operand properties.
enum : uint8_t {
    KV_FMT_ABC = 0, KV_FMT_ABX = 1, KV_FMT_ASBX = 2, KV_FMT_J = 3,
    KV_MODE_BREG = 1 << 2,   // B is a register
    KV_MODE_BRK = 1 << 3,    // B is an RK operand
    KV_MODE_CRK = 1 << 4,    // C is an RK operand
    KV_MODE_SETA = 1 << 5,   // writes R(A)
    KV_MODE_KBX = 1 << 6,    // Bx indexes the constant table
    KV_MODE_TEST = 1 << 7,   // a test: the next instruction is an OP_JMP
};

extern const uint8_t vm_opmodes[KV_NUM_OPCODES];
// Mnemonics without the OP_ prefix ("MOVE", "LOAD_CONST", ...).
extern const char* const vm_opnames[KV_NUM_OPCODES];

constexpr int KV_SIZE_OP = 6, KV_SIZE_A = 8, KV_SIZE_B = 9, KV_SIZE_C = 9, KV_SIZE_BX = 18;
constexpr int KV_POS_C = 6, KV_POS_B = 15, KV_POS_A = 24, KV_POS_BX = 6;
constexpr int KV_MAXARG_BX = (1 << KV_SIZE_BX) - 1;
constexpr int KV_MAXARG_SBX = KV_MAXARG_BX >> 1;  // 131071
constexpr int KV_JBIAS = 8388607;                 // J field bias
constexpr int KV_MAXARG_J = (1 << 24) - 1;
constexpr int KV_RK_BASE = 250;                   // RK(x) >= 250 names constant x - 250
constexpr int KV_JMP_GOSUB = 2;

inline int kv_get_op(uint32_t i) { return int(i & 0x3F); }
inline int kv_get_a(uint32_t i) { return int(i >> KV_POS_A); }
inline int kv_get_b(uint32_t i) { return int((i >> KV_POS_B) & 0x1FF); }
inline int kv_get_c(uint32_t i) { return int((i >> KV_POS_C) & 0x1FF); }
inline int kv_get_bx(uint32_t i) { return int((i >> KV_POS_BX) & 0x3FFFF); }
inline int kv_get_sbx(uint32_t i) { return kv_get_bx(i) - KV_MAXARG_SBX; }
inline int kv_get_j(uint32_t i) { return int((i >> 6) & 0xFFFFFF) - KV_JBIAS; }
inline int kv_get_jkind(uint32_t i) { return int(i >> 30); }

inline uint32_t kv_create_abc(int op, int a, int b, int c) {
    return uint32_t(op) | (uint32_t(a) << KV_POS_A) | (uint32_t(b) << KV_POS_B) | (uint32_t(c) << KV_POS_C);
}
inline uint32_t kv_create_abx(int op, int a, int bx) {
    return uint32_t(op) | (uint32_t(a) << KV_POS_A) | (uint32_t(bx) << KV_POS_BX);
}
inline uint32_t kv_create_asbx(int op, int a, int sbx) { return kv_create_abx(op, a, sbx + KV_MAXARG_SBX); }
inline uint32_t kv_create_jmp(int offset, int kind) {
    return uint32_t(OP_JMP) | (uint32_t(offset + KV_JBIAS) << 6) | (uint32_t(kind) << 30);
}
