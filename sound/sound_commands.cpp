// The sound library's commands: samples (load, create, play, stop, free
// and their volume, pitch and panning), music and modules (open, play,
// pause, resume, stop, seek, close, their volume and the positions of a
// module), the master volume, and the questions about files and the audio
// output.
//
// With the no-sound flag (NOSOUND, or the audio output that failed to
// open) the commands that make or play sound do nothing and return nothing.
#include "sound/sound_library.h"

#include "engine/vm.h"
#include "platform/amigaos4/os_events.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_wait.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "runtime/error_text.h"
#include "runtime/lists.h"
#include "sound/module/protracker.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "sound/sound_events.h"
#include "sound/sound_objects.h"

#include <algorithm>
#include <climits>
#include <string>

namespace {

// The special coordinates SetPanning takes.
constexpr int32_t kCenter = -100000;
// These values lie far below the 0 to 255 panning range, so sound_set_panning compares them with
// the raw argument. Clamping alone would turn centre and right into 0.
constexpr int32_t kLeft = -90000;
constexpr int32_t kRight = -80000;
// Upper limit of every volume clamp here and the starting volume of new samples and music.
constexpr int32_t kFullVolume = 64;
constexpr int32_t kCentrePanning = 128;
// Sizes the plays array in sound_play_sample, whose argument check has to keep to the same limit.
constexpr int32_t kMostSamplesPerPlay = 4;
// WaitSampleEnd and the position waits look again after this long.
constexpr int32_t kPollMs = 10;

const char kLoadingSample[] = "Loading sample %s";
const char kLoadingMusic[] = "Loading music %s";

// Adds the entry at the tail, so the list keeps creation order. entry->next is not written here
// and has to be null already.
template <typename T>
void append(T** list, T* entry) {
    // link points at the pointer to change, first the list head and then each next field, so an
    // empty list needs no case of its own.
    T** link = list;
    while (*link)
        link = &(*link)->next;
    *link = entry;
}

// Takes the entry out without freeing it. An entry that is not in the list leaves the list
// unchanged.
template <typename T>
void unlink(T** list, T* entry) {
    for (T** link = list; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            return;
        }
    }
}

// The entry of an id, or the error of an object that is not there.
kvSampleEntry* find_sample(const kvObjectId& id, int* code) {
    // code is written only when nothing is found, so callers set it to 0 first and can return it
    // as it is.
    if (kvSampleEntry* entry = snd_find_sample(id)) return entry;
    if (id.handle) {
        *code = KV_ERR_OBJECT_NOT_FOUND;
    } else {
        // Only a numbered id has a number to show in the error; an id with a handle gets the
        // general error instead.
        rt_set_error_int(id.number);
        *code = KV_ERR_SAMPLE_NOT_FOUND;
    }
    return nullptr;
}

kvMusicEntry* find_music(const kvObjectId& id, int* code) {
    if (kvMusicEntry* entry = snd_find_music(id)) return entry;
    if (id.handle) {
        *code = KV_ERR_OBJECT_NOT_FOUND;
    } else {
        rt_set_error_int(id.number);
        *code = KV_ERR_MUSIC_NOT_FOUND;
    }
    return nullptr;
}

kvObjectId id_of(const kvSampleEntry* entry) {
    return {entry->id_number, entry->id_handle};
}

kvObjectId id_of(const kvMusicEntry* entry) {
    return {entry->id_number, entry->id_handle};
}

// The channel has to stop before the sample is freed, or it would go on playing released data. The
// entry goes last because the sample is reached through it.
void free_sample_entry(kvSampleEntry* entry) {
    unlink(&g_sample_list, entry);
    snd_channel_stop(entry->sample);
    snd_sample_free(entry->sample);
    os_free(entry);
}

