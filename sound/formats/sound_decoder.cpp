// The decoder of sound files that no built-in reader accepts (format 4):
// a sample is loaded whole by a sound datatype (through the platform's
// datatype opener, so ":::chunk" names of linked files work); music is MPEG
// audio, decoded frame by frame inside the streaming task while the
// bitstream hook reads the file through the file layer (linked files too).
//
// One MPEG stream decodes at a time: the decode buffers (the streaming
// task's) and the count of decoded samples not yet delivered are shared.
#include "sound/formats/sound_decoder.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_mpeg.h"
#include "platform/amigaos4/os_picture.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "sound/output/sound_server.h"
#include "sound/output/stream_internal.h"
#include "sound/sound_objects.h"

#include <algorithm>
#include <cstring>

struct kvSoundDecoder {
    hostDtObject* object;  // sample
    kvMpegaStream* stream; // music
    kvMpegaHook* hook;     // the stream's bitstream hook
    char* file_name;       // owned
    char* temp_name;       // owned: the datatype's temporary copy, deleted at close
    void* memory;          // owned: the linked file the datatype reads
};

namespace {

constexpr char kChunkPrefix[] = ":::chunk";
constexpr int32_t kNameBytes = 1024;
// Broken frames in a row after which a read gives up.
constexpr int32_t kMaxErrors = 100;

hostLibrary* g_mpega_library = nullptr;
// Decoded samples of the last frame not yet delivered (from its end).
int32_t g_decoded_left = 0;

kvSoundDecoder* decoder_of(const kvSoundFile* file) {
    return file->decoder;
}

char* copy_text(const char* text) {
    const int64_t bytes = int64_t(std::strlen(text)) + 1;
    auto* copy = static_cast<char*>(os_alloc(bytes, 0));
    if (copy) std::memcpy(copy, text, size_t(bytes));
    return copy;
}

void free_decoder(kvSoundFile* file) {
    kvSoundDecoder* decoder = decoder_of(file);
    if (!decoder) return;
    if (decoder->object || decoder->temp_name || decoder->memory)
        os_dt_close(decoder->object, decoder->temp_name, decoder->memory);
    os_free(decoder->temp_name);
    os_free(decoder->hook);
    os_free(decoder->file_name);
    os_free(decoder);
    file->decoder = nullptr;
}

// The name the streaming task opens: a chunk name as it stands, any other
// made absolute, since the task runs with another current directory.
int32_t stream_name(const char* path, char** out) {
    if (std::strncmp(path, kChunkPrefix, sizeof kChunkPrefix - 1) == 0) {
        *out = copy_text(path);
        return *out ? 0 : KV_ERR_OUT_OF_MEMORY;
    }
    kvLock lock = os_file_lock(path, KV_LOCK_SHARED);
    if (!lock) return KV_ERR_LOCK_DIRECTORY;
    char name[kNameBytes];
    const int32_t named = os_file_name_from_lock(lock, name, kNameBytes);
    os_file_unlock(lock);
    if (!named) return KV_ERR_LOCK_DIRECTORY;
    *out = copy_text(name);
    return *out ? 0 : KV_ERR_OUT_OF_MEMORY;
}

// The control record of MPEGA_open: both layer groups decode at full
// quality and rate, in the stream's own channels.
kvMpegaCtrl control_for(kvMpegaHook* hook) {
    const kvMpegaOutput output{1, 2, 48000};
    const kvMpegaLayerControl layer{0, output, output};
    return {hook, layer, layer, 0, 0};
}

kvMpegaStream* open_stream(kvSoundDecoder* decoder) {
    const kvMpegaCtrl control = control_for(decoder->hook);
    return os_mpega_open(decoder->file_name, &control);
}

// Command 6, in the streaming task: the hook, then the stream.
int32_t open_in_task(kvSoundFile* file) {
    kvSoundDecoder* decoder = decoder_of(file);
    decoder->hook = static_cast<kvMpegaHook*>(os_alloc(sizeof(kvMpegaHook), 1));
    if (!decoder->hook) return KV_ERR_OUT_OF_MEMORY;
    decoder->hook->entry = snd_mpega_stream_hook;
    decoder->stream = open_stream(decoder);
    if (!decoder->stream) {
        os_free(decoder->hook);
        decoder->hook = nullptr;
        return KV_ERR_UNKNOWN_MUSIC_FORMAT;
    }
    const kvMpegaStream& stream = *decoder->stream;
    file->rate = stream.frequency;
    // The read writes a left and a right word for every frame, also of a
    // one-channel stream, so the record announces what the buffer holds.
    file->channels = 2;
    file->bits = 16;
    file->bytes_per_frame = 4;
    file->length = stream.samples;
    file->data_size = file->length * file->bytes_per_frame;
    file->frames_per_block = stream.samples_per_frame;
    return 0;
}

void close_in_task(kvSoundFile* file) {
    kvSoundDecoder* decoder = decoder_of(file);
    if (!decoder || !decoder->stream) return;
    os_mpega_close(decoder->stream);
    decoder->stream = nullptr;
}

// A sample through a sound datatype: the object, its layout and length.
int32_t open_sample(const char* path, kvSoundFile* file) {
    kvSoundDecoder* decoder = decoder_of(file);
    char temp_name[1024];
    if (int32_t code = os_dt_open(path, KV_DT_SOUND, KV_ERR_LOAD_SAMPLE, &decoder->object,
                                  temp_name, &decoder->memory))
        return code;
    if (temp_name[0] && !(decoder->temp_name = copy_text(temp_name))) {
        // Without its name the copy could not be deleted later.
        os_dt_close(decoder->object, temp_name, decoder->memory);
        decoder->object = nullptr;
        decoder->memory = nullptr;
        return KV_ERR_OUT_OF_MEMORY;
    }
    kvDtSoundAttrs attrs;
    os_dt_sound_attrs(decoder->object, &attrs);
    int32_t channels = 1;
    int32_t bits = 8;
    if (attrs.has_sample_type) {
        channels = attrs.sample_type == 1 || attrs.sample_type == 3 ? 2 : 1;
        bits = attrs.sample_type == 2 || attrs.sample_type == 3 ? 16 : 8;
    } else if (attrs.left_sample && attrs.right_sample) {
        channels = 2;
    }
    if (!attrs.has_sample_length || !attrs.has_voice_header) return KV_ERR_LOAD_SAMPLE;
    file->length = attrs.sample_length;
    file->rate = int32_t(std::min<uint32_t>(attrs.samples_per_sec, INT32_MAX));
    file->channels = channels;
    file->bits = bits;
    // A sound datatype's bytes are signed.
    file->flags = SND_FLAG_SIGNED;
    file->bytes_per_frame = channels * bits / 8;
    file->data_size = file->length * file->bytes_per_frame;
    file->frames_per_block = 1;
    return 0;
}

// A read of a sample always starts at its first frame.
int64_t read_sample(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end) {
    if (frames > file->length) {
        *end = 1;
        frames = file->length;
    }
    kvDtSoundAttrs attrs;
    os_dt_sound_attrs(decoder_of(file)->object, &attrs);
    const bool sides = !attrs.has_sample_type && attrs.left_sample && attrs.right_sample;
    if (sides) {
        for (int64_t i = 0; i < frames; ++i) {
            buffer[2 * i] = attrs.left_sample[i];
            buffer[2 * i + 1] = attrs.right_sample[i];
        }
    } else if (attrs.sample) {
        std::memcpy(buffer, attrs.sample, size_t(frames * file->bytes_per_frame));
    } else {
        frames = 0;
    }
    file->position.store(frames);
    return frames;
}

} // namespace

