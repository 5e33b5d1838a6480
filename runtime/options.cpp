// Options of the command line and the tool types of a Workbench start: one
// option text, one tokenizer, then the options applied in a fixed order to
// the working copies of the display and backfill blocks.
#include "runtime/options.h"

#include "platform/amigaos4/os_debug.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/player.h"

#include "platform/amigaos4/os_bitmap.h"
#include "runtime/error_codes.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns the start arguments into settings in the caller's kvOptions. rt_parse_options joins them
// into one text, tokenize cuts that text in place into option slots and a list of user arguments,
// and apply_options checks the slots and stores them. The slots point into a buffer that lives
// only as long as rt_parse_options, so whatever must outlast it is copied. The two dump file names
// and the user arguments are such copies, and rt_free_user_arguments releases them. An error may
// leave the options partly filled.
char* g_dump_commands_file = nullptr;
char* g_dump_constants_file = nullptr;

namespace {

// Slots of the parsed options; slot 0 holds the file word.
enum OptionSlot : int {
    OPT_FILE = 0,
    OPT_MODEID,
    OPT_WINDOW,
    OPT_BORDERLESS,
    OPT_SIZEABLE,
    OPT_BACKFILL,
    OPT_HIDETITLEBAR,
    OPT_BRUSH,
    OPT_STARTCOLOR,
    OPT_ENDCOLOR,
    OPT_DEPTH,
    OPT_QUIET,
    OPT_PUBSCREEN,
    OPT_BRUSHFILE,
    OPT_MASTERVOLUME,
    OPT_FIXED,
    OPT_NOSOUND,
    OPT_BESTFIT,
    OPT_SCALEPICTURE,
    OPT_PICXPOS,
    OPT_PICYPOS,
    OPT_PICTRANS,
    OPT_FULLSCREEN,
    OPT_PRIVATE1,
    OPT_PRIVATE2,
    OPT_USEQUARTZ,
    OPT_NOHIDE,
    OPT_OWNSCREEN,
    OPT_SCRWIDTH,
    OPT_SCRHEIGHT,
    OPT_FAKEFULLSCREEN,
    OPT_HIDEPOINTER,
    OPT_NOMODESWITCH,
    OPT_DEBUGDEVICE,
    OPT_AUTOSCALE,
    OPT_SMOOTHSCALE,
    OPT_SCALEWIDTH,
    OPT_SCALEHEIGHT,
    OPT_LAYERSCALE,
    OPT_USEWPA,
    OPT_WPAMODE,
    // Sizes both arrays of ParsedOptions. The last slot in use is 40, so there is room for more,
    // but a new slot must stay below this number.
    OPT_SLOT_COUNT = 50,
};

struct OptionEntry {
    const char* name;
    int slot;
    bool takes_value;
};

const OptionEntry option_table[] = {
    {"MODEID", OPT_MODEID, true},
    {"WINDOW", OPT_WINDOW, false},
    {"BORDERLESS", OPT_BORDERLESS, false},
    {"SIZEABLE", OPT_SIZEABLE, false},
    {"BACKFILL", OPT_BACKFILL, true},
    {"HIDETITLEBAR", OPT_HIDETITLEBAR, false},
    {"BRUSH", OPT_BRUSH, true},
    {"STARTCOLOR", OPT_STARTCOLOR, true},
    {"ENDCOLOR", OPT_ENDCOLOR, true},
    {"DEPTH", OPT_DEPTH, true},
    {"QUIET", OPT_QUIET, false},
    {"PUBSCREEN", OPT_PUBSCREEN, true},
    {"BRUSHFILE", OPT_BRUSHFILE, true},
    {"MASTERVOLUME", OPT_MASTERVOLUME, true},
    {"FIXED", OPT_FIXED, false},
    {"NOSOUND", OPT_NOSOUND, false},
    {"BESTFIT", OPT_BESTFIT, false},
    {"SCALEPICTURE", OPT_SCALEPICTURE, false},
    {"PICXPOS", OPT_PICXPOS, true},
    {"PICYPOS", OPT_PICYPOS, true},
    {"PICTRANS", OPT_PICTRANS, true},
    {"FULLSCREEN", OPT_FULLSCREEN, false},
    {"PRIVATE1", OPT_PRIVATE1, true},
    {"PRIVATE2", OPT_PRIVATE2, true},
    {"USEQUARTZ", OPT_USEQUARTZ, false},
    {"NOHIDE", OPT_NOHIDE, false},
    {"OWNSCREEN", OPT_OWNSCREEN, false},
    {"SCRWIDTH", OPT_SCRWIDTH, true},
    {"SCRHEIGHT", OPT_SCRHEIGHT, true},
    {"FAKEFULLSCREEN", OPT_FAKEFULLSCREEN, false},
    {"HIDEPOINTER", OPT_HIDEPOINTER, false},
    {"NOMODESWITCH", OPT_NOMODESWITCH, false},
    {"DEBUGDEVICE", OPT_DEBUGDEVICE, true},
    {"AUTOSCALE", OPT_AUTOSCALE, false},
    {"SMOOTHSCALE", OPT_SMOOTHSCALE, false},
    {"SCALEWIDTH", OPT_SCALEWIDTH, true},
    {"SCALEHEIGHT", OPT_SCALEHEIGHT, true},
    {"LAYERSCALE", OPT_LAYERSCALE, false},
    {"USEWPA", OPT_USEWPA, false},
    {"WPAMODE", OPT_WPAMODE, true},
    {nullptr, 0, false},
};

// One entry per slot: flag for options that stand alone, value for those followed by a word. A
// null value means the option was not given, while an empty quoted word gives a pointer to an
// empty string. The values point into the tokenized text and are not owned.
struct ParsedOptions {
    int flag[OPT_SLOT_COUNT];
    const char* value[OPT_SLOT_COUNT];
};

// The -1 for anything else, the closing zero included, is what ends the digit loop in
// rt_parse_number.
int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_name_char(char c) {
    // The cast matters because toupper is undefined for negative values, which a plain char above
    // 127 can have.
    int u = toupper(static_cast<unsigned char>(c));
    return (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// The caller owns the copy and frees it with os_free; null means out of memory.
char* copy_text(const char* text) {
    size_t length = strlen(text);
    auto* copy = static_cast<char*>(os_alloc(static_cast<int64_t>(length) + 1, 0));
    if (copy) memcpy(copy, text, length + 1);
    return copy;
}

// Appends text to the option line; false when it does not fit.
bool append_text(char* line, size_t* length, const char* text, bool quoted) {
    // Counts the quotes and the separating space before anything is written, so a refused text
    // leaves the line as it was. On an empty line, a quoted abc takes 5 characters; after another
    // word it takes 6. The test with >= keeps one byte for the closing zero.
    size_t count = strlen(text) + (quoted ? 2 : 0) + (*length ? 1 : 0);
    if (*length + count >= KV_OPTION_TEXT_SIZE) return false;
    if (*length) line[(*length)++] = ' ';
    if (quoted) line[(*length)++] = '"';
    memcpy(line + *length, text, strlen(text));
    *length += strlen(text);
    if (quoted) line[(*length)++] = '"';
    line[*length] = 0;
    return true;
}

// Splits the option text into the slots and the user arguments.
int32_t tokenize(char* text, ParsedOptions* parsed, kvOptions* options) {
    // Says what the next plain word belongs to: the file slot, the option in pending_slot or the
    // user argument in pending_user.
    enum { NOTHING, OPTION_VALUE, USER_VALUE } pending = NOTHING;
    int pending_slot = 0;
    kvUserArgument* pending_user = nullptr;
    // New user arguments go behind those already in the list, which keeps their order.
    kvUserArgument** tail = &options->user_arguments;
    while (*tail)
        tail = &(*tail)->next;

    char* p = text;
    while (*p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (*p == '-') {
            // An option still waiting for its value cannot be followed by another, so "-depth
            // -quiet" is an error. A user argument may be, and then has no value. The dash is
            // tested before the quote, so a quoted word may start with one.
            if (pending == OPTION_VALUE) return KV_ERR_WRONG_ARGUMENTS;
            char* name = ++p;
            while (*p && is_name_char(*p))
                ++p;
            // The end must be noted before the zero is written, since afterwards a cut separator
            // looks the same as the end of the text. Whatever character ended the name is
            // overwritten, so "-depth=24" yields the name depth and then the word 24.
            bool at_end = *p == 0;
            *p = 0;
            const OptionEntry* entry = option_table;
            while (entry->name && strcasecmp(entry->name, name) != 0)
                ++entry;
            if (entry->name) {
                if (entry->takes_value) {
                    pending = OPTION_VALUE;
                    pending_slot = entry->slot;
                } else {
                    parsed->flag[entry->slot] = 1;
                    pending = NOTHING;
                }
            } else {
                auto* node = static_cast<kvUserArgument*>(os_alloc(sizeof(kvUserArgument), 1));
                if (!node) return KV_ERR_OUT_OF_MEMORY;
                node->name = copy_text(name);
                *tail = node;
                tail = &node->next;
                // The node is already in the list here, so after a failed copy
                // rt_free_user_arguments can still reach it.
                if (!node->name) return KV_ERR_OUT_OF_MEMORY;
                pending = USER_VALUE;
                pending_user = node;
            }
            if (at_end) break;
            ++p;
            while (*p == ' ')
                ++p;
            continue;
        }
        // A word that no option asked for is the file, and there can be only one. In "-window a
        // b", WINDOW takes no value, so a becomes the file and b is an error.
        if (pending == NOTHING && parsed->value[OPT_FILE]) return KV_ERR_WRONG_ARGUMENTS;
        char* word;
        if (*p == '"') {
            word = ++p;
            while (*p && *p != '"')
                ++p;
            // A quoted word must be closed. The closing quote is then overwritten with the zero,
            // just as a space is after a plain word.
            if (*p != '"') return KV_ERR_WRONG_ARGUMENTS;
        } else {
            word = p;
            while (*p && *p != ' ')
                ++p;
        }
        bool at_end = *p == 0;
        *p = 0;
        if (pending == OPTION_VALUE) {
            parsed->value[pending_slot] = word;
        } else if (pending == USER_VALUE) {
            pending_user->value = copy_text(word);
            if (!pending_user->value) return KV_ERR_OUT_OF_MEMORY;
        } else {
            parsed->value[OPT_FILE] = word;
        }
        pending = NOTHING;
        if (at_end) break;
        ++p;
    }
    // The text ended while an option was waiting for its value, as in a final "-depth".
    if (pending == OPTION_VALUE) return KV_ERR_WRONG_ARGUMENTS;
    return 0;
}

// A numeric option into *out (truncated to 32 bits); the parser's error
// code, or 0.
int32_t parse_int_option(const char* text, int32_t* out, int32_t* used = nullptr) {
    // *out keeps its old value on an error. Text behind the number is no error here; a caller that
    // cares passes used and looks at what follows.
    int32_t count = 0, error = 0;
    double value = rt_parse_number(text, &count, &error);
    if (error) return error;
    *out = rt_trunc32(value);
    if (used) *used = count;
    return 0;
}

void set_flag(kvOptions* options, uint32_t bit, int given) {
    // Only sets bits. An option that is absent leaves a flag already in the display block alone.
    if (given) options->display.flags |= bit;
}

int32_t apply_backfill(const ParsedOptions& parsed, kvOptions* options) {
    const char* kind = parsed.value[OPT_BACKFILL];
    // Without BACKFILL, the brush, colour and picture options are ignored and not checked.
    if (!kind) return 0;
    int32_t type;
    if (strcasecmp(kind, "COLOR") == 0)
        type = KV_BACKFILL_COLOR;
    else if (strcasecmp(kind, "RAINBOW") == 0 || strcasecmp(kind, "GRADIENT") == 0)
        type = KV_BACKFILL_GRADIENT;
    else if (strcasecmp(kind, "TEXTURE") == 0)
        type = KV_BACKFILL_TEXTURE;
    else if (strcasecmp(kind, "PICTURE") == 0)
        type = KV_BACKFILL_PICTURE;
    else
        return KV_ERR_BACKFILL_CONFIGURATION;
    const char* brush = parsed.value[OPT_BRUSH];
    const char* brush_file = parsed.value[OPT_BRUSHFILE];
    const char* start = parsed.value[OPT_STARTCOLOR];
    const char* end = parsed.value[OPT_ENDCOLOR];
    // The combination is checked before the block is written, so a wrong one leaves it unchanged.
    // A bad number further down can still leave it half filled.
    if (brush && brush_file) return KV_ERR_BACKFILL_CONFIGURATION;
    if (type == KV_BACKFILL_COLOR && !start) return KV_ERR_BACKFILL_CONFIGURATION;
    if (type == KV_BACKFILL_GRADIENT && (!start || !end)) return KV_ERR_BACKFILL_CONFIGURATION;
    if ((type == KV_BACKFILL_TEXTURE || type == KV_BACKFILL_PICTURE) && !brush && !brush_file)
        return KV_ERR_BACKFILL_CONFIGURATION;
    kvBackfillBlock& b = options->backfill;
    b.type = type;
    int32_t error;
    if (brush && (error = parse_int_option(brush, &b.brush_id))) return error;
    if (brush_file) {
        // The test with >= keeps room for the closing zero that strcpy writes.
        if (strlen(brush_file) >= sizeof b.brush_file) return KV_ERR_WRONG_ARGUMENTS;
        strcpy(b.brush_file, brush_file);
    }
    if (start && (error = parse_int_option(start, &b.start_color))) return error;
    if (end && (error = parse_int_option(end, &b.end_color))) return error;
    if (parsed.flag[OPT_SCALEPICTURE]) b.scale_picture = 1;
    if (parsed.value[OPT_PICXPOS] &&
        (error = parse_int_option(parsed.value[OPT_PICXPOS], &b.pic_x)))
        return error;
    if (parsed.value[OPT_PICYPOS] &&
        (error = parse_int_option(parsed.value[OPT_PICYPOS], &b.pic_y)))
        return error;
    if (parsed.value[OPT_PICTRANS] &&
        (error = parse_int_option(parsed.value[OPT_PICTRANS], &b.pic_trans)))
        return error;
    return 0;
}

// Applies the parsed options in their fixed order; the first error ends it.
int32_t apply_options(kvState* L, const ParsedOptions& parsed, kvOptions* options) {
    int32_t error;
    // The file to run; a linked applet always runs from the player's own file.
    if (options->applet_offset != 0) {
        strcpy(options->script_path, options->own_path);
    } else if (parsed.value[OPT_FILE]) {
        if (strlen(parsed.value[OPT_FILE]) >= sizeof options->script_path)
            return KV_ERR_WRONG_ARGUMENTS;
        strcpy(options->script_path, parsed.value[OPT_FILE]);
    } else if (!parsed.value[OPT_PRIVATE1] && !parsed.value[OPT_PRIVATE2]) {
        // Nothing to run: a silent stop. The name dumps need no applet.
        return KV_ERR_USER_ABORT;
    }
    if (parsed.flag[OPT_USEWPA]) {
        // USEWPA without WPAMODE means mode 1; a WPAMODE that does not start with a digit gives 0.
        int32_t mode = 1;
        if (const char* text = parsed.value[OPT_WPAMODE]) {
            int64_t digits = 0;
            // The limit is tested before each step, so the largest result is 99999999 * 10 + 9 =
            // 999999999, which fits in 32 bits. Further digits are dropped.
            for (const char* c = text; *c >= '0' && *c <= '9' && digits < 100000000; ++c)
                digits = digits * 10 + (*c - '0');
            mode = static_cast<int32_t>(digits);
        }
        os_bitmap_set_soft_mode(mode);
    }
    if (const char* text = parsed.value[OPT_MODEID]) {
        int32_t used = 0;
        // The value goes through rt_word32, unlike the other numbers, which parse_int_option
        // passes to rt_trunc32. A hexadecimal mode id such as $80000000 is 2147483648, above the
        // signed 32-bit range.
        double value = rt_parse_number(text, &used, &error);
        if (error) return error;
        options->display.mode_id = static_cast<int32_t>(rt_word32(value));
    }
    set_flag(options, KV_DISPLAY_WINDOW, parsed.flag[OPT_WINDOW]);
    set_flag(options, KV_DISPLAY_BORDERLESS, parsed.flag[OPT_BORDERLESS]);
    set_flag(options, KV_DISPLAY_SIZEABLE, parsed.flag[OPT_SIZEABLE]);
    set_flag(options, KV_DISPLAY_FIXED, parsed.flag[OPT_FIXED]);
    set_flag(options, KV_DISPLAY_HIDE_TITLEBAR, parsed.flag[OPT_HIDETITLEBAR]);
    set_flag(options, KV_DISPLAY_NO_HIDE, parsed.flag[OPT_NOHIDE]);
    set_flag(options, KV_DISPLAY_HIDE_POINTER, parsed.flag[OPT_HIDEPOINTER]);
    set_flag(options, KV_DISPLAY_NO_MODESWITCH, parsed.flag[OPT_NOMODESWITCH]);
    set_flag(options, KV_DISPLAY_BEST_FIT, parsed.flag[OPT_BESTFIT]);
    if (parsed.flag[OPT_AUTOSCALE] && parsed.flag[OPT_LAYERSCALE]) return KV_ERR_WRONG_ARGUMENTS;
    set_flag(options, KV_DISPLAY_AUTOSCALE, parsed.flag[OPT_AUTOSCALE]);
    set_flag(options, KV_DISPLAY_LAYERSCALE, parsed.flag[OPT_LAYERSCALE]);
    // Tests the block and not the parsed options, so scaling that was already set there also lets
    // SMOOTHSCALE and the sizes take effect. Without scaling they are ignored.
    if (options->display.flags & (KV_DISPLAY_AUTOSCALE | KV_DISPLAY_LAYERSCALE)) {
        set_flag(options, KV_DISPLAY_SMOOTHSCALE, parsed.flag[OPT_SMOOTHSCALE]);
        const char* sizes[2] = {parsed.value[OPT_SCALEWIDTH], parsed.value[OPT_SCALEHEIGHT]};
        int32_t* fields[2] = {&options->display.scale_width, &options->display.scale_height};
        for (int i = 0; i < 2; ++i) {
            if (!sizes[i]) continue;
            int32_t used = 0, value = 0;
            // used is the index of the first character after the number. A percent sign there is
            // stored as a negative size: "150%" gives -150, "640" gives 640.
            if ((error = parse_int_option(sizes[i], &value, &used))) return error;
            *fields[i] = sizes[i][used] == '%' ? -value : value;
        }
    }
    if (parsed.flag[OPT_OWNSCREEN]) {
        if (parsed.flag[OPT_FULLSCREEN] || parsed.flag[OPT_FAKEFULLSCREEN])
            return KV_ERR_WRONG_ARGUMENTS;
        // Runs after the WINDOW option has been applied, so OWNSCREEN wins over it. PUBSCREEN
        // comes later and sets the flag again.
        options->display.flags &= ~KV_DISPLAY_WINDOW;
    }
    if (parsed.value[OPT_DEPTH] &&
        (error = parse_int_option(parsed.value[OPT_DEPTH], &options->display.depth)))
        return error;
    if (parsed.value[OPT_SCRWIDTH] &&
        (error = parse_int_option(parsed.value[OPT_SCRWIDTH], &options->display.screen_width)))
        return error;
    if (parsed.value[OPT_SCRHEIGHT] &&
        (error = parse_int_option(parsed.value[OPT_SCRHEIGHT], &options->display.screen_height)))
        return error;
    if ((error = apply_backfill(parsed, options))) return error;
    if (parsed.flag[OPT_QUIET]) options->quiet = 1;
    if (const char* screen = parsed.value[OPT_PUBSCREEN]) {
        if ((error = os_lock_pubscreen(L, screen))) return error;
        // The platform marks the applet's block; the working copy must agree,
        // or copying it back would drop the flag.
        options->display.flags |= KV_DISPLAY_WINDOW;
    }
    if (parsed.value[OPT_MASTERVOLUME] &&
        (error = parse_int_option(parsed.value[OPT_MASTERVOLUME], &options->master_volume)))
        return error;
    if (parsed.flag[OPT_NOSOUND]) options->no_sound = 1;
    // Has to be a copy, because the parsed value points into the buffer of rt_parse_options.
    if (parsed.value[OPT_PRIVATE1] &&
        !(g_dump_commands_file = copy_text(parsed.value[OPT_PRIVATE1])))
        return KV_ERR_OUT_OF_MEMORY;
    if (parsed.value[OPT_PRIVATE2] &&
        !(g_dump_constants_file = copy_text(parsed.value[OPT_PRIVATE2])))
        return KV_ERR_OUT_OF_MEMORY;
    if (const char* device = parsed.value[OPT_DEBUGDEVICE]) {
        os_debug_open(device);
        options->debug_device = 1;
    }
    if (parsed.flag[OPT_FAKEFULLSCREEN]) {
        if (parsed.flag[OPT_OWNSCREEN] || parsed.flag[OPT_FULLSCREEN])
            return KV_ERR_WRONG_ARGUMENTS;
        options->display_mode = 6;
    } else if (parsed.flag[OPT_FULLSCREEN]) {
        if (parsed.flag[OPT_OWNSCREEN]) return KV_ERR_WRONG_ARGUMENTS;
        options->display_mode = 2;
    }
    return 0;
}

} // namespace

// Reads decimal, hexadecimal ($ or 0x) and binary (%) numbers. *used counts from the start of the
// text, sign and prefix included: "-$1F" gives -31 and 4. It stays 0 on an error. Reading stops at
// the first character that does not belong to the number, and the caller decides whether that is
// acceptable.
double rt_parse_number(const char* text, int32_t* used, int32_t* error) {
    // Stand in for pointers the caller left null, so the code below can write without testing.
    int32_t count_dummy, error_dummy;
    if (!used) used = &count_dummy;
    if (!error) error = &error_dummy;
    *used = 0;
    *error = 0;
    if (!text) {
        *error = KV_ERR_VALUE_EXPECTED;
        return 0;
    }
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    double value = 0;
    if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
        p += *p == '$' ? 1 : 2;
        // After $ the sign may also follow the prefix, so "$-1F" and "-$1F" both give -31. After
        // 0x it may not: the dash fails the digit test below.
        if (p[-1] == '$' && *p == '-') {
            negative = true;
            ++p;
        }
        if (hex_digit(static_cast<unsigned char>(*p)) < 0) {
            *error = KV_ERR_SYNTAX;
            return 0;
        }
        while (hex_digit(static_cast<unsigned char>(*p)) >= 0)
            value = value * 16 + hex_digit(static_cast<unsigned char>(*p++));
    } else if (*p == '%') {
        ++p;
        while (*p == '0' || *p == '1')
            value = value * 2 + (*p++ - '0');
    } else {
        // Without this test strtod would also accept leading blanks, a second sign, or words such
        // as inf and nan.
        if (*p < '0' || *p > '9') {
            *error = KV_ERR_VALUE_EXPECTED;
            return 0;
        }
        char* end = nullptr;
        value = strtod(p, &end);
        p = end;
    }
    *used = static_cast<int32_t>(p - text);
    return negative ? -value : value;
}

int32_t rt_parse_options(kvState* L, kvOptions* options, kvApplet*, int argc, char** argv) {
    char text[KV_OPTION_TEXT_SIZE];
    text[0] = 0;
    // An argument count of zero is a Workbench start, where os_wb_args fills the text. With a null
    // argv too, the text stays empty.
    if (argc == 0) {
        if (argv) os_wb_args(0, argv, text, KV_OPTION_TEXT_SIZE);
    } else {
        size_t length = 0;
        for (int i = 1; i < argc; ++i) {
            if (!argv[i]) break;
            // Words that do not start with a dash are quoted, so a file name with spaces stays one
            // word for tokenize. Options stay bare, since a quoted one would be read as a plain
            // word.
            if (!append_text(text, &length, argv[i], argv[i][0] != '-'))
                return KV_ERR_WRONG_ARGUMENTS;
        }
    }
    ParsedOptions parsed{};
    int32_t error = tokenize(text, &parsed, options);
    // User arguments read before the error stay in the options list, and the caller releases them
    // with rt_free_user_arguments.
    if (error) return error;
    return apply_options(L, parsed, options);
}

void rt_free_user_arguments(kvOptions* options) {
    if (options) {
        while (kvUserArgument* node = options->user_arguments) {
            // The list moves on before the node is freed, so the head never points at released
            // memory.
            options->user_arguments = node->next;
            os_free(node->name);
            os_free(node->value);
            os_free(node);
        }
    }
    os_free(g_dump_commands_file);
    os_free(g_dump_constants_file);
    // Clearing the names keeps a later call from freeing them twice. This part runs even when
    // options is null.
    g_dump_commands_file = nullptr;
    g_dump_constants_file = nullptr;
}
