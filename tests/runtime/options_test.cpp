// Options and tool types: the number parser, the tokenizer and the fixed
// order in which the options are applied.
#include "runtime_fixture.h"

#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/host/host_icon.h"
#include "runtime/options.h"

#include <cmath>
#include <functional>

namespace {

// Covers the number parser on its own and then rt_parse_options, which turns a command line or a
// start message into fields of the options. The fixture fills in start values, parse() builds an
// argument vector from a list of words, and the tests compare the returned code and the fields.
// Words that look like options but are not known are collected in a linked list, which
// user_arguments() turns into one text for comparison. Parses in one test share the same options,
// so a field keeps its value until a later line changes it.
TEST(ParseNumberTest, PrefixesSignsAndErrors) {
    // "$" and "0x" mean hexadecimal and "%" binary. A minus may stand before or after the prefix,
    // and two of them still give a negative number. used counts the characters read, so "12px"
    // gives 2. Text without a number fails with 1024, a hexadecimal prefix without digits with
    // 1018, while a lone "%" is a valid 0.
    struct Case {
        const char* text;
        double value;
        int used;
        int error;
    } cases[] = {
        {"-$10", -16, 4, 0},  {"$-10", -16, 4, 0},    {"-$-10", -16, 5, 0},  {"%101", 5, 4, 0},
        {"16.5", 16.5, 4, 0}, {"0x1000", 4096, 6, 0}, {"$1000", 4096, 5, 0}, {"4096", 4096, 4, 0},
        {"12px", 12, 2, 0},   {"%", 0, 1, 0},         {"-7", -7, 2, 0},      {"abc", 0, 0, 1024},
        {"", 0, 0, 1024},     {"$", 0, 0, 1018},      {"0xg", 0, 0, 1018},   {"-x", 0, 0, 1024},
    };
    for (const Case& c : cases) {
        // Both start at -1, which no case expects, so an output that was not written shows up.
        int32_t used = -1, error = -1;
        double value = rt_parse_number(c.text, &used, &error);
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        if (!c.error) {
            EXPECT_EQ(used, c.used) << c.text;
        }
    }
}

class OptionsTest : public RuntimeTest {
  protected:
    // The mode and the colors start at -1 because 0 is a value that a line can really give, as
    // with -ENDCOLOR 0.
    void SetUp() override {
        RuntimeTest::SetUp();
        options->display.flags = KV_DISPLAY_WINDOW;
        options->display.mode_id = -1;
        options->master_volume = 30;
        options->backfill.start_color = -1;
        options->backfill.end_color = -1;
    }
    // The argument list hangs on options, so it is freed before the base class tears down.
    void TearDown() override {
        rt_free_user_arguments(options);
        RuntimeTest::TearDown();
    }
    int parse(std::vector<std::string> words) {
        // Inserted before any pointer is taken, since growing the vector may move the strings. The
        // pointers then stay valid for the whole call, as words is this function's own copy.
        words.insert(words.begin(), "KovalanthPlayer");
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        return rt_parse_options(L, options, applet, static_cast<int>(words.size()), argv.data());
    }
    // Each argument is written as "name=value;", or as "name;" when its value pointer is null.
    std::string user_arguments() const {
        std::string text;
        for (kvUserArgument* u = options->user_arguments; u; u = u->next)
            text += std::string(u->name) + (u->value ? "=" + std::string(u->value) : "") + ";";
        return text;
    }
};

TEST_F(OptionsTest, ConflictsAndMalformedLinesAreRefused) {
    // Conflicts and malformed lines give 1060, as does an option whose value is missing or is
    // itself an option. 1243 means that a backfill lacks a part or has too many: a gradient needs
    // both colors, and a picture may not name two brushes. Errors of the number parser, 1024 and
    // 1018, come through unchanged. 1003 means that no script was named.
    struct Case {
        std::vector<std::string> words;
        int code;
    } cases[] = {
        {{"a.kva", "b.kva"}, 1060},
        {{"a.kva", "-MODEID"}, 1060},
        {{"-MODEID", "-WINDOW", "a.kva"}, 1060},
        {{"-AUTOSCALE", "-LAYERSCALE", "a.kva"}, 1060},
        {{"-OWNSCREEN", "-FULLSCREEN", "a.kva"}, 1060},
        {{"-FAKEFULLSCREEN", "-FULLSCREEN", "a.kva"}, 1060},
        {{"a\"b"}, 1060},
        {{"-BACKFILL", "STRIPES", "a.kva"}, 1243},
        {{"-BACKFILL", "COLOR", "a.kva"}, 1243},
        {{"-BACKFILL", "GRADIENT", "-STARTCOLOR", "1", "a.kva"}, 1243},
        {{"-BACKFILL", "TEXTURE", "a.kva"}, 1243},
        {{"-BACKFILL", "PICTURE", "-BRUSH", "2", "-BRUSHFILE", "b.png", "a.kva"}, 1243},
        {{"-MODEID", "abc", "a.kva"}, 1024},
        {{"-DEPTH", "$", "a.kva"}, 1018},
        {{"-QUIET"}, 1003},
        {{}, 1003},
        {{std::string(5000, 'x')}, 1060},
    };
    for (const Case& c : cases) {
        rt_free_user_arguments(options);
        std::string shown;
        // Each word is cut to 20 characters, so the case with 5000 of them keeps the message
        // short.
        for (const std::string& w : c.words)
            shown += w.substr(0, 20) + " ";
        EXPECT_EQ(parse(c.words), c.code) << shown;
    }
}

TEST_F(OptionsTest, NamesMatchWithoutCaseAndUnknownOnesBecomeUserArguments) {
    // "-sizeable" takes no value, so x.kva is the script. "-baz" stands before another option and
    // gets no value, while "two words" is one word of the line and stays whole.
    ASSERT_EQ(parse({"-bOrDeRlEsS", "-sizeable", "x.kva", "-foo", "bar", "-baz", "-qux", "-title",
                     "two words"}),
              0);
    // The window flag comes from SetUp; the parse adds to the flags and does not replace them.
    EXPECT_EQ(options->display.flags,
              KV_DISPLAY_WINDOW | KV_DISPLAY_BORDERLESS | KV_DISPLAY_SIZEABLE);
    EXPECT_STREQ(options->script_path, "x.kva");
    EXPECT_EQ(user_arguments(), "foo=bar;baz;qux;title=two words;");
}

TEST_F(OptionsTest, EveryOptionOfTheTableIsKnown) {
    // Each option named in lower case, with a value it accepts; a name
    // missing from the table would become a user argument.
    struct Case {
        std::vector<std::string> words;
    } cases[] = {
        {{"-modeid", "1"}},
        {{"-window"}},
        {{"-borderless"}},
        {{"-sizeable"}},
        {{"-backfill", "color", "-startcolor", "1"}},
        {{"-hidetitlebar"}},
        {{"-brush", "1"}},
        {{"-startcolor", "1"}},
        {{"-endcolor", "1"}},
        {{"-depth", "1"}},
        {{"-quiet"}},
        {{"-pubscreen", "Workbench"}},
        {{"-brushfile", "b.png"}},
        {{"-mastervolume", "1"}},
        {{"-fixed"}},
        {{"-nosound"}},
        {{"-bestfit"}},
        {{"-scalepicture"}},
        {{"-picxpos", "1"}},
        {{"-picypos", "1"}},
        {{"-pictrans", "1"}},
        {{"-fullscreen"}},
        {{"-private1", "c.txt"}},
        {{"-private2", "k.txt"}},
        {{"-usequartz"}},
        {{"-nohide"}},
        {{"-ownscreen"}},
        {{"-scrwidth", "1"}},
        {{"-scrheight", "1"}},
        {{"-fakefullscreen"}},
        {{"-hidepointer"}},
        {{"-nomodeswitch"}},
        {{"-debugdevice", "@stdout"}},
        {{"-autoscale"}},
        {{"-smoothscale"}},
        {{"-scalewidth", "1"}},
        {{"-scaleheight", "1"}},
        {{"-layerscale"}},
        {{"-usewpa"}},
        {{"-wpamode", "1"}},
    };
    // Guards the list itself, since a row lost from it would otherwise go unnoticed.
    EXPECT_EQ(std::size(cases), 40u);
    for (Case& c : cases) {
        rt_free_user_arguments(options);
        std::string name = c.words[0];
        c.words.push_back("x.kva");
        // The flags carry over from row to row. -layerscale is still accepted after an earlier row
        // gave -autoscale, so conflicts are looked for within one line only.
        EXPECT_EQ(parse(c.words), 0) << name;
        EXPECT_EQ(user_arguments(), "") << name;
    }
    // The debug output opened for -debugdevice and the bitmap mode are not part of options, so
    // they are reset here for later tests.
    os_debug_shutdown();
    os_bitmap_set_soft_mode(0);
}

TEST_F(OptionsTest, ValuesLandInTheWorkingCopies) {
    for (const char* mode : {"$1000", "0x1000", "4096"}) {
        // Cleared so that each spelling has to set the mode anew.
        options->display.mode_id = -1;
        ASSERT_EQ(parse({"-MODEID", mode, "x.kva"}), 0);
        EXPECT_EQ(options->display.mode_id, 4096) << mode;
    }
    ASSERT_EQ(parse({"-SCALEWIDTH", "50%", "-SCALEHEIGHT", "240", "x.kva"}), 0);
    EXPECT_EQ(options->display.scale_width, 0); // ignored without a scaling mode
    ASSERT_EQ(
        parse({"-AUTOSCALE", "-SMOOTHSCALE", "-SCALEWIDTH", "50%", "-SCALEHEIGHT", "240", "x.kva"}),
        0);
    // A percentage is stored as a negative number, so "50%" becomes -50, while the plain 240 stays
    // positive.
    EXPECT_EQ(options->display.scale_width, -50);
    EXPECT_EQ(options->display.scale_height, 240);
    EXPECT_TRUE(options->display.flags & KV_DISPLAY_SMOOTHSCALE);

    ASSERT_EQ(
        parse(
            {"-BACKFILL", "picture", "-BRUSHFILE",    "tile.png",      "-STARTCOLOR", "$ff0000",
             "-ENDCOLOR", "0",       "-SCALEPICTURE", "-PICXPOS",      "5",           "-PICTRANS",
             "$123",      "-QUIET",  "-NOSOUND",      "-MASTERVOLUME", "12",          "-OWNSCREEN",
             "-DEPTH",    "16",      "-SCRWIDTH",     "800",           "x.kva"}),
        0);
    EXPECT_EQ(options->backfill.type, KV_BACKFILL_PICTURE);
    EXPECT_STREQ(options->backfill.brush_file, "tile.png");
    EXPECT_EQ(options->backfill.start_color, 0xff0000);
    EXPECT_EQ(options->backfill.end_color, 0);
    EXPECT_EQ(options->backfill.scale_picture, 1);
    EXPECT_EQ(options->backfill.pic_x, 5);
    EXPECT_EQ(options->backfill.pic_trans, 0x123);
    EXPECT_EQ(options->quiet, 1);
    EXPECT_EQ(options->no_sound, 1);
    EXPECT_EQ(options->master_volume, 12);
    // -OWNSCREEN takes away the window flag that SetUp had put in.
    EXPECT_FALSE(options->display.flags & KV_DISPLAY_WINDOW);
    EXPECT_EQ(options->display.depth, 16);
    EXPECT_EQ(options->display.screen_width, 800);

    // A value that begins with "-" is read as the next option name.
    EXPECT_EQ(parse({"-PICXPOS", "-10", "x.kva"}), 1060);
    ASSERT_EQ(parse({"-FULLSCREEN", "x.kva"}), 0);
    EXPECT_EQ(options->display_mode, 2);
    ASSERT_EQ(parse({"-fakefullscreen", "x.kva"}), 0);
    EXPECT_EQ(options->display_mode, 6);
    ASSERT_EQ(parse({"-PRIVATE1", "cmds.txt", "-PRIVATE2", "consts.txt", "x"}), 0);
    // Stops the test here if the name is missing, before it is compared as text.
    ASSERT_NE(g_dump_commands_file, nullptr);
    EXPECT_STREQ(g_dump_commands_file, "cmds.txt");
    EXPECT_STREQ(g_dump_constants_file, "consts.txt");
}

TEST_F(OptionsTest, PublicScreenKeepsTheWindowFlagInTheWorkingCopy) {
    EXPECT_EQ(parse({"-PUBSCREEN", "NoSuchScreen", "x.kva"}), 1067);
    // -OWNSCREEN alone clears the window flag, but with a public screen named on the same line it
    // stays set.
    ASSERT_EQ(parse({"-OWNSCREEN", "-PUBSCREEN", "Workbench", "x.kva"}), 0);
    EXPECT_TRUE(options->display.flags & KV_DISPLAY_WINDOW);
}

TEST_F(OptionsTest, LinkedAppletRunsFromTheOwnFile) {
    // An offset other than 0 marks the applet as part of the program file. The script then is the
    // program's own path, even if the line names another file, and an empty line no longer fails
    // with 1003.
    options->applet_offset = 1000;
    snprintf(options->own_path, sizeof options->own_path, "/opt/game");
    ASSERT_EQ(parse({"other.kva"}), 0);
    EXPECT_STREQ(options->script_path, "/opt/game");
    ASSERT_EQ(parse({}), 0);
}

TEST_F(OptionsTest, ToolTypesOfTheProjectIcon) {
    std::string project = path("game.kva");
    // Spaces around "=" and quotes around a value are dropped, entries in parentheses and empty
    // ones are skipped, and names match in lower case too. An unknown name becomes a user
    // argument, as on the command line.
    host_icon_set_tool_types(project.c_str(), {"QUIET", "MASTERVOLUME = 12", "(DISABLED)", "",
                                               "FOO=\"bar baz\"", "window"});
    hostWBStartup startup;
    // The first argument of a start message is the program and the second the project, whose icon
    // supplies the tool types and whose path becomes the script.
    startup.args.push_back({nullptr, "/usr/bin/KovalanthPlayer"});
    startup.args.push_back({nullptr, project});
    // An argument count of 0 says that the pointer is a start message and not a list of words.
    ASSERT_EQ(rt_parse_options(L, options, applet, 0, reinterpret_cast<char**>(&startup)), 0);
    host_icon_clear_injected();
    EXPECT_EQ(options->script_path, project);
    EXPECT_EQ(options->quiet, 1);
    EXPECT_EQ(options->master_volume, 12);
    EXPECT_EQ(user_arguments(), "FOO=bar baz;");
    // A start without a start message has no options at all.
    EXPECT_EQ(rt_parse_options(L, options, applet, 0, nullptr), 1003);
}

} // namespace
