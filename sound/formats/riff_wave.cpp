// RIFF WAVE: uncompressed PCM, 8-bit unsigned or 16-bit signed
// little-endian samples, mono or stereo, delivered in the player's form
// (signed bytes, big-endian words).
//
// Layout read (little-endian): "RIFF" at 0 and "WAVE" at 8 (recognised
// before the reader runs), then chunks from 12. The "fmt " chunk must be
// exactly 16 bytes: format tag 1, channels (2 is stereo), samples per
// second, 6 bytes skipped, bits per sample 8 or 16. "data" holds
// interleaved frames and must come after "fmt ".
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_iff.h"
#include "sound/sample_words.h"
#include "sound/sound_objects.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int64_t kFirstChunkAt = 12;
constexpr uint32_t kFormatSize = 16;
constexpr uint16_t kPcm = 1;

struct Walk {
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    int64_t data_start = 0;
    int64_t data_size = 0;
};

int32_t on_format(kvReader* r, const kvIffChunk& chunk, void* user) {
    auto* walk = static_cast<Walk*>(user);
    if (chunk.size != kFormatSize || chunk.length != kFormatSize) return KV_IFF_REFUSED;
    if (os_reader_le16(r) != kPcm) return KV_IFF_REFUSED;
    const uint16_t channels = os_reader_le16(r);
    const uint32_t rate = os_reader_le32(r);
    os_reader_skip(r, 6); // bytes per second, block align
    const uint16_t bits = os_reader_le16(r);
    if (bits != 8 && bits != 16) return KV_IFF_REFUSED;
    // A rate of 0 could never be played; one beyond 32 bits is no sound either.
    if (rate == 0 || rate > uint32_t(INT32_MAX)) return KV_IFF_REFUSED;
    walk->channels = channels == 2 ? 2 : 1;
    walk->rate = int32_t(rate);
    walk->bits = bits;
    return KV_IFF_NEXT;
}

int32_t on_data(kvReader*, const kvIffChunk& chunk, void* user) {
    auto* walk = static_cast<Walk*>(user);
    if (walk->rate == 0) return KV_IFF_REFUSED;
    walk->data_start = chunk.offset;
    walk->data_size = chunk.length;
    return KV_IFF_STOP;
}

const kvIffHandlerEntry kChunks[] = {
    {os_iff_id("fmt "), on_format},
    {os_iff_id("data"), on_data},
};
const kvIffFormat kWaveChunks = {true, true, kChunks, 2, nullptr};

bool test_wave(const uint8_t* header, int64_t size) {
    return size >= 12 && std::memcmp(header, "RIFF", 4) == 0 &&
           std::memcmp(header + 8, "WAVE", 4) == 0;
}

int32_t open_wave(const char* path, kvSoundFile* file) {
    kvFileHandle* handle = os_file_open(path, 0);
    if (!handle) return 0;
    kvReader r;
    os_reader_from_file(&r, handle);
    os_reader_seek(&r, kFirstChunkAt);
    Walk walk;
    if (os_iff_walk(&r, kWaveChunks, &walk) != KV_IFF_STOP) {
        os_file_close(handle);
        return 0;
    }
    file->file = handle;
    file->rate = walk.rate;
    file->channels = walk.channels;
    file->bits = walk.bits;
    file->bytes_per_frame = walk.bits * walk.channels / 8;
    file->data_size = walk.data_size;
    file->length = walk.data_size / file->bytes_per_frame;
    file->data_start = walk.data_start;
    file->frames_per_block = 1;
    return 1;
}

int64_t read_wave(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end) {
    *end = 0;
    const int64_t position = file->position.load();
    const int64_t left = std::max<int64_t>(0, file->length - position);
    if (frames > left) {
        *end = 1;
        frames = left;
    }
    if (frames <= 0) return 0;
    const int32_t frame_bytes = file->bytes_per_frame;
    os_file_seek(file->file, file->data_start + position * frame_bytes, 1);
    const int64_t got = os_file_read(file->file, buffer, frames * frame_bytes);
    if (got < frames * frame_bytes) {
        // The file is shorter than it was when it opened.
        *end = 1;
        frames = std::max<int64_t>(0, got) / frame_bytes;
    }
    if (file->bits == 8)
        snd_bytes_to_signed(buffer, frames * frame_bytes);
    else
        snd_words_from_le(buffer, frames * file->channels);
    file->position.store(position + frames);
    return frames;
}

void seek_wave(kvSoundFile* file, int64_t frame) {
    if (frame >= 0 && frame < file->length) file->position.store(frame);
}

void close_wave(kvSoundFile* file) {
    if (file->file) os_file_close(file->file);
    file->file = nullptr;
}

} // namespace

const kvSoundFormat g_snd_format_wave = {
    SND_FORMAT_WAVE, "RIFF WAVE", test_wave, open_wave, read_wave, seek_wave, close_wave,
};
