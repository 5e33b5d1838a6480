// The requesters of the host layer: the choice of backend for each kind of
// requester, the scripted backend with its queue of answers, the SDL message
// box, and the log of every requester shown.
#include "platform/host/host_req.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_req_backends.h"

#include <SDL.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

enum class ReqKind { Message, File, String };

// The flag of a string request's log entry for hidden input.
constexpr int32_t kLogHiddenInput = 4;

enum class AnswerKind { Button, Cancel, Ok, File, Path, Text, Fail };

struct ScriptAnswer {
    AnswerKind kind;
    int button;
    std::string text;
};

std::mutex g_lock;
std::condition_variable g_hold_changed;
std::deque<ScriptAnswer> g_answers;
bool g_answers_from_env = false;
bool g_hold = false;
int g_showing = 0;
std::vector<hostReqLogEntry> g_log;

// The backend asked for by KV_REQUESTER or host_req_use_backend (NULL: the
// choice by environment); read from the environment once.
const hostReqBackend* g_forced = nullptr;
bool g_forced_known = false;

// ---- Scripted answers ------------------------------------------------------

bool parse_answer(const char* line, ScriptAnswer* out) {
    if (!line) return false;
    struct Word {
        const char* word;
        AnswerKind kind;
        bool takes_text;
    };
    static const Word kWords[] = {
        {"button", AnswerKind::Button, true}, {"cancel", AnswerKind::Cancel, false},
        {"ok", AnswerKind::Ok, false},        {"file", AnswerKind::File, true},
        {"path", AnswerKind::Path, true},     {"text", AnswerKind::Text, true},
        {"fail", AnswerKind::Fail, false},
    };
    for (const Word& word : kWords) {
        const size_t length = std::strlen(word.word);
        if (std::strncmp(line, word.word, length) != 0) continue;
        const char* rest = line + length;
        if (!word.takes_text) {
            if (*rest) return false;
            *out = {word.kind, 0, {}};
            return true;
        }
        // "text" may stand alone: an empty answer.
        if (*rest == 0 && word.kind == AnswerKind::Text) {
            *out = {word.kind, 0, {}};
            return true;
        }
        if (*rest != ' ') return false;
        ++rest;
        if (word.kind == AnswerKind::Button) {
            char* end = nullptr;
            const long value = std::strtol(rest, &end, 10);
            if (end == rest || *end) return false;
            *out = {word.kind, int(value), {}};
            return true;
        }
        *out = {word.kind, 0, rest};
        return true;
    }
    return false;
}

// KV_REQ_ANSWERS ("2,1,...": buttons) and then the lines of the file named
// by KV_REQ_SCRIPT (empty lines and lines starting with '#' skipped).
void load_env_answers_locked() {
    if (g_answers_from_env) return;
    g_answers_from_env = true;
    if (const char* env = std::getenv("KV_REQ_ANSWERS")) {
        for (const char* at = env; *at;) {
            char* end = nullptr;
            const long value = std::strtol(at, &end, 10);
            if (end == at) break;
            g_answers.push_back({AnswerKind::Button, int(value), {}});
            at = *end == ',' ? end + 1 : end;
        }
    }
    const char* path = std::getenv("KV_REQ_SCRIPT");
    if (!path || !*path) return;
    FILE* file = std::fopen(path, "r");
    if (!file) return;
    std::string line;
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        if (c != EOF && c != '\n') {
            line += char(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ScriptAnswer answer;
        if (!line.empty() && line[0] != '#') {
            // A line that is no answer still takes its requester's turn.
            if (!parse_answer(line.c_str(), &answer)) answer = {AnswerKind::Cancel, 0, {}};
            g_answers.push_back(answer);
        }
        line.clear();
        if (c == EOF) break;
    }
    std::fclose(file);
}

// Takes the next answer (Cancel when none is queued), after waiting while
// the test holds the requester open.
ScriptAnswer next_answer() {
    std::unique_lock<std::mutex> guard(g_lock);
    load_env_answers_locked();
    ++g_showing;
    g_hold_changed.notify_all();
    g_hold_changed.wait(guard, [] { return !g_hold; });
    --g_showing;
    if (g_answers.empty()) return {AnswerKind::Cancel, 0, {}};
    ScriptAnswer answer = g_answers.front();
    g_answers.pop_front();
    return answer;
}

int script_message(const char*, const char*, const std::vector<std::string>& buttons, int) {
    const ScriptAnswer answer = next_answer();
    const int count = int(buttons.size());
    if (answer.kind == AnswerKind::Fail) return -1;
    // An answer that names no button picks the last one, as closing the box would.
    if (answer.kind != AnswerKind::Button || answer.button < 1 || answer.button > count)
        return count;
    return answer.button;
}

// "PATH|NAME|NAME": PATH gives the drawer and the first name.
void split_file_answer(const std::string& text, hostReqFileAnswer* out) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        items.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    const std::string& first = items[0];
    const char* name = host_path_file_part(first.c_str());
    const char* dir_end = host_path_dir_part(first.c_str());
    out->drawer.assign(first.c_str(), size_t(dir_end - first.c_str()));
    out->names.assign(1, name);
    out->names.insert(out->names.end(), items.begin() + 1, items.end());
}

