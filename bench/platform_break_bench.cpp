// The break: from "kill -INT" of the process until the main task that waits
// on its break bit is awake again. The goal is well under 50 ms.
#include "platform/amigaos4/os_types.h"
#include "platform/host/host_task.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <unistd.h>

namespace {

void BM_BreakWakesTheMainTask(benchmark::State& state) {
    // This thread becomes the main task and the SIGINT handling is ours.
    host_init();
    for (auto _ : state) {
        kill(getpid(), SIGINT);
        benchmark::DoNotOptimize(host_wait(KV_SIGBREAK_CTRL_C));
    }
}
BENCHMARK(BM_BreakWakesTheMainTask)->Unit(benchmark::kMicrosecond);

} // namespace