// Stops the current music (if any): its entry starts from its first loop
// again and is no longer paused.
void stop_current_music() {
    // Without current music this does nothing, so start_music can call it unconditionally.
    kvMusicEntry* music = g_current_music;
    if (!music) return;
    // snd_music_stop needs somewhere to write these, but a full stop has no use for them: a sound
    // file goes back to frame 0 and a module is set up anew.
    int32_t loops = 0;
    int64_t position = 0;
    snd_music_stop(music->format, music->object, 0, &loops, &position);
    music->loops_started = 1;
    music->paused = 0;
    g_current_music = nullptr;
    // This clears the paused entry whichever one it is. An entry paused earlier keeps its own
    // paused flag, so it can still be resumed by its id.
    g_paused_music = nullptr;
}

void free_music_entry(kvMusicEntry* entry) {
    unlink(&g_music_list, entry);
    // The streaming task reads from the object while it plays. Stopping waits for that task's
    // reply, so the object is no longer in use when it is freed below.
    if (entry == g_current_music) stop_current_music();
    // ResumeMusic without an id follows this pointer, which must not outlive the entry.
    if (entry == g_paused_music) g_paused_music = nullptr;
    snd_music_free(entry->format, entry->object);
    os_free(entry);
}

// A new entry's id: automatic ids are the entry itself, handed back to the
// script; a numbered id replaces the object of that number.
template <typename T>
int finish_new_entry(kvState* L, T* entry, int automatic, int32_t number) {
    // The return value is the number of results left for the script: one for an automatic id, none
    // for a numbered one.
    if (automatic) {
        entry->id_handle = entry;
        vm_push_pointer(L, entry);
        return 1;
    }
    entry->id_number = number;
    return 0;
}

// A checked value of 80 becomes 64 and -5 becomes 0. Unlike in sound_set_volume, -1 has no special
// meaning here.
int32_t volume_arg(kvState* L, int index) {
    return std::clamp(rt_check_size_arg(L, index, kFullVolume, 0), 0, kFullVolume);
}

// An optional number field of an options table; raises 1189 for another
// type.
bool number_field(kvState* L, int table, const char* name, double* value) {
    // The name is pushed before the lookup, so table has to be an index counted from the bottom of
    // the stack. Each normal return drops the fetched value again.
    vm_push_string(L, name);
    vm_get_table(L, table);
    const int type = vm_type(L, -1);
    if (type == KV_TNIL) {
        // A missing field leaves *value untouched, so the caller's default stays in force.
        vm_set_top(L, -2);
        return false;
    }
    if (type != KV_TNUMBER) {
        // The error text carries the field's name, so the script's author sees which option was
        // wrong.
        rt_set_error_text(name);
        vm_raise_error(L, KV_ERR_NUMBER_FIELD);
    }
    *value = vm_to_number(L, -1);
    vm_set_top(L, -2);
    return true;
}

// Arguments are checked first, then the audio output is made ready, and only then is an old sample
// of the same number freed. That happens before loading, so after a failed load the number has no
// sample.
int sound_load_sample(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int automatic = 0;
    const int32_t number = rt_saturate32(rt_check_new_object_id(L, 1, &automatic));
    const std::string path = rt_check_file_arg(L, 2);
    if (!snd_audio_ensure()) return 0;
    if (!automatic)
        if (kvSampleEntry* old = snd_find_sample({number, nullptr})) free_sample_entry(old);
    // Every path from here on has to close this status line with either rt_status_failed or
    // rt_status_done.
    rt_status(kLoadingSample, path.c_str(), 1);
    kvSample* sample = nullptr;
    int64_t data_size = 0;
    int32_t rate = 0;
    int32_t layout = 0;
    if (int32_t code = snd_sample_load(path.c_str(), &sample, &data_size, &rate, &layout)) {
        rt_status_failed();
        return code;
    }
    auto* entry = static_cast<kvSampleEntry*>(os_alloc(sizeof(kvSampleEntry), 1));
    if (!entry) {
        // No entry owns the sample yet, so it has to be freed by hand.
        snd_sample_free(sample);
        rt_status_failed();
        return KV_ERR_OUT_OF_MEMORY;
    }
    entry->sample = sample;
    entry->data_size = data_size;
    entry->layout = layout;
    // The sample's own rate is the default pitch; SetPitch or the pitch option of PlaySample can
    // replace it.
    entry->pitch = rate;
    entry->volume = kFullVolume;
    entry->panning = kCentrePanning;
    append(&g_sample_list, entry);
    rt_status_done();
    return finish_new_entry(L, entry, automatic, number);
}

