// Layer styles: the values SetLayerStyle stores, the three ways it applies
// a change, one redraw per call, what a re-created layer keeps, the text
// style words, and GetLayerStyle.
#include "tests/layers/layers_fixture.h"

#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "runtime/error_codes.h"

#include <string>

namespace {

class LayerStyles : public LayersTest {
  protected:
    // A number field of the table GetLayerStyle returned.
    double style(const char* key) const {
        vm_push_string(L, key);
        vm_get_table(L, 1);
        const double value = vm_to_number(L, -1);
        vm_set_top(L, vm_get_top(L) - 1);
        return value;
    }
};

TEST_F(LayerStyles, EffectValuesAreHeldToTheirRange) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    struct Case {
        const char* key;
        Arg value;
        int32_t transparency, tint;
    };
    const Case cases[] = {
        {"transparency", N(300), 255, 0}, {"transparency", N(-4), 0, 0},
        {"transparency", S("50%"), 127, 0}, {"tint", S("50%"), 0, 127},
        {"tint", N(1000), 0, 255},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call("SetLayerStyle", {N(1), T({{c.key, c.value}})}), 0);
        EXPECT_EQ(layer(1)->transparency, c.transparency) << c.key;
        EXPECT_EQ(layer(1)->tint_level, c.tint) << c.key;
        ASSERT_EQ(call("SetLayerStyle", {N(1), T({{"transparency", N(0)}, {"tint", N(0)}})}), 0);
    }
    // A percentage above 100 is refused for levels.
    EXPECT_EQ(call("SetLayerStyle", {N(1), T({{"tint", S("150%")}})}), KV_ERR_PERCENT_FORMAT);
}

// Two pairs of one call: one redraw of the rectangle covering both layers,
// so the area between them is written too.
TEST_F(LayerStyles, PairsOfOneCallRedrawOnce) {
    open_display(100, 20, kBlue);
    ASSERT_EQ(call("CreateBrush", {N(1), N(10), N(10), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(60), N(0)}), 0);
    mark_compose();
    ASSERT_EQ(call("SetLayerStyle", {N(1), T({{"x", N(10)}}), N(2), T({{"hidden", N(1)}})}), 0);
    EXPECT_EQ(compose_pixel(15, 5), kRed);
    EXPECT_EQ(compose_pixel(40, 5), kBlue);
    EXPECT_EQ(compose_pixel(65, 5), kBlue);
    // The covering rectangle: from the smaller left, the larger left plus
    // the larger width (0 + 60 + 20), so it ends at 79.
    EXPECT_EQ(compose_pixel(79, 5), kBlue);
    EXPECT_EQ(compose_pixel(80, 5), kMark);
    EXPECT_EQ(window_pixel(65, 5), kBlue);
    EXPECT_EQ(layer(1)->original->x, 10);
}

TEST_F(LayerStyles, RefusedValuesLeaveTheLayerAsItWas) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    const kvLayer* before = layer(1);
    EXPECT_EQ(call("SetLayerStyle", {N(1), T({{"width", N(0)}, {"tint", N(9)}})}),
              KV_ERR_SIZE_NOT_POSITIVE);
    layer(1)->lock_count = 1;
    EXPECT_EQ(call("SetLayerStyle", {N(1), T({{"x", N(3)}, {"rotate", N(10)}})}),
              KV_ERR_OBJECT_LOCKED);
    EXPECT_EQ(call("NextFrame", {N(1)}), KV_ERR_OBJECT_LOCKED);
    layer(1)->lock_count = 0;
    EXPECT_EQ(layer(1), before);
    EXPECT_EQ(layer(1)->tint_level, 0);
    EXPECT_EQ(layer(1)->original->x, 0);
    EXPECT_EQ(call("NextFrame", {N(1)}), KV_ERR_NOT_AN_ANIM_LAYER);
    EXPECT_EQ(call("SetLayerStyle", {N(2), T({})}), KV_ERR_LAYER_RANGE);
    EXPECT_EQ(call("SetLayerStyle", {N(1), N(3)}), KV_ERR_TABLE_ARGUMENT);
}

