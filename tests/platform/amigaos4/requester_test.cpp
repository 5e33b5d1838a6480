// The message requester, directly and through the requester task, and the
// file, path and string requesters of the requester task.
#include "platform/amigaos4/os_request.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_lib.h"
#include "platform/host/host_mem.h"
#include "platform/host/host_req.h"
#include "runtime/error_raise.h"
#include "tests/platform/platform_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The names of a file request's result, one after another.
std::vector<std::string> names_of(const kvFileRequestResult& result) {
    std::vector<std::string> out;
    const char* name = result.names;
    // The names lie back to back, each with its own zero byte: in "a.iff", "b.iff" the second
    // starts at offset 6. A null block gives an empty list whatever the count says.
    for (int32_t i = 0; name && i < result.count; ++i) {
        out.push_back(name);
        name += std::strlen(name) + 1;
    }
    return out;
}

void free_result(kvFileRequestResult* result) {
    // Drawer and names are two separate blocks that the caller owns. Clearing the struct
    // afterwards lets the next request reuse it without stale pointers.
    os_free(result->drawer);
    os_free(result->names);
    *result = {};
}

} // namespace

TEST_F(PlatformTest, MessageRequesterAnswers) {
    struct Case {
        const char* buttons;
        int answer; // the scripted click, 1 = first button
        int32_t result;
        std::vector<std::string> shown;
    };
    // Buttons count from 1, but the last one answers 0: of three, the clicks 1, 2, 3 give 1, 2, 0.
    // A single button is also the last, so it gives 0. Null buttons show one "OK".
    const Case cases[] = {
        {"Yes|Maybe|No", 2, 2, {"Yes", "Maybe", "No"}},
        {"Yes|Maybe|No", 1, 1, {"Yes", "Maybe", "No"}},
        {"Yes|Maybe|No", 3, 0, {"Yes", "Maybe", "No"}},
        {nullptr, 1, 0, {"OK"}},
        {"Only", 1, 0, {"Only"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons ? c.buttons : "(none)");
        // Clearing the log for each case lets the checks below expect exactly one entry.
        host_req_log_clear();
        host_req_script_answer(c.answer);
        EXPECT_EQ(os_request_message("Title", "Body text", c.buttons, 1), c.result);
        const std::vector<hostReqLogEntry> log = host_req_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].title, "Title");
        EXPECT_EQ(log[0].body, "Body text");
        EXPECT_EQ(log[0].buttons, c.shown);
#if KV_MORPHOS
        EXPECT_EQ(log[0].image, 0); // the system's plain easy requester
#else
        EXPECT_EQ(log[0].image, 1);
#endif
    }
}

// The numbering is the same as for the message requester: the second of three buttons gives 2, the
// third gives 0.
TEST_F(PlatformTest, SystemRequestRunsInTheRequesterTask) {
    host_req_script_answer(2);
    EXPECT_EQ(os_request_system(nullptr, "Question", "Go on?", "Yes|No|Cancel", 4), 2);
    host_req_script_answer(3);
    EXPECT_EQ(os_request_system(nullptr, "Question", "Again?", "Yes|No|Cancel", 4), 0);
    // A requester that cannot be shown answers below 0.
    ASSERT_TRUE(host_req_script_line("fail"));
    // A failure needs a value below 0 because 0 already means the last button.
    EXPECT_LT(os_request_system(nullptr, "Question", "Broken", "Yes|No", 4), 0);
    const std::vector<hostReqLogEntry> log = host_req_log();
    // The requester that failed is logged too, hence three entries.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].body, "Again?");
}

TEST_F(PlatformTest, FileRequestFiltersBecomePatterns) {
    struct Case {
        const char* filter;
        const char* pattern;
    };
    // Plain words become suffixes joined by "|", with a dot added where there is none: "iff" gives
    // ".iff", while ".pic" stays as it is. A filter that already starts with "#?", the AmigaDOS
    // pattern for any text, is passed on unchanged. A star, an empty filter and null all end as
    // "#?", so "*.png" shows every file, not just the png ones.
    const Case cases[] = {
        {"iff|ilbm|.pic", "#?(.iff|.ilbm|.pic)"},
        {"png", "#?(.png)"},
        {"#?.txt", "#?.txt"},
        {"#?", "#?"},
        {"*", "#?"},
        {"*.png", "#?"},
        {"", "#?"},
        {nullptr, "#?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter ? c.filter : "(null)");
        host_req_log_clear();
        kvFileRequestResult result = {};
        // Nothing is scripted here, so the requester ends without a choice. That is no error: the
        // code is 0 and only ok tells it from a real selection.
        EXPECT_EQ(os_request_file(nullptr, "Load", c.filter, 0, nullptr, nullptr, &result), 0);
        EXPECT_EQ(result.ok, 0);
        const std::vector<hostReqLogEntry> log = host_req_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, "file");
        EXPECT_EQ(log[0].pattern, c.pattern);
    }
}

