// Tasks and signals of the host layer.
//
// A task is a thread with a name and a 32-bit signal word. Signals are
// sticky: a bit stays set until a wait (or host_set_signals) takes it.
// Bits 0 to 15 are the system's; bit 12 is the break signal (Ctrl-C).
// host_signal_alloc hands out the user bits 16 to 31.
#pragma once

#include <cstdint>

struct hostTask;
using hostTaskEntry = void (*)(void* argument);

// Starts the host layer for the calling thread, which becomes the main task
// and receives the break signal. Installs the SIGINT handling (a handler that
// only wakes the break thread; the thread sets the break bit). Idempotent.
void host_init();
// Stops the break thread and restores the previous SIGINT handling.
void host_exit();

// The calling thread's task record; a thread that was not made by
// host_task_create gets one on first use.
hostTask* host_task_current();
// The main task (the thread that called host_init).
hostTask* host_task_main();
const char* host_task_name(const hostTask* task);

// Starts a thread that runs entry(argument) as a new task; NULL on failure.
hostTask* host_task_create(const char* name, hostTaskEntry entry, void* argument);
// Waits until the task's entry has returned and frees its record. Must be
// called once for every task of host_task_create.
void host_task_join(hostTask* task);
// Number of running tasks made by host_task_create (for tests).
int host_task_count();
// The processor time the task's thread has used, in microseconds; -1 when
// it cannot be read (for benchmarks).
int64_t host_task_cpu_us(hostTask* task);
// Waits until every other task of host_task_create sleeps in host_wait with
// none of the signals it waits for set, or has returned from its entry: what
// the caller woke has then finished. The deterministic audio mixer uses it.
void host_task_wait_idle();

// Allocates a signal bit of the calling task: the bit asked for, or with -1
// the highest free user bit. Returns the bit number or -1.
int32_t host_signal_alloc(int32_t bit);
void host_signal_free(int32_t bit);
// Number of user signal bits allocated by all tasks (for tests).
int host_signal_alloc_count();
// Sets signal bits of a task and wakes it when it waits for one of them.
void host_signal(hostTask* task, uint32_t mask);
// Waits until one of the bits of mask is set for the calling task, clears
// the received bits of mask and returns them.
uint32_t host_wait(uint32_t mask);
// Returns the old signal word of the calling task and replaces the bits of
// mask by those of new_bits (SetSignal).
uint32_t host_set_signals(uint32_t new_bits, uint32_t mask);
// Sleeps the calling thread for a number of milliseconds (real time).
void host_delay_ms(uint32_t ms);

// A function that the signal code calls after setting bits of a task, so a
// task that sleeps somewhere else (in the window's event wait) can be woken.
using hostWakeHook = void (*)(hostTask* task);
void host_task_set_wake_hook(hostTask* task, hostWakeHook hook);

// A function that host_wait calls (without locks) when the task is about to
// sleep because none of the bits it waits for is set. Tests on the virtual
// clock use it to move the clock to the next timer instead of sleeping.
using hostIdleHook = void (*)(hostTask* task);
void host_task_set_idle_hook(hostTask* task, hostIdleHook hook);

// A function that host_wait calls instead of sleeping on the signal word,
// again and again until a wanted bit is set: the main task sleeps in the
// window system's event wait (SDL delivers window input only to the thread
// that waits there). The hook returns after at most slice_ms, or earlier
// when the wake hook ends its sleep. NULL restores the plain wait.
using hostSleepHook = void (*)(uint32_t slice_ms);
void host_task_set_sleep_hook(hostTask* task, hostSleepHook hook, uint32_t slice_ms);
