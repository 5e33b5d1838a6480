// The anim library: making, copying, scaling and freeing anims, frames
// into brushes, showing one frame, and the test for animation files. A
// command that makes an anim or a brush under a number first frees the old
// object of that number; a command that changes an anim refuses a locked one
// (1314) and lets the layers that show it keep a copy.
#include "graphics/anim/anim.h"

#include "engine/vm.h"
#include "graphics/anim/anim_playback.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "platform/amigaos4/os_anim.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/lists.h"

#include <cstdio>

namespace {

// A non-null handle marks the identifier as automatic. The 1 is only a placeholder and must not be
// dereferenced; making the object replaces it with the record's address.
const kvObjectId kAutomatic = {0, reinterpret_cast<void*>(uintptr_t(1))};

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

// The identifier of an object about to be made: automatic (Nil), or a
// number.
kvObjectId new_id(kvState* L, int index, bool* automatic) {
    int is_automatic = 0;
    const double number = rt_check_new_object_id(L, index, &is_automatic);
    *automatic = is_automatic != 0;
    return is_automatic ? kAutomatic : kvObjectId{rt_trunc32(number), nullptr};
}

// Gives a command's return value: the number of results pushed. Call it only once the object
// exists, since before that the handle is still the placeholder. Commands return error codes
// through the same int, and codes such as 1000 stay clear of the counts 0 and 1.
int push_handle(kvState* L, bool automatic, const kvObjectId& id) {
    if (!automatic) return 0;
    vm_push_pointer(L, id.handle);
    return 1;
}

// A brush about to be made from a frame: the number of the brush in use
// as output is refused, an old brush of the number goes.
int32_t prepare_brush_id(const kvObjectId& id, bool automatic) {
    // An automatic identifier cannot clash with an existing brush. For a number the check has to
    // come before the free, or the brush in use as output would be gone already.
    if (automatic) return 0;
    if (int32_t code = gfx_check_selected_brush(id)) return code;
    return gfx_free_brush(id, 0);
}

// The caller gives up the bitmap and the mask either way: the new brush keeps them, or they are
// freed here when it cannot be made.
int32_t brush_from_frame(kvObjectId* id, int32_t width, int32_t height, kvBitmap* bitmap,
                         kvMask* mask, int32_t transparent) {
    if (int32_t code =
            gfx_new_brush(id, width, height, nullptr, bitmap, transparent, mask, nullptr)) {
        os_bitmap_free(bitmap);
        os_mask_free(mask);
        return code;
    }
    return 0;
}

// The frames of CreateAnim, cut from the brush row by row into the anim's
// arrays. 0 or 1000.
int32_t cut_frames(kvAnim* anim, const kvBrush* brush, int32_t x, int32_t y, int32_t per_row) {
    const int32_t w = anim->width, h = anim->height;
    for (int32_t k = 0; k < anim->frames; ++k) {
        // Frames are numbered along the rows of a grid. With four per row, frame 5 is in column 1
        // of row 1, so 32 x 32 frames cut from (10, 0) take it from (42, 32).
        const int32_t fx = x + (k % per_row) * w, fy = y + (k / per_row) * h;
        kvBitmap* bitmap = os_bitmap_alloc(w, h);
        if (!bitmap) return KV_ERR_OUT_OF_MEMORY;
        // Each image goes into the arrays as soon as it exists. On an error this function frees
        // nothing, and the caller releases whatever the arrays hold by then.
        anim->bitmaps[k] = bitmap;
        os_blit(brush->bitmap, fx, fy, bitmap, 0, 0, w, h, 0);
        if (brush->mask) {
            anim->masks[k] = os_mask_alloc(bitmap, w, h, 1);
            if (!anim->masks[k]) return KV_ERR_OUT_OF_MEMORY;
            os_mask_blit(brush->mask, fx, fy, anim->masks[k], 0, 0, w, h, KV_MASK_COPY);
        }
    }
    return 0;
}

int anim_open(kvState* L);
// The library's hook returns nothing, so the result of freeing is dropped here.
void anim_free_all(kvState*) {
    gfx_free_all_anims();
}

} // namespace

