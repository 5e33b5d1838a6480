// The host's requester backends: scripted answers from lines and from the
// environment, the log file, zenity dialogs (a stand-in zenity on PATH
// records how it was started) and prompts on the terminal.
#include "platform/host/host_req.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The standard input read from a given text (or from nothing) for one test.
class StdinFrom {
  public:
    // Puts a pipe in place of descriptor 0. The whole text is written before anything reads, so it
    // has to fit the pipe's buffer or the write would block. With the write end closed, a reader
    // meets the end of the input right after the text; an empty text gives that at once.
    explicit StdinFrom(const std::string& text) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
        ::close(fds[1]);
        // Keeps the real standard input open under another number, for the destructor to put back.
        saved_ = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    }
    // Putting the saved descriptor back over 0 also closes the read end of the pipe, so unread
    // text is dropped with it.
    ~StdinFrom() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

  private:
    int saved_ = -1;
};

class HostRequesters : public ::testing::Test {
  protected:
    void SetUp() override {
        // Nothing of the surroundings decides for the tests.
        env_.set("KV_REQUESTER", nullptr);
        env_.set("KV_REQ_ANSWERS", nullptr);
        env_.set("KV_REQ_SCRIPT", nullptr);
        env_.set("KV_REQ_LOG", nullptr);
        env_.set("DISPLAY", nullptr);
        env_.set("WAYLAND_DISPLAY", nullptr);
        // LC_ALL and LC_CTYPE take precedence over LANG, so they have to go for the "C" below to
        // count.
        env_.set("LC_ALL", nullptr);
        env_.set("LC_CTYPE", nullptr);
        env_.set("LANG", "C");
        host_req_use_backend("auto");
        host_req_script_clear();
        host_req_log_clear();
    }
    // Leaves the scripted backend with no lines, which cancels requesters, so that nothing run
    // later opens a dialog or waits at a prompt.
    void TearDown() override {
        host_req_use_backend("script");
        host_req_script_clear();
    }
    std::string write_file(const char* name, const std::string& text, bool executable = false) {
        return dir.write(name, text, executable);
    }
    // A file that cannot be opened reads as an empty string.
    static std::string read_file(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    kvEnvGuard env_;
    kvTestDir dir{"kv-req-test"};
};

int ask_file(const char* drawer, const char* file, int32_t flags, hostReqFileAnswer* answer,
             const char* title = "Load", const char* pattern = "#?") {
    // Filled by position, so the values must keep the order of the fields in hostReqFile.
    hostReqFile request = {title, drawer, file, pattern, flags};
    return host_req_file(request, answer);
}

int ask_string(const char* text, std::string* answer, int32_t hidden = 0, int32_t max_chars = 1023,
               const char* title = "Ask", const char* body = "Type:") {
    hostReqString request = {};
    request.title = title;
    request.body = body;
    request.text = text;
    request.max_chars = max_chars;
    request.hidden = hidden;
    return host_req_string(request, answer);
}

} // namespace

// The words are matched in lower case only. "button" needs a number and "file" a path, "cancel"
// takes nothing after it, and "text" alone is a valid empty answer.
TEST_F(HostRequesters, ScriptedAnswerLines) {
    const std::pair<const char*, bool> lines[] = {
        {"button 2", true},    {"button", false}, {"button x", false},        {"cancel", true},
        {"cancel now", false}, {"ok", true},      {"file /a/b.png", true},    {"file", false},
        {"path Work:x", true}, {"text", true},    {"text  two blanks", true}, {"fail", true},
        {"Text hello", false}, {"", false},       {"bogus 1", false},
    };
    for (const auto& [line, valid] : lines)
        EXPECT_EQ(host_req_script_line(line), valid) << line;
}

