// The clock that asks the main task's pump for a pass every few
// milliseconds (also run under ThreadSanitizer).
#include "platform/host/host_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Waits up to ten seconds for the pump request; true when it came.
bool request_comes() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!host_pump_requested()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(PumpClock, AsksAgainAfterEveryTakeAlsoAfterNobodyTookItForLong) {
    host_pump_clock_start();
    host_pump_clock_start(); // once is enough
    for (int round = 0; round < 3; round++) {
        host_pump_take();
        EXPECT_TRUE(request_comes()) << round;
    }
    // Untaken for many ticks the clock sleeps; a take wakes it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(host_pump_requested());
    host_pump_take();
    EXPECT_TRUE(request_comes());
    host_pump_take();
}

} // namespace
