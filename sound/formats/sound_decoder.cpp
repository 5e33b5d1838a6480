// The decoder's entry points until the datatype and MPEG decoding are
// built: a file that no reader accepts loads as no sample and plays as no
// music.
#include "sound/formats/sound_decoder.h"

#include "sound/output/sound_server.h"
#include "runtime/error_codes.h"
#include "sound/sound_objects.h"

int32_t snd_decoder_open(const char*, kvSoundFile* file) {
    return file->music ? KV_ERR_UNKNOWN_MUSIC_FORMAT : KV_ERR_LOAD_SAMPLE;
}

int64_t snd_decoder_read(kvSoundFile*, uint8_t*, int64_t, int32_t* end) {
    *end = 1;
    return 0;
}

void snd_decoder_seek(kvSoundFile* file, int64_t frame) {
    file->position.store(frame);
}

void snd_decoder_close(kvSoundFile*) {}

int32_t snd_decoder_time(kvSoundFile*) {
    return 0;
}

int32_t snd_decoder_bitrate(kvSoundFile*) {
    return 0;
}

void snd_decoder_restart(kvSoundFile*) {}

void snd_decoder_command(kvStreamCommand*) {}

// Detection never picks the decoder and its open is snd_decoder_open, which
// gives its own errors; the record serves reading, seeking and closing.
const kvSoundFormat g_snd_format_decoder = {
    SND_FORMAT_DECODER, "MPEG Audio",     nullptr,           nullptr,
    snd_decoder_read,   snd_decoder_seek, snd_decoder_close,
};
