// kvdemo: assembles a small program, writes it as a chunk, loads the chunk
// back and runs it. The program prints what it computes through a native
// "print" command that the demo registers.
#include "engine/vm_internal.h"
#include "runtime/dos/dos.h"
#include "tools/kvasm/kvasm.h"
#include "tools/tool_main.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// FOR_STEP r1 works on r1 as index, r2 as limit and r3 as step. Each loop is entered at its step,
// so the index goes from 0 to 1 before the first pass, and the sum ends at 5050. The factorial
// loop sets no r3 of its own and relies on the 1 left by the first loop. It survives the print
// call because calls are placed at r4 and above.
const char* const kProgram = R"(; sums, a factorial, a nested function and a concatenation
.function main
.source "=kvdemo"
.line 1
  LOAD_CONST r0 0            ; sum
  LOAD_CONST r1 0            ; loop index, one step before the start
  LOAD_CONST r2 100          ; limit
  LOAD_CONST r3 1            ; step
  JMP @sum_step
@sum_body:
  ADD r0 r0 r1
@sum_step:
  FOR_STEP r1 @sum_body
  GET_GLOBAL r4 "print"
  LOAD_CONST r5 "sum of 1..100 = "
  MOVE r6 r0
  CALL r4 3 1
.line 2
  LOAD_CONST r0 1            ; product
  LOAD_CONST r1 0
  LOAD_CONST r2 10
  JMP @fact_step
@fact_body:
  MUL r0 r0 r1
@fact_step:
  FOR_STEP r1 @fact_body
  GET_GLOBAL r4 "print"
  LOAD_CONST r5 "10! = "
  MOVE r6 r0
  CALL r4 3 1
.line 3
  CLOSURE r7 square
  LOAD_CONST r8 12
  CALL r7 2 2
  GET_GLOBAL r4 "print"
  LOAD_CONST r5 "square(12) = "
  MOVE r6 r7
  CALL r4 3 1
.line 4
  LOAD_CONST r4 "Kovalanth"
  LOAD_CONST r5 " "
  LOAD_CONST r6 "engine"
  CONCAT r8 r4 r6
  GET_GLOBAL r7 "print"
  CALL r7 2 1
  RETURN r0 1 0
.function square
.params 1
  MUL r1 r0 r0
  RETURN r1 2 0
.end
.end
)";

// print(...): writes its arguments one after another and a newline.
int demo_print(kvState* L) {
    int n = vm_get_top(L);
    for (int i = 1; i <= n; i++) {
        // An argument that yields no text is printed as nil, since fputs must not get a null
        // pointer.
        const char* text = vm_to_string(L, i);
        fputs(text ? text : "nil", stdout);
    }
    fputc('\n', stdout);
    return 0;
}

// The null pair ends the table, as vm_register_library is given no count.
const kvCommandEntry kDemoCommands[] = {
    {"print", demo_print},
    {nullptr, nullptr},
};

// Appends each block to the vector passed as data, so the chunk builds up in the order it is
// written.
int collect(kvState*, const void* block, size_t size, void* data) {
    auto* bytes = static_cast<std::vector<char>*>(data);
    bytes->insert(bytes->end(), static_cast<const char*>(block),
                  static_cast<const char*>(block) + size);
    return 0;
}


} // namespace

static int run(int, char**) {
    kvState* L = vm_open();
    if (!L) {
        fprintf(stderr, "kvdemo: cannot open the engine\n");
        return 1;
    }
    // Commands are registered into the table on top: the globals.
    vm_push_copy(L, KV_GLOBALS_INDEX);
    vm_register_library(L, kDemoCommands);
    vm_set_top(L, 0);
    std::string error;
    // Stays 1 on each failing path; only a run without error clears it.
    int rc = 1;
    std::vector<char> chunk;
    if (kvasm_load(L, kProgram, &error) != 0) {
        fprintf(stderr, "kvdemo: %s\n", error.c_str());
    } else if (vm_dump(L, -1, collect, &chunk) != 0) {
        fprintf(stderr, "kvdemo: the chunk writer failed\n");
    } else {
        // Drops the assembled closure, so what runs below comes from the chunk bytes alone.
        vm_set_top(L, 0);
        // The block points into chunk's storage, which must stay unchanged while vm_load reads it.
        kvChunkBlock block{chunk.data(), chunk.size(), 0};
        int code = vm_load(L, dos_chunk_reader, &block, "=kvdemo");
        // Runs only after a successful load, and keeps the load's error code otherwise.
        if (code == 0) code = vm_pcall(L, 0, 0, 0);
        if (code != 0)
            fprintf(stderr, "kvdemo: error %d\n", code);
        else
            rc = 0;
    }
    vm_close(L);
    return rc;
}

int main(int argc, char** argv) {
    return kv_tool_main("kvdemo", run, argc, argv);
}
