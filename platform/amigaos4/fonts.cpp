// Fonts: opening by name and size through the candidate files, the system's
// fonts and fontconfig; bitmap, colour and outline fonts; rendering,
// measuring and rescaling.
//
// Outline fonts speak the glyph-engine protocol (host_font_engine.h): the
// font's tag list, resolution and point height once, then per text the
// shear and embolden of its style and per glyph the code pair, the kerning
// and the glyph map. Pen positions are whole pixels: each glyph advances
// by trunc(em x (advance - kerning)), the advance and kerning being 16.16
// fractions of the em.
#include "platform/amigaos4/os_font.h"

#include "pixel/alpha_mask.h"
#include "pixel/colour_ops.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/path_translation.h"
#include "platform/host/host_font.h"
#include "platform/host/host_font_engine.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_lib.h"
#include "runtime/error_raise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Builds a font record from the first source that answers, and the record's kind then decides how
// text is drawn and measured. Bitmap fonts go to the host whole, colour fonts are copied from a
// glyph sheet made at opening, and outline fonts go glyph by glyph through an engine. The engine
// remembers its style, size and code pair, so each text sets its style first and each glyph its
// pair before kerning or a map is fetched. os_font_init must run first: it loads the character
// table and this default font, which stands in when a caller passes null. One measurement cache
// serves all outline fonts.
kvFont* g_default_font = nullptr;

