// REXX ports between programs: frames and their bounds, socket names,
// creation under the lock with stale sockets, the greeting's name check,
// peers of another user, replies on their own connections, and the answers
// a port gives to everything still open when it goes.
#include "platform/host/host_port.h"
#include "platform/host/host_task.h"
#include "platform/host/rexx_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Every test program gets a socket directory of its own, set before the
// host layer first asks for it.
class RexxPorts : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (scratch().empty()) {
            char pattern[] = "/tmp/kv-rexx-test-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            scratch() = pattern;
            setenv("KV_IPC_DIR", (scratch() + "/ipc").c_str(), 1);
        }
        host_init();
        ASSERT_NE(host_ipc_dir(), nullptr);
    }
    // The ports of every test are gone by now (their owners are scoped), so
    // only the lock file and the directories are left to remove.
    static void TearDownTestSuite() {
        if (!scratch().empty()) (void)!std::system(("rm -rf '" + scratch() + "'").c_str());
    }
    static std::string& scratch() {
        static std::string dir;
        return dir;
    }
};

// How long a test waits for anything before it gives up.
constexpr int kGiveUpMs = 3000;

// Waits until the call has ended, or cancels it after kGiveUpMs, so that a
// reply that never comes fails the test instead of hanging it.
int finish_call(hostRexxCall* call, hostRexxReply* reply) {
    for (int waited = 0; !host_rexx_call_done(call) && waited < kGiveUpMs; waited += 5)
        host_delay_ms(5);
    if (!host_rexx_call_done(call)) {
        host_rexx_call_cancel(call);
        return -1;
    }
    return host_rexx_call_finish(call, reply);
}

// Whether the other side has ended the connection (end of file or reset)
// within kGiveUpMs, with nothing sent before.
bool closed_by_peer(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, kGiveUpMs) != 1) return false;
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

