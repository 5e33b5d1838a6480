// The layout of formatted text: format tags, words and wrapping, tabs,
// trailing blanks, stored line breaks, and the measuring of a run in a
// style. The built-in font (8 x 8 cells) keeps the positions easy to read.
#include "tests/platform/platform_fixture.h"

#include "engine/vm.h"
#include "graphics/text/text.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

#include <string>
#include <vector>

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kWhite = 0xFFFFFF;

// Fixture for tests that lay out text. A test builds a kvTextData with request(), runs it through
// lay_out() and compares the resulting pieces. The layout writes its line breaks and tab choices
// into the request itself, so free_lists() has to run before a request is overwritten or when a
// fresh choice of breaks is wanted.
class TextLayoutTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_EQ(os_font_init(), 0);
        L = vm_open();
        // The null name ends the table. RED carries a number and NAME a text, so that a colour tag
        // can meet a usable constant, one of the wrong type and, with #NOSUCH, none at all.
        static const kvConstantEntry constants[] = {
            {"RED", nullptr, kRed}, {"NAME", "text", 0}, {nullptr, nullptr, 0}};
        vm_register_constants(L, constants);
    }
    void TearDown() override {
        free_lists();
        // The VM, the font and the platform base go in the reverse of the order in which SetUp
        // made them.
        vm_close(L);
        os_font_shutdown();
        PlatformTest::TearDown();
    }

    // A request of the kind for the text in the default font.
    kvTextData request(const char* text, int32_t wrap = 0) {
        // Everything not set below starts as zero: no stored breaks, no tab stops, and a cursor
        // and left margin of 0. The shadow and edge sizes are set although both effects are off,
        // so a tag that only turns one on has known values to keep.
        kvTextData td = {};
        td.text = const_cast<char*>(text);
        td.style.flags = KV_TEXT_NORMAL;
        td.style.colour = kWhite;
        td.style.shadow_size = 4;
        td.style.shadow_direction = 3;
        td.style.edge_size = 2;
        td.align = KV_ALIGN_LEFT;
        td.wrap = wrap;
        return td;
    }

    // A copy of a fragment that outlives the layout, which lay_out() frees before it returns.
    struct Piece {
        std::string text;
        int32_t x, y;
        uint32_t colour = kWhite;
        uint32_t flags = KV_TEXT_NORMAL;
    };
    // Lays out and lists the fragments; the code of the layout.
    int32_t lay_out(kvTextData* td, std::vector<Piece>* pieces, int32_t kind = KV_TEXT_KIND_TEXTOUT,
                    int32_t literal = 0) {
        kvTextLayout layout;
        const int32_t code = text_layout(L, td, g_default_font, kind, literal, &layout);
        pieces->clear();
        // The list is walked whatever the code was, so this relies on text_layout leaving a valid
        // list, possibly an empty one, after an error. A fragment's text is taken by its length,
        // not up to a terminator.
        for (kvTextFragment* f = layout.fragments; f; f = f->next)
            pieces->push_back({std::string(f->text, size_t(f->length)), f->x, f->y, f->style.colour, f->style.flags});
        end_x = layout.end_x;
        end_y = layout.end_y;
        text_free_layout(&layout);
        // What is remembered is the request, not the layout: the break and tab lists belong to it
        // and are still there after text_free_layout.
        kept = td;
        return code;
    }
    void free_lists() {
        if (!kept) return;
        os_free(kept->breaks);
        os_free(kept->tab_choices);
        // With the pointers and counts cleared, another layout of the same request chooses its
        // breaks anew instead of replaying the old ones.
        kept->breaks = kept->tab_choices = nullptr;
        kept->break_count = kept->tab_choice_count = 0;
        kept = nullptr;
    }

    kvState* L = nullptr;
    kvTextData* kept = nullptr;
    int32_t end_x = 0, end_y = 0;
};

