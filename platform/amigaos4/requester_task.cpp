// The requester task: requesters of the script block this task instead of
// the main task, which keeps pumping events meanwhile.
#include "platform/amigaos4/os_request.h"

#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_req.h"
#include "platform/host/host_task.h"
#include "runtime/error_codes.h"
#if KV_MORPHOS
#include "platform/morphos/mos_request.h"
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Hands one requester at a time to a second task through the shared record g_request. The
// os_request functions for each kind fill the record and call os_request_run, which signals the
// task and pumps events until the done signal arrives; the task shows the requester, writes the
// result into the same record and signals back. The record has no lock: the two signals decide
// whose turn it is, so the main task must leave it alone between them. os_request_task_start has
// to run first, and os_request_task_stop ends the task with a record of kind KV_REQUEST_END.
kvRequest g_request = {};
// Last drawer chosen, offered when a request names none. os_request_run fills it with the current
// directory while it is empty.
char g_request_drawer[1024] = "";
char g_request_file[256] = "";
// Set only while the task can take requests: stored after its signal exists and cleared after that
// signal is freed. Both tasks read or write it without a lock, hence the atomic.
std::atomic<hostTask*> g_request_task{nullptr};
// Allocated by the requester task, while the done signal is allocated by the main task, since a
// signal belongs to the task that waits for it.
int8_t g_request_task_signal = -1;
int8_t g_request_done_signal = -1;

