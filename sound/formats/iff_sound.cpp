// IFF sound files (8SVX and 16SV): the voice header, the CHAN and BODY
// chunks, and frame reads that interleave the two halves of stereo data.
//
// Layout read (big-endian): "FORM" at 0 and the form type at 8 (recognised
// before the reader runs), the voice header's size at 16 (20), its
// samplesPerSec at 32 and sCompression at 35, further chunks from 40.
// Stereo data is the left channel's frames followed by the right one's,
// each half the BODY.
#include "sound/formats/iff_sound.h"

#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_iff.h"
#include "platform/amigaos4/os_startup.h"
#include "sound/sound_objects.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t kVoiceHeaderSizeAt = 16;
constexpr uint32_t kVoiceHeaderSize = 20;
constexpr int64_t kFirstChunkAt = 40;
// CHAN's value for both sides (RIGHT | LEFT).
constexpr uint32_t kStereo = 6;

struct Walk {
    bool stereo = false;
    bool body = false;
    int64_t data_start = 0;
    int64_t data_size = 0;
};

int32_t on_chan(kvReader* r, const kvIffChunk&, void* user) {
    static_cast<Walk*>(user)->stereo = os_reader_be32(r) == kStereo;
    return KV_IFF_NEXT;
}

int32_t on_body(kvReader*, const kvIffChunk& chunk, void* user) {
    auto* walk = static_cast<Walk*>(user);
    walk->body = true;
    walk->data_start = chunk.offset;
    walk->data_size = chunk.length;
    return KV_IFF_STOP;
}

const kvIffHandlerEntry kChunks[] = {
    {os_iff_id("CHAN"), on_chan},
    {os_iff_id("BODY"), on_body},
};
// Sizes are unsigned and a size past the end takes the bytes that are there.
const kvIffFormat kSoundChunks = {false, true, kChunks, 2, nullptr};

int32_t refuse(kvFileHandle* handle) {
    os_file_close(handle);
    return 0;
}

// Reads count frames of one side (its first sample at offset) and spreads
// them into every channels-th sample of the buffer; false when the file
// gives fewer bytes.
bool read_side(kvSoundFile* file, int64_t offset, uint8_t* buffer, int64_t count, int32_t side,
               int32_t sample_bytes) {
    const int64_t bytes = count * sample_bytes;
    if (file->staging_size < bytes) {
        auto* grown = static_cast<uint8_t*>(os_alloc(bytes, 0));
        if (!grown) return false;
        os_free(file->staging);
        file->staging = grown;
        file->staging_size = bytes;
    }
    os_file_seek(file->file, offset, 1);
    if (os_file_read(file->file, file->staging, bytes) != bytes) return false;
    const int32_t frame_bytes = 2 * sample_bytes;
    for (int64_t i = 0; i < count; ++i)
        std::memcpy(buffer + i * frame_bytes + side * sample_bytes,
                    file->staging + i * sample_bytes, size_t(sample_bytes));
    return true;
}

} // namespace

bool snd_iff_test(const uint8_t* header, int64_t size, const char (&type)[5]) {
    return size >= 12 && std::memcmp(header, "FORM", 4) == 0 &&
           std::memcmp(header + 8, type, 4) == 0;
}

int32_t snd_iff_open(const char* path, kvSoundFile* file, int32_t sample_bytes) {
    kvFileHandle* handle = os_file_open(path, 0);
    if (!handle) return 0;
    kvReader r;
    os_reader_from_file(&r, handle);
    os_reader_seek(&r, kVoiceHeaderSizeAt);
    if (os_reader_be32(&r) != kVoiceHeaderSize) return refuse(handle);
    os_reader_skip(&r, 12); // oneShotHiSamples, repeatHiSamples, samplesPerHiCycle
    const int32_t rate = os_reader_be16(&r);
    os_reader_skip(&r, 1); // ctOctave
    const int32_t compression = os_reader_u8(&r);
    os_reader_skip(&r, 4); // volume
    // A rate of 0 could never be played (and divides every duration).
    if (os_reader_eof(&r) || compression != 0 || rate == 0) return refuse(handle);
    Walk walk;
    os_reader_seek(&r, kFirstChunkAt);
    if (os_iff_walk(&r, kSoundChunks, &walk) != KV_IFF_STOP || !walk.body) return refuse(handle);
    file->file = handle;
    file->rate = rate;
    file->compression = compression;
    file->channels = walk.stereo ? 2 : 1;
    file->bits = 8 * sample_bytes;
    file->flags |= sample_bytes == 1 ? SND_FLAG_SIGNED : SND_FLAG_SIGNED | SND_FLAG_BIT0;
    file->bytes_per_frame = sample_bytes * file->channels;
    file->data_size = walk.data_size;
    file->length = walk.data_size / sample_bytes / file->channels;
    file->data_start = walk.data_start;
    file->frames_per_block = 1;
    return 1;
}

int64_t snd_iff_read(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end) {
    *end = 0;
    const int32_t sample_bytes = file->bits / 8;
    const int64_t position = file->position.load();
    const int64_t left = std::max<int64_t>(0, file->length - position);
    if (frames > left) {
        *end = 1;
        frames = left;
    }
    if (frames <= 0) return 0;
    const int64_t start = file->data_start + position * sample_bytes;
    if (file->channels == 1) {
        os_file_seek(file->file, start, 1);
        const int64_t got = os_file_read(file->file, buffer, frames * sample_bytes);
        if (got < frames * sample_bytes) {
            // The file is shorter than it was when it opened.
            *end = 1;
            frames = std::max<int64_t>(0, got) / sample_bytes;
        }
    } else if (!read_side(file, start, buffer, frames, 0, sample_bytes) ||
               !read_side(file, start + file->length * sample_bytes, buffer, frames, 1,
                          sample_bytes)) {
        return 0;
    }
    file->position.store(position + frames);
    return frames;
}

void snd_iff_seek(kvSoundFile* file, int64_t frame) {
    if (frame >= 0 && frame < file->length) file->position.store(frame);
}

void snd_iff_close(kvSoundFile* file) {
    os_free(file->staging);
    file->staging = nullptr;
    file->staging_size = 0;
    if (file->file) os_file_close(file->file);
    file->file = nullptr;
}
