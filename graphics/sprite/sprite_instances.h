// The sprites shown on a BGPic, as far as BGPics and the redraw need them
// before the sprite library exists.
#pragma once

#include "graphics/gfx_objects.h"

// Removes every sprite shown on the BGPic (nothing is redrawn).
void gfx_clear_bgpic_sprites(kvBGPic* bgpic);