int gfx_load_anim_command(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    bool automatic = false;
    kvObjectId id = new_id(L, 1, &automatic);
    char file[KV_CHUNK_NAME_SIZE];
    // A longer path is cut to the buffer, and the result is always terminated.
    std::snprintf(file, sizeof file, "%s", rt_check_file_arg(L, 2));
    int32_t transparent = -1, from_disk = 0;
    // The third argument is either a table with the fields transparency and fromdisk, or just the
    // transparent colour. Without it the anim has no transparent colour and is loaded into memory.
    if (vm_get_top(L) == 3) {
        if (vm_type(L, 3) == KV_TTABLE) {
            transparent = rt_opt_int_field(L, 3, "transparency", -1);
            from_disk = rt_opt_int_field(L, 3, "fromdisk", 0);
        } else {
            transparent = int_arg(L, 3);
        }
    }
    // With strict 0 a number that is not in use yet counts as success.
    if (!automatic)
        if (int32_t code = gfx_free_anim(id, 0)) return code;
    if (int32_t code = gfx_load_anim(L, &id, file, transparent, from_disk)) return code;
    return push_handle(L, automatic, id);
}

int gfx_create_anim(kvState* L) {
    rt_check_arg_count(L, 6, 8);
    bool automatic = false;
    kvObjectId id = new_id(L, 1, &automatic);
    const kvObjectId brush_id = rt_check_object_id(L, 2);
    const int32_t width = int_arg(L, 3), height = int_arg(L, 4);
    const int32_t frames = int_arg(L, 5);
    int32_t per_row = int_arg(L, 6);
    const int32_t x = rt_trunc32(arg_opt_number(L, 7, 0)), y = rt_trunc32(arg_opt_number(L, 8, 0));
    // The old anim goes before the brush and the sizes are looked at, so after any error below the
    // number has no anim.
    if (!automatic)
        if (int32_t code = gfx_free_anim(id, 0)) return code;
    kvBrush* brush = nullptr;
    if (int32_t code = gfx_find_brush(brush_id, &brush, 0)) return code;
    // This check also guards the division below: per_row may be replaced by frames, which must
    // then be at least 1.
    if (frames < 1) return KV_ERR_WRONG_USAGE;
    if (width < 1 || height < 1) return KV_ERR_SIZE_NOT_POSITIVE;
    if (x < 0 || y < 0) return KV_ERR_NEGATIVE_COORDINATES;
    // Zero or less puts all the frames in one row.
    if (per_row <= 0) per_row = frames;
    // Rounds up, so that a part-filled last row counts: 10 frames at 4 per row give 2 + 1 = 3
    // rows.
    const int64_t rows = frames / per_row + (frames % per_row ? 1 : 0);
    // The products are taken in 64 bits, since large script values could overflow 32 and pass the
    // test. The brush must hold a full row even if there are fewer frames: 3 frames of width 32 at
    // 4 per row still need 128 pixels from x.
    if (int64_t(brush->width) < x + int64_t(per_row) * width ||
        int64_t(brush->height) < y + rows * height)
        return KV_ERR_BRUSH_SIZE_MISMATCH;
    if (!brush->bitmap) return KV_ERR_OUT_OF_MEMORY;
    kvAnim* anim = gfx_new_anim_record(&id);
    if (!anim) return KV_ERR_OUT_OF_MEMORY;
    anim->width = anim->source_width = width;
    anim->height = anim->source_height = height;
    anim->frames = frames;
    anim->transparent = brush->transparent;
    // The frames are cut only if the arrays could be allocated. The record is not in the list yet,
    // so on an error it is enough to free the frames and the record itself.
    if (int32_t code = gfx_alloc_anim_frames(anim);
        code || (code = cut_frames(anim, brush, x, y, per_row))) {
        gfx_free_anim_frames(anim);
        os_free(anim);
        return code;
    }
    // Only a complete anim enters the list, so no lookup can meet one with missing frames.
    gfx_append_anim(anim);
    return push_handle(L, automatic, id);
}

