// Window shapes, the backdrop window and screen grabs.
//
// A shaped display window is cut to the set pixels of its BGPic's mask
// (its borders kept): the mask's runs of set bits become rectangles, merged
// down the columns, and the window keeps the region. A display with a
// backfill has a borderless window behind it that covers the screen and
// shows a colour, a gradient, a tiled brush or a picture. Grabs copy what
// the screen shows (its own pixels with the windows on it) into bitmaps.
#include "platform/amigaos4/os_display.h"

#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_gfx.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"
#include "runtime/error_codes.h"
#include "runtime/player.h"

#include <algorithm>
#include <new>
#include <vector>

// Cuts the display window to a mask, keeps a backdrop window behind it and copies screen areas
// into bitmaps. For shapes, the mask becomes rectangles, then a region that is installed in
// g_window and kept in g_shape_region. The backdrop is painted once into g_backdrop_bitmap and
// copied to its window by os_display_refresh, so the window can be closed and reopened without
// painting again. Grabs share one helper and pass ownership of the bitmap to the caller. The
// desktop grab also closes the display and opens it again from the g_window_ values, which must
// still be valid.
hostWindow* g_backdrop_window = nullptr;
kvBitmap* g_backdrop_bitmap = nullptr;
kvBitmap* g_backdrop_parked = nullptr;

