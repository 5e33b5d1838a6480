// Sprites on the display: instances in the current BGPic's list, shown,
// moved, switched to another frame and removed. The display itself is
// never drawn into: each change redraws the rectangles it affects through
// the composer, which paints the picture and then every instance, so
// nothing has to be saved under a sprite to remove it again. A move that
// overlaps the old place redraws one union rectangle, any other move the
// old and the new rectangle.
#include "graphics/sprite/sprite.h"

#include "graphics/async_draw.h"
#include "graphics/gfx_display.h"
#include "graphics/graphics_library/graphics_library.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"

#include <algorithm>

namespace {

// Width and height are counts of pixels, so the last column covered is x + width - 1; code that
// needs inclusive corners has to subtract the 1 itself.
struct Rect {
    int32_t x, y, width, height;
};

Rect rect_of(const kvSpriteInstance* s) {
    return {s->x, s->y, s->width, s->height};
}

// An empty rectangle is dropped here, so callers can pass the place of a sprite without checking
// its size.
void redraw(const Rect& r) {
    if (r.width > 0 && r.height > 0) layer_redraw_display_rect(r.x, r.y, r.width, r.height);
}

// The redraw after an instance went from one rectangle to another.
void redraw_change(const Rect& from, const Rect& to) {
    // The overlap test gets inclusive corners, hence the - 1: a sprite at x 10 with width 20 ends
    // at column 29.
    if (layer_rects_overlap(from.x, from.y, from.x + from.width - 1, from.y + from.height - 1,
                            to.x, to.y, to.x + to.width - 1, to.y + to.height - 1)) {
        // The union is built from exclusive right and bottom edges, so no 1 has to be added back.
        // A 20 by 20 sprite moving from 10, 10 to 15, 12 gives left 10, top 10, right 35 and
        // bottom 32, which is one redraw of 25 by 22 at 10, 10.
        const int32_t left = std::min(from.x, to.x), top = std::min(from.y, to.y);
        const int32_t right = std::max(from.x + from.width, to.x + to.width);
        const int32_t bottom = std::max(from.y + from.height, to.y + to.height);
        redraw({left, top, right - left, bottom - top});
    } else {
        redraw(from);
        redraw(to);
    }
}

// Matches by identifier and gives NULL both for a missing BGPic and for a sprite that is not in
// its list.
kvSpriteInstance* find_instance(const kvBGPic* b, const kvObjectId& id) {
    kvSpriteInstance* s = b ? b->sprites : nullptr;
    while (s && !os_same_object_id(s->id, id))
        s = s->next;
    return s;
}

// Walks the addresses of the links rather than the instances, so removing the first one needs no
// special case. The instance is not freed, because the caller still needs its rectangle for the
// redraw.
void unlink_instance(kvBGPic* b, kvSpriteInstance* instance) {
    for (kvSpriteInstance** link = &b->sprites; *link; link = &(*link)->next)
        if (*link == instance) {
            *link = instance->next;
            return;
        }
}

} // namespace

// The instance only borrows the planes of the sprite's current frame. This has to run again
// whenever the frame number changes or the frames themselves are replaced, otherwise the instance
// keeps pointers into the previous mask or alpha plane. Frames count from 1, the arrays from 0; a
// frame without a plane gets NULL and 0 row bytes.
void gfx_set_instance_planes(kvSpriteInstance* s) {
    const int32_t f = s->frame - 1;
    const kvMask* mask = s->sprite->masks[f];
    const kvAlphaPlane* alpha = s->sprite->alphas[f];
    s->mask_plane = mask ? reinterpret_cast<uint8_t*>(os_get_attr(mask, KV_ATTR_MASK_DATA)) : nullptr;
    s->mask_row_bytes = mask ? int32_t(os_get_attr(mask, KV_ATTR_MASK_ROW_BYTES)) : 0;
    s->alpha_plane =
        alpha ? reinterpret_cast<uint8_t*>(os_get_attr(alpha, KV_ATTR_ALPHA_DATA)) : nullptr;
    s->alpha_row_bytes = alpha ? int32_t(os_get_attr(alpha, KV_ATTR_ALPHA_ROW_BYTES)) : 0;
}

// The refusals of the commands that show and remove sprites: sprites live
// only on the display while layers are off.
int32_t gfx_sprite_display_checks() {
    if (int32_t code = gfx_refuse_selected_output()) return code;
    // A BGPic that has layers is refused even while layers are switched off.
    if (g_output_state.layers_enabled || (g_current_bgpic && layer_first(g_current_bgpic)))
        return KV_ERR_LAYERS_MUST_BE_OFF;
    return 0;
}

