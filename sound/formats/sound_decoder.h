// The decoder of sound files that no built-in reader accepts (format 4):
// whole samples through a sound datatype, music as MPEG audio decoded in
// the streaming task.
#pragma once

#include <cstdint>

struct kvSoundFile;
struct kvStreamCommand;
struct kvMpegaHook;
struct kvMpegaAccess;

// 0, or the decoder's error (1065 for a sample; for music 1025, 1043,
// 1235 or 1241).
int32_t snd_decoder_open(const char* path, kvSoundFile* file);
int64_t snd_decoder_read(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end);
void snd_decoder_seek(kvSoundFile* file, int64_t frame);
void snd_decoder_close(kvSoundFile* file);
// The stream's position in ms and its bit rate in kbit/s.
int32_t snd_decoder_time(kvSoundFile* file);
int32_t snd_decoder_bitrate(kvSoundFile* file);
// Makes a stream start again from its beginning (after it stopped or ended).
void snd_decoder_restart(kvSoundFile* file);
// The decoder's commands (open, close, time) inside the streaming task.
void snd_decoder_command(kvStreamCommand* command);
// Drops the decoded samples not yet delivered (new stream buffers).
void snd_decoder_reset();
// Closes the MPEG library at shutdown.
void snd_decoder_shutdown();
// The bitstream hook of an MPEG stream: open, read, seek and close through
// the file layer.
intptr_t snd_mpega_stream_hook(kvMpegaHook* hook, void* handle, kvMpegaAccess* access);
