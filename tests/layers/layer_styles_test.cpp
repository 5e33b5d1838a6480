// Layer styles: the values SetLayerStyle stores, the three ways it applies
// a change, one redraw per call, what a re-created layer keeps, the text
// style words, and GetLayerStyle.
#include "tests/layers/layers_fixture.h"

#include "graphics/draw/draw.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "runtime/error_codes.h"

#include <string>
#include <vector>

namespace {

// Reads the table that GetLayerStyle returned. style() expects that table at stack index 1, so a
// test reads its fields after a GetLayerStyle call and before the next call.
class LayerStyles : public LayersTest {
  protected:
    // A number field of the table GetLayerStyle returned.
    double style(const char* key) const {
        // The lookup replaces the key with its value, and the last step takes that value off
        // again. The table stays at index 1 and the stack keeps its height, so many fields can be
        // read in a row.
        vm_push_string(L, key);
        vm_get_table(L, 1);
        const double value = vm_to_number(L, -1);
        vm_set_top(L, vm_get_top(L) - 1);
        return value;
    }
};

// Both levels run from 0 to 255: a plain number outside is cut to the nearer end, and a percentage
// is taken of 255. Here 50% gives 127, as 127.5 loses its fraction.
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
        // Both levels go back to 0, since each row also expects the level it does not set to be 0.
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
    // The mark goes on after the setup has drawn, so a pixel that still holds kMark later was left
    // alone by the one SetLayerStyle call.
    mark_compose();
    // Layer 1 moves from x 0-9 to x 10-19, and layer 2 at x 60-69 disappears. The width of 20 used
    // below is layer 1's old and new place taken together.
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

// A refused call must change nothing, even when other keys of its table are good. This is checked
// by the layer's address, which a re-creation would change, and by the fields the good keys would
// have set.
TEST_F(LayerStyles, RefusedValuesLeaveTheLayerAsItWas) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    const kvLayer* before = layer(1);
    // A tint of 9 is valid by itself, but the width of 0 refuses the whole table; the tint is
    // still 0 at the end.
    EXPECT_EQ(call("SetLayerStyle", {N(1), T({{"width", N(0)}, {"tint", N(9)}})}),
              KV_ERR_SIZE_NOT_POSITIVE);
    // The count is set by hand to act as a holder of the layer. A lock lets a change of x through
    // on its own but not a rotation, so the call is refused and x stays 0 as well.
    layer(1)->lock_count = 1;
    EXPECT_EQ(call("SetLayerStyle", {N(1), T({{"x", N(3)}, {"rotate", N(10)}})}),
              KV_ERR_OBJECT_LOCKED);
    // The lock is looked at before the kind: the same call reports the wrong kind once the count
    // is 0 again.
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
    // Three layers lie side by side and the middle one is worked on, so a new layer put at the top
    // or the bottom of the stack would show up in the dump.
    for (int32_t x : {0, 10, 20})
        ASSERT_EQ(call("DisplayBrush", {N(1), N(x), N(0)}), 0);
    ASSERT_EQ(call("SetLayerName", {N(2), S("Ship")}), 0);
    ASSERT_EQ(call("SetLayerStyle", {N(2), T({{"transparency", N(100)}, {"tint", N(50)},
                                               {"tintcolor", N(0x123456)}})}),
              0);
    ASSERT_EQ(call("DumpLayers"), 0);
    const kvLayer* old = layer(2);
    // An empty table still makes the layer again, and the name is found without regard to case.
    // From here on the old pointer serves for comparing addresses only, as its layer has been
    // replaced.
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
    // The brush and x come from the table, while the name is carried over and the number of layers
    // stays 3.
    EXPECT_EQ(layer(2)->drawn.number, 2);
    EXPECT_EQ(layer(2)->original->x, 30);
    EXPECT_STREQ(layer(2)->name, "Ship");
    EXPECT_EQ(count(), 3);
    const std::string dump = output_from("LAYER SYSTEM INFO");
    // The search starts at 1 to pass over the heading at position 0, so second is also the length
    // of the first dump. The other piece is cut to that length, and pointers are masked because
    // the layer has a new address.
    const size_t second = dump.find("LAYER SYSTEM INFO", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(mask_pointers(dump.substr(0, second)),
              mask_pointers(dump.substr(second, second)));
}

TEST_F(LayerStyles, PartKeysMakeABrushLayerAPart) {
    open_display(32, 32, 0);
    // Columns 0 to 3 are red and 4 to 7 green. The part starts at column 4 and is 4 wide, so the
    // layer shows green from its left edge at x 0, and x 4 is background again.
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
    // This command takes the colour before the level; they come back as tintcolor 0xFF and tint
    // 20.
    ASSERT_EQ(call("SetLayerTint", {N(1), N(0xFF), N(20)}), 0);
    ASSERT_EQ(call("GetLayerStyle", {N(1)}), 0);
    ASSERT_EQ(results(), 1);
    EXPECT_EQ(style("id"), 1);
    EXPECT_EQ(style("partwidth"), 4);
    EXPECT_EQ(style("partheight"), 6);
    EXPECT_EQ(style("x"), 3);
    EXPECT_EQ(style("y"), 2);
    // Without a transform, width and height read as 0; the size of 4 by 6 is found in partwidth
    // and partheight.
    EXPECT_EQ(style("width"), 0);
    EXPECT_EQ(style("height"), 0);
    EXPECT_EQ(style("tint"), 20);
    EXPECT_EQ(style("tintcolor"), 0xFF);
    ASSERT_EQ(call("RotateLayer", {N(1), N(90)}), 0);
    ASSERT_EQ(call("GetLayerStyle", {N(1)}), 0);
    EXPECT_EQ(style("rotate"), 90);
    // A quarter turn exchanges the sides, so the 4 by 6 brush becomes 6 wide in the transformed
    // image.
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
    // Fetches the layer and its text data anew on each call, because SetLayerStyle can replace the
    // layer and a pointer kept from before would then be stale. The cast relies on the kind
    // checked just above.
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
    // The rows build on each other and must stay in this order: the second expects the bold of the
    // first to be kept while italic goes, and the third replaces whatever is left.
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
    // Five letters need more room than the two of "Hi" at 8 pixels each, so the image was drawn
    // again from the new text.
    EXPECT_GT(layer(1)->shown->drawn_width, 8 * 2);
    ASSERT_EQ(call("GetLayerStyle", {N(1)}), 0);
    // style() gives numbers, so the text field is read by hand.
    vm_push_string(L, "text");
    vm_get_table(L, 1);
    EXPECT_STREQ(vm_to_string(L, -1), "Hello");
}

} // namespace

