// The brush library: its commands and constants. A command that changes a
// brush first refuses the brush selected as output (1149), then looks it
// up for a change (locks refuse, layers that show it get their copy);
// transforms build their new images first and replace the old ones only
// when they succeeded.
#include "graphics/brush/brush.h"

#include "engine/vm.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/display_objects.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "graphics/image_cache.h"
#include "graphics/image_saving.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "layers/layers.h"
#include "pixel/alpha_mask.h"
#include "pixel/colour_ops.h"
#include "pixel/flood_fill.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/lists.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Passed to rt_message, which supplies the status text shown while a picture loads.
constexpr int32_t kMsgLoadingBrush = 101;
constexpr int32_t kLevelReference = 255;
// Size of both name buffers in LoadOptions and the limit read_text_field writes with; a
// terminating zero is included, so 511 characters fit.
constexpr size_t kCacheNameSize = 512;
// Type numbers as a script passes them to ConvertToBrush and GetBrushLink. convert_to_brush also
// accepts 4, 8 and 32, which it hands on to gfx_object_image.
constexpr int32_t kTypeBGPic = 1;
constexpr int32_t kTypeBrush = 3;
constexpr int32_t kTypeLayer = 22;

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

// A level 0..255 (a number, or a percentage of 255 up to 100%).
int32_t level_arg(kvState* L, int index) {
    // The clamp catches what the argument check lets through: 300 or "200%" (510) both end as 255,
    // and a negative number as 0.
    return std::clamp(rt_check_size_arg(L, index, kLevelReference, 0), 0, kLevelReference);
}

// The common prologue of a command that changes a brush.
int32_t find_for_change(const kvObjectId& id, kvBrush** brush) {
    // The selection test comes first because the lookup with KV_FIND_CHANGE has a side effect:
    // layers that show the brush get their private copy. A refused command must not cause that
    // copy. Callers that only read a brush use gfx_find_brush with flags 0 instead.
    if (int32_t code = gfx_check_selected_brush(id)) return code;
    return gfx_find_brush(id, brush, KV_FIND_CHANGE);
}

// The identifier of a brush about to be made: automatic, or numbered (an
// old brush of the number is removed first).
int32_t new_brush_id(kvState* L, int index, kvObjectId* id) {
    // An automatic id carries a non-NULL handle. The 1 is only a marker and must not be
    // dereferenced; gfx_new_brush or gfx_copy_brush_for_layers overwrites it with the address of
    // the new record. A numbered id keeps a NULL handle throughout.
    int automatic = 0;
    const double number = rt_check_new_object_id(L, index, &automatic);
    if (automatic) {
        *id = {0, reinterpret_cast<void*>(uintptr_t(1))};
        return 0;
    }
    *id = {rt_trunc32(number), nullptr};
    if (int32_t code = gfx_check_selected_brush(*id)) return code;
    // Report 0 makes a number without a brush pass as success. When there was one, it is gone from
    // here on, even if a later step of the calling command fails.
    return gfx_free_brush(*id, 0);
}

// Turns the finished id into the command's result: an automatic id pushes its record address and
// returns 1 value, a numbered one returns 0 values because the script already knows the number.
// Commands use the same int for error codes, so this is called only after everything succeeded.
int push_handle(kvState* L, const kvObjectId& id) {
    if (!id.handle) return 0;
    vm_push_pointer(L, id.handle);
    return 1;
}

// Frees the brush's three images and takes over the new ones, which then belong to the brush. Call
// it only when the whole transform succeeded, and never with an image the brush already holds,
// since that would be freed first. The transparent field keeps its value.
void replace_image(kvBrush* brush, kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha,
                   int32_t width, int32_t height) {
    os_bitmap_free(brush->bitmap);
    os_mask_free(brush->mask);
    os_alpha_free(brush->alpha);
    brush->bitmap = bitmap;
    brush->mask = mask;
    brush->alpha = alpha;
    brush->width = width;
    brush->height = height;
}

// A brush's bitmap locked for a kernel; false (1152) when it cannot be.
struct Locked {
    kvBitmapLock lock{};
    bool ok = false;
    // A NULL bitmap, as in a brush loaded before the display existed, leaves ok false, so callers
    // need one test only. The destructor unlocks on each way out of the scope, early error returns
    // included. Keep the object local: a copy would unlock the same bitmap twice.
    explicit Locked(kvBitmap* bitmap) { ok = bitmap && os_bitmap_lock(bitmap, &lock); }
    ~Locked() {
        if (ok) os_bitmap_unlock(&lock);
    }
};

// Used only with 4-byte pixels; the kernels for 3 and 2 bytes take no mask.
uint32_t colour_mask_of(int32_t format) {
    return pix_colour_mask32(format);
}

// ---- LoadBrush ------------------------------------------------------------

