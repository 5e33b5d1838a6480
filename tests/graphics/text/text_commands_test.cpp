// The text library through assembled applets: fonts and their errors, the
// style and tab commands, measuring against FreeType's own advances, Print
// and TextOut on the display, glyph drawing with shadows, edges, underline
// and anti-aliasing, InKeyStr with typed keys, and text objects.
#include "tests/graphics/graphics_fixture.h"
#include "tests/platform/amigaos4/font_files.h"

#include "graphics/brush/brush.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "graphics/text/text_internal.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/host/host_font_builtin.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_input.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <cstring>
#include <filesystem>

namespace {

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;

// Gives null for an unknown number. The object is not the caller's to free, and the pointer is
// stale once a command replaces or frees the object, so tests look it up again after creating it
// anew.
kvTextObject* text_object(int32_t number) {
    kvTextObject* t = nullptr;
    text_find_object({number, nullptr}, &t, 0);
    return t;
}

// Works for both kinds of text object: with an alpha channel a pixel is visible when its byte is
// not 0, otherwise when its mask bit is set. One of the two has to exist. Places outside the image
// count as invisible, so tests may ask for the pixel just beyond an edge.
bool visible(const kvTextObject* t, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= t->width || y >= t->height) return false;
    // The alpha plane has one byte for each pixel, so x is added as it is, unlike in a mask with
    // its eight pixels to the byte.
    if (t->alpha) return t->alpha->planes[0][int64_t(y) * t->alpha->bytes_per_row + x] != 0;
    return os_bitmap_read_pixel(t->mask, x, y, 1) != 0;
}

// Has no range check, unlike visible: t must have an alpha channel and the place must lie in the
// image.
uint8_t alpha_at(const kvTextObject* t, int32_t x, int32_t y) {
    return t->alpha->planes[0][int64_t(y) * t->alpha->bytes_per_row + x];
}

// Adds a font directory of its own to the graphics fixture, so tests can write small bitmap fonts
// whose pixels are known and open them by name with SetFont.
class TextCommands : public GraphicsTest {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // The directory is made first, so that the name "Fonts" refers to a place that exists.
        std::filesystem::create_directory(path("fonts"));
        host_fs_assign("Fonts", path("fonts").c_str());
    }
    // The assignment is taken back and keys that were typed but not read are dropped, so neither
    // reaches the next test.
    void TearDown() override {
        GraphicsTest::TearDown();
        host_fs_assign("Fonts", nullptr);
        host_input_clear();
    }
    // A bitmap font "Blocks" of the height: every letter a filled cell of
    // 10 x height with advance 10; '.' an empty cell.
    void write_blocks(int32_t ascent, int32_t descent) {
        // Filled cells make the expected pixels simple sums: a string of n letters covers exactly
        // 10 * n columns. The height that SetFont has to ask for is ascent + descent, for example
        // 12 + 8 = 20.
        std::map<int, BdfGlyph> glyphs;
        const int32_t height = ascent + descent;
        for (int c = 'A'; c <= 'Z'; ++c)
            glyphs[c] = {10, std::vector<std::string>(size_t(height), std::string(10, '#'))};
        glyphs['.'] = {10, std::vector<std::string>(size_t(height), std::string(10, '.'))};
        write_bdf(path("fonts/Blocks.font"), ascent, descent, glyphs);
    }
};

TEST_F(TextCommands, FontsAndTheirErrors) {
    Script s({".display size 64 32"});
    // The refused SetFont does not stop the script, and the next one has to work after it.
    const int missing = s.call("SetFont", {S("NoSuchFont"), N(12)});
    const int dejavu = s.call("SetFont", {S("DejaVu Sans"), N(20)});
    s.call("TextWidth", {S("Hello")}, "hello");
    s.call("TextWidth", {S("To AV")}, "kerned");
    s.call("TextHeight", {S("")}, "height");
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(missing), KV_ERR_OPEN_FONT);
    EXPECT_EQ(error_at(dejavu), 0);
    // The expected widths come from FreeType directly and not from the text library, so an error
    // in the library's measuring cannot hide in the expectation.
    const FreeTypeFace face(kDejaVuSansFile);
    EXPECT_EQ(global("hello"), formula_width(face, "Hello", 20));
    // "To" and "AV" kerned, the blank 6 pixels wide.
    EXPECT_EQ(global("kerned"), formula_width(face, "To", 20) + 6 + formula_width(face, "AV", 20));
    // The height is that of the font, even for an empty text.
    EXPECT_EQ(global("height"), 20);
    EXPECT_EQ(text_current_font()->kind, KV_FONT_OUTLINE);

    // A failed SetFont leaves the default font, not the one before.
    ASSERT_EQ(call("SetFont", {S("NoSuchFont"), N(12)}), KV_ERR_OPEN_FONT);
    // The message carries the name and the size that were asked for.
    EXPECT_STREQ(g_error_text_arg, "Cannot open font NoSuchFont with size 12!");
    EXPECT_EQ(text_current_font(), g_default_font);
    ASSERT_EQ(call("TextWidth", {S("Hello")}), 0);
    // Five characters of 8 pixels make 40, the width in the default font and a second proof that
    // DejaVu Sans is no longer current.
    EXPECT_EQ(num(1), 40);
}