int script_file(const hostReqFile& request, hostReqFileAnswer* out) {
    const ScriptAnswer answer = next_answer();
    const bool drawers = request.flags & HOST_REQ_DRAWERS_ONLY;
    switch (answer.kind) {
    case AnswerKind::Fail: return HOST_REQ_FAILED;
    case AnswerKind::Ok:
        out->drawer = request.drawer ? request.drawer : "";
        if (drawers) return HOST_REQ_CHOSEN;
        if (!request.file || !*request.file) return HOST_REQ_CANCELLED;
        out->names.assign(1, request.file);
        return HOST_REQ_CHOSEN;
    case AnswerKind::Path:
    case AnswerKind::File:
    case AnswerKind::Text:
        if (drawers) {
            if (answer.kind == AnswerKind::File) return HOST_REQ_CANCELLED;
            out->drawer = answer.text;
            return HOST_REQ_CHOSEN;
        }
        if (answer.kind == AnswerKind::Path) return HOST_REQ_CANCELLED;
        split_file_answer(answer.text, out);
        return HOST_REQ_CHOSEN;
    default: return HOST_REQ_CANCELLED;
    }
}

int script_string(const hostReqString& request, std::string* out) {
    const ScriptAnswer answer = next_answer();
    switch (answer.kind) {
    case AnswerKind::Fail: return HOST_REQ_FAILED;
    case AnswerKind::Ok: *out = request.text ? request.text : ""; return HOST_REQ_CHOSEN;
    case AnswerKind::Text: *out = answer.text; return HOST_REQ_CHOSEN;
    default: return HOST_REQ_CANCELLED;
    }
}

// ---- SDL message box -------------------------------------------------------

// SDL takes UTF-8 texts; the player's are Latin-1.
int sdl_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                int type) {
    const std::string title_text = host_req_latin1_to_utf8(title);
    const std::string body_text = host_req_latin1_to_utf8(body);
    std::vector<std::string> labels;
    for (const std::string& button : buttons)
        labels.push_back(host_req_latin1_to_utf8(button));
    std::vector<SDL_MessageBoxButtonData> data(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        data[i].flags = 0;
        data[i].buttonid = int(i + 1);
        data[i].text = labels[i].c_str();
    }
    if (!data.empty()) data.back().flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    SDL_MessageBoxData box = {};
    box.flags = type == 2   ? SDL_MESSAGEBOX_ERROR
                : type == 3 ? SDL_MESSAGEBOX_WARNING
                            : SDL_MESSAGEBOX_INFORMATION;
    box.title = title_text.c_str();
    box.message = body_text.c_str();
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    int chosen = 0;
    if (SDL_ShowMessageBox(&box, &chosen) != 0 || chosen < 1) chosen = int(buttons.size());
    return chosen;
}

const hostReqBackend kScript = {"script", script_message, script_file, script_string};
const hostReqBackend kSdl = {"sdl", sdl_message, nullptr, nullptr};

const hostReqBackend* backend_by_name(const char* name) {
    const hostReqBackend* const all[] = {&kScript, &kSdl, &g_host_req_zenity, &g_host_req_terminal};
    for (const hostReqBackend* backend : all)
        if (name && std::strcmp(backend->name, name) == 0) return backend;
    return nullptr;
}