namespace {

hostLibrary* g_diskfont_base = nullptr;
// Filled by os_font_init from the host's character set; glyph_code reads it for each byte of
// outline text, so outline text needs that call first.
uint32_t g_charset_table[256];

// The measurement of the last outline text, continued when the next text
// begins with it. Keyed by font and style as well, so that another font or
// style never reuses it.
constexpr int32_t kMeasureCacheBytes = 1024;
struct MeasureCache {
    char text[kMeasureCacheBytes];
    int32_t length = 0; // 0: empty
    const kvFont* font = nullptr;
    int32_t style = 0;
    kvTextExtent extent{};
    // The last glyph of the text, whose kerning pairs with the byte after
    // the text: its advance and the kerning it was measured with.
    bool last_glyph = false;
    int32_t last_advance = 0;
    int32_t last_kerning = 0;
};
// Setting the length to 0 is enough to empty the cache, because os_font_measure tests the length
// before it looks at the other fields.
MeasureCache g_measure;

constexpr const char* kDiskfontName = "diskfont.library";
constexpr const char* kDefaultFontName = "topaz.font";
constexpr int32_t kDefaultFontSize = 8;
constexpr int32_t kMessageCannotOpenFont = 116;
constexpr const char* kCannotOpenFontText = "Cannot open font %s with size %ld!";
constexpr uint16_t kOutlineFontId = 0x0F03;

// The tag file.
constexpr uint32_t kOtagFileSize = 0x80001001;
constexpr uint32_t kOtagEngine = 0x80009002;
constexpr uint32_t kOtagSpaceWidth = 0x80002012;
constexpr uint32_t kOtagYSizeFactor = 0x80001011;
// This bit in a tag marks its value as an offset into the tag file. The engine tag 0x80009002 has
// it and leads to a string; the space width tag 0x80002012 lacks it and holds a plain number.
constexpr uint32_t kOtagIndirect = 0x8000;
// The high half is a numerator and the low half a denominator. Equal halves give a factor of one,
// so the point height is then the pixel size.
constexpr uint32_t kYFactorOne = 0x08150815;
constexpr int64_t kMaxOtagBytes = int64_t(1) << 20;

// Styles of the engine: italic is a 15 degree shear, bold an embolden.
constexpr int32_t kItalicSin = 0x424E;
// Both are 16.16 fractions: 0x424E / 65536 is about 0.259 and 0xF747 / 65536 about 0.966, the sine
// and cosine of 15 degrees.
constexpr int32_t kItalicCos = 0xF747;
constexpr int32_t kBoldX = 0xE75;
constexpr int32_t kBoldY = 0x99E;

// The space width's unit: space pixels = width x point height x dpi / this.
constexpr int64_t kSpaceUnit = 635000;
// Point heights and pixel sizes fit the protocol's 16.16 values.
constexpr int64_t kMaxPointHeight = 0x7FFF;
// Marks the background of a colour font's glyph sheet. Palette colours have two equal hex digits
// in each channel, which E6 and D2 are not, so no glyph colour can equal the key.
constexpr uint32_t kColourKey = 0xEEE6D2;
constexpr int32_t kResolution = 72;
// The smallest x and y of a text with no glyph measured yet.
constexpr int32_t kNoInk = 10000;

const char* default_name(const char* name) {
    return name ? name : "";
}

// Ignores case, so "Foo.FONT" also counts as complete and gets no second suffix.
bool ends_with_font(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 5 && strncasecmp(name + n - 5, ".font", 5) == 0;
}

// The cache knows a font by its address, and a later font may be allocated at the address of a
// freed one. The entry therefore has to go before its font does. Null empties the cache whatever
// font it holds.
void drop_measure_cache(const kvFont* font) {
    if (!font || g_measure.font == font) g_measure.length = 0;
}

// Glyph codes: the locale's character map; the MorphOS program has none
// and takes the bytes as they are.
uint32_t glyph_code(unsigned char c) {
#if KV_MORPHOS
    return c;
#else
    return g_charset_table[c];
#endif
}
// Stands for a blank as the first code of a pair while rendering. No glyph map is fetched for it,
// as a blank only moves the pen.
uint32_t space_code() {
#if KV_MORPHOS
    return 0x25A1;
#else
    return g_charset_table[0xA1];
#endif
}
constexpr uint32_t gray_map_tag() {
#if KV_MORPHOS
    return HOST_GLYPH_MAP_8BIT_ALT;
#else
    return HOST_GLYPH_MAP_8BIT;
#endif
}

// The engine calls. The AmigaOS program reaches the engine through the
// disk-font library, the MorphOS program through the engine library's own
// functions; here both land in the engine's record.
int32_t engine_set(kvOutlineFont* o, const hostTag* tags) {
    return o->handle.iface->set_info(o->handle.engine, tags);
}
int32_t engine_obtain(kvOutlineFont* o, const hostTag* tags) {
    return o->handle.iface->obtain_info(o->handle.engine, tags);
}
void engine_release(kvOutlineFont* o, const hostTag* tags) {
    o->handle.iface->release_info(o->handle.engine, tags);
}

// Selects the glyph for the next map and, with the second code, the pair for the next kerning
// value. The engine keeps the pair until it is set again, so this call comes before obtain_kerning
// and obtain_map.
int32_t set_pair(kvOutlineFont* o, uint32_t first, uint32_t second) {
    const hostTag tags[] = {{HOST_GLYPH_CODE, first}, {HOST_GLYPH_CODE2, second}, {0, 0}};
    return engine_set(o, tags);
}

// Packs both resolutions into one value and the point height into the upper half of another: 72 by
// 72 gives 0x00480048 and a height of 12 gives 0x000C0000.
int32_t set_size(kvOutlineFont* o) {
    const hostTag tags[] = {{HOST_GLYPH_RESOLUTION, uint32_t(o->x_resolution) << 16 | uint32_t(o->y_resolution)},
                            {HOST_GLYPH_POINT_HEIGHT, uint32_t(o->point_height) << 16},
                            {0, 0}};
    return engine_set(o, tags);
}

// Sends all four values each time, with zeros and a cosine of 1.0 for the plain style. A style
// left out here would carry over from the text drawn before.
void set_style(kvOutlineFont* o, int32_t style) {
    const bool italic = style & KV_FONT_STYLE_ITALIC, bold = style & KV_FONT_STYLE_BOLD;
    const hostTag tags[] = {{HOST_GLYPH_SHEAR_SIN, uint32_t(italic ? kItalicSin : 0)},
                            {HOST_GLYPH_SHEAR_COS, uint32_t(italic ? kItalicCos : 0x10000)},
                            {HOST_GLYPH_EMBOLDEN_X, uint32_t(bold ? kBoldX : 0)},
                            {HOST_GLYPH_EMBOLDEN_Y, uint32_t(bold ? kBoldY : 0)},
                            {0, 0}};
    engine_set(o, tags);
}

// The engine writes the map's address through the pointer in the tag. Each result of 0 must be
// matched by one release_map with the same gray value, since that value picks the tag in both
// calls.
int32_t obtain_map(kvOutlineFont* o, bool gray, hostGlyphMap** map) {
    const hostTag tags[] = {{gray ? gray_map_tag() : HOST_GLYPH_MAP_1BIT, reinterpret_cast<uintptr_t>(map)},
                            {0, 0}};
    return engine_obtain(o, tags);
}

void release_map(kvOutlineFont* o, bool gray, hostGlyphMap* map) {
    const hostTag tags[] = {{gray ? gray_map_tag() : HOST_GLYPH_MAP_1BIT, reinterpret_cast<uintptr_t>(map)},
                            {0, 0}};
    engine_release(o, tags);
}

// A font or pair without kerning information counts as kerning 0, so the glyph keeps its full
// advance.
int32_t obtain_kerning(kvOutlineFont* o) {
    int32_t kerning = 0;
    const hostTag tags[] = {{HOST_GLYPH_KERN_PAIR, reinterpret_cast<uintptr_t>(&kerning)}, {0, 0}};
    return engine_obtain(o, tags) == 0 ? kerning : 0;
}

// The em's width in pixels, taken from the horizontal resolution alone: a point height of 20 gives
// 20 at 72 dpi and 40 at 144. Rescaling a font changes its text widths through this value.
int32_t em_pixels(const kvOutlineFont* o) {
    return int32_t(int64_t(o->point_height) * o->x_resolution / kResolution);
}

// For a space width of 2540 at point height 20 and 72 dpi, 3657600 / 635000 is 5.76 and the pen
// moves 5 pixels.
int32_t space_advance(const kvOutlineFont* o) {
    return int32_t(int64_t(o->space_width) * o->point_height * o->x_resolution / kSpaceUnit);
}

// Positive kerning pulls the next glyph closer. With an em of 20 and an advance of 0x8000, kerning
// 0 gives 10 pixels and kerning 0x1000 gives 8.75, cut to 8. Rendering and measuring both use this
// function, so their widths agree.
int32_t glyph_advance(int32_t em, int32_t advance, int32_t kerning) {
    return int32_t(int64_t(em) * (int64_t(advance) - kerning) / 65536);
}

// Also takes apart a font whose opening stopped halfway. The order matters: the engine was given
// the tag list, so it is closed before that memory is freed and before its library is closed.
void free_outline(kvOutlineFont* o) {
    if (!o) return;
    if (o->engine_open) o->handle.iface->close(o->handle.engine);
    host_lib_close(o->handle.base);
    os_free(o->tags);
    os_free(o->tag_file);
    os_free(o->otag_path);
    os_free(o);
}

// Leaves the default font alone, because callers may hold it through os_font_init;
// os_font_shutdown frees it. The same path serves all kinds and fonts that failed while opening.
void free_font(kvFont* font) {
    if (!font || font == g_default_font) return;
    drop_measure_cache(font);
    free_outline(font->outline_font);
    os_mask_free(font->mask);
    os_bitmap_free(font->bitmap);
    host_font_close(font->text_font);
    os_free(font);
}

// The one failure text of every opening step.
int32_t open_failed(kvFont* font, const char* name, int32_t size) {
    // The name is the caller's string and not the record's copy, so it can still be read after the
    // record is gone.
    free_font(font);
    const char* format = os_catalog_msg(kMessageCannotOpenFont);
    std::snprintf(g_error_text_arg, sizeof g_error_text_arg, format ? format : kCannotOpenFontText, name,
                  long(size));
    return KV_ERR_OPEN_FONT;
}

// Reads the tag file whole; its first tag must give its length. Offset
// tags become addresses into the copy; an offset outside the file makes
// the file damaged. 0, 1000, or 1064 for a missing or damaged file.
int32_t load_tag_file(kvOutlineFont* o, const char* otag_path) {
    kvFileHandle* file = os_file_open(otag_path, KV_FILE_MODE_READ);
    if (!file) return KV_ERR_OPEN_FONT;
    // The second seek returns the position the first one reached, which is the file's size, and
    // leaves the file at its start for the read.
    os_file_seek(file, 0, KV_SEEK_END);
    const int64_t size = os_file_seek(file, 0, KV_SEEK_START);
    // Below 8 bytes there is no room for even the first pair of tag and value.
    if (size < 8 || size > kMaxOtagBytes) {
        os_file_close(file);
        return KV_ERR_OPEN_FONT;
    }
    // One byte more, always 0: a string at any offset ends inside the copy.
    o->tag_file = static_cast<uint8_t*>(os_alloc(size + 1, 1));
    if (!o->tag_file) {
        os_file_close(file);
        return KV_ERR_OUT_OF_MEMORY;
    }
    const int64_t got = os_file_read(file, o->tag_file, size);
    os_file_close(file);
    // Every failure from here on leaves the memory with the outline record, and the caller's
    // free_font releases it.
    if (got != size) return KV_ERR_OPEN_FONT;
    if (os_load_be32(o->tag_file) != kOtagFileSize || int64_t(os_load_be32(o->tag_file + 4)) != size)
        return KV_ERR_OPEN_FONT;
    // A size of 50 holds 6 whole pairs, and the odd bytes are ignored. The list gets one cleared
    // pair more, so it ends with a zero tag even when the file has none.
    const int64_t pairs = size / 8;
    o->tags = static_cast<hostTag*>(os_alloc((pairs + 1) * int64_t(sizeof(hostTag)), 1));
    if (!o->tags) return KV_ERR_OUT_OF_MEMORY;
    for (int64_t i = 0; i < pairs; ++i) {
        const uint32_t tag = os_load_be32(o->tag_file + i * 8);
        const uint32_t value = os_load_be32(o->tag_file + i * 8 + 4);
        if (tag == 0) break;
        uintptr_t data = value;
        if (i > 0 && (tag & kOtagIndirect)) {
            // An offset of size - 1 is the last one allowed; a string there ends at the extra zero
            // byte at the latest.
            if (value >= uint64_t(size)) return KV_ERR_OPEN_FONT;
            data = reinterpret_cast<uintptr_t>(o->tag_file + value);
        }
        o->tags[i] = {tag, data};
    }
    return 0;
}

// Leaves the value untouched when the tag is missing, so a caller can set its default beforehand.
// The first of several equal tags wins.
bool find_tag(const hostTag* tags, uint32_t tag, uintptr_t* value) {
    for (const hostTag* t = tags; t && t->tag; ++t)
        if (t->tag == tag) {
            *value = t->data;
            return true;
        }
    return false;
}

// Opens the engine library through the fixed engine table and the engine
// itself, then hands it the font's tag list and tag file.
int32_t open_engine(kvOutlineFont* o, const char* engine_name, const char* otag_host_path) {
    char library[256];
    const int n = std::snprintf(library, sizeof library, "%s.library", engine_name);
    // A name cut short would ask for a different library, so one that does not fit the buffer
    // fails here.
    if (n < 0 || size_t(n) >= sizeof library) return KV_ERR_OPEN_FONT;
    o->handle.base = host_lib_open(library, 0);
    o->handle.iface = host_font_engine(library);
    if (!o->handle.base || !o->handle.iface) return KV_ERR_OPEN_FONT;
    o->handle.engine = o->handle.iface->open();
    if (!o->handle.engine) return KV_ERR_OPEN_FONT;
    // Set only once the engine exists; free_outline uses it to decide whether there is an engine
    // to close. The library is already stored by then, so failures above this line are cleaned up
    // too.
    o->engine_open = 1;
    // The engine receives addresses, not a copy made here, so the tag list stays with the outline
    // record until the engine is closed.
    const hostTag tags[] = {{HOST_GLYPH_OTAG_LIST, reinterpret_cast<uintptr_t>(o->tags)},
                            {HOST_GLYPH_OTAG_PATH, reinterpret_cast<uintptr_t>(otag_host_path)},
                            {0, 0}};
    return engine_set(o, tags) == 0 ? 0 : KV_ERR_OPEN_FONT;
}

// The steps after the engine is open: size, baseline, anti-aliasing.
int32_t finish_outline(kvFont* font, kvOutlineFont* o, int32_t size, uint32_t y_factor) {
    o->x_resolution = o->y_resolution = kResolution;
    // Size 20 with a factor of 0x00030004 gives 20 x 3 / 4 = 15, while equal halves leave 20. The
    // low half must not be 0, which open_outline_file sees to before it passes a factor on.
    const uint64_t point_height = uint64_t(uint32_t(size)) * (y_factor >> 16) / (y_factor & 0xFFFF);
    if (point_height < 1 || point_height > uint64_t(kMaxPointHeight)) return KV_ERR_OPEN_FONT;
    o->point_height = int32_t(point_height);
    // The size has to be set before any glyph is fetched below, because the space width, the
    // baseline and the anti-aliasing test all ask the engine for maps.
    if (set_size(o) != 0) return KV_ERR_OPEN_FONT;
    if (o->space_width == 0) {
        // A font without a space width takes its space glyph's advance, so
        // that blanks do not vanish.
        set_pair(o, ' ', ' ');
        set_style(o, 0);
        hostGlyphMap* map = nullptr;
        if (obtain_map(o, false, &map) == 0) {
            // Turns the glyph's 16.16 advance into the unit that space_advance works in: an
            // advance of half an em, 0x8000, becomes 635000 / 2 / 72, cut to 4409.
            o->space_width = int32_t(int64_t(map->width) * kSpaceUnit / (int64_t(kResolution) * 65536));
            release_map(o, false, map);
        }
    }
    font->kind = KV_FONT_OUTLINE;
    font->outline_font = o;
    font->height = font->unscaled_height = size;
    font->baseline = font->unscaled_baseline = os_font_outline_baseline(o, size);
    // Fetches one gray map as a test: the font counts as able to anti-alias only if the engine
    // delivers it. The map itself is released unused.
    set_pair(o, 'A', 'B');
    hostGlyphMap* map = nullptr;
    if (obtain_map(o, true, &map) == 0) {
        release_map(o, true, map);
        font->can_antialias = 1;
    }
    font->scalable = 1;
    return 0;
}

// An outline font from its ".font" file: the tag file beside it.
int32_t open_outline_file(kvFont* font, const char* font_path, int32_t size) {
    auto* o = static_cast<kvOutlineFont*>(os_alloc(sizeof(kvOutlineFont), 1));
    if (!o) return KV_ERR_OUT_OF_MEMORY;
    // Attached to the font before anything can fail, so that the error paths of os_font_open reach
    // the half-built record through free_font.
    font->outline_font = o;
    const size_t length = std::strlen(font_path);
    o->otag_path = static_cast<char*>(os_alloc(int64_t(length) + 1, 0));
    if (!o->otag_path) return KV_ERR_OUT_OF_MEMORY;
    std::memcpy(o->otag_path, font_path, length + 1);
    // Overwrites the last four letters, so "Fonts:Foo.font" becomes "Fonts:Foo.otag". This needs a
    // path that ends in ".font" in some case, which find_font_file ensures.
    std::memcpy(o->otag_path + length - 4, "otag", 4);
    if (int32_t code = load_tag_file(o, o->otag_path)) return code;
    uintptr_t engine = 0, space = 0, factor = kYFactorOne;
    // The engine tag carries the offset bit, so load_tag_file has already made its value an
    // address inside the copy. An empty name is refused like a missing one.
    if (!find_tag(o->tags, kOtagEngine, &engine) || !reinterpret_cast<const char*>(engine)[0])
        return KV_ERR_OPEN_FONT;
    if (find_tag(o->tags, kOtagSpaceWidth, &space)) o->space_width = int32_t(space);
    find_tag(o->tags, kOtagYSizeFactor, &factor);
    // A high half of 0 would give a point height of 0, and a low half of 0 would divide by zero;
    // both fall back to a factor of one.
    if (factor < 0x10000 || (factor & 0xFFFF) == 0) factor = kYFactorOne;
    char host_path[1024];
    if (os_path_translate(o->otag_path, host_path, sizeof host_path) != 0) return KV_ERR_OPEN_FONT;
    if (int32_t code = open_engine(o, reinterpret_cast<const char*>(engine), host_path)) return code;
    return finish_outline(font, o, size, uint32_t(factor));
}

// An outline font for a scalable face that fontconfig found: a tag list of
// our own naming the face.
int32_t open_outline_face(kvFont* font, const hostFontMatch& match, int32_t size) {
    auto* o = static_cast<kvOutlineFont*>(os_alloc(sizeof(kvOutlineFont), 1));
    if (!o) return KV_ERR_OUT_OF_MEMORY;
    font->outline_font = o;
    // There is no tag file here, so the field holds the face's path. The first tag points to it,
    // and it lives as long as the record.
    o->tag_file = static_cast<uint8_t*>(os_alloc(int64_t(match.file.size()) + 1, 0));
    // Two tags are filled in, and the third, cleared by the allocation, ends the list.
    o->tags = static_cast<hostTag*>(os_alloc(3 * int64_t(sizeof(hostTag)), 1));
    if (!o->tag_file || !o->tags) return KV_ERR_OUT_OF_MEMORY;
    std::memcpy(o->tag_file, match.file.c_str(), match.file.size() + 1);
    o->tags[0] = {HOST_OTAG_FACE_FILE, reinterpret_cast<uintptr_t>(o->tag_file)};
    o->tags[1] = {HOST_OTAG_FACE_INDEX, uintptr_t(match.index)};
    if (int32_t code = open_engine(o, "freetype", nullptr)) return code;
    return finish_outline(font, o, size, kYFactorOne);
}

// The glyph bitmap of a colour font with its mask, made once at open.
int32_t make_colour_glyphs(kvFont* font, const hostTextFont* tf) {
    uint32_t palette[256] = {};
    // Colour 0 is the background of the sheet and takes the key, from which the mask is made
    // below.
    palette[0] = kColourKey;
    for (int32_t i = 1; i < tf->colour_count && i < 256; ++i) {
        const uint32_t c = tf->colour_table[i];
        // Each 4-bit channel is spread to 8 bits by multiplying by 17: 0xF80 becomes 255, 136 and
        // 0, which is 0xFF8800. Entries past the font's own colours stay 0, which is black.
        palette[i] = ((c >> 8) & 15) * 17 << 16 | ((c >> 4) & 15) * 17 << 8 | (c & 15) * 17;
    }
    hostBitmap planes = {};
    // The sheet is as wide as a row of the font's planes, at 8 pixels a byte, with all glyphs side
    // by side.
    planes.width = tf->modulo * 8;
    planes.height = tf->ysize;
    planes.depth = tf->depth;
    planes.bytes_per_row = tf->modulo;
    for (int32_t p = 0; p < tf->depth && p < 8; ++p)
        planes.planes[p] = tf->planes[p];
    const int32_t width = planes.width, height = planes.height;
    uint8_t* argb = os_bitmap_planar_to_argb(&planes, palette, width, height, 0);
    if (!argb) return KV_ERR_OUT_OF_MEMORY;
    font->bitmap = os_bitmap_alloc(width, height);
    font->mask = font->bitmap ? os_mask_alloc(font->bitmap, width, height, 1) : nullptr;
    if (font->mask) {
        os_bitmap_write_argb(argb, 0, 0, width * 4, font->bitmap, 0, 0, width, height);
        pix_colorkey_mask32(argb, font->mask->planes[0], width, height, font->mask->bytes_per_row, kColourKey,
                            width, 0x00FFFFFF);
    }
    os_free(argb);
    // The mask is allocated only after the bitmap, so this one test covers both. Whatever was made
    // stays in the font for free_font to release.
    return font->mask ? 0 : KV_ERR_OUT_OF_MEMORY;
}

// A bitmap font's record from the system's font: colour fonts become kind
// 3, others must have exactly the height asked for.
int32_t take_text_font(kvFont* font, hostTextFont* tf, int32_t size) {
    if (!tf) return KV_ERR_OPEN_FONT;
    // The font owns the system font from here on, so a refusal below still gets it closed through
    // free_font.
    font->text_font = tf;
    font->height = font->unscaled_height = tf->ysize;
    font->baseline = font->unscaled_baseline = tf->baseline;
    if (tf->style & HOST_FONT_STYLE_COLOUR) {
        font->kind = KV_FONT_COLOUR;
        return make_colour_glyphs(font, tf);
    }
    font->kind = KV_FONT_BITMAP;
    // The system may answer with the nearest height it has; anything but the size asked for is
    // turned down. Colour fonts have returned by now and keep the height they come with.
    return tf->ysize == size ? 0 : KV_ERR_OPEN_FONT;
}

// The first candidate file that opens, and its first word.
bool find_font_file(const char* name, std::string* path, uint16_t* first_word) {
    const char* suffix = ends_with_font(name) ? "" : ".font";
    const std::string file = std::string(name) + suffix;
    std::string candidates[3];
    char dir[1024];
    if (kvLock lock = os_file_lock("PROGDIR:", KV_LOCK_SHARED)) {
        if (os_file_name_from_lock(lock, dir, sizeof dir)) {
            char in_dir[1024];
            // os_path_add extends its buffer in place, so the program's own directory is copied
            // before it is used for the second candidate.
            std::memcpy(in_dir, dir, sizeof dir);
            if (os_path_add(in_dir, file.c_str(), sizeof in_dir)) candidates[0] = in_dir;
            if (os_path_add(dir, "Fonts", sizeof dir) && os_path_add(dir, file.c_str(), sizeof dir))
                candidates[1] = dir;
        }
        os_file_unlock(lock);
    }
    candidates[2] = "Fonts:" + file;
    for (const std::string& candidate : candidates) {
        // An empty candidate is one whose path could not be built.
        if (candidate.empty() || candidate.size() >= 1024) continue;
        kvFileHandle* handle = os_file_open(candidate.c_str(), KV_FILE_MODE_READ);
        if (!handle) continue;
        // Starts as zeros, so a file shorter than two bytes cannot pass for an outline font.
        uint8_t word[2] = {0, 0};
        os_file_read(handle, word, 2);
        os_file_close(handle);
        *path = candidate;
        *first_word = os_load_be16(word);
        return true;
    }
    return false;
}

// The first source that has the name decides. Once a candidate file opens, a failure to use it is
// final, and neither the system's fonts nor fontconfig is asked.
int32_t open_font(kvFont* font, const char* name, int32_t size) {
    std::string path;
    uint16_t first_word = 0;
    if (find_font_file(name, &path, &first_word)) {
        if (first_word == kOutlineFontId) return open_outline_file(font, path.c_str(), size);
        char host_path[1024];
        if (os_path_translate(path.c_str(), host_path, sizeof host_path) != 0) return KV_ERR_OPEN_FONT;
        return take_text_font(font, host_font_open_disk(host_path, 0, size), size);
    }
    const std::string system_name = std::string(name) + (ends_with_font(name) ? "" : ".font");
    if (hostTextFont* rom = host_font_open_rom(system_name.c_str(), size)) return take_text_font(font, rom, size);
    // A family name: fontconfig's answer, when its family is that name.
    std::string family(name);
    if (ends_with_font(name)) family.resize(family.size() - 5);
    hostFontMatch match;
    if (!host_font_find_family(family.c_str(), size, &match)) return KV_ERR_OPEN_FONT;
    if (match.scalable) return open_outline_face(font, match, size);
    return take_text_font(font, host_font_open_disk(match.file.c_str(), match.index, size), size);
}

// One rectangle in two places: its position in the target, its position in the source, and a size
// common to both.
struct Clip {
    int32_t dx, dy, sx, sy, width, height;
};

// Cuts a rectangle placed at (dx, dy) to the area from (0, 0) of the given
// size; false when nothing is left.
bool clip_rect(Clip* c, int32_t area_width, int32_t area_height) {
    if (c->dx < 0) {
        // The source moves along with the edge that is cut off: dx -3, sx 10 and width 8 become dx
        // 0, sx 13 and width 5.
        c->sx -= c->dx;
        c->width += c->dx;
        c->dx = 0;
    }
    if (c->dy < 0) {
        c->sy -= c->dy;
        c->height += c->dy;
        c->dy = 0;
    }
    c->width = std::min(c->width, area_width - c->dx);
    c->height = std::min(c->height, area_height - c->dy);
    return c->width > 0 && c->height > 0;
}

void render_bitmap_font(kvFont* font, kvMask* target, int32_t x, int32_t y, const char* text, int32_t length,
                        int32_t clip_width, int32_t clip_height) {
    // Dresses the mask's plane as a host bitmap that is no larger than the clip area, so the
    // host's own text call stops at the edges. The plane is borrowed, not copied.
    hostBitmap plane = {};
    plane.width = std::min<int32_t>(target->bytes_per_row * 8, clip_width);
    plane.height = std::min<int32_t>(target->rows, clip_height);
    plane.depth = 1;
    plane.bytes_per_row = target->bytes_per_row;
    plane.planes[0] = target->planes[0];
    // Callers give the top of the line, while the host draws from the baseline.
    host_font_text(font->text_font, &plane, x, y + font->baseline, text, length);
}

void render_colour_font(kvFont* font, kvBitmap* target, kvMask* target_mask, int32_t x, int32_t y,
                        const char* text, int32_t length, int32_t clip_width, int32_t clip_height) {
    const hostTextFont* tf = font->text_font;
    // The area is the smallest of the clip size, the bitmap and, if there is one, the mask, so one
    // clipped rectangle fits both targets.
    int32_t area_width = std::min(clip_width, target->width), area_height = std::min(clip_height, target->height);
    if (target_mask) {
        area_width = std::min<int32_t>(area_width, target_mask->bytes_per_row * 8);
        area_height = std::min<int32_t>(area_height, target_mask->rows);
    }
    for (int32_t i = 0; i < length; ++i) {
        const int32_t c = static_cast<unsigned char>(text[i]);
        // A character outside the font's range uses the extra entry after the last one: with a
        // range of 32 to 126 that is entry 95.
        const int32_t e = c >= tf->lo_char && c <= tf->hi_char ? c - tf->lo_char : tf->hi_char - tf->lo_char + 1;
        if (tf->char_kern) x += tf->char_kern[e];
        // Each entry packs the glyph's column in the sheet and its width: 0x00500008 means 8
        // pixels from column 80.
        const int32_t offset = int32_t(tf->char_loc[e] >> 16), width = int32_t(tf->char_loc[e] & 0xFFFF);
        Clip clip = {x, y, offset, 0, width, tf->ysize};
        // An empty or fully clipped glyph is not drawn, but the pen still moves below, so the
        // glyphs after it keep their places.
        if (width && clip_rect(&clip, area_width, area_height)) {
            os_blit_masked(font->bitmap, clip.sx, clip.sy, target, clip.dx, clip.dy, clip.width, clip.height,
                           font->mask);
            if (target_mask)
                os_mask_blit(font->mask, clip.sx, clip.sy, target_mask, clip.dx, clip.dy, clip.width, clip.height,
                             KV_MASK_SET);
        }
        x += tf->char_space ? tf->char_space[e] : tf->xsize;
    }
}

// The gray flag also tells what the target is: an alpha plane when set, a 1-bit mask otherwise.
// The rectangle must already be clipped, as nothing is checked here.
void draw_glyph(const hostGlyphMap* map, bool gray, void* target, const Clip& c) {
    if (gray) {
        auto* plane = static_cast<kvAlphaPlane*>(target);
        kvPixByteCombineArgs a = {};
        a.src = map->bitmap;
        a.src_x = c.sx;
        a.src_y = c.sy;
        a.dst = plane->planes[0];
        a.dst_x = c.dx;
        a.dst_y = c.dy;
        a.width = c.width;
        a.height = c.height;
        a.src_bytes_per_row = map->bytes_per_row;
        a.dst_bytes_per_row = plane->bytes_per_row;
        a.mode = 1;
        pix_combine_bytes(&a);
        return;
    }
    // A temporary mask around the glyph's own bitmap lets the ordinary mask copy do the work. It
    // owns nothing and needs no freeing.
    kvMask glyph = {};
    glyph.bytes_per_row = map->bytes_per_row;
    glyph.rows = map->rows;
    glyph.depth = 1;
    glyph.planes[0] = map->bitmap;
    os_mask_blit(&glyph, c.sx, c.sy, static_cast<kvMask*>(target), c.dx, c.dy, c.width, c.height, KV_MASK_SET);
}

void render_outline_font(kvFont* font, void* target, int32_t x, int32_t y, const char* text, int32_t length,
                         int32_t style, int32_t clip_width, int32_t clip_height) {
    kvOutlineFont* o = font->outline_font;
    const bool gray = style & KV_FONT_STYLE_ANTIALIAS;
    // The row size is read through kvMask for both kinds of target, so that field has to sit at
    // the same place in both types. A gray target has one byte a pixel, a mask 8 pixels a byte.
    const auto* plane = static_cast<const kvMask*>(target);
    const int32_t area_width = std::min<int32_t>(clip_width, gray ? plane->bytes_per_row : plane->bytes_per_row * 8);
    // A gray target is limited by the caller's clip height alone, so that must not exceed the
    // plane's height.
    const int32_t area_height = gray ? clip_height : std::min<int32_t>(clip_height, plane->rows);
    const int32_t em = em_pixels(o);
    set_style(o, style);
    for (int32_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The last byte is paired with code 0, as no byte follows it.
        const auto n = i + 1 < length ? static_cast<unsigned char>(text[i + 1]) : 0;
        set_pair(o, c == ' ' ? space_code() : glyph_code(c), glyph_code(n));
        const int32_t kerning = obtain_kerning(o);
        if (c == ' ') {
            x += space_advance(o);
            continue;
        }
        hostGlyphMap* map = nullptr;
        // A glyph the engine cannot deliver takes no room, and measure_outline skips it in the
        // same way.
        if (obtain_map(o, gray, &map) != 0) continue;
        // The map's origin, x0 and y0, is laid on the pen and the baseline. The clip's source
        // starts at the inked part, so the empty border of the map is not copied.
        Clip clip = {x - map->x0, y + font->baseline - map->y0, map->black_left, map->black_top, map->black_width,
                     map->black_height};
        if (map->bitmap && clip_rect(&clip, area_width, area_height)) draw_glyph(map, gray, target, clip);
        release_map(o, gray, map);
        x += glyph_advance(em, map->width, kerning);
    }
}

// Measures bytes from..length of an outline text into the extent, which
// holds the measurement of the bytes before from.
void measure_outline(kvFont* font, const char* text, int32_t from, int32_t length, int32_t style,
                     kvTextExtent* e, MeasureCache* last) {
    kvOutlineFont* o = font->outline_font;
    const bool gray = style & KV_FONT_STYLE_ANTIALIAS;
    const int32_t em = em_pixels(o);
    set_style(o, style);
    for (int32_t i = from; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto n = i + 1 < length ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Cleared for every byte and set again only after a glyph is fully measured, so it ends up
        // describing the final byte. A blank or a failed glyph there leaves nothing to kern again
        // later.
        last->last_glyph = false;
        if (c == ' ') {
            e->width += space_advance(o);
            continue;
        }
        if (set_pair(o, glyph_code(c), glyph_code(n)) != 0) continue;
        const int32_t kerning = obtain_kerning(o);
        // The kerning belongs to the pair with the next byte and has been read by now; the map is
        // then fetched with the code paired with itself. The two steps cannot change places.
        set_pair(o, glyph_code(c), glyph_code(c));
        hostGlyphMap* map = nullptr;
        if (obtain_map(o, gray, &map) != 0) continue;
        const int32_t left = e->width - map->x0;
        e->min_x = std::min(e->min_x, left);
        e->max_x = std::max(e->max_x, left + map->black_width);
        // Heights count from the baseline, with negative values above it: y0 = 12 and a black
        // height of 15 give -12 and 3.
        e->min_y = std::min(e->min_y, -int32_t(map->y0));
        e->max_y = std::max(e->max_y, map->black_height - int32_t(map->y0));
        e->width += glyph_advance(em, map->width, kerning);
        last->last_glyph = true;
        last->last_advance = map->width;
        last->last_kerning = kerning;
        release_map(o, gray, map);
    }
}

} // namespace

