// Scroll transitions (47-54): the object glides in from just outside an
// edge or corner of the display to its place, or, when hiding, from its
// place out of the display. The renderer draws nothing itself: its private
// record is an embedded motion of the motion engine, which moves the
// picture (or the layer) one step per frame with the speeds and motion
// effects of the moveobject library.
#include <cstdint>
#include <iterator>

#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "layers/motion/object_motion.h"
#include "layers/transitions/fx_engine.h"
#include "runtime/error_codes.h"

namespace {

// The outside point of each effect: a special coordinate, or 0 where the
// object keeps its own coordinate.
struct Outside {
    int32_t x, y;
};
constexpr int32_t kFirstScroll = 47;
constexpr Outside kOutside[] = {
    {KV_SPECIAL_LEFTOUT, 0},                     // 47 SCROLLLEFT
    {KV_SPECIAL_RIGHTOUT, 0},                    // 48 SCROLLRIGHT
    {0, KV_SPECIAL_TOPOUT},                      // 49 SCROLLTOP
    {0, KV_SPECIAL_BOTTOMOUT},                   // 50 SCROLLBOTTOM
    {KV_SPECIAL_RIGHTOUT, KV_SPECIAL_TOPOUT},    // 51 SCROLLNORTHEAST
    {KV_SPECIAL_RIGHTOUT, KV_SPECIAL_BOTTOMOUT}, // 52 SCROLLSOUTHEAST
    {KV_SPECIAL_LEFTOUT, KV_SPECIAL_BOTTOMOUT},  // 53 SCROLLSOUTHWEST
    {KV_SPECIAL_LEFTOUT, KV_SPECIAL_TOPOUT},     // 54 SCROLLNORTHWEST
};

// First frame: the motion record filled and set up by the motion engine.
int32_t start_motion(kvFxState* s, kvMotion* m) {
    m->vm = s->vm;
    m->object_type = MOVE_OBJECT_PICTURE;
    m->embedded = 1;
    m->width = s->width;
    m->height = s->height;
    int32_t x = s->x, y = s->y;
    if (kvLayer* layer = s->layer) {
        // A layer moves by its requested position, which a transformed
        // (rotated) image's drawn corner may differ from.
        m->moved_layer = layer;
        if (const kvLayerImage* t = layer->transformed) {
            x = t->x;
            y = t->y;
        }
    } else {
        m->image_bitmap = s->new_bitmap;
        m->image_mask = s->new_mask;
        m->image_alpha = s->new_alpha;
    }
    const int32_t index = s->effect - kFirstScroll;
    const Outside o =
        index >= 0 && index < int32_t(std::size(kOutside)) ? kOutside[index] : kOutside[0];
    const int32_t ox = o.x ? o.x : x, oy = o.y ? o.y : y;
    m->x = s->hiding ? x : ox;
    m->y = s->hiding ? y : oy;
    m->end_x = s->hiding ? ox : x;
    m->end_y = s->hiding ? oy : y;
    m->motion_fx = s->parameter == FX_PARAMETER_RANDOM ? MOVE_FX_STRAIGHT : s->parameter;
    m->speed = s->speed;
    m->extra_blit_flags = s->object_type == FX_OBJECT_BGPIC && g_output_state.layers_enabled
                              ? uint32_t(FX_BLIT_PICTURE)
                              : 0u;
    return move_run(m);
}

} // namespace

int32_t fx_render_scroll(kvFxState* s, int32_t* done) {
    kvMotion* m = static_cast<kvMotion*>(s->private_data);
    if (!m) {
        m = static_cast<kvMotion*>(fx_private(s, sizeof(kvMotion)));
        if (!m) return KV_ERR_OUT_OF_MEMORY;
        if (int32_t code = start_motion(s, m)) return code;
    }
    // Without a step the object already lies at its end (just outside the
    // display): nothing is left to move.
    if (!m->step) {
        *done = 1;
        return 0;
    }
    m->step(m, done);
    return 0;
}

void fx_cleanup_scroll(kvFxState* s) {
    auto* m = static_cast<kvMotion*>(s->private_data);
    if (m && m->release) m->release(m);
}
