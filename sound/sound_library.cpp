// The sound library's record: its open function, the stop pass and the
// free-all of shutdown, and the start of the audio output on first use.
#include "sound/sound_library.h"

#include "platform/amigaos4/os_startup.h"
#include "runtime/commands.h"
#include "runtime/event/event.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "sound/sound_events.h"
#include "sound/sound_objects.h"

// Connects the sound side to the runtime through g_sound_library, and opens the audio output on
// first use. snd_open registers the commands and constants and hooks the event queue into the
// dispatcher; snd_free_all unhooks it after freeing the objects and shutting the output down.
// g_audio_started tells the functions here whether the output runs.
int32_t g_audio_started = 0;
kvMusicEntry* g_current_music = nullptr;
kvMusicEntry* g_paused_music = nullptr;

const kvLibrary g_sound_library = {
    .name = "sound",
    .open = snd_open,
    .stop = snd_stop_all,
    .free_all = snd_free_all,
    .set_attribute = snd_set_attribute,
    .get_attribute = snd_get_attribute,
};

int snd_open(kvState* L) {
    vm_register_library(L, g_sound_commands);
    if (int code = rt_register_command_table(g_sound_commands, "sound")) return code;
    vm_register_constants(L, g_sound_constants);
    g_event_sources.pop_sound_event = snd_pop_dispatch_event;
    return snd_audio_start();
}

void snd_stop_all(kvState*) {
    if (!g_audio_started) return;
    if (kvMusicEntry* music = g_current_music) {
        int32_t loops = 0;
        int64_t position = 0;
        // The music's state is reset only if the stop succeeded; otherwise it remains the current
        // music.
        if (snd_music_stop(music->format, music->object, 0, &loops, &position) == 0) {
            music->loops_started = 1;
            music->paused = 0;
            g_current_music = nullptr;
        }
    }
    snd_channel_stop(nullptr);
}

void snd_free_all(kvState*) {
    while (kvSampleEntry* entry = g_sample_list) {
        g_sample_list = entry->next;
        // The channel must let go of the sample before its memory is freed.
        snd_channel_stop(entry->sample);
        snd_sample_free(entry->sample);
        os_free(entry);
    }
    while (kvMusicEntry* entry = g_music_list) {
        g_music_list = entry->next;
        snd_music_free(entry->format, entry->object);
        os_free(entry);
    }
    // Both pointed into the list just freed.
    g_current_music = g_paused_music = nullptr;
    snd_audio_shutdown();
    g_audio_started = 0;
    g_event_sources.pop_sound_event = nullptr;
}

bool snd_audio_ensure() {
    // Checked before g_audio_started, so no-sound mode wins even while the output is running.
    if (g_no_sound) return false;
    if (g_audio_started) return true;
    if (snd_audio_open(g_master_volume)) {
        g_no_sound = 1;
        return false;
    }
    g_audio_started = 1;
    return true;
}