// Goes through the table twice: first to count and check the values, then to convert them into a
// buffer of exactly that size. An old sample of the same number is freed only after the table has
// proved usable.
int sound_create_sample(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    int automatic = 0;
    const int32_t number = rt_saturate32(rt_check_new_object_id(L, 1, &automatic));
    arg_check_table(L, 2);
    const int32_t pitch = rt_saturate32(arg_check_number(L, 3));
    if (!snd_audio_ensure()) return 0;
    int64_t count = 0;
    // Counting starts at index 0 and ends at the first nil, so values behind a gap are ignored. A
    // table with 10 at index 0 and -5 at index 1 gives a count of 2.
    for (;; ++count) {
        vm_raw_get_index(L, 2, int(count));
        const int type = vm_type(L, -1);
        vm_set_top(L, -2);
        if (type == KV_TNIL) break;
        if (type != KV_TNUMBER) {
            // The error text is the index of the element that is not a number.
            rt_set_error_text(std::to_string(count).c_str());
            return KV_ERR_NUMBER_FIELD;
        }
        // Keeps count within 32 bits, since the index and the length are cast to int below.
        if (count == INT_MAX - 1) return KV_ERR_OUT_OF_MEMORY;
    }
    // A table that has nothing at index 0 ends up here, even if it holds values from index 1 on.
    if (count == 0) return KV_ERR_WRONG_USAGE;
    auto* data = static_cast<uint8_t*>(os_alloc(count, 0));
    if (!data) return KV_ERR_OUT_OF_MEMORY;
    for (int64_t i = 0; i < count; ++i) {
        vm_raw_get_index(L, 2, int(i));
        // Only the low eight bits are kept, as a signed byte: -1 is stored as 0xFF, and 200 wraps
        // to -56 instead of being limited to 127.
        data[i] = uint8_t(int8_t(rt_trunc32(vm_to_number(L, -1))));
        vm_set_top(L, -2);
    }
    if (!automatic)
        if (kvSampleEntry* old = snd_find_sample({number, nullptr})) free_sample_entry(old);
    kvSample* sample = nullptr;
    int32_t layout = 0;
    if (int32_t code = snd_sample_create(data, int32_t(count), &sample, &layout)) {
        // After a failure the buffer still belongs to this function. After success it belongs to
        // the sample, which is why the later error path frees the sample alone.
        os_free(data);
        return code;
    }
    auto* entry = static_cast<kvSampleEntry*>(os_alloc(sizeof(kvSampleEntry), 1));
    if (!entry) {
        snd_sample_free(sample);
        return KV_ERR_OUT_OF_MEMORY;
    }
    entry->sample = sample;
    // Each table value takes one byte, so the count is also the size in bytes.
    entry->data_size = count;
    entry->layout = layout;
    entry->pitch = pitch;
    entry->volume = kFullVolume;
    entry->panning = kCentrePanning;
    append(&g_sample_list, entry);
    return finish_new_entry(L, entry, automatic, number);
}

int sound_free_sample(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    // The test comes after the argument checks, so a script with wrong arguments gets its error
    // even without sound.
    if (g_no_sound) return 0;
    int code = 0;
    kvSampleEntry* entry = find_sample(id, &code);
    if (!entry) return code;
    free_sample_entry(entry);
    return 0;
}

// Only looks at the file: it neither opens the audio output nor depends on the no-sound flag.
int sound_is_sample(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const std::string path = rt_check_file_arg(L, 1);
    vm_push_number(L, snd_sample_check(path.c_str()));
    return 1;
}

