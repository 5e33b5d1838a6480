// IFF 16SV: 16-bit signed big-endian samples, mono or stereo.
#include "sound/formats/iff_sound.h"
#include "sound/sound_objects.h"

namespace {
bool test_16sv(const uint8_t* header, int64_t size) {
    return snd_iff_test(header, size, "16SV");
}
int32_t open_16sv(const char* path, kvSoundFile* file) {
    return snd_iff_open(path, file, 2);
}
} // namespace

const kvSoundFormat g_snd_format_16sv = {
    SND_FORMAT_16SV, "IFF 16SV", test_16sv, open_16sv, snd_iff_read, snd_iff_seek, snd_iff_close,
};
