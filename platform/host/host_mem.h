// Memory service of the host layer: the allocator behind os_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of size bytes (cleared when clear is true), or NULL. The size is
// kept in front of the block so host_free needs only the pointer.
void* host_alloc(uint64_t size, bool clear);
// Frees a block of host_alloc; NULL does nothing.
void host_free(void* block);
// Number of blocks currently allocated (for leak checks in tests).
int64_t host_alloc_count();
// Free memory in bytes as the system reports it (MemAvailable of
// /proc/meminfo); kind is ignored here because the host has one kind of
// memory. Saturates at 0xffffffff for callers that keep 32 bits.
uint64_t host_avail_mem(int kind);
