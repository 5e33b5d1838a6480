// Trap descriptors, the per-thread register block, the hook caller and the
// process starter of the second program's emulation interface.
#include "platform/host/host_emu.h"

#include "platform/host/host_task.h"

#include <atomic>
#include <new>

namespace {

// Native functions are run here through trap descriptors, and a check shared by hook calls and
// process starts counts each descriptor it turns away. A hook call loads the calling thread's
// register block, runs the gate and puts the block back. A process start copies the entry and its
// argument into a heap record, which the new task copies and frees before it clears its own
// registers and runs the entry.
thread_local hostEmuRegs t_regs = {};
std::atomic<int64_t> g_hook_calls{0};
std::atomic<int64_t> g_refused{0};

bool accepted(const hostEmuTrap* entry, bool hook) {
    if (entry && entry->trap == HOST_EMU_TRAP_NATIVE && entry->zero == 0 &&
        (hook ? entry->function.gate != nullptr : entry->function.entry != nullptr))
        return true;
    g_refused.fetch_add(1);
    return false;
}

struct ProcessStart {
    hostEmuProcessEntry entry;
    void* argument;
};

void run_process(void* argument) {
    const ProcessStart start = *static_cast<ProcessStart*>(argument);
    delete static_cast<ProcessStart*>(argument);
    t_regs = {};
    start.entry(start.argument);
}

} // namespace

hostEmuRegs* host_emu_regs() {
    return &t_regs;
}

intptr_t host_emu_call_hook(const hostEmuTrap* entry, void* hook, void* object, void* message) {
    if (!accepted(entry, true)) return 0;
    const hostEmuRegs saved = t_regs;
    t_regs.a[0] = hook;
    t_regs.a[2] = object;
    t_regs.a[1] = message;
    g_hook_calls.fetch_add(1);
    const intptr_t result = entry->function.gate();
    // The whole block comes back first and D0 is set after it, so D0, the low 32 bits of the
    // result, is the one register the caller finds changed.
    t_regs = saved;
    t_regs.d[0] = uint32_t(result);
    return result;
}

hostTask* host_emu_start_process(const char* name, const hostEmuTrap* entry, void* argument) {
    if (!accepted(entry, false)) return nullptr;
    auto* start = new (std::nothrow)
        ProcessStart{entry->function.entry, argument};
    if (!start) return nullptr;
    hostTask* task = host_task_create(name, run_process, start);
    // run_process frees the record, so it is freed here only when no task was made.
    if (!task) delete start;
    return task;
}

int64_t host_emu_hook_calls() {
    return g_hook_calls.load();
}

int64_t host_emu_refused() {
    return g_refused.load();
}
