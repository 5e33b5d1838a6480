// The bgpic library: loading, creating, copying, scaling and freeing
// BGPics, and the commands of the display picture, the part display and
// the selection that live with their Parts' units. A command that creates a
// BGPic under a number first removes (or detaches) the old one.
#include "graphics/bgpic/bgpic.h"

#include "engine/vm.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/display_objects.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_text.h"
#include "runtime/lists.h"

#include <cstdio>

namespace {

// Turns script calls into changes of the BGPic list. A command that makes a BGPic reads the target
// identifier, clears the old holder of that number, produces a bitmap and perhaps a mask, and
// hands them to gfx_new_bgpic, which takes them over on success. An automatic identifier travels
// as a non-null placeholder handle until the record exists; then the record's address goes back to
// the script. The commands return either an error code or the number of values pushed, so 0 means
// done without a result. g_current_bgpic supplies default sizes, and g_preloading decides whether
// loaded pixels can become a bitmap yet.
constexpr int32_t kMsgLoadingBGPic = 100;
constexpr int32_t kPaletteEntries = 256;
constexpr int32_t kGradientVertical = 0;
constexpr int32_t kGradientHorizontal = 1;
constexpr int32_t kVerticalAngle = 0;
constexpr int32_t kHorizontalAngle = 90;

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

// The identifier of a BGPic about to be made; a numbered one first removes
// the old BGPic of its number.
int32_t new_bgpic_id(kvState* L, int index, kvObjectId* id, bool remove = true) {
    int automatic = 0;
    const double number = rt_check_new_object_id(L, index, &automatic);
    // The handle 1 is no address. It just has to be non-null, because gfx_new_bgpic recognises an
    // automatic identifier by that and then overwrites it with the record's address.
    if (automatic) {
        *id = {0, reinterpret_cast<void*>(uintptr_t(1))};
        return 0;
    }
    *id = {rt_trunc32(number), nullptr};
    // A number that nobody holds gives 0 here, while a locked BGPic gives its error and stops the
    // command before anything is built. With remove false the caller must free the old BGPic
    // itself before it creates the new one.
    return remove ? gfx_free_bgpic(*id, 0) : 0;
}

// Call this after the record exists, since until then the handle is still the placeholder. A
// numbered BGPic pushes nothing, because the script chose the number itself.
int push_handle(kvState* L, const kvObjectId& id) {
    if (!id.handle) return 0;
    vm_push_pointer(L, id.handle);
    return 1;
}

// A new BGPic of the bitmap (and mask); the bitmap is freed on failure.
int finish(kvState* L, kvObjectId* id, kvBitmap* bitmap, kvMask* mask, int32_t width,
           int32_t height, int32_t transparent) {
    // The identifier goes in by pointer so that the record's address comes back in its handle for
    // push_handle. Bitmap and mask belong to the record after success; on failure both are freed
    // here, so callers must not touch them again either way.
    if (gfx_new_bgpic(id, width, height, nullptr, bitmap, nullptr, transparent, mask)) {
        os_bitmap_free(bitmap);
        os_mask_free(mask);
        return KV_ERR_OUT_OF_MEMORY;
    }
    return push_handle(L, *id);
}

// Without a current BGPic this gives 0 x 0, which the callers' checks for sizes below 1 reject
// unless the script passed both sizes. Using the unscaled size keeps display scaling out of new
// pictures.
void default_size(int32_t* width, int32_t* height) {
    *width = g_current_bgpic ? g_current_bgpic->unscaled_width : 0;
    *height = g_current_bgpic ? g_current_bgpic->unscaled_height : 0;
}

int gfx_scale_bgpic_command(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvBGPic* bgpic = nullptr;
    // The first lookup has no side effects, so the displayed BGPic is refused before the
    // KV_FIND_CHANGE lookup makes copies for layers that draw it.
    if (int32_t code = gfx_find_bgpic(id, &bgpic, 0)) return code;
    if (bgpic == g_output_state.display_bgpic) return KV_ERR_MODIFY_SHOWN_BGPIC;
    if (int32_t code = gfx_find_bgpic(id, &bgpic, KV_FIND_CHANGE)) return code;
    const int32_t width = rt_check_size_arg(L, 2, bgpic->unscaled_width, 1);
    const int32_t height = rt_check_size_arg(L, 3, bgpic->unscaled_height, 1);
    const int32_t smooth = rt_trunc32(arg_opt_number(L, 4, 0));
    return gfx_scale_bgpic(bgpic, width, height, smooth);
}

int create_gradient(kvState* L) {
    rt_check_arg_count(L, 4, 7);
    kvObjectId id;
    // If the old BGPic of this number is the current one, it is detached rather than destroyed, so
    // default_size can still read its size below.
    if (int32_t code = new_bgpic_id(L, 1, &id)) return code;
    const int32_t type = int_arg(L, 2);
    const uint32_t c1 = uint32_t(int_arg(L, 3)), c2 = uint32_t(int_arg(L, 4));
    int32_t width = 0, height = 0;
    default_size(&width, &height);
    width = rt_trunc32(arg_opt_number(L, 5, width));
    height = rt_trunc32(arg_opt_number(L, 6, height));
    int32_t angle = rt_trunc32(arg_opt_number(L, 7, 0));
    if (width < 1 || height < 1) return KV_ERR_SIZE_NOT_POSITIVE;
    // Types 0 and 1 override the angle argument: type 1 with angle 45 still draws at 90. With
    // other types the argument is used as given.
    if (type == kGradientVertical)
        angle = kVerticalAngle;
    else if (type == kGradientHorizontal)
        angle = kHorizontalAngle;
    kvBitmap* bitmap = os_bitmap_alloc(width, height);
    if (!bitmap) return KV_ERR_OUT_OF_MEMORY;
    gfx_draw_gradient(bitmap, 0, 0, width, height, c1, c2, angle);
    return finish(L, &id, bitmap, nullptr, width, height, -1);
}

int gfx_create_gradient_bgpic(kvState* L) {
    return create_gradient(L);
}

int gfx_create_rainbow_bgpic(kvState* L) {
    return create_gradient(L);
}

int gfx_create_textured_bgpic(kvState* L) {
    rt_check_arg_count(L, 2, 4);
    kvObjectId id;
    // Removal is postponed with remove false, so a size below 1 returns while the old BGPic of
    // this number still exists.
    if (int32_t code = new_bgpic_id(L, 1, &id, false)) return code;
    const kvObjectId brush_id = rt_check_object_id(L, 2);
    int32_t width = 0, height = 0;
    default_size(&width, &height);
    width = rt_trunc32(arg_opt_number(L, 3, width));
    height = rt_trunc32(arg_opt_number(L, 4, height));
    if (width < 1 || height < 1) return KV_ERR_SIZE_NOT_POSITIVE;
    if (!id.handle)
        if (int32_t code = gfx_free_bgpic(id, 0)) return code;
    kvBrush* brush = nullptr;
    if (int32_t code = gfx_find_brush(brush_id, &brush, 0)) return code;
    kvBitmap* bitmap = os_bitmap_alloc(width, height);
    if (!bitmap) return KV_ERR_OUT_OF_MEMORY;
    // The brush is repeated over the whole area and its pixels are copied, so the BGPic does not
    // depend on the brush afterwards. The brush's mask is not carried over.
    gfx_tile_bitmap(bitmap, 0, 0, width, height, brush->bitmap, brush->width, brush->height);
    return finish(L, &id, bitmap, nullptr, width, height, -1);
}

int gfx_brush_to_bgpic(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    kvBrush* brush = nullptr;
    // The brush is looked up before the target number is cleared, so an unknown brush leaves the
    // old BGPic in place.
    if (int32_t code = gfx_find_brush(rt_check_object_id(L, 1), &brush, 0)) return code;
    kvObjectId id;
    if (int32_t code = new_bgpic_id(L, 2, &id)) return code;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    if (int32_t code = gfx_copy_image_part(brush->bitmap, brush->mask, nullptr, 0, 0, brush->width,
                                           brush->height, &bitmap, &mask, nullptr))
        return code;
    // The transparent value goes along with the mask, because the display code treats a BGPic as
    // shaped when that value is not -1.
    return finish(L, &id, bitmap, mask, brush->width, brush->height, brush->transparent);
}

int gfx_bgpic_to_brush(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    kvBGPic* bgpic = nullptr;
    if (int32_t code = gfx_find_bgpic(rt_check_object_id(L, 1), &bgpic, 0)) return code;
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 2, &automatic);
    kvObjectId id = {0, reinterpret_cast<void*>(uintptr_t(1))};
    if (!automatic) {
        id = {rt_trunc32(number), nullptr};
        // A refusal by the selection check has to come before gfx_free_brush, so that the old
        // brush survives it.
        if (int32_t code = gfx_check_selected_brush(id)) return code;
        if (int32_t code = gfx_free_brush(id, 0)) return code;
    }
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    // The unscaled pair is copied, not the current one, so the brush has the size the script knows
    // even while the display is scaled.
    if (int32_t code = gfx_copy_image_part(bgpic->unscaled_bitmap, bgpic->unscaled_mask, nullptr, 0,
                                           0, bgpic->unscaled_width, bgpic->unscaled_height,
                                           &bitmap, &mask, nullptr))
        return code;
    if (gfx_new_brush(&id, bgpic->unscaled_width, bgpic->unscaled_height, nullptr, bitmap,
                      bgpic->transparent, mask, nullptr)) {
        os_bitmap_free(bitmap);
        os_mask_free(mask);
        return KV_ERR_OUT_OF_MEMORY;
    }
    return push_handle(L, id);
}

