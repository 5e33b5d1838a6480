// The streaming task, the stream commands, and how music starts and stops
// on a channel.
#include "platform/amigaos4/os_mpeg.h"
#include "platform/amigaos4/os_startup.h"
#include "sound/formats/sound_decoder.h"
#include "sound/module/protracker.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "sound/output/stream_internal.h"
#include "runtime/error_codes.h"
#include "sound/sound_events.h"
#include "sound/sound_objects.h"

#include <climits>
#include <cstring>

uint8_t* g_stream_buffers[2] = {nullptr, nullptr};
int32_t g_stream_sounds[2] = {-1, -1};
std::atomic<int32_t> g_stream_index{0};
std::atomic<kvTask*> g_streaming_task{nullptr};
std::atomic<int32_t> g_stream_signal{-1};
std::atomic<kvMsgPort*> g_stream_command_port{nullptr};
int16_t* g_decode_buffers[2] = {nullptr, nullptr};

namespace {

// Samples per channel of the largest MPEG frame: the size of the decode
// buffers.
constexpr int32_t kDecodeSamples = KV_MPEGA_MAX_SAMPLES;

// The streaming task's own state.
kvMsgPort* g_music_end_port = nullptr;
// Music-end messages at the sound server, not yet replied.
int32_t g_music_ends_out = 0;
kvAudioChannel* g_current = nullptr;
int64_t g_stream_buffer_bytes = 0;

// Where a sound file's stream stands towards its end: the last frames are
// queued behind the buffer that plays (after the fill that met the end),
// then they play with silence queued behind them; when that silence
// starts, everything was heard and the music ends.
enum class StreamEnd { None, LastQueued, LastPlaying };
StreamEnd g_stream_end = StreamEnd::None;

// Where each stream buffer begins in its sound file: the frame and the
// loops begun. The task reads ahead of what plays, so a pause finds what was
// heard from the buffer that plays and how far it has played. Under the
// mixer lock.
struct BufferStart {
    int64_t position;
    int32_t passes;
};
BufferStart g_buffer_starts[2] = {};

int32_t channel_number(const kvAudioChannel* channel) {
    return int32_t(channel - g_audio_channels);
}

void clear_frames(uint8_t* buffer, int64_t from, int64_t frames, int32_t bytes_per_frame) {
    if (frames > from)
        std::memset(buffer + from * bytes_per_frame, 0, size_t((frames - from) * bytes_per_frame));
}

// Reads a whole buffer of a sound file, starting the file again for every
// loop still wanted; returns with the end remembered when the last loop ran
// out (the rest of the buffer cleared).
void read_sound_file(kvAudioChannel* channel, uint8_t* buffer) {
    kvSoundFile* file = channel->music;
    const int64_t frames = channel->stream_buffer_frames;
    const int32_t bytes = file->bytes_per_frame;
    int32_t end = 0;
    int64_t done = snd_file_read(file, buffer, frames, &end);
    while (end && done < frames) {
        int32_t started;
        int32_t wanted;
        {
            kvSlotLock lock;
            started = channel->passes_started;
            wanted = channel->passes_wanted;
        }
        if (started == wanted) {
            g_stream_end = StreamEnd::LastQueued;
            break;
        }
        {
            kvSlotLock lock;
            if (channel->passes_started < INT32_MAX) ++channel->passes_started;
        }
        snd_file_seek(file, 0);
        end = 0;
        const int64_t got = snd_file_read(file, buffer + done * bytes, frames - done, &end);
        // A file without frames would loop here for ever.
        if (got == 0) break;
        done += got;
    }
    clear_frames(buffer, done, frames, bytes);
}

void send_music_end(const kvObjectId& id) {
    kvAudioPool* pool = snd_audio_pool();
    kvMsgPort* server = g_sound_server_port.load();
    if (g_on_music_end.load() != 1 || !pool || !server) return;
    kvSoundMessage* message = pool->free_music_messages;
    if (!message) return;
    pool->free_music_messages = message->free_next;
    message->kind = SND_MSG_MUSIC_END;
    message->id = id;
    message->count = 0;
    message->pass_duration = 0;
    message->last_pass_time = 0;
    message->header.reply_port = g_music_end_port;
    ++g_music_ends_out;
    os_put_msg(server, &message->header);
}

// Fills the buffer of index with the current channel's next frames.
void fill_buffer(int32_t index) {
    kvAudioChannel* channel = g_current;
    uint8_t* buffer = g_stream_buffers[index];
    if (!channel || !buffer) return;
    if (channel->state == SND_CHANNEL_MODULE) {
        os_sem_obtain(g_music_sem);
        snd_module_mix(channel->module, buffer, buffer + 2, 4, channel->stream_buffer_frames, 16, 2);
        os_sem_release(g_music_sem);
    } else if (g_stream_end == StreamEnd::None) {
        BufferStart start;
        {
            kvSlotLock lock;
            start = {channel->music->position.load(), channel->passes_started};
        }
        read_sound_file(channel, buffer);
        kvSlotLock lock;
        g_buffer_starts[index] = start;
        return;
    } else {
        std::memset(buffer, 0, size_t(g_stream_buffer_bytes));
        if (g_stream_end == StreamEnd::LastQueued) {
            g_stream_end = StreamEnd::LastPlaying;
            kvSlotLock lock;
            g_buffer_starts[index] = {channel->music->length, channel->passes_started};
            return;
        } else {
            // Everything heard: the stream stops, and only then does the
            // event go out, since its handler may free the music at once.
            kvSoundFile* file = channel->music;
            const kvObjectId id = channel->id;
            if (file->format == SND_FORMAT_DECODER) snd_decoder_restart(file);
            int32_t loops = 0;
            int64_t position = 0;
            snd_stream_stop(file, 0, 0, &loops, &position);
            g_current = nullptr;
            send_music_end(id);
            return;
        }
    }
    // What was written reaches the mixer with its next quantum, which takes
    // the same lock.
    kvSlotLock lock;
}

void start_stream(kvAudioChannel* channel) {
    g_current = channel;
    g_stream_index.store(0);
    g_stream_end = StreamEnd::None;
    fill_buffer(0);
    if (!g_current) return;
    const uint32_t rate =
        channel->state == SND_CHANNEL_MODULE ? SND_MODULE_RATE : uint32_t(channel->music->rate);
    const kvAudioPlay play = {channel_number(channel),
                              rate,
                              snd_ahi_volume(channel->stream_volume),
                              KV_AHI_PAN_CENTRE,
                              uint32_t(g_stream_sounds[0]),
                              0,
                              0};
    os_audio_play(g_audio_ctrl, &play, 1);
}

// Carries out one command; false for quit.
bool run_command(kvStreamCommand* command) {
    switch (command->command) {
    case SND_CMD_START: start_stream(static_cast<kvAudioChannel*>(command->data)); break;
    case SND_CMD_STOP:
        if (g_current && g_current->music && g_current->music->format == SND_FORMAT_DECODER)
            snd_decoder_restart(g_current->music);
        g_current = nullptr;
        break;
    case SND_CMD_PAUSE: g_current = nullptr; break;
    case SND_CMD_QUIT: return false;
    case SND_CMD_SEEK:
        snd_file_seek(static_cast<kvSoundFile*>(command->data), command->value);
        break;
    case SND_CMD_MPEG_OPEN:
    case SND_CMD_MPEG_CLOSE:
    case SND_CMD_MPEG_TIME: snd_decoder_command(command); break;
    case SND_CMD_READ: {
        auto* read = reinterpret_cast<kvStreamRead*>(command->value);
        read->end = 0;
        read->frames_read = snd_file_read(static_cast<kvSoundFile*>(command->data), read->buffer,
                                          read->frames, &read->end);
        break;
    }
    default: break;
    }
    return true;
}

void take_back_music_messages() {
    kvAudioPool* pool = snd_audio_pool();
    while (kvMessage* replied = os_get_msg(g_music_end_port)) {
        auto* message = reinterpret_cast<kvSoundMessage*>(replied);
        --g_music_ends_out;
        if (!pool) continue;
        message->free_next = pool->free_music_messages;
        pool->free_music_messages = message;
    }
}

void free_decode_buffers() {
    for (int16_t*& buffer : g_decode_buffers) {
        os_free(buffer);
        buffer = nullptr;
    }
}

// Reserves the first free channel for a stream.
kvAudioChannel* reserve_stream_channel(const kvObjectId& id, int32_t state, int32_t volume) {
    kvSlotLock lock;
    for (kvAudioChannel& channel : g_audio_channels) {
        if (channel.state != SND_CHANNEL_FREE) continue;
        snd_channel_release(&channel);
        channel.id = id;
        channel.state = state;
        channel.stream_volume = volume;
        return &channel;
    }
    return nullptr;
}

} // namespace

