// Error text: every code's message against the fixture, unknown codes, the
// placeholders, virtual chunk names, source lines through the include map,
// the requester body and the status lines.
#include "runtime_fixture.h"

#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_req.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

// Compares the text made for error codes, requesters and status lines with fixed expectations. The
// message table is checked against a tab-separated fixture, whose escapes are resolved on loading
// and whose placeholders are filled in by the test itself. The runtime takes its input from
// globals, such as the error arguments, the chunk name, the current line and g_script_running, so
// each test sets those it depends on before the call. The include map of the applet then turns a
// line of the combined script into a source file and line.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash as the very last character has nothing to escape and is kept. Before any
        // character but n it is dropped, so a doubled backslash gives one.
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 'n' ? '\n' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Text without the placeholder comes back unchanged, so messages that take no argument can go
// through the same path.
std::string replace_first(std::string text, const std::string& what, const std::string& with) {
    size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// One line of the fixture, with the escapes in its text already resolved.
struct Row {
    int id; // -1: the error text argument itself
    std::string text;
};

// Maps each error code to its expected message. A file that cannot be opened gives an empty map
// and a repeated code overwrites the earlier row, and the row count checked by the test would
// reveal either.
std::map<int, Row> load_fixture() {
    std::ifstream in(KV_TEST_SOURCE_DIR "/tests/runtime/data/error_messages.tsv");
    std::map<int, Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string code, id, text;
        std::getline(fields, code, '\t');
        std::getline(fields, id, '\t');
        // Reads to the end of the line, so a tab inside the message is kept.
        std::getline(fields, text);
        rows[std::stoi(code)] = {id == "-" ? -1 : std::stoi(id), unescape(text)};
    }
    return rows;
}

// Passes null for file and line, which rt_error_text accepts when the caller wants just the
// message.
std::string error_text(kvState* L, int code) {
    char buffer[2048];
    return rt_error_text(L, code, buffer, sizeof buffer, nullptr, nullptr);
}

using ErrorTextTest = RuntimeTest;

TEST_F(ErrorTextTest, EveryCodeGivesItsMessageWithThePlaceholderFilled) {
    std::map<int, Row> rows = load_fixture();
    ASSERT_EQ(rows.size(), 325u);
    g_script_running = 0;
    for (int code = KV_FIRST_ERROR_CODE; code <= KV_LAST_ERROR_CODE; ++code) {
        // Set again in each round, because the branch for the script's own text replaces the
        // argument.
        rt_set_error_text("ARG");
        g_error_int_arg = 77;
        auto it = rows.find(code);
        if (it == rows.end()) {
            // The id table starts at code 1000, so code 1045 is found at index 45. Codes in the
            // range but absent from the fixture must hold the id for unknown errors.
            EXPECT_EQ(g_error_message_ids[code - 1000], KV_MSG_UNKNOWN_ERROR) << code;
            EXPECT_EQ(error_text(L, code), "Unknown error code!") << code;
            continue;
        }
        const Row& row = it->second;
        EXPECT_EQ(g_error_message_ids[code - 1000], row.id) << code;
        if (row.id < 0) {
            // The script's own text is shown as it is, never used as a format.
            rt_set_error_text("Error in %s at 100% %n");
            EXPECT_EQ(error_text(L, code), "Error in %s at 100% %n") << code;
            continue;
        }
        std::string expected = row.text;
        if (expected.find("%s") != std::string::npos)
            expected = replace_first(expected, "%s", "ARG");
        else if (expected.find("%ld") != std::string::npos)
            expected = replace_first(expected, "%ld", "77");
        else
            expected = replace_first(expected, "%d", "77");
        std::string text = error_text(L, code);
        // This message carries further lines after the fixture's text, so its beginning and its
        // number of line breaks are checked in place of the whole.
        if (code == 1065) {
            EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
        } else {
            EXPECT_EQ(text, expected) << code;
        }
    }
    // Codes outside the table must not be used as an index: 999 would give -1.
    for (int code : {999, 1332, 2000, -5})
        EXPECT_EQ(error_text(L, code), "Unknown error code!") << code;
}

TEST_F(ErrorTextTest, VirtualChunkNameStandsForTheLinkedFile) {
    // Of a virtual name, the part between the asterisk and the next slash is shown, without the
    // numbers or the container's path. An ordinary path, as in the second half, is shown in full.
    rt_set_error_text(":::chunk1120:4000*pic.png//tmp/dir/game.kva");
    EXPECT_EQ(error_text(L, 1045), "Cannot read file pic.png !");
    rt_set_error_text("plain/path.png");
    EXPECT_EQ(error_text(L, 1045), "Cannot read file plain/path.png !");
}