TEST_F(TextCommands, StylesTabsCursorAndMargins) {
    Script s({".display size 200 100"});
    ASSERT_EQ(play(s), 0);
    // A reference to the live settings, so each check below sees what the command before it
    // changed.
    const kvTextStyle& style = g_text_settings.style;
    ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_BOLD)}), 0);
    ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_ITALIC)}), 0);
    // Styles add up: setting italic keeps bold.
    EXPECT_EQ(style.flags, KV_TEXT_NORMAL | KV_TEXT_BOLD | KV_TEXT_ITALIC);
    // Choosing a font drops the styles that were set for the one before.
    ASSERT_EQ(call("SetFont", {S("topaz"), N(8)}), 0);
    EXPECT_EQ(style.flags, KV_TEXT_NORMAL);
    // Values out of range are corrected here instead of refused: the size 100 is cut to 64, and
    // the unknown direction 9 becomes 3.
    ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_SHADOW), N(0xFF0000), N(100), N(9)}), 0);
    EXPECT_EQ(style.shadow_colour, 0xFF0000u);
    EXPECT_EQ(style.shadow_size, 64);
    EXPECT_EQ(style.shadow_direction, 3);
    // An edge size of 0 is raised to 1.
    ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_EDGE), N(0x00FF00), N(0), N(5)}), 0);
    EXPECT_EQ(style.edge_size, 1);
    // Bold has no settings, so an argument after it is an error.
    EXPECT_EQ(call("SetFontStyle", {N(KV_TEXT_BOLD), N(1)}), KV_ERR_TOO_MANY_ARGUMENTS);
    ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_NORMAL)}), 0);
    EXPECT_EQ(style.flags, KV_TEXT_NORMAL);

    // The stops are kept in ascending order whatever order they are given in, and a place given
    // twice is stored twice.
    ASSERT_EQ(call("AddTab", {N(100), N(50), N(100)}), 0);
    const kvTextSettings& t = g_text_settings;
    ASSERT_EQ(t.tab_count, 3);
    EXPECT_EQ(t.tab_stops[0], 50);
    EXPECT_EQ(t.tab_stops[1], 100);
    EXPECT_EQ(t.tab_stops[2], 100);
    // The arguments are taken one after the other. 20 is stored before -1 raises the error and 30
    // is not reached, which leaves 3 + 1 = 4 stops.
    EXPECT_EQ(call("AddTab", {N(20), N(-1), N(30)}), KV_ERR_NEGATIVE_COORDINATES);
    EXPECT_EQ(t.tab_count, 4);
    // The 28 calls fill the table from 4 to 32 stops, so the one after the loop is the 33rd and is
    // refused.
    for (int i = 4; i < 32; ++i)
        ASSERT_EQ(call("AddTab", {N(i)}), 0);
    EXPECT_EQ(call("AddTab", {N(7)}), KV_ERR_INTERNAL_LIMIT);
    ASSERT_EQ(call("ResetTabs"), 0);
    EXPECT_EQ(t.tab_count, 0);

    // The right margin has to lie beyond the left one; equal margins leave no room for text.
    EXPECT_EQ(call("SetMargins", {N(10), N(10)}), KV_ERR_WRONG_USAGE);
    // Margins outside the display are pulled to its edges: -5 to column 0, and 100000 to 199, the
    // last column of 200.
    ASSERT_EQ(call("SetMargins", {N(-5), N(100000)}), 0);
    EXPECT_EQ(t.left_margin, 0);
    EXPECT_EQ(t.right_margin, 199);
    ASSERT_EQ(call("SetMargins", {N(10), N(150)}), 0);
    // x is 5, left of the margin at 10, and is moved to it. y has no such limit and keeps its -40.
    ASSERT_EQ(call("Locate", {N(5), N(-40)}), 0);
    EXPECT_EQ(t.cursor_x, 10);
    EXPECT_EQ(t.cursor_y, -40);
    // The right margin itself is still a valid place for the cursor.
    ASSERT_EQ(call("Locate", {N(150), N(7)}), 0);
    EXPECT_EQ(t.cursor_x, 150);

    // Two letters of 8 pixels cover columns 0 to 15, and the topmost row lies 6 above the
    // baseline. An edge of 3 widens the extent by 3 on each side.
    ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_EDGE), N(0), N(3)}), 0);
    ASSERT_EQ(call("TextExtent", {S("ab")}), 0);
    // The key is pushed and vm_get_table puts the value in its place, so -1 is the value while the
    // result table stays at 1.
    vm_push_string(L, "maxx");
    vm_get_table(L, 1);
    EXPECT_EQ(vm_to_number(L, -1), 15 + 3);
    vm_push_string(L, "miny");
    vm_get_table(L, 1);
    EXPECT_EQ(vm_to_number(L, -1), -6 - 3);
}

