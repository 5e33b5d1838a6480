// Placeholders for engine routines that are not written yet; each one stops
// the program when reached. Delete a placeholder when its routine exists.
#include "engine/vm_internal.h"
#include "runtime/error_raise.h"

#include <cstdio>
#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

// Stops the program with the routine's name on stderr when a stub for dumping, loading or
// streaming chunks is called; [[noreturn]] is what lets the value-returning stubs go without a
// return statement.
[[noreturn]] static void not_built(const char* name) {
    fprintf(stderr, "engine routine %s is not built yet\n", name);
    abort();
}

int vm_dump(kvState* L, int index, kvChunkWriter writer, void* data) { not_built("vm_dump"); }
// vm_load passes bin as 1 when the chunk's first byte is 0x1B, otherwise 0.
int vm_protected_load(kvState* L, struct kvStream* z, int bin) { not_built("vm_protected_load"); }
void vm_stream_init(kvStream* z, kvChunkReader reader, void* data, const char* name) { not_built("vm_stream_init"); }
int vm_stream_fill(kvStream* z) { not_built("vm_stream_fill"); }
// vm_load peeks and then hands over the same stream, so the byte must stay unread for the loader.
int vm_stream_peek(kvStream* z) { not_built("vm_stream_peek"); }
size_t vm_stream_read(kvStream* z, void* dst, size_t n) { not_built("vm_stream_read"); }
char* vm_buffer_reserve(kvState* L, kvLoadBuffer* buff, size_t n) { not_built("vm_buffer_reserve"); }
kvProto* vm_undump(kvState* L, kvStream* z, kvLoadBuffer* buff) { not_built("vm_undump"); }
int vm_dump_proto(kvState* L, const kvProto* f, kvChunkWriter writer, void* data) { not_built("vm_dump_proto"); }
int vm_byte_order() { not_built("vm_byte_order"); }
