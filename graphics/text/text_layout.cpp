// Formatted text layout: measuring a run of text in a style, the format
// tags in square brackets, and the one pass that turns a text into lines of
// fragments with word wrapping, tab stops and stored line breaks.
//
// Positions and sizes of the layout are 32-bit: a tall or wide text cannot
// wrap a coordinate.
#include "graphics/text/text.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/options.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A newline is not a blank here, so a tag cannot continue on the next line.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The terminator is not a blank either, so the scan stops at the end of the text.
const char* skip_blanks(const char* at) {
    while (is_blank(*at))
        ++at;
    return at;
}

// Compares without regard to case and stops at the terminator of a shorter text. What follows the
// name is left to the caller: "[shadowx]" passes as shadow here and then fails in parse, where "]"
// is expected.
bool has_prefix(const char* at, const char* name) {
    return strncasecmp(at, name, std::strlen(name)) == 0;
}

// The font is left out of the comparison because no tag changes it: text_layout puts one font into
// the starting style and later styles are copies of that.
bool same_style(const kvTextStyle& a, const kvTextStyle& b) {
    return a.flags == b.flags && a.colour == b.colour && a.shadow_colour == b.shadow_colour &&
           a.edge_colour == b.edge_colour && a.shadow_size == b.shadow_size &&
           a.shadow_direction == b.shadow_direction && a.edge_size == b.edge_size;
}

// The tags that take values, and how many.
enum class TagName { kBold, kItalic, kUnderline, kColour, kShadow, kEdge };

struct TagParser {
    kvState* L;
    // Belongs to the Layout, so colours pushed by one tag are still there when a later closing tag
    // pops them.
    std::vector<uint32_t>* colours; // the colour stack

    // Reads up to max values separated by commas into values; *count
    // receives how many were given.
    int32_t read_values(const char** at, int32_t max, int32_t* values, int32_t* count) {
        *count = 0;
        const char* p = skip_blanks(*at);
        while (true) {
            int32_t used = 0, error = 0;
            const int32_t value = text_parse_tag_value(L, p, &used, &error);
            if (error) return error;
            values[(*count)++] = value;
            p = skip_blanks(p + used);
            // At the maximum a further comma is left unread, and parse then reports it as a
            // missing "]": "[edge=1,2,3]" stops before ",3". At least one value is required, since
            // the loop parses before it looks for a comma.
            if (*p != ',' || *count == max) break;
            p = skip_blanks(p + 1);
        }
        *at = p;
        return 0;
    }

    // Parses the tag after "[" and applies it to the style; *at is left
    // after the closing "]".
    int32_t parse(const char** at, kvTextStyle* style) {
        const char* p = skip_blanks(*at);
        const bool closing = *p == '/';
        if (closing) p = skip_blanks(p + 1);
        TagName name;
        // Setting bit 0x20 turns an upper-case letter into lower case, so "[B]" and "[b]" are the
        // same tag.
        const char first = char(*p | 0x20);
        const char after = p[0] ? p[1] : 0;
        // The one-letter names need a blank, "]" or the end of the text behind them; otherwise
        // "[bold]" would be read as "b" followed by rubbish. It is reported as an unknown tag
        // instead.
        if ((first == 'b' || first == 'i' || first == 'u') && (is_blank(after) || after == ']' || after == 0)) {
            name = first == 'b' ? TagName::kBold : first == 'i' ? TagName::kItalic : TagName::kUnderline;
            ++p;
        } else if (has_prefix(p, "color")) {
            name = TagName::kColour;
            p += 5;
        } else if (has_prefix(p, "shadow")) {
            name = TagName::kShadow;
            p += 6;
        } else if (has_prefix(p, "edge")) {
            name = TagName::kEdge;
            p += 4;
        } else {
            return KV_ERR_TEXT_TAG_NOT_RECOGNIZED;
        }
        // The style and the colour stack are changed before the closing bracket is checked. That
        // is harmless for run, which passes a copy of its style and gives up the whole layout on
        // an error.
        if (int32_t error = apply(name, closing, &p, style)) return error;
        p = skip_blanks(p);
        if (*p != ']') return KV_ERR_CLOSING_SQUARE_BRACKET_EXPECTED;
        *at = p + 1;
        return 0;
    }

