// Sample and music objects: recognising a sound file's format and handing
// it to its reader (or to the decoder), the operations on a sound file by
// its format, music objects (modules and streams), samples, and the
// library's lists.
#include "sound/sound_objects.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_raise.h"
#include "sound/formats/sound_decoder.h"
#include "sound/module/protracker.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "runtime/error_codes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

// Turns file paths into playable objects and keeps the lists that ids are looked up in.
// snd_file_open recognises the format, lets the matching reader fill a kvSoundFile and falls back
// to the decoder; later seeks, reads and closes go through the record that file->format selects. A
// sample is read whole into memory and its file closed, whereas music keeps either the open sound
// file or a complete module image. A music object is an untyped pointer, so its format value must
// travel with it to every query and to snd_music_free.
kvSampleEntry* g_sample_list = nullptr;
kvMusicEntry* g_music_list = nullptr;

namespace {

// The readers that recognition tries, in order; what none accepts goes to
// the decoder.
const kvSoundFormat* const kReaders[] = {&g_snd_format_8svx, &g_snd_format_16sv,
                                         &g_snd_format_wave};

// Bytes recognition looks at.
constexpr int64_t kHeaderBytes = 64;
// A module is recognised by "M.K." at this offset.
constexpr int64_t kModuleTagAt = 1080;
constexpr uint32_t kModuleTag = 0x4D2E4B2E;
// No Protracker module is larger: the header, 128 patterns of 1024 bytes and
// 31 samples of 65535 words.
constexpr int64_t kLargestModule = 1084 + 128 * 1024 + 31 * 2 * 65535;

// The block is raw memory, so the object is constructed in place; free_sound_file must therefore
// run the destructor by hand before os_free. Null when memory runs out.
kvSoundFile* new_sound_file() {
    void* block = os_alloc(sizeof(kvSoundFile), 1);
    return block ? new (block) kvSoundFile() : nullptr;
}

void free_sound_file(kvSoundFile* file) {
    file->~kvSoundFile();
    os_free(file);
}

// The record back to its cleared state, keeping only the music flag.
void reset_sound_file(kvSoundFile* file) {
    // Saved first because the destructor and the fresh construction wipe the whole record, and the
    // decoder is still to see whether the file was opened as music.
    const int32_t music = file->music;
    file->~kvSoundFile();
    new (file) kvSoundFile();
    file->music = music;
}

int32_t detect_format(const char* path) {
    kvFileHandle* handle = os_file_open(path, 0);
    if (!handle) return SND_FORMAT_UNKNOWN;
    uint8_t header[kHeaderBytes] = {};
    // A failed read counts as 0 bytes. The readers get the number of bytes really read, so with a
    // short file they can tell data from the zero padding.
    const int64_t got = std::max<int64_t>(0, os_file_read(handle, header, kHeaderBytes));
    os_file_close(handle);
    for (const kvSoundFormat* reader : kReaders)
        if (reader->test(header, got)) return reader->format;
    return SND_FORMAT_UNKNOWN;
}

// The big-endian word at offset 1080, or 0 when the file is shorter.
uint32_t module_tag(kvFileHandle* handle) {
    uint8_t tag[4];
    os_file_seek(handle, kModuleTagAt, 1);
    return os_file_read(handle, tag, 4) == 4 ? os_load_be32(tag) : 0;
}

bool is_module(const char* path) {
    kvFileHandle* handle = os_file_open(path, 0);
    if (!handle) return false;
    const bool module = module_tag(handle) == kModuleTag;
    os_file_close(handle);
    return module;
}

// Takes over the handle and closes it on every path, success included. On success the image stays
// allocated, because the module state keeps it; snd_music_free gets it back through
// snd_module_image.
int32_t open_module(kvFileHandle* handle, int64_t length, void** object) {
    // Refused before any memory is asked for. The limit works out at 1084 + 131072 + 4063170 =
    // 4195326 bytes.
    if (length > kLargestModule) {
        os_file_close(handle);
        return KV_ERR_UNKNOWN_MUSIC_FORMAT;
    }
    auto* image = static_cast<uint8_t*>(os_alloc(length, 0));
    if (!image) {
        os_file_close(handle);
        return KV_ERR_OUT_OF_MEMORY;
    }
    os_file_seek(handle, 0, 1);
    const int64_t got = os_file_read(handle, image, length);
    os_file_close(handle);
    // A partly read image is never handed to the module code.
    if (got != length) {
        os_free(image);
        return KV_ERR_READ_INCOMPLETE;
    }
    // Called twice: without a state it only reports how many bytes the state needs, or 0 or less
    // when it rejects the image; the second call below fills the allocated state.
    const int64_t size = snd_module_init(nullptr, image, length, SND_MODULE_RATE);
    if (size <= 0) {
        os_free(image);
        return KV_ERR_UNKNOWN_MUSIC_FORMAT;
    }
    auto* state = static_cast<kvModule*>(os_alloc(size, 0));
    if (!state) {
        os_free(image);
        return KV_ERR_OUT_OF_MEMORY;
    }
    snd_module_init(state, image, length, SND_MODULE_RATE);
    *object = state;
    return 0;
}

// Milliseconds taken by a number of frames. Dividing as double keeps parts of a second: 22050
// frames at 44100 give 500, where integer division would give 0. A rate of 0 is treated as 1.
double per_rate(int64_t frames, int32_t rate) {
    return double(frames) / std::max(1, rate) * 1000;
}

} // namespace

