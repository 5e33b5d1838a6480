// The text library: the current text settings (font, style, tabs, cursor
// and margins), the one renderer every text goes through (layout with
// format tags, glyph drawing with styles, edges and shadows), the text
// output commands and text objects.
#pragma once

#include <cstdint>

#include "graphics/gfx_objects.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_font.h"
#include "platform/amigaos4/os_types.h"

struct kvState;
struct kvLibrary;
struct kvLayer;
struct kvLayerRect;

// Style flags (the library's constants of the same names).
enum : uint32_t {
    KV_TEXT_NORMAL = 1,
    KV_TEXT_BOLD = 2,
    KV_TEXT_ITALIC = 4,
    KV_TEXT_UNDERLINED = 8,
    KV_TEXT_ANTIALIAS = 16,
    KV_TEXT_SHADOW = 32,
    KV_TEXT_EDGE = 64,
};

// Shadow directions, clockwise from north.
enum : int32_t {
    KV_SHADOW_NORTH = 0,
    KV_SHADOW_SOUTH_EAST = 3,
    KV_SHADOW_NORTH_WEST = 7,
};

// Alignments of TextOut and text objects (the special coordinates).
constexpr int32_t KV_ALIGN_LEFT = -90000;
constexpr int32_t KV_ALIGN_CENTER = -100000;
constexpr int32_t KV_ALIGN_RIGHT = -80000;
// Print's x: at the text cursor.
constexpr int32_t KV_AT_CURSOR = -100000;

constexpr int32_t KV_MAX_TAB_STOPS = 32;
constexpr int32_t KV_MIN_EFFECT_SIZE = 1;
constexpr int32_t KV_MAX_EFFECT_SIZE = 64;
// Edge sizes a format tag may give.
constexpr int32_t KV_MAX_TAG_EDGE_SIZE = 8;

// Colours are 0xTTRRGGBB: the top byte a transparency (0 opaque, 255
// invisible).
inline int32_t text_opacity(uint32_t colour) {
    return 255 - int32_t(colour >> 24);
}

struct kvTextStyle {
    uint32_t flags;
    uint32_t colour;
    uint32_t shadow_colour;
    uint32_t edge_colour;
    int32_t shadow_size;
    int32_t shadow_direction;
    int32_t edge_size;
    kvFont* font;
};

struct kvTextSettings {
    kvTextStyle style;
    int32_t tab_stops[KV_MAX_TAB_STOPS];
    int32_t tab_count;
    int32_t cursor_x;
    int32_t cursor_y;
    int32_t left_margin;
    int32_t right_margin;
};
extern kvTextSettings g_text_settings;

// Render kinds.
enum : int32_t {
    KV_TEXT_KIND_OBJECT = 8,  // a text object: the image is handed back
    KV_TEXT_KIND_TEXTOUT = 9, // TextOut
    KV_TEXT_KIND_PRINT = 11,  // Print, NPrint and the echo of InKeyStr
};

// Render flags.
enum : int32_t {
    KV_RENDER_LAYOUT_ONLY = 8,   // with layers: lay out, draw nothing, no font scaling
    KV_RENDER_REPLACE_LAYER = 16, // the text replaces the layer at the reference
    KV_RENDER_KEEP = 32,          // keep the line breaks; scale and transform by the options
    KV_RENDER_NO_UPDATE = 64,     // with 32: the layer is not updated afterwards
};

// The description of one text: what a request asks for, and what a text
// layer or text object keeps to render it again.
struct kvTextData {
    kvBitmap* bitmap;
    kvMask* mask;
    kvAlphaPlane* alpha;
    int32_t x; // special coordinates allowed; Print: KV_AT_CURSOR
    int32_t y;
    int32_t width; // of the rendered image (layers and text objects)
    int32_t height;
    int32_t shown_x; // the layers engine's shown rectangle
    int32_t shown_y;
    int32_t shown_width;
    int32_t shown_height;
    kvTextStyle style;
    char* text;
    int32_t align;
    int32_t cursor_x; // Print only
    int32_t cursor_y;
    int32_t left_margin;
    int32_t wrap; // Print: the right margin; others the wrap width (0 none)
    int32_t tab_stops[KV_MAX_TAB_STOPS];
    int32_t tab_count;
    char* font_name;
    int32_t font_size;
    int32_t font_baseline;
    int32_t font_height;
    int32_t font_scalable;
    int32_t font_antialias;
    // Word indices where a line was broken, and per tab the stop it went
    // to (-1: a new line); kept to lay the text out again the same way.
    int32_t* breaks;
    int32_t break_count;
    int32_t* tab_choices;
    int32_t tab_choice_count;
    // Set when the record owns text and font_name (layers, text objects).
    int32_t owns_strings;
};

