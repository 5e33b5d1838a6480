// Sprite records: the builder that makes frames from a brush, an anim, a
// text object, another sprite or a loaded picture (cut into frames or
// taken whole), the lookup, freeing with the sprites linked to a sprite,
// the copy, and the frames loaded before the display existed.
//
// A linked sprite (one made from a sprite) shares its owner's four frame
// arrays instead of keeping copies of the pointers, so whatever replaces
// the owner's frames (scaling, the realisation of pending frames) is seen
// by every sprite linked to it at once; only the owner frees them.
#include "graphics/sprite/sprite.h"

#include "graphics/anim/anim.h"
#include "graphics/brush/brush.h"
#include "graphics/gfx_transform.h"
#include "graphics/text/text.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

#include <cstring>

kvSprite* g_sprite_list = nullptr;

namespace {

// The four frame arrays of a new sprite, allocated cleared; freed together.
struct FrameArrays {
    kvBitmap** bitmaps = nullptr;
    kvMask** masks = nullptr;
    kvAlphaPlane** alphas = nullptr;
    uint8_t** pending = nullptr;
    int32_t count = 0;

    bool allocate(int32_t frames) {
        count = frames;
        const int64_t bytes = int64_t(frames) * int64_t(sizeof(void*));
        bitmaps = static_cast<kvBitmap**>(os_alloc(bytes, 1));
        masks = static_cast<kvMask**>(os_alloc(bytes, 1));
        alphas = static_cast<kvAlphaPlane**>(os_alloc(bytes, 1));
        pending = static_cast<uint8_t**>(os_alloc(bytes, 1));
        return bitmaps && masks && alphas && pending;
    }
    // Frees every frame made so far and the arrays.
    void release() {
        for (int32_t i = 0; i < count; ++i) {
            if (bitmaps && bitmaps[i]) os_bitmap_free(bitmaps[i]);
            if (masks) os_mask_free(masks[i]);
            if (alphas) os_alpha_free(alphas[i]);
            if (pending) os_free(pending[i]);
        }
        os_free(bitmaps);
        os_free(masks);
        os_free(alphas);
        os_free(pending);
        *this = {};
    }
};

// The picture frames are cut from.
struct Picture {
    kvBitmap* bitmap;
    kvMask* mask;
    kvAlphaPlane* alpha;
    uint8_t* pending;
    int32_t width, height;
};

// A rectangle of big-endian ARGB words into a new buffer; NULL when out of
// memory.
uint8_t* cut_pixels(const uint8_t* pixels, int32_t picture_width, int32_t x, int32_t y,
                    int32_t width, int32_t height) {
    auto* cut = static_cast<uint8_t*>(os_alloc(int64_t(width) * height * 4, 0));
    if (!cut) return nullptr;
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(cut + int64_t(row) * width * 4,
                    pixels + (int64_t(y + row) * picture_width + x) * 4, size_t(width) * 4);
    return cut;
}

kvAlphaPlane* cut_alpha(const kvAlphaPlane* alpha, int32_t x, int32_t y, int32_t width,
                        int32_t height) {
    kvAlphaPlane* cut = os_alpha_alloc(width, height, 0);
    if (!cut) return nullptr;
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(cut->planes[0] + int64_t(row) * cut->bytes_per_row,
                    alpha->planes[0] + int64_t(y + row) * alpha->bytes_per_row + x, size_t(width));
    return cut;
}

// One frame: the rectangle of the picture, as new images.
int32_t cut_frame(const Picture& p, int32_t x, int32_t y, int32_t width, int32_t height,
                  FrameArrays* f, int32_t i) {
    if (p.pending) {
        f->pending[i] = cut_pixels(p.pending, p.width, x, y, width, height);
        if (!f->pending[i]) return KV_ERR_OUT_OF_MEMORY;
        if (p.alpha && !(f->alphas[i] = cut_alpha(p.alpha, x, y, width, height)))
            return KV_ERR_OUT_OF_MEMORY;
        return 0;
    }
    return gfx_copy_image_part(p.bitmap, p.mask, p.alpha, x, y, width, height, &f->bitmaps[i],
                               &f->masks[i], &f->alphas[i]);
}

// Checks the cut of mode 7 (and CreateSprite with every size): 0, 1055,
// 1154 or 1156. A frames-per-row below 1 becomes the frame count.
int32_t check_cut(kvSpriteSource* s) {
    if (s->frames_per_row < 1) s->frames_per_row = s->frame_count;
    if (s->mode < KV_SPRITE_CUT_MODE) return KV_ERR_WRONG_USAGE;
    if (s->frame_width < 1 || s->frame_height < 1 || s->frame_count < 1)
        return KV_ERR_WRONG_USAGE;
    const int64_t rows = (int64_t(s->frame_count) + s->frames_per_row - 1) / s->frames_per_row;
    if (s->x < 0 || s->y < 0) return KV_ERR_NEGATIVE_COORDINATES;
    if (int64_t(s->x) + int64_t(s->frame_width) * s->frames_per_row > s->source_width ||
        int64_t(s->y) + int64_t(s->frame_height) * rows > s->source_height)
        return KV_ERR_BRUSH_SIZE_MISMATCH;
    return 0;
}

void append(kvSprite* sprite) {
    kvSprite** link = &g_sprite_list;
    while (*link)
        link = &(*link)->next;
    *link = sprite;
}

void unlink(kvSprite* sprite) {
    for (kvSprite** link = &g_sprite_list; *link; link = &(*link)->next)
        if (*link == sprite) {
            *link = sprite->next;
            return;
        }
}

// A new record for the arrays (taken over) appended to the list.
int32_t add_sprite(kvObjectId* id, int32_t width, int32_t height, FrameArrays* f,
                   kvSprite* owner, int32_t transparent) {
    auto* sprite = static_cast<kvSprite*>(os_alloc(sizeof(kvSprite), 1));
    if (!sprite) return KV_ERR_OUT_OF_MEMORY;
    if (id->handle) id->handle = sprite;
    sprite->id = *id;
    sprite->width = width;
    sprite->height = height;
    sprite->frames = f->count;
    sprite->owner = owner;
    sprite->transparent = transparent;
    sprite->bitmaps = f->bitmaps;
    sprite->masks = f->masks;
    sprite->alphas = f->alphas;
    sprite->pending = f->pending;
    *f = {};
    append(sprite);
    return 0;
}

// The sprite's arrays pointing at the owner's (a linked sprite).
int32_t add_linked(kvObjectId* id, kvSprite* owner) {
    FrameArrays shared;
    shared.bitmaps = owner->bitmaps;
    shared.masks = owner->masks;
    shared.alphas = owner->alphas;
    shared.pending = owner->pending;
    shared.count = owner->frames;
    const int32_t code = add_sprite(id, owner->width, owner->height, &shared, owner,
                                    owner->transparent);
    return code;
}

// One frame of a whole image (a brush or a text object) as copies.
int32_t copy_whole(const Picture& p, FrameArrays* f) {
    if (!f->allocate(1)) return KV_ERR_OUT_OF_MEMORY;
    return cut_frame(p, 0, 0, p.width, p.height, f, 0);
}

int32_t build_from_picture(kvSpriteSource* s, const Picture& p, bool loaded) {
    FrameArrays f;
    int32_t width = p.width, height = p.height;
    int32_t code = 0;
    if (s->mode < 4) {
        if (loaded) {
            // The loaded picture becomes frame 1 as it is.
            if (!f.allocate(1)) {
                f.release();
                return KV_ERR_OUT_OF_MEMORY;
            }
            f.bitmaps[0] = p.bitmap;
            f.masks[0] = p.mask;
            f.alphas[0] = p.alpha;
            f.pending[0] = p.pending;
            code = add_sprite(s->new_id, width, height, &f, nullptr, s->transparent);
            if (code) {
                // The caller still owns the picture after a failure.
                f.bitmaps[0] = nullptr;
                f.masks[0] = nullptr;
                f.alphas[0] = nullptr;
                f.pending[0] = nullptr;
                f.release();
                return code;
            }
            s->bitmap = nullptr;
            s->mask = nullptr;
            s->alpha = nullptr;
            s->pending = nullptr;
            return 0;
        }
        code = copy_whole(p, &f);
    } else {
        s->source_width = p.width;
        s->source_height = p.height;
        if ((code = check_cut(s))) return code;
        width = s->frame_width;
        height = s->frame_height;
        if (!f.allocate(s->frame_count)) code = KV_ERR_OUT_OF_MEMORY;
        for (int32_t i = 0; !code && i < s->frame_count; ++i) {
            const int32_t column = i % s->frames_per_row, row = i / s->frames_per_row;
            code = cut_frame(p, s->x + column * width, s->y + row * height, width, height, &f, i);
        }
    }
    if (!code) code = add_sprite(s->new_id, width, height, &f, nullptr, s->transparent);
    if (code) f.release();
    return code;
}

// Every frame as a copy at the anim's display size: a disk anim keeps no
// frames to copy, so each one is fetched as GetAnimFrame does.
int32_t build_from_anim(kvSpriteSource* s) {
    if (s->mode > 3) return KV_ERR_TOO_MANY_ARGUMENTS;
    kvAnim* anim = nullptr;
    if (int32_t code = gfx_find_anim(*s->source_id, &anim, 0)) return code;
    FrameArrays f;
    int32_t code = f.allocate(anim->frames) ? 0 : KV_ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; !code && i < anim->frames; ++i)
        code = gfx_anim_frame(anim, i, 1, 0, &f.bitmaps[i], &f.masks[i]);
    if (!code) code = add_sprite(s->new_id, anim->width, anim->height, &f, nullptr, -1);
    if (code) f.release();
    return code;
}

} // namespace

