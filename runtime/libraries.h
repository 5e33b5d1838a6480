// The 19 command libraries: their open functions (called in the fixed
// opening order with the globals table pushed; each registers its command
// table and constants and returns 0 or an error code) and the free-all
// functions that shutdown calls. Every free-all copes with a library that was
// never opened.
#pragma once

#include <cstdint>

struct kvState;

int str_open(kvState* L);       // string
int math_open(kvState* L);      // math
int gfx_lib_open(kvState* L);   // graphics
int draw_open(kvState* L);      // draw
int move_open(kvState* L);      // moveobject
int dos_open(kvState* L);       // dos
int evt_open(kvState* L);       // event
int sys_open(kvState* L);       // system
int layer_lib_open(kvState* L); // layers
int text_open(kvState* L);      // text
int anim_open(kvState* L);      // anim
int display_open(kvState* L);   // display
int snd_open(kvState* L);       // sound
int brush_open(kvState* L);     // brush
int bgpic_open(kvState* L);     // bgpic
int fx_open(kvState* L);        // transitionfx
int sprite_open(kvState* L);    // sprite
int mem_open(kvState* L);       // memblock
int rexx_open(kvState* L);      // arexx

// Shutdown's free-all steps, in the order shutdown calls them.
void gfx_free_scale_buffers(); // image transforms' scaling buffers
void snd_stop_all();           // stop all sound output
void gfx_close_display(kvState* L);
void gfx_free_all(kvState* L);  // graphics library's objects
void draw_free_all(kvState* L); // draw library's buffers
void gfx_free_all_brushes(kvState* L);
void gfx_free_all_bgpics(kvState* L);
void gfx_free_all_sprites(kvState* L);
void sys_free_all(kvState* L);
void text_free_all(kvState* L);
void gfx_free_all_anims(kvState* L);
void move_free_all(kvState* L);
void dos_free_all(kvState* L);
void mem_free_all(kvState* L);
void rexx_free_all(kvState* L);
void evt_free_all(kvState* L);
void snd_free_all(kvState* L);

// The attribute handlers the graphics, text and sound libraries add to the
// setter and getter chains at start-up, in that order (1 when handled).
int gfx_set_attribute(kvState* L, int32_t tag, int32_t value);
int text_set_attribute(kvState* L, int32_t tag, int32_t value);
int snd_set_attribute(kvState* L, int32_t tag, int32_t value);
int gfx_get_attribute(kvState* L, int32_t tag, int32_t* result);
int text_get_attribute(kvState* L, int32_t tag, int32_t* result);
int snd_get_attribute(kvState* L, int32_t tag, int32_t* result);

struct kvLibraryOpen {
    const char* name;
    int (*open)(kvState* L);
};
// The opening order.
extern const kvLibraryOpen g_library_open_table[19];