void snd_streaming_task(void* argument) {
    auto* start = static_cast<kvProcessStart*>(argument);
    for (int16_t*& buffer : g_decode_buffers)
        buffer = static_cast<int16_t*>(os_alloc(kDecodeSamples * int64_t(sizeof(int16_t)), 1));
    kvMsgPort* command_port = os_port_create();
    g_music_end_port = os_port_create();
    const int32_t signal = os_signal_alloc(-1);
    if (!g_decode_buffers[0] || !g_decode_buffers[1] || !command_port || !g_music_end_port ||
        signal < 0) {
        if (signal >= 0) os_signal_free(signal);
        if (g_music_end_port) os_port_delete(g_music_end_port);
        g_music_end_port = nullptr;
        if (command_port) os_port_delete(command_port);
        free_decode_buffers();
        snd_process_ready(start);
        return;
    }
    os_task_set_priority(30);
    g_stream_signal.store(signal);
    g_stream_command_port.store(command_port);
    g_streaming_task.store(os_task_self());
    snd_process_ready(start);

    const uint32_t signal_mask = 1u << signal;
    const uint32_t command_mask = os_port_signal_mask(command_port);
    const uint32_t music_end_mask = os_port_signal_mask(g_music_end_port);
    bool running = true;
    while (running) {
        const uint32_t got = os_wait(signal_mask | command_mask | music_end_mask);
        if (got & music_end_mask) take_back_music_messages();
        if ((got & signal_mask) && g_current) fill_buffer(g_stream_index.load());
        if (got & command_mask) {
            while (running) {
                kvMessage* message = os_get_msg(command_port);
                if (!message) break;
                running = run_command(reinterpret_cast<kvStreamCommand*>(message));
                os_reply_msg(message);
            }
        }
    }
    // The sound function signals the task only while it finds it, under the
    // mixer lock.
    os_audio_lock(g_audio_ctrl);
    g_streaming_task.store(nullptr);
    g_stream_signal.store(-1);
    os_audio_unlock(g_audio_ctrl);
    g_stream_command_port.store(nullptr);
    g_current = nullptr;
    os_signal_free(signal);
    // The sound server still runs (it ends after this task): the messages it
    // holds come back before their reply port goes.
    take_back_music_messages();
    while (g_music_ends_out > 0) {
        os_wait(music_end_mask);
        take_back_music_messages();
    }
    os_port_delete(g_music_end_port);
    g_music_end_port = nullptr;
    while (kvMessage* message = os_get_msg(command_port))
        os_reply_msg(message);
    os_port_delete(command_port);
    free_decode_buffers();
}

