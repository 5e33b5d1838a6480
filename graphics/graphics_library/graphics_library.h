// The graphics library: its record, constants and GetAttribute, and the
// command functions of its table that live in the units of the display's
// Parts (the colour commands of the coordinates and colours unit).
#pragma once

#include <cstdint>

#include "runtime/libraries.h"

struct kvState;
struct kvConstantEntry;

extern const kvLibrary g_graphics_library;
// The script constants (#CENTER ... #STDPTR_BUSY), ended by a null name.
extern const kvConstantEntry g_graphics_constants[];

// The attributes of GetAttribute (#ATTRWIDTH ...).
enum : int32_t {
    GFX_ATTR_WIDTH = 0,
    GFX_ATTR_HEIGHT = 1,
    GFX_ATTR_MAX_WIDTH = 2,
    GFX_ATTR_MAX_HEIGHT = 3,
    GFX_ATTR_BGPIC = 4,
    GFX_ATTR_TRANSPARENT_COLOUR = 5,
    GFX_ATTR_LAYERS = 6,
    GFX_ATTR_X = 7,
    GFX_ATTR_Y = 8,
    GFX_ATTR_TYPE = 9,
    GFX_ATTR_VISIBLE = 10,
    GFX_ATTR_FRAMES = 11,
    GFX_ATTR_CURRENT_FRAME = 12,
    GFX_ATTR_LAYER_ID = 13,
    GFX_ATTR_DURATION = 14,
    GFX_ATTR_PITCH = 15,
    GFX_ATTR_HAS_MASK = 16,
    GFX_ATTR_HAS_ALPHA = 17,
    GFX_ATTR_POSITION = 18,
    GFX_ATTR_FORMAT = 19,
    GFX_ATTR_BITRATE = 20,
    GFX_ATTR_CURSOR_X = 21,
    GFX_ATTR_CURSOR_Y = 22,
    GFX_ATTR_ON_SCREEN = 23,
    GFX_ATTR_BORDER_LEFT = 24,
    GFX_ATTR_BORDER_TOP = 25,
    GFX_ATTR_BORDER_RIGHT = 26,
    GFX_ATTR_BORDER_BOTTOM = 27,
    GFX_ATTR_HOST_WIDTH = 28,
    GFX_ATTR_HOST_HEIGHT = 29,
    GFX_ATTR_FONT_ASCENDER = 30,
    GFX_ATTR_FONT_DESCENDER = 31,
    GFX_ATTR_FONT_NAME = 32,
    GFX_ATTR_FONT_SIZE = 33,
    GFX_ATTR_FONT_SCALABLE = 34,
    GFX_ATTR_FONT_ANTIALIAS = 35,
    GFX_ATTR_TEXT = 36,
};

// The library's shutdown of its objects: the decoded-picture cache, clip
// regions, pointer images and the clip scratch block.
int32_t gfx_free_graphics_objects();

int gfx_red(kvState* L);
int gfx_green(kvState* L);
int gfx_blue(kvState* L);
int gfx_rgb(kvState* L);
int gfx_argb(kvState* L);
int gfx_mix_rgb_command(kvState* L);
int gfx_get_real_color(kvState* L);
int gfx_get_pen(kvState* L);
// GetAttribute(type, id, attribute).
int gfx_get_attribute_command(kvState* L);
