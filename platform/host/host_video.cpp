// The video service: the choice of backend, the windows and their
// framebuffers, pointers and the changed rectangles that backends mirror.
#include "platform/host/host_video.h"

#include "platform/host/host_input.h"
#include "platform/host/host_mem.h"
#include "platform/host/host_png.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_task.h"

#include <algorithm>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <strings.h>

namespace {

// In order of preference; headless is also what is left when nothing else
// starts.
const hostBackend* const kBackends[] = {&g_host_video_sdl, &g_host_video_headless, nullptr};
hostBackendChoice g_choice{"KV_VIDEO", kBackends, &g_host_video_headless, nullptr};

// Null until host_video_start has chosen a backend and again after host_video_reset. Its functions
// are optional, so code here tests both the device and the function pointer before a call.
const hostVideoDevice* g_device = nullptr;
// Newest window first, linked through next. A window enters the list only after its backend window
// has opened, so a refused window is never seen by host_video_flush or host_window_by_backend.
hostWindow* g_windows = nullptr;

constexpr uint32_t kFrameGrey = 0xAA;
// Upper limit for one sleep of the main task in the backend. After it the wait loop looks at its
// signal bits again, even when no wake arrived.
constexpr uint32_t kSleepSliceMs = 10;

const hostVideoDevice* choose() {
    void* device = nullptr;
    const hostBackend* backend = host_backend_choose(&g_choice, &device);
    const char* named = std::getenv("KV_VIDEO");
    // An empty KV_VIDEO counts as unset here. The comparison ignores case, so "SDL" for the
    // backend "sdl" prints nothing.
    if (named && *named && backend && strcasecmp(backend->name, named) != 0)
        std::fprintf(stderr, "KovalanthPlayer: video backend \"%s\" cannot start, running %s\n",
                     named, backend->name);
    return static_cast<const hostVideoDevice*>(device);
}

void sleep_main(uint32_t timeout_ms) {
    if (g_device && g_device->sleep) g_device->sleep(timeout_ms);
}

// Runs on the thread that sets the signal, so the backend's wake must work from any thread. The
// task argument is not needed because the hook is installed for the main task only.
void wake_main(hostTask*) {
    if (g_device && g_device->wake) g_device->wake();
}

// Fills count pixels of bpp bytes at dst with the pixel at px: one pixel,
// then the filled part doubled until the run is full.
void fill_pixels(uint8_t* dst, const uint8_t* px, int32_t bpp, int32_t count) {
    // paint_new relies on this test: a border of width 0 must not write even the first pixel.
    if (count <= 0) return;
    const size_t total = size_t(count) * size_t(bpp);
    size_t done = size_t(bpp);
    std::memcpy(dst, px, done);
    while (done < total) {
        // n is never larger than done, so source and target do not overlap and memcpy is allowed.
        // With 4 bytes per pixel and 5 pixels, done goes 4, 8, 16, and the last copy is cut to 4
        // bytes to end at 20.
        const size_t n = std::min(done, total - done);
        std::memcpy(dst + done, dst, n);
        done += n;
    }
}

// Fills the framebuffer: black inside, the frame grey. A new framebuffer
// (cleared) is black inside already: only its frame is painted, so the
// inside costs no page until something is shown there.
void paint_new(hostWindow* window, bool cleared) {
    hostBitmap* fb = window->framebuffer;
    const int32_t bpp = fb->bytes_per_pixel;
    // A grey with equal channels reads the same in every format except the
    // alpha byte, which stays 0; the inside is black.
    uint8_t frame[8];
    std::memset(frame, int(kFrameGrey), sizeof frame);
    // Format 11 has its alpha byte first, formats 12 and 13 have it last. fill_pixels reads only
    // the first bpp bytes of the pattern.
    if (fb->pixfmt == 11) frame[0] = 0;
    if (fb->pixfmt == 12 || fb->pixfmt == 13) frame[3] = 0;
    // Left is limited first and right gets at most what remains, so inside cannot become negative.
    // With width 10 and borders 8 and 5, left is 8, right is 2 and inside is 0.
    const int32_t left = std::clamp(window->border_left, 0, fb->width);
    const int32_t right = std::clamp(window->border_right, 0, fb->width - left);
    const int32_t inside = fb->width - left - right;
    for (int32_t y = 0; y < fb->height; ++y) {
        uint8_t* row = fb->pixels + int64_t(y) * fb->bytes_per_row;
        // Rows of the top and bottom border are grey over the full width, corners included. When
        // the two borders together reach the height, the whole bitmap is frame.
        if (y < window->border_top || y >= fb->height - window->border_bottom) {
            fill_pixels(row, frame, bpp, fb->width);
            continue;
        }
        fill_pixels(row, frame, bpp, left);
        if (!cleared) std::memset(row + int64_t(left) * bpp, 0, size_t(inside) * size_t(bpp));
        fill_pixels(row + int64_t(left + inside) * bpp, frame, bpp, right);
    }
}

hostBitmap* new_framebuffer(hostScreen* screen, int32_t width, int32_t height) {
    // Without a screen, or with a screen whose format is 0, the framebuffer gets format 11.
    const int32_t pixfmt = screen && screen->pixfmt ? screen->pixfmt : 11;
    // The cleared bitmap is what lets host_window_open call paint_new with cleared set, and what
    // leaves the area added by a larger size black.
    return host_bitmap_alloc(std::max(width, 1), std::max(height, 1), 0, HOST_BMF_CLEAR, nullptr,
                             pixfmt);
}

// Copies what fits of the old framebuffer into the new one.
void keep_pixels(const hostBitmap* from, hostBitmap* to) {
    // Pixels are not converted: when the format differs, nothing is copied and the new framebuffer
    // stays black.
    if (from->pixfmt != to->pixfmt) return;
    const int32_t rows = std::min(from->height, to->height);
    const int64_t bytes = int64_t(std::min(from->width, to->width)) * to->bytes_per_pixel;
    // Copied row by row because the two bitmaps can have different row lengths in bytes. The top
    // left corner stays in place.
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(to->pixels + int64_t(y) * to->bytes_per_row,
                    from->pixels + int64_t(y) * from->bytes_per_row, size_t(bytes));
}

// The new bitmap is made before the old one is touched, so a failure leaves the window as it was.
// On success the old bitmap is freed, and pointers into it must not be kept. The size is stored as
// given while the bitmap is at least 1 by 1, so callers must pass at least 1 for both to agree.
bool replace_framebuffer(hostWindow* window, int32_t width, int32_t height) {
    hostBitmap* fb = new_framebuffer(window->screen, width, height);
    if (!fb) return false;
    keep_pixels(window->framebuffer, fb);
    host_bitmap_free(window->framebuffer);
    window->framebuffer = fb;
    window->width = width;
    window->height = height;
    // The backend has mirrored nothing of the new bitmap yet, so all of it counts as changed.
    // Earlier damage is covered by this.
    window->dirty = {0, 0, width, height};
    return true;
}

} // namespace

