// Blits and drawing on bitmaps, masks and the display window: plain,
// masked and template copies, fills, pixels, lines, mask combinations, and
// the showing of display rectangles in the window (directly, scaled through
// a kept bitmap, or clip rectangle by clip rectangle).
//
// Both bitmap modes draw with the pixel kernels: software bitmaps on their
// memory, OS bitmaps and the window on the host memory they lock. None of
// the primitives clips (callers hand rectangles inside both bitmaps), except
// that pixel reads and plots outside a bitmap do nothing.
#include "platform/amigaos4/os_blit.h"

#include "graphics/gfx_display.h"
#include "pixel/blit.h"
#include "pixel/plotter.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/host/host_video.h"
#if KV_MORPHOS
#include "platform/host/host_emu.h"
#include "platform/morphos/mos_gates.h"
#endif

// Drawing calls share one pattern: lock the pixels, fill an argument record, pick a kernel by
// bytes per pixel, run it and unlock. A null bitmap means the window for fills, plots and lines,
// which then move by the borders and report the changed rectangle as damage. Showing goes from
// os_display_show_rect, through the kept scale bitmap if a scaled size is given, to
// os_window_copy_rect, which clips and then chooses a raw copy, an ARGB conversion, a
// colour-by-colour conversion or the clip hook. The scale bitmap and its size are state kept
// between calls.
kvBitmap* g_scale_bitmap = nullptr;
// Both sizes describe g_scale_bitmap and are zero when there is none, so a request is compared
// with them before the bitmap is reused.
int32_t g_scale_width = 0;
int32_t g_scale_height = 0;