TEST_F(PlatformTest, FileRequestRemembersItsDrawerAndFile) {
    // The first request starts in the current directory.
    ASSERT_TRUE(host_req_script_line("file /tmp/pics/sunset.png"));
    kvFileRequestResult result = {};
    // The chosen path is split at its last slash: "/tmp/pics" without a trailing slash, and
    // "sunset.png".
    ASSERT_EQ(os_request_file(nullptr, "Load", "png", 0, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result.ok, 1);
    EXPECT_STREQ(result.drawer, "/tmp/pics");
    EXPECT_EQ(names_of(result), std::vector<std::string>{"sunset.png"});
    // The next request writes to the same struct, so its blocks must be given back first.
    free_result(&result);

    // The second starts with the drawer and the file chosen by the first; an
    // explicit drawer and file win over both.
    ASSERT_EQ(os_request_file(nullptr, "Again", "png", 2, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result.ok, 0);
    // An explicit drawer and file apply even though an earlier choice is remembered. This request
    // ends without a choice, so there is nothing to free.
    ASSERT_EQ(os_request_file(nullptr, "Elsewhere", "png", 0, "Work:", "x.png", &result), 0);
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 3u);
    // Locking the empty name gives the current directory, whose path is what the first request
    // must have started with.
    hostLock* here = host_lock("", false);
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(log[0].drawer, host_lock_path(here));
    host_unlock(here);
    EXPECT_EQ(log[1].drawer, "/tmp/pics");
    EXPECT_EQ(log[1].file, "sunset.png");
    // Mode 2 reaches the requester as the save flag.
    EXPECT_EQ(log[1].flags, HOST_REQ_SAVE);
    EXPECT_EQ(log[2].drawer, "Work:");
    EXPECT_EQ(log[2].file, "x.png");
}

TEST_F(PlatformTest, MultiSelectFileRequest) {
    // The baseline for both checks below. The drawer stays remembered after the request, yet the
    // count must return to this value once the caller has freed the result.
    const int64_t blocks = host_alloc_count();
    // One drawer, then the names separated by "|"; only the first name carries the path.
    ASSERT_TRUE(host_req_script_line("file /data/a.iff|b.iff|c.iff"));
    kvFileRequestResult result = {};
    // Mode 1 asks for multi-select, and the drawer and file given here are just the starting
    // values.
    ASSERT_EQ(os_request_file(nullptr, "Pick", "iff", 1, "/data", "old.iff", &result), 0);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.count, 3);
    EXPECT_STREQ(result.drawer, "/data");
    EXPECT_EQ(names_of(result), (std::vector<std::string>{"a.iff", "b.iff", "c.iff"}));
    free_result(&result);
    EXPECT_EQ(host_alloc_count(), blocks);

    // Multi-select forgets the file; cancelling allocates nothing.
    ASSERT_EQ(os_request_file(nullptr, "Pick", "iff", 1, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result.ok, 0);
    EXPECT_EQ(result.drawer, nullptr);
    EXPECT_EQ(result.names, nullptr);
    EXPECT_EQ(host_alloc_count(), blocks);
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 2u);
    // The drawer carries over from the first request, but neither "old.iff" nor one of the chosen
    // names does.
    EXPECT_EQ(log[1].drawer, "/data");
    EXPECT_EQ(log[1].file, "");
    EXPECT_EQ(log[1].flags, HOST_REQ_MULTISELECT);
}

