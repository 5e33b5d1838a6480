// Text fonts of the host layer: the built-in font, fixed-size faces read by
// FreeType turned into strikes, Text() and TextExtent() over strikes, the
// locale's character map and the family lookup through fontconfig.
#include "platform/host/host_font.h"

#include "platform/host/host_font_builtin.h"
#include "platform/host/host_gfx.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BDF_H

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A strike and the memory behind its pointers.
struct OwnedFont : hostTextFont {
    std::vector<uint32_t> loc;
    std::vector<int16_t> space;
    std::vector<int16_t> kern;
    std::vector<uint8_t> plane_bytes;
    // Marks the one shared font, which host_font_close must leave alone.
    bool builtin = false;
};

// Limits for a strike made from a file: the sum of the glyph widths and the
// height, so that no face makes the host allocate without bound.
constexpr int64_t kMaxStrikeWidth = int64_t(1) << 20;
constexpr int32_t kMaxFontHeight = 4096;
constexpr const char* kColourProperty = "KOVALANTH_COLORS";

std::atomic<int> g_open_fonts{0};
bool g_fontconfig_ready = false;

// FreeType's library for the disk fonts (main process only).
FT_Library freetype() {
    // The library is set up at the first call and kept. A failed setup is kept as well: later
    // calls get the same NULL and do not try again.
    static FT_Library library = [] {
        FT_Library made = nullptr;
        if (FT_Init_FreeType(&made) != 0) return static_cast<FT_Library>(nullptr);
        return made;
    }();
    return library;
}

// Bytes for a row of that many pixels, rounded up to whole 16-bit words: 16 bits give 2 bytes, 17
// bits give 4.
int32_t round_up_even(int64_t bits) {
    return int32_t(((bits + 15) >> 4) * 2);
}

