// The font layer: the default font, the candidate files, bitmap, colour and
// outline fonts, fontconfig families, rendering and measuring compared with
// FreeType's own answers for the same face and size.
#include "tests/platform/amigaos4/font_files.h"
#include "tests/platform/platform_fixture.h"

#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_font.h"
#include "platform/amigaos4/path_translation.h"
#include "platform/host/host_font.h"
#include "platform/host/host_font_builtin.h"
#include "platform/host/host_font_engine.h"
#include "platform/host/host_fs.h"
#include "platform/host/host_mem.h"
#include "runtime/error_raise.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Several tests redirect the program directory and the Fonts volume, which outlive a single test.
// The fixture therefore records the directory before the test body runs and resets both
// afterwards.
class FontTest : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        ASSERT_EQ(os_font_init(), 0);
        char dir[1024] = {};
        // The directory's name is read through a lock on PROGDIR: while it still has its original
        // value; TearDown needs it to undo host_fs_set_program_dir.
        kvLock lock = os_file_lock("PROGDIR:", KV_LOCK_SHARED);
        ASSERT_NE(lock, nullptr);
        os_file_name_from_lock(lock, dir, sizeof dir);
        os_file_unlock(lock);
        program_dir_ = dir;
    }
    void TearDown() override {
        host_fs_set_program_dir(program_dir_.c_str());
        host_fs_assign("Fonts", nullptr);
        // Undoes SetUp in reverse order: the font layer shuts down while the base fixture is still
        // up.
        os_font_shutdown();
        PlatformTest::TearDown();
    }
    // A fresh directory as host path (and its target path).
    std::string fresh_dir() {
        const std::string dir = make_test_dir();
        char host[1024];
        // make_test_dir gives a target path, but std::ofstream and std::filesystem need the host's
        // form.
        EXPECT_EQ(os_path_translate(dir.c_str(), host, sizeof host), 0);
        return host;
    }
    std::string program_dir_;
};

void write_file(const std::string& host_path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next call opens the file. Binary mode keeps them unchanged.
    std::ofstream(host_path, std::ios::binary) << bytes;
}

// Closes the font when the scope ends, also when a failed ASSERT returns early. Tests pass the
// address of the member to os_font_open.
struct FontOwner {
    kvFont* font = nullptr;
    ~FontOwner() { os_font_close(font); }
};

// Frees the mask in the same way, so one that is made inside a loop body goes at the end of that
// pass.
struct MaskOwner {
    kvMask* mask;
    ~MaskOwner() { os_mask_free(mask); }
};

bool mask_bit(const kvMask* m, int32_t x, int32_t y) {
    return os_bitmap_read_pixel(const_cast<kvMask*>(m), x, y, 1) != 0;
}

// A glyph whose cell is filled in rows top..bottom, all columns.
BdfGlyph bar_glyph(int32_t width, int32_t height, int32_t top, int32_t bottom) {
    // The advance equals the cell width, so neighbouring cells touch. Both row limits are
    // included: bar_glyph(5, 8, 1, 6) leaves just rows 0 and 7 blank.
    BdfGlyph g{width, {}};
    for (int32_t r = 0; r < height; ++r)
        g.rows.push_back(r >= top && r <= bottom ? std::string(size_t(width), '#') : std::string(size_t(width), '.'));
    return g;
}

