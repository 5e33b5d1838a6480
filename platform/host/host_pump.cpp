// The main task's pump request and the clock that raises it.
#include "platform/host/host_pump.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

std::atomic<uint32_t> g_host_pump_request{0};

namespace {

// How often the clock asks for a pass while the main task computes.
constexpr std::chrono::milliseconds kPumpInterval{4};

// The clock thread. It raises the request at every tick; when it finds the
// request of its last tick still raised, nobody pumps, and it sleeps until
// the pump takes the request instead of waking the process for nothing.
struct PumpClock {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::atomic<bool> parked{false};
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> guard(lock);
        while (!stop) {
            if (wake.wait_for(guard, kPumpInterval, [&] { return stop; })) break;
            if (g_host_pump_request.exchange(1) == 0) continue;
            // Parked is raised before the request is looked at again, and the
            // pump takes the request before it looks at parked: one of the
            // two sees the other (both sequentially consistent).
            parked.store(true);
            if (g_host_pump_request.load() != 0)
                wake.wait(guard, [&] { return stop || !parked.load(); });
            parked.store(false);
        }
    }

    ~PumpClock() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
};

PumpClock& pump_clock() {
    static PumpClock clock;
    return clock;
}

std::once_flag g_clock_once;
std::atomic<bool> g_clock_started{false};

} // namespace

void host_pump_take() {
    g_host_pump_request.exchange(0);
    PumpClock& clock = pump_clock();
    if (clock.parked.load()) {
        {
            std::lock_guard<std::mutex> guard(clock.lock);
            clock.parked.store(false);
        }
        clock.wake.notify_all();
    }
}

void host_pump_clock_start() {
    if (g_clock_started.load(std::memory_order_acquire)) return;
    std::call_once(g_clock_once, [] {
        PumpClock& clock = pump_clock();
        clock.thread = std::thread([&clock] { clock.run(); });
        g_clock_started.store(true, std::memory_order_release);
    });
}
