// The display-object worker and the display options. The worker finds the
// object, resolves special coordinates, cuts the part to the object, and
// then adds a layer (layers on, the output the display or a selected
// BGPic) or scales and rotates the part into temporary images and blits it
// into the output. Every temporary image it makes is freed on every exit.
#include "graphics/brush/display_objects.h"

#include "engine/vm.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/brush/output_selection.h"
#include "graphics/gfx_blit.h"
#include "graphics/gfx_display.h"
#include "graphics/gfx_transform.h"
#include "graphics/output_state.h"
#include "graphics/pending_objects.h"
#include "platform/amigaos4/os_blit.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <algorithm>

namespace {

// Turns a request to show a brush, an animation frame or a part of a BGPic into a layer, a direct
// blit, or both. The script commands read their arguments and options and pass them to one worker,
// which picks the source pixels, settles coordinates and clips the part before it touches any
// output. With layers on, the layer is added first, and an untransformed part may then also be
// blitted directly. Without layers, the part is scaled or rotated first. Existing layers can
// instead be moved or rebuilt from the original image they remember.
constexpr int32_t kWorkerBlitFlags = GFX_BLIT_PERMANENT | GFX_BLIT_LAYERS;

// An image the worker owns for the time of the call.
struct Temporary {
    // The destructor does the freeing, so a plain return is enough to clean up. Do not copy this
    // struct: both copies would free the same images.
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    ~Temporary() { clear(); }
    void clear() {
        if (bitmap) os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
        bitmap = nullptr;
        mask = nullptr;
        alpha = nullptr;
    }
    // What was held before is freed first, so the caller must have finished reading the old
    // images, and must not pass in one that is already held.
    void take(kvBitmap* b, kvMask* m, kvAlphaPlane* a) {
        clear();
        bitmap = b;
        mask = m;
        alpha = a;
    }
};

// The index must count from the bottom of the stack, because pushing the key shifts indexes
// counted from the top. A missing key leaves the field at its earlier value, and the stack ends at
// the height it started with.
void read_option(kvState* L, int index, const char* key, int32_t* field) {
    vm_push_string(L, key);
    vm_get_table(L, index);
    if (vm_type(L, -1) != KV_TNIL) *field = rt_trunc32(arg_check_field_number(L, -1, key));
    vm_set_top(L, vm_get_top(L) - 1);
}

// Smooth scaling alone does not count, as it has no effect without a new size or an angle.
bool asks_transform(const kvDisplayOptions* o) {
    return o && (o->width || o->height || o->rotate);
}

int32_t move_layer(kvLayer* layer, kvLayerRect* previous, int32_t x, int32_t y,
                   const kvDisplayOptions* options, int32_t flags) {
    const kvLayerImage* original = layer->original;
    // A rotated layer is placed by the corner of its rotated bounds, so the requested position is
    // converted first, using the size of the unrotated original. No new images are passed on,
    // since a move leaves the pixels alone.
    if (options && options->rotate && original)
        gfx_rotated_bounds(x, y, original->width, original->height, options->rotate, &x, &y,
                           nullptr, nullptr);
    const kvLayerImage* shown = layer->shown;
    layer_set_geometry(layer, previous, x, y, shown ? shown->drawn_width : 0,
                       shown ? shown->drawn_height : 0, nullptr, nullptr, nullptr, flags);
    return 0;
}

int32_t rebuild_layer(kvLayer* layer, kvLayerRect* previous, int32_t x, int32_t y,
                      const kvDisplayOptions* options, int32_t flags) {
    const kvLayerImage* original = layer->original;
    if (!original) return 0;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    if (int32_t code =
            layer_get_source_image(layer, original, &bitmap, &mask, &alpha, nullptr, nullptr))
        return code;
    // Work starts from the original part, not from the image now shown, so repeated scaling does
    // not build up losses. A size of 0 in the options means the original size.
    const int32_t pw = original->width, ph = original->height;
    const int32_t tw = options && options->width ? options->width : pw;
    const int32_t th = options && options->height ? options->height : ph;
    const int32_t smooth = options ? options->smoothscale : 0;
    kvBitmap* nb = nullptr;
    kvMask* nm = nullptr;
    kvAlphaPlane* na = nullptr;
    int32_t nw = tw, nh = th;
    if (options && options->rotate) {
        // The target size goes in as factors: an original 200 wide with a requested width of 100
        // gives 0.5. The rotated result has its own size, returned in nw and nh, and that is the
        // size the layer receives.
        if (int32_t code = gfx_rotate_image(bitmap, mask, alpha, original->part_x, original->part_y,
                                            pw, ph, options->rotate, double(tw) / pw,
                                            double(th) / ph, smooth, &nb, &nm, &na, &nw, &nh))
            return code;
        gfx_rotated_bounds(x, y, tw, th, options->rotate, &x, &y, nullptr, nullptr);
    } else if (int32_t code =
                   gfx_scale_image(bitmap, mask, alpha, original->part_x, original->part_y, nullptr,
                                   pw, ph, tw, th, smooth, &nb, &nm, &na)) {
        return code;
    }
    layer_set_geometry(layer, previous, x, y, nw, nh, nb, nm, na, flags);
    return 0;
}

} // namespace

