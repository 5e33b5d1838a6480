// Pictures through the picture datatype: loading into ARGB pixels with the
// palette, the transparent colour and the alpha channel; ARGB pixels into
// bitmaps with colour-key masks and back; grabs of the screen; PNG saving
// through pngalpha.library (libpng on the host).
#include "platform/amigaos4/os_picture.h"

#include "pixel/blit.h"
#include "pixel/colour_ops.h"
#include "platform/amigaos4/ilbm_reader.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/path_translation.h"
#include "platform/host/host_dt.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_lib.h"
#include "platform/host/host_png.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <algorithm>
#include <cstring>

namespace {

// Palettes handled here have room for 256 words whatever the picture's depth, a caller's palette
// included, so the copies below can run over the full table.
constexpr int32_t kPaletteSize = 256;
// Ends a caller's palette early. Colours are 24-bit values, so a real entry cannot be mistaken for
// it.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;
constexpr uint32_t kFirstKey = 0xA8A8A8;
constexpr uint32_t kKeyStep = 15;
constexpr int32_t kAlphaDepth = 32;
constexpr int32_t kPngAlphaVersion = 2;
constexpr const char* kPngAlphaName = "pngalpha.library";
constexpr size_t kHostPath = 4096;

// Opened by the first PNG save and kept for later ones until os_png_close.
hostLibrary* g_pngalpha_base = nullptr;

// Compares whole words, so an entry matches only if its top byte is clear like the key's.
bool palette_holds(const uint32_t* palette, uint32_t colour) {
    for (int32_t i = 0; i < kPaletteSize; ++i)
        if (palette[i] == colour) return true;
    return false;
}

// Step 5 of the loading: the palette the pens are converted with, and the
// transparent colour (-1 none).
int32_t settle_palette(const hostDtPicture& p, bool ham, uint32_t* palette, uint32_t* caller,
                       int32_t one_bit_colour, int32_t make_key) {
    // Deep and HAM pictures leave here before anything is changed: the caller's palette is neither
    // read nor filled, and no transparent colour is chosen.
    if (p.depth > 8 || ham) return -1;
    // A caller's palette takes precedence over transparency. It is read and written: a marker in
    // entry 0 asks for a full copy of the picture's palette.
    if (caller) {
        if (caller[0] == kNoColour) {
            std::memcpy(caller, palette, kPaletteSize * sizeof(uint32_t));
        } else {
            // Entry 0 is already known to be a colour. With the first marker in entry 4, entries 0
            // to 3 stay and 4 to 255 come from the picture, even if some of those were set.
            // Without a marker k ends at 256 and nothing is filled in.
            int32_t k = 1;
            while (k < kPaletteSize && caller[k] != kNoColour)
                ++k;
            for (int32_t i = k; i < kPaletteSize; ++i)
                caller[i] = palette[i];
        }
        // Both tables are equal from here on, so the pens are converted with the caller's colours.
        std::memcpy(palette, caller, kPaletteSize * sizeof(uint32_t));
        return -1;
    }
    if (one_bit_colour != -1 || make_key) {
        if (p.depth == 1) {
            // Set pixels take the given colour; without one (-1) they keep
            // their own, so pen 0 alone becomes transparent.
            if (one_bit_colour != -1) palette[1] = uint32_t(one_bit_colour) & 0xFFFFFF;
            return int32_t(palette[0]);
        }
        // Deeper pictures need make_key; a one-bit colour alone gives them no transparency. The
        // range test keeps the write to the palette below inside its 256 entries.
        if (p.masking == HOST_DT_MASK_TRANSPARENT_PEN && make_key && p.transparent_pen >= 0 &&
            p.transparent_pen < kPaletteSize) {
            // The pen is recognised later only by its colour, so the key must differ from every
            // entry. If 0xA8A8A8 is taken, 0xA8A8B7 is tried next. With 256 entries, at most 256
            // steps are needed, which ends at 0xA8B7A8, still within 24 bits.
            uint32_t key = kFirstKey;
            while (palette_holds(palette, key))
                key += kKeyStep;
            // This must happen before the pixels are converted, so that the pen's pixels come out
            // in the key colour.
            palette[p.transparent_pen] = key;
            return int32_t(key);
        }
    }
    return -1;
}

// The alpha bytes of ARGB words into a new plane.
kvAlphaPlane* alpha_of(const uint8_t* pixels, int32_t width, int32_t height) {
    kvAlphaPlane* plane = os_alpha_alloc(width, height, 1);
    if (!plane) return nullptr;
    for (int32_t y = 0; y < height; ++y) {
        // The pixel rows are packed, while the plane's rows have their own length in bytes.
        const uint8_t* in = pixels + int64_t(y) * width * 4;
        uint8_t* out = plane->planes[0] + int64_t(y) * plane->bytes_per_row;
        for (int32_t x = 0; x < width; ++x)
            out[x] = in[4 * x];
    }
    return plane;
}

} // namespace

