// The FreeType glyph engine and the fixed table of engines.
//
// An engine instance holds one face and the settings of the tag protocol.
// Glyph maps are rendered once per glyph and setting (resolution, point
// height, shear, embolden, 1 or 8 bits) and kept in the instance's cache, so
// a text drawn again is not rendered again; the cache owns every map it
// hands out, and release_info only counts it back.
#include "platform/host/host_font_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Engine errors (the protocol's callers only test for non-zero).
enum : int32_t {
    kOk = 0,
    kNoFace = 1,
    kBadTag = 2,
    kNoGlyph = 3,
    kTooLarge = 4,
};

// A cache grown beyond this many bytes of glyph images starts again.
constexpr size_t kCacheLimit = size_t(32) << 20;
// The largest glyph image made, per side: a script's font size can ask for
// any size, and the image is measured from the outline before FreeType
// allocates it.
constexpr uint32_t kMaxMapSide = 8192;

std::atomic<int64_t> g_renders{0};

struct Settings {
    // Horizontal dots per inch in the high 16 bits, vertical in the low ones.
    uint32_t resolution = 72u << 16 | 72u;
    int32_t point_height = 0;
    int32_t shear_sin = 0;
    // 1.0 in 16.16, the cosine of an upright face.
    int32_t shear_cos = 0x10000;
    int32_t embolden_x = 0;
    int32_t embolden_y = 0;
    // Decides both whether the face must be set again and whether a cached glyph fits, so a new
    // setting that changes the image belongs in this struct.
    bool operator==(const Settings&) const = default;
};

struct CacheKey {
    Settings settings;
    FT_UInt glyph;
    bool gray;
    bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
    // Mixes the fields in one by one. A field left out here would cost only speed, as the
    // comparison of the keys still tells such glyphs apart.
    size_t operator()(const CacheKey& k) const {
        uint64_t h = 1469598103934665603ull;
        const uint64_t parts[] = {k.settings.resolution,
                                  uint32_t(k.settings.point_height),
                                  uint32_t(k.settings.shear_sin),
                                  uint32_t(k.settings.shear_cos),
                                  uint32_t(k.settings.embolden_x),
                                  uint32_t(k.settings.embolden_y),
                                  k.glyph,
                                  k.gray ? 1u : 0u};
        for (uint64_t p : parts)
            h = (h ^ p) * 1099511628211ull;
        return size_t(h);
    }
};

struct CachedGlyph {
    // Its bitmap pointer leads into pixels, which must therefore not be resized once the glyph is
    // rendered.
    hostGlyphMap map{};
    std::vector<uint8_t> pixels;
};

} // namespace

struct hostGlyphEngine {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    Settings settings;
    Settings applied; // what the face was last set to
    // While this is false, applied says nothing about the face.
    bool size_applied = false;
    uint32_t code = 0;
    uint32_t code2 = 0;
    std::unordered_map<CacheKey, std::unique_ptr<CachedGlyph>, CacheKeyHash> cache;
    size_t cache_bytes = 0;
    // While this is not 0, obtain_map does not empty a full cache.
    int32_t outstanding = 0; // maps obtained and not released
};

