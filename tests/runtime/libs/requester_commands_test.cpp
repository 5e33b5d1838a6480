// The system library's requesters: SystemRequest, FileRequest, PathRequest
// and StringRequest, answered by the host's scripted requesters.
#include "lib_harness.h"

#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_lib.h"
#include "platform/host/host_req.h"
#include "platform/host/host_task.h"
#include "runtime/error_raise.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test queues a scripted answer, calls a library command through the harness, and checks the
// returned code, the results and the log of requesters shown. The script backend and the system
// layer are set up once for the suite, while queued answers, the hold and the log are reset before
// each test. An answer has to be queued before the call that uses it, because the call does not
// return until its requester is closed. Two tests hold the answer back and let a second thread
// look at global state while the requester is open.
class Requesters : public LibTest {
  protected:
    static void SetUpTestSuite() {
        host_req_use_backend("script");
        ASSERT_EQ(os_init(), 0);
    }
    static void TearDownTestSuite() { os_shutdown(); }
    // The answers, the hold and the log live outside the fixture object, so an unused answer or a
    // hold left on by one test would otherwise carry over into the next.
    void SetUp() override {
        host_req_script_clear();
        host_req_script_hold(false);
        host_req_log_clear();
        LibTest::SetUp();
    }
    // A line the script does not accept is a fatal failure, which returns from this helper but
    // does not by itself end the calling test.
    static void answer(const std::string& line) { ASSERT_TRUE(host_req_script_line(line.c_str())); }
};

TEST_F(Requesters, FileRequestResults) {
    // A cancelled multi-select request gives {[0] = ""}.
    answer("cancel");
    ASSERT_EQ(call("FileRequest", {S("Pick"), S("png"), N(1)}), 0);
    ASSERT_EQ(type(1), KV_TTABLE);
    keep();
    const int cancelled = result(1);
    EXPECT_EQ(item_str(cancelled, 0), "");
    EXPECT_EQ(item_type(cancelled, 1), KV_TNIL);

    answer("file /data/pics/a.png|b.png");
    // Mode 1 returns a table instead of a string. Only the first name in the answer carries the
    // drawer; "b.png" is joined to it and comes back as "/data/pics/b.png". An empty string at
    // index 2 ends the list, just as the cancelled request has it at index 0.
    ASSERT_EQ(call("FileRequest", {S("Pick"), S("png"), N(1)}), 0);
    keep();
    const int chosen = result(1);
    EXPECT_EQ(item_str(chosen, 0), "/data/pics/a.png");
    EXPECT_EQ(item_str(chosen, 1), "/data/pics/b.png");
    EXPECT_EQ(item_str(chosen, 2), "");
    EXPECT_EQ(item_type(chosen, 3), KV_TNIL);

    struct Case {
        const char* answer;
        std::vector<LibArg> args;
        const char* expected;
    };
    // A missing mode, 0 and 2 each give a single string. A drawer without a file name, as in "file
    // /data/", counts as no choice and gives the same empty string as a cancel.
    const Case cases[] = {
        {"file /data/pics/a.png", {S("Load"), S("png")}, "/data/pics/a.png"},
        {"file Work:a.png", {S("Load"), S("png"), N(0)}, "Work:a.png"},
        {"file /data/out.iff", {S("Save"), S(""), N(2), S("/data")}, "/data/out.iff"},
        {"cancel", {S("Load"), S("")}, ""},
        {"file /data/", {S("Load"), S("")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        answer(c.answer);
        ASSERT_EQ(call("FileRequest", c.args), 0);
        ASSERT_EQ(results(), 1);
        EXPECT_EQ(str(1), c.expected);
    }
}

TEST_F(Requesters, ASecondFileRequestStartsInTheFirstOnesDrawer) {
    answer("file /srv/music/intro.mod");
    ASSERT_EQ(call("FileRequest", {S("First"), S("mod")}), 0);
    answer("cancel");
    // Neither drawer nor file is passed here, so both come from the path chosen before:
    // "/srv/music/intro.mod" is split into "/srv/music" and "intro.mod".
    ASSERT_EQ(call("FileRequest", {S("Second"), S("mod")}), 0);
    answer("cancel");
    ASSERT_EQ(call("FileRequest", {S("Third"), S("mod"), N(0), S("/elsewhere"), S("x.mod")}), 0);
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].title, "Second");
    EXPECT_EQ(log[1].drawer, "/srv/music");
    EXPECT_EQ(log[1].file, "intro.mod");
    // The filter "mod" reaches the requester as an AmigaDOS pattern, where "#?" matches any run of
    // characters.
    EXPECT_EQ(log[1].pattern, "#?(.mod)");
    // A drawer and file given by the script win over the remembered ones.
    EXPECT_EQ(log[2].drawer, "/elsewhere");
    EXPECT_EQ(log[2].file, "x.mod");
}

