// Tasks and signal words. The break signal comes from SIGINT: the handler
// only writes a byte to a pipe, and a thread of ours turns it into the break
// bit of the main task, so the wake-up happens outside signal context and
// whichever thread the kernel picked for the signal.
#include "platform/host/host_task.h"

#include "platform/host/host_pump.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSystemBits = 0x0000ffff; // never handed out by host_signal_alloc
constexpr uint32_t kBreakBit = 0x1000;

} // namespace

struct hostTask {
    std::string name;
    std::mutex lock;
    std::condition_variable wake;
    uint32_t received = 0;
    uint32_t allocated = kSystemBits;
    hostWakeHook wake_hook = nullptr;
    hostIdleHook idle_hook = nullptr;
    hostSleepHook sleep_hook = nullptr;
    uint32_t sleep_slice_ms = 0;
    std::thread thread;
    hostTaskEntry entry = nullptr;
    void* argument = nullptr;
    // The mask of the host_wait it sleeps in (0 while it runs), and whether
    // its entry has returned; read by host_task_wait_idle.
    uint32_t waiting_mask = 0;
    bool ended = false;
};

namespace {

thread_local hostTask* t_current = nullptr;
// Records of threads that host_task_create did not make; freed with the thread.
thread_local std::unique_ptr<hostTask> t_adopted;

std::atomic<hostTask*> g_main{nullptr};
std::atomic<int> g_task_count{0};

// The tasks of host_task_create, and a count that goes up whenever one of
// them falls asleep or ends (under g_idle_lock, so a waiter that read the
// count before looking at the tasks never misses a change).
std::mutex g_idle_lock;
std::condition_variable g_idle_changed;
uint64_t g_idle_generation = 0;
std::vector<hostTask*> g_tasks;

void idle_changed() {
    {
        std::lock_guard<std::mutex> guard(g_idle_lock);
        ++g_idle_generation;
    }
    g_idle_changed.notify_all();
}
std::atomic<int> g_signal_count{0};

// Break handling.
std::mutex g_break_lock;
int g_break_pipe[2] = {-1, -1};
// What the signal handler writes to; lock-free, so the handler may read it.
std::atomic<int> g_break_write{-1};
std::thread g_break_thread;
struct sigaction g_old_sigint;
bool g_break_installed = false;

void on_sigint(int) {
    const int saved = errno;
    const char byte = 'b';
    const int fd = g_break_write.load();
    if (fd >= 0) (void)!write(fd, &byte, 1);
    errno = saved;
}

void break_thread_main(int read_fd) {
    for (;;) {
        char byte = 0;
        const ssize_t got = read(read_fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == 'q') return;
        if (hostTask* main = g_main.load()) host_signal(main, kBreakBit);
    }
}

} // namespace

void host_init() {
    std::lock_guard<std::mutex> guard(g_break_lock);
    if (!g_main.load()) {
        g_main.store(host_task_current());
        // The main task's record lives as long as the program: the break
        // thread may signal it until the very end.
        if (t_adopted.get() == g_main.load()) (void)t_adopted.release();
    }
    if (g_break_installed) return;
    if (pipe2(g_break_pipe, O_CLOEXEC) != 0) return;
    g_break_thread = std::thread(break_thread_main, g_break_pipe[0]);
    g_break_write.store(g_break_pipe[1]);
    struct sigaction action = {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_old_sigint);
    g_break_installed = true;
    // The break thread must end before the program's statics are destroyed.
    static bool s_exit_registered = false;
    if (!s_exit_registered) {
        s_exit_registered = true;
        std::atexit(host_exit);
    }
}

void host_exit() {
    std::lock_guard<std::mutex> guard(g_break_lock);
    if (!g_break_installed) return;
    sigaction(SIGINT, &g_old_sigint, nullptr);
    g_break_write.store(-1);
    const char quit = 'q';
    (void)!write(g_break_pipe[1], &quit, 1);
    g_break_thread.join();
    close(g_break_pipe[0]);
    close(g_break_pipe[1]);
    g_break_pipe[0] = g_break_pipe[1] = -1;
    g_break_installed = false;
}

hostTask* host_task_current() {
    if (!t_current) {
        t_adopted = std::make_unique<hostTask>();
        t_adopted->name = "thread";
        t_current = t_adopted.get();
    }
    return t_current;
}

hostTask* host_task_main() {
    return g_main.load();
}
const char* host_task_name(const hostTask* task) {
    return task ? task->name.c_str() : "";
}

hostTask* host_task_create(const char* name, hostTaskEntry entry, void* argument) {
    auto* task = new (std::nothrow) hostTask;
    if (!task) return nullptr;
    task->name = name ? name : "";
    task->entry = entry;
    task->argument = argument;
    try {
        std::lock_guard<std::mutex> guard(g_idle_lock);
        g_tasks.push_back(task);
    } catch (...) {
        delete task;
        return nullptr;
    }
    try {
        task->thread = std::thread([task] {
            t_current = task;
            task->entry(task->argument);
            {
                std::lock_guard<std::mutex> guard(task->lock);
                task->ended = true;
            }
            idle_changed();
        });
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(g_idle_lock);
            std::erase(g_tasks, task);
        }
        delete task;
        return nullptr;
    }
    g_task_count.fetch_add(1);
    return task;
}