TEST_F(FontTest, DefaultFontIsTheBuiltInEightPixelFont) {
    ASSERT_NE(g_default_font, nullptr);
    EXPECT_STREQ(g_default_font->name, "topaz.font");
    EXPECT_EQ(g_default_font->size, 8);
    EXPECT_EQ(g_default_font->height, 8);
    EXPECT_EQ(g_default_font->baseline, 6);
    EXPECT_EQ(g_default_font->kind, KV_FONT_BITMAP);
    EXPECT_EQ(os_font_query(g_default_font, KV_FONT_QUERY_BOLD), 0);

    MaskOwner m{os_mask_alloc(nullptr, 32, 8, 1)};
    // NULL renders with the default font.
    os_font_render(nullptr, m.mask, nullptr, 3, 0, "A\xC4", 2, 0, 32, 8);
    const uint8_t* a = host_font_builtin_glyph('A');
    const uint8_t* a_diaeresis = host_font_builtin_glyph(0xC4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a_diaeresis, nullptr);
    // 'A' starts at x = 3 and the second letter 8 pixels on, at 11. In the built-in glyph bytes
    // bit 7 is the leftmost pixel, hence the shift by 7 - x.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(mask_bit(m.mask, 3 + x, y), ((a[y] >> (7 - x)) & 1) != 0) << x << "," << y;
            EXPECT_EQ(mask_bit(m.mask, 11 + x, y), ((a_diaeresis[y] >> (7 - x)) & 1) != 0) << x << "," << y;
        }
    // The column left of the start position must stay clear.
    EXPECT_FALSE(mask_bit(m.mask, 2, 3));

    kvTextExtent e;
    // Five letters of 8 pixels make 40, and the right edge is inclusive, so max_x is 39. min_y is
    // the baseline 6 negated.
    os_font_measure(g_default_font, "Hello", 5, 0, &e);
    EXPECT_EQ(e.width, 40);
    EXPECT_EQ(e.height, 8);
    EXPECT_EQ(e.min_y, -6);
    EXPECT_EQ(e.max_x, 39);
    EXPECT_EQ(e.max_y, 7);
    // Every Latin-1 letter and ASCII character has a glyph of its own.
    for (int c = 32; c < 127; ++c)
        EXPECT_NE(host_font_builtin_glyph(c), nullptr) << c;
    for (int c = 0xC0; c <= 0xFF; ++c)
        EXPECT_NE(host_font_builtin_glyph(c), nullptr) << c;
}

TEST_F(FontTest, UnknownFontsFailWithTheWholeMessage) {
    struct Case {
        const char* name;
        int32_t size;
        const char* message;
    };
    // The cases fail for different reasons: an unknown name, a known bitmap font in a size it
    // lacks, format characters in the name, and a known family with size 0.
    const Case cases[] = {
        {"NoSuchFont", 12, "Cannot open font NoSuchFont with size 12!"},
        {"topaz", 9, "Cannot open font topaz with size 9!"},
        // A name is never a format.
        {"%s%n%ld", 10, "Cannot open font %s%n%ld with size 10!"},
        {"DejaVu Sans", 0, "Cannot open font DejaVu Sans with size 0!"},
    };
    // Taken before the loop and compared after it: a failed open must give back whatever it
    // allocated, the error path included.
    const int64_t before = host_alloc_count();
    for (const Case& c : cases) {
        kvFont* font = nullptr;
        EXPECT_EQ(os_font_open(c.name, c.size, &font), KV_ERR_OPEN_FONT) << c.name;
        EXPECT_EQ(font, nullptr);
        EXPECT_STREQ(g_error_text_arg, c.message);
    }
    EXPECT_EQ(host_alloc_count(), before);
    // A name far longer than an ordinary one must fail with the same code; its message is not
    // compared.
    const std::string long_name(1100, 'x');
    kvFont* font = nullptr;
    EXPECT_EQ(os_font_open(long_name.c_str(), 10, &font), KV_ERR_OPEN_FONT);
    FontOwner topaz;
    // The failures above must leave the font layer able to open a font that does exist.
    ASSERT_EQ(os_font_open("topaz.font", 8, &topaz.font), 0);
    EXPECT_EQ(topaz.font->kind, KV_FONT_BITMAP);
}

