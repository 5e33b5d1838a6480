// The effect table: one row per effect id with its script name and what
// the engine must know of it (its classes), and one line per renderer of
// each family with the ids it draws. The constants of the transitionfx
// library, GetRandomFX's draw and fx_run's dispatch all read these tables.
//
// Adding a family: one file in effects/ with its renderers (and cleanup),
// their declarations and one line each in g_fx_families below. An id that
// no family draws yet is refused by fx_run with 1001 "Unimplemented
// command!" when a script asks for it by name; a random draw (effect 140)
// that lands on such an id runs effect 0 instead, so scripts that ask for
// random effects keep working.
#include "layers/transitions/fx_engine.h"

#include "runtime/math/math_library.h"

// The renderers, by family (effects/*.cpp).
int32_t fx_render_hstripes(kvFxState* s, int32_t* done);
// Shares its set-up with fx_render_hstripes but counts its ids from 7, so the exponent is the
// effect minus 7: effect 10 gives 1 << 3, stripes 8 pixels wide. Effect 7 itself takes the
// parameter or a random size. The 7 is written into the renderer as well as into its row in
// g_fx_families, so the two must change together.
int32_t fx_render_vstripes(kvFxState* s, int32_t* done);
int32_t fx_render_hblinds(kvFxState* s, int32_t* done);
int32_t fx_render_vblinds(kvFxState* s, int32_t* done);
int32_t fx_render_vopencurtain(kvFxState* s, int32_t* done);
int32_t fx_render_vclosecurtain(kvFxState* s, int32_t* done);
int32_t fx_render_hopencurtain(kvFxState* s, int32_t* done);
int32_t fx_render_hclosecurtain(kvFxState* s, int32_t* done);
int32_t fx_render_bars(kvFxState* s, int32_t* done);
int32_t fx_render_quarters(kvFxState* s, int32_t* done);
int32_t fx_render_revealleft(kvFxState* s, int32_t* done);
int32_t fx_render_revealright(kvFxState* s, int32_t* done);
int32_t fx_render_revealtop(kvFxState* s, int32_t* done);
int32_t fx_render_revealbottom(kvFxState* s, int32_t* done);
int32_t fx_render_vlines2(kvFxState* s, int32_t* done);
int32_t fx_render_hlines2(kvFxState* s, int32_t* done);
int32_t fx_render_hlines(kvFxState* s, int32_t* done);
int32_t fx_render_vlines(kvFxState* s, int32_t* done);
int32_t fx_render_rect(kvFxState* s, int32_t* done);
// The nine ids of this renderer must keep the anchor order of the nine of fx_render_rect, because
// fx_hiding_effect turns one into the other by adding or subtracting 50.
int32_t fx_render_rectback(kvFxState* s, int32_t* done);
int32_t fx_render_hflowtop(kvFxState* s, int32_t* done);
int32_t fx_render_hflowbottom(kvFxState* s, int32_t* done);
int32_t fx_render_vflowleft(kvFxState* s, int32_t* done);
int32_t fx_render_vflowright(kvFxState* s, int32_t* done);
// One cleanup serves the four flow renderers, so it has to cope with the private record that each
// of them leaves behind.
void fx_cleanup_flow(kvFxState* s);
int32_t fx_render_crossfade(kvFxState* s, int32_t* done);
void fx_cleanup_crossfade(kvFxState* s);
int32_t fx_render_fade(kvFxState* s, int32_t* done);
void fx_cleanup_fade(kvFxState* s);
int32_t fx_render_hopengate(kvFxState* s, int32_t* done);
int32_t fx_render_hclosegate(kvFxState* s, int32_t* done);
int32_t fx_render_vopengate(kvFxState* s, int32_t* done);
int32_t fx_render_vclosegate(kvFxState* s, int32_t* done);
int32_t fx_render_push(kvFxState* s, int32_t* done);
int32_t fx_render_slide(kvFxState* s, int32_t* done);
int32_t fx_render_card(kvFxState* s, int32_t* done);
// Draws one tile per call. A random tile that is already drawn is replaced by the last undrawn
// one, found by searching down from the end, so the number of calls is bounded. A 640 x 480
// picture with step 20 has 33 * 25 = 825 tiles; the call after the last tile finds none left,
// draws nothing and sets *done.
int32_t fx_render_puzzle(kvFxState* s, int32_t* done);
// Tile i of a frame lies at x = front - (i + 1) * step, y = i * step, and the number of rows grows
// by one per call. With step 20 the first call draws (0, 0), the second (20, 0) and (0, 20). The
// effect ends once the front has passed width + height, when the last row has been crossed as
// well.
int32_t fx_render_diagonal(kvFxState* s, int32_t* done);
// Runs two strips at a time, one down and one up, in four passes. A strip is width / 8 + 1 pixels
// wide so that eight always reach the right edge: at width 640 that is 81, and the eighth starts
// at 567 with 73 pixels left. A pass ends only when the position equals its clamped limit exactly.
int32_t fx_render_upndown(kvFxState* s, int32_t* done);
// Two edges leave the quarter line, one towards 0 and one towards the middle, and the same pair is
// repeated half a picture further on. For a width of 640 they start at 160 and run to 0 and 320.
// The inner edge reaching 0 ends the effect, and a full draw then covers whatever the bands left
// out.
int32_t fx_render_split(kvFxState* s, int32_t* done);
int32_t fx_render_spiral(kvFxState* s, int32_t* done);
int32_t fx_render_swiss(kvFxState* s, int32_t* done);
int32_t fx_render_quadrect(kvFxState* s, int32_t* done);
int32_t fx_render_strangepush(kvFxState* s, int32_t* done);
void fx_cleanup_strangepush(kvFxState* s);
int32_t fx_render_pixelzoom(kvFxState* s, int32_t* done);
void fx_cleanup_pixelzoom(kvFxState* s);
int32_t fx_render_dissolve(kvFxState* s, int32_t* done);
void fx_cleanup_dissolve(kvFxState* s);
int32_t fx_render_stretch(kvFxState* s, int32_t* done);
void fx_cleanup_stretch(kvFxState* s);
// The size of the larger dimension falls by one step per frame until it is an eighth, then rises
// again. At the turn one step is taken off in advance, because the next frame adds it back: at
// width 640 and step 10 the old picture ends at 80, 70 is stored, and the new picture starts at
// 80.
int32_t fx_render_zoominout(kvFxState* s, int32_t* done);
// Reads the private record without testing it, so it may run only after the renderer has obtained
// one. The same holds for the turn-down, water and strudel cleanups.
void fx_cleanup_zoominout(kvFxState* s);
// An odd extent is split unevenly: 481 lines give a first half of 240 and a second of 241. The
// first phase ends by drawing its half at full size and resetting the position to 0. The second
// sets *done only when the position is past its half, and that call also draws the whole new
// picture.
int32_t fx_render_turndown(kvFxState* s, int32_t* done);
void fx_cleanup_turndown(kvFxState* s);
int32_t fx_render_crush(kvFxState* s, int32_t* done);
void fx_cleanup_crush(kvFxState* s);
int32_t fx_render_flipcoin(kvFxState* s, int32_t* done);
void fx_cleanup_flipcoin(kvFxState* s);
int32_t fx_render_scroll(kvFxState* s, int32_t* done);
void fx_cleanup_scroll(kvFxState* s);
int32_t fx_render_clockwipe(kvFxState* s, int32_t* done);
void fx_cleanup_clockwipe(kvFxState* s);
int32_t fx_render_star(kvFxState* s, int32_t* done);
void fx_cleanup_star(kvFxState* s);
int32_t fx_render_sun(kvFxState* s, int32_t* done);
void fx_cleanup_sun(kvFxState* s);
// The frame counter is raised before it is tested, so a kind with 60 frames gives 59 distorted
// ones and the 60th call shows the plain new picture.
int32_t fx_render_water(kvFxState* s, int32_t* done);
// Each table and buffer is tested before it is freed, because the first call can fail between two
// allocations and leave the later pointers null. The record itself is not freed here.
void fx_cleanup_water(kvFxState* s);
// The first call replaces s->speed by the phase step: 16, 8 or 4 for the named speeds, any other
// value clamped to 2 to 16. The effect ends when the phase reaches 720, so a step of 8 gives 89
// distorted frames and ends on call 90.
int32_t fx_render_strudel(kvFxState* s, int32_t* done);
void fx_cleanup_strudel(kvFxState* s);
int32_t fx_render_roll(kvFxState* s, int32_t* done);
void fx_cleanup_roll(kvFxState* s);

