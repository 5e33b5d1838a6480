// The motion engine (object_motion.h): the set-up of a motion (output
// checks, the speed, the object and its lock, the resolved and clamped
// points, the direction and the per-axis speeds of its effect), the step
// that advances and draws it, the synchronous loop and the asynchronous
// run. Every path out of move_run after the record exists goes through
// move_free_state, which gives back the locks and the work bitmaps.
#include "layers/motion/object_motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/vm.h"
#include "graphics/anim/anim.h"
#include "graphics/async_draw.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "graphics/sprite/sprite.h"
#include "graphics/text/text.h"
#include "platform/amigaos4/os_bitmap.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

namespace {

// Pixels per step of the named speeds, steps per frame of the named anim
// speeds.
constexpr int32_t kNormalSpeed = -1, kFastSpeed = -2, kSlowSpeed = -3;
constexpr int32_t kNormalPixels = 10, kFastPixels = 15, kSlowPixels = 5;
constexpr int32_t kFastFrames = 1, kNormalFrames = 2, kSlowFrames = 4;
constexpr int32_t kKeepPosition = 100000; // #USELAYERPOSITION
// The sine waves: the phase per table entry, SINE's amplitude; the arcs'
// height.
constexpr double kWavePhase = 0.08;
constexpr double kSineAmplitude = 50.0;
constexpr double kArcHeight = 150.0;
// SMOOTHOUT slows down within six steps of the end, by a tenth of the
// speed per step.
constexpr int32_t kSlowZoneSteps = 6;
// Overshoot targets of phases 1-8 in units of the base speed beyond the
// end (negative: short of it); odd phases move forward, even ones back.
constexpr int32_t kLegOffsets[9] = {0, 16, -8, 4, -2, 1, 0, 8, 0};
constexpr int32_t kSineLastPhase = 9;
// Positions stay well inside 32 bits whatever the speed.
constexpr int64_t kPositionLimit = int64_t(1) << 30;

int32_t clamp_position(int64_t v) {
    return int32_t(std::clamp(v, -kPositionLimit, kPositionLimit));
}

int32_t sign_x(int32_t direction) {
    if (direction >= MOVE_RIGHT_UP && direction <= MOVE_RIGHT_DOWN) return 1;
    if (direction >= MOVE_LEFT_DOWN && direction <= MOVE_LEFT_UP) return -1;
    return 0;
}

int32_t sign_y(int32_t direction) {
    if (direction >= MOVE_RIGHT_DOWN && direction <= MOVE_LEFT_DOWN) return 1;
    if (direction == MOVE_LEFT_UP || direction == MOVE_UP || direction == MOVE_RIGHT_UP) return -1;
    return 0;
}

bool is_sine(int32_t fx) {
    return fx == MOVE_FX_SINE || fx == MOVE_FX_BIGSINE;
}
bool is_arc(int32_t fx) {
    return fx == MOVE_FX_LOWERCURVE || fx == MOVE_FX_UPPERCURVE;
}
bool horizontal(const kvMotion* m) {
    return m->direction == MOVE_RIGHT || m->direction == MOVE_LEFT;
}

// Moves the position by `by` in the direction s, not past the target:
// true when it arrived there.
bool advance(int32_t* position, int64_t by, int64_t target, int32_t s) {
    const int64_t next = int64_t(*position) + s * by;
    if ((next - target) * s >= 0) {
        *position = clamp_position(target);
        return true;
    }
    *position = clamp_position(next);
    return false;
}

// The slow-down of SMOOTHOUT: a tenth of the speed, rounded half up, at
// least 1.
int32_t slow_down(int32_t speed) {
    return std::max<int32_t>(1, int32_t((int64_t(speed) + 5) / 10));
}

int32_t slow_zone(int32_t speed) {
    return int32_t(std::min<int64_t>(int64_t(kSlowZoneSteps) * speed, INT32_MAX));
}

// One axis in the approach: SMOOTHOUT's slow-down near the end, the speed,
// on the minor axis of a diagonal one of the remainder's pixels.
void approach(kvMotion* m, int32_t* position, int32_t end, int32_t s, int32_t* speed, int32_t zone,
              int32_t dec, bool minor) {
    if (s == 0) return;
    if (m->motion_fx == MOVE_FX_SMOOTHOUT && std::llabs(int64_t(end) - *position) <= zone)
        *speed = std::max(1, *speed - dec);
    int64_t by = *speed;
    if (minor && m->remainder_used < m->remainder) {
        ++by;
        ++m->remainder_used;
    }
    advance(position, by, end, s);
}

// One axis on an overshoot leg: true when it reached the leg's target
// (an axis that does not move, or already is at or beyond it, without
// moving). A target beyond just outside the display is taken there, as
// the points are: the object is out of sight either way, and the last leg,
// back at speed 1, then stays short however large the speed.
bool leg(const kvMotion* m, int32_t* position, int32_t end, int32_t axis_sign, int32_t size,
         int32_t limit) {
    if (axis_sign == 0) return true;
    const int64_t target = std::clamp<int64_t>(
        int64_t(end) + int64_t(axis_sign) * kLegOffsets[m->phase] * m->base_speed, -size,
        std::max(limit, 0));
    const int32_t s = (m->phase % 2) ? axis_sign : -axis_sign;
    if ((int64_t(*position) - target) * s >= 0) return true;
    return advance(position, std::max(1, m->speed_x), target, s);
}

// Moves one step by the direction, the phase and the effect; true at the
// end point.
bool move_position(kvMotion* m) {
    const int32_t sx = sign_x(m->direction), sy = sign_y(m->direction);
    if (m->phase == kSineLastPhase) {
        m->x = m->end_x;
        m->y = m->end_y;
        return true;
    }
    if (m->phase == 0 && horizontal(m) && is_sine(m->motion_fx)) {
        advance(&m->x, m->speed_x, m->end_x, sx);
        m->y = int32_t(m->wave_table[m->wave_index]);
        // The index wraps round the table whatever the step.
        m->wave_index = int32_t((int64_t(m->wave_index) + m->wave_step) % MOVE_WAVE_LENGTH);
        if (m->x == m->end_x) m->phase = kSineLastPhase;
        return false;
    }
    if (m->phase == 0 && horizontal(m) && is_arc(m->motion_fx)) {
        m->wave_index =
            int32_t(std::min<int64_t>(int64_t(m->wave_index) + m->speed_x, INT32_MAX - 1));
        advance(&m->x, m->speed_x, m->end_x, sx);
        const int32_t s =
            int32_t(kArcHeight * std::sin((double(m->wave_index) + 1.0) * m->wave_table[0]));
        m->y = m->motion_fx == MOVE_FX_LOWERCURVE ? m->end_y + s : m->end_y - s;
        if (m->x != m->end_x) return false;
        m->y = m->end_y;
        return true;
    }
    if (m->phase == 0) {
        const bool diagonal = sx && sy, x_major = m->width > m->height;
        approach(m, &m->x, m->end_x, sx, &m->speed_x, m->slow_zone_x, m->slow_dec_x,
                 diagonal && !x_major);
        approach(m, &m->y, m->end_y, sy, &m->speed_y, m->slow_zone_y, m->slow_dec_y,
                 diagonal && x_major);
        if (m->x != m->end_x || m->y != m->end_y) return false;
        if (m->motion_fx == MOVE_FX_BOUNCE) {
            m->phase = 1;
        } else if (m->motion_fx == MOVE_FX_DAMPED) {
            m->phase = 7;
            m->speed_x -= m->speed_x / 4;
        } else {
            return true;
        }
        m->speed_x = std::max(1, m->speed_x);
        return false;
    }
    const int32_t max_x = g_current_bgpic ? g_current_bgpic->unscaled_width : 0;
    const int32_t max_y = g_current_bgpic ? g_current_bgpic->unscaled_height : 0;
    const bool x_reached = leg(m, &m->x, m->end_x, sx, m->width, max_x);
    const bool y_reached = leg(m, &m->y, m->end_y, sy, m->height, max_y);
    if (!x_reached || !y_reached) return false;
    switch (m->phase) {
    case 5:
        m->phase = 6;
        m->speed_x = 1;
        return false;
    case 6:
    case 8:
        m->x = m->end_x;
        m->y = m->end_y;
        return true;
    default:
        ++m->phase;
        m->speed_x = std::max(1, m->speed_x - m->speed_x / 2);
        return false;
    }
}

int32_t bgpic_width() {
    return g_current_bgpic ? g_current_bgpic->current_width : 0;
}
int32_t bgpic_height() {
    return g_current_bgpic ? g_current_bgpic->current_height : 0;
}

// Without layers: the union of the previous and the new rectangle
// composed from the background and the picture, and copied to the output.
int32_t draw_picture(kvMotion* m) {
    kvBitmap* work = m->work_bitmap;
    kvBitmap* background = m->background;
    if (!work || !background) return 0;
    const int64_t left = std::max<int64_t>(std::min(m->prev_x, m->x), 0);
    const int64_t top = std::max<int64_t>(std::min(m->prev_y, m->y), 0);
    const int64_t right = std::min<int64_t>(
        {std::max<int64_t>(int64_t(m->prev_x) + m->width, int64_t(m->x) + m->width), bgpic_width(),
         work->width, background->width});
    const int64_t bottom = std::min<int64_t>(
        {std::max<int64_t>(int64_t(m->prev_y) + m->height, int64_t(m->y) + m->height),
         bgpic_height(), work->height, background->height});
    kvBitmap* bitmap = m->image_bitmap;
    kvMask* mask = m->image_mask;
    const bool owned = m->object_type == MOVE_OBJECT_ANIM && m->anim_object->disk;
    if (m->object_type == MOVE_OBJECT_ANIM) {
        bitmap = nullptr;
        mask = nullptr;
        if (int32_t code = gfx_anim_frame(m->anim_object, m->frame, 0, 0, &bitmap, &mask))
            return code;
    }
    if (right > left && bottom > top && bitmap) {
        const int32_t ux = int32_t(left), uy = int32_t(top);
        const int32_t uw = int32_t(right - left), uh = int32_t(bottom - top);
        const int32_t image_flags = GFX_BLIT_NO_CLIP | GFX_BLIT_NO_SPRITES;
        gfx_blit_output(background, ux, uy, work, ux, uy, uw, uh, background->width,
                        background->height, work->width, work->height, image_flags, nullptr,
                        nullptr);
        gfx_blit_output(bitmap, 0, 0, work, m->x, m->y, m->width, m->height, m->width, m->height,
                        work->width, work->height, image_flags, mask, m->image_alpha);
        gfx_blit_output(work, ux, uy, nullptr, ux, uy, uw, uh, work->width, work->height,
                        bgpic_width(), bgpic_height(),
                        int32_t(GFX_BLIT_PERMANENT | m->extra_blit_flags), nullptr, nullptr);
    }
    if (owned) {
        if (bitmap) os_bitmap_free(bitmap);
        os_mask_free(mask);
    }
    return 0;
}

void drop_lock(int32_t** lock) {
    if (*lock && **lock > 0) --**lock;
    *lock = nullptr;
}

void lock(int32_t** slot, int32_t* count) {
    ++*count;
    *slot = count;
}

// A moved anim layer takes its next frame; the change may re-create the
// layer, which is then found again by its number and locked again.
void next_layer_frame(kvMotion* m) {
    drop_lock(&m->layer_lock);
    layer_set_pos_frame(m->vm, m->moved_layer, m->x, m->y, m->frame + 1, 1, 0);
    m->moved_layer = g_current_bgpic ? layer_get_nth(g_current_bgpic, m->layer_number) : nullptr;
    if (m->moved_layer && !m->embedded) lock(&m->layer_lock, &m->moved_layer->lock_count);
}

// The topmost layer of the object's kind that shows the object as the
// script named it; its number in *number.
kvLayer* find_object_layer(const kvMotion* m, int32_t* number) {
    const int32_t count = g_current_bgpic ? layer_count(g_current_bgpic) : 0;
    for (int32_t n = count; n >= 1; --n) {
        kvLayer* layer = layer_get_nth(g_current_bgpic, n);
        if (layer->kind == m->object_type && rt_same_object_id(layer->script, m->object_id)) {
            *number = n;
            return layer;
        }
    }
    return nullptr;
}

// A new layer of the object at the start point, on top.
int32_t add_object_layer(kvMotion* m) {
    kvState* L = m->vm;
    switch (m->object_type) {
    case MOVE_OBJECT_ANIM: {
        kvDisplayOptions options = {0, 0, 0, 0, 0.0, 0.0};
        return gfx_display_object(L, nullptr, -1, nullptr, KV_OBJECT_ANIM, m->object_id, 0, 0, 0,
                                  m->x, m->y, 0, 0, 0, &options, nullptr, nullptr, 0);
    }
    case MOVE_OBJECT_TEXTOBJECT: {
        kvTextObject* t = nullptr;
        if (int32_t code = text_find_object(m->object_id, &t, 0)) return code;
        // The description's origin lies the image offset before the corner.
        t->data->x = m->x - t->offset_x;
        t->data->y = m->y - t->offset_y;
        return text_add_layer(L, KV_LAYER_TEXTOBJECT, t->id, m->x, m->y, m->width, m->height,
                              m->width, m->height, nullptr, nullptr, nullptr, nullptr, t->data, -1,
                              LAYER_SCALE);
    }
    default:
        return gfx_add_object_layer(L, KV_LAYER_BRUSH, m->object_id, 0, 0, m->x, m->y, m->width,
                                    m->height, nullptr, nullptr, nullptr, nullptr, -1, LAYER_SCALE);
    }
}

// Step 3: the object, its picture and size, and its lock.
int32_t find_object(kvMotion* m, int32_t* offset_x, int32_t* offset_y) {
    switch (m->object_type) {
    case MOVE_OBJECT_BRUSH: {
        kvBrush* b = nullptr;
        if (int32_t code = gfx_find_brush(m->object_id, &b, 0)) return code;
        if (!b->bitmap) return KV_ERR_WRONG_USAGE;
        m->image_bitmap = b->bitmap;
        m->image_mask = b->mask;
        m->image_alpha = b->alpha;
        m->width = b->width;
        m->height = b->height;
        lock(&m->object_lock, &b->lock_count);
        return 0;
    }
    case MOVE_OBJECT_ANIM: {
        kvAnim* a = nullptr;
        if (int32_t code = gfx_find_anim(m->object_id, &a, 0)) return code;
        m->anim_object = a;
        m->width = a->width;
        m->height = a->height;
        m->frame = 0;
        m->frame_counter = 1;
        m->frame_count = a->frames;
        lock(&m->object_lock, &a->lock_count);
        return 0;
    }
    case MOVE_OBJECT_TEXTOBJECT: {
        kvTextObject* t = nullptr;
        if (int32_t code = text_find_object(m->object_id, &t, 0)) return code;
        if (!t->bitmap) return KV_ERR_WRONG_USAGE;
        m->image_bitmap = t->bitmap;
        m->image_mask = t->mask;
        m->image_alpha = t->alpha;
        m->width = t->width;
        m->height = t->height;
        *offset_x = t->offset_x;
        *offset_y = t->offset_y;
        lock(&m->object_lock, &t->lock_count);
        return 0;
    }
    case MOVE_OBJECT_SPRITE: {
        kvSprite* s = nullptr;
        if (int32_t code = gfx_find_sprite(m->object_id, &s, 0)) return code;
        m->width = s->width;
        m->height = s->height;
        m->frame = 0;
        m->frame_counter = 1;
        m->frame_count = s->frames;
        lock(&m->object_lock, &s->lock_count);
        if (s->owner) lock(&m->owner_lock, &s->owner->lock_count);
        return 0;
    }
    case MOVE_OBJECT_LAYER: {
        if (!g_output_state.layers_enabled) return KV_ERR_LAYERS_REQUIRED;
        const int32_t number = m->object_id.number;
        kvLayer* layer = g_current_bgpic ? layer_get_nth(g_current_bgpic, number) : nullptr;
        if (!layer) return KV_ERR_LAYER_RANGE;
        // Another motion or a transition holds it.
        if (layer->lock_count != 0) return KV_ERR_OBJECT_LOCKED;
        const kvLayerImage* t = layer->transformed;
        if (!t) return KV_ERR_WRONG_USAGE;
        m->moved_layer = layer;
        m->layer_number = number;
        m->width = t->drawn_width;
        m->height = t->drawn_height;
        for (int32_t* c : {&m->x, &m->end_x})
            if (*c == kKeepPosition) *c = t->x;
        for (int32_t* c : {&m->y, &m->end_y})
            if (*c == kKeepPosition) *c = t->y;
        return 0;
    }
    default: return KV_ERR_WRONG_USAGE;
    }
}

// Step 6: the per-axis speeds of the direction and the effect.
void set_speeds(kvMotion* m, int32_t speed) {
    const int64_t hd = std::llabs(int64_t(m->end_x) - m->x);
    const int64_t vd = std::llabs(int64_t(m->end_y) - m->y);
    m->speed_x = m->speed_y = m->base_speed = speed;
    const int32_t sx = sign_x(m->direction), sy = sign_y(m->direction);
    if (horizontal(m)) {
        if (is_sine(m->motion_fx)) {
            const double amplitude =
                m->motion_fx == MOVE_FX_SINE ? kSineAmplitude : double(bgpic_height() / 2);
            for (int32_t i = 0; i < MOVE_WAVE_LENGTH; ++i)
                m->wave_table[i] = amplitude * std::sin(kWavePhase * (i + 1)) + m->y;
            m->wave_step = std::max(1, speed / 4);
            // n steps bring the index round to 0.
            const int64_t n = (hd + speed - 1) / speed;
            m->wave_index = int32_t((MOVE_WAVE_LENGTH - (n * m->wave_step) % MOVE_WAVE_LENGTH) %
                                    MOVE_WAVE_LENGTH);
        } else if (is_arc(m->motion_fx)) {
            m->wave_table[0] = std::numbers::pi / double(hd);
        }
    } else if (sx && sy) {
        if (m->width > m->height) {
            const int64_t n = (hd + speed - 1) / speed;
            m->speed_y = int32_t(vd / n);
            m->remainder = int32_t(vd % n);
        } else {
            const int64_t n = (vd + speed - 1) / speed;
            m->speed_x = int32_t(hd / n);
            m->base_speed = m->speed_x;
            m->remainder = int32_t(hd % n);
        }
    }
    m->slow_zone_x = slow_zone(m->speed_x);
    m->slow_zone_y = slow_zone(m->speed_y);
    m->slow_dec_x = slow_down(m->speed_x);
    m->slow_dec_y = slow_down(m->speed_y);
}

int32_t direction_of(int32_t dx, int32_t dy) {
    if (dx > 0) return dy < 0 ? MOVE_RIGHT_UP : dy == 0 ? MOVE_RIGHT : MOVE_RIGHT_DOWN;
    if (dx < 0) return dy < 0 ? MOVE_LEFT_UP : dy == 0 ? MOVE_LEFT : MOVE_LEFT_DOWN;
    return dy > 0 ? MOVE_DOWN : MOVE_UP;
}

// Step 7: the object at the start: a sprite shown there, a layer moved
// there (found, or added for the object), or the work bitmaps made.
int32_t show_start(kvMotion* m) {
    if (m->object_type == MOVE_OBJECT_SPRITE)
        return gfx_display_sprite(m->object_id, m->x, m->y, m->frame + 1);
    if (g_output_state.layers_enabled && !m->moved_layer && m->object_type != MOVE_OBJECT_PICTURE) {
        int32_t number = 0;
        if (kvLayer* found = find_object_layer(m, &number)) {
            m->moved_layer = found;
            m->layer_number = number;
        } else if (!m->embedded) {
            if (int32_t code = add_object_layer(m)) return code;
            m->object_type = MOVE_OBJECT_LAYER;
            m->layer_number = layer_count(g_current_bgpic);
            m->object_id = {m->layer_number, nullptr};
            m->moved_layer = layer_get_nth(g_current_bgpic, m->layer_number);
            if (!m->moved_layer) return KV_ERR_LAYER_RANGE;
        }
    }
    if (kvLayer* layer = m->moved_layer) {
        if (!m->layer_number) m->layer_number = layer_position(layer);
        layer_redraw_changed(m->vm, layer, nullptr, m->x, m->y, 0);
        if (!m->embedded) lock(&m->layer_lock, &layer->lock_count);
        return 0;
    }
    return move_alloc_work_bitmaps(m);
}

int32_t fail(kvMotion* m, int32_t code) {
    move_free_state(m);
    return code;
}

} // namespace