int32_t os_picture_load(const char* path, uint32_t* caller_palette, int32_t one_bit_colour,
                        int32_t make_key, int32_t load_alpha, uint8_t** out_pixels,
                        kvAlphaPlane** out_alpha, uint32_t** out_palette, int32_t* out_transparent,
                        int32_t* out_width, int32_t* out_height) {
    rt_set_error_text(path);
    // The trial open tells a file that cannot be read from one that is readable but cannot be
    // loaded as a picture.
    kvFileHandle* probe = os_file_open(path, KV_FILE_MODE_READ);
    if (!probe) return KV_ERR_READ_FILE;
    os_file_close(probe);
    hostDtObject* object = nullptr;
    char temp_name[1024];
    void* memory = nullptr;
    if (int32_t code =
            os_dt_open(path, KV_DT_PICTURE, KV_ERR_LOAD_PICTURE, &object, temp_name, &memory))
        return code;
    // The error texts name the file, not a temporary copy.
    rt_set_error_text(path);
    // A reference into the object, so it is valid only until os_dt_close. From here on failures
    // are collected in code instead of returned, so that every path reaches that close.
    const hostDtPicture& p = object->picture;
    // The marker for no mode must not be tested for the HAM bit, hence the 0.
    const uint32_t mode = p.mode_id == HOST_DT_NO_MODE ? 0 : p.mode_id;
    const int32_t ham = (mode & HOST_DT_MODE_HAM) ? (p.depth == 8 ? 8 : 6) : 0;
    const int32_t width = p.width, height = p.height;
    uint32_t* palette = nullptr;
    uint8_t* pixels = nullptr;
    kvAlphaPlane* alpha = nullptr;
    int32_t transparent = -1;
    int32_t code = 0;
    if (p.depth <= 8) {
        // Cleared, so a picture with 16 colours has black in entries 16 to 255.
        palette = static_cast<uint32_t*>(os_alloc(kPaletteSize * sizeof(uint32_t), 1));
        if (!palette) code = KV_ERR_OUT_OF_MEMORY;
        for (int32_t i = 0; palette && i < p.colour_count && i < kPaletteSize; ++i)
            palette[i] = p.colours[i] & 0xFFFFFF;
        if (palette)
            transparent =
                settle_palette(p, ham != 0, palette, caller_palette, one_bit_colour, make_key);
    }
    // Computed in 64 bits: 40000 by 40000 pixels need 6400000000 bytes, more than 32 bits hold.
    // Sizes below 1 are refused separately, as they would wrap here.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    if (!code && (width < 1 || height < 1 || bytes > host_bitmap_max_bytes()))
        code = KV_ERR_OUT_OF_MEMORY;
    if (!code && p.depth > 8) {
        pixels = static_cast<uint8_t*>(os_alloc(int64_t(bytes), 0));
        if (!pixels || !host_dt_read_argb(object, pixels, width * 4)) code = KV_ERR_OUT_OF_MEMORY;
    } else if (!code) {
        const hostBitmap* planar = host_dt_layout(object);
        pixels = planar ? os_bitmap_planar_to_argb(planar, palette, width, height, ham) : nullptr;
        if (!pixels) code = KV_ERR_OUT_OF_MEMORY;
    }
    // Setting the pointer to NULL matters: a later alpha failure frees the palette again in the
    // common clean-up.
    if (!code && !out_palette) {
        os_free(palette);
        palette = nullptr;
    }
    if (!code && load_alpha) {
        if (p.depth != kAlphaDepth)
            code = KV_ERR_IMAGE_WITHOUT_ALPHA;
        else if (!(alpha = alpha_of(pixels, width, height)))
            code = KV_ERR_OUT_OF_MEMORY;
    }
    os_dt_close(object, temp_name, memory);
    // On failure the result pointers are left unwritten, but a caller's palette may already have
    // been filled in.
    if (code) {
        os_free(pixels);
        os_free(palette);
        os_alpha_free(alpha);
        return code;
    }
    *out_pixels = pixels;
    // The caller now owns the blocks. The palette is NULL for pictures deeper than 8 bits.
    if (out_alpha) *out_alpha = alpha;
    if (out_palette) *out_palette = palette;
    if (out_transparent) *out_transparent = transparent;
    *out_width = width;
    *out_height = height;
    return 0;
}

