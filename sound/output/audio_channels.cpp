// The audio output and its channels: opening the audio control, sound
// numbers, one-shot samples with their passes, changes while they play, the
// sound function and the master volume.
#include "sound/output/audio_output.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "runtime/error_raise.h"
#include "sound/output/sound_server.h"
#include "sound/output/stream_internal.h"
#include "runtime/error_codes.h"
#include "sound/sound_events.h"
#include "sound/sound_objects.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

// Plays one-shot samples on the mixer's channels and follows them to their end. snd_audio_open
// must come first, since it makes the control and the message pool, and a sample needs a sound
// number from snd_sample_load_ahi before it can play. One play call runs snd_play_begin,
// snd_channel_play per sample and snd_play_commit, which hands the batch to the mixer. From then
// on snd_ahi_sound_func moves each slot along: it counts passes, queues the sound that follows,
// posts events to the sound server and finally releases the slot. Streams share the slots, but
// there it only alternates two buffers.
kvAudioChannel g_audio_channels[SND_CHANNELS];
uint8_t g_ahi_sound_slots[SND_SOUNDS];
kvAudioCtrl* g_audio_ctrl = nullptr;

namespace {

hostLibrary* g_ahi_device = nullptr;
kvAudioPool* g_audio_pool = nullptr;
// The master level of snd_audio_open (16.16), and whether it was set.
int32_t g_master_level = 0;
bool g_master_effect_set = false;

// The channels of the PlaySample call being assembled.
kvAudioPlay g_play_list[SND_CHANNELS];
int32_t g_play_count = 0;

// A zero-filled slot is not free, because SND_CHANNEL_FREE is 1. Until this has run,
// snd_channel_play would find no channel. It takes no lock, so it is called only while no audio
// control exists.
void clear_channels() {
    for (kvAudioChannel& channel : g_audio_channels)
        snd_channel_release(&channel);
}

// Fills a free list from an array of messages that reply to the port.
kvSoundMessage* make_free_list(kvSoundMessage* messages, kvMsgPort* reply_port) {
    kvSoundMessage* head = nullptr;
    // Walking backwards leaves messages[0] at the head, so the list hands the records out in array
    // order.
    for (int32_t i = SND_SOUNDS - 1; i >= 0; --i) {
        kvSoundMessage* message = &messages[i];
        message->header.reply_port = reply_port;
        message->header.type = HOST_NT_MESSAGE;
        message->header.length = sizeof(kvSoundMessage);
        message->free_next = head;
        head = message;
    }
    return head;
}

void free_pool(kvAudioPool* pool) {
    if (!pool) return;
    if (pool->reply_port) {
        // Replied messages still queued here are records of the two arrays, so the port is emptied
        // and deleted before the arrays are freed.
        while (os_get_msg(pool->reply_port)) {
        }
        os_port_delete(pool->reply_port);
    }
    os_free(pool->sample_messages);
    os_free(pool->music_messages);
    os_free(pool);
}

// Stores the pool in *out only on success; after a failure the caller has nothing to free.
int32_t make_pool(kvAudioPool** out) {
    auto* pool = static_cast<kvAudioPool*>(os_alloc(sizeof(kvAudioPool), 1));
    if (!pool) return KV_ERR_OUT_OF_MEMORY;
    clear_channels();
    pool->reply_port = os_port_create();
    if (!pool->reply_port) {
        free_pool(pool);
        return KV_ERR_SET_UP_MESSAGE_PORT;
    }
    const int64_t bytes = int64_t(SND_SOUNDS) * int64_t(sizeof(kvSoundMessage));
    pool->sample_messages = static_cast<kvSoundMessage*>(os_alloc(bytes, 1));
    pool->music_messages = static_cast<kvSoundMessage*>(os_alloc(bytes, 1));
    if (!pool->sample_messages || !pool->music_messages) {
        free_pool(pool);
        return KV_ERR_OUT_OF_MEMORY;
    }
    pool->free_sample_messages = make_free_list(pool->sample_messages, pool->reply_port);
    pool->free_music_messages = make_free_list(pool->music_messages, pool->reply_port);
    *out = pool;
    return 0;
}

// Converts to a whole number within 0 to INT32_MAX. The negated test also catches NaN, for which a
// cast would be undefined; 3e9 becomes INT32_MAX.
int32_t saturate(double value) {
    if (!(value >= 0)) return 0;
    return value >= double(INT32_MAX) ? INT32_MAX : int32_t(value);
}

// Passes are counted without ever wrapping, however long a sample repeats.
void count_pass(kvAudioChannel* channel) {
    if (channel->passes_started < INT32_MAX) ++channel->passes_started;
}

// Takes back the messages the sound server has replied, then sends one.
void send_sample_event(kvAudioPool* pool, const kvAudioChannel& channel, int32_t kind) {
    // This runs even when kind is negative and nothing will be sent, so the free list refills on
    // sample starts that post no event.
    while (kvMessage* replied = os_get_msg(pool->reply_port)) {
        auto* message = reinterpret_cast<kvSoundMessage*>(replied);
        message->free_next = pool->free_sample_messages;
        pool->free_sample_messages = message;
    }
    kvMsgPort* server = g_sound_server_port.load();
    kvSoundMessage* message = pool->free_sample_messages;
    // With no server port or no free message the event is dropped: this runs on the mixer's side
    // and must not wait.
    if (kind < 0 || !server || !message) return;
    pool->free_sample_messages = message->free_next;
    message->kind = kind;
    message->id = channel.id;
    // The caller has already counted the pass, so with passes_started at 2 the first pass is
    // reported as 1.
    message->count = channel.passes_started - 1;
    message->pass_duration = channel.pass_duration;
    message->last_pass_time = channel.last_pass_time;
    message->header.reply_port = pool->reply_port;
    os_put_msg(server, &message->header);
}

} // namespace

