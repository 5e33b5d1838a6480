// The layers suites' fixture: the graphics fixture with a display and
// brushes made for layers, direct access to the current BGPic's layers,
// and the composition bitmap marked so that a test sees which areas a
// redraw wrote.
#pragma once

#include "tests/graphics/graphics_fixture.h"

#include <cstdint>
#include <functional>
#include <string>

#include "graphics/output_state.h"
#include "layers/layers.h"

struct kvBrush;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
// What no redraw writes: the mark of untouched composition pixels.
constexpr uint32_t kMark = 0xFF00FF;

class LayersTest : public GraphicsTest {
  protected:
    // Plays an applet that opens a display of the size filled with the
    // colour (a BGPic made for it) and, with layers, switches them on.
    void open_display(int32_t width, int32_t height, uint32_t colour, bool layers = true);

    kvLayer* layer(int32_t n) const { return layer_get_nth(g_current_bgpic, n); }
    int32_t count() const { return layer_count(g_current_bgpic); }
    kvBrush* brush(int32_t number) const;
    // A new brush whose pixels are given per pixel (0xRRGGBB).
    void make_brush(int32_t number, int32_t width, int32_t height,
                    const std::function<uint32_t(int, int)>& colour);

    void mark_compose() const;
    uint32_t compose_pixel(int32_t x, int32_t y) const;
    // The global NAME holds the pointer (a handle for the script).
    void set_pointer_global(const std::string& name, void* pointer) const;
    // The debug output of the run from the first line with the text.
    std::string output_from(const std::string& text);
};

// The text with every "%p" field "(0x...)" or "((nil))" as "(PTR)".
std::string mask_pointers(const std::string& text);
