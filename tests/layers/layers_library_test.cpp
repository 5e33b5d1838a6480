// The layers library's commands: switching layers on and off with their
// refusals in order, argument counts, the refusals of selected outputs,
// inserting, swapping, naming, undoing, freeing, the debug dump byte for
// byte, and InKeyStr's echo layers.
#include "tests/layers/layers_fixture.h"

#include "graphics/async_draw.h"
#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "platform/host/host_input.h"
#include "runtime/error_codes.h"

#include <string>

namespace {

class LayersLibrary : public LayersTest {};

// Object types as InsertLayer and Undo take them.
constexpr double kBrush = 3, kTextObject = 8;

// The obstacles are piled up and then taken away one at a time. Each refusal therefore proves that
// its check comes before those for the obstacles still in place.
TEST_F(LayersLibrary, EnableLayersRefusesInOrder) {
    open_display(32, 32, 0, false);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4)}), 0);
    kvSpriteInstance sprite = {};
    kvClipRegion clip = {};
    clip.width = clip.height = 8;
    // An asynchronous drawing job comes first of all.
    const auto job = [] {
        return gfx_new_async_draw(
            0, [](void*, int32_t*) { return int32_t(0); }, nullptr, [](void*) {}, nullptr,
            nullptr);
    };
    ASSERT_EQ(call("BeginDoubleBuffer"), 0);
    ASSERT_EQ(job(), 0);
    // The double buffer is active too, so this result shows that the drawing job is checked before
    // it.
    EXPECT_EQ(call("EnableLayers"), KV_ERR_LAYER_MODE_DURING_ASYNC_DRAW);
    gfx_free_async_draws();
    EXPECT_EQ(call("EnableLayers"), KV_ERR_END_DOUBLE_BUFFER_FIRST);
    ASSERT_EQ(call("EndDoubleBuffer"), 0);
    // Both point to local variables and must be set back to null before the test ends.
    g_current_bgpic->sprites = &sprite;
    g_current_bgpic->clip = &clip;
    ASSERT_EQ(call("SelectBrush", {N(1)}), 0);
    EXPECT_EQ(call("EnableLayers"), KV_ERR_LAYERS_DURING_OFFSCREEN);
    EXPECT_EQ(call("DisableLayers"), KV_ERR_LAYERS_DURING_OFFSCREEN);
    ASSERT_EQ(call("EndSelect"), 0);
    EXPECT_EQ(call("EnableLayers"), KV_ERR_REMOVE_SPRITES_FIRST);
    g_current_bgpic->sprites = nullptr;
    EXPECT_EQ(call("EnableLayers"), KV_ERR_REMOVE_CLIP_REGION_FIRST);
    g_current_bgpic->clip = nullptr;
    EXPECT_EQ(call("EnableLayers"), 0);
    EXPECT_EQ(g_output_state.layers_enabled, 1);
    // Set directly to stand for layer scaling. With a job pending as well, DisableLayers names the
    // job first and the scaling once the job is gone.
    g_output_state.layer_scale = 1;
    ASSERT_EQ(job(), 0);
    EXPECT_EQ(call("DisableLayers"), KV_ERR_LAYER_MODE_DURING_ASYNC_DRAW);
    gfx_free_async_draws();
    EXPECT_EQ(call("DisableLayers"), KV_ERR_LAYER_SCALING_NEEDS_LAYERS);
    g_output_state.layer_scale = 0;
    EXPECT_EQ(call("DisableLayers"), 0);
    EXPECT_EQ(g_output_state.layers_enabled, 0);
}