// Any channel count but 2 is taken as mono, and any width but 16 as 8 bits.
int32_t snd_ahi_type(int32_t channels, int32_t bits) {
    if (channels == 2) return bits == 16 ? KV_AHIST_S16S : KV_AHIST_S8S;
    return bits == 16 ? KV_AHIST_M16S : KV_AHIST_M8S;
}

kvAudioPool* snd_audio_pool() {
    return g_audio_pool;
}

void snd_channel_release(kvAudioChannel* channel) {
    *channel = kvAudioChannel{};
    channel->state = SND_CHANNEL_FREE;
}

// Spreads 0..255 over a 16-bit fraction: 64 becomes 16448 and 254 becomes 65278. The middle has
// its own constant because the product for 128 would be 32896, slightly off half of 65536.
int32_t snd_ahi_pan(int32_t panning) {
    if (panning == 128) return KV_AHI_PAN_CENTRE;
    if (panning >= 255) return KV_AHI_PAN_RIGHT;
    if (panning <= 0) return 0;
    return panning * 257;
}

// The result is 16.16 fixed point: 64 gives 65536, which is 1.0, and 32 gives half of that. Values
// outside the range are clamped.
int32_t snd_ahi_volume(int32_t volume) {
    return std::clamp(volume, 0, 64) * 1024;
}

int32_t snd_audio_open(int32_t master) {
    // A second open succeeds without effect; its master argument is ignored.
    if (g_audio_ctrl) return 0;
    kvAudioPool* pool = nullptr;
    if (int32_t code = make_pool(&pool)) return code;
    g_ahi_device = os_audio_device_open();
    if (!g_ahi_device) {
        free_pool(pool);
        rt_set_error_text("ahi.device");
        return KV_ERR_CANNOT_OPEN_LIBRARY;
    }
    // The pool has to exist by now, because it is the user data that the sound function receives
    // on each call.
    kvAudioCtrl* ctrl = os_audio_alloc(SND_CHANNELS, SND_SOUNDS, snd_ahi_sound_func, pool);
    if (!ctrl) {
        os_audio_device_close(g_ahi_device);
        g_ahi_device = nullptr;
        free_pool(pool);
        return KV_ERR_AHI;
    }
    int32_t stereo = 0;
    int32_t panning = 0;
    os_audio_attrs(ctrl, &stereo, &panning);
    // In 16.16 these are 8.0 and 4.0. With the larger one a master of 32 gives 32 * 8192 =
    // 0x40000, or 4.0.
    const int32_t maximum = (!stereo || panning) ? 0x80000 : 0x40000;
    g_master_level = master * (maximum / 64);
    os_audio_set_master(ctrl, g_master_level & ~0x3f);
    g_master_effect_set = true;
    // The globals are set only once nothing can fail any more, because the other functions take a
    // non-null g_audio_ctrl to mean that the output is ready. Playback starts last, as the sound
    // function may run from then on.
    g_audio_pool = pool;
    g_audio_ctrl = ctrl;
    os_audio_control_play(ctrl, 1);
    return 0;
}