TEST_F(FontTest, FamilyNamesMatchOnlyTheirOwnFamily) {
    hostFontMatch match;
    ASSERT_TRUE(host_font_find_family("DejaVu Sans", 20, &match));
    EXPECT_TRUE(match.scalable);
    EXPECT_NE(match.file.find("DejaVuSans"), std::string::npos);
    // Letter case and spaces do not matter in a family name.
    EXPECT_TRUE(host_font_find_family("dejavusans", 20, &match));
    // Fontconfig normally offers its closest match for a name it does not know, so the lookup has
    // to reject a substitute of another family.
    EXPECT_FALSE(host_font_find_family("NoSuchFont", 20, &match));
    EXPECT_FALSE(host_font_find_family("", 20, &match));
}

TEST_F(FontTest, OutlineFamilyMeasuresByTheFormula) {
    FontOwner f;
    ASSERT_EQ(os_font_open("DejaVu Sans", 20, &f.font), 0);
    ASSERT_EQ(f.font->kind, KV_FONT_OUTLINE);
    EXPECT_EQ(f.font->scalable, 1);
    EXPECT_EQ(f.font->can_antialias, 1);
    EXPECT_EQ(f.font->height, 20);
    // At 72 dpi the point height equals the pixel size, which is why the formula below takes em 20
    // directly.
    EXPECT_EQ(f.font->outline_font->x_resolution, 72);
    EXPECT_EQ(f.font->outline_font->point_height, 20);
    EXPECT_EQ(os_font_query(f.font, KV_FONT_QUERY_BOLD), 1);
    EXPECT_EQ(os_font_query(f.font, KV_FONT_QUERY_ITALIC), 1);
    EXPECT_EQ(os_font_query(f.font, KV_FONT_QUERY_UNDERLINE), 0);

    const FreeTypeFace face(kDejaVuSansFile);
    // "To" and "AV" are kerned pairs of the face.
    ASSERT_NE(face.kerning16('T', 'o'), 0);
    for (const char* text : {"Hello", "To", "AVAW", "Wo"}) {
        kvTextExtent e;
        os_font_measure(f.font, text, int32_t(std::strlen(text)), 0, &e);
        EXPECT_EQ(e.width, formula_width(face, text, 20)) << text;
        EXPECT_EQ(e.height, 20);
    }
    // A prefix measured first gives the same result, the kerning of its
    // last letter with the next one included.
    kvTextExtent prefix, whole, fresh;
    // "T" alone has no next letter and so no kerning; growing it to "To" must still subtract the
    // pair's kerning. The value measured for "Tox" is thrown away: that call just puts a longer
    // text between the two measurements of "To".
    os_font_measure(f.font, "T", 1, 0, &prefix);
    os_font_measure(f.font, "To", 2, 0, &whole);
    os_font_measure(f.font, "Tox", 3, 0, &fresh);
    os_font_measure(f.font, "To", 2, 0, &fresh);
    EXPECT_EQ(whole.width, fresh.width);
    EXPECT_EQ(whole.width, formula_width(face, "To", 20));
    // Another style does not reuse the plain measurement.
    kvTextExtent bold;
    // "Too" begins with the plain "To" measured just before, so a prefix reused across styles
    // could show up as a width that is too small.
    os_font_measure(f.font, "Too", 3, KV_FONT_STYLE_BOLD, &bold);
    EXPECT_GT(bold.width, formula_width(face, "Too", 20));

    // Scaled by two: em 40.
    os_font_set_size(f.font, 2.0, 2.0);
    EXPECT_EQ(f.font->height, 40);
    kvTextExtent scaled;
    os_font_measure(f.font, "Hello", 5, 0, &scaled);
    EXPECT_EQ(scaled.width, formula_width(face, "Hello", 40));
    // The factors apply to the opened size, not to the current one: 1.0 brings the height from 40
    // back to 20.
    os_font_set_size(f.font, 1.0, 1.0);
    EXPECT_EQ(f.font->height, 20);
}

