// The graphics library: its record, and the command functions of its table
// that live in the units of the display's Parts (the colour commands of the
// coordinates and colours unit).
#pragma once

#include "runtime/libraries.h"

struct kvState;

extern const kvLibrary g_graphics_library;

int gfx_red(kvState* L);
int gfx_green(kvState* L);
int gfx_blue(kvState* L);
int gfx_rgb(kvState* L);
int gfx_argb(kvState* L);
int gfx_mix_rgb_command(kvState* L);
int gfx_get_real_color(kvState* L);
int gfx_get_pen(kvState* L);
