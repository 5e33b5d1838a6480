// The sound output's speed. x_realtime: seconds of audio the mixer makes
// per second, mixing 8 channels of 16-bit stereo at different pitches while
// their pitch, volume and panning change every 10 ms (goal: 1000 or more on
// one core; for scale, libxmp renders a 4-channel module at about 3300).
// stream_cpu_percent: the streaming task's processor time per second of a
// 48 kHz stereo WAVE played as music, in percent of one core (goal: under 2).
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_audio.h"
#include "platform/host/host_task.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "sound/sound_events.h"
#include "sound/sound_library.h"
#include "sound/sound_objects.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Measures the mixer alone and then the streaming path, both on the "memory" audio output in
// deterministic mode, where the benchmark itself moves time on with host_audio_advance. The first
// benchmark drives its own hostAudio directly. The second starts the system and sound layers,
// plays a generated WAVE file and works with the globals g_audio_ctrl and g_streaming_task. An
// iteration is one second of audio in both, and both clear the captured output in each iteration
// and put the environment back at the end.
constexpr int32_t kRate = HOST_AUDIO_RATE;

// One second of noise as interleaved big-endian 16-bit stereo.
std::vector<uint8_t> noise_second(uint32_t seed) {
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same noise
    // everywhere.
    std::mt19937 random(seed);
    std::vector<uint8_t> frames(size_t(kRate) * 4);
    // Samples run from -10000 to 9999. The subtraction is unsigned and wraps for small values; the
    // cast to int16_t brings the negative number back.
    for (size_t i = 0; i + 1 < frames.size(); i += 2)
        os_store_be16(&frames[i], uint16_t(int16_t(random() % 20000 - 10000)));
    return frames;
}

void BM_MixEightChannels(benchmark::State& state) {
    setenv("KV_AUDIO", "memory", 1);
    // The reset follows setenv so that a choice made from here on finds the new value.
    host_audio_reset_choice();
    host_audio_set_deterministic(true);
    hostAudio* audio = host_audio_alloc({8, 16, nullptr, nullptr});
    if (!audio) {
        state.SkipWithError("no audio device");
        return;
    }
    // Keeps the samples alive while the device plays. When the outer vector grows, the inner ones
    // are moved and their heap buffers stay put, so pointers already handed over remain valid.
    std::vector<std::vector<uint8_t>> sounds;
    for (uint32_t i = 0; i < 8; ++i) {
        sounds.push_back(noise_second(i + 1));
        // Sounds are numbered from 1, and channel n later starts sound n + 1. The length is given
        // in frames, not bytes.
        host_audio_load_sound(audio, i + 1, HOST_AUDIO_STEREO16, sounds.back().data(), kRate);
    }
    const uint32_t pitches[8] = {8000, 11025, 22050, 32000, 44100, 48000, 64000, 96000};
    host_audio_set_master(audio, 8 * HOST_AUDIO_UNITY);
    host_audio_control(audio, true);
    for (int32_t channel = 0; channel < 8; ++channel) {
        const hostAudioStart start = {channel,
                                      pitches[channel],
                                      HOST_AUDIO_UNITY,
                                      HOST_AUDIO_PAN_CENTRE,
                                      uint32_t(channel + 1),
                                      0,
                                      0};
        host_audio_play(audio, &start, 1);
    }
    // Counts on across iterations. A second has 100 steps and the pattern repeats after 16, so
    // successive seconds begin at different points of it.
    int64_t step = 0;
    for (auto _ : state) {
        // One second of audio, changed every 10 ms.
        for (int32_t slice = 0; slice < 100; ++slice, ++step) {
            for (int32_t channel = 0; channel < 8; ++channel) {
                // wobble runs from -8 to 7, with neighbouring channels one step apart. Pitch moves
                // by -400 to +350, so channel 0 stays within 7600 to 8350. Volume drops by 0 to
                // 15360 and so never exceeds unity; panning moves by -16384 to +14336.
                const int32_t wobble = int32_t((step + channel) % 16) - 8;
                host_audio_set_freq(audio, channel,
                                    uint32_t(int32_t(pitches[channel]) + wobble * 50), true);
                host_audio_set_vol(audio, channel, HOST_AUDIO_UNITY - (wobble + 8) * 1024,
                                   HOST_AUDIO_PAN_CENTRE + wobble * 2048, true);
            }
            host_audio_advance(audio, kRate / 100);
        }
        host_audio_capture_clear(audio);
    }
    // One iteration is one second of audio, so iterations per second is the real-time factor: 1 ms
    // each gives 1000.
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    host_audio_free(audio);
    unsetenv("KV_AUDIO");
    host_audio_reset_choice();
}
BENCHMARK(BM_MixEightChannels)->Unit(benchmark::kMillisecond);