int32_t gfx_find_sprite(const kvObjectId& id, kvSprite** out, int32_t flags) {
    *out = nullptr;
    kvSprite* sprite = g_sprite_list;
    while (sprite && !os_same_object_id(sprite->id, id))
        sprite = sprite->next;
    if (!sprite) {
        if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
        rt_set_error_int(id.number);
        return KV_ERR_SPRITE_NOT_FOUND;
    }
    if ((flags & KV_FIND_CHANGE) && sprite->lock_count) return KV_ERR_OBJECT_LOCKED;
    *out = sprite;
    return 0;
}

int32_t gfx_build_sprite(kvSpriteSource* s) {
    switch (s->kind) {
    case KV_SPRITE_FROM_BRUSH: {
        if (!s->source_id)
            return build_from_picture(
                s, {s->bitmap, s->mask, s->alpha, s->pending, s->source_width, s->source_height},
                true);
        kvBrush* brush = nullptr;
        if (int32_t code = gfx_find_brush(*s->source_id, &brush, 0)) return code;
        return build_from_picture(s,
                                  {brush->bitmap, brush->mask, brush->alpha,
                                   brush->bitmap ? nullptr : brush->pending, brush->width,
                                   brush->height},
                                  false);
    }
    case KV_SPRITE_FROM_ANIM: return build_from_anim(s);
    case KV_SPRITE_FROM_TEXTOBJECT: {
        if (s->mode > 3) return KV_ERR_TOO_MANY_ARGUMENTS;
        kvTextObject* text = nullptr;
        if (int32_t code = text_find_object(*s->source_id, &text, 0)) return code;
        FrameArrays f;
        int32_t code = copy_whole(
            {text->bitmap, text->mask, text->alpha, nullptr, text->width, text->height}, &f);
        if (!code) code = add_sprite(s->new_id, text->width, text->height, &f, nullptr, -1);
        if (code) f.release();
        return code;
    }
    case KV_SPRITE_FROM_SPRITE: {
        if (s->mode > 3) return KV_ERR_TOO_MANY_ARGUMENTS;
        kvSprite* source = nullptr;
        if (int32_t code = gfx_find_sprite(*s->source_id, &source, 0)) return code;
        return add_linked(s->new_id, source->owner ? source->owner : source);
    }
    default: return KV_ERR_WRONG_USAGE;
    }
}

