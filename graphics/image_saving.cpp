// Image saving: a picture turned into ARGB pixels with its transparency,
// and the writers by format: BMP written here byte by byte, PNG through the
// platform's saver, JPEG through libjpeg's compressor (release 6b
// interface) into a memory block of our own, which an error exit of ours
// leaves by a long jump; and SaveSnapshot of the window, the display or the
// screen.
//
// A write that fails is reported (1052) for every format, so a script never
// takes a cut-short file for a saved one.
#include "graphics/image_saving.h"

#include "engine/vm.h"
#include "graphics/brush/display_objects.h"
#include "graphics/brush/output_selection.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns bitmaps into 4-byte ARGB pixels and writes them to a file in one of three formats. A
// snapshot first obtains a bitmap from the window, the display or the screen, then passes it to
// the general image writer, which converts it once and hands the pixels to the writer of the
// chosen format. The JPEG path compresses into a growing memory block before anything is written;
// its callbacks find their state through structures that begin with libjpeg's own. Errors come
// back as codes, and each stage frees the blocks it made.
enum : int32_t { FORMAT_BMP = 0, FORMAT_PNG = 1, FORMAT_JPEG = 2 };
enum : int32_t { SNAP_WINDOW = 0, SNAP_DISPLAY = 1, SNAP_DESKTOP = 2 };

// The 14 bytes of the BMP file header plus the 40 of the info header.
constexpr int32_t kBmpHeaderSize = 54;
constexpr int32_t kBmpInfoSize = 40;
constexpr int32_t kBmpBitsPerPixel = 24;
constexpr int32_t kDefaultQuality = 90;

// The leftmost pixel of a byte is its highest bit: x = 10 reads byte 1 of the row with 0x80 >> 2 =
// 0x20. Only plane 0 is consulted.
bool mask_bit(const kvMask* mask, int32_t x, int32_t y) {
    return mask->planes[0][int64_t(y) * mask->bytes_per_row + (x >> 3)] & (0x80 >> (x & 7));
}

// ---- BMP ------------------------------------------------------------------

// 3 bytes a pixel, each row padded with zeros to a multiple of 4.
int64_t bmp_row_bytes(int32_t width) {
    // Adding 3 and clearing the low two bits rounds up: width 5 needs 15 bytes and gives 18 & ~3 =
    // 16.
    return (int64_t(width) * 3 + 3) & ~int64_t(3);
}

int32_t save_bmp(const char* path, const uint8_t* pixels, int32_t width, int32_t height) {
    rt_set_error_text(path);
    kvFileHandle* file = os_file_open(path, KV_FILE_MODE_NEW);
    if (!file) return KV_ERR_WRITE_FILE;
    const int64_t row_bytes = bmp_row_bytes(width);
    // One buffer serves all rows. The pixel loop never touches the padding at its end, so the
    // zeros there must come from this allocation.
    auto* row = static_cast<uint8_t*>(os_alloc(row_bytes, 1));
    if (!row) {
        os_file_close(file);
        return KV_ERR_OUT_OF_MEMORY;
    }
    // The header bytes not stored below stay zero through this initialiser, among them the
    // compression field, where 0 means uncompressed.
    uint8_t header[kBmpHeaderSize] = {'B', 'M'};
    // The size of the whole file: a 5 x 2 picture gives 54 + 16 * 2 = 86.
    os_store_le32(header + 2, uint32_t(kBmpHeaderSize + row_bytes * height));
    os_store_le32(header + 10, kBmpHeaderSize);
    os_store_le32(header + 14, kBmpInfoSize);
    os_store_le32(header + 18, uint32_t(width));
    os_store_le32(header + 22, uint32_t(height)); // positive: the bottom row first
    os_store_le16(header + 26, 1);
    os_store_le16(header + 28, kBmpBitsPerPixel);
    bool ok = os_file_write_buffered(file, header, kBmpHeaderSize) == kBmpHeaderSize;
    for (int32_t y = height - 1; ok && y >= 0; --y) {
        const uint8_t* in = pixels + int64_t(y) * width * 4;
        uint8_t* out = row;
        for (int32_t x = 0; x < width; ++x, in += 4, out += 3) {
            // The source holds A, R, G, B and BMP wants B, G, R, so the order is reversed and the
            // alpha byte dropped.
            out[0] = in[3];
            out[1] = in[2];
            out[2] = in[1];
        }
        ok = os_file_write_buffered(file, row, row_bytes) == row_bytes;
    }
    // The calls stand left of && so that flushing and closing happen even after a failed write,
    // while the earlier failure is still kept in ok.
    ok = os_file_flush(file) && ok;
    ok = os_file_close(file) && ok;
    os_free(row);
    return ok ? 0 : KV_ERR_WRITE_FILE;
}

