// The font paths that are ours: the tag file of an outline font (beside a
// 0x0F03 descriptor) and the bitmap and colour fonts built from BDF or PCF
// files (their strikes, and the colours of KOVALANTH_COLORS). The first
// byte chooses the kind (even: a tag file, odd: a font file), the second
// the size asked for; the rest is the file. A font that opens is measured
// and drawn in every style, and rescaled.
#include "tests/fuzz/fuzz_harness.h"

#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_font.h"
#include "platform/host/host_fs.h"
#include "runtime/error_codes.h"
#include "tests/platform/amigaos4/font_files.h"

#include <cstring>
#include <filesystem>

namespace {

// The harness asks for sizes up to 64 pixels, so the 14 bytes of kText can run past the edge of a
// target this wide.
constexpr int32_t kCanvas = 96;
// Escape \xC4 ends before y, which is no hex digit, so the two stay separate bytes. K, y and 0xC4
// have glyphs in the seeds below; letters such as o have none there, so a missing glyph is met as
// well.
const char kText[] = "Kovalanth \xC4y\x01\xFF";

// Needs an open font. The kind of font picks the target: a colour font takes the first branch for
// every style, others draw into a mask, or into an alpha plane for the antialiased style.
void draw(kvFont* font) {
    const int32_t length = int32_t(std::strlen(kText));
    const int32_t styles[] = {0, KV_FONT_STYLE_BOLD, KV_FONT_STYLE_ITALIC,
                              KV_FONT_STYLE_BOLD | KV_FONT_STYLE_ITALIC, KV_FONT_STYLE_ANTIALIAS};
    for (int32_t style : styles) {
        kvTextExtent extent{};
        os_font_measure(font, kText, length, style, &extent);
        if (font->kind == KV_FONT_COLOUR) {
            kvBitmap* bitmap = os_bitmap_alloc(kCanvas, kCanvas);
            // If the bitmap or mask cannot be made, mask stays null and the style is not drawn,
            // but both free calls still run.
            kvMask* mask = bitmap ? os_mask_alloc(bitmap, kCanvas, kCanvas, 1) : nullptr;
            if (mask) os_font_render(font, bitmap, mask, -3, 2, kText, length, style, kCanvas, kCanvas);
            os_mask_free(mask);
            os_bitmap_free(bitmap);
        } else if (style == KV_FONT_STYLE_ANTIALIAS && font->can_antialias) {
            kvAlphaPlane* plane = os_alpha_alloc(kCanvas, kCanvas, 1);
            if (plane) os_font_render(font, plane, nullptr, -3, 2, kText, length, style, kCanvas, kCanvas);
            os_alpha_free(plane);
        } else if (style != KV_FONT_STYLE_ANTIALIAS) {
            // The antialiased style on a font without can_antialias matches no branch: it is
            // measured but not drawn.
            kvMask* mask = os_mask_alloc(nullptr, kCanvas, kCanvas, 1);
            if (mask) os_font_render(font, mask, nullptr, -3, 2, kText, length, style, kCanvas, kCanvas);
            os_mask_free(mask);
        }
    }
}

} // namespace

// Bytes 01 0D and then a file mean a bitmap font asked for at 1 + 13 % 64 = 14 pixels. A refused
// font returns the code of os_font_open without any drawing.
int32_t kv_fuzz_font(const uint8_t* data, size_t size) {
    kv_fuzz_start();
    // An empty string marks the first call, so the font support and the assign are set up once,
    // not for each input.
    static std::string dir;
    if (dir.empty()) {
        if (os_font_init() != 0) kv_fuzz_fail("font", "the font support did not open");
        dir = kv_fuzz_path("fonts");
        std::filesystem::create_directories(dir);
        host_fs_assign("Fonts", dir.c_str());
    }
    // Both choice bytes must exist, and size - 2 below would wrap around for a shorter input.
    // Exactly two bytes give an empty file.
    if (size < 2) return KV_ERR_OPEN_FONT;
    const bool outline = (data[0] & 1) == 0;
    // The result stays within 1 to 64: byte 63 gives 64 and byte 64 gives 1 again.
    const int32_t pixels = 1 + data[1] % 64;
    // Files stay in the directory between inputs. With two names, a tag file left by an earlier
    // input never lies beside the bitmap font.
    const char* name = outline ? "Fz" : "Fzb";
    if (outline) {
        kv_fuzz_write("fonts/Fz.font", "\x0F\x03", 2);
        kv_fuzz_write("fonts/Fz.otag", data + 2, size - 2);
    } else {
        kv_fuzz_write("fonts/Fzb.font", data + 2, size - 2);
    }
    kvFont* font = nullptr;
    const int32_t code = os_font_open(name, pixels, &font);
    if (code == 0) {
        draw(font);
        os_font_set_size(font, 2.5, 0.5);
        // The second pass repeats every style, so whatever the font kept from the first one meets
        // the new scale.
        draw(font);
        os_font_close(font);
    }
    return code;
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_font_seeds(kvFuzzSeeds* out) {
    // Writes the two bytes that kv_fuzz_font takes off again: 14 pixels are stored as 13. This
    // holds for sizes 1 to 64.
    auto add = [out](const std::string& name, bool outline, int32_t pixels, const std::string& file) {
        std::string bytes;
        bytes += char(outline ? 0 : 1);
        bytes += char(pixels - 1);
        out->emplace_back(name, bytes + file);
    };
    add("dejavu.otag", true, 14, otag_bytes(otag_for_face(kDejaVuSansFile)));
    add("dejavu-scaled.otag", true, 20,
        otag_bytes({{0x80009002u, 0, "freetype"},
                    {0x80009101u, 0, kDejaVuSansFile},
                    {0x80001102u, 0, ""},
                    {0x80002012u, 0, ""},
                    {0x80001011u, (3u << 16) | 2u, ""}}));
    // Keyed by character code; each glyph has its width and eight rows of that many characters.
    const std::map<int, BdfGlyph> glyphs = {
        {'A', {5, {".##..", "#..#.", "####.", "#..#.", "#..#.", ".....", ".....", "....."}}},
        {'y', {4, {"....", "#..#", "#..#", ".###", "...#", "###.", "....", "...."}}},
        {0xC4, {5, {"#..#.", ".##..", "#..#.", "####.", "#..#.", ".....", ".....", "....."}}},
    };
    // One scratch file serves all three BDF seeds, so each must be read back before the next
    // write_bdf replaces it.
    const std::string bdf = kv_fuzz_path("seed.bdf");
    write_bdf(bdf, 6, 2, glyphs);
    add("plain.bdf", false, 8, kv_fuzz_read(bdf));
    const std::map<int, BdfGlyph> pens = {
        {'A', {4, {"12..", "1221", "3333", "....", "....", "....", "....", "...."}}},
        {'K', {3, {"...", "...", "222", "...", "...", "...", "...", "..."}}},
    };
    write_bdf(bdf, 6, 2, pens, 4, {0x000, 0xF00, 0x0F0, 0x00F});
    add("colour4.bdf", false, 8, kv_fuzz_read(bdf));
    // Only three colours are listed here, while the glyphs still use the digits 1 to 3.
    write_bdf(bdf, 6, 2, pens, 2, {0x000, 0xF00, 0x0F0});
    add("colour2.bdf", false, 8, kv_fuzz_read(bdf));
}
