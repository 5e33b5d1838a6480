// The system library: time and dates, timers, waits, catalogs, errors,
// debug output and program information.
#include "runtime/libraries.h"

#include "engine/vm.h"
#include "runtime/commands.h"

namespace {

const kvCommandEntry g_system_commands[] = {
    {nullptr, nullptr},
};

} // namespace

int sys_open(kvState* L) {
    vm_register_library(L, g_system_commands);
    return rt_register_command_table(g_system_commands, "system");
}

void sys_free_all(kvState*) {}