TEST_F(TextLayoutTest, FormatTags) {
    struct Case {
        const char* text;
        int32_t code;
        std::string cleaned; // all fragments joined
    };
    // A doubled bracket stands for one plain bracket, while a single closing one is a syntax
    // error. Numbers are checked against limits: an edge of 8 passes and 9 fails, and a shadow of
    // 0 or 65 fails. A closing tag needs an open one before it and takes no argument. Blanks and
    // tabs inside a tag are ignored, and percent signs pass through as ordinary text.
    const Case cases[] = {
        {"[[b]]", 0, "[b]"},
        {"a]b", KV_ERR_TEXT_FORMAT_SYNTAX, ""},
        {"[bold]", KV_ERR_TEXT_TAG_NOT_RECOGNIZED, ""},
        {"[colour=1]x", KV_ERR_TEXT_TAG_NOT_RECOGNIZED, ""},
        {"[colorful]x", KV_ERR_TEXT_TAG_ARGUMENTS, ""},
        {"[color=1,2]", KV_ERR_CLOSING_SQUARE_BRACKET_EXPECTED, ""},
        {"[shadow=0,65]", KV_ERR_WRONG_USAGE, ""},
        {"[shadow=0,0]", KV_ERR_WRONG_USAGE, ""},
        {"[edge=0,9]", KV_ERR_WRONG_USAGE, ""},
        {"[edge=0,8]x", 0, "x"},
        {"[color]", KV_ERR_TEXT_TAG_ARGUMENTS, ""},
        {"[/color]", KV_ERR_TEXT_FORMAT_SYNTAX, ""},
        {"[color=#NOSUCH]x", KV_ERR_CONSTANT_NOT_FOUND, ""},
        {"[color=#NAME]x", KV_ERR_VALUE_EXPECTED, ""},
        {"[color=#1]x", KV_ERR_SYNTAX, ""},
        {"[color=\"red\"]x", KV_ERR_VALUE_EXPECTED, ""},
        {"[/b=1]x", KV_ERR_TEXT_TAG_NOT_RECOGNIZED, ""},
        {"[color=1][/color=1]x", KV_ERR_CLOSING_SQUARE_BRACKET_EXPECTED, ""},
        {"[b", KV_ERR_CLOSING_SQUARE_BRACKET_EXPECTED, ""},
        {"[ / b ]x[ i\t]y", 0, "xy"},
        {"%s%n[b]x", 0, "%s%nx"},
    };
    for (const Case& c : cases) {
        kvTextData td = request(c.text);
        std::vector<Piece> pieces;
        EXPECT_EQ(lay_out(&td, &pieces), c.code) << c.text;
        std::string joined;
        for (const Piece& p : pieces)
            joined += p.text;
        // For a failing case only the code is compared; its empty cleaned text is just a filler.
        if (c.code == 0) {
            EXPECT_EQ(joined, c.cleaned) << c.text;
        }
        // The request lives for one turn of the loop, so its lists are freed before it goes.
        free_lists();
    }
}

