// The interpreter loop: a numeric for loop, table field access and script
// calls. The functions are built as instruction words here, so the benchmark
// program needs only the engine.
#include "engine/opcodes.h"
#include "engine/vm_internal.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Each benchmark owns a fresh state, closed when it returns, so no garbage or globals carry over
// from one to the next.
struct OpenState {
    kvState* L = vm_open();
    ~OpenState() { vm_close(L); }
};

// A constant of a built function: a number, or a string when text is set.
struct Constant {
    double number;
    const char* text;
};

// A function described as plain data, which build() copies into a kvProto. The CLOSURE instruction
// picks a nested plan by its index.
struct FunctionPlan {
    std::vector<uint32_t> code;
    std::vector<Constant> constants;
    int registers;
    int params;
    std::vector<FunctionPlan> nested;
};

// Copies the plan into p and recurses for the nested functions, which all share one source string.
// Code, constants and nested protos are separate arrays owned by the state, so the plan may be
// discarded afterwards.
void build(kvState* L, const FunctionPlan& plan, kvProto* p, kvString* source) {
    p->source = source;
    p->maxstacksize = static_cast<uint8_t>(plan.registers);
    p->numparams = static_cast<uint8_t>(plan.params);
    p->code = vm_new_vector<uint32_t>(L, plan.code.size());
    p->sizecode = static_cast<int32_t>(plan.code.size());
    for (size_t i = 0; i < plan.code.size(); i++)
        p->code[i] = plan.code[i];
    p->k = vm_new_vector<kvValue>(L, plan.constants.size());
    p->sizek = static_cast<int32_t>(plan.constants.size());
    for (size_t i = 0; i < plan.constants.size(); i++) {
        // A non-null text decides the kind; the number beside it is then ignored, as in {0, "x"}.
        if (plan.constants[i].text)
            kv_setstring(&p->k[i], vm_str_new(L, plan.constants[i].text));
        else
            kv_setnumber(&p->k[i], plan.constants[i].number);
    }
    p->p = vm_new_vector<kvProto*>(L, plan.nested.size());
    p->sizep = static_cast<int32_t>(plan.nested.size());
    for (size_t i = 0; i < plan.nested.size(); i++) {
        p->p[i] = vm_new_proto(L);
        build(L, plan.nested[i], p->p[i], source);
    }
}

// Builds the main function and leaves its closure on the stack.
void push_main(kvState* L, const FunctionPlan& plan) {
    kvProto* p = vm_new_proto(L);
    // The closure is tied to the proto and put on the stack before build() allocates anything
    // more, so the half-built function is already reachable from the state.
    kvScriptClosure* c = vm_new_script_closure(L, 0, &L->gt);
    c->p = p;
    kv_setclosure(L->top++, c);
    build(L, plan, p, vm_str_new(L, "=bench"));
}

// Calls the main closure below the top for one result.
double run_main(kvState* L) {
    // The call uses up the function it is given, so a copy is called and the original stays for
    // the next iteration. The single result replaces the copy; dropping the top then restores the
    // stack, and the value is read from the slot just above it before anything can overwrite it.
    // The result is taken as a number without a check, so a plan must return one.
    L->top[0] = L->top[-1];
    L->top++;
    vm_do_call(L, L->top - 1, 1);
    L->top--;
    return L->top->value.n;
}

// Marks an operand as constant i; operands below KV_RK_BASE name registers.
constexpr int K(int i) {
    return KV_RK_BASE + i;
}

// sum = 0; for i = 1 to n: sum = sum + i
FunctionPlan numeric_loop(int n) {
    // The index starts at 0 and control jumps straight to FOR_STEP, which adds the step before
    // testing, so the body first sees 1. Jumps count from the following instruction: FOR_STEP is
    // instruction 6, so -2 leads from 7 to the ADD at 5.
    return FunctionPlan{{
                            kv_create_abx(OP_LOAD_CONST, 0, 0), // sum = 0
                            kv_create_abx(OP_LOAD_CONST, 1, 0), // index = 0
                            kv_create_abx(OP_LOAD_CONST, 2, 1), // limit = n
                            kv_create_abx(OP_LOAD_CONST, 3, 2), // step = 1
                            kv_create_jmp(1, 0),                // to the step
                            kv_create_abc(OP_ADD, 0, 0, 1),     // sum = sum + i
                            kv_create_asbx(OP_FOR_STEP, 1, -2), // back to the body
                            kv_create_abc(OP_RETURN, 0, 2, 0),
                        },
                        {{0, nullptr}, {double(n), nullptr}, {1, nullptr}},
                        4,
                        0,
                        {}};
}

