// The MorphOS program's hook gates and their trap descriptors. A gate keeps
// no state: it runs in whatever task the system calls the hook from, and
// everything it needs is in that task's register block.
#include "platform/morphos/mos_gates.h"

#include "platform/amigaos4/os_blit.h"
#include "sound/formats/sound_decoder.h"
#include "sound/output/audio_output.h"

const hostEmuTrap mos_trap_clip_hook = host_emu_hook_trap(mos_gate_clip_hook);
const hostEmuTrap mos_trap_sound_hook = host_emu_hook_trap(mos_gate_sound_hook);
const hostEmuTrap mos_trap_stream_hook = host_emu_hook_trap(mos_gate_stream_hook);

intptr_t mos_gate_clip_hook() {
    const hostEmuRegs& regs = *host_emu_regs();
    return os_clip_hook_copy(static_cast<const kvClipHook*>(regs.a[0]),
                             static_cast<hostWindow*>(regs.a[2]),
                             static_cast<const kvClipMessage*>(regs.a[1]));
}

intptr_t mos_gate_sound_hook() {
    const hostEmuRegs& regs = *host_emu_regs();
    const auto* hook = static_cast<const kvSoundHookRecord*>(regs.a[0]);
    const auto* message = static_cast<const kvAhiSoundMessage*>(regs.a[1]);
    snd_ahi_sound_func(static_cast<kvAudioCtrl*>(regs.a[2]), message->channel, hook->user_data);
    return 0;
}

intptr_t mos_gate_stream_hook() {
    const hostEmuRegs& regs = *host_emu_regs();
    return snd_mpega_stream_hook(static_cast<kvMpegaHook*>(regs.a[0]), regs.a[2],
                                 static_cast<kvMpegaAccess*>(regs.a[1]));
}

const hostEmuTrap* mos_gate_for_sound_func(kvSoundFunc func) {
    return func == snd_ahi_sound_func ? &mos_trap_sound_hook : nullptr;
}

const hostEmuTrap* mos_gate_for_stream_hook(kvMpegaHookEntry entry) {
    return entry == snd_mpega_stream_hook ? &mos_trap_stream_hook : nullptr;
}