int gfx_create_bgpic(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    kvObjectId id;
    if (int32_t code = new_bgpic_id(L, 1, &id)) return code;
    // Unlike the gradient and textured commands, both sizes are required here and nothing is taken
    // from the current BGPic.
    const int32_t width = int_arg(L, 2), height = int_arg(L, 3);
    const uint32_t colour = uint32_t(rt_trunc32(arg_opt_number(L, 4, 0)));
    if (width < 1 || height < 1) return KV_ERR_WRONG_USAGE;
    kvBitmap* bitmap = os_bitmap_alloc(width, height);
    if (!bitmap) return KV_ERR_OUT_OF_MEMORY;
    os_bitmap_fill_rect(bitmap, 0, 0, width, height, colour);
    return finish(L, &id, bitmap, nullptr, width, height, -1);
}

int gfx_free_bgpic_command(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    // Report is 1 because the script named this BGPic explicitly: an unknown one is an error here,
    // while the commands that replace a BGPic pass 0 and carry on.
    return gfx_free_bgpic(rt_check_object_id(L, 1), 1);
}

// The palette table of LoadBGPic: entries from index 0 up to and including
// the first -1, at most 256.
int32_t read_palette(kvState* L, int index, uint32_t** out) {
    arg_check_table(L, index);
    // The table belongs to the caller, which frees it after the picture is loaded. It starts
    // cleared, so entries behind the terminator are 0.
    auto* palette = static_cast<uint32_t*>(os_alloc(kPaletteEntries * sizeof(uint32_t), 1));
    if (!palette) return KV_ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < kPaletteEntries; ++i) {
        vm_raw_get_index(L, index, i);
        const bool nil = vm_type(L, -1) == KV_TNIL;
        const uint32_t value =
            nil ? 0 : uint32_t(rt_trunc32(arg_check_field_number(L, -1, "palette")));
        vm_set_top(L, vm_get_top(L) - 1);
        palette[i] = value;
        if (value == 0xFFFFFFFFu) break;
    }
    *out = palette;
    return 0;
}

