// The layer stack and the composer: insert positions, replacing and
// removing layers, what a redraw leaves out and where it writes, and the
// composition of opaque, tinted and transparent layers beside the kernels
// applied by hand.
#include "tests/layers/layers_fixture.h"

#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"

#include <string>

namespace {

class LayerStack : public LayersTest {};

int32_t add_brush_layer(kvState* L, int32_t number, int32_t x, int32_t position,
                        kvBitmap* bitmap = nullptr) {
    return gfx_add_object_layer(L, KV_LAYER_BRUSH, {number, nullptr}, 0, 0, x, 0, 4, 4, nullptr,
                                bitmap, nullptr, nullptr, position, LAYER_NO_REDRAW);
}

TEST_F(LayerStack, InsertPositionsFollowTheList) {
    open_display(32, 32, 0);
    for (int32_t n : {1, 2, 3})
        ASSERT_EQ(call("CreateBrush", {N(n), N(4), N(4), N(kRed)}), 0);
    struct Case {
        int32_t position;
        int32_t becomes;
    };
    for (const Case c : {Case{5, 3}, Case{1, 1}, Case{2, 2}, Case{0, 3}, Case{-1, 3}}) {
        ASSERT_EQ(add_brush_layer(L, 1, 0, -1), 0);
        ASSERT_EQ(add_brush_layer(L, 2, 0, -1), 0);
        ASSERT_EQ(add_brush_layer(L, 3, 0, c.position), 0);
        ASSERT_EQ(count(), 3);
        int32_t at = 0;
        for (int32_t n = 1; n <= 3; ++n)
            if (layer(n)->drawn.number == 3) at = n;
        EXPECT_EQ(at, c.becomes) << "position " << c.position;
        layer_free_all(L, g_current_bgpic, 1);
    }
}

// With a brush as the output nothing is added, and what was handed over
// is freed (the leak checker of the sanitizer build sees it).
TEST_F(LayerStack, NothingIsAddedWhileABrushIsTheOutput) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4)}), 0);
    ASSERT_EQ(call("SelectBrush", {N(1)}), 0);
    EXPECT_EQ(add_brush_layer(L, 1, 0, -1, os_bitmap_alloc(4, 4)), 0);
    ASSERT_EQ(call("EndSelect"), 0);
    EXPECT_EQ(count(), 0);
}

TEST_F(LayerStack, ReplacingMovesButtonsAndRemovingDeletesThem) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(2), N(2)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(8), N(2)}), 0);
    auto* button = static_cast<kvBGPicButton*>(os_alloc(sizeof(kvBGPicButton), 1));
    button->kind = 1;
    button->layer = layer(1);
    for (int32_t& ref : button->refs)
        ref = -1;
    button->userdata_ref = -1;
    g_current_bgpic->buttons = button;
    const kvLayer* old = layer(1);
    // An empty style table re-creates the layer in its place.
    ASSERT_EQ(call("SetLayerStyle", {N(1), T({})}), 0);
    ASSERT_EQ(count(), 2);
    EXPECT_NE(layer(1), old);
    EXPECT_EQ(layer(1)->original->x, 2);
    EXPECT_EQ(button->layer, layer(1));
    ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    EXPECT_EQ(g_current_bgpic->buttons, nullptr);
    EXPECT_EQ(count(), 1);
}

TEST_F(LayerStack, ARedrawOfNoWidthOnlySaysSo) {
    open_display(16, 16, kBlue);
    mark_compose();
    layer_redraw_rect(nullptr, g_compose_bitmap, 0, 0, 0, 10, 0, 0);
    layer_redraw_rect(nullptr, g_compose_bitmap, 0, 0, 10, -1, 0, 0);
    EXPECT_EQ(compose_pixel(0, 0), kMark);
    const std::string out = finish();
    const std::string line = "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n";
    const size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(line, first + line.size()), std::string::npos);
}

// The lookup of a brush sets the error argument when the brush is missing:
// a layer away from the rectangle is never looked up.
TEST_F(LayerStack, ALayerOutsideTheRectangleIsNeverLookedUp) {
    open_display(64, 16, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(40), N(0)}), 0);
    layer(1)->drawn = {999, nullptr};
    g_error_int_arg = 0;
    layer_redraw_display_rect(0, 0, 20, 16);
    EXPECT_EQ(g_error_int_arg, 0);
    layer_redraw_display_rect(30, 0, 20, 16);
    EXPECT_EQ(g_error_int_arg, 999);
}

