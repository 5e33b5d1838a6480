// Services every command library shares: registration of command tables,
// argument counts, object identifiers, size arguments, calling a
// script-visible command from inside the player, and the name dumps.
#pragma once

#include "engine/vm.h"
#include "platform/amigaos4/os_types.h"

#include <cstdint>
#include <initializer_list>

// The runtime's name for the comparison of identifiers (os_types.h).
inline bool rt_same_object_id(const kvObjectId& a, const kvObjectId& b) {
    return os_same_object_id(a, b);
}

// One opened library's command table (not copied) and its name.
struct kvRegisteredLibrary {
    kvRegisteredLibrary* next;
    const kvCommandEntry* commands;
    char name[64];
};
// The opened libraries, in opening order.
extern kvRegisteredLibrary* g_registered_libraries;

int rt_register_command_table(const kvCommandEntry* commands, const char* library_name);
// Frees the registered-library list (shutdown's service freeing).
void rt_free_registered_libraries();
kvState* rt_check_arg_count(kvState* L, int min, int max);
char* rt_lowercase(char* text);
// A number truncated toward zero to 32 bits (wrapping); NaN, infinities and
// values beyond 64 bits give 0.
int32_t rt_trunc32(double value);
uint32_t rt_word32(double value);
kvObjectId rt_check_object_id(kvState* L, int index);
double rt_check_new_object_id(kvState* L, int index, int* automatic);
int rt_check_size_arg(kvState* L, int index, int reference, int allow_over_100);
// An optional number field of the table at index, truncated toward zero to
// 32 bits (wrapping): def when the field is nil; 1189 naming the field when
// it holds something other than a number.
int32_t rt_opt_int_field(kvState* L, int index, const char* key, int32_t def);

// How commands read counts, positions and durations: the number truncated
// toward zero to a signed 32-bit int, saturating at both ends (NaN gives the
// lowest value). Unlike the argument checks' int rule it never wraps.
int32_t rt_saturate32(double x);
int32_t rt_check_count(kvState* L, int index);
int32_t rt_opt_count(kvState* L, int index, int32_t def);

// The kinds of argument of rt_call_script_function.
enum kvScriptArgKind : int {
    KV_SCRIPT_ARG_INT = 0,     // a signed 32-bit number
    KV_SCRIPT_ARG_TEXT = 1,    // a text
    KV_SCRIPT_ARG_UINT = 2,    // an unsigned 32-bit number
    KV_SCRIPT_ARG_NIL = 3,     // Nil
    KV_SCRIPT_ARG_POINTER = 4, // a pointer as light user data
};
struct kvScriptArg {
    int type; // kvScriptArgKind
    int64_t number;
    const char* text;
    void* pointer;
};
inline kvScriptArg rt_arg_int(int32_t n) {
    return {KV_SCRIPT_ARG_INT, n, nullptr, nullptr};
}
inline kvScriptArg rt_arg_text(const char* s) {
    return {KV_SCRIPT_ARG_TEXT, 0, s, nullptr};
}
inline kvScriptArg rt_arg_uint(uint32_t n) {
    return {KV_SCRIPT_ARG_UINT, n, nullptr, nullptr};
}
inline kvScriptArg rt_arg_nil() {
    return {KV_SCRIPT_ARG_NIL, 0, nullptr, nullptr};
}
inline kvScriptArg rt_arg_pointer(void* p) {
    return {KV_SCRIPT_ARG_POINTER, 0, nullptr, p};
}
int rt_call_script_function(kvState* L, const char* command,
                            std::initializer_list<kvScriptArg> args);

// PRIVATE1: per library "::name", the entry count and the command names,
// then "::end".
void rt_dump_command_names(const char* file_name);
// PRIVATE2: every key of the registry table "constants", one a line.
void rt_dump_constants(kvState* L, const char* file_name);
