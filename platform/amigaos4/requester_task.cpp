// The requester task: requesters of the script block this task instead of
// the main task, which keeps pumping events meanwhile.
#include "platform/amigaos4/os_request.h"

#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_task.h"

#include <cstdio>
#include <cstring>

kvRequest g_request = {};
char g_request_drawer[1024] = "";
char g_request_file[256] = "";
std::atomic<hostTask*> g_request_task{nullptr};
int8_t g_request_task_signal = -1;
int8_t g_request_done_signal = -1;

namespace {

hostTask* g_request_thread = nullptr;

void report_to_main() {
    if (g_main_task && g_request_done_signal >= 0)
        host_signal(g_main_task, 1u << g_request_done_signal);
}

// Runs the request in g_request and stores its result there.
void run_request() {
    kvRequest& request = g_request;
    switch (request.kind) {
    case KV_REQUEST_MESSAGE:
        request.result =
            os_request_message(request.title, request.body, request.buttons, request.message_type);
        break;
    case KV_REQUEST_FILE:
    case KV_REQUEST_PATH:
        // No file or path requester yet: answered as cancelled.
        request.chosen_path = nullptr;
        request.result = 0;
        break;
    case KV_REQUEST_STRING:
        if (request.output) request.output[0] = 0;
        request.result = 0;
        break;
    default: break;
    }
}

} // namespace

void os_request_task(void*) {
    g_request_task_signal = int8_t(host_signal_alloc(-1));
    if (g_request_task_signal < 0) {
        report_to_main();
        return;
    }
    g_request_task.store(host_task_current());
    report_to_main();
    for (;;) {
        host_wait(1u << g_request_task_signal);
        if (g_request.kind == KV_REQUEST_END) break;
        run_request();
        report_to_main();
    }
    host_signal_free(g_request_task_signal);
    g_request_task_signal = -1;
    g_request_task.store(nullptr);
}

int32_t os_request_task_start() {
    g_request_done_signal = int8_t(host_signal_alloc(-1));
    if (g_request_done_signal < 0) return 1000;
    g_request_thread = host_task_create("Kovalanth requester task", os_request_task, nullptr);
    if (!g_request_thread) return 1240;
    // The task reports once it runs (or has given up).
    host_wait(1u << g_request_done_signal);
    return 0;
}

void os_request_task_stop() {
    if (g_request_thread) {
        if (hostTask* task = g_request_task.load()) {
            g_request = {};
            g_request.kind = KV_REQUEST_END;
            host_signal(task, 1u << g_request_task_signal);
            while (g_request_task.load())
                host_delay_ms(1);
        }
        host_task_join(g_request_thread);
        g_request_thread = nullptr;
    }
    if (g_request_done_signal >= 0) host_signal_free(g_request_done_signal);
    g_request_done_signal = -1;
}

void os_request_run(kvState* L) {
    hostTask* task = g_request_task.load();
    if (!task) return;
    if (!g_request_drawer[0]) {
        if (hostLock* here = host_lock("", false)) {
            std::snprintf(g_request_drawer, sizeof g_request_drawer, "%s", host_lock_path(here));
            host_unlock(here);
        }
    }
    const uint32_t done_mask = 1u << g_request_done_signal;
    host_signal(task, 1u << g_request_task_signal);
    // A break or close request sets the quit flag but the requester stays
    // open until it is answered.
    for (;;) {
        os_pump_events(L);
        if (os_wait_signals(L, done_mask) & done_mask) break;
    }
}

int32_t os_request_system(kvState* L, const char* title, const char* body, const char* buttons,
                          int32_t type) {
    g_request = {};
    g_request.kind = KV_REQUEST_MESSAGE;
    g_request.title = title;
    g_request.body = body;
    g_request.buttons = buttons;
    g_request.message_type = type;
    os_request_run(L);
    return g_request.result;
}

int32_t os_request_file(kvState* L, const char* title, const char* pattern, int32_t flags,
                        const char* initial_drawer, const char* initial_file,
                        kvFileRequestResult* result) {
    if (result) *result = {};
    g_request = {};
    g_request.kind = KV_REQUEST_FILE;
    g_request.title = title;
    g_request.pattern = pattern;
    g_request.flags = flags;
    g_request.initial_drawer = initial_drawer;
    g_request.initial_file = initial_file;
    g_request.file_result = result;
    os_request_run(L);
    return g_request.result == -1 ? 1000 : 0;
}

int32_t os_request_path(kvState* L, const char* title, int32_t flags, const char* initial_drawer,
                        char** path) {
    g_request = {};
    g_request.kind = KV_REQUEST_PATH;
    g_request.title = title;
    g_request.flags = flags;
    g_request.initial_drawer = initial_drawer;
    os_request_run(L);
    if (path) *path = g_request.chosen_path;
    return g_request.result == -1 ? 1000 : 0;
}

int32_t os_request_string(kvState* L, const char* title, const char* body, const char* default_text,
                          int32_t number_mode, int32_t max_length, int32_t hidden, char* output) {
    if (output) output[0] = 0;
    g_request = {};
    g_request.kind = KV_REQUEST_STRING;
    g_request.title = title;
    g_request.body = body;
    g_request.buttons = default_text;
    g_request.number_mode = number_mode;
    g_request.max_length = max_length;
    g_request.hidden = hidden;
    g_request.output = output;
    os_request_run(L);
    return g_request.result;
}
