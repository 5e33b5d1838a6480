// Where drawing goes: the graphics output state, the display's bitmaps
// and the current BGPic; the opening, re-layout and closing of the
// display; the saved text state of the display while another object is
// the output; the graphics attribute handlers.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"

struct kvState;
struct kvApplet;

// Output kinds.
enum : int32_t {
    KV_OUTPUT_NONE = 0,     // before the display opens
    KV_OUTPUT_BGPIC = 1,    // SelectBGPic
    KV_OUTPUT_BRUSH = 3,    // SelectBrush, or the double-buffer back bitmap
    KV_OUTPUT_DISPLAY = 19, // the display
    KV_OUTPUT_MASK = 28,    // SelectMask
    KV_OUTPUT_ALPHA = 30,   // SelectAlphaChannel
};

struct kvOutputState {
    int32_t layers_enabled;
    // NULL while the output is the display or a BGPic; the selected brush's
    // kvBitmap (kind 3), its kvMask (kind 28) or its kvAlphaPlane (kind 30).
    void* output_bitmap;
    int32_t output_kind;
    kvBGPic* display_bgpic;
    int32_t double_buffering;
    int32_t double_buffer_paused;
    int32_t autoscale;   // display flag AUTOSCALE
    int32_t layer_scale; // display flag LAYERSCALE
    int32_t scale_width; // the window's picture size under scaling; 0 none
    int32_t scale_height;
    int32_t smooth_scale; // display flag SMOOTHSCALE
    double x_factor;      // scale width / display width; 1.0 unscaled
    double y_factor;
};

extern kvOutputState g_output_state;
extern kvBGPic* g_current_bgpic;
extern kvBitmap* g_display_bitmap;
extern kvBitmap* g_compose_bitmap;
extern kvBitmap* g_desktop_bitmap;
extern int32_t g_mask_draw_mode;   // #MASKVISIBLE ... #MASKOR
extern int32_t g_alpha_draw_value; // 0..255, or -1 the source's own alpha

// The autoscaled window shows the display scaled to the scale size.
inline bool gfx_display_scaling() {
    const kvOutputState& o = g_output_state;
    return o.autoscale && o.scale_width && o.scale_height;
}
// Every layer is drawn scaled to the scale size.
inline bool gfx_layer_scaling() {
    const kvOutputState& o = g_output_state;
    return o.layer_scale && o.scale_width && o.scale_height;
}
// The output is a brush, its mask or its alpha channel.
inline bool gfx_output_is_brush() {
    const int32_t k = g_output_state.output_kind;
    return k == KV_OUTPUT_BRUSH || k == KV_OUTPUT_MASK || k == KV_OUTPUT_ALPHA;
}

// The opening of the initial display (start-up, after preloading): 0 or an
// error code. Changes the applet's display block, mode and backfill.
int32_t gfx_open_display(kvState* L, kvApplet* applet, const char* script_path);
// The display shutdown.
int32_t gfx_close_display();
// Waits for the next display frame.
void gfx_wait_frame(kvState* L);
// Called at every frame wait when set (tests count frames with it).
extern void (*g_wait_frame_hook)(kvState* L);

// The display's text cursor and margins while another object is the output.
void gfx_save_display_text_state(int32_t output_kind, int32_t width);
void gfx_restore_display_text_state();
void gfx_set_saved_text_margins(int32_t cursor_x, int32_t cursor_y, int32_t left, int32_t right);

// The graphics handlers of the attribute chains (mask mode, alpha intensity).
int gfx_set_attribute(kvState* L, int32_t tag, int32_t value);
int gfx_get_attribute(kvState* L, int32_t tag, int32_t* result);
