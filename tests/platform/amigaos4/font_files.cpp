/*
 * Makes font files and byte strings for the tests, and asks FreeType directly for the widths and
 * pixels to compare with. write_bdf turns rows of pen characters into a complete BDF file, while
 * the tag list from otag_for_face goes through otag_bytes to become the partner of the four bytes
 * from outline_font_file. FreeTypeFace keeps one library and one face from construction to
 * destruction, and its queries share that face. formula_width adds up those queries byte by byte,
 * so an expected width never comes from the font layer itself.
 */
#include "tests/platform/amigaos4/font_files.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstdio>
#include <fstream>
#include <stdexcept>

const char* const kDejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

namespace {

// Hex digits cover pens 2 to 15, so 'a' gives 10. std::stoi throws on any other character, so a
// typing slip in a glyph row stops the test.
int pen_of(char cell) {
    if (cell == '.') return 0;
    if (cell == '#') return 1;
    return std::stoi(std::string(1, cell), nullptr, 16);
}

void put_be32(std::string* out, uint32_t v) {
    // Shifting from the top byte down fixes big-endian order on any host: 0x80001001 goes out as
    // 80 00 10 01.
    for (int shift = 24; shift >= 0; shift -= 8)
        *out += char((v >> shift) & 0xFF);
}

} // namespace

void write_bdf(const std::string& host_path, int32_t ascent, int32_t descent, const std::map<int, BdfGlyph>& glyphs,
               int32_t bpp, const std::vector<uint16_t>& colours) {
    const int32_t height = ascent + descent;
    // Starts at 1 so that a font without glyphs or with empty rows still gets a bounding box of
    // nonzero width.
    int32_t width = 1;
    for (const auto& [code, g] : glyphs)
        for (const std::string& row : g.rows)
            width = std::max<int32_t>(width, int32_t(row.size()));
    std::ofstream out(host_path);
    out << "STARTFONT 2.1\nFONT -kovalanth-test-medium-r-normal--" << height << "-" << height * 10
        << "-75-75-c-" << width * 10 << "-iso8859-1\n";
    out << "SIZE " << height << " 75 75";
    if (bpp > 1) out << " " << bpp;
    out << "\nFONTBOUNDINGBOX " << width << " " << height << " 0 " << -descent << "\n";
    out << "STARTPROPERTIES " << (colours.empty() ? 2 : 3) << "\nFONT_ASCENT " << ascent << "\nFONT_DESCENT "
        << descent << "\n";
    if (!colours.empty()) {
        out << "KOVALANTH_COLORS \"";
        for (size_t i = 0; i < colours.size(); ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%03X", colours[i]);
            out << (i ? " " : "") << hex;
        }
        out << "\"\n";
    }
    out << "ENDPROPERTIES\nCHARS " << glyphs.size() << "\n";
    for (const auto& [code, g] : glyphs) {
        // The box is as wide as the longest row and independent of the advance, which only moves
        // the next glyph.
        int32_t w = 0;
        for (const std::string& row : g.rows)
            w = std::max<int32_t>(w, int32_t(row.size()));
        out << "STARTCHAR c" << code << "\nENCODING " << code << "\nSWIDTH 500 0\nDWIDTH " << g.advance
            << " 0\nBBX " << w << " " << height << " 0 " << -descent << "\nBITMAP\n";
        for (int32_t r = 0; r < height; ++r) {
            // Missing rows count as blank, and short rows are filled with pen 0 below, so the
            // bitmap has the full height that BBX announced.
            const std::string row = r < int32_t(g.rows.size()) ? g.rows[size_t(r)] : std::string();
            // Each row: w pixels of bpp bits, packed from the most
            // significant bit, padded to whole bytes.
            const int32_t bits = w * bpp;
            std::vector<uint8_t> bytes(size_t((bits + 7) / 8), 0);
            for (int32_t x = 0; x < w; ++x) {
                const int pen = x < int32_t(row.size()) ? pen_of(row[size_t(x)]) : 0;
                const int32_t bit = x * bpp;
                // With 4 bits per pixel, "12.." puts pen 1 in the high half of byte 0 and pen 2 in
                // the low half, giving 12 00. A pixel stays within one byte because bpp is 1, 2, 4
                // or 8; the pen must fit in bpp bits or it spills into its left neighbour.
                bytes[size_t(bit / 8)] |= uint8_t(pen << (8 - bpp - bit % 8));
            }
            for (uint8_t b : bytes) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", b);
                out << hex;
            }
            out << "\n";
        }
        out << "ENDCHAR\n";
    }
    out << "ENDFONT\n";
}

