// The audio device: sound slots, channels, the mixer with its lock and
// thread, the deterministic mode, and the choice of sink.
#include "platform/host/host_audio.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/host/host_audio_backends.h"
#include "platform/host/host_task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

// A loaded sound: the caller's memory.
struct Sound {
    int32_t type = -1; // -1: the slot is free
    const uint8_t* data = nullptr;
    int64_t frames = 0;
};

// A sound as asked for: number, first frame and length (0: to the end).
struct SoundRange {
    uint32_t sound = HOST_AUDIO_NOSOUND;
    int64_t offset = 0;
    int64_t length = 0;
};

struct Voice {
    SoundRange range; // what plays, as asked (a repeat starts it again)
    // The frames that play, resolved against the loaded sound; none when
    // data is NULL (no sound, a sound not loaded, or an empty range).
    const uint8_t* data = nullptr;
    int32_t type = 0;
    int64_t frames = 0;
    uint64_t position = 0; // 32.32 frames into the range
    uint32_t frequency = 0;
    uint64_t step = 0; // 32.32 frames of the range per output frame
    int32_t volume = 0;
    int32_t pan = HOST_AUDIO_PAN_CENTRE;
    // The hook is due before the channel next mixes (a play started it).
    bool hook_due = false;
    // Queued for the next start.
    bool next_range_set = false;
    SoundRange next_range;
    bool next_frequency_set = false;
    uint32_t next_frequency = 0;
    bool next_volume_set = false;
    int32_t next_volume = 0;
    int32_t next_pan = 0;
};

} // namespace

struct hostAudio {
    hostAudioConfig config;
    hostAudioSink* sink = nullptr;
    bool deterministic = false;
    std::recursive_mutex mix_lock;
    std::vector<Sound> sounds;
    std::vector<Voice> voices;
    int32_t master = HOST_AUDIO_UNITY;
    std::atomic<bool> playing{false};
    std::atomic<int64_t> frames_mixed{0};
    // The mixer thread and its stop request.
    std::thread thread;
    std::mutex thread_lock;
    std::condition_variable thread_wake;
    bool stop = false;
    // Per-quantum work buffers, kept so the mixer never allocates.
    std::vector<int32_t> accumulator;
    std::vector<int16_t> output;
};