int32_t move_alloc_work_bitmaps(kvMotion* m) {
    for (kvBitmap** b : {&m->work_bitmap, &m->background})
        if (*b) {
            os_bitmap_free(*b);
            *b = nullptr;
        }
    const int32_t w = bgpic_width(), h = bgpic_height();
    if (w < 1 || h < 1) return KV_ERR_WRONG_USAGE;
    m->work_bitmap = os_bitmap_alloc(w, h);
    m->background = m->work_bitmap ? os_bitmap_alloc(w, h) : nullptr;
    if (!m->background) return KV_ERR_OUT_OF_MEMORY;
    if (g_display_bitmap)
        os_blit(g_display_bitmap, 0, 0, m->background, 0, 0, std::min(w, g_display_bitmap->width),
                std::min(h, g_display_bitmap->height), 0);
    return 0;
}

void move_free_state(void* record) {
    auto* m = static_cast<kvMotion*>(record);
    if (!m) return;
    drop_lock(&m->object_lock);
    drop_lock(&m->owner_lock);
    drop_lock(&m->layer_lock);
    for (kvBitmap** b : {&m->work_bitmap, &m->background})
        if (*b) {
            os_bitmap_free(*b);
            *b = nullptr;
        }
    if (!m->embedded) os_free(m);
}

