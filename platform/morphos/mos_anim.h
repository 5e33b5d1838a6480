// The MorphOS program's animation interface: its own IFF ANIM reader in
// place of the animation datatype. os_anim_open, os_anim_load_frame,
// os_anim_free and os_anim_is_anim (os_anim.h) call these in this program.
//
// Frames are planes from the shared decoder (os_iffanim.h), turned into
// pens and then into 0x00RRGGBB words (stored big-endian, alpha 0) by this
// reader's own converters: every row starts from black, and HAM6 modifies
// by 16 per step, HAM8 by 4.
#pragma once

#include <cstdint>

struct kvIffAnimReader;

constexpr int32_t KV_IFFANIM_HANDLE_ANIM = 1;

struct kvIffAnimHandle {
    kvIffAnimReader* reader;
    int32_t type; // KV_IFFANIM_HANDLE_ANIM
};

// 0 with the outs filled (any may be NULL); 1045 when the file cannot be
// opened, 1063 when it is no IFF ANIM or cannot be decoded, 1000 when out
// of memory. The path is in the error text argument.
int32_t mos_anim_open(const char* path, kvIffAnimHandle** handle, int32_t* width, int32_t* height,
                      int32_t* frames);
// A new width x height array of ARGB words (os_alloc, the caller frees it),
// or NULL when the frame cannot be made.
uint8_t* mos_anim_load_frame(kvIffAnimHandle* handle, int32_t frame);
void mos_anim_free(kvIffAnimHandle* handle);
// 1 when the first 64 bytes hold "FORM" at 0 and "ANIM" at 8.
int32_t mos_anim_is_anim(const char* path);

// The reader: opens the file through the file layer and decodes it (NULL
// when it cannot); frames as ARGB words; closing frees all and closes the
// file. Its delta step is os_iffanim_next_frame.
kvIffAnimReader* mos_iffanim_open(const char* path, int32_t* width, int32_t* height, int32_t* frames);
uint8_t* mos_iffanim_load_frame(kvIffAnimReader* reader, int32_t frame);
void mos_iffanim_close(kvIffAnimReader* reader);

// Planes to pens: bit p of every pen from plane p (up to 8 planes); pens of
// a row lie width bytes apart. ORs into the buffer, which the caller clears.
void mos_iffanim_planar_to_chunky(const uint8_t* planar, int32_t width, int32_t height, int32_t planes,
                                  int32_t row_bytes, uint8_t* chunky);
// Pens to ARGB words, row by row from black.
void mos_iffanim_ham6_to_argb(const uint8_t* chunky, uint8_t* argb, const uint32_t* palette,
                              int32_t width, int32_t height);
void mos_iffanim_ham8_to_argb(const uint8_t* chunky, uint8_t* argb, const uint32_t* palette,
                              int32_t width, int32_t height);
void mos_iffanim_pal_to_argb(const uint8_t* chunky, uint8_t* argb, const uint32_t* palette,
                             int32_t width, int32_t height);
