// kvasm: the bytecode assembler. Turns the text form of script functions into
// the engine's own prototype records, checks them with the rules the
// interpreter needs, and writes chunks and applets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kvState;

struct kvAsmOptions {
    bool raw = false; // skip the checks (for tests of the verifier and the interpreter)
    // When given, receives the warnings ("line N: instruction: text"):
    // registers read after a call that may have overwritten them.
    std::vector<std::string>* warnings = nullptr;
};

// One entry of the applet label table: a lower-cased name and the index of
// an instruction of the main function.
struct kvAsmLabel {
    std::string name;
    int32_t pc;
};

// Assembles text and pushes the main function as a script closure (with the
// state's globals table) on L's stack. Returns 0, or 1 with *error set to
// "line N: message" (nothing pushed).
int kvasm_load(kvState* L, const std::string& text, std::string* error,
               const kvAsmOptions& options = kvAsmOptions());

// As kvasm_load, and also hands back the .label table (for the applet writer).
int kvasm_assemble(kvState* L, const std::string& text, std::string* error,
                   const kvAsmOptions& options, std::vector<kvAsmLabel>* labels);

// Rewrites a whole chunk (as vm_dump writes it) in the other byte order and
// flips its order byte. Returns 0, or 1 when the bytes are no complete chunk.
int kvasm_chunk_swap_order(std::vector<uint8_t>* chunk);