TEST_F(LayerStack, HiddenDeferredAndNoObjectLayersAreNeverDrawn) {
    open_display(16, 16, kBlue);
    ASSERT_EQ(call("CreateBrush", {N(1), N(8), N(8), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    kvLayer* l = layer(1);
    for (int32_t which = 0; which < 3; ++which) {
        l->hidden = which == 0;
        l->deferred = which == 1;
        l->kind = which == 2 ? KV_LAYER_NOOBJECT : KV_LAYER_BRUSH;
        layer_redraw_display_rect(0, 0, 16, 16);
        EXPECT_EQ(compose_pixel(4, 4), kBlue) << which;
        EXPECT_EQ(window_pixel(4, 4), kBlue) << which;
    }
    l->kind = KV_LAYER_BRUSH;
    l->deferred = 0;
    ASSERT_EQ(call("ShowLayer", {N(1)}), 0);
    EXPECT_EQ(window_pixel(4, 4), kRed);
}

// A move redraws one rectangle from the old left to the new right: the gap
// between the two places is written too, nothing beyond.
TEST_F(LayerStack, AMoveRedrawsOneRectangleOverBothPlaces) {
    open_display(200, 40, kBlue);
    ASSERT_EQ(call("CreateBrush", {N(1), N(50), N(10), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    mark_compose();
    ASSERT_EQ(call("ShowLayer", {N(1), N(100), N(0)}), 0);
    EXPECT_EQ(compose_pixel(0, 0), kBlue);
    EXPECT_EQ(compose_pixel(75, 5), kBlue);
    EXPECT_EQ(compose_pixel(120, 5), kRed);
    EXPECT_EQ(compose_pixel(149, 9), kRed);
    EXPECT_EQ(compose_pixel(150, 0), kMark);
    EXPECT_EQ(compose_pixel(10, 10), kMark);
    EXPECT_EQ(window_pixel(10, 5), kBlue);
    EXPECT_EQ(window_pixel(110, 5), kRed);
}

// Opaque, tinted (through a mask) and half transparent layers over a
// picture compose to what the kernels give when applied in that order.
TEST_F(LayerStack, ThreeLayersComposeAsTheKernelsDo) {
    constexpr int32_t W = 48, H = 32;
    open_display(W, H, 0);
    std::vector<uint8_t> argb(size_t(W) * H * 4);
    for (int32_t i = 0; i < W * H; ++i) {
        argb[size_t(i) * 4 + 1] = uint8_t(i * 7);
        argb[size_t(i) * 4 + 2] = uint8_t(i * 3);
        argb[size_t(i) * 4 + 3] = uint8_t(255 - i);
    }
    os_bitmap_write_argb(argb.data(), 0, 0, W * 4, g_display_bitmap, 0, 0, W, H);
    make_brush(1, 16, 16, [](int x, int y) { return uint32_t(x * 16) << 16 | uint32_t(y * 16); });
    make_brush(2, 16, 16, [](int x, int y) { return uint32_t(x * 9 + y * 5) << 8 | 0x400000; });
    make_brush(3, 16, 16, [](int x, int y) { return uint32_t(255 - x * 8) | uint32_t(y * 12) << 16; });
    kvBrush* masked = brush(2);
    masked->mask = os_mask_alloc(masked->bitmap, 16, 16, 1);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            if ((x + y) % 3)
                masked->mask->planes[0][y * masked->mask->bytes_per_row + x / 8] |= 0x80 >> (x & 7);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(2), N(8), N(4)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(3), N(12), N(8)}), 0);
    ASSERT_EQ(call("SetLayerTint", {N(2), N(0x00FF40), N(100)}), 0);
    ASSERT_EQ(call("SetLayerTransparency", {N(3), N(128)}), 0);
    layer_redraw_display_rect(0, 0, W, H);

    kvBitmap* expected = os_bitmap_alloc(W, H);
    kvBitmap* tinted = os_bitmap_alloc(16, 16);
    os_blit(g_display_bitmap, 0, 0, expected, 0, 0, W, H, 0);
    os_blit(brush(1)->bitmap, 0, 0, expected, 0, 0, 16, 16, 0);
    os_blit(masked->bitmap, 0, 0, tinted, 0, 0, 16, 16, 0);
    ASSERT_EQ(gfx_tint_rect(tinted, 0, 0, 16, 16, 0x00FF40, 100), 0);
    os_blit_masked(tinted, 0, 0, expected, 8, 4, 16, 16, masked->mask);
    ASSERT_EQ(gfx_blend_rect(expected, brush(3)->bitmap, nullptr, 12, 8, 0, 0, 16, 16, 127,
                             nullptr, 16, 16),
              0);
    int32_t wrong = 0, wrong_window = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            wrong += compose_pixel(x, y) != bitmap_pixel(expected, x, y);
            wrong_window += window_pixel(x, y) != bitmap_pixel(expected, x, y);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrong_window, 0);
    os_bitmap_free(tinted);
    os_bitmap_free(expected);
}

// Each build starts from the original image: twice the size and back gives
// the brush's own pixels again, not a copy of a scaled copy.
TEST_F(LayerStack, ScalingTwiceAndBackNeverCompounds) {
    open_display(32, 32, 0);
    make_brush(1, 5, 5, [](int x, int y) { return uint32_t(x * 50) << 16 | uint32_t(y * 50); });
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("ScaleLayer", {N(1), S("200%"), S("200%"), N(1)}), 0);
    const kvLayer* l = layer(1);
    EXPECT_EQ(l->transformed->drawn_width, 10);
    EXPECT_EQ(l->transformed->drawn_height, 10);
    EXPECT_NE(l->transformed, l->original);
    EXPECT_EQ(l->options.x_factor, 2.0);
    EXPECT_EQ(l->options.y_factor, 2.0);
    ASSERT_EQ(call("ScaleLayer", {N(1), N(5), N(5), N(0)}), 0);
    EXPECT_EQ(l->transformed->drawn_width, 5);
    EXPECT_EQ(l->options.x_factor, 1.0);
    EXPECT_EQ(l->options.y_factor, 1.0);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            wrong += bitmap_pixel(l->transformed->bitmap, x, y) != bitmap_pixel(brush(1)->bitmap, x, y);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(window_pixel(4, 4), bitmap_pixel(brush(1)->bitmap, 4, 4));
    EXPECT_EQ(window_pixel(6, 6), 0u);
}

TEST_F(LayerStack, DisplayBrushWithLayersAddsOneBrushLayer) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(3), N(5)}), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(layer(1)->kind, KV_LAYER_BRUSH);
    EXPECT_EQ(layer(1)->shown->drawn_x, 3);
    EXPECT_EQ(window_pixel(3, 5), kRed);
    // Only the layer shows it: the display picture stays as it was.
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 3, 5), 0u);
}

} // namespace
