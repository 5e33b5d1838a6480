// When the main task's event pump has something to do.
//
// Whatever signals the main task (the window input queue, the break
// handler, a message on one of its ports) raises the pump request; the pump
// takes it. The pump runs
// on every new script line, so the request is one atomic word read without
// a lock. A coarse clock tells when the pump is due anyway, for sources that
// can only be seen by looking (the SDL window delivers its events only to
// the thread that pumps it).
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
// input that arrives while it runs raises it again.
inline void host_pump_take() {
    g_host_pump_request.exchange(0, std::memory_order_acquire);
}

// Milliseconds of a coarse monotonic clock: a few milliseconds of
// resolution, a few nanoseconds to read. Real time also under the virtual
// clock, since it paces the service of the window, not the script.
uint32_t host_coarse_ms();