// Later calls just return the font that is already there.
int32_t os_font_init(kvFont** out_font) {
    if (g_default_font) {
        if (out_font) *out_font = g_default_font;
        return 0;
    }
    // Set before the attempt, so that the error returned next names the library.
    rt_set_error_text(kDiskfontName);
    g_diskfont_base = host_lib_open(kDiskfontName, 37);
    if (!g_diskfont_base) return KV_ERR_CANNOT_OPEN_LIBRARY;
    auto* font = static_cast<kvFont*>(os_alloc(sizeof(kvFont), 1));
    if (!font) return KV_ERR_OUT_OF_MEMORY;
    hostTextFont* tf = host_font_open_rom(kDefaultFontName, kDefaultFontSize);
    if (!tf) {
        os_free(font);
        return KV_ERR_OPEN_DEFAULT_FONT;
    }
    std::snprintf(font->name, sizeof font->name, "%s", kDefaultFontName);
    font->size = kDefaultFontSize;
    font->kind = KV_FONT_BITMAP;
    font->text_font = tf;
    font->height = font->unscaled_height = tf->ysize;
    font->baseline = font->unscaled_baseline = tf->baseline;
    font->x_factor = font->y_factor = 1.0;
    host_font_charset(g_charset_table);
    // Published only when the record is complete, since a set pointer is what marks the fonts as
    // ready.
    g_default_font = font;
    g_measure.length = 0;
    if (out_font) *out_font = font;
    return 0;
}

