// The sprite library: its nine commands, and the changes of a sprite
// (scaling and flipping), which are refused while it is on screen, in use
// or linked. Scaling makes every new frame first and replaces the old
// ones only when all of them could be made.
#include "graphics/sprite/sprite.h"

#include "engine/vm.h"
#include "graphics/gfx_transform.h"
#include "graphics/image_cache.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/lists.h"

#include <cstdio>
#include <vector>

namespace {

constexpr const char* kLoadingSprite = "Loading sprite %s";
// The size includes the closing zero, so the longest name accepted has 511 characters.
constexpr size_t kCacheNameSize = 512;
// The arguments of CreateSprite that give the cut: width, height, frames,
// frames per row, x and y.
constexpr int kFirstSizeArgument = 4;

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

// The identifier of a sprite about to be made (a non-NULL handle asks for
// an automatic one); for a number, the old sprite of that number is freed
// unless it is in use.
kvObjectId read_new_id(kvState* L, int index) {
    // Only the identifier is worked out here. Freeing the old sprite is left to free_old, so a
    // command can check its remaining arguments while that sprite still exists.
    int automatic = 0;
    const double number = rt_check_new_object_id(L, index, &automatic);
    // The pointer value 1 is just a mark for "automatic"; the builder or the copy puts the real
    // handle in its place.
    if (automatic) return {0, reinterpret_cast<void*>(uintptr_t(1))};
    return {rt_trunc32(number), nullptr};
}

int32_t free_old(const kvObjectId& id) {
    if (id.handle) return 0;
    kvSprite* old = nullptr;
    // A number that is not taken yet is no error. The lookup runs without KV_FIND_CHANGE because a
    // refusal for a sprite in use would look the same here as an unknown number; the lock is
    // therefore tested separately.
    if (gfx_find_sprite(id, &old, 0)) return 0;
    if (old->lock_count) return KV_ERR_OBJECT_LOCKED;
    return gfx_free_sprite(old);
}

// The value returned is the number of results pushed: 1 for an automatic identifier, 0 for a
// number the caller chose.
int push_handle(kvState* L, const kvObjectId& id) {
    if (!id.handle) return 0;
    vm_push_pointer(L, id.handle);
    return 1;
}

// The refusals of ScaleSprite and FlipSprite, in their order.
int32_t find_for_change(const kvObjectId& id, kvSprite** sprite) {
    kvSpriteInstance* shown = nullptr;
    // The display test comes first, so a sprite that is both shown and in use is reported as
    // shown.
    if (gfx_find_displayed_sprite(id, &shown) == 0) return KV_ERR_MODIFY_SHOWN_SPRITE;
    if (int32_t code = gfx_find_sprite(id, sprite, KV_FIND_CHANGE)) return code;
    // A linked sprite has no frames of its own; changing them through it would alter the owner's
    // images behind its back.
    if ((*sprite)->owner) return KV_ERR_MODIFY_LINKED_SPRITE;
    return 0;
}

// ---- LoadSprite -------------------------------------------------------------

struct LoadOptions {
    int32_t transparent = -1;
    int32_t load_alpha = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t frames_per_row = 0;
    int32_t frames = 1;
    char cache[kCacheNameSize] = "";
    char cached_load[kCacheNameSize] = "";
    int32_t cache_alpha = 0;
};

// A cache name: longer ones than the field holds are refused, so a cut name
// can never find another picture's entry.
int32_t read_name_field(kvState* L, int index, const char* key, char* out) {
    // The key is pushed and then replaced by its value, which the vm_set_top call below drops
    // again on either outcome. The index must count from the bottom of the stack, because a
    // relative one would shift with the push.
    vm_push_string(L, key);
    vm_get_table(L, index);
    int32_t code = 0;
    if (vm_type(L, -1) != KV_TNIL) {
        size_t length = 0;
        const char* name = arg_check_field_string(L, -1, &length, key);
        if (length >= kCacheNameSize)
            code = KV_ERR_GFX_CACHE;
        else
            std::snprintf(out, kCacheNameSize, "%s", name);
    }
    vm_set_top(L, vm_get_top(L) - 1);
    return code;
}

int32_t read_load_options(kvState* L, LoadOptions* o) {
    if (vm_get_top(L) < 3) return 0;
    arg_check_table(L, 3);
    o->transparent = rt_opt_int_field(L, 3, "transparency", o->transparent);
    o->load_alpha = rt_opt_int_field(L, 3, "loadalpha", o->load_alpha);
    o->x = rt_opt_int_field(L, 3, "x", o->x);
    o->y = rt_opt_int_field(L, 3, "y", o->y);
    o->width = rt_opt_int_field(L, 3, "width", o->width);
    o->height = rt_opt_int_field(L, 3, "height", o->height);
    o->frames_per_row = rt_opt_int_field(L, 3, "fpr", o->frames_per_row);
    o->frames = rt_opt_int_field(L, 3, "frames", o->frames);
    if (int32_t code = read_name_field(L, 3, "cache", o->cache)) return code;
    if (int32_t code = read_name_field(L, 3, "cachedload", o->cached_load)) return code;
    o->cache_alpha = rt_opt_int_field(L, 3, "cachealpha", o->cache_alpha);
    // A picture gets its transparency either from a colour or from its alpha channel, so asking
    // for both is refused.
    if (o->load_alpha && o->transparent != -1) return KV_ERR_MASK_AND_ALPHA;
    if (o->load_alpha) o->cache_alpha = 0;
    return 0;
}

int32_t load_sprite(kvState* L, kvObjectId* id) {
    *id = read_new_id(L, 1);
    char file[KV_CHUNK_NAME_SIZE];
    std::snprintf(file, sizeof file, "%s", rt_check_file_arg(L, 2));
    LoadOptions o;
    if (int32_t code = read_load_options(L, &o)) return code;
    // The old sprite goes only after the arguments and options have been accepted, so a wrong
    // option does not cost the caller the existing sprite.
    if (int32_t code = free_old(*id)) return code;
    rt_status(kLoadingSprite, file, 1);
    // Read once, so that the load and the choice below agree on whether the pixels stay as they
    // are or become a bitmap.
    const int32_t preloading = g_preloading;
    kvSpriteSource s = {};
    const kvCachedLoad how = {o.cache, o.cached_load, o.load_alpha, o.cache_alpha, -1, 0};
    uint8_t* pixels = nullptr;
    if (int32_t code = gfx_load_picture_cached(file, how, preloading, &pixels, &s.alpha,
                                               &s.source_width, &s.source_height, nullptr))
        return code;
    // Works by reference on the fields as they stand when it is called. The builder clears those
    // it took over, so the same cleanup serves a failed conversion, a failed build and a
    // successful one without freeing the sprite's own frame.
    auto release = [&] {
        os_free(s.pending);
        if (s.bitmap) os_bitmap_free(s.bitmap);
        os_mask_free(s.mask);
        os_alpha_free(s.alpha);
    };
    if (preloading) {
        // The frames stay pixels until the display exists.
        s.pending = pixels;
    } else {
        const int32_t code = os_bitmap_from_argb(pixels, o.transparent, s.source_width,
                                                 s.source_height, &s.bitmap, &s.mask);
        // The bitmap and mask now hold what is needed, so the pixels go whether or not the
        // conversion worked. The pending field stays NULL on this path, which keeps release from
        // freeing them twice.
        os_free(pixels);
        if (code) {
            release();
            return code;
        }
    }
    s.new_id = id;
    s.kind = KV_SPRITE_FROM_BRUSH;
    s.transparent = o.transparent;
    s.x = o.x;
    s.y = o.y;
    s.frame_width = o.width;
    s.frame_height = o.height;
    s.frames_per_row = o.frames_per_row;
    s.frame_count = o.frames;
    // Cutting needs both sizes: a width of 32 with a height of 0 still gives a single frame of the
    // whole picture.
    s.mode = o.width > 0 && o.height > 0 ? KV_SPRITE_CUT_MODE : KV_SPRITE_WHOLE_MODE;
    const int32_t code = gfx_build_sprite(&s);
    // What the builder did not take over (cut frames are copies) goes.
    release();
    if (code) return code;
    rt_status_done();
    return 0;
}

} // namespace

