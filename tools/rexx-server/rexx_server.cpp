// rexx-server: the REXX port of one user's programs.
//
//   rexx-server [--ready FILE]
//
// Owns the public port "REXX" and runs each message it receives as a REXX
// program with Regina REXX, in a process of its own, so programs run side
// by side and a program that sends a command back to its sender (which is
// waiting for this very reply) cannot block the others.
//
// A message with the string flag carries the program text itself. Otherwise
// argument 0 is a file name, optionally followed by the program's argument
// string; a relative name is resolved against the sender's directory, first
// as it is, then with ".rexx" appended. The program starts in the sender's
// directory, and its initial ADDRESS environment is the message's host
// address. Every command the program issues goes to the port named by the
// current environment and sets RC (and RESULT when the answer carries a
// result string); a port that cannot be reached gives a failure with RC -3.
// No command reaches a shell, and Regina's fallback of running unknown
// functions as shell commands is switched off.
//
// The reply: result1 0 and the program's result as the result string; an
// error gives result1 10 (20 when the program could not start at all) and
// result2 the REXX error number (3 when the program file is not found).
//
// --ready FILE creates FILE once the port is served. SIGINT or SIGTERM end
// the server: connections still waiting are answered with an empty reply;
// programs that are running finish on their own.
#define INCL_RXSYSEXIT
#define INCL_RXSHV
#include <rexxsaa.h>

#include "platform/host/host_port.h"
#include "platform/host/rexx_ports.h"
#include "tools/tool_main.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kPortName = "REXX";
constexpr const char* kExitName = "KVCOMMAND";
constexpr const char* kStringProgramName = "REXX string";
constexpr const char* kFileSuffix = ".rexx";
constexpr int kMaxPrograms = 32;
constexpr int kMessageMs = 10000;
constexpr int kReplyMs = 5000;
constexpr int kShutdownMs = 200;
// Result1 of an error reply: a REXX error, a program that did not start.
constexpr int32_t kSeverityError = 10;
constexpr int32_t kSeverityFailure = 20;
// REXX error numbers the server gives itself.
constexpr int64_t kErrorNotFound = 3;  // failure during initialisation
constexpr int64_t kErrorResources = 5; // system resources exhausted
// RC of a command whose port cannot be reached.
constexpr long kCommandNotFound = -3;

int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
    const char byte = 's';
    (void)!write(g_signal_pipe[1], &byte, 1);
}

void on_child(int) {
    const char byte = 'c';
    (void)!write(g_signal_pipe[1], &byte, 1);
}

// ---- In the process of one program ----------------------------------------

std::string current_dir() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Sets RESULT to the text, or drops it without one.
void set_result_variable(const std::string* text) {
    SHVBLOCK block;
    std::memset(&block, 0, sizeof block);
    MAKERXSTRING(block.shvname, const_cast<char*>("RESULT"), 6);
    block.shvnamelen = 6;
    if (text) {
        block.shvcode = RXSHV_SET;
        MAKERXSTRING(block.shvvalue, const_cast<char*>(text->data()), text->size());
        block.shvvaluelen = text->size();
    } else {
        block.shvcode = RXSHV_DROPV;
    }
    RexxVariablePool(&block);
}

void set_return_code(RXSTRING* retc, long rc) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld", rc);
    if (!retc->strptr || retc->strlength < size_t(length)) {
        retc->strptr = static_cast<char*>(RexxAllocateMemory(ULONG(length) + 1));
        if (!retc->strptr) {
            retc->strlength = 0;
            return;
        }
    }
    std::memcpy(retc->strptr, text, size_t(length));
    retc->strlength = ULONG(length);
}

