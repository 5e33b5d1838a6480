// GIF files made at test time: animations joined by ImageMagick from frames
// of our own, and GIFs written byte by byte by our own writer (for what
// convert does not make on request: interlaced, transparent, offset and
// local-palette images and each disposal method).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes each frame (width x height 0xRRGGBB words) as a PPM file into dir
// and has ImageMagick's convert join them into dir/name; the GIF's path, or
// "" when convert failed. Frames of at most 256 colours keep their colours
// exactly.
std::string make_gif(const std::string& dir, const std::string& name,
                     const std::vector<std::vector<uint32_t>>& frames, int32_t width, int32_t height);

struct gifMakerImage {
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint32_t> local_colours; // 0xRRGGBB; empty: the global table
    bool interlaced = false;
    // A Graphic Control Extension is written before the image when it has a
    // disposal method or a transparent pen (or `control` asks for one).
    bool control = false;
    int32_t disposal = 0;
    int32_t transparent = -1;
    std::vector<uint8_t> pens; // width x height, in display order
};

struct gifMakerFile {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> global_colours; // empty: no global table
    int32_t background = 0;
    std::vector<gifMakerImage> images;
};

// The bytes of the file: each table padded to a power of two of at least 2
// entries, the pens coded as LZW literals (a clear code before the width
// would grow), every image ended by its end code, then the trailer.
std::string gif_bytes(const gifMakerFile& file);
