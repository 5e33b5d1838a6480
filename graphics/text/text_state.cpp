// The text library's state: the current font, style, tab stops, cursor and
// margins; the library's opening, constants and shutdown; the commands that
// change and query the settings; the attribute handlers for the cursor and
// the margins.
#include "graphics/text/text_internal.h"

#include "engine/vm.h"
#include "graphics/output_state.h"
#include "platform/amigaos4/os_font.h"
#include "runtime/attributes.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "runtime/libraries.h"

#include <algorithm>
#include <strings.h>

// Keeps one shared settings record that the script commands change and the measuring commands
// read. text_open fills it with defaults, registers the commands and constants, and then installs
// the font that os_font_init supplies. Style commands edit the style in place, while the width and
// extent commands measure with a copy of it. The margins limit where Locate puts the cursor, and
// setting them moves the cursor. Shutdown releases text objects and the current font before the
// font system itself.
kvTextSettings g_text_settings;

namespace {

constexpr uint32_t kDefaultColour = 0xFFFFFF;
constexpr uint32_t kDefaultShadowColour = 0x000000;
constexpr uint32_t kDefaultEdgeColour = 0x0093DD;
constexpr int32_t kDefaultShadowSize = 4;
constexpr int32_t kDefaultEdgeSize = 2;

// The whole record is cleared first, so tab stops, cursor and margins, which get no value below,
// also return to their initial state. The font set here is only provisional: text_open replaces it
// once os_font_init succeeds.
void set_defaults() {
    kvTextSettings& s = g_text_settings;
    s = {};
    s.style.flags = KV_TEXT_NORMAL;
    s.style.colour = kDefaultColour;
    s.style.shadow_colour = kDefaultShadowColour;
    s.style.edge_colour = kDefaultEdgeColour;
    s.style.shadow_size = kDefaultShadowSize;
    s.style.shadow_direction = KV_SHADOW_SOUTH_EAST;
    s.style.edge_size = kDefaultEdgeSize;
    s.style.font = g_default_font;
}

// The table must be on top of the stack on entry. Pushing the key and then the value moves it to
// index -3, which is where vm_set_table looks for it.
void set_int_field(kvState* L, const char* name, int32_t value) {
    vm_push_string(L, name);
    vm_push_number(L, value);
    vm_set_table(L, -3);
}

// Makes the default font current, closing the current one.
void drop_current_font() {
    // A reference, so the assignment at the end changes the shared settings and leaves no closed
    // font behind in them. The default font is never closed here, because it stays the fallback
    // for later calls.
    kvFont*& font = g_text_settings.style.font;
    if (font && font != g_default_font) os_font_close(font);
    font = g_default_font;
}

} // namespace

// Callers get the default font whenever the settings hold none, as after text_free_all has cleared
// the pointer.
kvFont* text_current_font() {
    return g_text_settings.style.font ? g_text_settings.style.font : g_default_font;
}

// Sizes move to the nearest limit, but a direction outside the range has no sensible nearest value
// and becomes south east instead.
void text_clamp_style(kvTextStyle* style) {
    style->shadow_size = std::clamp(style->shadow_size, KV_MIN_EFFECT_SIZE, KV_MAX_EFFECT_SIZE);
    style->edge_size = std::clamp(style->edge_size, KV_MIN_EFFECT_SIZE, KV_MAX_EFFECT_SIZE);
    if (style->shadow_direction < KV_SHADOW_NORTH || style->shadow_direction > KV_SHADOW_NORTH_WEST)
        style->shadow_direction = KV_SHADOW_SOUTH_EAST;
}

int text_set_font(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const char* name = arg_check_string(L, 1, nullptr);
    const int32_t size = arg_check_int(L, 2);
    kvTextSettings& s = g_text_settings;
    // The style goes back to normal before the font is compared, so asking for the font already in
    // use still removes bold, shadow and the like.
    s.style.flags = KV_TEXT_NORMAL;
    kvFont* current = text_current_font();
    // Names match regardless of case, but the size must be equal too. A match avoids closing and
    // reopening the same font.
    if (strcasecmp(current->name, name) == 0 && current->size == size) return 0;
    drop_current_font();
    kvFont* font = nullptr;
    // The previous font is already closed at this point. If opening fails, the default font set by
    // drop_current_font stays current, so the settings still hold no closed font.
    if (int32_t code = os_font_open(name, size, &font)) return code;
    s.style.font = font;
    return 0;
}

int text_set_font_color(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    g_text_settings.style.colour = uint32_t(arg_check_int(L, 1));
    return 0;
}

