// IFF ANIM files decoded to bit planes: the part of the animation readers
// that both programs share.
//
// An IFF ANIM is a FORM ANIM holding FORM ILBM frames: the first one is a
// whole picture (BMHD, CMAP, CAMG, DPAN, BODY), every later one a delta
// (ANHD, an optional CMAP, DLTA) of ANIM operation 5, the byte vertical
// delta. This unit reads them over the one IFF chunk walker (os_iff.h) and
// the bounded reader: it decodes the first frame's BODY into planes, finds
// the delta frames, applies their DLTA op lists to two delta buffers
// (interleave 0: the deltas alternate between the buffers, each relative to
// the frame two steps back; interleave 1: one buffer, XOR-ed) and steps
// through the frames on demand, replaying from the first frame when an
// earlier frame is asked for. It hands out planes and the current palette;
// turning them into pixels is each program's own business (the first one's
// animation datatype, the second one's IFF ANIM reader in platform/morphos).
//
// No size from the file is trusted: chunks never reach past the file, the
// DLTA op lists never read outside their chunk, and neither BODY rows nor
// delta ops write outside their plane.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_reader.h"

struct kvFileHandle;

constexpr int32_t KV_IFFANIM_PENS = 256;
constexpr int32_t KV_IFFANIM_MAX_PLANES = 8;
// CAMG display mode bits.
constexpr uint32_t KV_IFFANIM_MODE_EHB = 0x80;
constexpr uint32_t KV_IFFANIM_MODE_HAM = 0x800;

// Where one delta frame's FORM lies: the offset of its data (the form type
// first) and its length.
struct kvIffAnimDelta {
    int64_t offset;
    int64_t length;
};

// The reader of one IFF ANIM (allocated cleared).
struct kvIffAnimReader {
    kvFileHandle* file;         // the open file when the reader owns one, else NULL
    kvReader source;            // the whole file, never left limited between calls
    uint8_t* planar;            // the first frame: planes, each height rows of row bytes
    uint8_t* chunky;            // width x height pens, for readers that convert pens (or NULL)
    uint32_t palette[KV_IFFANIM_PENS];       // current palette, 0x00RRGGBB
    uint32_t first_palette[KV_IFFANIM_PENS]; // the first frame's palette
    int32_t frames;
    int32_t position; // frame counter of the stepping: the frame after the one delivered last
    int32_t width;
    int32_t height;
    int32_t depth;  // planes, 24 for HAM pictures
    int32_t planes; // 1 to 8
    int32_t compression;
    int32_t masking;
    int32_t ehb;
    int32_t ham6;
    int32_t ham8;
    int64_t second_frame;      // file offset of the second frame's FORM
    uint8_t* delta_buffers[2]; // planar size each
    int32_t delta_index;       // the buffer the next delta goes into
    // Beyond the stepping state:
    uint32_t mode_id;     // the CAMG value (0 without one)
    int32_t colours;      // colours of the first frame's CMAP (at most 256)
    int32_t row_bytes;    // ((width + 15) >> 4) x 2
    int64_t planar_size;  // row bytes x height x planes
    kvIffAnimDelta* deltas; // the delta frames found in the file, in order
    int32_t delta_count;
    int32_t next_delta;     // index into deltas of the next delta to apply
    int64_t deltas_applied; // since opening: shows replays
    uint8_t* scratch;       // the DLTA being applied
    int64_t scratch_size;
};

// True when the first bytes hold "FORM" at 0 and "ANIM" at 8.
bool os_iffanim_test(const uint8_t* head, int64_t size);

// Reads the first frame and finds the delta frames of the file the source
// reads (from its start); the reader keeps the source, whose file or memory
// the caller keeps alive until os_iffanim_close. NULL when the file is no
// IFF ANIM this reader can decode: no BODY, a width or height below 1, no
// planes or more than 8, no second frame, a chunk other than a FORM among
// the frames when they are counted, or no memory.
kvIffAnimReader* os_iffanim_open(const kvReader* source);
// Frees the buffers and the record, and closes the file when the reader
// owns one.
void os_iffanim_close(kvIffAnimReader* reader);

// Applies the next delta frame to its delta buffer; that buffer, or NULL
// when there is no next delta, its ANHD is missing or names an operation
// other than 5, or memory runs out.
uint8_t* os_iffanim_next_frame(kvIffAnimReader* reader);
// Copies the first frame into both delta buffers and restores its palette:
// the state after opening.
void os_iffanim_rewind(kvIffAnimReader* reader);
// The planes of frame n (from 0), stepping forward from the frame delivered
// last or replaying from the first frame; the palette is then that frame's.
// The planes stay valid until the next call. NULL when the frame cannot be
// made (the reader is then rewound and stays usable).
const uint8_t* os_iffanim_frame_planes(kvIffAnimReader* reader, int32_t n);

// BODY decoding into a planar buffer (planes rows of row bytes per picture
// row, plane after plane): size bytes from the reader, uncompressed or
// ByteRun1. A masked picture's mask rows are read and dropped. Runs that
// would overflow a row are cut at its end. 1.
int32_t os_iffanim_read_body_raw(kvReader* r, uint8_t* planar, int64_t size, int32_t width,
                                 int32_t height, int32_t planes, int32_t masking);
int32_t os_iffanim_read_body_byterun1(kvReader* r, uint8_t* planar, int64_t size, int32_t width,
                                      int32_t height, int32_t planes, int32_t masking);

// Applies one DLTA chunk of operation 5 (size bytes of data) to a planar
// buffer: plane offsets, then the column op lists; XOR-ed or stored.
void os_iffanim_apply_delta(const uint8_t* dlta, int64_t size, uint8_t* target, int32_t row_bytes,
                            int32_t height, int32_t planes, bool xor_mode);
// Extra half-brite: pens 32 to 63 become pens 0 to 31 at half brightness.
void os_iffanim_apply_ehb(uint32_t* palette);

// Makes our IFF ANIM reader one of the host's animation datatypes (once is
// enough; later calls do nothing).
void os_iffanim_register_datatype();
