// The graphics output state and the display: the opening of the initial
// display in every mode (with its backfill, scaling and shape), the
// re-layout when the display size changes, the display shutdown, the saved
// text state of the display while another object is the output, and the
// graphics attribute handlers.
#include "graphics/output_state.h"

#include "engine/vm.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_display.h"
#include "graphics/pending_objects.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_request.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_wait.h"
#include "platform/host/host_gfx.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/player.h"

#include <algorithm>
#include <cstdio>

// Holds the shared output state and takes the display through its life. gfx_open_display settles
// the mode and sizes, prepares the platform, converts the waiting pictures, opens the window and
// passes to settle_output, which fills g_output_state and shows BGPic 1. Later size changes go
// through gfx_set_display_size, which keeps BGPic, scale factors, window shape and text margins in
// step. gfx_close_display frees the bitmaps and clears the state. A BGPic has a loaded, an
// unscaled and a current picture, and scaling here starts from the loaded one.
kvOutputState g_output_state = {};
kvBGPic* g_current_bgpic = nullptr;
kvBitmap* g_display_bitmap = nullptr;
kvBitmap* g_compose_bitmap = nullptr;
// The picture grabbed for a desktop display. BGPic 1 gets a copy of it, so drawing there leaves
// this one unchanged.
kvBitmap* g_desktop_bitmap = nullptr;
int32_t g_mask_draw_mode = 0;
int32_t g_alpha_draw_value = 128;