// The leftmost pixel is the top bit of its byte: x = 10 is mask 0x20 of byte 1. The caller must
// keep x inside the row, since nothing is checked here.
void set_bit(uint8_t* row, int32_t x) {
    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

bool bit_at(const uint8_t* row, int32_t x) {
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// The pen of a strike pixel (0 blank).
int32_t strike_pen(const hostTextFont* font, int32_t x, int32_t y) {
    // Plane p gives bit p of the pen, so a pixel set in planes 0 and 2 has pen 5.
    int32_t pen = 0;
    for (int32_t p = 0; p < font->depth; ++p)
        if (bit_at(font->planes[p] + int64_t(y) * font->modulo, x)) pen |= 1 << p;
    return pen;
}

// Codes outside the strike share the one entry after the last code. With a range of 32 to 255,
// code 10 gives entry 224. The char arrays therefore need one entry more than there are codes.
int32_t entry_of(const hostTextFont* font, unsigned char c) {
    if (c >= font->lo_char && c <= font->hi_char) return c - font->lo_char;
    return font->hi_char - font->lo_char + 1;
}

// The public pointers lead into the font's own vectors, so this must run after these have their
// final size; a later resize would leave the pointers dangling. Empty spacing or kerning vectors
// become NULL, which the text functions take as xsize for each advance and no offset.
void point_planes(OwnedFont* font) {
    const int64_t plane = int64_t(font->modulo) * font->ysize;
    for (int32_t p = 0; p < font->depth; ++p)
        font->planes[p] = font->plane_bytes.data() + p * plane;
    font->char_loc = font->loc.data();
    font->char_space = font->space.empty() ? nullptr : font->space.data();
    font->char_kern = font->kern.empty() ? nullptr : font->kern.data();
}

OwnedFont* make_builtin() {
    auto* font = new OwnedFont();
    font->builtin = true;
    font->ysize = kBuiltinRows;
    font->xsize = kBuiltinWidth;
    font->baseline = kBuiltinBaseline;
    font->lo_char = 32;
    font->hi_char = 255;
    font->depth = 1;
    // The codes of the range plus the missing glyph: 255 - 32 + 2 = 225. At 8 pixels each that is
    // 225 bytes a row, which round_up_even makes 226.
    const int32_t entries = font->hi_char - font->lo_char + 2;
    font->modulo = round_up_even(int64_t(entries) * kBuiltinWidth);
    font->plane_bytes.assign(size_t(font->modulo) * kBuiltinRows, 0);
    font->loc.resize(size_t(entries));
    const int32_t missing_entry = entries - 1;
    for (int32_t e = 0; e < entries; ++e) {
        const uint8_t* rows =
            e == missing_entry ? host_font_builtin_missing_glyph() : host_font_builtin_glyph(font->lo_char + e);
        // Codes without a glyph of their own show the missing-glyph box.
        if (!rows) rows = host_font_builtin_missing_glyph();
        // A glyph is exactly one byte wide, so entry e is simply byte e of each row and no bits
        // need shifting. This holds only while kBuiltinWidth is 8.
        for (int32_t r = 0; r < kBuiltinRows; ++r)
            font->plane_bytes[size_t(r) * size_t(font->modulo) + size_t(e)] = rows[r];
        // Entry 1 becomes 0x00080008: offset 8, width 8. The last entry starts at pixel 1792, well
        // within the 16 bits of the offset.
        font->loc[size_t(e)] = uint32_t(e * kBuiltinWidth) << 16 | kBuiltinWidth;
    }
    point_planes(font);
    return font;
}

OwnedFont* builtin_font() {
    // Made once and shared by all who open it, so nobody may change it or free it.
    static OwnedFont* font = make_builtin();
    return font;
}

bool ends_with_font(const char* path) {
    const size_t n = std::strlen(path);
    return n >= 5 && strncasecmp(path + n - 5, ".font", 5) == 0;
}

// One rendered glyph of a face, as pens.
struct FaceGlyph {
    int32_t width = 0;
    int32_t rows = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t advance = 0;
    std::vector<uint8_t> pens; // width x rows
};

// The pen of a pixel of a FreeType bitmap in any of its modes.
uint8_t pixel_pen(const FT_Bitmap& bitmap, int32_t x, int32_t y) {
    const int32_t pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    const uint8_t* row = bitmap.buffer + int64_t(y) * pitch;
    switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_MONO: return bit_at(row, x) ? 1 : 0;
    // Four pixels share a byte, the leftmost in the top bits: x = 5 is in byte 1, shifted down by
    // 4.
    case FT_PIXEL_MODE_GRAY2: return uint8_t((row[x >> 2] >> (6 - 2 * (x & 3))) & 3);
    case FT_PIXEL_MODE_GRAY4: return uint8_t((row[x >> 1] >> (4 - 4 * (x & 1))) & 15);
    case FT_PIXEL_MODE_GRAY: return row[x];
    // A colour bitmap has no pens to take over, so its alpha byte decides: ink from half coverage
    // on.
    case FT_PIXEL_MODE_BGRA: return row[x * 4 + 3] >= 128 ? 1 : 0;
    default: return 0;
    }
}

bool load_face_glyph(FT_Face face, FT_UInt index, FaceGlyph* glyph) {
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // Tested before the pens are allocated, so a face can ask for at most 16384 by 4096 pixels per
    // glyph.
    if (bitmap.width > uint32_t(kMaxFontHeight) * 4 || bitmap.rows > uint32_t(kMaxFontHeight)) return false;
    glyph->width = int32_t(bitmap.width);
    glyph->rows = int32_t(bitmap.rows);
    glyph->left = slot->bitmap_left;
    glyph->top = slot->bitmap_top;
    // FreeType's advance is in 1/64 pixel and is rounded to the nearest pixel: 500 gives 8.
    glyph->advance = int32_t((slot->advance.x + 32) >> 6);
    glyph->pens.assign(size_t(glyph->width) * size_t(glyph->rows), 0);
    // A damaged face can give a glyph its size but no bitmap: it stays blank.
    if (!bitmap.buffer) return true;
    for (int32_t y = 0; y < glyph->rows; ++y)
        for (int32_t x = 0; x < glyph->width; ++x)
            glyph->pens[size_t(y) * size_t(glyph->width) + size_t(x)] = pixel_pen(bitmap, x, y);
    return true;
}

// The colour table of a colour font, or 0 pens when the face has none.
int32_t read_colour_table(FT_Face face, uint16_t table[256], int32_t max_pens) {
    BDF_PropertyRec property;
    if (FT_Get_BDF_Property(face, kColourProperty, &property) != 0 || property.type != BDF_PROPERTY_TYPE_ATOM ||
        !property.u.atom)
        return 0;
    int32_t count = 0;
    const char* at = property.u.atom;
    // The caller passes the number of pens its depth can show, so a longer list is cut there and
    // the table is never overrun.
    while (count < max_pens) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(at, &end, 0);
        // Nothing was read: the text has ended or goes on with something that is no number.
        // Without this test the loop would stay at the same place and fill the table with zeros.
        if (end == at) break;
        table[count++] = uint16_t(value & 0xFFF);
        at = end;
    }
    return count;
}

