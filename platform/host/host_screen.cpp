// The public screen that is active at start-up.
#include "platform/host/host_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

hostScreen g_workbench;
std::once_flag g_once;

void make_workbench() {
    std::snprintf(g_workbench.name, sizeof g_workbench.name, "Workbench");
    g_workbench.width = 1920;
    g_workbench.height = 1080;
    g_workbench.depth = 32;
    if (const char* env = std::getenv("KV_SCREEN_SIZE")) {
        int width = 0, height = 0;
        if (std::sscanf(env, "%dx%d", &width, &height) == 2 && width > 0 && height > 0 &&
            width <= 16384 && height <= 16384) {
            g_workbench.width = width;
            g_workbench.height = height;
        }
    }
}

} // namespace

hostScreen* host_screen_active() {
    std::call_once(g_once, make_workbench);
    return &g_workbench;
}

hostScreen* host_screen_find_public(const char* name) {
    hostScreen* screen = host_screen_active();
    return name && std::strcmp(name, screen->name) == 0 ? screen : nullptr;
}
