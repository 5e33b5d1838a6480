// Screens of the host layer (the part the platform core needs before the
// display exists): the public screen that is active at start-up.
#pragma once

#include <cstdint>

struct hostScreen {
    char name[64];
    int32_t width;
    int32_t height;
    int32_t depth;
};

// The screen active now: "Workbench", sized by KV_SCREEN_SIZE ("WxH",
// default 1920x1080) with depth 32.
hostScreen* host_screen_active();
// A public screen by name, or NULL.
hostScreen* host_screen_find_public(const char* name);
