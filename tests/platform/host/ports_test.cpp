// Ports and signals between tasks (also run under ThreadSanitizer).
#include "platform/host/host_fs.h"
#include "platform/host/host_port.h"
#include "platform/host/host_sem.h"
#include "platform/host/host_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs ports, signals and semaphores between real tasks. The ping-pong test passes messages from
// the main task to a server task and back through a reply port. The name tests register ports and
// look them up, both within the program and as another program would. The remaining two have a
// task signal the main one, and two tasks share a counter under a semaphore.
constexpr int kRounds = 10000;

struct Ping {
    // Must stay the first member: both sides cast the hostMessage pointer they get from a port
    // back to a Ping.
    hostMessage header;
    int number;
    int answer;
};

struct PingPong {
    // Null until the server has made its port; the main task polls it before its first send.
    std::atomic<hostPort*> server_port{nullptr};
    std::atomic<int> served{0};
};

void serve(void* argument) {
    auto* shared = static_cast<PingPong*>(argument);
    hostPort* port = host_port_create();
    shared->server_port = port;
    for (;;) {
        host_wait_port(port);
        auto* ping = reinterpret_cast<Ping*>(host_get_msg(port));
        if (!ping) continue;
        // Taken before the reply: from then on the sender may refill and resend the message, so
        // number must not be read again here.
        const bool last = ping->number < 0;
        ping->answer = ping->number * 2;
        ++shared->served;
        host_reply_msg(&ping->header);
        if (last) break;
    }
    host_port_delete(port);
}

} // namespace

TEST(PlatformPorts, TwoTasksPingPongWithReplies) {
    PingPong shared;
    hostTask* server = host_task_create("pong", serve, &shared);
    ASSERT_NE(server, nullptr);
    while (!shared.server_port.load())
        host_delay_ms(1);
    hostPort* reply_port = host_port_create();
    ASSERT_NE(reply_port, nullptr);
    // Two messages in flight at a time, each replied before it is sent again.
    std::vector<Ping> pings(2);
    for (Ping& ping : pings)
        ping.header.reply_port = reply_port;
    int replied = 0;
    int sent = 0;
    for (Ping& ping : pings) {
        ping.number = sent++;
        host_put_msg(shared.server_port, &ping.header);
    }
    while (replied < kRounds) {
        host_wait_port(reply_port);
        auto* ping = reinterpret_cast<Ping*>(host_get_msg(reply_port));
        ASSERT_NE(ping, nullptr);
        ASSERT_EQ(ping->header.type, HOST_NT_REPLYMSG);
        ASSERT_EQ(ping->answer, ping->number * 2);
        ++replied;
        // Numbers 0 to 9999 are each sent once. After the last one the loop only collects, so
        // replied reaches 10000 with nothing left in flight.
        if (sent < kRounds) {
            ping->number = sent++;
            host_put_msg(shared.server_port, &ping->header);
        }
    }
    Ping last{};
    last.header.reply_port = reply_port;
    // A negative number ends the server, but only after it has counted and answered the message,
    // hence kRounds + 1 below.
    last.number = -1;
    host_put_msg(shared.server_port, &last.header);
    host_wait_port(reply_port);
    EXPECT_EQ(host_get_msg(reply_port), &last.header);
    host_task_join(server);
    EXPECT_EQ(shared.served.load(), kRounds + 1);
    EXPECT_EQ(host_get_msg(reply_port), nullptr);
    host_port_delete(reply_port);
}

TEST(PlatformPorts, PublicNamesAreUnique) {
    hostPort* first = host_port_create();
    hostPort* second = host_port_create();
    ASSERT_TRUE(host_port_add_public(first, "KV_UNIQUE_TEST"));
    EXPECT_FALSE(host_port_add_public(second, "KV_UNIQUE_TEST"));
    EXPECT_EQ(host_port_find("KV_UNIQUE_TEST"), first);
    host_port_delete(first);
    // Deleting a port also withdraws its public name.
    EXPECT_EQ(host_port_find("KV_UNIQUE_TEST"), nullptr);
    host_port_delete(second);
}

TEST(PlatformSignals, SignalsAreStickyAndBitsAreHandedOutOnce) {
    const int32_t a = host_signal_alloc(-1);
    const int32_t b = host_signal_alloc(-1);
    ASSERT_GE(a, 16);
    ASSERT_GE(b, 16);
    EXPECT_NE(a, b);
    // Asking for a particular bit that is already taken gives -1.
    EXPECT_EQ(host_signal_alloc(a), -1);
    std::pair<hostTask*, int32_t> target(host_task_current(), b);
    hostTask* other = host_task_create(
        "signaller",
        [](void* argument) {
            auto* pair = static_cast<std::pair<hostTask*, int32_t>*>(argument);
            host_signal(pair->first, 1u << pair->second);
        },
        &target);
    host_task_join(other); // the signal is already set when we start waiting
    // Waiting for both bits returns just the one that arrived, b.
    EXPECT_EQ(host_wait((1u << a) | (1u << b)), 1u << b);
    host_signal_free(a);
    host_signal_free(b);
}

TEST(PlatformSemaphores, GuardSharedStateBetweenTasks) {
    hostSem* sem = host_sem_new();
    struct Shared {
        hostSem* sem;
        int counter = 0;
    } shared{sem};
    auto work = [](void* argument) {
        auto* s = static_cast<Shared*>(argument);
        for (int i = 0; i < 1000; ++i) {
            host_sem_obtain(s->sem);
            // The second obtain by the same task must not block; each one needs its own release
            // before the other task can enter.
            host_sem_obtain(s->sem);
            ++s->counter;
            host_sem_release(s->sem);
            host_sem_release(s->sem);
        }
    };
    hostTask* one = host_task_create("one", work, &shared);
    hostTask* two = host_task_create("two", work, &shared);
    host_task_join(one);
    host_task_join(two);
    EXPECT_EQ(shared.counter, 2000);
    host_sem_free(sem);
}

TEST(PlatformPorts, ANameServedByAnotherProgramIsNotTakenOver) {
    // Both programs' suites may run at once: the name must be ours alone.
    char unique[1024];
    ASSERT_TRUE(host_temp_file(unique, sizeof unique));
    // The file part of a fresh temporary file's name makes the port name differ between runs.
    const std::string name = std::string("KV_TAKEOVER_") + host_path_file_part(unique);
    const char* taken = name.c_str();
    hostPort* first = host_port_create();
    hostPort* second = host_port_create();
    ASSERT_TRUE(host_port_add_public(first, taken));
    ASSERT_TRUE(host_port_serve(first));
    host_port_remove_public(first); // now only reachable as "another program"
    hostPort* proxy = host_port_find(taken);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(host_port_is_proxy(proxy));
    // Adding succeeds because the first port gave up the name inside this program; serving fails
    // because that port still serves it to others.
    ASSERT_TRUE(host_port_add_public(second, taken));
    EXPECT_FALSE(host_port_serve(second));
    host_port_delete(proxy);
    host_port_delete(second);
    host_port_delete(first);
    // Once the first program has gone, the name is free again.
    hostPort* third = host_port_create();
    ASSERT_TRUE(host_port_add_public(third, taken));
    EXPECT_TRUE(host_port_serve(third));
    host_port_delete(third);
    host_temp_cleanup();
}
