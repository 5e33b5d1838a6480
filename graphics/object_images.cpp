// The images of objects other libraries own, for ConvertToBrush and
// GetBrushLink: anims and sprites answer for themselves, a text object
// gives its rendered image.
#include "graphics/anim/anim.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "graphics/sprite/sprite.h"
#include "graphics/text/text.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

int32_t gfx_object_image(int32_t kind, const kvObjectId& id, int32_t frame, kvObjectImage* out) {
    if (kind == KV_SPRITE_FROM_ANIM) return gfx_anim_object_image(id, frame, out);
    if (kind == KV_SPRITE_FROM_SPRITE) return gfx_sprite_object_image(id, frame, out);
    *out = {};
    kvTextObject* text = nullptr;
    if (int32_t code = text_find_object(id, &text, 0)) return code;
    // Its mask or alpha channel is made by the renderer, not from a colour.
    *out = {text->bitmap, text->mask, text->alpha, text->width, text->height, -1, 0};
    return 0;
}
