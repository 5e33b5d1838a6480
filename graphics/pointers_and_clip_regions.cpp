// Pointer images and clip regions: their commands, lookups and freeing.
// A pointer is made from the image's ARGB pixels (its mask or alpha
// channel as alpha) by the platform, which may make it smaller. A region is
// cut where it starts left of or above the BGPic, never at the far sides;
// whatever references a freed region (a BGPic's active region, a displayed
// sprite) forgets it, so nothing keeps a pointer to it.
#include "graphics/pointers_and_clip_regions.h"

#include "engine/vm.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/image_saving.h"
#include "graphics/output_state.h"
#include "graphics/sprite/sprite.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_display.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"

#include <cstring>

// Keeps the pointer images and clip regions in two linked lists and implements the script commands
// that work on them. A create command frees any object already under the given number, checks and
// builds the new one, appends it to its list and pushes a handle if the id was automatic. The set
// commands only store a reference: g_active_pointer for a pointer, the current BGPic's clip field
// for a region. For that reason the active pointer refuses to be freed by id, while freeing a
// region first clears the references to it. The shutdown function empties both lists without the
// active-pointer check.
kvPointerImage* g_pointer_list = nullptr;
kvPointerImage* g_active_pointer = nullptr;
kvClipRegion* g_clip_region_list = nullptr;

namespace {

// Values of the second argument of the two create commands. Box and shape belong to clip regions,
// the other three to pointers.
enum : int32_t {
    kTypeBox = 14,
    kTypeBrush = 3,
    kTypeShape = 28,
    kTypeSprite = 32,
    kTypePointer = 36,
};
constexpr int32_t kBusyPointer = 1;
constexpr int64_t kClipScratchBytes = 240000;

int32_t int_arg(kvState* L, int index) {
    return rt_trunc32(arg_check_number(L, index));
}

// A new id: automatic (a non-NULL handle) or the number.
kvObjectId read_new_id(kvState* L, int index) {
    // The handle 1 is only a non-null marker that tells the create commands to skip freeing an old
    // object. They overwrite it with the record's own address once that is allocated, so it must
    // never reach a list or the script.
    int automatic = 0;
    const double number = rt_check_new_object_id(L, index, &automatic);
    if (automatic) return {0, reinterpret_cast<void*>(uintptr_t(1))};
    return {rt_trunc32(number), nullptr};
}

// Returns how many values were pushed: an object with a number gives none, since the script
// already knows its id.
int push_handle(kvState* L, const kvObjectId& id) {
    if (!id.handle) return 0;
    vm_push_pointer(L, id.handle);
    return 1;
}

template <typename T>
void append(T** list, T* record) {
    // Walking the address of each link makes the empty list an ordinary case. The record's next
    // field is not written here, so it must be null beforehand or the list would run on into stray
    // memory.
    while (*list)
        list = &(*list)->next;
    *list = record;
}

template <typename T>
void unlink(T** list, T* record) {
    for (; *list; list = &(*list)->next)
        if (*list == record) {
            *list = record->next;
            return;
        }
}

// Leaves null in out when nothing matches, which gfx_free_pointer_image relies on. The number is
// recorded for the error message only for numbered ids, as a handle has no number to show.
int32_t find_pointer(const kvObjectId& id, kvPointerImage** out) {
    kvPointerImage* p = g_pointer_list;
    while (p && !os_same_object_id(p->id, id))
        p = p->next;
    *out = p;
    if (p) return 0;
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    return KV_ERR_POINTER_IMAGE_NOT_FOUND;
}

void standard_size(int32_t* width, int32_t* height) {
    *width = int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_WIDTH));
    *height = int32_t(os_get_attr(nullptr, KV_ATTR_POINTER_HEIGHT));
}

// A hot spot coordinate: negative means the centre, beyond the image its
// last pixel.
int32_t hot_spot(int32_t value, int32_t size) {
    // For a 32 pixel wide image, -1 gives 16, 5 stays 5 and 40 becomes 31.
    if (value < 0) return size / 2;
    return value >= size ? size - 1 : value;
}

// Every BGPic record that can have a region active: the listed BGPics, the
// current and the displayed one, the brushes' selection records and the
// double buffer's.
void forget_region(const kvClipRegion* region) {
    // The null test covers globals that are not set and brushes without a selection record. A
    // BGPic reached by two routes, such as the current one that is also listed, is simply cleared
    // once and skipped the second time.
    auto clear = [region](kvBGPic* b) {
        if (b && b->clip == region) b->clip = nullptr;
    };
    clear(g_current_bgpic);
    clear(g_output_state.display_bgpic);
    clear(g_dbuf_bgpic);
    for (kvBGPic* b = g_bgpic_list; b; b = b->next)
        clear(b);
    for (kvBrush* b = g_brush_list; b; b = b->next)
        clear(b->selection);
}