namespace {

hostTask* g_request_thread = nullptr;

// The longest text of a string request, without its zero byte (the
// output buffer holds 1025 bytes); the second program has a requester of its own.
[[maybe_unused]] constexpr int32_t kStringBufferChars = 1024;

void report_to_main() {
    if (g_main_task && g_request_done_signal >= 0)
        host_signal(g_main_task, 1u << g_request_done_signal);
}

// Copies text into a remembered buffer when it fits; a drawer or file name
// that does not fit is not remembered, as a cut one would name something
// else.
void remember(char* buffer, size_t size, const std::string& text) {
    // The strict comparison leaves room for the zero byte: 255 characters fit a buffer of 256, and
    // 256 do not. The old content then stays.
    if (text.size() < size) std::memcpy(buffer, text.c_str(), text.size() + 1);
}

// The wildcard pattern of a file request's filter: "", "*..." and "#?" show
// every file, a pattern starting with "#" stands as it is, anything else is
// a list of extensions: "png|.jpg" gives "#?(.png|.jpg)".
std::string request_pattern(const char* filter) {
    const std::string text = filter ? filter : "";
    if (text.empty() || text[0] == '*' || text == "#?") return "#?";
    if (text[0] == '#') return text;
    std::string pattern = "#?(";
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        const std::string extension =
            text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // start is 0 only in the first round, so it tells whether a bar is due. "png|.jpg" gives
        // "png" with the bar at 3, then continues at 4 with ".jpg", which keeps its own dot.
        if (start > 0) pattern += '|';
        // An empty extension becomes a lone dot: "png|" gives "#?(.png|.)".
        if (extension.empty() || extension[0] != '.') pattern += '.';
        pattern += extension;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return pattern + ")";
}

// Makes a zero-terminated copy with os_alloc. It belongs to whoever receives the pointer and is
// released with os_free.
char* copy_block(const char* data, size_t length) {
    char* block = static_cast<char*>(os_alloc(int64_t(length) + 1, 0));
    if (!block) return nullptr;
    std::memcpy(block, data, length);
    block[length] = 0;
    return block;
}

// Kind 1: 1 with the result record filled, 0 when cancelled or nothing was
// chosen, -1 when the requester or a copy could not be made.
int32_t run_file_request(kvRequest& request) {
    // Held in a named string because asked.pattern points into it while the requester is open.
    const std::string pattern = request_pattern(request.pattern);
    hostReqFile asked = {};
    asked.title = request.title;
    // Only a null drawer or file falls back to the remembered one; an empty string stands as
    // given.
    asked.drawer = request.initial_drawer ? request.initial_drawer : g_request_drawer;
    asked.file = request.initial_file ? request.initial_file : g_request_file;
    asked.pattern = pattern.c_str();
    // flags is compared as one value and not tested by bits, so a request is either for several
    // files or for saving.
    const bool multi = request.flags == KV_REQUEST_MULTISELECT;
    asked.flags = (multi ? HOST_REQ_MULTISELECT : 0) |
                  (request.flags == KV_REQUEST_SAVEMODE ? HOST_REQ_SAVE : 0);
    hostReqFileAnswer answer;
    const int shown = host_req_file(asked, &answer);
    if (shown == HOST_REQ_FAILED) return -1;
    if (shown != HOST_REQ_CHOSEN) return 0;
    std::vector<std::string> names;
    for (const std::string& name : answer.names) {
        if (!name.empty()) names.push_back(name);
        // Without multi-select only the first answer counts. If it is empty, names stays empty and
        // the request ends as if nothing had been chosen.
        if (!multi) break;
    }
    if (names.empty()) return 0;

    remember(g_request_drawer, sizeof g_request_drawer, answer.drawer);
    // Several files leave no single name to offer next time. A name too long is cleared here as
    // well, because remember would keep the old one, which may not belong to the new drawer.
    if (multi)
        g_request_file[0] = 0;
    else if (names[0].size() < sizeof g_request_file)
        remember(g_request_file, sizeof g_request_file, names[0]);
    else
        g_request_file[0] = 0;

    kvFileRequestResult* result = request.file_result;
    if (!result) return 1;
    // The names are packed one behind the other, each with its zero byte: "a.png" and "b.jpg" take
    // 12 bytes, and count tells how many there are.
    size_t total = 0;
    for (const std::string& name : names)
        total += name.size() + 1;
    char* drawer = copy_block(answer.drawer.c_str(), answer.drawer.size());
    char* block = static_cast<char*>(os_alloc(int64_t(total), 0));
    // One of the two may have succeeded, so both are given back. The result record still has the
    // empty state that os_request_file gave it.
    if (!drawer || !block) {
        os_free(drawer);
        os_free(block);
        return -1;
    }
    char* at = block;
    for (const std::string& name : names) {
        std::memcpy(at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
    }
    // From here nothing can fail, so the record is filled as a whole, and both blocks pass to its
    // owner.
    result->drawer = drawer;
    result->names = block;
    result->count = int32_t(names.size());
    result->ok = 1;
    return 1;
}

// Kind 2: 1 with the chosen path, 0 when cancelled, -1 on failure.
int32_t run_path_request(kvRequest& request) {
    // Cleared first, so that a cancelled or failed request hands null to the caller.
    request.chosen_path = nullptr;
    hostReqFile asked = {};
    asked.title = request.title;
    asked.drawer = request.initial_drawer ? request.initial_drawer : g_request_drawer;
    asked.flags =
        HOST_REQ_DRAWERS_ONLY | (request.flags == KV_REQUEST_SAVEMODE ? HOST_REQ_SAVE : 0);
    hostReqFileAnswer answer;
    const int shown = host_req_file(asked, &answer);
    if (shown == HOST_REQ_FAILED) return -1;
    if (shown != HOST_REQ_CHOSEN) return 0;
    request.chosen_path = copy_block(answer.drawer.c_str(), answer.drawer.size());
    if (!request.chosen_path) return -1;
    remember(g_request_drawer, sizeof g_request_drawer, answer.drawer);
    // The remembered file was chosen with an earlier drawer and is not offered in the new one.
    g_request_file[0] = 0;
    return 1;
}

#if !KV_MORPHOS
// Kind 3 through the system's requester class: 0, or 1000 when the
// requester cannot be made. The answer is in the output buffer, "" when
// cancelled; a number request writes its number with "%d".
int32_t run_string_request(kvRequest& request) {
    char* output = request.output;
    // Without a buffer there is nowhere to put an answer, so no requester is shown.
    if (!output) return 0;
    output[0] = 0;
    hostReqString asked = {};
    asked.title = request.title;
    asked.body = request.body;
    char number_text[16];
    std::string answer;
    if (request.number_mode) {
        // buttons carries the default text here. Reading it as a number and writing it again drops
        // whatever follows the digits: "12abc" starts as 12, and null as 0.
        std::snprintf(number_text, sizeof number_text, "%d",
                      int(os_request_read_number(request.buttons)));
        asked.text = number_text;
        asked.number = 1;
        asked.max_chars = kStringBufferChars;
    } else {
        // The class counts the zero byte among its characters.
        asked.max_chars = request.max_length >= 1 && request.max_length <= kStringBufferChars
                              ? request.max_length
                              : kStringBufferChars - 1;
        // The output buffer doubles as the starting text, cut to max_chars: a max_length of 5
        // keeps 5 characters and the zero byte. At 1024 the 1025 bytes are just filled.
        if (request.buttons)
            std::snprintf(output, size_t(asked.max_chars) + 1, "%s", request.buttons);
        asked.text = output;
        asked.hidden = request.hidden;
    }
    const int shown = host_req_string(asked, &answer);
    if (shown == HOST_REQ_FAILED) {
        // The default text may still be in the buffer and must not pass for an answer.
        output[0] = 0;
        return KV_ERR_OUT_OF_MEMORY;
    }
    if (shown != HOST_REQ_CHOSEN)
        output[0] = 0;
    else if (request.number_mode)
        std::snprintf(output, kStringBufferChars + 1, "%d",
                      int(os_request_read_number(answer.c_str())));
    else
        std::snprintf(output, kStringBufferChars + 1, "%s", answer.c_str());
    return 0;
}
#endif

// Runs the request in g_request and stores its result there.
void run_request() {
    kvRequest& request = g_request;
    switch (request.kind) {
    case KV_REQUEST_MESSAGE:
        request.result =
            os_request_message(request.title, request.body, request.buttons, request.message_type);
        break;
    case KV_REQUEST_FILE: request.result = run_file_request(request); break;
    case KV_REQUEST_PATH: request.result = run_path_request(request); break;
    case KV_REQUEST_STRING:
#if KV_MORPHOS
        request.result =
            mos_request_string(request.title, request.body, request.buttons, request.number_mode,
                               request.max_length, request.hidden, request.output);
#else
        request.result = run_string_request(request);
#endif
        break;
    // An unknown kind leaves result at the 0 of the cleared record, and the task still reports, so
    // the main task does not hang.
    default: break;
    }
}

} // namespace

// Reads a sign and decimal digits after leading blanks and stops at the first other character: "
// -12x" gives -12, while "abc" and null give 0. Numbers out of range end at the nearest int32_t.
int32_t os_request_read_number(const char* text) {
    if (!text) return 0;
    const char* at = text;
    while (*at == ' ' || *at == '\t')
        ++at;
    bool negative = false;
    if (*at == '-' || *at == '+') negative = *at++ == '-';
    int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        // Cutting in every round keeps the next multiplication by ten far within 64 bits. The
        // bound is one above INT32_MAX so that -2147483648 can still be formed; a positive value
        // loses that one below.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return int32_t(value);
}

void os_request_task(void*) {
    g_request_task_signal = int8_t(host_signal_alloc(-1));
    if (g_request_task_signal < 0) {
        // The report is due even on failure, because os_request_task_start is waiting for it.
        // g_request_task stays null, which tells os_request_run that there is no task.
        report_to_main();
        return;
    }
    // Stored after the signal number, so that whoever sees the task also finds a signal to send
    // it.
    g_request_task.store(host_task_current());
    report_to_main();
    for (;;) {
        host_wait(1u << g_request_task_signal);
        // The end gets no report: os_request_task_stop watches g_request_task instead.
        if (g_request.kind == KV_REQUEST_END) break;
        run_request();
        report_to_main();
    }
    host_signal_free(g_request_task_signal);
    g_request_task_signal = -1;
    // The last step, since os_request_task_stop polls for this null before it joins the thread.
    g_request_task.store(nullptr);
}

int32_t os_request_task_start() {
    // Each run of the player starts in the current directory, with no file.
    g_request_drawer[0] = 0;
    g_request_file[0] = 0;
    // Needed before the task is created: without a done signal report_to_main does nothing, and
    // the wait below would not end.
    g_request_done_signal = int8_t(host_signal_alloc(-1));
    if (g_request_done_signal < 0) return KV_ERR_OUT_OF_MEMORY;
    g_request_thread = host_task_create("Kovalanth requester task", os_request_task, nullptr);
    if (!g_request_thread) return KV_ERR_ADD_TASK;
    // The task reports once it runs (or has given up).
    host_wait(1u << g_request_done_signal);
    return 0;
}

void os_request_task_stop() {
    if (g_request_thread) {
        if (hostTask* task = g_request_task.load()) {
            // The task looks at the record only after its signal, so the record is complete before
            // the signal is sent. No request may be open at this point, as this overwrites it.
            g_request = {};
            g_request.kind = KV_REQUEST_END;
            host_signal(task, 1u << g_request_task_signal);
            while (g_request_task.load())
                host_delay_ms(1);
        }
        host_task_join(g_request_thread);
        g_request_thread = nullptr;
    }
    // Freed after the join, when the task can no longer report through it.
    if (g_request_done_signal >= 0) host_signal_free(g_request_done_signal);
    g_request_done_signal = -1;
#if KV_MORPHOS
    mos_request_string_close();
#endif
}

void os_request_run(kvState* L) {
    hostTask* task = g_request_task.load();
    // Without a task the call returns at once, and the cleared record makes the request look
    // cancelled, with a result of 0.
    if (!task) return;
    // Done before the signal, because the requester task reads the drawer as soon as it wakes.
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
        // Events are handled before the first wait and after each wake-up that is not the done
        // signal, so the display stays alive while the requester is open.
        os_pump_events(L);
        if (os_wait_signals(L, done_mask) & done_mask) break;
    }
}

