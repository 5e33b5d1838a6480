// The wait task, timed waits and the frame wait.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/amigaos4/os_types.h"

struct hostTask;

// Set by the wait task once its timer is ready, cleared when it ends.
extern std::atomic<hostTask*> g_wait_task;
extern int8_t g_wait_task_signal;
// The wait time handed to the task; -1 tells it to end.
extern std::atomic<int32_t> g_wait_ms;
extern kvTimeVal g_last_frame_time;

// Entry of the task "Kovalanth wait task".
void os_wait_task(void* unused);
// Waits the time while the event pump keeps running: 0 when the time is up,
// 1 when the quit flag is set (a break included). 0 at once without a
// running wait task.
int32_t os_wait_ms(kvState* L, int32_t milliseconds);
int32_t os_wait_ms_alt(kvState* L, int32_t milliseconds);
// Waits for the next display frame, and for what is left of the frame-rate
// limit's frame time when a limit is on.
void os_vwait(kvState* L);
