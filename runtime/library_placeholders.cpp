// Stand-ins for the command libraries that later work fills in, so that the
// opening order, the PRIVATE1 dump and the shutdown order are right already.
// Each open function registers nothing and succeeds; each free-all has
// nothing to free (and so copes with a library that was never opened); the
// attribute handlers handle no tag. Each library replaces its own entries
// here when it is built: event (with the shared services) and arexx in
// the runtime, the others in graphics, layers and sound.
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/libraries.h"
#include "runtime/services.h"

namespace {
// An empty command table, registered under the library's name so the
// command dump lists every library in its place.
const kvCommandEntry no_commands[] = {{nullptr, nullptr}};
int open_empty(const char* name) {
    return rt_register_command_table(no_commands, name);
}
} // namespace

int gfx_lib_open(kvState*) {
    return open_empty("graphics");
}
int draw_open(kvState*) {
    return open_empty("draw");
}
int move_open(kvState*) {
    return open_empty("moveobject");
}
int layer_lib_open(kvState*) {
    return open_empty("layers");
}
int text_open(kvState*) {
    return open_empty("text");
}
int anim_open(kvState*) {
    return open_empty("anim");
}
int display_open(kvState*) {
    return open_empty("display");
}
int snd_open(kvState*) {
    return open_empty("sound");
}
int brush_open(kvState*) {
    return open_empty("brush");
}
int bgpic_open(kvState*) {
    return open_empty("bgpic");
}
int fx_open(kvState*) {
    return open_empty("transitionfx");
}
int sprite_open(kvState*) {
    return open_empty("sprite");
}

void gfx_free_scale_buffers() {}
void snd_stop_all() {}
void gfx_close_display(kvState*) {}
void gfx_free_all(kvState*) {}
void draw_free_all(kvState*) {}
void gfx_free_all_brushes(kvState*) {}
void gfx_free_all_bgpics(kvState*) {}
void gfx_free_all_sprites(kvState*) {}
void text_free_all(kvState*) {}
void gfx_free_all_anims(kvState*) {}
void move_free_all(kvState*) {}
void snd_free_all(kvState*) {}

int gfx_set_attribute(kvState*, int32_t, int32_t) {
    return 0;
}
int text_set_attribute(kvState*, int32_t, int32_t) {
    return 0;
}
int snd_set_attribute(kvState*, int32_t, int32_t) {
    return 0;
}
int gfx_get_attribute(kvState*, int32_t, int32_t*) {
    return 0;
}
int text_get_attribute(kvState*, int32_t, int32_t*) {
    return 0;
}
int snd_get_attribute(kvState*, int32_t, int32_t*) {
    return 0;
}
