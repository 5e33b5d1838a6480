// The sound library as start-up and shutdown see it, its lists and the
// state that its commands share: whether the audio output has started, and
// the current and the paused music.
#pragma once

#include <cstdint>

#include "engine/vm.h"
#include "runtime/libraries.h"

struct kvMusicEntry;

extern const kvLibrary g_sound_library;
// The commands (sound_commands.cpp) and the constants.
extern const kvCommandEntry g_sound_commands[];
extern const kvConstantEntry g_sound_constants[];

// 1 once snd_audio_open has succeeded.
extern int32_t g_audio_started;
extern kvMusicEntry* g_current_music;
extern kvMusicEntry* g_paused_music;

// Registers the library and starts the sound side; 0 or the error of
// snd_audio_start.
int snd_open(kvState* L);
// Stops the current music and every playing one-shot sample, when the
// audio output runs (shutdown's stop pass).
void snd_stop_all(kvState* L);
// Frees every sample and music object, then shuts the sound side down.
void snd_free_all(kvState* L);

// Starts the audio output on first use: true when it runs. A failure puts
// the player into the no-sound mode, silently. False in the no-sound mode.
bool snd_audio_ensure();