TEST_F(HostRequesters, AnswersFromTheEnvironment) {
    // Comment and blank lines are skipped, and the carriage return before a line end is dropped.
    // "bogus" still uses up a turn: it cancels the requester that draws it instead of being passed
    // over.
    const std::string script = write_file("answers", "# answers of one run\n"
                                                     "\n"
                                                     "text  Ada\n"
                                                     "bogus\n"
                                                     "file Work:pics/a.png|b.png\r\n"
                                                     "path /srv\n");
    env_.set("KV_REQ_ANSWERS", "2");
    env_.set("KV_REQ_SCRIPT", script.c_str());
    // Cleared once the variables are set, the same order as in SetUp, so the answers below come
    // from these values. KV_REQ_ANSWERS is used up first: its "2" picks the second button, and the
    // script's lines follow.
    host_req_script_clear();
    // Answers given in the environment ask for the scripted backend.
    EXPECT_EQ(host_req_message("T", "B", {"A", "B", "C"}, 0), 2);
    std::string text;
    EXPECT_EQ(ask_string(nullptr, &text), HOST_REQ_CHOSEN);
    // One blank ends the word "text"; the second belongs to the answer.
    EXPECT_EQ(text, " Ada");
    // A line that is no answer cancels its requester.
    EXPECT_EQ(host_req_message("T", "B", {"A", "B", "C"}, 0), 3);
    hostReqFileAnswer chosen;
    EXPECT_EQ(ask_file("", "", HOST_REQ_MULTISELECT, &chosen), HOST_REQ_CHOSEN);
    // The answer is split at its last slash into drawer and names, and "|" parts the names.
    EXPECT_EQ(chosen.drawer, "Work:pics");
    EXPECT_EQ(chosen.names, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(ask_file("/", nullptr, HOST_REQ_DRAWERS_ONLY, &chosen), HOST_REQ_CHOSEN);
    EXPECT_EQ(chosen.drawer, "/srv");
    // Nothing left: cancelled.
    EXPECT_EQ(ask_string("x", &text), HOST_REQ_CANCELLED);
    // Cancelling empties the string: neither the offered "x" nor the earlier " Ada" stays in it.
    EXPECT_EQ(text, "");
}

TEST_F(HostRequesters, EveryRequesterIsLoggedWithItsTitle) {
    const std::string log_path = dir.path("req.log");
    env_.set("KV_REQ_LOG", log_path.c_str());
    ASSERT_TRUE(host_req_use_backend("script"));
    ASSERT_TRUE(host_req_script_line("file /data/one.mod"));
    ASSERT_TRUE(host_req_script_line("text top secret"));
    ASSERT_TRUE(host_req_script_line("cancel"));
    hostReqFileAnswer chosen;
    // The "%s" in the title has to reach the log untouched, which shows that titles are not used
    // as a format.
    EXPECT_EQ(ask_file("/data", "x.mod", 0, &chosen, "Load module %s", "#?(.mod)"),
              HOST_REQ_CHOSEN);
    std::string text;
    // The caller gets the hidden text, while the log below records "answer: hidden" in its place.
    EXPECT_EQ(ask_string(nullptr, &text, 1, 1023, "Password"), HOST_REQ_CHOSEN);
    EXPECT_EQ(text, "top secret");
    EXPECT_EQ(ask_file("/data", nullptr, HOST_REQ_DRAWERS_ONLY | HOST_REQ_SAVE, &chosen, "Save to"),
              HOST_REQ_CANCELLED);
    // Entries come in the order of the calls, each closed by a blank line. Choosing a drawer shows
    // as "requester: path", without the file and pattern lines, and the flags then hold just one
    // of the two bits passed in.
    EXPECT_EQ(read_file(log_path), "title: Load module %s\n"
                                   "requester: file\n"
                                   "drawer: /data\n"
                                   "file: x.mod\n"
                                   "pattern: #?(.mod)\n"
                                   "flags: 0\n"
                                   "answer: file /data/one.mod\n"
                                   "\n"
                                   "title: Password\n"
                                   "requester: string\n"
                                   "body: Type:\n"
                                   "text: \n"
                                   "flags: 4\n"
                                   "answer: hidden\n"
                                   "\n"
                                   "title: Save to\n"
                                   "requester: path\n"
                                   "drawer: /data\n"
                                   "flags: 2\n"
                                   "answer: cancel\n"
                                   "\n");
    const std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].reply, "file /data/one.mod");
}

TEST_F(HostRequesters, WithNobodyToAskRequestersCancel) {
    // A pipe is no terminal and SetUp removed both display variables, so neither prompts nor
    // dialogs are possible.
    StdinFrom nothing("");
    hostReqFileAnswer chosen;
    std::string text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ask_file("/", "a", 0, &chosen, "Open picture"), HOST_REQ_CANCELLED);
    EXPECT_EQ(ask_string("default", &text), HOST_REQ_CANCELLED);
    // A message has no cancelled result of its own: it returns its last button, 2, and the text
    // goes to the standard error so that it is not lost.
    EXPECT_EQ(host_req_message("Note", "Disk full", {"Retry", "Cancel"}, 2), 2);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Open picture"), std::string::npos) << said;
    EXPECT_NE(said.find("Note: Disk full"), std::string::npos) << said;
}