int32_t depth_of(FT_Face face, FT_UInt index) {
    // Loaded without the mono target of load_face_glyph, because here the pixel mode itself is the
    // answer. A glyph that does not load counts as one plane.
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) return 1;
    switch (face->glyph->bitmap.pixel_mode) {
    case FT_PIXEL_MODE_GRAY2: return 2;
    case FT_PIXEL_MODE_GRAY4: return 4;
    case FT_PIXEL_MODE_GRAY: return 8;
    default: return 1;
    }
}

// A strike from a fixed-size face; NULL when it has no glyphs or is too large.
OwnedFont* strike_from_face(FT_Face face, int32_t size) {
    if (face->num_fixed_sizes < 1) return nullptr;
    // The first strike stands in when none has the wanted height, so the font returned can have
    // another ysize than the one asked for.
    int32_t strike = 0;
    for (int32_t i = 0; i < face->num_fixed_sizes; ++i)
        if (face->available_sizes[i].height == size) {
            strike = i;
            break;
        }
    if (FT_Select_Size(face, strike) != 0) return nullptr;
    const int32_t ysize = face->available_sizes[strike].height;
    if (ysize < 1 || ysize > kMaxFontHeight) return nullptr;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);

    uint32_t charset[256];
    host_font_charset(charset);
    FT_UInt index_of[256] = {};
    // The range runs from the first to the last code the face has a glyph for; -1 means none yet.
    // Codes between them may still lack a glyph and keep index 0.
    int32_t lo = -1, hi = -1;
    for (int32_t c = 0; c < 256; ++c) {
        index_of[c] = FT_Get_Char_Index(face, charset[c]);
        if (!index_of[c]) continue;
        if (lo < 0) lo = c;
        hi = c;
    }
    if (lo < 0) return nullptr;

    uint16_t colours[256] = {};
    // The glyph of the lowest code speaks for the whole face.
    int32_t depth = depth_of(face, index_of[lo]);
    const int32_t colour_count = depth > 1 ? read_colour_table(face, colours, 1 << depth) : 0;
    // Pens without colours are of no use as planes, so such a face becomes a plain one-plane font
    // in which each non-zero pen is ink.
    if (colour_count == 0) depth = 1;

    const int32_t ascent = int32_t(face->size->metrics.ascender >> 6);
    // One entry per code and one for the missing glyph: codes 32 to 126 give 96 entries.
    const int32_t entries = hi - lo + 2;
    std::vector<FaceGlyph> glyphs(static_cast<size_t>(entries));
    std::vector<bool> loaded(size_t(entries), false);
    int64_t strike_width = 0;
    for (int32_t e = 0; e < entries; ++e) {
        // Glyph 0 of a face is its missing glyph, so index 0 is loaded for the last entry only;
        // for a code it means that there is no glyph.
        const FT_UInt index = e == entries - 1 ? 0 : index_of[lo + e];
        if ((index || e == entries - 1) && load_face_glyph(face, index, &glyphs[size_t(e)])) {
            loaded[size_t(e)] = true;
            strike_width += glyphs[size_t(e)].width;
        }
    }
    if (strike_width > kMaxStrikeWidth) return nullptr;

    auto* font = new OwnedFont();
    font->ysize = ysize;
    // The ascent counts the rows above the baseline, so an ascent of 9 puts the baseline at row 8.
    // The clamp keeps it inside the strike when a face gives odd metrics.
    font->baseline = std::clamp(ascent - 1, 0, ysize - 1);
    font->xsize = face->available_sizes[strike].width;
    font->lo_char = lo;
    font->hi_char = hi;
    font->depth = depth;
    font->colour_count = colour_count;
    std::copy(colours, colours + 256, font->colour_table);
    if (colour_count) font->style = HOST_FONT_STYLE_COLOUR;
    // A strike of blank glyphs alone has width 0; counting it as 1 keeps the planes from being
    // empty.
    font->modulo = round_up_even(std::max<int64_t>(strike_width, 1));
    font->plane_bytes.assign(size_t(font->modulo) * size_t(ysize) * size_t(depth), 0);
    font->loc.assign(size_t(entries), 0);
    font->space.assign(size_t(entries), 0);
    font->kern.assign(size_t(entries), 0);
    // All vectors have their final size now. The loops below write through the plane pointers and
    // fill the other arrays in place.
    point_planes(font);

    const int32_t missing = entries - 1;
    const FaceGlyph& missing_glyph = glyphs[size_t(missing)];
    // A face without a nominal width takes the advance of its missing glyph, or half the height
    // when that glyph did not load.
    if (font->xsize <= 0) font->xsize = loaded[size_t(missing)] ? missing_glyph.advance : ysize / 2;
    int32_t offset = 0;
    for (int32_t e = 0; e < entries; ++e) {
        if (!loaded[size_t(e)]) continue;
        const FaceGlyph& g = glyphs[size_t(e)];
        for (int32_t y = 0; y < g.rows; ++y) {
            // Lines the glyphs up on one baseline: with an ascent of 9, a glyph whose top is 7
            // above the baseline starts at row 2. Rows that fall outside the strike are dropped.
            const int32_t row = ascent - g.top + y;
            if (row < 0 || row >= ysize) continue;
            for (int32_t x = 0; x < g.width; ++x) {
                const int32_t pen = g.pens[size_t(y) * size_t(g.width) + size_t(x)];
                for (int32_t p = 0; p < depth; ++p)
                    if (depth == 1 ? pen != 0 : (pen >> p & 1) != 0)
                        set_bit(font->planes[p] + int64_t(row) * font->modulo, offset + x);
            }
        }
        font->loc[size_t(e)] = uint32_t(offset) << 16 | uint32_t(g.width);
        font->kern[size_t(e)] = int16_t(g.left);
        // The text functions add the kerning before a glyph and the spacing after it, so the two
        // must add up to the advance: left 1 and advance 8 give kerning 1 and spacing 7.
        font->space[size_t(e)] = int16_t(g.advance - g.left);
        offset += g.width;
    }
    // Its location stays 0, so it draws nothing but still moves the pen by the nominal width.
    if (!loaded[size_t(missing)]) font->space[size_t(missing)] = int16_t(font->xsize);
    // Codes of the range that the face has no glyph for show its missing glyph.
    for (int32_t e = 0; e < missing; ++e)
        if (!loaded[size_t(e)]) {
            font->loc[size_t(e)] = font->loc[size_t(missing)];
            font->kern[size_t(e)] = font->kern[size_t(missing)];
            font->space[size_t(e)] = font->space[size_t(missing)];
        }
    return font;
}