// A layer made again by its drawer keeps its name, effects and place; the
// dump before and after reads the same.
TEST_F(LayerStyles, AReCreatedLayerKeepsNameEffectsAndPlace) {
    open_display(64, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("CreateBrush", {N(2), N(6), N(6), N(kGreen)}), 0);
    for (int32_t x : {0, 10, 20})
        ASSERT_EQ(call("DisplayBrush", {N(1), N(x), N(0)}), 0);
    ASSERT_EQ(call("SetLayerName", {N(2), S("Ship")}), 0);
    ASSERT_EQ(call("SetLayerStyle", {N(2), T({{"transparency", N(100)}, {"tint", N(50)},
                                               {"tintcolor", N(0x123456)}})}),
              0);
    ASSERT_EQ(call("DumpLayers"), 0);
    const kvLayer* old = layer(2);
    ASSERT_EQ(call("SetLayerStyle", {S("ship"), T({})}), 0);
    ASSERT_EQ(call("DumpLayers"), 0);
    const kvLayer* fresh = layer(2);
    EXPECT_NE(fresh, old);
    EXPECT_STREQ(fresh->name, "Ship");
    EXPECT_EQ(fresh->transparency, 100);
    EXPECT_EQ(fresh->tint_level, 50);
    EXPECT_EQ(fresh->tint_colour, 0x123456u);
    // A new object in the same place: the layer shows brush 2.
    ASSERT_EQ(call("SetLayerStyle", {S("Ship"), T({{"id", N(2)}, {"x", N(30)}})}), 0);
    EXPECT_EQ(layer(2)->drawn.number, 2);
    EXPECT_EQ(layer(2)->original->x, 30);
    EXPECT_STREQ(layer(2)->name, "Ship");
    EXPECT_EQ(count(), 3);
    const std::string dump = output_from("LAYER SYSTEM INFO");
    const size_t second = dump.find("LAYER SYSTEM INFO", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(mask_pointers(dump.substr(0, second)),
              mask_pointers(dump.substr(second, second)));
}

TEST_F(LayerStyles, PartKeysMakeABrushLayerAPart) {
    open_display(32, 32, 0);
    make_brush(1, 8, 8, [](int x, int) { return x < 4 ? kRed : kGreen; });
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("SetLayerStyle", {N(1), T({{"partx", N(4)}, {"partwidth", N(4)}})}), 0);
    EXPECT_EQ(layer(1)->kind, KV_LAYER_BRUSHPART);
    EXPECT_EQ(window_pixel(0, 0), kGreen);
    EXPECT_EQ(window_pixel(4, 0), 0u);
}

TEST_F(LayerStyles, GetLayerStyleOfAnUntransformedLayer) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(6), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(3), N(2)}), 0);
    ASSERT_EQ(call("SetLayerTint", {N(1), N(0xFF), N(20)}), 0);
    ASSERT_EQ(call("GetLayerStyle", {N(1)}), 0);
    ASSERT_EQ(results(), 1);
    EXPECT_EQ(style("id"), 1);
    EXPECT_EQ(style("partwidth"), 4);
    EXPECT_EQ(style("partheight"), 6);
    EXPECT_EQ(style("x"), 3);
    EXPECT_EQ(style("y"), 2);
    EXPECT_EQ(style("width"), 0);
    EXPECT_EQ(style("height"), 0);
    EXPECT_EQ(style("tint"), 20);
    EXPECT_EQ(style("tintcolor"), 0xFF);
    ASSERT_EQ(call("RotateLayer", {N(1), N(90)}), 0);
    ASSERT_EQ(call("GetLayerStyle", {N(1)}), 0);
    EXPECT_EQ(style("rotate"), 90);
    EXPECT_EQ(layer(1)->transformed->drawn_width, 6);
    EXPECT_EQ(call("GetLayerStyle", {N(2)}), KV_ERR_LAYER_RANGE);
}

// {fontstyle = #BOLD} adds to italics, #NORMAL resets, fontstyleclear
// takes one bit away.
TEST_F(LayerStyles, TextStyleWords) {
    open_display(200, 40, 0);
    ASSERT_EQ(call("SetFontStyle", {N(KV_TEXT_ITALIC)}), 0);
    ASSERT_EQ(call("TextOut", {N(0), N(0), S("Hi")}), 0);
    ASSERT_EQ(count(), 1);
    ASSERT_EQ(layer(1)->kind, KV_LAYER_TEXTOUT);
    const auto flags = [&] {
        return reinterpret_cast<const kvTextData*>(layer(1)->original)->style.flags;
    };
    // SetFontStyle adds to the plain style, which the word keeps.
    const uint32_t base = flags();
    ASSERT_EQ(base & KV_TEXT_ITALIC, KV_TEXT_ITALIC);
    struct Case {
        const char* key;
        uint32_t value, expected;
    };
    const Case cases[] = {
        {"fontstyle", KV_TEXT_BOLD, base | KV_TEXT_BOLD},
        {"fontstyleclear", KV_TEXT_ITALIC, (base | KV_TEXT_BOLD) & ~uint32_t(KV_TEXT_ITALIC)},
        {"fontstyle", KV_TEXT_NORMAL, KV_TEXT_NORMAL},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call("SetLayerStyle", {N(1), T({{c.key, N(c.value)}})}), 0);
        ASSERT_EQ(count(), 1);
        EXPECT_EQ(flags(), c.expected) << c.key;
    }
    ASSERT_EQ(call("SetLayerStyle", {N(1), T({{"text", S("Hello")}, {"color", N(kRed)}})}), 0);
    const auto* td = reinterpret_cast<const kvTextData*>(layer(1)->original);
    EXPECT_STREQ(td->text, "Hello");
    EXPECT_GT(layer(1)->shown->drawn_width, 8 * 2);
    ASSERT_EQ(call("GetLayerStyle", {N(1)}), 0);
    vm_push_string(L, "text");
    vm_get_table(L, 1);
    EXPECT_STREQ(vm_to_string(L, -1), "Hello");
}

} // namespace
