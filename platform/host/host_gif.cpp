// GIF block walks and the check of an image's LZW codes (host_gif.h).
#include "platform/host/host_gif.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// The sub-blocks from at to their terminator: the offset after it.
int64_t skip_sub_blocks(const uint8_t* d, int64_t n, int64_t at) {
    while (at < n && d[at] != 0)
        at += 1 + d[at];
    return at + 1;
}

int64_t colour_table_bytes(uint8_t flags) {
    return (flags & 0x80) ? 3 * (int64_t(2) << (flags & 7)) : 0;
}

} // namespace

int64_t host_gif_blocks_start(const uint8_t* d, int64_t n) {
    if (n < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) return -1;
    return 13 + colour_table_bytes(d[10]);
}

bool host_gif_next_image(const uint8_t* d, int64_t n, int64_t from, hostGifImage* image) {
    int64_t at = from;
    while (at >= 0 && at < n) {
        if (d[at] == ',') {
            if (at + 10 > n) return false;
            image->descriptor = at;
            image->width = int32_t(le16(d + at + 5));
            image->height = int32_t(le16(d + at + 7));
            image->data = at + 10 + colour_table_bytes(d[at + 9]);
            image->end = std::min(n, skip_sub_blocks(d, n, image->data + 1));
            return image->data < n;
        }
        if (d[at] != '!' || at + 2 > n) return false;
        at = skip_sub_blocks(d, n, at + 2);
    }
    return false;
}

bool host_gif_codes_well_formed(const uint8_t* d, const hostGifImage& image) {
    const int32_t min_size = d[image.data];
    if (min_size < 1 || min_size > 11 || image.width < 1 || image.height < 1) return false;
    constexpr int32_t kMaxCodes = 4096;
    constexpr int32_t kMaxWidth = 12;
    const int32_t clear = 1 << min_size, end_code = clear + 1;
    int32_t width = min_size + 1, next = clear + 2;
    bool have_previous = false;
    int32_t previous = 0;
    // The pixels each code stands for, and those the codes so far gave.
    int32_t length[kMaxCodes];
    for (int32_t i = 0; i < clear; ++i)
        length[i] = 1;
    const int64_t pixels = int64_t(image.width) * image.height;
    int64_t given = 0;
    uint32_t bits = 0;
    int32_t bit_count = 0;
    int64_t at = image.data + 1, block_end = at; // at the first sub-block's size byte
    while (true) {
        while (bit_count < width) {
            if (at >= block_end) {
                // The next sub-block; its terminator or the end of the data
                // ends the stream.
                if (block_end >= image.end || d[block_end] == 0) return true;
                at = block_end + 1;
                block_end = std::min(image.end, at + d[block_end]);
                continue;
            }
            bits |= uint32_t(d[at++]) << bit_count;
            bit_count += 8;
        }
        const int32_t code = int32_t(bits & ((1u << width) - 1));
        bits >>= width;
        bit_count -= width;
        if (code == end_code) return true;
        // Once the image is whole the decoder stops and reads one more
        // code: only an end code has it skip the rest of the data, which it
        // would otherwise read as blocks.
        if (given >= pixels) return false;
        if (code == clear) {
            width = min_size + 1;
            next = clear + 2;
            have_previous = false;
            continue;
        }
        int32_t count = 1;
        if (!have_previous) {
            if (code >= clear) return false;
            have_previous = true;
        } else {
            if (code > next) return false;
            if (code > end_code) count = code == next ? length[previous] + 1 : length[code];
            if (next < kMaxCodes) {
                length[next] = length[previous] + 1;
                ++next;
                if (next >= (1 << width) && width < kMaxWidth) ++width;
            }
        }
        // A string that runs past the image's end leaves pixels behind.
        given += count;
        if (given > pixels) return false;
        previous = code;
    }
}
