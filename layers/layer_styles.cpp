// Layer styles: GetLayerStyle reads a layer's look into one table;
// SetLayerStyle and its one-purpose wrappers change it. The core reads a
// table into copies of the layer, its options and its original image
// state, so that a refused value leaves the layer as it was, and then
// applies the change in one of three ways: new effect values only, a move
// or transform of the existing image, or re-creating the layer through
// its object's drawer in the same place. All areas one call damages are
// redrawn once at its end.
#include "layers/layers.h"

#include "engine/vm.h"
#include "graphics/draw/draw.h"
#include "graphics/gfx_display.h"
#include "graphics/output_state.h"
#include "graphics/text/text.h"
#include "layers/layer_internal.h"
#include "layers/layers_library.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"

#include <algorithm>
#include <cstring>

namespace {

// Full scale for transparency and tint: percentages are taken of this value and results are held
// to 0 to 255.
constexpr int32_t kLevelReference = 255;
// Frame numbers given by scripts start at 1, which leaves 0 and -1 free for these two requests.
constexpr int32_t kAnimFrameNext = 0;
constexpr int32_t kAnimFrameLast = -1;

// Slot 0: a "text" or "vertices" value; slot 1: a "font" name. The drawers
// copy what they keep, so these live only until the next call.
void* g_style_buffers[2] = {};

void set_buffer(int slot, void* block) {
    // The slot owns its block. The old one is freed here, so a pointer taken from the slot earlier
    // is dead after the next call for the same slot.
    os_free(g_style_buffers[slot]);
    g_style_buffers[slot] = block;
}

// ---- Reading a style table (the table at an absolute stack index) --------

struct StyleTable {
    kvState* L;
    // Must be absolute: push puts the key on the stack before the table is read, which would shift
    // a relative index.
    int index;

    // Pushes the field; false (and nothing pushed) when it is nil.
    bool push(const char* key) const {
        vm_push_string(L, key);
        vm_get_table(L, index);
        if (vm_type(L, -1) != KV_TNIL) return true;
        vm_set_top(L, vm_get_top(L) - 1);
        return false;
    }
    void pop() const { vm_set_top(L, vm_get_top(L) - 1); }