TEST_F(TextLayoutTest, TagsChangeOnlyWhatTheyName) {
    kvTextData td = request("[color=#RED]a[/color]b [b]c[/b] [shadow=$FF000000]d [shadow=1,5,9]e[/shadow]f");
    std::vector<Piece> pieces;
    ASSERT_EQ(lay_out(&td, &pieces), 0);
    ASSERT_GE(pieces.size(), 6u);
    EXPECT_EQ(pieces[0].text, "a");
    EXPECT_EQ(pieces[0].colour, kRed);
    EXPECT_EQ(pieces[1].text, "b ");
    EXPECT_EQ(pieces[1].colour, kWhite);
    EXPECT_EQ(pieces[1].x, 8);
    EXPECT_EQ(pieces[2].text, "c");
    EXPECT_EQ(pieces[2].flags, KV_TEXT_NORMAL | KV_TEXT_BOLD);
    // A Piece carries no shadow fields, so this part calls text_layout itself and must do by hand
    // what lay_out() does: set kept and free the layout.
    kvTextLayout layout;
    free_lists();
    td = request("[shadow=$FF000000]d [shadow=1,5,9]e[/shadow]f");
    ASSERT_EQ(text_layout(L, &td, g_default_font, KV_TEXT_KIND_TEXTOUT, 0, &layout), 0);
    kept = &td;
    const kvTextFragment* d = layout.fragments;
    ASSERT_NE(d, nullptr);
    // Only the shadow colour changes; size and direction stay.
    EXPECT_EQ(d->style.shadow_colour, 0xFF000000u);
    EXPECT_EQ(d->style.shadow_size, 4);
    EXPECT_EQ(d->style.shadow_direction, 3);
    EXPECT_TRUE(d->style.flags & KV_TEXT_SHADOW);
    const kvTextFragment* e = d->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->style.shadow_size, 5);
    // The layout stores the direction as written, even 9; an odd value is only dealt with when a
    // run is measured or scaled.
    EXPECT_EQ(e->style.shadow_direction, 9);
    const kvTextFragment* f = e->next;
    ASSERT_NE(f, nullptr);
    // The closing tag clears the flag but does not bring back the old size, which stays at 5
    // rather than 4.
    EXPECT_FALSE(f->style.flags & KV_TEXT_SHADOW);
    EXPECT_EQ(f->style.shadow_size, 5);
    text_free_layout(&layout);
}

// With literal set, [b] stays in the text as three characters and changes no style, so everything
// ends up in a single piece. Doubled brackets are still reduced to one.
TEST_F(TextLayoutTest, LiteralTextKeepsTagsButReducesBrackets) {
    kvTextData td = request("[b]x [[y]]");
    std::vector<Piece> pieces;
    ASSERT_EQ(lay_out(&td, &pieces, KV_TEXT_KIND_TEXTOUT, 1), 0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].text, "[b]x [y]");
    EXPECT_EQ(pieces[0].flags, KV_TEXT_NORMAL);
}

TEST_F(TextLayoutTest, WrappingAtWords) {
    // Wrap width 40: five cells.
    kvTextData td = request("aaaaaaaaaa bb cc dd", 40);
    std::vector<Piece> pieces;
    ASSERT_EQ(lay_out(&td, &pieces), 0);
    ASSERT_EQ(pieces.size(), 3u);
    // A word wider than the line stays at the line start; the next moves down.
    EXPECT_EQ(pieces[0].text, "aaaaaaaaaa ");
    EXPECT_EQ(pieces[0].y, 0);
    // "bb cc" is five cells, exactly 40, and still fits. The blank after it hangs over the edge
    // without causing a break.
    EXPECT_EQ(pieces[1].text, "bb cc ");
    EXPECT_EQ(pieces[1].x, 0);
    EXPECT_EQ(pieces[1].y, 8);
    EXPECT_EQ(pieces[2].text, "dd");
    EXPECT_EQ(pieces[2].y, 16);
    // The breaks are word numbers counted from 0: bb is word 1 and dd is word 3, while cc, word 2,
    // is missing because it stays on its line. The word that is too wide is entered too, as 0.
    ASSERT_EQ(td.break_count, 3);
    EXPECT_EQ(td.breaks[0], 0);
    EXPECT_EQ(td.breaks[1], 1);
    EXPECT_EQ(td.breaks[2], 3);

    // A style change inside the word that breaks: its first fragment is cut
    // at the word's start and the word's parts move down together.
    free_lists();
    // The word "bccc" lies in three fragments. Its b still fits in the fifth cell and only the
    // bold part overflows, so the break has to reach back into the fragment "aaa b" and cut it
    // before the b. The parts then follow each other at 0, 8 and 24.
    td = request("aaa b[b]cc[/b]c", 40);
    ASSERT_EQ(lay_out(&td, &pieces), 0);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].text, "aaa ");
    EXPECT_EQ(pieces[0].y, 0);
    EXPECT_EQ(pieces[1].text, "b");
    EXPECT_EQ(pieces[1].x, 0);
    EXPECT_EQ(pieces[1].y, 8);
    EXPECT_EQ(pieces[2].text, "cc");
    EXPECT_EQ(pieces[2].x, 8);
    EXPECT_EQ(pieces[2].y, 8);
    EXPECT_EQ(pieces[3].text, "c");
    EXPECT_EQ(pieces[3].x, 24);

    // A first word with a style change that does not fit stays on its line.
    free_lists();
    td = request("ab[b]cdefgh[/b] i", 40);
    ASSERT_EQ(lay_out(&td, &pieces), 0);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].text, "ab");
    EXPECT_EQ(pieces[0].y, 0);
    EXPECT_EQ(pieces[1].text, "cdefgh");
    EXPECT_EQ(pieces[1].y, 0);
    // The piece skipped here, number 2, is the blank after the bold text: it stays on the first
    // line when the i moves down.
    EXPECT_EQ(pieces[3].text, "i");
    EXPECT_EQ(pieces[3].x, 0);
    EXPECT_EQ(pieces[3].y, 8);
}