struct LoadOptions {
    // For transparent and global_alpha, -1 means not given; 0 is a real value for both, so it
    // can't serve as the default.
    int32_t transparent = -1;
    int32_t one_bit_colour = -1;
    int32_t make_key = 0;
    int32_t load_alpha = 0;
    int32_t global_alpha = -1;
    // Width or height 0 stands for the size of the picture itself, which is known only after
    // loading.
    int32_t x = 0, y = 0, width = 0, height = 0;
    char cache[kCacheNameSize] = "";
    char cached_load[kCacheNameSize] = "";
    int32_t cache_alpha = 0;
};

// Reads one optional number from the option table: a nil field leaves *value at its default. The
// index has to be absolute, because the pushed key moves positions counted from the top. The last
// line drops the fetched value, so the stack is as before.
void read_int_field(kvState* L, int index, const char* key, int32_t* value) {
    vm_push_string(L, key);
    vm_get_table(L, index);
    if (vm_type(L, -1) != KV_TNIL) *value = rt_trunc32(arg_check_field_number(L, -1, key));
    vm_set_top(L, vm_get_top(L) - 1);
}

// Works like read_int_field for text. The buffer behind out must hold kCacheNameSize bytes; a
// missing field leaves it as it was.
void read_text_field(kvState* L, int index, const char* key, char* out) {
    vm_push_string(L, key);
    vm_get_table(L, index);
    if (vm_type(L, -1) != KV_TNIL) {
        // Names longer than the entry holds are cut.
        std::snprintf(out, kCacheNameSize, "%s", arg_check_field_string(L, -1, nullptr, key));
    }
    vm_set_top(L, vm_get_top(L) - 1);
}

// Accepts the options as a table in argument 3, or as plain numbers: three arguments give the
// transparent colour alone, five add the one-bit colour and the key flag. With two arguments the
// defaults stand.
int32_t read_load_options(kvState* L, LoadOptions* o) {
    const int count = vm_get_top(L);
    if (count == 3 && vm_type(L, 3) == KV_TTABLE) {
        read_int_field(L, 3, "transparency", &o->transparent);
        read_int_field(L, 3, "loadalpha", &o->load_alpha);
        read_int_field(L, 3, "globalalpha", &o->global_alpha);
        read_int_field(L, 3, "x", &o->x);
        read_int_field(L, 3, "y", &o->y);
        read_int_field(L, 3, "width", &o->width);
        read_int_field(L, 3, "height", &o->height);
        read_text_field(L, 3, "cache", o->cache);
        read_text_field(L, 3, "cachedload", o->cached_load);
        read_int_field(L, 3, "cachealpha", &o->cache_alpha);
        // An alpha channel that is loaded anyway makes the cachealpha request void.
        if (o->load_alpha) o->cache_alpha = 0;
        // A transparent colour yields a mask, and a brush is loaded with a mask or with alpha, not
        // both. The number forms need no such test, as they can't set either alpha option.
        if (o->transparent != -1 && (o->load_alpha || o->global_alpha != -1))
            return KV_ERR_MASK_AND_ALPHA;
    } else if (count == 3) {
        o->transparent = int_arg(L, 3);
    } else if (count == 5) {
        o->transparent = int_arg(L, 3);
        o->one_bit_colour = int_arg(L, 4);
        o->make_key = int_arg(L, 5);
    }
    return 0;
}

// A rectangle of ARGB pixels (and of an alpha plane) into new buffers.
int32_t cut_picture(uint8_t** pixels, kvAlphaPlane** alpha, int32_t width, int32_t x, int32_t y,
                    int32_t w, int32_t h) {
    // The caller must have clipped the rectangle to the picture. Sizes are computed in 64 bits so
    // that large pictures don't overflow. For a picture 100 pixels wide and a cut at x 10, y 5,
    // the first row is copied from byte (5 * 100 + 10) * 4 = 2040.
    auto* cut = static_cast<uint8_t*>(os_alloc(int64_t(w) * h * 4, 0));
    if (!cut) return KV_ERR_OUT_OF_MEMORY;
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(cut + int64_t(row) * w * 4, *pixels + (int64_t(y + row) * width + x) * 4,
                    size_t(w) * 4);
    kvAlphaPlane* cut_alpha = nullptr;
    if (*alpha) {
        // The plane has one byte per pixel and its own row length, so the rows are stepped by
        // bytes_per_row on both sides rather than by the width.
        cut_alpha = os_alpha_alloc(w, h, 0);
        if (!cut_alpha) {
            os_free(cut);
            return KV_ERR_OUT_OF_MEMORY;
        }
        for (int32_t row = 0; row < h; ++row)
            std::memcpy(cut_alpha->planes[0] + int64_t(row) * cut_alpha->bytes_per_row,
                        (*alpha)->planes[0] + int64_t(y + row) * (*alpha)->bytes_per_row + x,
                        size_t(w));
    }
    // The old buffers go only now that both new ones exist. On an error return *pixels and *alpha
    // are unchanged and still belong to the caller, which frees them.
    os_free(*pixels);
    os_alpha_free(*alpha);
    *pixels = cut;
    *alpha = cut_alpha;
    return 0;
}