// Every command of the program goes to the port of its environment.
LONG APIENTRY command_exit(LONG function, LONG subfunction, PEXIT parameters) {
    if (function != RXCMD || subfunction != RXCMDHST) return RXEXIT_NOT_HANDLED;
    auto* command = reinterpret_cast<RXCMDHST_PARM*>(parameters);
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT;
    frame.host.assign(reinterpret_cast<const char*>(command->rxcmd_address),
                      command->rxcmd_addressl);
    if (command->rxcmd_command.strptr)
        frame.argument.assign(command->rxcmd_command.strptr, command->rxcmd_command.strlength);
    frame.directory = current_dir();
    hostRexxReply reply;
    const int status = host_rexx_call(frame.host, frame, &reply, -1);
    if (status != HOST_REXX_OK) {
        command->rxcmd_flags.rxfcfail = 1;
        set_return_code(&command->rxcmd_retc, kCommandNotFound);
        set_result_variable(nullptr);
    } else if (reply.result1 != 0) {
        command->rxcmd_flags.rxfcerr = 1;
        set_return_code(&command->rxcmd_retc, reply.result1);
        set_result_variable(nullptr);
    } else {
        set_return_code(&command->rxcmd_retc, 0);
        set_result_variable(reply.has_string ? &reply.string : nullptr);
    }
    return RXEXIT_HANDLED;
}

hostRexxReply error_reply(int32_t severity, int64_t number) {
    hostRexxReply reply;
    reply.result1 = severity;
    reply.result2 = number;
    return reply;
}

// Splits "name rest" (the name may be in double quotes) into the file name
// and the program's argument string.
void split_command(const std::string& text, std::string* name, std::string* arguments) {
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) return;
    size_t end;
    if (text[at] == '"') {
        end = text.find('"', at + 1);
        *name = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        end = end == std::string::npos ? text.size() : end + 1;
    } else {
        end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        *name = text.substr(at, end - at);
    }
    if (end < text.size()) *arguments = text.substr(end + 1);
}

bool regular_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The program file of a name: the name, then the name with ".rexx".
bool resolve_program(const std::string& name, const std::string& directory, std::string* path) {
    if (name.empty()) return false;
    const std::string base = name[0] == '/' || directory.empty() ? name : directory + "/" + name;
    for (const std::string& candidate : {base, base + kFileSuffix})
        if (regular_file(candidate)) {
            *path = candidate;
            return true;
        }
    return false;
}

hostRexxReply run_program(const hostRexxFrame& frame) {
    // The program works in the sender's directory when that still exists.
    if (!frame.directory.empty() && chdir(frame.directory.c_str()) != 0) {
    }
    std::string program_path;
    std::string arguments;
    const bool is_text = (frame.action & HOST_REXX_STRING) != 0;
    if (!is_text) {
        std::string name;
        split_command(frame.argument, &name, &arguments);
        if (!resolve_program(name, frame.directory, &program_path))
            return error_reply(kSeverityError, kErrorNotFound);
    }
    RXSTRING instore[2];
    MAKERXSTRING(instore[0], const_cast<char*>(frame.argument.data()), frame.argument.size());
    MAKERXSTRING(instore[1], nullptr, 0);
    RXSTRING argument;
    MAKERXSTRING(argument, const_cast<char*>(arguments.data()), arguments.size());
    RXSYSEXIT exits[2] = {{const_cast<char*>(kExitName), RXCMD}, {nullptr, RXENDLST}};
    RXSTRING result;
    MAKERXSTRING(result, nullptr, 0);
    SHORT return_code = 0;
    const std::string environment = frame.host.empty() ? kPortName : frame.host;
    const APIRET started = RexxStart(
        arguments.empty() ? 0 : 1, &argument, is_text ? kStringProgramName : program_path.c_str(),
        is_text ? instore : nullptr, environment.c_str(), RXCOMMAND, exits, &return_code, &result);
    hostRexxReply reply;
    if (LONG(started) < 0) {
        reply = error_reply(kSeverityError, -LONG(started));
    } else if (started != 0) {
        reply = error_reply(kSeverityFailure, kErrorNotFound);
    } else if (result.strptr) {
        if (frame.action & HOST_REXX_RESULT) {
            reply.has_string = true;
            reply.string.assign(result.strptr, result.strlength);
        }
    }
    if (result.strptr) RexxFreeMemory(result.strptr);
    return reply;
}

void answer(int fd, const hostRexxFrame& frame, const hostRexxReply& reply) {
    if (frame.action & HOST_REXX_NO_RETURN) return;
    std::vector<char> bytes;
    // A result too long for a reply is an error, not an empty result.
    if (!host_rexx_encode_reply(reply, &bytes))
        host_rexx_encode_reply(error_reply(kSeverityError, kErrorResources), &bytes);
    host_rexx_write_all(fd, bytes, kReplyMs);
}

