// PNG saving with libpng. Its error exit jumps back here (setjmp), so a
// failing write never escapes through libpng's own abort; a half-written
// file is removed.
#include "platform/host/host_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

// libpng reports through these; the long jump ends the save.
void on_error(png_structp png, png_const_charp) {
    std::longjmp(png_jmpbuf(png), 1);
}
void on_warning(png_structp, png_const_charp) {}

} // namespace

bool host_png_save(const char* host_path, const uint8_t* argb, int32_t width, int32_t height,
                   int32_t bytes_per_row, bool alpha) {
    if (!host_path || !argb || width < 1 || height < 1) return false;
    FILE* file = std::fopen(host_path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        std::remove(host_path);
        return false;
    }
    const int channels = alpha ? 4 : 3;
    // Volatile: it is read after the long jump.
    std::vector<png_byte>* volatile row = new std::vector<png_byte>(size_t(width) * channels);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        delete row;
        std::fclose(file);
        std::remove(host_path);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = argb + int64_t(y) * bytes_per_row;
        png_byte* out = row->data();
        for (int32_t x = 0; x < width; ++x, in += 4) {
            *out++ = in[1];
            *out++ = in[2];
            *out++ = in[3];
            if (alpha) *out++ = in[0];
        }
        png_write_row(png, row->data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    delete row;
    const bool closed = std::fclose(file) == 0;
    if (!closed) std::remove(host_path);
    return closed;
}