// Calls each command with one argument fewer than it needs and one more than it takes;
// InsertLayer, for instance, gets 4 and 7. No layer exists and the arguments are all the number 1,
// so the count is checked before their types and values.
TEST_F(LayersLibrary, ArgumentCounts) {
    open_display(32, 32, 0);
    struct Case {
        const char* command;
        int32_t fewest, most; // -1: no upper limit
    };
    const Case cases[] = {
        {"Undo", 1, 4},          {"EnableLayers", 0, 0},        {"DisableLayers", 0, 0},
        {"SwapLayers", 2, 2},    {"InsertLayer", 5, 6},         {"ShowLayer", 1, 3},
        {"HideLayer", 1, 2},     {"RemoveLayer", 1, 1},         {"FreeLayers", 0, 1},
        {"SetLayerName", 2, 2},  {"DumpLayers", 0, 1},          {"NextFrame", 1, 4},
        {"GetLayerStyle", 1, 1}, {"SetLayerStyle", 2, -1},      {"RotateLayer", 2, 3},
        {"ScaleLayer", 3, 4},    {"SetLayerLight", 3, 3},       {"SetLayerTint", 3, 3},
        {"SetLayerTransparency", 2, 2}, {"AddMove", 3, 6},      {"ClearMove", 1, 1},
        {"DoMove", 1, 1},        {"Collision", 3, -1},
    };
    for (const Case& c : cases) {
        // A command that needs no arguments has no smaller count to try, and 0 - 1 would wrap to a
        // huge size.
        if (c.fewest > 0) {
            EXPECT_EQ(call(c.command, std::vector<Arg>(size_t(c.fewest - 1), N(1))),
                      KV_ERR_NOT_ENOUGH_ARGUMENTS)
                << c.command;
        }
        if (c.most >= 0) {
            EXPECT_EQ(call(c.command, std::vector<Arg>(size_t(c.most + 1), N(1))),
                      KV_ERR_TOO_MANY_ARGUMENTS)
                << c.command;
        }
    }
}

TEST_F(LayersLibrary, LayerCommandsRefuseSelectedOutputsThenLayersOff) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    struct Case {
        const char* select;
        int32_t code;
    };
    // Layers are on and layer 1 exists, so the selected output is the reason for each refusal.
    // EndSelect has to close one selection before the next round opens another.
    for (const Case& c : {Case{"SelectBrush", KV_ERR_SELECT_BRUSH_ACTIVE},
                          Case{"SelectMask", KV_ERR_SELECT_MASK_ACTIVE},
                          Case{"SelectAlphaChannel", KV_ERR_SELECT_ALPHA_ACTIVE}}) {
        ASSERT_EQ(call(c.select, {N(1)}), 0);
        EXPECT_EQ(call("RemoveLayer", {N(1)}), c.code) << c.select;
        EXPECT_EQ(call("SetLayerStyle", {N(1), T({})}), c.code) << c.select;
        EXPECT_EQ(call("DumpLayers"), c.code) << c.select;
        ASSERT_EQ(call("EndSelect"), 0);
    }
    ASSERT_EQ(call("DisableLayers"), 0);
    EXPECT_EQ(call("ShowLayer", {N(1)}), KV_ERR_LAYERS_REQUIRED);
    EXPECT_EQ(call("Undo", {N(kBrush), N(1)}), KV_ERR_LAYERS_REQUIRED);
    // Switching layers off does not free them: the layer is still counted.
    EXPECT_EQ(count(), 1);
}

