// The graphics library: its command table and constants, the frame-timing
// and picture-test commands, its stop (the scaler's step tables) and its
// free-all (the decoded-picture cache, clip regions, pointer images and
// the clip scratch block).
#include "graphics/graphics_library/graphics_library.h"

#include "engine/vm.h"
#include "graphics/async_draw.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_transform.h"
#include "graphics/image_cache.h"
#include "graphics/image_saving.h"
#include "graphics/output_state.h"
#include "graphics/pointers_and_clip_regions.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_picture.h"
#include "runtime/commands.h"

namespace {

// Hands the waiting to gfx_wait_frame and returns 0, meaning no results for the script.
int gfx_vwait(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    gfx_wait_frame(L);
    return 0;
}

int gfx_set_fps_limit(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const int32_t limit = rt_trunc32(arg_check_number(L, 1));
    // A negative limit is stored as 0, so -5 and 0 have the same effect while 30 goes through
    // unchanged. The platform layer keeps the value; this library holds no copy of it.
    os_set_option(L, KV_OPTION_FPS_LIMIT, limit < 0 ? 0 : limit);
    return 0;
}

int gfx_get_fps_limit(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    // Reads the limit back from the platform, so the script sees the value in force there and not
    // necessarily the argument it last passed. The cast makes it a signed 32-bit number before it
    // becomes a double.
    vm_push_number(L, double(int32_t(os_get_attr(nullptr, KV_ATTR_FPS_LIMIT))));
    return 1;
}

int gfx_is_picture(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    // The argument is checked and turned into a file name first, and the platform's verdict is
    // then pushed as a number without further conversion.
    vm_push_number(L, os_is_picture(rt_check_file_arg(L, 1)));
    return 1;
}

// Maps script names to their handlers, many of which are defined in other parts of the graphics
// code. No count is passed along with the table, so the pair of null pointers must stay last: an
// entry placed after it would not be found, and without it the readers would run past the end. A
// handler returns the number of values it pushed, or an error code.
const kvCommandEntry g_graphics_commands[] = {
    {"Red", gfx_red},
    {"Green", gfx_green},
    {"Blue", gfx_blue},
    {"RGB", gfx_rgb},
    {"ARGB", gfx_argb},
    {"MixRGB", gfx_mix_rgb_command},
    {"GetRealColor", gfx_get_real_color},
    {"GetPen", gfx_get_pen},
    {"MovePointer", gfx_move_pointer},
    {"HidePointer", gfx_hide_pointer},
    {"ShowPointer", gfx_show_pointer},
    {"SetPointer", gfx_set_pointer},
    {"CreatePointer", gfx_create_pointer},
    {"FreePointer", gfx_free_pointer},
    {"CreateClipRegion", gfx_create_clip_region},
    {"SetClipRegion", gfx_set_clip_region},
    {"FreeClipRegion", gfx_free_clip_region_command},
    {"SaveSnapshot", gfx_save_snapshot},
    {"AsyncDrawFrame", gfx_async_draw_frame},
    {"CancelAsyncDraw", gfx_cancel_async_draw},
    {"GetAttribute", gfx_get_attribute_command},
    {"VWait", gfx_vwait},
    {"SetFPSLimit", gfx_set_fps_limit},
    {"GetFPSLimit", gfx_get_fps_limit},
    {"IsPicture", gfx_is_picture},
    {nullptr, nullptr},
};

// The command table is used twice, once to register the library with the VM and once with the
// runtime under the name "graphics". If the second step fails, its code is returned and the
// constants are not registered.
int graphics_open(kvState* L) {
    vm_register_library(L, g_graphics_commands);
    if (int32_t code = rt_register_command_table(g_graphics_commands, "graphics")) return code;
    // This table also ends in a null entry. Constants such as CENTER must keep the values of the
    // KV_SPECIAL enum, because gfx_resolve_x and gfx_resolve_y recognise special coordinates by
    // number.
    vm_register_constants(L, g_graphics_constants);
    return 0;
}

// Releases only the step tables that the scaler keeps between calls. They are working storage and
// not script objects, which are left to graphics_free_all.
void graphics_stop(kvState*) {
    gfx_free_scale_buffers();
}

// Adapts gfx_free_graphics_objects to the hook's signature. Its result can be dropped because it
// is always 0.
void graphics_free_all(kvState*) {
    gfx_free_graphics_objects();
}

} // namespace

