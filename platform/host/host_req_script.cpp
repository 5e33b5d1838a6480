// The scripted requester backend: answers taken in order from a queue that
// tests and KV_REQ_ANSWERS / KV_REQ_SCRIPT fill; nothing queued cancels. It
// is chosen by preference only when the environment gives answers, and it
// also answers (by cancelling) when nobody can be asked.
#include "platform/host/host_fs.h"
#include "platform/host/host_req_backends.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Each kind stands for one word of the table in parse_answer. The four requester calls decide
// which kinds suit them; a kind that doesn't suit is still used up and ends as a cancel.
enum class AnswerKind { Button, Cancel, Ok, File, Path, Text, Mode, Fail };

struct ScriptAnswer {
    AnswerKind kind;
    // Meaningful for Button alone, 0 otherwise.
    int button;
    // What follows the word, kept raw for File, Path, Text and Mode. The requester that takes the
    // answer splits it, so "mode abc" is queued without complaint and cancels only when it is
    // taken.
    std::string text;
};

// Guards the queue and the three flags and counters below. A function whose name ends in _locked
// expects its caller to hold it already.
std::mutex g_lock;
std::condition_variable g_hold_changed;
std::deque<ScriptAnswer> g_answers;
// Set once the environment has been read, so that its answers are queued a single time and not
// again by each requester.
bool g_answers_from_env = false;
bool g_hold = false;
// Requesters now inside next_answer, from their arrival until the hold lets them go.
int g_showing = 0;

// Writes *out only when it returns true, so a refused line leaves the caller's answer as it was.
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
        {"mode", AnswerKind::Mode, true},     {"fail", AnswerKind::Fail, false},
    };
    // No word is the start of another, so the first match decides and a bad remainder can be
    // refused at once: "cancelled" matches "cancel", leaves "led" and is no answer.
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
        // Exactly one space separates word and text; further spaces belong to the text, so "text
        // a" gives " a".
        if (*rest != ' ') return false;
        ++rest;
        if (word.kind == AnswerKind::Button) {
            char* end = nullptr;
            const long value = std::strtol(rest, &end, 10);
            // The whole rest must be a number: "button 2x" is refused. The range can't be checked
            // here, as the number of buttons is known only to script_message.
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
    // Runs under g_lock. The flag is set before anything is read, so a script file that can't be
    // opened isn't tried again until host_req_script_clear.
    if (g_answers_from_env) return;
    g_answers_from_env = true;
    if (const char* env = std::getenv("KV_REQ_ANSWERS")) {
        for (const char* at = env; *at;) {
            char* end = nullptr;
            const long value = std::strtol(at, &end, 10);
            // The list ends at the first item that is no number: "2,x,1" queues button 2 alone.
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
    // The end of the file is handled like a line end before the loop stops, so a last line without
    // a newline still counts.
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        if (c != EOF && c != '\n') {
            line += char(c);
            continue;
        }
        // Scripts with CR LF line ends work too; a line holding only the CR becomes empty and is
        // skipped.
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
    // Read before the wait, and appended: answers a test queued earlier come first.
    load_env_answers_locked();
    ++g_showing;
    g_hold_changed.notify_all();
    // Waiting gives up g_lock, so a test can still queue answers, read host_req_showing or release
    // the hold. The queue is looked at only afterwards, so an answer queued during the hold can
    // serve this requester.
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
    // Tested first, since the check below would turn Fail into the last button.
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
        // With no further bar the length is npos, which takes the rest. "/a/b.png|c.png" gives the
        // items "/a/b.png" and "c.png"; there is always at least one.
        items.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // name and dir_end point into this string, so items must stay unchanged until both have been
    // copied out.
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
        // A chosen file needs a name, so "ok" with none offered cancels. The drawer is filled in
        // by then; only the result tells whether the answer stands.
        if (!request.file || !*request.file) return HOST_REQ_CANCELLED;
        out->names.assign(1, request.file);
        return HOST_REQ_CHOSEN;
    case AnswerKind::Path:
    case AnswerKind::File:
    case AnswerKind::Text:
        // "text" suits both sorts of request, while "file" is refused for a drawer and "path" for
        // a file.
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

// "ID [DEPTH]", ID decimal or 0x hex.
bool parse_mode(const std::string& text, uint32_t* id, int32_t* depth) {
    char* end = nullptr;
    // Base 0 lets the prefix pick the notation: "0x20 16" gives id 32 and depth 16.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str()) return false;
    *depth = 0;
    if (*end == ' ') {
        char* depth_end = nullptr;
        const long bits = std::strtol(end + 1, &depth_end, 10);
        // A space must be followed by a number and nothing else, so "0x20 " is refused.
        if (depth_end == end + 1 || *depth_end) return false;
        *depth = int32_t(bits);
    } else if (*end) {
        return false;
    }
    *id = uint32_t(value);
    return true;
}

int script_screen_mode(const hostReqScreenMode& request, hostReqScreenModeAnswer* out) {
    const ScriptAnswer answer = next_answer();
    if (answer.kind == AnswerKind::Fail) return HOST_REQ_FAILED;
    // "ok" keeps this id, which must still be found in the list below.
    uint32_t id = request.initial_id;
    int32_t depth = 0;
    if (answer.kind == AnswerKind::Mode) {
        if (!parse_mode(answer.text, &id, &depth)) return HOST_REQ_CANCELLED;
    } else if (answer.kind != AnswerKind::Ok) {
        return HOST_REQ_CANCELLED;
    }
    for (const hostReqMode& mode : request.modes)
        if (mode.id == id) {
            out->id = id;
            // Depth 0 means that the answer named none; the mode's own is used then, and for a
            // negative one.
            out->depth = depth > 0 ? depth : mode.depth;
            return HOST_REQ_CHOSEN;
        }
    return HOST_REQ_CANCELLED;
}

// A variable set to nothing counts as not set.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Shared by both records below, so the fallback also takes queued answers before it cancels.
hostReqBackend g_calls = {script_message, script_file, script_string, script_screen_mode};

// Looks at the environment only; answers queued by a test don't make the backend available.
bool answers_given() {
    return env_set("KV_REQ_ANSWERS") || env_set("KV_REQ_SCRIPT");
}

void* create() {
    return &g_calls;
}

} // namespace

const hostBackend g_host_req_script = {
    "script", "answers from KV_REQ_ANSWERS, KV_REQ_SCRIPT or a test", false, answers_given, create};
const hostBackend g_host_req_nobody = {"nobody", "nobody to ask: requesters are cancelled", false,
                                       nullptr, create};

// ---- Control ---------------------------------------------------------------

void host_req_script_answer(int position) {
    // The position isn't checked: one outside the message's buttons later picks the last.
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
    // The hold stays as it is. A requester held open now finds the queue empty on release and
    // cancels, unless new answers arrive first.
    g_answers.clear();
    // The answers of the environment are read again by the next requester.
    g_answers_from_env = false;
}

void host_req_script_hold(bool hold) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_hold = hold;
    // Several requesters may be waiting, so all are woken; after hold(true) they just go on
    // waiting.
    g_hold_changed.notify_all();
}

int host_req_showing() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_showing;
}
