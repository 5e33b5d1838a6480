// Collision of boxes, brushes and layers, pixel-exact through masks and
// alpha planes; move lists: adding, playing again, the limit, the merged
// redraw and the refusals before anything changes.
#include "tests/layers/layers_fixture.h"

#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "layers/move_lists.h"
#include "runtime/error_codes.h"

namespace {

class Collision : public LayersTest {};
class MoveLists : public LayersTest {};

constexpr double kBrush = 3, kBox = 14, kLayer = 22, kHideBrush = 23, kHideLayer = 25;

TEST_F(Collision, Boxes) {
    open_display(32, 32, 0, false);
    struct Case {
        double x1, y1, w1, h1, x2, y2, w2, h2;
        double touch;
    };
    const Case cases[] = {
        {0, 0, 10, 10, 9, 9, 5, 5, 1},   // the corner pixel is shared
        {0, 0, 10, 10, 10, 0, 5, 5, 0},  // abutting on the right
        {0, 0, 10, 10, 0, 10, 5, 5, 0},  // abutting below
        {5, 5, 2, 2, 0, 0, 20, 20, 1},   // inside
        {0, 0, 10, 10, -5, -5, 5, 5, 0}, // abutting at the top left
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call("Collision", {N(kBox), N(c.x1), N(c.y1), N(c.w1), N(c.h1), N(c.x2),
                                     N(c.y2), N(c.w2), N(c.h2)}),
                  0);
        EXPECT_EQ(num(1), c.touch) << c.x2 << "," << c.y2;
    }
    EXPECT_EQ(call("Collision", {N(99), N(0), N(0)}), KV_ERR_WRONG_USAGE);
}