// Takes pairs of a sample id and its options. All pairs are read and checked before the first
// sample starts, so an error in a later pair leaves nothing half started.
int sound_play_sample(kvState* L) {
    rt_check_arg_count(L, 1, 0);
    const int count = vm_get_top(L);
    // Rounding up counts a last id without options as a whole pair: 7 or 8 arguments make 4
    // samples, while 9 make 5 and are refused.
    if ((count + 1) / 2 > kMostSamplesPerPlay) return KV_ERR_WRONG_USAGE;
    if (g_no_sound) return 0;
    struct Play {
        kvSampleEntry* entry;
        int32_t time;
        int32_t times;
        int32_t volume;
        int32_t pitch;
    } plays[kMostSamplesPerPlay];
    int n = 0;
    for (int index = 1; index <= count; index += 2, ++n) {
        int code = 0;
        kvSampleEntry* entry = find_sample(rt_check_object_id(L, index), &code);
        if (!entry) return code;
        // Without options the sample plays once at the entry's own volume and pitch; a time of -1
        // means that none was given.
        Play play{entry, -1, 1, entry->volume, entry->pitch};
        const int options = index + 1;
        // The options may be a table of named fields or a plain repeat count; nil, or a missing
        // last argument, keeps the defaults.
        if (options <= count && vm_type(L, options) == KV_TTABLE) {
            double value = 0;
            if (number_field(L, options, "time", &value)) {
                play.time = rt_saturate32(value);
                // Zero and negative times are refused, which also keeps a script from passing the
                // -1 that stands for no time.
                if (play.time <= 0) return KV_ERR_WRONG_USAGE;
            }
            // The volume goes through the size check that SetVolume uses instead of number_field,
            // so both accept the same forms. The value lies on top of the stack, hence vm_get_top
            // as its index.
            vm_push_string(L, "volume");
            vm_get_table(L, options);
            if (vm_type(L, -1) != KV_TNIL)
                play.volume = std::clamp(rt_check_size_arg(L, vm_get_top(L), kFullVolume, 0), 0,
                                         kFullVolume);
            vm_set_top(L, -2);
            if (number_field(L, options, "pitch", &value)) play.pitch = rt_saturate32(value);
        } else if (options <= count && vm_type(L, options) != KV_TNIL) {
            play.times = rt_check_count(L, options);
        }
        plays[n] = play;
    }
    // Nothing between begin and commit reads script arguments any more, so no argument error can
    // break in while the group is being started.
    snd_play_begin();
    for (int i = 0; i < n; ++i) {
        const Play& play = plays[i];
        const kvSampleEntry* entry = play.entry;
        if (int32_t code = snd_channel_play(entry->sample, id_of(entry), play.pitch, play.volume,
                                            entry->panning, play.time, play.times))
            return code;
    }
    snd_play_commit();
    return 0;
}

// The entry of a sample command that needs a running audio output, or
// NULL (and the code) when there is nothing to do.
kvSampleEntry* playing_sample_arg(kvState* L, int* code) {
    const kvObjectId id = rt_check_object_id(L, 1);
    // Before the output runs, the code stays 0 and the callers take the null entry as nothing to
    // do, not as an error.
    if (!g_audio_started) return nullptr;
    return find_sample(id, code);
}

int sound_stop_sample(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int code = 0;
    kvSampleEntry* entry = playing_sample_arg(L, &code);
    if (entry) snd_channel_stop(entry->sample);
    return code;
}

int sound_is_sample_playing(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int code = 0;
    kvSampleEntry* entry = playing_sample_arg(L, &code);
    if (code) return code;
    // Without a running output the answer is 0, so scripts can ask at any time.
    vm_push_number(L, entry ? snd_sample_is_playing(entry->sample) : 0);
    return 1;
}

int sound_wait_sample_end(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int code = 0;
    kvSampleEntry* entry = playing_sample_arg(L, &code);
    if (!entry) return code;
    // Events are handled in every round, so the program stays responsive during the wait; a
    // nonzero answer from os_pump_events ends it early.
    while (!os_pump_events(L) && snd_sample_is_playing(entry->sample))
        os_wait_ms(L, kPollMs);
    return 0;
}

