// Pictures: datatype objects opened for any path the player accepts
// (linked files included), picture loading into ARGB pixels with palette,
// transparent colour and alpha channel, ARGB pixels into bitmaps with
// masks and back, screen grabs into bitmaps, and PNG saving.
//
// ARGB pixels are width x height 0xAARRGGBB words stored big-endian,
// allocated with os_alloc; palettes are 256 words 0x00RRGGBB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/amigaos4/os_bitmap.h"

struct hostDtObject;

// The datatype groups of os_dt_open.
constexpr uint32_t KV_DT_PICTURE = 0x70696374u;   // 'pict'
constexpr uint32_t KV_DT_ANIMATION = 0x616E696Du; // 'anim'
constexpr uint32_t KV_DT_SOUND = 0x736f756eu;     // 'soun'

// Opens a datatype object of the group for a file name or a virtual chunk
// name. A chunk is handed over in memory once the platform is ready, else
// as a temporary copy on disk (its name in temp_name, which the caller
// deletes after disposing the object; empty when none); *memory is a block
// the caller frees after disposing the object. 0, 1045, 1052, 1000 or the
// caller's error code (the source cannot be opened as the group).
int32_t os_dt_open(const char* path, uint32_t group, int32_t error_code, hostDtObject** object,
                   char temp_name[1024], void** memory);
// The host path of a file that a datatype would be asked about: false when
// the path cannot be locked (shared) or has no host path. The path is in the
// error text argument.
bool os_dt_host_path(const char* path, char* host_path, size_t size);
// Disposes of the object and what os_dt_open made for it.
void os_dt_close(hostDtObject* object, const char* temp_name, void* memory);

// What a sound datatype object answers to GetDTAttrs: the sample type
// (0 8-bit mono, 1 8-bit stereo, 2 16-bit mono, 3 16-bit stereo) and the
// sample (signed bytes or big-endian words, sides interleaved), or the two
// sides of an 8-bit stereo sound apart; its length in frames; the voice
// header's samples per second. The has_ flags and non-NULL data say what
// was answered.
struct kvDtSoundAttrs {
    bool has_sample_type;
    int32_t sample_type;
    const uint8_t* sample;
    const uint8_t* left_sample;
    const uint8_t* right_sample;
    bool has_sample_length;
    int64_t sample_length;
    bool has_voice_header;
    uint32_t samples_per_sec;
};
void os_dt_sound_attrs(hostDtObject* object, kvDtSoundAttrs* attrs);

// Loads a picture file into ARGB pixels. palette: 256 caller words or NULL;
// one_bit_colour: the colour of set pixels of 1-bit pictures, or -1;
// make_key: make a transparent colour from a transparent pen; load_alpha:
// the alpha channel into *alpha (1170 without one). The out palette and
// transparent colour may be NULL. 0, 1045, 1044, 1000, 1170 or another
// code of os_dt_open; the path is in the error text argument.
int32_t os_picture_load(const char* path, uint32_t* palette, int32_t one_bit_colour,
                        int32_t make_key, int32_t load_alpha, uint8_t** pixels,
                        kvAlphaPlane** alpha, uint32_t** out_palette, int32_t* transparent,
                        int32_t* width, int32_t* height);
// 1 when a picture datatype recognises the file.
int32_t os_is_picture(const char* path);
// A bitmap from ARGB pixels, and with a transparent colour (not -1) a mask
// clear where the low 24 bits of a pixel equal it. 0 or 1000.
int32_t os_bitmap_from_argb(const uint8_t* pixels, int32_t transparent, int32_t width,
                            int32_t height, kvBitmap** bitmap, kvMask** mask);
// A new width x height ARGB array of the bitmap's pixels, NULL when out of
// memory.
uint8_t* os_bitmap_to_argb(kvBitmap* bitmap, int32_t width, int32_t height);
// Copies a rectangle of the screen into the bitmap at 0, 0: 1, or 0 when
// out of memory.
int32_t os_bitmap_grab_screen(kvBitmap* bitmap, int32_t x, int32_t y, int32_t width,
                              int32_t height);
// Saves ARGB pixels as PNG, with the alpha channel when asked. 0, 1052 or
// 1025.
int32_t os_png_save(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t alpha);
// Closes pngalpha.library (platform shutdown).
void os_png_close();