// Releases the default font directly, because free_font refuses it. Fonts from os_font_open are
// not tracked here and remain for their owners to close.
void os_font_shutdown() {
    if (g_default_font) {
        host_font_close(g_default_font->text_font);
        os_free(g_default_font);
        g_default_font = nullptr;
    }
    g_measure.length = 0;
    host_font_shutdown();
    host_lib_close(g_diskfont_base);
    g_diskfont_base = nullptr;
}

// The out pointer is written only on success. Running out of memory keeps its own code and sets no
// message, while every other failure becomes KV_ERR_OPEN_FONT with the name and size in the text.
int32_t os_font_open(const char* name, int32_t size, kvFont** out) {
    name = default_name(name);
    g_measure.length = 0;
    auto* font = static_cast<kvFont*>(os_alloc(sizeof(kvFont), 1));
    if (!font) return KV_ERR_OUT_OF_MEMORY;
    // A name that fills the record's field, or a size no font can have,
    // names no font.
    if (std::strlen(name) >= sizeof font->name || size < 1 || size > kMaxPointHeight)
        return open_failed(font, name, size);
    font->x_factor = font->y_factor = 1.0;
    const int32_t code = open_font(font, name, size);
    if (code == KV_ERR_OUT_OF_MEMORY) {
        free_font(font);
        return code;
    }
    if (code) return open_failed(font, name, size);
    std::snprintf(font->name, sizeof font->name, "%s", name);
    font->size = size;
    *out = font;
    return 0;
}

