// When the main task's event pump has something to do.
//
// Whatever signals the main task (the window input queue, the break
// handler, a message on one of its ports) raises the pump request; the pump
// takes it. A clock thread raises it too, every few milliseconds, for the
// sources that can only be seen by looking (the SDL window delivers its
// events only to the thread that pumps it). The pump runs on every new
// script line, so the request is one atomic word read without a lock; the
// engine reads it itself before it calls the pump (vm_set_line_hook_wake).
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> g_host_pump_request;

// Raises the request; safe from any thread.
inline void host_pump_request() {
    g_host_pump_request.store(1, std::memory_order_release);
}
// True while the request is raised.
inline bool host_pump_requested() {
    return g_host_pump_request.load(std::memory_order_relaxed) != 0;
}
// Takes the request. The pump takes it before it looks at its sources, so
// input that arrives while it runs raises it again. A clock that found its
// last request untaken (the main task waited, or ran one long command)
// sleeps until this take.
void host_pump_take();

// Starts the clock that raises the request every few milliseconds, once;
// it stops when the program ends.
void host_pump_clock_start();