void gfx_free_sprite_frames(kvSprite* sprite) {
    if (sprite->owner) return;
    FrameArrays f;
    f.bitmaps = sprite->bitmaps;
    f.masks = sprite->masks;
    f.alphas = sprite->alphas;
    f.pending = sprite->pending;
    f.count = sprite->frames;
    f.release();
    sprite->bitmaps = nullptr;
    sprite->masks = nullptr;
    sprite->alphas = nullptr;
    sprite->pending = nullptr;
}

int32_t gfx_free_sprite(kvSprite* sprite) {
    unlink(sprite);
    gfx_remove_sprite_instance(sprite);
    if (!sprite->owner) {
        // Its linked sprites go with it, each taking its instance along.
        for (kvSprite* s = g_sprite_list; s;) {
            kvSprite* next = s->next;
            if (s->owner == sprite) {
                gfx_free_sprite(s);
                next = g_sprite_list; // the list changed; start over
            }
            s = next;
        }
    }
    gfx_free_sprite_frames(sprite);
    os_free(sprite);
    return 0;
}

int32_t gfx_free_all_sprites() {
    // Linked sprites first, so no owner goes before the sprites using it.
    for (kvSprite** link = &g_sprite_list; *link;) {
        kvSprite* s = *link;
        if (s->owner) {
            *link = s->next;
            os_free(s);
        } else {
            link = &s->next;
        }
    }
    while (kvSprite* s = g_sprite_list) {
        g_sprite_list = s->next;
        gfx_free_sprite_frames(s);
        os_free(s);
    }
    return 0;
}

