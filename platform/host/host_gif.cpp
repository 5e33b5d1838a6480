// GIF block walks, LZW decoding and colour tables (host_gif.h).
#include "platform/host/host_gif.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kMaxCodes = 4096;
constexpr int32_t kMaxCodeWidth = 12;
constexpr int32_t kMaxMinCodeSize = 8; // pens are bytes

uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// The sub-blocks from at to their terminator: the offset after it.
int64_t skip_sub_blocks(const uint8_t* d, int64_t n, int64_t at) {
    while (at < n && d[at] != 0)
        at += 1 + d[at];
    return at + 1;
}

int32_t table_entries(uint8_t flags) {
    return int32_t(2) << (flags & 7);
}

int64_t colour_table_bytes(uint8_t flags) {
    return (flags & 0x80) ? 3 * int64_t(table_entries(flags)) : 0;
}

// The LZW stream of an image: its codes checked, and when out is given
// (width x height bytes) the pens of each code written there in the
// order they are stored. The pens it gives, or -1 when the codes are not
// well formed.
int64_t walk_codes(const uint8_t* d, const hostGifImage& image, uint8_t* out) {
    const int32_t min_size = d[image.data];
    if (min_size < 1 || min_size > kMaxMinCodeSize || image.width < 1 || image.height < 1) return -1;
    const int32_t clear = 1 << min_size, end_code = clear + 1;
    int32_t width = min_size + 1, next = clear + 2;
    bool have_previous = false;
    int32_t previous = 0;
    // Each code's string: its length, the code it extends and its last and
    // first pens.
    uint16_t length[kMaxCodes];
    uint16_t prefix[kMaxCodes];
    uint8_t last[kMaxCodes];
    uint8_t first[kMaxCodes];
    for (int32_t i = 0; i < clear; ++i) {
        length[i] = 1;
        last[i] = first[i] = uint8_t(i);
    }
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
                if (block_end >= image.end || d[block_end] == 0) return given;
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
        if (code == end_code) return given;
        // Once the image is whole only the end code may follow: a decoder
        // that stops there would read the rest of the data as blocks.
        if (given >= pixels) return -1;
        if (code == clear) {
            width = min_size + 1;
            next = clear + 2;
            have_previous = false;
            continue;
        }
        if (!have_previous) {
            if (code >= clear) return -1;
            have_previous = true;
        } else {
            if (code > next) return -1;
            if (next < kMaxCodes) {
                // The new entry is the previous string and the first pen of
                // this one (of the previous one when the code is the entry
                // itself).
                length[next] = uint16_t(length[previous] + 1);
                prefix[next] = uint16_t(previous);
                last[next] = code == next ? first[previous] : first[code];
                first[next] = first[previous];
                ++next;
                if (next >= (1 << width) && width < kMaxCodeWidth) ++width;
            }
        }
        // A string that runs past the image's end leaves pens behind.
        const int32_t count = length[code];
        if (count > pixels - given) return -1;
        if (out) {
            int32_t c = code;
            for (int64_t i = given + count - 1; i > given; --i) {
                out[i] = last[c];
                c = prefix[c];
            }
            out[given] = last[c];
        }
        given += count;
        previous = code;
    }
}

} // namespace

int64_t host_gif_blocks_start(const uint8_t* d, int64_t n) {
    if (n < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) return -1;
    return 13 + colour_table_bytes(d[10]);
}

bool host_gif_next_image(const uint8_t* d, int64_t n, int64_t from, hostGifImage* image) {
    int64_t at = from;
    image->disposal = 0;
    image->transparent = -1;
    while (at >= 0 && at < n) {
        if (d[at] == ',') {
            if (at + 10 > n) return false;
            const uint8_t flags = d[at + 9];
            image->descriptor = at;
            image->left = int32_t(le16(d + at + 1));
            image->top = int32_t(le16(d + at + 3));
            image->width = int32_t(le16(d + at + 5));
            image->height = int32_t(le16(d + at + 7));
            image->interlaced = (flags & 0x40) != 0;
            if (flags & 0x80) {
                image->colours = at + 10;
                image->colour_count = table_entries(flags);
            } else if (d[10] & 0x80) {
                image->colours = 13;
                image->colour_count = table_entries(d[10]);
            } else {
                image->colours = -1;
                image->colour_count = table_entries(d[10]);
            }
            image->data = at + 10 + colour_table_bytes(flags);
            image->end = std::min(n, skip_sub_blocks(d, n, image->data + 1));
            // A table, when there is one, lies wholly in the data.
            return image->data < n &&
                   (image->colours < 0 || image->colours + 3 * int64_t(image->colour_count) <= n);
        }
        if (d[at] != '!' || at + 2 > n) return false;
        // A Graphic Control Extension: a block of 4 bytes, the flags first.
        if (d[at + 1] == 0xF9 && at + 7 <= n && d[at + 2] >= 4) {
            const uint8_t flags = d[at + 3];
            image->disposal = (flags >> 2) & 7;
            image->transparent = (flags & 1) ? d[at + 6] : -1;
        }
        at = skip_sub_blocks(d, n, at + 2);
    }
    return false;
}

bool host_gif_codes_well_formed(const uint8_t* d, const hostGifImage& image) {
    return walk_codes(d, image, nullptr) >= 0;
}

int64_t host_gif_decode_stored(const uint8_t* d, const hostGifImage& image, uint8_t* stored) {
    return walk_codes(d, image, stored);
}

int64_t host_gif_stored_row(const hostGifImage& image, int64_t y) {
    if (!image.interlaced) return y;
    // The passes: every 8th row from 0, every 8th from 4, every 4th from 2
    // and every 2nd from 1.
    const int64_t h = image.height;
    const int64_t pass0 = (h + 7) / 8, pass1 = (h + 3) / 8, pass2 = (h + 1) / 4;
    if (y % 8 == 0) return y / 8;
    if (y % 8 == 4) return pass0 + y / 8;
    if (y % 4 == 2) return pass0 + pass1 + y / 4;
    return pass0 + pass1 + pass2 + y / 2;
}


void host_gif_colours(const uint8_t* d, const hostGifImage& image, uint32_t colours[256]) {
    for (int32_t i = 0; i < 256; ++i) {
        uint32_t c = 0xFFFFFF;
        if (i < image.colour_count) {
            const uint8_t* p = d + image.colours + 3 * i;
            c = image.colours < 0 ? 0 : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
        colours[i] = c;
    }
}
