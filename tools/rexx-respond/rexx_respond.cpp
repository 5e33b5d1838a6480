// rexx-respond: owns a REXX port, logs every message it receives and
// answers it from a small script of rules.
//
//   rexx-respond [--log FILE] [--ready FILE] [--rules FILE] PORT
//
// Each message is logged as one line "MSG text", with line feeds written as
// \n and backslashes as \\ (to the standard output without --log). --ready
// FILE creates FILE once the port is served.
//
// A rules file has one rule a line, "WORD: action; action; ...": a rule
// applies to messages whose first word is WORD, "*" to every message; the
// first rule that applies is used, and a message without one is answered
// with the empty string. Actions run in their order:
//
//   delay MS           waits MS milliseconds
//   send PORT TEXT     sends TEXT to PORT and logs "SENT PORT text -> reply"
//   reply TEXT         answers with TEXT as the result string
//   error R1 R2        answers with result1 R1 and result2 R2
//   none               answers without a result string
//   hold               never answers (until the responder ends)
//   quit               ends the responder after the answer
//
// SIGINT or SIGTERM end it; messages it still holds are then answered empty.
#include "platform/host/host_port.h"
#include "platform/host/host_task.h"
#include "platform/host/rexx_ports.h"
#include "tools/tool_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kBreakSignal = 0x1000;

struct Rule {
    std::string word;
    std::vector<std::string> actions;
};

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool read_rules(const char* path, std::vector<Rule>* rules) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        Rule rule;
        rule.word = trim(line.substr(0, colon));
        std::string rest = line.substr(colon + 1);
        for (size_t at = 0; at <= rest.size();) {
            size_t end = rest.find(';', at);
            if (end == std::string::npos) end = rest.size();
            const std::string action = trim(rest.substr(at, end - at));
            if (!action.empty()) rule.actions.push_back(action);
            at = end + 1;
        }
        rules->push_back(rule);
    }
    return true;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

FILE* g_log = stdout;

void log_line(const std::string& line) {
    std::fputs(line.c_str(), g_log);
    std::fputc('\n', g_log);
    std::fflush(g_log);
}

std::string first_word(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find(' ', first) - first);
}

// The rest of an action after its keyword (and after n more words).
std::string after_words(const std::string& action, int words) {
    size_t at = 0;
    for (int i = 0; i <= words && at != std::string::npos; ++i) {
        at = action.find(' ', at);
        if (at != std::string::npos) at = action.find_first_not_of(' ', at);
    }
    return at == std::string::npos ? std::string() : action.substr(at);
}

// Runs the rule's actions; false when the message is to be held.
bool run_actions(const Rule* rule, hostRexxReply* reply, bool* quit) {
    reply->has_string = true;
    reply->string.clear();
    if (!rule) return true;
    for (const std::string& action : rule->actions) {
        const std::string keyword = first_word(action);
        if (keyword == "delay") {
            host_delay_ms(uint32_t(std::strtoul(after_words(action, 0).c_str(), nullptr, 10)));
        } else if (keyword == "send") {
            const std::string port = first_word(after_words(action, 0));
            hostRexxFrame frame;
            frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT;
            frame.argument = after_words(action, 1);
            frame.host = port;
            frame.directory = host_rexx_current_dir();
            hostRexxReply answer;
            const int status = host_rexx_call(port, frame, &answer, -1);
            log_line("SENT " + port + " " + escaped(frame.argument) + " -> " +
                     (status != HOST_REXX_OK ? std::string("(no port)")
                      : answer.result1       ? "error " + std::to_string(answer.result1)
                                             : escaped(answer.string)));
        } else if (keyword == "reply") {
            reply->has_string = true;
            reply->string = after_words(action, 0);
        } else if (keyword == "error") {
            const std::string numbers = after_words(action, 0);
            char* end = nullptr;
            reply->result1 = int32_t(std::strtol(numbers.c_str(), &end, 10));
            reply->result2 = std::strtoll(end, nullptr, 10);
            reply->has_string = false;
        } else if (keyword == "none") {
            reply->has_string = false;
        } else if (keyword == "hold") {
            return false;
        } else if (keyword == "quit") {
            *quit = true;
        }
    }
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: rexx-respond [--log FILE] [--ready FILE] [--rules FILE] PORT\n");
    return 2;
}

} // namespace

static int run(int argc, char** argv) {
    const char* log_file = nullptr;
    const char* ready_file = nullptr;
    const char* rules_file = nullptr;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--log") == 0)
            log_file = argv[i + 1];
        else if (std::strcmp(argv[i], "--ready") == 0)
            ready_file = argv[i + 1];
        else if (std::strcmp(argv[i], "--rules") == 0)
            rules_file = argv[i + 1];
        else
            return usage();
    }
    if (i + 1 != argc) return usage();
    const std::string name = argv[i];
    std::vector<Rule> rules;
    if (rules_file && !read_rules(rules_file, &rules)) {
        std::fprintf(stderr, "rexx-respond: cannot read the rules in %s\n", rules_file);
        return 2;
    }
    if (log_file && !(g_log = std::fopen(log_file, "a"))) {
        std::fprintf(stderr, "rexx-respond: cannot write %s\n", log_file);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM reaches the main task as the break signal, through a thread
    // that waits for it; SIGINT is the host layer's own break already.
    sigset_t terms;
    sigemptyset(&terms);
    sigaddset(&terms, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terms, nullptr);
    host_init();
    std::thread([terms] {
        int got = 0;
        sigwait(&terms, &got);
        host_signal(host_task_main(), kBreakSignal);
    }).detach();

    hostPort* port = host_port_create();
    const int status = port ? host_rexx_publish(port, name) : HOST_REXX_FAILED;
    if (status != HOST_REXX_OK) {
        std::fprintf(stderr,
                     status == HOST_REXX_IN_USE
                         ? "rexx-respond: there is already a port with the name %s\n"
                         : "rexx-respond: the port %s cannot be made\n",
                     name.c_str());
        host_port_delete(port);
        return 10;
    }
    if (ready_file) {
        const int fd = open(ready_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    std::vector<hostMessage*> held;
    bool quit = false;
    while (!quit) {
        hostMessage* message = host_get_msg(port);
        if (!message) {
            if (host_wait(host_port_signal_mask(port) | kBreakSignal) & kBreakSignal) break;
            continue;
        }
        const std::string text =
            message->wire_data
                ? std::string(static_cast<const char*>(message->wire_data), message->wire_len)
                : std::string();
        log_line("MSG " + escaped(text));
        const Rule* rule = nullptr;
        for (const Rule& candidate : rules)
            if (candidate.word == "*" || candidate.word == first_word(text)) {
                rule = &candidate;
                break;
            }
        hostRexxReply reply;
        if (!run_actions(rule, &reply, &quit)) {
            held.push_back(message);
            continue;
        }
        const hostRexxFrame* frame = host_rexx_message_frame(message);
        if (frame && !(frame->action & HOST_REXX_RESULT)) reply.has_string = false;
        host_rexx_set_reply(message, reply);
        host_reply_msg(message);
    }
    for (hostMessage* message : held)
        host_reply_msg(message);
    host_port_delete(port);
    host_exit();
    return 0;
}

int main(int argc, char** argv) {
    return kv_tool_main("rexx-respond", run, argc, argv);
}