namespace {

// A locked window framebuffer, as a lock record of the bitmap layer.
bool lock_window(kvBitmapLock* lock, hostWindow* window = g_window) {
    // Cleared before anything can fail, so unlock_window on a record whose lock failed does
    // nothing.
    lock->handle = 0;
    if (!window) return false;
    hostBitmap* fb = window->framebuffer;
    int32_t bytes_per_row = 0;
    const uintptr_t handle = host_bitmap_lock(fb, &lock->base, &bytes_per_row);
    if (!handle) return false;
    lock->format = os_pixfmt_from_system(fb->pixfmt);
    // A framebuffer format with no counterpart here counts as a failed lock. The host lock is
    // already held at this point and has to be given back first.
    if (lock->format == -1) {
        host_bitmap_unlock(handle);
        return false;
    }
    lock->handle = handle;
    lock->bytes_per_pixel = fb->bytes_per_pixel;
    // Row lengths are counted in pixels, not bytes: a row of 2560 bytes at 4 bytes per pixel gives
    // 640. It can exceed the width when rows are padded.
    lock->row_length = bytes_per_row / fb->bytes_per_pixel;
    lock->width = fb->width;
    lock->height = fb->height;
    return true;
}

// The handle is zeroed after the release, so a second call on the same record is harmless.
void unlock_window(kvBitmapLock* lock) {
    if (lock->handle) host_bitmap_unlock(lock->handle);
    lock->handle = 0;
}

// A bitmap, or with NULL the window (then the position moves by the borders).
bool lock_target(kvBitmap* bitmap, kvBitmapLock* lock, int32_t* x, int32_t* y) {
    // For a bitmap x and y stay as they are; only a successful window lock shifts them. Callers go
    // on using the shifted values for drawing and for the damage rectangle.
    if (bitmap) return os_bitmap_lock(bitmap, lock) != 0;
    if (!lock_window(lock)) return false;
    *x += g_border_left;
    *y += g_border_top;
    return true;
}

// Needs the same bitmap argument as the lock_target call, since that alone decides which layer's
// lock is released.
void unlock_target(kvBitmap* bitmap, kvBitmapLock* lock) {
    if (bitmap)
        os_bitmap_unlock(lock);
    else
        unlock_window(lock);
}

// Takes framebuffer coordinates, with the borders already added, and does nothing when no window
// is open.
void damage_window(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (g_window) host_window_damage(g_window, {x, y, width, height});
}

// The width given to the kernels is the row length, padding included, so it describes the buffer
// and not the visible picture. Tests against the visible width go through inside() instead.
kvPixSize size_of(const kvBitmapLock& lock) {
    return {lock.row_length, lock.height};
}

// One plane byte holds eight pixels, so 10 bytes per row make a plane 80 pixels wide. The caller
// supplies the rows because a mask may not know its own height.
kvPixSize plane_size(const kvMask* mask, int32_t rows) {
    return {mask->bytes_per_row * 8, rows};
}

// Compares with the visible width and height of the locked surface. For the window that is the
// whole framebuffer, borders included, so x and y must be shifted before the test.
bool inside(const kvBitmapLock& lock, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < lock.width && y < lock.height;
}

// A mask with rows equal to 0 has no recorded height. Then only the lower bound of y is checked,
// and the caller answers for the upper one.
bool inside_mask(const kvMask* mask, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < mask->bytes_per_row * 8 && (mask->rows == 0 || y < mask->rows);
}

// Only the first plane is used. The product is widened to 64 bits before multiplying, so a large y
// cannot overflow 32-bit arithmetic.
uint8_t* mask_row(const kvMask* mask, int32_t y) {
    return mask->planes[0] + int64_t(y) * mask->bytes_per_row;
}

// Moves raw pixels without conversion, so both sides need the same pixel layout; the kernel is
// picked from the destination's pixel size alone. When no kernel exists for that size, nothing is
// copied.
void copy_locked(const kvBitmapLock& src, int32_t sx, int32_t sy, const kvBitmapLock& dst,
                 int32_t dx, int32_t dy, int32_t width, int32_t height) {
    kvPixCopyArgs a = {};
    a.src_pixels = src.base;
    a.dst_pixels = dst.base;
    a.src_x = sx;
    a.src_y = sy;
    a.dst_x = dx;
    a.dst_y = dy;
    a.width = width;
    a.height = height;
    a.src_row_length = src.row_length;
    a.dst_row_length = dst.row_length;
    a.src_size = size_of(src);
    a.dst_size = size_of(dst);
    if (kvPixCopyFn kernel = pix_pick(pix_copy_kernels, dst.bytes_per_pixel)) kernel(&a);
}

// WritePixelArray with RECTFMT_ARGB: a software ARGB32 bitmap into the window.
void argb_into_window(const kvBitmapLock& src, int32_t sx, int32_t sy, const kvBitmapLock& win,
                      int32_t x, int32_t y, int32_t width, int32_t height) {
    // Only the window's format is passed on. The source is taken to be ARGB32 whatever src.format
    // says, so callers must check that beforehand.
    kvPixArgbArgs a = {};
    a.src_pixels = src.base;
    a.dst_pixels = win.base;
    a.src_x = sx;
    a.src_y = sy;
    a.dst_x = x;
    a.dst_y = y;
    a.width = width;
    a.height = height;
    a.src_row_length = src.row_length;
    a.dst_row_length = win.row_length;
    a.dst_format = win.format;
    a.src_size = size_of(src);
    a.dst_size = size_of(win);
    if (kvPixArgbFn kernel = pix_pick(pix_from_argb_kernels, win.bytes_per_pixel)) kernel(&a);
}

// A bitmap whose format differs from the window's (a software bitmap in a
// format of its own shown in a window other than the display's): pixel by
// pixel through the colour.
void convert_into_window(const kvBitmapLock& src, int32_t sx, int32_t sy, const kvBitmapLock& win,
                         int32_t x, int32_t y, int32_t width, int32_t height) {
    // Slow but independent of both layouts: each pixel is unpacked to 8-bit red, green and blue
    // and packed again, and alpha is not carried over. With a row length of 640 and 4 bytes per
    // pixel, pixel (3, 2) lies at (2 * 640 + 3) * 4 = byte 5132.
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i) {
            uint8_t r = 0, g = 0, b = 0;
            pix_read_rgb(src.base +
                             (int64_t(sy + j) * src.row_length + sx + i) * src.bytes_per_pixel,
                         src.format, &r, &g, &b);
            pix_write_rgb(win.base +
                              (int64_t(y + j) * win.row_length + x + i) * win.bytes_per_pixel,
                          win.format, r, g, b);
        }
}

} // namespace

