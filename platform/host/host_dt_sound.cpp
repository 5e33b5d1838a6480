// The sound datatype of the host layer: sound files that libsndfile reads
// (FLAC, AIFF, Ogg Vorbis and the other formats it knows), decoded whole
// from memory into the frames a sound datatype hands out: signed bytes for
// 8-bit sources, big-endian signed words for every other, the two sides of
// a stereo sound interleaved. Only mono and stereo sounds are taken.
//
// The decoded size is counted in 64 bits and kept below HOST_DT_SOUND_MAX_BYTES
// as the frames arrive, so neither a header's frame count nor a small file
// that decodes to hours of audio makes the decoder allocate without bound.
#include "platform/host/host_dt.h"

#include "platform/amigaos4/os_byte_order.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Frames decoded in one call, and the first reservation of the buffer.
constexpr sf_count_t kBlockFrames = 4096;
constexpr int64_t kFirstReserve = int64_t(16) << 20;

struct MemorySource {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t at;
};

sf_count_t source_length(void* user) {
    return static_cast<MemorySource*>(user)->size;
}

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = source->at;
    if (whence == SEEK_END) base = source->size;
    const sf_count_t to = base + offset;
    if (to < 0 || to > source->size) return -1;
    source->at = to;
    return to;
}

sf_count_t source_read(void* out, sf_count_t count, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(source->size - source->at, 0, count);
    if (n > 0) std::memcpy(out, source->data + source->at, size_t(n));
    source->at += n;
    return n;
}

sf_count_t source_write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t source_tell(void* user) {
    return static_cast<MemorySource*>(user)->at;
}

struct DecodedSound {
    std::vector<uint8_t> frames;
};

bool eight_bit(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

// Every frame of the open sound into out, as the datatype hands them out;
// false when the sound is larger than the limit or no frame decodes.
bool decode_frames(SNDFILE* sound, const SF_INFO& info, bool bytes, std::vector<uint8_t>* out) {
    const int64_t sample_bytes = bytes ? 1 : 2;
    const int64_t frame_bytes = sample_bytes * info.channels;
    if (info.frames > 0 && info.frames < SF_COUNT_MAX)
        out->reserve(size_t(std::min<int64_t>(int64_t(info.frames) * frame_bytes, kFirstReserve)));
    std::vector<short> block(size_t(kBlockFrames * info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_short(sound, block.data(), kBlockFrames);
        if (got <= 0) break;
        const int64_t values = int64_t(got) * info.channels;
        if (int64_t(out->size()) + values * sample_bytes > HOST_DT_SOUND_MAX_BYTES) return false;
        const size_t at = out->size();
        out->resize(at + size_t(values * sample_bytes));
        uint8_t* to = out->data() + at;
        for (int64_t i = 0; i < values; ++i) {
            // libsndfile widens 8-bit samples by 256, so the byte comes back whole.
            if (bytes)
                to[i] = uint8_t(block[size_t(i)] >> 8);
            else
                os_store_be16(to + 2 * i, uint16_t(block[size_t(i)]));
        }
    }
    // A file cut short keeps the frames before the cut, as the player's own
    // readers keep a chunk that runs past the end of its file.
    return !out->empty();
}

bool sound_test(const uint8_t*, int64_t size) {
    return size > 0;
}

bool sound_decode(const uint8_t* data, int64_t size, hostDtObject* object) {
    MemorySource source{data, sf_count_t(size), 0};
    SF_VIRTUAL_IO io{source_length, source_seek, source_read, source_write, source_tell};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &source);
    if (!sound) return false;
    bool ok = (info.channels == 1 || info.channels == 2) && info.samplerate > 0;
    // Decoders of floating-point data clip at full scale rather than wrap.
    sf_command(sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const bool bytes = eight_bit(info.format);
    auto* decoded = ok ? new (std::nothrow) DecodedSound : nullptr;
    try {
        ok = decoded && decode_frames(sound, info, bytes, &decoded->frames);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    sf_close(sound);
    if (!ok) {
        delete decoded;
        return false;
    }
    object->data = decoded;
    hostDtSound& out = object->sound;
    const bool stereo = info.channels == 2;
    out.sample_type = bytes ? (stereo ? HOST_DT_SAMPLE_STEREO8 : HOST_DT_SAMPLE_MONO8)
                            : (stereo ? HOST_DT_SAMPLE_STEREO16 : HOST_DT_SAMPLE_MONO16);
    out.samples_per_sec = info.samplerate;
    out.length = int64_t(decoded->frames.size()) / ((bytes ? 1 : 2) * info.channels);
    out.sample = decoded->frames.data();
    return true;
}

void sound_dispose(hostDtObject* object) {
    delete static_cast<DecodedSound*>(object->data);
    object->data = nullptr;
}

} // namespace

const hostDtDecoder g_host_dt_sound_decoder = {"libsndfile", sound_test, sound_decode,
                                               sound_dispose, nullptr, nullptr};