// Each row holds the first id, the last id (inclusive), the renderer and its cleanup. The rows
// need no order, but ranges must not overlap: fx_family_of takes the first match, so a later row
// would never be reached for the shared ids. A null cleanup suits renderers such as the stripes
// and tiles, which own nothing beyond their private record.
const kvFxFamily g_fx_families[] = {
    {0, 6, fx_render_hstripes, nullptr},       // stripes.cpp
    {7, 13, fx_render_vstripes, nullptr},      // stripes.cpp
    {14, 18, fx_render_hblinds, nullptr},      // blinds.cpp
    {19, 23, fx_render_vblinds, nullptr},      // blinds.cpp
    {24, 24, fx_render_vopencurtain, nullptr}, // curtains.cpp
    {25, 25, fx_render_vclosecurtain, nullptr},
    {26, 26, fx_render_hopencurtain, nullptr},
    {27, 27, fx_render_hclosecurtain, nullptr},
    {28, 28, fx_render_bars, nullptr},       // bars_quarters.cpp
    {29, 29, fx_render_quarters, nullptr},   // bars_quarters.cpp
    {30, 30, fx_render_revealleft, nullptr}, // reveals.cpp
    {31, 31, fx_render_revealright, nullptr},
    {32, 32, fx_render_revealtop, nullptr},
    {33, 33, fx_render_revealbottom, nullptr},
    {34, 34, fx_render_vlines2, nullptr}, // lines.cpp
    {35, 35, fx_render_hlines2, nullptr},
    {36, 36, fx_render_hlines, nullptr},
    {37, 37, fx_render_vlines, nullptr},
    {38, 46, fx_render_rect, nullptr},             // rectangles.cpp
    {88, 96, fx_render_rectback, nullptr},         // rectangles.cpp
    {70, 70, fx_render_hflowtop, fx_cleanup_flow}, // flow.cpp
    {71, 71, fx_render_hflowbottom, fx_cleanup_flow},
    {72, 72, fx_render_vflowleft, fx_cleanup_flow},
    {73, 73, fx_render_vflowright, fx_cleanup_flow},
    {74, 74, fx_render_hopengate, nullptr}, // gates_card.cpp
    {75, 75, fx_render_hclosegate, nullptr},
    {76, 76, fx_render_vopengate, nullptr},
    {77, 77, fx_render_vclosegate, nullptr},
    {111, 112, fx_render_card, nullptr},
    {78, 81, fx_render_push, nullptr},    // push_slide.cpp
    {101, 104, fx_render_slide, nullptr}, // push_slide.cpp
    {82, 82, fx_render_puzzle, nullptr},  // tiles_bands.cpp
    {83, 83, fx_render_diagonal, nullptr},
    {110, 110, fx_render_upndown, nullptr},
    {108, 109, fx_render_split, nullptr},
    {105, 105, fx_render_spiral, nullptr}, // spiral_swiss_quadrect.cpp
    {106, 106, fx_render_swiss, nullptr},
    {107, 107, fx_render_quadrect, nullptr},
    {99, 100, fx_render_strangepush, fx_cleanup_strangepush}, // strange_push.cpp
    {132, 133, fx_render_pixelzoom, fx_cleanup_pixelzoom}, // pixelzoom_dissolve.cpp
    {139, 139, fx_render_dissolve, fx_cleanup_dissolve},
    {134, 137, fx_render_water, fx_cleanup_water},     // water_strudel.cpp
    {138, 138, fx_render_strudel, fx_cleanup_strudel},
    {84, 87, fx_render_roll, fx_cleanup_roll},         // roll_wallpaper.cpp
    {115, 115, fx_render_crossfade, fx_cleanup_crossfade}, // fades.cpp
    {116, 117, fx_render_fade, fx_cleanup_fade},           // fades.cpp
    {55, 69, fx_render_stretch, fx_cleanup_stretch},       // stretch_zoom.cpp
    {118, 119, fx_render_zoominout, fx_cleanup_zoominout}, // zoom_turndown.cpp
    {128, 131, fx_render_turndown, fx_cleanup_turndown},   // zoom_turndown.cpp
    {120, 123, fx_render_crush, fx_cleanup_crush},         // flipcoin_crush.cpp
    {124, 127, fx_render_flipcoin, fx_cleanup_flipcoin},   // flipcoin_crush.cpp
    {47, 54, fx_render_scroll, fx_cleanup_scroll},         // scroll.cpp
    {97, 97, fx_render_clockwipe, fx_cleanup_clockwipe},   // star_clock_sun.cpp
    {98, 98, fx_render_star, fx_cleanup_star},
    {114, 114, fx_render_sun, fx_cleanup_sun},
};
// Taken from the array itself, so a new row is counted without a change here.
const int32_t g_fx_family_count = int32_t(sizeof g_fx_families / sizeof g_fx_families[0]);