void snd_audio_close() {
    if (!g_audio_ctrl) return;
    // The mixer stops first: after that nothing reads the pool, the sounds
    // or the stream buffers any more.
    os_audio_control_play(g_audio_ctrl, 0);
    if (g_master_effect_set) os_audio_cancel_master(g_audio_ctrl);
    g_master_effect_set = false;
    os_audio_free(g_audio_ctrl);
    g_audio_ctrl = nullptr;
    snd_stream_buffers_free();
    free_pool(g_audio_pool);
    g_audio_pool = nullptr;
    os_audio_device_close(g_ahi_device);
    g_ahi_device = nullptr;
    // The sound numbers belonged to the control just freed, so a later open begins with all of
    // them available.
    std::memset(g_ahi_sound_slots, 0, sizeof g_ahi_sound_slots);
    clear_channels();
}

int32_t snd_sample_load_ahi(kvSample* sample) {
    if (!g_audio_ctrl) return KV_ERR_SAMPLE_TO_SOUND_CARD;
    int32_t number = SND_FIRST_SAMPLE_SOUND;
    while (number < SND_SOUNDS && g_ahi_sound_slots[number])
        ++number;
    if (number >= SND_SOUNDS) return KV_ERR_SAMPLE_TO_SOUND_CARD;
    if (os_audio_load_sound(g_audio_ctrl, uint32_t(number),
                            snd_ahi_type(sample->channels, sample->bits), sample->data,
                            sample->length))
        return KV_ERR_SAMPLE_TO_SOUND_CARD;
    // The number is marked only after the load has succeeded, so a refused load leaves it for the
    // next sample.
    g_ahi_sound_slots[number] = 1;
    sample->sound = number;
    return 0;
}

void snd_sample_unload_ahi(kvSample* sample) {
    // A sound of 0 means not loaded, so unloading twice does nothing, and the stream buffers'
    // numbers are never touched.
    if (!g_audio_ctrl || sample->sound < SND_FIRST_SAMPLE_SOUND || sample->sound >= SND_SOUNDS)
        return;
    os_audio_unload_sound(g_audio_ctrl, uint32_t(sample->sound));
    g_ahi_sound_slots[sample->sound] = 0;
    sample->sound = 0;
}

void snd_play_begin() {
    kvSlotLock lock;
    // Channels of a call that was never committed are free again.
    for (kvAudioChannel& channel : g_audio_channels)
        if (channel.state == SND_CHANNEL_PENDING) snd_channel_release(&channel);
    g_play_count = 0;
}

