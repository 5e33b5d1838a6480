// Picture datatype objects: the table of decoders, the whole source read
// into memory, and the built-in decoder over SDL2_image for PNG, JPEG,
// GIF (its first frame) and BMP. Palette pictures keep their pens and
// colour registers and are laid out as planar bitmaps; true-colour pictures
// are read as ARGB words.
#include "platform/host/host_dt.h"

#include "platform/host/host_dt_anim.h"

#include "platform/host/host_gfx.h"
#include "platform/host/host_mem.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kMaxDecoders = 8;
constexpr int64_t kHeadBytes = 64;
constexpr int32_t kMaxPens = 256;

const hostDtDecoder* g_added[kMaxDecoders];
int32_t g_added_count = 0;

uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}

// ---- Header sizes ---------------------------------------------------------

bool png_size(const uint8_t* d, int64_t n, int64_t* w, int64_t* h) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n < 24 || std::memcmp(d, kSignature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return false;
    *w = be32(d + 16);
    *h = be32(d + 20);
    return true;
}

// The first image of a GIF: the size of its image descriptor, found by
// walking the blocks before it.
bool gif_size(const uint8_t* d, int64_t n, int64_t* w, int64_t* h) {
    if (n < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0))
        return false;
    int64_t at = 13;
    if (d[10] & 0x80) at += 3 * (int64_t(2) << (d[10] & 7));
    while (at < n) {
        if (d[at] == ',') {
            if (at + 9 > n) return false;
            *w = le16(d + at + 5);
            *h = le16(d + at + 7);
            return true;
        }
        if (d[at] != '!' || at + 2 > n) return false;
        at += 2;
        while (at < n && d[at] != 0)
            at += 1 + d[at];
        ++at;
    }
    return false;
}

bool bmp_size(const uint8_t* d, int64_t n, int64_t* w, int64_t* h) {
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return false;
    if (le32(d + 14) == 12) {
        *w = le16(d + 18);
        *h = le16(d + 20);
        return true;
    }
    *w = int32_t(le32(d + 18));
    *h = int32_t(le32(d + 22));
    if (*h < 0) *h = -*h;
    return true;
}

bool jpeg_size(const uint8_t* d, int64_t n, int64_t* w, int64_t* h) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    int64_t at = 2;
    while (at + 4 <= n) {
        if (d[at] != 0xFF) return false;
        const uint8_t marker = d[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > n) return false;
            *h = be16(d + at + 5);
            *w = be16(d + at + 7);
            return true;
        }
        at += 2 + be16(d + at + 2);
    }
    return false;
}

bool plausible(int64_t width, int64_t height, int32_t bytes_per_pixel) {
    return width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX &&
           uint64_t(width) * uint64_t(height) * uint64_t(bytes_per_pixel) <=
               host_bitmap_max_bytes();
}

// ---- The SDL2_image decoder -----------------------------------------------

struct SdlPicture {
    SDL_Surface* surface;
};

// The four formats by their signatures; their sizes are checked on the
// whole source before decoding.
bool sdl_test(const uint8_t* head, int64_t size) {
    static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
    if (size >= 4 && std::memcmp(head, kPng, 4) == 0) return true;
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return true;
    if (size >= 4 && std::memcmp(head, "GIF8", 4) == 0) return true;
    return size >= 2 && head[0] == 'B' && head[1] == 'M';
}

int32_t depth_for(int32_t colours) {
    int32_t depth = 1;
    while (depth < 8 && (int32_t(1) << depth) < colours)
        ++depth;
    return depth;
}

