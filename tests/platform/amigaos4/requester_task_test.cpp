// The main task keeps serving its signals while a requester is open in the
// requester task (also run under ThreadSanitizer).
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_request.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_req.h"
#include "platform/host/host_task.h"
#include "runtime/error_raise.h"
#include "tests/platform/platform_fixture.h"

#include <string>
#include <thread>

TEST_F(PlatformTest, BreakWhileARequesterIsOpenQuitsButWaitsForTheAnswer) {
    host_req_script_hold(true);
    ASSERT_TRUE(host_req_script_line("text still answered"));
    hostTask* main_task = g_main_task;
    // The user: presses Ctrl-C while the requester is open, then answers.
    std::thread user([main_task] {
        while (host_req_showing() == 0)
            host_delay_ms(1);
        host_signal(main_task, KV_SIGBREAK_CTRL_C);
        host_delay_ms(20);
        host_req_script_hold(false);
    });
    char output[1025];
    const int32_t code = os_request_string(nullptr, "Name", "Who?", nullptr, 0, 0, 0, output);
    user.join();
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(output, "still answered");
    // The break reached the main task while it waited for the requester.
    EXPECT_EQ(g_quit_flag, 1);
}