// Mask bits are read most significant first; an alpha byte of 1 is solid.
TEST_F(Collision, MasksAndAlphaPlanes) {
    open_display(32, 32, 0, false);
    ASSERT_EQ(call("CreateBrush", {N(1), N(16), N(16)}), 0);
    kvBrush* b = brush(1);
    kvMask* empty = os_mask_alloc(b->bitmap, 16, 16, 1);
    kvMask* one = os_mask_alloc(b->bitmap, 16, 16, 1);
    one->planes[0][3 * one->bytes_per_row + 1] = 0x40; // pixel (9, 3)
    kvAlphaPlane* faint = os_alpha_alloc(16, 16, 1);
    faint->planes[0][3 * faint->bytes_per_row + 9] = 1;
    struct Case {
        const kvMask* mask1;
        const kvAlphaPlane* alpha1;
        int32_t x2, y2;
        const kvMask* mask2;
        const kvAlphaPlane* alpha2;
        int32_t touch;
    };
    const Case cases[] = {
        {nullptr, nullptr, 15, 15, nullptr, nullptr, 1}, // solid rectangles meet
        {empty, nullptr, 0, 0, nullptr, nullptr, 0},     // an empty mask never collides
        {one, nullptr, 9, 3, nullptr, nullptr, 1},       // the one set bit against a solid pixel
        {one, nullptr, 10, 3, nullptr, nullptr, 0},      // the solid pixel right of it
        {nullptr, faint, 9, 3, nullptr, nullptr, 1},     // alpha 1 counts as solid
        {one, nullptr, 0, 0, nullptr, faint, 1},         // mask against alpha, same pixel
        {one, nullptr, 1, 0, nullptr, faint, 0},         // ... one pixel apart
        {one, nullptr, 0, 0, one, nullptr, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layer_masks_collide(0, 0, 16, 16, c.mask1, c.alpha1, 0, 0, c.x2, c.y2, 16, 16,
                                      c.mask2, c.alpha2, 0, 0),
                  c.touch)
            << c.x2 << "," << c.y2;
    // Through the command: brush 1 with its empty mask never touches brush 2.
    ASSERT_EQ(call("CreateBrush", {N(2), N(4), N(4)}), 0);
    b->mask = empty;
    ASSERT_EQ(call("Collision", {N(kBrush), N(1), N(0), N(0), N(2), N(2), N(2)}), 0);
    EXPECT_EQ(num(1), 0);
    b->mask = nullptr;
    ASSERT_EQ(call("Collision", {N(kBrush), N(1), N(0), N(0), N(2), N(2), N(2)}), 0);
    EXPECT_EQ(num(1), 1);
    EXPECT_EQ(call("Collision", {N(kBrush), N(1), N(0), N(0), N(7), N(2), N(2)}),
              KV_ERR_BRUSH_NOT_FOUND);
    os_mask_free(empty);
    os_mask_free(one);
    os_alpha_free(faint);
}

TEST_F(Collision, Layers) {
    open_display(64, 32, 0, false);
    EXPECT_EQ(call("Collision", {N(kLayer), N(1), N(1)}), KV_ERR_LAYERS_REQUIRED);
    ASSERT_EQ(call("EnableLayers"), 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(8), N(8)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("DisplayBrushPart", {N(1), N(4), N(0), N(7), N(0), N(4), N(4)}), 0);
    // The part's pixels are those at its place in the brush: its first
    // column is the brush's column 4, which the mask leaves clear.
    kvBrush* b = brush(1);
    b->mask = os_mask_alloc(b->bitmap, 8, 8, 1);
    for (int32_t y = 0; y < 8; ++y)
        b->mask->planes[0][y * b->mask->bytes_per_row] = 0xF7; // all but column 4
    ASSERT_EQ(call("Collision", {N(kLayer), N(1), N(2)}), 0);
    EXPECT_EQ(num(1), 0);
    ASSERT_EQ(call("Collision", {N(kLayer), N(1), N(1)}), 0);
    EXPECT_EQ(num(1), 1);
    EXPECT_EQ(call("Collision", {N(kLayer), N(1), N(3)}), KV_ERR_LAYER_RANGE);
}

// Displayed sprites compare the frames they show, masks included.
TEST_F(Collision, Sprites) {
    constexpr double kSprite = 32;
    open_display(64, 32, 0, false);
    ASSERT_EQ(call("CreateBrush", {N(1), N(8), N(8), N(kRed)}), 0);
    ASSERT_EQ(call("CreateSprite", {N(1), N(kBrush), N(1)}), 0);
    ASSERT_EQ(call("CreateSprite", {N(2), N(kBrush), N(1)}), 0);
    kvBrush* b = brush(1);
    b->mask = os_mask_alloc(b->bitmap, 8, 8, 1); // only pixel (7, 7) is solid
    b->mask->planes[0][7 * b->mask->bytes_per_row] = 0x01;
    ASSERT_EQ(call("CreateSprite", {N(3), N(kBrush), N(1)}), 0);
    ASSERT_EQ(call("DisplaySprite", {N(1), N(0), N(0)}), 0);
    EXPECT_EQ(call("Collision", {N(kSprite), N(1), N(2)}), KV_ERR_SPRITE_NOT_ON_SCREEN);
    struct Case {
        int32_t other, x, y;
        double touch;
    };
    const Case cases[] = {
        {2, 7, 7, 1}, // the corner pixel is shared
        {2, 8, 0, 0}, // abutting
        {3, 7, 7, 0}, // its one solid pixel lies outside the first sprite
        {3, 0, 0, 1}, // ... and inside it
    };
    for (const Case& c : cases) {
        ASSERT_EQ(call("DisplaySprite", {N(c.other), N(c.x), N(c.y)}), 0);
        ASSERT_EQ(call("Collision", {N(kSprite), N(1), N(c.other)}), 0);
        EXPECT_EQ(num(1), c.touch) << c.other << " at " << c.x << "," << c.y;
        ASSERT_EQ(call("RemoveSprite", {N(c.other)}), 0);
    }
}

TEST_F(MoveLists, ABrushIsAddedThenMoved) {
    open_display(64, 64, kBlue);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("AddMove", {Nil(), N(kBrush), N(1), N(10), N(20)}), 0);
    ASSERT_EQ(results(), 1);
    void* const queue = handle(1);
    set_pointer_global("queue", queue);
    ASSERT_EQ(call("DoMove", {G("queue")}), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(layer(1)->shown->drawn_x, 10);
    EXPECT_EQ(layer(1)->shown->drawn_y, 20);
    EXPECT_EQ(window_pixel(11, 21), kRed);
    const kvLayer* first = layer(1);
    // The same list again finds the layer and moves it.
    move_find_list({0, queue})->ops[0].x = 30;
    ASSERT_EQ(call("DoMove", {G("queue")}), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(layer(1), first);
    EXPECT_EQ(layer(1)->shown->drawn_x, 30);
    EXPECT_EQ(window_pixel(11, 21), kBlue);
    EXPECT_EQ(window_pixel(31, 21), kRed);
    ASSERT_EQ(call("ClearMove", {G("queue")}), 0);
    EXPECT_EQ(call("DoMove", {G("queue")}), KV_ERR_OBJECT_NOT_FOUND);
    EXPECT_EQ(call("ClearMove", {N(5)}), KV_ERR_MOVE_QUEUE_NOT_FOUND);
}

// Places far apart off the BGPic (script coordinates near the 32-bit
// limits) grow redraw rectangles without wrapping around.
TEST_F(MoveLists, FarPlacesDoNotWrap) {
    constexpr double kFar = 2000000000;
    open_display(32, 32, kBlue);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(-kFar), N(0)}), 0);
    ASSERT_EQ(call("SetLayerStyle", {N(1), T({{"x", N(kFar)}})}), 0);
    EXPECT_EQ(layer(1)->shown->drawn_x, int32_t(kFar));
    ASSERT_EQ(call("AddMove", {N(1), N(kBrush), N(1), N(2), N(2)}), 0);
    ASSERT_EQ(call("DoMove", {N(1)}), 0);
    EXPECT_EQ(window_pixel(3, 3), kRed);
    ASSERT_EQ(call("AddMove", {N(2), N(kBrush), N(1), N(-kFar), N(2)}), 0);
    ASSERT_EQ(call("DoMove", {N(2)}), 0);
    EXPECT_EQ(window_pixel(3, 3), kBlue);
}