namespace {

std::atomic<bool> g_deterministic_set{false};
std::atomic<bool> g_deterministic{false};

// ---- The choice of sink ----------------------------------------------------

// In order of preference: a WAV file when one is named, the sound card, the
// memory sink for tests (only when named). Nothing is taken when none serves:
// the player then goes on without sound.
const hostBackend* const kBackends[] = {&g_host_audio_wav, &g_host_audio_sdl, &g_host_audio_memory,
                                        nullptr};
hostBackendChoice g_sink_choice{"KV_AUDIO", kBackends, nullptr, nullptr};

const hostAudioSinkOps* choose_sink() {
    void* ops = nullptr;
    host_backend_choose(&g_sink_choice, &ops);
    return static_cast<const hostAudioSinkOps*>(ops);
}

// ---- Mixing ----------------------------------------------------------------

int32_t bytes_per_frame(int32_t type) {
    switch (type) {
    case HOST_AUDIO_MONO8: return 1;
    case HOST_AUDIO_MONO16: return 2;
    case HOST_AUDIO_STEREO8: return 2;
    case HOST_AUDIO_STEREO16: return 4;
    default: return 0;
    }
}

uint64_t step_for(uint32_t frequency) {
    return (uint64_t(frequency) << 32) / uint64_t(HOST_AUDIO_RATE);
}

// One sample of the range as a 16-bit value.
template <int Type>
inline int32_t sample_at(const uint8_t* data, int64_t frame, int side) {
    if constexpr (Type == HOST_AUDIO_MONO8) {
        return int32_t(int8_t(data[frame])) * 256;
    } else if constexpr (Type == HOST_AUDIO_MONO16) {
        return int16_t(os_load_be16(data + frame * 2));
    } else if constexpr (Type == HOST_AUDIO_STEREO8) {
        return int32_t(int8_t(data[frame * 2 + side])) * 256;
    } else {
        return int16_t(os_load_be16(data + frame * 4 + side * 2));
    }
}

// Adds count output frames of a range into the accumulator, from position
// by step, with the gains of the left and right side (16.16). Every frame
// read lies below the range's end: the caller counted them.
template <int Type>
void mix_run(int32_t* acc, int32_t count, const uint8_t* data, uint64_t position, uint64_t step,
             int32_t left, int32_t right) {
    constexpr bool stereo = Type == HOST_AUDIO_STEREO8 || Type == HOST_AUDIO_STEREO16;
    if (step == uint64_t(1) << 32) {
        // At the output's own rate the frames follow each other: a plain
        // row loop that the vectoriser takes.
        const int64_t first = int64_t(position >> 32);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t l = sample_at<Type>(data, first + i, 0);
            const int32_t r = stereo ? sample_at<Type>(data, first + i, 1) : l;
            acc[2 * i] += (l * left) >> 16;
            acc[2 * i + 1] += (r * right) >> 16;
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int64_t frame = int64_t(position >> 32);
        int32_t l;
        int32_t r;
        if constexpr (Type == HOST_AUDIO_STEREO16) {
            // Both words of the frame in one load.
            const uint32_t both = os_load_be32(data + frame * 4);
            l = int16_t(both >> 16);
            r = int16_t(both);
        } else {
            l = sample_at<Type>(data, frame, 0);
            r = stereo ? sample_at<Type>(data, frame, 1) : l;
        }
        acc[2 * i] += (l * left) >> 16;
        acc[2 * i + 1] += (r * right) >> 16;
        position += step;
    }
}

using MixRun = void (*)(int32_t*, int32_t, const uint8_t*, uint64_t, uint64_t, int32_t, int32_t);
const MixRun kMixRuns[4] = {mix_run<HOST_AUDIO_MONO8>, mix_run<HOST_AUDIO_MONO16>,
                            mix_run<HOST_AUDIO_STEREO8>, mix_run<HOST_AUDIO_STEREO16>};

// The gains of a channel: a mono sound is spread between the sides by the
// panning; a stereo sound keeps its sides and the panning shifts the balance.
void channel_gains(const Voice& voice, int32_t* left, int32_t* right) {
    const int64_t volume = voice.volume;
    const int64_t pan = voice.pan;
    if (voice.type == HOST_AUDIO_STEREO8 || voice.type == HOST_AUDIO_STEREO16) {
        *left = int32_t(
            volume * std::min<int64_t>(HOST_AUDIO_UNITY, 2 * (HOST_AUDIO_UNITY - pan)) >> 16);
        *right = int32_t(volume * std::min<int64_t>(HOST_AUDIO_UNITY, 2 * pan) >> 16);
    } else {
        *left = int32_t(volume * (HOST_AUDIO_UNITY - pan) >> 16);
        *right = int32_t(volume * pan >> 16);
    }
}

// Makes the voice play its range from its start: the frames it covers in the
// loaded sound, or nothing.
void resolve_range(hostAudio* audio, Voice* voice) {
    voice->data = nullptr;
    voice->frames = 0;
    const SoundRange& range = voice->range;
    if (range.sound >= audio->sounds.size()) return;
    const Sound& sound = audio->sounds[range.sound];
    if (sound.type < 0 || range.offset < 0 || range.offset >= sound.frames) return;
    int64_t frames = sound.frames - range.offset;
    if (range.length > 0 && range.length < frames) frames = range.length;
    voice->type = sound.type;
    voice->data = sound.data + range.offset * bytes_per_frame(sound.type);
    voice->frames = frames;
}

void set_frequency(Voice* voice, uint32_t frequency) {
    voice->frequency = frequency;
    voice->step = step_for(frequency);
}

void set_volume(Voice* voice, int32_t volume, int32_t pan) {
    voice->volume = std::clamp(volume, 0, HOST_AUDIO_UNITY);
    voice->pan = std::clamp(pan, 0, HOST_AUDIO_UNITY);
}

// The current range has ended: the queued range starts (or the same one
// again), with the queued frequency and volume; carry is how far the
// position went past the end.
void start_next(hostAudio* audio, Voice* voice, uint64_t carry) {
    if (voice->next_range_set) {
        voice->range = voice->next_range;
        voice->next_range_set = false;
    }
    if (voice->next_frequency_set) {
        set_frequency(voice, voice->next_frequency);
        voice->next_frequency_set = false;
    }
    if (voice->next_volume_set) {
        set_volume(voice, voice->next_volume, voice->next_pan);
        voice->next_volume_set = false;
    }
    resolve_range(audio, voice);
    voice->position = voice->data ? carry : 0;
}

void call_hook(hostAudio* audio, int32_t channel) {
    if (audio->config.hook) audio->config.hook(audio, channel, audio->config.user);
}

// Mixes count frames of one channel into the accumulator, starting the next
// range (and calling the hook) wherever one ends inside them. Returns true
// when the hook was called.
bool mix_channel(hostAudio* audio, int32_t channel, int32_t* acc, int32_t count) {
    Voice* voice = &audio->voices[channel];
    bool hooked = false;
    if (voice->hook_due) {
        voice->hook_due = false;
        call_hook(audio, channel);
        hooked = true;
    }
    int32_t done = 0;
    while (done < count && voice->data && voice->step) {
        const uint64_t end = uint64_t(voice->frames) << 32;
        // Frames until the position reaches the end; at least one, so that
        // ranges shorter than one step still move on.
        uint64_t left =
            voice->position < end ? (end - voice->position + voice->step - 1) / voice->step : 1;
        const int32_t run = int32_t(std::min<uint64_t>(left, uint64_t(count - done)));
        int32_t gain_left = 0;
        int32_t gain_right = 0;
        channel_gains(*voice, &gain_left, &gain_right);
        if (voice->position < end)
            kMixRuns[voice->type](acc + 2 * done, run, voice->data, voice->position, voice->step,
                                  gain_left, gain_right);
        voice->position += uint64_t(run) * voice->step;
        done += run;
        if (voice->position >= end) {
            start_next(audio, voice, voice->position - end);
            call_hook(audio, channel);
            hooked = true;
        }
    }
    return hooked;
}

// Mixes count frames (at most one quantum) into the output buffer under the
// mixer lock. Returns true when a hook was called.
bool mix_quantum(hostAudio* audio, int32_t count) {
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    int32_t* acc = audio->accumulator.data();
    std::fill(acc, acc + 2 * count, 0);
    bool hooked = false;
    for (int32_t channel = 0; channel < int32_t(audio->voices.size()); ++channel)
        hooked |= mix_channel(audio, channel, acc, count);
    // Sum × level ÷ channels, as 16.16.
    const int64_t scale = int64_t(audio->master) / std::max<int32_t>(1, audio->config.channels);
    int16_t* out = audio->output.data();
    for (int32_t i = 0; i < 2 * count; ++i) {
        const int64_t value = (int64_t(acc[i]) * scale) >> 16;
        out[i] = int16_t(std::clamp<int64_t>(value, -32768, 32767));
    }
    audio->frames_mixed.fetch_add(count);
    return hooked;
}

void mixer_thread(hostAudio* audio) {
    for (;;) {
        int64_t wait_us = audio->sink->ops->wait_us(audio->sink);
        {
            std::unique_lock<std::mutex> guard(audio->thread_lock);
            if (audio->stop) return;
            if (wait_us > 0) {
                audio->thread_wake.wait_for(guard, std::chrono::microseconds(wait_us),
                                            [&] { return audio->stop; });
                continue;
            }
        }
        mix_quantum(audio, HOST_AUDIO_QUANTUM);
        audio->sink->ops->write(audio->sink, audio->output.data(), HOST_AUDIO_QUANTUM);
    }
}

void stop_thread(hostAudio* audio) {
    if (!audio->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(audio->thread_lock);
        audio->stop = true;
    }
    audio->thread_wake.notify_all();
    audio->thread.join();
    audio->stop = false;
}

bool valid_channel(const hostAudio* audio, int32_t channel) {
    return audio && channel >= 0 && channel < int32_t(audio->voices.size());
}

} // namespace