void free_region(kvClipRegion* region) {
    // A box region has no shape, so this passes null for it.
    os_mask_free(region->shape);
    os_free(region);
}

} // namespace

// ---- Pointers -----------------------------------------------------------------

int32_t gfx_free_pointer_image(const kvObjectId& id, int32_t report) {
    kvPointerImage* p = nullptr;
    const int32_t code = find_pointer(id, &p);
    // Tested before the lookup code and regardless of report, so creating a pointer under the
    // active pointer's number fails as well. With report 0 only a missing object is forgiven,
    // which is what the create command needs for a number not yet in use.
    if (p && p == g_active_pointer) return KV_ERR_FREE_ACTIVE_POINTER;
    if (code) return report ? code : 0;
    unlink(&g_pointer_list, p);
    os_pointer_free(p->system);
    os_free(p);
    return 0;
}

int gfx_create_pointer(kvState* L) {
    rt_check_arg_count(L, 3, 6);
    kvObjectId id = read_new_id(L, 1);
    if (!id.handle)
        if (int32_t code = gfx_free_pointer_image(id, 0)) return code;
    // The old pointer of this number is already gone here, so an error from now on leaves the
    // number without an object.
    const int32_t type = int_arg(L, 2);
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    int32_t width = 0, height = 0, hot_x = -1, hot_y = -1, kind = 0;
    bool image = true;
    switch (type) {
    case kTypeBrush: {
        kvBrush* brush = nullptr;
        if (int32_t code = gfx_find_brush(rt_check_object_id(L, 3), &brush, 0)) return code;
        bitmap = brush->bitmap;
        mask = brush->mask;
        alpha = brush->alpha;
        width = brush->width;
        height = brush->height;
        // The hot spot is optional; -1 becomes the centre in hot_spot. The sprite case takes its
        // frame as argument 4, which moves the hot spot to arguments 5 and 6.
        hot_x = rt_trunc32(arg_opt_number(L, 4, -1));
        hot_y = rt_trunc32(arg_opt_number(L, 5, -1));
        break;
    }
    case kTypeSprite: {
        kvSprite* sprite = nullptr;
        if (int32_t code = gfx_find_sprite(rt_check_object_id(L, 3), &sprite, 0)) return code;
        const int32_t frame = rt_trunc32(arg_opt_number(L, 4, 1));
        // Frames count from 1 for the script and from 0 in the arrays, so frame 1 reads index 0
        // and the last valid frame is sprite->frames itself.
        if (frame < 1 || frame > sprite->frames) return KV_ERR_ANIM_FRAME_RANGE;
        bitmap = sprite->bitmaps[frame - 1];
        mask = sprite->masks[frame - 1];
        alpha = sprite->alphas[frame - 1];
        width = sprite->width;
        height = sprite->height;
        hot_x = rt_trunc32(arg_opt_number(L, 5, -1));
        hot_y = rt_trunc32(arg_opt_number(L, 6, -1));
        break;
    }
    case kTypePointer:
        kind = int_arg(L, 3);
        if (kind != 0 && kind != kBusyPointer) return KV_ERR_WRONG_USAGE;
        image = false;
        break;
    default: return KV_ERR_WRONG_USAGE;
    }
    kvSysPointer* system = nullptr;
    if (image && bitmap) {
        // The hot spot is fitted to the source size, before os_pointer_new gets the chance to
        // change width and height through their addresses. The record stores the resulting size,
        // which gfx_move_pointer later uses to resolve positions.
        hot_x = hot_spot(hot_x, width);
        hot_y = hot_spot(hot_y, height);
        uint8_t* pixels = gfx_bitmap_to_argb(bitmap, width, height, mask, alpha, 0, 1);
        if (!pixels) return KV_ERR_OUT_OF_MEMORY;
        system = os_pointer_new(reinterpret_cast<const uint32_t*>(pixels), hot_x, hot_y, &width,
                                &height);
        os_free(pixels);
        if (!system) return KV_ERR_CREATE_POINTER;
    } else {
        // A picture whose pixels are still pending gives the system pointer.
        if (image) kind = 0;
        standard_size(&width, &height);
    }
    auto* p = static_cast<kvPointerImage*>(os_alloc(sizeof(kvPointerImage), 1));
    if (!p) {
        // The system pointer has no owner until the record exists, so it has to be released here.
        os_pointer_free(system);
        return KV_ERR_OUT_OF_MEMORY;
    }
    if (id.handle) id.handle = p;
    p->id = id;
    p->width = width;
    p->height = height;
    p->system = system;
    p->standard_kind = kind;
    append(&g_pointer_list, p);
    return push_handle(L, id);
}