TEST_F(TextCommands, PrintWritesAtTheCursorAndMovesIt) {
    Script s({".display size 200 60", ".display background $000000"});
    s.call("Locate", {N(8), N(4)});
    // Print joins its arguments with blanks and stays on the line: the 7 characters of "A 7 Nil"
    // run from x 8 to 8 + 7 * 8 = 64, where B begins. NPrint goes on to the next line after its
    // text, so C starts at x 0 and y 4 + 8 = 12.
    s.call("Print", {S("A"), N(7), Nil()});
    s.call("NPrint", {S("[color=$FF0000]B[/color]")});
    s.call("Print", {S("C")});
    ASSERT_EQ(play(s), 0);
    // "A 7 Nil" at (8, 4); then B at the end of that line, C on the next.
    const struct {
        int c;
        int32_t x, y;
        uint32_t colour;
    } glyphs[] = {{'A', 8, 4, kWhite}, {'7', 24, 4, kWhite}, {'N', 40, 4, kWhite}, {'B', 64, 4, 0xFF0000},
                  {'C', 0, 12, kWhite}};
    for (const auto& g : glyphs) {
        // A built-in glyph is eight bytes, one for each row, with the leftmost pixel in the top
        // bit; hence the shift by 7 - x.
        const uint8_t* rows = host_font_builtin_glyph(g.c);
        int32_t wrong = 0;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const bool set = (rows[y] >> (7 - x)) & 1;
                // Unset pixels are compared with the background too, so stray pixels inside a cell
                // count as wrong. B is red and C white again, which shows that the colour tag ends
                // with its text.
                wrong += window_pixel(g.x + x, g.y + y) != (set ? g.colour : kBlack);
            }
        EXPECT_EQ(wrong, 0) << char(g.c);
    }
    // The cursor stands behind C, one character along on the second line.
    EXPECT_EQ(g_text_settings.cursor_x, 8);
    EXPECT_EQ(g_text_settings.cursor_y, 12);
}

TEST_F(TextCommands, PrintIntoASelectedBrushAndMask) {
    ASSERT_EQ(play(Script({".display size 64 32"})), 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(32), N(16), N(0x0000FF)}), 0);
    ASSERT_EQ(call("SelectBrush", {N(1)}), 0);
    ASSERT_EQ(call("Print", {S("A")}), 0);
    // The cursor of a selected brush starts at its corner and stays its own.
    EXPECT_EQ(g_text_settings.cursor_x, 8);
    ASSERT_EQ(call("EndSelect"), 0);
    ASSERT_EQ(call("SelectMask", {N(1)}), 0);
    ASSERT_EQ(call("SetMaskMode", {N(1)}), 0); // #MASKINVISIBLE
    // The second A goes to columns 16 to 23, clear of the one drawn into the picture at 0 to 7, so
    // the two effects can be told apart.
    ASSERT_EQ(call("Locate", {N(16), N(0)}), 0);
    ASSERT_EQ(call("Print", {S("A")}), 0);
    ASSERT_EQ(call("EndSelect"), 0);
    kvBrush* brush = nullptr;
    // Looked up once both selections have ended; the checks then read the brush's picture and its
    // mask side by side.
    ASSERT_EQ(gfx_find_brush({1, nullptr}, &brush, 0), 0);
    const uint8_t* a = host_font_builtin_glyph('A');
    int32_t wrong = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const bool set = (a[y] >> (7 - x)) & 1;
            wrong += os_bitmap_read_pixel(brush->bitmap, x, y, 0) != (set ? kWhite : 0x0000FFu);
            // Drawn into the mask as invisible: the glyph's bits are
            // cleared, the rest stays as the selection made it (all set).
            wrong += os_bitmap_read_pixel(brush->mask, 16 + x, y, 1) != uint32_t(set ? 0 : 1);
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TextCommands, TagErrorsDrawNothing) {
    Script s({".display size 64 16", ".display background $000000"});
    // One text for each kind of mistake. In a tag, a shadow of 65 is an error, while SetFontStyle
    // cuts its 100 down to 64 without complaint.
    const int lone = s.call("TextOut", {N(0), N(0), S("a]b")});
    const int bold = s.call("TextOut", {N(0), N(0), S("[bold]x")});
    const int colour = s.call("TextOut", {N(0), N(0), S("[color=1,2]x")});
    const int shadow = s.call("TextOut", {N(0), N(0), S("[shadow=0,65]x")});
    const int edge = s.call("TextOut", {N(0), N(0), S("[edge=0,9]x")});
    const int bare = s.call("TextOut", {N(0), N(0), S("[color]x")});
    // A closing tag without an opening one is a mistake in the syntax, not an unknown tag.
    const int print = s.call("Print", {S("[/color]")});
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(error_at(lone), KV_ERR_TEXT_FORMAT_SYNTAX);
    EXPECT_EQ(error_at(bold), KV_ERR_TEXT_TAG_NOT_RECOGNIZED);
    EXPECT_EQ(error_at(colour), KV_ERR_CLOSING_SQUARE_BRACKET_EXPECTED);
    EXPECT_EQ(error_at(shadow), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(edge), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(error_at(bare), KV_ERR_TEXT_TAG_ARGUMENTS);
    EXPECT_EQ(error_at(print), KV_ERR_TEXT_FORMAT_SYNTAX);
    // The refused Print has not moved the cursor. In "a]b" the a before the mistake is not drawn
    // either, so a text has to be read to its end before its first pixel is set.
    EXPECT_EQ(g_text_settings.cursor_x, 0);
    int32_t drawn = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 64; ++x)
            drawn += window_pixel(x, y) != kBlack;
    EXPECT_EQ(drawn, 0);
}

