// The block structure of GIF files, walked before SDL2_image decodes them.
// SDL2_image skips any byte that starts no block and takes the next image
// descriptor it finds (also inside the data of an image it stopped
// reading), and its LZW decoder follows codes that have no table entry (a
// chain of them runs its stack over): the host decodes a GIF only as far
// as these walks vouch for it.
#pragma once

#include <cstdint>

struct hostGifImage {
    int64_t descriptor; // offset of the image descriptor (its ',')
    int64_t data;       // offset of the LZW code size
    int64_t end;        // end of the image's sub-blocks, at most the file's size
    int32_t width, height;
};

// Where the blocks of a GIF of n bytes start (after the header and the
// global colour table); -1 when it is no GIF.
int64_t host_gif_blocks_start(const uint8_t* d, int64_t n);
// The next image from offset `from`, over the extensions before it; false
// at the trailer, at a byte that starts no block, or when the data ends
// first.
bool host_gif_next_image(const uint8_t* d, int64_t n, int64_t from, hostGifImage* image);
// True when every code of the image's LZW stream is a literal, a code of
// the table so far or the one code it adds next, the first code after each
// clear code is a literal, and the codes give no more pixels than the
// image has, with nothing but the end code once it is whole (a decoder
// that stops there reads the rest of the data as blocks). A stream may end
// without its end code, as truncated files do.
bool host_gif_codes_well_formed(const uint8_t* d, const hostGifImage& image);
