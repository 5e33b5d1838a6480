// GIF animations made at test time by ImageMagick from frames of our own.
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
