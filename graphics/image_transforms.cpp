// Image transforms: scaling with step tables kept from call to call,
// rotation with its geometry, tint, blending one picture into another,
// copies of rectangles, colour-key masks, the aspect-keeping size, ellipse
// outline points and polygon clipping. The pixel loops are the kernels;
// every new image is made before anything the caller owns is touched, and
// freed again when a later step fails.
#include "graphics/gfx_transform.h"

#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "pixel/alpha_mask.h"
#include "pixel/colour_ops.h"
#include "pixel/scale_rotate.h"
#include "platform/amigaos4/os_blit.h"
#include "runtime/error_codes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Turns pictures into new or changed ones by checking sizes, preparing targets and passing an
// argument block to a pixel kernel. The usual path is to lock the bitmaps, point the block at the
// rectangle's corner, run the kernel if the pixel depths agree, unlock, and hand over ownership
// through NewImage. Rotation builds on the other routines: whole turns and unequal factors go
// through gfx_scale_image, and gfx_rotate_geometry supplies the target size and the steps. Scaling
// shares two file-wide step tables that grow on demand and stay until gfx_free_scale_buffers. The
// ellipse, polygon, bounds and aspect routines are plain arithmetic and lock nothing.
constexpr double kMinFactor = 0.001;
constexpr double kFactorTolerance = 0.01;
constexpr double kStepScale = 65536.0;
constexpr int32_t kTableScale = 1024;
constexpr int32_t kTableShift = 2048; // 2 x the table scale: the radius is 2r + 1
constexpr int32_t kDegrees = 360;
constexpr double kPi = 3.14159265358979323846;

// Both tables are shared by successive scale calls and handed to pix_scale as raw pointers, so
// they must not be resized or freed while that kernel runs.
std::vector<int32_t> g_column_steps;
std::vector<int32_t> g_row_steps;

// Only enlarges: a smaller request leaves the table and its old contents as they are. A failed
// resize also keeps the old table, and the exception ends here as false so that callers can return
// an error code.
bool grow(std::vector<int32_t>* table, int64_t entries) {
    if (int64_t(table->size()) >= entries) return true;
    try {
        table->resize(std::size_t(entries));
    } catch (...) {
        return false;
    }
    return true;
}

double radians(double degrees) {
    return degrees * kPi / 180.0;
}

// Truncates and clamps, so 0.4 gives 1, 2.9 gives 2, and a value above INT32_MAX gives INT32_MAX
// instead of an undefined conversion.
int32_t at_least_one(double value) {
    const double t = std::trunc(value);
    return t < 1 ? 1 : t > INT32_MAX ? INT32_MAX : int32_t(t);
}

// The three parts of a new image, freed together unless released.
struct NewImage {
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    // Runs on early returns too, which is why the functions using this struct can leave in the
    // middle without freeing parts by hand.
    ~NewImage() {
        if (bitmap) os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
    }
    // Ownership of a part passes to the caller where an out pointer is given; otherwise the part
    // is freed here. A part that was not made is stored as null, so the caller can tell which
    // plane exists.
    void release(kvBitmap** b, kvMask** m, kvAlphaPlane** a) {
        if (b)
            *b = bitmap;
        else if (bitmap)
            os_bitmap_free(bitmap);
        if (m)
            *m = mask;
        else
            os_mask_free(mask);
        if (a)
            *a = alpha;
        else
            os_alpha_free(alpha);
        // Clearing the fields keeps the destructor from freeing parts that the caller now owns or
        // that were freed just above.
        bitmap = nullptr;
        mask = nullptr;
        alpha = nullptr;
    }
};

// 1024 x sin and cos of whole degrees, truncated toward zero; the values
// that are exact integers (sin 30 = 0.5) come out exact.
struct EllipseTables {
    int32_t sine[kDegrees];
    int32_t cosine[kDegrees];
    EllipseTables() {
        for (int32_t i = 0; i < kDegrees; ++i) {
            const double s = kTableScale * std::sin(radians(i));
            const double c = kTableScale * std::cos(radians(i));
            // 1024 x sin 30 comes out a hair below 512 in floating point and would truncate to
            // 511. The nudge goes away from zero in the value's own direction, so negative values
            // land on -512 in the same way.
            sine[i] = int32_t(std::trunc(s + std::copysign(1e-9, s)));
            cosine[i] = int32_t(std::trunc(c + std::copysign(1e-9, c)));
        }
    }
};

