// MPEG audio streams (layers 1 to 3 of MPEG 1, 2 and 2.5) decoded by
// libmpg123, the way the target's MPEG decoding library hands them out: a
// stream is opened by name through the caller's own reader (open, read,
// seek, close), and decoded one frame at a time into two buffers of 16-bit
// samples, left and right, at the stream's own rate.
//
// Decoding keeps every frame whole (no gapless trimming), so a stream
// gives exactly what `mpg123 --no-gapless -s` writes for the same file.
#pragma once

#include <cstdint>

struct hostMpeg;

// The caller's access to the bytes of a stream. Seek moves to an absolute
// byte position and returns the previous one (-1 on failure).
struct hostMpegReader {
    void* (*open)(const char* name, int64_t* size, void* user); // NULL when it does not open
    void (*close)(void* handle, void* user);
    int64_t (*read)(void* handle, void* buffer, int64_t bytes, void* user);
    int64_t (*seek)(void* handle, int64_t position, void* user);
    void* user;
};

struct hostMpegInfo {
    int32_t version; // 1, 2, or 25 for MPEG 2.5
    int32_t layer;   // 1..3
    int32_t channels;
    int32_t rate;              // Hz
    int32_t bitrate;           // kbit/s (of the first frame; 0 for free format)
    int32_t samples_per_frame; // per channel: 384, 1152 or 576
    int64_t samples;           // per channel, the whole stream
    int64_t ms_duration;
};

// Opens the stream and looks for its first frame; NULL when the reader does
// not open it or it holds no MPEG audio.
hostMpeg* host_mpeg_open(const char* name, const hostMpegReader& reader);
void host_mpeg_close(hostMpeg* mpeg);
const hostMpegInfo& host_mpeg_info(const hostMpeg* mpeg);

// Results of host_mpeg_decode_frame besides the samples of a frame.
constexpr int32_t HOST_MPEG_AGAIN = 0; // nothing this time (a new format), try again
constexpr int32_t HOST_MPEG_END = -1;
constexpr int32_t HOST_MPEG_ERROR = -2; // a broken frame

// Decodes the next frame into left and right (each room for
// HOST_MPEG_MAX_FRAME samples; a one-channel stream fills left only):
// the samples per channel, or one of the results above.
constexpr int32_t HOST_MPEG_MAX_FRAME = 1152;
int32_t host_mpeg_decode_frame(hostMpeg* mpeg, int16_t* left, int16_t* right);
// Goes to the frame that holds the millisecond; 0, or -1 when it cannot.
int32_t host_mpeg_seek(hostMpeg* mpeg, int64_t ms);
// The time of the next frame, in ms.
int64_t host_mpeg_time(const hostMpeg* mpeg);
