// The program entry of both players.
//
// There is no Workbench here: a start with no arguments at all is a plain
// start. KV_WORKBENCH stands in for a start from an icon, so the tool-type
// path can be used and tested: "@tool" starts the player's own icon, any
// other value names the project whose icon (the sidecar "NAME.info", one
// tool type a line) holds the tool types.
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_icon.h"
#include "runtime/player.h"
#include "tools/tool_main.h"

#include <cstdlib>
#include <cstring>

static int run(int argc, char** argv) {
    os_entry_setup();
    const char* workbench = getenv("KV_WORKBENCH");
    if (workbench && *workbench) {
        char own_path[1024];
        os_program_name(1, nullptr, own_path);
        hostWBStartup startup;
        startup.args.push_back({nullptr, own_path});
        if (strcmp(workbench, "@tool") != 0) startup.args.push_back({nullptr, workbench});
        return rt_main(0, reinterpret_cast<char**>(&startup));
    }
    if (argc == 0) return rt_main(0, nullptr);
    return rt_main(argc, argv);
}

// The player ends with status 0 whatever happened, an escaped exception too.
int main(int argc, char** argv) {
    return kv_tool_main("KovalanthPlayer", run, argc, argv, 0);
}