    int32_t apply(TagName name, bool closing, const char** at, kvTextStyle* style) {
        uint32_t bit = 0;
        switch (name) {
        case TagName::kBold: bit = KV_TEXT_BOLD; break;
        case TagName::kItalic: bit = KV_TEXT_ITALIC; break;
        case TagName::kUnderline: bit = KV_TEXT_UNDERLINED; break;
        default: break;
        }
        if (bit) {
            style->flags = closing ? style->flags & ~bit : style->flags | bit;
            return 0;
        }
        const char* p = skip_blanks(*at);
        *at = p;
        if (closing) {
            // A closing colour tag returns to the colour in force before the matching opening tag,
            // so tags nest: in "[color=1]a[color=2]b[/color]c" the "c" has colour 1 again. Without
            // an open colour tag it is a syntax error.
            if (name == TagName::kColour) {
                if (colours->empty()) return KV_ERR_TEXT_FORMAT_SYNTAX;
                style->colour = colours->back();
                colours->pop_back();
            } else {
                // Only the flag goes. Size, colour and direction stay in the style, so a later
                // plain "[shadow]" or "[edge]" brings the same effect back.
                style->flags &= name == TagName::kShadow ? ~KV_TEXT_SHADOW : ~KV_TEXT_EDGE;
            }
            return 0;
        }
        // Without values, shadow and edge are switched on with the settings the style already has;
        // a colour tag has nothing to fall back on and fails.
        if (*p != '=') {
            if (name == TagName::kColour) return KV_ERR_TEXT_TAG_ARGUMENTS;
            style->flags |= name == TagName::kShadow ? KV_TEXT_SHADOW : KV_TEXT_EDGE;
            return 0;
        }
        ++p;
        int32_t values[3] = {};
        int32_t count = 0;
        const int32_t max = name == TagName::kColour ? 1 : name == TagName::kShadow ? 3 : 2;
        if (int32_t error = read_values(&p, max, values, &count)) return error;
        *at = p;
        if (name == TagName::kColour) {
            // Pushed after the value was read, so a tag that fails to parse leaves no entry on the
            // stack.
            colours->push_back(style->colour);
            style->colour = uint32_t(values[0]);
            return 0;
        }
        const int32_t max_size = name == TagName::kShadow ? KV_MAX_EFFECT_SIZE : KV_MAX_TAG_EDGE_SIZE;
        // Checked before the style is touched. A shadow may be 1 to 64 pixels, an edge from a tag
        // 1 to 8; values left out keep the current setting.
        if (count >= 2 && (values[1] < KV_MIN_EFFECT_SIZE || values[1] > max_size)) return KV_ERR_WRONG_USAGE;
        if (name == TagName::kShadow) {
            style->flags |= KV_TEXT_SHADOW;
            style->shadow_colour = uint32_t(values[0]);
            if (count >= 2) style->shadow_size = values[1];
            // The direction is taken as its low byte; values above 7 draw
            // to the south-east.
            if (count >= 3) style->shadow_direction = values[2] & 0xFF;
        } else {
            style->flags |= KV_TEXT_EDGE;
            style->edge_colour = uint32_t(values[0]);
            if (count >= 2) style->edge_size = values[1];
        }
        return 0;
    }
};

// The layout's one pass over a text.
struct Layout {
    kvState* L = nullptr;
    kvTextData* td = nullptr;
    kvFont* font = nullptr;
    int32_t kind = 0;
    bool tags = true;
    // Replay: lines break where the stored lists say.
    bool replay = false;
    // The width available to a line, 0 for no limit; also 0 in a replay, where the stored lists
    // decide.
    int32_t wrap = 0;
    int32_t start_offset = 0;

    // The text without tags; it never grows past the text's length, so
    // fragments can point into it while it fills.
    std::vector<char> cleaned;
    size_t used = 0;
    kvTextFragment* head = nullptr;
    kvTextFragment* tail = nullptr;
    kvTextStyle style{};
    std::vector<uint32_t> colours;