int gfx_load_bgpic(kvState* L) {
    rt_check_arg_count(L, 2, 4);
    kvObjectId id;
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 1, &automatic);
    char file[KV_CHUNK_NAME_SIZE];
    // The name is copied into a local buffer for use by both the loader and the status message; a
    // name that does not fit is cut to the buffer size.
    std::snprintf(file, sizeof file, "%s", rt_check_file_arg(L, 2));
    const int32_t transparent = arg_opt_int(L, 3, -1);
    id = automatic ? kvObjectId{0, reinterpret_cast<void*>(uintptr_t(1))}
                   : kvObjectId{rt_trunc32(number), nullptr};
    if (!automatic)
        if (int32_t code = gfx_free_bgpic(id, 0)) return code;
    uint32_t* palette = nullptr;
    // The palette is read when exactly four arguments were given; otherwise the loader receives a
    // null palette.
    if (vm_get_top(L) == 4)
        if (int32_t code = read_palette(L, 4, &palette)) return code;
    rt_status(rt_message(kMsgLoadingBGPic), file, 1);
    uint8_t* pixels = nullptr;
    uint32_t* pens = nullptr;
    int32_t width = 0, height = 0;
    const int32_t code =
        os_picture_load(file, palette, -1, 0, 0, &pixels, nullptr, &pens, nullptr, &width, &height);
    os_free(palette);
    if (code) return code;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    uint8_t* pending = nullptr;
    // While preloading, the record keeps the raw pixels and has no bitmap until
    // gfx_convert_pending_bgpics runs. Otherwise the pixels are converted now and freed, so either
    // pending or bitmap is set, and the cleanup below has to cope with both cases.
    if (g_preloading) {
        pending = pixels;
    } else {
        if (int32_t e = os_bitmap_from_argb(pixels, transparent, width, height, &bitmap, &mask)) {
            os_free(pixels);
            os_free(pens);
            return e;
        }
        os_free(pixels);
    }
    if (gfx_new_bgpic(&id, width, height, pending, bitmap, pens, transparent, mask)) {
        os_free(pending);
        if (bitmap) os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_free(pens);
        return KV_ERR_OUT_OF_MEMORY;
    }
    rt_status_done();
    return push_handle(L, id);
}