int sound_set_volume(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int code = 0;
    kvSampleEntry* entry = playing_sample_arg(L, &code);
    // The volume is read before the entry is tested, so a wrong argument is reported even when
    // there is no sample to change.
    const int32_t volume = rt_check_size_arg(L, 2, kFullVolume, 0);
    if (!entry) return code;
    // -1 leaves everything as it is.
    if (volume == -1) return 0;
    // The entry keeps the volume for later plays; a sample that is sounding now is changed as
    // well. The -1 passed below stands in the pitch's place, because only the volume changes.
    entry->volume = std::clamp(volume, 0, kFullVolume);
    if (snd_sample_is_playing(entry->sample))
        snd_channel_set(entry->sample, -1, entry->volume, entry->panning);
    return 0;
}

int sound_set_pitch(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int code = 0;
    kvSampleEntry* entry = playing_sample_arg(L, &code);
    const int32_t pitch = rt_saturate32(arg_check_number(L, 2));
    if (!entry) return code;
    entry->pitch = pitch;
    // snd_channel_set takes pitch, volume and panning together, so the stored values of the other
    // two go along unchanged.
    if (pitch != -1 && snd_sample_is_playing(entry->sample))
        snd_channel_set(entry->sample, pitch, entry->volume, entry->panning);
    return 0;
}

int sound_set_panning(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int code = 0;
    kvSampleEntry* entry = playing_sample_arg(L, &code);
    const int32_t value = rt_saturate32(arg_check_number(L, 2));
    if (!entry) return code;
    // This has to come before the clamp, which would turn -1 into 0, the far left.
    if (value == -1) return 0;
    // Ordinary values are limited, so 300 becomes 255. The special coordinates are tested on the
    // raw value afterwards and override the clamp: -100000 is first clamped to 0 and then becomes
    // 128.
    int32_t panning = std::clamp(value, 0, 255);
    if (value == kCenter) panning = kCentrePanning;
    if (value == kLeft) panning = 0;
    if (value == kRight) panning = 255;
    entry->panning = panning;
    if (snd_sample_is_playing(entry->sample))
        snd_channel_set(entry->sample, -1, entry->volume, entry->panning);
    return 0;
}

int sound_set_master_volume(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    snd_set_master_volume(volume_arg(L, 1));
    return 0;
}

int sound_is_sound(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    // The question itself opens the output if it is not running yet. The flag is set only on
    // success, so after a failure the next call tries again.
    if (!g_audio_started && snd_audio_open(g_master_volume) == 0) g_audio_started = 1;
    vm_push_number(L, g_audio_started ? 1 : 0);
    return 1;
}

// Follows the same order as sound_load_sample: old music of that number is stopped and freed
// before the new file is opened, so a failed open leaves the number empty.
int sound_open_music(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int automatic = 0;
    const int32_t number = rt_saturate32(rt_check_new_object_id(L, 1, &automatic));
    const std::string path = rt_check_file_arg(L, 2);
    if (!snd_audio_ensure()) return 0;
    if (!automatic)
        if (kvMusicEntry* old = snd_find_music({number, nullptr})) free_music_entry(old);
    rt_status(kLoadingMusic, path.c_str(), 1);
    int32_t format = 0;
    void* object = nullptr;
    if (int32_t code = snd_music_open(path.c_str(), &format, &object)) {
        rt_status_failed();
        return code;
    }
    auto* entry = static_cast<kvMusicEntry*>(os_alloc(sizeof(kvMusicEntry), 1));
    if (!entry) {
        snd_music_free(format, object);
        rt_status_failed();
        return KV_ERR_OUT_OF_MEMORY;
    }
    entry->object = object;
    entry->format = format;
    entry->volume = kFullVolume;
    // The first pass counts as begun. With times also 1, read_sound_file finds both equal at the
    // first end of the file and lets the music end there.
    entry->loops_started = 1;
    entry->times = 1;
    append(&g_music_list, entry);
    rt_status_done();
    return finish_new_entry(L, entry, automatic, number);
}

