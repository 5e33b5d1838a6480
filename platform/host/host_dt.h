// Datatype objects of the host layer: pictures decoded from a file or from
// memory, answered the way the system's picture datatype answers — the
// picture's size, depth, display mode, masking and transparent pen, its
// colour registers, its pixels as ARGB (true-colour pictures) or its
// laid-out planar bitmap (palette pictures) — and sounds (the sound group),
// decoded whole by libsndfile into the frames a sound datatype hands out.
//
// Decoders are records tried in order: those the platform adds (the IFF
// ILBM reader), then the built-in one: SDL2_image for PNG, JPEG and BMP and
// our own GIF decoder (host_gif.h) for GIF. A decoder reads
// the whole source from memory, or from a file once its header is checked.
// Before a picture is decoded, the size its header states is checked
// against the bitmap limit (host_bitmap_max_bytes), so no file can make a
// decoder allocate without bound.
#pragma once

#include <cstdint>

struct hostBitmap;

// Datatype groups.
constexpr uint32_t HOST_DT_PICTURE = 0x70696374u; // 'pict'
constexpr uint32_t HOST_DT_SOUND = 0x736f756eu;   // 'soun'

// Sample types of a sound, numbered as the sound datatype numbers them.
constexpr int32_t HOST_DT_SAMPLE_MONO8 = 0;
constexpr int32_t HOST_DT_SAMPLE_STEREO8 = 1;
constexpr int32_t HOST_DT_SAMPLE_MONO16 = 2;
constexpr int32_t HOST_DT_SAMPLE_STEREO16 = 3;
// The largest sound the datatype decodes (and the largest sound file it
// reads), in bytes: a sample's data size is counted in 32 bits.
constexpr int64_t HOST_DT_SOUND_MAX_BYTES = 0x7fffffff;

// Display mode bits a picture may carry.
constexpr uint32_t HOST_DT_MODE_EHB = 0x80;
constexpr uint32_t HOST_DT_MODE_HAM = 0x800;
constexpr uint32_t HOST_DT_NO_MODE = 0xFFFFFFFFu;
// Masking of the bitmap header: the picture has a transparent pen.
constexpr int32_t HOST_DT_MASK_TRANSPARENT_PEN = 2;

struct hostDtPicture {
    int32_t width;
    int32_t height;
    int32_t depth; // bits per pixel: 1 to 8 for palette pictures, 24 or 32
    uint32_t mode_id;
    int32_t masking;
    int32_t transparent_pen;
    int32_t colour_count;
    uint32_t colours[256]; // 0xRRGGBB, colour_count of them
};

// A sound: its frames (signed bytes or big-endian signed words, the sides
// of a stereo sound interleaved), owned by the object.
struct hostDtSound {
    int32_t sample_type;
    int32_t samples_per_sec;
    int64_t length; // frames
    const uint8_t* sample;
};

struct hostDtDecoder;
struct hostDtAnimation;

struct hostDtObject {
    uint32_t group;
    // The animation group's object (host_dt_anim.h), NULL for pictures.
    hostDtAnimation* animation;
    hostDtPicture picture;
    hostDtSound sound;
    const hostDtDecoder* decoder;
    // Palette pictures: the laid-out bitmap (owned; made by the decoder or
    // by host_dt_layout).
    hostBitmap* planar;
    // The decoder's own data.
    void* data;
};

// A decoder: test on the first bytes of a source, decode a whole source
// into the object (false: not a picture it can read), and the freeing of
// its own data. read_argb serves true-colour pictures (out: big-endian
// 0xAARRGGBB words, modulo bytes per row); layout makes the planar bitmap
// of a palette picture when decode did not.
struct hostDtDecoder {
    const char* name;
    bool (*test)(const uint8_t* head, int64_t size);
    bool (*decode)(const uint8_t* data, int64_t size, hostDtObject* object);
    void (*dispose)(hostDtObject* object);
    bool (*read_argb)(hostDtObject* object, uint8_t* out, int32_t modulo);
    hostBitmap* (*layout)(hostDtObject* object);
    // Decodes a host file of file_size bytes, its first head_size bytes
    // at hand; NULL: the file is read into memory for decode.
    bool (*decode_file)(const char* host_path, const uint8_t* head, int64_t head_size, int64_t file_size,
                        hostDtObject* object) = nullptr;
};

// The decoder of the sound group.
extern const hostDtDecoder g_host_dt_sound_decoder;

// Adds a picture decoder before the built-in ones (once per record).
void host_dt_add_decoder(const hostDtDecoder* decoder);

// A new object of the group (pictures, or animations: host_dt_anim.h) from
// a host file or a block of memory; NULL when no decoder takes the source
// (or it cannot be read).
hostDtObject* host_dt_new_file(const char* host_path, uint32_t group);
hostDtObject* host_dt_new_memory(const void* data, int64_t size, uint32_t group);
void host_dt_dispose(hostDtObject* object);
// The picture group when a picture datatype recognises the host file, 0
// otherwise.
uint32_t host_dt_group_of_file(const char* host_path);

// PDTM_READPIXELARRAY of a true-colour picture (the whole picture).
bool host_dt_read_argb(hostDtObject* object, uint8_t* out, int32_t modulo);
// DTM_PROCLAYOUT of a palette picture: its planar bitmap (owned by the
// object), NULL when it cannot be made.
hostBitmap* host_dt_layout(hostDtObject* object);

// The size a picture file's header states, for the formats SDL2_image
// reads; false when it is not known from the header.
bool host_dt_header_size(const uint8_t* data, int64_t size, int64_t* width, int64_t* height);
