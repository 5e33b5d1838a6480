// What the display opening, BGPics and the display shutdown call of
// objects that are not built yet: the pending frames of anims and sprites,
// the sprites shown on a BGPic and the asynchronous drawing jobs. Each
// library replaces its functions here when it lands.
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "graphics/sprite/sprite_instances.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

int32_t gfx_convert_pending_anim_frames() {
    return 0;
}

int32_t gfx_realize_sprite_frames() {
    return 0;
}

void gfx_clear_bgpic_sprites(kvBGPic* bgpic) {
    while (kvSpriteInstance* s = bgpic->sprites) {
        bgpic->sprites = s->next;
        os_free(s);
    }
}

void gfx_free_async_draws() {}

bool gfx_async_draw_active() {
    return false;
}

// No anims, text objects or sprites exist yet: every identifier is unknown.
int32_t gfx_object_image(int32_t kind, const kvObjectId& id, int32_t, kvObjectImage* out) {
    *out = {};
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    switch (kind) {
    case 4: return KV_ERR_ANIM_NOT_FOUND;
    case 8: return KV_ERR_TEXT_OBJECT_NOT_FOUND;
    default: return KV_ERR_SPRITE_NOT_FOUND;
    }
}

int32_t gfx_anim_frame_for_display(const kvObjectId& id, int32_t, int32_t, kvAnimFrameImage* out) {
    *out = {};
    kvObjectImage image;
    return gfx_object_image(4, id, 1, &image);
}

int32_t gfx_add_anim_layer(kvState*, const kvObjectId&, int32_t, int32_t, int32_t, int32_t,
                           const kvDisplayOptions*, kvBitmap* bitmap, kvMask* mask, int32_t,
                           int32_t, int32_t, int32_t) {
    if (bitmap) os_bitmap_free(bitmap);
    os_mask_free(mask);
    return 0;
}
