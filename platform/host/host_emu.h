// The second program's emulation interface: how its system libraries call
// the player's hooks and start its processes. A hook entry or a process
// entry handed to the system is a trap descriptor, not a function: a trap
// word, a zero word and the native function (the gate). The system loads the
// hook's arguments into the calling thread's emulated register block (the
// hook in A0, the object in A2, the message in A1) and runs the gate, which
// takes no arguments and reads them back from that block. Anything but the
// native-function trap is refused: the real emulation would run it as
// foreign machine code.
#pragma once

#include <cstdint>

struct hostTask;

// The trap word of a native (PowerPC library) function.
constexpr uint16_t HOST_EMU_TRAP_NATIVE = 0xFF00;

// A gate of a hook: no arguments, the hook's result (returned in D0).
using hostEmuHookGate = intptr_t (*)();
// The native entry of a process: its start argument.
using hostEmuProcessEntry = void (*)(void* argument);

// The descriptor. On the target the function field is a 32-bit address; here
// it is a full-width pointer, so no address is ever cut to 32 bits. A hook's
// descriptor holds a gate, a process entry's the entry function.
struct hostEmuTrap {
    uint16_t trap;
    uint16_t zero;
    union {
        hostEmuHookGate gate;
        hostEmuProcessEntry entry;
    } function;
};

constexpr hostEmuTrap host_emu_hook_trap(hostEmuHookGate gate) {
    return {HOST_EMU_TRAP_NATIVE, 0, {.gate = gate}};
}
constexpr hostEmuTrap host_emu_process_trap(hostEmuProcessEntry entry) {
    return {HOST_EMU_TRAP_NATIVE, 0, {.entry = entry}};
}

// The emulated 68k registers of one thread.
struct hostEmuRegs {
    uint32_t d[8];
    void* a[8];
};

// The calling thread's register block (each thread has its own).
hostEmuRegs* host_emu_regs();

// Calls a hook whose entry is a trap descriptor: A0 = hook, A2 = object,
// A1 = message, then the gate; the gate's result. The register block is
// restored afterwards, so a hook called from inside a hook leaves its
// caller's registers as they were. A descriptor that is NULL or carries
// another trap is not run: the result is 0 and host_emu_refused counts it.
intptr_t host_emu_call_hook(const hostEmuTrap* entry, void* hook, void* object, void* message);

// Starts a process whose entry is a trap descriptor (the descriptor is read
// before this returns); NULL when the descriptor is refused or the task
// cannot be made. Reap it with host_task_join.
hostTask* host_emu_start_process(const char* name, const hostEmuTrap* entry, void* argument);

// Hooks run through a descriptor and descriptors refused, since start (for
// tests).
int64_t host_emu_hook_calls();
int64_t host_emu_refused();