    // An absent key leaves *out alone, so callers pass a field of the layer's copy and its present
    // value acts as the default. The changed flag is only ever set, never cleared, which lets many
    // keys share one flag.
    bool number(const char* key, int32_t* out, bool* changed = nullptr) const {
        if (!push(key)) return false;
        *out = rt_trunc32(arg_check_field_number(L, -1, key));
        pop();
        if (changed) *changed = true;
        return true;
    }
    bool colour(const char* key, uint32_t* out, bool* changed = nullptr) const {
        int32_t value = 0;
        if (!number(key, &value, changed)) return false;
        *out = uint32_t(value);
        return true;
    }
    // A new heap copy of a string field in a style buffer.
    bool string(const char* key, int slot, char** out, bool* changed) const {
        if (!push(key)) return false;
        size_t length = 0;
        // The text belongs to the VM value on the stack, so it is copied before the pop.
        const char* text = arg_check_field_string(L, -1, &length, key);
        auto* copy = static_cast<char*>(os_alloc(int64_t(length) + 1, 0));
        if (copy) {
            std::memcpy(copy, text, length);
            copy[length] = 0;
            set_buffer(slot, copy);
            *out = copy;
        }
        pop();
        *changed = true;
        return true;
    }
    // Light user data is an automatic identifier, anything else a number.
    bool id(const char* key, kvObjectId* out, bool* changed) const {
        if (!push(key)) return false;
        if (vm_type(L, -1) == KV_TLIGHTUSERDATA)
            *out = {0, vm_to_userdata(L, -1)};
        else
            *out = {rt_trunc32(arg_check_field_number(L, -1, key)), nullptr};
        pop();
        *changed = true;
        return true;
    }
    // A number or a percentage of the reference.
    bool size(const char* key, int32_t reference, int32_t allow_over_100, int32_t* out) const {
        if (!push(key)) return false;
        *out = rt_check_size_arg(L, vm_get_top(L), reference, allow_over_100);
        pop();
        return true;
    }
};

// A style word: a value with #NORMAL resets it, another one is added.
template <typename Word> void set_style_word(Word* word, int32_t value) {
    // With a word of 6, the value 8 gives 14, while 9 has bit 0 set and gives 1: the other bits of
    // a resetting value are dropped too.
    if (value & 1)
        *word = 1;
    else
        *word |= Word(value);
}

// What a pair of SetLayerStyle asked for.
struct StyleRequest {
    bool changed = false; // the object or its look: the layer is re-created
    // A request for a new position alone, which the existing image can serve without being
    // rebuilt.
    bool moved = false;
    // New transparency, tint or hidden values, which need no new image.
    bool effect = false;
    bool width = false, height = false, rotate = false;
    // KV_LAYER_KEEP marks a coordinate that was not given, so moving along x leaves y where it is.
    int32_t x = KV_LAYER_KEEP, y = KV_LAYER_KEEP;
};

// Works on the copies only. For an anim layer, part_x holds the current frame counted from 0 and
// part_y the number of frames, so the part keys are not read for that kind.
int32_t read_object_keys(const StyleTable& t, kvLayer* copy, kvLayerImage* image,
                         StyleRequest* r) {
    t.id("id", &copy->drawn, &r->changed);
    if (copy->kind == KV_LAYER_ANIM) {
        int32_t frame = 0;
        if (t.number("frame", &frame, &r->changed)) {
            const int32_t count = image->part_y;
            // Stepping wraps: with 4 frames and part_x 3, the next frame is 0. An explicit frame 4
            // is stored as 3, and frame 5 is refused.
            if (frame == kAnimFrameNext)
                image->part_x = image->part_x + 1 >= count ? 0 : image->part_x + 1;
            else if (frame == kAnimFrameLast)
                image->part_x = std::max(count - 1, 0);
            else if (frame >= 1 && frame <= count)
                image->part_x = frame - 1;
            else
                return KV_ERR_ANIM_FRAME_RANGE;
        }
        return 0;
    }
    bool part = false;
    t.number("partx", &image->part_x, &part);
    t.number("party", &image->part_y, &part);
    t.number("partwidth", &image->width, &part);
    t.number("partheight", &image->height, &part);
    if (part) {
        r->changed = true;
        // A brush layer given a part has to be drawn by the drawer for brush parts, so the copy's
        // kind changes before the layer is re-created.
        if (copy->kind == KV_LAYER_BRUSH) copy->kind = KV_LAYER_BRUSHPART;
    }
    return 0;
}

// Changes the copied description. Keys that affect only the look keep the line breaks, while text,
// font, font size and margins discard them.
void read_text_keys(const StyleTable& t, kvTextData* td, StyleRequest* r) {
    bool& changed = r->changed;
    t.colour("color", &td->style.colour, &changed);
    int32_t word = 0;
    if (t.number("fontstyle", &word, &changed)) set_style_word(&td->style.flags, word);
    // Clearing comes after setting, so one table can do both: flags of 8 with "fontstyle" 6 and
    // "fontstyleclear" 2 become 14 and then 12.
    if (t.number("fontstyleclear", &word, &changed)) td->style.flags &= ~uint32_t(word);
    t.number("align", &td->align, &changed);
    t.number("shadowdir", &td->style.shadow_direction, &changed);
    t.colour("shadowcolor", &td->style.shadow_colour, &changed);
    t.colour("edgecolor", &td->style.edge_colour, &changed);
    t.number("shadowsize", &td->style.shadow_size, &changed);
    t.number("edgesize", &td->style.edge_size, &changed);
    bool relayout = false;
    t.number("leftmargin", &td->left_margin, &relayout);
    t.number("rightmargin", &td->wrap, &relayout);
    text_clamp_style(&td->style);
    t.number("fontsize", &td->font_size, &relayout);
    t.string("text", 0, &td->text, &relayout);
    t.string("font", 1, &td->font_name, &relayout);
    if (relayout) {
        // The copy shares the layer's lists: it only lets go of them.
        changed = true;
        // The pointers are dropped, not freed: copy_image copied them from the layer's own
        // description, which still uses the lists.
        td->breaks = nullptr;
        td->break_count = 0;
        td->tab_choices = nullptr;
        td->tab_choice_count = 0;
    }
}

// The box side of a radius, 2 r + 1, held to 32 bits (the drawer refuses
// what it cannot draw).
int32_t radius_box(int32_t radius) {
    // A radius of 10 gives 21. The sum is formed in 64 bits because 2 * 2147483647 + 1 does not
    // fit in 32; that result is held to 2147483647.
    return int32_t(std::clamp<int64_t>(2 * int64_t(radius) + 1, INT32_MIN, INT32_MAX));
}

int32_t clamp_sum(int32_t a, int32_t b) {
    return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// A new vertex table for a polygon: its vertices in the style buffer, the
// box moved by the table's smallest x and y, as Polygon places them.
int32_t read_vertices(const StyleTable& t, kvShapeLayerImage* s, bool* changed) {
    // No "vertices" key means the old table stays in use, shared with the layer.
    if (!t.push("vertices")) return 0;
    const int at = vm_get_top(t.L);
    if (vm_type(t.L, at) != KV_TTABLE) {
        rt_set_error_int(t.index);
        return KV_ERR_TABLE_ARGUMENT;
    }
    double* vertices = nullptr;
    int32_t count = 0, width = 0, height = 0, min_x = 0, min_y = 0;
    const int32_t code = gfx_read_polygon_vertices(t.L, at, 0, &vertices, &count, &width,
                                                   &height, &min_x, &min_y);
    t.pop();
    if (code) return code;
    // The slot takes the block before the count is tested, so a table that is refused for too few
    // vertices is still freed by the next set_buffer on this slot.
    set_buffer(0, vertices);
    // Fewer than two vertices are no polygon, as Polygon's count says.
    if (count < 2) return KV_ERR_WRONG_USAGE;
    kvShapeRecord& r = s->shape;
    r.vertices = vertices;
    r.vertex_count = count;
    // The size is stored twice, in the shape record and in the image state, and the two have to
    // stay in step.
    r.width = s->image.width = width;
    r.height = s->image.height = height;
    // The offset is added to the copy's position: with x at 50 and a smallest x of -10, the box
    // starts at 40. An "x" key in the same table is applied later and replaces this value.
    s->image.x = clamp_sum(s->image.x, min_x);
    s->image.y = clamp_sum(s->image.y, min_y);
    *changed = true;
    return 0;
}

// Reads the keys shared by the shapes first, then those of the given kind. Everything goes into
// the copy, so an error return leaves the layer's own record as it was.
int32_t read_shape_keys(const StyleTable& t, int32_t kind, kvShapeLayerImage* s,
                        StyleRequest* req) {
    bool& changed = req->changed;
    kvShapeRecord& r = s->shape;
    kvDrawStyle& st = r.style;
    t.colour("color", &r.colour, &changed);
    int32_t word = 0;
    if (t.number("formstyle", &word, &changed)) set_style_word(&st.form_flags, word);
    if (t.number("formstyleclear", &word, &changed)) st.form_flags &= ~word;
    t.number("shadowdir", &st.shadow_direction, &changed);
    t.colour("shadowcolor", &st.shadow_colour, &changed);
    t.number("shadowsize", &st.shadow_size, &changed);
    t.colour("edgecolor", &st.edge_colour, &changed);
    t.number("edgesize", &st.edge_size, &changed);
    t.number("fillstyle", &st.fill_style, &changed);
    t.number("gradientstyle", &st.gradient_type, &changed);
    t.number("gradientangle", &st.gradient_angle, &changed);
    t.colour("gradientstartcolor", &st.gradient_start, &changed);
    t.colour("gradientendcolor", &st.gradient_end, &changed);
    t.number("outlinethickness", &st.outline_thickness, &changed);
    t.id("texturebrush", &st.texture, &changed);
    switch (kind) {
    case KV_LAYER_BOX:
        // The box size lives in both the record and the image state; updating only one would leave
        // the layer's box and its shape with different sizes.
        if (t.number("sizex", &r.width, &changed)) s->image.width = r.width;
        if (t.number("sizey", &r.height, &changed)) s->image.height = r.height;
        t.number("roundlevel", &r.round_level, &changed);
        break;
    case KV_LAYER_CIRCLE:
        if (t.number("radius", &r.rx, &changed)) {
            // A circle has one radius for both axes, and its box follows: radius 10 gives a box of
            // 21 by 21.
            r.ry = r.rx;
            r.width = r.height = s->image.width = s->image.height = radius_box(r.rx);
        }
        break;
    case KV_LAYER_ARC:
        t.number("startangle", &r.start_angle, &changed);
        t.number("endangle", &r.end_angle, &changed);
        // An arc has the two angles and also both radii of an ellipse.
        [[fallthrough]];
    case KV_LAYER_ELLIPSE:
        if (t.number("radiusa", &r.rx, &changed)) r.width = s->image.width = radius_box(r.rx);
        if (t.number("radiusb", &r.ry, &changed)) r.height = s->image.height = radius_box(r.ry);
        break;
    case KV_LAYER_LINE: t.number("thickness", &r.thickness, &changed); break;
    case KV_LAYER_POLYGON:
        if (int32_t code = read_vertices(t, s, &changed)) return code;
        break;
    default: break;
    }
    // Runs after all style keys, so the limits apply to the combined result whatever order the
    // script listed its keys in.
    gfx_clamp_draw_style(&st);
    return 0;
}

// The sizes are measured against the layer's own original state, not the copy, so a "partwidth" or
// "radius" in the same table does not shift what a percentage means. With an original width of
// 160, "200%" gives 320.
int32_t read_common_keys(const StyleTable& t, kvLayer* copy, const kvLayerImage* original,
                         kvDisplayOptions* options, StyleRequest* r) {
    int32_t value = 0;
    if (t.size("width", original->width, 1, &value)) {
        if (value < 1) return KV_ERR_SIZE_NOT_POSITIVE;
        options->width = value;
        r->width = true;
    }
    if (t.size("height", original->height, 1, &value)) {
        if (value < 1) return KV_ERR_SIZE_NOT_POSITIVE;
        options->height = value;
        r->height = true;
    }
    // A print layer ignores "x" and "y".
    if (copy->kind != KV_LAYER_PRINT) {
        t.number("x", &r->x, &r->moved);
        t.number("y", &r->y, &r->moved);
    }
    // No flag is passed, so smoothscale does not ask for a transform by itself; apply_pair
    // re-creates the layer when it is the only key given.
    t.number("smoothscale", &options->smoothscale);
    bool rotate = false;
    t.number("rotate", &options->rotate, &rotate);
    r->rotate = rotate;
    bool effect = false;
    if (t.size("transparency", kLevelReference, 0, &value)) {
        copy->transparency = std::clamp(value, 0, kLevelReference);
        effect = true;
    }
    if (t.size("tint", kLevelReference, 0, &value)) {
        copy->tint_level = std::clamp(value, 0, kLevelReference);
        effect = true;
    }
    t.colour("tintcolor", &copy->tint_colour, &effect);
    // Any number other than zero hides the layer and is stored as 1.
    if (t.number("hidden", &value, &effect)) copy->hidden = value ? 1 : 0;
    r->effect = effect;
    return 0;
}

// The copy of a layer's original image state that a pair works on.
struct ImageCopy {
    // Only the member that fits the layer's kind is filled, and image points into it. Copying or
    // moving the whole struct after copy_image would leave image pointing at the old place.
    kvLayerImage object;
    kvTextData text;
    kvShapeLayerImage shape; // shares the layer's vertices until a new table comes
    kvLayerImage* image = nullptr;
};

// A shallow copy: strings, break lists and vertices still belong to the layer and must not be
// freed through it. The position and size are read through a kvLayerImage pointer for every kind,
// so the text and shape records have to begin with those fields.
void copy_image(const kvLayer* layer, ImageCopy* c) {
    if (layer_is_text_kind(layer->kind)) {
        c->text = *reinterpret_cast<const kvTextData*>(layer->original);
        c->image = reinterpret_cast<kvLayerImage*>(&c->text);
    } else if (layer_is_shape_kind(layer->kind)) {
        c->shape = *reinterpret_cast<const kvShapeLayerImage*>(layer->original);
        c->image = &c->shape.image;
    } else {
        c->object = *layer->original;
        c->image = &c->object;
    }
}

// The layer in the same place as the one a re-create replaced.
kvLayer* layer_after(kvLayer* before) {
    // The predecessor is not part of the replacement and so serves as a fixed anchor. A null one
    // means the replaced layer was the first in the list.
    return before ? layer_next(before) : layer_first(g_current_bgpic);
}

// Handles one layer and its table in three stages: read and check into copies, store the effect
// values, then pick the cheapest way to show the change. Damaged boxes go into region and the
// caller redraws them.
int32_t apply_pair(kvState* L, int layer_index, int table_index, int32_t check_locks,
                   kvLayerRegion* region) {
    arg_check_table(L, table_index);
    // An unknown name gives position 0, which finds no layer and ends in the range error.
    const int32_t position = layer_index_from_arg(L, layer_index);
    kvLayer* layer = layer_get_nth(g_current_bgpic, position);
    if (!layer) return KV_ERR_LAYER_RANGE;
    kvLayer* before = layer_previous(layer);

    kvLayer copy = *layer;
    kvDisplayOptions options = layer->options;
    ImageCopy image;
    copy_image(layer, &image);
    // All three image pointers of the copy lead to the local state, so reading and drawing from
    // the copy cannot touch the images the real layer owns.
    copy.original = copy.transformed = copy.shown = image.image;

    const StyleTable t = {L, table_index};
    StyleRequest r;
    if (layer_is_object_kind(copy.kind)) {
        if (int32_t code = read_object_keys(t, &copy, image.image, &r)) return code;
    } else if (layer_is_text_kind(copy.kind)) {
        read_text_keys(t, &image.text, &r);
    } else if (layer_is_shape_kind(copy.kind)) {
        if (int32_t code = read_shape_keys(t, copy.kind, &image.shape, &r)) return code;
    }
    // The last step that can refuse a value from the table.
    if (int32_t code = read_common_keys(t, &copy, layer->original, &options, &r)) return code;
    const bool transform = r.width || r.height || r.rotate;
    // A lock bars a new object, look, size or rotation. Moves and effect values pass on a locked
    // layer.
    if (check_locks && (r.changed || transform) && layer->lock_count) return KV_ERR_OBJECT_LOCKED;

    // The first write to the real layer. It sits ahead of the branches because a table may mix
    // effects with a move or a transform, and those paths do not store the effects themselves.
    layer->hidden = copy.hidden;
    layer->transparency = copy.transparency;
    layer->tint_level = copy.tint_level;
    layer->tint_colour = copy.tint_colour;

    // A new size is a factor of the original image, never of a scaled copy.
    if (r.width && layer->original->width > 0)
        options.x_factor = double(options.width) / layer->original->width;
    if (r.height && layer->original->height > 0)
        options.y_factor = double(options.height) / layer->original->height;

    // A changed object or look always takes this branch, with any move or size folded in.
    // {transparency = 128} only marks the box and returns, while {x = 10, transparency = 128} goes
    // on to the move below. A table with none of these requests re-creates the layer.
    if (r.changed || !(r.moved || transform)) {
        if (!r.changed && r.effect) {
            region->add(layer_shown_box(layer));
            return 0;
        }
        // A coordinate not given keeps the copied position, including the shift a new vertex table
        // made.
        if (r.x != KV_LAYER_KEEP) image.image->x = r.x;
        if (r.y != KV_LAYER_KEEP) image.image->y = r.y;
        // The old box must be noted while the old record still exists, or the area it covered
        // would not be repainted.
        region->add(layer_shown_box(layer));
        // What the new layer takes over from the old one, saved before the
        // drawer's replacement frees the old record.
        char* name = nullptr;
        // Failing here is still harmless to the layer's image, because the replacement has not
        // begun.
        if (layer->name && !(name = layer_copy_name(layer->name))) return KV_ERR_OUT_OF_MEMORY;
        // The script id survives a change of look. When "id" names another object, the script id
        // becomes that object's.
        const kvObjectId script = os_same_object_id(copy.drawn, layer->drawn) ? layer->script
                                                                                : copy.drawn;
        const int32_t flags = LAYER_DRAW_REPLACE | (copy.hidden ? LAYER_DRAW_HIDDEN : 0);
        // The replacement frees this record, so the pointer is cleared to keep later lines from
        // using it.
        layer = nullptr;
        // The copy and the local image state describe the new layer, and position makes it take
        // the old one's place in the list.
        if (int32_t code = layer_draw_object(L, &copy, nullptr, position, image.image, nullptr,
                                             &options, flags)) {
            os_free(name);
            return code;
        }
        // The drawer returns only a code, so the new record is looked up through its unchanged
        // predecessor.
        kvLayer* fresh = layer_after(before);
        if (!fresh) {
            os_free(name);
            return 0;
        }
        // The new record does not inherit these from the old one, so they are set again from the
        // copy.
        fresh->hidden = copy.hidden;
        fresh->transparency = copy.transparency;
        fresh->tint_level = copy.tint_level;
        fresh->tint_colour = copy.tint_colour;
        fresh->script = script;
        // The new layer takes ownership of the saved name, and a name it already had is freed
        // first.
        if (fresh->name != name) os_free(fresh->name);
        fresh->name = name;
        region->add(layer_shown_box(fresh));
        return 0;
    }
    // Box before the change; the one after it is added at the end, so both the uncovered and the
    // newly covered area are repainted.
    region->add(layer_shown_box(layer));
    if (r.moved) {
        const kvLayerImage* tr = layer->transformed;
        // A position that depends on the layer's size is worked out with the size the layer will
        // have: the requested one if given, else that of the present transformed image.
        const int32_t w = r.width ? options.width : tr->width;
        const int32_t h = r.height ? options.height : tr->height;
        // KV_LAYER_KEEP is a marker and not a coordinate, so it is passed on without being
        // resolved.
        const int32_t x = r.x == KV_LAYER_KEEP ? r.x : gfx_resolve_x(r.x, w, 0);
        const int32_t y = r.y == KV_LAYER_KEEP ? r.y : gfx_resolve_y(r.y, h, 0);
        layer_redraw_changed(L, layer, nullptr, x, y, 1);
    }
    if (transform) {
        // The new options reach the layer only here, just before the image is rebuilt from them.
        // The build draws nothing itself, because the caller redraws the collected region once.
        layer->options = options;
        if (int32_t code = layer_build_image(L, layer, &layer->options, LAYER_BUILD_NO_REDRAW))
            return code;
    }
    region->add(layer_shown_box(layer));
    return 0;
}

// ---- GetLayerStyle ----------------------------------------------------------

void field(kvState* L, const char* key, double value) {
    vm_push_string(L, key);
    vm_push_number(L, value);
    vm_set_table(L, -3);
}
void field_colour(kvState* L, const char* key, uint32_t value) {
    // A double holds every 32-bit unsigned value exactly, so a colour with its top bit set stays
    // positive.
    field(L, key, double(value));
}
void field_string(kvState* L, const char* key, const char* value) {
    vm_push_string(L, key);
    // A missing string is reported as an empty one, so the key is present in the result.
    vm_push_string(L, value ? value : "");
    vm_set_table(L, -3);
}
void field_id(kvState* L, const char* key, const kvObjectId& id) {
    vm_push_string(L, key);
    // Mirrors StyleTable::id: an id with a handle is returned as a pointer, any other as its
    // number, and both forms can be passed back.
    if (id.handle)
        vm_push_pointer(L, id.handle);
    else
        vm_push_number(L, id.number);
    vm_set_table(L, -3);
}

// Uses the key names read_text_keys accepts, so a script can change the returned table and hand it
// back.
void text_fields(kvState* L, const kvTextData* td) {
    field_colour(L, "color", td->style.colour);
    field_colour(L, "fontstyle", td->style.flags);
    field(L, "align", td->align);
    field(L, "shadowdir", td->style.shadow_direction);
    field_colour(L, "shadowcolor", td->style.shadow_colour);
    field_colour(L, "edgecolor", td->style.edge_colour);
    field(L, "shadowsize", td->style.shadow_size);
    field(L, "edgesize", td->style.edge_size);
    field(L, "leftmargin", td->left_margin);
    field(L, "rightmargin", td->wrap);
    field(L, "fontsize", td->font_size);
    field_string(L, "text", td->text);
    field_string(L, "font", td->font_name);
}

// Apart from "numvertices", the keys match those read_shape_keys takes for the same kind; a new
// key belongs in both functions.
void shape_fields(kvState* L, int32_t kind, const kvShapeRecord* r) {
    const kvDrawStyle& st = r->style;
    field_colour(L, "color", r->colour);
    field(L, "formstyle", st.form_flags);
    field(L, "shadowdir", st.shadow_direction);
    field_colour(L, "shadowcolor", st.shadow_colour);
    field(L, "shadowsize", st.shadow_size);
    field_colour(L, "edgecolor", st.edge_colour);
    field(L, "edgesize", st.edge_size);
    field(L, "fillstyle", st.fill_style);
    field(L, "gradientstyle", st.gradient_type);
    field(L, "gradientangle", st.gradient_angle);
    field_colour(L, "gradientstartcolor", st.gradient_start);
    field_colour(L, "gradientendcolor", st.gradient_end);
    field(L, "outlinethickness", st.outline_thickness);
    field_id(L, "texturebrush", st.texture);
    switch (kind) {
    case KV_LAYER_BOX:
        field(L, "sizex", r->width);
        field(L, "sizey", r->height);
        field(L, "roundlevel", r->round_level);
        break;
    // One value is enough, because read_shape_keys keeps both radii of a circle equal.
    case KV_LAYER_CIRCLE: field(L, "radius", r->rx); break;
    case KV_LAYER_ARC:
        field(L, "startangle", r->start_angle);
        field(L, "endangle", r->end_angle);
        [[fallthrough]];
    case KV_LAYER_ELLIPSE:
        field(L, "radiusa", r->rx);
        field(L, "radiusb", r->ry);
        break;
    case KV_LAYER_LINE: field(L, "thickness", r->thickness); break;
    case KV_LAYER_POLYGON: {
        // x1 at index 0, y1 at 1, x2 at 2 and so on.
        vm_push_string(L, "vertices");
        vm_new_table(L);
        // Two numbers per vertex: three vertices fill indexes 0 to 5. A record without vertices
        // gives an empty table and a count of 0.
        for (int32_t i = 0; r->vertices && i < 2 * r->vertex_count; ++i) {
            vm_push_number(L, r->vertices[i]);
            vm_raw_set_index(L, -2, i);
        }
        vm_set_table(L, -3);
        field(L, "numvertices", r->vertices ? r->vertex_count : 0);
        break;
    }
    default: break;
    }
}

// Builds {key = argument} behind a copy of the layer argument and runs
// one pair; what it pushed is removed again.
int32_t style_wrapper(kvState* L, std::initializer_list<std::pair<const char*, int>> keys) {
    // Saved before anything is pushed. It marks how many arguments the script gave, and it is the
    // level the stack returns to.
    const int top = vm_get_top(L);
    vm_push_copy(L, 1);
    vm_new_table(L);
    for (const auto& [key, index] : keys) {
        // Leaves out optional arguments that were not passed: RotateLayer with two arguments has a
        // top of 2, so "smoothscale" at index 3 is skipped and keeps its present value.
        if (index > top) continue;
        vm_push_string(L, key);
        vm_push_copy(L, index);
        vm_set_table(L, -3);
    }
    // The layer copy is at top + 1 and the table at top + 2, which makes exactly one pair.
    const int32_t code = layer_set_style(L, top + 1, 2, 0, 1);
    vm_set_top(L, top);
    return code;
}

} // namespace

void layer_free_style_buffers() {
    // Storing null along with the free means a repeated call finds nothing left to release.
    set_buffer(0, nullptr);
    set_buffer(1, nullptr);
}

// Expects absolute stack indexes, with layer and table alternating from first. Pairs run in order,
// and each looks up its layer only after the previous one is done. The first error ends the call,
// and pairs already applied stay applied.
int32_t layer_set_style(kvState* L, int first, int32_t argument_count, int32_t no_redraw,
                        int32_t check_locks) {
    if (int32_t code = layer_check_output()) return code;
    // Releases the text, font or vertices left by the previous call.
    layer_free_style_buffers();
    kvLayerRegion region;
    for (int32_t i = 0; i < argument_count; i += 2)
        if (int32_t code = apply_pair(L, first + i, first + i + 1, check_locks, &region))
            return code;
    // One redraw covers all pairs, so overlapping boxes are not painted once per pair.
    if (!no_redraw) layer_redraw_region(region);
    return 0;
}

// Sends a layer pointer through the table path by turning it into its position. An anim layer is
// re-created because "frame" is present, so the caller's layer pointer must not be used
// afterwards. For other kinds "frame" is not read.
int32_t layer_set_pos_frame(kvState* L, kvLayer* layer, int32_t x, int32_t y, int32_t frame,
                            int32_t no_redraw, int32_t check_locks) {
    const int top = vm_get_top(L);
    vm_push_number(L, layer_position(layer));
    vm_new_table(L);
    // KV_LAYER_KEEP may be passed for either coordinate; it travels through the table unchanged
    // and still means no move on that axis.
    field(L, "x", x);
    field(L, "y", y);
    field(L, "frame", frame);
    const int32_t code = layer_set_style(L, top + 1, 2, no_redraw, check_locks);
    vm_set_top(L, top);
    return code;
}

int layer_get_layer_style(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    if (int32_t code = layer_check_output()) return code;
    const kvLayer* layer = layer_get_nth(g_current_bgpic, layer_index_from_arg(L, 1));
    if (!layer) return KV_ERR_LAYER_RANGE;
    const kvLayerImage* o = layer->original;
    vm_new_table(L);
    // Tested ahead of the general object case, because an anim layer's part_x and part_y are frame
    // index and frame count and would be wrong as a part position.
    if (layer->kind == KV_LAYER_ANIM) {
        // Stored from 0 but reported from 1, the numbering that "frame" takes when set.
        field(L, "frame", o->part_x + 1);
        field_id(L, "id", layer->drawn);
    } else if (layer_is_object_kind(layer->kind)) {
        field_id(L, "id", layer->drawn);
        field(L, "partx", o->part_x);
        field(L, "party", o->part_y);
        field(L, "partwidth", o->width);
        field(L, "partheight", o->height);
    } else if (layer_is_text_kind(layer->kind)) {
        text_fields(L, reinterpret_cast<const kvTextData*>(o));
    } else if (layer_is_shape_kind(layer->kind)) {
        shape_fields(L, layer->kind, &reinterpret_cast<const kvShapeLayerImage*>(o)->shape);
    }
    // Position comes from the original image state, while size and rotation come from the options.
    field(L, "x", o->x);
    field(L, "y", o->y);
    field(L, "width", layer->options.width);
    field(L, "height", layer->options.height);
    field(L, "rotate", layer->options.rotate);
    field(L, "smoothscale", layer->options.smoothscale);
    field(L, "transparency", layer->transparency);
    field(L, "tint", layer->tint_level);
    field_colour(L, "tintcolor", layer->tint_colour);
    field(L, "hidden", layer->hidden);
    return 1;
}

int layer_set_layer_style(kvState* L) {
    // The whole stack is treated as pairs from index 1, so four arguments are two layers with a
    // table each.
    const int count = vm_get_top(rt_check_arg_count(L, 2, 0));
    return layer_set_style(L, 1, count, 0, 1);
}

int layer_rotate_layer(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    // An argument of nil counts as not given, because the reader takes a nil field for an absent
    // key.
    return style_wrapper(L, {{"rotate", 2}, {"smoothscale", 3}});
}

int layer_scale_layer(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    // Both sizes go into one table, so the image is rebuilt once for the two of them.
    return style_wrapper(L, {{"width", 2}, {"height", 3}, {"smoothscale", 4}});
}

int layer_set_layer_tint(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    return style_wrapper(L, {{"tintcolor", 2}, {"tint", 3}});
}

int layer_set_layer_transparency(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    return style_wrapper(L, {{"transparency", 2}});
}

int layer_next_frame(kvState* L) {
    rt_check_arg_count(L, 1, 4);
    // A missing coordinate becomes KV_LAYER_KEEP and a missing frame 0, so a call with just the
    // layer shows the next frame in place and wraps from the last to the first.
    const int32_t x = rt_trunc32(arg_opt_number(L, 2, KV_LAYER_KEEP));
    const int32_t y = rt_trunc32(arg_opt_number(L, 3, KV_LAYER_KEEP));
    const int32_t frame = rt_trunc32(arg_opt_number(L, 4, 0));
    if (int32_t code = layer_check_output()) return code;
    kvLayer* layer = layer_get_nth(g_current_bgpic, layer_index_from_arg(L, 1));
    if (!layer) return KV_ERR_LAYER_RANGE;
    // Checked before the kind, so a locked layer reports the lock even when it is not an anim.
    if (layer->lock_count) return KV_ERR_OBJECT_LOCKED;
    if (layer->kind != KV_LAYER_ANIM) return KV_ERR_NOT_AN_ANIM_LAYER;
    return layer_set_pos_frame(L, layer, x, y, frame, 0, 1);
}
