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

int vm_dump(kvState* L, int index, kvChunkWriter writer, void* data) { not_built("vm_dump"); }
int vm_set_hook(kvState* L, kvHook hook, int mask, int count) { not_built("vm_set_hook"); }
int vm_get_stack(kvState* L, int level, kvDebugInfo* ar) { not_built("vm_get_stack"); }
int vm_get_info(kvState* L, const char* what, kvDebugInfo* ar) { not_built("vm_get_info"); }
int vm_protected_load(kvState* L, struct kvStream* z, int bin) { not_built("vm_protected_load"); }
void vm_call_hook(kvState* L, int event, int line) { not_built("vm_call_hook"); }
void vm_hook_step(kvState* L, const uint32_t* pc) { not_built("vm_hook_step"); }
int vm_current_line(kvState* L, kvCallInfo* ci) { not_built("vm_current_line"); }
const char* vm_get_object_name(kvState* L, kvCallInfo* ci, int reg, const char** name) { not_built("vm_get_object_name"); }
uint32_t vm_symbolic_exec(const kvProto* p, int lastpc, int reg) { not_built("vm_symbolic_exec"); }
int vm_check_code(const kvProto* p) { not_built("vm_check_code"); }
void vm_stream_init(kvStream* z, kvChunkReader reader, void* data, const char* name) { not_built("vm_stream_init"); }
int vm_stream_fill(kvStream* z) { not_built("vm_stream_fill"); }
int vm_stream_peek(kvStream* z) { not_built("vm_stream_peek"); }
size_t vm_stream_read(kvStream* z, void* dst, size_t n) { not_built("vm_stream_read"); }
char* vm_buffer_reserve(kvState* L, kvLoadBuffer* buff, size_t n) { not_built("vm_buffer_reserve"); }
kvProto* vm_undump(kvState* L, kvStream* z, kvLoadBuffer* buff) { not_built("vm_undump"); }
int vm_dump_proto(kvState* L, const kvProto* f, kvChunkWriter writer, void* data) { not_built("vm_dump_proto"); }
int vm_byte_order() { not_built("vm_byte_order"); }
void vm_type_error(kvState* L, const kvValue* operand, int code, const char* op) { not_built("vm_type_error"); }
