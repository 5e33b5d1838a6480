// The arexx library in the built player, driven by other programs: the
// sender, the responder and the REXX server run beside it as their own
// processes, in a socket directory of the test's own.
#include "engine/vm.h"
#include "platform/host/rexx_frames.h"
#include "tools/kvapplet/kvapplet.h"
#include "tools/kvasm/kvasm.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kTools = KV_TEST_BINARY_DIR "/tools";
const std::string kPlayer = kTools + "/player/KovalanthPlayer";
const std::string kSend = kTools + "/rexx-send/rexx-send";
const std::string kRespond = kTools + "/rexx-respond/rexx-respond";
const std::string kServer = kTools + "/rexx-server/rexx-server";
constexpr int kWaitMs = 8000;
// All waits of one test together end within this time, so that a test
// ends itself (killing what it started) within 20 seconds even when it
// fails.
constexpr int kTestBudgetMs = 15000;

// A script's main function: the lines given, with registers r0 to r9, then
// the functions: h answers "got:" .. command .. "|" .. argc, quiet answers
// nothing, show prints the command and answers "inner-ok".
std::string script(const std::string& lines) {
    return ".function main\n.source \"t.kvs\"\n.registers 10\n.line 1\n" + lines + R"(
  RETURN r0 1 0
.function h
.params 1
.registers 6
  LOAD_CONST r1 "got:"
  GET_FIELD r2 r0 "command"
  LOAD_CONST r3 "|"
  GET_FIELD r4 r0 "argc"
  CONCAT r1 r1 r4
  RETURN r1 2 0
.end
.function quiet
.params 1
.registers 2
  RETURN r0 1 0
.end
.function show
.params 1
.registers 4
  GET_GLOBAL r1 "debugprint"
  GET_FIELD r2 r0 "command"
  CALL r1 2 1
  LOAD_CONST r1 "inner-ok"
  RETURN r1 2 0
.end
.end
)";
}

std::string quoted(const std::string& text) {
    return kvasm_quoted(text);
}

// Script lines for one command call: command(arguments...), its result in r9.
std::string call(const std::string& command, std::initializer_list<std::string> arguments = {}) {
    return kvasm_call(command, arguments) + "  MOVE r9 r0\n";
}

std::string print_r9() {
    return "  GET_GLOBAL r0 \"debugprint\"\n  MOVE r1 r9\n  CALL r0 2 1\n";
}

std::string print_last_error() {
    return call("getlasterror") + print_r9();
}

std::string handler(const char* function) {
    return std::string("  GET_GLOBAL r0 \"installeventhandler\"\n  NEW_TABLE r1 0 0\n") +
           "  CLOSURE r2 " + function + "\n  SET_FIELD r1 \"onarexx\" r2\n  CALL r0 2 1\n";
}

std::string wait_loop() {
    return "@loop:\n  GET_GLOBAL r0 \"waitevent\"\n  CALL r0 1 1\n  JMP @loop\n";
}