TEST_F(FontTest, OutlineGlyphsEqualFreeTypeRendering) {
    FontOwner f;
    ASSERT_EQ(os_font_open("DejaVu Sans", 20, &f.font), 0);
    const FreeTypeFace face(kDejaVuSansFile);
    for (bool mono : {true, false}) {
        const FreeTypeFace::Glyph g = face.render('A', 20, mono);
        ASSERT_GT(g.width, 0);
        // Finds where the glyph's top left pixel must land. The text starts at x = 4 and
        // FreeType's left bearing is added. bitmap_top counts rows upwards from the baseline, so a
        // glyph with top 1 begins in the baseline row itself, and one with top 15 begins 14 rows
        // higher.
        const int32_t x0 = 4 + g.left, y0 = f.font->baseline - (g.top - 1);
        constexpr int32_t kW = 40, kH = 30;
        // Differences are counted and reported once per mode, instead of as up to 1200 separate
        // failures.
        int32_t differing = 0;
        if (mono) {
            MaskOwner m{os_mask_alloc(nullptr, kW, kH, 1)};
            os_font_render(f.font, m.mask, nullptr, 4, 0, "A", 1, 0, kW, kH);
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x) {
                    const int32_t gx = x - x0, gy = y - y0;
                    // The whole mask is compared, so stray pixels outside the glyph count as well.
                    // The bounds are tested before the index is used.
                    const bool want =
                        gx >= 0 && gy >= 0 && gx < g.width && gy < g.rows && g.pixels[size_t(gy * g.width + gx)];
                    differing += mask_bit(m.mask, x, y) != want;
                }
        } else {
            kvAlphaPlane* plane = os_alpha_alloc(kW, kH, 1);
            os_font_render(f.font, plane, nullptr, 4, 0, "A", 1, KV_FONT_STYLE_ANTIALIAS, kW, kH);
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x) {
                    const int32_t gx = x - x0, gy = y - y0;
                    const uint8_t want = gx >= 0 && gy >= 0 && gx < g.width && gy < g.rows
                                             ? g.pixels[size_t(gy * g.width + gx)]
                                             : 0;
                    // Coverage must agree exactly, byte for byte. Rows are addressed by
                    // bytes_per_row, which need not equal the width.
                    differing += plane->planes[0][y * plane->bytes_per_row + x] != want;
                }
            os_alpha_free(plane);
        }
        EXPECT_EQ(differing, 0) << (mono ? "mono" : "gray");
    }
}

TEST_F(FontTest, GlyphsAreRenderedOncePerSizeAndStyle) {
    FontOwner f;
    ASSERT_EQ(os_font_open("DejaVu Sans", 18, &f.font), 0);
    MaskOwner m{os_mask_alloc(nullptr, 200, 20, 1)};
    os_font_render(f.font, m.mask, nullptr, 0, 0, "Hello world", 11, 0, 200, 20);
    // The first text makes its glyphs; from here on the counter must stand still for plain text.
    const int64_t after_first = host_font_engine_renders();
    os_font_render(f.font, m.mask, nullptr, 0, 0, "Hello world", 11, 0, 200, 20);
    // The same letters in another order show that glyphs are kept singly and not as whole texts.
    os_font_render(f.font, m.mask, nullptr, 0, 0, "world Hello", 11, 0, 200, 20);
    EXPECT_EQ(host_font_engine_renders(), after_first);
    // These letters already exist in the plain style, so new renders can come only from the italic
    // style.
    os_font_render(f.font, m.mask, nullptr, 0, 0, "Hello", 5, KV_FONT_STYLE_ITALIC, 200, 20);
    EXPECT_GT(host_font_engine_renders(), after_first);
}

TEST_F(FontTest, HugeSizesRenderNoGiantGlyphs) {
    // A size a script may ask for: the font opens, its glyphs are too large
    // to be made and are skipped, and nothing allocates without bound.
    FontOwner f;
    ASSERT_EQ(os_font_open("DejaVu Sans", 30000, &f.font), 0);
    EXPECT_EQ(f.font->can_antialias, 0);
    MaskOwner m{os_mask_alloc(nullptr, 64, 64, 1)};
    os_font_render(f.font, m.mask, nullptr, 0, 0, "A", 1, 0, 64, 64);
    kvTextExtent e;
    os_font_measure(f.font, "AB", 2, 0, &e);
    // Skipped glyphs add no advance either, so the text has no width.
    EXPECT_EQ(e.width, 0);
}

