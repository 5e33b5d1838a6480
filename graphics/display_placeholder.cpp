// Stand-ins until the graphics library opens the display and keeps an
// image cache: start-up already calls both at their places. The graphics
// library replaces this unit.
#include "graphics/display_open.h"

int32_t gfx_open_display(kvState*, kvApplet*, const char*) {
    return 0;
}
void gfx_free_image_cache() {}