void host_task_join(hostTask* task) {
    if (!task) return;
    if (task->thread.joinable()) task->thread.join();
    {
        std::lock_guard<std::mutex> guard(g_idle_lock);
        std::erase(g_tasks, task);
    }
    delete task;
    g_task_count.fetch_sub(1);
}

int64_t host_task_cpu_us(hostTask* task) {
    if (!task || !task->thread.joinable()) return -1;
    clockid_t clock;
    if (pthread_getcpuclockid(task->thread.native_handle(), &clock) != 0) return -1;
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return -1;
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void host_task_wait_idle() {
    const hostTask* self = host_task_current();
    std::unique_lock<std::mutex> idle(g_idle_lock);
    for (;;) {
        const uint64_t generation = g_idle_generation;
        const std::vector<hostTask*> tasks = g_tasks;
        idle.unlock();
        bool all_idle = true;
        for (hostTask* task : tasks) {
            if (task == self) continue;
            std::lock_guard<std::mutex> guard(task->lock);
            if (task->ended) continue;
            if (!task->waiting_mask || (task->received & task->waiting_mask)) {
                all_idle = false;
                break;
            }
        }
        idle.lock();
        if (all_idle) return;
        g_idle_changed.wait(idle, [&] { return g_idle_generation != generation; });
    }
}

int host_task_count() {
    return g_task_count.load();
}

int32_t host_signal_alloc(int32_t bit) {
    hostTask* task = host_task_current();
    std::lock_guard<std::mutex> guard(task->lock);
    if (bit >= 0) {
        if (bit > 31 || (task->allocated & (1u << bit))) return -1;
    } else {
        bit = 31;
        while (bit >= 16 && (task->allocated & (1u << bit)))
            --bit;
        if (bit < 16) return -1;
    }
    task->allocated |= 1u << bit;
    task->received &= ~(1u << bit);
    g_signal_count.fetch_add(1);
    return bit;
}

void host_signal_free(int32_t bit) {
    if (bit < 0 || bit > 31) return;
    hostTask* task = host_task_current();
    std::lock_guard<std::mutex> guard(task->lock);
    const uint32_t mask = 1u << bit;
    if ((mask & kSystemBits) || !(task->allocated & mask)) return;
    task->allocated &= ~mask;
    g_signal_count.fetch_sub(1);
}

int host_signal_alloc_count() {
    return g_signal_count.load();
}

void host_signal(hostTask* task, uint32_t mask) {
    if (!task) return;
    hostWakeHook hook;
    {
        std::lock_guard<std::mutex> guard(task->lock);
        task->received |= mask;
        hook = task->wake_hook;
    }
    // What signals the main task (input, a break, a message on one of its
    // ports) is also seen by its event pump while it computes, not only by
    // its waits; raised once the bits are set.
    if (task == g_main.load()) host_pump_request();
    task->wake.notify_all();
    if (hook) hook(task);
}

uint32_t host_wait(uint32_t mask) {
    hostTask* task = host_task_current();
    std::unique_lock<std::mutex> guard(task->lock);
    if ((task->received & mask) == 0 && task->idle_hook) {
        const hostIdleHook idle = task->idle_hook;
        guard.unlock();
        idle(task);
        guard.lock();
    }
    if ((task->received & mask) == 0) {
        task->waiting_mask = mask;
        idle_changed();
        // A task that must serve a window system sleeps there, in slices, and
        // looks at its signals between them (a signal also ends a slice early).
        while ((task->received & mask) == 0 && task->sleep_hook) {
            const hostSleepHook sleep = task->sleep_hook;
            const uint32_t slice = task->sleep_slice_ms;
            guard.unlock();
            sleep(slice);
            guard.lock();
        }
        task->wake.wait(guard, [&] { return (task->received & mask) != 0; });
        task->waiting_mask = 0;
    }
    const uint32_t got = task->received & mask;
    task->received &= ~got;
    return got;
}

uint32_t host_set_signals(uint32_t new_bits, uint32_t mask) {
    hostTask* task = host_task_current();
    std::lock_guard<std::mutex> guard(task->lock);
    const uint32_t old = task->received;
    task->received = (old & ~mask) | (new_bits & mask);
    return old;
}

void host_delay_ms(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void host_task_set_wake_hook(hostTask* task, hostWakeHook hook) {
    std::lock_guard<std::mutex> guard(task->lock);
    task->wake_hook = hook;
}

void host_task_set_idle_hook(hostTask* task, hostIdleHook hook) {
    std::lock_guard<std::mutex> guard(task->lock);
    task->idle_hook = hook;
}

void host_task_set_sleep_hook(hostTask* task, hostSleepHook hook, uint32_t slice_ms) {
    std::lock_guard<std::mutex> guard(task->lock);
    task->sleep_hook = hook;
    task->sleep_slice_ms = slice_ms;
}