    // The pending run: cleaned[pending_start..) at pending_x.
    size_t pending_start = 0;
    int32_t pending_x = 0;
    int32_t line_top = 0;
    // The furthest right edge reached on the current line, effects included; end_word compares it
    // with the wrap width.
    int32_t line_right = 0;

    // The word being read.
    bool in_word = false;
    size_t word_start = 0;
    kvTextFragment* word_fragment = nullptr; // holds the word's start, once emitted
    // Counts words over the whole text, not per line, because the stored breaks refer to this
    // number.
    int32_t word_index = 0;

    // Breaks and tab choices: made here or replayed.
    int32_t* breaks = nullptr;
    int32_t break_count = 0;
    int32_t next_break = 0;
    int32_t* tab_choices = nullptr;
    int32_t tab_choice_count = 0;
    int32_t next_tab = 0;

    // Frees what a failed layout leaves behind. After a success text_layout has cleared head and
    // nothing is freed here.
    ~Layout() {
        while (head) {
            kvTextFragment* next = head->next;
            os_free(head);
            head = next;
        }
    }

    int32_t measure(kvTextFragment* f) {
        f->extent = {};
        return text_measure(f->text, f->length, &f->extent, &f->style);
    }

    // This is the reach of the drawn pixels, with overhang and effects, and is used to test for
    // wrapping. The pen moves by extent.width instead, so a slant or shadow does not push the next
    // run away.
    int32_t right_of(const kvTextFragment* f) const {
        return f->x + f->extent.layout_advance + f->extent.right_expansion;
    }

    // Emits cleaned[from..to) as a fragment at x on the current line.
    int32_t emit(size_t from, size_t to, int32_t x, kvTextFragment** made) {
        *made = nullptr;
        // An empty range is no error: nothing is made and the caller sees a null fragment.
        if (to <= from) return 0;
        auto* f = static_cast<kvTextFragment*>(os_alloc(sizeof(kvTextFragment), 1));
        if (!f) return KV_ERR_OUT_OF_MEMORY;
        f->length = int32_t(to - from);
        f->text = cleaned.data() + from; // re-pointed once the buffer is final
        f->x = x;
        f->y = line_top;
        f->style = style;
        // The fragment is linked in before it is measured, so that the destructor frees it if
        // measuring fails.
        if (tail)
            tail->next = f;
        else
            head = f;
        tail = f;
        if (int32_t error = measure(f)) return error;
        line_right = std::max(line_right, right_of(f));
        *made = f;
        return 0;
    }

    // Emits the pending run; the pen moves past it.
    int32_t emit_pending() {
        kvTextFragment* f = nullptr;
        if (int32_t error = emit(pending_start, used, pending_x, &f)) return error;
        if (f) {
            // Remembers the first fragment of a word that a style change splits, as in
            // "ab[b]cd[/b]"; break_before_word starts moving from it.
            if (in_word && !word_fragment) word_fragment = f;
            pending_x += f->extent.width;
        }
        pending_start = used;
        return 0;
    }

    // The pen returns to 0, not to start_offset: the offset of the text cursor applies to the
    // first line alone.
    void new_line() {
        line_top += font->height;
        pending_x = 0;
        line_right = 0;
    }

    // Valid while fragments still point into the working buffer, which is until text_layout
    // re-points them.
    size_t offset_of(const kvTextFragment* f) const { return size_t(f->text - cleaned.data()); }

