// GetAttribute: one query for every kind of object. Each type has its own
// reader of the attributes it knows; anything else is 1080, an unknown type
// 1055. Samples and music objects are asked along the attribute getter
// chain, which carries the object's identifier in and the answer out.
#include "graphics/graphics_library/graphics_library.h"

#include "engine/vm.h"
#include "graphics/anim/anim.h"
#include "graphics/bgpic/bgpic.h"
#include "graphics/brush/brush.h"
#include "graphics/output_state.h"
#include "graphics/pointers_and_clip_regions.h"
#include "graphics/sprite/sprite.h"
#include "graphics/text/text.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_font.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "sound/sound_events.h"

namespace {

// The type numbers a script gives as the first argument. g_graphics_constants spells some of them
// out again as literals (BGPIC 1, BRUSH 3, DISPLAY 21, CLIPREGION 35), so a change here has to be
// made there too. Numbers in the gaps, such as 9 for TEXTOUT, are no query types and end in
// KV_ERR_WRONG_USAGE.
enum : int32_t {
    kTypeBGPic = 1,
    kTypeSample = 2,
    kTypeBrush = 3,
    kTypeAnim = 4,
    kTypeTextObject = 8,
    kTypeDisplay = 21,
    kTypeLayer = 22,
    kTypeSprite = 32,
    kTypeMusic = 33,
    kTypeClipRegion = 35,
};

// What GetAttribute answers: a number, a text, a handle, or two numbers.
struct Answer {
    // Starting as NUMBER matters: the anim and sprite readers get just the address of number and
    // cannot set the kind themselves.
    enum Kind { NUMBER, TEXT, POINTER, PAIR } kind = NUMBER;
    double number = 0;
    double second = 0;
    // Borrowed, not owned: it points into the queried object's data, so it has to be pushed before
    // that object can change or go away.
    const char* text = "";
    void* pointer = nullptr;

