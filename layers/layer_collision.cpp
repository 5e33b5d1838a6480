// Collision: whether two boxes, two brushes at given places or two layers
// touch. Where objects have transparency they are compared pixel by pixel:
// a set mask bit or a non-zero alpha byte is solid, an object without
// either is solid over its whole rectangle. The test walks only the
// intersection and stops at the first common solid pixel.
#include "layers/layers_library.h"

#include "engine/vm.h"
#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "graphics/sprite/sprite.h"
#include "platform/amigaos4/os_events.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <algorithm>

namespace {

// Answers a script's collision query with 0 or 1. The first argument selects the kind of object
// and thereby the meaning of the arguments after it. Boxes are decided from their edges alone.
// Brushes, layers and sprites are each reduced to a rectangle, optional mask and alpha planes and
// an offset into them, which layer_masks_collide then compares. It clips to the shared area,
// translates that area into each object's plane coordinates and picks one pixel test for any_pixel
// to run.
constexpr int32_t kTypeBrush = 3;
constexpr int32_t kTypeBox = 14;
constexpr int32_t kTypeLayer = 22;
constexpr int32_t kTypeSprite = 32;

// One side of a pixel test: a plane and where the intersection starts in it.
struct Plane {
    const uint8_t* data = nullptr;
    int64_t row_bytes = 0;
    int64_t row = 0, column = 0;

    // Bits run from the highest down within a byte. For column + dx = 10 the byte index is 1 and
    // the bit is 0x80 >> 2, or 0x20. There is no bounds check, so the caller must keep the
    // position inside the plane.
    bool mask_bit(int64_t dy, int64_t dx) const {
        const int64_t x = column + dx;
        return data[(row + dy) * row_bytes + (x >> 3)] & (0x80 >> (x & 7));
    }
    bool alpha_byte(int64_t dy, int64_t dx) const {
        return data[(row + dy) * row_bytes + column + dx] != 0;
    }
};

// A null plane yields a Plane with null data, which must not be read. Alpha planes arrive through
// the same pointer type, so is_mask alone decides which attributes are queried.
Plane plane_of(const kvMask* plane, bool is_mask, int64_t row, int64_t column) {
    Plane p;
    if (!plane) return p;
    p.data = reinterpret_cast<const uint8_t*>(
        os_get_attr(plane, is_mask ? KV_ATTR_MASK_DATA : KV_ATTR_ALPHA_DATA));
    p.row_bytes =
        int64_t(os_get_attr(plane, is_mask ? KV_ATTR_MASK_ROW_BYTES : KV_ATTR_ALPHA_ROW_BYTES));
    p.row = row;
    p.column = column;
    return p;
}

// The first pixel of the intersection for which the test holds.
template <typename Test> int32_t any_pixel(int64_t width, int64_t height, Test test) {
    // Objects whose solid pixels never meet cost the full width times height; a hit ends both
    // loops at once.
    for (int64_t dy = 0; dy < height; ++dy)
        for (int64_t dx = 0; dx < width; ++dx)
            if (test(dy, dx)) return 1;
    return 0;
}

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

// The pixels a layer compares: its shown rectangle and the mask or alpha
// of its source, offset by the part for parts without pixels of their own.
struct LayerShape {
    int32_t x, y, width, height;
    kvMask* mask;
    kvAlphaPlane* alpha;
    int32_t sx, sy;
};

int32_t layer_shape(const kvLayer* layer, LayerShape* out) {
    const kvLayerImage* shown = layer->shown;
    kvBitmap* bitmap = nullptr;
    *out = {shown->drawn_x, shown->drawn_y, shown->drawn_width, shown->drawn_height,
            nullptr, nullptr, 0, 0};
    if (int32_t code = layer_get_source_image(layer, shown, &bitmap, &out->mask, &out->alpha,
                                              nullptr, nullptr))
        return code;
    if (!shown->bitmap &&
        (layer->kind == KV_LAYER_BRUSHPART || layer->kind == KV_LAYER_BGPICPART)) {
        // Without a bitmap of its own, the part is read from the whole source. For a part at 32,
        // 16 the layer's top left pixel lies in column 32, row 16 of the planes. With its own
        // bitmap the offset stays 0.
        out->sx = shown->part_x;
        out->sy = shown->part_y;
    }
    return 0;
}

} // namespace

