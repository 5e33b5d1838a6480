// The two processes of the audio side and how music plays on a channel.
//
// The sound server turns the messages of the sound function (sample loop,
// sample end) and of the streaming task (music end) into sound events and
// wakes the main task with the sound signal. The streaming task keeps one
// music stream or module playing: it fills the two stream buffers in turn
// (the one the sound function has just queued, while the other plays) and
// carries out the main task's commands, each of which the main task sends
// and waits for.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/amigaos4/os_system.h"
#include "platform/amigaos4/os_tasks.h"
#include "platform/amigaos4/os_types.h"

struct kvAudioChannel;
struct kvSoundFile;

// Commands of the streaming task.
enum kvStreamCommandCode : int32_t {
    SND_CMD_START = 0,
    SND_CMD_STOP = 1,
    SND_CMD_PAUSE = 2,
    SND_CMD_FAILED = 3, // a command comes back with this when it failed
    SND_CMD_QUIT = 4,
    SND_CMD_SEEK = 5,
    SND_CMD_MPEG_OPEN = 6,
    SND_CMD_MPEG_CLOSE = 7,
    SND_CMD_MPEG_TIME = 8,
    SND_CMD_READ = 9,
};

struct kvStreamCommand {
    kvMessage header;
    void* data;      // a channel slot for start, else the music object
    intptr_t value;  // frames for seek, a kvStreamRead for read, the answer of time
    int32_t command; // SND_CMD_FAILED when it failed
    int32_t result;  // the error code then
};

// What command 9 reads.
struct kvStreamRead {
    uint8_t* buffer;
    int64_t frames;
    int64_t frames_read;
    int32_t end;
};

// Frames of a stream buffer for sound files and for modules.
constexpr int32_t SND_STREAM_FILE_FRAMES = 1764;
constexpr int32_t SND_STREAM_MODULE_FRAMES = 2400;
constexpr int32_t SND_MODULE_RATE = 48000;

// The stream buffers with their sound numbers (-1 when not loaded), and the
// index of the one the sound function queued last (the one to fill).
extern uint8_t* g_stream_buffers[2];
extern int32_t g_stream_sounds[2];
extern std::atomic<int32_t> g_stream_index;
// Set by each process once it is ready, cleared when it ends.
extern std::atomic<kvTask*> g_streaming_task;
extern std::atomic<kvTask*> g_sound_server;
extern std::atomic<kvMsgPort*> g_sound_server_port;
extern std::atomic<int32_t> g_stream_signal;
extern kvSemaphore* g_music_sem;

// Starts the sound side: the event lock, the reply port, the two
// processes (it waits until each is ready or has given up) and the music
// semaphore; 0, 1240, 1298 or 1302. What was made stays for shutdown.
int32_t snd_audio_start();
// Ends both processes, then frees the audio output and everything else.
void snd_audio_shutdown();

// Sends a command and waits for its reply: the result (the value for
// command 8), or 1000, or 1240 when the streaming task does not run.
intptr_t snd_stream_command(int32_t command, void* data, intptr_t value);

// Starts music on a free channel: 0, 1000, 1196, 1240 or 1289.
int32_t snd_music_play(int32_t format, void* object, const kvObjectId& id, int32_t times,
                       int32_t loops_started, int32_t volume);
// Stops (pause 0) or pauses music; the loops begun and, on pause, the
// position are given back. 0.
int32_t snd_music_stop(int32_t format, void* object, int32_t pause, int32_t* loops_started,
                       int64_t* position);
int32_t snd_stream_stop(kvSoundFile* object, int32_t pause, int32_t send_command,
                        int32_t* loops_started, int64_t* position);
int32_t snd_music_seek(int32_t format, void* object, int32_t ms);

// The process entries.
void snd_sound_server(void* start);
void snd_streaming_task(void* start);

// The streaming task's part of the streaming (streaming_task.cpp).
int32_t snd_stream_buffers_create(int32_t channels, int32_t bits, int32_t frames,
                                  int32_t bytes_per_frame);
void snd_stream_buffers_free();