int32_t os_is_picture(const char* path) {
    os_ilbm_register();
    char host_path[kHostPath];
    // A path that cannot be turned into a host path counts as no picture, not as an error.
    if (!os_dt_host_path(path, host_path, sizeof host_path)) return 0;
    return host_dt_group_of_file(host_path) == HOST_DT_PICTURE ? 1 : 0;
}

int32_t os_bitmap_from_argb(const uint8_t* pixels, int32_t transparent, int32_t width,
                            int32_t height, kvBitmap** out_bitmap, kvMask** out_mask) {
    kvBitmap* bitmap = os_bitmap_alloc(width, height);
    if (!bitmap) return KV_ERR_OUT_OF_MEMORY;
    os_bitmap_write_argb(pixels, 0, 0, width * 4, bitmap, 0, 0, width, height);
    kvMask* mask = nullptr;
    // With -1 no mask is made, and a caller that asked for one receives NULL.
    if (transparent != -1) {
        mask = os_mask_alloc(bitmap, width, height, 1);
        if (!mask) {
            os_bitmap_free(bitmap);
            return KV_ERR_OUT_OF_MEMORY;
        }
        // The key is cut to 24 bits and compared under 0x00FFFFFF, so the alpha byte of a pixel
        // does not matter.
        pix_colorkey_mask32(pixels, mask->planes[0], width, height, mask->bytes_per_row,
                            uint32_t(transparent) & 0xFFFFFF, width, 0x00FFFFFF);
    }
    *out_bitmap = bitmap;
    if (out_mask)
        *out_mask = mask;
    else
        os_mask_free(mask);
    return 0;
}