int sound_close_music(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const kvObjectId id = rt_check_object_id(L, 1);
    if (g_no_sound) return 0;
    int code = 0;
    kvMusicEntry* entry = find_music(id, &code);
    if (!entry) return code;
    free_music_entry(entry);
    return 0;
}

// Starts the entry's music, stopping the current one first.
int32_t start_music(kvMusicEntry* entry) {
    // This also resets loops_started when the entry is itself the current music, so a caller that
    // wants to keep its loop count has to clear g_current_music first.
    stop_current_music();
    const int32_t code = snd_music_play(entry->format, entry->object, id_of(entry), entry->times,
                                        entry->loops_started, entry->volume);
    // After a failure there is no current music, and the entry's paused flag is unchanged, so a
    // paused entry can be resumed in another try.
    if (code) return code;
    g_current_music = entry;
    entry->paused = 0;
    if (g_paused_music == entry) g_paused_music = nullptr;
    return 0;
}

int sound_play_music(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t times = rt_opt_count(L, 2, 1);
    if (g_no_sound) return 0;
    int code = 0;
    kvMusicEntry* entry = find_music(id, &code);
    if (!entry) return code;
    // For a sound file, 0 repeats without end: the count of begun passes starts at 1 and never
    // equals it.
    entry->times = times;
    return start_music(entry);
}

// The music that StopMusic and PauseMusic act on: the given one, which must
// be the current one, or else the current one.
kvMusicEntry* current_music_arg(bool given, const kvObjectId& id, int* code) {
    // Without an id there has to be a current music, otherwise the call is wrong usage.
    if (!given) {
        if (!g_current_music) *code = KV_ERR_WRONG_USAGE;
        return g_current_music;
    }
    kvMusicEntry* entry = find_music(id, code);
    if (!entry) return nullptr;
    // An object that exists but is not playing gets a different error from an unknown one, which
    // find_music has already reported.
    if (entry == g_current_music) return entry;
    if (id.handle) {
        *code = KV_ERR_MUSIC_NOT_PLAYING;
    } else {
        rt_set_error_int(id.number);
        *code = KV_ERR_MUSIC_NUMBER_NOT_PLAYING;
    }
    return nullptr;
}

// An optional music id as the first argument.
bool optional_music_id(kvState* L, kvObjectId* id) {
    rt_check_arg_count(L, 0, 1);
    // An explicit nil counts the same as no argument.
    if (vm_get_top(L) < 1 || vm_type(L, 1) == KV_TNIL) return false;
    *id = rt_check_object_id(L, 1);
    return true;
}

int stop_or_pause(kvState* L, int32_t pause) {
    kvObjectId id{0, nullptr};
    const bool given = optional_music_id(L, &id);
    if (g_no_sound) return 0;
    int code = 0;
    kvMusicEntry* entry = current_music_arg(given, id, &code);
    if (!entry) return code;
    // These starting values matter for modules, because snd_music_stop writes loops and position
    // only for sound files.
    int32_t loops = 1;
    int64_t position = 0;
    snd_music_stop(entry->format, entry->object, pause, &loops, &position);
    if (pause) {
        // For a sound file this is the pass being heard, not the one read ahead. With 1000 frames
        // and 3 passes wanted, a buffer that began at frame 900 of pass 1 and has played 150
        // frames gives 1050, so the file goes back to frame 50 and loops is 2.
        entry->loops_started = loops;
        entry->paused_position = position;
        g_paused_music = entry;
    } else {
        entry->loops_started = 1;
        if (g_paused_music == entry) g_paused_music = nullptr;
    }
    entry->paused = pause;
    // Stopped or paused, the music has given up its channel, so nothing is current until the next
    // start.
    g_current_music = nullptr;
    return 0;
}

int sound_stop_music(kvState* L) {
    return stop_or_pause(L, 0);
}

int sound_pause_music(kvState* L) {
    return stop_or_pause(L, 1);
}

