// Processes, signals and message ports of the subsystems above the platform,
// over the host's tasks and ports.
#include "platform/amigaos4/os_tasks.h"

#include "platform/host/host_task.h"
#if KV_MORPHOS
#include "platform/host/host_emu.h"
#endif

// Maps the task, signal and port calls onto the host layer almost one to one, keeping no state
// here. Only the way a task is started depends on the platform.
kvTask* os_task_create(const char* name, void (*entry)(void*), void* argument) {
#if KV_MORPHOS
    // The process entry is a trap descriptor of the native entry function.
    const hostEmuTrap descriptor = host_emu_process_trap(entry);
    return host_emu_start_process(name, &descriptor, argument);
#else
    return host_task_create(name, entry, argument);
#endif
}

void os_task_reap(kvTask* task) {
    host_task_join(task);
}

kvTask* os_task_self() {
    return host_task_current();
}

// Priorities are ignored: every task keeps the one it was started with.
void os_task_set_priority(int32_t) {}

// Returns a bit number, while os_signal and os_wait take masks: bit 5 is passed to them as 1 << 5,
// which is 32.
int32_t os_signal_alloc(int32_t bit) {
    return host_signal_alloc(bit);
}
void os_signal_free(int32_t bit) {
    host_signal_free(bit);
}
void os_signal(kvTask* task, uint32_t mask) {
    host_signal(task, mask);
}
uint32_t os_wait(uint32_t mask) {
    return host_wait(mask);
}

kvMsgPort* os_port_create() {
    return host_port_create();
}
void os_port_delete(kvMsgPort* port) {
    // A null port is accepted, so cleanup after a failed create needs no test.
    if (port) host_port_delete(port);
}
uint32_t os_port_signal_mask(const kvMsgPort* port) {
    return host_port_signal_mask(port);
}
void os_put_msg(kvMsgPort* port, kvMessage* message) {
    host_put_msg(port, message);
}
kvMessage* os_get_msg(kvMsgPort* port) {
    return host_get_msg(port);
}
void os_reply_msg(kvMessage* message) {
    host_reply_msg(message);
}
kvMessage* os_wait_port(kvMsgPort* port) {
    return host_wait_port(port);
}

void os_delay(int32_t ticks) {
    // A tick is 20 ms, so 50 ticks wait one second; negative counts become a delay of zero.
    host_delay_ms(uint32_t(ticks > 0 ? ticks : 0) * 20);
}