namespace {

// Delay(50): a second for the screen to be redrawn without the display.
constexpr int32_t kGrabDelayTicks = 50;
constexpr int32_t kGradientAngle = 0;

// A rectangle of the shape list: inclusive corners.
struct ShapeRect {
    int32_t min_x, min_y, max_x, max_y;
};

// The runs of set bits of each row, sorted by MinX then MinY, merged where
// a run continues the one above it exactly.
bool mask_runs(const kvMask* mask, int32_t width, int32_t height, std::vector<ShapeRect>* out) {
    try {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = mask->planes[0] + int64_t(y) * mask->bytes_per_row;
            int32_t x = 0;
            while (x < width) {
                // The highest bit of a byte is the leftmost pixel, so a row byte of 0x6C gives the
                // runs 1 to 2 and 4 to 5.
                while (x < width && !(row[x >> 3] & (0x80 >> (x & 7))))
                    ++x;
                if (x >= width) break;
                const int32_t first = x;
                while (x < width && (row[x >> 3] & (0x80 >> (x & 7))))
                    ++x;
                out->push_back({first, y, x - 1, y});
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Sorting by left edge first puts runs that stand above each other side by side in the list,
    // so the merge needs to look only at the last rectangle.
    std::stable_sort(out->begin(), out->end(), [](const ShapeRect& a, const ShapeRect& b) {
        return a.min_x != b.min_x ? a.min_x < b.min_x : a.min_y < b.min_y;
    });
    std::vector<ShapeRect> merged;
    try {
        for (const ShapeRect& r : *out) {
            if (!merged.empty()) {
                ShapeRect& last = merged.back();
                // Both edges must match and the rows must touch. Runs from 2 to 5 on rows 0, 1 and
                // 2 become one rectangle; if row 1 ran from 2 to 6, all three would stay apart.
                if (last.min_x == r.min_x && last.max_x == r.max_x && last.max_y + 1 == r.min_y) {
                    last.max_y = r.max_y;
                    continue;
                }
            }
            merged.push_back(r);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    out->swap(merged);
    return true;
}

bool add(hostRegion* region, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // The corners are inclusive, hence the + 1: from 0 to 99 is a width of 100.
    return host_region_or_rect(region, {x1, y1, x2 - x1 + 1, y2 - y1 + 1});
}

// The backdrop bitmap's picture: the brush at the backfill's position,
// clipped to the bitmap, through its mask.
void place_picture(kvBitmap* target, const kvBackfillBlock& b, kvBitmap* brush, kvMask* mask,
                   int32_t bw, int32_t bh) {
    // The special values are resolved first. A brush larger than the target then gets a negative
    // position, which the clipping below handles.
    const int32_t tw = target->width, th = target->height;
    int32_t x = b.pic_x, y = b.pic_y;
    if (x == KV_SPECIAL_LEFT)
        x = 0;
    else if (x == KV_SPECIAL_RIGHT)
        x = tw - bw;
    else if (x == KV_SPECIAL_CENTER)
        x = (tw - bw) / 2;
    if (y == KV_SPECIAL_TOP)
        y = 0;
    else if (y == KV_SPECIAL_BOTTOM)
        y = th - bh;
    else if (y == KV_SPECIAL_CENTER)
        y = (th - bh) / 2;
    int32_t sx = 0, sy = 0, w = bw, h = bh;
    if (x < 0) {
        // What hangs over the left edge is skipped in the brush. A brush 1000 wide centred on 800
        // starts at -100, so sx is 100 and w is 900, which the limit below cuts to the middle 800.
        sx = -x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        sy = -y;
        h += y;
        y = 0;
    }
    w = std::min(w, tw - x);
    h = std::min(h, th - y);
    // A picture placed wholly outside the target draws nothing.
    if (w <= 0 || h <= 0) return;
    if (mask)
        os_blit_masked(brush, sx, sy, target, x, y, w, h, mask);
    else
        os_blit(brush, sx, sy, target, x, y, w, h, 0);
}

void paint_backdrop(kvBitmap* target, const kvBackfillBlock& b, kvBitmap* brush, kvMask* mask,
                    int32_t bw, int32_t bh) {
    const int32_t tw = target->width, th = target->height;
    switch (b.type) {
    case KV_BACKFILL_COLOR:
        os_bitmap_fill_rect(target, 0, 0, tw, th, uint32_t(b.start_color));
        break;
    case KV_BACKFILL_GRADIENT:
        gfx_draw_gradient(target, 0, 0, tw, th, uint32_t(b.start_color), uint32_t(b.end_color),
                          kGradientAngle);
        break;
    case KV_BACKFILL_TEXTURE:
        if (brush) gfx_tile_bitmap(target, 0, 0, tw, th, brush, bw, bh);
        break;
    case KV_BACKFILL_PICTURE:
        // The ground is painted first since the picture may leave parts of it open. No start
        // colour gives a fill of 0, no end colour a plain fill, and both together a gradient.
        if (b.start_color == -1)
            os_bitmap_fill_rect(target, 0, 0, tw, th, 0);
        else if (b.end_color == -1)
            os_bitmap_fill_rect(target, 0, 0, tw, th, uint32_t(b.start_color));
        else
            gfx_draw_gradient(target, 0, 0, tw, th, uint32_t(b.start_color), uint32_t(b.end_color),
                              kGradientAngle);
        if (brush) place_picture(target, b, brush, mask, bw, bh);
        break;
    default: break;
    }
}

// The backdrop window below the screen's title bar (at the top when the
// title bar is hidden).
hostWindow* open_backdrop_window(bool title_bar_hidden) {
    if (!g_screen) return nullptr;
    const int32_t top = title_bar_hidden ? 0 : g_screen->bar_height + 1;
    hostWindowSpec spec = {};
    spec.screen = g_screen;
    spec.left = 0;
    spec.top = top;
    spec.width = g_screen->width;
    spec.height = g_screen->height - top;
    spec.flags = HOST_WIN_BORDERLESS | HOST_WIN_BACKDROP;
    return host_window_open(spec);
}

// The caller owns the result; null means that either the allocation or the copy failed.
kvBitmap* grab(int32_t x, int32_t y, int32_t width, int32_t height) {
    kvBitmap* bitmap = os_bitmap_alloc(width, height);
    if (!bitmap) return nullptr;
    if (!os_bitmap_grab_screen(bitmap, x, y, width, height)) {
        os_bitmap_free(bitmap);
        return nullptr;
    }
    return bitmap;
}

} // namespace

// Builds the region in window coordinates, borders included. The caller owns it. A null mask gives
// null just as a lack of memory does, while a mask with no set bits leaves only the borders.
hostRegion* os_display_shape_region(const kvMask* mask, int32_t width, int32_t height) {
    hostRegion* region = host_region_new();
    if (!region) return nullptr;
    bool ok = true;
    // The four border strips are added whole, so the window keeps its title bar and gadgets. With
    // width 100, left border 4 and total border width 8, the right strip runs from 104 to 107.
    if (g_border_left != 0) {
        const int32_t right = width + g_border_width - 1, bottom = height + g_border_height - 1;
        ok = add(region, 0, 0, right, g_border_top - 1) &&
             add(region, 0, 0, g_border_left - 1, bottom) &&
             add(region, width + g_border_left, 0, right, bottom) &&
             add(region, 0, height + g_border_top, right, bottom);
    }
    std::vector<ShapeRect> runs;
    // Each step runs only while ok holds, so the first failure skips the rest and the region is
    // disposed of below.
    ok = ok && mask && mask_runs(mask, width, height, &runs);
    for (size_t i = 0; ok && i < runs.size(); ++i) {
        const ShapeRect& r = runs[i];
        // Mask positions start inside the borders, so they are moved by the left and top border.
        ok = add(region, r.min_x + g_border_left, r.min_y + g_border_top, r.max_x + g_border_left,
                 r.max_y + g_border_top);
    }
    if (!ok) {
        host_region_dispose(region);
        return nullptr;
    }
    return region;
}

// A null region takes the shape away again, as os_display_clear_shape does.
bool os_window_install_shape(hostWindow* window, const hostRegion* region) {
#if KV_MORPHOS
    return host_window_transparency(window, HOST_TRANSPARENCY_INSTALL_REGION, region);
#else
    return host_window_set_shape(window, region);
#endif
}

int32_t os_display_set_shape(const kvMask* mask, int32_t width, int32_t height) {
    hostRegion* region = os_display_shape_region(mask, width, height);
    if (!region) return KV_ERR_OUT_OF_MEMORY;
    // The new region goes in before the old one is disposed of, so the window does not lose a
    // region it is still using, and a failure leaves the old shape in force. Without a window the
    // region is only stored.
    if (g_window && !os_window_install_shape(g_window, region)) {
        host_region_dispose(region);
        return KV_ERR_OUT_OF_MEMORY;
    }
    host_region_dispose(g_shape_region);
    g_shape_region = region;
    return 0;
}

void os_display_clear_shape() {
    // The window must let go of the region before it is freed.
    if (g_window) os_window_install_shape(g_window, nullptr);
    host_region_dispose(g_shape_region);
    g_shape_region = nullptr;
}

// Needs no work here, since os_display_set_shape builds the region straight from the mask.
int32_t os_display_shape_prepare(const kvMask*, int32_t, int32_t) {
    return 0;
}

kvBitmap* os_display_shape_prefill(kvBitmap* source, kvBitmap*, int32_t, int32_t) {
    // This is the source itself, not a copy, so the caller must not free both.
    return source;
}

int32_t os_display_open_backdrop(kvState* L, kvBitmap* brush, kvMask* brush_mask,
                                 int32_t brush_width, int32_t brush_height) {
    const kvApplet* applet = rt_get_applet(L);
    if (!applet) return KV_ERR_OPEN_WINDOW;
    os_display_close_backdrop();
    g_backdrop_window = open_backdrop_window(applet->display.flags & KV_DISPLAY_HIDE_TITLEBAR);
    if (!g_backdrop_window) return KV_ERR_OPEN_WINDOW;
    // The bitmap outlives its window, so the one from an earlier backdrop is still here and is
    // freed before its pointer is replaced.
    if (g_backdrop_bitmap) os_bitmap_free(g_backdrop_bitmap);
    // Sized from the window as it opened, so a copy at 0, 0 covers it fully.
    g_backdrop_bitmap = os_bitmap_alloc(g_backdrop_window->width, g_backdrop_window->height);
    if (!g_backdrop_bitmap) return KV_ERR_OUT_OF_MEMORY;
    paint_backdrop(g_backdrop_bitmap, applet->backfill, brush, brush_mask, brush_width,
                   brush_height);
    os_display_refresh();
    return 0;
}

void os_display_reopen_backdrop() {
    // Does nothing when no backfill is in use or the window is already open, so it can be called
    // repeatedly.
    if (!g_win_backfill || g_backdrop_window) return;
    // Only a screen of our own can have its title bar hidden; on a public screen the backdrop
    // stays below the bar.
    const bool quiet = g_own_screen ? g_scr_quiet != 0 : false;
    g_backdrop_window = open_backdrop_window(quiet);
    os_display_refresh();
}

void os_display_close_backdrop() {
    // Only the window goes. The painted bitmap stays for os_display_reopen_backdrop.
    if (g_backdrop_window) host_window_close(g_backdrop_window);
    g_backdrop_window = nullptr;
}

void os_display_refresh() {
    hostWindow* w = g_backdrop_window;
    if (!w) return;
    // The usual path: the painted bitmap is copied in, with no need to know the backfill's type.
    if (g_backdrop_bitmap) {
        os_window_copy_rect(w, g_backdrop_bitmap, 0, 0, 0, 0, w->width, w->height);
        return;
    }
    uint8_t* base = nullptr;
    int32_t bytes_per_row = 0;
    // Without a bitmap the window's pixels are set to 0. If the lock fails the fill is skipped,
    // and the window is still marked for redrawing.
    if (const uintptr_t handle = host_bitmap_lock(w->framebuffer, &base, &bytes_per_row)) {
        for (int32_t y = 0; y < w->framebuffer->height; ++y)
            std::fill_n(base + int64_t(y) * bytes_per_row,
                        size_t(w->framebuffer->width) * size_t(w->framebuffer->bytes_per_pixel), 0);
        host_bitmap_unlock(handle);
    }
    host_window_damage(w, {0, 0, w->width, w->height});
}

int32_t os_display_grab_desktop(kvState*, kvBitmap** out, int32_t* width, int32_t* height) {
    if (!g_screen) return KV_ERR_OPEN_WINDOW;
    hostWindowSpec spec = {};
    spec.screen = g_screen;
    spec.width = 1;
    spec.height = 1;
    spec.flags = HOST_WIN_ACTIVATE | HOST_WIN_BORDERLESS;
    // A window of one pixel is active while the display is away. The grab goes on even if it could
    // not be opened.
    hostWindow* small = host_window_open(spec);
    const bool was_open = g_window != nullptr;
    if (was_open) {
        host_window_close(g_window);
        // Cleared before the wait, so nothing that runs meanwhile uses the closed window.
        g_window = nullptr;
        g_window_open = 0;
    }
    host_delay_ticks(kGrabDelayTicks);
    // The small window itself is not part of the picture.
    if (small) host_window_close(small);
    small = nullptr;
    // Taken after the delay and after both windows have closed, so that neither is in the picture.
    kvBitmap* bitmap = grab(0, 0, g_screen->width, g_screen->height);
    int32_t code = bitmap ? 0 : KV_ERR_OUT_OF_MEMORY;
    if (was_open &&
        !os_display_open_window(g_window_left, g_window_top, g_window_width - g_border_width,
                                g_window_height - g_border_height))
        code = code ? code : KV_ERR_OPEN_WINDOW;
    if (code) {
        // A good grab is dropped if the display did not come back, so out is written only when the
        // result is 0.
        if (bitmap) os_bitmap_free(bitmap);
        return code;
    }
    *out = bitmap;
    *width = g_screen->width;
    *height = g_screen->height;
    return 0;
}

kvBitmap* os_display_grab_window(int32_t* width, int32_t* height) {
    *width = g_window_width;
    *height = g_window_height;
    // The area includes the window's borders, and the pixels come from the screen, so windows
    // lying in front show up too. The size is set even when the result is null.
    return grab(g_window_left, g_window_top, g_window_width, g_window_height);
}

kvBitmap* os_display_grab_screen(int32_t* width, int32_t* height) {
    *width = g_screen ? g_screen->width : 0;
    *height = g_screen ? g_screen->height : 0;
    // Without a screen both sizes are 0 and the result is null.
    return g_screen ? grab(0, 0, g_screen->width, g_screen->height) : nullptr;
}
