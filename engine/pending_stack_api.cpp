// Placeholders for engine routines that are not written yet; each one stops
// the program when reached. Delete a placeholder when its routine exists.
#include "engine/vm_internal.h"
#include "runtime/error_raise.h"

#include <cstdio>
#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

[[noreturn]] static void not_built(const char* name) {
    fprintf(stderr, "engine routine %s is not built yet\n", name);
    abort();
}

int vm_get_top(kvState* L) { not_built("vm_get_top"); }
// With five values, n = 3 keeps the lowest three, n = 7 adds two nils, n = -2 pops one, and n =
// -10 empties the frame because the drop of 9 exceeds its height.
void vm_set_top(kvState* L, int n) { not_built("vm_set_top"); }
void vm_push_copy(kvState* L, int index) { not_built("vm_push_copy"); }
void vm_remove(kvState* L, int index) { not_built("vm_remove"); }
// Values a b c with index 1 become c a b. The shift writes the slot at top for a moment, so one
// free slot above the values is needed.
void vm_insert(kvState* L, int index) { not_built("vm_insert"); }
// A request past KV_MAX_STACK_REQUEST returns 0 and changes nothing, so the result must be tested
// before pushing.
int vm_check_stack(kvState* L, int n) { not_built("vm_check_stack"); }
void vm_push_value(kvState* L, const kvValue* v) { not_built("vm_push_value"); }
void vm_push_nil(kvState* L) { not_built("vm_push_nil"); }
void vm_push_number(kvState* L, double n) { not_built("vm_push_number"); }
void vm_push_pointer(kvState* L, void* p) { not_built("vm_push_pointer"); }
void vm_push_lstring(kvState* L, const char* s, size_t len) { not_built("vm_push_lstring"); }
void vm_push_string(kvState* L, const char* s) { not_built("vm_push_string"); }
// Takes the length with strlen at once, so s must not be null, whereas vm_push_string turns null
// into nil.
void vm_push_string_nogc(kvState* L, const char* s) { not_built("vm_push_string_nogc"); }
void vm_new_table(kvState* L) { not_built("vm_new_table"); }
void vm_new_table_nogc(kvState* L) { not_built("vm_new_table_nogc"); }
// The n upvalues stay below top until the closure has been allocated, then are copied in order and
// replaced by it. For n = 2 the stack ends one value shorter.
void vm_push_native_closure(kvState* L, kvCommandFn fn, int n) { not_built("vm_push_native_closure"); }
void vm_concat(kvState* L, int n) { not_built("vm_concat"); }
int vm_type(kvState* L, int index) { not_built("vm_type"); }
int vm_is_number(kvState* L, int index) { not_built("vm_is_number"); }
int vm_raw_equal(kvState* L, int index1, int index2) { not_built("vm_raw_equal"); }
// Returns 0 for a missing or unconvertible value too; vm_is_number tells that apart from a real
// zero.
double vm_to_number(kvState* L, int index) { not_built("vm_to_number"); }
int vm_to_boolean(kvState* L, int index) { not_built("vm_to_boolean"); }
// A converted value replaces the original in its slot. Calling this on the key during a vm_next
// traversal would therefore change the key that the next step looks up.
const char* vm_to_string(kvState* L, int index) { not_built("vm_to_string"); }
size_t vm_str_len(kvState* L, int index) { not_built("vm_str_len"); }
// Null can also be the pointer stored in a light userdata, so it does not prove that the slot
// holds another type.
void* vm_to_userdata(kvState* L, int index) { not_built("vm_to_userdata"); }
kvState* vm_to_thread(kvState* L, int index) { not_built("vm_to_thread"); }
const void* vm_to_pointer(kvState* L, int index) { not_built("vm_to_pointer"); }
void vm_get_table(kvState* L, int index) { not_built("vm_get_table"); }
// The result overwrites the key, so the height stays the same; a value that is no table gives nil.
void vm_raw_get(kvState* L, int index) { not_built("vm_raw_get"); }
void vm_raw_get_index(kvState* L, int index, int n) { not_built("vm_raw_get_index"); }
void vm_set_table(kvState* L, int index) { not_built("vm_set_table"); }
void vm_raw_set(kvState* L, int index) { not_built("vm_raw_set"); }
void vm_raw_set_index(kvState* L, int index, int n) { not_built("vm_raw_set_index"); }
// Success leaves the next key with its value above it, and the caller pops just the value before
// calling again. At the end the key is popped and 0 returned.
int vm_next(kvState* L, int index) { not_built("vm_next"); }
int vm_get_metatable(kvState* L, int index) { not_built("vm_get_metatable"); }
// The value on top is popped even when 0 is returned. Nil restores the default metatable, for
// which vm_get_metatable reports 0 and pushes nothing.
int vm_set_metatable(kvState* L, int index) { not_built("vm_set_metatable"); }
// The function lies below its arguments: with nargs = 2 it is at top - 3.
int vm_call(kvState* L, int nargs, int nresults) { not_built("vm_call"); }
int vm_pcall(kvState* L, int nargs, int nresults, int errfunc) { not_built("vm_pcall"); }
int vm_load(kvState* L, kvChunkReader reader, void* data, const char* chunkname) { not_built("vm_load"); }
int vm_get_gc_threshold(kvState* L) { not_built("vm_get_gc_threshold"); }
int vm_get_gc_count(kvState* L) { not_built("vm_get_gc_count"); }
// A kb of 64 stores 65,536 bytes. A kb of -1 converts to 4,294,967,295, is capped at 0xFFFFFFFF
// bytes, and reads back as 4,194,303. A collection check follows at once.
void vm_set_gc_threshold(kvState* L, int kb) { not_built("vm_set_gc_threshold"); }
double arg_check_number(kvState* L, int index) { not_built("arg_check_number"); }
int32_t arg_check_int(kvState* L, int index) { not_built("arg_check_int"); }
double arg_opt_number(kvState* L, int index, double def) { not_built("arg_opt_number"); }
int32_t arg_opt_int(kvState* L, int index, int32_t def) { not_built("arg_opt_int"); }
const char* arg_check_string(kvState* L, int index, size_t* len) { not_built("arg_check_string"); }
const char* arg_opt_string(kvState* L, int index, const char* def, size_t* len) { not_built("arg_opt_string"); }
void arg_check_table(kvState* L, int index) { not_built("arg_check_table"); }
void arg_check_function(kvState* L, int index) { not_built("arg_check_function"); }
double arg_check_field_number(kvState* L, int index, const char* field) { not_built("arg_check_field_number"); }
int32_t arg_check_field_int(kvState* L, int index, const char* field) { not_built("arg_check_field_int"); }
const char* arg_check_field_string(kvState* L, int index, size_t* len, const char* field) { not_built("arg_check_field_string"); }
double arg_result_number(kvState* L, int index, int* err) { not_built("arg_result_number"); }
const char* arg_result_string(kvState* L, int index, size_t* len, int* err) { not_built("arg_result_string"); }
void* vm_reg_get_pointer(kvState* L, const char* name) { not_built("vm_reg_get_pointer"); }
const char* vm_reg_get_string(kvState* L, const char* name) { not_built("vm_reg_get_string"); }
double vm_reg_get_number(kvState* L, const char* name) { not_built("vm_reg_get_number"); }
void vm_reg_set_pointer(kvState* L, const char* name, void* p) { not_built("vm_reg_set_pointer"); }
void vm_reg_set_string(kvState* L, const char* name, const char* text) { not_built("vm_reg_set_string"); }
void vm_reg_set_number(kvState* L, const char* name, double n) { not_built("vm_reg_set_number"); }
int vm_get_meta_field(kvState* L, int index, const char* name) { not_built("vm_get_meta_field"); }
int vm_call_meta(kvState* L, int index, const char* name) { not_built("vm_call_meta"); }
void vm_register_library(kvState* L, const kvCommandEntry* table) { not_built("vm_register_library"); }
void vm_register_constants(kvState* L, const kvConstantEntry* table) { not_built("vm_register_constants"); }
int vm_find_constant(kvState* L, const char* name, const char** str, double* num) { not_built("vm_find_constant"); }
int vm_find_label(kvState* L, const char* name) { not_built("vm_find_label"); }
int vm_ref(kvState* L, int t) { not_built("vm_ref"); }
void vm_unref(kvState* L, int t, int ref) { not_built("vm_unref"); }
int vm_get_n(kvState* L, int t) { not_built("vm_get_n"); }
void vm_set_n(kvState* L, int t, int n) { not_built("vm_set_n"); }
// The other buffer calls take no kvState, so whatever they need of it has to be reachable through
// the buffer set up here.
void vm_buf_init(kvState* L, kvStringBuffer* b) { not_built("vm_buf_init"); }
void vm_buf_add_char(kvStringBuffer* b, char c) { not_built("vm_buf_add_char"); }
void vm_buf_add_lstring(kvStringBuffer* b, const char* s, size_t len) { not_built("vm_buf_add_lstring"); }
void vm_buf_add_string(kvStringBuffer* b, const char* s) { not_built("vm_buf_add_string"); }
void vm_buf_flush(kvStringBuffer* b) { not_built("vm_buf_flush"); }
void vm_buf_push_result(kvStringBuffer* b) { not_built("vm_buf_push_result"); }