int gfx_load_sprite(kvState* L) {
    rt_check_arg_count(L, 2, 10);
    kvObjectId id;
    if (int32_t code = load_sprite(L, &id)) return code;
    return push_handle(L, id);
}

int gfx_create_sprite(kvState* L) {
    rt_check_arg_count(L, 3, 9);
    // The argument count doubles as the builder's mode: three arguments stay below 4 and take the
    // whole picture, while a call with width and height has at least five and cuts frames.
    const int mode = vm_get_top(L);
    kvObjectId id = read_new_id(L, 1);
    const int32_t kind = int_arg(L, 2);
    const kvObjectId source = rt_check_object_id(L, 3);
    int32_t sizes[6] = {};
    // Arguments 4 to 9 land in entries 0 to 5, and those left out become 0.
    for (int i = 0; i < 6; ++i)
        sizes[i] = rt_trunc32(arg_opt_number(L, kFirstSizeArgument + i, 0));
    if (int32_t code = free_old(id)) return code;
    kvSpriteSource s = {};
    s.new_id = &id;
    s.source_id = &source;
    s.kind = kind;
    s.frame_width = sizes[0];
    s.frame_height = sizes[1];
    s.frame_count = sizes[2];
    s.frames_per_row = sizes[3];
    s.x = sizes[4];
    s.y = sizes[5];
    s.mode = mode;
    // A sprite made from another object names no transparent colour of its own here.
    s.transparent = -1;
    if (int32_t code = gfx_build_sprite(&s)) return code;
    return push_handle(L, id);
}