TEST_F(Requesters, LongPathsAreJoinedWhole) {
    // The full path has 1501 + 12 = 1513 characters, so joining it in a buffer of 1024 bytes would
    // cut it.
    const std::string drawer = "/" + std::string(1500, 'd');
    answer("file " + drawer + "/picture.png");
    ASSERT_EQ(call("FileRequest", {S("Load"), S("png")}), 0);
    EXPECT_EQ(str(1), drawer + "/picture.png");
}

TEST_F(Requesters, PathRequestResults) {
    struct Case {
        const char* answer;
        std::vector<LibArg> args;
        int code;
        const char* expected;
    };
    // A cancel is a success with an empty string, while a requester that fails to open is error
    // 1000. A volume name such as "Work:" comes back without a slash added.
    const Case cases[] = {
        {"path /srv/music", {S("Where")}, 0, "/srv/music"},
        {"path Work:", {S("Where"), N(2), S("/srv")}, 0, "Work:"},
        {"cancel", {S("Where"), N(0)}, 0, ""},
        {"fail", {S("Where")}, 1000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        answer(c.answer);
        ASSERT_EQ(call("PathRequest", c.args), c.code);
        // Rows with a null expectation are the failing ones, so no result is read for them.
        if (c.expected) {
            EXPECT_EQ(str(1), c.expected);
        }
    }
}

TEST_F(Requesters, WrongModesAndTypes) {
    struct Case {
        const char* command;
        std::vector<LibArg> args;
    };
    // Modes 3 and -1 lie just outside the 0 to 2 that FileRequest takes. PathRequest takes 0 and 2
    // but not the 1 between them, and StringRequest takes 0 and 3 but not 1.
    const Case cases[] = {
        {"FileRequest", {S("T"), S(""), N(3)}},
        {"FileRequest", {S("T"), S(""), N(-1)}},
        {"PathRequest", {S("T"), N(1)}},
        {"StringRequest", {S("T"), S("B"), S(""), N(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, c.args), 1055);
    }
    // No requester was shown for them.
    EXPECT_TRUE(host_req_log().empty());
    // With valid arguments the requester is reached, and its failure gives 1000 rather than the
    // 1055 of a bad argument.
    answer("fail");
    EXPECT_EQ(call("FileRequest", {S("T"), S("")}), 1000);
}

TEST_F(Requesters, StringRequestResults) {
    // A maximum of 0 (or none) allows 1023 characters through the requester
    // class, 1024 through the second program's reqtools.
#if KV_MORPHOS
    const size_t longest = 1024;
#else
    const size_t longest = 1023;
#endif
    const std::string many(1500, 'w');
    struct Case {
        std::string answer;
        std::vector<LibArg> args;
        std::string expected;
    };
    // The fifth argument is the maximum length: 5 cuts "abcdefgh" to "abcde". Answering "ok"
    // returns the default text unchanged, but a cancel returns an empty string even when a default
    // was given.
    const std::vector<Case> cases = {
        {"text " + many, {S("T"), S("B")}, many.substr(0, longest)},
        {"text " + many, {S("T"), S("B"), S(""), N(0), N(0)}, many.substr(0, longest)},
        {"text " + many, {S("T"), S("B"), S(""), N(0), N(1024)}, many.substr(0, 1024)},
        {"text abcdefgh", {S("T"), S("B"), S(""), N(0), N(5)}, "abcde"},
        {"ok", {S("T"), S("B"), S("default")}, "default"},
        {"ok", {S("T"), S("B"), S("12"), N(3)}, "12"},
        {"text 42", {S("T"), S("B"), Nil(), N(3)}, "42"},
        {"cancel", {S("T"), S("B"), S("default")}, ""},
    };
    for (const Case& c : cases) {
        // Shortened so that a failure does not print all 1500 characters of the long answers.
        SCOPED_TRACE(c.answer.substr(0, 20));
        answer(c.answer);
        ASSERT_EQ(call("StringRequest", c.args), 0);
        EXPECT_EQ(str(1), c.expected);
    }
    answer("fail");
#if KV_MORPHOS
    // A reqtools requester that does not open answers like a cancelled one.
    ASSERT_EQ(call("StringRequest", {S("T"), S("B")}), 0);
    EXPECT_EQ(str(1), "");
#else
    EXPECT_EQ(call("StringRequest", {S("T"), S("B")}), 1000);
#endif
    // The sixth number hides the input.
    answer("text pw");
    ASSERT_EQ(call("StringRequest", {S("T"), S("B"), S(""), N(0), N(0), N(1)}), 0);
    EXPECT_EQ(str(1), "pw");
    EXPECT_EQ(host_req_log().back().reply, "hidden");
}

#if KV_MORPHOS
// Without reqtools.library StringRequest fails with the library's name; the
// next StringRequest tries to open it again.
TEST_F(Requesters, StringRequestRetriesAMissingReqtools) {
    host_lib_set_missing("reqtools.library", true);
    EXPECT_EQ(call("StringRequest", {S("T"), S("B")}), 1025);
    EXPECT_STREQ(g_error_text_arg, "reqtools.library");
    // The error comes before any requester is shown.
    EXPECT_TRUE(host_req_log().empty());
    host_lib_set_missing("reqtools.library", false);
    answer("text again");
    ASSERT_EQ(call("StringRequest", {S("T"), S("B")}), 0);
    EXPECT_EQ(str(1), "again");
}
#endif

TEST_F(Requesters, SystemRequestButtons) {
    struct Case {
        const char* answer;
        int code;
        double chosen;
    };
    // Buttons count from 1 at the left, except that the last one gives 0: with "Yes|Maybe|No" the
    // third button returns 0, the same as a cancel.
    const Case cases[] = {
        {"button 1", 0, 1}, {"button 2", 0, 2}, {"button 3", 0, 0},
        {"cancel", 0, 0},   {"fail", 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        answer(c.answer);
        ASSERT_EQ(call("SystemRequest", {S("Quit"), S("Really?"), S("Yes|Maybe|No"), N(4)}),
                  c.code);
        if (c.code == 0) {
            EXPECT_EQ(num(1), c.chosen);
        }
    }
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].buttons, (std::vector<std::string>{"Yes", "Maybe", "No"}));
}

// The texts hold percent signs on purpose. Used as a format string, "%s" would read an argument
// that was not passed and "%n" would write through one.
TEST_F(Requesters, TitlesReachTheLogAsTheyStand) {
    answer("cancel");
    ASSERT_EQ(call("SystemRequest", {S("%s%n message"), S("100%"), S("OK")}), 0);
    answer("cancel");
    ASSERT_EQ(call("FileRequest", {S("%s file"), S("")}), 0);
    answer("cancel");
    ASSERT_EQ(call("PathRequest", {S("%s path")}), 0);
    answer("cancel");
    ASSERT_EQ(call("StringRequest", {S("%s string"), S("%d body")}), 0);
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].title, "%s%n message");
    EXPECT_EQ(log[0].body, "100%");
    EXPECT_EQ(log[1].title, "%s file");
    EXPECT_EQ(log[2].title, "%s path");
    EXPECT_EQ(log[3].title, "%s string");
    EXPECT_EQ(log[3].body, "%d body");
}