namespace {

// Gives access to the shape record inside a layer's image. The casts hold for shape layers only,
// so the tests use them on layers made by the shape commands.
class ShapeLayerStyles : public LayerStyles {
  protected:
    // Takes an image rather than a layer number, so that the original and the transformed image
    // can both be read.
    static const kvShapeRecord& shape_of(const kvLayerImage* image) {
        return reinterpret_cast<const kvShapeLayerImage*>(image)->shape;
    }
    const kvShapeRecord& shape(int32_t n) const { return shape_of(layer(n)->original); }
};

// A transform draws the shape again from its kept parameters: a circle at
// an odd box with half its sides as radii, a polygon at the extent of its
// scaled vertices, a line with its thickness scaled but at most 64, and
// the style's sizes scaled with the width.
TEST_F(ShapeLayerStyles, ScaledShapesAreDrawnAgainAtTheirNewSize) {
    open_display(100, 100, 0);
    ASSERT_EQ(call("SetFillStyle", {N(KV_FILL_COLOR)}), 0);
    ASSERT_EQ(call("Circle", {N(0), N(0), N(10), N(kWhite)}), 0);
    ASSERT_EQ(call("Line", {N(0), N(50), N(9), N(50), N(kWhite), N(2)}), 0);
    ASSERT_EQ(call("Polygon", {N(0), N(80), A({N(0), N(0), N(30), N(0), N(15), N(0)}), N(3)}), 0);
    // Set after the first three shapes, so the edge of size 4 belongs to the box.
    ASSERT_EQ(call("SetFormStyle", {N(KV_FORM_EDGE), N(kBlue), N(4)}), 0);
    ASSERT_EQ(call("Box", {N(60), N(0), N(10), N(10), N(kRed)}), 0);
    ASSERT_EQ(count(), 4);

    // Half of 40 is a radius of 20, and a circle spans twice its radius plus the centre column, so
    // the box is 41 wide and x 40 is its last lit column.
    ASSERT_EQ(call("ScaleLayer", {N(1), N(40), N(40)}), 0);
    const kvLayerImage* circle = layer(1)->transformed;
    EXPECT_EQ(circle->width, 41);
    EXPECT_EQ(shape_of(circle).rx, 20);
    EXPECT_EQ(shape_of(circle).ry, 20);
    EXPECT_EQ(circle->drawn_width, 41);
    EXPECT_EQ(window_pixel(40, 20), kWhite);
    EXPECT_EQ(window_pixel(41, 20), 0u);
    // The original stays as it was drawn, and a new look keeps the size.
    EXPECT_EQ(shape(1).rx, 10);
    ASSERT_EQ(call("SetLayerStyle", {N(1), T({{"color", N(kGreen)}})}), 0);
    EXPECT_EQ(layer(1)->transformed->width, 41);
    EXPECT_EQ(window_pixel(40, 20), kGreen);

    // The line's 10 columns become 1000, which would take a thickness of 2 far beyond 64, so the
    // limit applies.
    ASSERT_EQ(call("ScaleLayer", {N(2), N(1000), N(1)}), 0);
    EXPECT_EQ(shape_of(layer(2)->transformed).thickness, 64);

    // Vertices from x 0 to 30 make 31 columns. Asking for 62 doubles them to 0 to 60, an extent of
    // 61. All y values are 0, so scaling leaves the height at 1.
    ASSERT_EQ(call("ScaleLayer", {N(3), N(62), N(5)}), 0);
    EXPECT_EQ(layer(3)->transformed->width, 61);
    EXPECT_EQ(layer(3)->transformed->height, 1);

    // The width doubles from 10 to 20 and takes the edge from 4 to 8, although the height stays
    // 10. The edge lies on both sides, so the drawn size is 36 by 26.
    ASSERT_EQ(call("ScaleLayer", {N(4), S("200%"), N(10)}), 0);
    EXPECT_EQ(shape_of(layer(4)->transformed).style.edge_size, 8);
    EXPECT_EQ(layer(4)->transformed->drawn_width, 20 + 2 * 8);
    EXPECT_EQ(layer(4)->transformed->drawn_height, 10 + 2 * 8);
}

// Each kind's own keys and the draw style's keys re-create the layer in
// its place, drawn with the new values.
TEST_F(ShapeLayerStyles, ShapeKeysReCreateTheShape) {
    open_display(100, 60, 0);
    ASSERT_EQ(call("SetFillStyle", {N(KV_FILL_COLOR)}), 0);
    ASSERT_EQ(call("Box", {N(0), N(0), N(10), N(10), N(kRed)}), 0);
    ASSERT_EQ(call("Circle", {N(30), N(0), N(5), N(kRed)}), 0);
    ASSERT_EQ(call("Polygon",
                   {N(0), N(30), A({N(0), N(0), N(9), N(0), N(9), N(9)}), N(3), N(kRed)}),
              0);
    ASSERT_EQ(call("Arc", {N(60), N(0), N(10), N(10), N(0), N(90), N(kRed)}), 0);
    ASSERT_EQ(call("Line", {N(50), N(40), N(90), N(40), N(kRed)}), 0);
    ASSERT_EQ(call("SetLayerName", {N(2), S("ball")}), 0);

    // One call changes five layers, each with the keys of its own kind. Layer 2 is addressed by
    // its name, which has to survive the re-creation.
    ASSERT_EQ(call("SetLayerStyle",
                   {N(1), T({{"sizex", N(20)}, {"sizey", N(5)}, {"color", N(kGreen)}}),
                    S("ball"), T({{"radius", N(8)}}),
                    N(3), T({{"vertices", A({N(10), N(10), N(30), N(10), N(30), N(20)})}}),
                    N(4), T({{"startangle", N(180)}, {"endangle", N(270)}, {"radiusb", N(5)}}),
                    N(5), T({{"thickness", N(5)}})}),
              0);
    ASSERT_EQ(count(), 5);
    // The new box is 20 by 5, so (19, 4) is its last pixel. Row 7 belonged to the old 10 by 10 box
    // and must be background again.
    EXPECT_EQ(window_pixel(19, 4), kGreen);
    EXPECT_EQ(window_pixel(5, 7), 0u);
    EXPECT_EQ(shape(2).rx, 8);
    EXPECT_EQ(layer(2)->shown->drawn_width, 17);
    EXPECT_EQ(window_pixel(30 + 16, 8), kRed);
    EXPECT_STREQ(layer(2)->name, "ball");
    // The table's smallest x and y move the polygon as Polygon's do.
    EXPECT_EQ(shape(3).vertex_count, 4);
    // The smallest vertex is (10, 10), so the place given to Polygon, (0, 30), becomes (10, 40).
    // From x 10 to 30 the width is 21.
    EXPECT_EQ(layer(3)->original->x, 10);
    EXPECT_EQ(layer(3)->original->y, 40);
    EXPECT_EQ(layer(3)->original->width, 21);
    EXPECT_EQ(window_pixel(29, 41), kRed);
    // This pixel was inside the old triangle, so the redraw has to cover the old place as well.
    EXPECT_EQ(window_pixel(5, 31), 0u);
    // Clockwise from the left: the arc now fills the upper left of its
    // centre (70, 5).
    EXPECT_EQ(shape(4).ry, 5);
    EXPECT_EQ(window_pixel(65, 2), kRed);
    EXPECT_EQ(window_pixel(75, 8), 0u);
    EXPECT_EQ(shape(5).thickness, 5);
    EXPECT_EQ(window_pixel(70, 42), kRed);

    // The style words and sizes are held by the draw style's rules.
    ASSERT_EQ(call("SetLayerStyle", {N(1), T({{"formstyle", N(KV_FORM_EDGE)},
                                              {"edgesize", N(100)},
                                              {"edgecolor", N(kBlue)},
                                              {"shadowdir", N(9)},
                                              {"fillstyle", N(7)},
                                              {"outlinethickness", N(0)}})}),
              0);
    // This reference is good until the next SetLayerStyle, which replaces the layer; the check
    // after that call therefore fetches the shape again.
    const kvDrawStyle& style = shape(1).style;
    // These values are adjusted instead of refused: the edge flag is added to the plain form, 100
    // is cut to 64, an outline of 0 becomes 1, and direction 9 and fill style 7 are stored as 3
    // and KV_FILL_NONE.
    EXPECT_EQ(style.form_flags, KV_FORM_NORMAL | KV_FORM_EDGE);
    EXPECT_EQ(style.edge_size, 64);
    EXPECT_EQ(style.edge_colour, kBlue);
    EXPECT_EQ(style.shadow_direction, 3);
    EXPECT_EQ(style.fill_style, KV_FILL_NONE);
    EXPECT_EQ(style.outline_thickness, 1);
    ASSERT_EQ(call("SetLayerStyle", {N(1), T({{"formstyleclear", N(KV_FORM_EDGE)}})}), 0);
    EXPECT_EQ(shape(1).style.form_flags, KV_FORM_NORMAL);

    // A texture fill repeats its brush from the box's corner.
    make_brush(9, 2, 1, [](int x, int) { return x ? kBlue : kWhite; });
    ASSERT_EQ(call("SetLayerStyle",
                   {N(1), T({{"fillstyle", N(KV_FILL_TEXTURE)}, {"texturebrush", N(9)}})}),
              0);
    EXPECT_EQ(shape(1).style.texture.number, 9);
    EXPECT_EQ(window_pixel(4, 2), kWhite);
    EXPECT_EQ(window_pixel(5, 2), kBlue);
}

// A bad value fails before the layer changes.
TEST_F(ShapeLayerStyles, BadShapeValuesLeaveTheLayer) {
    open_display(40, 40, 0);
    ASSERT_EQ(call("Circle", {N(0), N(0), N(5)}), 0);
    ASSERT_EQ(call("Polygon", {N(0), N(0), A({N(0), N(0), N(9), N(0), N(9), N(9)}), N(3)}), 0);
    const kvLayer* circle = layer(1);
    const kvLayer* polygon = layer(2);
    // 2000 numbers make 1000 vertices, more than a vertex table may hold.
    std::vector<Arg> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(N(i));
    struct Case {
        int32_t layer;
        Arg table;
        int32_t code;
    };
    // Beyond the zero radius and the brush that does not exist, the rows give vertices that are
    // not numbers, not a table, a single point, and too many.
    const Case cases[] = {
        {1, T({{"radius", N(0)}}), KV_ERR_WRONG_USAGE},
        {1, T({{"fillstyle", N(KV_FILL_TEXTURE)}, {"texturebrush", N(99)}}),
         KV_ERR_BRUSH_NOT_FOUND},
        {2, T({{"vertices", A({N(0), S("x")})}}), KV_ERR_NUMBER_FIELD},
        {2, T({{"vertices", N(3)}}), KV_ERR_TABLE_ARGUMENT},
        {2, T({{"vertices", A({N(1), N(1)})}}), KV_ERR_WRONG_USAGE},
        {2, T({{"vertices", A(many)}}), KV_ERR_INTERNAL_LIMIT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("SetLayerStyle", {N(c.layer), c.table}), c.code) << c.layer;
    // Unchanged addresses show that no refused call made a layer anew. The count of 4 is the three
    // given vertices plus the closing one.
    EXPECT_EQ(layer(1), circle);
    EXPECT_EQ(layer(2), polygon);
    EXPECT_EQ(shape(1).rx, 5);
    EXPECT_EQ(shape(2).vertex_count, 4);
}

// GetLayerStyle gives every shape key of the kind, read from the layer's
// own record; its vertices go back in unchanged.
TEST_F(ShapeLayerStyles, GetLayerStyleGivesTheShapeKeys) {
    open_display(60, 60, 0);
    ASSERT_EQ(call("SetFormStyle", {N(KV_FORM_SHADOW), N(kBlue), N(3), N(5)}), 0);
    ASSERT_EQ(call("Box", {N(1), N(2), N(10), N(12), N(kRed), N(30)}), 0);
    ASSERT_EQ(call("Polygon", {N(5), N(5), A({N(0), N(0), N(8), N(0), N(8), N(4)}), N(3),
                               N(kGreen)}),
              0);
    ASSERT_EQ(call("Arc", {N(0), N(30), N(6), N(4), N(10), N(200), N(kRed)}), 0);
    ASSERT_EQ(call("GetLayerStyle", {N(1)}), 0);
    EXPECT_EQ(style("color"), kRed);
    EXPECT_EQ(style("formstyle"), KV_FORM_NORMAL | KV_FORM_SHADOW);
    EXPECT_EQ(style("shadowcolor"), kBlue);
    EXPECT_EQ(style("shadowsize"), 3);
    EXPECT_EQ(style("shadowdir"), 5);
    // No fill style was set in this test, so the shapes are unfilled and name no texture brush.
    EXPECT_EQ(style("fillstyle"), KV_FILL_NONE);
    EXPECT_EQ(style("sizex"), 10);
    EXPECT_EQ(style("sizey"), 12);
    EXPECT_EQ(style("roundlevel"), 30);
    EXPECT_EQ(style("x"), 1);
    EXPECT_EQ(style("texturebrush"), 0);
    ASSERT_EQ(call("GetLayerStyle", {N(3)}), 0);
    EXPECT_EQ(style("radiusa"), 6);
    EXPECT_EQ(style("radiusb"), 4);
    EXPECT_EQ(style("startangle"), 10);
    EXPECT_EQ(style("endangle"), 200);

    ASSERT_EQ(call("GetLayerStyle", {N(2)}), 0);
    EXPECT_EQ(style("numvertices"), 4);
    // The vertices table is left on the stack, because it is handed back to SetLayerStyle's own
    // function below.
    vm_push_string(L, "vertices");
    vm_get_table(L, 1);
    const int vertices = vm_get_top(L);
    std::vector<double> read;
    // The indices start at 0, and eight numbers are four pairs of x and y. Resetting the top after
    // each read keeps the table in place for the next one.
    for (int i = 0; i < 8; ++i) {
        vm_raw_get_index(L, vertices, i);
        read.push_back(vm_to_number(L, -1));
        vm_set_top(L, vertices);
    }
    EXPECT_EQ(read, (std::vector<double>{0, 0, 8, 0, 8, 4, 0, 0}));
    // Builds the arguments by hand above the vertices table: the layer number 2 and then a table
    // whose vertices field is the very table GetLayerStyle returned.
    vm_push_number(L, 2);
    vm_new_table(L);
    vm_push_string(L, "vertices");
    vm_push_copy(L, vertices);
    vm_set_table(L, -3);
    ASSERT_EQ(layer_set_style(L, vertices + 1, 2, 0, 1), 0);
    // The list already ends at its first vertex, so no further one is added. Its smallest x is 0,
    // so the layer stays at x 5, and x 0 to 8 gives the width of 9.
    EXPECT_EQ(shape(2).vertex_count, 4);
    EXPECT_EQ(layer(2)->original->x, 5);
    EXPECT_EQ(layer(2)->original->width, 9);
}

} // namespace
