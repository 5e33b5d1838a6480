// Command registration, argument counts, object identifiers, size
// arguments, calls of script-visible commands from inside the player, and
// the name dumps of the hidden options PRIVATE1 and PRIVATE2.
#include "runtime/commands.h"

#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Helpers between the script's stack and the C++ side. Command tables are linked into one list in
// registration order, which the command dump later walks and shutdown frees. The argument helpers
// read stack slots and turn doubles into 32-bit integers in one of two ways: identifiers, sizes
// and table fields wrap around, while counts stop at the limits. Bad arguments are raised as
// script errors, whereas registration returns an error code.
kvRegisteredLibrary* g_registered_libraries = nullptr;

// Drops the fraction and keeps the low 32 bits, so 4294967297.0 gives 1 and 2147483648.0 gives
// INT32_MIN. NaN and infinity give 0.
int32_t rt_trunc32(double value) {
    if (!std::isfinite(value)) return 0;
    double t = std::trunc(value);
    // The bound lies just below 2^63 (about 9.223e18), which keeps the cast to int64_t defined;
    // larger magnitudes give 0.
    if (t >= 9.2e18 || t <= -9.2e18) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(t)));
}

uint32_t rt_word32(double value) {
    return static_cast<uint32_t>(rt_trunc32(value));
}