intptr_t snd_stream_command(int32_t command, void* data, intptr_t value) {
    kvMsgPort* port = g_stream_command_port.load();
    if (!port || !g_command_reply_port) return KV_ERR_ADD_TASK;
    // The sender waits for the reply, so the message lives on its stack.
    kvStreamCommand message{};
    message.header.reply_port = g_command_reply_port;
    message.header.length = sizeof message;
    message.data = data;
    message.value = value;
    message.command = command;
    os_put_msg(port, &message.header);
    while (os_wait_port(g_command_reply_port) &&
           os_get_msg(g_command_reply_port) != &message.header) {
    }
    if (command == SND_CMD_MPEG_TIME) return message.value;
    return message.command == SND_CMD_FAILED ? message.result : 0;
}

int32_t snd_stream_buffers_create(int32_t channels, int32_t bits, int32_t frames,
                                  int32_t bytes_per_frame) {
    const int32_t type = snd_ahi_type(channels, bits);
    const int64_t bytes = int64_t(frames) * int64_t(bytes_per_frame);
    int32_t code = 0;
    kvSlotLock lock;
    for (int32_t i = 0; i < 2 && !code; ++i) {
        g_stream_buffers[i] = bytes > 0 ? static_cast<uint8_t*>(os_alloc(bytes, 1)) : nullptr;
        if (!g_stream_buffers[i]) {
            code = KV_ERR_OUT_OF_MEMORY;
        } else if (os_audio_load_sound(g_audio_ctrl, uint32_t(i + 1), type, g_stream_buffers[i],
                                       frames)) {
            code = KV_ERR_SAMPLE_TO_SOUND_CARD;
        } else {
            g_stream_sounds[i] = i + 1;
            g_ahi_sound_slots[i + 1] = 1;
        }
    }
    if (code) {
        snd_stream_buffers_free();
        return code;
    }
    g_stream_buffer_bytes = bytes;
    snd_decoder_reset();
    return 0;
}