intptr_t snd_mpega_stream_hook(kvMpegaHook*, void* handle, kvMpegaAccess* access) {
    auto* file = static_cast<kvFileHandle*>(handle);
    switch (access->func) {
    case KV_MPEGA_BSFUNC_OPEN: {
        kvFileHandle* opened = os_file_open(access->stream_name, KV_FILE_MODE_READ);
        if (!opened) return 0;
        os_file_seek(opened, 0, KV_SEEK_END);
        access->stream_size = os_file_seek(opened, 0, KV_SEEK_START);
        return reinterpret_cast<intptr_t>(opened);
    }
    case KV_MPEGA_BSFUNC_CLOSE: os_file_close(file); return 0;
    case KV_MPEGA_BSFUNC_READ: return intptr_t(os_file_read(file, access->buffer, access->num_bytes));
    case KV_MPEGA_BSFUNC_SEEK:
        return intptr_t(os_file_seek(file, access->abs_byte_seek_pos, KV_SEEK_START));
    default: return 0;
    }
}

int32_t snd_decoder_open(const char* path, kvSoundFile* file) {
    auto* decoder = static_cast<kvSoundDecoder*>(os_alloc(sizeof(kvSoundDecoder), 1));
    if (!decoder) return KV_ERR_OUT_OF_MEMORY;
    file->decoder = decoder;
    int32_t code = 0;
    if (!file->music) {
        code = open_sample(path, file);
        // The message names the sample, also after a linked file's copy.
        if (code == KV_ERR_LOAD_SAMPLE) rt_set_error_text(path);
    } else if (!g_mpega_library && !(g_mpega_library = os_mpega_library_open())) {
        rt_set_error_text("mpega.library");
        code = KV_ERR_CANNOT_OPEN_LIBRARY;
    } else if (!g_streaming_task.load()) {
        rt_set_error_text("mpega task");
        code = KV_ERR_SET_UP_TASK;
    } else {
        code = stream_name(path, &decoder->file_name);
    }
    if (!code && file->music) code = int32_t(snd_stream_command(SND_CMD_MPEG_OPEN, file, 0));
    if (code) {
        // The file layer's errors name the path.
        if (code == KV_ERR_LOCK_DIRECTORY || code == KV_ERR_UNKNOWN_MUSIC_FORMAT)
            rt_set_error_text(path);
        free_decoder(file);
    }
    return code;
}