// ---- JPEG -----------------------------------------------------------------

static_assert(JPEG_LIB_VERSION == 62, "the compressor interface of release 6b");

constexpr size_t kJpegStaging = 4096;
constexpr size_t kJpegGrowth = 524288;

// The compressor's output: a block of the general heap, growing in 512 KiB
// steps. Volatile: it changes inside the compressor and is read after the
// long jump of an error.
struct kvJpegOutput {
    // Owned by the compression call until it returns the block; realloc may move it, so no pointer
    // into it may be kept across an append.
    uint8_t* block;
    size_t allocated;
    size_t written;
};

// The manager must stay the first member: libjpeg knows only a pointer to it, and the callbacks
// cast that pointer back to this structure.
struct kvJpegDestination {
    jpeg_destination_mgr manager;
    volatile kvJpegOutput* output;
    // Comes from libjpeg's image pool, so the library releases it and nothing here frees it.
    JOCTET* staging;
};

// As with the destination, the manager comes first so that the error exit can reach the jump
// target from cinfo->err.
struct kvJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf target;
};

// Makes the block hold at least the bytes; false when it cannot grow.
bool jpeg_reserve(volatile kvJpegOutput* out, size_t bytes) {
    while (out->allocated < bytes) {
        // The result goes into a separate variable because a failed realloc leaves the old block
        // valid; out->block still names it, and the error path frees it. A 10 x 10 picture starts
        // at 300 bytes and grows to 524588 in the first step.
        auto* bigger = static_cast<uint8_t*>(std::realloc(out->block, out->allocated + kJpegGrowth));
        if (!bigger) return false;
        out->block = bigger;
        out->allocated = out->allocated + kJpegGrowth;
    }
    return true;
}

void jpeg_append(j_compress_ptr cinfo, const JOCTET* bytes, size_t count) {
    auto* dest = reinterpret_cast<kvJpegDestination*>(cinfo->dest);
    volatile kvJpegOutput* out = dest->output;
    // On failure error_exit leaves by the long jump, so the copy below is not reached with a block
    // that is too small.
    if (!jpeg_reserve(out, out->written + count)) {
        cinfo->err->msg_code = 1;
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    std::memcpy(out->block + out->written, bytes, count);
    out->written = out->written + count;
}

// libjpeg's default handler would end the whole program, and the library requires that error_exit
// does not return to it. The jump goes back to the setjmp in gfx_jpeg_compress, which must still
// be active.
void gfx_jpeg_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<kvJpegError*>(cinfo->err)->target, 1);
}

// Replaces the default handler, which prints to stderr.
void gfx_jpeg_no_message(j_common_ptr) {}

// libjpeg calls this from jpeg_start_compress, before it produces any output.
void gfx_jpeg_init_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<kvJpegDestination*>(cinfo->dest);
    dest->staging = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kJpegStaging));
    dest->manager.next_output_byte = dest->staging;
    dest->manager.free_in_buffer = kJpegStaging;
}

boolean gfx_jpeg_empty_output(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<kvJpegDestination*>(cinfo->dest);
    // The full buffer is taken whatever free_in_buffer says: libjpeg's contract for this callback
    // is that the entire buffer is to be written out.
    jpeg_append(cinfo, dest->staging, kJpegStaging);
    dest->manager.next_output_byte = dest->staging;
    dest->manager.free_in_buffer = kJpegStaging;
    return TRUE;
}

void gfx_jpeg_term_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<kvJpegDestination*>(cinfo->dest);
    // Only the used part is left to append: with 1000 bytes still free, 4096 - 1000 = 3096.
    const size_t n = kJpegStaging - dest->manager.free_in_buffer;
    if (n) jpeg_append(cinfo, dest->staging, n);
}

} // namespace