    // Returns 0 so that a case can store its value and report success in one statement. The kind
    // is left alone, which lets sound_attribute choose PAIR first and call this afterwards.
    int32_t set(double value) {
        number = value;
        return 0;
    }
    int32_t set_text(const char* value) {
        kind = TEXT;
        // A missing text becomes the empty string, so the command never pushes a null pointer.
        text = value ? value : "";
        return 0;
    }
};

// The size comes from the unscaled fields, not from current_width and current_height, which the
// record keeps apart from them.
int32_t bgpic_attribute(const kvObjectId& id, int32_t attribute, Answer* a) {
    kvBGPic* b = nullptr;
    // Flag 0 leaves out KV_FIND_CHANGE: a query changes nothing, so it must not be refused by a
    // lock or cause a copy to be made for layers.
    if (int32_t code = gfx_find_bgpic(id, &b, 0)) return code;
    switch (attribute) {
    case GFX_ATTR_WIDTH: return a->set(b->unscaled_width);
    case GFX_ATTR_HEIGHT: return a->set(b->unscaled_height);
    case GFX_ATTR_TRANSPARENT_COLOUR: return a->set(b->transparent);
    case GFX_ATTR_LAYERS: return a->set(layer_count(b));
    default: return KV_ERR_UNKNOWN_ATTRIBUTE;
    }
}

int32_t brush_attribute(const kvObjectId& id, int32_t attribute, Answer* a) {
    kvBrush* b = nullptr;
    if (int32_t code = gfx_find_brush(id, &b, 0)) return code;
    switch (attribute) {
    case GFX_ATTR_WIDTH: return a->set(b->width);
    case GFX_ATTR_HEIGHT: return a->set(b->height);
    // The field can also hold the markers KV_MASK_DRAWN or KV_MASK_FROM_LAYER. They are passed on
    // as they are, so the answer need not be a colour found in the picture.
    case GFX_ATTR_TRANSPARENT_COLOUR: return a->set(b->transparent);
    case GFX_ATTR_HAS_MASK: return a->set(b->mask ? 1 : 0);
    case GFX_ATTR_HAS_ALPHA: return a->set(b->alpha ? 1 : 0);
    default: return KV_ERR_UNKNOWN_ATTRIBUTE;
    }
}

// The font attributes (30 to 35) of a font's fields, and the text (36).
int32_t font_attribute(int32_t attribute, const char* name, int32_t size, int32_t baseline,
                       int32_t height, int32_t scalable, int32_t antialias, Answer* a) {
    // The fields come in one by one because the callers keep them in different records, kvTextData
    // and kvFont. Ascender and descender add up to the height: a height of 20 with a baseline of
    // 15 answers 15 and 5.
    switch (attribute) {
    case GFX_ATTR_FONT_ASCENDER: return a->set(baseline);
    case GFX_ATTR_FONT_DESCENDER: return a->set(height - baseline);
    case GFX_ATTR_FONT_NAME: return a->set_text(name);
    case GFX_ATTR_FONT_SIZE: return a->set(size);
    case GFX_ATTR_FONT_SCALABLE: return a->set(scalable);
    case GFX_ATTR_FONT_ANTIALIAS: return a->set(antialias);
    default: return KV_ERR_UNKNOWN_ATTRIBUTE;
    }
}

int32_t text_data_attribute(const kvTextData* td, int32_t attribute, Answer* a) {
    // Covers a text object without data and a text layer that has neither a shown nor an original
    // state.
    if (!td) return KV_ERR_UNKNOWN_ATTRIBUTE;
    // Handled before the font fields, because font_attribute has no case for the text and would
    // refuse it.
    if (attribute == GFX_ATTR_TEXT) return a->set_text(td->text);
    return font_attribute(attribute, td->font_name, td->font_size, td->font_baseline,
                          td->font_height, td->font_scalable, td->font_antialias, a);
}

int32_t text_object_attribute(const kvObjectId& id, int32_t attribute, Answer* a) {
    kvTextObject* t = nullptr;
    if (int32_t code = text_find_object(id, &t, 0)) return code;
    switch (attribute) {
    case GFX_ATTR_WIDTH: return a->set(t->width);
    case GFX_ATTR_HEIGHT: return a->set(t->height);
    // What is not the object's own size is looked up in its text data, which also turns down
    // unknown attributes.
    default: return text_data_attribute(t->data, attribute, a);
    }
}

int32_t display_attribute(kvState* L, int32_t attribute, Answer* a) {
    // May be null, so each use below tests it and answers 0 when there is no display BGPic.
    const kvBGPic* d = g_output_state.display_bgpic;
    // Asks the platform and makes the result a signed 32-bit number before it is widened to
    // double.
    auto platform = [a](int32_t code) { return a->set(int32_t(os_get_attr(nullptr, code))); };
    switch (attribute) {
    case GFX_ATTR_WIDTH: return a->set(d ? d->unscaled_width : 0);
    case GFX_ATTR_HEIGHT: return a->set(d ? d->unscaled_height : 0);
    case GFX_ATTR_MAX_WIDTH: return platform(KV_ATTR_MAX_INNER_WIDTH);
    case GFX_ATTR_MAX_HEIGHT: return platform(KV_ATTR_MAX_INNER_HEIGHT);
    case GFX_ATTR_BGPIC:
        // A BGPic identified by a handle is answered as a pointer, because its number would not
        // identify it. One without a handle is answered by its number.
        if (d && d->handle) {
            a->kind = Answer::POINTER;
            a->pointer = d->handle;
            return 0;
        }
        return a->set(d ? d->number : 0);
    // Counts on g_current_bgpic, whereas the size and identifier above come from display_bgpic.
    // These are separate pointers and may name different pictures.
    case GFX_ATTR_LAYERS: return a->set(g_current_bgpic ? layer_count(g_current_bgpic) : 0);
    case GFX_ATTR_X: return platform(KV_ATTR_WINDOW_LEFT);
    case GFX_ATTR_Y: return platform(KV_ATTR_WINDOW_TOP);
    case GFX_ATTR_CURSOR_X:
    case GFX_ATTR_CURSOR_Y: {
        // The getter chain writes through the address of this variable, so 0 remains the answer if
        // nobody responds to the tag.
        int32_t value = 0;
        rt_get_attributes(L, {{attribute == GFX_ATTR_CURSOR_X ? TAG_TEXT_CURSOR_X
                                                              : TAG_TEXT_CURSOR_Y,
                               &value}});
        return a->set(value);
    }
    case GFX_ATTR_BORDER_LEFT: return platform(KV_ATTR_BORDER_LEFT);
    case GFX_ATTR_BORDER_TOP: return platform(KV_ATTR_BORDER_TOP);
    case GFX_ATTR_BORDER_RIGHT: return platform(KV_ATTR_BORDER_RIGHT);
    case GFX_ATTR_BORDER_BOTTOM: return platform(KV_ATTR_BORDER_BOTTOM);
    case GFX_ATTR_HOST_WIDTH: return platform(KV_ATTR_SCREEN_WIDTH);
    case GFX_ATTR_HOST_HEIGHT: return platform(KV_ATTR_SCREEN_HEIGHT);
    case GFX_ATTR_TEXT: return KV_ERR_UNKNOWN_ATTRIBUTE;
    default: {
        // Attributes without a case of their own arrive here too. They are tried on the current
        // font, and font_attribute rejects those outside its range.
        const kvFont* f = text_current_font();
        if (!f) return KV_ERR_UNKNOWN_ATTRIBUTE;
        return font_attribute(attribute, f->name, f->size, f->baseline, f->height, f->scalable,
                              f->can_antialias, a);
    }
    }
}

// Guards the cast in layer_attribute: for these kinds the layer's state may be read as kvTextData.
bool is_text_layer(int32_t kind) {
    return kind == KV_LAYER_TEXTOBJECT || kind == KV_LAYER_TEXTOUT || kind == KV_LAYER_PRINT;
}

int32_t layer_attribute(kvState* L, int32_t attribute, Answer* a) {
    // Tested before the argument is read, so that with layers off the script hears about that and
    // not about a bad index.
    if (!g_output_state.layers_enabled) return KV_ERR_LAYERS_REQUIRED;
    const int32_t n = layer_index_from_arg(L, 2);
    // Tested again because layer_get_nth must run with layers still on, whatever happened while
    // the argument was being resolved.
    if (!g_output_state.layers_enabled) return KV_ERR_LAYERS_REQUIRED;
    const kvLayer* layer = layer_get_nth(g_current_bgpic, n);
    if (!layer) return KV_ERR_LAYER_RANGE;
    // Without this cut, a number above 36 would reach the text branch below and a brush layer
    // would answer KV_ERR_NOT_A_TEXT_LAYER instead of an unknown attribute.
    if (attribute > GFX_ATTR_TEXT) return KV_ERR_UNKNOWN_ATTRIBUTE;
    // Text states and object states share the head (x, y, width, height).
    const kvLayerImage* image = layer->shown ? layer->shown : layer->original;
    switch (attribute) {
    // The values describe the shown state when there is one, otherwise the original. A layer with
    // neither answers 0 for size and position.
    case GFX_ATTR_WIDTH: return a->set(image ? image->width : 0);
    case GFX_ATTR_HEIGHT: return a->set(image ? image->height : 0);
    case GFX_ATTR_X: return a->set(image ? image->x : 0);
    case GFX_ATTR_Y: return a->set(image ? image->y : 0);
    case GFX_ATTR_TYPE: return a->set(layer->kind);
    case GFX_ATTR_VISIBLE: return a->set(layer->hidden ? 0 : 1);
    case GFX_ATTR_FRAMES:
    case GFX_ATTR_CURRENT_FRAME:
        // Has to come before part_x and part_y are read, as they mean frame and count for an
        // anim's state. With part_x 4 and part_y 10 the answers are 5 for the current frame and 10
        // for the number of frames.
        if (layer->kind != KV_LAYER_ANIM) return KV_ERR_NOT_AN_ANIM_LAYER;
        // An anim's state keeps the 0-based frame and the frame count.
        return a->set(!image ? 0 : attribute == GFX_ATTR_FRAMES ? image->part_y : image->part_x + 1);
    // The index that the second argument resolved to, the same one that fetched the layer.
    case GFX_ATTR_LAYER_ID: return a->set(n);
    default:
        // The order picks the error: a number below 30 is unknown for every layer kind, while 30
        // to 36 on a layer without text is KV_ERR_NOT_A_TEXT_LAYER.
        if (attribute < GFX_ATTR_FONT_ASCENDER) return KV_ERR_UNKNOWN_ATTRIBUTE;
        if (!is_text_layer(layer->kind)) return KV_ERR_NOT_A_TEXT_LAYER;
        // Valid only after the kind test above. A null image survives the cast and is caught by
        // the null test in text_data_attribute.
        return text_data_attribute(reinterpret_cast<const kvTextData*>(image), attribute, a);
    }
}

// Answers the stored rectangle. A shape does not alter these numbers, even where it leaves parts
// of the rectangle out.
int32_t clip_region_attribute(const kvObjectId& id, int32_t attribute, Answer* a) {
    kvClipRegion* r = nullptr;
    if (int32_t code = gfx_find_clip_region(id, &r)) return code;
    switch (attribute) {
    case GFX_ATTR_WIDTH: return a->set(r->width);
    case GFX_ATTR_HEIGHT: return a->set(r->height);
    case GFX_ATTR_X: return a->set(r->x);
    case GFX_ATTR_Y: return a->set(r->y);
    default: return KV_ERR_UNKNOWN_ATTRIBUTE;
    }
}

// The tag that asks the sound library about an attribute, or 0 for one it
// does not know.
int32_t sound_tag(bool music, int32_t attribute) {
    // Format and bit rate exist for music only, so a sample gets 0 for them, which sound_attribute
    // treats as unknown.
    switch (attribute) {
    case GFX_ATTR_TYPE: return music ? TAG_MUSIC_TYPE : TAG_SAMPLE_TYPE;
    case GFX_ATTR_DURATION: return music ? TAG_MUSIC_DURATION : TAG_SAMPLE_DURATION;
    case GFX_ATTR_PITCH: return music ? TAG_MUSIC_PITCH : TAG_SAMPLE_PITCH;
    case GFX_ATTR_POSITION: return music ? TAG_MUSIC_POSITION : TAG_SAMPLE_POSITION;
    case GFX_ATTR_FORMAT: return music ? TAG_MUSIC_FORMAT : 0;
    case GFX_ATTR_BITRATE: return music ? TAG_MUSIC_BITRATE : 0;
    default: return 0;
    }
}

int32_t sound_attribute(kvState* L, bool music, const kvObjectId& id, int32_t attribute,
                        Answer* a) {
    const int32_t tag = sound_tag(music, attribute);
    kvSoundAttrValue value = {};
    // The record carries the question in and the answer out, so the identifier must be in place
    // before the chain is asked.
    value.id = id;
    // An attribute the sound library does not know is asked as the type, so
    // an existing object tells itself apart from a missing one (an
    // attribute number of its own could be a tag of someone else, and 0
    // ends a tag list).
    const int32_t asked = tag ? tag : music ? TAG_MUSIC_TYPE : TAG_SAMPLE_TYPE;
    const int answered =
        rt_get_attributes(L, {{asked, reinterpret_cast<int32_t*>(&value)}});
    // The tag asked is one the sound library knows, so silence is taken to mean that the object
    // does not exist. The number is stored for the error message only when the object is not
    // identified by a handle.
    if (!answered) {
        if (!id.handle) rt_set_error_int(id.number);
        return music ? KV_ERR_MUSIC_NOT_FOUND : KV_ERR_SAMPLE_NOT_FOUND;
    }
    // Comes after the existence test on purpose: asking an existing sample for its format gives
    // the unknown attribute error, asking a missing one gives KV_ERR_SAMPLE_NOT_FOUND.
    if (!tag) return KV_ERR_UNKNOWN_ATTRIBUTE;
    if (tag == TAG_MUSIC_FORMAT) return a->set_text(value.text);
    // A sample's position consists of two numbers. The second is stored here and the first by the
    // shared return below, which keeps the kind at PAIR.
    if (tag == TAG_SAMPLE_POSITION) {
        a->kind = Answer::PAIR;
        a->second = value.value[1];
    }
    return a->set(value.value[0]);
}

int32_t get_attribute(kvState* L, int32_t type, int32_t attribute, Answer* a) {
    // Layers go first because their second argument is read by layer_index_from_arg, not as an
    // object identifier like that of the other types.
    if (type == kTypeLayer) return layer_attribute(L, attribute, a);
    if (type > kTypeClipRegion) return KV_ERR_WRONG_USAGE;
    switch (type) {
    case kTypeBGPic: return bgpic_attribute(rt_check_object_id(L, 2), attribute, a);
    case kTypeBrush: return brush_attribute(rt_check_object_id(L, 2), attribute, a);
    case kTypeAnim: return gfx_get_anim_attribute(rt_check_object_id(L, 2), attribute, &a->number);
    case kTypeTextObject: return text_object_attribute(rt_check_object_id(L, 2), attribute, a);
    case kTypeDisplay:
        // Called for its check alone: the argument must still be a valid identifier, although the
        // display is found without it.
        rt_check_object_id(L, 2);
        return display_attribute(L, attribute, a);
    case kTypeSprite: {
        const kvObjectId id = rt_check_object_id(L, 2);
        return gfx_get_sprite_attribute(id, attribute, &a->number);
    }
    case kTypeClipRegion: return clip_region_attribute(rt_check_object_id(L, 2), attribute, a);
    case kTypeSample:
    case kTypeMusic:
        return sound_attribute(L, type == kTypeMusic, rt_check_object_id(L, 2), attribute, a);
    default: return KV_ERR_WRONG_USAGE;
    }
}

} // namespace

// Returns either an error code or the count of values pushed. The type is read before the second
// argument, because it decides how that argument is to be understood.
int gfx_get_attribute_command(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    const int32_t type = rt_trunc32(arg_check_number(L, 1));
    const int32_t attribute = rt_trunc32(arg_check_number(L, 3));
    Answer a;
    if (int32_t code = get_attribute(L, type, attribute, &a)) return code;
    switch (a.kind) {
    case Answer::TEXT: vm_push_string(L, a.text); return 1;
    case Answer::POINTER: vm_push_pointer(L, a.pointer); return 1;
    case Answer::PAIR:
        // The push order is the order in which the script receives the two results.
        vm_push_number(L, a.number);
        vm_push_number(L, a.second);
        return 2;
    default: vm_push_number(L, a.number); return 1;
    }
}