TEST_F(MoveLists, AListHoldsFiveHundredTwelve) {
    open_display(16, 16, 0);
    for (int32_t i = 0; i < KV_MOVE_LIST_SIZE; ++i)
        ASSERT_EQ(call("AddMove", {N(1), N(kBrush), N(1), N(i), N(0)}), 0);
    EXPECT_EQ(call("AddMove", {N(1), N(kBrush), N(1), N(0), N(0)}), KV_ERR_INTERNAL_LIMIT);
    EXPECT_EQ(move_find_list({1, nullptr})->count, KV_MOVE_LIST_SIZE);
}

// Rectangles that overlap are merged into one; apart they stay two.
TEST_F(MoveLists, OverlappingRectanglesAreRedrawnOnce) {
    open_display(100, 20, kBlue);
    ASSERT_EQ(call("CreateBrush", {N(1), N(10), N(10), N(kRed)}), 0);
    ASSERT_EQ(call("CreateBrush", {N(2), N(10), N(10), N(kGreen)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(2), N(5), N(0)}), 0);
    const auto rects = [](const kvMoveList* list) {
        int32_t n = 0;
        for (int32_t i = 0; i < list->count; ++i)
            n += list->ops[i].has_rect;
        return n;
    };
    ASSERT_EQ(call("AddMove", {N(1), N(kBrush), N(1), N(2), N(0)}), 0);
    ASSERT_EQ(call("AddMove", {N(1), N(kBrush), N(2), N(8), N(0)}), 0);
    ASSERT_EQ(call("DoMove", {N(1)}), 0);
    EXPECT_EQ(rects(move_find_list({1, nullptr})), 1);
    // A move's rectangle spans its old and new place: brush 2 goes far
    // first, then each brush moves a little, apart from the other.
    ASSERT_EQ(call("AddMove", {N(3), N(kBrush), N(2), N(80), N(0)}), 0);
    ASSERT_EQ(call("DoMove", {N(3)}), 0);
    ASSERT_EQ(call("AddMove", {N(2), N(kBrush), N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("AddMove", {N(2), N(kBrush), N(2), N(85), N(0)}), 0);
    mark_compose();
    ASSERT_EQ(call("DoMove", {N(2)}), 0);
    EXPECT_EQ(rects(move_find_list({2, nullptr})), 2);
    EXPECT_EQ(compose_pixel(1, 1), kRed);
    EXPECT_EQ(compose_pixel(90, 1), kGreen);
    EXPECT_EQ(compose_pixel(81, 1), kBlue);
    EXPECT_EQ(compose_pixel(40, 1), kMark);
    EXPECT_EQ(window_pixel(15, 1), kBlue);
}

TEST_F(MoveLists, RefusalsComeBeforeAnyChange) {
    open_display(32, 32, 0);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4)}), 0);
    ASSERT_EQ(call("AddMove", {N(1), N(kBrush), N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("SelectBrush", {N(1)}), 0);
    EXPECT_EQ(call("DoMove", {N(1)}), KV_ERR_SELECT_BRUSH_ACTIVE);
    ASSERT_EQ(call("EndSelect"), 0);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(call("DoMove", {N(2)}), KV_ERR_MOVE_QUEUE_NOT_FOUND);
    ASSERT_EQ(call("AddMove", {N(3), N(kHideBrush), N(1)}), 0);
    EXPECT_EQ(call("DoMove", {N(3)}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("AddMove", {N(4), N(10), N(kBrush)}), KV_ERR_NOT_ENOUGH_ARGUMENTS);
    ASSERT_EQ(call("DisableLayers"), 0);
    EXPECT_EQ(call("DoMove", {N(1)}), KV_ERR_LAYERS_REQUIRED);
}

// A list that hides a layer and then shows it with #LAYER extra 0.
TEST_F(MoveLists, HideThenShowAgain) {
    open_display(32, 32, kBlue);
    ASSERT_EQ(call("CreateBrush", {N(1), N(4), N(4), N(kRed)}), 0);
    ASSERT_EQ(call("DisplayBrush", {N(1), N(0), N(0)}), 0);
    ASSERT_EQ(call("AddMove", {N(1), N(kHideLayer), N(1)}), 0);
    ASSERT_EQ(call("AddMove", {N(1), N(kLayer), N(1), N(8), N(8), N(0)}), 0);
    ASSERT_EQ(call("DoMove", {N(1)}), 0);
    EXPECT_EQ(layer(1)->hidden, 0);
    EXPECT_EQ(window_pixel(9, 9), kRed);
    EXPECT_EQ(window_pixel(1, 1), kBlue);
    ASSERT_EQ(call("AddMove", {N(2), N(kHideLayer), N(1)}), 0);
    ASSERT_EQ(call("DoMove", {N(2)}), 0);
    EXPECT_EQ(window_pixel(9, 9), kBlue);
}

} // namespace
