// The requesters of the host layer: the choice of backend for each kind of
// requester (made once), and the log of every requester shown.
#include "platform/host/host_req.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_req_backends.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The flag of a string request's log entry for hidden input.
constexpr int32_t kLogHiddenInput = 4;

// Guards g_log only; it is not held while a requester is open or while the log file is written.
std::mutex g_lock;
std::vector<hostReqLogEntry> g_log;

// The backends in order of preference.
const hostBackend* const kBackends[] = {&g_host_req_script, &g_host_req_sdl, &g_host_req_zenity,
                                        &g_host_req_terminal, nullptr};

// What a backend offers, from its calls: the requester backends' create()
// only hands out their function record, so asking it starts nothing.
bool offers_message(const hostBackend* backend) {
    // create() returns an untyped pointer, so each backend in the table must hand out a
    // hostReqBackend for this cast to hold. A null call in that record means the backend lacks
    // this kind of requester.
    return static_cast<hostReqBackend*>(backend->create())->message != nullptr;
}
bool offers_file(const hostBackend* backend) {
    return static_cast<hostReqBackend*>(backend->create())->file != nullptr;
}
bool offers_string(const hostBackend* backend) {
    return static_cast<hostReqBackend*>(backend->create())->string != nullptr;
}
bool offers_screen_mode(const hostBackend* backend) {
    return static_cast<hostReqBackend*>(backend->create())->screen_mode != nullptr;
}

// One choice for each kind of requester: a backend named by KV_REQUESTER
// serves the kinds it offers, and each other kind takes the first of the
// table that offers it and is available.
hostBackendChoice g_message_choice{"KV_REQUESTER", kBackends, &g_host_req_nobody, offers_message};
// The four choices share the variable, the table and the fallback, and differ only in the test of
// what a backend offers. Different kinds can therefore end up with different backends.
hostBackendChoice g_file_choice{"KV_REQUESTER", kBackends, &g_host_req_nobody, offers_file};
hostBackendChoice g_string_choice{"KV_REQUESTER", kBackends, &g_host_req_nobody, offers_string};
hostBackendChoice g_screen_mode_choice{"KV_REQUESTER", kBackends, &g_host_req_nobody, offers_screen_mode};
hostBackendChoice* const kChoices[] = {&g_message_choice, &g_file_choice, &g_string_choice,
                                       &g_screen_mode_choice};

// The backend's calls for one requester. echo: nobody can be asked, so the
// text also goes to the standard error.
const hostReqBackend* choose_backend(hostBackendChoice* choice, bool* echo) {
    // The choice hands back the backend's function record through device. The backend pointer
    // itself serves only to recognise the fallback.
    void* device = nullptr;
    const hostBackend* backend = host_backend_choose(choice, &device);
    *echo = backend == &g_host_req_nobody;
    return static_cast<const hostReqBackend*>(device);
}

// A variable that is set but empty counts as unset.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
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
        } else if (entry.kind == "screenmode") {
            std::fprintf(file, "mode: %s\n", entry.text.c_str());
        } else {
            // String and number requesters come here, as every kind not named above does; a new
            // kind with other fields needs its own branch.
            std::fprintf(file, "body: %s\ntext: %s\n", entry.body.c_str(), entry.text.c_str());
        }
        std::fprintf(file, "flags: %d\nanswer: %s\n\n", int(entry.flags), entry.reply.c_str());
    }
    std::fclose(file);
}

// Takes the entry by value and moves it into g_log last, after the file and the standard error
// have used its strings.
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

// Every byte is a character of its own here, so no input can fail. Bytes from 0x80 up become two:
// 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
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

// Characters beyond Latin-1 become one question mark each, however many bytes they take: 0xE2 0x82
// 0xAC gives a single one. A continuation byte without a lead has length 1 and becomes a question
// mark too.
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
        // A sequence cut off by the end of the text is taken byte by byte, which keeps the reads
        // below inside the string. A text ending in 0xE2 0x82 gives two question marks.
        if (i + length > text.size()) length = 1;
        if (length == 1) {
            out += lead < 0x80 ? char(lead) : '?';
        } else if (length == 2) {
            // The lead gives the upper bits and the second byte the lower six: 0xC3 0xA9 is (3 <<
            // 6) | 0x29 = 0xE9. The pair 0xC4 0x80 gives 0x100, which no longer fits a byte.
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

// Counts bytes, which equals characters only for single-byte text such as Latin-1. A limit of zero
// or less empties the text.
void host_req_cut(std::string* text, int32_t max_chars) {
    if (max_chars < 0) max_chars = 0;
    if (text->size() > size_t(max_chars)) text->resize(size_t(max_chars));
}

// ---- The requesters --------------------------------------------------------

int host_req_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                     int type) {
    // The list is copied so that the default button reaches both the backend and the log.
    std::vector<std::string> shown = buttons;
    if (shown.empty()) shown.push_back("OK");
    bool echo = false;
    const hostReqBackend* backend = choose_backend(&g_message_choice, &echo);
    const int answer = backend->message(or_empty(title), or_empty(body), shown, type);
    hostReqLogEntry entry;
    entry.title = or_empty(title);
    entry.body = or_empty(body);
    entry.buttons = shown;
    entry.image = type;
    entry.answer = answer;
    // A negative answer is logged as a failure; any other is written as its number, so 0 becomes
    // "button 0".
    entry.reply = answer < 0 ? "fail" : "button " + std::to_string(answer);
    record(std::move(entry), echo);
    return answer;
}

