// The MorphOS program's IFF ANIM reader (mos_anim.h): files through the
// file layer (so files linked into the applet work), planes from the shared
// decoder, and this program's own pen and colour converters.
#include "platform/morphos/mos_anim.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_iffanim.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_gfx.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <cstring>

namespace {

// The test reads this many bytes of the file's head.
constexpr int64_t kHeadBytes = 64;

// The buffer is cleared first and the number of bytes read is not looked at, so a file shorter
// than 64 bytes gives its data followed by zeros and still returns true. False means the open
// failed.
bool read_head(const char* path, uint8_t head[kHeadBytes]) {
    std::memset(head, 0, kHeadBytes);
    kvFileHandle* file = os_file_open(path, KV_FILE_MODE_READ);
    if (!file) return false;
    os_file_read(file, head, kHeadBytes);
    os_file_close(file);
    return true;
}

// The parts are joined without masking, so each must be 0 to 255. Red 0x12, green 0x34 and blue
// 0x56 make 0x00123456, stored as the bytes 00 12 34 56.
inline void store_rgb(uint8_t* argb, uint32_t r, uint32_t g, uint32_t b) {
    os_store_be32(argb, r << 16 | g << 8 | b);
}

} // namespace

void mos_iffanim_planar_to_chunky(const uint8_t* planar, int32_t width, int32_t height, int32_t planes,
                                  int32_t row_bytes, uint8_t* chunky) {
    // The planes lie whole, one after the other: with 40 bytes a row and 200 rows, a plane takes
    // 8000 bytes and plane 3 starts at byte 24000.
    const int64_t plane_size = int64_t(row_bytes) * height;
    const uint8_t* plane_rows[8];
    for (int32_t p = 0; p < planes && p < 8; ++p)
        plane_rows[p] = planar + p * plane_size;
    host_planes_to_pens(plane_rows, planes < 8 ? planes : 8, row_bytes, width, height, chunky,
                        width);
}

// Pens index the palette directly, so it needs an entry for the highest pen in the buffer, up to
// 255.
void mos_iffanim_pal_to_argb(const uint8_t* chunky, uint8_t* argb, const uint32_t* palette, int32_t width,
                             int32_t height) {
    const int64_t count = int64_t(width) * height;
    for (int64_t i = 0; i < count; ++i)
        os_store_be32(argb + 4 * i, palette[chunky[i]] & 0xFFFFFF);
}

// Bits 4 and 5 of the pen choose the action and its low four bits carry the palette index or the
// new level. Pen 37 lies in 32 to 47, so red becomes (37 & 15) * 16 = 80 while green and blue stay
// as the pixel to the left had them.
void mos_iffanim_ham6_to_argb(const uint8_t* chunky, uint8_t* argb, const uint32_t* palette, int32_t width,
                              int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* pens = chunky + int64_t(y) * width;
        uint8_t* out = argb + int64_t(y) * width * 4;
        uint32_t r = 0, g = 0, b = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t pen = pens[x];
            const uint32_t value = (pen & 15) * 16;
            if (pen < 16) {
                r = (palette[pen] >> 16) & 0xFF;
                g = (palette[pen] >> 8) & 0xFF;
                b = palette[pen] & 0xFF;
            } else if (pen < 32) {
                b = value;
            } else if (pen < 48) {
                r = value;
            } else if (pen < 64) {
                g = value;
            }
            // A pen of 64 or more matches no branch above and repeats the previous colour.
            store_rgb(out + 4 * x, r, g, b);
        }
    }
}

void mos_iffanim_ham8_to_argb(const uint8_t* chunky, uint8_t* argb, const uint32_t* palette, int32_t width,
                              int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* pens = chunky + int64_t(y) * width;
        uint8_t* out = argb + int64_t(y) * width * 4;
        uint32_t r = 0, g = 0, b = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t pen = pens[x];
            // Six bits times 4 reach at most 252. Pen 197 has top bits 3 and low bits 5, so the
            // default case sets green to 20. Pens under 64 read the palette, which needs 64
            // entries here.
            const uint32_t value = (pen & 63) * 4;
            switch (pen >> 6) {
            case 0:
                r = (palette[pen] >> 16) & 0xFF;
                g = (palette[pen] >> 8) & 0xFF;
                b = palette[pen] & 0xFF;
                break;
            case 1: b = value; break;
            case 2: r = value; break;
            default: g = value; break;
            }
            store_rgb(out + 4 * x, r, g, b);
        }
    }
}