hostAudio* host_audio_alloc(const hostAudioConfig& config) {
    if (config.channels < 1 || config.sounds < 1) return nullptr;
    const hostAudioSinkOps* ops = choose_sink();
    if (!ops) return nullptr;
    auto* audio = new (std::nothrow) hostAudio;
    if (!audio) return nullptr;
    try {
        audio->sounds.resize(size_t(config.sounds));
        audio->voices.resize(size_t(config.channels));
        audio->accumulator.resize(2 * HOST_AUDIO_QUANTUM);
        audio->output.resize(2 * HOST_AUDIO_QUANTUM);
    } catch (...) {
        delete audio;
        return nullptr;
    }
    audio->config = config;
    audio->deterministic = host_audio_deterministic();
    audio->sink = ops->open();
    if (!audio->sink) {
        delete audio;
        return nullptr;
    }
    return audio;
}

void host_audio_free(hostAudio* audio) {
    if (!audio) return;
    host_audio_control(audio, false);
    audio->sink->ops->close(audio->sink);
    delete audio;
}

void* host_audio_user(const hostAudio* audio) {
    return audio ? audio->config.user : nullptr;
}

bool host_audio_stereo(const hostAudio*) {
    return true;
}
bool host_audio_can_pan(const hostAudio*) {
    return true;
}