// Null and the default font may be passed; both are ignored.
void os_font_close(kvFont* font) {
    free_font(font);
}

// What the target must be depends on the font's kind: a kvBitmap for a colour font, with an
// optional mask, and a kvMask for a bitmap font. An outline font takes a kvAlphaPlane when the
// style asks for anti-aliasing and a kvMask otherwise. The result is 0 in every case, even when
// nothing is drawn.
int32_t os_font_render(kvFont* font, void* target, kvMask* target_mask, int32_t x, int32_t y, const char* text,
                       int32_t length, int32_t style, int32_t clip_width, int32_t clip_height) {
    if (!font) font = g_default_font;
    if (!font || !target || !text || length <= 0) return 0;
    switch (font->kind) {
    case KV_FONT_OUTLINE:
        render_outline_font(font, target, x, y, text, length, style, clip_width, clip_height);
        break;
    case KV_FONT_COLOUR:
        render_colour_font(font, static_cast<kvBitmap*>(target), target_mask, x, y, text, length, clip_width,
                           clip_height);
        break;
    default:
        // A bitmap font has no coverage to give.
        if (!(style & KV_FONT_STYLE_ANTIALIAS))
            render_bitmap_font(font, static_cast<kvMask*>(target), x, y, text, length, clip_width, clip_height);
        break;
    }
    return 0;
}