int gfx_copy_bgpic(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId source = rt_check_object_id(L, 1);
    kvBGPic* bgpic = nullptr;
    if (int32_t code = gfx_find_bgpic(source, &bgpic, 0)) return code;
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 2, &automatic);
    kvObjectId id = {0, reinterpret_cast<void*>(uintptr_t(1))};
    if (!automatic) {
        id = {rt_trunc32(number), nullptr};
        // Source and target must differ, because clearing the target number below would free or
        // detach the record that bgpic points to.
        if (os_same_object_id(id, source)) return KV_ERR_WRONG_USAGE;
        if (int32_t code = gfx_free_bgpic(id, 0)) return code;
    }
    // The copy takes the unscaled picture, the mask and the pens. The source's layers and sprites
    // are not copied.
    if (int32_t code = gfx_copy_bgpic_for_layers(bgpic, &id)) return code;
    return push_handle(L, id);
}

// The null entry marks the end of the table, so new commands go before it. Both registrations in
// bgpic_open read this same table.
const kvCommandEntry g_bgpic_commands[] = {
    {"DisplayBGPic", gfx_display_bgpic},
    {"DisplayBGPicPart", gfx_display_bgpic_part},
    {"ScaleBGPic", gfx_scale_bgpic_command},
    {"CreateGradientBGPic", gfx_create_gradient_bgpic},
    {"CreateRainbowBGPic", gfx_create_rainbow_bgpic},
    {"CreateTexturedBGPic", gfx_create_textured_bgpic},
    {"BrushToBGPic", gfx_brush_to_bgpic},
    {"BGPicToBrush", gfx_bgpic_to_brush},
    {"CreateBGPic", gfx_create_bgpic},
    {"FreeBGPic", gfx_free_bgpic_command},
    {"LoadBGPic", gfx_load_bgpic},
    {"SelectBGPic", gfx_select_bgpic},
    {"EndSelect", gfx_end_select},
    {"CopyBGPic", gfx_copy_bgpic},
    {nullptr, nullptr},
};

int bgpic_open(kvState* L) {
    vm_register_library(L, g_bgpic_commands);
    return rt_register_command_table(g_bgpic_commands, "bgpic");
}

void bgpic_free_all(kvState*) {
    gfx_free_all_bgpics();
}

} // namespace

// The extern declaration in the header gives this object external linkage; a const at namespace
// scope would otherwise be private to this unit. Members not named here are zero-initialised.
const kvLibrary g_bgpic_library = {.name = "bgpic", .open = bgpic_open, .free_all = bgpic_free_all};
