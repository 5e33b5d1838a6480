// What the display opening, BGPics and the display shutdown call of
// objects that are not built yet: the pending frames of sprites and the
// sprites shown on a BGPic, and the images of text objects and sprites.
// Each library replaces its functions here when it lands.
#include "graphics/anim/anim.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "graphics/sprite/sprite_instances.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

int32_t gfx_realize_sprite_frames() {
    return 0;
}

void gfx_clear_bgpic_sprites(kvBGPic* bgpic) {
    while (kvSpriteInstance* s = bgpic->sprites) {
        bgpic->sprites = s->next;
        os_free(s);
    }
}

// Anims answer for themselves; no text objects or sprites exist yet: every
// identifier of theirs is unknown.
int32_t gfx_object_image(int32_t kind, const kvObjectId& id, int32_t frame, kvObjectImage* out) {
    if (kind == 4) return gfx_anim_object_image(id, frame, out);
    *out = {};
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    switch (kind) {
    case 8: return KV_ERR_TEXT_OBJECT_NOT_FOUND;
    default: return KV_ERR_SPRITE_NOT_FOUND;
    }
}