uint8_t* gfx_jpeg_compress(const uint8_t* pixels, int32_t row_bytes, int32_t width,
                           int32_t height, int32_t quality, size_t* out_size) {
    *out_size = 0;
    if (width < 1 || height < 1) return nullptr;
    volatile kvJpegOutput out = {};
    // The starting size is that of the raw RGB data, 15000 bytes for 100 x 50; jpeg_reserve
    // enlarges the block if the output exceeds it.
    out.allocated = size_t(width) * size_t(height) * 3;
    out.block = static_cast<uint8_t*>(std::malloc(out.allocated));
    if (!out.block) return nullptr;
    jpeg_compress_struct cinfo;
    kvJpegError error;
    // jpeg_std_error fills in every handler, so the two replacements have to follow it. All this
    // precedes jpeg_CreateCompress, which can already report errors.
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = gfx_jpeg_error_exit;
    error.manager.output_message = gfx_jpeg_no_message;
    // Assigned after setjmp and read after the long jump, so the pointer itself must be volatile;
    // otherwise its value would be indeterminate there. It is null until the row exists.
    uint8_t* volatile row = nullptr;
    // Returns 0 when first called and 1 when the error exit jumps here, from any libjpeg call
    // below.
    if (setjmp(error.target)) {
        std::free(out.block);
        os_free(row);
        jpeg_destroy_compress(&cinfo);
        return nullptr;
    }
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    if (!cinfo.dest) {
        // The permanent pool lasts until jpeg_destroy_compress, which therefore frees the
        // destination too.
        auto* dest = static_cast<kvJpegDestination*>((*cinfo.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(kvJpegDestination)));
        dest->manager.init_destination = gfx_jpeg_init_destination;
        dest->manager.empty_output_buffer = gfx_jpeg_empty_output;
        dest->manager.term_destination = gfx_jpeg_term_destination;
        dest->output = &out;
        cinfo.dest = &dest->manager;
    }
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so the input description must be set first. The
    // quality comes afterwards, since this call sets a default quality of its own.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    row = static_cast<uint8_t*>(os_alloc(int64_t(width) * 3, 0));
    if (!row) {
        std::free(out.block);
        jpeg_destroy_compress(&cinfo);
        return nullptr;
    }
    const uint8_t* in = pixels;
    for (int32_t y = 0; y < height; ++y, in += row_bytes) {
        uint8_t* o = row;
        const uint8_t* p = in;
        for (int32_t x = 0; x < width; ++x, p += 4, o += 3) {
            // Byte 0 of the source pixel is alpha, which JPEG cannot hold, so copying starts at
            // byte 1.
            o[0] = p[1];
            o[1] = p[2];
            o[2] = p[3];
        }
        JSAMPROW line = row;
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    // Finishing calls the term callback, which appends the last partly filled buffer; out.written
    // is final only after this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    os_free(row);
    *out_size = out.written;
    return out.block;
}

int32_t gfx_save_jpeg(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                      int32_t quality) {
    rt_set_error_text(path);
    kvFileHandle* file = os_file_open(path, KV_FILE_MODE_NEW);
    if (!file) return KV_ERR_WRITE_FILE;
    size_t size = 0;
    // The rows are packed without padding, hence a stride of width * 4.
    uint8_t* block = gfx_jpeg_compress(pixels, width * 4, width, height, quality, &size);
    if (!block) {
        os_file_close(file); // an empty file remains
        return KV_ERR_WRITE_JPEG;
    }
    bool ok = os_file_write(file, block, int64_t(size)) == int64_t(size);
    ok = os_file_close(file) && ok;
    std::free(block);
    return ok ? 0 : KV_ERR_WRITE_FILE;
}

uint8_t* gfx_bitmap_to_argb(kvBitmap* bitmap, int32_t width, int32_t height, const kvMask* mask,
                            const kvAlphaPlane* alpha, uint32_t colour, int32_t alpha_flag) {
    uint8_t* pixels = os_bitmap_to_argb(bitmap, width, height);
    if (!pixels) return nullptr;
    // With the alpha flag the alpha byte is meaningful: a picture without
    // mask or alpha plane is opaque, not invisible.
    if (alpha_flag && !mask && !alpha) {
        // Byte 0 of each pixel is its alpha; the colour bytes stay as they are.
        for (int64_t i = 0; i < int64_t(width) * height; ++i)
            pixels[i * 4] = 0xFF;
        return pixels;
    }
    if (!mask && !alpha) return pixels;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels + int64_t(y) * width * 4;
        const uint8_t* a = alpha ? alpha->planes[0] + int64_t(y) * alpha->bytes_per_row : nullptr;
        for (int32_t x = 0; x < width; ++x, p += 4) {
            uint32_t word = os_load_be32(p);
            if (mask) {
                // Without the alpha flag a clear bit replaces the whole word, alpha byte included,
                // and a set bit leaves it alone. With the flag only the alpha byte changes.
                const bool set = mask_bit(mask, x, y);
                if (!alpha_flag && !set)
                    word = colour;
                else if (alpha_flag)
                    word = (word & 0x00FFFFFF) | (set ? 0xFF000000u : 0);
            }
            // Runs after the mask step, so the plane's byte replaces any alpha the mask gave. The
            // OR keeps existing bits: colour bits 0x102030 with colour 0x0000FF and alpha 0 become
            // 0x001020FF.
            if (a) {
                word = (word & 0x00FFFFFF) | uint32_t(a[x]) << 24;
                if (a[x] == 0) word |= colour & 0x00FFFFFF;
            }
            os_store_be32(p, word);
        }
    }
    return pixels;
}