TEST_F(TextCommands, EmptyImagesAndFontsWithoutCoverage) {
    Script s({".display size 64 32"});
    s.call("CreateTextObject", {N(1), S("   "), N(KV_ALIGN_CENTER)});
    s.call("CreateTextObject", {N(2), S("")});
    // The default font is a bitmap font without grey levels, so printing in this style has to fail
    // instead of falling back to hard edges.
    s.call("SetFontStyle", {N(KV_TEXT_ANTIALIAS)});
    const int antialias = s.call("Print", {S("x")});
    ASSERT_EQ(play(s), 0);
    // Blanks only, centred: nothing visible, one pixel by the font height.
    const kvTextObject* blanks = text_object(1);
    ASSERT_NE(blanks, nullptr);
    EXPECT_EQ(blanks->width, 1);
    EXPECT_EQ(blanks->height, 8);
    EXPECT_FALSE(visible(blanks, 0, 0));
    // An empty text is one blank wide.
    ASSERT_NE(text_object(2), nullptr);
    EXPECT_EQ(text_object(2)->width, 8);
    EXPECT_EQ(error_at(antialias), KV_ERR_FONT_NOT_ANTIALIASED);
}

TEST_F(TextCommands, ShadowsGoInTheirDirection) {
    write_blocks(4, 0);
    Script s({".display size 64 32"});
    s.call("SetFont", {S("Blocks"), N(4)});
    ASSERT_EQ(play(s), 0);
    // One 10 x 4 block with a shadow of 3: where the image's corner lies
    // relative to the text, for each direction.
    const struct {
        // The offsets give the image's corner relative to the text, and dx and dy give the
        // shadow's shift. An offset is negative just where the shadow goes left or up, because
        // there the image has to start before the text. Direction 0 is up and the numbers go round
        // clockwise; 9 is out of range and acts like 3.
        int32_t direction, offset_x, offset_y, dx, dy;
    } cases[] = {
        {0, 0, -3, 0, -3}, {1, 0, -3, 3, -3}, {2, 0, 0, 3, 0},   {3, 0, 0, 3, 3},   {4, 0, 0, 0, 3},
        {5, -3, 0, -3, 3}, {6, -3, 0, -3, 0}, {7, -3, -3, -3, -3}, {9, 0, 0, 3, 3},
    };
    for (const auto& c : cases) {
        // Styles add up, so each round starts from the plain style. Creating object 1 again
        // replaces the object of the round before.
        ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_NORMAL)}), 0);
        ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_SHADOW), N(0x00FF00), N(3), N(c.direction)}), 0);
        ASSERT_EQ(call("CreateTextObject", {N(1), S("A")}), 0);
        const kvTextObject* t = text_object(1);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->offset_x, c.offset_x) << c.direction;
        EXPECT_EQ(t->offset_y, c.offset_y) << c.direction;
        // The image is 3 columns wider when the shadow moves sideways, and keeps its 10 columns
        // when it goes straight up or down.
        EXPECT_EQ(t->width, 10 + (c.dx ? 3 : 0)) << c.direction;
        // The shadow's far corner, in the shadow colour.
        const int32_t tx = -t->offset_x, ty = -t->offset_y;
        // The corner of the shadow farthest from the text: its first column or row when it goes
        // left or up, otherwise its last. For direction 3 this is 0 + 3 + 9 = 12 and 0 + 3 + 3 =
        // 6; for direction 7 it is 3 - 3 = 0 both ways.
        const int32_t sx = tx + c.dx + (c.dx < 0 ? 0 : 9), sy = ty + c.dy + (c.dy < 0 ? 0 : 3);
        EXPECT_TRUE(visible(t, sx, sy)) << c.direction;
        EXPECT_EQ(os_bitmap_read_pixel(t->bitmap, sx, sy, 0), 0x00FF00u) << c.direction;
        // Inside the block the text lies over its shadow, so the pixel is white.
        EXPECT_EQ(os_bitmap_read_pixel(t->bitmap, tx + 5, ty + 2, 0), kWhite) << c.direction;
    }
    // A direction below 0, which no tag can give, is south-east as well.
    g_text_settings.style.shadow_direction = -1;
    ASSERT_EQ(call("CreateTextObject", {N(1), S("A")}), 0);
    EXPECT_EQ(text_object(1)->offset_x, 0);
    EXPECT_TRUE(visible(text_object(1), 12, 6));
}