// The offsets sx and sy say where the object's top left pixel lies in its planes. A mask takes
// precedence when an object has both a mask and an alpha plane and the other object has a mask.
int32_t layer_masks_collide(int32_t x1, int32_t y1, int32_t width1, int32_t height1,
                            const kvMask* mask1, const kvAlphaPlane* alpha1, int32_t sx1,
                            int32_t sy1, int32_t x2, int32_t y2, int32_t width2, int32_t height2,
                            const kvMask* mask2, const kvAlphaPlane* alpha2, int32_t sx2,
                            int32_t sy2) {
    const int64_t left = std::max(x1, x2), top = std::max(y1, y2);
    // Edges are inclusive, hence the -1, and 64-bit sums keep position plus size from overflowing.
    // With x1 = 10, width1 = 20 and x2 = 25, a second object at least 5 wide gives left 25, right
    // 29 and a width of 5.
    const int64_t right = std::min(int64_t(x1) + width1 - 1, int64_t(x2) + width2 - 1);
    const int64_t bottom = std::min(int64_t(y1) + height1 - 1, int64_t(y2) + height2 - 1);
    // This also catches an object of zero or negative width or height, whose last edge lies before
    // its first.
    if (right < left || bottom < top) return 0;
    // Two objects without planes are solid throughout, so the overlap itself is the answer.
    if (!mask1 && !alpha1 && !mask2 && !alpha2) return 1;
    const int64_t w = right - left + 1, h = bottom - top + 1;
    // Converts the top left of the overlap to a row and column in each object's planes. For an
    // object at 10 with sx1 = 0 and an overlap starting at 25, c1 is 15; for the object at 25 with
    // no offset it is 0.
    const int64_t r1 = sy1 + (top - y1), c1 = sx1 + (left - x1);
    const int64_t r2 = sy2 + (top - y2), c2 = sx2 + (left - x2);
    const Plane m1 = plane_of(mask1, true, r1, c1), a1 = plane_of(alpha1, false, r1, c1);
    const Plane m2 = plane_of(mask2, true, r2, c2), a2 = plane_of(alpha2, false, r2, c2);
    // One test for the whole walk, chosen by what is present.
    if (mask1 && mask2)
        return any_pixel(w, h, [&](int64_t y, int64_t x) { return m1.mask_bit(y, x) && m2.mask_bit(y, x); });
    if (alpha1 && alpha2)
        return any_pixel(w, h, [&](int64_t y, int64_t x) { return a1.alpha_byte(y, x) && a2.alpha_byte(y, x); });
    // In mixed pairs, one object's mask is tested against the other's alpha. All pairs must come
    // before the single tests below, or one object's transparency would be ignored.
    if (mask1 && alpha2)
        return any_pixel(w, h, [&](int64_t y, int64_t x) { return m1.mask_bit(y, x) && a2.alpha_byte(y, x); });
    if (mask2 && alpha1)
        return any_pixel(w, h, [&](int64_t y, int64_t x) { return m2.mask_bit(y, x) && a1.alpha_byte(y, x); });
    // From here on only one object has planes. The other is solid over the whole overlap, so one
    // solid pixel of the first is enough.
    if (mask1) return any_pixel(w, h, [&](int64_t y, int64_t x) { return m1.mask_bit(y, x); });
    if (mask2) return any_pixel(w, h, [&](int64_t y, int64_t x) { return m2.mask_bit(y, x); });
    if (alpha1) return any_pixel(w, h, [&](int64_t y, int64_t x) { return a1.alpha_byte(y, x); });
    return any_pixel(w, h, [&](int64_t y, int64_t x) { return a2.alpha_byte(y, x); });
}

namespace {

// A displayed sprite and the transparency of the frame it shows; a linked
// sprite without planes of its own has its owner's.
int32_t sprite_shape(const kvObjectId& id, const kvSpriteInstance** out) {
    kvSpriteInstance* instance = nullptr;
    if (int32_t code = gfx_find_displayed_sprite(id, &instance)) return code;
    *out = instance;
    return 0;
}
// Frames count from 1, so frame 3 reads list[2]. A missing sprite or a frame out of range gives
// null, and without either plane the sprite counts as a solid rectangle. The member pointer lets
// masks and alphas share this code.
template <typename Plane>
Plane* frame_plane(const kvSpriteInstance* s, Plane** kvSprite::*planes) {
    const kvSprite* sprite = s->sprite;
    if (!sprite || s->frame < 1 || s->frame > sprite->frames) return nullptr;
    Plane** list = sprite->*planes;
    // The owner is consulted only when the sprite has no list at all, not when a single entry is
    // null. The frame was checked against this sprite's count, so the owner's list must be at
    // least as long.
    if (!list && sprite->owner) list = sprite->owner->*planes;
    return list ? list[s->frame - 1] : nullptr;
}
const kvMask* frame_mask(const kvSpriteInstance* s) {
    return frame_plane(s, &kvSprite::masks);
}
const kvAlphaPlane* frame_alpha(const kvSpriteInstance* s) {
    return frame_plane(s, &kvSprite::alphas);
}

} // namespace