void rt_check_display_options(kvState* L, int index, kvDisplayOptions* options, int32_t initialise,
                              int32_t require_table) {
    if (initialise) *options = {0, 0, 0, 0, 1.0, 1.0};
    // Options are read only when the table is the last argument. If it is absent, the defaults set
    // above stand, or the caller's own values when initialise is 0.
    if (vm_get_top(L) != index) return;
    if (require_table)
        arg_check_table(L, index);
    else if (vm_type(L, index) != KV_TTABLE)
        return;
    read_option(L, index, "width", &options->width);
    read_option(L, index, "height", &options->height);
    read_option(L, index, "rotate", &options->rotate);
    read_option(L, index, "smoothscale", &options->smoothscale);
}

// Takes over the three images whatever the outcome: they are freed here if the record cannot be
// allocated, and otherwise handed to the layer code. Callers must not free them afterwards. The
// image record remembers the untransformed size and source position, which rebuild_layer later
// starts from.
int32_t gfx_add_object_layer(kvState* L, int32_t kind, const kvObjectId& id, int32_t sx, int32_t sy,
                             int32_t x, int32_t y, int32_t width, int32_t height,
                             const kvDisplayOptions* options, kvBitmap* bitmap, kvMask* mask,
                             kvAlphaPlane* alpha, int32_t position, int32_t flags) {
    auto* image = static_cast<kvLayerImage*>(os_alloc(sizeof(kvLayerImage), 1));
    if (!image) {
        if (bitmap) os_bitmap_free(bitmap);
        os_mask_free(mask);
        os_alpha_free(alpha);
        return KV_ERR_OUT_OF_MEMORY;
    }
    image->x = x;
    image->y = y;
    image->width = width;
    image->height = height;
    image->part_x = sx;
    image->part_y = sy;
    return layer_add(L, kind, &id, x, y, width, height, options, bitmap, mask, alpha, image,
                     position, flags);
}

int32_t gfx_render_bgpic_part(kvBGPic* bgpic, int32_t x, int32_t y, int32_t width, int32_t height,
                              kvBitmap** out, int32_t* owned) {
    const bool scaled = gfx_layer_scaling();
    kvBitmap* target = nullptr;
    *owned = 0;
    // The compose bitmap can be lent out only for the displayed BGPic without layer scaling.
    // Otherwise a new bitmap of the full unscaled size is made, and owned tells the caller to free
    // it. In both cases the part lies at its own x and y in the result, not at 0, 0.
    if (bgpic == g_output_state.display_bgpic && !scaled && g_compose_bitmap) {
        target = g_compose_bitmap;
    } else {
        target = os_bitmap_alloc(bgpic->unscaled_width, bgpic->unscaled_height);
        if (!target) return KV_ERR_OUT_OF_MEMORY;
        *owned = 1;
    }
    layer_redraw_rect(bgpic, target, x, y, width, height, 0, scaled ? LAYER_REDRAW_UNSCALED : 0);
    *out = target;
    return 0;
}