namespace {

constexpr int32_t kMsgPreparingDisplay = 99;
constexpr int32_t kMsgChooseMode = 288;
constexpr int32_t kMsgModeButtons = 289;
constexpr int32_t kMsgAndAction = 372;
constexpr int32_t kRequestQuestion = 4;
constexpr const char* kModeTitle = "Kovalanth";

// Display modes of the applet.
enum : int32_t {
    MODE_WINDOWED = 1,
    MODE_FULL_BEST_FIT = 2,
    MODE_ASK = 3,
    MODE_FULL_REQUESTER = 4,
    MODE_OWN_SCREEN = 5,
    MODE_FAKE_FULL = 6,
};

// The display's cursor, margins and layer switch while another object is the output. The other
// fields are restored only while saved is 1.
struct TextState {
    int32_t saved;
    int32_t layers_enabled;
    int32_t cursor_x, cursor_y, margin_left, margin_right;
};
TextState g_text_state = {};

// BGPic 1 when the display opening made it in the background colour, while
// it is the display's unchanged picture: the display bitmap is made the same
// way instead of being copied from it, and a colour of zero bytes leaves the
// window as it opened.
struct InitialPicture {
    kvBGPic* bgpic;
    uint32_t argb;
};
// Used only while the display opens: it is cleared at the start of the opening, in settle_output
// and on closing. Later code therefore cannot take a changed or freed BGPic for the untouched
// first picture.
InitialPicture g_initial = {};

void set_text_margins(kvState* L, int32_t right) {
    rt_set_attributes(L, {{TAG_TEXT_CURSOR_X, 0},
                          {TAG_TEXT_CURSOR_Y, 0},
                          {TAG_MARGIN_LEFT, 0},
                          {TAG_MARGIN_RIGHT, right}});
}

// Limits a 64-bit result to the 32-bit range, so a very large percentage scale size ends at
// INT32_MAX instead of wrapping.
int32_t saturate(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

// Step 1: mode 3 asks the user.
void ask_display_mode(kvApplet* applet) {
    const int32_t answer = os_request_message(kModeTitle, rt_message(kMsgChooseMode),
                                              rt_message(kMsgModeButtons), kRequestQuestion);
    // Any other answer leaves the mode at MODE_ASK, for which apply_display_mode changes nothing.
    if (answer == 1)
        applet->display_mode = MODE_FULL_BEST_FIT;
    else if (answer == 2)
        applet->display_mode = MODE_WINDOWED;
    else if (answer == 0)
        applet->display_mode = MODE_FULL_REQUESTER;
}

// Step 2: the mode's changes of the display block and the backfill.
void apply_display_mode(kvApplet* applet) {
    // The changes are made in the applet's own blocks, and gfx_open_display reads flags, sizes and
    // backfill from there afterwards. The full-screen modes 2, 4 and 6 replace a backfill the
    // applet had by plain black.
    kvDisplayBlock& d = applet->display;
    auto black_backfill = [&] {
        applet->backfill.type = KV_BACKFILL_COLOR;
        applet->backfill.start_color = 0;
    };
    switch (applet->display_mode) {
    case MODE_WINDOWED:
        d.mode_id = -1;
        d.flags |= KV_DISPLAY_WINDOW;
        d.flags &= ~(KV_DISPLAY_BEST_FIT | KV_DISPLAY_FIXED);
        break;
    case MODE_FULL_BEST_FIT:
        // Best fit is requested only when no mode was given; an explicit mode id is kept.
        if (d.mode_id == -1) d.flags |= KV_DISPLAY_BEST_FIT;
        d.flags |= KV_DISPLAY_BORDERLESS | KV_DISPLAY_FIXED | KV_DISPLAY_HIDE_TITLEBAR;
        d.flags &= ~KV_DISPLAY_WINDOW;
        black_backfill();
        break;
    case MODE_FULL_REQUESTER:
        d.mode_id = -1;
        d.flags |= KV_DISPLAY_BORDERLESS | KV_DISPLAY_FIXED | KV_DISPLAY_HIDE_TITLEBAR;
        d.flags &= ~(KV_DISPLAY_WINDOW | KV_DISPLAY_BEST_FIT);
        black_backfill();
        break;
    case MODE_OWN_SCREEN: d.flags &= ~KV_DISPLAY_WINDOW; break;
    case MODE_FAKE_FULL:
        // This mode keeps the window flag, which is why settle_output tests for the mode itself
        // before it hides the pointer.
        d.flags |=
            KV_DISPLAY_BORDERLESS | KV_DISPLAY_FIXED | KV_DISPLAY_WINDOW | KV_DISPLAY_HIDE_TITLEBAR;
        black_backfill();
        break;
    default: break;
    }
}

// Step 3: BGPic 1 of the display's size in its background colour. Its
// pixels are made with the other pending pictures' in step 9, when the
// display's pixel format is known (make_initial_bitmap).
int32_t make_initial_bgpic(const kvDisplayBlock& d) {
    // The product is formed in 64 bits: 40000 x 40000 pixels of 4 bytes are 6.4 billion bytes,
    // which would overflow 32 bits. Sizes below 1 are refused before the product is used.
    const int64_t count = int64_t(d.width) * int64_t(d.height);
    if (d.width < 1 || d.height < 1 || uint64_t(count) * 4 > host_bitmap_max_bytes())
        return KV_ERR_OUT_OF_MEMORY;
    kvObjectId id = {1, nullptr};
    kvBGPic* made = nullptr;
    if (int32_t code =
            gfx_new_bgpic(&id, d.width, d.height, nullptr, nullptr, nullptr, -1, nullptr, &made))
        return code;
    // The top byte of the background colour is dropped. The BGPic has no bitmap until
    // make_initial_bitmap runs.
    g_initial = {made, uint32_t(d.background) & 0xFFFFFF};
    return 0;
}

// A new bitmap of one 0xAARRGGBB colour with the bytes that converting a
// picture of that colour gives. The conversion is the same for every pixel,
// so one row is converted and copied into the others, except when its bytes
// are all zero: the cleared memory holds them already and stays unmapped
// until something draws.
kvBitmap* one_colour_bitmap(int32_t width, int32_t height, uint32_t argb, bool* zero) {
    kvBitmap* bitmap = os_bitmap_alloc_clear(width, height);
    if (!bitmap) return nullptr;
    // One source row of 4 bytes a pixel is enough for the whole picture; it is freed before the
    // bitmap is returned.
    auto* row = static_cast<uint8_t*>(os_alloc(int64_t(width) * 4, 0));
    if (!row) {
        os_bitmap_free(bitmap);
        return nullptr;
    }
    for (int64_t x = 0; x < width; ++x)
        os_store_be32(row + 4 * x, argb);
    // A source row length of 0 gives every row the same source row.
    os_bitmap_write_argb(row, 0, 0, 0, bitmap, 0, 0, width, 1);
    *zero = true;
    kvBitmapLock lock;
    if (os_bitmap_lock(bitmap, &lock)) {
        const uint8_t* first = lock.base;
        // Only the pixels of the first row are examined, without the padding that may follow them.
        const size_t bytes = size_t(width) * size_t(lock.bytes_per_pixel);
        *zero = std::all_of(first, first + bytes, [](uint8_t byte) { return byte == 0; });
        os_bitmap_unlock(&lock);
    }
    // Row 0 is converted already, so the copy starts at row 1, and a picture of height 1 needs
    // none.
    if (!*zero && height > 1) os_bitmap_write_argb(row, 0, 0, 0, bitmap, 0, 1, width, height - 1);
    os_free(row);
    return bitmap;
}

// Step 9 for BGPic 1 as step 3 made it.
int32_t make_initial_bitmap(kvBGPic* b1) {
    // Acts only on the BGPic that make_initial_bgpic made and only while it has no bitmap. A BGPic
    // 1 from elsewhere, or none at all on a desktop display, passes with 0.
    if (!b1 || b1 != g_initial.bgpic || b1->loaded_bitmap) return 0;
    bool zero = false;
    kvBitmap* bitmap =
        one_colour_bitmap(b1->loaded_width, b1->loaded_height, g_initial.argb, &zero);
    if (!bitmap) return KV_ERR_OUT_OF_MEMORY;
    // The three pictures share one bitmap, so they must not be freed one by one.
    b1->current_bitmap = b1->unscaled_bitmap = b1->loaded_bitmap = bitmap;
    return 0;
}

// Step 11.3: "loadbrush" (Nil, file [, transparency]) through the engine;
// the new brush's handle.
int32_t load_backfill_brush(kvState* L, const kvBackfillBlock& b, kvObjectId* id) {
    vm_push_string(L, "loadbrush");
    vm_get_table(L, KV_GLOBALS_INDEX);
    vm_push_nil(L);
    vm_push_string(L, b.brush_file);
    int args = 2;
    if (b.type == KV_BACKFILL_PICTURE) {
        vm_push_number(L, b.pic_trans);
        ++args;
    }
    if (int code = vm_call(L, args, 1)) return code;
    *id = {0, vm_to_userdata(L, -1)};
    // Takes the result off, so the stack is as it was before the call.
    vm_set_top(L, vm_get_top(L) - 1);
    return 0;
}

// "copybrush" (number, Nil): the handle of the copy.
int32_t copy_backfill_brush(kvState* L, int32_t number, kvObjectId* id) {
    vm_push_string(L, "copybrush");
    vm_get_table(L, KV_GLOBALS_INDEX);
    vm_push_number(L, number);
    vm_push_nil(L);
    if (int code = vm_call(L, 2, 1)) return code;
    *id = {0, vm_to_userdata(L, -1)};
    vm_set_top(L, vm_get_top(L) - 1);
    return 0;
}

// Step 11: the backdrop window with the backfill.
int32_t open_backfill(kvState* L, kvApplet* applet) {
    const kvBackfillBlock& b = applet->backfill;
    int32_t quiet = 0;
    rt_get_attributes(L, {{TAG_QUIET, &quiet}});
    // The brush commands run quietly. The earlier setting is put back below, also after an error,
    // because errors are collected in code instead of returned at once.
    rt_set_attributes(L, {{TAG_QUIET, 1}});
    int32_t sw = 0, sh = 0;
    os_display_desktop_size(L, &sw, &sh);
    kvObjectId id = {b.brush_id, nullptr};
    // Set once a brush was loaded or copied here; only such a brush is freed at the end.
    bool ours = false;
    kvBrush* brush = nullptr;
    int32_t code = 0;
    if (b.type == KV_BACKFILL_TEXTURE || b.type == KV_BACKFILL_PICTURE) {
        if (b.brush_file[0]) {
            code = load_backfill_brush(L, b, &id);
            ours = code == 0;
        }
        if (!code && b.type == KV_BACKFILL_PICTURE && b.scale_picture) {
            // A brush named by its number belongs to the script, so it is copied before scaling.
            // One loaded from a file is scaled directly.
            if (!ours) {
                code = copy_backfill_brush(L, b.brush_id, &id);
                ours = code == 0;
            }
            if (!code)
                code = rt_call_script_function(
                    L, "ScaleBrush", {rt_arg_pointer(id.handle), rt_arg_int(sw), rt_arg_int(sh)});
        }
        // The brush is looked up only after loading and scaling, so its bitmap and size are the
        // final ones. For a colour backfill brush stays null.
        if (!code) code = gfx_find_brush(id, &brush, 0);
    }
    rt_set_attributes(L, {{TAG_QUIET, quiet}});
    if (!code)
        code = os_display_open_backdrop(L, brush ? brush->bitmap : nullptr,
                                        brush ? brush->mask : nullptr, brush ? brush->width : 0,
                                        brush ? brush->height : 0);
    // The brush must last until the backdrop is open, since its bitmap and mask are passed to that
    // call.
    if (ours) gfx_free_brush(id, 0);
    return code;
}

// The display bitmaps of gfx_build_display_picture for BGPic 1 as the
// opening made it: the display bitmap gets the same colour without a copy;
// *zero tells whether its pixels are all zero bytes.
int32_t build_initial_display_picture(kvBGPic* b1, bool* zero) {
    if (g_display_bitmap) os_bitmap_free(g_display_bitmap);
    if (g_compose_bitmap) os_bitmap_free(g_compose_bitmap);
    g_display_bitmap =
        one_colour_bitmap(b1->current_width, b1->current_height, g_initial.argb, zero);
    g_compose_bitmap = os_bitmap_alloc(b1->current_width, b1->current_height);
    // If only one allocation succeeded, that bitmap stays in its global, and gfx_close_display
    // frees it.
    if (!g_display_bitmap || !g_compose_bitmap) return KV_ERR_OUT_OF_MEMORY;
    return 0;
}

// Steps 16 to 21: the output state, the display bitmaps, the first picture.
int32_t settle_output(kvState* L, kvApplet* applet, kvBGPic* b1) {
    const uint32_t flags = applet->display.flags;
    kvOutputState& o = g_output_state;
    o.output_bitmap = nullptr;
    o.output_kind = KV_OUTPUT_DISPLAY;
    o.display_bgpic = b1;
    o.autoscale = (flags & KV_DISPLAY_AUTOSCALE) ? 1 : 0;
    o.layer_scale = (flags & KV_DISPLAY_LAYERSCALE) ? 1 : 0;
    // Layer scaling starts with layers switched on; otherwise they start off.
    o.layers_enabled = o.layer_scale;
    o.x_factor = o.y_factor = 1.0;
    if (o.autoscale || o.layer_scale) {
        o.scale_width = applet->display.scale_width;
        o.scale_height = applet->display.scale_height;
        o.smooth_scale = (flags & KV_DISPLAY_SMOOTHSCALE) ? 1 : 0;
        // The factors stay at 1.0 unless all four sizes are set. A picture 640 wide shown at 1280
        // gives x_factor 2.0.
        if (o.scale_width && o.scale_height && b1->loaded_width && b1->loaded_height) {
            o.x_factor = double(o.scale_width) / b1->loaded_width;
            o.y_factor = double(o.scale_height) / b1->loaded_height;
        }
    }
    // A display bitmap of zero bytes shown unconverted would change nothing.
    bool zero = false;
    // The shortcut holds only while the picture is the one the opening made and nothing scales it.
    // Otherwise gfx_build_display_picture makes the display bitmap from the BGPic.
    if (b1 == g_initial.bgpic && b1->current_bitmap == b1->loaded_bitmap &&
        !gfx_display_scaling()) {
        if (int32_t code = build_initial_display_picture(b1, &zero)) return code;
    } else {
        if (int32_t code = gfx_build_display_picture(L, b1, 1)) return code;
    }
    // The first picture is copied to the window unless its bytes are all zero and the platform
    // copies them unconverted.
    if (!(zero && os_display_copies_bytes(g_display_bitmap)))
        os_blit(g_display_bitmap, 0, 0, nullptr, 0, 0, b1->current_width, b1->current_height, 1);
    // From here on drawing may change BGPic 1, so it no longer counts as the untouched first
    // picture.
    g_initial = {};
    g_current_bgpic = b1;
    // Margins are inclusive: a picture 640 wide gets 0 to 639.
    rt_set_attributes(L, {{TAG_MARGIN_LEFT, 0}, {TAG_MARGIN_RIGHT, b1->unscaled_width - 1}});
    if ((flags & KV_DISPLAY_HIDE_POINTER) &&
        (!(flags & KV_DISPLAY_WINDOW) || applet->display_mode == MODE_FAKE_FULL))
        os_pointer_hide();
    return 0;
}

} // namespace

// The order is fixed by what each step needs: mode before flags, sizes before os_display_prepare,
// pixel conversion after it, and the window last before settle_output. An error returns at once
// and leaves what was made so far in place.
int32_t gfx_open_display(kvState* L, kvApplet* applet, const char*) {
    g_initial = {};
    if (applet->display_mode == MODE_ASK) ask_display_mode(applet);
    apply_display_mode(applet);
    kvDisplayBlock& d = applet->display;
    const bool desktop = d.flags & KV_DISPLAY_DESKTOP;
    const kvObjectId first = {1, nullptr};
    kvBGPic* b1 = nullptr;
    gfx_find_bgpic(first, &b1, 0);
    // The grabbed desktop becomes BGPic 1, so that number must still be free.
    if (b1 && desktop) return KV_ERR_BGPIC_WITH_DESKTOP;
    if (!b1 && !desktop) {
        if (int32_t code = make_initial_bgpic(d)) return code;
        gfx_find_bgpic(first, &b1, 0);
    }
    int32_t width = 0, height = 0;
    if (desktop) {
        // A desktop display has no BGPic 1 yet: scaling is refused before it
        // would be read, and a percentage scale size stays as given.
        if (d.flags & (KV_DISPLAY_AUTOSCALE | KV_DISPLAY_LAYERSCALE))
            return KV_ERR_AUTOSCALE_WITH_DESKTOP;
        d.flags |= KV_DISPLAY_BORDERLESS | KV_DISPLAY_FIXED | KV_DISPLAY_WINDOW;
        d.flags &= ~KV_DISPLAY_SIZEABLE;
    } else {
        // A negative scale size is a percentage of the loaded size: -150 with a picture 640 wide
        // gives 640 * 150 / 100 = 960. Negating in 64 bits also works for the lowest 32-bit value.
        if (d.scale_width < 0)
            d.scale_width = saturate(int64_t(b1->loaded_width) * -int64_t(d.scale_width) / 100);
        if (d.scale_height < 0)
            d.scale_height = saturate(int64_t(b1->loaded_height) * -int64_t(d.scale_height) / 100);
        const bool sized = d.scale_width && d.scale_height;
        // Layer scaling changes the BGPic's current size, while autoscaling below changes only the
        // window's size. The scaled pixels for this size are made further down, after the
        // conversion.
        if ((d.flags & KV_DISPLAY_LAYERSCALE) && sized) {
            b1->current_width = d.scale_width;
            b1->current_height = d.scale_height;
        }
        if ((d.flags & KV_DISPLAY_AUTOSCALE) && sized) {
            width = d.scale_width;
            height = d.scale_height;
        } else {
            width = b1->current_width;
            height = b1->current_height;
        }
    }
    // On a desktop display both sizes are still 0 here; they are known only after the grab.
    if (int32_t code = os_display_prepare(L, width, height)) return code;
    rt_status(rt_message(kMsgPreparingDisplay), nullptr, 1);
    // The waiting brushes, BGPics, anim frames and sprite frames are converted only now, because
    // their pixels depend on the display's format. BGPic 1 must have its bitmap before the layer
    // scaling below reads it.
    if (int32_t code = gfx_convert_pending_brushes()) return code;
    if (int32_t code = gfx_convert_pending_bgpics()) return code;
    if (int32_t code = make_initial_bitmap(b1)) return code;
    if (int32_t code = gfx_convert_pending_anim_frames()) return code;
    if (int32_t code = gfx_realize_sprite_frames()) return code;
    const uint32_t flags = d.flags;
    const bool smooth = flags & KV_DISPLAY_SMOOTHSCALE;
    if (!desktop && (flags & KV_DISPLAY_LAYERSCALE) && d.scale_width && d.scale_height) {
        kvBitmap* bitmap = nullptr;
        kvMask* mask = nullptr;
        if (int32_t code =
                gfx_scale_image(b1->loaded_bitmap, b1->loaded_mask, nullptr, 0, 0, nullptr,
                                b1->loaded_width, b1->loaded_height, b1->current_width,
                                b1->current_height, smooth, &bitmap, &mask, nullptr))
            return code;
        // Only the current pair is replaced. The loaded pair remains the source, so later scaling
        // does not build on pixels already scaled.
        b1->current_bitmap = bitmap;
        b1->current_mask = mask;
    }
    if (applet->backfill.type != KV_BACKFILL_NONE && !desktop)
        if (int32_t code = open_backfill(L, applet)) return code;
    rt_status_done();
    int32_t quiet = 0;
    rt_get_attributes(L, {{TAG_QUIET, &quiet}});
    if (!quiet) os_debug_printf("%s\n", rt_message(kMsgAndAction));
    os_debug_close();
    // The message above follows the script's own setting; from here on quiet is on.
    rt_set_attributes(L, {{TAG_QUIET, 1}});
    if (desktop) {
        int32_t gw = 0, gh = 0;
        // The grab comes before os_display_open, so the new window is not in the picture.
        if (int32_t code = os_display_grab_desktop(L, &g_desktop_bitmap, &gw, &gh)) return code;
        kvBitmap* picture = os_bitmap_alloc(gw, gh);
        if (!picture) return KV_ERR_OUT_OF_MEMORY;
        os_blit(g_desktop_bitmap, 0, 0, picture, 0, 0, gw, gh, 0);
        kvObjectId id = first;
        if (int32_t code = gfx_new_bgpic(&id, gw, gh, nullptr, picture, nullptr, -1, nullptr)) {
            // After a failure the copy still belongs to this function and is freed here; after
            // success it belongs to BGPic 1.
            os_bitmap_free(picture);
            return code;
        }
        gfx_find_bgpic(first, &b1, 0);
        width = gw;
        height = gh;
    }
    // Under autoscaling the BGPic keeps its own size, so a window shape needs a mask scaled to the
    // window. The colour bitmap that is scaled along with it is not needed and is freed.
    kvMask* scaled_shape = nullptr;
    if ((flags & KV_DISPLAY_AUTOSCALE) && d.scale_width && d.scale_height && b1->loaded_mask) {
        kvBitmap* dropped = nullptr;
        if (int32_t code = gfx_scale_image(b1->loaded_bitmap, b1->loaded_mask, nullptr, 0, 0,
                                           nullptr, b1->loaded_width, b1->loaded_height, width,
                                           height, smooth, &dropped, &scaled_shape, nullptr))
            return code;
        if (dropped) os_bitmap_free(dropped);
    }
    const int32_t code =
        os_display_open(L, width, height, scaled_shape ? scaled_shape : b1->current_mask);
    // The scaled shape is freed before the result is tested, so it goes on failure too.
    os_mask_free(scaled_shape);
    if (code) return code;
    return settle_output(L, applet, b1);
}

// by_script separates a script's request from a resize of the window itself. A script changes the
// size of the picture, while a window resize under scaling changes only how large the picture is
// shown. Without a display BGPic nothing happens.
int32_t gfx_set_display_size(kvState* L, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t by_script, int32_t smooth) {
    kvOutputState& o = g_output_state;
    kvBGPic* d = o.display_bgpic;
    if (!d) return 0;
    const bool scale_sized = o.scale_width && o.scale_height;
    // Under layer scaling a script's new size changes the unscaled picture while the window keeps
    // its size. With scale_width 1280 a new width of 320 gives x_factor 4.0.
    if (o.layer_scale && by_script && scale_sized) {
        if (width != d->unscaled_width || height != d->unscaled_height) {
            kvBitmap* bitmap = nullptr;
            kvMask* mask = nullptr;
            if (int32_t code = gfx_scale_image(d->loaded_bitmap, d->loaded_mask, nullptr, 0, 0,
                                               nullptr, d->loaded_width, d->loaded_height, width,
                                               height, smooth, &bitmap, &mask, nullptr))
                return code;
            // The new pair and the old pointers are sorted out before the release, so the BGPic
            // does not point at bitmaps that are being given up.
            kvBitmap* old_bitmap = d->unscaled_bitmap;
            kvMask* old_mask = d->unscaled_mask;
            d->unscaled_bitmap = bitmap;
            d->unscaled_mask = mask;
            gfx_release_bgpic_pair(d, old_bitmap, old_mask);
            d->unscaled_width = width;
            d->unscaled_height = height;
            o.x_factor = double(o.scale_width) / width;
            o.y_factor = double(o.scale_height) / height;
            if (int32_t code = layer_rescale_all(L, d, smooth)) return code;
            gfx_refresh_display(0);
        }
    } else {
        bool back_at_natural = false;
        if (width == d->current_width && height == d->current_height) {
            if (!by_script) {
                // A resize to the current size is ignored without scaling. With scaling, the
                // window has returned to the picture's own size: a 640x480 picture shown at
                // 1280x960 and then resized to 640x480 ends autoscaling.
                if (!gfx_display_scaling()) return 0;
                back_at_natural = true;
            }
        }
        const bool same = width == d->current_width && height == d->current_height;
        // A script asking for the size the display already has skips the whole re-layout and only
        // resets the text cursor and margins.
        if (!(same && by_script)) {
            const bool shaped = d->transparent != -1;
            if (!by_script || gfx_display_scaling()) {
                os_display_set_box(L, x, y, width, height, 0);
            } else {
                // The size is tested before anything changes, so a refusal leaves the display as
                // it was. The error text has the form 1920x1080.
                if (!os_display_fits(L, x, y, width, height)) {
                    char size[32];
                    std::snprintf(size, sizeof size, "%dx%d", int(width), int(height));
                    rt_set_error_text(size);
                    return KV_ERR_CHANGE_DISPLAY_SIZE;
                }
                os_display_set_box(L, x, y, width, height, 1);
            }
            if (!by_script && o.layer_scale) {
                // At the unscaled size layer scaling is reset; at any other size the BGPic and its
                // layers are scaled for the window.
                if (width == d->unscaled_width && height == d->unscaled_height) {
                    layer_reset_display_scaling(d);
                } else if (int32_t code =
                               gfx_rescale_display_bgpic(L, d, width, height, o.smooth_scale)) {
                    return code;
                }
            }
            if (!by_script && o.autoscale) {
                if (back_at_natural) {
                    // Zero scale sizes mean that no scaling is in effect, so both factors return
                    // to 1.0.
                    o.scale_width = o.scale_height = 0;
                    o.x_factor = o.y_factor = 1.0;
                } else {
                    o.scale_width = width;
                    o.scale_height = height;
                    o.x_factor = double(width) / d->unscaled_width;
                    o.y_factor = double(height) / d->unscaled_height;
                }
            }
            // Here the BGPic itself gets the new size. If autoscaling is in effect, the shown size
            // stays and the factors follow the new picture: scale_width 1280 and a new width of
            // 640 give 2.0.
            if (by_script || (!o.layer_scale && !o.autoscale)) {
                if (int32_t code = gfx_scale_bgpic(d, width, height, smooth)) return code;
                if (o.autoscale && o.scale_width && o.scale_height) {
                    o.x_factor = double(o.scale_width) / d->unscaled_width;
                    o.y_factor = double(o.scale_height) / d->unscaled_height;
                }
            }
            kvMask* shape = nullptr;
            kvMask* scaled_shape = nullptr;
            int32_t shape_width = d->current_width, shape_height = d->current_height;
            if (shaped) {
                // Under scaling the shape is made from the loaded mask at the shown size;
                // otherwise the BGPic's current mask fits already and is used without a copy.
                if (gfx_display_scaling() && d->loaded_mask) {
                    kvBitmap* dropped = nullptr;
                    if (int32_t code = gfx_scale_image(
                            d->loaded_bitmap, d->loaded_mask, nullptr, 0, 0, nullptr,
                            d->loaded_width, d->loaded_height, o.scale_width, o.scale_height,
                            o.smooth_scale, &dropped, &scaled_shape, nullptr))
                        return code;
                    if (dropped) os_bitmap_free(dropped);
                    shape = scaled_shape;
                    shape_width = o.scale_width;
                    shape_height = o.scale_height;
                } else {
                    shape = d->current_mask;
                }
                os_display_shape_prepare(shape, shape_width, shape_height);
            }
            int32_t code = 0;
            // A window resize under autoscaling leaves the BGPic's pixels alone, so the display
            // picture need not be rebuilt.
            if (!(o.autoscale && !by_script)) code = gfx_build_display_picture(L, d, 1);
            if (!code && (o.double_buffering || o.double_buffer_paused)) {
                // Under autoscaling the front bitmap has the size shown, so it is made anew. It
                // starts black, and the next Flip fills it.
                if (o.autoscale) code = gfx_recreate_double_buffer_front(width, height);
                if (!code) gfx_refresh_double_buffer(1, 0);
            } else if (!code) {
                kvBitmap* picture = gfx_display_picture_source(d);
                os_blit(picture, 0, 0, nullptr, 0, 0, d->current_width, d->current_height, 1);
                if (gfx_display_scaling() && picture == g_display_bitmap && g_compose_bitmap)
                    layer_redraw_rect(d, g_compose_bitmap, 0, 0, d->current_width,
                                      d->current_height, 0, 0);
            }
            if (!code && shaped && shape)
                code = os_display_set_shape(shape, shape_width, shape_height);
            // Errors since the display picture was rebuilt are held in code until here, so the
            // scaled mask is freed on those paths too.
            os_mask_free(scaled_shape);
            if (code) return code;
            // A resize of the window leaves the script's text cursor and margins alone.
            if (!by_script) return 0;
        }
    }
    // While another object is the output, the live text state belongs to that object. The
    // display's saved copy is changed instead and takes effect when the selection ends.
    if (o.output_kind == KV_OUTPUT_DISPLAY)
        set_text_margins(L, d->unscaled_width - 1);
    else
        gfx_set_saved_text_margins(0, 0, 0, d->unscaled_width - 1);
    return 0;
}

// Waiting asynchronous draws are freed first, while the window and its bitmaps still exist.
// Pointers and state are cleared afterwards, so a second call finds no bitmap to free.
int32_t gfx_close_display() {
    gfx_free_async_draws();
    os_display_close();
    if (g_desktop_bitmap) os_bitmap_free(g_desktop_bitmap);
    if (g_display_bitmap) os_bitmap_free(g_display_bitmap);
    if (g_compose_bitmap) os_bitmap_free(g_compose_bitmap);
    g_desktop_bitmap = g_display_bitmap = g_compose_bitmap = nullptr;
    os_display_free_pens();
    g_output_state = {};
    g_current_bgpic = nullptr;
    g_text_state = {};
    g_initial = {};
    return 0;
}

// Optional; when set, it runs before each wait for a frame.
void (*g_wait_frame_hook)(kvState* L) = nullptr;

void gfx_wait_frame(kvState* L) {
    if (g_wait_frame_hook) g_wait_frame_hook(L);
    os_vwait(L);
}

void gfx_save_display_text_state(int32_t output_kind, int32_t width) {
    // A second save before a restore is ignored, since it would overwrite the display's values
    // with those of the selected object.
    if (g_text_state.saved) return;
    g_text_state.saved = 1;
    g_text_state.layers_enabled = g_output_state.layers_enabled;
    // The switch is saved first and then turned off for brush, mask and alpha output; a selected
    // BGPic keeps it.
    if (output_kind != KV_OUTPUT_BGPIC) g_output_state.layers_enabled = 0;
    TextState& t = g_text_state;
    rt_get_attributes(nullptr, {{TAG_TEXT_CURSOR_X, &t.cursor_x},
                                {TAG_TEXT_CURSOR_Y, &t.cursor_y},
                                {TAG_MARGIN_LEFT, &t.margin_left},
                                {TAG_MARGIN_RIGHT, &t.margin_right}});
    // The selected object starts with the cursor at 0, 0 and margins over its full width: width
    // 320 gives 0 to 319.
    set_text_margins(nullptr, width - 1);
}

void gfx_restore_display_text_state() {
    // Nothing saved (an EndSelect without a selection): nothing to restore.
    if (!g_text_state.saved) return;
    TextState& t = g_text_state;
    // Clearing the flag lets the next selection save again.
    t.saved = 0;
    g_output_state.layers_enabled = t.layers_enabled;
    rt_set_attributes(nullptr, {{TAG_TEXT_CURSOR_X, t.cursor_x},
                                {TAG_TEXT_CURSOR_Y, t.cursor_y},
                                {TAG_MARGIN_LEFT, t.margin_left},
                                {TAG_MARGIN_RIGHT, t.margin_right}});
}

// Changes only the stored copy; neither the live text attributes nor the saved flag are touched.
void gfx_set_saved_text_margins(int32_t cursor_x, int32_t cursor_y, int32_t left, int32_t right) {
    g_text_state.cursor_x = cursor_x;
    g_text_state.cursor_y = cursor_y;
    g_text_state.margin_left = left;
    g_text_state.margin_right = right;
}

// Returns 1 for the two tags kept in this module. Any other tag gives 0 and changes nothing. The
// value is stored without a range check, so callers such as gfx_set_alpha_intensity test it first.
int gfx_set_attribute(kvState*, int32_t tag, int32_t value) {
    if (tag == TAG_MASK_MODE) {
        g_mask_draw_mode = value;
        return 1;
    }
    if (tag == TAG_ALPHA_INTENSITY) {
        g_alpha_draw_value = value;
        return 1;
    }
    return 0;
}

// Returns 0 for a tag not kept here and leaves the result unwritten, so the caller must look at
// the return value before using it.
int gfx_get_attribute(kvState*, int32_t tag, int32_t* result) {
    if (tag == TAG_MASK_MODE) {
        *result = g_mask_draw_mode;
        return 1;
    }
    if (tag == TAG_ALPHA_INTENSITY) {
        *result = g_alpha_draw_value;
        return 1;
    }
    return 0;
}