TEST_F(TextCommands, EmulatedBoldAndItalicOfABitmapFont) {
    write_blocks(8, 0);
    Script s({".display size 64 32"});
    s.call("SetFont", {S("Blocks"), N(8)});
    s.call("CreateTextObject", {N(1), S("[b]A[/b]")});
    s.call("CreateTextObject", {N(2), S("[i]A[/i]")});
    ASSERT_EQ(play(s), 0);
    // Bold: the glyph again one column to the right.
    const kvTextObject* bold = text_object(1);
    ASSERT_NE(bold, nullptr);
    // The glyph fills columns 0 to 9 and its copy 1 to 10, so column 10 is set and column 11 is
    // the first free one.
    EXPECT_TRUE(visible(bold, 10, 3));
    EXPECT_FALSE(visible(bold, 11, 3));
    // Italic (baseline 7): row r moves by the shift that starts at 3 and
    // drops before every row at an even distance from the baseline; what
    // moves left of the image is dropped.
    const kvTextObject* italic = text_object(2);
    ASSERT_NE(italic, nullptr);
    // The image may start left of the text, and this is the text's origin in image columns.
    const int32_t x0 = -italic->offset_x;
    // Row 0 is 7 from the baseline and keeps the 3. Rows 1, 3, 5 and 7 are 6, 4, 2 and 0 away, and
    // the shift drops by one before each: 2, 1, 0 and -1.
    const int32_t shifts[8] = {3, 2, 2, 1, 1, 0, 0, -1};
    for (int32_t r = 0; r < 8; ++r) {
        const int32_t left = x0 + shifts[r];
        // The last row starts one column left of the origin, which can be outside the image, so
        // the first column that can be seen is the larger of left and 0.
        EXPECT_TRUE(visible(italic, std::max(left, 0), r)) << r;
        EXPECT_FALSE(visible(italic, left - 1, r)) << r;
        EXPECT_TRUE(visible(italic, left + 9, r)) << r;
        EXPECT_FALSE(visible(italic, left + 10, r)) << r;
    }
}

TEST_F(TextCommands, ColourFontsBringTheirColours) {
    // The digits are palette entries and a dot is an empty pixel. The glyph's rows 3 to 7 are
    // empty, so what is seen there comes from the underline.
    std::map<int, BdfGlyph> glyphs = {
        {'A', {4, {"12..", "1221", "2..2", "....", "....", "....", "....", "...."}}},
    };
    // The palette has one hexadecimal digit for each channel, and each is doubled on loading:
    // 0xF00 becomes 0xFF0000.
    write_bdf(path("fonts/Paint.font"), 6, 2, glyphs, 4, {0x000, 0xF00, 0x0F0});
    Script s({".display size 64 32"});
    s.call("SetFont", {S("Paint"), N(8)});
    s.call("SetFontStyle", {N(KV_TEXT_UNDERLINED)});
    s.call("CreateTextObject", {N(1), S("A")});
    ASSERT_EQ(play(s), 0);
    const kvTextObject* t = text_object(1);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->mask, nullptr);
    EXPECT_EQ(os_bitmap_read_pixel(t->bitmap, 0, 0, 0), 0xFF0000u);
    EXPECT_EQ(os_bitmap_read_pixel(t->bitmap, 1, 0, 0), 0x00FF00u);
    EXPECT_TRUE(visible(t, 3, 2));
    EXPECT_FALSE(visible(t, 2, 0));
    EXPECT_FALSE(visible(t, 1, 2));
    // The underline (baseline 5, height 8: rows 6 and on) in the text colour.
    EXPECT_TRUE(visible(t, 1, 6));
    // The style draws with the text colour, white here, although the glyph above it has colours of
    // its own.
    EXPECT_EQ(os_bitmap_read_pixel(t->bitmap, 1, 6, 0), kWhite);
}

