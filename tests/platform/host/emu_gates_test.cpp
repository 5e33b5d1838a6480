// The emulation interface of the second program: hooks called through trap
// descriptors get their arguments from the calling thread's register block,
// and processes start through their entry's descriptor.
#include "platform/host/host_emu.h"
#include "platform/host/host_task.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Seen {
    void* hook;
    void* object;
    void* message;
};
thread_local Seen t_seen;
thread_local int t_depth;

const hostEmuTrap* g_inner = nullptr;

// A hook function with the system's argument order, and its gate.
intptr_t record_call(void* hook, void* object, void* message) {
    t_seen = {hook, object, message};
    return 0x1234;
}
intptr_t record_gate() {
    const hostEmuRegs& regs = *host_emu_regs();
    return record_call(regs.a[0], regs.a[2], regs.a[1]);
}
const hostEmuTrap kRecordTrap = host_emu_hook_trap(record_gate);

// A gate that calls another hook before it reads its own registers.
intptr_t nesting_gate() {
    int inner_hook = 0, inner_object = 0, inner_message = 0;
    if (t_depth++ == 0) host_emu_call_hook(g_inner, &inner_hook, &inner_object, &inner_message);
    const hostEmuRegs& regs = *host_emu_regs();
    return record_call(regs.a[0], regs.a[2], regs.a[1]);
}

TEST(EmulationGates, HookGetsHookObjectAndMessageInThatOrder) {
    int hook = 0, object = 0, message = 0;
    const int64_t calls = host_emu_hook_calls();
    EXPECT_EQ(host_emu_call_hook(&kRecordTrap, &hook, &object, &message), 0x1234);
    EXPECT_EQ(t_seen.hook, &hook);
    EXPECT_EQ(t_seen.object, &object);   // from A2
    EXPECT_EQ(t_seen.message, &message); // from A1
    EXPECT_EQ(host_emu_regs()->d[0], 0x1234u);
    EXPECT_EQ(host_emu_hook_calls(), calls + 1);

    // A hook called from inside a hook leaves the outer one's registers.
    const hostEmuTrap nesting = host_emu_hook_trap(nesting_gate);
    g_inner = &kRecordTrap;
    t_depth = 0;
    EXPECT_EQ(host_emu_call_hook(&nesting, &hook, &object, &message), 0x1234);
    EXPECT_EQ(t_seen.hook, &hook);
    EXPECT_EQ(t_seen.object, &object);
    EXPECT_EQ(t_seen.message, &message);
}

TEST(EmulationGates, RefusesWhatIsNoNativeTrap) {
    struct Case {
        const char* what;
        hostEmuTrap trap;
    };
    const Case cases[] = {
        {"68k jump", {0x4EF9, 0, {.gate = record_gate}}},
        {"second word set", {HOST_EMU_TRAP_NATIVE, 1, {.gate = record_gate}}},
        {"no function", {HOST_EMU_TRAP_NATIVE, 0, {.gate = nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t_seen = {};
        const int64_t refused = host_emu_refused();
        int hook = 0;
        EXPECT_EQ(host_emu_call_hook(&c.trap, &hook, nullptr, nullptr), 0);
        EXPECT_EQ(t_seen.hook, nullptr);
        EXPECT_EQ(host_emu_refused(), refused + 1);
        EXPECT_EQ(host_emu_start_process("refused", &c.trap, nullptr), nullptr);
    }
    EXPECT_EQ(host_emu_call_hook(nullptr, nullptr, nullptr, nullptr), 0);
}

struct Worker {
    std::atomic<int> mismatches{0};
    std::atomic<int> runs{0};
};

// Each process calls hooks with its own arguments while the others do.
void hammer(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    int hook = 0, object = 0, message = 0;
    for (int i = 0; i < 2000; ++i) {
        host_emu_call_hook(&kRecordTrap, &hook, &object, &message);
        if (t_seen.hook != &hook || t_seen.object != &object || t_seen.message != &message)
            ++worker->mismatches;
    }
    ++worker->runs;
}

TEST(EmulationGates, ProcessesStartThroughTheirEntryAndKeepTheirOwnRegisters) {
    Worker worker;
    const hostEmuTrap entry = host_emu_process_trap(hammer);
    hostTask* tasks[4] = {};
    for (hostTask*& task : tasks) {
        task = host_emu_start_process("emu worker", &entry, &worker);
        ASSERT_NE(task, nullptr);
    }
    for (hostTask* task : tasks) host_task_join(task);
    EXPECT_EQ(worker.runs.load(), 4);
    EXPECT_EQ(worker.mismatches.load(), 0);
}

} // namespace