TEST_F(LayersLibrary, InsertSwapUndoAndRemove) {
    open_display(64, 16, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("CreateBrush", {N(2), N(4), N(4), N(kGreen)}), 0);
    // A position past the end puts the layer on top, so 10 gives layer 1 in an empty stack and
    // layer 3 further down.
    ASSERT_EQ(call("InsertLayer", {N(10), N(kBrush), N(1), N(0), N(0)}), 0);
    EXPECT_EQ(count(), 1);
    // Inserting at 1 goes below the others and moves brush 1 up to number 2. Later the sixth
    // argument makes layer 3 hidden.
    ASSERT_EQ(call("InsertLayer", {N(1), N(kBrush), N(2), N(0), N(0)}), 0);
    ASSERT_EQ(call("InsertLayer", {N(10), N(kBrush), N(2), N(8), N(0), N(1)}), 0);
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(layer(1)->drawn.number, 2);
    EXPECT_EQ(layer(3)->hidden, 1);
    // Brush 1 lies above brush 2 at (0, 0).
    EXPECT_EQ(window_pixel(1, 1), kRed);
    EXPECT_EQ(call("SwapLayers", {N(2), N(2)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("SwapLayers", {N(1), N(4)}), KV_ERR_LAYER_RANGE);
    // Now brush 2 is the upper one at (0, 0), so the same pixel turns from red to green.
    ASSERT_EQ(call("SwapLayers", {N(2), N(1)}), 0);
    EXPECT_EQ(layer(1)->drawn.number, 1);
    EXPECT_EQ(window_pixel(1, 1), kGreen);
    // Position 0 is refused, unlike one that is too high.
    EXPECT_EQ(call("InsertLayer", {N(0), N(kBrush), N(1), N(0), N(0)}), KV_ERR_LAYER_RANGE);
    EXPECT_EQ(call("InsertLayer", {N(1), N(5), N(1), N(0), N(0)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("InsertLayer", {N(1), N(kBrush), N(9), N(0), N(0)}), KV_ERR_BRUSH_NOT_FOUND);
    // Undo takes the topmost layer of brush 2 first; one that matches none
    // does nothing.
    ASSERT_EQ(call("Undo", {N(kBrush), N(2)}), 0);
    ASSERT_EQ(count(), 2);
    EXPECT_EQ(layer(2)->drawn.number, 2);
    // Layers 2 and 3 both showed brush 2, and the hidden one was on top. The one left is visible,
    // so the upper one went.
    EXPECT_EQ(layer(2)->hidden, 0);
    EXPECT_EQ(call("Undo", {N(kTextObject), N(2)}), 0);
    EXPECT_EQ(count(), 2);
    // One locked layer is enough to stop FreeLayers as a whole, so the count stays 2.
    layer(1)->lock_count = 1;
    EXPECT_EQ(call("RemoveLayer", {N(1)}), KV_ERR_OBJECT_LOCKED);
    EXPECT_EQ(call("FreeLayers"), KV_ERR_OBJECT_LOCKED);
    EXPECT_EQ(count(), 2);
    layer(1)->lock_count = 0;
    ASSERT_EQ(call("RemoveLayer", {N(1)}), 0);
    EXPECT_EQ(window_pixel(1, 1), kGreen);
}

TEST_F(LayersLibrary, NamesAreUniqueWithoutRegardToCase) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(8), N(0)}), 0);
    ASSERT_EQ(call("SetLayerName", {N(1), S("ship")}), 0);
    ASSERT_EQ(call("SetLayerName", {N(2), S("Rock")}), 0);
    // The name differs from layer 1's in case only and is refused. Layer 2 has lost "Rock" by then
    // and is left without a name.
    EXPECT_EQ(call("SetLayerName", {N(2), S("Ship")}), KV_ERR_LAYER_NAME_TAKEN);
    EXPECT_EQ(layer(2)->name, nullptr);
    // The first argument must be a number here, while HideLayer also finds a layer by its name.
    EXPECT_EQ(call("SetLayerName", {S("ship"), S("x")}), KV_ERR_NUMBER_ARGUMENT);
    EXPECT_EQ(call("HideLayer", {S("SHIP")}), 0);
    EXPECT_EQ(layer(1)->hidden, 1);
    EXPECT_EQ(call("HideLayer", {S("nobody")}), KV_ERR_LAYER_RANGE);
    EXPECT_EQ(call("HideLayer", {T({})}), KV_ERR_STRING_OR_NUMBER_ARGUMENT);
    // An empty name takes the old one away, so the pointer becomes null.
    ASSERT_EQ(call("SetLayerName", {N(1), S("")}), 0);
    EXPECT_EQ(layer(1)->name, nullptr);
    EXPECT_EQ(call("SetLayerName", {N(3), S("x")}), KV_ERR_LAYER_RANGE);
}

