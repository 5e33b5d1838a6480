// Animation datatype objects (host_dt_anim.h): the table of decoders and
// the built-in GIF decoder over SDL2_image's animation loading, whose frames
// come out composed at the logical screen's size in true colour.
#include "platform/host/host_dt_anim.h"

#include "platform/host/host_gfx.h"
#include "platform/host/host_gif.h"
#include "platform/host/host_mem.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int32_t kMaxDecoders = 8;
constexpr int64_t kHeadBytes = 64;

const hostDtAnimDecoder* g_added[kMaxDecoders];
int32_t g_added_count = 0;

uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// ---- GIF --------------------------------------------------------------------

bool gif_test(const uint8_t* head, int64_t size) {
    return size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

// The logical screen's size and the images of a GIF that SDL2_image is
// given: those up to the first broken block or image, each with its LZW
// codes well formed and its size within the bitmap limit. checked is where
// the last of them ends (the file is cut there, so that SDL2_image cannot
// find an image of its own in the bytes after them); surfaces is the
// memory of their 8-bit surfaces (rows padded to four bytes).
bool gif_layout(const uint8_t* d, int64_t n, int64_t* width, int64_t* height, int64_t* images,
                int64_t* checked, uint64_t* surfaces) {
    const int64_t start = host_gif_blocks_start(d, n);
    if (start < 0) return false;
    *width = le16(d + 6);
    *height = le16(d + 8);
    *images = 0;
    *surfaces = 0;
    hostGifImage image;
    for (int64_t at = start; host_gif_next_image(d, n, at, &image); at = image.end) {
        const uint64_t bytes = uint64_t(image.width) * uint64_t(image.height) * 4;
        if (!host_gif_codes_well_formed(d, image) || bytes > host_bitmap_max_bytes()) break;
        ++*images;
        *checked = image.end;
        *surfaces += (uint64_t(image.width) + 3) / 4 * 4 * uint64_t(image.height);
    }
    return *images > 0;
}

// SDL2_image's walk of the blocks is not ours everywhere: it skips bytes
// that start no block and takes the next image descriptor it meets, and it
// stops reading an image where its own count of rows says so (an
// interlaced image of two to four rows after its first row), so the rest
// of that image's data is read as blocks and may hold a descriptor of any
// size. Whatever it finds, while it loads an animation its allocations on
// this thread are charged to a budget, and one past the budget fails
// (SDL2_image then goes without that image). The budget is what the images
// we vouched for need, which the bitmap limit bounds.
SDL_malloc_func g_sdl_malloc = nullptr;
SDL_calloc_func g_sdl_calloc = nullptr;
SDL_realloc_func g_sdl_realloc = nullptr;
thread_local bool t_budget_on = false;
thread_local uint64_t t_budget_left = 0;

bool charge(uint64_t bytes) {
    if (!t_budget_on) return true;
    if (bytes > t_budget_left) return false;
    t_budget_left -= bytes;
    return true;
}

void* budget_malloc(size_t size) {
    return charge(size) ? g_sdl_malloc(size) : nullptr;
}

void* budget_calloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    return charge(uint64_t(count) * size) ? g_sdl_calloc(count, size) : nullptr;
}

// A reallocation is charged its whole new size: the budget only shrinks.
void* budget_realloc(void* p, size_t size) {
    return charge(size) ? g_sdl_realloc(p, size) : nullptr;
}

// Installed once, in front of SDL's own functions (which still free
// everything, so memory allocated before or around a load is never mixed
// up).
void install_budget() {
    static std::once_flag once;
    std::call_once(once, [] {
        SDL_free_func sdl_free = nullptr;
        SDL_GetMemoryFunctions(&g_sdl_malloc, &g_sdl_calloc, &g_sdl_realloc, &sdl_free);
        SDL_SetMemoryFunctions(budget_malloc, budget_calloc, budget_realloc, sdl_free);
    });
}

// RAII: the budget is on for the loading thread while the object lives.
struct LoadBudget {
    explicit LoadBudget(uint64_t bytes) {
        install_budget();
        t_budget_left = bytes;
        t_budget_on = true;
    }
    ~LoadBudget() { t_budget_on = false; }
    LoadBudget(const LoadBudget&) = delete;
    LoadBudget& operator=(const LoadBudget&) = delete;
};

// What SDL2_image needs beside the pixels: its decoder's tables and state,
// and per image a palette, a surface record and room in its frame lists.
constexpr uint64_t kLoaderBytes = 128 << 10;
constexpr uint64_t kPerImageBytes = 4096;

