// The transition suites' fixture: a 64 x 48 display showing a
// coordinate-coded BGPic, brushes and BGPics of other coordinate codes made
// as PNG files, and a record of every frame an effect draws (taken at the
// frame wait, where the frame is complete in the window's framebuffer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/graphics/graphics_fixture.h"

constexpr int32_t kDisplayW = 64, kDisplayH = 48;

// The background picture and the new pictures: no pixel of one equals a
// pixel of another (the low byte tells them apart).
inline uint32_t background_colour(int32_t x, int32_t y) {
    return uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0x80;
}
inline uint32_t brush_colour(int32_t x, int32_t y) {
    return uint32_t((x * 3) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | 0x41;
}
// The low byte tells the two codes apart (and from black or a fill colour).
inline bool is_brush_coded(uint32_t colour) {
    return (colour & 0xFF) == 0x41;
}
inline bool is_background_coded(uint32_t colour) {
    return (colour & 0xFF) == 0x80;
}
// The key colour of masked brushes (the transparent pen when loaded).
constexpr uint32_t kKeyColour = 0xFF00FF;

class FxTest : public GraphicsTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The display with BGPic 1 (the background) shown; extra script lines
    // after the opening, and the player's options. The run's code.
    int open_display(const std::vector<std::string>& directives = {},
                     const std::function<void(Script&)>& more = nullptr,
                     const std::string& options = "");
    // A PNG of the size whose pixel is the colour function's.
    std::string picture(const std::string& name, int32_t width, int32_t height,
                        const std::function<uint32_t(int, int)>& colour);
    // For each size an old (background-coded) and a new (brush-coded)
    // BGPic, numbered from 3 in pairs: 3 and 4, 5 and 6 ...
    void open_bgpic_pairs(const std::vector<std::pair<int32_t, int32_t>>& sizes);
    // Shows the old BGPic, then runs DisplayTransitionFX to the next one
    // with the arguments, calling the function at every frame.
    void transition(int32_t old_id, std::vector<Arg> args, const std::function<void()>& each);
    // A global of the running script holding a pointer (a job's handle).
    void set_global(const char* name, void* pointer);
    // The window's pixels, row by row.
    static std::vector<uint32_t> window();

    // Counts the frame waits, and calls the function at each when set.
    void watch_frames(std::function<void()> each = nullptr);
    void stop_watching();
    int32_t frames = 0;

  private:
    static void hook(kvState* L);
};

// First and count of the window's pixels on a line (a row at y = at, or a
// column at x = at) that the test picks; first -1 when none.
using Span = std::pair<int32_t, int32_t>;
Span span_on_line(bool along_x, int32_t at, int32_t length,
                  const std::function<bool(uint32_t)>& pick);

// The fixture being watched (one at a time).
extern FxTest* g_watched;