int text_set_font_style(kvState* L) {
    const int count = vm_get_top(rt_check_arg_count(L, 1, 4));
    const uint32_t style = uint32_t(arg_check_int(L, 1));
    kvTextStyle& s = g_text_settings.style;
    // NORMAL wins over any other bits passed with it. It replaces the collected flags but keeps
    // the colours, sizes and direction for the next shadow or edge.
    if (style & KV_TEXT_NORMAL) {
        s.flags = KV_TEXT_NORMAL;
        return 0;
    }
    // The extra arguments have a meaning only when shadow or edge is passed alone. A combination
    // such as BOLD with SHADOW must come without them, or it ends in the error below. Arguments
    // left out keep the values set earlier.
    if (style == KV_TEXT_SHADOW) {
        if (count >= 2) s.shadow_colour = uint32_t(arg_check_int(L, 2));
        if (count >= 3) s.shadow_size = arg_check_int(L, 3);
        if (count >= 4) s.shadow_direction = arg_check_int(L, 4);
    } else if (style == KV_TEXT_EDGE) {
        if (count >= 2) s.edge_colour = uint32_t(arg_check_int(L, 2));
        if (count >= 3) s.edge_size = arg_check_int(L, 3);
    } else if (count > 1) {
        return KV_ERR_TOO_MANY_ARGUMENTS;
    }
    // Styles add up over calls: BOLD followed by ITALIC gives both, until NORMAL or SetFont resets
    // them. Clamping follows because the sizes and the direction were stored as the script gave
    // them.
    s.flags |= style;
    text_clamp_style(&s);
    return 0;
}

int text_text_height(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    // The argument is only checked to be a string. Its content has no effect, since the height
    // comes from the font alone.
    arg_check_string(L, 1, nullptr);
    vm_push_number(L, text_current_font()->height);
    return 1;
}

namespace {

int32_t measure_argument(kvState* L, kvTextExtent* e) {
    size_t length = 0;
    const char* text = arg_check_string(L, 1, &length);
    // A copy is measured, so filling in the fallback font does not alter the shared settings.
    kvTextStyle style = g_text_settings.style;
    style.font = text_current_font();
    // The length is capped before the cast, as a size_t above INT32_MAX would not fit the signed
    // parameter.
    return text_measure(text, int32_t(std::min<size_t>(length, INT32_MAX)), e, &style);
}

} // namespace

int text_text_width(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvTextExtent e;
    if (int32_t code = measure_argument(L, &e)) return code;
    vm_push_number(L, e.width);
    return 1;
}

int text_text_extent(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    kvTextExtent e;
    if (int32_t code = measure_argument(L, &e)) return code;
    vm_new_table(L);
    // Each edge of the box is the measured edge plus the expansion reported for that side. The
    // height field below is the font's height, not the distance between miny and maxy.
    set_int_field(L, "minx", e.left_expansion + e.min_x);
    set_int_field(L, "maxx", e.right_expansion + e.max_x);
    set_int_field(L, "miny", e.top_expansion + e.min_y);
    set_int_field(L, "maxy", e.bottom_expansion + e.max_y);
    set_int_field(L, "width", e.width);
    set_int_field(L, "height", text_current_font()->height);
    return 1;
}

int text_add_tab(kvState* L) {
    const int count = vm_get_top(rt_check_arg_count(L, 1, -1));
    kvTextSettings& s = g_text_settings;
    for (int i = 1; i <= count; ++i) {
        const int32_t position = arg_check_int(L, i);
        // Checked for each stop before anything moves, because the shift below writes one element
        // past the present end. Stops inserted from earlier arguments stay in place when a later
        // one fails.
        if (s.tab_count >= KV_MAX_TAB_STOPS) return KV_ERR_INTERNAL_LIMIT;
        if (position < 0) return KV_ERR_NEGATIVE_COORDINATES;
        // After every stop that is not greater: an equal one goes behind.
        int32_t at = s.tab_count;
        // With stops 40, 80, 80, 120 and a new 80, the index starts at 4, passes 120 and rests at
        // 3. The 120 then moves to index 4 and the new 80 is written at 3, so the list stays
        // sorted.
        while (at > 0 && s.tab_stops[at - 1] > position)
            --at;
        // Source and target overlap by one position to the right, so copying has to run from the
        // back or it would overwrite stops not yet moved.
        std::copy_backward(s.tab_stops + at, s.tab_stops + s.tab_count, s.tab_stops + s.tab_count + 1);
        s.tab_stops[at] = position;
        ++s.tab_count;
    }
    return 0;
}

int text_reset_tabs(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    g_text_settings.tab_count = 0;
    return 0;
}

int text_locate(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const int32_t x = arg_check_int(L, 1);
    const int32_t y = arg_check_int(L, 2);
    kvTextSettings& s = g_text_settings;
    // Both margins count as inside. An x outside them is not moved to the nearer margin but always
    // to the left one; y is taken unchecked.
    s.cursor_x = x >= s.left_margin && x <= s.right_margin ? x : s.left_margin;
    s.cursor_y = y;
    return 0;
}

