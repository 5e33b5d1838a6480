// Animation datatype objects (host_dt_anim.h): the table of decoders and
// the built-in GIF decoder (over our GIF reader, host_gif.h), whose frames
// come out composed at the logical screen's size in true colour.
#include "platform/host/host_dt_anim.h"

#include "platform/host/host_gfx.h"
#include "platform/host/host_gif.h"
#include "platform/host/host_mem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// The images of a GIF that become frames: those up to the first broken
// block or image, each with its LZW codes well formed and its size within
// the bitmap limit; their count, and the pens of the largest.
int64_t gif_images(const uint8_t* d, int64_t n, uint64_t* largest) {
    *largest = 0;
    int64_t images = 0;
    hostGifImage image;
    for (int64_t at = host_gif_blocks_start(d, n); host_gif_next_image(d, n, at, &image); at = image.end) {
        const uint64_t pens = uint64_t(image.width) * uint64_t(image.height);
        if (pens * 4 > host_bitmap_max_bytes() || !host_gif_codes_well_formed(d, image)) break;
        *largest = std::max(*largest, pens);
        ++images;
    }
    return images;
}

// Every frame composed at the logical screen's size when the GIF is
// opened, as 0xAARRGGBB words.
struct GifFrames {
    uint32_t* pixels; // frames x width x height words
};

// The frame's rectangle of the screen that an image covers.
struct GifRect {
    int64_t left, top, right, bottom;
};

GifRect gif_rect(const hostGifImage& image, int64_t width, int64_t height) {
    return {std::min<int64_t>(image.left, width), std::min<int64_t>(image.top, height),
            std::min<int64_t>(int64_t(image.left) + image.width, width),
            std::min<int64_t>(int64_t(image.top) + image.height, height)};
}

void gif_fill(uint32_t* canvas, int64_t width, const GifRect& r, uint32_t value) {
    for (int64_t y = r.top; y < r.bottom; ++y)
        std::fill(canvas + y * width + r.left, canvas + y * width + r.right, value);
}

void gif_copy(uint32_t* to, const uint32_t* from, int64_t width, const GifRect& r) {
    for (int64_t y = r.top; y < r.bottom; ++y)
        std::copy(from + y * width + r.left, from + y * width + r.right, to + y * width + r.left);
}

// The frames one by one: each starts as the one before with that one's
// image disposed of (its rectangle cleared to the background, or put back
// as it was before the image was drawn; the first image's is never put
// back), and the image is drawn over it at its offset, clipped to the
// screen, its transparent pen left out. The background is transparent
// black when the first image has a transparent pen, else opaque black.
bool gif_compose(const uint8_t* d, int64_t n, int64_t width, int64_t height, int64_t frames,
                 uint64_t largest, uint32_t* out) {
    const int64_t area = width * height;
    auto* before = static_cast<uint32_t*>(host_alloc(uint64_t(area) * 4, false));
    // Pens are read where the stream put them and only within the screen,
    // those it did not give as 0: no image costs more than its data and
    // the part of it on the screen.
    auto* pens = static_cast<uint8_t*>(host_alloc(largest, false));
    bool ok = before && pens;
    hostGifImage image, previous{};
    uint32_t background = 0;
    int64_t at = host_gif_blocks_start(d, n);
    for (int64_t f = 0; ok && f < frames; ++f, at = image.end) {
        int64_t given = -1;
        ok = host_gif_next_image(d, n, at, &image) && (given = host_gif_decode_stored(d, image, pens)) >= 0;
        if (!ok) break;
        uint32_t* canvas = out + f * area;
        if (f == 0) {
            background = image.transparent >= 0 ? 0 : 0xFF000000u;
            std::fill(canvas, canvas + area, background);
        } else {
            std::copy(canvas - area, canvas, canvas);
            if (previous.disposal == HOST_GIF_DISPOSE_BACKGROUND)
                gif_fill(canvas, width, gif_rect(previous, width, height), background);
            else if (previous.disposal == HOST_GIF_DISPOSE_PREVIOUS && f > 1)
                gif_copy(canvas, before, width, gif_rect(previous, width, height));
        }
        const GifRect r = gif_rect(image, width, height);
        if (image.disposal == HOST_GIF_DISPOSE_PREVIOUS) gif_copy(before, canvas, width, r);
        uint32_t colours[256];
        host_gif_colours(d, image, colours);
        for (int64_t y = r.top; y < r.bottom; ++y) {
            const int64_t row = host_gif_stored_row(image, y - image.top) * image.width;
            const uint8_t* in = pens + row;
            uint32_t* o = canvas + y * width;
            for (int64_t x = r.left; x < r.right; ++x) {
                const int64_t i = x - image.left;
                const uint8_t pen = row + i < given ? in[i] : 0;
                if (pen != image.transparent) o[x] = 0xFF000000u | colours[pen];
            }
        }
        previous = image;
    }
    host_free(before);
    host_free(pens);
    return ok;
}

bool gif_decode(const uint8_t* data, int64_t size, hostDtAnimation* anim) {
    if (host_gif_blocks_start(data, size) < 0) return false;
    const int64_t w = le16(data + 6), h = le16(data + 8);
    uint64_t largest = 0;
    const int64_t frames = gif_images(data, size, &largest);
    if (frames < 1 || w < 1 || h < 1) return false;
    // The frames, a copy of the screen for images put back after them, and
    // the pens of an image must fit in the bitmap limit.
    const uint64_t frame = uint64_t(w) * uint64_t(h) * 4;
    const uint64_t limit = host_bitmap_max_bytes();
    if (frame > limit / uint64_t(frames + 1) || largest > limit - frame * uint64_t(frames + 1))
        return false;
    auto* own = static_cast<GifFrames*>(host_alloc(sizeof(GifFrames), true));
    if (!own) return false;
    own->pixels = static_cast<uint32_t*>(host_alloc(frame * uint64_t(frames), false));
    if (!own->pixels || !gif_compose(data, size, w, h, frames, largest, own->pixels)) {
        host_free(own->pixels);
        host_free(own);
        return false;
    }
    anim->data = own;
    anim->info.width = int32_t(w);
    anim->info.height = int32_t(h);
    anim->info.frames = int32_t(frames);
    anim->info.depth = 32;
    return true;
}

void gif_dispose(hostDtAnimation* anim) {
    auto* own = static_cast<GifFrames*>(anim->data);
    if (own) host_free(own->pixels);
    host_free(own);
    anim->data = nullptr;
}

bool gif_load_frame(hostDtAnimation*, int32_t, hostDtAnimFrame* frame) {
    frame->bitmap = nullptr;
    frame->colour_count = 0;
    return true;
}

void gif_unload_frame(hostDtAnimation*, hostDtAnimFrame*) {}

// The frame's words as big-endian ARGB rows.
bool gif_read_argb(hostDtAnimation* anim, const hostDtAnimFrame* frame, uint8_t* out, int32_t modulo) {
    const auto* own = static_cast<const GifFrames*>(anim->data);
    const int64_t width = anim->info.width, height = anim->info.height;
    const uint32_t* in = own->pixels + int64_t(frame->index) * width * height;
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* o = out + y * modulo;
        for (int64_t x = 0; x < width; ++x, ++in, o += 4) {
            o[0] = uint8_t(*in >> 24);
            o[1] = uint8_t(*in >> 16);
            o[2] = uint8_t(*in >> 8);
            o[3] = uint8_t(*in);
        }
    }
    return true;
}

const hostDtAnimDecoder kGifDecoder = {"GIF",          gif_test,         gif_decode,   gif_dispose,
                                       gif_load_frame, gif_unload_frame, gif_read_argb};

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