class ArexxPlayer : public testing::Test {
  protected:
    void SetUp() override {
        ipc_ = dir_ + "/ipc";
        ASSERT_EQ(mkdir(ipc_.c_str(), 0700), 0);
        budget_end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestBudgetMs);
    }

    // What is still running is asked to end, and killed after a second;
    // its sockets go with the scratch directory.
    void TearDown() override {
        for (pid_t pid : children_)
            kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (pid_t pid : children_) {
            while (waitpid(pid, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        children_.clear();
    }

    // A wait of ms, cut to what is left of the test's budget.
    std::chrono::steady_clock::time_point deadline_in(int ms) const {
        return std::min(budget_end_,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Starts a program in the scratch directory with our socket directory;
    // its output goes to the file out.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& out) {
        unlink(path(out).c_str()); // no output of an earlier run is taken for this one's
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // A test program that dies takes what it started with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            if (chdir(dir_.c_str()) != 0) _exit(127);
            setenv("KV_IPC_DIR", ipc_.c_str(), 1);
            setenv("KV_REQUESTER", "script", 1);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            const int fd = open(path(out).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    // Waits for the process to end (killing it after the time); its status.
    int reap(pid_t pid, int ms) {
        int status = 0;
        const auto deadline = deadline_in(ms);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "a program did not end in time";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs a program to its end: its exit status, its output in *out.
    int run(const std::vector<std::string>& argv, std::string* out) {
        const pid_t pid = spawn(argv, "run.out");
        const int status = reap(pid, kWaitMs);
        if (out) *out = text_of("run.out");
        return status;
    }

    std::string text_of(const std::string& name) const {
        std::ifstream in(path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool wait_for(const std::string& name, const std::string& text) const {
        const auto deadline = deadline_in(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (text_of(name).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(path(name)) << text;
    }

    void write_applet(const std::string& text) {
        std::string error;
        std::vector<uint8_t> chunk;
        ASSERT_EQ(kvasm_chunk(text, &chunk, &error), 0) << error;
        kvAppletDescription description;
        description.source_name = "t.kvs";
        ASSERT_EQ(kvapplet_write(description, chunk, path("t.kva"), false, &error), 0) << error;
    }

    // The player runs the applet in the background.
    pid_t start_player(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{kPlayer, "-QUIET", "-DEBUGDEVICE", "@stdout"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("t.kva");
        return spawn(argv, "player.out");
    }
    // Ends a player in its WaitEvent loop as Ctrl-C would.
    void stop_player(pid_t pid) {
        kill(pid, SIGINT);
        EXPECT_EQ(reap(pid, kWaitMs), 0);
    }

    void start_responder(const std::string& port, const std::string& rules) {
        write(port + ".rules", rules);
        spawn({kRespond, "--log", path(port + ".log"), "--ready", path(port + ".ready"), "--rules",
               path(port + ".rules"), port},
              port + ".out");
        struct stat info;
        const auto deadline = deadline_in(kWaitMs);
        while (stat(path(port + ".ready").c_str(), &info) != 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(stat(path(port + ".ready").c_str(), &info), 0);
    }

    void start_server() {
        spawn({kServer, "--ready", path("server.ready")}, "server.out");
        struct stat info;
        const auto deadline = deadline_in(kWaitMs);
        while (stat(path("server.ready").c_str(), &info) != 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(stat(path("server.ready").c_str(), &info), 0);
    }

    // The player's output once it has run to its end.
    std::string run_player(const std::vector<std::string>& options = {}) {
        const pid_t pid = start_player(options);
        EXPECT_EQ(reap(pid, kWaitMs), 0);
        return text_of("player.out");
    }

    kvTestDir scratch_{"kv-arexx"};
    const std::string dir_ = scratch_.path();
    std::string ipc_;
    std::vector<pid_t> children_;
    std::chrono::steady_clock::time_point budget_end_;
};

TEST_F(ArexxPlayer, ThePlayerServesItsPort) {
    struct Case {
        const char* handler; // nullptr: none installed
        const char* answer;
    } cases[] = {{"h", "got:PING|2\n"}, {"quiet", "\n"}, {nullptr, "\n"}};
    for (const Case& c : cases) {
        write_applet(script(call("createrexxport", {"\"KVT\""}) +
                            (c.handler ? handler(c.handler) : "") +
                            call("debugprint", {"\"ready\""}) + wait_loop()));
        const pid_t player = start_player();
        ASSERT_TRUE(wait_for("player.out", "ready\n"));
        std::string out;
        EXPECT_EQ(run({kSend, "KVT", "PING", "a", "\"b c\""}, &out), 0);
        EXPECT_EQ(out, c.answer) << (c.handler ? c.handler : "no handler");
        stop_player(player);
        EXPECT_EQ(text_of("player.out"), "ready\n"); // no error on the way
    }
}

TEST_F(ArexxPlayer, ThePlayerSendsToAnotherProgram) {
    start_server();
    start_responder("HELPER", "HELLO: reply ok\n");
    write_applet(script(call("sendrexxcommand", {"\"HELPER\"", "\"HELLO\""}) + print_r9()));
    EXPECT_EQ(run_player(), "ok\n");
    EXPECT_EQ(text_of("HELPER.log"), "MSG HELLO\n");
}

TEST_F(ArexxPlayer, RexxProgramsRunInTheServer) {
    write("sum.rexx", "parse arg a b\nreturn a + b\n");
    write("two", "return 'plain'\n");
    write("two.rexx", "return 'suffixed'\n");
    struct Case {
        std::string lines;
        const char* output;
    } cases[] = {
        {call("runrexxscript", {"\"return 6*7\"", "1"}) + print_r9(), "42\n"},
        {call("runrexxscript", {"\"sum 4 5\""}) + print_r9(), "9\n"},
        {call("runrexxscript", {"\"two\""}) + print_r9(), "plain\n"}, // the name comes first
        {call("runrexxscript", {"\"return 6*\"", "1"}),
         "Error: Rexx interpreter returned an error! (10/64)\n"},
        {call("runrexxscript", {"\"nosuchfile\""}),
         "Error: Rexx interpreter returned an error! (10/3)\n"},
        // A program starts addressed to the host address of its message;
        // its commands go to the port of that name and set RC and RESULT.
        {call("runrexxscript", {"\"return address()\"", "1"}) + print_r9(), "REXX\n"},
        {call("runrexxscript", {"\"address HELPER 'HELLO'; return rc result\"", "1"}) + print_r9(),
         "0 ok\n"},
        {call("runrexxscript", {"\"address HELPER 'BAD'; return rc\"", "1"}) + print_r9(), "5\n"},
        {call("runrexxscript", {"\"address NOPE 'x'; return rc\"", "1"}) + print_r9(), "-3\n"},
        // A result beyond what a reply carries is an error, never "".
        {call("runrexxscript", {"\"return copies('x', 1048577)\"", "1"}),
         "Error: Rexx interpreter returned an error! (10/5)\n"},
        {call("sendrexxcommand", {"\"NOPE\"", "\"x\""}),
         "Error: Port \"NOPE\" could not be found!\n"},
    };
    start_server();
    start_responder("HELPER", "HELLO: reply ok\nBAD: error 5 0\n");
    for (const Case& c : cases) {
        write_applet(script(c.lines));
        EXPECT_EQ(run_player(), c.output) << c.lines;
    }
}

TEST_F(ArexxPlayer, WithoutTheServerSendsFail) {
    start_responder("HELPER", "");
    for (const std::string& lines : {call("runrexxscript", {"\"return 1\"", "1"}),
                                     call("sendrexxcommand", {"\"HELPER\"", "\"x\""})}) {
        write_applet(script(lines));
        EXPECT_EQ(run_player(), "Error: ARexx server is not running!\n");
    }
    EXPECT_EQ(text_of("HELPER.log"), "");
}

TEST_F(ArexxPlayer, OnARexxRunsWhileASendWaits) {
    start_server();
    start_responder("HELPER", "OUTER: delay 500; send KVT INNER; reply outer-ok\n");
    write_applet(script(call("createrexxport", {"\"KVT\""}) + handler("show") +
                        call("sendrexxcommand", {"\"HELPER\"", "\"OUTER\""}) + print_r9()));
    EXPECT_EQ(run_player(), "INNER\nouter-ok\n");
    EXPECT_EQ(text_of("HELPER.log"), "MSG OUTER\nSENT KVT INNER -> inner-ok\n");
}

TEST_F(ArexxPlayer, ABreakEndsASendThatIsNeverAnswered) {
    start_server();
    start_responder("HELPER", "*: hold\n");
    write_applet(script(call("sendrexxcommand", {"\"HELPER\"", "\"STUCK\""}) + print_r9()));
    const pid_t player = start_player();
    ASSERT_TRUE(wait_for("HELPER.log", "MSG STUCK\n"));
    stop_player(player);
    EXPECT_EQ(text_of("player.out"), ""); // ended quietly, with no result
}

TEST_F(ArexxPlayer, PortNames) {
    start_responder("HELD", "*: reply held\n");
    const std::string longest(127, 'L');
    write_applet(script(call("exitonerror", {"0"}) +
                        call("createrexxport", {quoted(longest + "L")}) + print_last_error() +
                        call("createrexxport", {"\"HELD\""}) + print_last_error() +
                        call("createrexxport", {quoted(longest)}) + print_last_error() +
                        call("createrexxport", {"\"OTHER\""}) + print_last_error() +
                        call("debugprint", {"\"ready\""}) + wait_loop()));
    const pid_t player = start_player();
    ASSERT_TRUE(wait_for("player.out", "ready\n"));
    EXPECT_EQ(text_of("player.out"), "1055\n1260\n0\n1055\nready\n");
    std::string out;
    EXPECT_EQ(run({kSend, longest, "hi"}, &out), 0); // the long name is served
    EXPECT_EQ(out, "\n");
    EXPECT_EQ(run({kSend, "HELD", "hi"}, &out), 0); // and the held one still is its owner's
    EXPECT_EQ(out, "held\n");
    EXPECT_EQ(run({kSend, "OTHER", "hi"}, &out), 10);
    stop_player(player);
}

TEST_F(ArexxPlayer, OfManyProgramsCreatingOneNameOneGetsIt) {
    // A socket left by a program that has gone: every creator finds it
    // stale, and only one may remove it and take the name.
    const std::string stale = ipc_ + "/SAME";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    write("SAME.rules", "*: reply mine\n");
    // While another program holds the namespace lock, nobody looks at the
    // name, let alone removes the socket.
    const int lock = open((ipc_ + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    constexpr int kCreators = 8;
    std::vector<pid_t> creators;
    for (int i = 0; i < kCreators; ++i) {
        const std::string n = std::to_string(i);
        creators.push_back(
            spawn({kRespond, "--ready", path("ready" + n), "--rules", path("SAME.rules"), "SAME"},
                  "creator" + n + ".out"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int ready = 0;
    struct stat info;
    for (int i = 0; i < kCreators; ++i)
        ready += stat(path("ready" + std::to_string(i)).c_str(), &info) == 0;
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(lstat(stale.c_str(), &info), 0);
    close(lock);
    // Then all but one give up; the one left serves the name.
    int ended = 0;
    const auto deadline = deadline_in(kWaitMs);
    while (ended < kCreators - 1 && std::chrono::steady_clock::now() < deadline) {
        ended = 0;
        for (pid_t pid : creators) {
            siginfo_t info = {};
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                ++ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ready = 0;
    for (int i = 0; i < kCreators; ++i)
        ready += stat(path("ready" + std::to_string(i)).c_str(), &info) == 0;
    EXPECT_EQ(ended, kCreators - 1);
    EXPECT_EQ(ready, 1);
    std::string out;
    EXPECT_EQ(run({kSend, "SAME", "hi"}, &out), 0);
    EXPECT_EQ(out, "mine\n");
}

TEST_F(ArexxPlayer, ShutdownAnswersAPendingMessage) {
    // The port is never served by WaitEvent: the message waits until the
    // end, three seconds after "ready" (time enough for the sender to
    // deliver it).
    write_applet(script(call("createrexxport", {"\"KVT\""}) + handler("h") +
                        call("debugprint", {"\"ready\""}) + call("wait", {"150"})));
    const pid_t player = start_player();
    ASSERT_TRUE(wait_for("player.out", "ready\n"));
    std::string out;
    EXPECT_EQ(run({kSend, "KVT", "PING"}, &out), 0);
    EXPECT_EQ(out, "\n");
    EXPECT_EQ(reap(player, kWaitMs), 0);
}

TEST_F(ArexxPlayer, ASenderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the sender as another user";
    // As root the test must run, so a missing setpriv is a failure.
    ASSERT_EQ(access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) is missing";
    write_applet(script(call("createrexxport", {"\"KVT\""}) + handler("show") +
                        call("debugprint", {"\"ready\""}) + wait_loop()));
    const pid_t player = start_player();
    ASSERT_TRUE(wait_for("player.out", "ready\n"));
    // The other user reaches the socket through a link in a directory of
    // its own, so only the peer checks stand in the way.
    const std::string other = dir_ + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    chmod(dir_.c_str(), 0755);
    const std::string other_socket = other + "/KVT";
    ASSERT_EQ(link((ipc_ + "/KVT").c_str(), other_socket.c_str()), 0);
    chmod(other_socket.c_str(), 0666);
    // The sender as uid 65534.
    const pid_t sender =
        spawn({"/usr/bin/env", "KV_IPC_DIR=" + other, "/usr/bin/setpriv", "--reuid=65534",
               "--regid=65534", "--clear-groups", kSend, "KVT", "HI"},
              "other.out");
    EXPECT_EQ(reap(sender, kWaitMs), 10);
    EXPECT_EQ(text_of("other.out"), "Port \"KVT\" could not be found!\n");
    // A client of that user that does no checks of its own and sends its
    // message at once: the player ends the connection without a welcome.
    std::vector<char> bytes, message;
    host_rexx_encode_greeting("KVT", &bytes);
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT;
    frame.argument = "RAW";
    ASSERT_TRUE(host_rexx_encode_message(frame, &message));
    bytes.insert(bytes.end(), message.begin(), message.end());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, other_socket.c_str(), sizeof address.sun_path - 1);
    const pid_t raw = fork();
    if (raw == 0) {
        alarm(5);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char byte;
        _exit(recv(fd, &byte, 1, 0) <= 0 ? 0 : 1);
    }
    children_.push_back(raw);
    EXPECT_EQ(reap(raw, kWaitMs), 0);
    chmod(other_socket.c_str(), 0600);
    std::string out;
    EXPECT_EQ(run({kSend, "KVT", "MINE"}, &out), 0); // our own user still gets through
    EXPECT_EQ(out, "inner-ok\n");
    stop_player(player);
    EXPECT_EQ(text_of("player.out"), "ready\nMINE\n"); // neither HI nor RAW arrived
}

TEST_F(ArexxPlayer, DebugOutputGoesToARexxPort) {
    start_responder("LOGPORT", "");
    write_applet(script(call("debugprint", {"\"one\""}) + call("debugprint", {"\"two\"", "2"}) +
                        call("debugprint", {"\"three\""})));
    const pid_t player =
        spawn({kPlayer, "-QUIET", "-DEBUGDEVICE", "@rexx:LOGPORT", "t.kva"}, "player.out");
    EXPECT_EQ(reap(player, kWaitMs), 0);
    // Each DebugPrint line (all its texts and the line feed) is one message,
    // and the messages arrive in their order.
    EXPECT_EQ(text_of("LOGPORT.log"), "MSG one\\n\nMSG two 2\\n\nMSG three\\n\n");
    EXPECT_EQ(text_of("player.out"), "");
}

} // namespace