const hostVideoDevice* host_video_start() {
    if (g_device) return g_device;
    g_device = choose();
    // Both hooks go together: a main task that sleeps in the backend no longer sleeps on its
    // signal word, so host_signal needs the wake hook to reach it. A backend without sleep leaves
    // the plain wait in place.
    if (g_device->sleep) {
        host_task_set_sleep_hook(host_task_main(), sleep_main, kSleepSliceMs);
        host_task_set_wake_hook(host_task_main(), wake_main);
    }
    return g_device;
}

const hostVideoDevice* host_video() {
    return g_device ? g_device : host_video_start();
}

void host_video_reset() {
    // Windows are closed while g_device is still set, because host_window_close calls the backend
    // for each. The loop ends because each close unlinks the head of the list.
    while (g_windows)
        host_window_close(g_windows);
    if (g_device) {
        // The hooks are removed before shutdown, so the main task does not go on to sleep in a
        // backend that has stopped.
        if (g_device->sleep) {
            host_task_set_sleep_hook(host_task_main(), nullptr, 0);
            host_task_set_wake_hook(host_task_main(), nullptr);
        }
        if (g_device->shutdown) g_device->shutdown();
    }
    g_device = nullptr;
    host_backend_reset(&g_choice, nullptr);
}

hostWindow* host_window_open(const hostWindowSpec& spec) {
    const hostVideoDevice* device = host_video();
    // The record is zeroed, so the shape, pointer image, backend data, gadgets and minimum sizes
    // start out as none or 0.
    auto* window = static_cast<hostWindow*>(host_alloc(sizeof(hostWindow), true));
    if (!window) return nullptr;
    window->screen = spec.screen ? spec.screen : host_screen_active();
    window->left = spec.left;
    window->top = spec.top;
    window->width = std::max(spec.width, 1);
    window->height = std::max(spec.height, 1);
    window->border_left = spec.border_left;
    window->border_top = spec.border_top;
    window->border_right = spec.border_right;
    window->border_bottom = spec.border_bottom;
    window->flags = spec.flags;
    window->idcmp = spec.idcmp;
    // host_window_change_box clamps to these limits. Left at 0, the maximum would shrink every
    // requested size to 0.
    window->max_width = window->max_height = INT32_MAX;
    if (spec.title) std::snprintf(window->title, sizeof window->title, "%s", spec.title);
    window->framebuffer = new_framebuffer(window->screen, window->width, window->height);
    if (!window->framebuffer) {
        host_free(window);
        return nullptr;
    }
    paint_new(window, true);
    window->dirty = {0, 0, window->width, window->height};
    // The backend is called last, when the framebuffer is painted and the whole window is marked
    // as changed. If it refuses, only the bitmap and the record have to be undone.
    if (device->open_window && !device->open_window(window)) {
        host_bitmap_free(window->framebuffer);
        host_free(window);
        return nullptr;
    }
    window->active = (spec.flags & HOST_WIN_ACTIVATE) ? 1 : 0;
    window->next = g_windows;
    g_windows = window;
    // Posted after linking, so the window is already in host_window_list when the input code
    // handles the message.
    if (window->active) host_input_simple(HOST_INPUT_ACTIVE);
    return window;
}