// Greets the connection and reads its message; false when it sent none.
bool take_message(int fd, hostRexxFrame* frame, int timeout_ms) {
    std::vector<char> bytes;
    return host_rexx_answer_greeting(fd, kPortName, timeout_ms) &&
           host_rexx_read_frame(fd, HOST_REXX_FRAME_MESSAGE, &bytes, timeout_ms) &&
           host_rexx_decode_message(bytes.data(), bytes.size(), frame);
}

void serve_connection(int fd) {
    hostRexxFrame frame;
    if (!take_message(fd, &frame, kMessageMs)) return;
    RexxRegisterExitExe(kExitName, reinterpret_cast<RexxExitHandler*>(command_exit), nullptr);
    answer(fd, frame, run_program(frame));
}

// ---- The server process ------------------------------------------------------

// A connection the server cannot take on gets its answer at once.
void answer_directly(int fd, const hostRexxReply& reply, int timeout_ms) {
    hostRexxFrame frame;
    if (take_message(fd, &frame, timeout_ms)) answer(fd, frame, reply);
    close(fd);
}

int reap_children(int running) {
    while (running > 0 && waitpid(-1, nullptr, WNOHANG) > 0)
        --running;
    return running;
}

void switch_off_shell_fallback() {
    std::string options = "NOEXT_COMMANDS_AS_FUNCS";
    if (const char* given = std::getenv("REGINA_OPTIONS"); given && *given)
        options = std::string(given) + " " + options;
    setenv("REGINA_OPTIONS", options.c_str(), 1);
}

int usage() {
    std::fprintf(stderr, "usage: rexx-server [--ready FILE]\n");
    return 2;
}

} // namespace

static int run(int argc, char** argv) {
    const char* ready_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ready") == 0 && i + 1 < argc)
            ready_file = argv[++i];
        else
            return usage();
    }
    switch_off_shell_fallback();
    if (!host_ipc_dir()) {
        std::fprintf(stderr, "rexx-server: the socket directory cannot be used\n");
        return 1;
    }
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = on_child;
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    uint64_t inode = 0;
    int listen_fd;
    {
        hostRexxNameLock lock;
        listen_fd = lock.locked() ? host_rexx_listen(kPortName, &status, &inode) : -1;
    }
    if (listen_fd < 0) {
        std::fprintf(stderr, status == HOST_REXX_IN_USE
                                 ? "rexx-server: a REXX server is running already\n"
                                 : "rexx-server: the port REXX cannot be made\n");
        return 1;
    }
    if (ready_file) {
        const int fd = open(ready_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }

    int running = 0;
    while (!g_stop) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        char drain[64];
        while (read(g_signal_pipe[0], drain, sizeof drain) > 0) {
        }
        running = reap_children(running);
        if (g_stop || !(fds[0].revents & POLLIN)) continue;
        for (int fd = host_rexx_accept(listen_fd); fd >= 0; fd = host_rexx_accept(listen_fd)) {
            if (running >= kMaxPrograms) {
                answer_directly(fd, error_reply(kSeverityFailure, kErrorResources), kShutdownMs);
                continue;
            }
            const pid_t child = fork();
            if (child == 0) {
                close(listen_fd);
                close(g_signal_pipe[0]);
                close(g_signal_pipe[1]);
                signal(SIGINT, SIG_DFL);
                signal(SIGTERM, SIG_DFL);
                signal(SIGCHLD, SIG_DFL);
                serve_connection(fd);
                _exit(0);
            }
            if (child < 0) {
                // No process for the program: the sender hears so at once.
                answer_directly(fd, error_reply(kSeverityFailure, kErrorResources), kShutdownMs);
                continue;
            }
            close(fd);
            ++running;
        }
    }
    // Connections already queued are answered before the port goes.
    for (int fd = host_rexx_accept(listen_fd); fd >= 0; fd = host_rexx_accept(listen_fd))
        answer_directly(fd, hostRexxReply(), kShutdownMs);
    host_rexx_unlisten(kPortName, listen_fd, inode);
    return 0;
}

int main(int argc, char** argv) {
    return kv_tool_main("rexx-server", run, argc, argv);
}
