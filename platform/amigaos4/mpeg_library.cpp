// mpega.library over the host's MPEG service: the stream's bytes come
// through the caller's bitstream hook, so files linked into the applet
// decode like any other.
#include "platform/amigaos4/os_mpeg.h"

#include "platform/host/host_lib.h"
#include "platform/host/host_mpeg.h"
#if KV_MORPHOS
#include "platform/morphos/mos_gates.h"
#endif

#include <new>

namespace {

#if KV_MORPHOS
// The library calls the hook through its emulation gate.
intptr_t call_hook(kvMpegaHook* hook, void* handle, kvMpegaAccess* access) {
    return host_emu_call_hook(mos_gate_for_stream_hook(hook->entry), hook, handle, access);
}

// Asked once in os_mpega_open, before the host gets the reader, so call_hook does not have to deal
// with a missing gate.
bool has_gate(const kvMpegaHook* hook) {
    return mos_gate_for_stream_hook(hook->entry) != nullptr;
}
#else
intptr_t call_hook(kvMpegaHook* hook, void* handle, kvMpegaAccess* access) {
    return hook->entry(hook, handle, access);
}

bool has_gate(const kvMpegaHook*) {
    return true;
}
#endif

void* hook_open(const char* name, int64_t* size, void* user) {
    auto* hook = static_cast<kvMpegaHook*>(user);
    // The hook answers twice: its return value is the handle passed to the later calls, and the
    // stream's length comes back in stream_size of the same record.
    kvMpegaAccess access{KV_MPEGA_BSFUNC_OPEN, name, 0, nullptr, 0, 0};
    void* handle = reinterpret_cast<void*>(call_hook(hook, nullptr, &access));
    *size = access.stream_size;
    return handle;
}

void hook_close(void* handle, void* user) {
    kvMpegaAccess access{KV_MPEGA_BSFUNC_CLOSE, nullptr, 0, nullptr, 0, 0};
    call_hook(static_cast<kvMpegaHook*>(user), handle, &access);
}

int64_t hook_read(void* handle, void* buffer, int64_t bytes, void* user) {
    // The record is filled by position, so the zeros and nulls hold the places of fields this
    // request does not use.
    kvMpegaAccess access{KV_MPEGA_BSFUNC_READ, nullptr, 0, buffer, bytes, 0};
    return int64_t(call_hook(static_cast<kvMpegaHook*>(user), handle, &access));
}

int64_t hook_seek(void* handle, int64_t position, void* user) {
    kvMpegaAccess access{KV_MPEGA_BSFUNC_SEEK, nullptr, 0, nullptr, 0, position};
    return int64_t(call_hook(static_cast<kvMpegaHook*>(user), handle, &access));
}

} // namespace

hostLibrary* os_mpega_library_open() {
    return host_lib_open("mpega.library", 2);
}

void os_mpega_library_close(hostLibrary* library) {
    host_lib_close(library);
}

// The hook's address goes to the host as the user value of the four callbacks, so the hook must
// outlive the stream. The ctrl record itself is not kept.
kvMpegaStream* os_mpega_open(const char* name, const kvMpegaCtrl* ctrl) {
    if (!ctrl || !ctrl->bs_access || !ctrl->bs_access->entry) return nullptr;
    // A bitstream hook the system cannot call opens no stream.
    if (!has_gate(ctrl->bs_access)) return nullptr;
    const hostMpegReader reader{hook_open, hook_close, hook_read, hook_seek, ctrl->bs_access};
    hostMpeg* host = host_mpeg_open(name, reader);
    if (!host) return nullptr;
    auto* stream = new (std::nothrow) kvMpegaStream();
    if (!stream) {
        // No stream owns the decoder yet, so it is closed here.
        host_mpeg_close(host);
        return nullptr;
    }
    // The figures are copied into the stream, where the caller reads them without going through
    // the host.
    const hostMpegInfo& info = host_mpeg_info(host);
    stream->norm = info.version;
    stream->layer = info.layer;
    stream->channels = info.channels;
    stream->frequency = info.rate;
    stream->bitrate = info.bitrate;
    stream->samples_per_frame = info.samples_per_frame;
    stream->ms_duration = info.ms_duration;
    stream->samples = info.samples;
    stream->host = host;
    return stream;
}

void os_mpega_close(kvMpegaStream* stream) {
    if (!stream) return;
    // The host goes first, while the stream that holds it still exists. Unlike this function,
    // decoding, seeking and asking the time need a stream that is not null.
    host_mpeg_close(stream->host);
    delete stream;
}

int32_t os_mpega_decode_frame(kvMpegaStream* stream, int16_t* pcm[2]) {
    // Both entries of pcm are read whatever the channel count, so the caller fills in two.
    const int32_t result = host_mpeg_decode_frame(stream->host, pcm[0], pcm[1]);
    if (result == HOST_MPEG_END) return KV_MPEGA_END;
    // Results other than end and error pass through unchanged.
    return result == HOST_MPEG_ERROR ? -2 : result;
}

int32_t os_mpega_seek(kvMpegaStream* stream, uint32_t ms) {
    return host_mpeg_seek(stream->host, ms);
}

int32_t os_mpega_time(kvMpegaStream* stream, uint32_t* ms) {
    *ms = uint32_t(host_mpeg_time(stream->host));
    // The answer is 0 whatever the host reports; the time itself goes out through ms.
    return 0;
}