// Loads the picture, cuts it, applies the global alpha, and then either makes a bitmap or, while
// preloading, keeps the raw ARGB pixels for gfx_convert_pending_brushes. Until gfx_new_brush
// succeeds, this function owns the buffers and frees them on each error path.
int32_t load_brush(kvState* L, kvObjectId* id) {
    if (int32_t code = new_brush_id(L, 1, id)) return code;
    char file[KV_CHUNK_NAME_SIZE];
    std::snprintf(file, sizeof file, "%s", rt_check_file_arg(L, 2));
    LoadOptions o;
    if (int32_t code = read_load_options(L, &o)) return code;
    rt_status(rt_message(kMsgLoadingBrush), file, 1);
    // Read once, so that the loader and the choice between bitmap and pending pixels below act on
    // the same state.
    const bool preloading = g_preloading != 0;
    uint8_t* pixels = nullptr;
    kvAlphaPlane* alpha = nullptr;
    int32_t width = 0, height = 0, picture_transparent = -1;
    const kvCachedLoad how = {o.cache,         o.cached_load,     o.load_alpha,
                              o.cache_alpha,   o.one_bit_colour, o.make_key};
    if (int32_t code = gfx_load_picture_cached(file, how, preloading, &pixels, &alpha, &width,
                                               &height, &picture_transparent))
        return code;
    // Captures by reference, so it frees whatever pixels and alpha point to at that moment,
    // including the buffers cut_picture has exchanged.
    auto fail = [&](int32_t code) {
        os_free(pixels);
        os_alpha_free(alpha);
        return code;
    };
    int32_t w = o.width ? o.width : width, h = o.height ? o.height : height;
    if (o.x < 0 || o.y < 0) return fail(KV_ERR_NEGATIVE_COORDINATES);
    if (o.x >= width || o.y >= height) return fail(KV_ERR_COORDINATES_RANGE);
    // The part is clipped to the right and bottom edges. In a picture 320 wide with x 300, a
    // requested width of 100 becomes 20, and so does the default of 320. A negative width survives
    // the minimum and is refused by the next test.
    w = std::min<int64_t>(w, int64_t(width) - o.x);
    h = std::min<int64_t>(h, int64_t(height) - o.y);
    if (w < 1 || h < 1) return fail(KV_ERR_SIZE_NOT_POSITIVE);
    // After clipping, a full width implies x 0 and a full height implies y 0, so equal sizes mean
    // the whole picture and no copy is needed.
    if (w != width || h != height) {
        if (int32_t code = cut_picture(&pixels, &alpha, width, o.x, o.y, w, h)) return fail(code);
    }
    // With an alpha plane present, the value scales it in place, which keeps its shape; without
    // one, a new plane is filled evenly with the value. It comes after the cut so that only the
    // final area is treated.
    if (o.global_alpha != -1) {
        const int32_t value = std::clamp(o.global_alpha, 0, 255);
        if (alpha) {
            pix_scale_bytes(alpha->planes[0], alpha->planes[0], value, w, h);
        } else {
            alpha = os_alpha_alloc(w, h, 0);
            if (!alpha) return fail(KV_ERR_OUT_OF_MEMORY);
            std::memset(alpha->planes[0], value, size_t(w) * size_t(h));
        }
    }
    // Transparency found in the picture wins over the script's colour. The result is also stored
    // in the brush record.
    int32_t transparent = picture_transparent != -1 ? picture_transparent : o.transparent;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    uint8_t* pending = nullptr;
    if (preloading) {
        pending = pixels;
    } else {
        // On success the bitmap and mask replace the ARGB buffer, which is then freed. On failure
        // the buffer is still owned here, so fail releases it together with the alpha plane.
        if (int32_t code = os_bitmap_from_argb(pixels, transparent, w, h, &bitmap, &mask))
            return fail(code);
        os_free(pixels);
    }
    pixels = nullptr;
    // The record takes over all the images on success. On failure nothing was appended, so each
    // one is freed here; pixels is already NULL because pending may hold the same buffer.
    if (gfx_new_brush(id, w, h, pending, bitmap, transparent, mask, alpha)) {
        os_free(pending);
        if (bitmap) os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
        return KV_ERR_OUT_OF_MEMORY;
    }
    rt_status_done();
    return 0;
}

// ---- ConvertToBrush and GetBrushLink ----------------------------------------

