// The start and shutdown of the audio side, and the sound server process.
#include "sound/output/sound_server.h"

#include "sound/formats/sound_decoder.h"

#include "platform/amigaos4/os_audio.h"
#include "platform/amigaos4/os_startup.h"
#include "sound/output/audio_output.h"
#include "sound/output/stream_internal.h"
#include "runtime/error_codes.h"
#include "sound/sound_events.h"

#include <cstring>

std::atomic<kvTask*> g_sound_server{nullptr};
std::atomic<kvMsgPort*> g_sound_server_port{nullptr};
kvSemaphore* g_music_sem = nullptr;
kvMsgPort* g_command_reply_port = nullptr;

namespace {

// The threads of the two processes, kept to be reaped at shutdown.
kvTask* g_server_thread = nullptr;
kvTask* g_stream_thread = nullptr;

// Starts a process and waits until it is ready or has given up, so nothing
// is sent to a port that does not exist yet.
int32_t start_process(const char* name, void (*entry)(void*), kvTask** thread) {
    const int32_t bit = os_signal_alloc(-1);
    if (bit < 0) return KV_ERR_ADD_TASK;
    kvProcessStart start = {os_task_self(), 1u << bit};
    *thread = os_task_create(name, entry, &start);
    if (*thread) os_wait(start.ready_mask);
    os_signal_free(bit);
    return *thread ? 0 : KV_ERR_ADD_TASK;
}

void event_from_message(const kvSoundMessage& message) {
    int32_t type = 0;
    switch (message.kind) {
    case SND_MSG_SAMPLE_END: type = SND_EVENT_SAMPLE_END; break;
    case SND_MSG_SAMPLE_LOOP: type = SND_EVENT_SAMPLE_LOOP; break;
    case SND_MSG_MUSIC_END: type = SND_EVENT_MUSIC_END; break;
    default: return;
    }
    snd_event_push(type, message.id, message.pass_duration, message.count, message.last_pass_time);
    if (g_main_task && g_sound_signal >= 0) os_signal(g_main_task, 1u << g_sound_signal);
}

} // namespace

void snd_process_ready(kvProcessStart* start) {
    os_signal(start->creator, start->ready_mask);
}

void snd_sound_server(void* argument) {
    auto* start = static_cast<kvProcessStart*>(argument);
    kvMsgPort* port = os_port_create();
    if (!port) {
        snd_process_ready(start);
        return;
    }
    os_task_set_priority(30);
    g_sound_server_port.store(port);
    g_sound_server.store(os_task_self());
    snd_process_ready(start);
    bool stop = false;
    while (!stop) {
        os_wait_port(port);
        while (kvMessage* message = os_get_msg(port)) {
            const auto* sound = reinterpret_cast<const kvSoundMessage*>(message);
            if (sound->kind == SND_MSG_QUIT)
                stop = true;
            else
                event_from_message(*sound);
            os_reply_msg(message);
        }
    }
    // The sound function sends only while it finds the port, and it runs
    // under the mixer lock: once the port is gone under that lock it sends
    // nothing more.
    os_audio_lock(g_audio_ctrl);
    g_sound_server_port.store(nullptr);
    os_audio_unlock(g_audio_ctrl);
    while (kvMessage* message = os_get_msg(port))
        os_reply_msg(message);
    os_port_delete(port);
    g_sound_server.store(nullptr);
}

int32_t snd_audio_start() {
    if (int32_t code = snd_event_queue_init()) return code;
    if (!g_command_reply_port) {
        g_command_reply_port = os_port_create();
        if (!g_command_reply_port) return KV_ERR_SET_UP_MESSAGE_PORT;
    }
    if (!g_stream_thread)
        if (int32_t code =
                start_process("Kovalanth streaming task", snd_streaming_task, &g_stream_thread))
            return code;
    if (!g_server_thread)
        if (int32_t code =
                start_process("Kovalanth sound server", snd_sound_server, &g_server_thread))
            return code;
    std::memset(g_ahi_sound_slots, 0, sizeof g_ahi_sound_slots);
    if (!g_music_sem) {
        g_music_sem = os_sem_new();
        if (!g_music_sem) return KV_ERR_SEMAPHORE_OBJECT;
    }
    return 0;
}

void snd_audio_shutdown() {
    if (g_streaming_task.load()) snd_stream_command(SND_CMD_QUIT, nullptr, 0);
    // A process that was never told to end has ended already: it gave up
    // while setting itself up.
    os_task_reap(g_stream_thread);
    g_stream_thread = nullptr;
    if (kvMsgPort* port = g_sound_server_port.load(); port && g_command_reply_port) {
        kvSoundMessage quit{};
        quit.header.reply_port = g_command_reply_port;
        quit.header.length = sizeof quit;
        quit.kind = SND_MSG_QUIT;
        os_put_msg(port, &quit.header);
        while (os_wait_port(g_command_reply_port) &&
               os_get_msg(g_command_reply_port) != &quit.header) {
        }
    }
    os_task_reap(g_server_thread);
    g_server_thread = nullptr;
    if (g_command_reply_port) os_port_delete(g_command_reply_port);
    g_command_reply_port = nullptr;
    snd_audio_close();
    snd_decoder_shutdown();
    if (g_music_sem) os_sem_free(g_music_sem);
    g_music_sem = nullptr;
    snd_event_queue_free();
}