TEST_F(TextLayoutTest, StoredBreaksAreReplayed) {
    // Ten cells to a line give "one two", "three four" (exactly 80) and "five".
    kvTextData td = request("one two three four five", 80);
    std::vector<Piece> first;
    ASSERT_EQ(lay_out(&td, &first), 0);
    ASSERT_GT(td.break_count, 0);
    // Laid out again with the lists kept: the lines break at the same words
    // whatever the wrap width says now.
    td.wrap = 1000;
    std::vector<Piece> again;
    ASSERT_EQ(lay_out(&td, &again), 0);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].text, first[i].text);
        EXPECT_EQ(again[i].y, first[i].y);
    }
}

TEST_F(TextLayoutTest, TabsInPrintAndTextOut) {
    // Print without tab stops: a tab starts a new line.
    kvTextData td = request("a\tb", 639);
    std::vector<Piece> pieces;
    ASSERT_EQ(lay_out(&td, &pieces, KV_TEXT_KIND_PRINT), 0);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].text, "b");
    EXPECT_EQ(pieces[1].x, 0);
    EXPECT_EQ(pieces[1].y, 8);
    // Each tab that Print meets leaves an entry; -1 records that it started a new line.
    ASSERT_EQ(td.tab_choice_count, 1);
    EXPECT_EQ(td.tab_choices[0], -1);
    // TextOut: a blank.
    free_lists();
    td = request("a\tb");
    ASSERT_EQ(lay_out(&td, &pieces), 0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].text, "a b");
    // Print with stops: the next stop right of the pen; a stop at or
    // beyond the wrap width starts a new line.
    free_lists();
    // Stops are given in the same coordinates as the margin, pieces relative to it: stop 50 puts b
    // at 50 - 10 = 40. The b ends at 48, so the next stop, 60, puts c at 50.
    td = request("a\tb\tc\td", 99);
    td.left_margin = 10;
    td.cursor_x = 10;
    td.tab_count = 3;
    td.tab_stops[0] = 50;
    td.tab_stops[1] = 60;
    td.tab_stops[2] = 95;
    ASSERT_EQ(lay_out(&td, &pieces, KV_TEXT_KIND_PRINT), 0);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[1].x, 40);
    EXPECT_EQ(pieces[2].x, 50);
    // 95 is beyond the wrap width of 90 (99 - 10 + 1).
    EXPECT_EQ(pieces[3].y, 8);
    EXPECT_EQ(td.tab_choices[2], -1);
}