TEST_F(FontTest, RenderingStaysInsideTheTarget) {
    FontOwner f;
    ASSERT_EQ(os_font_open("DejaVu Sans", 30, &f.font), 0);
    // Glyphs reaching past every edge of a small plane, and past a clip
    // that is smaller than the plane.
    MaskOwner edges{os_mask_alloc(nullptr, 16, 10, 1)}, clipped{os_mask_alloc(nullptr, 16, 10, 1)};
    // The negative start pushes the first glyph over the left and top edges, and four letters at
    // size 30 run over the right and bottom ones. No pixel is compared here; the call has to cope
    // with all four edges at once.
    os_font_render(f.font, edges.mask, nullptr, -7, -9, "WgjW", 4, KV_FONT_STYLE_ITALIC, 16, 10);
    // The clip of 12 x 8 is smaller than the 16 x 10 mask, which leaves a border where a wrong
    // limit shows up as set pixels.
    os_font_render(f.font, clipped.mask, nullptr, 9, 3, "WgjW", 4, 0, 12, 8);
    int32_t inside = 0;
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            if (x >= 12 || y >= 8) {
                EXPECT_FALSE(mask_bit(clipped.mask, x, y)) << x << "," << y;
            }
            inside += mask_bit(clipped.mask, x, y);
        }
    // An empty mask would satisfy the border check, so something must have been drawn.
    EXPECT_GT(inside, 0);
    kvAlphaPlane* plane = os_alpha_alloc(16, 10, 1);
    // The alpha plane gets the same kind of overhang, with smoothing and bold together.
    os_font_render(f.font, plane, nullptr, 5, -3, "WgjW", 4, KV_FONT_STYLE_ANTIALIAS | KV_FONT_STYLE_BOLD, 16, 10);
    os_alpha_free(plane);
}

TEST_F(FontTest, CandidatesAreTriedInOrder) {
    const std::string progdir = fresh_dir(), fonts_volume = fresh_dir();
    host_fs_set_program_dir(progdir.c_str());
    host_fs_assign("Fonts", fonts_volume.c_str());
    std::filesystem::create_directory(progdir + "/Fonts");
    // The cell has 12 rows although two of the fonts below are taller; write_bdf fills the rest
    // with blank rows.
    const std::map<int, BdfGlyph> glyphs = {{'A', bar_glyph(6, 12, 0, 11)}};
    // The same name in three places, each of another height.
    write_bdf(fonts_volume + "/Pick.font", 9, 3, glyphs);
    write_bdf(progdir + "/Fonts/Pick.font", 10, 4, glyphs);
    write_bdf(progdir + "/Pick.font", 11, 5, glyphs);
    struct Step {
        std::string remove;
        int32_t height;
    };
    // Removing the winner of each round uncovers the next candidate: first the program directory,
    // then its Fonts drawer, then the Fonts volume.
    for (const Step& step : {Step{"", 16}, Step{progdir + "/Pick.font", 14}, Step{progdir + "/Fonts/Pick.font", 12}}) {
        if (!step.remove.empty()) std::remove(step.remove.c_str());
        for (const char* name : {"Pick", "Pick.font"}) {
            FontOwner f;
            ASSERT_EQ(os_font_open(name, step.height, &f.font), 0) << name << " " << step.height;
            EXPECT_EQ(f.font->height, step.height);
            // The font keeps the name as it was asked for, with or without ".font".
            EXPECT_STREQ(f.font->name, name);
        }
    }
    // A ".font" name gets no second ".font".
    write_bdf(fonts_volume + "/Twice.font.font", 9, 3, glyphs);
    kvFont* font = nullptr;
    // The height of 12 would fit, so the name alone makes this fail.
    EXPECT_EQ(os_font_open("Twice.font", 12, &font), KV_ERR_OPEN_FONT);
}