bool gif_decode(const uint8_t* data, int64_t size, hostDtAnimation* anim) {
    int64_t w = 0, h = 0, images = 0, checked = 0;
    uint64_t surfaces = 0;
    if (!gif_layout(data, size, &w, &h, &images, &checked, &surfaces) || w < 1 || h < 1 ||
        size > INT32_MAX)
        return false;
    // Every frame is composed at the screen's size (on a canvas of that
    // size), from an 8-bit surface of its image: all of it must fit in the
    // bitmap limit, and is all SDL2_image may allocate.
    const uint64_t frame = uint64_t(w) * uint64_t(h) * 4;
    const uint64_t limit = host_bitmap_max_bytes();
    if (frame > limit / uint64_t(images + 1)) return false;
    const uint64_t budget = frame * uint64_t(images + 1) + surfaces + kLoaderBytes +
                            kPerImageBytes * uint64_t(images);
    if (budget > limit) return false;
    SDL_RWops* rw = SDL_RWFromConstMem(data, int(checked));
    if (!rw) return false;
    IMG_Animation* decoded = nullptr;
    {
        LoadBudget scope(budget);
        decoded = IMG_LoadAnimationTyped_RW(rw, 1, "GIF");
    }
    if (!decoded) return false;
    if (decoded->count < 1 || decoded->w < 1 || decoded->h < 1 || decoded->count > images ||
        uint64_t(decoded->w) * uint64_t(decoded->h) * 4 * uint64_t(decoded->count) > limit) {
        IMG_FreeAnimation(decoded);
        return false;
    }
    anim->data = decoded;
    anim->info.width = decoded->w;
    anim->info.height = decoded->h;
    anim->info.frames = decoded->count;
    anim->info.depth = 32;
    return true;
}

void gif_dispose(hostDtAnimation* anim) {
    IMG_FreeAnimation(static_cast<IMG_Animation*>(anim->data));
    anim->data = nullptr;
}

bool gif_load_frame(hostDtAnimation*, int32_t, hostDtAnimFrame* frame) {
    frame->bitmap = nullptr;
    frame->colour_count = 0;
    return true;
}

void gif_unload_frame(hostDtAnimation*, hostDtAnimFrame*) {}

bool gif_read_argb(hostDtAnimation* anim, const hostDtAnimFrame* frame, uint8_t* out, int32_t modulo) {
    auto* decoded = static_cast<IMG_Animation*>(anim->data);
    SDL_Surface* s = decoded->frames[frame->index];
    if (s->w != anim->info.width || s->h != anim->info.height) return false;
    // ARGB32 is the byte order A, R, G, B in memory: the big-endian word.
    return SDL_ConvertPixels(s->w, s->h, s->format->format, s->pixels, s->pitch, SDL_PIXELFORMAT_ARGB32, out,
                             modulo) == 0;
}

const hostDtAnimDecoder kGifDecoder = {"SDL2_image GIF", gif_test,       gif_decode,   gif_dispose,
                                       gif_load_frame,   gif_unload_frame, gif_read_argb};

const hostDtAnimDecoder* decoder_for(const uint8_t* head, int64_t size) {
    for (int32_t i = 0; i < g_added_count; ++i)
        if (g_added[i]->test(head, size)) return g_added[i];
    return kGifDecoder.test(head, size) ? &kGifDecoder : nullptr;
}

} // namespace

void host_dt_anim_add_decoder(const hostDtAnimDecoder* decoder) {
    for (int32_t i = 0; i < g_added_count; ++i)
        if (g_added[i] == decoder) return;
    if (g_added_count < kMaxDecoders) g_added[g_added_count++] = decoder;
}

bool host_dt_anim_test(const uint8_t* head, int64_t size) {
    return decoder_for(head, size) != nullptr;
}

bool host_dt_anim_test_file(const char* host_path) {
    FILE* file = std::fopen(host_path, "rb");
    if (!file) return false;
    uint8_t head[kHeadBytes];
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return host_dt_anim_test(head, int64_t(n));
}

hostDtAnimation* host_dt_anim_new_memory(const void* data, int64_t size) {
    if (!data || size <= 0) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const hostDtAnimDecoder* decoder = decoder_for(bytes, size);
    if (!decoder) return nullptr;
    auto* anim = static_cast<hostDtAnimation*>(host_alloc(sizeof(hostDtAnimation), true));
    if (!anim) return nullptr;
    anim->decoder = decoder;
    if (!decoder->decode(bytes, size, anim)) {
        host_free(anim);
        return nullptr;
    }
    return anim;
}

void host_dt_anim_dispose(hostDtAnimation* anim) {
    if (!anim) return;
    anim->decoder->dispose(anim);
    host_free(anim);
}

bool host_dt_anim_load_frame(hostDtAnimation* anim, int32_t n, hostDtAnimFrame* frame) {
    *frame = hostDtAnimFrame{};
    if (!anim || n < 0 || n >= anim->info.frames) return false;
    frame->index = n;
    return anim->decoder->load_frame(anim, n, frame);
}

void host_dt_anim_unload_frame(hostDtAnimation* anim, hostDtAnimFrame* frame) {
    if (anim) anim->decoder->unload_frame(anim, frame);
    frame->bitmap = nullptr;
}

bool host_dt_anim_read_argb(hostDtAnimation* anim, const hostDtAnimFrame* frame, uint8_t* out, int32_t modulo) {
    return anim && !frame->bitmap && anim->decoder->read_argb(anim, frame, out, modulo);
}