OwnedFont* open_face_strike(const char* path, int32_t face_index, int32_t size) {
    FT_Library library = freetype();
    if (!library) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path, face_index, &face) != 0) return nullptr;
    OwnedFont* font = strike_from_face(face, size);
    // The strike holds copies of all it needs, so the face can go at once, whether or not a strike
    // was made.
    FT_Done_Face(face);
    return font;
}

// fontconfig compares family names without regard to case and blanks.
std::string folded_family(const char* name) {
    std::string out;
    for (const char* at = name; *at; ++at)
        if (*at != ' ') out += char(std::tolower(static_cast<unsigned char>(*at)));
    return out;
}

} // namespace

hostTextFont* host_font_open_rom(const char* name, int32_t) {
    if (!name || strcasecmp(name, "topaz.font") != 0) return nullptr;
    return builtin_font();
}

hostTextFont* host_font_open_disk(const char* host_path, int32_t face_index, int32_t size) {
    if (!host_path || size < 1 || size > kMaxFontHeight) return nullptr;
    OwnedFont* font = open_face_strike(host_path, face_index, size);
    // Also reached when the file opened as a face but gave no strike. The file in the drawer is
    // opened with face 0, since face_index belongs to the first file.
    if (!font && ends_with_font(host_path)) {
        // The drawer of a font of several sizes: "name/size" beside "name.font".
        std::string drawer(host_path, std::strlen(host_path) - 5);
        drawer += "/" + std::to_string(size);
        font = open_face_strike(drawer.c_str(), 0, size);
    }
    if (font) g_open_fonts.fetch_add(1);
    return font;
}

void host_font_close(hostTextFont* font) {
    // The font must come from one of the open calls. It is deleted as an OwnedFont because
    // hostTextFont has no virtual destructor and the vectors would not be freed through it.
    auto* owned = static_cast<OwnedFont*>(font);
    if (!owned || owned->builtin) return;
    g_open_fonts.fetch_sub(1);
    delete owned;
}

