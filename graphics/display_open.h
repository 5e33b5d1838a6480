// The opening of the initial display, and the freeing of the decoded-image
// cache that the preload pass calls when it is done.
#pragma once

#include <cstdint>

struct kvState;
struct kvApplet;

// 0 or an error code.
int32_t gfx_open_display(kvState* L, kvApplet* applet, const char* script_path);
void gfx_free_image_cache();