void os_blit(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination, int32_t dx,
             int32_t dy, int32_t width, int32_t height, int32_t flags) {
    // No destination means the display. The flags matter only on this path; a copy between bitmaps
    // ignores them.
    if (!destination) {
        gfx_present_rect(source, sx, sy, dx, dy, width, height, flags);
        return;
    }
    kvBitmapLock src, dst;
    // The source is locked first and unlocked last. If the destination cannot be locked, the
    // source lock is still released and nothing is drawn.
    if (!os_bitmap_lock(source, &src)) return;
    if (os_bitmap_lock(destination, &dst)) {
        copy_locked(src, sx, sy, dst, dx, dy, width, height);
        os_bitmap_unlock(&dst);
    }
    os_bitmap_unlock(&src);
}

void os_blit_masked(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination, int32_t dx,
                    int32_t dy, int32_t width, int32_t height, const kvMask* mask) {
    // Unlike os_blit, a null destination does not mean the window here: the call is reported and
    // dropped.
    if (!destination) {
        os_debug_printf("ERROR! BLTMASK() CALLED WITH DST=NULL!\n");
        return;
    }
    kvBitmapLock src, dst;
    if (!os_bitmap_lock(source, &src)) return;
    if (os_bitmap_lock(destination, &dst)) {
        kvPixCopyMaskedArgs a = {};
        a.src_pixels = src.base;
        a.dst_pixels = dst.base;
        // The record has no position of its own for the mask, only its plane, row size and
        // dimensions.
        a.mask = mask->planes[0];
        a.src_x = sx;
        a.src_y = sy;
        a.dst_x = dx;
        a.dst_y = dy;
        a.width = width;
        a.height = height;
        a.src_row_length = src.row_length;
        a.mask_bytes_per_row = mask->bytes_per_row;
        a.dst_row_length = dst.row_length;
        a.src_size = size_of(src);
        a.dst_size = size_of(dst);
        // A mask without a row count is taken to be as tall as the source bitmap, which gives the
        // kernel a usable height instead of zero.
        a.mask_size = plane_size(mask, mask->rows ? mask->rows : src.height);
        if (kvPixCopyMaskedFn kernel = pix_pick(pix_copy_masked_kernels, dst.bytes_per_pixel))
            kernel(&a);
        os_bitmap_unlock(&dst);
    }
    os_bitmap_unlock(&src);
}

void os_blit_template(const kvMask* template_mask, int32_t tx, int32_t ty, kvBitmap* destination,
                      int32_t dx, int32_t dy, int32_t width, int32_t height, uint32_t colour) {
    // Templates are drawn into bitmaps only, so a null destination is reported and nothing is
    // locked.
    if (!destination) {
        os_debug_printf("ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n");
        return;
    }
    kvBitmapLock dst;
    if (!os_bitmap_lock(destination, &dst)) return;
    kvPixTemplateArgs a = {};
    a.template_plane = template_mask->planes[0];
    a.dst_pixels = dst.base;
    a.template_x = tx;
    a.template_y = ty;
    a.dst_x = dx;
    a.dst_y = dy;
    a.width = width;
    a.height = height;
    a.template_bytes_per_row = template_mask->bytes_per_row;
    a.dst_row_length = dst.row_length;
    // The colour is converted once, to the format of the locked destination, so it can be computed
    // only after the lock has succeeded.
    a.colour = gfx_rgb_to_pixel(colour, dst.format);
    a.dst_size = size_of(dst);
    if (kvPixTemplateFn kernel = pix_pick(pix_template_kernels, dst.bytes_per_pixel)) kernel(&a);
    os_bitmap_unlock(&dst);
}

