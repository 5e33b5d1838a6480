// The bounded reader: numbers, texts and blocks read from a range of bytes
// that can never be overrun, whatever a file claims.
//
// A reader reads one of four sources: a handle of the file layer, a host
// file, a block of memory, or a stream that hands out its bytes in order (an
// unpacker, say). Its range begins where the source stands when the reader
// is made and ends after a given length, or at the end of the source. Every
// read that finds fewer bytes than it asked for sets the end-of-data flag,
// which stays set (reads then give zeros), so a format reader checks it once
// after a group of fields instead of after every byte. A count or a length
// read from a file is tested against what the range still holds
// (os_reader_can_hold, os_reader_remaining) before anything is allocated
// for it.
//
// A reader over a handle or a host file expects to be the only one moving
// that file while it reads; it puts the file back in place itself when it
// finds it elsewhere (after os_reader_read_at, say).
//
// Nested ranges (the chunks of an IFF file) are limits on one reader:
// os_reader_limit makes the next `length` bytes the whole range, and
// os_reader_unlimit goes back to the outer range, just after the limited
// bytes, whatever the code in between read.
#pragma once

#include <cstddef>
#include <cstdint>

struct kvFileHandle;
struct hostFile;

enum kvReaderSource : int32_t {
    KV_READER_FILE = 0,      // a handle of the file layer
    KV_READER_HOST_FILE = 1, // a host file
    KV_READER_MEMORY = 2,    // a block of memory
    KV_READER_STREAM = 3,    // blocks handed out in order by a function
};

// A stream's next block: its bytes and their count in *length, valid until
// the next call; null (or a length of 0) at the stream's end, or when it
// fails (a stream that fails remembers why itself). The reader reads its
// numbers straight from the block.
using kvReaderNext = const uint8_t* (*)(void* data, int64_t* length);

// The reader's record. Its fields are the reader's own: use the functions.
struct kvReader {
    int32_t source;
    kvFileHandle* file;
    hostFile* host;
    const uint8_t* memory;
    kvReaderNext next;
    void* next_data;
    const uint8_t* block; // a stream's bytes not read yet
    int64_t block_left;
    int64_t base;      // where the range starts in the source
    int64_t end;       // length of the (innermost) range
    int64_t position;  // the next byte, from the start of the range
    int64_t source_at; // a host file's own position, as far as the reader knows (-1: unknown)
    bool eof;          // sticky: a read or a skip wanted more than the range held
};

// Length -1: up to the end of the source (a stream: unbounded).
void os_reader_from_file(kvReader* r, kvFileHandle* file, int64_t length = -1);
void os_reader_from_host_file(kvReader* r, hostFile* file, int64_t length = -1);
void os_reader_from_memory(kvReader* r, const void* data, int64_t length);
void os_reader_from_stream(kvReader* r, kvReaderNext next, void* data, int64_t length = -1);

// Up to length bytes into out; how many were read. Fewer than asked sets
// the end-of-data flag.
int64_t os_reader_read(kvReader* r, void* out, int64_t length);
// Exactly length bytes, or false (and the flag set).
bool os_reader_bytes(kvReader* r, void* out, int64_t length);

// Numbers; a number cut short by the end of the range reads as 0.
uint8_t os_reader_u8(kvReader* r);
uint16_t os_reader_be16(kvReader* r);
uint32_t os_reader_be24(kvReader* r);
uint32_t os_reader_be32(kvReader* r);
uint64_t os_reader_be64(kvReader* r);
uint16_t os_reader_le16(kvReader* r);
uint32_t os_reader_le32(kvReader* r);
uint64_t os_reader_le64(kvReader* r);

// A text ended by a zero byte into out (size bytes, always ended); what does
// not fit is read and dropped. A range that ends first sets the flag. Returns
// the length of the text kept.
size_t os_reader_text(kvReader* r, char* out, size_t size);

// Moves forward by count bytes (a stream reads and drops them); past the end
// of the range the reader stands at the end and the flag is set. False then.
bool os_reader_skip(kvReader* r, int64_t count);
// Moves to a position of the range (a stream only forward); false and the
// flag set when it lies beyond the end.
bool os_reader_seek(kvReader* r, int64_t position);
// Reads length bytes at offset of the range without moving the reader (not
// for streams); false when they are not all there. The flag is not touched.
bool os_reader_read_at(kvReader* r, int64_t offset, void* out, int64_t length);

inline bool os_reader_eof(const kvReader* r) {
    return r->eof;
}
int64_t os_reader_position(const kvReader* r);
// Bytes from the position to the end of the range (0 once past it).
int64_t os_reader_remaining(const kvReader* r);
// Whether count records of at least min_size bytes each can still follow: a
// forged count fails here instead of allocating records. Counts of 0 and
// below always fit.
bool os_reader_can_hold(const kvReader* r, int64_t count, int64_t min_size);
// Whether the bytes offset .. offset + length - 1 lie inside the range.
bool os_reader_within(const kvReader* r, int64_t offset, int64_t length);

// The outer range that os_reader_limit replaced.
struct kvReaderLimit {
    int64_t base;
    int64_t end;
    bool eof;
};
// Makes the next length bytes (cut to what the range holds) the whole range;
// positions then count from their start.
kvReaderLimit os_reader_limit(kvReader* r, int64_t length);
// Back to the outer range, standing just after the limited bytes; the
// end-of-data flag is the outer range's again.
void os_reader_unlimit(kvReader* r, const kvReaderLimit& outer);