// t = {x = 0}; for i = 1 to n: t.x = t.x + 1
FunctionPlan field_loop(int n) {
    // Register 4 holds the table, 1 to 3 the index, limit and step, and 0 the value in passing.
    // K(3) is the key "x". FOR_STEP at 9 with -4 returns to GET_FIELD at 6. The result is register
    // 0, which only the body sets, so n must be at least 1; it then ends as n.
    return FunctionPlan{{
                            kv_create_abc(OP_NEW_TABLE, 4, 0, 1),
                            kv_create_abc(OP_SET_FIELD, 4, K(3), K(0)),
                            kv_create_abx(OP_LOAD_CONST, 1, 0),
                            kv_create_abx(OP_LOAD_CONST, 2, 1),
                            kv_create_abx(OP_LOAD_CONST, 3, 2),
                            kv_create_jmp(3, 0),
                            kv_create_abc(OP_GET_FIELD, 0, 4, K(3)),
                            kv_create_abc(OP_ADD, 0, 0, K(2)),
                            kv_create_abc(OP_SET_FIELD, 4, K(3), 0),
                            kv_create_asbx(OP_FOR_STEP, 1, -4),
                            kv_create_abc(OP_RETURN, 0, 2, 0),
                        },
                        {{0, nullptr}, {double(n), nullptr}, {1, nullptr}, {0, "x"}},
                        5,
                        0,
                        {}};
}

// f(x) = x + 1; v = 0; for i = 1 to n: v = f(v)
FunctionPlan call_loop(int n) {
    // The argument arrives in register 0, which is also where the sum is returned from.
    FunctionPlan f{{kv_create_abc(OP_ADD, 0, 0, K(0)), kv_create_abc(OP_RETURN, 0, 2, 0)},
                   {{1, nullptr}},
                   2,
                   1,
                   {}};
    // The closure is kept in register 5 and copied to 6 each round, because the call leaves its
    // result in 6, over the function. Operands 2 and 2 of CALL mean one argument and one result.
    // FOR_STEP at 10 with -5 goes back to the first MOVE at 6.
    return FunctionPlan{{
                            kv_create_abx(OP_CLOSURE, 5, 0),
                            kv_create_abx(OP_LOAD_CONST, 0, 0),
                            kv_create_abx(OP_LOAD_CONST, 1, 0),
                            kv_create_abx(OP_LOAD_CONST, 2, 1),
                            kv_create_abx(OP_LOAD_CONST, 3, 2),
                            kv_create_jmp(4, 0),
                            kv_create_abc(OP_MOVE, 6, 5, 0),
                            kv_create_abc(OP_MOVE, 7, 0, 0),
                            kv_create_abc(OP_CALL, 6, 2, 2),
                            kv_create_abc(OP_MOVE, 0, 6, 0),
                            kv_create_asbx(OP_FOR_STEP, 1, -5),
                            kv_create_abc(OP_RETURN, 0, 2, 0),
                        },
                        {{0, nullptr}, {double(n), nullptr}, {1, nullptr}},
                        8,
                        0,
                        {f}};
}

// The expected value is per round: both loops passed here add 1 each time, so for n = 10000 the
// result must be 10000. The function is built once, outside the timing.
void run_loop(benchmark::State& state, FunctionPlan (*make)(int), double expected) {
    OpenState s;
    const int n = static_cast<int>(state.range(0));
    push_main(s.L, make(n));
    for (auto _ : state) {
        double r = run_main(s.L);
        if (r != expected * n) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_NumericForLoop(benchmark::State& state) {
    OpenState s;
    const int n = static_cast<int>(state.range(0));
    push_main(s.L, numeric_loop(n));
    // The sum grows with the square of n, so this loop can't use run_loop's per-round factor. For
    // n = 10000 it is 50005000, which a double holds exactly.
    const double expected = double(n) * (n + 1) / 2;
    for (auto _ : state) {
        double r = run_main(s.L);
        if (r != expected) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_NumericForLoop)->Arg(10000);

void BM_TableFieldAccess(benchmark::State& state) {
    run_loop(state, field_loop, 1);
}
BENCHMARK(BM_TableFieldAccess)->Arg(10000);

void BM_ScriptCalls(benchmark::State& state) {
    run_loop(state, call_loop, 1);
}
BENCHMARK(BM_ScriptCalls)->Arg(10000);

} // namespace
