// What the display opening, BGPics and the display shutdown call of
// objects that are not built yet: the images of text objects. Each library
// replaces its functions here when it lands.
#include "graphics/anim/anim.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "graphics/sprite/sprite.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

// Anims and sprites answer for themselves; no text object gives its image
// yet: every identifier of theirs is unknown.
int32_t gfx_object_image(int32_t kind, const kvObjectId& id, int32_t frame, kvObjectImage* out) {
    if (kind == KV_SPRITE_FROM_ANIM) return gfx_anim_object_image(id, frame, out);
    if (kind == KV_SPRITE_FROM_SPRITE) return gfx_sprite_object_image(id, frame, out);
    *out = {};
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    return KV_ERR_TEXT_OBJECT_NOT_FOUND;
}
