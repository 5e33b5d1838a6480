// Processes, signals and message ports for the subsystems above the
// platform that run processes of their own (the sound server and the
// streaming task): the exec calls they make, over the host's tasks and ports.
#pragma once

#include <cstdint>

#include "platform/host/host_port.h"

struct hostTask;
using kvTask = hostTask;
using kvMsgPort = hostPort;
// The header of every message; a record that is sent embeds it first.
using kvMessage = hostMessage;

// CreateNewProc: a process running entry(argument); NULL when it cannot be made.
kvTask* os_task_create(const char* name, void (*entry)(void*), void* argument);
// Waits until the process's entry has returned and frees what the host keeps
// for it; once for every process of os_task_create.
void os_task_reap(kvTask* task);
// FindTask(NULL).
kvTask* os_task_self();
// SetTaskPri of the calling process; the host's scheduler has no priorities.
void os_task_set_priority(int32_t priority);

// AllocSignal (-1: any free bit) and FreeSignal of the calling process,
// Signal and Wait.
int32_t os_signal_alloc(int32_t bit);
void os_signal_free(int32_t bit);
void os_signal(kvTask* task, uint32_t mask);
uint32_t os_wait(uint32_t mask);

// CreateMsgPort: a port of the calling task with a signal bit of its own
// (NULL when none is free); DeleteMsgPort; and the message calls.
kvMsgPort* os_port_create();
void os_port_delete(kvMsgPort* port);
uint32_t os_port_signal_mask(const kvMsgPort* port);
void os_put_msg(kvMsgPort* port, kvMessage* message);
kvMessage* os_get_msg(kvMsgPort* port);
void os_reply_msg(kvMessage* message);
kvMessage* os_wait_port(kvMsgPort* port);

// Delay in ticks of 1/50 second.
void os_delay(int32_t ticks);