TEST_F(FontTest, BitmapFontsOpenOnlyInTheirExactSize) {
    const std::string dir = fresh_dir();
    host_fs_assign("Fonts", dir.c_str());
    std::map<int, BdfGlyph> glyphs = {{'A', bar_glyph(5, 8, 1, 6)}, {'B', bar_glyph(7, 8, 0, 7)}};
    write_bdf(dir + "/Small.font", 7, 1, glyphs);
    FontOwner f;
    ASSERT_EQ(os_font_open("Small", 8, &f.font), 0);
    EXPECT_EQ(f.font->kind, KV_FONT_BITMAP);
    // The baseline is a row index counted from 0: an ascent of 7 puts it in row 6.
    EXPECT_EQ(f.font->baseline, 6);
    EXPECT_EQ(os_font_query(f.font, KV_FONT_QUERY_ITALIC), 0);
    kvFont* other = nullptr;
    EXPECT_EQ(os_font_open("Small", 9, &other), KV_ERR_OPEN_FONT);
    EXPECT_STREQ(g_error_text_arg, "Cannot open font Small with size 9!");

    MaskOwner m{os_mask_alloc(nullptr, 32, 8, 1)};
    os_font_render(f.font, m.mask, nullptr, 2, 0, "AB", 2, 0, 32, 8);
    // 'A' fills columns 2 to 6 and rows 1 to 6, so the checks take the blank row above it and two
    // opposite corners of the bar.
    EXPECT_FALSE(mask_bit(m.mask, 2, 0));
    EXPECT_TRUE(mask_bit(m.mask, 2, 1));
    EXPECT_TRUE(mask_bit(m.mask, 6, 6));
    EXPECT_TRUE(mask_bit(m.mask, 7, 0)); // B starts after A's advance of 5
    kvTextExtent e;
    os_font_measure(f.font, "AB", 2, 0, &e);
    // The advances 5 + 7 make 12, and the last column is 11.
    EXPECT_EQ(e.width, 12);
    EXPECT_EQ(e.max_x, 11);

    // A font of several sizes: the drawer of sizes beside the ".font" file.
    write_file(dir + "/Multi.font", std::string("\x0F\x00\x00\x02", 4));
    std::filesystem::create_directory(dir + "/Multi");
    // Each file in the drawer is named after its height: 7 + 1 = 8 and 9 + 2 = 11.
    write_bdf(dir + "/Multi/8", 7, 1, glyphs);
    write_bdf(dir + "/Multi/11", 9, 2, {{'A', bar_glyph(5, 11, 0, 8)}});
    FontOwner eleven;
    ASSERT_EQ(os_font_open("Multi", 11, &eleven.font), 0);
    EXPECT_EQ(eleven.font->height, 11);
    // Size 9 lies between the two that exist; neither neighbour may stand in for it.
    EXPECT_EQ(os_font_open("Multi", 9, &other), KV_ERR_OPEN_FONT);
}