void snd_stream_buffers_free() {
    kvSlotLock lock;
    for (int32_t i = 0; i < 2; ++i) {
        if (g_stream_sounds[i] > 0) {
            os_audio_unload_sound(g_audio_ctrl, uint32_t(g_stream_sounds[i]));
            g_ahi_sound_slots[g_stream_sounds[i]] = 0;
        }
        g_stream_sounds[i] = -1;
        os_free(g_stream_buffers[i]);
        g_stream_buffers[i] = nullptr;
    }
    g_stream_buffer_bytes = 0;
}

int32_t snd_music_play(int32_t format, void* object, const kvObjectId& id, int32_t times,
                       int32_t loops_started, int32_t volume) {
    if (format != SND_MUSIC_SOUND_FILE && format != SND_MUSIC_MODULE) return 0;
    // Without the streaming task the music would never start.
    if (!g_streaming_task.load()) return KV_ERR_ADD_TASK;
    const int32_t state = format == SND_MUSIC_SOUND_FILE ? SND_CHANNEL_STREAM : SND_CHANNEL_MODULE;
    kvAudioChannel* channel = reserve_stream_channel(id, state, volume);
    if (!channel) return KV_ERR_AUDIO_CHANNEL;
    int32_t code;
    if (format == SND_MUSIC_SOUND_FILE) {
        auto* file = static_cast<kvSoundFile*>(object);
        {
            kvSlotLock lock;
            channel->music = file;
            channel->passes_wanted = times;
            channel->passes_started = loops_started;
            channel->stream_buffer_frames = file->format == SND_FORMAT_DECODER
                                                ? file->frames_per_block
                                                : SND_STREAM_FILE_FRAMES;
        }
        code = snd_stream_buffers_create(file->channels, file->bits, channel->stream_buffer_frames,
                                         file->bytes_per_frame);
    } else {
        {
            kvSlotLock lock;
            channel->module = static_cast<kvModule*>(object);
            channel->stream_buffer_frames = SND_STREAM_MODULE_FRAMES;
        }
        code = snd_stream_buffers_create(2, 16, SND_STREAM_MODULE_FRAMES, 4);
    }
    if (code) {
        kvSlotLock lock;
        snd_channel_release(channel);
        return code;
    }
    snd_stream_command(SND_CMD_START, channel, 0);
    return 0;
}

