// The script engine as the rest of the player sees it: the interpreter state,
// command functions, the stack interface, argument checks, registration,
// chunk loading and writing, and the debug information.
//
// Command functions never touch values directly: they address the value
// stack by integer indices (1 .. n are the arguments, -1 is the top value,
// KV_REGISTRY_INDEX and KV_GLOBALS_INDEX name the two tables, indices below
// KV_GLOBALS_INDEX the running command function's upvalues).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct kvState;
struct kvValue;

// Value type tags as vm_type reports them.
enum : int {
    KV_TNONE = -1,
    KV_TNIL = 0,
    KV_TBOOLEAN = 1,
    KV_TLIGHTUSERDATA = 2,
    KV_TNUMBER = 3,
    KV_TSTRING = 4,
    KV_TTABLE = 5,
    KV_TFUNCTION = 6,
    KV_TUSERDATA = 7,
    KV_TTHREAD = 8,
};

// Pseudo indices.
constexpr int KV_REGISTRY_INDEX = -10000;
constexpr int KV_GLOBALS_INDEX = -10001;
constexpr int kv_upvalue_index(int i) { return KV_GLOBALS_INDEX - i; }

// "All results" for vm_call / vm_pcall.
constexpr int KV_MULTRET = -1;

// A command function returns the number of results it pushed (0 .. 999),
// -1 or -2 to request a label jump, or an error code (1000 and above).
using kvCommandFn = int (*)(kvState* L);

// Chunk reader: returns the next block and its size, or null / size 0 at the end.
using kvChunkReader = const char* (*)(kvState* L, void* data, size_t* size);
// Chunk writer: receives each piece of a chunk that vm_dump writes.
using kvChunkWriter = int (*)(kvState* L, const void* block, size_t size, void* data);

// Entry of a command table; a table ends with an entry whose name is null.
struct kvCommandEntry {
    const char* name;
    kvCommandFn func;
};

// Entry of a constant table: a string constant when str is not null, else a number.
struct kvConstantEntry {
    const char* name;
    const char* str;
    double num;
};

// Debug record filled by vm_get_stack and vm_get_info.
struct kvDebugInfo {
    int32_t event;
    const char* name;
    const char* namewhat;  // "global", "local", "field", "method" or ""
    const char* what;      // "C", "main", "Kovalanth" or "tail"
    const char* source;
    int32_t currentline;
    int32_t nups;
    int32_t linedefined;
    char short_src[60];
    int32_t i_ci;  // index of the call record; 0 for a lost tail call
};

// Hook events and masks.
enum : int {
    KV_HOOKCALL = 0,
    KV_HOOKRET = 1,
    KV_HOOKLINE = 2,
    KV_HOOKCOUNT = 3,
    KV_HOOKTAILRET = 4,
};
enum : int {
    KV_MASKCALL = 1,
    KV_MASKRET = 2,
    KV_MASKLINE = 4,
    KV_MASKCOUNT = 8,
};
using kvHook = void (*)(kvState* L, kvDebugInfo* ar);

// String builder on the engine stack.
constexpr int KV_STRING_BUFFER_SIZE = 8192;
struct kvStringBuffer {
    char* p;      // write position in the inline area
    int32_t lvl;  // pieces already pushed on the stack
    kvState* L;
    char buffer[KV_STRING_BUFFER_SIZE];
};

// ---- State -------------------------------------------------------------
kvState* vm_open();
void vm_close(kvState* L);

// ---- Stack manipulation --------------------------------------------------
int vm_get_top(kvState* L);
void vm_set_top(kvState* L, int n);
void vm_push_copy(kvState* L, int index);
void vm_remove(kvState* L, int index);
void vm_insert(kvState* L, int index);
int vm_check_stack(kvState* L, int n);
void vm_push_value(kvState* L, const kvValue* v);

// ---- Pushes --------------------------------------------------------------
void vm_push_nil(kvState* L);
void vm_push_number(kvState* L, double n);
void vm_push_pointer(kvState* L, void* p);
void vm_push_lstring(kvState* L, const char* s, size_t len);
void vm_push_string(kvState* L, const char* s);
void vm_push_string_nogc(kvState* L, const char* s);
void vm_new_table(kvState* L);
void vm_new_table_nogc(kvState* L);
void vm_push_native_closure(kvState* L, kvCommandFn fn, int n);
void vm_concat(kvState* L, int n);

// ---- Queries -------------------------------------------------------------
int vm_type(kvState* L, int index);
int vm_is_number(kvState* L, int index);
int vm_raw_equal(kvState* L, int index1, int index2);
double vm_to_number(kvState* L, int index);
int vm_to_boolean(kvState* L, int index);
const char* vm_to_string(kvState* L, int index);
size_t vm_str_len(kvState* L, int index);
void* vm_to_userdata(kvState* L, int index);
kvState* vm_to_thread(kvState* L, int index);
const void* vm_to_pointer(kvState* L, int index);

