// Opcode names and mode bytes, shared by the interpreter, the verifier, the
// name finder of the debug information and the assembler.
#include "engine/opcodes.h"

const uint8_t vm_opmodes[KV_NUM_OPCODES] = {
    0x24, 0x61, 0x20, 0x24, 0x20, 0x61, 0x34, 0x41, 0x00, 0x18, 0x20,  // MOVE .. NEW_TABLE
    0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38,  // ADD .. XOR
    0x38, 0x24, 0x24, 0x24, 0x34, 0x03, 0x98, 0x98, 0x98, 0xa4,        // POW .. TEST
    0x00, 0x00, 0x00, 0x02, 0x80, 0x02,                                // CALL .. ITER_PREP
    0x01, 0x01, 0x00, 0x21, 0x34,                                      // SET_LIST .. METHOD
};

const char* const vm_opnames[KV_NUM_OPCODES] = {
    "MOVE", "LOAD_CONST", "LOAD_FLAG", "LOAD_NIL", "GET_UPVALUE", "GET_GLOBAL", "GET_FIELD",
    "SET_GLOBAL", "SET_UPVALUE", "SET_FIELD", "NEW_TABLE", "ADD", "SUB", "MUL", "DIV", "DIVINT",
    "MOD", "LSH", "RSH", "OR", "AND", "XOR", "POW", "NEG", "NOT", "BNOT", "CONCAT", "JMP", "EQ",
    "LT", "LE", "TEST", "CALL", "TAILCALL", "RETURN", "FOR_STEP", "ITER_STEP", "ITER_PREP",
    "SET_LIST", "SET_LIST_TOP", "CLOSE_UPVALUES", "CLOSURE", "METHOD",
};
