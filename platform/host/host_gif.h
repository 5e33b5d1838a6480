// GIF files: the walk of their blocks, the check of an image's LZW codes,
// and the decoding of an image's pens and colours. Nothing is read past
// the data, and a stream whose codes leave the table, run past the image
// or follow a whole image is refused rather than guessed at.
#pragma once

#include <cstdint>

// Disposal methods of the Graphic Control Extension.
constexpr int32_t HOST_GIF_DISPOSE_BACKGROUND = 2;
constexpr int32_t HOST_GIF_DISPOSE_PREVIOUS = 3;

struct hostGifImage {
    int64_t descriptor; // offset of the image descriptor (its ',')
    int64_t data;       // offset of the LZW code size
    int64_t end;        // end of the image's sub-blocks, at most the file's size
    int32_t left, top;
    int32_t width, height;
    bool interlaced;
    int64_t colours;      // offset of the image's colour table, -1 for none
    int32_t colour_count; // its entries
    // From the Graphic Control Extension between the previous image (or the
    // screen's header) and this one: its disposal method (0 without one)
    // and transparent pen (-1 for none).
    int32_t disposal;
    int32_t transparent;
};

// Where the blocks of a GIF of n bytes start (after the header and the
// global colour table); -1 when it is no GIF.
int64_t host_gif_blocks_start(const uint8_t* d, int64_t n);
// The next image from offset `from`, over the extensions before it; false
// at the trailer, at a byte that starts no block, or when the data ends
// first. The image's colour table is its own or else the global one.
bool host_gif_next_image(const uint8_t* d, int64_t n, int64_t from, hostGifImage* image);
// True when the image's code size is one of 1 to 8 bits, every code of its
// LZW stream is a literal, a code of the table so far or the one code it
// adds next, the first code after each clear code is a literal, and the
// codes give no more pixels than the image has, with nothing but the end
// code once it is whole. A stream may end without its end code, as
// truncated files do.
bool host_gif_codes_well_formed(const uint8_t* d, const hostGifImage& image);
// The image's pens into stored (width x height bytes) in the order the
// stream gives them, rows of an interlaced image pass by pass; the count
// it gives (a truncated stream gives fewer, and the rest of stored is left
// untouched), or -1 when its codes are not well formed.
int64_t host_gif_decode_stored(const uint8_t* d, const hostGifImage& image, uint8_t* stored);
// Where row y (from the image's top) lies among the stored rows.
int64_t host_gif_stored_row(const hostGifImage& image, int64_t y);
// The 256 colours (0xRRGGBB) the image's pens stand for: its colour table,
// and without one as many black entries as the screen's header gives the
// size of; white beyond the table.
void host_gif_colours(const uint8_t* d, const hostGifImage& image, uint32_t colours[256]);
