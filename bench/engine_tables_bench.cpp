// Table access by integer and string keys, and string interning.
#include "engine/vm_internal.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Times table reads and writes and string interning directly through the engine's C++ functions.
// Each benchmark opens its own state through OpenState, which closes it on return, prepares its
// data before the timed loop and derives items per second from its loop size. Tables that must
// outlive a collection are pushed on the state's stack first.
struct OpenState {
    kvState* L = vm_open();
    ~OpenState() { vm_close(L); }
};

void BM_TableSetGetInt(benchmark::State& state) {
    OpenState s;
    kvTable* t = vm_table_new(s.L, 0, 0);
    kv_settable(s.L->top++, t);
    const int32_t n = static_cast<int32_t>(state.range(0));
    // This first fill means the timed loop overwrites keys that already exist, so table growth is
    // not measured.
    for (int32_t i = 1; i <= n; i++)
        kv_setnumber(vm_table_set_int(s.L, t, i), i);
    for (auto _ : state) {
        double sum = 0;
        for (int32_t i = 1; i <= n; i++) {
            kv_setnumber(vm_table_set_int(s.L, t, i), i);
            sum += vm_table_get_int(t, i)->value.n;
        }
        benchmark::DoNotOptimize(sum);
    }
    // One item is a write plus a read: n = 100 counts 100 items per iteration, not 200.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TableSetGetInt)->Arg(100)->Arg(10000);

void BM_TableGetString(benchmark::State& state) {
    OpenState s;
    kvTable* t = vm_table_new(s.L, 0, 0);
    kv_settable(s.L->top++, t);
    const int n = static_cast<int>(state.range(0));
    // The bare pointers stay valid because each string is also a key of t, which is on the stack.
    std::vector<kvString*> keys;
    for (int i = 0; i < n; i++) {
        kvString* k = vm_str_new(s.L, ("field" + std::to_string(i)).c_str());
        keys.push_back(k);
        kvValue key;
        kv_setstring(&key, k);
        kv_setnumber(vm_table_set(s.L, t, &key), i);
    }
    for (auto _ : state) {
        double sum = 0;
        for (kvString* k : keys)
            sum += vm_table_get_str(t, k)->value.n;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TableGetString)->Arg(16)->Arg(4096);

void BM_TableFillFresh(benchmark::State& state) {
    OpenState s;
    const int32_t n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        // t is left off the stack, so it is garbage once filled and vm_gc_check may reclaim it
        // within the timing.
        kvTable* t = vm_table_new(s.L, 0, 0);
        for (int32_t i = 1; i <= n; i++)
            kv_setnumber(vm_table_set_int(s.L, t, i), i);
        vm_gc_check(s.L);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TableFillFresh)->Arg(1000);

void BM_InternExisting(benchmark::State& state) {
    OpenState s;
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; i++)
        texts.push_back("interned text " + std::to_string(i));
    // Keep the strings reachable from a table on the stack.
    kvTable* keep = vm_table_new(s.L, 0, 0);
    kv_settable(s.L->top++, keep);
    for (int32_t i = 0; i < 1000; i++)
        kv_setstring(vm_table_set_int(s.L, keep, i + 1), vm_str_new(s.L, texts[i].c_str()));
    // Each text was interned above, so this measures finding a string, not creating one.
    for (auto _ : state)
        for (const std::string& t : texts)
            benchmark::DoNotOptimize(vm_str_intern(s.L, t.data(), t.size()));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_InternExisting);

} // namespace
