// The WAV-file sink: writes what the mixer makes to the file that
// KV_AUDIO_WAV names (16-bit stereo PCM at 48000 Hz), paced by the clock
// like a sound card unless the mixer is deterministic. The header's sizes
// are brought up to date every second of audio and when the file closes,
// so a file cut short by a crash still plays what it holds.
#include "platform/amigaos4/os_byte_order.h"
#include "platform/host/host_audio.h"
#include "platform/host/host_audio_backends.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int64_t kHeaderBytes = 44;
// The largest data size a RIFF header can state.
constexpr int64_t kMaxDataBytes = 0xffffffffLL - kHeaderBytes;

struct WavSink {
    hostAudioSink base;
    hostAudioClockPacer pacer;
    std::FILE* file = nullptr;
    int64_t data_bytes = 0;
    int64_t unpatched_frames = 0;
};

void write_header(WavSink* wav) {
    uint8_t header[kHeaderBytes];
    const uint32_t data = uint32_t(wav->data_bytes);
    std::memcpy(header, "RIFF", 4);
    os_store_le32(header + 4, uint32_t(36 + data));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    os_store_le32(header + 16, 16);
    os_store_le16(header + 20, 1); // PCM
    os_store_le16(header + 22, 2); // channels
    os_store_le32(header + 24, HOST_AUDIO_RATE);
    os_store_le32(header + 28, HOST_AUDIO_RATE * 4);
    os_store_le16(header + 32, 4);  // block align
    os_store_le16(header + 34, 16); // bits
    std::memcpy(header + 36, "data", 4);
    os_store_le32(header + 40, data);
    const long end = std::ftell(wav->file);
    std::fseek(wav->file, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, wav->file);
    if (end > 0) std::fseek(wav->file, end, SEEK_SET);
    std::fflush(wav->file);
}

int64_t wav_wait_us(hostAudioSink* sink) {
    return host_audio_pacer_wait_us(&reinterpret_cast<WavSink*>(sink)->pacer);
}

void wav_write(hostAudioSink* sink, const int16_t* frames, int32_t count) {
    auto* wav = reinterpret_cast<WavSink*>(sink);
    host_audio_pacer_wrote(&wav->pacer, count);
    if (wav->data_bytes + int64_t(count) * 4 > kMaxDataBytes) return;
    uint8_t bytes[4 * HOST_AUDIO_QUANTUM];
    int32_t done = 0;
    while (done < count) {
        const int32_t run = std::min<int32_t>(count - done, HOST_AUDIO_QUANTUM);
        for (int32_t i = 0; i < 2 * run; ++i)
            os_store_le16(bytes + 2 * i, uint16_t(frames[2 * done + i]));
        std::fwrite(bytes, 4, size_t(run), wav->file);
        done += run;
    }
    wav->data_bytes += int64_t(count) * 4;
    wav->unpatched_frames += count;
    if (wav->unpatched_frames >= HOST_AUDIO_RATE) {
        wav->unpatched_frames = 0;
        write_header(wav);
    }
}

void wav_close(hostAudioSink* sink) {
    auto* wav = reinterpret_cast<WavSink*>(sink);
    write_header(wav);
    std::fclose(wav->file);
    delete wav;
}

hostAudioSink* wav_open();
const hostAudioSinkOps kWavOps = {wav_open, wav_wait_us, wav_write, wav_close};

const char* wav_path() {
    const char* path = std::getenv("KV_AUDIO_WAV");
    return path && *path ? path : nullptr;
}

bool wav_available() {
    return wav_path() != nullptr;
}

hostAudioSink* wav_open() {
    const char* path = wav_path();
    if (!path) return nullptr;
    auto* wav = new (std::nothrow) WavSink;
    if (!wav) return nullptr;
    wav->file = std::fopen(path, "wb");
    if (!wav->file) {
        delete wav;
        return nullptr;
    }
    wav->base = {&kWavOps, &g_host_audio_wav};
    write_header(wav);
    return &wav->base;
}

void* wav_create() {
    if (!wav_path()) return nullptr;
    return const_cast<hostAudioSinkOps*>(&kWavOps);
}

} // namespace

const hostBackend g_host_audio_wav = {"wav", "writes a WAV file named by KV_AUDIO_WAV", false,
                                      wav_available, wav_create};
