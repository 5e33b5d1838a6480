// The drawing core: filled polygons, closed polylines and lines drawn into
// raw 8-bit pixel buffers. It lives in a module of its own (built from
// opencv_draw_core.cpp, which links OpenCV), opened on the first shape that
// needs it, so that a start of the player maps none of OpenCV's libraries.
//
// The module and the player share nothing but this record: plain C types
// over raw buffers, a status instead of exceptions. The module exports one
// C function, kv_draw_core, that hands out the record for the layout
// version it is asked for (null for another one).
#pragma once

#include <cstdint>

constexpr uint32_t KV_DRAW_CORE_VERSION = 1;

// How lines and polygon edges are drawn: 8-connected or anti-aliased.
enum kvDrawLineKind : int32_t { KV_DRAW_LINE_8 = 8, KV_DRAW_LINE_AA = 16 };

// Pixels of channels bytes each (1 to 4), width x height, rows
// bytes_per_row apart; drawn in place.
struct kvDrawCanvas {
    uint8_t* pixels;
    int32_t width, height;
    int32_t bytes_per_row;
    int32_t channels;
};

// Points are count (x, y) pairs; colour holds one byte per channel. Each
// call returns 0, or -1 when it could not draw (a bad canvas or argument,
// memory the drawing needed): the canvas may then be partly drawn.
struct kvDrawCore {
    uint32_t version;
    int32_t (*fill_polygon)(const kvDrawCanvas* canvas, const int32_t* points, int32_t count,
                            const uint8_t* colour, int32_t line_kind);
    int32_t (*polyline)(const kvDrawCanvas* canvas, const int32_t* points, int32_t count,
                        const uint8_t* colour, int32_t thickness, int32_t line_kind);
    int32_t (*line)(const kvDrawCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const uint8_t* colour, int32_t thickness, int32_t line_kind);
};

extern "C" {
using kvDrawCoreEntry = const kvDrawCore* (*)(uint32_t version);
}