// A point lying on the bound counts as inside. Sides 0 and 1 are lower bounds for x and y, 2 is
// the upper bound for x, and other values act as the upper bound for y.
bool inside_edge(const int32_t* p, int32_t bound, int32_t side) {
    switch (side) {
    case 0: return p[0] >= bound;
    case 1: return p[1] >= bound;
    case 2: return p[0] <= bound;
    default: return p[1] <= bound;
    }
}

// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2, because the fraction is
// measured from the floor.
int32_t round_half_up(double value) {
    const double whole = std::floor(value);
    return int32_t(value - whole >= 0.5 ? whole + 1 : whole);
}

} // namespace

namespace {

// The scale of a rectangle into a target bitmap and, where both the source
// and the target have them, its mask or (without a mask) its alpha plane.
int32_t scale_into(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx, int32_t sy,
                   int32_t width, int32_t height, int32_t new_width, int32_t new_height,
                   int32_t smooth, kvBitmap* target, kvMask* target_mask,
                   kvAlphaPlane* target_alpha) {
    // The tables get one entry more than the target has columns or rows. They are grown before the
    // locks are taken, so this return has nothing to unlock.
    if (!grow(&g_column_steps, int64_t(new_width) + 1) ||
        !grow(&g_row_steps, int64_t(new_height) + 1))
        return KV_ERR_OUT_OF_MEMORY;
    kvBitmapLock src, dst;
    if (!os_bitmap_lock(source, &src)) return KV_ERR_LOCK_BITMAP;
    if (!os_bitmap_lock(target, &dst)) {
        // The source lock is already held here and must be given back before leaving.
        os_bitmap_unlock(&src);
        return KV_ERR_LOCK_BITMAP;
    }
    kvPixScaleArgs a = {};
    const int64_t bpp = src.bytes_per_pixel;
    // row_length counts pixels, so the offset is worked out in pixels and then multiplied. With sx
    // 5, sy 2, 100 pixels per row and 4 bytes per pixel it is (2 x 100 + 5) x 4 = 820 bytes.
    a.src_pixels = src.base + (int64_t(sy) * src.row_length + sx) * bpp;
    a.dst_pixels = dst.base;
    if (mask && target_mask) {
        // The mask pointer moves down by rows only, because eight pixels share a byte; the kernel
        // gets the column through src_x.
        a.src_mask = mask->planes[0] + int64_t(sy) * mask->bytes_per_row;
        a.dst_mask = target_mask->planes[0];
        a.src_mask_bytes_per_row = mask->bytes_per_row;
        a.dst_mask_bytes_per_row = target_mask->bytes_per_row;
    }
    // A mask takes precedence, so the alpha plane is scaled only for a source without one. Alpha
    // holds one byte per pixel, which lets the pointer move right by sx as well.
    if (!mask && alpha && target_alpha) {
        a.src_alpha = alpha->planes[0] + int64_t(sy) * alpha->bytes_per_row + sx;
        a.dst_alpha = target_alpha->planes[0];
        a.src_alpha_bytes_per_row = alpha->bytes_per_row;
        a.dst_alpha_bytes_per_row = target_alpha->bytes_per_row;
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
    a.column_steps = g_column_steps.data();
    a.row_steps = g_row_steps.data();
    // The source size is the room left below and right of the moved pointer, not the size of the
    // whole bitmap. The target pointer is not moved, so its full size applies.
    a.src_size = {src.row_length - sx, src.height - sy};
    a.dst_size = {dst.row_length, dst.height};
    // Both bitmaps share one format for the run; a lock of another size
    // would make the kernel read past the source.
    if (src.bytes_per_pixel == dst.bytes_per_pixel) pix_scale(&a);
    // The locks are released in the reverse order of taking them, whether or not the kernel ran.
    os_bitmap_unlock(&dst);
    os_bitmap_unlock(&src);
    return 0;
}

// A rectangle inside the source.
bool inside_source(const kvBitmap* source, int32_t sx, int32_t sy, int32_t width, int32_t height) {
    // The sums are made in 64 bits, so a large sx plus width cannot wrap round to a small value
    // and pass the test.
    return source && width >= 1 && height >= 1 && sx >= 0 && sy >= 0 &&
           int64_t(sx) + width <= source->width && int64_t(sy) + height <= source->height;
}

// A plane whose rows hold new_width pixels (alpha planes do not record
// their height: the caller makes them as high as the bitmap).
bool rows_hold(const kvMask* plane, int32_t new_width, bool bits) {
    // One bit per pixel is rounded up to whole bytes: 17 pixels need (17 + 7) / 8 = 3 bytes. An
    // alpha row needs a byte per pixel.
    return plane->bytes_per_row >= (bits ? (int64_t(new_width) + 7) / 8 : new_width);
}

} // namespace

// Works in two ways: with a destination it draws the pixels there and makes no new image, without
// one it allocates an image and passes it out. A refused size or rectangle returns 0 and leaves
// the out pointers unwritten, so callers should set them to null beforehand.
int32_t gfx_scale_image(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx, int32_t sy,
                        kvBitmap* destination, int32_t width, int32_t height, int32_t new_width,
                        int32_t new_height, int32_t smooth, kvBitmap** out_bitmap,
                        kvMask** out_mask, kvAlphaPlane** out_alpha) {
    if (new_width < 1 || new_height < 1) return 0;
    // A rectangle outside the source is a caller's fault: nothing is read.
    if (!inside_source(source, sx, sy, width, height)) return 0;
    if (destination) {
        // The target has to hold the whole scaled size, as nothing is clipped here. The null
        // planes passed below mean that transparency is not scaled in this mode.
        if (new_width > destination->width || new_height > destination->height) return 0;
        return scale_into(source, mask, alpha, sx, sy, width, height, new_width, new_height, smooth,
                          destination, nullptr, nullptr);
    }
    const bool with_mask = mask && out_mask;
    const bool with_alpha = !mask && alpha && out_alpha;
    // The new images first: a size no bitmap can have fails here, before the
    // step tables grow to it.
    NewImage made;
    made.bitmap = os_bitmap_alloc(new_width, new_height);
    if (with_mask) made.mask = os_mask_alloc(nullptr, new_width, new_height, 1);
    if (with_alpha) made.alpha = os_alpha_alloc(new_width, new_height, 1);
    // The parts that were wanted are tested together; whichever of them did get made is freed by
    // the destructor of made.
    if (!made.bitmap || (with_mask && !made.mask) || (with_alpha && !made.alpha))
        return KV_ERR_OUT_OF_MEMORY;
    if (int32_t code = scale_into(source, mask, alpha, sx, sy, width, height, new_width, new_height,
                                  smooth, made.bitmap, made.mask, made.alpha))
        return code;
    // Only after a successful scale does the caller receive the parts, so a failure does not leave
    // a half-made image in the out pointers.
    made.release(out_bitmap, out_mask, out_alpha);
    return 0;
}

// Scales into planes the caller already owns, with no allocation apart from the step tables. A
// target that is too small returns 0 before anything is written.
int32_t gfx_scale_image_into(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx,
                             int32_t sy, int32_t width, int32_t height, int32_t new_width,
                             int32_t new_height, int32_t smooth, kvBitmap* bitmap,
                             kvMask* target_mask, kvAlphaPlane* target_alpha) {
    if (new_width < 1 || new_height < 1 || !bitmap) return 0;
    if (!inside_source(source, sx, sy, width, height)) return 0;
    // The bitmap is checked in both directions and the mask by row bytes and rows; the alpha plane
    // can be checked by its row length alone.
    if (new_width > bitmap->width || new_height > bitmap->height ||
        (target_mask &&
         (!rows_hold(target_mask, new_width, true) || target_mask->rows < new_height)) ||
        (target_alpha && !rows_hold(target_alpha, new_width, false)))
        return 0;
    return scale_into(source, mask, alpha, sx, sy, width, height, new_width, new_height, smooth,
                      bitmap, target_mask, target_alpha);
}

int32_t gfx_free_scale_buffers() {
    // Swapping with an empty temporary gives the memory back, which clear() would not do as it
    // keeps the capacity. The next scale grows the tables again.
    std::vector<int32_t>().swap(g_column_steps);
    std::vector<int32_t>().swap(g_row_steps);
    return 0;
}

// Tints a rectangle in place, under a single lock.
int32_t gfx_tint_rect(kvBitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t colour, int32_t level) {
    kvBitmapLock lock;
    if (!os_bitmap_lock(bitmap, &lock)) return KV_ERR_LOCK_BITMAP;
    kvPixTintArgs a = {};
    a.pixels = lock.base;
    a.x = x;
    a.y = y;
    a.width = width;
    a.height = height;
    // Two-byte pixels need the tint already packed as a 16-bit pixel. Other depths get the plain
    // 24-bit RGB value with the top byte cut off.
    a.tint_colour =
        lock.bytes_per_pixel == 2 ? gfx_rgb_to_pixel(colour, PIX_FMT_RGB16) : colour & 0xFFFFFF;
    a.level = level;
    a.row_length = lock.row_length;
    a.format = lock.format;
    a.size = {lock.row_length, lock.height};
    // A depth for which pix_pick finds no kernel leaves the pixels unchanged; the lock is still
    // released and the result is 0.
    if (kvPixTintFn kernel = pix_pick(pix_tint_kernels, lock.bytes_per_pixel)) kernel(&a);
    os_bitmap_unlock(&lock);
    return 0;
}

// Takes one of two routes. With an alpha plane, level is worked into a copy of that plane and
// gfx_blend_alpha_bitmap does the drawing, without looking at other_mask. Without one, a mix
// kernel applies level directly and heeds the mask if there is one.
int32_t gfx_blend_rect(kvBitmap* target, kvBitmap* other, kvMask* other_mask, int32_t tx,
                       int32_t ty, int32_t ox, int32_t oy, int32_t width, int32_t height,
                       int32_t level, kvAlphaPlane* other_alpha, int32_t alpha_width,
                       int32_t alpha_height) {
    if (other_alpha) {
        // The scaled values go into a temporary plane, so the caller's alpha keeps its values for
        // the next level of a fade. The plane to be read must hold alpha_width by alpha_height
        // bytes.
        kvAlphaPlane* scaled = os_alpha_alloc(alpha_width, alpha_height, 0);
        if (!scaled) return KV_ERR_OUT_OF_MEMORY;
        // Goes row by row because the two planes may have different row lengths.
        for (int32_t row = 0; row < alpha_height; ++row)
            pix_scale_bytes(other_alpha->planes[0] + int64_t(row) * other_alpha->bytes_per_row,
                            scaled->planes[0] + int64_t(row) * scaled->bytes_per_row, level,
                            alpha_width, 1);
        gfx_blend_alpha_bitmap(other, ox, oy, target, tx, ty, width, height, scaled);
        os_alpha_free(scaled);
        return 0;
    }
    kvBitmapLock t, o;
    if (!os_bitmap_lock(target, &t)) return KV_ERR_LOCK_BITMAP;
    if (!os_bitmap_lock(other, &o)) {
        os_bitmap_unlock(&t);
        return KV_ERR_LOCK_BITMAP;
    }
    kvPixMixArgs a = {};
    // Both pixel pointers start at the corner of their rectangle, and the sizes set below count
    // from those corners too.
    a.other_pixels = o.base + (int64_t(oy) * o.row_length + ox) * o.bytes_per_pixel;
    a.target_pixels = t.base + (int64_t(ty) * t.row_length + tx) * t.bytes_per_pixel;
    if (other_mask) {
        // The mask is moved by rows only; the bit column travels separately in mask_x.
        a.mask_row = other_mask->planes[0] + int64_t(oy) * other_mask->bytes_per_row;
        a.mask_x = ox;
    }
    a.other_size = {o.row_length - ox, o.height - oy};
    a.target_size = {t.row_length - tx, t.height - ty};
    // The kernel gets one pixel format for both pictures, so differing depths are not mixed at
    // all.
    if (t.bytes_per_pixel == o.bytes_per_pixel)
        if (kvPixMixFn kernel = pix_pick(pix_mix_kernels, t.bytes_per_pixel))
            kernel(&a, width, height, level, t.format, o.row_length, t.row_length,
                   other_mask ? other_mask->bytes_per_row : 0);
    os_bitmap_unlock(&o);
    os_bitmap_unlock(&t);
    return 0;
}

// Copies a rectangle unscaled into new parts. The rectangle is not checked here, so it must
// already lie inside the source and its planes. Unlike scaling, it copies both a mask and an alpha
// plane when both are given and asked for.
int32_t gfx_copy_image_part(kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha, int32_t x,
                            int32_t y, int32_t width, int32_t height, kvBitmap** out_bitmap,
                            kvMask** out_mask, kvAlphaPlane** out_alpha) {
    NewImage made;
    made.bitmap = os_bitmap_alloc(width, height);
    if (!made.bitmap) return KV_ERR_OUT_OF_MEMORY;
    os_blit(bitmap, x, y, made.bitmap, 0, 0, width, height, 0);
    if (mask && out_mask) {
        made.mask = os_mask_alloc(made.bitmap, width, height, 1);
        if (!made.mask) return KV_ERR_OUT_OF_MEMORY;
        os_mask_blit(mask, x, y, made.mask, 0, 0, width, height, KV_MASK_COPY);
    }
    if (alpha && out_alpha) {
        made.alpha = os_alpha_alloc(width, height, 0);
        if (!made.alpha) return KV_ERR_OUT_OF_MEMORY;
        // Each row is copied by itself, since the new plane may pad its rows differently from the
        // source. Only width bytes are taken, starting at column x.
        for (int32_t row = 0; row < height; ++row)
            std::memcpy(made.alpha->planes[0] + int64_t(row) * made.alpha->bytes_per_row,
                        alpha->planes[0] + int64_t(y + row) * alpha->bytes_per_row + x,
                        size_t(width));
    }
    made.release(out_bitmap, out_mask, out_alpha);
    return 0;
}

// The caller owns the returned mask. Null means that either the lock or the allocation failed.
kvMask* gfx_colorkey_mask(kvBitmap* bitmap, int32_t width, int32_t height, uint32_t colour) {
    kvBitmapLock lock;
    if (!os_bitmap_lock(bitmap, &lock)) return nullptr;
    kvMask* mask = os_mask_alloc(bitmap, width, height, 1);
    if (mask) {
        // The RGB colour is turned into the bitmap's own pixel format once, so that the kernels
        // compare stored pixels with it directly.
        const uint32_t key = gfx_rgb_to_pixel(colour, lock.format);
        uint8_t* plane = mask->planes[0];
        switch (lock.bytes_per_pixel) {
        case 4:
            pix_colorkey_mask32(lock.base, plane, width, height, mask->bytes_per_row, key,
                                lock.row_length, pix_colour_mask32(lock.format));
            break;
        case 3:
            pix_colorkey_mask24(lock.base, plane, width, height, mask->bytes_per_row, key,
                                lock.row_length);
            break;
        case 2:
            pix_colorkey_mask16(lock.base, plane, width, height, mask->bytes_per_row, key,
                                lock.row_length);
            break;
        default: break;
        }
    }
    // Reached with and without a mask, so a failed allocation does not leave the bitmap locked.
    os_bitmap_unlock(&lock);
    return mask;
}

// Finds the even-sized box that holds the rotated picture and the fixed-point steps through the
// source. The out pointers may be null, and the cosine step is also the result. The factor in use
// must not be zero, as the steps are divided by it. Example: 100 x 50 at 45 degrees has half sizes
// 50 and 25, 0.7071 x 75 = 53.03 rounds up to 54, and the box is 108 x 108.
int32_t gfx_rotate_geometry(int32_t width, int32_t height, double angle, int32_t separate_factors,
                            int32_t* out_width, int32_t* out_height, int32_t* sine_step,
                            int32_t* cosine_step, double x_factor, double y_factor) {
    int32_t hx = width / 2, hy = height / 2;
    double s = x_factor;
    // With unequal factors the geometry is that of a picture scaled first and then turned at
    // factor 1. gfx_rotate_image does that scaling itself and therefore passes 0 for
    // separate_factors.
    if (separate_factors && std::fabs(x_factor - y_factor) > kFactorTolerance) {
        // Sizes are cut with at_least_one, as gfx_rotate_image does, so both arrive at the same
        // scaled picture.
        const int32_t sw = at_least_one(width * x_factor), sh = at_least_one(height * y_factor);
        if (sw != width || sh != height) {
            hx = sw / 2;
            hy = sh / 2;
        }
        s = 1.0;
    }
    // fmod keeps the sign: 450 becomes 90 and -90 stays -90. The factor is already contained in c
    // and sn.
    const double a = radians(std::fmod(angle, double(kDegrees)));
    const double c = s * std::cos(a), sn = s * std::sin(a);
    double max_x = 0, max_y = 0;
    // The four sign pairs stand for the four corners around the centre; the farthest one sets the
    // half width and half height.
    for (int sign_x : {1, -1})
        for (int sign_y : {1, -1}) {
            max_x = std::max(max_x, std::fabs(sign_x * c * hx + sign_y * sn * hy));
            max_y = std::max(max_y, std::fabs(sign_x * sn * hx + sign_y * c * hy));
        }
    // Each half is at least 1, so the smallest box is 2 x 2. The doubled value is capped at an
    // even number that still fits an int32_t.
    const double half_w = std::max(1.0, std::ceil(max_x)), half_h = std::max(1.0, std::ceil(max_y));
    if (out_width) *out_width = int32_t(std::min(2 * half_w, double(INT32_MAX - 1)));
    if (out_height) *out_height = int32_t(std::min(2 * half_h, double(INT32_MAX - 1)));
    // sn already contains the factor, so dividing by its square leaves sin / factor: the way
    // through the source for one target pixel, times 65536. At factor 2 and angle 0 the cosine
    // step is 65536 x 2 / 4 = 32768, half a source pixel.
    const int32_t sine = int32_t(std::trunc(kStepScale * sn / (s * s)));
    const int32_t cosine = int32_t(std::trunc(kStepScale * c / (s * s)));
    if (sine_step) *sine_step = sine;
    if (cosine_step) *cosine_step = cosine;
    return cosine;
}

// Takes the shortest way that fits: a plain scale for whole turns, otherwise an optional scale for
// unequal factors followed by one rotation with a single factor. The caller receives a new image
// and its size; on an error code none of the out values is written.
int32_t gfx_rotate_image(kvBitmap* source, kvMask* mask, kvAlphaPlane* alpha, int32_t sx,
                         int32_t sy, int32_t width, int32_t height, double angle, double x_factor,
                         double y_factor, int32_t smooth, kvBitmap** out_bitmap, kvMask** out_mask,
                         kvAlphaPlane** out_alpha, int32_t* out_width, int32_t* out_height) {
    // Zero and negative factors become 0.001 too. This keeps the division in gfx_rotate_geometry
    // valid and the steps at about 65,536,000 at most, well within an int32_t.
    x_factor = std::max(x_factor, kMinFactor);
    y_factor = std::max(y_factor, kMinFactor);
    // True for 0 and for whole turns such as 720 or -360.
    if (std::fmod(angle, double(kDegrees)) == 0) {
        const int32_t nw = at_least_one(width * x_factor), nh = at_least_one(height * y_factor);
        if (int32_t code = gfx_scale_image(source, mask, alpha, sx, sy, nullptr, width, height, nw,
                                           nh, smooth, out_bitmap, out_mask, out_alpha))
            return code;
        if (out_width) *out_width = nw;
        if (out_height) *out_height = nh;
        return 0;
    }
    // Owns the intermediate picture. It has to live until the function returns, because source,
    // mask and alpha may point into it while the kernel runs.
    NewImage scaled;
    if (std::fabs(x_factor - y_factor) > kFactorTolerance) {
        const int32_t nw = at_least_one(width * x_factor), nh = at_least_one(height * y_factor);
        // Truncation can leave the size as it was: 10 x 10 with factors 1.0 and 1.05 stays 10 x
        // 10, and the extra scaling is skipped.
        if (nw != width || nh != height) {
            if (int32_t code =
                    gfx_scale_image(source, mask, alpha, sx, sy, nullptr, width, height, nw, nh,
                                    smooth, &scaled.bitmap, &scaled.mask, &scaled.alpha))
                return code;
            // From here on the scaled picture is the source, so its rectangle starts at 0, 0 and
            // has the new size.
            source = scaled.bitmap;
            mask = scaled.mask;
            alpha = scaled.alpha;
            sx = sy = 0;
            width = nw;
            height = nh;
        }
        // The scaling is done; leaving the old factors in place would apply them a second time in
        // the rotation.
        x_factor = y_factor = 1.0;
    }
    int32_t dw = 0, dh = 0, sine = 0, cosine = 0;
    gfx_rotate_geometry(width, height, angle, 0, &dw, &dh, &sine, &cosine, x_factor, y_factor);
    NewImage made;
    // The turned picture does not fill the corners of its box, so the result gets a plane even if
    // the source has none: alpha for an alpha source, a mask otherwise.
    made.bitmap = os_bitmap_alloc(dw, dh);
    if (alpha)
        made.alpha = os_alpha_alloc(dw, dh, 1);
    else
        made.mask = os_mask_alloc(nullptr, dw, dh, 1);
    if (!made.bitmap || (!made.alpha && !made.mask)) return KV_ERR_OUT_OF_MEMORY;
    kvBitmapLock src, dst;
    if (!os_bitmap_lock(source, &src)) return KV_ERR_LOCK_BITMAP;
    if (!os_bitmap_lock(made.bitmap, &dst)) {
        os_bitmap_unlock(&src);
        return KV_ERR_LOCK_BITMAP;
    }
    kvPixRotateArgs a = {};
    a.src_pixels = src.base + (int64_t(sy) * src.row_length + sx) * src.bytes_per_pixel;
    a.dst_pixels = dst.base;
    if (alpha) {
        a.src_alpha = alpha->planes[0] + int64_t(sy) * alpha->bytes_per_row + sx;
        a.dst_alpha = made.alpha->planes[0];
        a.src_alpha_bytes_per_row = alpha->bytes_per_row;
        a.dst_alpha_bytes_per_row = made.alpha->bytes_per_row;
    } else {
        // Without a mask of its own the source counts as fully visible.
        a.src_mask = mask ? mask->planes[0] + int64_t(sy) * mask->bytes_per_row : nullptr;
        a.src_mask_bytes_per_row = mask ? mask->bytes_per_row : 0;
        a.dst_mask = made.mask->planes[0];
        a.dst_mask_bytes_per_row = made.mask->bytes_per_row;
    }
    a.src_x = sx;
    a.src_y = sy;
    a.src_width = width;
    a.src_height = height;
    a.dst_width = dw;
    a.dst_height = dh;
    a.src_row_length = src.row_length;
    a.dst_row_length = dst.row_length;
    a.smooth = smooth;
    a.format = src.format;
    a.bytes_per_pixel = src.bytes_per_pixel;
    a.sin_step = sine;
    a.cos_step = cosine;
    // As in scale_into, the source size counts from the rectangle's corner, where src_pixels
    // points.
    a.src_size = {src.row_length - sx, src.height - sy};
    a.dst_size = {dst.row_length, dst.height};
    if (src.bytes_per_pixel == dst.bytes_per_pixel) pix_rotate(&a);
    os_bitmap_unlock(&dst);
    os_bitmap_unlock(&src);
    // Just one of the two planes was made, so the out pointer of the other one receives null.
    made.release(out_bitmap, out_mask, out_alpha);
    if (out_width) *out_width = dw;
    if (out_height) *out_height = dh;
    return 0;
}

// Gives the box of a rectangle turned about its own centre, in the coordinates of x and y. It
// turns the corner pixels only, as they are the outermost ones. Each out pointer may be null.
void gfx_rotated_bounds(int32_t x, int32_t y, int32_t width, int32_t height, double angle,
                        int32_t* out_x, int32_t* out_y, int32_t* out_width, int32_t* out_height) {
    // 360 minus the angle is the same turn in the opposite direction.
    const double a = radians(kDegrees - std::fmod(angle, double(kDegrees)));
    const double c = std::cos(a), s = std::sin(a);
    const int32_t cx = width / 2, cy = height / 2;
    const int32_t corners[4][2] = {
        {0, 0}, {width - 1, 0}, {width - 1, height - 1}, {0, height - 1}};
    // The starting values lie outside the expected range so that the first corner replaces them;
    // corners must stay between -100000 and 100000 for that to hold.
    int32_t min_x = 100000, min_y = 100000, max_x = -100000, max_y = -100000;
    for (const auto& corner : corners) {
        const double dx = corner[0] - cx, dy = corner[1] - cy;
        const int32_t rx = int32_t(std::trunc(c * dx - s * dy)) + cx;
        const int32_t ry = int32_t(std::trunc(s * dx + c * dy)) + cy;
        min_x = std::min(min_x, rx);
        max_x = std::max(max_x, rx);
        min_y = std::min(min_y, ry);
        max_y = std::max(max_y, ry);
    }
    if (out_x) *out_x = x + min_x;
    if (out_y) *out_y = y + min_y;
    // Smallest and largest are both covered pixels, hence the + 1: from 0 to 9 is 10 pixels wide.
    if (out_width) *out_width = max_x - min_x + 1;
    if (out_height) *out_height = max_y - min_y + 1;
}

// Fills in the one side given as KV_KEEP_ASPECT from the other side and the reference size; two
// real sizes stay as they are. With a 640 x 480 reference, height 100 gives 133.33, so width 133,
// and width 100 gives height 75. The reference sides must not be zero.
int32_t gfx_keep_aspect(int32_t reference_width, int32_t reference_height, int32_t* width,
                        int32_t* height) {
    // This test comes before the search for KV_KEEP_ASPECT, so the marker itself must be a
    // positive number to get past it.
    if (*width <= 0 || *height <= 0) return KV_ERR_SIZE_NOT_POSITIVE;
    const double ratio = double(reference_width) / double(reference_height);
    if (*width == KV_KEEP_ASPECT) {
        // With both sides left open there is nothing to work from.
        if (*height == KV_KEEP_ASPECT) return KV_ERR_WRONG_USAGE;
        *width = round_half_up(ratio * *height);
    } else if (*height == KV_KEEP_ASPECT) {
        *height = round_half_up(*width / ratio);
    }
    return 0;
}

// Writes one point per degree and returns the number of pairs. A full 0 to 360 run gives 361
// points, the last equal to the first; another arc adds the centre and its first point and so
// closes as a slice. The array needs end - start + 3 pairs for an arc, and start must not be
// negative because it leads to a table index.
int32_t gfx_ellipse_points(int32_t* points, int32_t radius_x, int32_t radius_y, int32_t start,
                           int32_t end) {
    // Built on the first call and shared by later ones.
    static const EllipseTables tables;
    int32_t count = 0;
    auto put = [&](int32_t angle) {
        const int32_t i = angle % kDegrees;
        // The multiplication comes before the division to keep the fraction. Radius 10 at 0
        // degrees gives 10 + 1024 x 21 / 2048 = 20 and at 180 degrees 10 - 10 = 0, so the outline
        // spans 0 to 20. The product fits an int32_t for radii up to 1048575.
        points[2 * count] = radius_x + tables.cosine[i] * (2 * radius_x + 1) / kTableShift;
        points[2 * count + 1] = radius_y + tables.sine[i] * (2 * radius_y + 1) / kTableShift;
        ++count;
    };
    put(start);
    for (int32_t angle = start + 1; angle <= end; ++angle)
        put(angle);
    if (start == 0 && end == kDegrees) return count;
    points[2 * count] = radius_x;
    points[2 * count + 1] = radius_y;
    ++count;
    points[2 * count] = points[0];
    points[2 * count + 1] = points[1];
    return count + 1;
}

// One pass of Sutherland-Hodgman clipping: it walks the edges p to q, keeps the inside vertices
// and adds a point at each crossing of the bound. Clipping to a rectangle takes one call per side,
// each fed with the result of the one before. The two arrays must be separate, as more points can
// be written than have been read.
int32_t gfx_clip_polygon_edge(int32_t count, int32_t* points, int32_t* out_points, int32_t bound,
                              int32_t side) {
    if (count < 1) return 0;
    // The first vertex is repeated behind the last so that the closing edge needs no special case;
    // points must have room for count + 1 pairs.
    points[2 * count] = points[0];
    points[2 * count + 1] = points[1];
    int32_t n = 0;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t* p = points + 2 * j;
        const int32_t* q = p + 2;
        const bool p_in = inside_edge(p, bound, side), q_in = inside_edge(q, bound, side);
        if (p_in) {
            out_points[2 * n] = p[0];
            out_points[2 * n + 1] = p[1];
            ++n;
        }
        // An edge wholly on one side has no crossing. The edges that go on do cross the bound, so
        // their ends differ in the clipped coordinate.
        if (p_in == q_in) continue;
        // A vertical edge gives an infinite slope here. For the y bounds the division below then
        // yields 0 and x stays p[0]; for the x bounds such an edge cannot cross.
        const double slope = double(q[1] - p[1]) / double(q[0] - p[0]);
        if (side == 1 || side == 3) {
            out_points[2 * n] = p[0] + int32_t(std::trunc((bound - p[1]) / slope));
            out_points[2 * n + 1] = bound;
        } else {
            // Edge (0,0) to (10,5) against x bound 4 has slope 0.5, which gives the point (4,2).
            out_points[2 * n] = bound;
            out_points[2 * n + 1] = p[1] + int32_t(std::trunc(slope * (bound - p[0])));
        }
        ++n;
    }
    return n;
}