int layer_collision(kvState* L) {
    rt_check_arg_count(L, 3, 0);
    int32_t result = 0;
    switch (int_arg(L, 1)) {
    case kTypeBox: {
        int64_t v[8];
        // Arguments 2 to 9 are x, y, width and height of the first box, then the same for the
        // second.
        for (int i = 0; i < 8; ++i)
            v[i] = int_arg(L, i + 2);
        const int64_t x1 = v[0], y1 = v[1], w1 = v[2], h1 = v[3];
        const int64_t x2 = v[4], y2 = v[5], w2 = v[6], h2 = v[7];
        // True unless one box ends before the other begins. Boxes that merely adjoin do not
        // collide: x1 = 0 with w1 = 10 ends at 9, which is less than x2 = 10. The 64-bit values
        // keep the sums from overflowing.
        result = !(y1 + h1 - 1 < y2 || y2 + h2 - 1 < y1 || x1 + w1 - 1 < x2 || x2 + w2 - 1 < x1);
        break;
    }
    case kTypeBrush: {
        const kvObjectId id1 = rt_check_object_id(L, 2);
        const int32_t x1 = int_arg(L, 3), y1 = int_arg(L, 4);
        const kvObjectId id2 = rt_check_object_id(L, 5);
        const int32_t x2 = int_arg(L, 6), y2 = int_arg(L, 7);
        kvBrush* a = nullptr;
        kvBrush* b = nullptr;
        if (int32_t code = gfx_find_brush(id1, &a, 0)) return code;
        if (int32_t code = gfx_find_brush(id2, &b, 0)) return code;
        // The zero offsets mean that a brush's planes begin at its own top left pixel.
        result = layer_masks_collide(x1, y1, a->width, a->height, a->mask, a->alpha, 0, 0, x2, y2,
                                     b->width, b->height, b->mask, b->alpha, 0, 0);
        break;
    }
    case kTypeLayer: {
        if (!g_output_state.layers_enabled) return KV_ERR_LAYERS_REQUIRED;
        const kvLayer* a = layer_get_nth(g_current_bgpic, layer_index_from_arg(L, 2));
        const kvLayer* b = layer_get_nth(g_current_bgpic, layer_index_from_arg(L, 3));
        // Both layers are checked here because layer_shape reads through the pointer without a
        // test of its own.
        if (!a || !b) return KV_ERR_LAYER_RANGE;
        LayerShape sa, sb;
        if (int32_t code = layer_shape(a, &sa)) return code;
        if (int32_t code = layer_shape(b, &sb)) return code;
        // The rectangles come from the shown images, so layers are compared at the place and size
        // at which they were drawn.
        result = layer_masks_collide(sa.x, sa.y, sa.width, sa.height, sa.mask, sa.alpha, sa.sx,
                                     sa.sy, sb.x, sb.y, sb.width, sb.height, sb.mask, sb.alpha,
                                     sb.sx, sb.sy);
        break;
    }
    case kTypeSprite: {
        const kvSpriteInstance* a = nullptr;
        const kvSpriteInstance* b = nullptr;
        if (int32_t code = sprite_shape(rt_check_object_id(L, 2), &a)) return code;
        if (int32_t code = sprite_shape(rt_check_object_id(L, 3), &b)) return code;
        result = layer_masks_collide(a->x, a->y, a->width, a->height, frame_mask(a),
                                     frame_alpha(a), 0, 0, b->x, b->y, b->width, b->height,
                                     frame_mask(b), frame_alpha(b), 0, 0);
        break;
    }
    default: return KV_ERR_WRONG_USAGE;
    }
    // Reached only when the test succeeded; errors return their code earlier, with no result
    // pushed.
    vm_push_number(L, result);
    return 1;
}