const char* host_audio_sink_name(const hostAudio* audio) {
    return audio ? audio->sink->backend->name : "";
}

bool host_audio_load_sound(hostAudio* audio, uint32_t number, int32_t type, const void* data,
                           int64_t frames) {
    // Positions are 32.32 in 64 bits: a sound holds fewer than 2^31 frames.
    if (!audio || !data || frames <= 0 || frames > INT32_MAX || bytes_per_frame(type) == 0)
        return false;
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    if (number >= audio->sounds.size() || audio->sounds[number].type >= 0) return false;
    audio->sounds[number] = {type, static_cast<const uint8_t*>(data), frames};
    return true;
}

void host_audio_unload_sound(hostAudio* audio, uint32_t number) {
    if (!audio) return;
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    if (number >= audio->sounds.size()) return;
    audio->sounds[number] = Sound{};
    for (Voice& voice : audio->voices) {
        if (voice.next_range_set && voice.next_range.sound == number)
            voice.next_range = SoundRange{};
        if (voice.range.sound == number) {
            voice.range = SoundRange{};
            resolve_range(audio, &voice);
        }
    }
}

void host_audio_play(hostAudio* audio, const hostAudioStart* starts, int32_t count) {
    if (!audio) return;
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    for (int32_t i = 0; i < count; ++i) {
        const hostAudioStart& start = starts[i];
        if (!valid_channel(audio, start.channel)) continue;
        Voice* voice = &audio->voices[start.channel];
        *voice = Voice{};
        voice->range = {start.sound, start.offset, start.length};
        set_frequency(voice, start.frequency);
        set_volume(voice, start.volume, start.pan);
        resolve_range(audio, voice);
        voice->hook_due = true;
    }
}

void host_audio_set_sound(hostAudio* audio, int32_t channel, uint32_t sound, int64_t offset,
                          int64_t length, bool immediate) {
    if (!valid_channel(audio, channel)) return;
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    Voice* voice = &audio->voices[channel];
    const SoundRange range{sound, offset, length};
    if (!immediate) {
        voice->next_range = range;
        voice->next_range_set = true;
        return;
    }
    voice->range = range;
    voice->next_range_set = false;
    resolve_range(audio, voice);
    voice->position = 0;
    // A sound that starts now is announced like any other; silencing is not.
    voice->hook_due = voice->data != nullptr;
}

void host_audio_set_freq(hostAudio* audio, int32_t channel, uint32_t frequency, bool immediate) {
    if (!valid_channel(audio, channel)) return;
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    Voice* voice = &audio->voices[channel];
    if (immediate) {
        set_frequency(voice, frequency);
        voice->next_frequency_set = false;
    } else {
        voice->next_frequency = frequency;
        voice->next_frequency_set = true;
    }
}

void host_audio_set_vol(hostAudio* audio, int32_t channel, int32_t volume, int32_t pan,
                        bool immediate) {
    if (!valid_channel(audio, channel)) return;
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    Voice* voice = &audio->voices[channel];
    if (immediate) {
        set_volume(voice, volume, pan);
        voice->next_volume_set = false;
    } else {
        voice->next_volume = volume;
        voice->next_pan = pan;
        voice->next_volume_set = true;
    }
}