// A handle, when given, decides alone and the number is ignored. Without one, only entries that
// have no handle themselves can match, so an object known by handle is never found through
// whatever its number field holds. Returns null when nothing matches.
kvSampleEntry* snd_find_sample(const kvObjectId& id) {
    for (kvSampleEntry* entry = g_sample_list; entry; entry = entry->next)
        if (id.handle ? entry->id_handle == id.handle
                      : !entry->id_handle && entry->id_number == id.number)
            return entry;
    return nullptr;
}

// Follows the same handle-before-number rule as snd_find_sample, over the music list.
kvMusicEntry* snd_find_music(const kvObjectId& id) {
    for (kvMusicEntry* entry = g_music_list; entry; entry = entry->next)
        if (id.handle ? entry->id_handle == id.handle
                      : !entry->id_handle && entry->id_number == id.number)
            return entry;
    return nullptr;
}

// Signedness matters for 8 bits only; 16-bit data gets the same layout whatever the flag says.
// Other widths, such as 24 bits, become SND_LAYOUT_OTHER, which snd_sample_load refuses.
int32_t snd_layout_of(int32_t bits, int32_t channels, uint32_t flags) {
    const bool is_signed = (flags & SND_FLAG_SIGNED) != 0;
    if (bits == 8) {
        if (channels == 2) return is_signed ? SND_LAYOUT_STEREO8 : SND_LAYOUT_STEREO8_UNSIGNED;
        return is_signed ? SND_LAYOUT_MONO8 : SND_LAYOUT_MONO8_UNSIGNED;
    }
    if (bits == 16) return channels == 2 ? SND_LAYOUT_STEREO16 : SND_LAYOUT_MONO16;
    return SND_LAYOUT_OTHER;
}

// The result is 0 for any layout not listed, so a caller that divides by it must guard against
// that, as sample_attribute does.
int32_t snd_frame_bytes(int32_t layout) {
    switch (layout) {
    case SND_LAYOUT_MONO8_UNSIGNED:
    case SND_LAYOUT_MONO8: return 1;
    case SND_LAYOUT_STEREO8_UNSIGNED:
    case SND_LAYOUT_STEREO8:
    case SND_LAYOUT_MONO16: return 2;
    case SND_LAYOUT_STEREO16: return 4;
    default: return 0;
    }
}

// Signed and unsigned 8-bit data look the same to the script: 0 is 8-bit mono, 1 is 16-bit mono, 2
// is 8-bit stereo, 3 is 16-bit stereo, and -1 anything else.
int32_t snd_script_sample_type(int32_t layout) {
    switch (layout) {
    case SND_LAYOUT_MONO8_UNSIGNED:
    case SND_LAYOUT_MONO8: return 0;
    case SND_LAYOUT_STEREO8_UNSIGNED:
    case SND_LAYOUT_STEREO8: return 2;
    case SND_LAYOUT_MONO16: return 1;
    case SND_LAYOUT_STEREO16: return 3;
    default: return -1;
    }
}

// The decoder is not in kReaders, since recognition must not try it, so it is matched separately.
// Null means that no record exists, and callers have to check for it.
const kvSoundFormat* snd_format_record(int32_t format) {
    for (const kvSoundFormat* reader : kReaders)
        if (reader->format == format) return reader;
    return format == SND_FORMAT_DECODER ? &g_snd_format_decoder : nullptr;
}

const char* snd_format_name(int32_t format) {
    const kvSoundFormat* record = snd_format_record(format);
    return record ? record->name : "Unknown";
}

