// Font files made at test time (BDF bitmap and colour fonts, outline
// descriptors with their tag files) and FreeType's own answers for the face
// the tests compare with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// DejaVu Sans, which the set-up installs.
extern const char* const kDejaVuSansFile;

struct BdfGlyph {
    int32_t advance;
    // Rows of the glyph cell, top first, ascent + descent rows: '.' blank,
    // '#' pen 1, or a hex digit for the pen (colour fonts).
    std::vector<std::string> rows;
};

// Writes a BDF font of ascent + descent rows to the host path; bpp 1 for a
// plain font, 2, 4 or 8 with colours (12-bit, pen 0 first) for a colour font.
void write_bdf(const std::string& host_path, int32_t ascent, int32_t descent,
               const std::map<int, BdfGlyph>& glyphs, int32_t bpp = 1,
               const std::vector<uint16_t>& colours = {});

// The tag file bytes of an outline font: the length tag, then the given
// tags; a tag with the offset bit (0x8000) and a string gets the string
// placed after the list, its value the string's offset.
struct OtagEntry {
    uint32_t tag;
    uint32_t value;
    std::string text; // for offset tags
};
std::string otag_bytes(const std::vector<OtagEntry>& entries);
// An outline descriptor: first word 0x0F03.
std::string outline_font_file();

// The tags of an ordinary descriptor for a face file.
std::vector<OtagEntry> otag_for_face(const std::string& face_file, uint32_t space_width = 2803);

// FreeType's own view of a face at a pixel size (72 dpi, point height =
// size).
struct FreeTypeFace {
    explicit FreeTypeFace(const char* file);
    ~FreeTypeFace();
    // Unscaled advance and kerning as 16.16 fractions of the em; kerning
    // as the engine protocol gives it (FreeType's negated).
    int32_t advance16(uint32_t code) const;
    int32_t kerning16(uint32_t left, uint32_t right) const;
    // A rendered glyph: width x rows, one byte per pixel (0/1 for mono,
    // coverage for gray), with FreeType's bitmap_left and bitmap_top.
    struct Glyph {
        int32_t width, rows, left, top;
        std::vector<uint8_t> pixels;
    };
    Glyph render(uint32_t code, int32_t size, bool mono) const;
    void* library = nullptr;
    void* face = nullptr;
};

// Width of a text by the measuring formula: the sum of
// trunc((advance - kerning) x em / 65536), kerning against the next byte.
int32_t formula_width(const FreeTypeFace& face, const std::string& text, int32_t em);
