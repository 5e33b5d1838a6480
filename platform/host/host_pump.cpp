// The main task's pump request and the coarse clock that paces the pump.
#include "platform/host/host_pump.h"

#include <ctime>

std::atomic<uint32_t> g_host_pump_request{0};

uint32_t host_coarse_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