namespace {

// Returns 1 for a tag handled here and 0 for others. Values are stored as given: unlike Locate and
// SetMargins, this neither compares the cursor with the margins nor moves it.
int text_set_attribute(kvState*, int32_t tag, int32_t value) {
    kvTextSettings& s = g_text_settings;
    switch (tag) {
    case TAG_TEXT_CURSOR_X: s.cursor_x = value; return 1;
    case TAG_TEXT_CURSOR_Y: s.cursor_y = value; return 1;
    case TAG_MARGIN_LEFT: s.left_margin = value; return 1;
    case TAG_MARGIN_RIGHT: s.right_margin = value; return 1;
    default: return 0;
    }
}

int text_get_attribute(kvState*, int32_t tag, int32_t* result) {
    const kvTextSettings& s = g_text_settings;
    switch (tag) {
    case TAG_TEXT_CURSOR_X: *result = s.cursor_x; return 1;
    case TAG_TEXT_CURSOR_Y: *result = s.cursor_y; return 1;
    case TAG_MARGIN_LEFT: *result = s.left_margin; return 1;
    case TAG_MARGIN_RIGHT: *result = s.right_margin; return 1;
    default: return 0;
    }
}

// The table is passed without a count, so the null pair must stay last. text_open hands the same
// table to both registrations.
const kvCommandEntry g_text_commands[] = {
    {"SetFont", text_set_font},
    {"SetFontColor", text_set_font_color},
    {"SetFontStyle", text_set_font_style},
    {"TextHeight", text_text_height},
    {"TextWidth", text_text_width},
    {"TextExtent", text_text_extent},
    {"AddTab", text_add_tab},
    {"ResetTabs", text_reset_tabs},
    {"Locate", text_locate},
    {"SetMargins", text_set_margins},
    {"Print", text_print_command},
    {"NPrint", text_nprint},
    {"TextOut", text_text_out},
    {"InKeyStr", text_in_key_str},
    {"CreateTextObject", text_create_text_object},
    {"DisplayTextObject", text_display_text_object},
    {"FreeTextObject", text_free_text_object},
    {"ScaleTextObject", text_scale_text_object},
    {"RotateTextObject", text_rotate_text_object},
    {"CopyTextObject", text_copy_text_object},
    {nullptr, nullptr},
};

// The SHDW values are plain numbers running clockwise from north. They must agree with the
// KV_SHADOW values, against which text_clamp_style checks the direction.
const kvConstantEntry g_text_constants[] = {
    {"NORMAL", nullptr, KV_TEXT_NORMAL},
    {"BOLD", nullptr, KV_TEXT_BOLD},
    {"ITALIC", nullptr, KV_TEXT_ITALIC},
    {"UNDERLINED", nullptr, KV_TEXT_UNDERLINED},
    {"ANTIALIAS", nullptr, KV_TEXT_ANTIALIAS},
    {"SHADOW", nullptr, KV_TEXT_SHADOW},
    {"EDGE", nullptr, KV_TEXT_EDGE},
    {"ALL", nullptr, 0},
    {"ALPHANUMERICAL", nullptr, 1},
    {"ALPHABETICAL", nullptr, 2},
    {"NUMERICAL", nullptr, 3},
    {"HEXNUMERICAL", nullptr, 4},
    {"SHDWNORTH", nullptr, 0},
    {"SHDWNORTHEAST", nullptr, 1},
    {"SHDWEAST", nullptr, 2},
    {"SHDWSOUTHEAST", nullptr, 3},
    {"SHDWSOUTH", nullptr, 4},
    {"SHDWSOUTHWEST", nullptr, 5},
    {"SHDWWEST", nullptr, 6},
    {"SHDWNORTHWEST", nullptr, 7},
    {nullptr, nullptr, 0},
};

int text_open(kvState* L) {
    set_defaults();
    vm_register_library(L, g_text_commands);
    vm_register_constants(L, g_text_constants);
    if (int code = rt_register_command_table(g_text_commands, "text")) return code;
    kvFont* font = nullptr;
    if (int32_t code = os_font_init(&font)) return code;
    g_text_settings.style.font = font;
    return 0;
}

// The order matters: the current font is closed while the font system still runs. The pointer is
// cleared last, because drop_current_font leaves the default font in it.
void text_free_all(kvState*) {
    text_free_objects();
    drop_current_font();
    os_font_shutdown();
    g_text_settings.style.font = nullptr;
}

} // namespace

const kvLibrary g_text_library = {.name = "text",
                                  .open = text_open,
                                  .free_all = text_free_all,
                                  .set_attribute = text_set_attribute,
                                  .get_attribute = text_get_attribute};

int text_set_margins(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const int32_t left = arg_check_int(L, 1);
    const int32_t right = arg_check_int(L, 2);
    if (left >= right) return KV_ERR_WRONG_USAGE;
    kvTextSettings& s = g_text_settings;
    // The right margin is held to the picture's last column: with a width of 640, a request for
    // 700 gives 639. Without a current picture it is taken as it is.
    s.right_margin = g_current_bgpic ? std::min(right, g_current_bgpic->unscaled_width - 1) : right;
    s.left_margin = std::max(left, 0);
    // The cursor goes to the new left margin at the top, so it does not keep a column chosen under
    // the old margins.
    s.cursor_x = s.left_margin;
    s.cursor_y = 0;
    return 0;
}
