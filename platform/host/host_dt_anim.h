// Animation datatype objects of the host layer: animations decoded from a
// block of memory, answered the way the system's animation datatype
// answers — the frame size, the frame count, the bitmap header's depth, the
// display mode and the colour registers — and frames loaded one at a time:
// a planar bitmap with the colour map it carries (palette animations), or
// ARGB words (true-colour animations), then unloaded again.
//
// Decoders are records tried in order: those the platform adds (the IFF
// ANIM reader), then the built-in GIF decoder, which composes every frame
// at the logical screen's size when the GIF is opened. Before it does, the
// size its logical screen and image count give for all frames is checked
// against the bitmap limit (host_bitmap_max_bytes), so no file can make it
// allocate without bound.
#pragma once

#include <cstdint>

struct hostBitmap;

// The datatype group.
constexpr uint32_t HOST_DT_ANIMATION = 0x616E696Du; // 'anim'

struct hostDtAnimInfo {
    int32_t width;
    int32_t height;
    int32_t depth; // of the bitmap header: planes of palette animations, 24 or 32
    int32_t frames;
    uint32_t mode_id; // display mode bits (0x80 extra half-brite, 0x800 HAM), 0 for none
    int32_t colour_count;
    uint32_t colours[256]; // 0xRRGGBB, colour_count of them
};

// A loaded frame (ADTM_LOADFRAME): its planar bitmap (NULL for a true-colour
// frame, whose pixels host_dt_anim_read_argb reads), and the colour map it
// carries (colour_count 0: none).
struct hostDtAnimFrame {
    int32_t index;
    hostBitmap* bitmap; // owned by the object
    int32_t colour_count;
    uint32_t colours[256];
};

struct hostDtAnimDecoder;

struct hostDtAnimation {
    hostDtAnimInfo info;
    const hostDtAnimDecoder* decoder;
    void* data; // the decoder's own
};

// A decoder: a test of a source's first bytes; decode of a whole source
// (false: not an animation it can read; what it needs of the source it
// keeps itself); the freeing of its own data; load and unload of frame n;
// and the ARGB words of a loaded true-colour frame (big-endian
// 0xAARRGGBB, rows of modulo bytes).
struct hostDtAnimDecoder {
    const char* name;
    bool (*test)(const uint8_t* head, int64_t size);
    bool (*decode)(const uint8_t* data, int64_t size, hostDtAnimation* anim);
    void (*dispose)(hostDtAnimation* anim);
    bool (*load_frame)(hostDtAnimation* anim, int32_t n, hostDtAnimFrame* frame);
    void (*unload_frame)(hostDtAnimation* anim, hostDtAnimFrame* frame);
    bool (*read_argb)(hostDtAnimation* anim, const hostDtAnimFrame* frame, uint8_t* out, int32_t modulo);
};

// Adds a decoder before the built-in one (once per record).
void host_dt_anim_add_decoder(const hostDtAnimDecoder* decoder);

// Whether an animation decoder takes a source with these first bytes.
bool host_dt_anim_test(const uint8_t* head, int64_t size);
// Whether an animation decoder takes the host file (its first bytes).
bool host_dt_anim_test_file(const char* host_path);
// A new object from a block of memory (which the caller may free as soon
// as this returns); NULL when no decoder takes it.
hostDtAnimation* host_dt_anim_new_memory(const void* data, int64_t size);
void host_dt_anim_dispose(hostDtAnimation* anim);

// ADTM_LOADFRAME and ADTM_UNLOADFRAME of frame n (0 to frames - 1).
bool host_dt_anim_load_frame(hostDtAnimation* anim, int32_t n, hostDtAnimFrame* frame);
void host_dt_anim_unload_frame(hostDtAnimation* anim, hostDtAnimFrame* frame);
// The pixels of a loaded true-colour frame; false for planar frames.
bool host_dt_anim_read_argb(hostDtAnimation* anim, const hostDtAnimFrame* frame, uint8_t* out,
                            int32_t modulo);