int32_t convert_to_brush(kvState* L, int32_t type, int type_index, int id_index, int new_index,
                         int frame_index) {
    const int32_t frame = rt_trunc32(arg_opt_number(L, frame_index, 1));
    // Checked before the arguments are resolved, since the layer number is looked up against the
    // current background picture's layers.
    if (type == kTypeLayer && !g_output_state.layers_enabled) return KV_ERR_LAYERS_REQUIRED;
    (void)type_index;
    int32_t layer_number = 0;
    kvObjectId source = {0, nullptr};
    if (type == kTypeLayer)
        layer_number = layer_index_from_arg(L, id_index);
    else
        source = rt_check_object_id(L, id_index);
    int automatic = 0;
    const double number = rt_check_new_object_id(L, new_index, &automatic);
    kvObjectId id = automatic ? kvObjectId{0, reinterpret_cast<void*>(uintptr_t(1))}
                              : kvObjectId{rt_trunc32(number), nullptr};
    // The target brush is freed before the source is looked up, so converting a brush onto its own
    // number would destroy the source first.
    if (type == kTypeBrush && os_same_object_id(source, id)) return KV_ERR_WRONG_USAGE;
    if (!automatic) {
        if (int32_t code = gfx_check_selected_brush(id)) return code;
        if (int32_t code = gfx_free_brush(id, 0)) return code;
    }
    // Describes the source image in one form for all the types. Unless owned is set, the pointers
    // are borrowed from the source object and must not be freed.
    kvObjectImage image = {};
    int32_t x = 0, y = 0;
    switch (type) {
    case kTypeBGPic: {
        kvBGPic* b = nullptr;
        if (int32_t code = gfx_find_bgpic(source, &b, 0)) return code;
        // The unscaled images are taken, so a background picture shown at another size still
        // converts at its own size. The alpha slot is NULL here.
        image = {b->unscaled_bitmap, b->unscaled_mask, nullptr, b->unscaled_width,
                 b->unscaled_height, b->transparent,   0};
        break;
    }
    case kTypeBrush: {
        kvBrush* b = nullptr;
        if (int32_t code = gfx_find_brush(source, &b, 0)) return code;
        image = {b->bitmap, b->mask, b->alpha, b->width, b->height, b->transparent, 0};
        break;
    }
    case 4:
    case 8:
    case 32:
        if (int32_t code = gfx_object_image(type, source, frame, &image)) return code;
        break;
    case kTypeLayer: {
        // The current background picture supplies the layer.
        const kvLayer* layer = layer_get_nth(g_current_bgpic, layer_number);
        if (!layer) return KV_ERR_LAYER_RANGE;
        const kvLayerImage* state = layer->transformed;
        if (int32_t code = layer_get_source_image(layer, state, &image.bitmap, &image.mask,
                                                  &image.alpha, &image.width, &image.height))
            return code;
        // Layers that show a part of a brush or picture refer to the full source image, so the
        // offset and size of the part come from the transformed state. Without such a state the
        // whole source is copied from 0, 0.
        if ((layer->kind == KV_LAYER_BRUSHPART || layer->kind == KV_LAYER_BGPICPART) && state) {
            x = state->part_x;
            y = state->part_y;
            image.width = state->width;
            image.height = state->height;
        }
        // The layer's mask has no colour recorded here that could rebuild it, so a marker stands
        // in for the transparent colour.
        image.transparent = image.mask ? KV_MASK_FROM_LAYER : -1;
        break;
    }
    default: return KV_ERR_WRONG_USAGE;
    }
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    // The copy gives the new brush images of its own, independent of later changes to the source.
    // A source without a bitmap ends in wrong usage.
    int32_t code = image.bitmap
                       ? gfx_copy_image_part(image.bitmap, image.mask, image.alpha, x, y,
                                             image.width, image.height, &bitmap, &mask, &alpha)
                       : KV_ERR_WRONG_USAGE;
    // Some images from gfx_object_image are made just for this call. They are released before the
    // result is tested, so they go whether or not the copy worked.
    if (image.owned) {
        if (image.bitmap) os_bitmap_free(image.bitmap);
        os_mask_free(image.mask);
        os_alpha_free(image.alpha);
    }
    if (code) return code;
    if (gfx_new_brush(&id, image.width, image.height, nullptr, bitmap, image.transparent, mask,
                      alpha)) {
        os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
        return KV_ERR_OUT_OF_MEMORY;
    }
    return push_handle(L, id);
}

// ---- Commands ---------------------------------------------------------------

int gfx_create_brush(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    kvObjectId id;
    if (int32_t code = new_brush_id(L, 1, &id)) return code;
    const int32_t width = int_arg(L, 2), height = int_arg(L, 3);
    const uint32_t colour = uint32_t(rt_trunc32(arg_opt_number(L, 4, 0)));
    if (width < 1 || height < 1) return KV_ERR_SIZE_NOT_POSITIVE;
    kvBitmap* bitmap = os_bitmap_alloc(width, height);
    if (!bitmap) return KV_ERR_OUT_OF_MEMORY;
    os_bitmap_fill_rect(bitmap, 0, 0, width, height, colour);
    // A new brush starts without mask and alpha, and the transparent value -1 matches that.
    if (gfx_new_brush(&id, width, height, nullptr, bitmap, -1, nullptr, nullptr)) {
        os_bitmap_free(bitmap);
        return KV_ERR_OUT_OF_MEMORY;
    }
    return push_handle(L, id);
}

