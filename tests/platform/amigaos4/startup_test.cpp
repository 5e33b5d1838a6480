// Start-up, shutdown, message texts and the Workbench option line.
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_request.h"
#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_wait.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_icon.h"
#include "platform/host/host_lib.h"
#include "platform/host/host_loc.h"
#include "platform/host/host_mem.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_port.h"
#include "platform/host/host_task.h"
#include "runtime/error_raise.h"
#include "tests/platform/platform_fixture.h"

#include <cstring>
#include <string>

namespace {

// Everything the host can count as open.
void expect_nothing_open() {
    // Each count is checked on its own, so a failure names the kind of resource that stayed open.
    // The two task pointers must be null again as well, since other code reads them to learn
    // whether a task is there.
    EXPECT_EQ(host_lib_open_count(), 0);
    EXPECT_EQ(host_task_count(), 0);
    EXPECT_EQ(host_port_count(), 0);
    EXPECT_EQ(host_signal_alloc_count(), 0);
    EXPECT_EQ(host_file_open_count(), 0);
    EXPECT_EQ(host_catalog_open_count(), 0);
    EXPECT_EQ(g_wait_task.load(), nullptr);
    EXPECT_EQ(g_request_task.load(), nullptr);
}

// The name serves twice: it is handed to the host as the thing to hide, and it must come back in
// g_error_text_arg when the start fails.
struct MissingCase {
    const char* name;
    int32_t code; // expected result of os_init
};

#if KV_MORPHOS
// A code of 0 means that os_init succeeds without the entry. Here the last two may be absent, and
// the first two have a code of their own.
const MissingCase kMissing[] = {
    {"intuition.library", 1050}, {"graphics.library", 1050},      {"locale.library", 1025},
    {"timer.device", 1025},      {"cybergraphics.library", 1025}, {"Picasso96API.library", 0},
    {"requester.class", 0},
};
#else
// In this build each entry is required, and they all fail with the same code.
const MissingCase kMissing[] = {
    {"intuition.library", 1025}, {"graphics.library", 1025},      {"locale.library", 1025},
    {"timer.device", 1025},      {"cybergraphics.library", 1025}, {"Picasso96API.library", 1025},
    {"requester.class", 1025},
};
#endif

} // namespace

// The allocation count is taken before os_init and compared after os_shutdown, so a block that the
// start makes and the shutdown forgets shows as a difference.
TEST(PlatformStartup, StartsAndStopsBothTasks) {
    const int64_t blocks = host_alloc_count();
    ASSERT_EQ(os_init(), 0);
    EXPECT_NE(g_wait_task.load(), nullptr);
    EXPECT_NE(g_request_task.load(), nullptr);
    EXPECT_EQ(host_task_count(), 2);
#if KV_MORPHOS
    // After a successful start g_os_ready is still 0 in this build, while the other build sets it
    // to 1. Code shared by both can't take it alone as proof that os_init ran.
    EXPECT_EQ(g_os_ready, 0);
    EXPECT_EQ(g_mos_64bit_files, 1);
    EXPECT_EQ(g_truecolor_pointer, host_screen_truecolor_pointers(g_screen) ? 1 : 0);
#else
    EXPECT_EQ(g_os_ready, 1);
#endif
    os_shutdown();
    expect_nothing_open();
    EXPECT_EQ(host_alloc_count(), blocks);
#if KV_MORPHOS
    // A resident of version 1 has neither wide file calls nor the monitor's
    // answer about true-colour pointers.
    const int32_t offered = host_lib_set_version("MorphOS", 1);
    // This is a second start in the same process. os_init has to work out both flags afresh:
    // g_mos_64bit_files was 1 a moment ago and must now drop to 0.
    ASSERT_EQ(os_init(), 0);
    EXPECT_EQ(g_mos_64bit_files, 0);
    EXPECT_EQ(g_truecolor_pointer, 0);
    os_shutdown();
    host_lib_set_version("MorphOS", offered);
#endif
}

