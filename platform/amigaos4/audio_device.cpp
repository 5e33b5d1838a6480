// The audio device over the host's mixer.
#include "platform/amigaos4/os_audio.h"

#include "platform/host/host_audio.h"
#include "platform/host/host_lib.h"

hostLibrary* os_audio_device_open() {
    return host_lib_open("ahi.device", 4);
}

void os_audio_device_close(hostLibrary* device) {
    host_lib_close(device);
}

kvAudioCtrl* os_audio_alloc(int32_t channels, int32_t sounds, kvSoundFunc func, void* user_data) {
    return host_audio_alloc({channels, sounds, func, user_data});
}

void os_audio_free(kvAudioCtrl* ctrl) {
    host_audio_free(ctrl);
}

void* os_audio_user_data(const kvAudioCtrl* ctrl) {
    return host_audio_user(ctrl);
}

void os_audio_attrs(const kvAudioCtrl* ctrl, int32_t* stereo, int32_t* panning) {
    *stereo = host_audio_stereo(ctrl) ? 1 : 0;
    *panning = host_audio_can_pan(ctrl) ? 1 : 0;
}

void os_audio_set_master(kvAudioCtrl* ctrl, int32_t level) {
    host_audio_set_master(ctrl, level);
}

void os_audio_cancel_master(kvAudioCtrl* ctrl) {
    host_audio_clear_master(ctrl);
}

void os_audio_control_play(kvAudioCtrl* ctrl, int32_t on) {
    host_audio_control(ctrl, on != 0);
}

int32_t os_audio_load_sound(kvAudioCtrl* ctrl, uint32_t number, int32_t type, const void* address,
                            int64_t frames) {
    return host_audio_load_sound(ctrl, number, type, address, frames) ? 0 : 1;
}

void os_audio_unload_sound(kvAudioCtrl* ctrl, uint32_t number) {
    host_audio_unload_sound(ctrl, number);
}

void os_audio_play(kvAudioCtrl* ctrl, const kvAudioPlay* plays, int32_t count) {
    // Under the mixer lock the channels start at the same frame.
    host_audio_lock(ctrl);
    for (int32_t i = 0; i < count; ++i) {
        const kvAudioPlay& play = plays[i];
        const hostAudioStart start = {play.channel, play.frequency, play.volume, play.pan,
                                      play.sound,   play.offset,    play.length};
        host_audio_play(ctrl, &start, 1);
    }
    host_audio_unlock(ctrl);
}

void os_audio_set_sound(kvAudioCtrl* ctrl, int32_t channel, uint32_t sound, int64_t offset,
                        int64_t length, int32_t immediate) {
    host_audio_set_sound(ctrl, channel, sound, offset, length, immediate != 0);
}

void os_audio_set_freq(kvAudioCtrl* ctrl, int32_t channel, uint32_t frequency, int32_t immediate) {
    host_audio_set_freq(ctrl, channel, frequency, immediate != 0);
}

void os_audio_set_vol(kvAudioCtrl* ctrl, int32_t channel, int32_t volume, int32_t pan,
                      int32_t immediate) {
    host_audio_set_vol(ctrl, channel, volume, pan, immediate != 0);
}

int32_t os_audio_channel_position(kvAudioCtrl* ctrl, int32_t channel, uint32_t* sound,
                                  int64_t* frames) {
    return host_audio_channel_position(ctrl, channel, sound, frames) ? 1 : 0;
}

void os_audio_lock(kvAudioCtrl* ctrl) {
    host_audio_lock(ctrl);
}

void os_audio_unlock(kvAudioCtrl* ctrl) {
    host_audio_unlock(ctrl);
}
