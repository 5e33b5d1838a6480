// rexx-send: sends a text to a REXX port and prints the answer.
//
//   rexx-send [--string] [--host NAME] [--no-result] [--no-return] PORT TEXT...
//
// The words of TEXT are joined with blanks and sent as argument 0 of one
// message (a command, with the result flag unless --no-result; --string sets
// the string flag, so the REXX server runs the text as a program; --host sets
// the host address, which is PORT by default). The sender's current
// directory travels with it.
//
// Prints the result string and a line feed and exits with 0; an error reply
// prints "error RESULT1/RESULT2" and exits with 5; a port that cannot be
// reached (or that refuses us) prints 'Port "PORT" could not be found!' to
// the error output and exits with 10, as does a connection that ends before
// the answer.
#include "platform/host/rexx_ports.h"
#include "tools/tool_main.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: rexx-send [--string] [--host NAME] [--no-result] [--no-return] "
                         "PORT TEXT...\n");
    return 2;
}

} // namespace

static int run(int argc, char** argv) {
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT;
    bool host_given = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (std::strcmp(argv[i], "--string") == 0) {
            frame.action |= HOST_REXX_STRING;
        } else if (std::strcmp(argv[i], "--no-result") == 0) {
            frame.action &= ~uint32_t(HOST_REXX_RESULT);
        } else if (std::strcmp(argv[i], "--no-return") == 0) {
            frame.action |= HOST_REXX_NO_RETURN;
            frame.action &= ~uint32_t(HOST_REXX_RESULT);
        } else if (std::strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
            frame.host = argv[++i];
            host_given = true;
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    const std::string port = argv[i++];
    for (int first = i; i < argc; ++i) {
        if (i > first) frame.argument += ' ';
        frame.argument += argv[i];
    }
    if (!host_given) frame.host = port;
    frame.directory = host_rexx_current_dir();
    signal(SIGPIPE, SIG_IGN);

    hostRexxReply reply;
    const int status = host_rexx_call(port, frame, &reply, -1);
    if (status == HOST_REXX_TOO_LONG) {
        std::fprintf(stderr, "rexx-send: the text is too long\n");
        return 2;
    }
    if (status != HOST_REXX_OK) {
        std::fprintf(stderr, "Port \"%s\" could not be found!\n", port.c_str());
        return 10;
    }
    if (frame.action & HOST_REXX_NO_RETURN) return 0;
    if (reply.result1 != 0) {
        std::printf("error %ld/%ld\n", long(reply.result1), long(reply.result2));
        return 5;
    }
    std::fwrite(reply.string.data(), 1, reply.string.size(), stdout);
    std::printf("\n");
    return 0;
}

int main(int argc, char** argv) {
    return kv_tool_main("rexx-send", run, argc, argv, 10);
}