int32_t os_request_system(kvState* L, const char* title, const char* body, const char* buttons,
                          int32_t type) {
    // Clearing the whole record drops the pointers and the result of the previous request, which
    // may have been of another kind.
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
    // Cancelling is not an error and gives 0 as well; the caller tells it from a choice by
    // result->ok, which is 1 only when files were chosen.
    return g_request.result == -1 ? KV_ERR_OUT_OF_MEMORY : 0;
}

int32_t os_request_path(kvState* L, const char* title, int32_t flags, const char* initial_drawer,
                        char** path) {
    g_request = {};
    g_request.kind = KV_REQUEST_PATH;
    g_request.title = title;
    g_request.flags = flags;
    g_request.initial_drawer = initial_drawer;
    os_request_run(L);
    // The block passes to the caller. Null stands for a cancelled or a failed request, and the
    // return value tells the two apart.
    if (path) *path = g_request.chosen_path;
    return g_request.result == -1 ? KV_ERR_OUT_OF_MEMORY : 0;
}

int32_t os_request_string(kvState* L, const char* title, const char* body, const char* default_text,
                          int32_t number_mode, int32_t max_length, int32_t hidden, char* output) {
    // Emptied here too, since run_string_request does not run when there is no requester task.
    if (output) output[0] = 0;
    g_request = {};
    g_request.kind = KV_REQUEST_STRING;
    g_request.title = title;
    g_request.body = body;
    // A string request shows no button texts of its own, so the field carries the default text.
    g_request.buttons = default_text;
    g_request.number_mode = number_mode;
    g_request.max_length = max_length;
    g_request.hidden = hidden;
    g_request.output = output;
    os_request_run(L);
    return g_request.result;
}