int32_t os_font_measure(kvFont* font, const char* text, int32_t length, int32_t style, kvTextExtent* extent) {
    if (!font) font = g_default_font;
    *extent = {};
    // The extent is already cleared, so a missing font or text measures as all zeros.
    if (!font || !text || length < 0) return 0;
    if (font->kind != KV_FONT_OUTLINE) {
        hostTextExtent te;
        host_font_text_extent(font->text_font, text, length, &te);
        extent->width = te.width;
        extent->height = te.height;
        extent->min_x = te.min_x;
        extent->min_y = te.min_y;
        extent->max_x = te.max_x;
        extent->max_y = font->height - 1;
        return 0;
    }
    kvTextExtent e = {};
    e.height = font->height;
    e.min_x = e.min_y = kNoInk;
    MeasureCache last;
    int32_t from = 0;
    // The cached text must be strictly shorter, so the same text is measured afresh. This suits
    // callers that measure a line while it grows byte by byte: each call then adds only the new
    // bytes.
    if (g_measure.length > 0 && g_measure.length < length && g_measure.font == font && g_measure.style == style &&
        std::memcmp(g_measure.text, text, size_t(g_measure.length)) == 0) {
        e = g_measure.extent;
        e.height = font->height;
        from = g_measure.length;
        if (g_measure.last_glyph) {
            // The cached text's last glyph was kerned against the end of
            // that text; kern it against the byte that follows it now.
            kvOutlineFont* o = font->outline_font;
            const auto c = static_cast<unsigned char>(text[from - 1]);
            set_pair(o, glyph_code(c), glyph_code(static_cast<unsigned char>(text[from])));
            const int32_t em = em_pixels(o);
            // Swaps the last glyph's old advance for the new one. With an em of 20, an advance of
            // 0x8000 and kerning that goes from 0 to 0x1000, 8 - 10 takes 2 pixels off the width.
            // The ink limits do not depend on kerning and stay.
            e.width += glyph_advance(em, g_measure.last_advance, obtain_kerning(o)) -
                       glyph_advance(em, g_measure.last_advance, g_measure.last_kerning);
        }
    }
    measure_outline(font, text, from, length, style, &e, &last);
    if (length <= kMeasureCacheBytes) {
        g_measure.last_glyph = last.last_glyph;
        g_measure.last_advance = last.last_advance;
        g_measure.last_kerning = last.last_kerning;
        // The bytes are copied, since the caller may change or free its buffer before the next
        // call.
        std::memcpy(g_measure.text, text, size_t(length));
        g_measure.length = length;
        g_measure.font = font;
        g_measure.style = style;
        // Stored before kNoInk is replaced by 0 below. A text of blanks thus keeps the marker, and
        // a glyph added later can still set the true minimum.
        g_measure.extent = e;
    } else {
        g_measure.length = 0;
    }
    if (e.min_x == kNoInk) e.min_x = 0;
    if (e.min_y == kNoInk) e.min_y = 0;
    *extent = e;
    return 0;
}

