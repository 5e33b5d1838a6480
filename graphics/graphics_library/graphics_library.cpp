// The graphics library's record and command table. Its stop frees the
// scaler's step tables; its free-all frees the decoded-picture cache and
// the clip scratch block.
#include "graphics/graphics_library/graphics_library.h"

#include "engine/vm.h"
#include "graphics/async_draw.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_transform.h"
#include "graphics/image_cache.h"
#include "graphics/output_state.h"
#include "runtime/commands.h"

namespace {

const kvCommandEntry g_graphics_commands[] = {
    {"Red", gfx_red},
    {"Green", gfx_green},
    {"Blue", gfx_blue},
    {"RGB", gfx_rgb},
    {"ARGB", gfx_argb},
    {"MixRGB", gfx_mix_rgb_command},
    {"GetRealColor", gfx_get_real_color},
    {"GetPen", gfx_get_pen},
    {"AsyncDrawFrame", gfx_async_draw_frame},
    {"CancelAsyncDraw", gfx_cancel_async_draw},
    {nullptr, nullptr},
};

int graphics_open(kvState* L) {
    vm_register_library(L, g_graphics_commands);
    return rt_register_command_table(g_graphics_commands, "graphics");
}

void graphics_stop(kvState*) {
    gfx_free_scale_buffers();
}

void graphics_free_all(kvState*) {
    gfx_free_image_cache();
    gfx_free_clip_scratch();
}

} // namespace

const kvLibrary g_graphics_library = {.name = "graphics",
                                      .open = graphics_open,
                                      .stop = graphics_stop,
                                      .free_all = graphics_free_all,
                                      .set_attribute = gfx_set_attribute,
                                      .get_attribute = gfx_get_attribute};
