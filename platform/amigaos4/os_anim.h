// The animation interface: animation files opened once, their frames
// fetched one at a time by index as new arrays of width x height ARGB words
// (0xAARRGGBB stored big-endian, os_alloc, freed by the caller), and freed
// when the anim is freed or fully loaded.
//
// The first program reads animations through the animation datatype (our
// IFF ANIM reader and our GIF decoder on the host), converting
// palette frames with os_bitmap_planar_to_argb; the second program reads
// only IFF ANIM files, with its own reader (platform/morphos/mos_anim.h).
// The caller keeps the stream opaque.
#pragma once

#include <cstdint>

struct kvAnimStream;

// Opens the animation; any out may be NULL. 0; 1045 when the file cannot
// be opened, 1063 when no decoder takes it, 1000 when out of memory, or
// another code of os_dt_open. The path is in the error text argument.
int32_t os_anim_open(const char* path, kvAnimStream** stream, int32_t* width, int32_t* height,
                     int32_t* frames);
// Frame 0 to frame count - 1; NULL when it cannot be made (the stream
// stays usable).
uint8_t* os_anim_load_frame(kvAnimStream* stream, int32_t frame);
void os_anim_free(kvAnimStream* stream);
// 1 when the file is an animation this program can read, else 0 (also when
// it cannot be found).
int32_t os_anim_is_anim(const char* path);

// How many frames os_anim_load_frame has made since the start: tests see
// through it how many frames a command read.
int64_t os_anim_frames_loaded();
