// mpega.library as the sound subsystem calls it: MPEG audio streams opened
// by name with a control record whose bitstream hook does all the reading,
// decoded frame by frame into two buffers of 16-bit samples (left, right).
#pragma once

#include <cstdint>

struct hostLibrary;
struct hostMpeg;

// What the bitstream hook is asked to do (MPEGA_ACCESS func).
enum kvMpegaAccessFunc : int32_t {
    KV_MPEGA_BSFUNC_OPEN = 0,  // open stream_name; the handle, or NULL; stream_size set
    KV_MPEGA_BSFUNC_CLOSE = 1, // close the handle
    KV_MPEGA_BSFUNC_READ = 2,  // read num_bytes into buffer; the count read
    KV_MPEGA_BSFUNC_SEEK = 3,  // go to abs_byte_seek_pos; the previous position
};

struct kvMpegaAccess {
    int32_t func;
    const char* stream_name;
    int64_t stream_size;
    void* buffer;
    int64_t num_bytes;
    int64_t abs_byte_seek_pos;
};

struct kvMpegaHook;
// The hook's entry: the hook, the stream handle (NULL for open) and the
// access; the answer as the access says.
using kvMpegaHookEntry = intptr_t (*)(kvMpegaHook* hook, void* handle, kvMpegaAccess* access);
struct kvMpegaHook {
    kvMpegaHookEntry entry;
    void* data;
};

// The decoding settings of one layer group (MPEGA_LAYER...).
struct kvMpegaOutput {
    int32_t freq_div;
    int32_t quality;
    int32_t freq_max;
};
struct kvMpegaLayerControl {
    int32_t force_mono;
    kvMpegaOutput mono;
    kvMpegaOutput stereo;
};
struct kvMpegaCtrl {
    kvMpegaHook* bs_access;
    kvMpegaLayerControl layer_1_2;
    kvMpegaLayerControl layer_3;
    int32_t check_mpeg;
    int32_t stream_buffer_size;
};

// An open stream (MPEGA_STREAM) and what it says of itself.
struct kvMpegaStream {
    int32_t norm;  // 1, 2, or 25 for MPEG 2.5
    int32_t layer; // 1..3
    int32_t channels;
    int32_t frequency; // Hz
    int32_t bitrate;   // kbit/s
    int32_t samples_per_frame;
    int64_t ms_duration;
    int64_t samples; // per channel, the whole stream
    hostMpeg* host;
};

// MPEGA_decode_frame results besides the samples of a frame.
constexpr int32_t KV_MPEGA_AGAIN = 0;
constexpr int32_t KV_MPEGA_END = -1;
// Room each decode buffer needs.
constexpr int32_t KV_MPEGA_MAX_SAMPLES = 1152;

// OpenLibrary("mpega.library") with its main interface; NULL when it fails.
hostLibrary* os_mpega_library_open();
void os_mpega_library_close(hostLibrary* library);

// MPEGA_open: NULL when the stream does not open or holds no MPEG audio.
kvMpegaStream* os_mpega_open(const char* name, const kvMpegaCtrl* ctrl);
void os_mpega_close(kvMpegaStream* stream);
// The samples per channel of the next frame, KV_MPEGA_AGAIN, KV_MPEGA_END,
// or another negative number for a broken frame.
int32_t os_mpega_decode_frame(kvMpegaStream* stream, int16_t* pcm[2]);
// MPEGA_seek to a millisecond; 0 or -1.
int32_t os_mpega_seek(kvMpegaStream* stream, uint32_t ms);
// MPEGA_time: the position in ms.
int32_t os_mpega_time(kvMpegaStream* stream, uint32_t* ms);
