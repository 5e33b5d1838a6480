// Animations through the animation datatype (os_anim.h). Opening scans the
// head of an IFF ANIM for its DPAN frame count and its CAMG HAM bit, opens a
// datatype object of the animation group for any path the player accepts
// (linked files included) and reads its size, frames and colours; a frame
// is loaded from the object, its colour map taken over into the palette,
// its planar bitmap converted through the palette (HAM from pen 0) or its
// true-colour pixels read, and unloaded again.
//
// The second program has no animation datatype: there these four
// operations are its own IFF ANIM reader's.
#include "platform/amigaos4/os_anim.h"

#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_iffanim.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/path_translation.h"
#include "platform/host/host_dt.h"
#include "platform/host/host_dt_anim.h"
#include "platform/host/host_gfx.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#if KV_MORPHOS
#include "platform/morphos/mos_anim.h"
#endif

#include <atomic>
#include <cstring>

namespace {

std::atomic<int64_t> g_frames_loaded{0};

#if !KV_MORPHOS

constexpr int32_t kPens = 256;
// The head scanned for DPAN and CAMG: the bytes after the first frame's
// FORM header, and the positions a chunk may start at in them.
constexpr int64_t kScanAt = 16;
constexpr int64_t kScanBytes = 2048;
constexpr int64_t kScanPositions = 2000;
constexpr int64_t kDpanFramesAt = 10; // from the chunk id: header 8, version 2
constexpr int64_t kCamgModeAt = 8;
constexpr int32_t kHamMaxPlanes6 = 6;
constexpr size_t kHostPath = 4096;

// The handle of this program's animation interface (allocated cleared).
struct kvDtAnim {
    hostDtObject* object;
    int32_t width;
    int32_t height;
    int32_t frames;
    int32_t colours;
    uint32_t palette[kPens];
    uint32_t colour_registers[kPens][3];
    char* temp_name;
    void* memory;
    int32_t ham_mode;
};

struct HeadScan {
    int32_t dpan_frames; // 0: no DPAN found
    bool ham;
};

// Step 2 of the opening: the frame count and the HAM bit of an IFF ANIM
// whose first frame is a FORM. 0 or 1000 (the file is closed either way).
int32_t scan_head(kvFileHandle* file, HeadScan* scan) {
    *scan = {};
    uint8_t type[8] = {};
    os_file_seek(file, 8, KV_SEEK_START);
    const bool anim_form =
        os_file_read(file, type, 8) == 8 && std::memcmp(type, "ANIMFORM", 8) == 0;
    if (anim_form) {
        auto* head = static_cast<uint8_t*>(os_alloc(kScanBytes, 1));
        if (!head) {
            os_file_close(file);
            return KV_ERR_OUT_OF_MEMORY;
        }
        os_file_seek(file, kScanAt, KV_SEEK_START);
        os_file_read(file, head, kScanBytes);
        for (int64_t i = 0; i < kScanPositions; ++i) {
            if (std::memcmp(head + i, "DPAN", 4) == 0) {
                scan->dpan_frames = int16_t(os_load_be16(head + i + kDpanFramesAt));
                i += kDpanFramesAt;
            } else if (std::memcmp(head + i, "CAMG", 4) == 0) {
                if (os_load_be32(head + i + kCamgModeAt) & KV_IFFANIM_MODE_HAM) scan->ham = true;
            }
        }
        os_free(head);
    }
    os_file_close(file);
    return 0;
}

void free_handle(kvDtAnim* a) {
    os_dt_close(a->object, a->temp_name, a->memory);
    os_free(a->temp_name);
    os_free(a);
}

void take_colours(kvDtAnim* a, const uint32_t* colours, int32_t count) {
    for (int32_t i = 0; i < count && i < kPens; ++i) {
        const uint32_t c = colours[i];
        // 32 bits per gun, as the system hands them out.
        a->colour_registers[i][0] = ((c >> 16) & 0xFF) * 0x01010101u;
        a->colour_registers[i][1] = ((c >> 8) & 0xFF) * 0x01010101u;
        a->colour_registers[i][2] = (c & 0xFF) * 0x01010101u;
        a->palette[i] = (a->colour_registers[i][0] >> 24) << 16 |
                        (a->colour_registers[i][1] >> 24) << 8 | (a->colour_registers[i][2] >> 24);
    }
}

#endif

} // namespace

int64_t os_anim_frames_loaded() {
    return g_frames_loaded.load();
}

#if KV_MORPHOS