    // Moves the word just ended to a new line, in one of three ways: part of it is already in
    // fragments, it is the entire pending run, or it sits behind other text in the pending run. A
    // word that already starts a line at x 0 stays, as another break would gain nothing.
    int32_t break_before_word() {
        const int32_t next_top = line_top + font->height;
        if (word_fragment) {
            // Part of the word was emitted: cut its first fragment at the
            // word's start and move the word's fragments to the next line.
            kvTextFragment* first = word_fragment;
            const size_t first_start = offset_of(first);
            if (first_start == word_start && first->x == 0) return 0;
            kvTextFragment* moved = first;
            // The fragment also holds text before the word. For "ab c[b]d[/b]" with a break before
            // "cd", "ab c" is cut into "ab " and "c"; then "c" and "d" move down, "c" to x 0 and
            // "d" behind it.
            if (first_start < word_start) {
                auto* part = static_cast<kvTextFragment*>(os_alloc(sizeof(kvTextFragment), 1));
                if (!part) return KV_ERR_OUT_OF_MEMORY;
                *part = *first;
                part->text = first->text + (word_start - first_start);
                part->length = first->length - int32_t(word_start - first_start);
                first->length = int32_t(word_start - first_start);
                part->next = first->next;
                first->next = part;
                if (tail == first) tail = part;
                // The extent belonged to the uncut fragment, so both halves are measured again
                // before their widths are used.
                if (int32_t error = measure(first)) return error;
                if (int32_t error = measure(part)) return error;
                moved = part;
            }
            int32_t x = 0;
            // The word is the last thing laid out, so everything from here to the end of the list
            // belongs to it.
            for (kvTextFragment* f = moved; f; f = f->next) {
                f->x = x;
                f->y = next_top;
                x += f->extent.width;
            }
            line_top = next_top;
            pending_x = x;
            line_right = 0;
            return 0;
        }
        // The run has not been emitted yet, so moving the pen is enough. On the first line a start
        // offset other than 0 counts as occupied space, and the word moves down.
        if (pending_start == word_start) {
            // The pending run is the word alone: a word wider than the
            // line that starts it stays there.
            if (pending_x == 0) return 0;
            new_line();
            return 0;
        }
        kvTextFragment* f = nullptr;
        // The text before the word stays on the old line together with its trailing blanks, which
        // trim_lines may remove later; the word remains pending at x 0.
        if (int32_t error = emit(pending_start, word_start, pending_x, &f)) return error;
        pending_start = word_start;
        new_line();
        return 0;
    }

    // At the end of a word: its right edge, and a break before it.
    int32_t end_word() {
        // Has to run before the separator is added to the buffer, so that the blank after a word
        // does not count towards its width.
        if (!in_word) return 0;
        kvTextFragment probe = {};
        probe.text = cleaned.data() + pending_start;
        probe.length = int32_t(used - pending_start);
        probe.x = pending_x;
        probe.style = style;
        // The unemitted rest is measured on a temporary fragment. It is empty when a style change
        // came right after the word's last letter; emit has then already updated line_right.
        if (probe.length > 0) {
            if (int32_t error = measure(&probe)) return error;
            line_right = std::max(line_right, right_of(&probe));
        }
        bool do_break = false;
        if (replay) {
            // Indices were stored in ascending order, so looking at the next one is enough.
            if (breaks && next_break < break_count && breaks[next_break] == word_index) {
                ++next_break;
                do_break = true;
            }
        } else if (wrap > 0 && wrap < line_right) {
            breaks[break_count++] = word_index;
            do_break = true;
        }
        ++word_index;
        in_word = false;
        const int32_t error = do_break ? break_before_word() : 0;
        word_fragment = nullptr;
        return error;
    }

    int32_t tab() {
        // The pen must stand behind the text before the tab before a stop can be chosen.
        if (int32_t error = emit_pending()) return error;
        // -2 means no stored choice, while -1 is a choice: a new line. A stored stop beyond the
        // current tab count is chosen afresh.
        int32_t choice = -2;
        if (replay && tab_choices && next_tab < tab_choice_count) choice = tab_choices[next_tab++];
        if (choice == -2 || choice >= td->tab_count) {
            choice = -1;
            // Takes the first stop right of the pen; if it is not below the wrap width, later
            // stops are not tried and the tab becomes a new line. With left margin 10 and the pen
            // at 30, stops 40 and 80 give 80, because 40 is not beyond 40, and the pen goes to 70.
            for (int32_t i = 0; i < td->tab_count; ++i)
                if (td->tab_stops[i] > td->left_margin + pending_x) {
                    if (wrap == 0 || td->tab_stops[i] < wrap) choice = i;
                    break;
                }
            if (!replay && tab_choices) tab_choices[tab_choice_count++] = choice;
        }
        if (choice < 0)
            new_line();
        else
            pending_x = td->tab_stops[choice] - td->left_margin;
        return 0;
    }

