// Blits and drawing: copies, masked and template copies, fills, pixels,
// lines and mask combinations on bitmaps, masks and the display window (a
// NULL bitmap), and the clip-rectangle copy of software bitmaps into it.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"
#include "platform/host/host_gfx.h"

struct hostWindow;

// Mask operations of os_mask_blit, os_mask_fill_rect and mask plots.
enum : int32_t {
    KV_MASK_SET = 0,
    KV_MASK_CLEAR = 1,
    KV_MASK_COPY = 2,
    KV_MASK_XOR = 3,
    KV_MASK_AND = 4,
    KV_MASK_OR = 5,
};

// The data of a clip-rectangle copy: the source and where the rectangle's
// top left corner lies in the source and in the window.
struct kvClipHook {
    kvBitmap* source;
    int32_t sx;
    int32_t sy;
    int32_t window_x;
    int32_t window_y;
};

// A NULL destination shows the rectangle in the window (gfx_present_rect);
// flags are used only then.
void os_blit(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination, int32_t dx,
             int32_t dy, int32_t width, int32_t height, int32_t flags);
// The mask is indexed like the source. A NULL destination draws nothing
// and says so on the debug output.
void os_blit_masked(kvBitmap* source, int32_t sx, int32_t sy, kvBitmap* destination, int32_t dx,
                    int32_t dy, int32_t width, int32_t height, const kvMask* mask);
void os_blit_template(const kvMask* template_mask, int32_t tx, int32_t ty, kvBitmap* destination,
                      int32_t dx, int32_t dy, int32_t width, int32_t height, uint32_t colour);
// NULL: the window (positions inside the display).
void os_bitmap_fill_rect(kvBitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                         uint32_t colour);
void os_mask_blit(const kvMask* source, int32_t sx, int32_t sy, kvMask* destination, int32_t dx,
                  int32_t dy, int32_t width, int32_t height, int32_t op);
void os_mask_fill_rect(kvMask* mask, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t op);
// A bitmap's pixel as 0xRRGGBB, or with mask_flag a mask's bit; 0 for NULL
// and outside.
uint32_t os_bitmap_read_pixel(void* object, int32_t x, int32_t y, int32_t mask_flag);
// Writes a pixel (a colour, or with mask_flag a mask operation) into a
// bitmap, a mask, or with NULL the window; returns the native value stored.
uint32_t os_bitmap_plot(void* object, int32_t x, int32_t y, uint32_t value, int32_t mask_flag);
void os_draw_line(kvBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  uint32_t colour);
// Copies between two raw buffers of the software format.
void os_soft_copy_rect(const uint8_t* source, int32_t sx, int32_t sy, uint8_t* destination,
                       int32_t dx, int32_t dy, int32_t width, int32_t height,
                       int32_t src_row_length, int32_t dst_row_length);
// The message of a clip-rectangle hook: one clip rectangle (window
// coordinates) and the rectangle's corner in the window.
struct kvClipMessage {
    hostRect bounds;
    int32_t offset_x;
    int32_t offset_y;
};
// The clip-rectangle hook, called as the system calls hooks: (hook, the
// window's rastport, message). Copies the clip rectangle from the hook's
// source into that window; 0.
intptr_t os_clip_hook_copy(const kvClipHook* hook, hostWindow* rastport,
                           const kvClipMessage* message);
// Copies a rectangle of a software bitmap into the window (window
// coordinates), clip rectangle by clip rectangle.
void os_display_copy_clipped(kvBitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                             int32_t width, int32_t height);
void os_blit_wait();
// Copies a rectangle of a bitmap into a window's framebuffer (outer window
// coordinates), clipped to both, and marks it changed.
void os_window_copy_rect(hostWindow* window, kvBitmap* source, int32_t sx, int32_t sy, int32_t x,
                         int32_t y, int32_t width, int32_t height);
