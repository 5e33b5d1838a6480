// Glyph engines of the host layer: the outline font engines that a font's
// tag file names, spoken to with tag lists as the disk-font library speaks
// to them. An engine is found only in the fixed table of this layer (its
// library name, e.g. "freetype.library"); a name read from a file is never
// loaded as code. FreeType is the one engine.
//
// The protocol: set_info takes settings (the font's tag list and tag file,
// resolution, point height, shear, embolden, the glyph codes), obtain_info
// answers a glyph map or a kerning value into the place a tag's data points
// at, release_info gives a glyph map back. Each answers 0, or an error
// number of the engine's own.
#pragma once

#include <cstdint>

// One tag of a tag list; a list ends with tag 0. Data is wide enough for
// an address.
struct hostTag {
    uint32_t tag;
    uintptr_t data;
};

// The tags of the protocol (values 16.16 fixed point where marked).
enum : uint32_t {
    HOST_GLYPH_RESOLUTION = 0x80000001,  // x dpi << 16 | y dpi
    HOST_GLYPH_POINT_HEIGHT = 0x80000008, // 16.16 points
    HOST_GLYPH_SHEAR_SIN = 0x8000000A,   // 16.16
    HOST_GLYPH_SHEAR_COS = 0x8000000B,   // 16.16
    HOST_GLYPH_EMBOLDEN_X = 0x8000000E,  // 16.16 fraction of the em
    HOST_GLYPH_EMBOLDEN_Y = 0x8000000F,
    HOST_GLYPH_CODE = 0x80000011,  // Unicode code of the glyph
    HOST_GLYPH_CODE2 = 0x80000012, // the glyph after it (kerning)
    HOST_GLYPH_OTAG_PATH = 0x80008014, // host path of the tag file, or 0
    HOST_GLYPH_OTAG_LIST = 0x80008015, // the tag file's tag list
    HOST_GLYPH_MAP_8BIT = 0x8000801A,     // data: hostGlyphMap**
    HOST_GLYPH_MAP_1BIT = 0x80008020,     // data: hostGlyphMap**
    HOST_GLYPH_KERN_PAIR = 0x80008022,    // data: int32_t*, 16.16 of the em
    HOST_GLYPH_MAP_8BIT_ALT = 0x80008050, // the same as HOST_GLYPH_MAP_8BIT
};

// Tags of a font's tag list that the FreeType engine reads: the face's file
// (an offset tag: a string; relative names are taken from the tag file's
// drawer) and the face's number within the file.
enum : uint32_t {
    HOST_OTAG_FACE_FILE = 0x80009101,
    HOST_OTAG_FACE_INDEX = 0x80001102,
};

// The image of one glyph. The inked box starts at the map's corner (black
// left and black top 0). The origin (x0, y0) is the pen position: the
// column of the pen and the baseline row, which holds the bottom row of a
// capital. The advance is a 16.16 fraction of the em.
struct hostGlyphMap {
    uint16_t bytes_per_row;
    uint16_t rows;
    uint16_t black_left;
    uint16_t black_top;
    uint16_t black_width;
    uint16_t black_height;
    int32_t x_origin; // 16.16
    int32_t y_origin; // 16.16
    int16_t x0;
    int16_t y0;
    int16_t x1;
    int16_t y1;
    int32_t width; // advance, 16.16 fraction of the em
    uint8_t* bitmap;
};

struct hostGlyphEngine;

struct hostFontEngine {
    const char* library; // "freetype.library"
    hostGlyphEngine* (*open)();
    void (*close)(hostGlyphEngine* engine);
    int32_t (*set_info)(hostGlyphEngine* engine, const hostTag* tags);
    int32_t (*obtain_info)(hostGlyphEngine* engine, const hostTag* tags);
    int32_t (*release_info)(hostGlyphEngine* engine, const hostTag* tags);
};

// The engine of a library name in the fixed table, or NULL.
const hostFontEngine* host_font_engine(const char* library_name);

// Glyph images the FreeType engine rendered since the process started
// (tests: a glyph shown again comes from the engine's cache).
int64_t host_font_engine_renders();