    void add_char(char c) {
        if (!in_word && c != ' ') {
            in_word = true;
            word_start = used;
            word_fragment = nullptr;
        }
        // Each character written here has used up at least one of the text, which keeps the index
        // within the buffer.
        cleaned[used++] = c;
    }

    int32_t run(const char* text) {
        const char* at = text;
        TagParser parser{L, &colours};
        while (*at) {
            const char c = *at;
            // A doubled bracket stands for a single one. The test comes before the one for tags,
            // so pairs are also reduced in literal text, where a lone bracket is an ordinary
            // character.
            if ((c == '[' || c == ']') && at[1] == c) {
                add_char(c);
                at += 2;
                continue;
            }
            if (c == '[' && tags) {
                // The tag works on a copy, because the pending text must still be emitted in the
                // old style. A tag that changes nothing does not split the run, and a tag inside a
                // word does not end it.
                kvTextStyle next = style;
                ++at;
                if (int32_t error = parser.parse(&at, &next)) return error;
                if (!same_style(next, style)) {
                    if (int32_t error = emit_pending()) return error;
                    style = next;
                }
                continue;
            }
            if (c == ']' && tags) return KV_ERR_TEXT_FORMAT_SYNTAX;
            ++at;
            if (c == ' ' || c == '\n' || (c == '\t' && kind == KV_TEXT_KIND_PRINT)) {
                if (int32_t error = end_word()) return error;
                if (c == ' ') {
                    cleaned[used++] = ' ';
                } else if (c == '\n') {
                    // An empty line makes no fragment but still moves line_top down.
                    if (int32_t error = emit_pending()) return error;
                    new_line();
                } else if (int32_t error = tab()) {
                    return error;
                }
                continue;
            }
            if (c == '\t') {
                // Outside Print a tab is a blank.
                if (int32_t error = end_word()) return error;
                cleaned[used++] = ' ';
                continue;
            }
            add_char(c);
        }
        if (int32_t error = end_word()) return error;
        return emit_pending();
    }

    // The last fragment of each line loses its trailing blanks unless the
    // text is left-aligned and not underlined; a fragment left empty goes.
    int32_t trim_lines(int32_t align) {
        // Walking by the address of the link lets a fragment be removed without treating the head
        // separately; previous is kept to correct tail.
        kvTextFragment** link = &head;
        kvTextFragment* previous = nullptr;
        while (kvTextFragment* f = *link) {
            // Fragments of one line share their y, so a different y marks the start of the next
            // line.
            const bool last_of_line = !f->next || f->next->y != f->y;
            if (last_of_line && (align != KV_ALIGN_LEFT || (f->style.flags & KV_TEXT_UNDERLINED))) {
                int32_t length = f->length;
                while (length > 0 && f->text[length - 1] == ' ')
                    --length;
                if (length == 0) {
                    *link = f->next;
                    if (tail == f) tail = previous;
                    os_free(f);
                    continue;
                }
                if (length != f->length) {
                    f->length = length;
                    // The blanks were part of the measured width, which would otherwise still
                    // count when the line is aligned.
                    if (int32_t error = measure(f)) return error;
                }
            }
            previous = f;
            link = &f->next;
        }
        return 0;
    }
};

size_t count_of(const char* text, char c) {
    size_t n = 0;
    for (const char* at = text; *at; ++at)
        n += *at == c;
    return n;
}

} // namespace

