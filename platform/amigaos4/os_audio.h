// The audio device (ahi.device) as the sound subsystem calls it: the
// device, an audio control with channels and sound numbers, the sound
// function hook that runs whenever a sound starts on a channel, and the
// calls that load, start, queue and change sounds.
//
// Sound data is the target's form: signed bytes, or big-endian signed
// 16-bit words; stereo frames are left then right. Volumes and panning are
// 16.16 fixed point (volume 0x10000 full; panning 0 left, 0x8000 centre,
// 0x10000 right).
//
// The sound function runs on the mixer's side with the mixer lock held.
// Other processes hold the lock (os_audio_lock) while they change what the
// sound function reads; the sound function itself never takes it.
#pragma once

#include <cstdint>

struct hostAudio;
struct hostLibrary;
using kvAudioCtrl = hostAudio;

// Sample types of os_audio_load_sound.
enum : int32_t {
    KV_AHIST_M8S = 0,
    KV_AHIST_M16S = 1,
    KV_AHIST_S8S = 2,
    KV_AHIST_S16S = 3,
};
// The sound number that stops a channel.
constexpr uint32_t KV_AHI_NOSOUND = 0xffff;
// Panning of the centre and full right; full volume.
constexpr int32_t KV_AHI_PAN_CENTRE = 0x8000;
constexpr int32_t KV_AHI_PAN_RIGHT = 0x10000;
constexpr int32_t KV_AHI_UNITY = 0x10000;

// The sound function: the audio control, the channel on which a sound
// starts, and the control's user data.
using kvSoundFunc = void (*)(kvAudioCtrl* ctrl, int32_t channel, void* user_data);

// OpenDevice("ahi.device"); NULL when it does not open.
hostLibrary* os_audio_device_open();
void os_audio_device_close(hostLibrary* device);

// AHI_AllocAudioA: an audio control at the device's own mixing rate; NULL
// when the audio output cannot be opened.
kvAudioCtrl* os_audio_alloc(int32_t channels, int32_t sounds, kvSoundFunc func, void* user_data);
void os_audio_free(kvAudioCtrl* ctrl);
void* os_audio_user_data(const kvAudioCtrl* ctrl);
// AHI_GetAudioAttrs: whether the mode is stereo and can pan.
void os_audio_attrs(const kvAudioCtrl* ctrl, int32_t* stereo, int32_t* panning);
// AHI_SetEffect of the master volume (16.16), and its cancelling.
void os_audio_set_master(kvAudioCtrl* ctrl, int32_t level);
void os_audio_cancel_master(kvAudioCtrl* ctrl);
// AHI_ControlAudio(AHIC_Play, on).
void os_audio_control_play(kvAudioCtrl* ctrl, int32_t on);

// AHI_LoadSound of frames at an address; 0, or 1 when it fails.
int32_t os_audio_load_sound(kvAudioCtrl* ctrl, uint32_t number, int32_t type, const void* address,
                            int64_t frames);
void os_audio_unload_sound(kvAudioCtrl* ctrl, uint32_t number);

// One channel of an AHI_PlayA call; a length of 0 plays the whole sound.
struct kvAudioPlay {
    int32_t channel;
    uint32_t frequency;
    int32_t volume;
    int32_t pan;
    uint32_t sound;
    int64_t offset;
    int64_t length;
};
// Starts every channel of the list together.
void os_audio_play(kvAudioCtrl* ctrl, const kvAudioPlay* plays, int32_t count);
// AHI_SetSound, AHI_SetFreq and AHI_SetVol; not immediate means when the
// channel's current sound ends.
void os_audio_set_sound(kvAudioCtrl* ctrl, int32_t channel, uint32_t sound, int64_t offset,
                        int64_t length, int32_t immediate);
void os_audio_set_freq(kvAudioCtrl* ctrl, int32_t channel, uint32_t frequency, int32_t immediate);
void os_audio_set_vol(kvAudioCtrl* ctrl, int32_t channel, int32_t volume, int32_t pan,
                      int32_t immediate);

// The sound a channel plays and how many of its frames have played; 0 when
// the channel plays nothing.
int32_t os_audio_channel_position(kvAudioCtrl* ctrl, int32_t channel, uint32_t* sound,
                                  int64_t* frames);

void os_audio_lock(kvAudioCtrl* ctrl);
void os_audio_unlock(kvAudioCtrl* ctrl);