// Without rotation the position passes through unchanged and the new size is the result size. With
// rotation the size comes from the rotated image and the position from its bounds. A new width or
// height of 0 stands for the source size, so scaling one axis leaves the other as it was.
int32_t gfx_transform_image(kvBitmap* bitmap, kvMask* mask, kvAlphaPlane* alpha, int32_t sx,
                            int32_t sy, int32_t x, int32_t y, int32_t source_width,
                            int32_t source_height, int32_t new_width, int32_t new_height,
                            int32_t rotate, int32_t smooth, kvBitmap** out_bitmap,
                            kvMask** out_mask, kvAlphaPlane** out_alpha, int32_t* out_x,
                            int32_t* out_y, int32_t* out_width, int32_t* out_height) {
    if (!new_width) new_width = source_width;
    if (!new_height) new_height = source_height;
    if (!rotate) {
        if (int32_t code =
                gfx_scale_image(bitmap, mask, alpha, sx, sy, nullptr, source_width, source_height,
                                new_width, new_height, smooth, out_bitmap, out_mask, out_alpha))
            return code;
        *out_x = x;
        *out_y = y;
        *out_width = new_width;
        *out_height = new_height;
        return 0;
    }
    if (int32_t code =
            gfx_rotate_image(bitmap, mask, alpha, sx, sy, source_width, source_height, rotate,
                             double(new_width) / source_width, double(new_height) / source_height,
                             smooth, out_bitmap, out_mask, out_alpha, out_width, out_height))
        return code;
    gfx_rotated_bounds(x, y, new_width, new_height, rotate, out_x, out_y, nullptr, nullptr);
    return 0;
}

