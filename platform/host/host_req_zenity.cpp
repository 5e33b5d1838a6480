// File, drawer and string requesters as zenity dialogs on the desktop.
// zenity is started directly (posix_spawn, no shell) with every text as one
// argument of its own, so no text of a script can become a command or an
// option. It is looked up only in absolute directories of PATH.
#include "platform/host/host_fs.h"
#include "platform/host/host_req_backends.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// More output than any answer needs is read and dropped.
constexpr size_t kMaxOutput = 1 << 20;
constexpr int kZenityOk = 0;

std::string find_zenity() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string dir = list.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry would run whatever lies in the current
        // directory.
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/zenity";
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs zenity with the arguments and collects its standard output. The exit
// status, or -1 when it could not be started or did not exit normally.
int run_zenity(const std::vector<std::string>& arguments, std::string* output) {
    const std::string program = find_zenity();
    if (program.empty()) return -1;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A process group of its own: Ctrl-C in the terminal sets the player's
    // quit flag but leaves the requester open. Signals start as the
    // defaults, whatever the player's threads block or catch.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back("zenity");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    if (failed) {
        ::close(pipe_fds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (output->size() < kMaxOutput) output->append(buffer, size_t(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A zenity filter for the patterns that a list of extensions gives,
// "#?(.png|.jpg)": "*.[Pp][Nn][Gg] *.[Jj][Pp][Gg]", matched without regard
// to case as the player's patterns are, with the label ".png .jpg". Empty
// for any other pattern.
std::string extension_globs(const std::string& pattern, std::string* label) {
    if (pattern.size() < 5 || pattern.compare(0, 3, "#?(") != 0 || pattern.back() != ')') return {};
    const std::string inner = pattern.substr(3, pattern.size() - 4);
    std::string globs;
    size_t start = 0;
    while (start <= inner.size()) {
        size_t end = inner.find('|', start);
        if (end == std::string::npos) end = inner.size();
        const std::string extension = inner.substr(start, end - start);
        start = end + 1;
        if (extension.empty()) return {};
        std::string glob = "*";
        for (const char c : extension) {
            if (std::strchr("#?()[]~%'*\\ ", c)) return {};
            const unsigned char byte = static_cast<unsigned char>(c);
            if (std::isalpha(byte) && byte < 0x80) {
                glob += '[';
                glob += char(std::toupper(byte));
                glob += char(std::tolower(byte));
                glob += ']';
            } else {
                glob += c;
            }
        }
        if (!globs.empty()) {
            globs += ' ';
            *label += ' ';
        }
        globs += glob;
        *label += extension;
    }
    return globs;
}

// A label text for zenity, which reads backslash escapes and underscores
// (mnemonics) in it.
std::string label_text(const char* text) {
    std::string out;
    for (const char* at = text ? text : ""; *at; ++at) {
        if (*at == '\\' || *at == '_') out += *at;
        out += *at;
    }
    return host_req_latin1_to_utf8(out);
}

std::string utf8(const char* text) {
    return host_req_latin1_to_utf8(text ? text : "");
}

int zenity_file(const hostReqFile& request, hostReqFileAnswer* answer) {
    const bool drawers = request.flags & HOST_REQ_DRAWERS_ONLY;
    std::vector<std::string> arguments = {"--file-selection"};
    if (request.title && *request.title) arguments.push_back("--title=" + utf8(request.title));
    if (drawers) arguments.push_back("--directory");
    if (request.flags & HOST_REQ_SAVE) arguments.push_back("--save");
    const bool multi = !drawers && (request.flags & HOST_REQ_MULTISELECT);
    if (multi) {
        arguments.push_back("--multiple");
        arguments.push_back("--separator=\n");
    }
    char start[4096];
    if (host_path_map(request.drawer ? request.drawer : "", start, sizeof start)) {
        std::string filename = start;
        if (filename.empty() || filename.back() != '/') filename += '/';
        if (!drawers && request.file) filename += request.file;
        arguments.push_back("--filename=" + filename);
    }
    std::string label;
    const std::string globs = extension_globs(request.pattern ? request.pattern : "", &label);
    if (!drawers && !globs.empty()) {
        arguments.push_back("--file-filter=" + host_req_latin1_to_utf8(label) + " | " + globs);
        arguments.push_back("--file-filter=* | *");
    }
    std::string output;
    const int status = run_zenity(arguments, &output);
    if (status < 0) return HOST_REQ_FAILED;
    if (status != kZenityOk) return HOST_REQ_CANCELLED;
    std::vector<std::string> paths;
    size_t begin = 0;
    while (begin < output.size()) {
        size_t end = output.find('\n', begin);
        if (end == std::string::npos) end = output.size();
        if (end > begin) paths.push_back(output.substr(begin, end - begin));
        begin = end + 1;
    }
    if (paths.empty()) return HOST_REQ_CANCELLED;
    if (drawers) {
        answer->drawer = paths[0];
        return HOST_REQ_CHOSEN;
    }
    // zenity answers with host paths, which are absolute paths for the
    // player too. Files from another drawer keep their whole path.
    const size_t slash = paths[0].rfind('/');
    answer->drawer = slash == 0 ? "/" : paths[0].substr(0, slash == std::string::npos ? 0 : slash);
    const std::string prefix = answer->drawer == "/" ? "/" : answer->drawer + "/";
    for (const std::string& path : paths) {
        if (path.compare(0, prefix.size(), prefix) == 0 &&
            path.find('/', prefix.size()) == std::string::npos)
            answer->names.push_back(path.substr(prefix.size()));
        else
            answer->names.push_back(path);
    }
    return HOST_REQ_CHOSEN;
}

int zenity_string(const hostReqString& request, std::string* answer) {
    std::vector<std::string> arguments = {"--entry"};
    if (request.title && *request.title) arguments.push_back("--title=" + utf8(request.title));
    arguments.push_back("--text=" + label_text(request.body));
    // Arguments can be read by every user of the machine, so the text
    // offered to a hidden requester is not passed on.
    if (request.hidden)
        arguments.push_back("--hide-text");
    else if (request.text && *request.text)
        arguments.push_back("--entry-text=" + utf8(request.text));
    if (request.buttons.size() >= 2) {
        arguments.push_back("--ok-label=" + utf8(request.buttons.front().c_str()));
        arguments.push_back("--cancel-label=" + utf8(request.buttons.back().c_str()));
    }
    std::string output;
    const int status = run_zenity(arguments, &output);
    if (status < 0) return HOST_REQ_FAILED;
    if (status != kZenityOk) return HOST_REQ_CANCELLED;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    *answer = host_req_utf8_to_latin1(output);
    return HOST_REQ_CHOSEN;
}

// A list of the modes; the hidden first column is the id.
int zenity_screen_mode(const hostReqScreenMode& request, hostReqScreenModeAnswer* answer) {
    std::vector<std::string> arguments = {"--list", "--hide-column=1", "--print-column=1",
                                          "--column=id", "--column=Mode"};
    if (request.title && *request.title) arguments.push_back("--title=" + utf8(request.title));
    for (const hostReqMode& mode : request.modes) {
        arguments.push_back(std::to_string(mode.id));
        arguments.push_back(std::to_string(mode.width) + " x " + std::to_string(mode.height) +
                            ", " + std::to_string(mode.depth) + " bits");
    }
    std::string output;
    const int status = run_zenity(arguments, &output);
    if (status < 0) return HOST_REQ_FAILED;
    if (status != kZenityOk) return HOST_REQ_CANCELLED;
    const unsigned long id = std::strtoul(output.c_str(), nullptr, 10);
    for (const hostReqMode& mode : request.modes)
        if (mode.id == id) {
            answer->id = mode.id;
            answer->depth = mode.depth;
            return HOST_REQ_CHOSEN;
        }
    return HOST_REQ_CANCELLED;
}

hostReqBackend g_calls = {nullptr, zenity_file, zenity_string, zenity_screen_mode};

bool desktop_with_zenity() {
    return host_req_desktop() && !find_zenity().empty();
}

void* create() {
    return &g_calls;
}

} // namespace

const hostBackend g_host_req_zenity = {"zenity", "zenity dialogs (file, path and string requests)",
                                       false, desktop_with_zenity, create};