int gfx_free_pointer(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return gfx_free_pointer_image(rt_check_object_id(L, 1), 1);
}

int gfx_set_pointer(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvPointerImage* p = nullptr;
    if (int32_t code = find_pointer(rt_check_object_id(L, 1), &p)) return code;
    // From here on gfx_free_pointer_image refuses this record. Its system pointer is null for a
    // standard pointer, and then standard_kind tells the normal one from the busy one.
    g_active_pointer = p;
    os_pointer_set(p->system, p->standard_kind);
    return 0;
}

int gfx_show_pointer(kvState* L) {
    rt_check_arg_count(L, 0, 1);
    os_pointer_show();
    return 0;
}

int gfx_hide_pointer(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    os_pointer_hide();
    return 0;
}

int gfx_move_pointer(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int32_t x = int_arg(L, 1), y = int_arg(L, 2);
    int32_t width = 0, height = 0;
    if (g_active_pointer) {
        width = g_active_pointer->width;
        height = g_active_pointer->height;
    } else {
        standard_size(&width, &height);
    }
    // Positions are resolved in display coordinates with the pointer's size, then scaled to the
    // window and truncated: with a factor of 1.5, x 101 becomes 151.
    x = gfx_resolve_x(x, width, 0);
    y = gfx_resolve_y(y, height, 0);
    os_pointer_move(int32_t(x * g_output_state.x_factor), int32_t(y * g_output_state.y_factor));
    return 0;
}

// ---- Clip regions ---------------------------------------------------------------

int32_t gfx_find_clip_region(const kvObjectId& id, kvClipRegion** out) {
    kvClipRegion* r = g_clip_region_list;
    while (r && !os_same_object_id(r->id, id))
        r = r->next;
    *out = r;
    if (r) return 0;
    if (id.handle) return KV_ERR_OBJECT_NOT_FOUND;
    rt_set_error_int(id.number);
    return KV_ERR_CLIP_REGION_NOT_FOUND;
}

int32_t gfx_free_clip_region(const kvObjectId& id) {
    kvClipRegion* region = nullptr;
    if (int32_t code = gfx_find_clip_region(id, &region)) return code;
    // The region leaves the list and loses its references before its memory goes; freeing it first
    // would leave BGPics holding a dangling clip.
    unlink(&g_clip_region_list, region);
    forget_region(region);
    gfx_reset_sprite_clips();
    free_region(region);
    return 0;
}

int gfx_free_clip_region_command(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    return gfx_free_clip_region(rt_check_object_id(L, 1));
}

int gfx_create_clip_region(kvState* L) {
    rt_check_arg_count(L, 2, 0);
    kvObjectId id = read_new_id(L, 1);
    // The result is dropped on purpose, because a number that has no region yet is the normal
    // case.
    if (!id.handle) gfx_free_clip_region(id);
    const int32_t type = int_arg(L, 2);
    int32_t x = 0, y = 0, width = 0, height = 0;
    const kvMask* brush_mask = nullptr;
    if (type == kTypeBox) {
        x = int_arg(L, 3);
        y = int_arg(L, 4);
        width = int_arg(L, 5);
        height = int_arg(L, 6);
        // A region of no pixels would clip everything away at best.
        if (width < 1 || height < 1) return KV_ERR_WRONG_USAGE;
    } else if (type == kTypeShape) {
        kvBrush* brush = nullptr;
        if (int32_t code = gfx_find_brush(rt_check_object_id(L, 3), &brush, 0)) return code;
        x = int_arg(L, 4);
        y = int_arg(L, 5);
        // The shape comes from the brush's mask, so a brush without one cannot define a region.
        if (!brush->mask) return KV_ERR_BRUSH_WITHOUT_MASK;
        brush_mask = brush->mask;
        width = brush->width;
        height = brush->height;
    } else {
        return KV_ERR_WRONG_USAGE;
    }
    const kvBGPic* b = g_current_bgpic;
    x = gfx_resolve_x(x, width, b ? b->unscaled_width : 0);
    y = gfx_resolve_y(y, height, b ? b->unscaled_height : 0);
    // Rejects a region that lies wholly left of or above the origin: x -10 with width 10 fails,
    // with width 11 one column remains. The 64-bit sum avoids overflow at large coordinates, and
    // passing this test guarantees that the cut below leaves at least one pixel each way.
    if (int64_t(x) + width < 1 || int64_t(y) + height < 1) return KV_ERR_WRONG_USAGE;
    // Cut where the region starts outside; the far sides stay.
    const int32_t cut_x = x < 0 ? -x : 0, cut_y = y < 0 ? -y : 0;
    // With x -10 and width 50 the cut is 10, giving x 0 and width 40, so the right edge stays at
    // 40.
    width -= cut_x;
    height -= cut_y;
    x += cut_x;
    y += cut_y;
    kvMask* shape = nullptr;
    if (brush_mask) {
        // The region gets its own copy of the mask, so it does not depend on the brush afterwards.
        // Uncut, the whole plane is copied at once, which needs both masks to have the same row
        // length and row count; a cut shifts the start within the mask and needs the blit.
        shape = os_mask_alloc(nullptr, width, height, 1);
        if (!shape) return KV_ERR_OUT_OF_MEMORY;
        if (cut_x || cut_y)
            os_mask_blit(brush_mask, cut_x, cut_y, shape, 0, 0, width, height, KV_MASK_COPY);
        else
            std::memcpy(shape->planes[0], brush_mask->planes[0],
                        size_t(shape->bytes_per_row) * shape->rows);
        // One scratch buffer serves all shaped regions. It is allocated with the first of them and
        // kept; box regions do not ask for it.
        if (!g_clip_scratch) {
            g_clip_scratch = static_cast<uint8_t*>(os_alloc(kClipScratchBytes, 0));
            if (!g_clip_scratch) {
                os_mask_free(shape);
                return KV_ERR_OUT_OF_MEMORY;
            }
            g_clip_scratch_size = kClipScratchBytes;
        }
    }
    auto* region = static_cast<kvClipRegion*>(os_alloc(sizeof(kvClipRegion), 1));
    if (!region) {
        os_mask_free(shape);
        return KV_ERR_OUT_OF_MEMORY;
    }
    if (id.handle) id.handle = region;
    region->id = id;
    region->x = x;
    region->y = y;
    region->width = width;
    region->height = height;
    region->shape = shape;
    append(&g_clip_region_list, region);
    return push_handle(L, id);
}