// The pen advance, extent.width, stays as the font gives it; emulated styles widen min_x and
// max_x, and effects go into the four expansions, negative to the left and top.
int32_t text_measure(const char* text, int32_t length, kvTextExtent* e, const kvTextStyle* style) {
    *e = {};
    kvFont* font = style->font ? style->font : g_default_font;
    if (int32_t error = os_font_measure(font, text, length, int32_t(style->flags), e)) return error;
    e->height = font->height;
    const uint32_t flags = style->flags;
    // Emulated bold takes one more column. It is not added for antialiased text or for a font that
    // has its own bold.
    if ((flags & KV_TEXT_BOLD) && !os_font_query(font, KV_FONT_QUERY_BOLD) && !(flags & KV_TEXT_ANTIALIAS))
        e->max_x += 1;
    // The emulated slant is one pixel for two rows, pivoting on the baseline: with height 20 and
    // baseline 16 the top reaches 8 pixels further right and the bottom 2 further left.
    if ((flags & KV_TEXT_ITALIC) && !os_font_query(font, KV_FONT_QUERY_ITALIC)) {
        e->max_x += font->baseline / 2;
        e->min_x -= (font->height - font->baseline) / 2;
    }
    // max_x is the last column used, hence the + 1: width 10 with max_x 9 gives 10, with max_x 12
    // it gives 13.
    e->layout_advance = e->max_x < e->width ? e->width : e->max_x + 1;
    // The edge assigns and the shadow below adds, so this order matters. Edge 2 with a south-east
    // shadow of 3 expands by 5 to the right and bottom and by 2 to the left and top.
    if (flags & KV_TEXT_EDGE) {
        e->left_expansion = e->top_expansion = -style->edge_size;
        e->right_expansion = e->bottom_expansion = style->edge_size;
    }
    if (flags & KV_TEXT_SHADOW) {
        const int32_t s = style->shadow_size;
        switch (style->shadow_direction) {
        case 0: e->top_expansion -= s; break;
        case 1:
            e->right_expansion += s;
            e->top_expansion -= s;
            break;
        case 2: e->right_expansion += s; break;
        case 4: e->bottom_expansion += s; break;
        case 5:
            e->left_expansion -= s;
            e->bottom_expansion += s;
            break;
        case 6: e->left_expansion -= s; break;
        case 7:
            e->left_expansion -= s;
            e->top_expansion -= s;
            break;
        // South-east, which also takes every direction outside 0 to 7.
        default:
            e->right_expansion += s;
            e->bottom_expansion += s;
            break;
        }
    }
    return 0;
}