// Returns a new packed block that the caller frees with os_free, or NULL for a bad size or lack of
// memory.
uint8_t* os_bitmap_to_argb(kvBitmap* bitmap, int32_t width, int32_t height) {
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    if (!bitmap || width < 1 || height < 1 || bytes > host_bitmap_max_bytes()) return nullptr;
    auto* out = static_cast<uint8_t*>(os_alloc(int64_t(bytes), 0));
    if (!out) return nullptr;
    kvBitmapLock lock;
    // Software bitmaps are read pixel by pixel without a lock. If locking another bitmap fails,
    // the result is still returned, all black.
    const bool locked = !g_soft_bitmaps && os_bitmap_lock(bitmap, &lock);
    // Pixels stored as A, R, G, B bytes are the words already: whole rows
    // are copied and only the alpha byte cleared.
    const bool argb_rows = locked && lock.format == PIX_FMT_ARGB32 && lock.bytes_per_pixel == 4;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out + int64_t(y) * width * 4;
        if (argb_rows) {
            // The bitmap may be smaller than the size asked for. With a width of 100 and 64
            // columns present, 64 pixels are copied and the other 36 cleared; rows below the
            // bitmap have n 0 and are cleared whole.
            const int32_t n = y < lock.height ? std::min(width, lock.width) : 0;
            std::memcpy(row, lock.base + int64_t(y) * lock.row_length * 4, size_t(n) * 4);
            for (int32_t x = 0; x < n; ++x)
                row[4 * x] = 0;
            std::memset(row + int64_t(n) * 4, 0, size_t(width - n) * 4);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            uint32_t rgb = 0;
            if (g_soft_bitmaps) {
                rgb = os_soft_read_pixel(bitmap, x, y, g_soft_colfmt);
            } else if (locked && x < lock.width && y < lock.height) {
                uint8_t r = 0, g = 0, b = 0;
                // The row length counts pixels, so it is scaled by the pixel size together with x.
                pix_read_rgb(lock.base + (int64_t(y) * lock.row_length + x) * lock.bytes_per_pixel,
                             lock.format, &r, &g, &b);
                rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            }
            // Storing the high byte first gives the A, R, G, B byte order on any host.
            os_store_be32(row + 4 * x, rgb);
        }
    }
    if (locked) os_bitmap_unlock(&lock);
    return out;
}

int32_t os_bitmap_grab_screen(kvBitmap* bitmap, int32_t x, int32_t y, int32_t width,
                              int32_t height) {
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    if (!bitmap || width < 1 || height < 1 || bytes > host_bitmap_max_bytes()) return 0;
    auto* argb = static_cast<uint8_t*>(os_alloc(int64_t(bytes), 0));
    if (!argb) return 0;
    // The screen is read into a packed ARGB buffer first, and then converted to whatever format
    // the locked bitmap has.
    host_screen_read_argb(g_screen, x, y, width, height, argb, width * 4);
    kvBitmapLock lock;
    if (os_bitmap_lock(bitmap, &lock)) {
        kvPixArgbArgs a = {};
        a.src_pixels = argb;
        a.dst_pixels = lock.base;
        // Clipped to the locked bitmap, so a larger grab does not write past its edges.
        a.width = width < lock.width ? width : lock.width;
        a.height = height < lock.height ? height : lock.height;
        // Row lengths are in pixels here, unlike the byte count given to the screen read.
        a.src_row_length = width;
        a.dst_row_length = lock.row_length;
        a.dst_format = lock.format;
        a.src_size = {width, height};
        a.dst_size = {lock.row_length, lock.height};
        // The kernel is chosen by bytes per pixel, and nothing is drawn when there is none for
        // that size.
        if (kvPixArgbFn kernel = pix_pick(pix_from_argb_kernels, lock.bytes_per_pixel)) kernel(&a);
        os_bitmap_unlock(&lock);
    }
    os_free(argb);
    return 1;
}

int32_t os_png_save(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t alpha) {
    // The error text names the library while it is being opened and the file afterwards, to match
    // the code returned.
    rt_set_error_text(kPngAlphaName);
    // A failed open leaves the pointer NULL, so the next save tries again.
    if (!g_pngalpha_base) g_pngalpha_base = host_lib_open(kPngAlphaName, kPngAlphaVersion);
    if (!g_pngalpha_base) return KV_ERR_CANNOT_OPEN_LIBRARY;
    rt_set_error_text(path);
    char host_path[kHostPath];
    if (os_path_translate(path, host_path, sizeof host_path) != 0) return KV_ERR_WRITE_FILE;
    // Only the low 16 bits of alpha count: 0x10000 saves without an alpha channel.
    if (!host_png_save(host_path, pixels, width, height, width * 4, (alpha & 0xFFFF) != 0))
        return KV_ERR_WRITE_FILE;
    return 0;
}

void os_png_close() {
    if (g_pngalpha_base) host_lib_close(g_pngalpha_base);
    // Cleared so that a second close does nothing and a later save opens the library again.
    g_pngalpha_base = nullptr;
}
