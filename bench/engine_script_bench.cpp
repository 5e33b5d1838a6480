// Scripts as the player runs them: assembled by kvasm, one compiled line per
// source line, with the player's own line hook (the event pump) installed,
// so that the hook's cost is in every figure ("_with_pump"). Beside them the
// numeric loop without a hook. Each script reads its size from the global
// "n" and returns one number or string, which is checked.
#include "engine/vm_internal.h"
#include "runtime/player.h"
#include "tools/kvasm/kvasm.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// sum = 0; For i = 1 To n: sum = sum + i; Next
const char* kLoop = R"(.function main
.registers 6
.line 1
  LOAD_CONST r0 0
.line 2
  LOAD_CONST r1 0
  GET_GLOBAL r2 "n"
  LOAD_CONST r3 1
  JMP @step
.line 3
@body:
  ADD r0 r0 r1
.line 2
@step:
  FOR_STEP r1 @body
  RETURN r0 2 0
.end
)";

// Function fib(n) If n < 2 Then Return(n) Return(fib(n - 1) + fib(n - 2))
const char* kCalls = R"(.function main
.registers 3
.line 1
  CLOSURE r0 fib
  SET_GLOBAL r0 "fib"
.line 5
  GET_GLOBAL r0 "fib"
  GET_GLOBAL r1 "n"
  CALL r0 2 2
  RETURN r0 2 0
.function fib
.params 1
.registers 4
.line 2
  LT 0 r0 2
  JMP @recurse
  RETURN r0 2 0
.line 3
@recurse:
  GET_GLOBAL r1 "fib"
  SUB r2 r0 1
  CALL r1 2 2
  GET_GLOBAL r2 "fib"
  SUB r3 r0 2
  CALL r2 2 2
  ADD r1 r1 r2
  RETURN r1 2 0
.end
.end
)";

// For i = 1 To n: line = i .. ": " .. i * i .. " " .. i % 97; Next
const char* kConcat = R"(.function main
.registers 11
.line 1
  LOAD_NIL r0 r0
.line 2
  LOAD_CONST r1 0
  GET_GLOBAL r2 "n"
  LOAD_CONST r3 1
  JMP @step
.line 3
@body:
  MOVE r5 r1
  LOAD_CONST r6 ": "
  MUL r7 r1 r1
  LOAD_CONST r8 " "
  MOD r9 r1 97
  CONCAT r0 r5 r9
.line 2
@step:
  FOR_STEP r1 @body
  RETURN r0 2 0
.end
)";

// A hundred bodies whose move and energy methods come through __index,
// over n rounds; returns the energy.
const char* kMethods = R"(.function main
.registers 16
.line 1
  NEW_TABLE r0 0 1
  CLOSURE r1 move
  SET_FIELD r0 "move" r1
  CLOSURE r1 energy
  SET_FIELD r0 "energy" r1
  NEW_TABLE r1 0 0
  SET_FIELD r1 "__index" r0
  NEW_TABLE r2 0 0
.line 2
  LOAD_CONST r3 0
  LOAD_CONST r4 100
  LOAD_CONST r5 1
  JMP @make_step
.line 3
@make:
  GET_GLOBAL r6 "setmetatable"
  NEW_TABLE r7 0 1
  SET_FIELD r7 "x" r3
  MOD r8 r3 10
  SET_FIELD r7 "v" r8
  MOVE r8 r1
  CALL r6 3 2
  SET_FIELD r2 r3 r6
.line 2
@make_step:
  FOR_STEP r3 @make
.line 4
  LOAD_CONST r3 0
.line 5
  LOAD_CONST r4 0
  GET_GLOBAL r5 "n"
  LOAD_CONST r6 1
  JMP @round_step
.line 6
@round:
  LOAD_CONST r7 0
  LOAD_CONST r8 100
  LOAD_CONST r9 1
  JMP @body_step
.line 7
@body:
  GET_FIELD r10 r2 r7
.line 8
  METHOD r11 r10 "move"
  LOAD_CONST r13 1
  CALL r11 3 1
.line 9
  METHOD r11 r10 "energy"
  CALL r11 2 2
  ADD r3 r3 r11
.line 6
@body_step:
  FOR_STEP r7 @body
.line 5
@round_step:
  FOR_STEP r4 @round
  RETURN r3 2 0
