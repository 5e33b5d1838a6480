/*
 * Builds what the layer tests stand on and reads back what they caused. open_display plays a short
 * script that makes the display, so it comes before the helpers that use the composition bitmap.
 * mark_compose then paints that bitmap in one colour, and compose_pixel tells afterwards which
 * pixels a redraw wrote.
 */
#include "tests/layers/layers_fixture.h"

#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"

#include <regex>
#include <sstream>
#include <vector>

void LayersTest::open_display(int32_t width, int32_t height, uint32_t colour, bool layers) {
    std::ostringstream size, background;
    size << ".display size " << width << " " << height;
    // The display command reads the colour as hexadecimal after the dollar sign, so kBlue is
    // written as "$ff".
    background << ".display background $" << std::hex << colour;
    Script s({size.str(), background.str()});
    if (layers) s.call("EnableLayers");
    ASSERT_EQ(play(s), 0);
    ASSERT_EQ(g_output_state.layers_enabled, layers ? 1 : 0);
}

kvBrush* LayersTest::brush(int32_t number) const {
    kvBrush* b = nullptr;
    gfx_find_brush({number, nullptr}, &b, 0);
    return b;
}

void LayersTest::make_brush(int32_t number, int32_t width, int32_t height,
                            const std::function<uint32_t(int, int)>& colour) {
    ASSERT_EQ(call("CreateBrush", {N(number), N(width), N(height)}), 0);
    std::vector<uint8_t> argb(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            uint8_t* p = &argb[(size_t(y) * width + x) * 4];
            // The bytes of a pixel are alpha, red, green, blue, with full alpha: kRed becomes FF
            // FF 00 00.
            p[0] = 0xFF;
            p[1] = uint8_t(c >> 16);
            p[2] = uint8_t(c >> 8);
            p[3] = uint8_t(c);
        }
    os_bitmap_write_argb(argb.data(), 0, 0, width * 4, brush(number)->bitmap, 0, 0, width, height);
}

void LayersTest::mark_compose() const {
    os_bitmap_fill_rect(g_compose_bitmap, 0, 0, g_compose_bitmap->width, g_compose_bitmap->height,
                        kMark);
}

uint32_t LayersTest::compose_pixel(int32_t x, int32_t y) const {
    return bitmap_pixel(g_compose_bitmap, x, y);
}

void LayersTest::set_pointer_global(const std::string& name, void* pointer) const {
    vm_push_string(L, name.c_str());
    vm_push_pointer(L, pointer);
    vm_set_table(L, KV_GLOBALS_INDEX);
}

std::string LayersTest::output_from(const std::string& text) {
    // The output is fetched through finish(), so the tests ask for it after their last command.
    const std::string out = finish();
    const size_t at = out.find(text);
    return at == std::string::npos ? std::string() : out.substr(at);
}

std::string mask_pointers(const std::string& text) {
    // Static, so the pattern is compiled once.
    static const std::regex pointer(R"(\((0x[0-9a-f]+|\(nil\))\))");
    return std::regex_replace(text, pointer, "(PTR)");
}