int32_t gfx_display_object(kvState* L, kvLayer* layer, int32_t position, kvLayerRect* previous,
                           int32_t kind, kvObjectId id, int32_t frame, int32_t sx, int32_t sy,
                           int32_t x, int32_t y, int32_t width, int32_t height, int32_t with_layers,
                           kvDisplayOptions* options, kvBitmap** image_out, int32_t* owned_out,
                           int32_t flags) {
    // Cleared at once, so an early exit never tells the caller to free something.
    if (owned_out) *owned_out = 0;
    // Moving and rebuilding work from what the layer already stores, so the object is not looked
    // up and may have changed meanwhile. If both flags are set, the move wins; without a layer,
    // both are ignored.
    if ((flags & GFX_SHOW_MOVE_LAYER) && layer)
        return move_layer(layer, previous, x, y, options, flags);
    if ((flags & GFX_SHOW_REBUILD) && layer)
        return rebuild_layer(layer, previous, x, y, options, flags);
    kvOutputState& o = g_output_state;
    // A layer being replaced may show an object that was freed but kept for its layers, so only
    // this case also finds detached records.
    const int32_t lookup = (flags & GFX_SHOW_REPLACE) ? KV_FIND_DETACHED : 0;
    kvBitmap* bitmap = nullptr;
    kvMask* mask = nullptr;
    kvAlphaPlane* alpha = nullptr;
    int32_t object_width = 0, object_height = 0;
    int32_t image_width = 0, image_height = 0;
    Temporary temporary;
    kvBGPic* bgpic = nullptr;
    int32_t anim_frames = 0;
    switch (kind) {
    case KV_OBJECT_BRUSH:
    case KV_OBJECT_BRUSHPART: {
        // Displaying the selected brush ends its selection.
        if (gfx_output_is_brush() && g_current_bgpic &&
            os_same_object_id(gfx_bgpic_id(g_current_bgpic), id))
            gfx_restore_display_output();
        kvBrush* brush = nullptr;
        if (int32_t code = gfx_find_brush(id, &brush, lookup)) return code;
        bitmap = brush->bitmap;
        mask = brush->mask;
        alpha = brush->alpha;
        // The object size bounds the requested part, while the image size describes the bitmap it
        // is read from. They can differ later, once a transformed image takes the source's place.
        object_width = image_width = brush->width;
        object_height = image_height = brush->height;
        // A whole brush ignores the size passed in, which is why gfx_display_brush can pass 0; a
        // brush part keeps the requested size.
        if (kind == KV_OBJECT_BRUSH) {
            width = brush->width;
            height = brush->height;
        }
        break;
    }
    case KV_OBJECT_ANIM: {
        kvAnimFrameImage f = {};
        if (int32_t code = gfx_anim_frame_for_display(id, frame, lookup, &f)) return code;
        // A frame handed over as owned is freed when the call ends; other frames are only
        // borrowed.
        if (f.owned) temporary.take(f.bitmap, f.mask, nullptr);
        bitmap = f.bitmap;
        mask = f.mask;
        object_width = image_width = width = f.width;
        object_height = image_height = height = f.height;
        anim_frames = f.frames;
        // A display size that differs from the frame's size acts like a scaling option, unless the
        // script gave its own. A frame 100 wide with a display width of 200 sets the width option
        // to 200. This writes to the caller's options.
        if (options && f.display_width != f.width && !options->width)
            options->width = f.display_width;
        if (options && f.display_height != f.height && !options->height)
            options->height = f.display_height;
        break;
    }
    case KV_OBJECT_BGPICPART: {
        // Number -1 without a handle stands for the BGPic on display, and the identifier is
        // replaced so that a layer added below stores the real one.
        if (id.number == -1 && !id.handle && o.display_bgpic) id = gfx_bgpic_id(o.display_bgpic);
        if (int32_t code = gfx_find_bgpic(id, &bgpic, lookup)) return code;
        object_width = bgpic->unscaled_width;
        object_height = bgpic->unscaled_height;
        break;
    }
    // Another kind leaves the object size at 0, so the checks below end the call with an error.
    default: break;
    }
    if (width < 1 || height < 1) return KV_ERR_SIZE_NOT_POSITIVE;
    // Destination and source are resolved with the requested size, before clipping shortens it.
    // Only the source is given the object's extent.
    x = gfx_resolve_x(x, width, 0);
    y = gfx_resolve_y(y, height, 0);
    sx = gfx_resolve_x(sx, width, object_width);
    sy = gfx_resolve_y(sy, height, object_height);
    // A destination of -1 means that the part appears where it lies in the BGPic, so this must
    // follow the resolving of sx and sy.
    if (kind == KV_OBJECT_BGPICPART) {
        if (x == -1) x = sx;
        if (y == -1) y = sy;
    }
    if (sx < 0 || sy < 0) return KV_ERR_NEGATIVE_COORDINATES;
    if (sx >= object_width || sy >= object_height) return KV_ERR_COORDINATES_RANGE;
    // Clips the part at the object's right and lower edges: with an object 320 wide and sx at 300,
    // a width of 50 becomes 20. The range check above ensures that at least one pixel remains.
    width = std::min(width, object_width - sx);
    height = std::min(height, object_height - sy);
    // Done after the argument checks, so a request with bad coordinates does not prepare the
    // brush.
    if (gfx_output_is_brush() && g_current_bgpic && !g_current_bgpic->prepared)
        if (int32_t code = gfx_prepare_selected_brush(gfx_bgpic_id(g_current_bgpic))) return code;
    // The private copy of a BGPic part handed to the caller.
    kvBitmap* copy = nullptr;
    // Needed once the copy may exist: it frees the copy and clears the caller's pointer to it, so
    // no freed bitmap is returned. The other images are released by temporary.
    auto fail = [&](int32_t code) {
        if (copy) {
            os_bitmap_free(copy);
            if (image_out) *image_out = nullptr;
            if (owned_out) *owned_out = 0;
        }
        return code;
    };
    if (kind == KV_OBJECT_BGPICPART) {
        if (with_layers) {
            int32_t owned = 0;
            kvBitmap* rendering = nullptr;
            if (int32_t code =
                    gfx_render_bgpic_part(bgpic, sx, sy, width, height, &rendering, &owned))
                return code;
            // The rendering is as large as the whole BGPic, so sx and sy stay valid as read
            // positions in it.
            if (owned) temporary.take(rendering, nullptr, nullptr);
            bitmap = rendering;
            image_width = rendering->width;
            image_height = rendering->height;
        } else if (!image_out) {
            // The BGPic's own bitmap is read in place and never handed to temporary, which would
            // free it. When the caller asks for an image instead, bitmap stays null in the
            // branches below and nothing is drawn.
            bitmap = bgpic->unscaled_bitmap;
            mask = bgpic->unscaled_mask;
            image_width = bgpic->unscaled_width;
            image_height = bgpic->unscaled_height;
        } else if (o.layers_enabled) {
            *image_out = nullptr;
        } else if (sx == 0 && sy == 0 && width == bgpic->unscaled_width &&
                   height == bgpic->unscaled_height) {
            *image_out = bgpic->unscaled_bitmap;
        } else {
            // The part at its source position.
            if (int32_t code = gfx_copy_image_part(bgpic->unscaled_bitmap, nullptr, nullptr, sx, sy,
                                                   width, height, &copy, nullptr, nullptr))
                return code;
            *image_out = copy;
            // Only a cut part belongs to the caller. A request for the whole picture returns the
            // BGPic's own bitmap with the flag still 0, and that one must not be freed.
            if (owned_out) *owned_out = 1;
        }
    }
    const bool layer_road = o.layers_enabled && (o.output_kind == KV_OUTPUT_DISPLAY ||
                                                 o.output_kind == KV_OUTPUT_BGPIC);
    if (layer_road) {
        // A replacement goes to the given position; otherwise -1 is passed and the position
        // argument is ignored.
        const int32_t at = (flags & GFX_SHOW_REPLACE) ? position : -1;
        const int32_t layer_flags = flags | LAYER_SCALE;
        int32_t code = 0;
        if (kind == KV_OBJECT_ANIM) {
            // A frame read from disk belongs to the layer: it gets a copy,
            // so the frame can still be drawn below.
            kvBitmap* frame_bitmap = nullptr;
            kvMask* frame_mask = nullptr;
            // Only an owned frame is in temporary. For a borrowed one the layer receives null
            // images along with the identifier and frame number.
            if (temporary.bitmap) {
                if (int32_t e =
                        gfx_copy_image_part(temporary.bitmap, temporary.mask, nullptr, 0, 0, width,
                                            height, &frame_bitmap, &frame_mask, nullptr))
                    return fail(e);
            }
            code = gfx_add_anim_layer(L, id, x, y, width, height, options, frame_bitmap, frame_mask,
                                      frame, anim_frames, at, layer_flags);
        } else if (kind == KV_OBJECT_BGPICPART && with_layers) {
            // The rendered part, for the layer and (a copy) for the direct
            // drawing below.
            kvBitmap* part = os_bitmap_alloc(width, height);
            kvBitmap* drawn = os_bitmap_alloc(width, height);
            // Both bitmaps are checked together, so whichever one was allocated is released when
            // the other failed.
            if (!part || !drawn) {
                if (part) os_bitmap_free(part);
                if (drawn) os_bitmap_free(drawn);
                return fail(KV_ERR_OUT_OF_MEMORY);
            }
            os_blit(bitmap, sx, sy, part, 0, 0, width, height, 0);
            os_blit(bitmap, sx, sy, drawn, 0, 0, width, height, 0);
            // This frees an owned rendering, so it must come after both blits have read it. From
            // here the part starts at 0, 0 in its own bitmap, and the source position and image
            // size follow suit.
            temporary.take(drawn, nullptr, nullptr);
            bitmap = drawn;
            sx = sy = 0;
            image_width = width;
            image_height = height;
            code = gfx_add_object_layer(L, kind, id, 0, 0, x, y, width, height, options, part,
                                        nullptr, nullptr, at, layer_flags);
        } else {
            // No pixels are passed here, just the identifier and the part's position in the
            // object.
            code = gfx_add_object_layer(L, kind, id, sx, sy, x, y, width, height, options, nullptr,
                                        nullptr, nullptr, at, layer_flags);
        }
        if (code) return fail(code);
        // The direct blit below draws unscaled pixels, so a transformed layer must not reach it.
        // That includes an animation whose display size was filled in above.
        if (asks_transform(options) || (flags & GFX_SHOW_NO_REDRAW) || !bitmap) return 0;
    } else if (bitmap) {
        kvDisplayOptions none = {0, 0, 0, 0, 1.0, 1.0};
        kvDisplayOptions* opt = options ? options : &none;
        // Defaults are filled in after clipping, so a part cut from 50 to 20 pixels keeps its
        // scale instead of being stretched back to 50.
        if (!opt->width) opt->width = width;
        if (!opt->height) opt->height = height;
        if (opt->width != width || opt->height != height || opt->rotate) {
            kvBitmap* nb = nullptr;
            kvMask* nm = nullptr;
            kvAlphaPlane* na = nullptr;
            int32_t nw = opt->width, nh = opt->height;
            if (!opt->rotate) {
                if (int32_t code =
                        gfx_scale_image(bitmap, mask, alpha, sx, sy, nullptr, width, height,
                                        opt->width, opt->height, opt->smoothscale, &nb, &nm, &na))
                    return fail(code);
            } else {
                if (int32_t code =
                        gfx_rotate_image(bitmap, mask, alpha, sx, sy, width, height, opt->rotate,
                                         double(opt->width) / width, double(opt->height) / height,
                                         opt->smoothscale, &nb, &nm, &na, &nw, &nh))
                    return fail(code);
                // The bounds are taken from the size before rotation, not from nw and nh, which
                // already include the turn.
                gfx_rotated_bounds(x, y, opt->width, opt->height, opt->rotate, &x, &y, nullptr,
                                   nullptr);
            }
            // The old temporary may be the very source just transformed, so it can be released
            // only now. The new image holds nothing but the result, hence the source position of
            // 0, 0 and the new width and height.
            temporary.take(nb, nm, na);
            bitmap = nb;
            mask = nm;
            alpha = na;
            sx = sy = 0;
            width = image_width = nw;
            height = image_height = nh;
        }
    }
    // These cases succeed without a direct blit: replaced or hidden layers, a caller that asked
    // for the image itself, no pixels, a BGPic as output, and a display whose layer scaling has a
    // factor other than 1.
    if ((flags & (GFX_SHOW_REPLACE | GFX_SHOW_HIDDEN)) || image_out || !bitmap ||
        o.output_kind == KV_OUTPUT_BGPIC ||
        (o.output_kind == KV_OUTPUT_DISPLAY && gfx_layer_scaling() &&
         (o.x_factor != 1.0 || o.y_factor != 1.0)))
        return 0;
    const int32_t dw = g_current_bgpic ? g_current_bgpic->unscaled_width : 0;
    const int32_t dh = g_current_bgpic ? g_current_bgpic->unscaled_height : 0;
    // Temporary images stay alive through this call and are freed on return.
    gfx_blit_output(bitmap, sx, sy, o.output_bitmap, x, y, width, height, image_width, image_height,
                    dw, dh, kWorkerBlitFlags, mask, alpha);
    return 0;
}

