// The assembler on a function with many distinct constants: each constant is
// found or added through the function's constant index, so the time grows
// with the count, not with its square.
#include "engine/vm_internal.h"
#include "tools/kvasm/kvasm.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string constants_text(int count) {
    std::string text = ".function main\n";
    for (int i = 0; i < count; i++)
        text += "  LOAD_CONST r0 \"c" + std::to_string(i) + "\"\n";
    return text + "  RETURN r0 1\n.end\n";
}

void BM_KvasmConstants(benchmark::State& state) {
    const std::string text = constants_text(int(state.range(0)));
    for (auto _ : state) {
        kvState* L = vm_open();
        std::string error;
        if (kvasm_load(L, text, &error) != 0) state.SkipWithError(error.c_str());
        vm_close(L);
    }
    state.counters["constants"] = double(state.range(0));
}
BENCHMARK(BM_KvasmConstants)->Arg(6000)->Arg(60000)->Unit(benchmark::kMillisecond);

} // namespace