TEST_F(TextLayoutTest, PrintStartsAtTheCursor) {
    kvTextData td = request("ab\ncd", 199);
    td.left_margin = 16;
    td.cursor_x = 40;
    std::vector<Piece> pieces;
    ASSERT_EQ(lay_out(&td, &pieces, KV_TEXT_KIND_PRINT), 0);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].x, 24); // the start offset: cursor - left margin
    EXPECT_EQ(pieces[1].x, 0);
    // The end position is also relative to the left margin: two cells after "cd", on the second
    // line.
    EXPECT_EQ(end_x, 16);
    EXPECT_EQ(end_y, 8);
}

TEST_F(TextLayoutTest, TrailingBlanksAndEmptyTexts) {
    struct Case {
        const char* text;
        int32_t align;
        std::vector<std::string> pieces;
    };
    // Trailing blanks survive only in left-aligned text without underlining. An unknown alignment
    // such as 123 drops them like centred text, also before a line feed. Text of blanks alone can
    // therefore leave no piece, whereas an empty text yields one blank.
    const Case cases[] = {
        {"ab  ", KV_ALIGN_LEFT, {"ab  "}},
        {"ab  ", KV_ALIGN_CENTER, {"ab"}},
        {"ab  \ncd ", KV_ALIGN_RIGHT, {"ab", "cd"}},
        {"ab  ", 123, {"ab"}},
        {"    ", KV_ALIGN_CENTER, {}},
        {"[u]ab  [/u]", KV_ALIGN_LEFT, {"ab"}},
        {"", KV_ALIGN_LEFT, {" "}},
    };
    for (const Case& c : cases) {
        kvTextData td = request(c.text);
        td.align = c.align;
        std::vector<Piece> pieces;
        ASSERT_EQ(lay_out(&td, &pieces), 0) << c.text;
        std::vector<std::string> texts;
        for (const Piece& p : pieces)
            texts.push_back(p.text);
        EXPECT_EQ(texts, c.pieces) << c.text;
        free_lists();
    }
}

TEST_F(TextLayoutTest, MeasuringAddsEdgesAndShadows) {
    struct Case {
        uint32_t flags;
        int32_t direction;
        int32_t left, top, right, bottom;
    };
    // Directions run clockwise from 0, straight up, in eighths of a turn. Values outside 0 to 7 do
    // not wrap round: 9 and -1 both give the result of 3, down and to the right. Shadow and edge
    // add up on a shared side, so direction 7 gives -4 - 2 = -6 at the left and top, and the
    // edge's 2 alone at the right and bottom.
    const Case cases[] = {
        {KV_TEXT_EDGE, 3, -2, -2, 2, 2},
        {KV_TEXT_SHADOW, 0, 0, -4, 0, 0},
        {KV_TEXT_SHADOW, 1, 0, -4, 4, 0},
        {KV_TEXT_SHADOW, 2, 0, 0, 4, 0},
        {KV_TEXT_SHADOW, 3, 0, 0, 4, 4},
        {KV_TEXT_SHADOW, 4, 0, 0, 0, 4},
        {KV_TEXT_SHADOW, 5, -4, 0, 0, 4},
        {KV_TEXT_SHADOW, 6, -4, 0, 0, 0},
        {KV_TEXT_SHADOW, 7, -4, -4, 0, 0},
        {KV_TEXT_SHADOW, 9, 0, 0, 4, 4},
        {KV_TEXT_SHADOW, -1, 0, 0, 4, 4},
        {KV_TEXT_SHADOW | KV_TEXT_EDGE, 7, -6, -6, 2, 2},
    };
    for (const Case& c : cases) {
        kvTextStyle style = {c.flags, kWhite, 0, 0, 4, c.direction, 2, g_default_font};
        kvTextExtent e;
        ASSERT_EQ(text_measure("ab", 2, &e, &style), 0);
        // Edges and shadows are reported only as expansions; the width and the advance stay at two
        // cells of 8.
        EXPECT_EQ(e.width, 16);
        EXPECT_EQ(e.layout_advance, 16);
        EXPECT_EQ(e.left_expansion, c.left) << c.flags << " " << c.direction;
        EXPECT_EQ(e.top_expansion, c.top) << c.flags << " " << c.direction;
        EXPECT_EQ(e.right_expansion, c.right) << c.flags << " " << c.direction;
        EXPECT_EQ(e.bottom_expansion, c.bottom) << c.flags << " " << c.direction;
    }
    // Emulated bold and italic widen the ink of a bitmap font.
    kvTextStyle style = {KV_TEXT_BOLD | KV_TEXT_ITALIC, kWhite, 0, 0, 4, 3, 2, g_default_font};
    kvTextExtent e;
    ASSERT_EQ(text_measure("ab", 2, &e, &style), 0);
    // Two plain cells end at pixel 15, and the two styles together add 4 on the right. Unlike an
    // edge or a shadow, they also change the advance, from 16 to 20.
    EXPECT_EQ(e.max_x, 15 + 1 + 3);
    EXPECT_EQ(e.min_x, -1);
    EXPECT_EQ(e.layout_advance, 20);
}

} // namespace