int gfx_free_brush_command(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    // Report 1, unlike in new_brush_id: a script that frees a brush which doesn't exist is told
    // so.
    return gfx_free_brush(rt_check_object_id(L, 1), 1);
}

int gfx_scale_brush(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(id, &brush)) return code;
    // Sizes may be percentages of the current ones, so the brush must be found before they are
    // read: "50%" of a brush 200 wide gives 100.
    int32_t width = rt_check_size_arg(L, 2, brush->width, 1);
    int32_t height = rt_check_size_arg(L, 3, brush->height, 1);
    const int32_t smooth = rt_trunc32(arg_opt_number(L, 4, 0));
    if (int32_t code = gfx_keep_aspect(brush->width, brush->height, &width, &height)) return code;
    // Compared only after gfx_keep_aspect, which can still change both values.
    if (width == brush->width && height == brush->height) return 0;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    if (int32_t code =
            gfx_scale_image(brush->bitmap, brush->mask, brush->alpha, 0, 0, nullptr, brush->width,
                            brush->height, width, height, smooth, &bitmap, &mask, &alpha))
        return code;
    replace_image(brush, bitmap, mask, alpha, width, height);
    return 0;
}

int gfx_tint_brush(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    const kvObjectId id = rt_check_object_id(L, 1);
    const uint32_t colour = uint32_t(int_arg(L, 2));
    const int32_t level = level_arg(L, 3);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(id, &brush)) return code;
    // The bitmap is changed in place and the mask and alpha aren't involved, so the shape of the
    // brush stays the same.
    return gfx_tint_rect(brush->bitmap, 0, 0, brush->width, brush->height, colour, level);
}

int gfx_replace_colors(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    if (int32_t code = gfx_check_selected_brush(id)) return code;
    arg_check_table(L, 2);
    std::vector<uint32_t> pairs;
    // The table is read from index 0 as pairs of old and new colour, up to a nil or a -1 in the
    // place of an old colour. Entries 0xFF0000, 0x0000FF, -1 make one pair. An old colour without
    // its partner is an error.
    for (int i = 0;; i += 2) {
        vm_raw_get_index(L, 2, i);
        if (vm_type(L, -1) == KV_TNIL) {
            vm_set_top(L, 2);
            break;
        }
        const int32_t from = rt_trunc32(arg_check_field_number(L, -1, "colortable"));
        vm_set_top(L, 2);
        if (from == -1) break;
        vm_raw_get_index(L, 2, i + 1);
        if (vm_type(L, -1) == KV_TNIL) return KV_ERR_WRONG_USAGE;
        const int32_t to = rt_trunc32(arg_check_field_number(L, -1, "colortable"));
        vm_set_top(L, 2);
        // Running out of memory becomes an error code here, so the exception doesn't leave the
        // command.
        try {
            pairs.push_back(uint32_t(from));
            pairs.push_back(uint32_t(to));
        } catch (...) {
            return KV_ERR_OUT_OF_MEMORY;
        }
    }
    if (pairs.empty()) return 0;
    kvBrush* brush = nullptr;
    // The lookup for a change waits until the table has been read, so a faulty or empty table
    // doesn't make layers copy the brush.
    if (int32_t code = gfx_find_brush(id, &brush, KV_FIND_CHANGE)) return code;
    Locked locked(brush->bitmap);
    if (!locked.ok) return KV_ERR_LOCK_BITMAP;
    const kvBitmapLock& l = locked.lock;
    std::vector<uint32_t> table;
    try {
        // The kernels compare raw pixels, so each colour is converted to the bitmap's own format,
        // known only once it is locked. The end marker tells them where the pairs stop.
        for (uint32_t c : pairs)
            table.push_back(gfx_rgb_to_pixel(c, l.format));
        table.push_back(PIX_TABLE_END);
    } catch (...) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    switch (l.bytes_per_pixel) {
    case 4:
        pix_replace_colors32(brush->width, brush->height, table.data(), l.base, l.row_length,
                             colour_mask_of(l.format));
        break;
    case 3:
        pix_replace_colors24(brush->width, brush->height, table.data(), l.base, l.row_length);
        break;
    case 2:
        pix_replace_colors16(brush->width, brush->height, table.data(), l.base, l.row_length);
        break;
    // Other pixel sizes leave the image unchanged and the command still succeeds.
    default: break;
    }
    return 0;
}

