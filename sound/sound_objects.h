// Samples and music objects: the sound records, the sound library's list
// entries, the table of sound-file formats that recognition walks, and the
// operations that the commands and the streaming task call on a sound file
// by its format.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/amigaos4/os_types.h"

struct kvFileHandle;
struct kvModule;

// Sound-file formats (kvSoundFile.format).
enum kvSoundFormatCode : int32_t {
    SND_FORMAT_UNKNOWN = 0,
    SND_FORMAT_8SVX = 1,
    SND_FORMAT_16SV = 2,
    SND_FORMAT_WAVE = 3,
    SND_FORMAT_DECODER = 4,
};

// Music formats (kvMusicEntry.format).
enum kvMusicFormat : int32_t {
    SND_MUSIC_SOUND_FILE = 1,
    SND_MUSIC_MODULE = 2,
};

// Sample flags: bit 1 says 8-bit data is signed; 16SV also sets bit 0.
constexpr uint32_t SND_FLAG_BIT0 = 1;
constexpr uint32_t SND_FLAG_SIGNED = 2;

// Layout codes.
enum kvSampleLayout : int32_t {
    SND_LAYOUT_OTHER = -1,
    SND_LAYOUT_MONO8_UNSIGNED = 0,
    SND_LAYOUT_STEREO8_UNSIGNED = 1,
    SND_LAYOUT_MONO8 = 2,
    SND_LAYOUT_STEREO8 = 3,
    SND_LAYOUT_MONO16 = 4,
    SND_LAYOUT_STEREO16 = 5,
};

// A sample held in memory and loaded as a sound of the audio output.
struct kvSample {
    uint8_t* data; // the frames, owned
    int32_t bits;
    int32_t bytes_per_frame;
    int32_t channels;
    uint32_t flags;
    int32_t length; // frames
    int32_t sound;  // its sound number
};

// The decoder's part of a sound file of format 4 (MPEG audio and sound
// datatypes), kept by the decoder.
struct kvSoundDecoder;

// A sound file, read piece by piece while it plays (music) or whole
// (LoadSample). Sizes and positions are 64-bit: they come from the file.
struct kvSoundFile {
    kvFileHandle* file;
    int32_t bits;
    int32_t bytes_per_frame;
    int32_t channels;
    uint32_t flags;
    int32_t rate;
    int32_t compression;
    int64_t data_size; // bytes of sound data
    int64_t length;    // frames
    // The frame of the next read. The streaming task moves it while the main
    // task may ask for it, so it is atomic.
    std::atomic<int64_t> position;
    int64_t data_start; // file offset of the first frame
    int32_t frames_per_block;
    int32_t format;
    int32_t layout;
    uint8_t* staging; // one channel's bytes of a stereo IFF read
    int64_t staging_size;
    int32_t music; // 1 when opened as music
    kvSoundDecoder* decoder;
};

// A format's reader: the test of the first bytes of a file, and open, read,
// seek and close. Open answers 1 (accepted) or 0 (refused, its file closed
// again). Read delivers up to frames frames from the file's position into
// the buffer in the player's form and sets *end when fewer remained.
struct kvSoundFormat {
    int32_t format;
    const char* name;
    bool (*test)(const uint8_t* header, int64_t size);
    int32_t (*open)(const char* path, kvSoundFile* file);
    int64_t (*read)(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end);
    void (*seek)(kvSoundFile* file, int64_t frame);
    void (*close)(kvSoundFile* file);
};

// The readers, one file each, and the decoder that takes what none of them
// accepts.
extern const kvSoundFormat g_snd_format_8svx;
extern const kvSoundFormat g_snd_format_16sv;
extern const kvSoundFormat g_snd_format_wave;
extern const kvSoundFormat g_snd_format_decoder;

// A node of g_sample_list.
struct kvSampleEntry {
    kvSampleEntry* next;
    int32_t id_number;
    void* id_handle; // the entry itself for an automatic id, else NULL
    kvSample* sample;
    int32_t volume; // 0..64
    int32_t pitch;  // Hz
    int32_t layout;
    int64_t data_size; // bytes
    int32_t panning;   // 0..255
};

// A node of g_music_list.
struct kvMusicEntry {
    kvMusicEntry* next;
    int32_t id_number;
    void* id_handle;
    void* object; // kvSoundFile (format 1) or kvModule (format 2)
    int32_t format;
    int32_t volume;
    int32_t paused;
    int32_t times;
    int32_t loops_started;
    int64_t paused_position; // frames
};

extern kvSampleEntry* g_sample_list;
extern kvMusicEntry* g_music_list;

// The entry whose id it is (a number matches an entry without handle, a
// handle the entry whose handle it is), or NULL.
kvSampleEntry* snd_find_sample(const kvObjectId& id);
kvMusicEntry* snd_find_music(const kvObjectId& id);

// Layouts.
int32_t snd_layout_of(int32_t bits, int32_t channels, uint32_t flags);
int32_t snd_frame_bytes(int32_t layout);
// The script's sample type (#MONO8 0, #MONO16 1, #STEREO8 2, #STEREO16 3, -1).
int32_t snd_script_sample_type(int32_t layout);

// The format record of a format code, or NULL.
const kvSoundFormat* snd_format_record(int32_t format);
const char* snd_format_name(int32_t format);

// Sound files.
int32_t snd_file_open(const char* path, int32_t music, kvSoundFile** out);
void snd_file_seek(kvSoundFile* file, int64_t frame);
int64_t snd_file_read(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end);
void snd_file_close(kvSoundFile* file);

// Music.
int32_t snd_music_open(const char* path, int32_t* format, void** object);
void snd_music_free(int32_t format, void* object);
// 1 and the format name, or 0 and "Unknown".
int32_t snd_music_check(const char* path, const char** name);
// What: 0 duration (ms), 1 position (ms), 3 layout, 4 rate, 5 bit rate
// (kbit/s); -1 for what a format does not know. The name (what 2) comes from
// snd_music_name.
int64_t snd_music_query(int32_t what, int32_t format, void* object);
const char* snd_music_name(int32_t format, void* object);

// Samples.
int32_t snd_sample_create(uint8_t* data, int32_t frames, kvSample** out, int32_t* layout);
int32_t snd_sample_load(const char* path, kvSample** out, int64_t* data_size, int32_t* rate,
                        int32_t* layout);
int32_t snd_sample_check(const char* path);
void snd_sample_free(kvSample* sample);
