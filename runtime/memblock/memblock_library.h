// Memory blocks of the memblock library.
#pragma once

#include "runtime/libraries.h"

#include <cstdint>

#include "runtime/commands.h"

extern const kvLibrary g_memblock_library;
int mem_open(kvState* L);
void mem_free_all(kvState* L);

struct kvMemBlock {
    kvMemBlock* next;
    int32_t number; // the script's number (0 for an automatic identifier)
    void* handle;   // null, or the record's own address for an automatic identifier
    int32_t size;   // bytes of data
    uint8_t* data;  // from os_alloc, not cleared
};

// Every block in creation order.
extern kvMemBlock* g_mem_blocks;

// The block named by an identifier; null with 1041 (automatic identifier)
// or 1180 (number, which goes into g_error_int_arg) in *code.
kvMemBlock* mem_find_block(kvObjectId id, int* code);
