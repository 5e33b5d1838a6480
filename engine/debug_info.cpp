// Run-time errors raised by code, debug information and hooks.
#include "engine/vm_internal.h"
#include "runtime/error_raise.h"

void vm_raise_error(kvState* L, int code) {
    g_current_line = -1;
    rt_record_error_context(L);
    vm_throw(L, code);
}