// The backend fills a local answer, which is logged first and only then moved to the caller. The
// caller's record is reset on cancel or failure, so nothing from an earlier request stays in it;
// answer may be null.
int host_req_file(const hostReqFile& request, hostReqFileAnswer* answer) {
    hostReqFileAnswer chosen;
    bool echo = false;
    const hostReqBackend* backend = choose_backend(&g_file_choice, &echo);
    const int result = backend->file(request, &chosen);
    const bool drawers = request.flags & HOST_REQ_DRAWERS_ONLY;
    hostReqLogEntry entry;
    entry.title = or_empty(request.title);
    entry.answer = result;
    entry.kind = drawers ? "path" : "file";
    entry.drawer = or_empty(request.drawer);
    entry.file = or_empty(request.file);
    entry.pattern = or_empty(request.pattern);
    // Only these two flags are logged; the drawers-only flag already shows in the kind "path".
    entry.flags = request.flags & (HOST_REQ_MULTISELECT | HOST_REQ_SAVE);
    if (result == HOST_REQ_CHOSEN) {
        if (drawers) {
            entry.reply = "path " + chosen.drawer;
        } else {
            std::string first = chosen.drawer;
            const std::string name = chosen.names.empty() ? std::string() : chosen.names[0];
            // The two extra bytes are for a separator and the closing zero. A drawer of 9
            // characters and a name of 5 get 16 bytes, since host_path_add joins them in place.
            std::vector<char> joined(first.size() + name.size() + 2);
            std::memcpy(joined.data(), first.c_str(), first.size() + 1);
            host_path_add(joined.data(), name.c_str(), joined.size());
            entry.reply = std::string("file ") + joined.data();
            // Only the first name is joined to the drawer; the others follow bare, each after a
            // bar.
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
    const hostReqBackend* backend = choose_backend(&g_string_choice, &echo);
    const int result = backend->string(request, &typed);
    // The cut comes before logging, so the log and the caller get the same text: "abcdef" with a
    // limit of 4 becomes "abcd" in both. Whatever a backend left in typed after a cancel or
    // failure is dropped.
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

bool host_req_use_backend(const char* name) {
    // Null and "auto" both drop a forced backend for all four kinds.
    if (!name || std::strcmp(name, "auto") == 0) {
        for (hostBackendChoice* choice : kChoices)
            host_backend_reset(choice, nullptr);
        return true;
    }
    // One lookup is enough because all the choices use the same table. It comes before any reset,
    // so an unknown name leaves the current choices as they were.
    if (!host_backend_find(&g_message_choice, name)) return false;
    for (hostBackendChoice* choice : kChoices)
        host_backend_reset(choice, name);
    return true;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add entries.
std::vector<hostReqLogEntry> host_req_log() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_log;
}

void host_req_log_clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
}

// Works like the file requester: ask, log, then hand over the answer, or a default one unless a
// mode was chosen. The log's text field holds the mode offered at the start, and the reply the
// mode chosen.
int host_req_screen_mode(const hostReqScreenMode& request, hostReqScreenModeAnswer* answer) {
    hostReqScreenModeAnswer chosen;
    bool echo = false;
    const hostReqBackend* backend = choose_backend(&g_screen_mode_choice, &echo);
    const int result = backend->screen_mode(request, &chosen);
    char initial[16];
    std::snprintf(initial, sizeof initial, "0x%08x", unsigned(request.initial_id));
    hostReqLogEntry entry;
    entry.title = or_empty(request.title);
    entry.answer = result;
    entry.kind = "screenmode";
    entry.text = initial;
    if (result == HOST_REQ_CHOSEN) {
        char reply[48];
        // The longest text is 5 characters for the word and its space, 10 for the mode, a space
        // and 11 for a negative depth. With the closing zero that is 28 of the 48 bytes.
        std::snprintf(reply, sizeof reply, "mode 0x%08x %d", unsigned(chosen.id), int(chosen.depth));
        entry.reply = reply;
    } else {
        entry.reply = result == HOST_REQ_FAILED ? "fail" : "cancel";
    }
    record(std::move(entry), echo);
    if (answer) *answer = result == HOST_REQ_CHOSEN ? chosen : hostReqScreenModeAnswer{};
    return result;
}