TEST_F(FontTest, ColourFontsDrawTheirOwnColours) {
    const std::string dir = fresh_dir();
    host_fs_assign("Fonts", dir.c_str());
    // Pens 1 red, 2 green; 'B' is the last code, so 'Z' is missing.
    std::map<int, BdfGlyph> glyphs = {
        {'A', {4, {"12..", "1221", "....", "....", "....", "....", "....", "...."}}},
        {'B', {3, {"...", "...", "222", "...", "...", "...", "...", "..."}}},
    };
    write_bdf(dir + "/Paint.font", 6, 2, glyphs, 4, {0x000, 0xF00, 0x0F0});
    FontOwner f;
    // A colour font of another height is accepted.
    ASSERT_EQ(os_font_open("Paint", 10, &f.font), 0);
    ASSERT_EQ(f.font->kind, KV_FONT_COLOUR);
    // The request was for 10, but the font keeps its own height of 6 + 2 and is not scaled.
    EXPECT_EQ(f.font->height, 8);
    kvBitmap* bitmap = os_bitmap_alloc(16, 8);
    // A background that is none of the font's colours shows which pixels were left alone.
    os_bitmap_fill_rect(bitmap, 0, 0, 16, 8, 0x123456);
    MaskOwner m{os_mask_alloc(bitmap, 16, 8, 1)};
    // The missing 'Z' must not make the call fail; the checks below look at pixels of 'A'.
    os_font_render(f.font, bitmap, m.mask, 1, 0, "AZ", 2, 0, 16, 8);
    // The top row "12.." starts at x = 1: pen 1, pen 2, then pen 0, which leaves the background. A
    // 12-bit colour is widened by doubling each digit, so 0xF00 becomes 0xFF0000.
    EXPECT_EQ(os_bitmap_read_pixel(bitmap, 1, 0, 0), 0xFF0000u);
    EXPECT_EQ(os_bitmap_read_pixel(bitmap, 2, 0, 0), 0x00FF00u);
    EXPECT_EQ(os_bitmap_read_pixel(bitmap, 3, 0, 0), 0x123456u);
    // The mask marks pixels drawn with a pen other than 0: x = 2 in row 1 has pen 2, while x = 3
    // in row 0 and all of row 2 are blank.
    EXPECT_TRUE(mask_bit(m.mask, 2, 1));
    EXPECT_FALSE(mask_bit(m.mask, 3, 0));
    EXPECT_FALSE(mask_bit(m.mask, 1, 2));
    os_bitmap_free(bitmap);
}

TEST_F(FontTest, OutlineDescriptorsAndTheirTagFiles) {
    const std::string dir = fresh_dir();
    host_fs_assign("Fonts", dir.c_str());
    write_file(dir + "/Face.font", outline_font_file());
    struct Case {
        const char* what;
        std::string otag;
        int32_t code;
    };
    const std::string good = otag_bytes(otag_for_face(kDejaVuSansFile));
    std::string wrong_first = good;
    // Byte 3 is the low byte of the first tag, which turns 0x80001001 into 0x80001002.
    wrong_first[3] = 0x02;
    std::string wrong_length = good;
    // Byte 7 is the low byte of the length, which now claims one byte more than the file has.
    wrong_length[7] = char(wrong_length[7] + 1);
    std::string beyond = good;
    // The second pair starts at byte 8 with its tag, so its value fills bytes 12 to 15; byte 13
    // counts in units of 0x10000.
    beyond[8 + 5] = 0x01; // the engine name's offset 64 KiB past the start
    std::vector<OtagEntry> unknown_engine = otag_for_face(kDejaVuSansFile);
    unknown_engine[0].text = "../../bin/sh";
    std::vector<OtagEntry> no_engine = otag_for_face(kDejaVuSansFile);
    no_engine.erase(no_engine.begin());
    // A bare file name with no such file in the fresh directory, so the tag list is well formed
    // and just the face is missing.
    std::vector<OtagEntry> relative = otag_for_face("DejaVuSans.ttf");
    const Case cases[] = {
        {"good", good, 0},
        {"first tag", wrong_first, KV_ERR_OPEN_FONT},
        {"length field", wrong_length, KV_ERR_OPEN_FONT},
        {"offset beyond the file", beyond, KV_ERR_OPEN_FONT},
        {"unknown engine", otag_bytes(unknown_engine), KV_ERR_OPEN_FONT},
        {"no engine", otag_bytes(no_engine), KV_ERR_OPEN_FONT},
        {"face beside the tag file, missing", otag_bytes(relative), KV_ERR_OPEN_FONT},
        {"empty", "", KV_ERR_OPEN_FONT},
    };
    // The good case is counted too: its font is closed within the loop, so the total must return
    // to this value.
    const int64_t before = host_alloc_count();
    for (const Case& c : cases) {
        // Each case replaces the same file, and the good one comes first, so a tag file remembered
        // from an earlier open would let the bad ones succeed.
        write_file(dir + "/Face.otag", c.otag);
        kvFont* font = nullptr;
        EXPECT_EQ(os_font_open("Face", 20, &font), c.code) << c.what;
        if (c.code) {
            EXPECT_STREQ(g_error_text_arg, "Cannot open font Face with size 20!") << c.what;
        }
        if (font) {
            EXPECT_EQ(font->kind, KV_FONT_OUTLINE);
            kvTextExtent e;
            os_font_measure(font, "Hello", 5, 0, &e);
            EXPECT_EQ(e.width, formula_width(FreeTypeFace(kDejaVuSansFile), "Hello", 20));
            os_font_close(font);
        }
    }
    EXPECT_EQ(host_alloc_count(), before);
    // The ".font" file stays behind, but without its tag file it cannot be opened.
    std::remove((dir + "/Face.otag").c_str());
    kvFont* font = nullptr;
    EXPECT_EQ(os_font_open("Face", 20, &font), KV_ERR_OPEN_FONT);

    // A y size factor of 1/2 makes a 20-pixel request use point height 10.
    std::vector<OtagEntry> half = otag_for_face(kDejaVuSansFile);
    // The factor has its numerator in the high half and its denominator in the low half. The tag
    // lacks the offset bit, so otag_bytes writes the value as it stands.
    half.push_back({0x80001011, 0x00010002, ""});
    write_file(dir + "/Face.otag", otag_bytes(half));
    FontOwner f;
    ASSERT_EQ(os_font_open("Face", 20, &f.font), 0);
    EXPECT_EQ(f.font->outline_font->point_height, 10);
    // The factor changes the point height given to the engine, while the font still reports the
    // requested 20 pixels.
    EXPECT_EQ(f.font->height, 20);
}