int32_t snd_file_open(const char* path, int32_t music, kvSoundFile** out) {
    // Set before anything can fail, so that the error text is the path whichever step below
    // returns a code.
    rt_set_error_text(path);
    // Opened and closed at once, just to report an unreadable file as such; detect_format would
    // merely call it unknown, and the decoder would then be tried.
    kvFileHandle* handle = os_file_open(path, 0);
    if (!handle) return KV_ERR_READ_FILE;
    os_file_close(handle);
    const int32_t format = detect_format(path);
    kvSoundFile* file = new_sound_file();
    if (!file) return KV_ERR_OUT_OF_MEMORY;
    file->music = music;
    file->format = format;
    const kvSoundFormat* reader = snd_format_record(format);
    // The order of the tests matters: an unrecognised format has no record, so the null check must
    // come before the call through it. A reader may also recognise the header and still refuse the
    // file, which leads to the decoder as well.
    if (!reader || format == SND_FORMAT_DECODER || !reader->open(path, file)) {
        // What a refusing reader filled in is no concern of the decoder.
        reset_sound_file(file);
        if (int32_t code = snd_decoder_open(path, file)) {
            free_sound_file(file);
            return code;
        }
        // Set again because the reset wiped the format; seek, read and close pick their record by
        // it.
        file->format = SND_FORMAT_DECODER;
    }
    // Worked out only now, since bits, channels and flags are filled in by whichever side opened
    // the file.
    file->layout = snd_layout_of(file->bits, file->channels, file->flags);
    *out = file;
    return 0;
}

void snd_file_seek(kvSoundFile* file, int64_t frame) {
    if (const kvSoundFormat* record = snd_format_record(file->format)) record->seek(file, frame);
}

// With no record for the format, it reports the end at once with 0 frames, so a loop that reads
// until the end still finishes.
int64_t snd_file_read(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end) {
    *end = 0;
    const kvSoundFormat* record = snd_format_record(file->format);
    if (!record) {
        *end = 1;
        return 0;
    }
    return record->read(file, buffer, frames, end);
}

void snd_file_close(kvSoundFile* file) {
    if (!file) return;
    // The format's own close comes first, as it still needs the record that free_sound_file
    // destroys. Null is accepted and ignored.
    if (const kvSoundFormat* record = snd_format_record(file->format)) record->close(file);
    free_sound_file(file);
}

int32_t snd_music_open(const char* path, int32_t* format, void** object) {
    rt_set_error_text(path);
    kvFileHandle* handle = os_file_open(path, 0);
    if (!handle) return KV_ERR_READ_FILE;
    os_file_seek(handle, 0, 2);
    // The seek returns the position held before it moved. The seek above went to the end of the
    // file, so that old position is the file's length.
    const int64_t length = os_file_seek(handle, kModuleTagAt, 1);
    // Modules are tested before sound files. The handle goes to open_module, which closes it;
    // otherwise it is closed below, because snd_file_open opens the path afresh.
    if (module_tag(handle) == kModuleTag) {
        if (int32_t code = open_module(handle, length, object)) return code;
        *format = SND_MUSIC_MODULE;
        return 0;
    }
    os_file_close(handle);
    kvSoundFile* file = nullptr;
    if (int32_t code = snd_file_open(path, 1, &file))
        return code == KV_ERR_LOAD_SAMPLE ? KV_ERR_UNKNOWN_MUSIC_FORMAT : code;
    *format = SND_MUSIC_SOUND_FILE;
    *object = file;
    return 0;
}

void snd_music_free(int32_t format, void* object) {
    if (!object) return;
    int32_t loops = 0;
    int64_t position = 0;
    // Music that still plays is stopped first: nothing may read it afterwards.
    snd_music_stop(format, object, 0, &loops, &position);
    if (format == SND_MUSIC_SOUND_FILE) {
        snd_file_close(static_cast<kvSoundFile*>(object));
    } else if (format == SND_MUSIC_MODULE) {
        auto* module = static_cast<kvModule*>(object);
        int64_t length = 0;
        // The module state is what leads to its image, so the image has to be fetched and freed
        // before the state.
        os_free(snd_module_image(module, &length));
        os_free(module);
    }
}

// Returns 1 and the format's name, or 0 with the name left at "Unknown". A module is judged by its
// tag alone, without loading it; any other file is really opened, then closed again.
int32_t snd_music_check(const char* path, const char** name) {
    *name = "Unknown";
    kvFileHandle* handle = os_file_open(path, 0);
    if (!handle) return 0;
    os_file_close(handle);
    if (is_module(path)) {
        *name = "Protracker";
        return 1;
    }
    kvSoundFile* file = nullptr;
    if (snd_file_open(path, 1, &file)) return 0;
    *name = snd_format_name(file->format);
    snd_file_close(file);
    return 1;
}