namespace {

// A string tag of the font's tag list.
const char* tag_string(const hostTag* tags, uint32_t tag) {
    for (const hostTag* t = tags; t && t->tag; ++t)
        if (t->tag == tag) return reinterpret_cast<const char*>(t->data);
    return nullptr;
}

// Leaves the value untouched when the tag is absent, so the caller can put a default there first.
bool tag_value(const hostTag* tags, uint32_t tag, uintptr_t* value) {
    for (const hostTag* t = tags; t && t->tag; ++t)
        if (t->tag == tag) {
            *value = t->data;
            return true;
        }
    return false;
}

// The face file: absolute, or relative to the tag file's drawer.
std::string face_path(const char* file, const char* otag_path) {
    if (file[0] == '/' || !otag_path) return file;
    std::string dir(otag_path);
    // With the tag file "fonts/a.otag", the face "a.ttf" becomes "fonts/a.ttf". A path without a
    // slash adds nothing.
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return dir + file;
}

int32_t open_face(hostGlyphEngine* e, const hostTag* list, const char* otag_path) {
    const char* file = tag_string(list, HOST_OTAG_FACE_FILE);
    if (!file || !*file) return kNoFace;
    uintptr_t index = 0;
    tag_value(list, HOST_OTAG_FACE_INDEX, &index);
    if (e->face) {
        FT_Done_Face(e->face);
        e->face = nullptr;
    }
    // The cache key does not name the face, so glyphs of the old face would otherwise be found for
    // the new one.
    e->cache.clear();
    e->cache_bytes = 0;
    const std::string path = face_path(file, otag_path);
    if (FT_New_Face(e->library, path.c_str(), FT_Long(index), &e->face) != 0) {
        e->face = nullptr;
        return kNoFace;
    }
    // Bitmap-only faces are turned away, and so is an em of 0, by which advance_of and
    // obtain_kerning divide.
    if (!FT_IS_SCALABLE(e->face) || e->face->units_per_EM == 0) {
        FT_Done_Face(e->face);
        e->face = nullptr;
        return kNoFace;
    }
    FT_Select_Charmap(e->face, FT_ENCODING_UNICODE);
    // The new face has no size yet, even if the settings are still the ones applied last.
    e->size_applied = false;
    return kOk;
}

hostGlyphEngine* engine_open() {
    auto* e = new hostGlyphEngine();
    if (FT_Init_FreeType(&e->library) != 0) {
        delete e;
        return nullptr;
    }
    return e;
}

void engine_close(hostGlyphEngine* e) {
    if (!e) return;
    // The face goes before the library it was opened from, since FT_Done_FreeType would take the
    // face with it.
    e->cache.clear();
    if (e->face) FT_Done_Face(e->face);
    FT_Done_FreeType(e->library);
    delete e;
}

int32_t engine_set_info(hostGlyphEngine* e, const hostTag* tags) {
    if (!e) return kNoFace;
    const hostTag* list = nullptr;
    const char* otag_path = nullptr;
    for (const hostTag* t = tags; t && t->tag; ++t) {
        switch (t->tag) {
        case HOST_GLYPH_OTAG_LIST: list = reinterpret_cast<const hostTag*>(t->data); break;
        case HOST_GLYPH_OTAG_PATH: otag_path = reinterpret_cast<const char*>(t->data); break;
        case HOST_GLYPH_RESOLUTION: e->settings.resolution = uint32_t(t->data); break;
        case HOST_GLYPH_POINT_HEIGHT: e->settings.point_height = int32_t(t->data); break;
        case HOST_GLYPH_SHEAR_SIN: e->settings.shear_sin = int32_t(t->data); break;
        case HOST_GLYPH_SHEAR_COS: e->settings.shear_cos = int32_t(t->data); break;
        case HOST_GLYPH_EMBOLDEN_X: e->settings.embolden_x = int32_t(t->data); break;
        case HOST_GLYPH_EMBOLDEN_Y: e->settings.embolden_y = int32_t(t->data); break;
        case HOST_GLYPH_CODE: e->code = uint32_t(t->data); break;
        case HOST_GLYPH_CODE2: e->code2 = uint32_t(t->data); break;
        // Ends the walk at once. Settings from the tags before it stay changed, but no face is
        // opened.
        default: return kBadTag;
        }
    }
    // Opened after the walk because the path may follow the list among the tags.
    if (list) return open_face(e, list, otag_path);
    return kOk;
}

// Pixels per em in 26.6 for one resolution.
int64_t em_26_6(int32_t point_height, uint32_t dpi) {
    // The point height is 16.16 and the shift brings it to 26.6: 12 points at 96 dpi give 1024,
    // which is 16 pixels.
    return int64_t(point_height) * int64_t(dpi) / 72 >> 10;
}

// Setting tags only stores values; they reach the face here, just before a glyph is needed, and
// only if something changed.
bool apply_settings(hostGlyphEngine* e) {
    const Settings& s = e->settings;
    if (e->size_applied && s == e->applied) return true;
    const uint32_t x_dpi = s.resolution >> 16, y_dpi = s.resolution & 0xFFFF;
    if (s.point_height <= 0 || x_dpi == 0 || y_dpi == 0) return false;
    // A width of 0 makes FreeType use the height for both. The shift turns 16.16 points into 26.6,
    // so 12 points become 768.
    if (FT_Set_Char_Size(e->face, 0, FT_F26Dot6(s.point_height >> 10), x_dpi, y_dpi) != 0) return false;
    if (s.shear_sin != 0 && s.shear_cos > 0) {
        // An italic shear: x moves right by tan(angle) for each unit of y.
        FT_Matrix shear = {0x10000, FT_Fixed((int64_t(s.shear_sin) << 16) / s.shear_cos), 0, 0x10000};
        FT_Set_Transform(e->face, &shear, nullptr);
    } else {
        // The transform stays with the face, so an earlier shear has to be taken off.
        FT_Set_Transform(e->face, nullptr, nullptr);
    }
    e->applied = s;
    e->size_applied = true;
    return true;
}

// The advance of a glyph as a 16.16 fraction of the em, from the face's
// unscaled advance.
int32_t advance_of(hostGlyphEngine* e, FT_UInt glyph) {
    FT_Fixed units = 0;
    if (FT_Get_Advance(e->face, glyph, FT_LOAD_NO_SCALE, &units) != 0) return 0;
    // 500 units in an em of 1000 give 32768, half an em. The emboldening is a fraction of the em
    // too, so it can be added directly.
    return int32_t((int64_t(units) << 16) / e->face->units_per_EM) + e->settings.embolden_x;
}

int32_t render(hostGlyphEngine* e, FT_UInt glyph, bool gray, CachedGlyph* out) {
    // The glyph is loaded without being rendered, so that its outline can still be emboldened and
    // measured.
    const FT_Int32 load = gray ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO;
    if (FT_Load_Glyph(e->face, glyph, load) != 0) return kNoGlyph;
    FT_GlyphSlot slot = e->face->glyph;
    const Settings& s = e->settings;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && (s.embolden_x || s.embolden_y)) {
        // The em in 1/64 pixel times a 16.16 fraction: an em of 1024 with 0x800 gives 32, half a
        // pixel.
        const int64_t x = em_26_6(s.point_height, s.resolution >> 16) * s.embolden_x >> 16;
        const int64_t y = em_26_6(s.point_height, s.resolution & 0xFFFF) * s.embolden_y >> 16;
        FT_Outline_EmboldenXY(&slot->outline, FT_Pos(x), FT_Pos(y));
    }
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        // The box is in 1/64 pixel, so the limit for a side is 8192 * 64 = 524288.
        if (box.xMax - box.xMin > FT_Pos(kMaxMapSide) * 64 || box.yMax - box.yMin > FT_Pos(kMaxMapSide) * 64)
            return kTooLarge;
    }
    if (FT_Render_Glyph(slot, gray ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return kNoGlyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // An embedded bitmap has no outline to measure and meets its limit here.
    if (bitmap.width > kMaxMapSide || bitmap.rows > kMaxMapSide) return kTooLarge;
    const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    if (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return kNoGlyph;
    const int32_t pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    // Rows are packed without padding: 10 pixels take 10 bytes in 8-bit form and 2 bytes in 1-bit
    // form.
    const int32_t row_bytes = gray ? int32_t(bitmap.width) : int32_t((bitmap.width + 7) / 8);
    out->pixels.assign(size_t(row_bytes) * bitmap.rows, 0);
    for (uint32_t y = 0; y < bitmap.rows; ++y) {
        const uint8_t* from = bitmap.buffer + int64_t(y) * pitch;
        uint8_t* to = out->pixels.data() + size_t(y) * size_t(row_bytes);
        // True when the bitmap already has the depth asked for, and its rows can be copied as they
        // are.
        if (gray != mono) {
            std::memcpy(to, from, size_t(row_bytes));
            continue;
        }
        // A face that gives the other depth (an embedded bitmap): 1-bit
        // pixels become 255, 8-bit ones are set from half coverage on.
        for (uint32_t x = 0; x < bitmap.width; ++x) {
            if (gray)
                to[x] = (from[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            else if (from[x] >= 128)
                to[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    hostGlyphMap& m = out->map;
    m.bytes_per_row = uint16_t(row_bytes);
    m.rows = uint16_t(bitmap.rows);
    m.black_left = 0;
    m.black_top = 0;
    m.black_width = uint16_t(bitmap.width);
    m.black_height = uint16_t(bitmap.rows);
    // The origin: the pen's column, and the row just above the baseline
    // line (the bottom row of a capital).
    m.x0 = int16_t(-slot->bitmap_left);
    m.y0 = int16_t(slot->bitmap_top - 1);
    m.x1 = int16_t(int32_t(bitmap.width) + slot->bitmap_left);
    m.y1 = int16_t(int32_t(bitmap.rows) - slot->bitmap_top);
    m.x_origin = int32_t(m.x0) * 65536;
    m.y_origin = int32_t(m.y0) * 65536;
    m.width = advance_of(e, glyph);
    // A glyph without pixels, such as a blank, still gives a valid map with its advance.
    m.bitmap = out->pixels.empty() ? nullptr : out->pixels.data();
    g_renders.fetch_add(1);
    return kOk;
}

int32_t obtain_map(hostGlyphEngine* e, bool gray, hostGlyphMap** out) {
    if (!e->face) return kNoFace;
    const FT_UInt glyph = FT_Get_Char_Index(e->face, e->code);
    if (!glyph) return kNoGlyph;
    if (!apply_settings(e)) return kNoGlyph;
    // Built after apply_settings, so the key names the settings the face really has.
    const CacheKey key = {e->settings, glyph, gray};
    auto found = e->cache.find(key);
    if (found == e->cache.end()) {
        // Callers hold pointers into the cache, so it is emptied only when no map is out. Until
        // then it can grow past the limit.
        if (e->cache_bytes > kCacheLimit && e->outstanding == 0) {
            e->cache.clear();
            e->cache_bytes = 0;
        }
        auto made = std::make_unique<CachedGlyph>();
        // A failed glyph is not kept, so asking for it again tries again.
        if (int32_t error = render(e, glyph, gray, made.get())) return error;
        // The record itself is counted as well, so that glyphs without pixels also add to the
        // size.
        e->cache_bytes += made->pixels.size() + sizeof(CachedGlyph);
        found = e->cache.emplace(key, std::move(made)).first;
    }
    *out = &found->second->map;
    ++e->outstanding;
    return kOk;
}

int32_t obtain_kerning(hostGlyphEngine* e, int32_t* out) {
    *out = 0;
    if (!e->face) return kNoFace;
    const FT_UInt left = FT_Get_Char_Index(e->face, e->code);
    const FT_UInt right = FT_Get_Char_Index(e->face, e->code2);
    // A missing glyph or a face without kerning is no error: the pair simply gets 0.
    if (!left || !right || !FT_HAS_KERNING(e->face)) return kOk;
    FT_Vector kerning = {0, 0};
    if (FT_Get_Kerning(e->face, left, right, FT_KERNING_UNSCALED, &kerning) != 0) return kOk;
    // The protocol's kerning brings the pair closer when positive.
    *out = int32_t(-(int64_t(kerning.x) << 16) / e->face->units_per_EM);
    return kOk;
}

int32_t engine_obtain_info(hostGlyphEngine* e, const hostTag* tags) {
    if (!e) return kNoFace;
    for (const hostTag* t = tags; t && t->tag; ++t) {
        int32_t error = kOk;
        switch (t->tag) {
        case HOST_GLYPH_MAP_1BIT: error = obtain_map(e, false, reinterpret_cast<hostGlyphMap**>(t->data)); break;
        case HOST_GLYPH_MAP_8BIT:
        case HOST_GLYPH_MAP_8BIT_ALT: error = obtain_map(e, true, reinterpret_cast<hostGlyphMap**>(t->data)); break;
        case HOST_GLYPH_KERN_PAIR: error = obtain_kerning(e, reinterpret_cast<int32_t*>(t->data)); break;
        default: error = kBadTag; break;
        }
        // The first failure ends the walk. Maps obtained by earlier tags stay counted as
        // outstanding.
        if (error) return error;
    }
    return kOk;
}

int32_t engine_release_info(hostGlyphEngine* e, const hostTag* tags) {
    if (!e) return kNoFace;
    // Only the kind of tag matters here, not the map it carries. Other tags are passed over, and
    // the count stops at 0.
    for (const hostTag* t = tags; t && t->tag; ++t)
        if ((t->tag == HOST_GLYPH_MAP_1BIT || t->tag == HOST_GLYPH_MAP_8BIT || t->tag == HOST_GLYPH_MAP_8BIT_ALT) &&
            e->outstanding > 0)
            --e->outstanding;
    return kOk;
}

constexpr hostFontEngine kEngines[] = {
    {"freetype.library", engine_open, engine_close, engine_set_info, engine_obtain_info, engine_release_info},
};

} // namespace

const hostFontEngine* host_font_engine(const char* library_name) {
    if (!library_name) return nullptr;
    // The table is static, so the pointer returned stays valid for as long as the program runs.
    // Names must match in case, too.
    for (const hostFontEngine& engine : kEngines)
        if (std::strcmp(engine.library, library_name) == 0) return &engine;
    return nullptr;
}

int64_t host_font_engine_renders() {
    return g_renders.load();
}
