// The wait task times the script's waits, so that the main task can keep
// serving its event sources while it waits; and the frame wait.
#include "platform/amigaos4/os_wait.h"

#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_lib.h"
#include "platform/host/host_port.h"
#include "platform/host/host_task.h"
#include "platform/host/host_video.h"

std::atomic<hostTask*> g_wait_task{nullptr};
int8_t g_wait_task_signal = -1;
std::atomic<int32_t> g_wait_ms{-1};
kvTimeVal g_last_frame_time = {0, 0};

namespace {

// Each wait carries a number; the task reports the number of the wait it
// completed, so a late completion of an abandoned wait never ends a newer one.
std::atomic<uint32_t> g_wait_serial{0};
std::atomic<uint32_t> g_wait_done_serial{0};

void report_to_main() {
    if (g_main_task && g_wait_done_signal >= 0) host_signal(g_main_task, 1u << g_wait_done_signal);
}

} // namespace

void os_wait_task(void*) {
    g_wait_task_signal = int8_t(host_signal_alloc(-1));
    if (g_wait_task_signal < 0) {
        report_to_main();
        return;
    }
    hostPort* port = host_port_create();
    hostLibrary* timer = port ? host_lib_open("timer.device", 0) : nullptr;
    if (!timer) {
        host_port_delete(port);
        host_signal_free(g_wait_task_signal);
        report_to_main();
        return;
    }
    hostTimerRequest request;
    host_timer_init(&request, port);
    const uint32_t task_mask = 1u << g_wait_task_signal;
    const uint32_t port_mask = host_port_signal_mask(port);
    bool pending = false;
    uint32_t pending_serial = 0;
    g_wait_task.store(host_task_current());
    report_to_main();
    for (;;) {
        const uint32_t got = host_wait(task_mask | port_mask);
        if ((got & port_mask) && pending && host_timer_check(&request)) {
            host_timer_wait(&request);
            pending = false;
            g_wait_done_serial.store(pending_serial);
            report_to_main();
        }
        if (got & task_mask) {
            const int32_t ms = g_wait_ms.load();
            if (ms == -1) break;
            if (pending) {
                // A wait abandoned while quitting: end it before the next is sent.
                host_timer_abort(&request);
                host_timer_wait(&request);
            }
            request.delay_us = uint64_t(ms > 0 ? ms : 0) * 1000u;
            pending_serial = g_wait_serial.load();
            host_timer_send(&request);
            pending = true;
        }
    }
    if (pending) {
        host_timer_abort(&request);
        host_timer_wait(&request);
    }
    host_lib_close(timer);
    host_port_delete(port);
    host_signal_free(g_wait_task_signal);
    g_wait_task_signal = -1;
    g_wait_task.store(nullptr);
}

int32_t os_wait_ms(kvState* L, int32_t milliseconds) {
    hostTask* task = g_wait_task.load();
    if (!task) return 0;
    // -1 would end the wait task; a negative time is no wait at all.
    g_wait_ms = milliseconds < 0 ? 0 : milliseconds;
    const uint32_t serial = g_wait_serial.fetch_add(1) + 1;
    host_signal(task, 1u << g_wait_task_signal);
    const uint32_t done_mask = 1u << g_wait_done_signal;
    for (;;) {
        const uint32_t got = os_wait_signals(L, done_mask);
        if ((got & done_mask) && g_wait_done_serial.load() == serial) return 0;
        if (os_pump_events(L)) return 1;
    }
}

int32_t os_wait_ms_alt(kvState* L, int32_t milliseconds) {
    return os_wait_ms(L, milliseconds);
}

void os_vwait(kvState* L) {
    // What was drawn for this frame reaches the window before the wait.
    host_video_flush();
    if (!(g_fps_limit_on && g_fps_limit > g_refresh_rate)) host_frame_wait(g_refresh_rate);
    if (!g_fps_limit_on || g_fps_limit <= 0) return;
    kvTimeVal now, elapsed;
    os_time_now(&now);
    elapsed = now;
    os_time_sub(&elapsed, &g_last_frame_time);
    const uint32_t frame_us = 1000000u / uint32_t(g_fps_limit);
    if (elapsed.seconds == 0 && elapsed.micros < frame_us) {
        os_wait_ms(L, int32_t(1000 / g_fps_limit) - int32_t(elapsed.micros / 1000));
        // The next frame is timed from the end of this wait.
        os_time_now(&now);
    }
    g_last_frame_time = now;
}
