// Debug output to the standard output and to a port.
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_port.h"
#include "platform/host/host_task.h"
#include "tests/platform/platform_fixture.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

TEST_F(PlatformTest, StdoutPrintsEachTextExactly) {
    os_debug_open("@stdout");
    testing::internal::CaptureStdout();
    os_debug_printf("%s", "100% sure");
    os_debug_printf("line %d\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100% sure"
                                                      "line 2\n");
    EXPECT_EQ(os_get_attr(nullptr, 36), 0u);
}

TEST_F(PlatformTest, StdoutTextIsThereAtOnce) {
    // Each text reaches the descriptor before the call returns: nothing waits
    // in the C library's buffer (a text without newline included).
    os_debug_open("@stdout");
    std::fflush(stdout);
    const int saved = dup(1);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[1]);
    os_debug_printf("no newline %d", 1);
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    char got[64] = {};
    const ssize_t length = read(pipe_fds[0], got, sizeof got - 1);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(pipe_fds[0]);
    EXPECT_EQ(std::string(got, length > 0 ? size_t(length) : 0), "no newline 1");
}

TEST_F(PlatformTest, NewlineFlagTracksTheLastText) {
    EXPECT_EQ(os_get_attr(nullptr, 37), 1u);
    os_debug_printf("no newline");
    EXPECT_EQ(os_get_attr(nullptr, 37), 0u);
    os_debug_printf("newline\n");
    EXPECT_EQ(os_get_attr(nullptr, 37), 1u);
    os_debug_printf("%s", "");
    EXPECT_EQ(os_get_attr(nullptr, 37), 0u);
    // 1023 characters and a newline: the newline is cut off.
    os_debug_printf("%s\n", std::string(1023, 'x').c_str());
    EXPECT_EQ(os_get_attr(nullptr, 37), 0u);
}

TEST_F(PlatformTest, WrongDeviceSelectsNothingUntilClosed) {
    os_debug_open("@STDOUT");
    testing::internal::CaptureStdout();
    os_debug_printf("lost\n");
    os_debug_close();
    os_debug_printf("kept\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kept\n");
}

TEST_F(PlatformTest, MissingRexxPortFallsBackToStdoutOnClose) {
    os_debug_open("@rexx:NO_SUCH_PORT_KV");
    EXPECT_EQ(g_debug_port, nullptr);
    testing::internal::CaptureStdout();
    os_debug_printf("before\n");
    os_debug_close();
    os_debug_printf("after\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
}

namespace {

// A listener that plays the other program: it takes messages from its port,
// notes the most that were ever outstanding at once, and replies slowly.
struct Listener {
    hostPort* port = nullptr;
    std::vector<std::string> texts;
    std::atomic<int> outstanding_max{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    int expected = 0;
    bool over_socket = false;

    void run(const char* name) {
        port = host_port_create();
        host_port_add_public(port, name);
        if (over_socket) {
            host_port_serve(port);
            // No longer public here: the player must reach it through the socket.
            host_port_remove_public(port);
        }
        ready = true;
        while (int(texts.size()) < expected) {
            hostMessage* message = host_wait_port(port);
            int queued = 0;
            std::vector<hostMessage*> taken;
            while (hostMessage* m = host_get_msg(port))
                taken.push_back(m);
            queued = int(taken.size());
            (void)message;
            if (queued > outstanding_max) outstanding_max = queued;
            for (hostMessage* m : taken) {
                if (m->origin)
                    texts.emplace_back(static_cast<const char*>(m->wire_data), m->wire_len);
                else
                    texts.emplace_back(reinterpret_cast<kvDebugMsg*>(m)->text);
                host_delay_ms(1);
                host_reply_msg(m);
            }
        }
        while (!stop)
            host_delay_ms(1);
        host_port_delete(port);
    }
};

void run_rexx_target(bool over_socket, const char* name) {
    Listener listener;
    listener.expected = 20;
    listener.over_socket = over_socket;
    std::thread thread([&] { listener.run(name); });
    while (!listener.ready)
        host_delay_ms(1);
    os_debug_open((std::string("@rexx:") + name).c_str());
    ASSERT_NE(g_debug_port, nullptr);
    EXPECT_EQ(host_port_is_proxy(g_debug_port), over_socket);
    // With a port in use, closing does not switch to the standard output.
    os_debug_close();
    testing::internal::CaptureStdout();
    std::vector<std::string> sent;
    for (int i = 0; i < listener.expected; ++i) {
        sent.push_back("text " + std::to_string(i) + (i % 2 ? "\n" : ""));
        os_debug_printf("%s", sent.back().c_str());
        EXPECT_LE(g_debug_pending, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    os_debug_shutdown(); // waits for the last reply
    listener.stop = true;
    thread.join();
    EXPECT_EQ(listener.texts, sent);
    EXPECT_EQ(listener.outstanding_max.load(), 1);
}

} // namespace

TEST_F(PlatformTest, RexxPortOfThisProgramGetsEachText) {
    run_rexx_target(false, "KV_DEBUG_LOCAL");
}

TEST_F(PlatformTest, RexxPortOfAnotherProgramGetsEachTextOverItsSocket) {
    // Both programs' suites may run at once: each needs a port name of its own.
    char unique[1024];
    ASSERT_NE(os_temp_name(unique), nullptr);
    const std::string name = std::string("KV_DEBUG_") + os_path_file_part(unique);
    run_rexx_target(true, name.c_str());
}