int gfx_copy_sprite(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId source_id = rt_check_object_id(L, 1);
    kvObjectId id = read_new_id(L, 2);
    kvSprite* source = nullptr;
    // This first lookup makes sure the source exists before the sprite under the new number is
    // freed.
    if (int32_t code = gfx_find_sprite(source_id, &source, 0)) return code;
    // Copying a sprite onto its own number would free the source before it could be copied. An
    // automatic identifier cannot clash, so it skips the test.
    if (!id.handle && os_same_object_id(source_id, id)) return KV_ERR_WRONG_USAGE;
    if (int32_t code = free_old(id)) return code;
    // The old sprite may have taken the source with it (a sprite linked to
    // it): the source is looked up again, never copied from freed frames.
    if (int32_t code = gfx_find_sprite(source_id, &source, 0)) return code;
    if (int32_t code = gfx_copy_sprite_frames(source, &id)) return code;
    return push_handle(L, id);
}

int gfx_free_sprite_command(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvSprite* sprite = nullptr;
    // A sprite in use is refused; being shown is no obstacle, since gfx_free_sprite also removes
    // the instance on the display.
    if (int32_t code = gfx_find_sprite(id, &sprite, KV_FIND_CHANGE)) return code;
    return gfx_free_sprite(sprite);
}