void os_bitmap_fill_rect(kvBitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                         uint32_t colour) {
    kvBitmapLock lock;
    // From here on x and y include the borders if the target is the window, so the damage
    // rectangle below needs no further shift.
    if (!lock_target(bitmap, &lock, &x, &y)) return;
    if (kvPixFillFn kernel = pix_pick(pix_fill_kernels, lock.bytes_per_pixel))
        kernel(lock.base, lock.row_length, x, y, width, height,
               gfx_rgb_to_pixel(colour, lock.format), size_of(lock));
    unlock_target(bitmap, &lock);
    // Reported after the framebuffer lock is released. Bitmaps need no damage, because they reach
    // the window only through a later copy.
    if (!bitmap) damage_window(x, y, width, height);
}

void os_mask_blit(const kvMask* source, int32_t sx, int32_t sy, kvMask* destination, int32_t dx,
                  int32_t dy, int32_t width, int32_t height, int32_t op) {
    // Rejecting other values here lets the default case of the switch stand for KV_MASK_OR.
    if (op < KV_MASK_SET || op > KV_MASK_OR) return;
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* s = mask_row(source, sy + j);
        uint8_t* d = mask_row(destination, dy + j);
        for (int32_t i = 0; i < width; ++i) {
            // The source bit is read before the destination is touched, and the two columns are
            // separate: source and destination need not share the same bit position within a byte.
            const bool bit = pix_mask_get(s, sx + i);
            const int32_t x = dx + i;
            switch (op) {
            // A set source bit sets the destination, while a clear one leaves it alone. This gives
            // the same result as OR; only COPY also writes the zeros.
            case KV_MASK_SET:
                if (bit) pix_mask_set(d, x);
                break;
            case KV_MASK_CLEAR:
                if (bit) pix_mask_clear(d, x);
                break;
            case KV_MASK_COPY: pix_mask_put(d, x, bit); break;
            case KV_MASK_XOR:
                if (bit) pix_mask_toggle(d, x);
                break;
            // AND with a set bit changes nothing, so only clear source bits have work to do.
            // Destination 1 with source 0 becomes 0, and destination 1 with source 1 stays 1.
            case KV_MASK_AND:
                if (!bit) pix_mask_clear(d, x);
                break;
            default:
                if (bit) pix_mask_set(d, x);
                break;
            }
        }
    }
}

void os_mask_fill_rect(kvMask* mask, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t op) {
    // The fill acts like a blit from a mask full of ones. AND with ones leaves each bit as it was,
    // so there is nothing to do.
    if (op == KV_MASK_AND) return;
    for (int32_t j = 0; j < height; ++j) {
        uint8_t* row = mask_row(mask, y + j);
        for (int32_t i = x; i < x + width; ++i) {
            // With a source of ones, SET, COPY and OR come to the same thing. Values not named
            // here or in the next branch fall through to clearing.
            if (op == KV_MASK_SET || op == KV_MASK_COPY || op == KV_MASK_OR)
                pix_mask_set(row, i);
            else if (op == KV_MASK_XOR)
                pix_mask_toggle(row, i);
            else
                pix_mask_clear(row, i);
        }
    }
}

