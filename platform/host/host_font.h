// Text fonts of the host layer: what the system's graphics and disk-font
// libraries answer for bitmap fonts. A text font is a strike: every glyph of
// the font side by side in one row of bit planes, with a location, a
// spacing and a kerning value per character code, as the platform code
// expects of a system font.
//
// Three kinds of source give text fonts:
//   - the built-in font "topaz.font" in 8 pixels (our own glyph data), the
//     one font in "ROM";
//   - BDF and PCF files (also PCF compressed with gzip) and other fixed-size
//     faces that FreeType reads, in the size of one of their strikes;
//   - colour fonts: BDF or PCF files of 2, 4 or 8 bits per pixel whose pixel
//     values are pens, with the property KOVALANTH_COLORS that lists the
//     pens' colours as 12-bit 0xRGB numbers ("0x000 0xF00 0x0F0 ...").
//
// Character codes are Latin-1 bytes, looked up in the face as Unicode.
// Plain family names are mapped to font files with fontconfig.
#pragma once

#include <cstdint>
#include <string>

struct hostBitmap;

// The style bit of a colour font.
constexpr uint32_t HOST_FONT_STYLE_COLOUR = 0x40;

struct hostTextFont {
    int32_t ysize;    // height in pixels
    int32_t xsize;    // nominal width
    int32_t baseline; // row of the baseline (the bottom row of a capital)
    uint32_t style;   // HOST_FONT_STYLE_COLOUR for colour fonts
    int32_t lo_char;  // first and last character code of the strike
    int32_t hi_char;
    int32_t modulo; // bytes per row of each plane
    int32_t depth;  // planes: 1, or 2, 4 or 8 for a colour font
    uint8_t* planes[8];
    // One entry per code lo_char..hi_char, then the glyph for codes
    // outside that range: offset in the strike << 16 | width.
    const uint32_t* char_loc;
    // Per entry: the advance after the glyph (NULL: xsize for every code)
    // and the offset of the glyph from the pen (NULL: none).
    const int16_t* char_space;
    const int16_t* char_kern;
    // Colour fonts: the pens' colours, 0x0RGB.
    int32_t colour_count;
    uint16_t colour_table[256];
};

// TextExtent of a text: the advance, the font height and the box of the
// glyph cells relative to the start point (y relative to the baseline).
struct hostTextExtent {
    int32_t width;
    int32_t height;
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
};

// A ROM font: "topaz.font" (case does not matter) in any size gives the
// built-in 8-pixel font; other names give NULL.
hostTextFont* host_font_open_rom(const char* name, int32_t size);
// A disk font from the host file: a fixed-size face in the strike whose
// height is size (else its first strike; the caller checks the height).
// When the file is no face, the file named by the size in the drawer of
// the file's name without ".font" ("dir/name.font", size 11:
// "dir/name/11"), as fonts of several sizes are kept. NULL when neither
// opens, the face is scalable or it is too large.
hostTextFont* host_font_open_disk(const char* host_path, int32_t face_index, int32_t size);
// Closes a font of either open call (the built-in font stays).
void host_font_close(hostTextFont* font);

// Text(): draws the glyphs of length bytes with the pen starting at x and
// the baseline at row y, setting the bits of a one-plane bitmap (JAM1 with
// pen 1), clipped to the bitmap.
void host_font_text(const hostTextFont* font, hostBitmap* target, int32_t x, int32_t y,
                    const char* text, int32_t length);
void host_font_text_extent(const hostTextFont* font, const char* text, int32_t length,
                           hostTextExtent* extent);

// The Unicode code of each byte value of the locale's character set.
void host_font_charset(uint32_t map[256]);

// A font file for a family name through fontconfig, for a text of size
// pixels. fontconfig always answers with some font; the answer is taken
// only when one of its family names equals the name (without regard to
// case and blanks, as fontconfig compares families).
struct hostFontMatch {
    std::string file;
    int32_t index;
    bool scalable;
};
bool host_font_find_family(const char* family, int32_t size, hostFontMatch* match);

// Gives back what the family lookup keeps (fontconfig's configuration);
// a later lookup loads it again.
void host_font_shutdown();

// Number of text fonts open now, the built-in one not counted (tests).
int host_font_open_count();