TEST(PlatformStartup, MissingLibraryFailsAndShutdownClosesOnlyWhatOpened) {
    const int64_t blocks = host_alloc_count();
    for (const MissingCase& c : kMissing) {
        SCOPED_TRACE(c.name);
        host_lib_set_missing(c.name, true);
        // Emptied in each round, so that a name left by the round before can't pass for the one
        // expected now.
        g_error_text_arg[0] = 0;
        const int32_t code = os_init();
        EXPECT_EQ(code, c.code);
        if (code != 0) {
            EXPECT_STREQ(g_error_text_arg, c.name);
        }
        // Shutdown runs after a failed start as well as after a good one. It must cope with a
        // start that stopped halfway and release just the part that was reached.
        os_shutdown();
        host_lib_set_missing(c.name, false);
        expect_nothing_open();
        EXPECT_EQ(host_alloc_count(), blocks);
    }
}

// The second call finds everything released already, so shutdown has to be repeatable as well as
// callable without a start.
TEST(PlatformStartup, ShutdownWithoutStartIsHarmless) {
    os_shutdown();
    os_shutdown();
    expect_nothing_open();
}

TEST(PlatformStartup, AllocatorClearsOnRequestAndRefusesNegativeSizes) {
    // The second argument asks for cleared memory. The contents are checked just for this block,
    // because a caller that passes 0 is promised nothing about them here.
    auto* block = static_cast<unsigned char*>(os_alloc(64, 1));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(block[i], 0);
    os_free(block);
    os_free(nullptr);
    EXPECT_EQ(os_alloc(-1, 0), nullptr);
}

TEST(PlatformMessages, BuiltInTextsWithoutLocale) {
    // Before start-up locale.library is not open: only the built-in table counts.
    EXPECT_STREQ(os_catalog_msg(95), "done");
    // A number without a text and a negative number both give null, so callers have to test the
    // result before they print it.
    EXPECT_EQ(os_catalog_msg(407), nullptr);
    EXPECT_EQ(os_catalog_msg(-1), nullptr);
}

TEST(PlatformMessages, CatalogReplacesBuiltInTexts) {
    // The catalog lives in the private temporary directory, which shutdown removes.
    char base[1024];
    // os_temp_name creates a file under the name it returns, so the directory needs a different
    // name. The added ".d" puts it beside that file, inside the same private directory.
    ASSERT_NE(os_temp_name(base), nullptr);
    std::string root = std::string(base) + ".d";
    ASSERT_EQ(os_file_mkdir(root.c_str()), 0);
    // The catalog is looked for under root, language, program directory and file name. Each level
    // is made by its own call, parents first.
    ASSERT_EQ(os_file_mkdir((root + "/xx").c_str()), 0);
    ASSERT_EQ(os_file_mkdir((root + "/xx/Kovalanth").c_str()), 0);
    {
        kvFileHandle* file = os_file_open((root + "/xx/Kovalanth/Kovalanth.catalog").c_str(), 1);
        ASSERT_NE(file, nullptr);
        // Number 95 replaces a built-in text, 97 has a placeholder of another type than the
        // built-in one, and 600 and 601 have no built-in text at all.
        const std::string text = "## kovalanth catalog\n"
                                 "; test catalog\n"
                                 "95=fertig\n"
                                 "97=Skript %d\n"
                                 "600=nur im Katalog\n"
                                 "601=mit %s Platzhalter\n";
        os_file_write(file, text.data(), int64_t(text.size()));
        os_file_close(file);
    }
    host_loc_set(root.c_str(), "xx");
    ASSERT_EQ(os_init(), 0);
    EXPECT_STREQ(os_catalog_msg(95), "fertig");
    // A translation that would read other arguments than the built-in text is not used.
    EXPECT_STREQ(os_catalog_msg(97), "Opening script %s");
    // The catalog has no line for 94, so the built-in text shows through.
    EXPECT_STREQ(os_catalog_msg(94), "OK");
    EXPECT_STREQ(os_catalog_msg(600), "nur im Katalog");
    // With no built-in text to compare its %s against, 601 is refused, while 600 is accepted
    // because it has no placeholder.
    EXPECT_EQ(os_catalog_msg(601), nullptr);
    EXPECT_EQ(os_catalog_msg(700), nullptr);
    os_shutdown();
    host_loc_set("", "");
    expect_nothing_open();
}