// KV_SNAPSHOT_DIR: the display area of a window (backdrop windows aside) is
// saved there as PNG, so a person can look at what a headless run showed.
// The window's pending damage is presented first, so a real window shows
// the same pixels at that moment.
void host_window_snapshot(hostWindow* window) {
    const char* dir = std::getenv("KV_SNAPSHOT_DIR");
    if (!window || !dir || !*dir || (window->flags & HOST_WIN_BACKDROP) || !window->framebuffer)
        return;
    const int32_t w = window->width - window->border_left - window->border_right;
    const int32_t h = window->height - window->border_top - window->border_bottom;
    // A display area under 2 pixels in either direction gives no picture. This also catches
    // borders that are wider than the window, where w or h is negative.
    if (w < 2 || h < 2) return;
    // This flushes the damage of all open windows, not only of this one.
    host_video_flush();
    std::vector<uint8_t> argb(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t rgb = host_bitmap_read_rgb(window->framebuffer, x + window->border_left,
                                                      y + window->border_top);
            uint8_t* p = &argb[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // The picture is written fully opaque, as only the three colour channels are taken
            // from the framebuffer.
            p[0] = 0xFF;
            p[1] = uint8_t(rgb >> 16);
            p[2] = uint8_t(rgb >> 8);
            p[3] = uint8_t(rgb);
        }
    // One counter for all windows of the process, raised before saving, so a failed save uses up a
    // number too.
    static int counter = 0;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/display-%d-%d.png", dir, int(getpid()), ++counter);
    if (host_png_save(path, argb.data(), w, h, w * 4, false))
        std::fprintf(stderr, "KovalanthPlayer: the display was saved as %s\n", path);
    else
        std::fprintf(stderr, "KovalanthPlayer: could not save the display as %s\n", path);
}

void host_window_close(hostWindow* window) {
    if (!window) return;
    // Must come before the unlinking: the snapshot flushes through g_windows, and a window no
    // longer in the list would not be presented.
    host_window_snapshot(window);
    // Walking the links instead of the windows lets the head and later entries be removed in the
    // same way.
    for (hostWindow** at = &g_windows; *at; at = &(*at)->next)
        if (*at == window) {
            *at = window->next;
            break;
        }
    // The backend lets go of its window while the record and framebuffer still exist; they are
    // freed only afterwards.
    if (g_device && g_device->close_window) g_device->close_window(window);
    host_bitmap_free(window->framebuffer);
    host_free(window->pointer_image);
    host_region_dispose(window->shape);
    host_free(window);
}

bool host_window_change_box(hostWindow* window, int32_t left, int32_t top, int32_t width,
                            int32_t height) {
    if (!window) return false;
    // The size is first raised to 1, then held within the window's limits. With the limits set at
    // opening (0 and INT32_MAX), a width of -5 becomes 1.
    width = std::clamp(std::max(width, 1), window->min_width, window->max_width);
    height = std::clamp(std::max(height, 1), window->min_height, window->max_height);
    const bool new_size = width != window->width || height != window->height;
    // This is the only step that can fail, so it runs before the position is stored. A pure move
    // keeps the framebuffer and its pending damage.
    if (new_size && !replace_framebuffer(window, width, height)) return false;
    window->left = left;
    window->top = top;
    if (g_device && g_device->change_box) g_device->change_box(window);
    // The messages the window system sends for a changed box: a new size,
    // then the window changed.
    if (new_size) host_input_post({HOST_INPUT_NEW_SIZE, 0, 0, width, height, 0});
    host_input_post({HOST_INPUT_MOVED, 0, 0, left, top, 0});
    return true;
}

// The window system is the source of this size, so it is neither sent back through change_box nor
// held to the window's limits, and no input message is posted here. An unchanged size keeps the
// framebuffer.
bool host_window_resized(hostWindow* window, int32_t width, int32_t height) {
    if (!window) return false;
    if (width == window->width && height == window->height) return true;
    return replace_framebuffer(window, std::max(width, 1), std::max(height, 1));
}

void host_window_set_title(hostWindow* window, const char* title) {
    if (!window) return;
    // A title too long for the field is cut to 255 bytes and the terminator. NULL gives an empty
    // title.
    std::snprintf(window->title, sizeof window->title, "%s", title ? title : "");
    if (g_device && g_device->set_title) g_device->set_title(window);
}

void host_window_set_borders(hostWindow* window, int32_t left, int32_t top, int32_t right,
                             int32_t bottom) {
    window->border_left = left;
    window->border_top = top;
    window->border_right = right;
    window->border_bottom = bottom;
    // The bitmap is in use, so the inside is set to black as well: what was drawn there is gone
    // and has to be drawn again. The window must not be NULL.
    paint_new(window, false);
    window->dirty = {0, 0, window->width, window->height};
}

namespace {
hostDamageObserver g_damage_observer = nullptr;
} // namespace

void host_video_observe_damage(hostDamageObserver observer) {
    g_damage_observer = observer;
}

void host_window_damage(hostWindow* window, const hostRect& rect) {
    if (!window || rect.width <= 0 || rect.height <= 0) return;
    // The observer gets the rectangle as it was passed, before it is merged with earlier damage.
    // Damage stored directly in dirty, as after a resize, does not reach it.
    if (g_damage_observer) g_damage_observer(window, rect);
    hostRect& d = window->dirty;
    if (d.width <= 0 || d.height <= 0) {
        d = rect;
        return;
    }
    // One rectangle per window is kept, the smallest that holds both. {0, 0, 10, 10} and {20, 5,
    // 10, 10} give {0, 0, 30, 15}, so unchanged pixels between them are mirrored too. Parts
    // outside the window are cut off later, in host_video_flush.
    const int32_t x0 = std::min(d.x, rect.x);
    const int32_t y0 = std::min(d.y, rect.y);
    const int32_t x1 = std::max(d.x + d.width, rect.x + rect.width);
    const int32_t y1 = std::max(d.y + d.height, rect.y + rect.height);
    d = {x0, y0, x1 - x0, y1 - y0};
}

void host_video_flush() {
    for (hostWindow* w = g_windows; w; w = w->next) {
        hostRect rect;
        if (w->dirty.width <= 0) continue;
        const hostRect whole = {0, 0, w->width, w->height};
        const bool any = host_rect_intersect(w->dirty, whole, &rect);
        // Cleared before present, so damage that is added during the call stays for the next
        // flush. It is cleared as well when the backend has no present function.
        w->dirty = {0, 0, 0, 0};
        if (any && g_device && g_device->present) g_device->present(w, rect);
    }
}

bool host_window_set_pointer(hostWindow* window, int32_t kind, const uint8_t* argb, int32_t width,
                             int32_t height, int32_t hot_x, int32_t hot_y) {
    if (!window) return false;
    uint32_t* copy = nullptr;
    if (kind == HOST_POINTER_IMAGE) {
        if (!argb || width <= 0 || height <= 0) return false;
        const size_t count = size_t(width) * size_t(height);
        // The copy is complete before the old image is freed, so a failure keeps the old pointer.
        // Kinds other than HOST_POINTER_IMAGE leave copy NULL, which drops the old image and sets
        // its size to 0.
        copy = static_cast<uint32_t*>(host_alloc(uint64_t(count) * 4, false));
        if (!copy) return false;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = argb + 4 * i;
            // Built from single bytes, so the result does not depend on the byte order of the
            // machine: FF 10 20 30 becomes 0xFF102030.
            copy[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
    }
    host_free(window->pointer_image);
    window->pointer_kind = kind;
    window->pointer_image = copy;
    window->pointer_width = copy ? width : 0;
    window->pointer_height = copy ? height : 0;
    window->pointer_hot_x = hot_x;
    window->pointer_hot_y = hot_y;
    if (g_device && g_device->set_pointer) g_device->set_pointer(window);
    return true;
}

hostWindow* host_window_list() {
    return g_windows;
}

hostWindow* host_window_by_backend(const void* backend_data) {
    for (hostWindow* w = g_windows; w; w = w->next)
        if (w->backend_data == backend_data) return w;
    return nullptr;
}

void host_input_device_set_pointer(hostScreen* screen, int32_t x, int32_t y) {
    if (g_device && g_device->warp_pointer) {
        g_device->warp_pointer(screen, x, y);
        return;
    }
    // Without a window system the move reaches the front window directly.
    for (hostWindow* w = g_windows; w; w = w->next)
        if (w->screen == screen && !(w->flags & HOST_WIN_BACKDROP)) {
            // Screen coordinates become relative to the window's outer corner: x 100 with the
            // window at left 80 gives 20.
            host_input_move(x - w->left, y - w->top);
            return;
        }
}

void host_video_pump() {
    // Drawing done so far is shown before new events are handled. Damage caused by those events
    // waits for the next flush.
    host_video_flush();
    if (g_device && g_device->pump) g_device->pump();
}

bool host_window_set_shape(hostWindow* window, const hostRegion* shape) {
    if (!window) return false;
    hostRegion* copy = nullptr;
    if (shape) {
        // The new region is built completely before the old one is disposed of, so running out of
        // memory keeps the old shape. The caller still owns the region it passed.
        copy = host_region_new();
        if (!copy) return false;
        for (int32_t i = 0; i < shape->count; ++i)
            if (!host_region_or_rect(copy, shape->rects[i])) {
                host_region_dispose(copy);
                return false;
            }
    }
    host_region_dispose(window->shape);
    window->shape = copy;
    // A different shape can show or hide pixels anywhere in the window, so the whole of it is
    // marked.
    host_window_damage(window, {0, 0, window->width, window->height});
    return true;
}

bool host_window_transparency(hostWindow* window, int32_t method, const hostRegion* region) {
    return method == HOST_TRANSPARENCY_INSTALL_REGION && host_window_set_shape(window, region);
}

void host_screen_read_argb(hostScreen* screen, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint8_t* out, int32_t modulo) {
    if (!screen || width < 1 || height < 1) return;
    for (int32_t row = 0; row < height; ++row) {
        // modulo is the distance in bytes between output rows and must be at least 4 * width, or
        // rows overwrite each other. It may be larger when the target is part of a wider picture.
        uint8_t* line = out + int64_t(row) * modulo;
        for (int32_t col = 0; col < width; ++col) {
            const uint32_t rgb = host_bitmap_read_rgb(screen->bitmap, x + col, y + row);
            line[4 * col] = 0;
            line[4 * col + 1] = uint8_t(rgb >> 16);
            line[4 * col + 2] = uint8_t(rgb >> 8);
            line[4 * col + 3] = uint8_t(rgb);
        }
    }
    // The list is newest first; the windows are drawn oldest first, the
    // backdrop windows before all others.
    std::vector<hostWindow*> order;
    // Inserting at the front turns the newest-first list round. If C, B, A are listed and B is a
    // backdrop window, order becomes A, B, C and the partition below makes it B, A, C, keeping the
    // age order within each group.
    for (hostWindow* w = g_windows; w; w = w->next)
        if (w->screen == screen) order.insert(order.begin(), w);
    std::stable_partition(order.begin(), order.end(),
                          [](const hostWindow* w) { return (w->flags & HOST_WIN_BACKDROP) != 0; });
    for (const hostWindow* w : order) {
        hostRect area;
        // area is the part of the window inside the requested rectangle, in screen coordinates, so
        // the writes below stay within the output.
        if (!host_rect_intersect({w->left, w->top, w->width, w->height}, {x, y, width, height},
                                 &area))
            continue;
        for (int32_t sy = area.y; sy < area.y + area.height; ++sy) {
            uint8_t* line = out + int64_t(sy - y) * modulo;
            for (int32_t sx = area.x; sx < area.x + area.width; ++sx) {
                const int32_t wx = sx - w->left, wy = sy - w->top;
                // A skipped pixel keeps what the screen or an older window put there, which is how
                // the shape shows what lies behind.
                if (w->shape && !host_region_contains(w->shape, wx, wy)) continue;
                // Read from the framebuffer itself, so drawing that has not been flushed yet is
                // included. The alpha byte keeps the 0 from the screen pass.
                const uint32_t rgb = host_bitmap_read_rgb(w->framebuffer, wx, wy);
                uint8_t* p = line + 4 * int64_t(sx - x);
                p[1] = uint8_t(rgb >> 16);
                p[2] = uint8_t(rgb >> 8);
                p[3] = uint8_t(rgb);
            }
        }
    }
}