int32_t snd_stream_stop(kvSoundFile* object, int32_t pause, int32_t send_command,
                        int32_t* loops_started, int64_t* position) {
    kvAudioChannel* channel = nullptr;
    {
        kvSlotLock lock;
        for (kvAudioChannel& slot : g_audio_channels)
            if (slot.music && slot.music == object) channel = &slot;
        if (!channel) return 0;
        *loops_started = channel->passes_started;
    }
    if (send_command) snd_stream_command(pause ? SND_CMD_PAUSE : SND_CMD_STOP, object, 0);
    kvSlotLock lock;
    // The stream may have ended by itself while the command went over.
    if (channel->music != object) return 0;
    const int32_t number = channel_number(channel);
    if (pause) {
        // The file goes back to the frame that plays now, so the music
        // continues there without losing what was read ahead.
        uint32_t sound = 0;
        int64_t played = 0;
        if (os_audio_channel_position(g_audio_ctrl, number, &sound, &played) &&
            (sound == uint32_t(g_stream_sounds[0]) || sound == uint32_t(g_stream_sounds[1]))) {
            const BufferStart& start =
                g_buffer_starts[sound == uint32_t(g_stream_sounds[0]) ? 0 : 1];
            int64_t heard = start.position + played;
            int32_t loops = start.passes;
            if (heard >= object->length) {
                // Past the end of a pass: the next one when another is
                // wanted (0 wants them without end), else the end.
                const int32_t wanted = channel->passes_wanted;
                if (object->length > 0 && (wanted == 0 || loops != wanted)) {
                    heard -= object->length;
                    if (loops < INT32_MAX) ++loops;
                } else {
                    heard = object->length;
                }
            }
            snd_file_seek(object, heard);
            *loops_started = loops;
        }
    }
    os_audio_set_sound(g_audio_ctrl, number, KV_AHI_NOSOUND, 0, 0, 1);
    snd_stream_buffers_free();
    if (pause) {
        *position = object->position.load();
    } else {
        if (object->format == SND_FORMAT_DECODER) snd_decoder_seek(object, 0);
        object->position.store(0);
    }
    snd_channel_release(channel);
    return 0;
}

int32_t snd_music_stop(int32_t format, void* object, int32_t pause, int32_t* loops_started,
                       int64_t* position) {
    if (format == SND_MUSIC_SOUND_FILE)
        return snd_stream_stop(static_cast<kvSoundFile*>(object), pause, 1, loops_started,
                               position);
    if (format != SND_MUSIC_MODULE) return 0;
    auto* module = static_cast<kvModule*>(object);
    const int32_t number = snd_module_channel(module);
    if (number < 0) return 0;
    snd_stream_command(pause ? SND_CMD_PAUSE : SND_CMD_STOP, object, 0);
    {
        kvSlotLock lock;
        os_audio_set_sound(g_audio_ctrl, number, KV_AHI_NOSOUND, 0, 0, 1);
        snd_stream_buffers_free();
        snd_channel_release(&g_audio_channels[number]);
    }
    if (!pause) {
        int64_t length = 0;
        uint8_t* image = snd_module_image(module, &length);
        os_sem_obtain(g_music_sem);
        snd_module_init(module, image, length, SND_MODULE_RATE);
        os_sem_release(g_music_sem);
    }
    return 0;
}

int32_t snd_music_seek(int32_t format, void* object, int32_t ms) {
    if (format != SND_MUSIC_SOUND_FILE) return 0;
    auto* file = static_cast<kvSoundFile*>(object);
    const intptr_t frames = intptr_t(double(ms) * file->rate / 1000);
    snd_stream_command(SND_CMD_SEEK, file, frames);
    return 0;
}