// ---- Table access --------------------------------------------------------
void vm_get_table(kvState* L, int index);
void vm_raw_get(kvState* L, int index);
void vm_raw_get_index(kvState* L, int index, int n);
void vm_set_table(kvState* L, int index);
void vm_raw_set(kvState* L, int index);
void vm_raw_set_index(kvState* L, int index, int n);
int vm_next(kvState* L, int index);
int vm_get_metatable(kvState* L, int index);
int vm_set_metatable(kvState* L, int index);

// ---- Calls and loading ---------------------------------------------------
int vm_call(kvState* L, int nargs, int nresults);
int vm_pcall(kvState* L, int nargs, int nresults, int errfunc);
int vm_load(kvState* L, kvChunkReader reader, void* data, const char* chunkname);
int vm_dump(kvState* L, int index, kvChunkWriter writer, void* data);

// ---- Collector control ---------------------------------------------------
int vm_get_gc_threshold(kvState* L);
int vm_get_gc_count(kvState* L);
void vm_set_gc_threshold(kvState* L, int kb);

// ---- Debug information and hooks -----------------------------------------
int vm_set_hook(kvState* L, kvHook hook, int mask, int count);
// A line hook that has nothing to do most of the time (the player's event
// pump) names a word that says when it has. The engine then reads the word
// where a function starts and wherever a script jumps, and calls the hook
// there, with the line of that instruction, while the word is raised; lines
// met in sequence cost nothing. Null calls the hook at every new line again,
// as does every vm_set_hook. With the count hook on as well, every step
// follows the lines as without a wake word and calls the line hook only
// while the word is raised.
void vm_set_line_hook_wake(kvState* L, const std::atomic<uint32_t>* wake);
int vm_get_stack(kvState* L, int level, kvDebugInfo* ar);
int vm_get_info(kvState* L, const char* what, kvDebugInfo* ar);

// ---- Raising errors --------------------------------------------------------
// Raises an error code with the current script line captured; always unwinds
// to the innermost protected call, whatever ExitOnError says.
[[noreturn]] void vm_raise_error(kvState* L, int code);

// ---- Argument checks -----------------------------------------------------
double arg_check_number(kvState* L, int index);
int32_t arg_check_int(kvState* L, int index);
double arg_opt_number(kvState* L, int index, double def);
int32_t arg_opt_int(kvState* L, int index, int32_t def);
const char* arg_check_string(kvState* L, int index, size_t* len);
const char* arg_opt_string(kvState* L, int index, const char* def, size_t* len);
void arg_check_table(kvState* L, int index);
void arg_check_function(kvState* L, int index);
double arg_check_field_number(kvState* L, int index, const char* field);
int32_t arg_check_field_int(kvState* L, int index, const char* field);
const char* arg_check_field_string(kvState* L, int index, size_t* len, const char* field);
double arg_result_number(kvState* L, int index, int* err);
const char* arg_result_string(kvState* L, int index, size_t* len, int* err);

// ---- Registry by name ----------------------------------------------------
void* vm_reg_get_pointer(kvState* L, const char* name);
const char* vm_reg_get_string(kvState* L, const char* name);
double vm_reg_get_number(kvState* L, const char* name);
void vm_reg_set_pointer(kvState* L, const char* name, void* p);
void vm_reg_set_string(kvState* L, const char* name, const char* text);
void vm_reg_set_number(kvState* L, const char* name, double n);

// ---- Metafields ----------------------------------------------------------
int vm_get_meta_field(kvState* L, int index, const char* name);
int vm_call_meta(kvState* L, int index, const char* name);

// ---- Registration and lookup ---------------------------------------------
void vm_register_library(kvState* L, const kvCommandEntry* table);
void vm_register_constants(kvState* L, const kvConstantEntry* table);
int vm_find_constant(kvState* L, const char* name, const char** str, double* num);
int vm_find_label(kvState* L, const char* name);

// ---- References ----------------------------------------------------------
int vm_ref(kvState* L, int t);
void vm_unref(kvState* L, int t, int ref);
int vm_get_n(kvState* L, int t);
void vm_set_n(kvState* L, int t, int n);

// ---- String buffer -------------------------------------------------------
void vm_buf_init(kvState* L, kvStringBuffer* b);
void vm_buf_add_char(kvStringBuffer* b, char c);
void vm_buf_add_lstring(kvStringBuffer* b, const char* s, size_t len);
void vm_buf_add_string(kvStringBuffer* b, const char* s);
void vm_buf_flush(kvStringBuffer* b);
void vm_buf_push_result(kvStringBuffer* b);

// ---- Globals shared with the command side ----------------------------------
// Gosub return stack: code positions stored as (prototype, index) pairs.
constexpr int KV_GOSUB_MAX = 4096;
// Index, counted from the entry code start, of the instruction after the call.
extern int32_t g_call_pc;
// Label offset set by a command that returns -1 or -2.
extern int32_t g_jump_offset;
// Number of Gosub entries in use.
extern int32_t g_gosub_depth;
// When set, every command call is traced to the debug output (DebugOutput).
extern int32_t g_debug_output;
// The GetLastError command: the one command call that does not clear g_last_error.
extern kvCommandFn g_get_last_error_fn;