bool host_audio_channel_position(hostAudio* audio, int32_t channel, uint32_t* sound,
                                 int64_t* frames) {
    if (!valid_channel(audio, channel)) return false;
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    const Voice& voice = audio->voices[channel];
    if (!voice.data) return false;
    *sound = voice.range.sound;
    *frames = int64_t(voice.position >> 32);
    return true;
}

void host_audio_set_master(hostAudio* audio, int32_t level) {
    if (!audio) return;
    std::lock_guard<std::recursive_mutex> guard(audio->mix_lock);
    audio->master = std::max(0, level);
}

void host_audio_clear_master(hostAudio* audio) {
    host_audio_set_master(audio, HOST_AUDIO_UNITY);
}

void host_audio_control(hostAudio* audio, bool play) {
    if (!audio) return;
    if (!play) {
        audio->playing.store(false);
        stop_thread(audio);
        return;
    }
    if (audio->playing.exchange(true)) return;
    if (audio->deterministic) return;
    try {
        audio->thread = std::thread(mixer_thread, audio);
    } catch (...) {
        audio->playing.store(false);
    }
}

void host_audio_lock(hostAudio* audio) {
    if (audio) audio->mix_lock.lock();
}
void host_audio_unlock(hostAudio* audio) {
    if (audio) audio->mix_lock.unlock();
}

void host_audio_set_deterministic(bool on) {
    g_deterministic.store(on);
    g_deterministic_set.store(true);
}

bool host_audio_deterministic() {
    if (g_deterministic_set.load()) return g_deterministic.load();
    const char* value = std::getenv("KV_AUDIO_DETERMINISTIC");
    return value && std::strcmp(value, "1") == 0;
}

void host_audio_advance(hostAudio* audio, int64_t frames) {
    if (!audio || !audio->deterministic || !audio->playing.load()) return;
    host_task_wait_idle();
    while (frames > 0) {
        const int32_t count = int32_t(std::min<int64_t>(frames, HOST_AUDIO_QUANTUM));
        const bool hooked = mix_quantum(audio, count);
        audio->sink->ops->write(audio->sink, audio->output.data(), count);
        if (hooked) host_task_wait_idle();
        frames -= count;
    }
}

int64_t host_audio_frames_mixed(hostAudio* audio) {
    return audio ? audio->frames_mixed.load() : 0;
}

std::vector<int16_t> host_audio_capture(hostAudio* audio) {
    std::vector<int16_t> frames;
    if (audio)
        if (hostAudioMemorySink* memory = host_audio_memory_sink(audio->sink))
            host_audio_memory_copy(memory, &frames);
    return frames;
}

void host_audio_capture_clear(hostAudio* audio) {
    if (audio)
        if (hostAudioMemorySink* memory = host_audio_memory_sink(audio->sink))
            host_audio_memory_clear(memory);
}

void host_audio_reset_choice() {
    host_backend_reset(&g_sink_choice, nullptr);
}

// ---- The clock pacer of the file and memory sinks ---------------------------

namespace {
// How far the mixer may run ahead of the clock: two quanta.
constexpr int64_t kLeadFrames = 2 * HOST_AUDIO_QUANTUM;

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

int64_t host_audio_pacer_wait_us(hostAudioClockPacer* pacer) {
    const int64_t now = now_us();
    if (pacer->start_us < 0) pacer->start_us = now;
    const int64_t lead_us = kLeadFrames * 1000000 / HOST_AUDIO_RATE;
    int64_t due = pacer->start_us + pacer->frames * 1000000 / HOST_AUDIO_RATE - lead_us;
    // A mixer thread that was not run for a while goes on from now, as a
    // sound card plays on after its queue ran dry: racing through the lost
    // time would play stream buffers faster than the streaming task refills
    // them.
    if (now - due > lead_us) {
        pacer->start_us += now - due - lead_us;
        due = now - lead_us;
    }
    return due > now ? due - now : 0;
}

void host_audio_pacer_wrote(hostAudioClockPacer* pacer, int32_t count) {
    if (pacer->start_us < 0) pacer->start_us = now_us();
    pacer->frames += count;
}
