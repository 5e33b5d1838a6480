// The audio device of the host layer: channels that play numbered sounds
// through our own mixer, the way the target's audio device does.
//
// A device has a number of channels and of sound slots. A sound is frames
// of signed 8-bit or big-endian signed 16-bit data, mono or interleaved
// stereo, in memory that the caller owns and keeps while it is loaded (the
// memory may change while it plays: stream buffers are refilled in place).
// Each channel plays one sound at its frequency, volume and panning (16.16
// fixed point: volume 0x10000 is full, panning 0 left, 0x8000 centre,
// 0x10000 right). When the sound ends, the sound queued with
// host_audio_set_sound (not immediate) starts; with nothing queued the same
// sound starts again. The sound hook is called on the mixer's side, with the
// mixer lock held, every time a sound starts on a channel: the first sound
// of host_audio_play, each repeat, each queued sound, and the switch to no
// sound. The hook may call the functions of this header (the lock nests) but
// must not block.
//
// The mixer runs in quanta of HOST_AUDIO_QUANTUM frames of 16-bit stereo at
// HOST_AUDIO_RATE. Normally a mixer thread of its own mixes one quantum at a
// time, paced by the sink (the sound card's queue, or the clock for the file
// and memory sinks), so it never runs further ahead of the listener than a
// few quanta. In deterministic mode there is no thread: a test advances the
// mixer with host_audio_advance, and after every quantum in which a hook ran
// it waits until every task is idle again, so whatever the hooks woke has
// finished before the mixer goes on.
//
// Sinks, chosen once (KV_AUDIO names one; the first available one of the
// table otherwise): "wav" writes a WAV file (KV_AUDIO_WAV=path, available
// only when that is set), "sdl" plays through SDL audio (S16 stereo 48000),
// "memory" keeps everything mixed for tests to read back (only when named).
#pragma once

#include <cstdint>
#include <vector>

struct hostAudio;

constexpr int32_t HOST_AUDIO_RATE = 48000;
constexpr int32_t HOST_AUDIO_QUANTUM = 128;
// The sound number that means "no sound".
constexpr uint32_t HOST_AUDIO_NOSOUND = 0xffff;
// Unity volume and the panning positions, 16.16.
constexpr int32_t HOST_AUDIO_UNITY = 0x10000;
constexpr int32_t HOST_AUDIO_PAN_CENTRE = 0x8000;

enum hostAudioSoundType : int32_t {
    HOST_AUDIO_MONO8 = 0,    // signed bytes
    HOST_AUDIO_MONO16 = 1,   // big-endian signed words
    HOST_AUDIO_STEREO8 = 2,  // left, right signed bytes
    HOST_AUDIO_STEREO16 = 3, // left, right big-endian signed words
};

// Called with the device, the channel on which a sound starts, and the
// user data of the config.
using hostAudioHook = void (*)(hostAudio* audio, int32_t channel, void* user);

struct hostAudioConfig {
    int32_t channels;
    int32_t sounds;
    hostAudioHook hook; // may be NULL
    void* user;
};

// Opens the chosen sink and makes a device; NULL when no sink can be opened
// (no audio device: the caller goes on without sound).
hostAudio* host_audio_alloc(const hostAudioConfig& config);
// Stops the mixer and closes the sink. Sounds are no longer read afterwards.
void host_audio_free(hostAudio* audio);
void* host_audio_user(const hostAudio* audio);
// What the device offers: stereo output, and panning of each channel.
bool host_audio_stereo(const hostAudio* audio);
bool host_audio_can_pan(const hostAudio* audio);
// The name of the sink the device writes to ("sdl", "wav", "memory").
const char* host_audio_sink_name(const hostAudio* audio);

// Loads frames of a sound type under a number below the config's count;
// false for a number out of range or in use, a bad type or no data.
bool host_audio_load_sound(hostAudio* audio, uint32_t number, int32_t type, const void* data,
                           int64_t frames);
// Channels that play or have queued the sound switch to no sound at once.
void host_audio_unload_sound(hostAudio* audio, uint32_t number);

// One channel of a host_audio_play call. Length 0 means to the end of the
// sound.
struct hostAudioStart {
    int32_t channel;
    uint32_t frequency; // Hz
    int32_t volume;     // 16.16
    int32_t pan;        // 16.16
    uint32_t sound;
    int64_t offset; // frames
    int64_t length; // frames
};
// Starts the channels together: they begin at the same frame of the output.
void host_audio_play(hostAudio* audio, const hostAudioStart* starts, int32_t count);
// Immediate: the sound replaces the channel's sound now (no sound silences
// it). Otherwise it is queued to start when the current sound ends.
void host_audio_set_sound(hostAudio* audio, int32_t channel, uint32_t sound, int64_t offset,
                          int64_t length, bool immediate);
// Immediate changes apply now, others when the next sound starts.
void host_audio_set_freq(hostAudio* audio, int32_t channel, uint32_t frequency, bool immediate);
void host_audio_set_vol(hostAudio* audio, int32_t channel, int32_t volume, int32_t pan,
                        bool immediate);
// The sound a channel plays and how many frames of it have played; false
// when the channel plays nothing.
bool host_audio_channel_position(hostAudio* audio, int32_t channel, uint32_t* sound,
                                 int64_t* frames);
// The master level, 16.16: the sum of the channels is scaled by level ÷
// channels, so a level equal to the channel count lets every channel reach
// full scale. host_audio_clear_master goes back to the default (1.0).
void host_audio_set_master(hostAudio* audio, int32_t level);
void host_audio_clear_master(hostAudio* audio);
// Starts (true) or stops (false) the mixer; a stopped device writes nothing.
void host_audio_control(hostAudio* audio, bool play);

// The mixer lock: the mixer holds it while it mixes a quantum and calls the
// hooks; other tasks hold it while they change what the hook reads. It nests.
void host_audio_lock(hostAudio* audio);
void host_audio_unlock(hostAudio* audio);

// Deterministic mode for devices made from now on (also KV_AUDIO_DETERMINISTIC=1).
void host_audio_set_deterministic(bool on);
bool host_audio_deterministic();
// Deterministic mode: mixes the frames (in quanta) on the calling task.
void host_audio_advance(hostAudio* audio, int64_t frames);
// Frames mixed since the device started playing.
int64_t host_audio_frames_mixed(hostAudio* audio);

// The memory sink's 16-bit stereo frames (left, right, ...); empty for
// other sinks. host_audio_capture_clear drops what was kept.
std::vector<int16_t> host_audio_capture(hostAudio* audio);
void host_audio_capture_clear(hostAudio* audio);

// Forgets the choice of sink (tests), so the next device chooses again.
void host_audio_reset_choice();
