// The applet directives of assembler text and the container they make.
#include <gtest/gtest.h>

#include "tools/kvapplet/kvapplet.h"

namespace {

// All lines go into one description, so the checks after the loop also show that a later directive
// does not disturb what an earlier one stored.
TEST(KvappletTest, DirectivesFillTheDescription) {
    kvAppletDescription d;
    std::string error;
    const char* lines[] = {
        ".applet version 3.2",
        ".applet name \"My \\\"Game\\\"\"  ; a comment",
        ".applet description Demo",
        ".applet label start 12",
        ".display size 320 200",
        ".display title \"Two words\"",
        ".display background $102030",
        ".display position -100000 0x10",
        ".display borderless",
        ".display sizeable 0",
        ".backfill picture 3 5 6 $ff 0 1",
        ".include 5 9 0 \"inc.kvs\"",
        ".include 1 4 0 \"main.kvs\" \"other\"",
        ".link \"gfx/a.png\" \"/tmp/a.png\"",
        ".preload brush 7 \"b.png\" line=4 loadalpha=1 transparency=$ff00ff link=/tmp/b.png",
        ".preload button 2 1 2 30 40 line=9",
        ".preload key 3 \"F1\"",
    };
    // The parser returns 1 for a directive it took, 0 for a line that is not its own and -1 for a
    // malformed one; the next test covers the other two.
    for (const char* line : lines)
        EXPECT_EQ(kvapplet_parse_directive(line, &d, &error), 1) << line << ": " << error;
    EXPECT_EQ(d.major, 3);
    EXPECT_EQ(d.minor, 2);
    // The escaped quotes inside the string become plain ones, and the comment after it is dropped.
    EXPECT_EQ(d.texts[0], "My \"Game\"");
    EXPECT_EQ(d.texts[4], "Demo");
    ASSERT_EQ(d.labels.size(), 1u);
    EXPECT_EQ(d.labels[0].value, 12);
    EXPECT_EQ(*d.width, 320);
    EXPECT_EQ(*d.title, "Two words");
    EXPECT_EQ(*d.background, 0x102030);
    // Numbers may be signed decimal or hexadecimal with $ or 0x, so 0x10 gives 16 below.
    EXPECT_EQ(*d.x, -100000);
    EXPECT_EQ(*d.y, 16);
    EXPECT_EQ(*d.borderless, 1);
    EXPECT_EQ(*d.sizeable, 0);
    EXPECT_EQ(d.backfill_type, 4);
    // Index 3 is the fourth number after the word picture, written as $ff.
    EXPECT_EQ(d.backfill_values[3], 0xff);
    EXPECT_EQ(d.backfill_scale, 1);
    ASSERT_EQ(d.includes.size(), 2u);
    // The container is optional and stays empty when the line ends after the file name.
    EXPECT_EQ(d.includes[0].container, "");
    EXPECT_EQ(d.includes[1].container, "other");
    ASSERT_EQ(d.preloads.size(), 3u);
    EXPECT_EQ(d.preloads[0].transparency, 0xff00ff);
    EXPECT_EQ(d.preloads[0].link, "/tmp/b.png");
    // After the leading 2 come the numbers 1 2 30 40, and x2 is the third of these.
    EXPECT_EQ(d.preloads[1].x2, 30);
    EXPECT_EQ(d.preloads[1].source_line, 9);
    EXPECT_EQ(d.preloads[2].name, "F1");
}

TEST(KvappletTest, OtherLinesAreLeftToTheAssembler) {
    kvAppletDescription d;
    std::string error;
    // Two of these are near misses: a directive inside a comment, and .applets, which only begins
    // like .applet.
    for (const char* line : {".function main", "  CALL r0 2 1", ".label \"Start\" @done",
                             ".source \"a.kvs\"", "", "; .applet name x", ".applets x"})
        EXPECT_EQ(kvapplet_parse_directive(line, &d, &error), 0) << line;
    for (const char* line :
         {".applet version four", ".display size 1", ".display what", ".backfill stripes",
          ".include 1 2", ".link one", ".preload brush x \"a\"", ".preload brush 1 \"a\" bad=1",
          ".applet name \"open"}) {
        // Cleared for each line, so a message left by the previous one cannot satisfy the check
        // that an error was given.
        error.clear();
        EXPECT_EQ(kvapplet_parse_directive(line, &d, &error), -1) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

TEST(KvappletTest, ContainersEndWithTheChunkAndPackIntoKvz) {
    kvAppletDescription d;
    d.texts[0] = "x";
    std::vector<uint8_t> plain, packed;
    ASSERT_EQ(kvapplet_build(d, {1, 2, 3}, false, &plain, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 7),
              (std::vector<uint8_t>{'K', 'V', 'A', 0, 10, 4, 0}));
    // The chunk 1 2 3 is the very end of the container, right after 0 0 0 3, its length as a
    // big-endian word.
    EXPECT_EQ(std::vector<uint8_t>(plain.end() - 8, plain.end()),
              (std::vector<uint8_t>{1, 0, 0, 0, 3, 1, 2, 3}));
    ASSERT_EQ(kvapplet_build(d, {1, 2, 3}, true, &packed, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 8),
              (std::vector<uint8_t>{'K', 'V', 'Z', 0, 0, 0, 0, 0}));
    // A linked file that cannot be read makes the build return 1, and the message must name its
    // path.
    d.linked_files.push_back({"a", "/no/such/file"});
    std::string error;
    EXPECT_EQ(kvapplet_build(d, {}, false, &plain, &error), 1);
    EXPECT_NE(error.find("/no/such/file"), std::string::npos);
}

} // namespace