int32_t os_anim_open(const char* path, kvAnimStream** stream, int32_t* width, int32_t* height,
                     int32_t* frames) {
    kvIffAnimHandle* handle = nullptr;
    const int32_t code = mos_anim_open(path, stream ? &handle : nullptr, width, height, frames);
    if (code == 0 && stream) *stream = reinterpret_cast<kvAnimStream*>(handle);
    return code;
}

uint8_t* os_anim_load_frame(kvAnimStream* stream, int32_t frame) {
    uint8_t* pixels = mos_anim_load_frame(reinterpret_cast<kvIffAnimHandle*>(stream), frame);
    if (pixels) ++g_frames_loaded;
    return pixels;
}

void os_anim_free(kvAnimStream* stream) {
    mos_anim_free(reinterpret_cast<kvIffAnimHandle*>(stream));
}

int32_t os_anim_is_anim(const char* path) {
    return mos_anim_is_anim(path);
}

#else

int32_t os_anim_open(const char* path, kvAnimStream** stream, int32_t* width, int32_t* height,
                     int32_t* frames) {
    os_iffanim_register_datatype();
    rt_set_error_text(path);
    kvFileHandle* file = os_file_open(path, KV_FILE_MODE_READ);
    if (!file) return KV_ERR_READ_FILE;
    HeadScan scan;
    if (int32_t code = scan_head(file, &scan)) return code;

    hostDtObject* object = nullptr;
    char temp_name[1024];
    void* memory = nullptr;
    if (int32_t code =
            os_dt_open(path, KV_DT_ANIMATION, KV_ERR_LOAD_ANIMATION, &object, temp_name, &memory))
        return code;
    auto* a = static_cast<kvDtAnim*>(os_alloc(sizeof(kvDtAnim), 1));
    if (a) {
        a->object = object;
        a->memory = memory;
        if (temp_name[0]) {
            const size_t n = std::strlen(temp_name) + 1;
            a->temp_name = static_cast<char*>(os_alloc(int64_t(n), 0));
            if (a->temp_name) std::memcpy(a->temp_name, temp_name, n);
        }
    }
    if (!a || (temp_name[0] && !a->temp_name)) {
        os_dt_close(object, temp_name, memory);
        os_free(a);
        return KV_ERR_OUT_OF_MEMORY;
    }
    const hostDtAnimInfo& info = object->animation->info;
    a->width = info.width;
    a->height = info.height;
    a->frames = info.frames;
    a->colours = info.colour_count;
    take_colours(a, info.colours, info.colour_count);
    if (scan.ham) a->ham_mode = info.depth <= kHamMaxPlanes6 ? 6 : 8;
    // A count of 0 or below would leave an anim without frames: the
    // datatype's count stays then.
    if (scan.dpan_frames > 0) a->frames = scan.dpan_frames;
    if (stream)
        *stream = reinterpret_cast<kvAnimStream*>(a);
    else
        free_handle(a);
    if (width) *width = a->width;
    if (height) *height = a->height;
    if (frames) *frames = a->frames;
    return 0;
}

uint8_t* os_anim_load_frame(kvAnimStream* stream, int32_t n) {
    auto* a = reinterpret_cast<kvDtAnim*>(stream);
    if (!a) return nullptr;
    hostDtAnimation* anim = a->object->animation;
    hostDtAnimFrame frame;
    if (!host_dt_anim_load_frame(anim, n, &frame)) return nullptr;
    if (frame.colour_count > 0) take_colours(a, frame.colours, frame.colour_count);
    uint8_t* pixels = nullptr;
    if (frame.bitmap) {
        pixels =
            os_bitmap_planar_to_argb(frame.bitmap, a->palette, a->width, a->height, a->ham_mode);
    } else {
        pixels = static_cast<uint8_t*>(os_alloc(int64_t(a->width) * a->height * 4, 0));
        if (pixels && !host_dt_anim_read_argb(anim, &frame, pixels, a->width * 4)) {
            os_free(pixels);
            pixels = nullptr;
        }
    }
    host_dt_anim_unload_frame(anim, &frame);
    if (pixels) ++g_frames_loaded;
    return pixels;
}

void os_anim_free(kvAnimStream* stream) {
    if (stream) free_handle(reinterpret_cast<kvDtAnim*>(stream));
}

int32_t os_anim_is_anim(const char* path) {
    os_iffanim_register_datatype();
    char host_path[kHostPath];
    if (!os_dt_host_path(path, host_path, sizeof host_path)) return 0;
    return host_dt_anim_test_file(host_path) ? 1 : 0;
}

#endif
