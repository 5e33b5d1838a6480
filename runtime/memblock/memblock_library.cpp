// The memblock library: raw memory blocks that scripts allocate, read and
// write at byte offsets (big-endian), fill, copy and dump.
#include "runtime/libraries.h"

#include "engine/vm.h"
#include "runtime/commands.h"

namespace {

const kvCommandEntry g_memblock_commands[] = {
    {nullptr, nullptr},
};

} // namespace

int mem_open(kvState* L) {
    vm_register_library(L, g_memblock_commands);
    return rt_register_command_table(g_memblock_commands, "memblock");
}

void mem_free_all(kvState*) {}