int32_t snd_channel_play(kvSample* sample, const kvObjectId& id, int32_t frequency, int32_t volume,
                         int32_t panning, int32_t time, int32_t times) {
    kvSlotLock lock;
    int32_t number = 0;
    // Pending slots are skipped too, so several samples in one play call get different channels.
    while (number < SND_CHANNELS && g_audio_channels[number].state != SND_CHANNEL_FREE)
        ++number;
    if (number >= SND_CHANNELS || g_play_count >= SND_CHANNELS) return KV_ERR_AUDIO_CHANNEL;
    kvAudioChannel* channel = &g_audio_channels[number];
    snd_channel_release(channel);
    channel->sample = sample;
    channel->id = id;
    channel->sound = sample->sound;
    channel->state = SND_CHANNEL_PENDING;
    channel->passes_started = 1;
    const int32_t frames = sample->length;
    // Keeps the division below defined for a frequency of 0. For example, 22050 frames at 11025 Hz
    // give a pass of 2000 ms.
    const int32_t rate = std::max(1, frequency);
    channel->pass_duration = saturate(double(frames) / rate * 1000);
    if (time == -1) {
        // With times at 0 or below, passes_started never equals passes_wanted, as it begins at 1
        // and only rises, so the sample repeats until it is stopped.
        channel->passes_wanted = times;
        channel->last_pass_length = frames;
        channel->last_pass_time = channel->pass_duration;
    } else {
        // A very short sample can round to 0 ms, which would divide by zero on the next line.
        const int32_t pass = std::max(1, channel->pass_duration);
        const int32_t whole = time / pass;
        const int32_t rest = time - whole * pass;
        if (rest == 0 && whole > 0) {
            // A time of whole passes: the last of them is a full one (not a
            // further pass of no length, which would play the whole sample).
            channel->passes_wanted = whole;
            channel->last_pass_time = pass;
            channel->last_pass_length = frames;
        } else {
            // With passes of 2000 ms, a time of 5000 gives two whole passes and a rest of 1000, so
            // three passes are wanted. At 11025 Hz the last one is cut to 11025 frames.
            channel->passes_wanted = whole + 1;
            channel->last_pass_time = rest;
            // The product is taken in 64 bits because frequency times milliseconds can exceed 32.
            // The lower bound of 1 matters for a time of 0, which would otherwise yield a length
            // of 0 and play the sample in full.
            const int64_t length = int64_t(frequency) * rest / 1000;
            channel->last_pass_length = int32_t(std::clamp<int64_t>(length, 1, frames));
        }
    }
    // A single pass must start with its shortened length, since the sound function can only
    // shorten a pass that follows another.
    g_play_list[g_play_count++] = {
        number,
        uint32_t(std::max(0, frequency)),
        snd_ahi_volume(volume),
        snd_ahi_pan(panning),
        uint32_t(sample->sound),
        0,
        channel->passes_wanted == 1 ? channel->last_pass_length : frames,
    };
    return 0;
}

void snd_play_commit() {
    kvSlotLock lock;
    // The state changes before the mixer is told to play: the sound function ignores pending slots
    // and would miss the first start, leaving the pass count one behind.
    for (kvAudioChannel& channel : g_audio_channels)
        if (channel.state == SND_CHANNEL_PENDING) channel.state = SND_CHANNEL_SAMPLE;
    if (g_play_count > 0) os_audio_play(g_audio_ctrl, g_play_list, g_play_count);
    g_play_count = 0;
}

void snd_channel_stop(kvSample* sample) {
    if (!g_audio_ctrl) return;
    kvSlotLock lock;
    for (int32_t number = 0; number < SND_CHANNELS; ++number) {
        kvAudioChannel* channel = &g_audio_channels[number];
        // With a null sample the state decides, so module and sound-file streams keep playing.
        const bool match =
            sample ? channel->sample == sample : channel->state == SND_CHANNEL_SAMPLE;
        if (!match) continue;
        // The final 1 makes the change at once; the sound function passes 0, so that its changes
        // wait for the current sound to end.
        os_audio_set_sound(g_audio_ctrl, number, KV_AHI_NOSOUND, 0, 0, 1);
        snd_channel_release(channel);
    }
}

void snd_channel_set(kvSample* sample, int32_t frequency, int32_t volume, int32_t panning) {
    if (!g_audio_ctrl) return;
    kvSlotLock lock;
    for (int32_t number = 0; number < SND_CHANNELS; ++number) {
        // No early exit here: the same sample may play on several channels, and each of them is
        // changed.
        if (g_audio_channels[number].sample != sample) continue;
        if (frequency != -1)
            os_audio_set_freq(g_audio_ctrl, number, uint32_t(std::max(0, frequency)), 1);
        else
            os_audio_set_vol(g_audio_ctrl, number, snd_ahi_volume(volume), snd_ahi_pan(panning), 1);
    }
}

// A slot keeps its sample pointer from snd_channel_play until its release, so a pending sample
// already counts as playing.
int32_t snd_sample_is_playing(kvSample* sample) {
    if (!g_audio_ctrl) return 0;
    kvSlotLock lock;
    for (const kvAudioChannel& channel : g_audio_channels)
        if (channel.sample == sample) return 1;
    return 0;
}

void snd_sample_position(kvSample* sample, int32_t* ms, int32_t* count) {
    if (!g_audio_ctrl) return;
    kvSlotLock lock;
    for (const kvAudioChannel& channel : g_audio_channels) {
        if (channel.sample != sample) continue;
        kvTimeVal now;
        os_time_now(&now);
        // Leaves the time since the current pass began in now; 2 s and 350000 micros are stored as
        // 2350 ms.
        os_time_sub(&now, &channel.pass_start);
        *ms =
            int32_t(std::min<int64_t>(int64_t(now.seconds) * 1000 + now.micros / 1000, INT32_MAX));
        *count = channel.passes_started - 1;
        return;
    }
}

