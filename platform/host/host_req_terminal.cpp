// Requesters as prompts on the terminal: the question goes to the standard
// error, the answer comes from the standard input, one line at a time. An
// empty line takes what the requester offers, the end of the input (Ctrl-D)
// cancels. Hidden input is read with the terminal's echo off.
#include "platform/host/host_fs.h"
#include "platform/host/host_req_backends.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A buttons line of a message takes this many tries before the last button
// (the negative answer) is taken.
constexpr int kMessageTries = 3;

bool terminal_is_utf8() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string lower;
        for (const char* at = value; *at; ++at)
            lower += char(std::tolower(static_cast<unsigned char>(*at)));
        return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
    }
    return false;
}

std::string shown(const char* text) {
    const std::string plain = text ? text : "";
    return terminal_is_utf8() ? host_req_latin1_to_utf8(plain) : plain;
}

void say(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Turns the echo of the terminal off for its lifetime (hidden input).
struct EchoOff {
    bool active = false;
    termios saved{};
    explicit EchoOff(bool hide) {
        if (!hide || !::isatty(0) || ::tcgetattr(0, &saved) != 0) return;
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        active = ::tcsetattr(0, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (!active) return;
        ::tcsetattr(0, TCSAFLUSH, &saved);
        say("\n");
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

// One line of the standard input, without its line end; false at the end
// of the input. Read byte by byte, so nothing of a later answer is taken.
bool read_line(std::string* line, bool hidden) {
    EchoOff echo(hidden);
    line->clear();
    for (;;) {
        char c;
        const ssize_t got = ::read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return !line->empty();
        if (c == '\n') break;
        *line += c;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (terminal_is_utf8()) *line = host_req_utf8_to_latin1(*line);
    return true;
}

void heading(const char* title, const char* body) {
    std::string text = "\n";
    if (title && *title) text += "[" + shown(title) + "]\n";
    if (body && *body) text += shown(body) + "\n";
    say(text);
}

int terminal_message(const char* title, const char* body, const std::vector<std::string>& buttons,
                     int) {
    heading(title, body);
    const int count = int(buttons.size());
    if (count <= 1) {
        // Nothing to choose: the message is shown and answered at once.
        say("(" + shown(count ? buttons[0].c_str() : "OK") + ")\n");
        return 1;
    }
    std::string choices;
    for (int i = 0; i < count; ++i)
        choices += (i ? "  " : "") + std::to_string(i + 1) + ") " + shown(buttons[i].c_str());
    for (int attempt = 0; attempt < kMessageTries; ++attempt) {
        say(choices + "\nChoose 1-" + std::to_string(count) + ": ");
        std::string line;
        if (!read_line(&line, false)) break;
        char* end = nullptr;
        const long value = std::strtol(line.c_str(), &end, 10);
        if (end != line.c_str() && *end == 0 && value >= 1 && value <= count) return int(value);
    }
    return count;
}

// The full path of a typed name in the drawer (absolute names stand alone).
std::string joined(const std::string& drawer, const std::string& name) {
    std::vector<char> buffer(drawer.size() + name.size() + 2);
    std::memcpy(buffer.data(), drawer.c_str(), drawer.size() + 1);
    host_path_add(buffer.data(), name.c_str(), buffer.size());
    return buffer.data();
}

int terminal_file(const hostReqFile& request, hostReqFileAnswer* answer) {
    const std::string drawer = request.drawer ? request.drawer : "";
    const std::string offered = request.file ? request.file : "";
    heading(request.title, nullptr);
    if (request.flags & HOST_REQ_DRAWERS_ONLY) {
        say("Drawer [" + shown(drawer.c_str()) + "] (Enter keeps it, Ctrl-D cancels): ");
        std::string line;
        if (!read_line(&line, false)) return HOST_REQ_CANCELLED;
        answer->drawer = line.empty() ? drawer : joined(drawer, line);
        return HOST_REQ_CHOSEN;
    }
    std::string where = "Drawer: " + shown(drawer.c_str());
    if (request.pattern && std::strcmp(request.pattern, "#?") != 0)
        where += "  Pattern: " + shown(request.pattern);
    say(where + "\n");
    const bool multi = request.flags & HOST_REQ_MULTISELECT;
    std::vector<std::string> typed;
    for (;;) {
        if (multi)
            say(typed.empty() ? "File names, one a line, an empty line ends [" +
                                    shown(offered.c_str()) + "] (Ctrl-D cancels): "
                              : "More: ");
        else
            say("File name [" + shown(offered.c_str()) + "] (Ctrl-D cancels): ");
        std::string line;
        if (!read_line(&line, false)) {
            if (typed.empty()) return HOST_REQ_CANCELLED;
            break;
        }
        if (line.empty()) {
            if (typed.empty() && !offered.empty()) typed.push_back(offered);
            break;
        }
        typed.push_back(line);
        if (!multi) break;
    }
    if (typed.empty()) return HOST_REQ_CANCELLED;
    // The first name may lead into another drawer; the others are names
    // in the drawer of the first.
    const std::string first = joined(drawer, typed[0]);
    const char* name = host_path_file_part(first.c_str());
    answer->drawer.assign(first.c_str(), size_t(host_path_dir_part(first.c_str()) - first.c_str()));
    answer->names.assign(1, name);
    answer->names.insert(answer->names.end(), typed.begin() + 1, typed.end());
    return HOST_REQ_CHOSEN;
}

int terminal_string(const hostReqString& request, std::string* answer) {
    heading(request.title, request.body);
    const std::string offered = request.text ? request.text : "";
    // The text offered to a hidden requester is not shown either.
    std::string prompt = request.number ? "Number" : "Text";
    if (!request.hidden) prompt += " [" + shown(offered.c_str()) + "]";
    say(prompt + " (Ctrl-D cancels): ");
    if (!read_line(answer, request.hidden != 0)) return HOST_REQ_CANCELLED;
    if (answer->empty()) *answer = offered;
    return HOST_REQ_CHOSEN;
}

// The modes numbered from 1; an empty line takes the initial mode.
int terminal_screen_mode(const hostReqScreenMode& request, hostReqScreenModeAnswer* answer) {
    heading(request.title, "Choose a screen mode:");
    size_t initial = 0;
    for (size_t i = 0; i < request.modes.size(); ++i) {
        const hostReqMode& mode = request.modes[i];
        if (mode.id == request.initial_id) initial = i + 1;
        say("  " + std::to_string(i + 1) + ". " + std::to_string(mode.width) + " x " +
            std::to_string(mode.height) + ", " + std::to_string(mode.depth) + " bits\n");
    }
    for (int tries = 0; tries < kMessageTries; ++tries) {
        say("Mode [" + std::to_string(initial) + "] (Ctrl-D cancels): ");
        std::string line;
        if (!read_line(&line, false)) return HOST_REQ_CANCELLED;
        const size_t index = line.empty() ? initial : size_t(std::strtoul(line.c_str(), nullptr, 10));
        if (index >= 1 && index <= request.modes.size()) {
            answer->id = request.modes[index - 1].id;
            answer->depth = request.modes[index - 1].depth;
            return HOST_REQ_CHOSEN;
        }
    }
    return HOST_REQ_CANCELLED;
}

hostReqBackend g_calls = {terminal_message, terminal_file, terminal_string, terminal_screen_mode};

bool interactive() {
    return ::isatty(0) == 1;
}

void* create() {
    return &g_calls;
}

} // namespace

const hostBackend g_host_req_terminal = {"terminal", "prompts on the terminal", false, interactive,
                                         create};