int gfx_invert_brush(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(rt_check_object_id(L, 1), &brush)) return code;
    Locked locked(brush->bitmap);
    if (!locked.ok) return KV_ERR_LOCK_BITMAP;
    const kvBitmapLock& l = locked.lock;
    switch (l.bytes_per_pixel) {
    case 4:
        pix_invert32(l.base, brush->width, brush->height, l.row_length, colour_mask_of(l.format));
        break;
    case 3: pix_invert24(l.base, brush->width, brush->height, l.row_length); break;
    case 2: pix_invert16(l.base, brush->width, brush->height, l.row_length); break;
    default: break;
    }
    return 0;
}

int gfx_flip_brush(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t horizontal = int_arg(L, 2);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(id, &brush)) return code;
    // Works in place and needs no replace_image, since flipping keeps the size. All three images
    // are passed together so that mask and alpha stay aligned with the pixels.
    return gfx_flip_image(brush->bitmap, brush->mask, brush->alpha, brush->width, brush->height,
                          horizontal);
}

int gfx_mix_brush(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    const kvObjectId id1 = rt_check_object_id(L, 1), id2 = rt_check_object_id(L, 2);
    const int32_t level = level_arg(L, 3);
    kvBrush* b1 = nullptr;
    // Only the first brush is changed, so only it is looked up for a change; the second is just
    // read, may be the selected output, and stays shared with its layers.
    if (int32_t code = find_for_change(id1, &b1)) return code;
    kvBrush* b2 = nullptr;
    if (int32_t code = gfx_find_brush(id2, &b2, 0)) return code;
    // Both images are aligned at their top left corners and only the common area is blended:
    // brushes of 100 by 80 and 64 by 120 mix over 64 by 80.
    return gfx_blend_rect(b1->bitmap, b2->bitmap, b2->mask, 0, 0, 0, 0,
                          std::min(b1->width, b2->width), std::min(b1->height, b2->height), level,
                          b2->alpha, b2->width, b2->height);
}

int gfx_brush_to_gray(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(rt_check_object_id(L, 1), &brush)) return code;
    Locked locked(brush->bitmap);
    if (!locked.ok) return KV_ERR_LOCK_BITMAP;
    const kvBitmapLock& l = locked.lock;
    // When the table has no kernel for the pixel size, nothing is drawn and the command returns 0.
    if (kvPixGrayFn kernel = pix_pick(pix_gray_kernels, l.bytes_per_pixel))
        kernel(l.base, brush->width, brush->height, l.format, l.row_length);
    return 0;
}

int gfx_rotate_brush(kvState* L) {
    rt_check_arg_count(L, 2, 5);
    const kvObjectId id = rt_check_object_id(L, 1);
    const double angle = arg_check_number(L, 2);
    const double x_factor = arg_opt_number(L, 3, 1.0), y_factor = arg_opt_number(L, 4, 1.0);
    const int32_t smooth = rt_trunc32(arg_opt_number(L, 5, 0));
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(id, &brush)) return code;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    int32_t width = 0, height = 0;
    // The size of the rotated image is an output here, because it depends on the angle and
    // factors; replace_image stores it in the brush.
    if (int32_t code = gfx_rotate_image(brush->bitmap, brush->mask, brush->alpha, 0, 0,
                                        brush->width, brush->height, angle, x_factor, y_factor,
                                        smooth, &bitmap, &mask, &alpha, &width, &height))
        return code;
    replace_image(brush, bitmap, mask, alpha, width, height);
    return 0;
}

// Does the same work as ConvertToBrush with another argument order: new id, type, source, frame.
// ConvertToBrush takes type, source, new id, frame. The index arguments of convert_to_brush carry
// that difference.
int gfx_get_brush_link(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    return convert_to_brush(L, int_arg(L, 2), 2, 3, 1, 4);
}

int gfx_convert_to_brush_command(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    return convert_to_brush(L, int_arg(L, 1), 1, 2, 3, 4);
}

int gfx_copy_brush(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId source = rt_check_object_id(L, 1);
    kvBrush* brush = nullptr;
    if (int32_t code = gfx_find_brush(source, &brush, 0)) return code;
    int automatic = 0;
    const double number = rt_check_new_object_id(L, 2, &automatic);
    kvObjectId id = {0, reinterpret_cast<void*>(uintptr_t(1))};
    if (!automatic) {
        id = {rt_trunc32(number), nullptr};
        if (int32_t code = gfx_check_selected_brush(id)) return code;
        // Must stand before gfx_free_brush, which would otherwise free the record that brush
        // points to before it is copied.
        if (os_same_object_id(id, source)) return KV_ERR_WRONG_USAGE;
        if (int32_t code = gfx_free_brush(id, 0)) return code;
    }
    if (int32_t code = gfx_copy_brush_for_layers(brush, &id)) return code;
    return push_handle(L, id);
}