void snd_music_set_volume(int32_t format, void* object, int32_t volume) {
    if (!g_audio_ctrl) return;
    kvSlotLock lock;
    for (int32_t number = 0; number < SND_CHANNELS; ++number) {
        const kvAudioChannel& channel = g_audio_channels[number];
        // The null checks keep a null object from matching slots that hold no stream. An unknown
        // format matches nothing.
        const bool match = format == SND_MUSIC_SOUND_FILE ? channel.music && channel.music == object
                           : format == SND_MUSIC_MODULE ? channel.module && channel.module == object
                                                        : false;
        if (!match) continue;
        os_audio_set_vol(g_audio_ctrl, number, snd_ahi_volume(volume), KV_AHI_PAN_CENTRE, 1);
        return;
    }
}

// The null check matters because slots without a module hold null, and the first of them would be
// returned as a match.
int32_t snd_module_channel(kvModule* module) {
    if (!g_audio_ctrl || !module) return -1;
    kvSlotLock lock;
    for (int32_t number = 0; number < SND_CHANNELS; ++number)
        if (g_audio_channels[number].module == module) return number;
    return -1;
}

void snd_set_master_volume(int32_t volume) {
    if (!g_audio_ctrl) return;
    // The volume scales the level chosen at opening, so 64 restores that level and 32 halves it.
    const int32_t level = std::clamp(volume, 0, 64) * (g_master_level / 64);
    os_audio_set_master(g_audio_ctrl, level);
    g_master_effect_set = true;
}

// Runs at every sound start, including that of the silence queued after the last pass. With three
// passes wanted, start one raises passes_started to 2, and start two raises it to 3 and queues the
// last pass with its own length. Start three raises it to 4 and queues silence, and the start of
// the silence ends the sample. The loop events carry counts 1, 2 and 3, and the end event 3 again.
void snd_ahi_sound_func(kvAudioCtrl* ctrl, int32_t number, void* user_data) {
    if (number < 0 || number >= SND_CHANNELS) return;
    kvAudioChannel* channel = &g_audio_channels[number];
    // Free and pending slots stop here, among them one just released by snd_channel_stop.
    if (channel->state < SND_CHANNEL_SAMPLE) return;
    if (channel->state == SND_CHANNEL_MODULE || channel->state == SND_CHANNEL_STREAM) {
        // The buffer that plays now was filled; queue the other one and have
        // the streaming task fill it.
        const int32_t index = g_stream_index.load() ^ 1;
        g_stream_index.store(index);
        os_audio_set_sound(ctrl, number, uint32_t(g_stream_sounds[index]), 0, 0, 0);
        const int32_t signal = g_stream_signal.load();
        kvTask* task = g_streaming_task.load();
        if (task && signal >= 0) os_signal(task, 1u << signal);
        return;
    }
    auto* pool = static_cast<kvAudioPool*>(user_data);
    int32_t kind = -1;
    bool ended = false;
    if (channel->end_queued) {
        if (g_on_sample_end.load()) kind = SND_MSG_SAMPLE_END;
        ended = true;
    } else if (channel->passes_started == channel->passes_wanted) {
        os_time_now(&channel->pass_start);
        count_pass(channel);
        channel->end_queued = 1;
        // Without this the mixer would repeat the sound. The silence also gives one more start,
        // the only sign that the last pass has finished.
        os_audio_set_sound(ctrl, number, KV_AHI_NOSOUND, 0, 0, 0);
        if (g_on_sample_loop.load()) kind = SND_MSG_SAMPLE_LOOP;
    } else {
        os_time_now(&channel->pass_start);
        count_pass(channel);
        // The pass that just began is the last but one, so this is the moment to queue the last
        // one with its length.
        if (channel->passes_started == channel->passes_wanted)
            os_audio_set_sound(ctrl, number, uint32_t(channel->sound), 0, channel->last_pass_length,
                               0);
        if (g_on_sample_loop.load()) kind = SND_MSG_SAMPLE_LOOP;
    }
    // The release comes after this call because the event copies its id, count and times out of
    // the slot.
    send_sample_event(pool, *channel, kind);
    if (ended) snd_channel_release(channel);
}