namespace {

// Runs without the fixture, as cloning and scaling need neither a font nor a VM here. The source
// points at string literals and a local array, so only the copies may be given to
// layer_free_text_data.
TEST(TextData, ClonesAreDeepAndScaleTheirGeometry) {
    int32_t breaks[] = {2, 5};
    kvTextData td = {};
    td.text = const_cast<char*>("one two");
    td.font_name = const_cast<char*>("DejaVu Sans");
    td.font_size = 20;
    td.font_scalable = 1;
    td.wrap = 300;
    td.left_margin = 10;
    td.tab_count = 2;
    td.tab_stops[0] = 50;
    td.tab_stops[1] = 75;
    td.style.shadow_size = 40;
    td.style.edge_size = 3;
    td.style.shadow_direction = 12;
    td.breaks = breaks;
    td.break_count = 2;
    kvTextData* copy = layer_clone_text_data(&td);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->text, td.text);
    EXPECT_STREQ(copy->text, "one two");
    EXPECT_STREQ(copy->font_name, "DejaVu Sans");
    ASSERT_NE(copy->breaks, breaks);
    EXPECT_EQ(copy->breaks[1], 5);
    // A list the source does not have stays null in the copy.
    EXPECT_EQ(copy->tab_choices, nullptr);
    // Horizontal measures take the first factor: wrap 300 becomes 600 and the stop at 75 becomes
    // 150. The font size, shadow and edge grow by 1.5 instead. The direction is not scaled, but 12
    // is out of range and becomes 3.
    layer_scale_text_data(copy, 0, 2.0, 1.5);
    EXPECT_EQ(copy->font_size, 30);
    EXPECT_EQ(copy->wrap, 600);
    EXPECT_EQ(copy->left_margin, 20);
    EXPECT_EQ(copy->tab_stops[1], 150);
    EXPECT_EQ(copy->style.shadow_size, 60);
    EXPECT_EQ(copy->style.edge_size, 5); // 4.5 rounds up
    EXPECT_EQ(copy->style.shadow_direction, 3);
    layer_free_text_data(copy);
    // A bitmap font's text is laid out as it is: only the style is clamped.
    td.font_scalable = 0;
    // The second clone starts from the source's own values again, since scaling the first copy
    // left the source untouched.
    copy = layer_clone_text_data(&td);
    ASSERT_NE(copy, nullptr);
    layer_scale_text_data(copy, 0, 2.0, 2.0);
    EXPECT_EQ(copy->font_size, 20);
    EXPECT_EQ(copy->wrap, 300);
    EXPECT_EQ(copy->style.shadow_size, 40);
    EXPECT_EQ(copy->style.shadow_direction, 3);
    layer_free_text_data(copy);
}

} // namespace
