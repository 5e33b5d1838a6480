// The one chunk walker of every IFF-style file: IFF (8SVX, 16SV, ILBM,
// ANIM, ...) with big-endian sizes, and RIFF (WAVE) with little-endian ones.
//
// A chunk is a 4-byte id, a 4-byte size and that many bytes of data, padded
// to an even length. The walker reads chunk after chunk from a bounded
// reader (os_reader.h) until its range ends: it reads the id and the size,
// deals with a size larger than what is left of the range (the format's
// rule: refuse, or take only the bytes that are there), calls the handler
// registered for the id with the reader limited to the chunk's data (so a
// handler can never read past its chunk), and then stands after the chunk
// and its pad byte whatever the handler read. A format reader therefore
// only says what its chunks mean.
//
// Nested containers (the FORMs of an ANIM inside its outer FORM) are walked
// by a handler of their own: with the reader limited to the chunk, it reads
// the form type with os_iff_form_type and calls os_iff_walk again with the
// handlers of the inner form.
//
// A whole IFF file begins with "FORM", a size and the form type:
// os_iff_open_form reads that header and limits the reader to the form's
// contents, so a walk sees only the chunks inside it.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_reader.h"

// A 4-byte chunk or form id as a number, "FORM" → 0x464F524D.
constexpr uint32_t os_iff_id(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

struct kvIffChunk {
    uint32_t id;
    uint32_t size;  // as the file states it
    int64_t length; // the bytes of data there are: the size, or less when clamped
    bool clamped;   // the size ran past the end of the range
    // Where the data begins, as a position of the range the walk reads.
    int64_t offset;
};

// What a handler (and the walk) answers.
enum : int32_t {
    KV_IFF_NEXT = 0,     // go on with the next chunk
    KV_IFF_STOP = 1,     // the reader found what it wanted: end the walk
    KV_IFF_END = 2,      // the walk: the range ended (a whole chunk header no longer fits)
    KV_IFF_REFUSED = -1, // a handler: the file is not what the format wants
    KV_IFF_TOO_LONG = -2 // the walk: a size ran past the range (refusing formats)
    // Any other value (an error code) ends the walk and is its answer.
};

// Called with the reader limited to the chunk's data (its positions count
// from the start of the data); user is the walk's.
using kvIffHandler = int32_t (*)(kvReader* r, const kvIffChunk& chunk, void* user);

struct kvIffHandlerEntry {
    uint32_t id;
    kvIffHandler handler;
};

struct kvIffFormat {
    bool little_endian; // RIFF sizes
    bool clamp_sizes;   // a size past the end takes what is there (else refused)
    const kvIffHandlerEntry* handlers;
    int32_t handler_count;
    // Called for a chunk no entry names; NULL skips such chunks.
    kvIffHandler other;
};

// Walks the chunks from the reader's position to the end of its range.
// Answers KV_IFF_STOP or a handler's own answer when a handler ended the
// walk, KV_IFF_END when the range ended, KV_IFF_TOO_LONG for a size past
// the end when the format refuses them. After KV_IFF_STOP the reader stands
// after the chunk that stopped it.
int32_t os_iff_walk(kvReader* r, const kvIffFormat& format, void* user);

// Reads "FORM", the size and the form type, and limits the reader to the
// form's contents (the size cut to the range): false when the file does not
// begin with a FORM. outer receives the limit to give back.
bool os_iff_open_form(kvReader* r, uint32_t* form_type, kvReaderLimit* outer);
// The form type at the start of a FORM chunk's data (inside a handler).
uint32_t os_iff_form_type(kvReader* r);