std::string otag_bytes(const std::vector<OtagEntry>& entries) {
    // A pair takes 8 bytes and the strings follow the list, so the count must be known before the
    // first offset. Three entries make 5 pairs: the first string lies at 40, and after "freetype"
    // and its zero byte the next one at 49.
    const size_t pairs = entries.size() + 2; // the length tag and the end
    std::string strings;
    std::vector<uint32_t> values;
    for (const OtagEntry& e : entries) {
        // The offset bit is in the low half of the tag: 0x80009002 has it, 0x80002012 does not. An
        // offset tag with empty text keeps its given value.
        if ((e.tag & 0x8000) && !e.text.empty()) {
            values.push_back(uint32_t(pairs * 8 + strings.size()));
            strings += e.text;
            strings += '\0';
        } else {
            values.push_back(e.value);
        }
    }
    // Taken after the loop, when the strings and their zero bytes have all been added, so the
    // length covers the whole file.
    const uint32_t size = uint32_t(pairs * 8 + strings.size());
    std::string out;
    put_be32(&out, 0x80001001);
    put_be32(&out, size);
    for (size_t i = 0; i < entries.size(); ++i) {
        put_be32(&out, entries[i].tag);
        put_be32(&out, values[i]);
    }
    put_be32(&out, 0);
    put_be32(&out, 0);
    return out + strings;
}

std::string outline_font_file() {
    // The explicit length keeps the two zero bytes; without it the string would end after 0x03.
    return std::string("\x0F\x03\x00\x00", 4);
}

std::vector<OtagEntry> otag_for_face(const std::string& face_file, uint32_t space_width) {
    // The engine name comes first; tests that change or drop the engine rely on it being entry 0.
    return {{0x80009002, 0, "freetype"}, {0x80009101, 0, face_file}, {0x80002012, space_width, ""}};
}

FreeTypeFace::FreeTypeFace(const char* file) {
    FT_Library lib = nullptr;
    FT_Face f = nullptr;
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, file, 0, &f) != 0)
        throw std::runtime_error(std::string("FreeType cannot open ") + file);
    library = lib;
    face = f;
}

FreeTypeFace::~FreeTypeFace() {
    // The face goes before the library, because FT_Done_FreeType also releases the faces that
    // belong to it.
    FT_Done_Face(static_cast<FT_Face>(face));
    FT_Done_FreeType(static_cast<FT_Library>(library));
}

int32_t FreeTypeFace::advance16(uint32_t code) const {
    auto f = static_cast<FT_Face>(face);
    FT_Fixed units = 0;
    // Font units do not depend on the size that an earlier render left set on the face. An advance
    // of 1024 in an em of 2048 becomes 32768, half an em.
    FT_Get_Advance(f, FT_Get_Char_Index(f, code), FT_LOAD_NO_SCALE, &units);
    return int32_t((int64_t(units) << 16) / f->units_per_EM);
}

int32_t FreeTypeFace::kerning16(uint32_t left, uint32_t right) const {
    auto f = static_cast<FT_Face>(face);
    FT_Vector k = {0, 0};
    FT_Get_Kerning(f, FT_Get_Char_Index(f, left), FT_Get_Char_Index(f, right), FT_KERNING_UNSCALED, &k);
    // A kerning of -128 units in an em of 2048 becomes +4096: a positive result pulls the letters
    // together, and formula_width subtracts it.
    return int32_t(-(int64_t(k.x) << 16) / f->units_per_EM);
}

FreeTypeFace::Glyph FreeTypeFace::render(uint32_t code, int32_t size, bool mono) const {
    auto f = static_cast<FT_Face>(face);
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel. Width 0 means the same
    // as the height.
    FT_Set_Char_Size(f, 0, size * 64, 72, 72);
    FT_Load_Char(f, code, FT_LOAD_RENDER | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT));
    const FT_Bitmap& b = f->glyph->bitmap;
    Glyph g{int32_t(b.width), int32_t(b.rows), f->glyph->bitmap_left, f->glyph->bitmap_top, {}};
    // The pixels are copied because the next load reuses the face's glyph slot.
    g.pixels.resize(size_t(g.width) * size_t(g.rows));
    for (int32_t y = 0; y < g.rows; ++y)
        for (int32_t x = 0; x < g.width; ++x) {
            // Rows are pitch bytes apart, which can be more than the width. In mono bitmaps the
            // leftmost pixel is bit 7, so x = 9 reads bit 6 of byte 1.
            const uint8_t* row = b.buffer + y * b.pitch;
            g.pixels[size_t(y * g.width + x)] = mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1) : row[x];
        }
    return g;
}

int32_t formula_width(const FreeTypeFace& face, const std::string& text, int32_t em) {
    int32_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t c = static_cast<unsigned char>(text[i]);
        const uint32_t n = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const int32_t k = n ? face.kerning16(c, n) : 0;
        // Each letter is cut to whole pixels before adding: two advances of 12.6 pixels give 24,
        // not 25.
        width += int32_t(int64_t(face.advance16(c) - k) * em / 65536);
    }
    return width;
}
