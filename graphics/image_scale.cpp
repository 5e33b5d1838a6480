// Scaling of a rectangle of an image, with its mask or alpha plane, into a
// given bitmap or into new ones. The two step tables are kept from call to
// call and grow when a larger size needs them.
#include "graphics/gfx_display.h"

#include "pixel/scale_rotate.h"
#include "platform/amigaos4/os_bitmap.h"
#include "runtime/error_codes.h"

#include <cstddef>
#include <vector>

namespace {


// Scales a rectangle of a bitmap by checking it, preparing tables and targets, locking both
// bitmaps and handing one argument block to the scaling kernel. The caller either supplies the
// destination, and then gets only the bitmap scaled, or receives new objects through the output
// pointers. The tables are shared by all calls, so two calls must not run at once, and they keep
// their memory until they are freed explicitly.
std::vector<int32_t> g_column_steps;
std::vector<int32_t> g_row_steps;

// The table never shrinks here, so a small image after a large one needs no allocation. An
// exception from resize becomes a plain false, which the caller turns into an error code.
bool grow(std::vector<int32_t>* table, int32_t entries) {
    if (int32_t(table->size()) >= entries) return true;
    try {
        table->resize(std::size_t(entries));
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

int32_t gfx_scale_image(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx, int32_t sy,
                        kvBitmap* destination, int32_t width, int32_t height, int32_t new_width,
                        int32_t new_height, int32_t smooth, kvBitmap** out_bitmap, kvMask** out_mask,
                        kvAlphaPlane** out_alpha) {
    // An empty target counts as success, but the output pointers are not written; callers should
    // set them beforehand.
    if (new_width < 1 || new_height < 1) return 0;
    // A rectangle outside the source is a caller's fault: nothing is read.
    if (!source || width < 1 || height < 1 || sx < 0 || sy < 0 ||
        int64_t(sx) + width > source->width || int64_t(sy) + height > source->height)
        return 0;
    // Each table gets one entry more than the target size: a width of 320 asks for 321.
    if (!grow(&g_column_steps, new_width + 1) || !grow(&g_row_steps, new_height + 1))
        return KV_ERR_OUT_OF_MEMORY;
    kvBitmap* target = destination;
    kvMask* new_mask = nullptr;
    kvAlphaPlane* new_alpha = nullptr;
    if (!target) {
        target = os_bitmap_alloc(new_width, new_height);
        if (mask && out_mask) new_mask = os_mask_alloc(nullptr, new_width, new_height, 1);
        // The mask takes precedence: an alpha plane is scaled only when the source has no mask.
        if (!mask && alpha && out_alpha) new_alpha = os_alpha_alloc(new_width, new_height, 1);
        // An object that was not requested is not a failure, so each null is tested together with
        // the condition under which it was allocated.
        if (!target || (mask && out_mask && !new_mask) || (!mask && alpha && out_alpha && !new_alpha)) {
            if (target) os_bitmap_free(target);
            os_mask_free(new_mask);
            os_alpha_free(new_alpha);
            return KV_ERR_OUT_OF_MEMORY;
        }
    }
    kvBitmapLock src, dst;
    const bool locked_src = os_bitmap_lock(source, &src) != 0;
    // The target is locked only if the source lock succeeded, so locked_dst implies both. The
    // cleanup below undoes just what was done and leaves a caller's destination alone.
    const bool locked_dst = locked_src && os_bitmap_lock(target, &dst) != 0;
    if (!locked_dst) {
        if (locked_src) os_bitmap_unlock(&src);
        if (!destination) os_bitmap_free(target);
        os_mask_free(new_mask);
        os_alpha_free(new_alpha);
        return KV_ERR_LOCK_BITMAP;
    }
    kvPixScaleArgs a = {};
    const int64_t bpp = src.bytes_per_pixel;
    // row_length counts pixels: with 640 a row, sx = 10, sy = 2 and 4 bytes a pixel the offset is
    // (1280 + 10) * 4 = 5160.
    a.src_pixels = src.base + (int64_t(sy) * src.row_length + sx) * bpp;
    a.dst_pixels = dst.base;
    if (new_mask) {
        // Advances by rows only, because a column may begin inside a byte of mask bits; the column
        // is passed on in src_x. The alpha plane has a byte per pixel, so its pointer can include
        // sx.
        a.src_mask = mask->planes[0] + int64_t(sy) * mask->bytes_per_row;
        a.dst_mask = new_mask->planes[0];
        a.src_mask_bytes_per_row = mask->bytes_per_row;
        a.dst_mask_bytes_per_row = new_mask->bytes_per_row;
    }
    if (new_alpha) {
        a.src_alpha = alpha->planes[0] + int64_t(sy) * alpha->bytes_per_row + sx;
        a.dst_alpha = new_alpha->planes[0];
        a.src_alpha_bytes_per_row = alpha->bytes_per_row;
        a.dst_alpha_bytes_per_row = new_alpha->bytes_per_row;
    }
    a.src_x = sx;
    a.src_y = sy;
    a.src_width = width;
    a.src_height = height;
    a.dst_width = new_width;
    a.dst_height = new_height;
    a.src_row_length = src.row_length;
    a.dst_row_length = dst.row_length;
    a.smooth = smooth;
    a.format = src.format;
    a.bytes_per_pixel = src.bytes_per_pixel;
    // Taken after both tables have grown, since resizing can move their storage.
    a.column_steps = g_column_steps.data();
    a.row_steps = g_row_steps.data();
    // Measured from the shifted start pointer: a row length of 640 with sx = 10 leaves 630.
    a.src_size = {src.row_length - sx, src.height - sy};
    a.dst_size = {dst.row_length, dst.height};
    // Both bitmaps share one format for the run; a lock of another size
    // would make the kernel read past the source.
    if (src.bytes_per_pixel == dst.bytes_per_pixel) pix_scale(&a);
    os_bitmap_unlock(&dst);
    os_bitmap_unlock(&src);
    // New objects pass to the caller. A bitmap nobody asked for is freed, and a requested mask or
    // alpha plane that was not made is reported as null.
    if (!destination) {
        if (out_bitmap)
            *out_bitmap = target;
        else
            os_bitmap_free(target);
        if (out_mask) *out_mask = new_mask;
        if (out_alpha) *out_alpha = new_alpha;
    }
    return 0;
}

void gfx_scale_free_tables() {
    // Swapping with an empty temporary releases the memory, which clear() would keep as capacity.
    // A later scaling call simply grows the tables again.
    std::vector<int32_t>().swap(g_column_steps);
    std::vector<int32_t>().swap(g_row_steps);
}