.function move
.params 2
.registers 4
.line 10
  GET_FIELD r2 r0 "x"
  GET_FIELD r3 r0 "v"
  MUL r3 r3 r1
  ADD r2 r2 r3
  SET_FIELD r0 "x" r2
  RETURN r0 1 0
.end
.function energy
.params 1
.registers 3
.line 11
  GET_FIELD r1 r0 "v"
  GET_FIELD r2 r0 "v"
  MUL r1 r1 r2
  DIV r1 r1 2
  RETURN r1 2 0
.end
.end
)";

// SetMetaTable(t, mt), as the system library's command gives it.
int set_meta_table(kvState* L) {
    vm_set_top(L, 2);
    vm_set_metatable(L, 1);
    return 1;
}

struct Script {
    kvState* L = vm_open();
    ~Script() { vm_close(L); }

    // Assembles text, sets "n" and the helpers; false on an assembler error.
    bool load(benchmark::State& state, const char* text, double n, bool hook) {
        vm_push_string(L, "n");
        vm_push_number(L, n);
        vm_set_table(L, KV_GLOBALS_INDEX);
        vm_push_string(L, "setmetatable");
        vm_push_native_closure(L, set_meta_table, 0);
        vm_set_table(L, KV_GLOBALS_INDEX);
        std::string error;
        if (kvasm_load(L, text, &error) != 0) {
            state.SkipWithError(error.c_str());
            return false;
        }
        if (hook) rt_install_line_hook(L);
        return true;
    }
    // Runs the main function below the top; its result stays on the top.
    bool run() {
        vm_push_copy(L, -1);
        if (vm_pcall(L, 0, 1, 0) != 0) return false;
        return true;
    }
    double number() {
        double v = vm_to_number(L, -1);
        vm_set_top(L, -2);
        return v;
    }
    std::string text() {
        std::string v = vm_to_string(L, -1) ? vm_to_string(L, -1) : "";
        vm_set_top(L, -2);
        return v;
    }
};

double fib(int n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

void loop(benchmark::State& state, bool hook) {
    Script s;
    const double n = double(state.range(0));
    if (!s.load(state, kLoop, n, hook)) return;
    for (auto _ : state) {
        if (!s.run() || s.number() != n * (n + 1) / 2) state.SkipWithError("wrong result");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoopWithPump(benchmark::State& state) {
    loop(state, true);
}
BENCHMARK(BM_LoopWithPump)->Name("engine/loop_with_pump")->Arg(100000);

void BM_LoopWithoutHook(benchmark::State& state) {
    loop(state, false);
}
BENCHMARK(BM_LoopWithoutHook)->Name("engine/loop_without_hook")->Arg(100000);

void BM_CallsWithPump(benchmark::State& state) {
    Script s;
    const int n = int(state.range(0));
    if (!s.load(state, kCalls, n, true)) return;
    for (auto _ : state) {
        if (!s.run() || s.number() != fib(n)) state.SkipWithError("wrong result");
    }
    // Calls of fib per run: 2 fib(n + 1) - 1.
    state.SetItemsProcessed(state.iterations() * int64_t(2 * fib(n + 1) - 1));
}
BENCHMARK(BM_CallsWithPump)->Name("engine/calls_with_pump")->Arg(20);

void BM_ConcatWithPump(benchmark::State& state) {
    Script s;
    const int64_t n = state.range(0);
    if (!s.load(state, kConcat, double(n), true)) return;
    const std::string last = std::to_string(n) + ": " + std::to_string(n * n) + " " +
                             std::to_string(n % 97);
    for (auto _ : state) {
        if (!s.run() || s.text() != last) state.SkipWithError("wrong result");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ConcatWithPump)->Name("engine/concat_with_pump")->Arg(10000);

void BM_IndexMethodsWithPump(benchmark::State& state) {
    Script s;
    const int64_t rounds = state.range(0);
    if (!s.load(state, kMethods, double(rounds), true)) return;
    // Each round adds v * v / 2 for v = i % 10 over i = 1 .. 100.
    const double expected = double(rounds) * 10 * 285 / 2;
    for (auto _ : state) {
        if (!s.run() || s.number() != expected) state.SkipWithError("wrong result");
    }
    // Two method calls per body and round.
    state.SetItemsProcessed(state.iterations() * rounds * 200);
}
BENCHMARK(BM_IndexMethodsWithPump)->Name("engine/index_methods_with_pump")->Arg(100);

} // namespace