// Both factors apply to the size the font was opened with, so repeated calls do not add up. For a
// height of 20, factors of 1.5 and 0.33 give resolutions of 108 and 23 and a height of 7, rounded
// up from 6.6. The point height stays, and other kinds of font are left alone.
void os_font_set_size(kvFont* font, double x_factor, double y_factor) {
    if (!font || font->kind != KV_FONT_OUTLINE) return;
    kvOutlineFont* o = font->outline_font;
    font->x_factor = x_factor;
    font->y_factor = y_factor;
    // Factors a script cannot mean (zero, negative, not a number) or that
    // leave the protocol's 16-bit resolutions are held at its limits.
    const auto resolution = [](double factor) {
        const double dpi = factor * kResolution;
        return dpi >= 1.0 ? int32_t(std::min(dpi, 65535.0)) : 1;
    };
    const double height = std::ceil(y_factor * font->unscaled_height);
    font->height = height >= 1.0 ? int32_t(std::min(height, double(kMaxPointHeight))) : 1;
    o->x_resolution = resolution(x_factor);
    o->y_resolution = resolution(y_factor);
    // The engine must know the new size before the baseline is taken, as that measures glyphs
    // through it.
    set_size(o);
    font->baseline = os_font_outline_baseline(o, font->height);
    // Extents measured at the old size no longer hold, although the font and style that key them
    // are the same.
    drop_measure_cache(font);
}