TEST_F(LayersLibrary, DumpLayersPrintsEveryLayer) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(6)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(2), N(3)}), 0);
    // A part of 2 by 2 pixels is shown with its width scaled to 8, which makes the two dumps
    // differ.
    ASSERT_EQ(call("DisplayBrushPart", {N(1), N(1), N(1), N(10), N(11), N(2), N(2),
                                         T({{"width", N(8)}})}),
              0);
    // With 0 the dump gives the part's width as 2, with 1 as the scaled 8. The other values are
    // the same in both.
    for (double which : {0, 1})
        ASSERT_EQ(call("DumpLayers", {N(which)}), 0);
    // The size is worked out here because it depends on the platform.
    const std::string size = std::to_string(sizeof(kvLayer));
    const std::string expected = "LAYER SYSTEM INFO - BGPIC: 1 (PTR)\n"
                                 "sizeof(kvLayer): " +
                                 size +
                                 "\nLayers: 2\n"
                                 "(1) BRUSH #1 (PTR) - X: 2 (2) - Y: 3 (3) - Width: 4 (4) - "
                                 "Height: 6 (6)\n"
                                 "(2) BRUSHPART #1 (PTR) - X: 10 (10) - Y: 11 (11) - Width: 2 "
                                 "(2) - Height: 2 (2)\n"
                                 "LAYER SYSTEM INFO - BGPIC: 1 (PTR)\n"
                                 "sizeof(kvLayer): " +
                                 size +
                                 "\nLayers: 2\n"
                                 "(1) BRUSH #1 (PTR) - X: 2 (2) - Y: 3 (3) - Width: 4 (4) - "
                                 "Height: 6 (6)\n"
                                 "(2) BRUSHPART #1 (PTR) - X: 10 (10) - Y: 11 (11) - Width: 8 "
                                 "(8) - Height: 2 (2)\n";
    EXPECT_EQ(mask_pointers(output_from("LAYER SYSTEM INFO")), expected);
}

TEST_F(LayersLibrary, FreeLayersKeepsOrDropsThePicture) {
    open_display(16, 16, kBlue);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    // Without an argument the layers are drawn into the display picture before they go, so red
    // stays in the bitmap and in the window.
    ASSERT_EQ(call("FreeLayers"), 0);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 1, 1), kRed);
    EXPECT_EQ(window_pixel(1, 1), kRed);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(8), N(8)}), 0);
    // With 0 the layers go without being drawn. Pixel (9, 9) lay inside the brush at (8, 8) and is
    // background again.
    ASSERT_EQ(call("FreeLayers", {N(0)}), 0);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(bitmap_pixel(g_display_bitmap, 9, 9), kBlue);
    EXPECT_EQ(window_pixel(9, 9), kBlue);
}

// Every echoed character is a layer; BACKSPACE takes the topmost one back.
TEST_F(LayersLibrary, InKeyStrEchoesAreLayers) {
    open_display(100, 20, 0);
    // "a", "b", BACKSPACE, "c", RETURN.
    for (int32_t raw : {0x20, 0x35, 0x41, 0x33, int32_t(HOST_RAW_RETURN)}) {
        host_input_key(raw, true);
        host_input_key(raw, false);
    }
    ASSERT_EQ(call("InKeyStr", {N(0)}), 0);
    EXPECT_STREQ(vm_to_string(L, 1), "ac");
    // The echoes went; what was typed is printed again as one Print layer.
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(layer(1)->kind, KV_LAYER_PRINT);
    EXPECT_STREQ(reinterpret_cast<const kvTextData*>(layer(1)->original)->text, "ac");
    EXPECT_EQ(g_output_state.layers_enabled, 1);
    // The window shows the two letters, and nothing of the taken-back "b"
    // beyond them; the text never went to the display picture.
    const auto lit = [&](int32_t from, int32_t to, bool window) {
        int32_t n = 0;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = from; x < to; ++x)
                n += (window ? window_pixel(x, y) : bitmap_pixel(g_display_bitmap, x, y)) != 0;
        return n;
    };
    EXPECT_GT(lit(0, 16, true), 0);
    EXPECT_EQ(lit(16, 24, true), 0);
    EXPECT_EQ(lit(0, 24, false), 0);
    // output_from gives an empty string when the text does not occur, so this means that no error
    // was printed.
    EXPECT_EQ(output_from("ERROR"), "");
}

} // namespace