TEST_F(TextCommands, UnderlineRows) {
    struct Case {
        int32_t height, baseline, first, thickness;
    };
    // In the first two cases the underline starts at row 8, just below the rows 0 to 7 of the
    // font: the result is not cut to the font's height.
    for (const Case& c : {Case{8, 8, 8, 1}, Case{8, 7, 8, 1}, Case{20, 11, 14, 3}, Case{8, 6, 7, 1}}) {
        int32_t first = 0, thickness = 0;
        text_underline_rows(c.height, c.baseline, &first, &thickness);
        EXPECT_EQ(first, c.first) << c.height << " " << c.baseline;
        EXPECT_EQ(thickness, c.thickness) << c.height << " " << c.baseline;
    }
    // Drawn: a font of 20 rows with its baseline at 11 underlines rows 14 to
    // 16 under the empty glyph.
    write_blocks(12, 8);
    Script s({".display size 64 32"});
    s.call("SetFont", {S("Blocks"), N(20)});
    s.call("SetFontStyle", {N(KV_TEXT_UNDERLINED)});
    // Dots are empty cells in this font, so whatever is visible belongs to the underline.
    s.call("CreateTextObject", {N(1), S("..")});
    ASSERT_EQ(play(s), 0);
    const kvTextObject* t = text_object(1);
    ASSERT_NE(t, nullptr);
    for (int32_t y = 0; y < t->height; ++y)
        EXPECT_EQ(visible(t, 5, y), y >= 14 && y <= 16) << y;
}

TEST_F(TextCommands, OutlineGlyphsAsFreeTypeDrawsThem) {
    Script s({".display size 64 32"});
    s.call("SetFont", {S("DejaVu Sans"), N(20)});
    s.call("CreateTextObject", {N(1), S("A")});
    ASSERT_EQ(play(s), 0);
    const kvTextObject* t = text_object(1);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->mask, nullptr);
    const FreeTypeFace face(kDejaVuSansFile);
    const FreeTypeFace::Glyph g = face.render('A', 20, true);
    // Both places are in image coordinates. g.top counts the rows from the baseline up, the
    // baseline's own included, so the glyph starts top - 1 rows above it. Subtracting the offsets
    // allows for an image that starts before the text.
    const int32_t gx = -t->offset_x + g.left, gy = text_current_font()->baseline - (g.top - 1) - t->offset_y;
    int32_t wrong = 0;
    for (int32_t y = 0; y < t->height; ++y)
        for (int32_t x = 0; x < t->width; ++x) {
            const int32_t fx = x - gx, fy = y - gy;
            // Outside FreeType's bitmap nothing may be visible. Without the range checks, the
            // index would run into a neighbouring row or past the pixels.
            const bool want = fx >= 0 && fy >= 0 && fx < g.width && fy < g.rows && g.pixels[size_t(fy * g.width + fx)];
            wrong += visible(t, x, y) != want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TextCommands, AnAntialiasedEdgeAroundInvisibleTextLeavesTheGlyphsOpen) {
    Script s({".display size 64 32"});
    s.call("SetFont", {S("DejaVu Sans"), N(30)});
    s.call("SetFontStyle", {N(KV_TEXT_ANTIALIAS)});
    s.call("SetFontStyle", {N(KV_TEXT_EDGE), N(0xFF0000), N(3)});
    // This colour makes the text itself invisible, so the edge is what remains to be seen.
    s.call("SetFontColor", {N(0xFFFFFFFF)});
    s.call("CreateTextObject", {N(1), S("l")});
    ASSERT_EQ(play(s), 0);
    const kvTextObject* t = text_object(1);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->alpha, nullptr);
    // Find the stem of the l: the middle of the row at half height.
    const int32_t y = t->height / 2;
    int32_t left = -1, right = -1;
    for (int32_t x = 0; x < t->width; ++x)
        if (alpha_at(t, x, y) == 255) {
            // left keeps the first solid column and right the last one, so together they enclose
            // both sides of the edge.
            if (left < 0) left = x;
            right = x;
        }
    ASSERT_GE(left, 0);
    // Solid edge on both sides, an open stem between.
    int32_t open = 0;
    for (int32_t x = left; x <= right; ++x)
        open += alpha_at(t, x, y) == 0;
    // If the glyph had been filled with the edge, no column between the two sides would be fully
    // transparent.
    EXPECT_GT(open, 0);
    EXPECT_EQ(os_bitmap_read_pixel(t->bitmap, left, y, 0), 0xFF0000u);
    // A wide edge is solid well inside its band: 32-bit sums do not wrap.
    ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_EDGE), N(0xFF0000), N(20)}), 0);
    // The text gets a visible colour again; an open stem would be counted as holes.
    ASSERT_EQ(call("SetFontColor", {N(0xFFFFFF)}), 0);
    ASSERT_EQ(call("CreateTextObject", {N(2), S("l")}), 0);
    const kvTextObject* wide = text_object(2);
    int32_t holes = 0;
    for (int32_t yy = 25; yy < wide->height - 25; ++yy)
        for (int32_t x = 25; x < wide->width - 25; ++x)
            holes += alpha_at(wide, x, yy) != 255;
    EXPECT_EQ(holes, 0);
}