int gfx_copy_anim_command(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId source_id = rt_check_object_id(L, 1);
    bool automatic = false;
    kvObjectId id = new_id(L, 2, &automatic);
    kvAnim* source = nullptr;
    // The source is looked up before anything is freed, so an unknown source leaves the target as
    // it was.
    if (int32_t code = gfx_find_anim(source_id, &source, 0)) return code;
    if (!automatic) {
        // Copying an anim onto its own number would free the source before it is copied.
        if (os_same_object_id(id, source->id)) return KV_ERR_WRONG_USAGE;
        if (int32_t code = gfx_free_anim(id, 0)) return code;
    }
    if (int32_t code = gfx_copy_anim(source, &id)) return code;
    return push_handle(L, automatic, id);
}

int gfx_free_anim_command(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    // Strict is 1 here, unlike in the commands that clear a number first: a script that frees an
    // unknown anim gets the finder's error.
    return gfx_free_anim(rt_check_object_id(L, 1), 1);
}

int gfx_scale_anim(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvAnim* anim = nullptr;
    if (int32_t code = gfx_find_anim(id, &anim, KV_FIND_CHANGE)) return code;
    int32_t width = rt_check_size_arg(L, 2, anim->width, 1);
    int32_t height = rt_check_size_arg(L, 3, anim->height, 1);
    const int32_t smooth = rt_trunc32(arg_opt_number(L, 4, 0));
    // This may still change width and height, so the comparison with the current size has to
    // follow it.
    if (int32_t code = gfx_keep_aspect(anim->width, anim->height, &width, &height)) return code;
    if (width == anim->width && height == anim->height) return 0;
    // A disk anim skips this block: its frames are scaled as they are read, so only the display
    // size and the smooth flag change, and the source size goes on describing the file.
    if (!anim->disk) {
        // Every frame is scaled before any is replaced.
        const int64_t n = anim->frames;
        // The clean-up loop visits every entry even if scaling stopped early, so entries that were
        // not reached must be null.
        auto* bitmaps = static_cast<kvBitmap**>(os_alloc(n * int64_t(sizeof(kvBitmap*)), 1));
        auto* masks = static_cast<kvMask**>(os_alloc(n * int64_t(sizeof(kvMask*)), 1));
        int32_t code = bitmaps && masks ? 0 : KV_ERR_OUT_OF_MEMORY;
        for (int32_t k = 0; k < anim->frames && !code; ++k)
            code = gfx_scale_image(anim->bitmaps[k], anim->masks[k], nullptr, 0, 0, nullptr,
                                   anim->source_width, anim->source_height, width, height, smooth,
                                   &bitmaps[k], &masks[k], nullptr);
        // One loop serves both outcomes. On success it drops the old images and puts the new ones
        // in their place; on an error it drops the new ones made so far and leaves the anim
        // untouched.
        for (int32_t k = 0; k < anim->frames && bitmaps && masks; ++k) {
            // These are references into the arrays, so on success the old image must be freed
            // before the assignment below overwrites the same slot.
            kvBitmap*& drop = code ? bitmaps[k] : anim->bitmaps[k];
            kvMask*& drop_mask = code ? masks[k] : anim->masks[k];
            if (drop) os_bitmap_free(drop);
            os_mask_free(drop_mask);
            if (!code) {
                anim->bitmaps[k] = bitmaps[k];
                anim->masks[k] = masks[k];
            }
        }
        os_free(bitmaps);
        os_free(masks);
        if (code) return code;
        // The stored frames now have the new size, and the next ScaleAnim passes the source size
        // along with them, so the two must agree.
        anim->source_width = width;
        anim->source_height = height;
    }
    anim->smooth = smooth;
    anim->width = width;
    anim->height = height;
    return 0;
}

