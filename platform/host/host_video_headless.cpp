// The headless video backend: windows are their framebuffers and nothing
// else. Pointer moves reach the window directly; every other function is
// the service's own.
#include "platform/host/host_video.h"

namespace {

const hostVideoDevice kHeadless = {.name = "headless"};

bool always() {
    return true;
}

void* create() {
    return const_cast<hostVideoDevice*>(&kHeadless);
}

} // namespace

const hostBackend g_host_video_headless = {
    "headless", "windows kept as framebuffers in memory, no window system", false, always, create,
};
