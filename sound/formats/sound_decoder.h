// The decoder of sound files that no built-in reader accepts (format 4):
// whole samples through a sound datatype, music as MPEG audio decoded in
// the streaming task.
#pragma once

#include <cstdint>

struct kvSoundFile;
struct kvStreamCommand;

// 0, or the decoder's error (1065 for a sample, 1235 for music, ...).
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