// A 48 kHz 16-bit stereo WAVE of the given seconds, written by hand.
std::string write_wave(int32_t seconds) {
    // mkstemp fills in the name and creates the file, which is then reopened by name. The caller
    // gets the path and must delete the file; an empty string means that none was created.
    char name[] = "/tmp/kv-sound-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    close(fd);
    // Ten seconds at 48 kHz make 1,920,000 bytes. The RIFF size below adds the 36 header bytes
    // that follow its own field.
    const uint32_t data = uint32_t(seconds) * kRate * 4;
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    os_store_le32(header + 4, 36 + data);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    os_store_le32(header + 16, 16);
    os_store_le16(header + 20, 1);
    os_store_le16(header + 22, 2);
    os_store_le32(header + 24, kRate);
    os_store_le32(header + 28, kRate * 4);
    os_store_le16(header + 32, 4);
    os_store_le16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    os_store_le32(header + 40, data);
    std::FILE* file = std::fopen(name, "wb");
    std::fwrite(header, 1, sizeof header, file);
    std::mt19937 random(7);
    std::vector<uint8_t> second(size_t(kRate) * 4);
    // Writes second by second, so memory use does not grow with the length. Unlike noise_second,
    // the samples are little-endian, as WAVE requires.
    for (int32_t s = 0; s < seconds; ++s) {
        for (size_t i = 0; i + 1 < second.size(); i += 2)
            os_store_le16(&second[i], uint16_t(int16_t(random() % 20000 - 10000)));
        std::fwrite(second.data(), 1, second.size(), file);
    }
    std::fclose(file);
    return name;
}

void BM_StreamWaveAsMusic(benchmark::State& state) {
    const std::string wave = write_wave(10);
    setenv("KV_AUDIO", "memory", 1);
    host_audio_reset_choice();
    host_audio_set_deterministic(true);
    // The order matters: the tests stop at the first failure, so the sound side is started only
    // after os_init has succeeded.
    if (wave.empty() || os_init() != 0 || snd_audio_start() != 0) {
        state.SkipWithError("the sound side did not start");
        return;
    }
    g_master_volume = 64;
    int32_t format = 0;
    void* music = nullptr;
    if (!snd_audio_ensure() || snd_music_open(wave.c_str(), &format, &music) != 0 ||
        snd_music_play(format, music, {1, nullptr}, 0, 1, 64) != 0) {
        state.SkipWithError("the music did not play");
        return;
    }
    int64_t cpu_us = 0;
    int64_t audio_seconds = 0;
    for (auto _ : state) {
        // Reads the streaming task's own processor time around the advance, so time the benchmark
        // thread spends there is not charged to it.
        const int64_t before = host_task_cpu_us(g_streaming_task.load());
        host_audio_advance(g_audio_ctrl, kRate);
        cpu_us += host_task_cpu_us(g_streaming_task.load()) - before;
        ++audio_seconds;
        host_audio_capture_clear(g_audio_ctrl);
    }
    // Microseconds become seconds and then a share of the audio played: 50,000 us over 5 s gives
    // 1.0 percent. The test avoids dividing by zero when no iteration ran.
    state.counters["stream_cpu_percent"] =
        audio_seconds ? 100.0 * double(cpu_us) / 1e6 / double(audio_seconds) : 0.0;
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Takes things down in reverse: the music first, then the sound side, then the system. The
    // file is deleted once the music that reads it is gone.
    snd_music_free(format, music);
    snd_free_all(nullptr);
    os_shutdown();
    std::remove(wave.c_str());
    unsetenv("KV_AUDIO");
    host_audio_reset_choice();
}
BENCHMARK(BM_StreamWaveAsMusic)->Unit(benchmark::kMillisecond);

} // namespace