// The object is a kvMask when mask_flag is set and a kvBitmap otherwise; the pointer itself is not
// checked for its kind. A mask gives 0 or 1 and a bitmap a colour. Zero also stands for a null
// object, a position outside or a failed lock, so it cannot be told from black or a clear bit.
uint32_t os_bitmap_read_pixel(void* object, int32_t x, int32_t y, int32_t mask_flag) {
    if (!object) return 0;
    if (mask_flag) {
        const auto* mask = static_cast<const kvMask*>(object);
        return inside_mask(mask, x, y) && pix_mask_get(mask_row(mask, y), x) ? 1 : 0;
    }
    auto* bitmap = static_cast<kvBitmap*>(object);
    // Tested against the bitmap's own size before any lock is taken, so a read outside costs
    // nothing and never forms an address.
    if (x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return 0;
    // Software bitmaps are read directly in their colour format, without the lock that OS bitmaps
    // need.
    if (g_soft_bitmaps) return os_soft_read_pixel(bitmap, x, y, g_soft_colfmt);
    kvBitmapLock lock;
    if (!os_bitmap_lock(bitmap, &lock)) return 0;
    uint8_t r = 0, g = 0, b = 0;
    pix_read_rgb(lock.base + (int64_t(y) * lock.row_length + x) * lock.bytes_per_pixel, lock.format,
                 &r, &g, &b);
    os_bitmap_unlock(&lock);
    // Packed as 0xRRGGBB whatever the bitmap's format: red 0x12, green 0x34 and blue 0x56 give
    // 0x123456.
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// For a mask, value is a mask operation and the result is 0. For a bitmap or the window, value is
// an RGB colour and the result is the pixel in the target's own format, or 0 if nothing was
// plotted.
uint32_t os_bitmap_plot(void* object, int32_t x, int32_t y, uint32_t value, int32_t mask_flag) {
    if (mask_flag) {
        auto* mask = static_cast<kvMask*>(object);
        if (!mask || !inside_mask(mask, x, y)) return 0;
        const int32_t op = int32_t(value);
        uint8_t* row = mask_row(mask, y);
        if (op == KV_MASK_AND) return 0;
        if (op == KV_MASK_CLEAR)
            pix_mask_clear(row, x);
        else if (op == KV_MASK_XOR)
            pix_mask_toggle(row, x);
        else if (op > KV_MASK_OR)
            pix_mask_put(row, x, op & 1);
        else
            pix_mask_set(row, x);
        return 0;
    }
    auto* bitmap = static_cast<kvBitmap*>(object);
    kvBitmapLock lock;
    if (!lock_target(bitmap, &lock, &x, &y)) return 0;
    uint32_t stored = 0;
    // The test has to follow lock_target, because only then are x and y in the coordinates of the
    // locked surface and its size known.
    if (inside(lock, x, y)) {
        stored = gfx_rgb_to_pixel(value, lock.format);
        uint8_t* at = lock.base + (int64_t(y) * lock.row_length + x) * lock.bytes_per_pixel;
        switch (lock.bytes_per_pixel) {
        case 4: pix_store32(at, stored); break;
        case 3: pix_store24(at, stored); break;
        case 2: pix_store16(at, stored); break;
        default: break;
        }
    }
    unlock_target(bitmap, &lock);
    if (!bitmap) damage_window(x, y, 1, 1);
    return stored;
}

void os_draw_line(kvBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  uint32_t colour) {
    // These start at zero and receive the borders when the target is the window. Keeping them
    // apart from the end points lets one offset serve both ends.
    int32_t ox = 0, oy = 0;
    kvBitmapLock lock;
    if (!lock_target(bitmap, &lock, &ox, &oy)) return;
    kvPlotContext c = {};
    c.pixels = lock.base;
    c.row_length = lock.row_length;
    c.bytes_per_pixel = lock.bytes_per_pixel;
    c.line_width = 1;
    c.format = lock.format;
    // The plotter gets the colour in three forms: plain RGB without the top byte, the target's
    // native pixel, and separate components. They must describe the same colour. Both alphas are
    // 255, which is fully opaque.
    c.colour = colour & 0xFFFFFF;
    c.native_colour = gfx_rgb_to_pixel(colour, lock.format);
    c.red = int32_t((colour >> 16) & 0xFF);
    c.green = int32_t((colour >> 8) & 0xFF);
    c.blue = int32_t(colour & 0xFF);
    c.current_alpha = 255;
    c.base_alpha = 255;
    // The plotter writes nothing outside the buffer it is given.
    c.dst_width = lock.width;
    c.dst_height = lock.height;
    pix_plot_line_thick(&c, x1 + ox, y1 + oy, x2 + ox, y2 + oy);
    unlock_target(bitmap, &lock);
    if (!bitmap) {
        // The end points may come in either order and both belong to the line, hence the minimum
        // and the added one. From x1 = 5 to x2 = 2 the damage starts at 2 and is 4 wide.
        const int32_t left = (x1 < x2 ? x1 : x2) + ox, top = (y1 < y2 ? y1 : y2) + oy;
        damage_window(left, top, (x1 < x2 ? x2 - x1 : x1 - x2) + 1,
                      (y1 < y2 ? y2 - y1 : y1 - y2) + 1);
    }
}

// Works on bare memory without locks. Both buffers must hold pixels of g_soft_bpp bytes, and the
// row lengths are in pixels. The buffer sizes are not known here, so the size fields of the record
// stay zero.
void os_soft_copy_rect(const uint8_t* source, int32_t sx, int32_t sy, uint8_t* destination,
                       int32_t dx, int32_t dy, int32_t width, int32_t height,
                       int32_t src_row_length, int32_t dst_row_length) {
    kvPixCopyArgs a = {};
    a.src_pixels = source;
    a.dst_pixels = destination;
    a.src_x = sx;
    a.src_y = sy;
    a.dst_x = dx;
    a.dst_y = dy;
    a.width = width;
    a.height = height;
    a.src_row_length = src_row_length;
    a.dst_row_length = dst_row_length;
    if (kvPixCopyFn kernel = pix_pick(pix_copy_kernels, g_soft_bpp)) kernel(&a);
}

// Copies the part of the source that belongs to one clip rectangle. The return value is 0 whether
// or not anything was drawn, so a failed lock cannot be seen by the caller.
intptr_t os_clip_hook_copy(const kvClipHook* hook, hostWindow* rastport,
                           const kvClipMessage* message) {
    kvBitmapLock win;
    if (!lock_window(&win, rastport)) return 0;
    kvBitmapLock src;
    if (os_bitmap_lock(hook->source, &src)) {
        const hostRect& bounds = message->bounds;
        kvPixCopyArgs a = {};
        a.src_pixels = src.base;
        a.dst_pixels = win.base;
        // Finds the source column for the left edge of the clip rectangle. With sx = 10 and a
        // window position of -5, the visible part starts at offset 0, so the copy begins at 10 + 0
        // + 5 = 15.
        a.src_x = hook->sx + message->offset_x - hook->window_x;
        a.src_y = hook->sy + message->offset_y - hook->window_y;
        a.dst_x = bounds.x;
        a.dst_y = bounds.y;
        a.width = bounds.width;
        a.height = bounds.height;
        a.src_row_length = src.row_length;
        a.dst_row_length = win.row_length;
        a.src_size = size_of(src);
        a.dst_size = size_of(win);
        if (kvPixCopyFn kernel = pix_pick(pix_copy_kernels, g_soft_bpp)) kernel(&a);
        os_bitmap_unlock(&src);
    }
    unlock_window(&win);
    return 0;
}

// The position is in framebuffer coordinates with the borders already added, unlike in
// os_display_show_rect. Only the window side is clipped; the source rectangle must lie inside the
// bitmap.
void os_display_copy_clipped(kvBitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                             int32_t width, int32_t height) {
    if (!g_window) return;
    // The hook data and the message live on this stack frame, so the hook must not keep pointers
    // to them.
    kvClipHook hook = {source, sx, sy, dx, dy};
    const hostRect rect = {dx, dy, width, height};
    // The window's layer has one clip rectangle: its whole framebuffer.
    const hostRect visible = {0, 0, g_window->width, g_window->height};
    kvClipMessage message = {};
    if (!host_rect_intersect(rect, visible, &message.bounds)) return;
    // The layer starts at the framebuffer's origin, so the offset within the layer equals the
    // rectangle's position.
    message.offset_x = message.bounds.x;
    message.offset_y = message.bounds.y;
#if KV_MORPHOS
    // The system reaches the hook only through its emulation gate.
    host_emu_call_hook(&mos_trap_clip_hook, &hook, g_window, &message);
#else
    os_clip_hook_copy(&hook, g_window, &message);
#endif
}

void os_display_show_rect(kvBitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                          int32_t width, int32_t height, int32_t scaled_width,
                          int32_t scaled_height) {
    if (!g_window || !source) return;
    const int32_t x = dx + g_border_left;
    const int32_t y = dy + g_border_top;
    // Both scaled sizes must be nonzero for scaling; if either is zero, the rectangle is shown at
    // its own size.
    if (scaled_width && scaled_height) {
        // The bitmap is kept as long as the scaled size stays the same, which spares an allocation
        // for each shown frame. Any change of size frees the old one before the new one is
        // requested.
        if (!g_scale_bitmap || g_scale_width != scaled_width || g_scale_height != scaled_height) {
            if (g_scale_bitmap) os_bitmap_free(g_scale_bitmap);
            g_scale_bitmap = os_bitmap_alloc_friend(scaled_width, scaled_height);
            // After a failed allocation the sizes go back to zero and nothing is shown. The next
            // call finds no bitmap and tries again.
            g_scale_width = g_scale_bitmap ? scaled_width : 0;
            g_scale_height = g_scale_bitmap ? scaled_height : 0;
            if (!g_scale_bitmap) return;
        }
        gfx_scale_image(source, nullptr, nullptr, sx, sy, g_scale_bitmap, width, height,
                        scaled_width, scaled_height, g_output_state.smooth_scale, nullptr, nullptr,
                        nullptr);
        // The scaled picture starts at the corner of the kept bitmap, so it replaces the source
        // and the source position has to be reset along with the size.
        source = g_scale_bitmap;
        sx = sy = 0;
        width = scaled_width;
        height = scaled_height;
    }
    os_window_copy_rect(g_window, source, sx, sy, x, y, width, height);
}

bool os_display_copies_bytes(const kvBitmap* source) {
    // The same choice as os_window_copy_rect's: software bitmaps are converted.
    const hostBitmap* host = os_bitmap_host(source);
    // True only when both pixel formats are equal and known to this layer, so that showing the
    // source is a plain copy of bytes.
    return g_window && host && !g_soft_bitmaps && g_window->framebuffer &&
           host->pixfmt == g_window->framebuffer->pixfmt &&
           os_pixfmt_from_system(host->pixfmt) != -1;
}

void os_window_copy_rect(hostWindow* window, kvBitmap* source, int32_t sx, int32_t sy, int32_t x,
                         int32_t y, int32_t width, int32_t height) {
    if (!window || !source) return;
    // The rectangle never reaches outside the source or the framebuffer.
    hostRect shown;
    if (!host_rect_intersect({x, y, width, height}, {0, 0, window->width, window->height}, &shown))
        return;
    // What was cut off at the left or top of the window is skipped in the source as well. With x =
    // -10 and sx = 5, the shown part starts at 0 and sx becomes 15.
    sx += shown.x - x;
    sy += shown.y - y;
    hostRect from;
    if (!host_rect_intersect({sx, sy, shown.width, shown.height},
                             {0, 0, source->width, source->height}, &from))
        return;
    // The second cut, against the source, is carried back to the window. With sx = -3, shown.x =
    // 10 and a width of 20, from.x is 0 and 17 columns remain, so the picture starts at 10 + 0 + 3
    // = 13.
    shown = {shown.x + from.x - sx, shown.y + from.y - sy, from.width, from.height};
    sx = from.x;
    sy = from.y;
    // Software bitmaps that are not ARGB32 go to the main window through the clip hook, which
    // copies pixels unconverted. Other windows may have another format and take the branch below,
    // where the formats are compared.
    if (g_soft_bitmaps && g_soft_pixfmt != PIX_FMT_ARGB32 && window == g_window) {
        os_display_copy_clipped(source, sx, sy, shown.x, shown.y, shown.width, shown.height);
    } else {
        kvBitmapLock src, win;
        if (!os_bitmap_lock(source, &src)) return;
        if (lock_window(&win, window)) {
            // Checked before the format comparison, so ARGB32 software bitmaps take the ARGB
            // kernel even when the window has the same format.
            if (g_soft_bitmaps && g_soft_pixfmt == PIX_FMT_ARGB32)
                argb_into_window(src, sx, sy, win, shown.x, shown.y, shown.width, shown.height);
            else if (src.format == win.format)
                copy_locked(src, sx, sy, win, shown.x, shown.y, shown.width, shown.height);
            else
                convert_into_window(src, sx, sy, win, shown.x, shown.y, shown.width, shown.height);
            unlock_window(&win);
        }
        os_bitmap_unlock(&src);
    }
    // Damage covers only what is left after both cuts, in framebuffer coordinates. It comes after
    // the locks are released.
    host_window_damage(window, shown);
}

// Nothing to wait for: the copies above are done by the processor and finished when their calls
// return.
void os_blit_wait() {}
