// Clock, timer requests and the frame wait. Timer requests wait in one list
// ordered by due time; in real time one thread replies them when due, with
// the virtual clock host_clock_advance does.
#include "platform/host/host_clock.h"

#include "platform/host/host_task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// Tells the time, completes timer requests and paces frames, on the monotonic clock or on a
// virtual one held in an atomic. host_timer_send links a request into a list sorted by due time
// and starts the worker thread if it is not yet running; that thread, or host_clock_advance, then
// unlinks and replies due requests through one shared helper. The list, its count and the request
// states are guarded by one mutex. The wall clock for date stamps is separate, has its own mutex
// and can be pinned to a fixed date.
enum : int32_t { kTimerIdle = 0, kTimerPending = 1, kTimerDone = 2 };

std::atomic<bool> g_virtual{std::getenv("KV_VIRTUAL_CLOCK") &&
                            std::strcmp(std::getenv("KV_VIRTUAL_CLOCK"), "1") == 0};
std::atomic<uint64_t> g_virtual_now{0};

uint64_t real_now_us() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

struct TimerService {
    std::mutex lock;
    std::condition_variable changed;
    hostTimerRequest* head = nullptr; // ordered by due time
    int pending = 0;
    std::thread thread;
    bool stop = false;

    ~TimerService() {
        {
            // The lock is released again before the join, because the thread must retake it to
            // leave its wait and see stop.
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }
};

TimerService& timers() {
    static TimerService service;
    return service;
}

void unlink_locked(TimerService& service, hostTimerRequest* request) {
    // link points at the pointer that leads to the current node, so the head needs no special
    // case. A request that is not in the list leaves head and pending unchanged.
    hostTimerRequest** link = &service.head;
    while (*link && *link != request)
        link = &(*link)->timer_next;
    if (*link) {
        *link = request->timer_next;
        --service.pending;
    }
    request->timer_next = nullptr;
}

// Replies the requests due at now. The reply is put on its port under the
// service lock, so a request seen as done always has its reply queued.
void reply_due_locked(TimerService& service, uint64_t now) {
    // The order of the list lets the loop stop at the first later request. With now = 5000,
    // requests due at 3000 and 5000 are replied and one due at 5001 stays.
    while (service.head && service.head->due_us <= now) {
        hostTimerRequest* request = service.head;
        service.head = request->timer_next;
        --service.pending;
        request->timer_next = nullptr;
        request->state = kTimerDone;
        // The reply comes last: once it is on the port the receiver may reuse the request, so no
        // field is touched afterwards.
        host_reply_msg(&request->msg);
    }
}

void timer_thread_main() {
    TimerService& service = timers();
    std::unique_lock<std::mutex> guard(service.lock);
    while (!service.stop) {
        if (g_virtual.load() || !service.head) {
            service.changed.wait(guard);
            continue;
        }
        const uint64_t now = real_now_us();
        if (service.head->due_us > now) {
            // The wait gives up the lock, so an earlier request can be linked meanwhile; its
            // notify wakes the thread, which measures again against the new head.
            service.changed.wait_for(guard, std::chrono::microseconds(service.head->due_us - now));
            continue;
        }
        reply_due_locked(service, now);
    }
}

// Fixed wall clock for tests (year 0: not fixed).
std::mutex g_date_lock;
int g_fixed[6] = {0, 0, 0, 0, 0, 0};
bool g_fixed_from_env = false;

// Counts days from 1 January 1970 in eras of 400 years (146097 days), with years starting in March
// so that the leap day comes last. For 1 January 1978, y becomes 1977, era 4, yoe 377, doy 306 and
// doe 138002, giving 584388 + 138002 - 719468 = 2922.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

} // namespace

int64_t host_days_from_date(int64_t year, int month, int day) {
    return days_from_civil(year, unsigned(month), unsigned(day)) - days_from_civil(1978, 1, 1);
}

void host_date_from_days(int64_t days, int64_t* year, int* month, int* day) {
    const int64_t z = days + days_from_civil(1978, 1, 1) + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections remove leap days before the division. For doe 1460, the leap day ending the
    // first four years, (1460 - 1) / 365 is 3; uncorrected it would fall into year 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    *year = int64_t(yoe) + era * 400 + (m <= 2);
    *month = int(m);
    *day = int(d);
}

uint64_t host_clock_now_us() {
    return g_virtual.load() ? g_virtual_now.load() : real_now_us();
}

void host_clock_set_virtual(bool on, uint64_t start_us) {
    // Stored before the mode is switched, so a reader that sees the virtual clock turned on also
    // sees its new start.
    g_virtual_now.store(start_us);
    g_virtual.store(on);
    timers().changed.notify_all();
}

bool host_clock_is_virtual() {
    return g_virtual.load();
}

void host_clock_advance(uint64_t us) {
    // fetch_add returns the old value, so us is added once more to get the time reached.
    const uint64_t now = g_virtual_now.fetch_add(us) + us;
    TimerService& service = timers();
    std::lock_guard<std::mutex> guard(service.lock);
    reply_due_locked(service, now);
}