int32_t gfx_save_image(int32_t format, kvBitmap* bitmap, int32_t width, int32_t height,
                       const char* path, const kvMask* mask, uint32_t colour,
                       const kvAlphaPlane* alpha, int32_t quality) {
    // The flag is 0, so pixels clear in the mask are painted with the colour. An alpha plane
    // matters mainly to PNG; the BMP and JPEG writers skip the alpha byte.
    uint8_t* pixels = gfx_bitmap_to_argb(bitmap, width, height, mask, alpha, colour, 0);
    if (!pixels) return KV_ERR_OUT_OF_MEMORY;
    // Stays the result for an unknown format, in which case no file is opened.
    int32_t code = KV_ERR_WRONG_USAGE;
    switch (format) {
    case FORMAT_BMP: code = save_bmp(path, pixels, width, height); break;
    case FORMAT_PNG: code = os_png_save(path, pixels, width, height, alpha ? 1 : 0); break;
    case FORMAT_JPEG: code = gfx_save_jpeg(path, pixels, width, height, quality); break;
    default: break;
    }
    os_free(pixels);
    return code;
}

// ---- SaveSnapshot -------------------------------------------------------------

int gfx_save_snapshot(kvState* L) {
    rt_check_arg_count(L, 1, 4);
    const char* file = arg_check_string(L, 1, nullptr);
    const int32_t mode = rt_trunc32(arg_opt_number(L, 2, SNAP_WINDOW));
    const int32_t format = rt_trunc32(arg_opt_number(L, 3, FORMAT_BMP));
    const int32_t quality = rt_trunc32(arg_opt_number(L, 4, kDefaultQuality));
    kvBitmap* picture = nullptr;
    // Owned starts at 1 because the two grab calls do not report ownership; their bitmaps are
    // freed at the end.
    int32_t width = 0, height = 0, owned = 1;
    switch (mode) {
    case SNAP_DISPLAY: {
        kvBGPic* b = g_output_state.display_bgpic;
        if (!b) return KV_ERR_OUT_OF_MEMORY;
        width = b->unscaled_width;
        height = b->unscaled_height;
        // With double buffering the front bitmap is borrowed, so owned is cleared to keep it from
        // being freed below. Otherwise the part is rendered, and that call reports the ownership.
        if (g_output_state.double_buffering && g_dbuf_front) {
            picture = g_dbuf_front;
            owned = 0;
        } else if (int32_t code = gfx_render_bgpic_part(b, 0, 0, width, height, &picture, &owned)) {
            return code;
        }
        // Never read beyond the bitmap: the front bitmap has the scale size
        // under display scaling.
        if (picture) {
            width = std::min(width, picture->width);
            height = std::min(height, picture->height);
        }
        break;
    }
    case SNAP_DESKTOP: picture = os_display_grab_screen(&width, &height); break;
    case SNAP_WINDOW:
        if (os_get_attr(nullptr, KV_ATTR_DISPLAY_HIDDEN)) return KV_ERR_DISPLAY_MINIMIZED;
        picture = os_display_grab_window(&width, &height);
        break;
    default: return KV_ERR_WRONG_USAGE;
    }
    if (!picture) return KV_ERR_OUT_OF_MEMORY;
    // Neither mask nor alpha plane is passed, so the colour 0 has no effect.
    const int32_t code =
        gfx_save_image(format, picture, width, height, file, nullptr, 0, nullptr, quality);
    if (owned) os_bitmap_free(picture);
    return code;
}