// One run of text on one line in one style.
struct kvTextFragment {
    kvTextFragment* next;
    const char* text; // into the cleaned text
    int32_t length;
    int32_t x; // relative to the line start
    int32_t y; // line top relative to the first line
    kvTextExtent extent;
    kvTextStyle style;
};

// The result of a kind-8 render; the caller owns the image.
struct kvRenderedText {
    kvBitmap* bitmap;
    kvMask* mask;
    kvAlphaPlane* alpha;
    int32_t width;
    int32_t height;
    int32_t offset_x; // the image's corner relative to the text origin
    int32_t offset_y;
};

// The image that the glyph drawing makes of a fragment list.
struct kvTextImage {
    kvBitmap* bitmap;
    kvMask* mask; // exactly one of mask and alpha
    kvAlphaPlane* alpha;
    int32_t offset_x; // zero or negative
    int32_t offset_y;
    int32_t visible_width; // cut at the wrap width
    int32_t full_width;
    int32_t height;
    int32_t start_offset; // the start offset in force
    int32_t drawn;        // 0: only the geometry was computed
};

// ---- Text state (the library, its settings and commands) ----------------

extern const kvLibrary g_text_library;

kvFont* text_current_font();
// Shadow and edge size to 1..64, a direction above 7 to south-east.
void text_clamp_style(kvTextStyle* style);

// ---- Layout and rendering ----------------------------------------------

// Measures length bytes in the style: the font's extent, emulated bold and
// italic, the layout advance, and the reach of edge and shadow.
int32_t text_measure(const char* text, int32_t length, kvTextExtent* extent, const kvTextStyle* style);

// A tag value: "#NAME" (a numeric script constant) or a number; *used
// receives the characters read, *error the failure (0, 1018, 1024, 1042).
int32_t text_parse_tag_value(kvState* L, const char* text, int32_t* used, int32_t* error);

// The result of laying out a text.
struct kvTextLayout {
    kvTextFragment* fragments;
    char* cleaned;      // the text without tags, which fragments point into
    int32_t start_offset;
    int32_t wrap_width; // in force for the drawing (0 none)
    int32_t end_x;      // the pen after the last character
    int32_t end_y;      // the top of the last line
};
// Lays out td's text in the font for a render of the kind; the break and
// tab-choice lists are made (and left in td) or replayed. 0 or an error
// (the layout is then empty).
int32_t text_layout(kvState* L, kvTextData* td, kvFont* font, int32_t kind, int32_t literal, kvTextLayout* out);
void text_free_layout(kvTextLayout* layout);

// ---- Rendering, text layers and text objects -----------------------------

struct kvTextObject {
    kvTextObject* next;
    kvObjectId id; // handle: the record's own address for an automatic identifier
    kvBitmap* bitmap;
    kvMask* mask; // exactly one of mask and alpha
    kvAlphaPlane* alpha;
    int32_t width;
    int32_t height;
    int32_t offset_x; // the image's corner relative to the text origin
    int32_t offset_y;
    int32_t lock_count;
    int32_t freed; // the script freed it while a layer shows it
    kvTextData* data;
    kvDisplayOptions options;
};
extern kvTextObject* g_text_objects;

// Lays out and renders a text (kinds 8, 9 and 11); see the render flags.
// layer: the layer to update (flag 32) or whose object a replacing layer
// shows; position: where a replacing layer goes (flag 16); rect: the
// layer's previous rectangle. 0 or an error code.
int32_t text_render(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* rect, kvTextData* td, int32_t kind,
                    int32_t literal, const kvDisplayOptions* options, int32_t flags, kvRenderedText* out);
// A Print of the text at the cursor in the current settings.
int32_t text_print(kvState* L, const char* text, int32_t literal);
// A text layer of a copy of the description; the image handed in belongs to
// the layer (and is freed when out of memory).
int32_t text_add_layer(kvState* L, int32_t kind, kvObjectId id, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t drawn_width, int32_t drawn_height, const kvDisplayOptions* options, kvBitmap* bitmap,
                       kvMask* mask, kvAlphaPlane* alpha, const kvTextData* td, int32_t position, int32_t flags);
int32_t text_find_object(const kvObjectId& id, kvTextObject** out, int32_t flags);
int32_t text_copy_object(kvTextObject* source, kvObjectId* id);
int32_t text_free_object(const kvObjectId& id, int32_t strict);

// ---- Text descriptions of text layers and text objects ------------------

// A deep copy (text, font name, break and tab-choice lists; no image), or
// NULL when out of memory.
kvTextData* layer_clone_text_data(const kvTextData* td);
// Frees the record with its image, its strings and both lists.
void layer_free_text_data(kvTextData* td);
// Scales the geometry (font size, margins, tab stops, wrap width, effect
// sizes and the other pixel fields) and clamps the style.
void layer_scale_text_data(kvTextData* td, int32_t unused, double x_factor, double y_factor);