int gfx_display_brush(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t x = rt_trunc32(arg_check_number(L, 2)), y = rt_trunc32(arg_check_number(L, 3));
    kvDisplayOptions options;
    // Missing options still leave a filled struct, so the worker can always write default sizes
    // into it.
    rt_check_display_options(L, 4, &options, 1, 1);
    return gfx_display_object(L, nullptr, -1, nullptr, KV_OBJECT_BRUSH, id, 0, 0, 0, x, y, 0, 0, 0,
                              &options, nullptr, nullptr, 0);
}

int gfx_display_brush_part(kvState* L) {
    rt_check_arg_count(L, 7, 8);
    const kvObjectId id = rt_check_object_id(L, 1);
    int32_t n[6];
    // Arguments 2 to 7 land in n as source position, destination, then size. The BGPic command
    // below takes the size before the destination.
    for (int i = 0; i < 6; ++i)
        n[i] = rt_trunc32(arg_check_number(L, i + 2));
    kvDisplayOptions options;
    rt_check_display_options(L, 8, &options, 1, 1);
    return gfx_display_object(L, nullptr, -1, nullptr, KV_OBJECT_BRUSHPART, id, 0, n[0], n[1], n[2],
                              n[3], n[4], n[5], 0, &options, nullptr, nullptr, 0);
}