TEST_F(HostRequesters, ZenityDialogsOnTheDesktop) {
    const std::string bin = dir.path("bin");
    std::filesystem::create_directory(bin);
    write_file("bin/zenity",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_ZENITY_ARGS\"\n"
               "printf '%s' \"$FAKE_ZENITY_REPLY\"\n"
               "exit \"${FAKE_ZENITY_STATUS:-0}\"\n",
               true);
    const std::string args_path = dir.path("args");
    // Its directory comes first, so it is found ahead of any installed zenity.
    const std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    env_.set("PATH", path.c_str());
    env_.set("DISPLAY", ":77");
    env_.set("FAKE_ZENITY_ARGS", args_path.c_str());
    env_.set("FAKE_ZENITY_STATUS", "0");
    StdinFrom nothing("");
    auto args = [&] {
        std::vector<std::string> out;
        std::istringstream in(read_file(args_path));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        // Removed after reading, so the next call cannot mistake old arguments for new ones; if
        // zenity was not started since, the list is empty.
        std::remove(args_path.c_str());
        return out;
    };
    auto has = [](const std::vector<std::string>& list, const std::string& item) {
        for (const std::string& entry : list)
            if (entry == item) return true;
        return false;
    };

    // Texts reach zenity as they stand, one argument each: no shell reads them.
    env_.set("FAKE_ZENITY_REPLY", "/data/a.png\n/data/b.png\n/other/c.png\n");
    hostReqFileAnswer chosen;
    EXPECT_EQ(ask_file("/data", "a.png", HOST_REQ_MULTISELECT, &chosen, "Load $(touch x) `id`",
                       "#?(.png|.jpg)"),
              HOST_REQ_CHOSEN);
    EXPECT_EQ(chosen.drawer, "/data");
    // The first path sets the drawer. Files in it are given by bare name, and one from elsewhere
    // keeps its full path.
    EXPECT_EQ(chosen.names, (std::vector<std::string>{"a.png", "b.png", "/other/c.png"}));
    std::vector<std::string> seen = args();
    EXPECT_TRUE(has(seen, "--file-selection"));
    EXPECT_TRUE(has(seen, "--title=Load $(touch x) `id`"));
    EXPECT_TRUE(has(seen, "--multiple"));
    EXPECT_TRUE(has(seen, "--filename=/data/a.png"));
    // The pattern's alternatives become one glob each, with both cases of every letter in
    // brackets, so "A.PNG" matches too. The part before the bar is the label.
    EXPECT_TRUE(has(seen, "--file-filter=.png .jpg | *.[Pp][Nn][Gg] *.[Jj][Pp][Gg]"));

    env_.set("FAKE_ZENITY_REPLY", "/srv/music\n");
    EXPECT_EQ(ask_file("/srv", nullptr, HOST_REQ_DRAWERS_ONLY | HOST_REQ_SAVE, &chosen),
              HOST_REQ_CHOSEN);
    EXPECT_EQ(chosen.drawer, "/srv/music");
    seen = args();
    EXPECT_TRUE(has(seen, "--directory"));
    EXPECT_TRUE(has(seen, "--save"));
    // With its closing slash the path names the folder to open, not an entry in the folder above.
    EXPECT_TRUE(has(seen, "--filename=/srv/"));

    // Latin-1 texts go out as UTF-8 and come back as Latin-1; labels keep
    // their backslashes and underscores.
    env_.set("FAKE_ZENITY_REPLY", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n");
    hostReqString request = {};
    request.title = "Caf\xe9";
    request.body = "a_b\\n";
    // The literal is split because a hex escape takes in every hex digit that follows: "\xe9f"
    // would be read as one escape.
    request.text = "d\xe9"
                   "f";
    request.max_chars = 1023;
    request.hidden = 1;
    request.buttons = {"Yes", "No"};
    std::string text;
    EXPECT_EQ(host_req_string(request, &text), HOST_REQ_CHOSEN);
    // The euro sign has no place in Latin-1 and comes back as a question mark.
    EXPECT_EQ(text, "\xe9t\xe9 ?");
    seen = args();
    EXPECT_TRUE(has(seen, "--entry"));
    EXPECT_TRUE(has(seen, "--title=Caf\xc3\xa9"));
    // Zenity would take a single underscore as a shortcut mark and a backslash as an escape, so
    // both are sent doubled.
    EXPECT_TRUE(has(seen, "--text=a__b\\\\n"));
    EXPECT_TRUE(has(seen, "--hide-text"));
    // What a hidden requester offers is not shown to other users by ps.
    for (const std::string& argument : seen)
        EXPECT_EQ(argument.find("--entry-text"), std::string::npos);
    EXPECT_TRUE(has(seen, "--ok-label=Yes"));
    EXPECT_TRUE(has(seen, "--cancel-label=No"));
    EXPECT_EQ(ask_string("d\xe9"
                         "f",
                         &text, 0, 3),
              HOST_REQ_CHOSEN);
    // The limit counts converted characters, not the bytes of the reply: the five of "\xe9t\xe9 ?"
    // are cut to three, though those three took five bytes in UTF-8.
    EXPECT_EQ(text, "\xe9t\xe9");
    EXPECT_TRUE(has(args(), "--entry-text=d\xc3\xa9"
                            "f"));

    // Closing the dialog cancels.
    env_.set("FAKE_ZENITY_STATUS", "1");
    EXPECT_EQ(ask_string("x", &text), HOST_REQ_CANCELLED);
    EXPECT_EQ(ask_file("/data", nullptr, 0, &chosen), HOST_REQ_CANCELLED);

    // Without zenity on PATH, and nobody at a terminal, nothing is started
    // (the backends are chosen once, so the test has them chosen again).
    std::remove(args_path.c_str());
    // The test directory itself holds no zenity, only the bin folder that does.
    env_.set("PATH", dir.path().c_str());
    env_.set("FAKE_ZENITY_STATUS", "0");
    host_req_use_backend("auto");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ask_string("x", &text), HOST_REQ_CANCELLED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cancelled"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(args_path));
}

TEST_F(HostRequesters, PromptsOnTheTerminal) {
    // Naming the backend makes it prompt although the input is a pipe; "auto" would not.
    ASSERT_TRUE(host_req_use_backend("terminal"));
    // One stream feeds all the prompts below, so each must read exactly its own lines. In order:
    // button 2; three bad answers; a path; an empty line for the offered file; two names and the
    // empty line that ends them; an empty line for the offered drawer; "sub"; an empty line for
    // the offered text; "hello".
    StdinFrom typed("2\n"
                    "x\n9\n\n"
                    "pics/a.png\n"
                    "\n"
                    "a.iff\nb.iff\n\n"
                    "\n"
                    "sub\n"
                    "\n"
                    "hello\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_req_message("Question", "Go on?", {"Yes", "Maybe", "No"}, 4), 2);
    // Three answers that name no button take the last.
    EXPECT_EQ(host_req_message("Question", "Really?", {"Yes", "Maybe", "No"}, 4), 3);
    // A single button needs no answer.
    EXPECT_EQ(host_req_message("Info", "Done.", {"OK"}, 1), 1);

    hostReqFileAnswer chosen;
    EXPECT_EQ(ask_file("/data", "old.png", 0, &chosen), HOST_REQ_CHOSEN);
    // A typed relative path is taken from the offered drawer, "/data", and then split into drawer
    // and name.
    EXPECT_EQ(chosen.drawer, "/data/pics");
    EXPECT_EQ(chosen.names, std::vector<std::string>{"a.png"});
    // Reset so that results left from the previous requester cannot satisfy the checks.
    chosen = {};
    EXPECT_EQ(ask_file("/data", "old.png", 0, &chosen), HOST_REQ_CHOSEN);
    EXPECT_EQ(chosen.drawer, "/data");
    EXPECT_EQ(chosen.names, std::vector<std::string>{"old.png"});
    chosen = {};
    EXPECT_EQ(ask_file("/data", "", HOST_REQ_MULTISELECT, &chosen), HOST_REQ_CHOSEN);
    EXPECT_EQ(chosen.names, (std::vector<std::string>{"a.iff", "b.iff"}));
    EXPECT_EQ(ask_file("/data", nullptr, HOST_REQ_DRAWERS_ONLY, &chosen), HOST_REQ_CHOSEN);
    EXPECT_EQ(chosen.drawer, "/data");
    EXPECT_EQ(ask_file("/data", nullptr, HOST_REQ_DRAWERS_ONLY, &chosen), HOST_REQ_CHOSEN);
    EXPECT_EQ(chosen.drawer, "/data/sub");

    std::string text;
    EXPECT_EQ(ask_string("offered", &text), HOST_REQ_CHOSEN);
    EXPECT_EQ(text, "offered");
    EXPECT_EQ(ask_string("offered", &text), HOST_REQ_CHOSEN);
    EXPECT_EQ(text, "hello");
    // The end of the input cancels.
    EXPECT_EQ(ask_string("offered", &text), HOST_REQ_CANCELLED);
    EXPECT_EQ(ask_file("/data", "x", 0, &chosen), HOST_REQ_CANCELLED);
    const std::string said = testing::internal::GetCapturedStderr();
    // Prompts go to the standard error, with the buttons numbered from 1 as the answers name them.
    EXPECT_NE(said.find("[Question]\nGo on?\n1) Yes  2) Maybe  3) No"), std::string::npos) << said;
    EXPECT_NE(said.find("File name [old.png]"), std::string::npos) << said;
}