namespace {

// A text object shown with layers is a layer; the window shows it through
// the stack and the display picture stays as it was.
TEST_F(LayersLibrary, TextObjectsAreShownAsLayers) {
    open_display(64, 20, 0);
    ASSERT_EQ(call("CreateTextObject", {N(1), S("Hi")}), 0);
    ASSERT_EQ(call("DisplayTextObject", {N(1), N(2), N(2)}), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(layer(1)->kind, KV_LAYER_TEXTOBJECT);
    // The background is 0, so each other value is a pixel of the text. Some must be in the window
    // and none in the picture.
    int32_t window = 0, picture = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            window += window_pixel(x, y) != 0;
            picture += bitmap_pixel(g_display_bitmap, x, y) != 0;
        }
    EXPECT_GT(window, 0);
    EXPECT_EQ(picture, 0);
    EXPECT_EQ(output_from("ERROR"), "");
}

} // namespace

namespace {

// A layer held by an asynchronous job (its lock count) refuses to go or to
// change its object or transform, and FreeLayers keeps every layer; moving
// and effects stay allowed.
TEST_F(LayersLibrary, LockedLayersRefuseChanges) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(8), N(0)}), 0);
    // Only the upper layer is locked, and the count is set by hand in place of a job.
    layer(2)->lock_count = 1;
    struct Case {
        const char* command;
        std::vector<Arg> args;
        int32_t code;
    };
    // Undo looks for brush 1 from the top, meets the locked layer 2 and refuses instead of taking
    // layer 1. NextFrame is given the free layer 1 and so reports its kind. The last two rows must
    // succeed on the locked layer.
    const Case cases[] = {
        {"FreeLayers", {}, KV_ERR_OBJECT_LOCKED},
        {"FreeLayers", {N(0)}, KV_ERR_OBJECT_LOCKED},
        {"RemoveLayer", {N(2)}, KV_ERR_OBJECT_LOCKED},
        {"Undo", {N(kBrush), N(1)}, KV_ERR_OBJECT_LOCKED},
        {"ScaleLayer", {N(2), N(8), N(8)}, KV_ERR_OBJECT_LOCKED},
        {"SetLayerStyle", {N(2), T({{"id", N(1)}})}, KV_ERR_OBJECT_LOCKED},
        {"NextFrame", {N(1)}, KV_ERR_NOT_AN_ANIM_LAYER},
        {"SetLayerStyle", {N(2), T({{"x", N(12)}})}, 0},
        {"SetLayerTransparency", {N(2), N(100)}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.command, c.args), c.code) << c.command;
        // Checked after each row, since a refused FreeLayers must not have removed the unlocked
        // layer 1 on its way.
        EXPECT_EQ(count(), 2) << c.command;
    }
    EXPECT_EQ(layer(2)->shown->drawn_x, 12);
    EXPECT_EQ(layer(2)->transparency, 100);
    // With the lock gone, the call refused above now succeeds, so the lock was the reason.
    layer(2)->lock_count = 0;
    EXPECT_EQ(call("FreeLayers", {N(0)}), 0);
    EXPECT_EQ(count(), 0);
}

} // namespace
