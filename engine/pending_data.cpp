// Placeholders for engine routines that are not written yet; each one stops
// the program when reached. Delete a placeholder when its routine exists.
#include "engine/vm_internal.h"
#include "runtime/error_raise.h"

#include <cstdio>
#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

// Prints the name of the routine that was reached to stderr and aborts, so a call into strings,
// tables, closures or the collector ends there instead of carrying on with a made-up result. The
// stubs share this one helper, which is static so that other source files can define the same
// name. Because it is [[noreturn]], stubs with a return type need no return statement. The stubs
// have external linkage, so a stub and a written routine with the same signature cannot be linked
// into one program.
[[noreturn]] static void not_built(const char* name) {
    fprintf(stderr, "engine routine %s is not built yet\n", name);
    abort();
}

kvState* vm_open() { not_built("vm_open"); }
void vm_close(kvState* L) { not_built("vm_close"); }
kvString* vm_str_intern(kvState* L, const char* bytes, size_t len) { not_built("vm_str_intern"); }
void vm_str_resize(kvState* L, int32_t newsize) { not_built("vm_str_resize"); }
void vm_str_free_table(kvState* L) { not_built("vm_str_free_table"); }
kvTable* vm_table_new(kvState* L, int32_t narray, int32_t lnhash) { not_built("vm_table_new"); }
void vm_table_free(kvState* L, kvTable* t) { not_built("vm_table_free"); }
// vm_raw_get dereferences the result unchecked, so an absent key has to yield a pointer to a nil
// value, not null.
const kvValue* vm_table_get(const kvTable* t, const kvValue* key) { not_built("vm_table_get"); }
const kvValue* vm_table_get_int(const kvTable* t, int32_t key) { not_built("vm_table_get_int"); }
const kvValue* vm_table_get_str(const kvTable* t, const kvString* key) { not_built("vm_table_get_str"); }
kvValue* vm_table_set(kvState* L, kvTable* t, const kvValue* key) { not_built("vm_table_set"); }
kvValue* vm_table_set_int(kvState* L, kvTable* t, int32_t key) { not_built("vm_table_set_int"); }
// vm_next passes the top slot as key and the free slot above it as val, and raises top only on a
// nonzero result.
int vm_table_next(kvState* L, kvTable* t, kvValue* key, kvValue* val) { not_built("vm_table_next"); }
kvTableNode* vm_table_main_position(const kvTable* t, const kvValue* key) { not_built("vm_table_main_position"); }
// vm_open also calls this after a failed open, when the global state or the stack may still be
// null.
void vm_close_state(kvState* L) { not_built("vm_close_state"); }
int vm_default_panic(kvState* L) { not_built("vm_default_panic"); }
kvProto* vm_new_proto(kvState* L) { not_built("vm_new_proto"); }
void vm_free_proto(kvState* L, kvProto* f) { not_built("vm_free_proto"); }
kvScriptClosure* vm_new_script_closure(kvState* L, int nupvals, const kvValue* globals) { not_built("vm_new_script_closure"); }
kvNativeClosure* vm_new_native_closure(kvState* L, int nupvals) { not_built("vm_new_native_closure"); }
void vm_free_closure(kvState* L, kvClosureHeader* c) { not_built("vm_free_closure"); }
kvUpvalue* vm_find_upvalue(kvState* L, kvValue* slot) { not_built("vm_find_upvalue"); }
void vm_close_upvalues(kvState* L, kvValue* level) { not_built("vm_close_upvalues"); }
const char* vm_local_name(const kvProto* f, int n, int pc) { not_built("vm_local_name"); }
int vm_str_to_number(const char* text, double* out) { not_built("vm_str_to_number"); }
// Null means no conversion. Callers keep scratch alive while they read the result, since it may
// point there.
const kvValue* vm_value_to_number(const kvValue* obj, kvValue* scratch) { not_built("vm_value_to_number"); }
int vm_value_to_string(kvState* L, kvValue* slot) { not_built("vm_value_to_string"); }
int vm_values_raw_equal(const kvValue* a, const kvValue* b) { not_built("vm_values_raw_equal"); }
int vm_log2(uint32_t x) { not_built("vm_log2"); }
void vm_chunk_id(char* out, const char* source, int bufflen) { not_built("vm_chunk_id"); }
void vm_gc_collect(kvState* L) { not_built("vm_gc_collect"); }
void vm_gc_link(kvState* L, kvGCObject* o, uint8_t kind) { not_built("vm_gc_link"); }
size_t vm_gc_separate_udata(kvState* L) { not_built("vm_gc_separate_udata"); }
void vm_gc_call_finalizers(kvState* L) { not_built("vm_gc_call_finalizers"); }
// vm_close_state moves tmudata back to rootudata before calling this with all set to 1, so
// userdata still awaiting a finaliser is on the regular list by then.
void vm_gc_sweep(kvState* L, int all) { not_built("vm_gc_sweep"); }
void vm_gc_free_object(kvState* L, kvGCObject* o) { not_built("vm_gc_free_object"); }
kvUserdata* vm_new_userdata(kvState* L, size_t size) { not_built("vm_new_userdata"); }
void vm_tm_init(kvState* L) { not_built("vm_tm_init"); }
const kvValue* vm_tm_get(kvTable* events, int event, kvString* ename) { not_built("vm_tm_get"); }
const kvValue* vm_tm_get_by_value(kvState* L, const kvValue* o, int event) { not_built("vm_tm_get_by_value"); }
