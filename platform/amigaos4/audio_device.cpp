// The audio device over the host's mixer.
#include "platform/amigaos4/os_audio.h"

#include "platform/host/host_audio.h"
#include "platform/host/host_lib.h"
#if KV_MORPHOS
#include "platform/amigaos4/os_startup.h"
#include "platform/morphos/mos_gates.h"
#endif

// Passes sound requests on to the host's mixer, turning integer flags into bools and the mixer's
// answers back into integers. The two builds differ in how a sound function and its user data are
// kept: one hands both straight to the mixer, while the KV_MORPHOS one puts them in an allocated
// hook record that becomes the mixer's user pointer. Allocating, freeing and reading the user data
// therefore have to agree on that layout. The control from os_audio_alloc is what the later calls
// work on, until os_audio_free ends it.
hostLibrary* os_audio_device_open() {
    return host_lib_open("ahi.device", 4);
}

void os_audio_device_close(hostLibrary* device) {
    host_lib_close(device);
}

#if KV_MORPHOS
namespace {

// What the audio device does when a sound starts: it calls the hook record
// through its entry, with the audio control and a sound message.
void through_sound_gate(hostAudio* audio, int32_t channel, void* user) {
    // The mixer's user pointer is the record made by os_audio_alloc, not the caller's own data,
    // which sits inside the record.
    auto* record = static_cast<kvSoundHookRecord*>(user);
    kvAhiSoundMessage message = {uint16_t(channel)};
    host_emu_call_hook(record->entry, record, audio, &message);
}

} // namespace

kvAudioCtrl* os_audio_alloc(int32_t channels, int32_t sounds, kvSoundFunc func, void* user_data) {
    // The sound hook's entry is the gate's descriptor; a function without a
    // gate cannot be handed to the device.
    const hostEmuTrap* entry = func ? mos_gate_for_sound_func(func) : nullptr;
    if (func && !entry) return nullptr;
    // Allocated even when func is null, because os_audio_user_data finds user_data through the
    // record; the mixer then simply gets no callback.
    auto* record = static_cast<kvSoundHookRecord*>(os_alloc(sizeof(kvSoundHookRecord), 1));
    if (!record) return nullptr;
    *record = {entry, user_data};
    kvAudioCtrl* ctrl =
        host_audio_alloc({channels, sounds, entry ? through_sound_gate : nullptr, record});
    // Once a control exists it carries the record and os_audio_free releases both; without one the
    // record has to go here.
    if (!ctrl) os_free(record);
    return ctrl;
}

void os_audio_free(kvAudioCtrl* ctrl) {
    if (!ctrl) return;
    // The pointer must be fetched while the control still exists, and the record freed after it,
    // since the mixer's callback works on the record.
    void* record = host_audio_user(ctrl);
    host_audio_free(ctrl);
    os_free(record);
}

void* os_audio_user_data(const kvAudioCtrl* ctrl) {
    const auto* record = static_cast<const kvSoundHookRecord*>(host_audio_user(ctrl));
    return record ? record->user_data : nullptr;
}
#else
kvAudioCtrl* os_audio_alloc(int32_t channels, int32_t sounds, kvSoundFunc func, void* user_data) {
    return host_audio_alloc({channels, sounds, func, user_data});
}

void os_audio_free(kvAudioCtrl* ctrl) {
    host_audio_free(ctrl);
}

void* os_audio_user_data(const kvAudioCtrl* ctrl) {
    return host_audio_user(ctrl);
}
#endif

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
    // Zero means loaded and 1 means failed, the reverse of the mixer's bool.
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
        // Filled by position, so the values must stay in the order of hostAudioStart's fields.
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
    // Here 1 means success, unlike in os_audio_load_sound.
    return host_audio_channel_position(ctrl, channel, sound, frames) ? 1 : 0;
}

void os_audio_lock(kvAudioCtrl* ctrl) {
    host_audio_lock(ctrl);
}

void os_audio_unlock(kvAudioCtrl* ctrl) {
    host_audio_unlock(ctrl);
}