int32_t text_parse_tag_value(kvState* L, const char* text, int32_t* used, int32_t* error) {
    *used = 0;
    *error = 0;
    if (text[0] == '"') {
        *error = KV_ERR_VALUE_EXPECTED;
        return 0;
    }
    if (text[0] == '#') {
        const char c = text[1];
        if (!((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && c != '_') {
            *error = KV_ERR_SYNTAX;
            return 0;
        }
        constexpr int32_t kMaxName = 64;
        char name[kMaxName + 1];
        int32_t n = 0;
        // Copies at most 64 characters, which leaves room for the terminator; "!" and "$" are
        // accepted as part of a name.
        for (const char* at = text + 1; n < kMaxName; ++at, ++n) {
            const char d = *at;
            const bool letter = ((d | 0x20) >= 'a' && (d | 0x20) <= 'z') || (d >= '0' && d <= '9');
            if (!letter && d != '_' && d != '!' && d != '$') break;
            name[n] = d;
        }
        name[n] = 0;
        // The constant is looked up in lower case, so the spelling in the tag does not matter.
        rt_lowercase(name);
        const char* string = nullptr;
        double number = 0;
        if (!vm_find_constant(L, name, &string, &number)) {
            *error = KV_ERR_CONSTANT_NOT_FOUND;
            return 0;
        }
        // A constant that holds a string exists but cannot serve as a number.
        if (string) {
            *error = KV_ERR_VALUE_EXPECTED;
            return 0;
        }
        *used = n + 1;
        return rt_trunc32(number);
    }
    int32_t count = 0, failure = 0;
    const double value = rt_parse_number(text, &count, &failure);
    // No characters read without a reported failure means that there was no number at all, as in
    // "[color=]".
    if (failure || count == 0) {
        *error = failure ? failure : KV_ERR_VALUE_EXPECTED;
        return 0;
    }
    *used = count;
    return rt_trunc32(value);
}

// A first call wraps the text and stores its decisions in td; a call with either list present
// replays them. To wrap afresh, for instance to another width, both lists must be null.
int32_t text_layout(kvState* L, kvTextData* td, kvFont* font, int32_t kind, int32_t literal, kvTextLayout* out) {
    *out = {};
    // An empty or missing text is laid out as one blank, so it takes the same path as any other.
    const char* text = td->text && td->text[0] ? td->text : " ";
    Layout layout;
    layout.L = L;
    layout.td = td;
    layout.font = font;
    layout.kind = kind;
    layout.tags = !literal;
    layout.style = td->style;
    layout.style.font = font;
    if (kind == KV_TEXT_KIND_PRINT) {
        // Print margins are pixel positions and both belong to the line, hence the + 1. With
        // cursor 100, left margin 20 and right margin 619, the text starts at 80 and may be 600
        // wide.
        layout.start_offset = td->cursor_x - td->left_margin;
        layout.wrap = td->wrap - td->left_margin + 1;
    } else {
        layout.wrap = td->wrap;
    }
    layout.replay = td->breaks || td->tab_choices;
    if (layout.replay) layout.wrap = 0;
    layout.pending_x = layout.start_offset;

    const size_t length = std::strlen(text);
    // Sized once and not grown afterwards: a reallocation would leave the fragments' text pointers
    // dangling.
    layout.cleaned.assign(length + 2, 0);
    // Lists made here stay in td; the caller keeps or frees them.
    if (td->breaks) {
        layout.breaks = td->breaks;
        layout.break_count = td->break_count;
    } else {
        // Each word can give one break and is ended by a separator or the end of the text, so this
        // many entries suffice; end_word relies on it and does not check.
        const size_t separators = count_of(text, ' ') + count_of(text, '\t') + count_of(text, '\n') + 1;
        td->breaks = static_cast<int32_t*>(os_alloc(int64_t(separators) * 4, 1));
        if (!td->breaks) return KV_ERR_OUT_OF_MEMORY;
        layout.breaks = td->breaks;
    }
    const size_t tabs = kind == KV_TEXT_KIND_PRINT ? count_of(text, '\t') : 0;
    if (td->tab_choices) {
        layout.tab_choices = td->tab_choices;
        layout.tab_choice_count = td->tab_choice_count;
    } else if (tabs) {
        td->tab_choices = static_cast<int32_t*>(os_alloc(int64_t(tabs) * 4, 1));
        if (!td->tab_choices) return KV_ERR_OUT_OF_MEMORY;
        layout.tab_choices = td->tab_choices;
    }

    // On an error the destructor frees the fragments and out stays empty, but lists allocated
    // above remain in td.
    int32_t error = layout.run(text);
    if (!error) error = layout.trim_lines(td->align);
    if (error) return error;
    if (!layout.replay) {
        td->break_count = layout.break_count;
        td->tab_choice_count = layout.tab_choice_count;
    }

    // The fragments move into a block of their own with the text.
    out->cleaned = static_cast<char*>(os_alloc(int64_t(layout.used) + 1, 1));
    if (!out->cleaned) return KV_ERR_OUT_OF_MEMORY;
    std::memcpy(out->cleaned, layout.cleaned.data(), layout.used);
    // The working buffer goes away on return, so each pointer is moved to the same offset in the
    // new block.
    for (kvTextFragment* f = layout.head; f; f = f->next)
        f->text = out->cleaned + (f->text - layout.cleaned.data());
    out->fragments = layout.head;
    // Hands the fragments over to the caller; otherwise the destructor would free them.
    layout.head = layout.tail = nullptr;
    out->start_offset = layout.start_offset;
    out->wrap_width = layout.wrap;
    // The pen is not changed by trim_lines, so trailing blanks still count in the end position.
    out->end_x = layout.pending_x;
    out->end_y = layout.line_top;
    return 0;
}

// Fragments point into cleaned, so both are released together; the layout is left empty.
void text_free_layout(kvTextLayout* layout) {
    while (kvTextFragment* f = layout->fragments) {
        layout->fragments = f->next;
        os_free(f);
    }
    os_free(layout->cleaned);
    layout->cleaned = nullptr;
}