// Adds an entry for combined lines first to last of a container; base is the number of source
// lines that come before the range in its file.
kvIncludeMapEntry* add_range(kvApplet* applet, int first, int last, int base, const char* file,
                             const char* container) {
    auto* e = static_cast<kvIncludeMapEntry*>(os_alloc(sizeof(kvIncludeMapEntry), 1));
    e->first_line = first;
    e->last_line = last;
    e->base_line = base;
    snprintf(e->source_name, sizeof e->source_name, "%s", file);
    snprintf(e->container_name, sizeof e->container_name, "%s", container);
    // Walks the links themselves, so an empty list needs no special case and entries stay in the
    // order of the calls.
    kvIncludeMapEntry** tail = &applet->include_map;
    while (*tail)
        tail = &(*tail)->next;
    *tail = e;
    return e;
}

TEST_F(ErrorTextTest, LinesMapThroughTheIncludeMapOfTheChunk) {
    add_range(applet, 1, 4, 0, "main.kvs", "game.kvs");
    add_range(applet, 5, 9, 0, "src/inc.kvs", "game.kvs");
    add_range(applet, 10, 12, 4, "main.kvs", "game.kvs");
    add_range(applet, 1, 99, 0, "other.kvs", "");
    struct Case {
        const char* chunk;
        int line;
        int source_line;
        const char* file;
    } cases[] = {
        {"game.kvs", 3, 3, "main.kvs"},  {"game.kvs", 7, 3, "src/inc.kvs"},
        {"game.kvs", 11, 6, "main.kvs"}, {"game.kvs", 40, -1, "---"},
        {"?", 20, 20, "other.kvs"},      {"elsewhere", 3, -1, "---"},
    };
    g_script_running = 1;
    for (const Case& c : cases) {
        snprintf(g_error_chunk_name, sizeof g_error_chunk_name, "%s", c.chunk);
        g_current_line = c.line;
        const char* file = nullptr;
        int32_t line = 0;
        char buffer[256];
        rt_error_text(L, 1174, buffer, sizeof buffer, &file, &line);
        EXPECT_EQ(line, c.source_line) << c.chunk << ":" << c.line;
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(file, c.file) << c.chunk << ":" << c.line;
    }
    g_script_running = 0;
    // Filled with other values first, to show that the call clears both when no script is running.
    const char* file = "x";
    int32_t line = 5;
    char buffer[256];
    rt_error_text(L, 1174, buffer, sizeof buffer, &file, &line);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
}

TEST_F(ErrorTextTest, RequesterBodyNamesFileLineAndCommand) {
    add_range(applet, 5, 9, 0, "dir/inc.kvs", "game.kvs");
    snprintf(g_error_chunk_name, sizeof g_error_chunk_name, "game.kvs");
    g_current_line = 7;
    host_req_use_backend("script");
    host_req_log_clear();
    g_script_running = 1;
    snprintf(g_current_command, sizeof g_current_command, "DisplayBrush");
    rt_show_error(L, "Could not find brush 7!", 0, 2);
    // Four dashes stand for no current command, so the part naming the function is left out.
    snprintf(g_current_command, sizeof g_current_command, "----");
    rt_show_error(L, "Could not find brush 7!", 0, 2);
    // With 1 as the third argument the body is the bare message, even while a script runs. The
    // last call gets the same result because none is running.
    rt_show_error(L, "Plain", 1, 2);
    g_script_running = 0;
    rt_show_error(L, "Not running", 0, 2);
    std::vector<hostReqLogEntry> log = host_req_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].title, "KovalanthPlayer");
    EXPECT_EQ(log[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(
        log[0].body,
        "Could not find brush 7!\nFile: inc.kvs (current line: 3 - In function: DisplayBrush)");
    EXPECT_EQ(log[1].body, "Could not find brush 7!\nFile: inc.kvs (current line: 3)");
    EXPECT_EQ(log[2].body, "Plain");
    EXPECT_EQ(log[3].body, "Not running");
}

TEST_F(ErrorTextTest, StatusLinesGoToTheDebugOutputUnlessQuiet) {
    // Sends the debug output to standard output, where the capture started next can collect it.
    os_debug_open("@stdout");
    testing::internal::CaptureStdout();
    g_quiet = 0;
    // The path is cut to its last part, giving ok.kva. The line stays open until the done, failed
    // or skipped call adds the outcome and the newline.
    rt_status(rt_message(KV_MSG_OPENING_SCRIPT), "some/dir/ok.kva", 1);
    rt_status_done();
    rt_status(rt_message(KV_MSG_COMPILING_SCRIPT), nullptr, 1);
    rt_status_failed();
    rt_status("100% %s %n", nullptr, 0); // never used as a format
    rt_status_skipped();
    // While quiet, neither the status nor its outcome is printed, so the expected text ends with
    // the skipped line.
    g_quiet = 1;
    rt_status(rt_message(KV_MSG_OPENING_SCRIPT), "ok.kva", 1);
    rt_status_done();
    g_quiet = 0;
    std::string out = testing::internal::GetCapturedStdout();
    os_debug_shutdown();
    EXPECT_EQ(out, "Opening script ok.kva...done\nCompiling script...failed\n100% %s %nskipped\n");
}

} // namespace
