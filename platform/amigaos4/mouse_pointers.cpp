// Mouse pointers: ARGB images turned into pointers (scaled down to the
// largest size the system shows, with a four-pen image beside the colour
// one), set on the display window, hidden, shown and moved.
#include "platform/amigaos4/os_display.h"

#include "pixel/scale_rotate.h"
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_screen.h"
#include "platform/host/host_video.h"

#include <cstring>
#include <vector>

// Builds pointers that hold both an ARGB image and a pen number per pixel, and shows one of them,
// or a system pointer, on g_window. The pointer and kind last set are kept in globals. Hiding
// shows a transparent pointer without touching those two, which is how showing again can bring the
// earlier pointer back. Pens are chosen from the screen's pointer colours at the time a pointer is
// made, so the screen should be open before that.
kvSysPointer* g_pointer_current = nullptr;
int32_t g_pointer_kind = 0;
int32_t g_pointer_hidden = 0;
int32_t g_truecolor_pointer = 0;
// Made by the first os_pointer_hide that has a window, then used again by later ones.
kvSysPointer* g_invisible_pointer = nullptr;

namespace {

constexpr int32_t kMaxPointerWidth = 64;
constexpr int32_t kMaxPointerHeight = 64;
constexpr int32_t kInvisibleWidth = 16;
constexpr int32_t kBusyKind = 1;
// Just above the largest distance two colours can have, 3 * 255 * 255 = 195075, so the first pen
// compared is below it and an opaque pixel gets a pen from 1 to 3.
constexpr int32_t kPenBound = 196000;
constexpr int32_t kArgb32 = 10;

// The squared distance over red, green and blue; the top byte is ignored. Squares keep the order
// of the distances, so no root is needed.
int32_t distance(uint32_t a, uint32_t b) {
    const int32_t dr = int32_t((a >> 16) & 0xFF) - int32_t((b >> 16) & 0xFF);
    const int32_t dg = int32_t((a >> 8) & 0xFF) - int32_t((b >> 8) & 0xFF);
    const int32_t db = int32_t(a & 0xFF) - int32_t(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

// The pen of an opaque pixel: the nearest of pens 1, 2 and 3, the first of
// equals winning, an exact match ending the search.
uint8_t nearest_pen(uint32_t rgb, const uint32_t pens[3]) {
    int32_t bound = kPenBound;
    uint8_t pen = 0;
    for (int32_t p = 0; p < 3; ++p) {
        const int32_t d = distance(rgb, pens[p]);
        if (d < bound) {
            bound = d;
            pen = uint8_t(p + 1);
            if (d == 0) break;
        }
    }
    return pen;
}

#if KV_MORPHOS
// The pointer object of the second program has no ARGB image data: the
// system shows a 32-bit bitmap of the image on a true-colour screen, and the
// four-pen image in the screen's pointer colours otherwise.
void show_pen_image(const kvSysPointer* pointer) {
    static const uint32_t kNoPens[3] = {0, 0, 0};
    // The colours are read from the screen at each showing, while the pen numbers were fixed when
    // the pointer was made. Without a screen the three pens are black.
    const uint32_t* pens = g_screen ? g_screen->pointer_pens : kNoPens;
    std::vector<uint8_t> shown(size_t(pointer->width) * size_t(pointer->height) * 4);
    for (int32_t y = 0; y < pointer->height; ++y)
        for (int32_t x = 0; x < pointer->width; ++x) {
            // Rows of pens lie padded_width apart, but rows of the shown image are packed at
            // width, so the two offsets differ.
            const uint8_t pen = pointer->pens[int64_t(y) * pointer->padded_width + x];
            os_store_be32(shown.data() + (int64_t(y) * pointer->width + x) * 4,
                          pen ? 0xFF000000u | pens[pen - 1] : 0);
        }
    host_window_set_pointer(g_window, HOST_POINTER_IMAGE, shown.data(), pointer->width,
                            pointer->height, pointer->hot_x, pointer->hot_y);
}
#endif

// A null pointer selects a system pointer by kind; with an image, kind plays no part.
void show_on_window(kvSysPointer* pointer, int32_t kind) {
#if KV_MORPHOS
    if (pointer && !g_truecolor_pointer) {
        show_pen_image(pointer);
        return;
    }
#endif
    if (pointer)
        host_window_set_pointer(g_window, HOST_POINTER_IMAGE, reinterpret_cast<const uint8_t*>(pointer->image),
                                pointer->width, pointer->height, pointer->hot_x, pointer->hot_y);
    else
        host_window_set_pointer(g_window, kind == kBusyKind ? HOST_POINTER_BUSY : HOST_POINTER_SYSTEM,
                                nullptr, 0, 0, 0, 0);
}

} // namespace

// Width and height go in as the source size and come back as the size made, which the caller needs
// after a large image was scaled down. On failure they keep their values and the result is null.
kvSysPointer* os_pointer_new(const uint32_t* argb_words, int32_t hot_x, int32_t hot_y, int32_t* width,
                             int32_t* height) {
    const auto* argb = reinterpret_cast<const uint8_t*>(argb_words);
    int32_t w = *width, h = *height;
    if (!argb || w < 1 || h < 1) return nullptr;
    auto* pointer = static_cast<kvSysPointer*>(os_alloc(sizeof(kvSysPointer), 1));
    if (!pointer) return nullptr;
    const int32_t source_w = w, source_h = h;
    if (w > kMaxPointerWidth) {
        // The hot spot shrinks with its own axis: in an image 128 wide, a hot_x of 50 becomes 50 /
        // 2 = 25. Each axis is limited separately, so 128 x 32 becomes 64 x 32 and the proportions
        // change.
        hot_x = int32_t(double(hot_x) / (double(w) / kMaxPointerWidth));
        w = kMaxPointerWidth;
    }
    if (h > kMaxPointerHeight) {
        hot_y = int32_t(double(hot_y) / (double(h) / kMaxPointerHeight));
        h = kMaxPointerHeight;
    }
    // Pen rows are rounded up to a multiple of 16: a width of 16 stays 16, and 17 becomes 32.
    const int32_t padded = (w + 15) & ~15;
    pointer->image = static_cast<uint32_t*>(os_alloc(int64_t(w) * h * 4, 0));
    pointer->pens = static_cast<uint8_t*>(os_alloc(int64_t(padded) * h, 1));
    if (!pointer->image || !pointer->pens) {
        os_pointer_free(pointer);
        return nullptr;
    }
    auto* image = reinterpret_cast<uint8_t*>(pointer->image);
    if (w == source_w && h == source_h) {
        std::memcpy(image, argb, size_t(w) * size_t(h) * 4);
    } else {
        std::vector<int32_t> columns(size_t(w) + 1), rows(size_t(h) + 1);
        kvPixScaleArgs a = {};
        a.src_pixels = argb;
        a.dst_pixels = image;
        a.src_width = source_w;
        a.src_height = source_h;
        a.dst_width = w;
        a.dst_height = h;
        a.src_row_length = source_w;
        a.dst_row_length = w;
        a.format = kArgb32;
        a.bytes_per_pixel = 4;
        a.column_steps = columns.data();
        a.row_steps = rows.data();
        a.src_size = {source_w, source_h};
        a.dst_size = {w, h};
        pix_scale(&a);
    }
    static const uint32_t kNoPens[3] = {0, 0, 0};
    const uint32_t* pens = g_screen ? g_screen->pointer_pens : kNoPens;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The image bytes are stored as A, R, G, B, so a big-endian load puts alpha in the top
            // byte on any processor.
            const uint32_t word = os_load_be32(image + (int64_t(y) * w + x) * 4);
            // Only fully opaque pixels show; the rest is transparent (pen 0).
            pointer->pens[int64_t(y) * padded + x] = (word >> 24) == 0xFF ? nearest_pen(word & 0xFFFFFF, pens) : 0;
        }
    pointer->padded_width = padded;
    pointer->width = w;
    pointer->height = h;
    pointer->hot_x = hot_x;
    pointer->hot_y = hot_y;
    *width = w;
    *height = h;
    return pointer;
}

void os_pointer_free(kvSysPointer* pointer) {
    if (!pointer) return;
    os_free(pointer->image);
    os_free(pointer->pens);
    os_free(pointer);
}

void os_pointer_set(kvSysPointer* pointer, int32_t kind) {
    if (!g_window) return;
    // The address is kept for os_pointer_show, so the pointer has to stay allocated until another
    // one is set.
    g_pointer_current = pointer;
    g_pointer_kind = kind;
    show_on_window(pointer, kind);
    // Setting a pointer also ends hiding, since the new one is already on the window.
    g_pointer_hidden = 0;
}

void os_pointer_hide() {
    if (!g_window) return;
    if (!g_invisible_pointer) {
        // Zero words have alpha 0, so each pixel gets pen 0 and the pointer is transparent in both
        // of its images.
        uint32_t clear[kInvisibleWidth] = {};
        int32_t w = kInvisibleWidth, h = 1;
        g_invisible_pointer = os_pointer_new(clear, 0, 0, &w, &h);
        if (!g_invisible_pointer) return;
    }
    show_on_window(g_invisible_pointer, 0);
    g_pointer_hidden = 1;
}

void os_pointer_show() {
    // Without a window only the hidden flag is cleared.
    if (g_window) show_on_window(g_pointer_current, g_pointer_kind);
    g_pointer_hidden = 0;
}

void os_pointer_move(int32_t x, int32_t y) {
    // The position is relative to the area inside the window's borders: x 10 with a left border of
    // 4 and the window at 100 gives 114 on the screen.
    host_input_device_set_pointer(g_screen, x + g_border_left + g_window_left,
                                  y + g_border_top + g_window_top);
}