void host_date_now(int32_t* days, int32_t* minutes, int32_t* ticks) {
    int fields[6];
    {
        std::lock_guard<std::mutex> guard(g_date_lock);
        // The environment is read once, and host_clock_fix_date sets the same flag so that its
        // date is not overwritten later. Text without all six numbers leaves the year 0, which
        // selects the real clock.
        if (!g_fixed_from_env) {
            g_fixed_from_env = true;
            if (const char* env = std::getenv("KV_FIXED_DATE"))
                if (std::sscanf(env, "%d-%d-%d %d:%d:%d", &g_fixed[0], &g_fixed[1], &g_fixed[2],
                                &g_fixed[3], &g_fixed[4], &g_fixed[5]) != 6)
                    g_fixed[0] = 0;
        }
        std::memcpy(fields, g_fixed, sizeof fields);
    }
    int32_t hundredths = 0;
    if (fields[0] == 0) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        tm local;
        localtime_r(&now.tv_sec, &local);
        fields[0] = local.tm_year + 1900;
        fields[1] = local.tm_mon + 1;
        fields[2] = local.tm_mday;
        fields[3] = local.tm_hour;
        fields[4] = local.tm_min;
        fields[5] = local.tm_sec;
        // One tick is 20 ms, so this gives 0 to 49: 510000000 ns becomes 25.
        hundredths = int32_t(now.tv_nsec / 20000000);
    }
    *days = int32_t(host_days_from_date(fields[0], fields[1], fields[2]));
    *minutes = fields[3] * 60 + fields[4];
    *ticks = fields[5] * 50 + hundredths;
}

void host_clock_fix_date(int year, int month, int day, int hour, int minute, int second) {
    std::lock_guard<std::mutex> guard(g_date_lock);
    g_fixed_from_env = true;
    const int fields[6] = {year, month, day, hour, minute, second};
    std::memcpy(g_fixed, fields, sizeof fields);
}

void host_timer_init(hostTimerRequest* request, hostPort* reply_port) {
    // Clearing also makes the state idle. A pending request must not be initialised again, as that
    // would cut the list behind it.
    std::memset(static_cast<void*>(request), 0, sizeof *request);
    request->msg.reply_port = reply_port;
    request->msg.length = sizeof *request;
}

void host_timer_send(hostTimerRequest* request) {
    TimerService& service = timers();
    {
        std::lock_guard<std::mutex> guard(service.lock);
        // Linking a request twice would corrupt the list, so a pending one is taken out first; its
        // earlier run ends without a reply.
        if (request->state == kTimerPending) unlink_locked(service, request);
        request->due_us = host_clock_now_us() + request->delay_us;
        if (request->delay_us == 0) {
            // Due at once: replied before the call returns, on either clock.
            request->state = kTimerDone;
            host_reply_msg(&request->msg);
            return;
        }
        request->state = kTimerPending;
        hostTimerRequest** link = &service.head;
        // Passing over equal due times keeps requests due together in the order they were sent.
        while (*link && (*link)->due_us <= request->due_us)
            link = &(*link)->timer_next;
        request->timer_next = *link;
        *link = request;
        ++service.pending;
        if (!service.thread.joinable()) service.thread = std::thread(timer_thread_main);
    }
    service.changed.notify_all();
}

bool host_timer_check(hostTimerRequest* request) {
    TimerService& service = timers();
    std::lock_guard<std::mutex> guard(service.lock);
    return request->state != kTimerPending;
}

void host_timer_wait(hostTimerRequest* request) {
    hostPort* port = request->msg.reply_port;
    const uint32_t mask = host_port_signal_mask(port);
    TimerService& service = timers();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(service.lock);
            // A done request's reply is on the port already (it is put there
            // under this lock), unless someone took it off before.
            if (request->state != kTimerPending) {
                request->state = kTimerIdle;
                break;
            }
        }
        // Sleeps without the service lock, which the replying side needs. Waking is no proof that
        // this request is done, so the loop tests its state again.
        host_wait(mask);
    }
    host_port_remove(port, &request->msg);
}

void host_timer_abort(hostTimerRequest* request) {
    TimerService& service = timers();
    {
        std::lock_guard<std::mutex> guard(service.lock);
        // A request already done, or never sent, gets no further reply.
        if (request->state != kTimerPending) return;
        unlink_locked(service, request);
        request->state = kTimerDone;
        host_reply_msg(&request->msg);
    }
}

int host_timer_pending_count() {
    TimerService& service = timers();
    std::lock_guard<std::mutex> guard(service.lock);
    return service.pending;
}

uint64_t host_timer_next_due() {
    TimerService& service = timers();
    std::lock_guard<std::mutex> guard(service.lock);
    return service.head ? service.head->due_us : 0;
}

void host_frame_wait(int32_t refresh_rate) {
    if (g_virtual.load()) return;
    if (const char* env = std::getenv("KV_NO_FRAME_SLEEP"); env && std::strcmp(env, "1") == 0)
        return;
    if (refresh_rate <= 0) refresh_rate = 60;
    const uint64_t period = 1000000u / uint64_t(refresh_rate);
    const uint64_t now = real_now_us();
    // Aims at the next multiple of the period, not a full period from now, so time spent on the
    // frame is absorbed. At 60 the period is 16666; now = 50000 gives 66664, a sleep of 16664.
    const uint64_t next = (now / period + 1) * period;
    std::this_thread::sleep_for(std::chrono::microseconds(next - now));
}

void host_delay_ticks(int32_t ticks) {
    if (ticks <= 0) return;
    const uint64_t us = uint64_t(ticks) * 20000u;
    if (g_virtual.load()) {
        // Requests falling due within the delay are replied before this returns; 50 ticks move the
        // clock by 1000000.
        host_clock_advance(us);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}
