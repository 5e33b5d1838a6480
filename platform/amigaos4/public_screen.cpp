// The PUBSCREEN option: the named public screen becomes the display's screen.
#include "platform/amigaos4/os_startup.h"

#include "platform/host/host_screen.h"
#include "runtime/player.h"
#include "runtime/error_codes.h"

namespace {

constexpr uint32_t kWindowedFlag = 0x8;

} // namespace

int32_t os_lock_pubscreen(kvState* L, const char* name) {
    hostScreen* screen = host_screen_find_public(name);
    if (!screen) return KV_ERR_NO_PUBLIC_SCREEN; // "Cannot find the specified public screen!"
    g_screen = screen;
    if (kvApplet* applet = rt_get_applet(L)) applet->display.flags |= kWindowedFlag;
    return 0;
}
