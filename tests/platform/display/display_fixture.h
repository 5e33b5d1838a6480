// A started platform with an applet for the display, on a fresh desktop
// screen (1920x1080 unless a test changes it), headless.
#pragma once

#include "tests/platform/platform_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/player.h"

struct kvState;
struct kvBitmap;

class DisplayTest : public PlatformTest {
  public:
    void SetUp() override;
    void TearDown() override;
    // os_display_prepare and os_display_open for an inner size: 0 or the code.
    int32_t open_display(int32_t width, int32_t height);
    kvState* L = nullptr;
    kvApplet applet{};
};

// 0xRRGGBB of a framebuffer pixel (outer window coordinates).
uint32_t framebuffer_pixel(int32_t x, int32_t y);
// 0xRRGGBB of a pixel of the display area (inside the borders).
uint32_t display_pixel(int32_t x, int32_t y);
// A bitmap filled with one colour through the ARGB writer.
kvBitmap* solid_bitmap(int32_t width, int32_t height, uint32_t rgb);
// Big-endian 0xAARRGGBB words.
std::vector<uint8_t> argb_bytes(const std::vector<uint32_t>& words);
// Switches to software bitmaps of a pixel format (0 back to OS mode).
void use_soft_format(int32_t mode, int32_t format);