std::string unique_name(const char* base) {
    static int counter = 0;
    return std::string(base) + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

int raw_connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A port that answers each message with "re:" and its text, in the order
// given by its caller.
struct Answerer {
    hostPort* port = nullptr;
    std::string name;
    explicit Answerer(const std::string& n) : name(n) {
        port = host_port_create();
        EXPECT_EQ(host_rexx_publish(port, name), HOST_REXX_OK);
    }
    ~Answerer() { host_port_delete(port); }
    // The next message, or NULL when none arrives within kGiveUpMs.
    hostMessage* next() {
        for (int waited = 0; waited < kGiveUpMs; waited += 5) {
            if (hostMessage* message = host_get_msg(port)) return message;
            host_delay_ms(5);
        }
        return nullptr;
    }
    static void answer(hostMessage* message) {
        hostRexxReply reply;
        reply.has_string = true;
        reply.string = std::string("re:") + static_cast<const char*>(message->wire_data);
        host_rexx_set_reply(message, reply);
        host_reply_msg(message);
    }
};

TEST(RexxFrames, RoundTripAndBounds) {
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT | HOST_REXX_STRING;
    frame.argument = std::string("PING a \"b c\"\0x", 15);
    frame.host = "KVT";
    frame.directory = "/some/dir";
    std::vector<char> bytes;
    ASSERT_TRUE(host_rexx_encode_message(frame, &bytes));
    // A prefix shorter than the fixed part asks for more; from there on the
    // whole frame's size is known.
    constexpr size_t kFixed = 18;
    for (size_t n = 0; n < bytes.size(); ++n)
        ASSERT_EQ(host_rexx_frame_size(bytes.data(), n, HOST_REXX_FRAME_MESSAGE),
                  n < kFixed ? 0 : int64_t(bytes.size()))
            << n;
    ASSERT_EQ(host_rexx_frame_size(bytes.data(), bytes.size(), HOST_REXX_FRAME_MESSAGE),
              int64_t(bytes.size()));
    hostRexxFrame back;
    ASSERT_TRUE(host_rexx_decode_message(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.action, frame.action);
    EXPECT_EQ(back.argument, frame.argument);
    EXPECT_EQ(back.host, "KVT");
    EXPECT_EQ(back.directory, "/some/dir");
    // The wrong kind, a wrong start and an argument beyond the bound are
    // refused before anything is allocated.
    EXPECT_EQ(host_rexx_frame_size(bytes.data(), bytes.size(), HOST_REXX_FRAME_REPLY), -1);
    EXPECT_EQ(host_rexx_frame_size("KVRY", 4, HOST_REXX_FRAME_MESSAGE), -1);
    std::vector<char> huge = bytes;
    const uint32_t too_long = uint32_t(HOST_REXX_MAX_TEXT + 1);
    std::memcpy(huge.data() + 10, &too_long, 4);
    EXPECT_EQ(host_rexx_frame_size(huge.data(), huge.size(), HOST_REXX_FRAME_MESSAGE), -1);
    frame.argument.assign(HOST_REXX_MAX_TEXT + 1, 'x');
    EXPECT_FALSE(host_rexx_encode_message(frame, &bytes));

    hostRexxReply reply;
    reply.result1 = 10;
    reply.result2 = 64;
    ASSERT_TRUE(host_rexx_encode_reply(reply, &bytes));
    hostRexxReply reply_back;
    ASSERT_TRUE(host_rexx_decode_reply(bytes.data(), bytes.size(), &reply_back));
    EXPECT_EQ(reply_back.result1, 10);
    EXPECT_EQ(reply_back.result2, 64);
    EXPECT_FALSE(reply_back.has_string);
}

TEST_F(RexxPorts, NamesMapToSocketsOfTheirOwn) {
    std::string plain, longest, odd, other;
    ASSERT_TRUE(host_rexx_socket_path("KVT", &plain));
    EXPECT_EQ(plain, std::string(host_ipc_dir()) + "/KVT");
    ASSERT_TRUE(host_rexx_socket_path(std::string(127, 'L'), &longest));
    ASSERT_TRUE(host_rexx_socket_path("a/../b", &odd));
    ASSERT_TRUE(host_rexx_socket_path("kvt", &other));
    EXPECT_LT(longest.size(), sizeof(sockaddr_un{}.sun_path));
    EXPECT_EQ(odd.find("/../"), std::string::npos); // never a path of its own
    EXPECT_NE(other, plain);                        // names are case-sensitive
    EXPECT_FALSE(host_rexx_socket_path(std::string(128, 'L'), &other));
    EXPECT_FALSE(host_rexx_socket_path("", &other));
}

TEST_F(RexxPorts, CreationRefusesALiveNameAndTakesOverAStaleOne) {
    const std::string name = unique_name("KV_TAKEN_");
    Answerer first(name);
    hostPort* second = host_port_create();
    EXPECT_EQ(host_rexx_publish(second, name), HOST_REXX_IN_USE);
    host_port_delete(second);

    // A socket left by a program that died: nobody listens, so it goes.
    const std::string stale = unique_name("KV_STALE_");
    std::string path;
    ASSERT_TRUE(host_rexx_socket_path(stale, &path));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    EXPECT_FALSE(host_rexx_port_exists(stale));
    Answerer taker(stale);
    EXPECT_TRUE(host_rexx_port_exists(stale));

    // Anything that is no socket of ours is never removed.
    const std::string blocked = unique_name("KV_FILE_");
    ASSERT_TRUE(host_rexx_socket_path(blocked, &path));
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    hostPort* third = host_port_create();
    EXPECT_EQ(host_rexx_publish(third, blocked), HOST_REXX_FAILED);
    host_port_delete(third);
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0);
}

TEST_F(RexxPorts, TheGreetingMustNameThePortServed) {
    const std::string name = unique_name("KV_GREET_");
    Answerer answerer(name);
    std::string path;
    ASSERT_TRUE(host_rexx_socket_path(name, &path));
    // A client that reaches this socket while asking for another name (as a
    // hash collision would) is turned away.
    const int fd = raw_connect(path);
    ASSERT_GE(fd, 0);
    std::vector<char> bytes;
    host_rexx_encode_greeting(name + "x", &bytes);
    ASSERT_TRUE(host_rexx_write_all(fd, bytes, 2000));
    std::vector<char> answer;
    uint8_t status = 0;
    ASSERT_TRUE(host_rexx_read_frame(fd, HOST_REXX_FRAME_WELCOME, &answer, 2000));
    ASSERT_TRUE(host_rexx_decode_welcome(answer.data(), answer.size(), &status));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(closed_by_peer(fd)); // and the connection ends
    close(fd);
}

TEST_F(RexxPorts, RepliesComeBackOnTheirOwnConnections) {
    Answerer answerer(unique_name("KV_ORDER_"));
    struct Done {
        std::atomic<int> count{0};
    } done;
    auto on_done = [](void* user) { static_cast<Done*>(user)->count++; };
    hostRexxFrame frame;
    frame.argument = "one";
    int status = 0;
    hostRexxCall* one = host_rexx_call_start(answerer.name, frame, on_done, &done, &status);
    ASSERT_NE(one, nullptr);
    frame.argument = "two";
    hostRexxCall* two = host_rexx_call_start(answerer.name, frame, on_done, &done, &status);
    ASSERT_NE(two, nullptr);
    hostMessage* first = answerer.next();
    hostMessage* second = answerer.next();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Answered the other way round, each still reaches its own sender.
    Answerer::answer(second);
    Answerer::answer(first);
    hostRexxReply reply_one, reply_two;
    ASSERT_EQ(finish_call(one, &reply_one), HOST_REXX_OK);
    ASSERT_EQ(finish_call(two, &reply_two), HOST_REXX_OK);
    EXPECT_EQ(reply_one.string, "re:one");
    EXPECT_EQ(reply_two.string, "re:two");
    EXPECT_EQ(done.count.load(), 2);
}

TEST_F(RexxPorts, AResultTooLongForAReplyComesBackAsAnError) {
    Answerer answerer(unique_name("KV_LONG_"));
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT;
    frame.argument = "long";
    int status = 0;
    hostRexxCall* call = host_rexx_call_start(answerer.name, frame, nullptr, nullptr, &status);
    ASSERT_NE(call, nullptr);
    hostMessage* message = answerer.next();
    ASSERT_NE(message, nullptr);
    hostRexxReply too_long;
    too_long.has_string = true;
    too_long.string.assign(HOST_REXX_MAX_TEXT + 1, 'x');
    host_rexx_set_reply(message, too_long);
    host_reply_msg(message);
    hostRexxReply reply;
    ASSERT_EQ(finish_call(call, &reply), HOST_REXX_OK);
    EXPECT_EQ(reply.result1, 10);
    EXPECT_EQ(reply.result2, 5);
    EXPECT_FALSE(reply.has_string);
}

TEST_F(RexxPorts, AMessageWithoutReplyIsDeliveredAfterItsSenderHasGone) {
    Answerer answerer(unique_name("KV_NORETURN_"));
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND | HOST_REXX_NO_RETURN;
    frame.argument = "fire";
    hostRexxReply reply;
    ASSERT_EQ(host_rexx_call(answerer.name, frame, &reply, 2000), HOST_REXX_OK);
    hostMessage* message = answerer.next();
    ASSERT_NE(message, nullptr);
    ASSERT_NE(host_rexx_message_frame(message), nullptr);
    EXPECT_STREQ(static_cast<const char*>(message->wire_data), "fire");
    Answerer::answer(message); // goes nowhere, and frees the message
    // The port serves on as before.
    frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT;
    frame.argument = "next";
    int status = 0;
    hostRexxCall* call = host_rexx_call_start(answerer.name, frame, nullptr, nullptr, &status);
    ASSERT_NE(call, nullptr);
    hostMessage* next = answerer.next();
    ASSERT_NE(next, nullptr);
    Answerer::answer(next);
    ASSERT_EQ(finish_call(call, &reply), HOST_REXX_OK);
    EXPECT_EQ(reply.string, "re:next");
}

TEST_F(RexxPorts, AGoingPortAnswersWaitingAndPartlyReadMessages) {
    auto* answerer = new Answerer(unique_name("KV_GOING_"));
    hostRexxFrame frame;
    frame.action = HOST_REXX_COMMAND | HOST_REXX_RESULT;
    frame.argument = "waiting";
    int status = 0;
    hostRexxCall* waiting = host_rexx_call_start(answerer->name, frame, nullptr, nullptr, &status);
    ASSERT_NE(waiting, nullptr);
    // Queued (the port's signal shows it), never taken.
    const uint32_t queued = host_port_signal_mask(answerer->port);
    for (int waited = 0; !(host_set_signals(0, 0) & queued) && waited < kGiveUpMs; waited += 5)
        host_delay_ms(5);
    ASSERT_TRUE(host_set_signals(0, 0) & queued);
    // A second client greets and sends only half of its message.
    int partial = host_rexx_connect(answerer->name, 2000, &status);
    ASSERT_GE(partial, 0);
    std::vector<char> bytes;
    ASSERT_TRUE(host_rexx_encode_message(frame, &bytes));
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(host_rexx_write_all(partial, bytes, 2000));
    host_delay_ms(50);
    delete answerer;
    hostRexxReply reply;
    reply.has_string = true;
    ASSERT_EQ(finish_call(waiting, &reply), HOST_REXX_OK);
    EXPECT_EQ(reply.result1, 0);
    EXPECT_FALSE(reply.has_string);
    std::vector<char> answer;
    ASSERT_TRUE(host_rexx_read_frame(partial, HOST_REXX_FRAME_REPLY, &answer, 2000));
    ASSERT_TRUE(host_rexx_decode_reply(answer.data(), answer.size(), &reply));
    EXPECT_EQ(reply.result1, 0);
    EXPECT_FALSE(reply.has_string);
    close(partial);
}

TEST_F(RexxPorts, AFrameBeyondItsBoundEndsTheConnection) {
    Answerer answerer(unique_name("KV_BOUND_"));
    int status = 0;
    const int fd = host_rexx_connect(answerer.name, 2000, &status);
    ASSERT_GE(fd, 0);
    hostRexxFrame frame;
    frame.argument = "x";
    std::vector<char> bytes;
    ASSERT_TRUE(host_rexx_encode_message(frame, &bytes));
    const uint32_t too_long = uint32_t(HOST_REXX_MAX_TEXT + 1);
    std::memcpy(bytes.data() + 10, &too_long, 4);
    ASSERT_TRUE(host_rexx_write_all(fd, bytes, 2000));
    EXPECT_TRUE(closed_by_peer(fd));
    close(fd);
    host_delay_ms(20);
    EXPECT_EQ(host_get_msg(answerer.port), nullptr);
}

// Runs body in a child that has become uid and gid 65534 and returns its
// exit status (-1 when it did not exit). The child is ended after a few
// seconds at the latest; it must only make system calls, as the threads of
// this program are not with it.
int as_other_user(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(RexxPorts, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The sockets meet through links in a directory both users can reach,
    // so that only the peer checks stand in the way.
    char pattern[] = "/tmp/kv-rexx-peer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string shared = pattern;
    chmod(pattern, 0755);

    // A client of another user that skips every check of its own: our
    // served port closes the connection before any welcome.
    {
        Answerer answerer(unique_name("KV_PEER_"));
        std::string path;
        ASSERT_TRUE(host_rexx_socket_path(answerer.name, &path));
        const std::string link_path = shared + "/s";
        ASSERT_EQ(link(path.c_str(), link_path.c_str()), 0);
        chmod(link_path.c_str(), 0666);
        std::vector<char> bytes, message;
        host_rexx_encode_greeting(answerer.name, &bytes);
        hostRexxFrame frame;
        frame.argument = "from another user";
        ASSERT_TRUE(host_rexx_encode_message(frame, &message));
        bytes.insert(bytes.end(), message.begin(), message.end());
        const int status = as_other_user([&] {
            const int fd = raw_connect(link_path);
            if (fd < 0) return 4;
            (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            char byte;
            return recv(fd, &byte, 1, 0) <= 0 ? 0 : 1; // no welcome: refused
        });
        chmod(path.c_str(), 0600);
        unlink(link_path.c_str());
        EXPECT_EQ(status, 0);
        host_delay_ms(20);
        EXPECT_EQ(host_get_msg(answerer.port), nullptr);
    }

    // A port that another user serves, put under a name in our directory:
    // we neither greet it nor take it for a port.
    const std::string other_dir = shared + "/other";
    ASSERT_EQ(mkdir(other_dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(other_dir.c_str(), 65534, 65534), 0);
    const std::string other_socket = other_dir + "/s";
    const std::string name = unique_name("KV_FOREIGN_");
    std::string ours;
    ASSERT_TRUE(host_rexx_socket_path(name, &ours));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, other_socket.c_str(), sizeof address.sun_path - 1);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = fork();
    if (server == 0) {
        close(ready[0]);
        // The server of the other user reports what its first client did:
        // 0 closed without a byte, 1 sent something.
        const int status = [&] {
            alarm(5);
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                return 3;
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                chmod(address.sun_path, 0666) != 0 || listen(fd, 4) != 0)
                return 4;
            (void)!write(ready[1], "r", 1);
            const int client = accept(fd, nullptr, nullptr);
            char byte;
            return client < 0 ? 5 : recv(client, &byte, 1, 0) > 0 ? 1 : 0;
        }();
        _exit(status);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(link(other_socket.c_str(), ours.c_str()), 0);
    EXPECT_FALSE(host_rexx_port_exists(name));
    hostRexxFrame frame;
    frame.argument = "to another user";
    hostRexxReply reply;
    EXPECT_EQ(host_rexx_call(name, frame, &reply, 1000), HOST_REXX_NO_PORT);
    unlink(ours.c_str());
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0); // closed before the greeting
    (void)!std::system(("rm -rf '" + shared + "'").c_str());
}

} // namespace