int32_t gfx_realize_sprite_frames() {
    for (kvSprite* s = g_sprite_list; s; s = s->next) {
        if (s->owner) continue;
        for (int32_t i = 0; i < s->frames; ++i) {
            if (!s->pending[i]) continue;
            kvBitmap* bitmap = nullptr;
            kvMask* mask = nullptr;
            if (int32_t code = os_bitmap_from_argb(s->pending[i], s->transparent, s->width,
                                                   s->height, &bitmap, &mask))
                return code;
            s->bitmaps[i] = bitmap;
            s->masks[i] = mask;
            os_free(s->pending[i]);
            s->pending[i] = nullptr;
        }
    }
    return 0;
}

int32_t gfx_copy_sprite_frames(const kvSprite* source, kvObjectId* id) {
    const kvSprite* from = source->owner ? source->owner : source;
    FrameArrays f;
    int32_t code = f.allocate(from->frames) ? 0 : KV_ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; !code && i < from->frames; ++i) {
        if (from->pending[i]) {
            const Picture p = {nullptr, nullptr, from->alphas[i], from->pending[i], from->width,
                               from->height};
            code = cut_frame(p, 0, 0, from->width, from->height, &f, i);
        } else {
            code = gfx_copy_image_part(from->bitmaps[i], from->masks[i], from->alphas[i], 0, 0,
                                       from->width, from->height, &f.bitmaps[i], &f.masks[i],
                                       &f.alphas[i]);
        }
    }
    if (!code) code = add_sprite(id, from->width, from->height, &f, nullptr, from->transparent);
    if (code) f.release();
    return code;
}

int32_t gfx_sprite_object_image(const kvObjectId& id, int32_t frame, kvObjectImage* out) {
    *out = {};
    kvSprite* sprite = nullptr;
    if (int32_t code = gfx_find_sprite(id, &sprite, 0)) return code;
    if (frame < 1 || frame > sprite->frames) return KV_ERR_ANIM_FRAME_RANGE;
    const int32_t i = frame - 1;
    *out = {sprite->bitmaps[i], sprite->masks[i], sprite->alphas[i], sprite->width,
            sprite->height, sprite->transparent, 0};
    return 0;
}