TEST_F(PlatformTest, FileRequestWithoutANameOrRequesterFails) {
    struct Case {
        const char* answer;
        int32_t mode;
        int32_t code;
    };
    // An answer without a usable file name counts as no choice and gives 0, in single and
    // multi-select mode alike; so does a path answer to a file request. Only a requester that
    // fails gives 1000.
    const Case cases[] = {
        {"file /tmp/", 0, 0}, // a drawer without a file name is no choice
        {"file /tmp/|", 1, 0}, {"path /tmp", 0, 0}, {"fail", 0, 1000}, {"fail", 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(host_req_script_line(c.answer));
        kvFileRequestResult result = {};
        EXPECT_EQ(os_request_file(nullptr, "Load", "", c.mode, nullptr, nullptr, &result), c.code);
        // Code 0 does not promise a file, so a caller has to test ok before it uses names.
        EXPECT_EQ(result.ok, 0);
        EXPECT_EQ(result.names, nullptr);
    }
}

TEST_F(PlatformTest, PathRequest) {
    char* path = nullptr;
    ASSERT_TRUE(host_req_script_line("path /srv/music"));
    // Mode 2 is logged as the save flag, as it is for file requests.
    ASSERT_EQ(os_request_path(nullptr, "Where", 2, "/srv", &path), 0);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/srv/music");
    // The path is a block of its own that the caller frees with os_free.
    os_free(path);

    // The chosen drawer is where the next file request starts.
    kvFileRequestResult result = {};
    ASSERT_EQ(os_request_file(nullptr, "Load", "mod", 0, nullptr, nullptr, &result), 0);
    // A non-null start value shows that a request without a choice clears the pointer itself. It
    // is no real address and must not be freed.
    path = reinterpret_cast<char*>(1);
    ASSERT_EQ(os_request_path(nullptr, "Where", 0, nullptr, &path), 0);
    EXPECT_EQ(path, nullptr);
    ASSERT_TRUE(host_req_script_line("fail"));
    EXPECT_EQ(os_request_path(nullptr, "Where", 0, nullptr, &path), 1000);
    EXPECT_EQ(path, nullptr);

    const std::vector<hostReqLogEntry> log = host_req_log();
    // The failed request has an entry as well, which makes four.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, "path");
    EXPECT_EQ(log[0].drawer, "/srv");
    EXPECT_EQ(log[0].flags, HOST_REQ_SAVE);
    // Entry 1 is the file request. It ended without a choice, so the drawer it started with still
    // serves the path request after it.
    EXPECT_EQ(log[1].drawer, "/srv/music");
    EXPECT_EQ(log[2].drawer, "/srv/music");
}

TEST_F(PlatformTest, StringRequestLengthsAndNumbers) {
#if KV_MORPHOS
    // This is the limit when the caller gives no usable one. The output buffers hold 1025 bytes:
    // 1024 characters and the closing zero.
    const size_t longest = 1024;
#else
    const size_t longest = 1023;
#endif
    // Longer than every limit in the table, so the length that comes back is the limit itself.
    const std::string many(2000, 'k');
    struct Case {
        std::string answer;
        const char* default_text;
        int32_t number_mode;
        int32_t max_length;
        std::string expected;
    };
    // Lengths 0, -3 and 2000 are out of range and fall back to the default limit, while 1024 is
    // taken as given on both platforms. "ok" accepts the offered text, cut to the limit as well:
    // "offered" with 3 gives "off". In number mode reading stops at the first non-digit, so
    // "42abc" gives 42 and "twelve" gives 0, and 99999999999 is held at 2147483647. Cancelling
    // gives empty text, not 0.
    const Case cases[] = {
        {"text " + many, nullptr, 0, 0, many.substr(0, longest)},
        {"text " + many, nullptr, 0, -3, many.substr(0, longest)},
        {"text " + many, nullptr, 0, 2000, many.substr(0, longest)},
        {"text " + many, nullptr, 0, 1024, many.substr(0, 1024)},
        {"text abcdefgh", nullptr, 0, 5, "abcde"},
        {"ok", "offered", 0, 0, "offered"},
        {"ok", "offered", 0, 3, "off"},
        {"text", "offered", 0, 0, ""},
        {"cancel", "offered", 0, 0, ""},
        {"ok", "12", 1, 0, "12"},
        {"ok", "twelve", 1, 0, "0"},
        {"text 42abc", "12", 1, 0, "42"},
        {"text -7", nullptr, 1, 0, "-7"},
        {"text 99999999999", nullptr, 1, 0, "2147483647"},
        {"cancel", "12", 1, 0, ""},
        {"text 100% %s %n", nullptr, 0, 0, "100% %s %n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 20) + " max " + std::to_string(c.max_length));
        ASSERT_TRUE(host_req_script_line(c.answer.c_str()));
        char output[1025];
        // Filling the buffer makes a missing closing zero or an untouched output show up in the
        // comparison.
        std::memset(output, 'x', sizeof output);
        EXPECT_EQ(os_request_string(nullptr, "Ask", "Type:", c.default_text, c.number_mode,
                                    c.max_length, 0, output),
                  0);
        EXPECT_EQ(std::string(output), c.expected);
    }
    const std::vector<hostReqLogEntry> log = host_req_log();
    // The log is not cleared between cases, so entry i belongs to case i.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[0].kind, "string");
    EXPECT_EQ(log[9].kind, "number");
    EXPECT_EQ(log[9].text, "12");
    // Case 10 offers "twelve": the default is turned into a number before it is shown.
    EXPECT_EQ(log[10].text, "0");
}

TEST_F(PlatformTest, StringRequestHiddenAndButtons) {
    ASSERT_TRUE(host_req_script_line("text s3cret"));
    char output[1025];
    // The 1 before the output asks for hidden input; the caller still gets the text as typed.
    ASSERT_EQ(os_request_string(nullptr, "Password", "Enter it:", nullptr, 0, 0, 1, output), 0);
    EXPECT_STREQ(output, "s3cret");
    ASSERT_TRUE(host_req_script_line("text 5"));
    ASSERT_EQ(os_request_string(nullptr, "PIN", "Digits:", nullptr, 1, 0, 1, output), 0);
    EXPECT_STREQ(output, "5");
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 2u);
    // What was typed into a hidden requester is not in the log.
    EXPECT_EQ(log[0].reply, "hidden");
    // Hidden input is logged as flag 4.
    EXPECT_EQ(log[0].flags, 4);
#if KV_MORPHOS
    // reqtools: the buttons of message 217, and hidden input in number mode too.
    EXPECT_EQ(log[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(log[1].flags, 4);
#else
    EXPECT_TRUE(log[0].buttons.empty());
    // In number mode the hidden request has no effect here: no flag is set and the reply is logged
    // as typed.
    EXPECT_EQ(log[1].flags, 0);
    EXPECT_EQ(log[1].reply, "text 5");
#endif
}

TEST_F(PlatformTest, StringRequestFailures) {
    char output[1025] = "old";
#if KV_MORPHOS
    // Without reqtools.library the request fails with its name; a later
    // request opens it.
    host_lib_set_missing("reqtools.library", true);
    // On failure the output is cleared and the default text is not used.
    EXPECT_EQ(os_request_string(nullptr, "T", "B", "default", 0, 0, 0, output), 1025);
    EXPECT_STREQ(g_error_text_arg, "reqtools.library");
    EXPECT_STREQ(output, "");
    // The library is missed before any requester is put up, so nothing is logged.
    EXPECT_TRUE(host_req_log().empty());
    host_lib_set_missing("reqtools.library", false);
    ASSERT_TRUE(host_req_script_line("ok"));
    EXPECT_EQ(os_request_string(nullptr, "T", "B", "default", 0, 0, 0, output), 0);
    EXPECT_STREQ(output, "default");
#else
    // This program needs no reqtools.library; a requester that cannot be
    // made gives 1000.
    host_lib_set_missing("reqtools.library", true);
    ASSERT_TRUE(host_req_script_line("fail"));
    EXPECT_EQ(os_request_string(nullptr, "T", "B", "default", 0, 0, 0, output), 1000);
    EXPECT_STREQ(output, "");
    // Ends the simulated absence so that it does not last beyond this test.
    host_lib_set_missing("reqtools.library", false);
#endif
}

// Plain TEST, not the PlatformTest fixture, so no requester task is running. Each request returns
// 0 at once, and the outputs start with other values to show that they are cleared.
TEST(PlatformRequester, WithoutTheTaskRequestsGiveTheirClearedResult) {
    // Without the task the answer is that of the last button, not a value below 0.
    EXPECT_EQ(os_request_system(nullptr, "T", "B", "A|B", 0), 0);
    kvFileRequestResult result = {};
    EXPECT_EQ(os_request_file(nullptr, "Load", "png|jpg", 0, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result.ok, 0);
    char* path = reinterpret_cast<char*>(1);
    EXPECT_EQ(os_request_path(nullptr, "Dir", 0, nullptr, &path), 0);
    EXPECT_EQ(path, nullptr);
    char text[1025] = "old";
    EXPECT_EQ(os_request_string(nullptr, "T", "B", "default", 0, 0, 0, text), 0);
    // Not even the default text is copied into the output.
    EXPECT_STREQ(text, "");
}
