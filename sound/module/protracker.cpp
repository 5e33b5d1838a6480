// The replayer's entry points until the replayer itself is built: no module
// can be built, so none ever plays.
#include "sound/module/protracker.h"

#include <cstring>

int64_t snd_module_init(kvModule*, uint8_t*, int64_t, int32_t) {
    return 0;
}

void snd_module_mix(kvModule*, uint8_t* buffer, int32_t frames) {
    std::memset(buffer, 0, size_t(frames) * 4);
}

uint8_t* snd_module_image(const kvModule*, int64_t* length) {
    *length = 0;
    return nullptr;
}