int gfx_set_brush_transparency(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t colour = int_arg(L, 2);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(id, &brush)) return code;
    kvMask* mask = nullptr;
    if (colour != -1) {
        // The new mask is built before the old images are freed, so running out of memory leaves
        // the brush as it was. The colour -1 skips this and ends with no mask at all.
        mask = gfx_colorkey_mask(brush->bitmap, brush->width, brush->height, uint32_t(colour));
        if (!mask) return KV_ERR_OUT_OF_MEMORY;
    }
    os_mask_free(brush->mask);
    // The alpha plane goes even when only a colour is set: after this command a brush has a mask
    // or no transparency, never both kinds.
    os_alpha_free(brush->alpha);
    brush->mask = mask;
    brush->alpha = nullptr;
    brush->transparent = colour;
    return 0;
}

int gfx_load_brush(kvState* L) {
    rt_check_arg_count(L, 2, 5);
    kvObjectId id;
    if (int32_t code = load_brush(L, &id)) return code;
    return push_handle(L, id);
}

int gfx_save_brush(kvState* L) {
    rt_check_arg_count(L, 2, 5);
    const kvObjectId id = rt_check_object_id(L, 1);
    const char* file = arg_check_string(L, 2, nullptr);
    const uint32_t colour = uint32_t(rt_trunc32(arg_opt_number(L, 3, 0)));
    const int32_t format = rt_trunc32(arg_opt_number(L, 4, 0));
    const int32_t quality = rt_trunc32(arg_opt_number(L, 5, 90));
    kvBrush* brush = nullptr;
    // Saving only reads, so a plain lookup is enough; layers need no copy, and the brush selected
    // as output may be saved too.
    if (int32_t code = gfx_find_brush(id, &brush, 0)) return code;
    return gfx_save_image(format, brush->bitmap, brush->width, brush->height, file, brush->mask,
                          colour, brush->alpha, quality);
}

int gfx_delete_alpha_channel(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(rt_check_object_id(L, 1), &brush)) return code;
    os_alpha_free(brush->alpha);
    // Cleared so that a later replace or free doesn't release the plane a second time.
    brush->alpha = nullptr;
    return 0;
}

int gfx_crop_brush(kvState* L) {
    rt_check_arg_count(L, 5, 5);
    const kvObjectId id = rt_check_object_id(L, 1);
    int32_t x = int_arg(L, 2), y = int_arg(L, 3);
    int32_t width = int_arg(L, 4), height = int_arg(L, 5);
    if (int32_t code = gfx_check_selected_brush(id)) return code;
    // Tests that don't need the brush come before the lookup for a change, so they can fail
    // without making layers copy it. The coordinate tests need its size and have to follow.
    if (width < 1 || height < 1) return KV_ERR_SIZE_NOT_POSITIVE;
    kvBrush* brush = nullptr;
    if (int32_t code = gfx_find_brush(id, &brush, KV_FIND_CHANGE)) return code;
    // The position is resolved with the requested size; only afterwards is the size clipped. In a
    // brush 100 wide, x 80 with width 50 leaves a width of 20.
    x = gfx_resolve_x(x, width, brush->width);
    y = gfx_resolve_y(y, height, brush->height);
    if (x < 0 || y < 0) return KV_ERR_NEGATIVE_COORDINATES;
    if (x >= brush->width || y >= brush->height) return KV_ERR_COORDINATES_RANGE;
    width = std::min(width, brush->width - x);
    height = std::min(height, brush->height - y);
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    if (int32_t code = gfx_copy_image_part(brush->bitmap, brush->mask, brush->alpha, x, y, width,
                                           height, &bitmap, &mask, &alpha))
        return code;
    replace_image(brush, bitmap, mask, alpha, width, height);
    return 0;
}

int gfx_invert_mask(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(rt_check_object_id(L, 1), &brush)) return code;
    if (!brush->mask) return KV_ERR_WRONG_USAGE;
    // Inverts complete rows of bytes_per_row bytes, including any padding after the last pixel.
    // The transparent field isn't adjusted.
    pix_invert_bytes(brush->mask->planes[0], brush->height, brush->mask->bytes_per_row);
    return 0;
}

int gfx_invert_alpha_channel(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(rt_check_object_id(L, 1), &brush)) return code;
    if (!brush->alpha) return KV_ERR_WRONG_USAGE;
    pix_invert_bytes(brush->alpha->planes[0], brush->height, brush->alpha->bytes_per_row);
    return 0;
}