int gfx_set_clip_region(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    kvBGPic* b = g_current_bgpic;
    // Clipping a BGPic this way requires that layers are off and that the BGPic has no layers
    // left.
    if (g_output_state.layers_enabled || (b && layer_first(b))) return KV_ERR_LAYERS_MUST_BE_OFF;
    const int32_t kind = g_output_state.output_kind;
    if (kind == KV_OUTPUT_MASK || kind == KV_OUTPUT_ALPHA) return KV_ERR_WRONG_USAGE;
    if (!b) return KV_ERR_WRONG_USAGE;
    // An id without a handle and with a number of 0 or less removes the clip region instead of
    // looking one up.
    if (id.number > 0 || id.handle) {
        kvClipRegion* region = nullptr;
        if (int32_t code = gfx_find_clip_region(id, &region)) return code;
        // The far sides are checked here because creation leaves them uncut and the current BGPic
        // may be a different one by now. On a BGPic 320 wide, x 300 with width 40 reaches 340 and
        // is refused.
        if (int64_t(region->x) + region->width > b->unscaled_width ||
            int64_t(region->y) + region->height > b->unscaled_height)
            return KV_ERR_CLIP_REGION_SIZE;
        b->clip = region;
        // Text follows the region's columns. The right margin is inclusive: x 20 and width 100
        // give margins 20 and 119.
        rt_set_attributes(L, {{TAG_TEXT_CURSOR_X, region->x},
                              {TAG_TEXT_CURSOR_Y, 0},
                              {TAG_MARGIN_LEFT, region->x},
                              {TAG_MARGIN_RIGHT, region->x + region->width - 1}});
        return 0;
    }
    b->clip = nullptr;
    // Without a region the margins span the whole BGPic again, 0 to 319 for a width of 320.
    rt_set_attributes(L, {{TAG_TEXT_CURSOR_X, 0},
                          {TAG_TEXT_CURSOR_Y, 0},
                          {TAG_MARGIN_LEFT, 0},
                          {TAG_MARGIN_RIGHT, b->unscaled_width - 1}});
    return 0;
}

void gfx_free_pointers_and_clip_regions() {
    while (kvClipRegion* r = g_clip_region_list) {
        // The head moves on before the record is freed, since next cannot be read afterwards.
        g_clip_region_list = r->next;
        forget_region(r);
        free_region(r);
    }
    g_active_pointer = nullptr;
    while (kvPointerImage* p = g_pointer_list) {
        g_pointer_list = p->next;
        // The platform must not show a freed pointer again.
        if (g_pointer_current == p->system) {
            g_pointer_current = nullptr;
            g_pointer_kind = 0;
        }
        os_pointer_free(p->system);
        os_free(p);
    }
}