int32_t gfx_find_displayed_sprite(const kvObjectId& id, kvSpriteInstance** out) {
    *out = find_instance(g_current_bgpic, id);
    if (*out) return 0;
    // An automatic identifier has no number to put into the error argument, so it gets a code of
    // its own.
    if (id.handle) return KV_ERR_SPRITE_OFF_SCREEN;
    rt_set_error_int(id.number);
    return KV_ERR_SPRITE_NOT_ON_SCREEN;
}

int32_t gfx_display_sprite(const kvObjectId& id, int32_t x, int32_t y, int32_t frame) {
    kvSprite* sprite = nullptr;
    if (int32_t code = gfx_find_sprite(id, &sprite, 0)) return code;
    if (frame < 0 || frame > sprite->frames) return KV_ERR_ANIM_FRAME_RANGE;
    kvBGPic* b = g_current_bgpic;
    if (!b) return KV_ERR_WRONG_USAGE;
    // Special coordinates are turned into real positions first, so that the comparison with the
    // shown position below works on like values.
    x = gfx_resolve_x(x, sprite->width, 0);
    y = gfx_resolve_y(y, sprite->height, 0);
    if (kvSpriteInstance* s = find_instance(b, id)) {
        // Frame 0 steps to the next frame and wraps after the last: with 4 frames, 2 % 4 + 1 gives
        // 3 and 4 % 4 + 1 gives 1. A sprite with a single frame stays at 1.
        const int32_t next = frame ? frame : s->frame % sprite->frames + 1;
        if (next == s->frame && x == s->x && y == s->y) return 0;
        // The old rectangle must be kept before the position is overwritten, since the redraw has
        // to repair that place too.
        const Rect from = rect_of(s);
        s->x = x;
        s->y = y;
        s->frame = next;
        gfx_set_instance_planes(s);
        redraw_change(from, rect_of(s));
        return 0;
    }
    auto* s = static_cast<kvSpriteInstance*>(os_alloc(sizeof(kvSpriteInstance), 1));
    if (!s) return KV_ERR_OUT_OF_MEMORY;
    s->id = id;
    s->x = x;
    s->y = y;
    s->width = sprite->width;
    s->height = sprite->height;
    s->frame = frame ? frame : 1;
    s->sprite = sprite;
    // The clip region is taken when the sprite is first shown; the branch above, which moves a
    // shown sprite, leaves it as it was.
    s->clip = b->clip;
    gfx_set_instance_planes(s);
    // New instances go to the end of the list, and a later move does not change their place in it.
    // The instance has to be linked before the redraw, because the composer paints what it finds
    // in the list.
    kvSpriteInstance** tail = &b->sprites;
    while (*tail)
        tail = &(*tail)->next;
    *tail = s;
    redraw(rect_of(s));
    return 0;
}

bool gfx_remove_sprite_instance(const kvSprite* sprite) {
    kvBGPic* b = g_output_state.display_bgpic;
    kvSpriteInstance* s = b ? b->sprites : nullptr;
    while (s && s->sprite != sprite)
        s = s->next;
    if (!s) return false;
    // Unlinking comes first so that the redraw paints the place without the sprite; freeing comes
    // last because the redraw still reads the rectangle.
    unlink_instance(b, s);
    redraw(rect_of(s));
    os_free(s);
    return true;
}

void gfx_refresh_linked_instances(const kvSprite* owner) {
    kvBGPic* b = g_output_state.display_bgpic;
    for (kvSpriteInstance* s = b ? b->sprites : nullptr; s; s = s->next) {
        // Picks the instances whose sprite borrows its frames from the owner; the sprite's own
        // frames are not affected otherwise.
        if (s->sprite->owner != owner) continue;
        const Rect from = rect_of(s);
        s->width = owner->width;
        s->height = owner->height;
        // After scaling, the old masks and alpha planes are already freed, so the plane pointers
        // must be renewed before anything is painted.
        gfx_set_instance_planes(s);
        redraw_change(from, rect_of(s));
    }
}

void gfx_clear_bgpic_sprites(kvBGPic* bgpic) {
    while (kvSpriteInstance* s = bgpic->sprites) {
        // The list head moves on before the instance is freed, as its next pointer cannot be read
        // afterwards.
        bgpic->sprites = s->next;
        os_free(s);
    }
}

