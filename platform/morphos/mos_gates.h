// The gates through which the MorphOS program's system libraries reach the
// three hooks it hands them: the layer clip-rectangle copy, the audio
// device's sound function and the MPEG library's bitstream hook. Each gate
// takes no arguments: it reads the hook (A0), the object (A2) and the
// message (A1) from the calling thread's emulated register block and calls
// the same hook function the other program hands over directly.
#pragma once

#include "platform/amigaos4/os_audio.h"
#include "platform/amigaos4/os_mpeg.h"
#include "platform/host/host_emu.h"

// The descriptors set as hook entries.
extern const hostEmuTrap mos_trap_clip_hook;
extern const hostEmuTrap mos_trap_sound_hook;
extern const hostEmuTrap mos_trap_stream_hook;

intptr_t mos_gate_clip_hook();   // os_clip_hook_copy(hook, rastport, message)
intptr_t mos_gate_sound_hook();  // snd_ahi_sound_func of the audio control and channel
intptr_t mos_gate_stream_hook(); // snd_mpega_stream_hook(hook, handle, access)

// The sound hook's record: the descriptor as its entry and the audio
// control's user data. The sound message carries the channel in its first
// 16-bit word.
struct kvSoundHookRecord {
    const hostEmuTrap* entry;
    void* user_data;
};
struct kvAhiSoundMessage {
    uint16_t channel;
};

// The descriptor of a sound function or bitstream hook that has a gate, or
// NULL: a function without a gate cannot be handed to the system.
const hostEmuTrap* mos_gate_for_sound_func(kvSoundFunc func);
const hostEmuTrap* mos_gate_for_stream_hook(kvMpegaHookEntry entry);