bool offers(const hostReqBackend* backend, ReqKind kind) {
    switch (kind) {
    case ReqKind::Message: return backend->message != nullptr;
    case ReqKind::File: return backend->file != nullptr;
    case ReqKind::String: return backend->string != nullptr;
    }
    return false;
}

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The backend for one requester. echo: chosen only because there was no
// way to ask anybody, so the text also goes to the standard error.
const hostReqBackend* choose_backend(ReqKind kind, bool* echo) {
    *echo = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_forced_known) {
            g_forced_known = true;
            g_forced = backend_by_name(std::getenv("KV_REQUESTER"));
        }
        if (g_forced && offers(g_forced, kind)) return g_forced;
    }
    if (env_set("KV_REQ_ANSWERS") || env_set("KV_REQ_SCRIPT")) return &kScript;
    if (kind == ReqKind::Message) {
        const char* video = std::getenv("SDL_VIDEODRIVER");
        const bool dummy = video && std::strcmp(video, "dummy") == 0;
        if (host_req_desktop() && !dummy) return &kSdl;
    } else if (host_req_desktop() && host_req_zenity_found()) {
        return &g_host_req_zenity;
    }
    if (host_req_terminal_interactive()) return &g_host_req_terminal;
    *echo = true;
    return &kScript;
}

// ---- The log ---------------------------------------------------------------

void append_log_file(const hostReqLogEntry& entry) {
    const char* path = std::getenv("KV_REQ_LOG");
    if (!path || !*path) return;
    FILE* file = std::fopen(path, "a");
    if (!file) return;
    std::fprintf(file, "title: %s\n", entry.title.c_str());
    if (entry.kind == "message") {
        std::fprintf(file, "body: %s\nbuttons:", entry.body.c_str());
        for (const std::string& button : entry.buttons)
            std::fprintf(file, " [%s]", button.c_str());
        std::fprintf(file, "\nanswer: %d\n\n", entry.answer);
    } else {
        std::fprintf(file, "requester: %s\n", entry.kind.c_str());
        if (entry.kind == "file" || entry.kind == "path") {
            std::fprintf(file, "drawer: %s\n", entry.drawer.c_str());
            if (entry.kind == "file")
                std::fprintf(file, "file: %s\npattern: %s\n", entry.file.c_str(),
                             entry.pattern.c_str());
        } else {
            std::fprintf(file, "body: %s\ntext: %s\n", entry.body.c_str(), entry.text.c_str());
        }
        std::fprintf(file, "flags: %d\nanswer: %s\n\n", int(entry.flags), entry.reply.c_str());
    }
    std::fclose(file);
}

void record(hostReqLogEntry entry, bool echo) {
    append_log_file(entry);
    if (echo) {
        if (entry.kind == "message")
            std::fprintf(stderr, "%s: %s\n", entry.title.c_str(), entry.body.c_str());
        else
            std::fprintf(stderr, "%s: %s requester cancelled (nobody to ask)\n",
                         entry.title.c_str(), entry.kind.c_str());
    }
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.push_back(std::move(entry));
}

const char* or_empty(const char* text) {
    return text ? text : "";
}

} // namespace

// ---- Shared helpers of the backends ----------------------------------------

bool host_req_desktop() {
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

std::string host_req_latin1_to_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += char(0xC0 | (byte >> 6));
            out += char(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string host_req_utf8_to_latin1(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
        if (i + length > text.size()) length = 1;
        if (length == 1) {
            out += lead < 0x80 ? char(lead) : '?';
        } else if (length == 2) {
            const unsigned code =
                ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            out += code <= 0xFF ? char(code) : '?';
        } else {
            out += '?';
        }
        i += length;
    }
    return out;
}

void host_req_cut(std::string* text, int32_t max_chars) {
    if (max_chars < 0) max_chars = 0;
    if (text->size() > size_t(max_chars)) text->resize(size_t(max_chars));
}

// ---- The requesters --------------------------------------------------------

int host_req_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                     int type) {
    std::vector<std::string> shown = buttons;
    if (shown.empty()) shown.push_back("OK");
    bool echo = false;
    const hostReqBackend* backend = choose_backend(ReqKind::Message, &echo);
    const int answer = backend->message(or_empty(title), or_empty(body), shown, type);
    hostReqLogEntry entry;
    entry.title = or_empty(title);
    entry.body = or_empty(body);
    entry.buttons = shown;
    entry.answer = answer;
    entry.reply = answer < 0 ? "fail" : "button " + std::to_string(answer);
    record(std::move(entry), echo);
    return answer;
}