TEST_F(FontTest, SpacesAdvanceByTheSpaceWidth) {
    const std::string dir = fresh_dir();
    host_fs_assign("Fonts", dir.c_str());
    write_file(dir + "/Wide.font", outline_font_file());
    // 6350 x 20 x 72 / 635000 = 14 pixels.
    write_file(dir + "/Wide.otag", otag_bytes(otag_for_face(kDejaVuSansFile, 6350)));
    FontOwner f;
    ASSERT_EQ(os_font_open("Wide", 20, &f.font), 0);
    kvTextExtent e;
    os_font_measure(f.font, "  ", 2, 0, &e);
    EXPECT_EQ(e.width, 28);
    // A text that starts with a space: the glyph lies one space further.
    MaskOwner plain{os_mask_alloc(nullptr, 60, 22, 1)}, spaced{os_mask_alloc(nullptr, 60, 22, 1)};
    // "H" drawn at 14 and " H" drawn at 0 must give identical masks, so rendering uses the same
    // space width as measuring.
    os_font_render(f.font, plain.mask, nullptr, 14, 0, "H", 1, 0, 60, 22);
    os_font_render(f.font, spaced.mask, nullptr, 0, 0, " H", 2, 0, 60, 22);
    EXPECT_EQ(std::memcmp(plain.mask->planes[0], spaced.mask->planes[0], size_t(plain.mask->bytes_per_row) * 22), 0);
    // The family through fontconfig takes its space from the face.
    FontOwner family;
    ASSERT_EQ(os_font_open("DejaVu Sans", 20, &family.font), 0);
    os_font_measure(family.font, " ", 1, 0, &e);
    // Far from the 14 above, and in line with the default of otag_for_face: 2803 x 20 x 72 /
    // 635000 = 6.36, cut to 6.
    EXPECT_EQ(e.width, 6);
}

} // namespace