kvIffAnimReader* mos_iffanim_open(const char* path, int32_t* width, int32_t* height, int32_t* frames) {
    kvFileHandle* file = os_file_open(path, KV_FILE_MODE_READ);
    if (!file) return nullptr;
    kvReader source;
    os_reader_from_file(&source, file);
    kvIffAnimReader* reader = os_iffanim_open(&source);
    if (!reader) {
        os_file_close(file);
        return nullptr;
    }
    // From here the reader owns the file and os_iffanim_close closes it, so the failure path below
    // must not close it again.
    reader->file = file;
    reader->chunky = static_cast<uint8_t*>(os_alloc(int64_t(reader->width) * reader->height, 1));
    if (!reader->chunky) {
        os_iffanim_close(reader);
        return nullptr;
    }
    if (width) *width = reader->width;
    if (height) *height = reader->height;
    if (frames) *frames = reader->frames;
    return reader;
}

uint8_t* mos_iffanim_load_frame(kvIffAnimReader* reader, int32_t frame) {
    const uint8_t* planes = os_iffanim_frame_planes(reader, frame);
    if (!planes) return nullptr;
    const int64_t pixels = int64_t(reader->width) * reader->height;
    // The buffer still holds the pens of the frame loaded before, and the plane step only sets
    // bits, so old bits would show through without this.
    std::memset(reader->chunky, 0, size_t(pixels));
    mos_iffanim_planar_to_chunky(planes, reader->width, reader->height, reader->planes, reader->row_bytes,
                                 reader->chunky);
    auto* argb = static_cast<uint8_t*>(os_alloc(pixels * 4, 0));
    if (!argb) return nullptr;
    if (reader->ham6)
        mos_iffanim_ham6_to_argb(reader->chunky, argb, reader->palette, reader->width, reader->height);
    else if (reader->ham8)
        mos_iffanim_ham8_to_argb(reader->chunky, argb, reader->palette, reader->width, reader->height);
    else
        mos_iffanim_pal_to_argb(reader->chunky, argb, reader->palette, reader->width, reader->height);
    return argb;
}

void mos_iffanim_close(kvIffAnimReader* reader) {
    os_iffanim_close(reader);
}

int32_t mos_anim_is_anim(const char* path) {
    uint8_t head[kHeadBytes];
    return read_head(path, head) && os_iffanim_test(head, kHeadBytes) ? 1 : 0;
}

// The file is opened twice, once for its head and once by the reader. If only the second open
// fails, the result is KV_ERR_LOAD_ANIMATION, not the read error. On failure the outs and the
// handle are left untouched.
int32_t mos_anim_open(const char* path, kvIffAnimHandle** handle, int32_t* width, int32_t* height,
                      int32_t* frames) {
    rt_set_error_text(path);
    uint8_t head[kHeadBytes];
    if (!read_head(path, head)) return KV_ERR_READ_FILE;
    if (!os_iffanim_test(head, kHeadBytes)) return KV_ERR_LOAD_ANIMATION;
    auto* made = static_cast<kvIffAnimHandle*>(os_alloc(sizeof(kvIffAnimHandle), 1));
    if (!made) return KV_ERR_OUT_OF_MEMORY;
    made->type = KV_IFFANIM_HANDLE_ANIM;
    made->reader = mos_iffanim_open(path, width, height, frames);
    if (!made->reader) {
        os_free(made);
        return KV_ERR_LOAD_ANIMATION;
    }
    // A caller that passes no handle still gets the size and frame count; the reader is released
    // at once.
    if (handle) *handle = made;
    else mos_anim_free(made);
    return 0;
}

uint8_t* mos_anim_load_frame(kvIffAnimHandle* handle, int32_t frame) {
    return handle && handle->reader ? mos_iffanim_load_frame(handle->reader, frame) : nullptr;
}

void mos_anim_free(kvIffAnimHandle* handle) {
    if (!handle) return;
    // The type decides whether a reader is closed; the handle itself is freed either way.
    if (handle->type == KV_IFFANIM_HANDLE_ANIM) mos_iffanim_close(handle->reader);
    os_free(handle);
}