int sound_resume_music(kvState* L) {
    kvObjectId id{0, nullptr};
    const bool given = optional_music_id(L, &id);
    if (g_no_sound) return 0;
    int code = 0;
    // The entry is held in a local variable, so it does not matter that stop_current_music may
    // clear g_paused_music while start_music runs.
    kvMusicEntry* entry = given ? find_music(id, &code) : g_paused_music;
    if (!entry) return given ? code : KV_ERR_WRONG_USAGE;
    if (!entry->paused) return KV_ERR_MUSIC_NOT_PAUSED;
    // No position is passed on: pausing already moved a sound file back to the frame last heard,
    // and loops_started still holds the passes begun.
    return start_music(entry);
}

int sound_seek_music(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t ms = rt_check_count(L, 2);
    if (g_no_sound) return 0;
    int code = 0;
    kvMusicEntry* entry = find_music(id, &code);
    if (!entry) return code;
    if (entry->format != SND_MUSIC_SOUND_FILE) return KV_ERR_MUSIC_FORMAT_FUNCTION;
    const int64_t duration = snd_music_query(0, entry->format, entry->object);
    // The duration itself is out of range: for music of 5000 ms the last position allowed is 4999.
    if (ms < 0 || ms >= duration) return KV_ERR_SEEK_POSITION_RANGE;
    if (entry != g_current_music) {
        // The streaming task does the seek and this call waits for its reply. At 44100 Hz, 1500 ms
        // becomes frame 66150. Paused music stays paused and resumes from the new place.
        snd_music_seek(entry->format, entry->object, ms);
        return 0;
    }
    // The stream buffers already hold frames from the old position, so playing music is paused,
    // moved and started again with fresh buffers.
    int32_t loops = entry->loops_started;
    int64_t position = 0;
    snd_music_stop(entry->format, entry->object, 1, &loops, &position);
    // Without this, start_music would stop the entry as the current music and set the loop count
    // restored below back to 1.
    g_current_music = nullptr;
    snd_music_seek(entry->format, entry->object, ms);
    entry->loops_started = loops;
    return start_music(entry);
}

int sound_set_music_volume(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    const kvObjectId id = rt_check_object_id(L, 1);
    const int32_t volume = volume_arg(L, 2);
    if (g_no_sound) return 0;
    int code = 0;
    kvMusicEntry* entry = find_music(id, &code);
    if (!entry) return code;
    // Kept in the entry as well, because start_music passes it on each time the music starts.
    entry->volume = volume;
    snd_music_set_volume(entry->format, entry->object, volume);
    return 0;
}

int sound_is_music(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const std::string path = rt_check_file_arg(L, 1);
    // Stays the second result unless snd_music_check supplies a name.
    const char* name = "Unknown";
    vm_push_number(L, snd_music_check(path.c_str(), &name));
    vm_push_string(L, name);
    return 2;
}

// The row (what 1) or song position (what 2) of the next row of the
// current music; -1 when no module is the current music.
int32_t module_answer(int32_t what) {
    kvMusicEntry* music = g_current_music;
    if (!music) return -1;
    // The last argument has a use only when a position is set, as in sound_play_subsong; for the
    // questions it is 0.
    return snd_module_position(music->format, music->object, what, 0);
}

int push_module_answer(kvState* L, int32_t what) {
    rt_check_arg_count(L, 0, 0);
    vm_push_number(L, module_answer(what));
    return 1;
}

int sound_get_pattern_position(kvState* L) {
    return push_module_answer(L, SND_MODULE_ROW);
}

int sound_get_song_position(kvState* L) {
    return push_module_answer(L, SND_MODULE_SONG_POSITION);
}

int sound_play_subsong(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const int32_t position = rt_check_count(L, 1);
    kvMusicEntry* music = g_current_music;
    if (!music) return KV_ERR_WRONG_USAGE;
    // Only a module has song positions, so for a sound file the command does nothing. The cast
    // below relies on this test.
    if (music->format != SND_MUSIC_MODULE) return 0;
    const auto* module = static_cast<const kvModule*>(music->object);
    // Positions count from 0, so a song of length 20 takes 0 to 19.
    if (position < 0 || position >= module->song_length) return KV_ERR_WRONG_USAGE;
    snd_module_position(music->format, music->object, SND_MODULE_SET_POSITION, position);
    return 0;
}

