// The sound-event queue between the sound server and the main task's event
// dispatcher, the flags that say which sound handlers the script has
// installed (events of a kind are made only while its handler is), and the
// sound library's attribute setter and getter.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/amigaos4/os_types.h"

struct kvState;
struct kvSoundEvent;

// Event types.
enum : int32_t {
    SND_EVENT_SAMPLE_END = 5,
    SND_EVENT_SAMPLE_LOOP = 6,
    SND_EVENT_MUSIC_END = 7,
};

// Set through the attribute setter, read by the sound function and the
// streaming task on their own sides, hence atomic.
extern std::atomic<int32_t> g_on_sample_loop;
extern std::atomic<int32_t> g_on_sample_end;
extern std::atomic<int32_t> g_on_music_end;
extern int32_t g_no_sound;
extern int32_t g_master_volume;

// 0, or 1298 when the lock cannot be made.
int32_t snd_event_queue_init();
// Appends an event (dropped when no node can be had): a loop's position is
// the time before this pass, an end's the whole time played.
void snd_event_push(int32_t type, const kvObjectId& id, int32_t pass_duration, int32_t count,
                    int32_t last_pass_time);
// 1 and the oldest event (freed), or 0 when the queue is empty.
int32_t snd_pop_event(int32_t* type, kvObjectId* id, int32_t* position, int32_t* count);
// The dispatcher's form of snd_pop_event.
int32_t snd_pop_dispatch_event(kvSoundEvent* event);
void snd_event_queue_free();

// The in/out value of the tags that ask about a sample or a music object:
// the object's id on entry; the answer in value[0] (and value[1] for the
// sample position), the format name in text. Callers of rt_get_attributes
// pass its address as the result pointer of these tags.
struct kvSoundAttrValue {
    kvObjectId id;
    int32_t value[2];
    const char* text;
};

// The attribute setter and getter of the chains (1 when handled).
int snd_set_attribute(kvState* L, int32_t tag, int32_t value);
int snd_get_attribute(kvState* L, int32_t tag, int32_t* result);
