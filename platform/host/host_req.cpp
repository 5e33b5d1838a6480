// Message requester backends: a scripted one for tests and CI, and the SDL
// message box when a person is there to answer. Both log what they showed.
#include "platform/host/host_req.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

struct ReqBackend {
    const char* name;
    // Returns the position of the chosen button (1 = first).
    int (*message)(const char* title, const char* body, const std::vector<std::string>& buttons,
                   int type);
};

std::mutex g_lock;
std::deque<int> g_answers;
bool g_answers_from_env = false;
std::vector<hostReqLogEntry> g_log;
const ReqBackend* g_backend = nullptr;
// Chosen because no display is there (not asked for): the text also goes to
// the standard error, so that a person at a terminal still reads it.
bool g_echo_to_stderr = false;

int script_message(const char*, const char*, const std::vector<std::string>& buttons, int) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_answers_from_env) {
        g_answers_from_env = true;
        if (const char* env = std::getenv("KV_REQ_ANSWERS")) {
            for (const char* at = env; *at;) {
                char* end = nullptr;
                const long value = std::strtol(at, &end, 10);
                if (end == at) break;
                g_answers.push_back(int(value));
                at = *end == ',' ? end + 1 : end;
            }
        }
    }
    const int count = int(buttons.size());
    int answer = count;
    if (!g_answers.empty()) {
        answer = g_answers.front();
        g_answers.pop_front();
    }
    // An answer that names no button picks the last one, as closing the box would.
    if (answer < 1 || answer > count) answer = count;
    return answer;
}

int sdl_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                int type) {
    std::vector<SDL_MessageBoxButtonData> data(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        data[i].flags = 0;
        data[i].buttonid = int(i + 1);
        data[i].text = buttons[i].c_str();
    }
    if (!data.empty()) data.back().flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    SDL_MessageBoxData box = {};
    box.flags = type == 2   ? SDL_MESSAGEBOX_ERROR
                : type == 3 ? SDL_MESSAGEBOX_WARNING
                            : SDL_MESSAGEBOX_INFORMATION;
    box.title = title;
    box.message = body;
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    int chosen = 0;
    if (SDL_ShowMessageBox(&box, &chosen) != 0 || chosen < 1) chosen = int(buttons.size());
    return chosen;
}

const ReqBackend kBackends[] = {
    {"script", script_message},
    {"sdl", sdl_message},
};

const ReqBackend* backend_by_name(const char* name) {
    for (const ReqBackend& backend : kBackends)
        if (name && std::strcmp(backend.name, name) == 0) return &backend;
    return nullptr;
}

const ReqBackend* chosen_backend() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_backend) {
        g_backend = backend_by_name(std::getenv("KV_REQUESTER"));
        if (!g_backend) {
            const char* video = std::getenv("SDL_VIDEODRIVER");
            const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
            const bool dummy = video && std::strcmp(video, "dummy") == 0;
            g_backend = backend_by_name(display && !dummy ? "sdl" : "script");
            g_echo_to_stderr = !(display && !dummy);
        }
    }
    return g_backend;
}

void append_log_file(const hostReqLogEntry& entry) {
    const char* path = std::getenv("KV_REQ_LOG");
    if (!path || !*path) return;
    FILE* file = std::fopen(path, "a");
    if (!file) return;
    std::fprintf(file, "title: %s\nbody: %s\nbuttons:", entry.title.c_str(), entry.body.c_str());
    for (const std::string& button : entry.buttons)
        std::fprintf(file, " [%s]", button.c_str());
    std::fprintf(file, "\nanswer: %d\n\n", entry.answer);
    std::fclose(file);
}

} // namespace

int host_req_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                     int type) {
    std::vector<std::string> shown = buttons;
    if (shown.empty()) shown.push_back("OK");
    const ReqBackend* backend = chosen_backend();
    const int answer = backend->message(title ? title : "", body ? body : "", shown, type);
    hostReqLogEntry entry{title ? title : "", body ? body : "", shown, answer};
    append_log_file(entry);
    bool echo;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        echo = g_echo_to_stderr && backend == g_backend;
    }
    if (echo) std::fprintf(stderr, "%s: %s\n", entry.title.c_str(), entry.body.c_str());
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.push_back(std::move(entry));
    return answer;
}

void host_req_script_answer(int position) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_answers.push_back(position);
}

void host_req_script_clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_answers.clear();
}

bool host_req_use_backend(const char* name) {
    const ReqBackend* backend = backend_by_name(name);
    if (!backend) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    g_backend = backend;
    g_echo_to_stderr = false;
    return true;
}

std::vector<hostReqLogEntry> host_req_log() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_log;
}

void host_req_log_clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
}