void host_font_text(const hostTextFont* font, hostBitmap* target, int32_t x, int32_t y,
                    const char* text, int32_t length) {
    // Only the first plane of the target is drawn to.
    if (!font || !target || !target->planes[0]) return;
    const int32_t target_width = target->bytes_per_row * 8;
    const int32_t top = y - font->baseline;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t e = entry_of(font, static_cast<unsigned char>(text[i]));
        // The offset moves the pen itself and not just this glyph; the spacing added at the end of
        // the loop is measured from the moved pen.
        if (font->char_kern) x += font->char_kern[e];
        const int32_t offset = int32_t(font->char_loc[e] >> 16);
        const int32_t width = int32_t(font->char_loc[e] & 0xFFFF);
        for (int32_t r = 0; r < font->ysize; ++r) {
            const int32_t dy = top + r;
            if (dy < 0 || dy >= target->height) continue;
            uint8_t* row = target->planes[0] + int64_t(dy) * target->bytes_per_row;
            for (int32_t c = 0; c < width; ++c) {
                const int32_t dx = x + c;
                // A row can hold more pixels than the bitmap is wide because of padding, so both
                // limits are tested. Each pixel is clipped by itself, and a glyph half outside
                // still shows its other half.
                if (dx < 0 || dx >= target_width || dx >= target->width) continue;
                if (strike_pen(font, offset + c, r)) set_bit(row, dx);
            }
        }
        x += font->char_space ? font->char_space[e] : font->xsize;
    }
}

void host_font_text_extent(const hostTextFont* font, const char* text, int32_t length,
                           hostTextExtent* extent) {
    *extent = {};
    if (!font) return;
    int32_t x = 0, min_x = 0, max_x = 0;
    bool inked = false;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t e = entry_of(font, static_cast<unsigned char>(text[i]));
        if (font->char_kern) x += font->char_kern[e];
        const int32_t width = int32_t(font->char_loc[e] & 0xFFFF);
        // A glyph without width, such as a blank, moves the pen but does not widen the box.
        if (width > 0) {
            min_x = std::min(min_x, x);
            // The first glyph with a width sets the right edge instead of being compared with 0,
            // so a text wholly left of the start keeps its negative edge: x = -5 with width 3 ends
            // at -3.
            max_x = inked ? std::max(max_x, x + width) : x + width;
            inked = true;
        }
        x += font->char_space ? font->char_space[e] : font->xsize;
    }
    extent->width = x;
    extent->height = font->ysize;
    extent->min_x = min_x;
    extent->min_y = -font->baseline;
    // The edges are inclusive, so a glyph of width 8 at x = 0 ends at 7. In the same way, height 8
    // with baseline 6 gives rows -6 to 1.
    extent->max_x = inked ? max_x - 1 : 0;
    extent->max_y = font->ysize - font->baseline - 1;
}

void host_font_charset(uint32_t map[256]) {
    // The player's text is Latin-1, whose codes are Unicode's first 256.
    for (uint32_t c = 0; c < 256; ++c)
        map[c] = c;
}

bool host_font_find_family(const char* family, int32_t size, hostFontMatch* match) {
    if (!family || !*family) return false;
    // Set up at the first lookup, and again after host_font_shutdown. A failure is not remembered,
    // so the next lookup tries again.
    if (!g_fontconfig_ready) g_fontconfig_ready = FcInit() != FcFalse;
    if (!g_fontconfig_ready) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    if (size > 0) FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(size));
    // FcFontMatch expects a pattern that has been through both substitutions.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found) return false;
    bool same = false;
    const std::string wanted = folded_family(family);
    FcChar8* name = nullptr;
    // A font can carry several family names, and one that equals the wanted name is enough.
    for (int i = 0; !same && FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        same = folded_family(reinterpret_cast<const char*>(name)) == wanted;
    FcChar8* file = nullptr;
    if (same && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
        // These values stay when the font does not state the property: face 0, not scalable.
        int index = 0;
        FcBool scalable = FcFalse;
        FcPatternGetInteger(found, FC_INDEX, 0, &index);
        FcPatternGetBool(found, FC_SCALABLE, 0, &scalable);
        // The string belongs to the pattern, so it is copied into the match before the pattern is
        // destroyed.
        match->file = reinterpret_cast<const char*>(file);
        match->index = index;
        match->scalable = scalable != FcFalse;
    } else {
        same = false;
    }
    FcPatternDestroy(found);
    return same;
}

void host_font_shutdown() {
    if (g_fontconfig_ready) FcFini();
    g_fontconfig_ready = false;
}

int host_font_open_count() {
    return g_open_fonts.load();
}
