// The sound-event queue, the handler flags and the sound attributes.
#include "sound/sound_events.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/event/event.h"
#include "sound/output/audio_output.h"
#include "sound/sound_library.h"
#include "sound/sound_objects.h"
#include "runtime/error_codes.h"

#include <algorithm>

// Passes sound events from whoever pushes them to the dispatcher through a linked list under one
// lock, oldest first, and serves the sound attributes. snd_event_queue_init must have made the
// lock before push or pop do anything; until then both return quietly. A node is allocated by the
// push and freed by the pop that delivers it, or by snd_event_queue_free at the end. The setter
// only stores values in the globals below, while the getter finds a sample or music entry by its
// id and works the answer out from that entry.
std::atomic<int32_t> g_on_sample_loop{0};
std::atomic<int32_t> g_on_sample_end{0};
std::atomic<int32_t> g_on_music_end{0};
// Nonzero turns sound off. Besides the attribute setter, snd_audio_ensure sets it when the output
// cannot be opened, so later calls do not try again.
int32_t g_no_sound = 0;
int32_t g_master_volume = 0;

namespace {

struct QueuedEvent {
    QueuedEvent* next;
    int32_t type;
    kvObjectId id;
    int32_t position;
    int32_t count;
};

// Guards the list, and doubles as the sign that the queue is up: null means not initialised or
// already freed.
kvSemaphore* g_sound_event_lock = nullptr;
QueuedEvent* g_sound_event_queue = nullptr;

// Limits a 64-bit result to the int32_t range instead of letting it wrap: 3000000000 becomes
// 2147483647.
int32_t clamp32(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

int32_t snd_event_queue_init() {
    // A repeated call keeps the existing lock, so events already queued stay valid.
    if (g_sound_event_lock) return 0;
    g_sound_event_lock = os_sem_new();
    return g_sound_event_lock ? 0 : KV_ERR_SEMAPHORE_OBJECT;
}

void snd_event_push(int32_t type, const kvObjectId& id, int32_t pass_duration, int32_t count,
                    int32_t last_pass_time) {
    if (!g_sound_event_lock) return;
    os_sem_obtain(g_sound_event_lock);
    // The node's next is never assigned here, so the list end relies on this allocation coming
    // back cleared.
    if (auto* node = static_cast<QueuedEvent*>(os_alloc(sizeof(QueuedEvent), 1))) {
        node->type = type;
        node->id = id;
        // The product is formed in 64 bits, so a long run of loops cannot overflow before the
        // clamp. With a pass of 2000 and a count of 3, a loop event gets 2 * 2000 = 4000; a sample
        // end whose last pass ran 500 gets 4500.
        int64_t position = int64_t(count - 1) * pass_duration;
        if (type == SND_EVENT_SAMPLE_END) position += last_pass_time;
        node->position = clamp32(position);
        node->count = count;
        QueuedEvent** tail = &g_sound_event_queue;
        // Walking to the last link keeps delivery in order of arrival; with an empty queue, tail
        // still points at the head itself.
        while (*tail)
            tail = &(*tail)->next;
        *tail = node;
    }
    os_sem_release(g_sound_event_lock);
}

int32_t snd_pop_event(int32_t* type, kvObjectId* id, int32_t* position, int32_t* count) {
    if (!g_sound_event_lock) return 0;
    os_sem_obtain(g_sound_event_lock);
    QueuedEvent* node = g_sound_event_queue;
    if (node) {
        *type = node->type;
        *id = node->id;
        *position = node->position;
        *count = node->count;
        // Unlinked before it is freed and while the lock is held, so a push can never walk through
        // a freed node. On an empty queue the outputs stay untouched.
        g_sound_event_queue = node->next;
        os_free(node);
    }
    os_sem_release(g_sound_event_lock);
    return node ? 1 : 0;
}

int32_t snd_pop_dispatch_event(kvSoundEvent* event) {
    return snd_pop_event(&event->type, &event->id, &event->position, &event->count);
}

// The list is emptied without taking the lock, so no other task may still push or pop when this
// runs. Clearing the lock pointer afterwards turns later pushes and pops into no-ops and lets the
// queue be initialised again.
void snd_event_queue_free() {
    while (g_sound_event_queue) {
        QueuedEvent* next = g_sound_event_queue->next;
        os_free(g_sound_event_queue);
        g_sound_event_queue = next;
    }
    if (g_sound_event_lock) os_sem_free(g_sound_event_lock);
    g_sound_event_lock = nullptr;
}

int snd_set_attribute(kvState*, int32_t tag, int32_t value) {
    switch (tag) {
    case TAG_NO_SOUND: g_no_sound = value; return 1;
    // Only stored here; snd_audio_ensure hands the value to snd_audio_open when it starts the
    // output.
    case TAG_MASTER_VOLUME: g_master_volume = value; return 1;
    case TAG_ON_SAMPLE_LOOP: g_on_sample_loop.store(value); return 1;
    case TAG_ON_SAMPLE_END: g_on_sample_end.store(value); return 1;
    case TAG_ON_MUSIC_END: g_on_music_end.store(value); return 1;
    default: return 0;
    }
}

namespace {

int sample_attribute(int32_t tag, kvSoundAttrValue* answer) {
    kvSampleEntry* entry = snd_find_sample(answer->id);
    if (tag == TAG_SAMPLE_POSITION) {
        // Nothing can play before the audio output has started.
        if (!g_audio_started) return 0;
        // An id that matches no sample still counts as answered, with -1 in both values and no
        // error set, unlike the other sample tags below.
        answer->value[0] = answer->value[1] = -1;
        if (entry) snd_sample_position(entry->sample, &answer->value[0], &answer->value[1]);
        return 1;
    }
    if (!entry) {
        // Only a numbered object has a number to put in the error; one known by its handle leaves
        // the error value alone.
        if (!answer->id.handle) rt_set_error_int(answer->id.number);
        return 0;
    }
    switch (tag) {
    case TAG_SAMPLE_TYPE: answer->value[0] = snd_script_sample_type(entry->layout); break;
    case TAG_SAMPLE_DURATION: {
        // snd_frame_bytes gives 0 for an unknown layout, hence the lower bound of 1. For example,
        // 176400 bytes of 16-bit stereo are 44100 frames, which at a pitch of 22050 last 2000 ms.
        const int64_t frames = entry->data_size / std::max(1, snd_frame_bytes(entry->layout));
        answer->value[0] = clamp32(int64_t(double(frames) / std::max(1, entry->pitch) * 1000));
        break;
    }
    default: answer->value[0] = entry->pitch; break;
    }
    return 1;
}

int music_attribute(int32_t tag, kvSoundAttrValue* answer) {
    kvMusicEntry* entry = snd_find_music(answer->id);
    if (!entry) {
        if (!answer->id.handle) rt_set_error_int(answer->id.number);
        return 0;
    }
    switch (tag) {
    case TAG_MUSIC_DURATION:
        // The first argument of snd_music_query picks the figure: 0 duration, 1 position, 3
        // layout, 4 rate, 5 bitrate. A figure that does not exist for the format comes back as -1
        // and is passed on as the answer.
        answer->value[0] = clamp32(snd_music_query(0, entry->format, entry->object));
        break;
    case TAG_MUSIC_POSITION:
        answer->value[0] = clamp32(snd_music_query(1, entry->format, entry->object));
        break;
    case TAG_MUSIC_FORMAT: answer->text = snd_music_name(entry->format, entry->object); break;
    case TAG_MUSIC_BITRATE:
        answer->value[0] = clamp32(snd_music_query(5, entry->format, entry->object));
        break;
    case TAG_MUSIC_PITCH:
        answer->value[0] = clamp32(snd_music_query(4, entry->format, entry->object));
        break;
    default:
        answer->value[0] =
            snd_script_sample_type(int32_t(snd_music_query(3, entry->format, entry->object)));
        break;
    }
    return 1;
}

} // namespace

int snd_get_attribute(kvState*, int32_t tag, int32_t* result) {
    // The object tags carry a kvSoundAttrValue (see the header).
    auto* answer = reinterpret_cast<kvSoundAttrValue*>(result);
    switch (tag) {
    case TAG_SAMPLE_TYPE:
    case TAG_SAMPLE_DURATION:
    case TAG_SAMPLE_PITCH:
    case TAG_SAMPLE_POSITION: return sample_attribute(tag, answer);
    case TAG_MUSIC_DURATION:
    case TAG_MUSIC_POSITION:
    case TAG_MUSIC_FORMAT:
    case TAG_MUSIC_BITRATE:
    case TAG_MUSIC_PITCH:
    case TAG_MUSIC_TYPE: return music_attribute(tag, answer);
    default: return 0;
    }
}