// Mirrors the pixels and whichever planes exist in place, with one kernel call so that they keep
// matching.
int32_t gfx_flip_image(kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha, int32_t width,
                       int32_t height, int32_t horizontal) {
    std::vector<uint8_t> row;
    // Only a horizontal flip with a mask gets a spare row. It is allocated before the lock, so
    // running out of memory leaves the picture unflipped.
    if (horizontal && mask) {
        try {
            row.resize(mask->bytes_per_row);
        } catch (...) {
            return KV_ERR_OUT_OF_MEMORY;
        }
    }
    kvBitmapLock lock;
    if (!bitmap || !os_bitmap_lock(bitmap, &lock)) return KV_ERR_LOCK_BITMAP;
    kvPixFlipArgs a = {};
    a.pixels = lock.base;
    a.width = width;
    a.height = height;
    a.row_length = lock.row_length;
    a.mask = mask ? mask->planes[0] : nullptr;
    a.mask_bytes_per_row = mask ? mask->bytes_per_row : 0;
    a.alpha = alpha ? alpha->planes[0] : nullptr;
    a.alpha_bytes_per_row = alpha ? alpha->bytes_per_row : 0;
    a.horizontal = horizontal;
    a.bytes_per_pixel = lock.bytes_per_pixel;
    a.row_buffer = row.empty() ? nullptr : row.data();
    pix_flip(&a);
    os_bitmap_unlock(&lock);
    return 0;
}