// Bold and italic are available for every outline font because set_style has the engine produce
// them by emboldening and shearing.
int32_t os_font_query(const kvFont* font, int32_t code) {
    if (!font || font->kind != KV_FONT_OUTLINE) return 0;
    return code == KV_FONT_QUERY_BOLD || code == KV_FONT_QUERY_ITALIC ? 1 : 0;
}

// Sets the engine's style and code pair and leaves them changed, so it must not run between
// setting up a glyph and fetching it. The engine must already have its size.
int32_t os_font_outline_baseline(kvOutlineFont* o, int32_t pixel_size) {
    static constexpr uint32_t kProbeCodes[] = {65, 192, 196, 113};
    // Measured in the plain style: the baseline does not depend on the
    // style a text was last drawn in.
    set_style(o, 0);
    int32_t ascent = 0, descent = 0, probes = 0;
    for (uint32_t code : kProbeCodes) {
        if (set_pair(o, code, code) != 0) continue;
        hostGlyphMap* map = nullptr;
        if (obtain_map(o, false, &map) != 0) continue;
        const int32_t up = map->y0 - map->black_top;
        const int32_t down = map->black_top + map->black_height - map->y0;
        // The first glyph measured sets the value directly instead of competing with the initial
        // 0, which would win over a negative one.
        ascent = probes ? std::max(ascent, up) : up;
        descent = probes ? std::max(descent, down) : down;
        ++probes;
        release_map(o, false, map);
    }
    // Centres the tallest rise and deepest drop of the probes in the pixel size: size 20 with
    // ascent 18 and descent 4 gives (20 + 18 - 4 + 1) / 2 = 17. If no probe could be fetched,
    // three quarters of the size serves, 15 for 20.
    if (probes) return (pixel_size + ascent - descent + 1) / 2;
    return pixel_size * 3 / 4;
}
