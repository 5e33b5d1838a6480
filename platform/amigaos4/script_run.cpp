// Runs the applet's main chunk. Kept apart from the start-up so that the
// platform's own tests link without the engine.
#include "platform/amigaos4/os_startup.h"

#include "engine/vm.h"

int32_t os_run_script(kvState* L) {
    return vm_pcall(L, 0, 0, 0);
}