bool sdl_decode(const uint8_t* data, int64_t size, hostDtObject* object) {
    int64_t w = 0, h = 0;
    if (!host_dt_header_size(data, size, &w, &h) || !plausible(w, h, 4)) return false;
    if (size > INT32_MAX) return false;
    SDL_RWops* rw = SDL_RWFromConstMem(data, int(size));
    if (!rw) return false;
    SDL_Surface* surface = IMG_Load_RW(rw, 1);
    if (!surface) return false;
    // The decoded size must be the one the header checked.
    if (!plausible(surface->w, surface->h, 4)) {
        SDL_FreeSurface(surface);
        return false;
    }
    auto* own = static_cast<SdlPicture*>(host_alloc(sizeof(SdlPicture), true));
    if (!own) {
        SDL_FreeSurface(surface);
        return false;
    }
    own->surface = surface;
    object->data = own;
    hostDtPicture& p = object->picture;
    p.width = surface->w;
    p.height = surface->h;
    p.mode_id = HOST_DT_NO_MODE;
    const SDL_PixelFormat* f = surface->format;
    if (SDL_ISPIXELFORMAT_INDEXED(f->format) && f->palette) {
        p.colour_count = f->palette->ncolors < kMaxPens ? f->palette->ncolors : kMaxPens;
        for (int32_t i = 0; i < p.colour_count; ++i) {
            const SDL_Color& c = f->palette->colors[i];
            p.colours[i] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
        p.depth = depth_for(p.colour_count);
        Uint32 key = 0;
        if (SDL_GetColorKey(surface, &key) == 0) {
            p.masking = HOST_DT_MASK_TRANSPARENT_PEN;
            p.transparent_pen = int32_t(key);
        }
    } else {
        p.depth = f->Amask ? 32 : 24;
    }
    return true;
}

void sdl_dispose(hostDtObject* object) {
    auto* own = static_cast<SdlPicture*>(object->data);
    if (!own) return;
    SDL_FreeSurface(own->surface);
    host_free(own);
    object->data = nullptr;
}

bool sdl_read_argb(hostDtObject* object, uint8_t* out, int32_t modulo) {
    auto* own = static_cast<SdlPicture*>(object->data);
    if (!own || SDL_ISPIXELFORMAT_INDEXED(own->surface->format->format)) return false;
    SDL_Surface* s = own->surface;
    // ARGB32 is the byte order A, R, G, B in memory: the big-endian word.
    return SDL_ConvertPixels(s->w, s->h, s->format->format, s->pixels, s->pitch,
                             SDL_PIXELFORMAT_ARGB32, out, modulo) == 0;
}

// The pen of a pixel of an indexed surface of 1, 4 or 8 bits.
uint8_t pen_at(const SDL_Surface* s, int32_t x, int32_t y) {
    const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + int64_t(y) * s->pitch;
    const int32_t bits = SDL_BITSPERPIXEL(s->format->format);
    if (bits >= 8) return row[x];
    const int32_t per_byte = 8 / bits;
    const uint8_t byte = row[x / per_byte];
    const int32_t index = x % per_byte;
    const bool lsb_first = SDL_PIXELORDER(s->format->format) == SDL_BITMAPORDER_4321;
    const int32_t shift = lsb_first ? index * bits : 8 - bits - index * bits;
    return uint8_t((byte >> shift) & ((1 << bits) - 1));
}

hostBitmap* sdl_layout(hostDtObject* object) {
    auto* own = static_cast<SdlPicture*>(object->data);
    if (!own || !SDL_ISPIXELFORMAT_INDEXED(own->surface->format->format)) return nullptr;
    const SDL_Surface* s = own->surface;
    const hostDtPicture& p = object->picture;
    hostBitmap* planar = host_bitmap_alloc(p.width, p.height, p.depth, HOST_BMF_CLEAR, nullptr, 0);
    if (!planar) return nullptr;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            host_bitmap_write_pen(planar, x, y, pen_at(s, x, y));
    return planar;
}

const hostDtDecoder kSdlDecoder = {"SDL2_image", sdl_test,      sdl_decode,
                                   sdl_dispose,  sdl_read_argb, sdl_layout};

const hostDtDecoder* decoder_for(const uint8_t* head, int64_t size) {
    for (int32_t i = 0; i < g_added_count; ++i)
        if (g_added[i]->test(head, size)) return g_added[i];
    if (kSdlDecoder.test(head, size)) return &kSdlDecoder;
    return nullptr;
}

bool read_file(const char* path, std::vector<uint8_t>* out, int64_t limit) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    uint8_t block[65536];
    bool ok = true;
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
        if (int64_t(out->size() + n) > limit) {
            ok = false;
            break;
        }
        out->insert(out->end(), block, block + n);
    }
    ok = ok && !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace

bool host_dt_header_size(const uint8_t* data, int64_t size, int64_t* width, int64_t* height) {
    return png_size(data, size, width, height) || jpeg_size(data, size, width, height) ||
           gif_size(data, size, width, height) || bmp_size(data, size, width, height);
}

void host_dt_add_decoder(const hostDtDecoder* decoder) {
    for (int32_t i = 0; i < g_added_count; ++i)
        if (g_added[i] == decoder) return;
    if (g_added_count < kMaxDecoders) g_added[g_added_count++] = decoder;
}

hostDtObject* host_dt_new_memory(const void* data, int64_t size, uint32_t group) {
    if (group == HOST_DT_ANIMATION) {
        hostDtAnimation* animation = host_dt_anim_new_memory(data, size);
        if (!animation) return nullptr;
        auto* object = static_cast<hostDtObject*>(host_alloc(sizeof(hostDtObject), true));
        if (!object) {
            host_dt_anim_dispose(animation);
            return nullptr;
        }
        object->group = group;
        object->animation = animation;
        return object;
    }
    if (group != HOST_DT_PICTURE || !data || size <= 0) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const hostDtDecoder* decoder = decoder_for(bytes, size);
    if (!decoder) return nullptr;
    auto* object = static_cast<hostDtObject*>(host_alloc(sizeof(hostDtObject), true));
    if (!object) return nullptr;
    object->group = group;
    object->decoder = decoder;
    if (!decoder->decode(bytes, size, object)) {
        host_dt_dispose(object);
        return nullptr;
    }
    return object;
}

hostDtObject* host_dt_new_file(const char* host_path, uint32_t group) {
    std::vector<uint8_t> bytes;
    // A picture file larger than the largest bitmap is no picture we read.
    if (!read_file(host_path, &bytes, int64_t(host_bitmap_max_bytes()))) return nullptr;
    return host_dt_new_memory(bytes.data(), int64_t(bytes.size()), group);
}

void host_dt_dispose(hostDtObject* object) {
    if (!object) return;
    host_dt_anim_dispose(object->animation);
    if (object->decoder && object->decoder->dispose) object->decoder->dispose(object);
    host_bitmap_free(object->planar);
    host_free(object);
}

uint32_t host_dt_group_of_file(const char* host_path) {
    FILE* file = std::fopen(host_path, "rb");
    if (!file) return 0;
    uint8_t head[kHeadBytes];
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return decoder_for(head, int64_t(n)) ? HOST_DT_PICTURE : 0;
}

bool host_dt_read_argb(hostDtObject* object, uint8_t* out, int32_t modulo) {
    return object && object->decoder->read_argb && object->decoder->read_argb(object, out, modulo);
}

hostBitmap* host_dt_layout(hostDtObject* object) {
    if (!object) return nullptr;
    if (!object->planar && object->decoder->layout)
        object->planar = object->decoder->layout(object);
    return object->planar;
}