int gfx_display_sprite_command(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    if (int32_t code = gfx_sprite_display_checks()) return code;
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t x = rt_trunc32(arg_check_number(L, 2));
    const int32_t y = rt_trunc32(arg_check_number(L, 3));
    // Without a fourth argument the frame is 0, so calling the command again on a shown sprite
    // advances its animation.
    const int32_t frame = rt_trunc32(arg_opt_number(L, 4, 0));
    return gfx_display_sprite(id, x, y, frame);
}

int gfx_remove_sprite(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    if (int32_t code = gfx_sprite_display_checks()) return code;
    const kvObjectId id = rt_check_object_id(L, 1);
    kvSprite* sprite = nullptr;
    // An unknown sprite or one in use is reported here, before the question of whether it is
    // shown.
    if (int32_t code = gfx_find_sprite(id, &sprite, KV_FIND_CHANGE)) return code;
    if (gfx_remove_sprite_instance(sprite)) return 0;
    if (id.handle) return KV_ERR_SPRITE_OFF_SCREEN;
    rt_set_error_int(id.number);
    return KV_ERR_SPRITE_NOT_ON_SCREEN;
}

int gfx_remove_sprites(kvState* L) {
    rt_check_arg_count(L, 0, 1);
    if (int32_t code = gfx_sprite_display_checks()) return code;
    const int32_t keep = rt_trunc32(arg_opt_number(L, 1, 0));
    kvBGPic* b = g_output_state.display_bgpic;
    if (!b) return 0;
    // All instances are checked before the first one is removed, so a sprite in use leaves the
    // whole display unchanged.
    for (const kvSpriteInstance* s = b->sprites; s; s = s->next)
        if (s->sprite->lock_count) return KV_ERR_OBJECT_LOCKED;
    if (!keep) {
        while (kvSpriteInstance* s = b->sprites) {
            // Each sprite leaves the list before its rectangle is redrawn; those still in the list
            // are painted again where they overlap it and go in their own turn.
            b->sprites = s->next;
            redraw(rect_of(s));
            os_free(s);
        }
        return 0;
    }
    // The sprites' images become part of the display's picture.
    layer_redraw_display_rect(0, 0, b->current_width, b->current_height);
    // The full redraw has just composed picture and sprites together, and that result is copied
    // over the picture. The smaller of both sizes keeps the copy inside either bitmap.
    if (g_compose_bitmap && g_display_bitmap)
        os_blit(g_compose_bitmap, 0, 0, g_display_bitmap, 0, 0,
                std::min(g_compose_bitmap->width, g_display_bitmap->width),
                std::min(g_compose_bitmap->height, g_display_bitmap->height), 0);
    // No redraw follows: the display already shows these images, now as part of the picture.
    gfx_clear_bgpic_sprites(b);
    return 0;
}

int32_t gfx_get_sprite_attribute(const kvObjectId& id, int32_t attribute, double* value) {
    kvSprite* sprite = nullptr;
    if (int32_t code = gfx_find_sprite(id, &sprite, 0)) return code;
    kvSpriteInstance* shown = nullptr;
    switch (attribute) {
    case GFX_ATTR_WIDTH: *value = sprite->width; return 0;
    case GFX_ATTR_HEIGHT: *value = sprite->height; return 0;
    case GFX_ATTR_TRANSPARENT_COLOUR: *value = sprite->transparent; return 0;
    case GFX_ATTR_FRAMES: *value = sprite->frames; return 0;
    // The first frame answers for the whole sprite, here and for the alpha plane.
    case GFX_ATTR_HAS_MASK: *value = sprite->masks[0] ? 1 : 0; return 0;
    case GFX_ATTR_HAS_ALPHA: *value = sprite->alphas[0] ? 1 : 0; return 0;
    case GFX_ATTR_ON_SCREEN: *value = gfx_find_displayed_sprite(id, &shown) == 0; return 0;
    case GFX_ATTR_X:
    case GFX_ATTR_Y:
    case GFX_ATTR_CURRENT_FRAME:
        // Position and current frame belong to the instance, not to the sprite, so they can only
        // be read while it is shown.
        if (int32_t code = gfx_find_displayed_sprite(id, &shown)) return code;
        *value = attribute == GFX_ATTR_X   ? shown->x
                 : attribute == GFX_ATTR_Y ? shown->y
                                           : shown->frame;
        return 0;
    default: return KV_ERR_UNKNOWN_ATTRIBUTE;
    }
}