int gfx_load_anim_frame(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    bool automatic = false;
    kvObjectId id = new_id(L, 1, &automatic);
    int32_t frame = int_arg(L, 2);
    const char* file = arg_check_string(L, 3, nullptr);
    const int32_t transparent = rt_trunc32(arg_opt_number(L, 4, -1));
    // The old brush of the number goes before the file is opened, so a file that fails to open
    // leaves the number without a brush.
    if (int32_t code = prepare_brush_id(id, automatic)) return code;
    kvAnimStream* stream = nullptr;
    int32_t width = 0, height = 0, frames = 0;
    if (int32_t code = os_anim_open(file, &stream, &width, &height, &frames)) return code;
    // -1 asks for the last frame. Scripts count frames from 1, the loader from 0.
    if (frame == -1) frame = frames;
    if (frame < 1 || frame > frames) {
        os_anim_free(stream);
        return KV_ERR_ANIM_FRAME_RANGE;
    }
    uint8_t* pixels = os_anim_load_frame(stream, frame - 1);
    // The pixels are a block of their own, so the stream can be closed before they are converted,
    // and no later exit has to care for it.
    os_anim_free(stream);
    if (!pixels) return KV_ERR_LOAD_ANIM_FRAME;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    const int32_t code = os_bitmap_from_argb(pixels, transparent, width, height, &bitmap, &mask);
    // Freed before the result is tested, so that success and failure both release the pixels.
    os_free(pixels);
    if (code) return code;
    if (int32_t e = brush_from_frame(&id, width, height, bitmap, mask, transparent)) return e;
    return push_handle(L, automatic, id);
}

int gfx_get_anim_frame(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    bool automatic = false;
    kvObjectId id = new_id(L, 1, &automatic);
    const int32_t frame = int_arg(L, 2);
    kvAnim* anim = nullptr;
    if (int32_t code = gfx_find_anim(rt_check_object_id(L, 3), &anim, 0)) return code;
    // Checked before the brush is prepared, so a frame out of range leaves an old brush of that
    // number alone.
    if (frame < 1 || frame > anim->frames) return KV_ERR_ANIM_FRAME_RANGE;
    if (int32_t code = prepare_brush_id(id, automatic)) return code;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    // The copy flag is needed because the brush will own the images: without it a memory anim
    // would hand out its own, and both would free them. Unscaled is 0, so the frame has the
    // display size that is passed on below.
    if (int32_t code = gfx_anim_frame(anim, frame - 1, 1, 0, &bitmap, &mask)) return code;
    if (int32_t code =
            brush_from_frame(&id, anim->width, anim->height, bitmap, mask, anim->transparent))
        return code;
    return push_handle(L, automatic, id);
}

int gfx_display_anim_frame(kvState* L) {
    rt_check_arg_count(L, 4, 5);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t x = int_arg(L, 2), y = int_arg(L, 3), frame = int_arg(L, 4);
    kvDisplayOptions options;
    rt_check_display_options(L, 5, &options, 1, 1);
    // The script's frame number counts from 1 and is passed on counting from 0.
    return gfx_display_object(L, nullptr, -1, nullptr, KV_OBJECT_ANIM, id, frame - 1, 0, 0, x, y, 0,
                              0, 0, &options, nullptr, nullptr, 0);
}

int gfx_is_anim(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    // The script gets a number rather than a boolean, and the 1 returned below is the count of
    // results.
    vm_push_number(L, os_anim_is_anim(arg_check_string(L, 1, nullptr)));
    return 1;
}

// The table is handed over without a length, so the null entry has to stay last.
const kvCommandEntry g_anim_commands[] = {
    {"LoadAnim", gfx_load_anim_command},
    {"CreateAnim", gfx_create_anim},
    {"CopyAnim", gfx_copy_anim_command},
    {"FreeAnim", gfx_free_anim_command},
    {"ScaleAnim", gfx_scale_anim},
    {"LoadAnimFrame", gfx_load_anim_frame},
    {"GetAnimFrame", gfx_get_anim_frame},
    {"DisplayAnimFrame", gfx_display_anim_frame},
    {"IsAnim", gfx_is_anim},
    {"PlayAnim", gfx_play_anim_command},
    {"PlayAnimDisk", gfx_play_anim_disk},
    {nullptr, nullptr},
};

namespace {

int anim_open(kvState* L) {
    vm_register_library(L, g_anim_commands);
    return rt_register_command_table(g_anim_commands, "anim");
}

} // namespace

// Any member not named here is zero-initialised.
const kvLibrary g_anim_library = {.name = "anim", .open = anim_open, .free_all = anim_free_all};