TEST_F(TextCommands, InKeyStrTakesWhatItsTypeAccepts) {
    ASSERT_EQ(play(Script({".display size 200 40"})), 0);
    // Presses and releases each key before InKeyStr is called. The keys wait in the input queue,
    // so one thread can type and then read.
    const auto type = [](std::initializer_list<int32_t> keys) {
        for (int32_t raw : keys) {
            host_input_key(raw, true);
            host_input_key(raw, false);
        }
    };
    // "1", "a", "2", "3", "4", RETURN.
    type({0x01, 0x20, 0x02, 0x03, 0x04, HOST_RAW_RETURN});
    // Digits are accepted and the length is limited to 3: the a is ignored, and the 4 comes when
    // the text is already full.
    ASSERT_EQ(call("InKeyStr", {N(3), N(3)}), 0);
    EXPECT_STREQ(vm_to_string(L, 1), "123");
    // "x", BACKSPACE, "y", "z", RETURN, hidden.
    type({0x32, 0x41, 0x15, 0x31, HOST_RAW_RETURN});
    // Without a limit on length or characters. BACKSPACE removes the x, so the result is what was
    // typed after it.
    ASSERT_EQ(call("InKeyStr", {N(0), N(0), N(1)}), 0);
    EXPECT_STREQ(vm_to_string(L, 1), "yz");
    // The hidden text shows as stars where the input started.
    const uint8_t* star = host_font_builtin_glyph('*');
    // The first input left the cursor behind its three characters, 3 * 8 = 24.
    const int32_t x0 = 24; // after "123"
    int32_t wrong = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x)
            wrong += (window_pixel(x0 + x, y) == kWhite) != bool((star[y] >> (7 - (x & 7))) & 1);
    EXPECT_EQ(wrong, 0);
    // Every echo was a layer that went again (BACKSPACE took one away
    // before the others), and layers are off as before.
    EXPECT_EQ(layer_count(g_current_bgpic), 0);
    EXPECT_EQ(g_output_state.layers_enabled, 0);
}

TEST_F(TextCommands, InKeyStrRefusesSelectedOutputs) {
    ASSERT_EQ(play(Script({".display size 32 32"})), 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(8), N(8)}), 0);
    ASSERT_EQ(call("SelectBrush", {N(1)}), 0);
    // No keys are waiting, so the refusal has to come before the command starts to wait for one.
    EXPECT_EQ(call("InKeyStr", {N(0)}), KV_ERR_SELECT_BRUSH_ACTIVE);
    ASSERT_EQ(call("EndSelect"), 0);
}

