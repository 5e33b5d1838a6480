// The text output commands: Print and NPrint at the text cursor, TextOut at
// a position with an alignment and a wrap width, and InKeyStr, which reads
// a line of typed text and echoes it at the cursor.
#include "graphics/text/text_internal.h"

#include "engine/vm.h"
#include "graphics/brush/display_objects.h"
#include "graphics/output_state.h"
#include "layers/layers.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "runtime/event/event_queue.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Print's values as text: the script's "tostring" of each, joined by blanks.
int print_values(kvState* L, bool newline) {
    const int count = vm_get_top(rt_check_arg_count(L, 1, -1));
    std::string joined;
    try {
        // "tostring" is looked up afresh for each value, so a script's own replacement is used. An
        // error in it returns before anything is printed.
        for (int i = 1; i <= count; ++i) {
            vm_push_string(L, "tostring");
            vm_get_table(L, KV_GLOBALS_INDEX);
            vm_push_copy(L, i);
            if (int code = vm_call(L, 1, 1)) return code;
            // A text ends at a zero byte, as the renderer reads texts.
            const char* text = vm_to_string(L, -1);
            // "ab", a zero byte and "cd" give "ab". A result that is no text adds nothing, but its
            // blank stays.
            const size_t length = text ? strnlen(text, vm_str_len(L, -1)) : 0;
            if (i > 1) joined += ' ';
            joined.append(text ? text : "", length);
            vm_set_top(L, count);
        }
        if (newline) joined += '\n';
    } catch (const std::bad_alloc&) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    return text_print(L, joined.c_str(), 0);
}

// Leaves the stack as it was. A field that is absent or not a number gives the fallback; a numeric
// string is not converted. index must count from the bottom, as the pushed key shifts a count from
// the top.
double field_number(kvState* L, int index, const char* key, double fallback) {
    vm_push_string(L, key);
    vm_get_table(L, index);
    const double value = vm_type(L, -1) == KV_TNUMBER ? vm_to_number(L, -1) : fallback;
    vm_set_top(L, vm_get_top(L) - 1);
    return value;
}

// The echo of InKeyStr: which characters a type accepts.
enum : int32_t {
    kTypeAll = 0,
    kTypeAlphanumerical = 1,
    kTypeAlphabetical = 2,
    kTypeNumerical = 3,
    kTypeHexnumerical = 4,
};
// The buffers of InKeyStr are reserved for this many characters at the start, so typing does not
// have to grow them.
constexpr int32_t kMaxTyped = 1024;
constexpr int32_t kBlank = ' ';

// Blanks pass for the first three types but not for the two numeric ones. An unknown type accepts
// no character at all.
bool accepted(int32_t type, int32_t c) {
    const bool digit = c >= '0' && c <= '9';
    switch (type) {
    case kTypeAll: return os_char_is_graph(c) || c == kBlank;
    case kTypeAlphanumerical: return os_char_is_alpha(c) || digit || c == kBlank;
    case kTypeAlphabetical: return os_char_is_alpha(c) || c == kBlank;
    case kTypeNumerical: return digit;
    // Setting bit 0x20 folds capitals onto small letters: 'B' (0x42) becomes 'b' (0x62).
    case kTypeHexnumerical: return digit || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    default: return false;
    }
}

// The text cursor as it was before an echoed character, so that BACKSPACE can return there even
// across a line wrap.
struct Cursor {
    int32_t x, y;
};

} // namespace

int text_print_command(kvState* L) {
    return print_values(L, false);
}

int text_nprint(kvState* L) {
    return print_values(L, true);
}

int text_text_out(kvState* L) {
    const int count = vm_get_top(rt_check_arg_count(L, 3, 5));
    const int32_t x = arg_check_int(L, 1);
    const int32_t y = arg_check_int(L, 2);
    const char* text = arg_check_string(L, 3, nullptr);
    kvDisplayOptions options = {0, 0, 0, 0, 1.0, 1.0};
    int32_t align = KV_ALIGN_LEFT, wrap = 0;
    if (count == 4 && vm_type(L, 4) == KV_TTABLE) {
        rt_check_display_options(L, 4, &options, 1, 1);
        align = rt_trunc32(field_number(L, 4, "align", 0));
        wrap = rt_trunc32(field_number(L, 4, "wordwrap", 0));
    } else {
        align = arg_opt_int(L, 4, KV_ALIGN_LEFT);
        wrap = arg_opt_int(L, 5, 0);
    }
    kvFont* font = text_current_font();
    kvTextData td = {};
    td.style = g_text_settings.style;
    td.style.font = font;
    td.text = const_cast<char*>(text);
    td.x = x;
    td.y = y;
    td.align = align;
    td.wrap = wrap;
    td.font_name = font->name;
    td.font_size = font->size;
    td.font_baseline = font->baseline;
    td.font_height = font->height;
    td.font_scalable = font->scalable;
    td.font_antialias = font->can_antialias;
    // This kind leaves the text cursor where it is. With no out given, the render itself draws the
    // text or adds its layer.
    return text_render(L, nullptr, -1, nullptr, &td, KV_TEXT_KIND_TEXTOUT, 0, &options, 0, nullptr);
}