// The index is the effect id, and the numbers in the comments are not checked by the compiler: a
// row inserted or removed in the middle would shift every later name and its flags away from the
// ids in g_fx_families and fx_hiding_effect. That is why the unused 113 keeps a row with a null
// name.
const kvFxEffect g_fx_effects[FX_EFFECT_COUNT] = {
    /*   0 */ {"HSTRIPES", 0},
    /*   1 */ {"HSTRIPES2", 0},
    /*   2 */ {"HSTRIPES4", 0},
    /*   3 */ {"HSTRIPES8", 0},
    /*   4 */ {"HSTRIPES16", 0},
    /*   5 */ {"HSTRIPES32", 0},
    /*   6 */ {"HSTRIPES64", 0},
    /*   7 */ {"VSTRIPES", 0},
    /*   8 */ {"VSTRIPES2", 0},
    /*   9 */ {"VSTRIPES4", 0},
    /*  10 */ {"VSTRIPES8", 0},
    /*  11 */ {"VSTRIPES16", 0},
    /*  12 */ {"VSTRIPES32", 0},
    /*  13 */ {"VSTRIPES64", 0},
    /*  14 */ {"HBLINDS8", 0},
    /*  15 */ {"HBLINDS16", 0},
    /*  16 */ {"HBLINDS32", 0},
    /*  17 */ {"HBLINDS64", 0},
    /*  18 */ {"HBLINDS128", 0},
    /*  19 */ {"VBLINDS8", 0},
    /*  20 */ {"VBLINDS16", 0},
    /*  21 */ {"VBLINDS32", 0},
    /*  22 */ {"VBLINDS64", 0},
    /*  23 */ {"VBLINDS128", 0},
    /*  24 */ {"VOPENCURTAIN", 0},
    /*  25 */ {"VCLOSECURTAIN", 0},
    /*  26 */ {"HOPENCURTAIN", 0},
    /*  27 */ {"HCLOSECURTAIN", 0},
    /*  28 */ {"BARS", 0},
    /*  29 */ {"QUARTERS", 0},
    /*  30 */ {"REVEALLEFT", 0},
    /*  31 */ {"REVEALRIGHT", 0},
    /*  32 */ {"REVEALTOP", 0},
    /*  33 */ {"REVEALBOTTOM", 0},
    /*  34 */ {"VLINES2", 0},
    /*  35 */ {"HLINES2", 0},
    /*  36 */ {"HLINES", 0},
    /*  37 */ {"VLINES", 0},
    /*  38 */ {"RECTCENTER", 0},
    /*  39 */ {"RECTNORTH", 0},
    /*  40 */ {"RECTNORTHEAST", 0},
    /*  41 */ {"RECTEAST", 0},
    /*  42 */ {"RECTSOUTHEAST", 0},
    /*  43 */ {"RECTSOUTH", 0},
    /*  44 */ {"RECTSOUTHWEST", 0},
    /*  45 */ {"RECTWEST", 0},
    /*  46 */ {"RECTNORTHWEST", 0},
    /*  47 */ {"SCROLLLEFT", FX_DRAWS_MASKED},
    /*  48 */ {"SCROLLRIGHT", FX_DRAWS_MASKED},
    /*  49 */ {"SCROLLTOP", FX_DRAWS_MASKED},
    /*  50 */ {"SCROLLBOTTOM", FX_DRAWS_MASKED},
    /*  51 */ {"SCROLLNORTHEAST", FX_DRAWS_MASKED},
    /*  52 */ {"SCROLLSOUTHEAST", FX_DRAWS_MASKED},
    /*  53 */ {"SCROLLSOUTHWEST", FX_DRAWS_MASKED},
    /*  54 */ {"SCROLLNORTHWEST", FX_DRAWS_MASKED},
    /*  55 */ {"STRETCHLEFT", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  56 */ {"STRETCHRIGHT", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  57 */ {"STRETCHTOP", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  58 */ {"STRETCHBOTTOM", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  59 */ {"HSTRETCHCENTER", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  60 */ {"VSTRETCHCENTER", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  61 */ {"ZOOMCENTER", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  62 */ {"ZOOMNORTH", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  63 */ {"ZOOMNORTHEAST", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  64 */ {"ZOOMEAST", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  65 */ {"ZOOMSOUTHEAST", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  66 */ {"ZOOMSOUTH", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  67 */ {"ZOOMSOUTHWEST", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  68 */ {"ZOOMWEST", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  69 */ {"ZOOMNORTHWEST", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  70 */ {"HFLOWTOP", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  71 */ {"HFLOWBOTTOM", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  72 */ {"VFLOWLEFT", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  73 */ {"VFLOWRIGHT", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  74 */ {"HOPENGATE", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /*  75 */ {"HCLOSEGATE", FX_BGPIC_ONLY},
    /*  76 */ {"VOPENGATE", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /*  77 */ {"VCLOSEGATE", FX_BGPIC_ONLY},
    /*  78 */ {"PUSHLEFT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /*  79 */ {"PUSHRIGHT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /*  80 */ {"PUSHTOP", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /*  81 */ {"PUSHBOTTOM", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /*  82 */ {"PUZZLE", 0},
    /*  83 */ {"DIAGONAL", 0},
    /*  84 */ {"ROLLTOP", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  85 */ {"ROLLLEFT", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  86 */ {"WALLPAPERTOP", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  87 */ {"WALLPAPERLEFT", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /*  88 */ {"RECTBACKCENTER", 0},
    /*  89 */ {"RECTBACKNORTH", 0},
    /*  90 */ {"RECTBACKNORTHEAST", 0},
    /*  91 */ {"RECTBACKEAST", 0},
    /*  92 */ {"RECTBACKSOUTHEAST", 0},
    /*  93 */ {"RECTBACKSOUTH", 0},
    /*  94 */ {"RECTBACKSOUTHWEST", 0},
    /*  95 */ {"RECTBACKWEST", 0},
    /*  96 */ {"RECTBACKNORTHWEST", 0},
    /*  97 */ {"CLOCKWIPE", FX_NEEDS_OLD | FX_OLD_KEEPS_LAYER},
    /*  98 */ {"STAR", FX_NEEDS_OLD | FX_OLD_KEEPS_LAYER},
    /*  99 */ {"HSTRANGEPUSH", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /* 100 */ {"VSTRANGEPUSH", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /* 101 */ {"SLIDELEFT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 102 */ {"SLIDERIGHT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 103 */ {"SLIDETOP", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 104 */ {"SLIDEBOTTOM", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 105 */ {"SPIRAL", 0},
    /* 106 */ {"SWISS", 0},
    /* 107 */ {"QUADRECT", 0},
    /* 108 */ {"HSPLIT", 0},
    /* 109 */ {"VSPLIT", 0},
    /* 110 */ {"UPNDOWN", 0},
    /* 111 */ {"CARDTOP", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 112 */ {"CARDBOTTOM", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 113 */ {nullptr, 0}, // no effect: 1055
    /* 114 */ {"SUN", FX_NEEDS_OLD | FX_OLD_KEEPS_LAYER},
    /* 115 */ {"CROSSFADE", FX_NEEDS_OLD | FX_ALPHA_REALTIME | FX_OLD_KEEPS_LAYER},
    /* 116 */
    {"FADE",
     FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE | FX_ALPHA_REALTIME | FX_OLD_KEEPS_LAYER},
    /* 117 */
    {"BLEND",
     FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE | FX_ALPHA_REALTIME | FX_OLD_KEEPS_LAYER},
    /* 118 */ {"ZOOMIN", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 119 */ {"ZOOMOUT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 120 */ {"CRUSHLEFT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 121 */ {"CRUSHRIGHT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 122 */ {"CRUSHTOP", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 123 */ {"CRUSHBOTTOM", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 124 */ {"VFLIPCOIN", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 125 */ {"VLOWFLIPCOIN", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 126 */ {"HFLIPCOIN", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 127 */ {"HLOWFLIPCOIN", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 128 */ {"TURNDOWNTOP", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 129 */ {"TURNDOWNBOTTOM", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 130 */ {"TURNDOWNLEFT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 131 */ {"TURNDOWNRIGHT", FX_BGPIC_ONLY | FX_NEEDS_OLD},
    /* 132 */ {"PIXELZOOM1", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /* 133 */ {"PIXELZOOM2", FX_DRAWS_MASKED | FX_NEEDS_OLD | FX_REALTIME_ON_HIDE},
    /* 134 */ {"WATER1", FX_NEEDS_OLD | FX_ALPHA_REALTIME | FX_OLD_KEEPS_LAYER},
    /* 135 */ {"WATER2", FX_NEEDS_OLD | FX_ALPHA_REALTIME | FX_OLD_KEEPS_LAYER},
    /* 136 */ {"WATER3", FX_NEEDS_OLD | FX_ALPHA_REALTIME | FX_OLD_KEEPS_LAYER},
    /* 137 */ {"WATER4", FX_NEEDS_OLD | FX_ALPHA_REALTIME | FX_OLD_KEEPS_LAYER},
    /* 138 */ {"STRUDEL", FX_NEEDS_OLD | FX_ALPHA_REALTIME | FX_OLD_KEEPS_LAYER},
    /* 139 */ {"DISSOLVE", FX_NEEDS_OLD | FX_OLD_KEEPS_LAYER},
};

// Searches the ranges from the top and returns a pointer into the static table, which the caller
// must not free. Effect 85 finds the row 84 to 87.
const kvFxFamily* fx_family_of(int32_t effect) {
    // The loop variable has to be a reference: the address returned is that of the table's row,
    // where a copy would be gone after the return.
    for (const kvFxFamily& f : g_fx_families)
        if (effect >= f.first && effect <= f.last) return &f;
    // Reached for 113, the one id from 0 to 139 without a family, and for ids outside that range.
    // Callers must expect the null.
    return nullptr;
}

// Tells whether a random draw may use the id for this kind of object. It looks only at
// g_fx_effects and does not ask whether a family draws the effect.
bool fx_random_acceptable(int32_t effect, bool bgpic) {
    // The range tests must come first, since they guard the table access that follows.
    if (effect < 0 || effect >= FX_EFFECT_COUNT || !g_fx_effects[effect].name) return false;
    // A background picture takes every named effect; other objects are refused those marked
    // FX_BGPIC_ONLY, so PUSHLEFT (78) fails for them and PUZZLE (82) passes.
    return bgpic || !(g_fx_effects[effect].flags & FX_BGPIC_ONLY);
}

// Draws again until an id is acceptable. Moving on to the next id instead would make the
// neighbours of refused ids more likely. The loop can end for either value of bgpic because
// unrestricted effects such as HSTRIPES are in the table. One call may use up several random
// numbers.
int32_t fx_random_effect(bool bgpic) {
    for (;;) {
        // The cast cuts off the fraction: with a count of 140, a draw of 0.81 gives 113.4 and so
        // 113, which is refused for its null name.
        const int32_t r = int32_t(double(FX_EFFECT_COUNT) * math_next_random());
        if (fx_random_acceptable(r, bgpic)) return r;
    }
}

// Gives the effect that undoes the given one when an object is hidden. The mapping is its own
// inverse, so applying it twice returns the first id; a new pair needs both directions.
int32_t fx_hiding_effect(int32_t effect) {
    switch (effect) {
    // The curtains swap opening and closing within the same axis; the reveals below swap opposite
    // sides.
    case 24: return 25;
    case 25: return 24;
    case 26: return 27;
    case 27: return 26;
    case 30: return 31;
    case 31: return 30;
    case 32: return 33;
    case 33: return 32;
    default: break;
    }
    // RECT* (38-46) and RECTBACK* (88-96) in the same order of anchors.
    if (effect >= 38 && effect <= 46) return effect + 50;
    // The way back: RECTBACKNORTHEAST (90) becomes RECTNORTHEAST (40).
    if (effect >= 88 && effect <= 96) return effect - 50;
    // Everything else hides with the effect it was given, including the gates (74-77), which are
    // not swapped although they too come in opening and closing pairs. Ids outside the table also
    // pass through unchanged, as no range is checked here.
    return effect;
}
