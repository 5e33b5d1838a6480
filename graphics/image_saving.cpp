// Image saving: the picture's ARGB pixels with its transparency, and the
// writers by format. PNG goes through the platform's saver; the BMP and
// JPEG writers are not built yet and answer "Unimplemented command!".
#include "graphics/image_saving.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"

namespace {

enum : int32_t { FORMAT_BMP = 0, FORMAT_PNG = 1, FORMAT_JPEG = 2 };

bool mask_bit(const kvMask* mask, int32_t x, int32_t y) {
    return mask->planes[0][int64_t(y) * mask->bytes_per_row + (x >> 3)] & (0x80 >> (x & 7));
}

} // namespace

uint8_t* gfx_bitmap_to_argb(kvBitmap* bitmap, int32_t width, int32_t height, const kvMask* mask,
                            const kvAlphaPlane* alpha, uint32_t colour, int32_t alpha_flag) {
    uint8_t* pixels = os_bitmap_to_argb(bitmap, width, height);
    if (!pixels) return nullptr;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = pixels + (int64_t(y) * width + x) * 4;
            uint32_t word = os_load_be32(p);
            if (mask) {
                const bool set = mask_bit(mask, x, y);
                if (!alpha_flag && !set)
                    word = colour;
                else if (alpha_flag)
                    word = (word & 0x00FFFFFF) | (set ? 0xFF000000u : 0);
            }
            if (alpha) {
                const uint8_t a = alpha->planes[0][int64_t(y) * alpha->bytes_per_row + x];
                word = (word & 0x00FFFFFF) | uint32_t(a) << 24;
                if (a == 0) word |= colour & 0x00FFFFFF;
            }
            os_store_be32(p, word);
        }
    return pixels;
}

int32_t gfx_save_image(int32_t format, kvBitmap* bitmap, int32_t width, int32_t height,
                       const char* path, const kvMask* mask, uint32_t colour,
                       const kvAlphaPlane* alpha, int32_t) {
    if (format != FORMAT_BMP && format != FORMAT_PNG && format != FORMAT_JPEG)
        return KV_ERR_WRONG_USAGE;
    uint8_t* pixels = gfx_bitmap_to_argb(bitmap, width, height, mask, alpha, colour, 0);
    if (!pixels) return KV_ERR_OUT_OF_MEMORY;
    int32_t code = KV_ERR_UNIMPLEMENTED_COMMAND;
    if (format == FORMAT_PNG) code = os_png_save(path, pixels, width, height, alpha ? 1 : 0);
    os_free(pixels);
    return code;
}
