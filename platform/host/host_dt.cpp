// Picture datatype objects: the table of decoders, the whole source read
// into memory, and the built-in decoder over SDL2_image for PNG, JPEG and
// BMP, whose GIFs (their first image) are decoded by our own decoder
// (host_gif.h) into the same kind of surface. Palette pictures keep their pens and
// colour registers and are laid out as planar bitmaps; true-colour pictures
// are read as ARGB words.
#include "platform/host/host_dt.h"

#include "platform/host/host_dt_anim.h"
#include "platform/host/host_gif.h"

#include "platform/host/host_gfx.h"
#include "platform/host/host_mem.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the surface rows are read as little-endian words");

namespace {

constexpr int32_t kMaxDecoders = 8;
constexpr int64_t kHeadBytes = 64;
// The first bytes of a file its decoder's header check reads.
constexpr int64_t kPrefixBytes = 65536;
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

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool png_size(const uint8_t* d, int64_t n, int64_t* w, int64_t* h) {
    if (n < 24 || std::memcmp(d, kPngSignature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return false;
    *w = be32(d + 16);
    *h = be32(d + 20);
    return true;
}

bool gif_size(const uint8_t* d, int64_t n, int64_t* w, int64_t* h) {
    hostGifImage image;
    if (!host_gif_next_image(d, n, host_gif_blocks_start(d, n), &image)) return false;
    *w = image.width;
    *h = image.height;
    return true;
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

// SDL2_image hands libpng its reads without their length, so past the end
// of a file libpng goes on with the bytes its buffer last held: a chunk
// that runs beyond the end, or a file without IEND, can keep it reading for
// ever. A PNG is decoded only when its chunks up to IEND lie within its
// size bytes; read_at(offset, out) gives the 8 bytes of a chunk's length
// and type.
template <class ReadAt>
bool png_chunks_within(int64_t size, ReadAt read_at) {
    uint8_t head[8];
    for (int64_t at = 8; at + 12 <= size;) {
        if (!read_at(at, head)) return false;
        const int64_t length = be32(head);
        if (length > size - at - 12) return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return false;
}

bool png_complete_in_memory(const uint8_t* data, int64_t size) {
    return png_chunks_within(size, [&](int64_t at, uint8_t* out) {
        std::memcpy(out, data + at, 8);
        return true;
    });
}

bool png_complete_in_file(const char* host_path, int64_t size) {
    FILE* file = std::fopen(host_path, "rb");
    if (!file) return false;
    const bool complete = png_chunks_within(size, [&](int64_t at, uint8_t* out) {
        return fseeko(file, off_t(at), SEEK_SET) == 0 && std::fread(out, 1, 8, file) == 8;
    });
    std::fclose(file);
    return complete;
}

bool is_png(const uint8_t* head, int64_t size) {
    return size >= 8 && std::memcmp(head, kPngSignature, 8) == 0;
}

bool is_gif(const uint8_t* head, int64_t size) {
    return size >= 4 && std::memcmp(head, "GIF8", 4) == 0;
}

bool plausible(int64_t width, int64_t height, int32_t bytes_per_pixel) {
    return width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX &&
           uint64_t(width) * uint64_t(height) * uint64_t(bytes_per_pixel) <=
               host_bitmap_max_bytes();
}

// The whole file in one block of its own size (not cleared); false when it
// cannot be read or is larger than the limit.
bool read_file(const char* path, std::unique_ptr<uint8_t[]>* out, int64_t* size, int64_t limit) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    struct stat info;
    bool ok = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
              info.st_size <= limit;
    if (ok) {
        out->reset(new (std::nothrow) uint8_t[size_t(info.st_size)]);
        ok = *out && std::fread(out->get(), 1, size_t(info.st_size), file) == size_t(info.st_size);
        *size = info.st_size;
    }
    std::fclose(file);
    return ok;
}

// ---- The SDL2_image decoder -----------------------------------------------

struct SdlPicture {
    SDL_Surface* surface;
};

// The four formats by their signatures; their sizes are checked on the
// whole source before decoding.
bool sdl_test(const uint8_t* head, int64_t size) {
    if (size >= 4 && std::memcmp(head, kPngSignature, 4) == 0) return true;
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return true;
    if (is_gif(head, size)) return true;
    return size >= 2 && head[0] == 'B' && head[1] == 'M';
}

int32_t depth_for(int32_t colours) {
    int32_t depth = 1;
    while (depth < 8 && (int32_t(1) << depth) < colours)
        ++depth;
    return depth;
}

// The object of a decoded surface.
bool take_surface(SDL_Surface* surface, hostDtObject* object) {
    if (!surface) return false;
    // The decoded size must be one the header check would let through.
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

// The first image of a GIF as an 8-bit surface of its own size: its pens,
// the 256 colours they stand for and its transparent pen as colour key;
// NULL when its codes are not well formed (a later image is never taken
// in its place).
SDL_Surface* gif_surface(const uint8_t* data, int64_t size) {
    hostGifImage image;
    if (!host_gif_next_image(data, size, host_gif_blocks_start(data, size), &image) ||
        !plausible(image.width, image.height, 4))
        return nullptr;
    // The pens in the order they are stored; those a truncated stream does
    // not give are 0.
    const size_t pixels = size_t(image.width) * size_t(image.height);
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[pixels]);
    const int64_t given = stored ? host_gif_decode_stored(data, image, stored.get()) : -1;
    if (given < 0) return nullptr;
    std::memset(stored.get() + given, 0, pixels - size_t(given));
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, image.width, image.height, 8, SDL_PIXELFORMAT_INDEX8);
    if (!s) return nullptr;
    uint32_t colours[kMaxPens];
    host_gif_colours(data, image, colours);
    SDL_Color palette[kMaxPens];
    for (int32_t i = 0; i < kMaxPens; ++i)
        palette[i] = SDL_Color{Uint8(colours[i] >> 16), Uint8(colours[i] >> 8), Uint8(colours[i]), 0xFF};
    if (SDL_SetPaletteColors(s->format->palette, palette, 0, kMaxPens) != 0 ||
        (image.transparent >= 0 && SDL_SetColorKey(s, SDL_TRUE, Uint32(image.transparent)) != 0)) {
        SDL_FreeSurface(s);
        return nullptr;
    }
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(static_cast<uint8_t*>(s->pixels) + int64_t(y) * s->pitch,
                    stored.get() + host_gif_stored_row(image, y) * image.width, size_t(image.width));
    return s;
}

bool sdl_decode(const uint8_t* data, int64_t size, hostDtObject* object) {
    int64_t w = 0, h = 0;
    if (!host_dt_header_size(data, size, &w, &h) || !plausible(w, h, 4)) return false;
    if (is_gif(data, size)) return take_surface(gif_surface(data, size), object);
    if (size > INT32_MAX || (is_png(data, size) && !png_complete_in_memory(data, size))) return false;
    SDL_RWops* rw = SDL_RWFromConstMem(data, int(size));
    return rw && take_surface(IMG_Load_RW(rw, 1), object);
}

// Straight from the file once the header's size has been checked on its
// first bytes; a header that lies beyond them (a JPEG with large
// application segments) is checked on the whole file in memory.
bool sdl_decode_file(const char* host_path, const uint8_t* head, int64_t head_size, int64_t file_size,
                     hostDtObject* object) {
    int64_t w = 0, h = 0;
    // GIFs are decoded in memory by our decoder, and so is a file whose
    // header lies beyond its first bytes.
    if (is_gif(head, head_size) || !host_dt_header_size(head, head_size, &w, &h)) {
        if (head_size >= file_size) return sdl_decode(head, head_size, object);
        std::unique_ptr<uint8_t[]> bytes;
        int64_t size = 0;
        return read_file(host_path, &bytes, &size, int64_t(host_bitmap_max_bytes())) &&
               sdl_decode(bytes.get(), size, object);
    }
    if (!plausible(w, h, 4)) return false;
    if (is_png(head, head_size) && !png_complete_in_file(host_path, file_size)) return false;
    SDL_RWops* rw = SDL_RWFromFile(host_path, "rb");
    return rw && take_surface(IMG_Load_RW(rw, 1), object);
}

void sdl_dispose(hostDtObject* object) {
    auto* own = static_cast<SdlPicture*>(object->data);
    if (!own) return;
    SDL_FreeSurface(own->surface);
    host_free(own);
    object->data = nullptr;
}

// Rows of 8-bit-channel pixels of B bytes (the surface's native words)
// into big-endian ARGB words.
template <int B>
void rows_to_argb(const SDL_Surface* s, uint8_t* out, int32_t modulo) {
    const SDL_PixelFormat* f = s->format;
    // On a little-endian host a channel's byte in the native word is its
    // shift / 8.
    const int32_t r = f->Rshift / 8, g = f->Gshift / 8, b = f->Bshift / 8, a = f->Ashift / 8;
    const bool alpha = f->Amask != 0;
    const int32_t width = s->w, height = s->h, pitch = s->pitch;
    const auto* pixels = static_cast<const uint8_t*>(s->pixels);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + int64_t(y) * pitch;
        uint8_t* o = out + int64_t(y) * modulo;
        for (int32_t x = 0; x < width; ++x, in += B, o += 4) {
            o[0] = alpha ? in[a] : 0xFF;
            o[1] = in[r];
            o[2] = in[g];
            o[3] = in[b];
        }
    }
}

// Pixels of 4 or 3 bytes with 8-bit channels (what the decoders give) are
// rearranged here; other layouts go through SDL's converter.
bool sdl_read_argb(hostDtObject* object, uint8_t* out, int32_t modulo) {
    auto* own = static_cast<SdlPicture*>(object->data);
    if (!own || SDL_ISPIXELFORMAT_INDEXED(own->surface->format->format)) return false;
    SDL_Surface* s = own->surface;
    const SDL_PixelFormat* f = s->format;
    const bool bytes8 = (f->Rmask >> f->Rshift) == 0xFF && (f->Gmask >> f->Gshift) == 0xFF &&
                        (f->Bmask >> f->Bshift) == 0xFF && (!f->Amask || (f->Amask >> f->Ashift) == 0xFF);
    if (bytes8 && f->BytesPerPixel == 4) {
        rows_to_argb<4>(s, out, modulo);
        return true;
    }
    if (bytes8 && f->BytesPerPixel == 3) {
        rows_to_argb<3>(s, out, modulo);
        return true;
    }
    // ARGB32 is the byte order A, R, G, B in memory: the big-endian word.
    return SDL_ConvertPixels(s->w, s->h, f->format, s->pixels, s->pitch, SDL_PIXELFORMAT_ARGB32, out,
                             modulo) == 0;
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

const hostDtDecoder kSdlDecoder = {"SDL2_image",  sdl_test,   sdl_decode,     sdl_dispose,
                                   sdl_read_argb, sdl_layout, sdl_decode_file};

const hostDtDecoder* decoder_for(const uint8_t* head, int64_t size) {
    for (int32_t i = 0; i < g_added_count; ++i)
        if (g_added[i]->test(head, size)) return g_added[i];
    if (kSdlDecoder.test(head, size)) return &kSdlDecoder;
    return nullptr;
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

namespace {

// A new object of the decoder, or NULL when decode fails.
template <class Decode>
hostDtObject* new_object(const hostDtDecoder* decoder, uint32_t group, Decode decode) {
    auto* object = static_cast<hostDtObject*>(host_alloc(sizeof(hostDtObject), true));
    if (!object) return nullptr;
    object->group = group;
    object->decoder = decoder;
    if (!decode(object)) {
        host_dt_dispose(object);
        return nullptr;
    }
    return object;
}

} // namespace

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
    if ((group != HOST_DT_PICTURE && group != HOST_DT_SOUND) || !data || size <= 0) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const hostDtDecoder* decoder =
        group == HOST_DT_SOUND ? &g_host_dt_sound_decoder : decoder_for(bytes, size);
    if (!decoder) return nullptr;
    return new_object(decoder, group, [&](hostDtObject* o) { return decoder->decode(bytes, size, o); });
}

namespace {

// The whole file in memory, decoded there (animations, sounds, and pictures
// whose decoder reads only from memory).
hostDtObject* new_from_whole_file(const char* host_path, uint32_t group) {
    std::unique_ptr<uint8_t[]> bytes;
    int64_t size = 0;
    // A file larger than the largest bitmap is no picture or animation we
    // read, nor one larger than the largest sound a sound.
    const int64_t limit =
        group == HOST_DT_SOUND ? HOST_DT_SOUND_MAX_BYTES : int64_t(host_bitmap_max_bytes());
    if (!read_file(host_path, &bytes, &size, limit)) return nullptr;
    return host_dt_new_memory(bytes.get(), size, group);
}

} // namespace

hostDtObject* host_dt_new_file(const char* host_path, uint32_t group) {
    if (group != HOST_DT_PICTURE) return new_from_whole_file(host_path, group);
    FILE* file = std::fopen(host_path, "rb");
    if (!file) return nullptr;
    struct stat info;
    std::unique_ptr<uint8_t[]> head(new (std::nothrow) uint8_t[kPrefixBytes]);
    int64_t head_size = 0;
    const bool regular = head && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    if (regular) head_size = int64_t(std::fread(head.get(), 1, kPrefixBytes, file));
    std::fclose(file);
    // A picture file larger than the largest bitmap is no picture we read.
    if (!regular || head_size <= 0 || uint64_t(info.st_size) > host_bitmap_max_bytes()) return nullptr;
    const hostDtDecoder* decoder = decoder_for(head.get(), head_size);
    if (!decoder) return nullptr;
    if (!decoder->decode_file) return new_from_whole_file(host_path, group);
    return new_object(decoder, group, [&](hostDtObject* o) {
        return decoder->decode_file(host_path, head.get(), head_size, info.st_size, o);
    });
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