// Numbers for what: 0 duration and 1 position in milliseconds, 3 layout, 4 rate, 5 bitrate; -1
// means no answer. A module answers just 3 and 4, with fixed values, so its object is not looked
// at.
int64_t snd_music_query(int32_t what, int32_t format, void* object) {
    if (format == SND_MUSIC_MODULE) {
        switch (what) {
        case 3: return SND_LAYOUT_STEREO16;
        case 4: return SND_MODULE_RATE;
        default: return -1;
        }
    }
    if (format != SND_MUSIC_SOUND_FILE || !object) return -1;
    auto* file = static_cast<kvSoundFile*>(object);
    const bool decoded = file->format == SND_FORMAT_DECODER;
    switch (what) {
    case 0: return int64_t(per_rate(file->length, file->rate));
    case 1:
        // Decoded files take their time from the decoder instead of from the frame position.
        return decoded ? snd_decoder_time(file)
                       : int64_t(per_rate(file->position.load(), file->rate));
    case 3: return file->layout;
    case 4: return file->rate;
    case 5:
        if (decoded) return snd_decoder_bitrate(file);
        if (file->data_size && file->bytes_per_frame && file->bits)
            return int64_t(file->bytes_per_frame) * file->rate / 1024 * 8;
        return 0;
    default: return -1;
    }
}

const char* snd_music_name(int32_t format, void* object) {
    if (format == SND_MUSIC_MODULE) return "Protracker";
    if (format == SND_MUSIC_SOUND_FILE && object)
        return snd_format_name(static_cast<kvSoundFile*>(object)->format);
    return "Unknown";
}

// Wraps the caller's buffer as signed 8-bit mono, one byte per frame, without copying it. On
// success the buffer belongs to the sample and snd_sample_free releases it; on failure only the
// new record is freed and the buffer stays with the caller.
int32_t snd_sample_create(uint8_t* data, int32_t frames, kvSample** out, int32_t* layout) {
    auto* sample = static_cast<kvSample*>(os_alloc(sizeof(kvSample), 1));
    if (!sample) return KV_ERR_OUT_OF_MEMORY;
    sample->data = data;
    sample->bits = 8;
    sample->bytes_per_frame = 1;
    sample->channels = 1;
    sample->flags = SND_FLAG_SIGNED;
    sample->length = frames;
    if (int32_t code = snd_sample_load_ahi(sample)) {
        os_free(sample);
        return code;
    }
    *out = sample;
    *layout = SND_LAYOUT_MONO8;
    return 0;
}

int32_t snd_sample_load(const char* path, kvSample** out, int64_t* data_size, int32_t* rate,
                        int32_t* layout) {
    kvSoundFile* file = nullptr;
    if (int32_t code = snd_file_open(path, 0, &file)) return code;
    int32_t code = 0;
    kvSample* sample = nullptr;
    // The checks run in this order and the first that applies gives the error. A file that lacks a
    // data size, frame size or bit width cannot be loaded whole, so it is reported as a stream.
    if (!file->data_size || !file->bytes_per_frame || !file->bits)
        code = KV_ERR_STREAM_AS_SAMPLE;
    else if (file->layout == SND_LAYOUT_OTHER)
        code = KV_ERR_SOUND_BITS;
    // A sample's frames are counted in 32 bits.
    else if (file->data_size > INT32_MAX || file->length > INT32_MAX)
        code = KV_ERR_OUT_OF_MEMORY;
    if (!code) {
        sample = static_cast<kvSample*>(os_alloc(sizeof(kvSample), 1));
        uint8_t* data = sample ? static_cast<uint8_t*>(os_alloc(file->data_size, 1)) : nullptr;
        if (!data) {
            os_free(sample);
            sample = nullptr;
            code = KV_ERR_OUT_OF_MEMORY;
        } else {
            int32_t end = 0;
            sample->data = data;
            // The length is the number of frames the reader delivered, which may be fewer than the
            // file announced.
            sample->length = int32_t(snd_file_read(file, data, file->length, &end));
            sample->bits = file->bits;
            sample->bytes_per_frame = file->bytes_per_frame;
            sample->channels = file->channels;
            sample->flags = file->flags;
            // After a failed load the sample was never registered, so its two blocks are freed
            // directly here rather than through snd_sample_free, which would unload it first.
            if ((code = snd_sample_load_ahi(sample)) != 0) {
                os_free(data);
                os_free(sample);
                sample = nullptr;
            }
        }
    }
    // The outputs are written on success only; after an error the caller's variables keep their
    // old values.
    if (!code) {
        *out = sample;
        *data_size = file->data_size;
        *rate = file->rate;
        *layout = file->layout;
    }
    // Reached on success and failure alike. The sample has its own copy of the data, so it does
    // not need the file any more.
    snd_file_close(file);
    return code;
}

int32_t snd_sample_check(const char* path) {
    kvSoundFile* file = nullptr;
    if (snd_file_open(path, 0, &file)) return 0;
    // The same three fields that snd_sample_load tests first, checked here without reading any
    // sample data.
    const int32_t usable = file->data_size && file->bytes_per_frame && file->bits ? 1 : 0;
    snd_file_close(file);
    return usable;
}

void snd_sample_free(kvSample* sample) {
    if (!sample) return;
    // AHI has to give up the sample before the data it was loaded from is freed.
    snd_sample_unload_ahi(sample);
    os_free(sample->data);
    os_free(sample);
}