// Waits while the current module's answer is below the value. A value the
// answer can never reach is wrong usage; without a module playing there is
// nothing to wait for.
int wait_module(kvState* L, int32_t what) {
    rt_check_arg_count(L, 1, 1);
    const int32_t value = rt_check_count(L, 1);
    kvMusicEntry* music = g_current_music;
    if (!music || music->format != SND_MUSIC_MODULE) return 0;
    const auto* module = static_cast<const kvModule*>(music->object);
    const int32_t highest = what == SND_MODULE_ROW ? SND_MODULE_ROWS - 1 : module->song_length - 1;
    // Such a value would keep the loop below waiting until the music stopped.
    if (value > highest) return KV_ERR_WRONG_USAGE;
    while (!os_pump_events(L)) {
        const int32_t answer = module_answer(what);
        // The answer is compared with >= because a row can pass between two looks. It is asked
        // anew in every round and turns to -1 once no module is current, which ends the wait too.
        if (answer < 0 || answer >= value) break;
        os_wait_ms(L, kPollMs);
    }
    return 0;
}

int sound_wait_pattern_position(kvState* L) {
    return wait_module(L, SND_MODULE_ROW);
}

int sound_wait_song_position(kvState* L) {
    return wait_module(L, SND_MODULE_SONG_POSITION);
}

} // namespace

// The script's names for the functions above. The module names share the music functions, so a
// change to one of those affects both sets. The null pair ends the table.
const kvCommandEntry g_sound_commands[] = {
    {"LoadSample", sound_load_sample},
    {"CreateSample", sound_create_sample},
    {"FreeSample", sound_free_sample},
    {"IsSample", sound_is_sample},
    {"PlaySample", sound_play_sample},
    {"StopSample", sound_stop_sample},
    {"IsSamplePlaying", sound_is_sample_playing},
    {"WaitSampleEnd", sound_wait_sample_end},
    {"SetVolume", sound_set_volume},
    {"SetPitch", sound_set_pitch},
    {"SetPanning", sound_set_panning},
    {"SetMasterVolume", sound_set_master_volume},
    {"IsSound", sound_is_sound},
    {"OpenMusic", sound_open_music},
    {"CloseMusic", sound_close_music},
    {"PlayMusic", sound_play_music},
    {"StopMusic", sound_stop_music},
    {"PauseMusic", sound_pause_music},
    {"ResumeMusic", sound_resume_music},
    {"SeekMusic", sound_seek_music},
    {"SetMusicVolume", sound_set_music_volume},
    {"IsMusic", sound_is_music},
    {"GetPatternPosition", sound_get_pattern_position},
    {"GetSongPosition", sound_get_song_position},
    {"PlaySubsong", sound_play_subsong},
    {"WaitPatternPosition", sound_wait_pattern_position},
    {"WaitSongPosition", sound_wait_song_position},
    // The module commands' older names.
    {"LoadModule", sound_open_music},
    {"FreeModule", sound_close_music},
    {"PlayModule", sound_play_music},
    {"StopModule", sound_stop_music},
    {"PauseModule", sound_pause_music},
    {"ResumeModule", sound_resume_music},
    {"IsModule", sound_is_music},
    {nullptr, nullptr},
};

// The four sample forms count from 0 to 3: 16 bits add 1 and stereo adds 2. The null name ends the
// table.
const kvConstantEntry g_sound_constants[] = {
    {"MONO8", nullptr, 0},  {"MONO16", nullptr, 1}, {"STEREO8", nullptr, 2},
    {"STEREO16", nullptr, 3}, {"SAMPLE", nullptr, 2}, {"MUSIC", nullptr, 33},
    {nullptr, nullptr, 0},
};