// In the order the table holds them.
const kvConstantEntry g_graphics_constants[] = {
    {"CENTER", nullptr, -100000},
    {"LEFT", nullptr, -90000},
    {"RIGHT", nullptr, -80000},
    {"TOP", nullptr, -70000},
    {"BOTTOM", nullptr, -60000},
    {"LEFTOUT", nullptr, -50000},
    {"RIGHTOUT", nullptr, -40000},
    {"TOPOUT", nullptr, -30000},
    {"BOTTOMOUT", nullptr, -20000},
    {"BRUSH", nullptr, 3},
    {"TEXTOBJECT", nullptr, 8},
    {"ATTRWIDTH", nullptr, GFX_ATTR_WIDTH},
    {"ATTRHEIGHT", nullptr, GFX_ATTR_HEIGHT},
    {"ATTRMAXWIDTH", nullptr, GFX_ATTR_MAX_WIDTH},
    {"ATTRMAXHEIGHT", nullptr, GFX_ATTR_MAX_HEIGHT},
    {"DISPLAY", nullptr, 21},
    {"BGPIC", nullptr, 1},
    {"ANIM", nullptr, 4},
    {"BRUSHPART", nullptr, 12},
    {"BGPICPART", nullptr, 13},
    {"PRINT", nullptr, 11},
    {"TEXTOUT", nullptr, 9},
    {"ATTRBGPIC", nullptr, GFX_ATTR_BGPIC},
    {"ATTRTRANSPARENTCOLOR", nullptr, GFX_ATTR_TRANSPARENT_COLOUR},
    {"LAYER", nullptr, 22},
    {"ATTRLAYERS", nullptr, GFX_ATTR_LAYERS},
    {"HIDEBRUSH", nullptr, 23},
    {"INSERTBRUSH", nullptr, 24},
    {"HIDELAYER", nullptr, 25},
    {"UNDO", nullptr, 10},
    {"REMOVELAYER", nullptr, 26},
    {"NOTRANSPARENCY", nullptr, 4294967295.0},
    {"ATTRXPOS", nullptr, GFX_ATTR_X},
    {"ATTRYPOS", nullptr, GFX_ATTR_Y},
    {"ATTRTYPE", nullptr, GFX_ATTR_TYPE},
    {"ATTRVISIBLE", nullptr, GFX_ATTR_VISIBLE},
    {"USELAYERPOSITION", nullptr, 100000},
    {"NORMALSPEED", nullptr, -1},
    {"FASTSPEED", nullptr, -2},
    {"SLOWSPEED", nullptr, -3},
    {"KEEPASPRAT", nullptr, 100000},
    {"LINEAR", nullptr, 2},
    {"ATTRNUMFRAMES", nullptr, GFX_ATTR_FRAMES},
    {"ATTRCURFRAME", nullptr, GFX_ATTR_CURRENT_FRAME},
    {"NEXTFRAME", nullptr, 29},
    {"SNAPWINDOW", nullptr, 0},
    {"SNAPDISPLAY", nullptr, 1},
    {"SNAPDESKTOP", nullptr, 2},
    {"IMGFMT_BMP", nullptr, 0},
    {"SHAPE", nullptr, 28},
    {"NONE", nullptr, -1},
    {"ATTRLAYERID", nullptr, GFX_ATTR_LAYER_ID},
    {"ATTRDURATION", nullptr, GFX_ATTR_DURATION},
    {"ATTRPITCH", nullptr, GFX_ATTR_PITCH},
    {"SPRITE", nullptr, 32},
    {"ATTRHASMASK", nullptr, GFX_ATTR_HAS_MASK},
    {"ATTRHASALPHA", nullptr, GFX_ATTR_HAS_ALPHA},
    {"ATTRPOSITION", nullptr, GFX_ATTR_POSITION},
    {"ATTRFORMAT", nullptr, GFX_ATTR_FORMAT},
    {"ATTRBITRATE", nullptr, GFX_ATTR_BITRATE},
    {"ATTRCURSORX", nullptr, GFX_ATTR_CURSOR_X},
    {"ATTRCURSORY", nullptr, GFX_ATTR_CURSOR_Y},
    {"IMGFMT_PNG", nullptr, 1},
    {"NEXTFRAME2", nullptr, 34},
    {"ATTRONSCREEN", nullptr, GFX_ATTR_ON_SCREEN},
    {"ATTRBORDERLEFT", nullptr, GFX_ATTR_BORDER_LEFT},
    {"ATTRBORDERTOP", nullptr, GFX_ATTR_BORDER_TOP},
    {"ATTRBORDERRIGHT", nullptr, GFX_ATTR_BORDER_RIGHT},
    {"ATTRBORDERBOTTOM", nullptr, GFX_ATTR_BORDER_BOTTOM},
    {"ATTRHOSTWIDTH", nullptr, GFX_ATTR_HOST_WIDTH},
    {"ATTRHOSTHEIGHT", nullptr, GFX_ATTR_HOST_HEIGHT},
    {"CLIPREGION", nullptr, 35},
    {"ATTRFONTASCENDER", nullptr, GFX_ATTR_FONT_ASCENDER},
    {"ATTRFONTDESCENDER", nullptr, GFX_ATTR_FONT_DESCENDER},
    {"ATTRFONTNAME", nullptr, GFX_ATTR_FONT_NAME},
    {"ATTRFONTSIZE", nullptr, GFX_ATTR_FONT_SIZE},
    {"ATTRFONTSCALABLE", nullptr, GFX_ATTR_FONT_SCALABLE},
    {"ATTRFONTAA", nullptr, GFX_ATTR_FONT_ANTIALIAS},
    {"ATTRTEXT", nullptr, GFX_ATTR_TEXT},
    {"IMGFMT_JPEG", nullptr, 2},
    {"POINTER", nullptr, 36},
    {"STDPTR_SYSTEM", nullptr, 0},
    {"STDPTR_BUSY", nullptr, 1},
    {nullptr, nullptr, 0},
};

// Stands outside the unnamed namespace, so other code can call it as well as the hook above.
// BGPics and displayed sprites keep pointers to clip regions, so a pointer still held after this
// call must not be used to draw.
int32_t gfx_free_graphics_objects() {
    gfx_free_image_cache();
    gfx_free_pointers_and_clip_regions();
    // The scratch block serves blits through shaped regions, so it is released together with them.
    // It lives in the globals g_clip_scratch and g_clip_scratch_size.
    gfx_free_clip_scratch();
    return 0;
}

// The record through which the runtime reaches this library. Hooks not named here are left zero,
// and the named ones must follow the order of the struct's fields. The get_attribute hook is the
// library's link in the tag getter chain, the kind of call rt_get_attributes makes; the script
// command GetAttribute is a different function, found through the command table.
const kvLibrary g_graphics_library = {.name = "graphics",
                                      .open = graphics_open,
                                      .stop = graphics_stop,
                                      .free_all = graphics_free_all,
                                      .set_attribute = gfx_set_attribute,
                                      .get_attribute = gfx_get_attribute};