int32_t move_step(void* record, int32_t* done) {
    auto* m = static_cast<kvMotion*>(record);
    if (move_position(m)) *done = 1;
    if (m->object_type == MOVE_OBJECT_SPRITE) {
        gfx_display_sprite(m->object_id, m->x, m->y, m->frame + 1);
    } else if (m->moved_layer) {
        layer_redraw_changed(m->vm, m->moved_layer, nullptr, m->x, m->y, 0);
    } else if (int32_t code = draw_picture(m)) {
        return code;
    }
    m->prev_x = m->x;
    m->prev_y = m->y;
    if (m->frame_count > 0 && ++m->frame_counter > m->anim_speed) {
        m->frame_counter = 1;
        m->frame = (m->frame + 1) % m->frame_count;
        if (m->moved_layer) next_layer_frame(m);
    }
    return 0;
}

int32_t move_run(kvMotion* m) {
    // 1. The output and, for sprites, the layers.
    if (int32_t code = gfx_refuse_selected_output()) return fail(m, code);
    if (!g_current_bgpic) return fail(m, KV_ERR_WRONG_USAGE);
    if (m->object_type == MOVE_OBJECT_SPRITE &&
        (g_output_state.layers_enabled || layer_count(g_current_bgpic) > 0))
        return fail(m, KV_ERR_LAYERS_MUST_BE_OFF);

    // 2. The speeds.
    int32_t speed = m->speed;
    switch (speed) {
    case kNormalSpeed: speed = kNormalPixels; break;
    case kFastSpeed: speed = kFastPixels; break;
    case kSlowSpeed: speed = kSlowPixels; break;
    default:
        if (speed < 1) return fail(m, KV_ERR_WRONG_USAGE);
        break;
    }
    switch (m->anim_speed) {
    case kFastSpeed: m->anim_speed = kFastFrames; break;
    case kNormalSpeed: m->anim_speed = kNormalFrames; break;
    case kSlowSpeed: m->anim_speed = kSlowFrames; break;
    default: break;
    }

    // 3. The object.
    int32_t offset_x = 0, offset_y = 0;
    if (!m->embedded) {
        if (int32_t code = find_object(m, &offset_x, &offset_y)) return fail(m, code);
    }
    if (m->width < 1 || m->height < 1) return fail(m, KV_ERR_WRONG_USAGE);

    // 4. The points, resolved and kept between just outside the display's
    // left or top edge and its right or bottom edge.
    const int32_t max_x = g_current_bgpic->unscaled_width, max_y = g_current_bgpic->unscaled_height;
    for (int32_t* c : {&m->x, &m->end_x})
        *c = int32_t(std::clamp<int64_t>(int64_t(gfx_resolve_x(*c, m->width, 0)) + offset_x,
                                         -m->width, std::max(max_x, 0)));
    for (int32_t* c : {&m->y, &m->end_y})
        *c = int32_t(std::clamp<int64_t>(int64_t(gfx_resolve_y(*c, m->height, 0)) + offset_y,
                                         -m->height, std::max(max_y, 0)));

    // 5. Nothing to move.
    if (m->x == m->end_x && m->y == m->end_y) {
        move_free_state(m);
        return 0;
    }
    m->prev_x = m->x;
    m->prev_y = m->y;
    m->direction = direction_of(m->end_x - m->x, m->end_y - m->y);

    // 6, 7.
    set_speeds(m, speed);
    if (int32_t code = show_start(m)) return fail(m, code);

    // 8. A scroll transition drives the steps itself.
    if (m->embedded) {
        m->step = move_step;
        m->release = move_free_state;
        return 0;
    }

    // 9. Asynchronous: the run owns the record from here on.
    kvState* L = m->vm;
    if (m->async) {
        kvAsyncDraw* job = nullptr;
        if (int32_t code =
                gfx_new_async_draw(KV_ASYNC_MOTION, move_step, nullptr, move_free_state, m, &job))
            return fail(m, code);
        vm_push_pointer(L, job->id_handle);
        return 1;
    }

    // 10. Synchronous: one step per display frame until the end point or
    // a quit request.
    int32_t width = bgpic_width(), height = bgpic_height();
    int32_t done = 0;
    while (!done) {
        if (os_pump_events(L)) break;
        if (bgpic_width() != width || bgpic_height() != height) {
            width = bgpic_width();
            height = bgpic_height();
            if (!g_output_state.autoscale && !g_output_state.layers_enabled && !m->moved_layer &&
                m->object_type != MOVE_OBJECT_SPRITE) {
                if (int32_t code = move_alloc_work_bitmaps(m)) return fail(m, code);
            }
        }
        // A frame that cannot be fetched ends the motion with its error.
        if (int32_t code = move_step(m, &done)) return fail(m, code);
        gfx_wait_frame(L);
    }
    move_free_state(m);
    return 0;
}
