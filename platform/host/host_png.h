// PNG saving through libpng: what pngalpha.library does for the player.
#pragma once

#include <cstdint>

// Writes width x height big-endian 0xAARRGGBB words (rows of bytes_per_row
// bytes) as an 8-bit RGB picture, or RGBA with the alpha flag. false when
// the file cannot be written.
bool host_png_save(const char* host_path, const uint8_t* argb, int32_t width, int32_t height,
                   int32_t bytes_per_row, bool alpha);