int gfx_flood_fill(kvState* L) {
    rt_check_arg_count(L, 3, 5);
    const kvObjectId id = rt_check_object_id(L, 1);
    int32_t x = int_arg(L, 2), y = int_arg(L, 3);
    const uint32_t border = uint32_t(int_arg(L, 4)), fill = uint32_t(int_arg(L, 5));
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(id, &brush)) return code;
    // The start point counts as an object of 1 by 1 when its position is resolved. The range tests
    // then guarantee that the kernel starts inside the bitmap.
    x = gfx_resolve_x(x, 1, brush->width);
    y = gfx_resolve_y(y, 1, brush->height);
    if (x < 0 || y < 0) return KV_ERR_NEGATIVE_COORDINATES;
    if (x >= brush->width || y >= brush->height) return KV_ERR_COORDINATES_RANGE;
    Locked locked(brush->bitmap);
    if (!locked.ok) return KV_ERR_LOCK_BITMAP;
    const kvBitmapLock& l = locked.lock;
    kvPixFloodArgs a = {};
    a.pixels = l.base;
    a.width = brush->width;
    a.height = brush->height;
    a.row_length = l.row_length;
    // Border and fill are converted to the locked bitmap's format, because the kernels work on raw
    // pixels.
    a.border_colour = gfx_rgb_to_pixel(border, l.format);
    a.fill_colour = gfx_rgb_to_pixel(fill, l.format);
    switch (l.bytes_per_pixel) {
    case 4: pix_flood_fill32(&a, x, y, colour_mask_of(l.format)); break;
    case 3: pix_flood_fill24(&a, x, y); break;
    case 2: pix_flood_fill16(&a, x, y); break;
    default: break;
    }
    return 0;
}

int gfx_delete_mask(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvBrush* brush = nullptr;
    if (int32_t code = find_for_change(rt_check_object_id(L, 1), &brush)) return code;
    os_mask_free(brush->mask);
    brush->mask = nullptr;
    // Keeps the field in step with the mask: -1 means no transparent colour.
    brush->transparent = -1;
    return 0;
}

// The script names and their functions, ended by the NULL entry. The display and selection
// commands are implemented outside this file and only registered here.
const kvCommandEntry g_brush_commands[] = {
    {"CreateBrush", gfx_create_brush},
    {"ScaleBrush", gfx_scale_brush},
    {"FreeBrush", gfx_free_brush_command},
    {"DisplayBrush", gfx_display_brush},
    {"TintBrush", gfx_tint_brush},
    {"ReplaceColors", gfx_replace_colors},
    {"InvertBrush", gfx_invert_brush},
    {"FlipBrush", gfx_flip_brush},
    {"MixBrush", gfx_mix_brush},
    {"BrushToGray", gfx_brush_to_gray},
    {"RotateBrush", gfx_rotate_brush},
    {"GetBrushLink", gfx_get_brush_link},
    {"CopyBrush", gfx_copy_brush},
    {"SetBrushTransparency", gfx_set_brush_transparency},
    {"LoadBrush", gfx_load_brush},
    {"SaveBrush", gfx_save_brush},
    {"DisplayBrushPart", gfx_display_brush_part},
    {"SelectBrush", gfx_select_brush},
    {"SelectMask", gfx_select_mask},
    {"SelectAlphaChannel", gfx_select_alpha_channel},
    {"SetMaskMode", gfx_set_mask_mode},
    {"SetAlphaIntensity", gfx_set_alpha_intensity},
    {"BeginDoubleBuffer", gfx_begin_double_buffer},
    {"Flip", gfx_flip},
    {"EndDoubleBuffer", gfx_end_double_buffer_command},
    {"DeleteAlphaChannel", gfx_delete_alpha_channel},
    {"CropBrush", gfx_crop_brush},
    {"InvertMask", gfx_invert_mask},
    {"InvertAlphaChannel", gfx_invert_alpha_channel},
    {"FloodFill", gfx_flood_fill},
    {"DeleteMask", gfx_delete_mask},
    {"ConvertToBrush", gfx_convert_to_brush_command},
    {nullptr, nullptr},
};

// The mask modes number 0 to 5, while VANILLACOPY is -1 and so can't collide with them. A NULL
// name ends the table.
const kvConstantEntry g_brush_constants[] = {
    {"MASKVISIBLE", nullptr, 0},  {"MASKINVISIBLE", nullptr, 1}, {"MASKVANILLACOPY", nullptr, 2},
    {"MASKXOR", nullptr, 3},      {"MASKAND", nullptr, 4},       {"MASKOR", nullptr, 5},
    {"VANILLACOPY", nullptr, -1}, {nullptr, nullptr, 0},
};

// The command table is registered twice, with the script machine and with the command runtime. If
// the second fails, its code is returned and the constants aren't added.
int brush_open(kvState* L) {
    vm_register_library(L, g_brush_commands);
    if (int32_t code = rt_register_command_table(g_brush_commands, "brush")) return code;
    vm_register_constants(L, g_brush_constants);
    return 0;
}

// The hook returns nothing, so the code from gfx_free_all_brushes is dropped.
void brush_free_all(kvState*) {
    gfx_free_all_brushes();
}

} // namespace

// The one name this file exports. A const object would normally be local to the file; the extern
// declaration in brush.h makes it visible to others.
const kvLibrary g_brush_library = {.name = "brush", .open = brush_open, .free_all = brush_free_all};
