// The sinks of the audio device, one file per backend (host_audio_sdl.cpp,
// host_audio_wav.cpp, host_audio_memory.cpp). Each exports a backend record
// (host_backend.h) whose create() hands back the backend's function record,
// a hostAudioSinkOps; the device chooses one backend once (KV_AUDIO) and
// opens a sink through its record for every device it makes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host/host_backend.h"

struct hostAudioSinkOps;

// Every sink record begins with this header.
struct hostAudioSink {
    const hostAudioSinkOps* ops;
    const hostBackend* backend;
};

struct hostAudioSinkOps {
    // NULL when the sink cannot be opened.
    hostAudioSink* (*open)();
    // Microseconds until the sink wants the next quantum (0: now). The mixer
    // thread sleeps that long before it mixes.
    int64_t (*wait_us)(hostAudioSink* sink);
    // Takes frames of 16-bit stereo at HOST_AUDIO_RATE.
    void (*write)(hostAudioSink* sink, const int16_t* frames, int32_t count);
    // Flushes and frees the sink.
    void (*close)(hostAudioSink* sink);
};

// Each backend's create() hands back its const hostAudioSinkOps.
extern const hostBackend g_host_audio_wav;
extern const hostBackend g_host_audio_sdl;
extern const hostBackend g_host_audio_memory;

// Paces a sink that has no device of its own by the real clock: the mixer
// may run kLeadFrames ahead of the time that has passed since the first write,
// and catches up at most that much after its thread was held up (the rest of
// the lost time is forgotten, as a sound card that ran dry plays on).
struct hostAudioClockPacer {
    int64_t start_us = -1;
    int64_t frames = 0;
};
int64_t host_audio_pacer_wait_us(hostAudioClockPacer* pacer);
void host_audio_pacer_wrote(hostAudioClockPacer* pacer, int32_t count);

// The memory sink's frames (see host_audio_capture).
struct hostAudioMemorySink;
hostAudioMemorySink* host_audio_memory_sink(hostAudioSink* sink);
void host_audio_memory_copy(hostAudioMemorySink* sink, std::vector<int16_t>* out);
void host_audio_memory_clear(hostAudioMemorySink* sink);