namespace {

// The option text starts with its own space, so it can be appended directly to the quoted file
// name.
struct ToolTypeCase {
    const char* tool_type;
    const char* option; // what the tool type adds to the line
};

// Blank and parenthesised entries add nothing. Without "=" the option is the first word; with it,
// spaces inside the name are dropped, so "N A M E=1" gives NAME. A bare value ends at the first
// space, a quoted one keeps its spaces, and a missing closing quote takes the rest.
const ToolTypeCase kToolTypes[] = {
    {"", ""},
    {"    ", ""},
    {"(WINDOW)", ""},
    {"  (DEBUGDEVICE=@stdout)", ""},
    {"WINDOW", " -WINDOW"},
    {"WINDOW and more", " -WINDOW"},
    {" NAME = value ", " -NAME \"value\""},
    {"NAME=value", " -NAME \"value\""},
    {"NAME=value more", " -NAME \"value\""},
    {"NAME=\"two words\"", " -NAME \"two words\""},
    {"NAME=\"unclosed quote", " -NAME \"unclosed quote\""},
    {"NAME=\"\"", " -NAME \"\""},
    {"NAME=", " -NAME \"\""},
    {"N A M E=1", " -NAME \"1\""},
};

} // namespace

TEST_F(PlatformTest, WorkbenchToolTypesBecomeOptions) {
    const std::string tool = write_test_file("");
    hostWBStartup startup;
    startup.args.push_back({nullptr, tool});
    char line[4096];
    for (const ToolTypeCase& c : kToolTypes) {
        SCOPED_TRACE(c.tool_type);
        host_icon_set_tool_types(tool.c_str(), {c.tool_type});
        // An argument count of 0 marks a Workbench start: the second parameter is then the startup
        // message and not an array of strings.
        os_wb_args(0, &startup, line, sizeof line);
        EXPECT_EQ(std::string(line), "\"" + tool + "\"" + c.option);
    }
    host_icon_set_tool_types(tool.c_str(), {"A=1", "(B)", "C"});
    os_wb_args(0, &startup, line, sizeof line);
    EXPECT_EQ(std::string(line), "\"" + tool + "\" -A \"1\" -C");
    // Options that would not fit are left out whole.
    const size_t room = tool.size() + 2 + std::strlen(" -A \"1\"") + 1;
    // The room is the name with its two quotes, seven characters for the first option and one for
    // the terminating zero. Nothing is left for " -C".
    os_wb_args(0, &startup, line, int32_t(room));
    EXPECT_EQ(std::string(line), "\"" + tool + "\" -A \"1\"");
    host_icon_clear_injected();
}

TEST_F(PlatformTest, WorkbenchProjectIconAndProgramName) {
    const std::string tool = write_test_file("");
    const std::string project = write_test_file("");
    host_icon_set_tool_types(project.c_str(), {"PUBSCREEN=Workbench"});
    hostWBStartup startup;
    startup.args.push_back({nullptr, tool});
    startup.args.push_back({nullptr, project});
    char line[4096];
    // With a project as second argument, both the file name and the tool types come from the
    // project, not from the tool.
    os_wb_args(0, &startup, line, sizeof line);
    EXPECT_EQ(std::string(line), "\"" + project + "\" -PUBSCREEN \"Workbench\"");
    char name[1024];
    // The program name is still that of the first argument, the tool, even though a project was
    // given.
    os_program_name(0, reinterpret_cast<char**>(&startup), name);
    EXPECT_EQ(std::string(name), tool);
    // A count of 1 means a shell start. The null array shows that the name isn't taken from the
    // arguments.
    os_program_name(1, nullptr, name);
    EXPECT_NE(std::strstr(name, "platform_core_tests"), nullptr);
    host_icon_clear_injected();
}