int gfx_scale_sprite(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvSprite* sprite = nullptr;
    if (int32_t code = find_for_change(id, &sprite)) return code;
    int32_t width = rt_check_size_arg(L, 2, sprite->width, 1);
    int32_t height = rt_check_size_arg(L, 3, sprite->height, 1);
    const int32_t smooth = rt_trunc32(arg_opt_number(L, 4, 0));
    if (int32_t code = gfx_keep_aspect(sprite->width, sprite->height, &width, &height)) return code;
    // With the size unchanged, the frames are left alone instead of being resampled for nothing.
    if (width == sprite->width && height == sprite->height) return 0;
    const int32_t n = sprite->frames;
    // The new frames are collected here, starting as NULL, so the cleanup can tell which ones were
    // made. If the third of five frames fails, the last two entries are still NULL.
    std::vector<kvBitmap*> bitmaps(size_t(n), nullptr);
    std::vector<kvMask*> masks(size_t(n), nullptr);
    std::vector<kvAlphaPlane*> alphas(size_t(n), nullptr);
    int32_t code = 0;
    for (int32_t i = 0; !code && i < n; ++i) {
        if (!sprite->bitmaps[i]) {
            code = KV_ERR_LOCK_BITMAP; // a frame still pending has no bitmap to read
            break;
        }
        code = gfx_scale_image(sprite->bitmaps[i], sprite->masks[i], sprite->alphas[i], 0, 0,
                               nullptr, sprite->width, sprite->height, width, height, smooth,
                               &bitmaps[size_t(i)], &masks[size_t(i)], &alphas[size_t(i)]);
    }
    // The sprite has not been touched yet, so dropping the new images leaves it exactly as it was.
    if (code) {
        for (int32_t i = 0; i < n; ++i) {
            if (bitmaps[size_t(i)]) os_bitmap_free(bitmaps[size_t(i)]);
            os_mask_free(masks[size_t(i)]);
            os_alpha_free(alphas[size_t(i)]);
        }
        return code;
    }
    // Nothing below can fail. Each old frame is freed and the sprite becomes the owner of the new
    // one, so the vectors must not free their entries.
    for (int32_t i = 0; i < n; ++i) {
        os_bitmap_free(sprite->bitmaps[i]);
        os_mask_free(sprite->masks[i]);
        os_alpha_free(sprite->alphas[i]);
        sprite->bitmaps[i] = bitmaps[size_t(i)];
        sprite->masks[i] = masks[size_t(i)];
        sprite->alphas[i] = alphas[size_t(i)];
    }
    sprite->width = width;
    sprite->height = height;
    // Linked sprites share the frames: they take the new size with them.
    for (kvSprite* s = g_sprite_list; s; s = s->next)
        if (s->owner == sprite) {
            s->width = width;
            s->height = height;
        }
    // This has to follow the exchange of the frames and the new size: shown instances of linked
    // sprites still point into the freed planes until it runs, and it reads the size from the
    // owner.
    gfx_refresh_linked_instances(sprite);
    return 0;
}

int gfx_flip_sprite(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t horizontal = int_arg(L, 2);
    kvSprite* sprite = nullptr;
    if (int32_t code = find_for_change(id, &sprite)) return code;
    // Flipping keeps the size and the same bitmap, mask and alpha objects, so unlike scaling no
    // sprite record has to be updated afterwards.
    for (int32_t i = 0; i < sprite->frames; ++i)
        if (int32_t code = gfx_flip_image(sprite->bitmaps[i], sprite->masks[i], sprite->alphas[i],
                                          sprite->width, sprite->height, horizontal))
            return code;
    // Sprites linked to it show the flipped frames at once.
    gfx_refresh_linked_instances(sprite);
    return 0;
}

namespace {

// The pair of NULLs ends the table. A new command needs its entry before it.
const kvCommandEntry g_sprite_commands[] = {
    {"CreateSprite", gfx_create_sprite},
    {"DisplaySprite", gfx_display_sprite_command},
    {"RemoveSprite", gfx_remove_sprite},
    {"FreeSprite", gfx_free_sprite_command},
    {"LoadSprite", gfx_load_sprite},
    {"ScaleSprite", gfx_scale_sprite},
    {"CopySprite", gfx_copy_sprite},
    {"FlipSprite", gfx_flip_sprite},
    {"RemoveSprites", gfx_remove_sprites},
    {nullptr, nullptr},
};

// The same table is registered twice: with the interpreter, and with the runtime's command table
// under the library's name.
int sprite_open(kvState* L) {
    vm_register_library(L, g_sprite_commands);
    return rt_register_command_table(g_sprite_commands, "sprite");
}

void sprite_free_all(kvState*) {
    gfx_free_all_sprites();
}

} // namespace

const kvLibrary g_sprite_library = {.name = "sprite", .open = sprite_open,
                                    .free_all = sprite_free_all};