// Clamps where rt_trunc32 wraps: 4294967297.0 gives INT32_MAX here. NaN is tested first because it
// fails both comparisons and would reach the cast.
int32_t rt_saturate32(double x) {
    if (std::isnan(x)) return INT32_MIN;
    if (x <= -2147483648.0) return INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

int32_t rt_check_count(kvState* L, int index) {
    return rt_saturate32(arg_check_number(L, index));
}

int32_t rt_opt_count(kvState* L, int index, int32_t def) {
    return rt_saturate32(arg_opt_number(L, index, def));
}

// Stores only the pointer to the table, so the table must outlive the list, and it must end with
// an entry whose name is null, where the dump stops.
int rt_register_command_table(const kvCommandEntry* commands, const char* library_name) {
    auto* node = static_cast<kvRegisteredLibrary*>(os_alloc(sizeof(kvRegisteredLibrary), 1));
    if (!node) return KV_ERR_OUT_OF_MEMORY;
    node->commands = commands;
    // Library names are short; a longer one is cut to the field.
    snprintf(node->name, sizeof node->name, "%s", library_name ? library_name : "");
    kvRegisteredLibrary** tail = &g_registered_libraries;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    return 0;
}

void rt_free_registered_libraries() {
    while (g_registered_libraries) {
        kvRegisteredLibrary* next = g_registered_libraries->next;
        os_free(g_registered_libraries);
        g_registered_libraries = next;
    }
}

// The pair 0, 0 means no arguments at all. With a nonzero min, a max below 1 means no upper limit:
// 2, 0 accepts two or more.
kvState* rt_check_arg_count(kvState* L, int min, int max) {
    int count = vm_get_top(L);
    if (min == 0 && max == 0) {
        if (count > 0) vm_raise_error(L, KV_ERR_TOO_MANY_ARGUMENTS);
        return L;
    }
    if (count < min) vm_raise_error(L, KV_ERR_NOT_ENOUGH_ARGUMENTS);
    if (max >= 1 && count > max) vm_raise_error(L, KV_ERR_TOO_MANY_ARGUMENTS);
    return L;
}

char* rt_lowercase(char* text) {
    if (!text) return text;
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return text;
}

// Light userdata becomes the pointer half of the identifier with number 0; anything else must pass
// as a number and leaves the pointer null.
kvObjectId rt_check_object_id(kvState* L, int index) {
    if (vm_type(L, index) == KV_TLIGHTUSERDATA) return {0, vm_to_userdata(L, index)};
    return {rt_trunc32(arg_check_number(L, index)), nullptr};
}

double rt_check_new_object_id(kvState* L, int index, int* automatic) {
    if (automatic) *automatic = vm_type(L, index) == KV_TNIL ? 1 : 0;
    return arg_check_number(L, index);
}

// The key is pushed before the table is read, so index must count from the bottom of the stack; a
// negative one would shift by a slot. The value is popped again, leaving the stack as it was.
int32_t rt_opt_int_field(kvState* L, int index, const char* key, int32_t def) {
    vm_push_string(L, key);
    vm_get_table(L, index);
    const int32_t value =
        vm_type(L, -1) == KV_TNIL ? def : rt_trunc32(arg_check_field_number(L, -1, key));
    vm_set_top(L, vm_get_top(L) - 1);
    return value;
}

// Accepts a number, a numeric string or a percentage of reference: "50%" with reference 640 gives
// 50 * 640 / 100 = 320. The result is cut, not rounded.
int rt_check_size_arg(kvState* L, int index, int reference, int allow_over_100) {
    int type = vm_type(L, index);
    if (type == KV_TNIL || type == KV_TNUMBER || type == KV_TNONE)
        return rt_trunc32(arg_check_number(L, index));
    if (type != KV_TSTRING) {
        rt_set_error_int(index);
        vm_raise_error(L, KV_ERR_STRING_OR_NUMBER_ARGUMENT);
    }
    rt_set_error_int(index);
    const char* text = vm_to_string(L, index);
    char* end = nullptr;
    double value = strtod(text, &end);
    if (end == text || !std::isfinite(value)) vm_raise_error(L, KV_ERR_PERCENT_FORMAT);
    // Only a percent sign directly after the number counts, so "50 %" is plain 50. Negative values
    // pass here but are refused as percentages.
    if (*end != '%') return rt_trunc32(value);
    if (value < 0) vm_raise_error(L, KV_ERR_PERCENT_FORMAT);
    if (value > 100 && !allow_over_100) vm_raise_error(L, KV_ERR_PERCENT_FORMAT);
    return rt_trunc32(value * reference / 100);
}

// Looks the command up among the globals under its lowercase name, cut to 79 characters, then
// pushes the arguments in order above it, as vm_call expects, and asks for no results.
int rt_call_script_function(kvState* L, const char* command,
                            std::initializer_list<kvScriptArg> args) {
    if (!L) return 0;
    char name[80];
    snprintf(name, sizeof name, "%s", command ? command : "");
    rt_lowercase(name);
    vm_push_string(L, name);
    vm_get_table(L, KV_GLOBALS_INDEX);
    int count = 0;
    for (const kvScriptArg& arg : args) {
        switch (arg.type) {
        case KV_SCRIPT_ARG_INT:
            vm_push_number(L, static_cast<double>(static_cast<int32_t>(arg.number)));
            break;
        case KV_SCRIPT_ARG_TEXT: vm_push_string(L, arg.text ? arg.text : ""); break;
        // Same 32 bits as the INT case, read without a sign: -1 arrives in the script as
        // 4294967295.
        case KV_SCRIPT_ARG_UINT:
            vm_push_number(L, static_cast<double>(static_cast<uint32_t>(arg.number)));
            break;
        case KV_SCRIPT_ARG_POINTER: vm_push_pointer(L, arg.pointer); break;
        default: vm_push_nil(L); break;
        }
        ++count;
    }
    return vm_call(L, count, 0);
}

// Formats one line of a dump and writes it through the file's buffer.
static void dump_line(kvFileHandle* file, const char* format, const char* text, long number) {
    char line[256];
    int length = text ? snprintf(line, sizeof line, format, text)
                      : snprintf(line, sizeof line, format, number);
    if (length < 0) return;
    // snprintf returns the length the full line would have had; a 300-character line is written as
    // the 255 that fit.
    if (length >= static_cast<int>(sizeof line)) length = sizeof line - 1;
    os_file_write_buffered(file, line, length);
}

void rt_dump_command_names(const char* file_name) {
    kvFileHandle* file = os_file_open(file_name, KV_FILE_MODE_NEW);
    if (!file) return;
    for (kvRegisteredLibrary* lib = g_registered_libraries; lib; lib = lib->next) {
        dump_line(file, "::%s\n", lib->name, 0);
        long count = 0;
        for (const kvCommandEntry* e = lib->commands; e && e->name; ++e)
            ++count;
        dump_line(file, "%ld\n", nullptr, count);
        for (const kvCommandEntry* e = lib->commands; e && e->name; ++e)
            dump_line(file, "%s\n", e->name, 0);
    }
    dump_line(file, "%s", "::end\n", 0);
    os_file_close(file);
}

void rt_dump_constants(kvState* L, const char* file_name) {
    kvFileHandle* file = os_file_open(file_name, KV_FILE_MODE_NEW);
    if (!file) return;
    int top = vm_get_top(L);
    vm_push_string(L, "constants");
    vm_raw_get(L, KV_REGISTRY_INDEX);
    if (vm_type(L, -1) == KV_TTABLE) {
        int table = vm_get_top(L);
        vm_push_nil(L);
        while (vm_next(L, table)) {
            // Other key types are passed over. Writing by length keeps a key with a zero byte
            // whole.
            if (vm_type(L, -2) == KV_TSTRING) {
                const char* key = vm_to_string(L, -2);
                size_t length = vm_str_len(L, -2);
                os_file_write_buffered(file, key, static_cast<int64_t>(length));
                os_file_write_buffered(file, "\n", 1);
            }
            // Pops the value but leaves the key, from which vm_next continues.
            vm_set_top(L, -2);
        }
    }
    vm_set_top(L, top);
    os_file_close(file);
}
