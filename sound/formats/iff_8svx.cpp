// IFF 8SVX: 8-bit signed samples, mono or stereo.
#include "sound/formats/iff_sound.h"
#include "sound/sound_objects.h"

namespace {
bool test_8svx(const uint8_t* header, int64_t size) {
    return snd_iff_test(header, size, "8SVX");
}
int32_t open_8svx(const char* path, kvSoundFile* file) {
    return snd_iff_open(path, file, 1);
}
} // namespace

const kvSoundFormat g_snd_format_8svx = {
    SND_FORMAT_8SVX, "IFF 8SVX", test_8svx, open_8svx, snd_iff_read, snd_iff_seek, snd_iff_close,
};