TEST_F(TextCommands, TextObjectsScaleFromTheirFirstRender) {
    write_blocks(16, 4);
    Script s({".display size 320 200"});
    s.call("SetFont", {S("Blocks"), N(20)});
    s.call("CreateTextObject", {N(1), S("ABCDEFGHIJ")});
    ASSERT_EQ(play(s), 0);
    kvTextObject* t = text_object(1);
    ASSERT_NE(t, nullptr);
    // Ten letters with an advance of 10 pixels.
    ASSERT_EQ(t->width, 100);
    ASSERT_EQ(t->height, 21);
    kvBitmap* first = nullptr;
    kvMask* first_mask = nullptr;
    // A copy of the first rendering to compare with later. It belongs to the test, which frees
    // both parts below.
    ASSERT_EQ(gfx_copy_image_part(t->bitmap, t->mask, nullptr, 0, 0, 100, 21, &first, &first_mask, nullptr), 0);
    ASSERT_EQ(call("ScaleTextObject", {N(1), N(200), N(100000)}), 0);
    EXPECT_EQ(t->width, 200);
    EXPECT_EQ(t->height, 42);
    // Percentages refer to the present size, so half of 200 x 42 is 100 x 21 again. Scaling the
    // enlarged image down could lose detail; taking the first rendering as the source gives the
    // same pixels back, which the loop checks for picture and mask.
    ASSERT_EQ(call("ScaleTextObject", {N(1), S("50%"), S("50%")}), 0);
    ASSERT_EQ(t->width, 100);
    ASSERT_EQ(t->height, 21);
    int32_t differing = 0;
    for (int32_t y = 0; y < 21; ++y)
        for (int32_t x = 0; x < 100; ++x)
            differing += os_bitmap_read_pixel(t->bitmap, x, y, 0) != os_bitmap_read_pixel(first, x, y, 0) ||
                         os_bitmap_read_pixel(t->mask, x, y, 1) != os_bitmap_read_pixel(first_mask, x, y, 1);
    EXPECT_EQ(differing, 0);
    os_bitmap_free(first);
    os_mask_free(first_mask);
    EXPECT_EQ(call("ScaleTextObject", {N(1), N(100000), N(100000)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("ScaleTextObject", {N(1), N(0), N(10)}), KV_ERR_SIZE_NOT_POSITIVE);

    // A locked object is neither changed nor replaced.
    t->lock_count = 1;
    EXPECT_EQ(call("CreateTextObject", {N(1), S("XY")}), KV_ERR_OBJECT_LOCKED);
    EXPECT_EQ(call("ScaleTextObject", {N(1), N(50), N(50)}), KV_ERR_OBJECT_LOCKED);
    EXPECT_EQ(call("FreeTextObject", {N(1)}), KV_ERR_OBJECT_LOCKED);
    // The same pointer and the old width: the refusals came before anything was changed.
    EXPECT_EQ(text_object(1), t);
    EXPECT_EQ(t->width, 100);
    // The lock has to go before the commands below, which change and free the object.
    t->lock_count = 0;

    // A full turn leaves the size as it was.
    ASSERT_EQ(call("RotateTextObject", {N(1), N(360)}), 0);
    EXPECT_EQ(t->width, 100);
    // A quarter turn lays the 100 columns upright, so the image is at least 100 rows high. The
    // exact size is left open for rounding.
    ASSERT_EQ(call("RotateTextObject", {N(1), N(90)}), 0);
    EXPECT_EQ(t->offset_x, 0);
    EXPECT_GE(t->height, 100);
    EXPECT_EQ(call("CopyTextObject", {N(1), N(1)}), KV_ERR_WRONG_USAGE);
    // With Nil as the target the copy gets an automatic id, returned as the first result. It does
    // not take a number, so object 2 is still unknown below.
    ASSERT_EQ(call("CopyTextObject", {N(1), Nil()}), 0);
    EXPECT_NE(handle(1), nullptr);
    ASSERT_EQ(call("FreeTextObject", {N(1)}), 0);
    EXPECT_EQ(call("FreeTextObject", {N(1)}), KV_ERR_TEXT_OBJECT_NOT_FOUND);
    EXPECT_EQ(call("DisplayTextObject", {N(2), N(0), N(0)}), KV_ERR_TEXT_OBJECT_NOT_FOUND);
}

TEST_F(TextCommands, OutlineTextObjectsRenderAgainWhenScaled) {
    Script s({".display size 320 200"});
    s.call("SetFont", {S("DejaVu Sans"), N(20)});
    s.call("CreateTextObject", {N(1), S("Hello")});
    ASSERT_EQ(play(s), 0);
    kvTextObject* t = text_object(1);
    ASSERT_NE(t, nullptr);
    // The size is read before scaling, because the object behind t changes in place.
    const int32_t w = t->width, h = t->height;
    ASSERT_EQ(call("ScaleTextObject", {N(1), N(w * 2), N(100000)}), 0);
    // Laid out again at 40 pixels: about twice as large, sharp.
    EXPECT_NEAR(t->width, 2 * w, 4);
    EXPECT_NEAR(t->height, 2 * h, 2);
    const int32_t scaled_w = t->width;
    // A half turn keeps the width of the enlarged text, so the rotation has to start from the
    // scaled size and not from the first one.
    ASSERT_EQ(call("RotateTextObject", {N(1), N(180)}), 0);
    EXPECT_NEAR(t->width, scaled_w, 4);
    // The special coordinates centre the object; the check is that the turned image can still be
    // displayed.
    ASSERT_EQ(call("DisplayTextObject", {N(1), N(-100000), N(-100000)}), 0);
}

} // namespace