int text_in_key_str(kvState* L) {
    rt_check_arg_count(L, 1, 3);
    const int32_t type = arg_check_int(L, 1);
    const int32_t max_length = arg_opt_int(L, 2, 0);
    const bool hidden = arg_opt_int(L, 3, 0) != 0;
    kvOutputState& o = g_output_state;
    switch (o.output_kind) {
    case KV_OUTPUT_BGPIC: return KV_ERR_SELECT_BGPIC_ACTIVE;
    case KV_OUTPUT_BRUSH: return o.double_buffering ? KV_ERR_END_DOUBLE_BUFFER_FIRST : KV_ERR_SELECT_BRUSH_ACTIVE;
    case KV_OUTPUT_MASK: return KV_ERR_SELECT_MASK_ACTIVE;
    case KV_OUTPUT_ALPHA: return KV_ERR_SELECT_ALPHA_ACTIVE;
    default: break;
    }
    std::string typed, stars;
    std::vector<Cursor> saved;
    try {
        typed.reserve(kMaxTyped + 1);
        stars.reserve(kMaxTyped + 1);
        saved.reserve(kMaxTyped);
    } catch (const std::bad_alloc&) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    kvTextSettings& s = g_text_settings;
    const Cursor start = {s.cursor_x, s.cursor_y};
    const int32_t layers_before = o.layers_enabled;
    // Every echoed character becomes a layer of its own, so that BACKSPACE
    // can take it away again.
    o.layers_enabled = 1;
    const int32_t limit = max_length > 0 ? max_length : kMaxTyped;
    bool done = false;
    while (!done) {
        // A nonzero result ends the loop, but the clean-up below still runs and what was typed so
        // far is returned.
        if (os_pump_events(L)) break;
        rt_expire_events();
        std::vector<int32_t> keys;
        {
            // The lock is held while the queue is read, never while echoing.
            kvEventLockHold hold;
            kvEventMessage message;
            for (int32_t n = rt_read_event(L, 0, &message); n; n = rt_read_event(L, n, &message))
                if (message.type == KV_EVENT_KEY && message.pressed) keys.push_back(message.key);
            // Dropped under the same hold as the reading, so no key can come in between and be
            // lost unread.
            rt_drop_events(L, -1, 0);
        }
        for (int32_t key : keys) {
            if (key == KV_KEY_BACKSPACE) {
                if (typed.empty()) continue;
                // typed, stars and saved grow and shrink together, one entry for each echoed
                // character; the saved position is read before it is popped.
                typed.pop_back();
                stars.pop_back();
                layer_remove_object_layer(L, KV_LAYER_PRINT, kvObjectId{0, nullptr}, 1, 0);
                s.cursor_x = saved.back().x;
                s.cursor_y = saved.back().y;
                saved.pop_back();
                continue;
            }
            if (key == KV_KEY_RETURN || key == KV_KEY_ENTER) {
                s.cursor_x = s.left_margin;
                s.cursor_y += text_current_font()->height;
                done = true;
                break;
            }
            const int32_t c = key == KV_KEY_SPACE || key == KV_KEY_TAB ? kBlank : key;
            // Values from 256 up do not fit the single byte that char(c) stores below.
            if (c >= 256) continue;
            // With a max_length of 5 the sixth character is ignored and the line waits for RETURN.
            // Without one, limit is 1024 and this test does not hold: the 1025th accepted
            // character ends the line instead and is not stored. A max_length above 1024 acts the
            // same.
            if (int32_t(typed.size()) >= limit && typed.size() < size_t(kMaxTyped)) continue;
            if (!accepted(type, c)) continue;
            if (typed.size() >= size_t(kMaxTyped)) {
                done = true;
                break;
            }
            saved.push_back({s.cursor_x, s.cursor_y});
            typed += char(c);
            stars += '*';
            const char echo[2] = {hidden ? '*' : char(c), 0};
            text_print(L, echo, 1);
        }
        // Skipped once the line is done, or the command would wait for another signal before
        // returning.
        if (!done) os_wait_signals(L, 0);
    }
    // One layer for each character still in the line; a BACKSPACE has already taken away its own.
    for (size_t i = 0; i < typed.size(); ++i)
        layer_remove_object_layer(L, KV_LAYER_PRINT, kvObjectId{0, nullptr}, 1, 0);
    // Restored before the final print, so that the line follows the script's own layer setting:
    // one layer for the whole text, or a direct blit. The cursor goes back to start for the same
    // print, which puts the text where the echoes were.
    o.layers_enabled = layers_before;
    s.cursor_x = start.x;
    s.cursor_y = start.y;
    if (!typed.empty()) text_print(L, hidden ? stars.c_str() : typed.c_str(), 1);
    vm_push_lstring(L, typed.data(), typed.size());
    return 1;
}
