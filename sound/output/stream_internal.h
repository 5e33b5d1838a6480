// What the two processes of the audio side and the audio output share
// among themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/amigaos4/os_tasks.h"

struct kvAudioPool;

// Handed to a starting process: it signals its creator once it is ready
// or has given up.
struct kvProcessStart {
    kvTask* creator;
    uint32_t ready_mask;
};
void snd_process_ready(kvProcessStart* start);

// The main task's reply port for stream commands (and the server's quit).
extern kvMsgPort* g_command_reply_port;
// The streaming task's command port while it runs.
extern std::atomic<kvMsgPort*> g_stream_command_port;

// The streaming task's two buffers of decoded MPEG samples (left, right)
// while it runs.
extern int16_t* g_decode_buffers[2];

// The pool of the audio control (NULL before the audio output opens).
kvAudioPool* snd_audio_pool();
