// The wait task, the break signal and the frame wait.
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_wait.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_task.h"
#include "runtime/error_raise.h"
#include "tests/platform/platform_fixture.h"

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

// The break comes as "kill -INT" would send it: to the whole process, so
// the kernel may hand it to any of its threads.
TEST_F(PlatformTest, BreakWakesTheMainTask) {
    std::thread interrupter([] {
        host_delay_ms(20);
        kill(getpid(), SIGINT);
    });
    const auto start = Clock::now();
    EXPECT_EQ(host_wait(KV_SIGBREAK_CTRL_C), KV_SIGBREAK_CTRL_C);
    RecordProperty("break_latency_ms", std::to_string(ms_since(start) - 20));
    interrupter.join();
}

TEST_F(PlatformTest, BreakEndsATimedWaitAndSetsQuit) {
    std::thread interrupter([] {
        host_delay_ms(100);
        kill(getpid(), SIGINT);
    });
    const auto start = Clock::now();
    EXPECT_EQ(os_wait_ms(nullptr, 5000), 1);
    EXPECT_EQ(g_quit_flag, 1);
    // It ended because of the break, long before the wait was over.
    EXPECT_LT(ms_since(start), 4000);
    interrupter.join();
}

TEST_F(PlatformTest, TimedWaitsComplete) {
    EXPECT_EQ(os_wait_ms(nullptr, 0), 0);
    EXPECT_EQ(os_wait_ms(nullptr, 5), 0);
    // A negative time must not end the wait task (-1 is its stop word).
    EXPECT_EQ(os_wait_ms(nullptr, -1), 0);
    EXPECT_NE(g_wait_task.load(), nullptr);
    EXPECT_EQ(os_wait_ms(nullptr, 1), 0);
    EXPECT_EQ(g_quit_flag, 0);
}

TEST(PlatformWait, WithoutTheWaitTaskWaitsReturnAtOnce) {
    EXPECT_EQ(os_wait_ms(nullptr, 100000), 0);
}

TEST_F(PlatformTest, FrameWaitKeepsTheFrameRateLimit) {
    host_clock_set_virtual(true, 5000000);
    g_refresh_rate = 50;
    os_set_option(nullptr, 31, 25);
    // The last frame was 10 ms ago: 25 frames per second leave 30 ms to wait.
    g_last_frame_time = {5, 0};
    host_clock_advance(10000);
    uint64_t due = 0;
    std::thread clock_driver([&] {
        while (host_timer_pending_count() == 0)
            host_delay_ms(1);
        due = host_timer_next_due();
        host_clock_advance(due - host_clock_now_us());
    });
    os_vwait(nullptr);
    clock_driver.join();
    EXPECT_EQ(due, 5010000u + 30000u);
    EXPECT_EQ(g_last_frame_time.seconds, 5u);
    EXPECT_EQ(g_last_frame_time.micros, 40000u);
    // A frame that took longer than the frame time waits for nothing.
    host_clock_advance(50000);
    os_vwait(nullptr);
    EXPECT_EQ(host_timer_pending_count(), 0);
    os_set_option(nullptr, 31, 0);
    host_clock_set_virtual(false, 0);
}
