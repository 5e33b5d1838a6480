// MPEG audio over libmpg123, reading through the caller's reader.
#include "platform/host/host_mpeg.h"

#include <mpg123.h>

#include <sys/types.h>

#include <cstring>
#include <memory>
#include <mutex>

static_assert(sizeof(off_t) == 8, "stream positions are 64-bit");

struct hostMpeg {
    mpg123_handle* handle = nullptr;
    hostMpegReader reader{};
    void* stream = nullptr; // the reader's handle
    int64_t size = 0;       // bytes of the stream
    int64_t position = 0;   // the byte the next read starts at
    hostMpegInfo info{};
    int64_t next_sample = 0; // of the next frame, per channel
};

namespace {

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

mpg123_ssize_t read_bytes(void* user, void* buffer, size_t bytes) {
    auto* mpeg = static_cast<hostMpeg*>(user);
    const int64_t got = mpeg->reader.read(mpeg->stream, buffer, int64_t(bytes), mpeg->reader.user);
    if (got < 0) return -1;
    mpeg->position += got;
    return mpg123_ssize_t(got);
}

// libmpg123 seeks like lseek; the reader only to absolute positions.
off_t seek_bytes(void* user, off_t offset, int whence) {
    auto* mpeg = static_cast<hostMpeg*>(user);
    int64_t target = offset;
    if (whence == SEEK_CUR) target = mpeg->position + offset;
    if (whence == SEEK_END) target = mpeg->size + offset;
    if (target < 0) return -1;
    if (mpeg->reader.seek(mpeg->stream, target, mpeg->reader.user) < 0) return -1;
    mpeg->position = target;
    return off_t(target);
}

void close_stream(hostMpeg* mpeg) {
    if (mpeg->handle) {
        mpg123_close(mpeg->handle);
        mpg123_delete(mpeg->handle);
        mpeg->handle = nullptr;
    }
    if (mpeg->stream) mpeg->reader.close(mpeg->stream, mpeg->reader.user);
    mpeg->stream = nullptr;
}

// libmpg123 finds what looks like a frame header in almost any noise, and
// decodes a few frames of it. A stream is MPEG audio only when the frames
// after the first one it finds follow each other without a gap. Leaves the
// handle opened again at the start of the stream.
constexpr int kProbeFrames = 8;

bool frames_follow(hostMpeg* mpeg) {
    mpg123_handle* h = mpeg->handle;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_RESYNC, 0);
    int frames = 0;
    bool whole = true;
    for (; frames < kProbeFrames; ++frames) {
        const int result = mpg123_framebyframe_next(h);
        if (result == MPG123_DONE) break;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) {
            whole = false;
            break;
        }
    }
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0);
    mpg123_close(h);
    if (!whole || frames == 0) return false;
    if (mpeg->reader.seek(mpeg->stream, 0, mpeg->reader.user) < 0) return false;
    mpeg->position = 0;
    return mpg123_open_handle(h, mpeg) == MPG123_OK;
}

bool set_up(hostMpeg* mpeg) {
    int error = MPG123_OK;
    mpeg->handle = mpg123_new(nullptr, &error);
    if (!mpeg->handle) return false;
    mpg123_handle* h = mpeg->handle;
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // 16-bit samples at the stream's own rate and channel count.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_replace_reader_handle(h, read_bytes, seek_bytes, nullptr) != MPG123_OK) return false;
    if (mpg123_open_handle(h, mpeg) != MPG123_OK || !frames_follow(mpeg)) return false;
    // Opening parses nothing: the first frame gives the stream's format.
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return false;
    mpg123_frameinfo frame{};
    if (mpg123_info(h, &frame) != MPG123_OK || rate <= 0) return false;
    // The exact length comes from walking the frame headers once.
    if (mpg123_scan(h) != MPG123_OK) return false;
    hostMpegInfo& info = mpeg->info;
    info.version = frame.version == MPG123_1_0 ? 1 : frame.version == MPG123_2_0 ? 2 : 25;
    info.layer = frame.layer;
    info.channels = channels;
    info.rate = int32_t(rate);
    info.bitrate = frame.bitrate;
    info.samples_per_frame = mpg123_spf(h);
    const off_t samples = mpg123_length(h);
    info.samples = samples > 0 ? int64_t(samples) : 0;
    info.ms_duration = info.samples * 1000 / info.rate;
    return info.samples_per_frame > 0 && info.samples_per_frame <= HOST_MPEG_MAX_FRAME;
}

} // namespace

hostMpeg* host_mpeg_open(const char* name, const hostMpegReader& reader) {
    init_library();
    auto mpeg = std::make_unique<hostMpeg>();
    mpeg->reader = reader;
    mpeg->stream = reader.open(name, &mpeg->size, reader.user);
    if (!mpeg->stream) return nullptr;
    if (!set_up(mpeg.get())) {
        close_stream(mpeg.get());
        return nullptr;
    }
    return mpeg.release();
}

void host_mpeg_close(hostMpeg* mpeg) {
    if (!mpeg) return;
    close_stream(mpeg);
    delete mpeg;
}

const hostMpegInfo& host_mpeg_info(const hostMpeg* mpeg) {
    return mpeg->info;
}

int32_t host_mpeg_decode_frame(hostMpeg* mpeg, int16_t* left, int16_t* right) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int result = mpg123_decode_frame(mpeg->handle, &frame, &audio, &bytes);
    if (result == MPG123_DONE) return HOST_MPEG_END;
    if (result == MPG123_NEW_FORMAT) return HOST_MPEG_AGAIN;
    if (result != MPG123_OK) return HOST_MPEG_ERROR;
    const int32_t channels = mpeg->info.channels;
    const size_t samples = bytes / (sizeof(int16_t) * size_t(channels));
    if (samples == 0) return HOST_MPEG_AGAIN;
    if (samples > size_t(HOST_MPEG_MAX_FRAME)) return HOST_MPEG_ERROR;
    const auto* pcm = reinterpret_cast<const int16_t*>(audio);
    if (channels == 1) {
        std::memcpy(left, pcm, samples * sizeof(int16_t));
    } else {
        for (size_t i = 0; i < samples; ++i) {
            left[i] = pcm[2 * i];
            right[i] = pcm[2 * i + 1];
        }
    }
    mpeg->next_sample = (int64_t(frame) + 1) * mpeg->info.samples_per_frame;
    return int32_t(samples);
}

int32_t host_mpeg_seek(hostMpeg* mpeg, int64_t ms) {
    const int64_t sample = ms * mpeg->info.rate / 1000;
    const off_t frame = off_t(sample / mpeg->info.samples_per_frame);
    if (mpg123_seek_frame(mpeg->handle, frame, SEEK_SET) < 0) return -1;
    mpeg->next_sample = int64_t(frame) * mpeg->info.samples_per_frame;
    return 0;
}

int64_t host_mpeg_time(const hostMpeg* mpeg) {
    return mpeg->next_sample * 1000 / mpeg->info.rate;
}
