// The order in which start-up opens the command libraries and the order in
// which shutdown frees what they made. The two differ: shutdown stops the
// output first, then closes the display before any object goes, and frees
// the sound library's objects last.
#include "runtime/libraries.h"

// The libraries that are built, each with its record in its own folder.
#include "graphics/anim/anim.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/display/display_library.h"
#include "graphics/draw/draw.h"
#include "graphics/graphics_library/graphics_library.h"
#include "graphics/sprite/sprite.h"
#include "graphics/text/text.h"
#include "layers/layers.h"
#include "runtime/arexx/arexx.h"
#include "runtime/dos/dos.h"
#include "runtime/event/event.h"
#include "runtime/math/math_library.h"
#include "runtime/memblock/memblock_library.h"
#include "runtime/moveobject/moveobject.h"
#include "runtime/string/string_library.h"
#include "runtime/system/system_library.h"
#include "runtime/transitionfx/transitionfx.h"
#include "sound/sound_library.h"

const kvLibrary* const g_library_opening_order[KV_LIBRARY_COUNT] = {
    &g_string_library,
    &g_math_library,
    &g_graphics_library,
    &g_draw_library,
    &g_moveobject_library,
    &g_dos_library,
    &g_event_library,
    &g_system_library,
    &g_layers_library,
    &g_text_library,
    &g_anim_library,
    &g_display_library,
    &g_sound_library,
    &g_brush_library,
    &g_bgpic_library,
    &g_transitionfx_library,
    &g_sprite_library,
    &g_memblock_library,
    &g_arexx_library,
};

// The stop pass walks this order too: the graphics library's scaling
// buffers go before the sound output stops.
const kvLibrary* const g_library_shutdown_order[] = {
    &g_display_library,  // closes the display
    &g_graphics_library, // the graphics library's objects
    &g_draw_library,     // the draw library's buffers
    &g_brush_library,    // all brushes
    &g_bgpic_library,    // all BGPics
    &g_sprite_library,   // all sprites
    &g_system_library,
    &g_text_library, // text objects and fonts
    &g_anim_library,   // all anims
    &g_layers_library, // all move lists
    &g_dos_library,
    &g_memblock_library,
    &g_arexx_library, // the ARexx port
    &g_event_library,
    &g_sound_library, // samples and music
};
const int g_library_shutdown_count =
    int(sizeof g_library_shutdown_order / sizeof g_library_shutdown_order[0]);
