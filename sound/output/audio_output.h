// The audio output: one audio control with eight channels and 1024 sound
// numbers, the channel slots, the loading of samples as sounds, the start
// of one-shot samples with their pass counting, their volume, panning and
// pitch while they play, the sound function that runs whenever a sound
// starts on a channel, and the master volume. Music streams use the same
// channels; their side is in sound_server.h.
//
// Locking: the sound function runs on the mixer's side with the mixer lock
// held. Every change of a channel slot made elsewhere (the main task, the
// streaming task) is made under os_audio_lock (g_audio_ctrl), so the sound
// function always sees a slot whole; the sound function never takes the
// lock itself.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_audio.h"
#include "platform/amigaos4/os_tasks.h"
#include "platform/amigaos4/os_types.h"

struct kvSample;
struct kvSoundFile;
struct kvModule;

constexpr int32_t SND_CHANNELS = 8;
constexpr int32_t SND_SOUNDS = 1024;
// Sound numbers 1 and 2 are the stream buffers; samples take 3 to 1023.
constexpr int32_t SND_FIRST_SAMPLE_SOUND = 3;

enum kvChannelState : int32_t {
    SND_CHANNEL_FREE = 1,
    SND_CHANNEL_PENDING = 2, // reserved by a PlaySample call being assembled
    SND_CHANNEL_SAMPLE = 3,  // a one-shot sample plays
    SND_CHANNEL_MODULE = 4,  // a module stream
    SND_CHANNEL_STREAM = 5,  // a sound-file stream
};

struct kvAudioChannel {
    kvSample* sample;
    kvSoundFile* music;
    kvModule* module;
    int32_t state;
    kvObjectId id; // copied into every event
    int32_t sound;
    int32_t passes_wanted;  // samples: passes to play; streams: loops wanted
    int32_t passes_started; // samples: starts at 1; streams: loops begun
    int32_t end_queued;
    int32_t last_pass_length; // frames
    int32_t last_pass_time;   // ms
    int32_t pass_duration;    // ms
    int32_t stream_volume;    // 0..64
    int32_t stream_buffer_frames;
    kvTimeVal pass_start;
};

extern kvAudioChannel g_audio_channels[SND_CHANNELS];
// One byte per sound number, 1 while the number is in use.
extern uint8_t g_ahi_sound_slots[SND_SOUNDS];
// The audio control, from the first successful snd_audio_open to shutdown.
extern kvAudioCtrl* g_audio_ctrl;

// Kinds of kvSoundMessage.
enum : int32_t {
    SND_MSG_SAMPLE_LOOP = 0,
    SND_MSG_SAMPLE_END = 1,
    SND_MSG_MUSIC_END = 2,
    SND_MSG_QUIT = 3,
};

// What the sound function and the streaming task tell the sound server.
struct kvSoundMessage {
    kvMessage header;
    int32_t kind;
    kvObjectId id;
    int32_t count;
    int32_t pass_duration;     // ms
    int32_t last_pass_time;    // ms
    kvSoundMessage* free_next; // link of the free lists
};

// The audio control's user data: the reply port of the sound function's
// messages and two lists of free messages, filled from two arrays: the
// first for the sound function's sample events (only the sound function
// takes and returns them), the second for the music-end events of the
// streaming task (only it takes and returns them).
struct kvAudioPool {
    kvMsgPort* reply_port;
    kvSoundMessage* free_sample_messages;
    kvSoundMessage* free_music_messages;
    kvSoundMessage* sample_messages; // SND_SOUNDS records
    kvSoundMessage* music_messages;  // SND_SOUNDS records
};

// Opens the audio output with the master-volume attribute (0..64): 0, or
// 1000, 1025 ("ahi.device"), 1070, 1302. Everything made is undone on failure.
int32_t snd_audio_open(int32_t master);
// Frees what snd_audio_open made (the end of the audio side's shutdown).
void snd_audio_close();

// Loads the sample as a sound under the first free number from 3; 0 or 1196.
int32_t snd_sample_load_ahi(kvSample* sample);
void snd_sample_unload_ahi(kvSample* sample);

// The three steps of one PlaySample call. snd_channel_play reserves the
// first free channel (1289 when none is free) with volume 0..64, panning
// 0..255, a time in ms or -1, and times; snd_play_commit starts every
// reserved channel together. A call that was begun and never committed
// leaves its channels to the next snd_play_begin, which frees them.
void snd_play_begin();
int32_t snd_channel_play(kvSample* sample, const kvObjectId& id, int32_t frequency, int32_t volume,
                         int32_t panning, int32_t time, int32_t times);
void snd_play_commit();

// Stops every channel that plays the sample, or with NULL every one-shot
// sample; no event is posted.
void snd_channel_stop(kvSample* sample);
// A frequency other than -1 changes only the pitch; -1 sets volume and panning.
void snd_channel_set(kvSample* sample, int32_t frequency, int32_t volume, int32_t panning);
int32_t snd_sample_is_playing(kvSample* sample);
// The time into the current pass and the passes begun, of the first channel
// that plays the sample; nothing is stored when none does.
void snd_sample_position(kvSample* sample, int32_t* ms, int32_t* count);
void snd_music_set_volume(int32_t format, void* object, int32_t volume);
// The channel that streams the module, or -1.
int32_t snd_module_channel(kvModule* module);
void snd_set_master_volume(int32_t volume);

// The mixer lock held for a scope, around a change of the slots.
struct kvSlotLock {
    kvSlotLock() { os_audio_lock(g_audio_ctrl); }
    ~kvSlotLock() { os_audio_unlock(g_audio_ctrl); }
    kvSlotLock(const kvSlotLock&) = delete;
    kvSlotLock& operator=(const kvSlotLock&) = delete;
};

// The sound type of frames of 1 or 2 channels of 8 or 16 bits.
int32_t snd_ahi_type(int32_t channels, int32_t bits);

// AHI's panning of a script panning 0..255, and volume of 0..64.
int32_t snd_ahi_pan(int32_t panning);
int32_t snd_ahi_volume(int32_t volume);

// Clears a slot and marks it free.
void snd_channel_release(kvAudioChannel* channel);

// The sound function (hook of the audio control).
void snd_ahi_sound_func(kvAudioCtrl* ctrl, int32_t channel, void* user_data);