int gfx_display_bgpic_part(kvState* L) {
    rt_check_arg_count(L, 5, 8);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t sx = rt_trunc32(arg_check_number(L, 2)), sy = rt_trunc32(arg_check_number(L, 3));
    const int32_t width = rt_trunc32(arg_check_number(L, 4)),
                  height = rt_trunc32(arg_check_number(L, 5));
    // A destination left out becomes -1, which the worker replaces with the source position.
    const int32_t x = rt_trunc32(arg_opt_number(L, 6, -1)),
                  y = rt_trunc32(arg_opt_number(L, 7, -1));
    kvDisplayOptions options = {0, 0, 0, 0, 0.0, 0.0};
    int32_t with_layers = 0;
    if (vm_get_top(L) == 8) {
        // The eighth argument may be an options table, whose "layers" key is read separately, or a
        // plain number that sets only with_layers.
        if (vm_type(L, 8) == KV_TTABLE) {
            rt_check_display_options(L, 8, &options, 1, 1);
            read_option(L, 8, "layers", &with_layers);
        } else {
            with_layers = rt_trunc32(arg_check_number(L, 8));
        }
    }
    return gfx_display_object(L, nullptr, -1, nullptr, KV_OBJECT_BGPICPART, id, 0, sx, sy, x, y,
                              width, height, with_layers, &options, nullptr, nullptr, 0);
}