TEST_F(Requesters, ShortcutsAreOffWhileARequesterIsOpen) {
    host_req_script_hold(true);
    answer("button 1");
    // Starts at -1, which differs from both flag values expected below, so a sample that was not
    // taken cannot pass for one.
    std::atomic<int> seen{-1};
    std::thread user([&seen] {
        while (host_req_showing() == 0)
            host_delay_ms(1);
        // The flag is read before the hold is released; after the release the requester may close
        // and the flag drop back to 0.
        seen = g_shortcuts_off;
        host_req_script_hold(false);
    });
    ASSERT_EQ(call("SystemRequest", {S("T"), S("B"), S("OK|Cancel")}), 0);
    user.join();
    EXPECT_EQ(seen.load(), 1);
    EXPECT_EQ(g_shortcuts_off, 0);
    EXPECT_EQ(num(1), 1);
}

// The main task keeps serving its events while the requester is open: a
// break sent meanwhile sets the quit flag at once, and the requester stays
// open until it is answered.
TEST_F(Requesters, TheMainTaskPumpsWhileARequesterIsOpen) {
    host_req_script_hold(true);
    answer("button 2");
    std::atomic<bool> quit_seen{false};
    std::thread user([&quit_seen] {
        while (host_req_showing() == 0)
            host_delay_ms(1);
        host_signal(host_task_main(), KV_SIGBREAK_CTRL_C);
        // Waits for at most 5000 steps of about a millisecond, so a main task that does not serve
        // the signal makes the test fail instead of hanging. The hold is released in either case.
        for (int i = 0; i < 5000 && !g_quit_flag; ++i)
            host_delay_ms(1);
        // Recorded while the hold is still on, which shows that the flag was set before the
        // requester was answered.
        quit_seen = g_quit_flag != 0;
        host_req_script_hold(false);
    });
    ASSERT_EQ(call("SystemRequest", {S("T"), S("B"), S("OK|Cancel")}), 0);
    user.join();
    EXPECT_TRUE(quit_seen.load());
    EXPECT_EQ(num(1), 0); // the answer given: the last button
}

} // namespace
