// Placeholders for engine routines that are not written yet; each one stops
// the program when reached. Delete a placeholder when its routine exists.
#include "engine/vm_internal.h"
#include "runtime/error_raise.h"

#include <cstdio>
#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

// Aborts, after naming the routine on stderr, when a stub for arithmetic, comparison, field
// access, calls or stack growth is reached. The global variables defined among the stubs are
// ordinary storage that starts at zero or null, and using them does not stop the program.
[[noreturn]] static void not_built(const char* name) {
    fprintf(stderr, "engine routine %s is not built yet\n", name);
    abort();
}

void vm_arith(kvState* L, kvValue* ra, const kvValue* rb, const kvValue* rc, int event) { not_built("vm_arith"); }
int vm_equal_values(kvState* L, const kvValue* a, const kvValue* b) { not_built("vm_equal_values"); }
int vm_lt_values(kvState* L, const kvValue* a, const kvValue* b) { not_built("vm_lt_values"); }
int vm_le_values(kvState* L, const kvValue* a, const kvValue* b) { not_built("vm_le_values"); }
// With five values in the frame, vm_concat(L, 3) passes total 3 and last 4, then lowers top by 2,
// so the result must lie at offset 2, where the first operand was.
void vm_concat_values(kvState* L, int total, int last) { not_built("vm_concat_values"); }
// vm_get_table passes one slot as both key and res, so the key is lost once res is written.
void vm_get_field(kvState* L, const kvValue* t, kvValue* key, kvValue* res, int steps, int strict) { not_built("vm_get_field"); }
void vm_set_field(kvState* L, const kvValue* t, kvValue* key, kvValue* val) { not_built("vm_set_field"); }
int32_t vm_trunc32(double x) { not_built("vm_trunc32"); }
uint32_t vm_word32(double x) { not_built("vm_word32"); }
ptrdiff_t vm_precall(kvState* L, kvValue* func, int* err) { not_built("vm_precall"); }
void vm_postcall(kvState* L, int wanted, kvValue* firstResult) { not_built("vm_postcall"); }
int vm_do_call(kvState* L, kvValue* func, int nresults) { not_built("vm_do_call"); }
void vm_grow_stack(kvState* L, int n) { not_built("vm_grow_stack"); }
void vm_realloc_stack(kvState* L, int newsize) { not_built("vm_realloc_stack"); }
void vm_realloc_call_records(kvState* L, int newsize) { not_built("vm_realloc_call_records"); }
// vm_pcall passes stack offsets, not pointers; errfunc 0 stands for no handler.
int vm_protected_call(kvState* L, kvProtectedBody body, void* data, ptrdiff_t oldtop, ptrdiff_t errfunc) { not_built("vm_protected_call"); }
kvValue* vm_execute(kvState* L) { not_built("vm_execute"); }
int32_t g_call_pc = 0;
int32_t g_jump_offset = 0;
int32_t g_gosub_depth = 0;
int32_t g_debug_output = 0;
// Null until assigned, so a function must be stored before any call through it.
kvCommandFn g_get_last_error_fn = nullptr;
int rt_raise_error(kvState* L, int code) { not_built("rt_raise_error"); }