int host_req_file(const hostReqFile& request, hostReqFileAnswer* answer) {
    hostReqFileAnswer chosen;
    bool echo = false;
    const hostReqBackend* backend = choose_backend(ReqKind::File, &echo);
    const int result = backend->file(request, &chosen);
    const bool drawers = request.flags & HOST_REQ_DRAWERS_ONLY;
    hostReqLogEntry entry;
    entry.title = or_empty(request.title);
    entry.answer = result;
    entry.kind = drawers ? "path" : "file";
    entry.drawer = or_empty(request.drawer);
    entry.file = or_empty(request.file);
    entry.pattern = or_empty(request.pattern);
    entry.flags = request.flags & (HOST_REQ_MULTISELECT | HOST_REQ_SAVE);
    if (result == HOST_REQ_CHOSEN) {
        if (drawers) {
            entry.reply = "path " + chosen.drawer;
        } else {
            std::string first = chosen.drawer;
            const std::string name = chosen.names.empty() ? std::string() : chosen.names[0];
            std::vector<char> joined(first.size() + name.size() + 2);
            std::memcpy(joined.data(), first.c_str(), first.size() + 1);
            host_path_add(joined.data(), name.c_str(), joined.size());
            entry.reply = std::string("file ") + joined.data();
            for (size_t i = 1; i < chosen.names.size(); ++i)
                entry.reply += "|" + chosen.names[i];
        }
    } else {
        entry.reply = result == HOST_REQ_FAILED ? "fail" : "cancel";
    }
    record(std::move(entry), echo);
    if (answer) *answer = result == HOST_REQ_CHOSEN ? std::move(chosen) : hostReqFileAnswer{};
    return result;
}

int host_req_string(const hostReqString& request, std::string* answer) {
    std::string typed;
    bool echo = false;
    const hostReqBackend* backend = choose_backend(ReqKind::String, &echo);
    const int result = backend->string(request, &typed);
    if (result == HOST_REQ_CHOSEN)
        host_req_cut(&typed, request.max_chars);
    else
        typed.clear();
    hostReqLogEntry entry;
    entry.title = or_empty(request.title);
    entry.body = or_empty(request.body);
    entry.buttons = request.buttons;
    entry.answer = result;
    entry.kind = request.number ? "number" : "string";
    // Neither the text offered to a hidden requester nor what was typed
    // into it is ever written down.
    entry.text = request.hidden ? "" : or_empty(request.text);
    entry.flags = request.hidden ? kLogHiddenInput : 0;
    if (result == HOST_REQ_CHOSEN)
        entry.reply = request.hidden ? "hidden" : "text " + typed;
    else
        entry.reply = result == HOST_REQ_FAILED ? "fail" : "cancel";
    record(std::move(entry), echo);
    if (answer) *answer = std::move(typed);
    return result;
}

// ---- Control ---------------------------------------------------------------

void host_req_script_answer(int position) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_answers.push_back({AnswerKind::Button, position, {}});
}

bool host_req_script_line(const char* line) {
    ScriptAnswer answer;
    if (!parse_answer(line, &answer)) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    g_answers.push_back(std::move(answer));
    return true;
}

void host_req_script_clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_answers.clear();
    // The answers of the environment are read again by the next requester.
    g_answers_from_env = false;
}

void host_req_script_hold(bool hold) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_hold = hold;
    g_hold_changed.notify_all();
}

int host_req_showing() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_showing;
}

bool host_req_use_backend(const char* name) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!name || std::strcmp(name, "auto") == 0) {
        g_forced = nullptr;
        g_forced_known = false;
        return true;
    }
    const hostReqBackend* backend = backend_by_name(name);
    if (!backend) return false;
    g_forced = backend;
    g_forced_known = true;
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
