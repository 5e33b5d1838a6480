// Fonts: the default font, bitmap, colour bitmap and outline fonts opened by
// name and size, rendering into 1-bit planes, 8-bit coverage planes or (for
// colour fonts) bitmaps with their masks, measuring, and the rescaling of
// outline fonts.
//
// A font name is tried as a file in the program's directory, in its
// "Fonts/" drawer and in the "Fonts:" volume (with ".font" appended unless
// it ends in it), then as a font of the system (the built-in "topaz.font")
// and last as a family that fontconfig knows ("DejaVu Sans"). A ".font"
// file whose first word is 0x0F03 is an outline font: the tag file beside
// it (the same name with "otag" in place of "font") names the glyph engine
// and the face. Any other font file is a bitmap font (BDF or PCF) and must
// have exactly the size asked for.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"

struct hostTextFont;
struct hostTag;
struct hostLibrary;
struct hostFontEngine;
struct hostGlyphEngine;

// Font kinds.
enum : int32_t {
    KV_FONT_BITMAP = 0,
    KV_FONT_OUTLINE = 2,
    KV_FONT_COLOUR = 3,
};

// Style flags of rendering and measuring (the text styles of the same
// bits); bold and italic act on outline fonts only.
enum : int32_t {
    KV_FONT_STYLE_BOLD = 2,
    KV_FONT_STYLE_ITALIC = 4,
    KV_FONT_STYLE_ANTIALIAS = 16,
};

// os_font_query codes.
enum : int32_t {
    KV_FONT_QUERY_BOLD = 2,
    KV_FONT_QUERY_ITALIC = 4,
    KV_FONT_QUERY_UNDERLINE = 8,
};

// The glyph engine of an outline font: the engine's interface, its
// library, and the instance the engine made.
struct kvGlyphEngineHandle {
    const hostFontEngine* iface;
    hostLibrary* base;
    hostGlyphEngine* engine;
};

struct kvOutlineFont {
    hostTag* tags;      // the tag file's list, offsets made addresses
    uint8_t* tag_file;  // the tag file's bytes (the offsets point into it)
    int32_t x_resolution;
    int32_t y_resolution;
    int32_t point_height;
    int32_t space_width; // 1/635000 of a point per dpi (the tag file's unit)
    char* otag_path;     // the tag file's path, NULL for a fontconfig face
    kvGlyphEngineHandle handle;
    int32_t engine_open;
};

struct kvFont {
    char name[1024];
    int32_t size;
    int32_t height;
    int32_t baseline;
    int32_t unscaled_height;
    int32_t unscaled_baseline;
    int32_t kind;
    int32_t scalable;
    int32_t can_antialias;
    double x_factor;
    double y_factor;
    hostTextFont* text_font;     // kinds 0 and 3
    kvOutlineFont* outline_font; // kind 2
    kvBitmap* bitmap;            // kind 3: the glyphs side by side in colour
    kvMask* mask;                // kind 3: their visible pixels
};

// The box of a text. Measuring fills the first six fields: advance width,
// height, and the box of the inked pixels relative to the start point (y
// relative to the baseline for outline fonts). The text layout adds the
// rest: the advance it lays out with and how far edges and shadows reach
// beyond the glyphs.
struct kvTextExtent {
    int32_t width;
    int32_t height;
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
    int32_t layout_advance;
    int32_t top_expansion; // zero or negative
    int32_t bottom_expansion;
    int32_t left_expansion; // zero or negative
    int32_t right_expansion;
};

extern kvFont* g_default_font;

// Opens the font support and makes the default font (topaz 8); 0, 1025
// ("diskfont.library" in the error text), 1000 or 1254. The out font, when
// given, receives the default font.
int32_t os_font_init(kvFont** out_font = nullptr);
void os_font_shutdown();
// 0 with the font in *out, 1000, or 1064 with the whole message ("Cannot
// open font NAME with size SIZE!") in g_error_text_arg.
int32_t os_font_open(const char* name, int32_t size, kvFont** out);
// Frees a font; the default font stays.
void os_font_close(kvFont* font);
// Draws length bytes of text with the top-left corner of the line at
// (x, y): into a kvMask (pen 1), with KV_FONT_STYLE_ANTIALIAS as coverage
// into a kvAlphaPlane, and for a colour font into a kvBitmap and its mask.
// Nothing is drawn outside clip_width x clip_height or the target. NULL
// draws with the default font. Returns 0.
int32_t os_font_render(kvFont* font, void* target, kvMask* target_mask, int32_t x, int32_t y,
                       const char* text, int32_t length, int32_t style, int32_t clip_width,
                       int32_t clip_height);
int32_t os_font_measure(kvFont* font, const char* text, int32_t length, int32_t style,
                        kvTextExtent* extent);
// Rescales an outline font by the factors; nothing for other kinds.
void os_font_set_size(kvFont* font, double x_factor, double y_factor);
// 1 when the font draws the style itself (codes 2 bold and 4 italic:
// outline fonts), else 0.
int32_t os_font_query(const kvFont* font, int32_t code);
// The baseline of an outline font at a pixel size.
int32_t os_font_outline_baseline(kvOutlineFont* outline, int32_t pixel_size);
