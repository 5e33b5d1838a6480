// The message requester, directly and through the requester task.
#include "platform/amigaos4/os_request.h"
#include "platform/host/host_req.h"
#include "tests/platform/platform_fixture.h"

#include <string>
#include <vector>

TEST_F(PlatformTest, MessageRequesterAnswers) {
    struct Case {
        const char* buttons;
        int answer; // the scripted click, 1 = first button
        int32_t result;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"Yes|Maybe|No", 2, 2, {"Yes", "Maybe", "No"}},
        {"Yes|Maybe|No", 1, 1, {"Yes", "Maybe", "No"}},
        {"Yes|Maybe|No", 3, 0, {"Yes", "Maybe", "No"}},
        {nullptr, 1, 0, {"OK"}},
        {"Only", 1, 0, {"Only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons ? c.buttons : "(none)");
        host_req_log_clear();
        host_req_script_answer(c.answer);
        EXPECT_EQ(os_request_message("Title", "Body text", c.buttons, 1), c.result);
        const std::vector<hostReqLogEntry> log = host_req_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].title, "Title");
        EXPECT_EQ(log[0].body, "Body text");
        EXPECT_EQ(log[0].buttons, c.shown);
    }
}

TEST_F(PlatformTest, SystemRequestRunsInTheRequesterTask) {
    host_req_script_answer(2);
    EXPECT_EQ(os_request_system(nullptr, "Question", "Go on?", "Yes|No|Cancel", 4), 2);
    host_req_script_answer(3);
    EXPECT_EQ(os_request_system(nullptr, "Question", "Again?", "Yes|No|Cancel", 4), 0);
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].body, "Again?");
}

TEST_F(PlatformTest, RequestersNotYetAvailableAnswerCancelled) {
    kvFileRequestResult result = {};
    EXPECT_EQ(os_request_file(nullptr, "Load", "png|jpg", 0, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result.ok, 0);
    char* path = reinterpret_cast<char*>(1);
    EXPECT_EQ(os_request_path(nullptr, "Dir", 0, nullptr, &path), 0);
    EXPECT_EQ(path, nullptr);
    char text[1025] = "old";
    EXPECT_EQ(os_request_string(nullptr, "T", "B", "default", 0, 0, 0, text), 0);
    EXPECT_STREQ(text, "");
}

TEST(PlatformRequester, WithoutTheTaskRequestsGiveTheirClearedResult) {
    EXPECT_EQ(os_request_system(nullptr, "T", "B", "A|B", 0), 0);
}