void snd_decoder_command(kvStreamCommand* command) {
    auto* file = static_cast<kvSoundFile*>(command->data);
    switch (command->command) {
    case SND_CMD_MPEG_OPEN:
        if (int32_t code = open_in_task(file)) {
            command->command = SND_CMD_FAILED;
            command->result = code;
        }
        break;
    case SND_CMD_MPEG_CLOSE: close_in_task(file); break;
    case SND_CMD_MPEG_TIME: {
        uint32_t ms = 0;
        kvSoundDecoder* decoder = decoder_of(file);
        if (decoder && decoder->stream) os_mpega_time(decoder->stream, &ms);
        command->value = intptr_t(ms);
        break;
    }
    default: break;
    }
}

int64_t snd_decoder_read(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end) {
    *end = 0;
    kvSoundDecoder* decoder = decoder_of(file);
    if (decoder && decoder->object) return read_sample(file, buffer, frames, end);
    if (!decoder || !decoder->stream || !g_decode_buffers[0] || !g_decode_buffers[1]) {
        *end = 1;
        return 0;
    }
    const int64_t position = file->position.load();
    if (file->length - position < frames) {
        *end = 1;
        frames = std::max<int64_t>(0, file->length - position);
    }
    const int32_t per_block = file->frames_per_block;
    const bool stereo = decoder->stream->channels == 2;
    int16_t* pcm[2] = {g_decode_buffers[0], g_decode_buffers[1]};
    int64_t delivered = 0;
    int32_t errors = 0;
    while (delivered < frames) {
        if (g_decoded_left > 0) {
            const int32_t count = int32_t(std::min<int64_t>(g_decoded_left, frames - delivered));
            const int16_t* left = pcm[0] + (per_block - g_decoded_left);
            const int16_t* right = stereo ? pcm[1] + (per_block - g_decoded_left) : left;
            uint8_t* out = buffer + delivered * 4;
            for (int32_t i = 0; i < count; ++i, out += 4) {
                os_store_be16(out, uint16_t(left[i]));
                os_store_be16(out + 2, uint16_t(right[i]));
            }
            g_decoded_left -= count;
            delivered += count;
            continue;
        }
        const int32_t result = os_mpega_decode_frame(decoder->stream, pcm);
        if (result == per_block) {
            g_decoded_left = result;
            errors = 0;
        } else if (result == KV_MPEGA_END) {
            // What was delivered stays; the streaming task clears the rest.
            *end = 1;
            break;
        } else if (result < 0 || result == KV_MPEGA_AGAIN) {
            if (++errors >= kMaxErrors) {
                *end = 1;
                delivered = 0;
                break;
            }
        }
        // A frame of another size than the stream's is dropped.
    }
    file->position.store(position + delivered);
    return delivered;
}

void snd_decoder_seek(kvSoundFile* file, int64_t frame) {
    kvSoundDecoder* decoder = decoder_of(file);
    if (decoder && decoder->stream && file->rate > 0)
        os_mpega_seek(decoder->stream, uint32_t(double(frame) / file->rate * 1000));
    g_decoded_left = 0;
    file->position.store(frame);
}

void snd_decoder_close(kvSoundFile* file) {
    kvSoundDecoder* decoder = decoder_of(file);
    if (!decoder) return;
    if (decoder->stream) {
        // In the streaming task, where the stream decodes; without the task
        // nothing else can use it.
        if (g_streaming_task.load())
            snd_stream_command(SND_CMD_MPEG_CLOSE, file, 0);
        else
            close_in_task(file);
    }
    free_decoder(file);
}

int32_t snd_decoder_time(kvSoundFile* file) {
    if (!decoder_of(file) || !decoder_of(file)->stream) return 0;
    return int32_t(snd_stream_command(SND_CMD_MPEG_TIME, file, 0));
}

int32_t snd_decoder_bitrate(kvSoundFile* file) {
    kvSoundDecoder* decoder = decoder_of(file);
    return decoder && decoder->stream ? decoder->stream->bitrate : 0;
}

void snd_decoder_restart(kvSoundFile* file) {
    kvSoundDecoder* decoder = decoder_of(file);
    if (!decoder || !decoder->stream) return;
    os_mpega_close(decoder->stream);
    decoder->stream = open_stream(decoder);
    g_decoded_left = 0;
    file->position.store(0);
}

void snd_decoder_reset() {
    g_decoded_left = 0;
}

void snd_decoder_shutdown() {
    if (g_mpega_library) os_mpega_library_close(g_mpega_library);
    g_mpega_library = nullptr;
}

// Detection never picks the decoder and its open is snd_decoder_open, which
// gives its own errors; the record serves reading, seeking and closing.
const kvSoundFormat g_snd_format_decoder = {
    SND_FORMAT_DECODER, "MPEG Audio",     nullptr,           nullptr,
    snd_decoder_read,   snd_decoder_seek, snd_decoder_close,
};
