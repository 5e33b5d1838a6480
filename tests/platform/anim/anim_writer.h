// A writer of IFF ANIM files for tests, over the IFF writer of the sound
// tests: a first frame as an ILBM picture (BMHD, CMAP, CAMG, DPAN, BODY,
// ByteRun1 or raw) and operation-5 deltas made from the source frames by
// the two-buffer rule (interleave 0: each delta relative to the frame two
// steps back; interleave 1: XOR-ed against the frame before).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct kvTestAnim {
    int32_t width = 0;
    int32_t height = 0;
    int32_t planes = 0;
    std::vector<uint32_t> palette; // the first frame's CMAP, 0xRRGGBB
    uint32_t camg = 0;             // written when not 0
    int32_t dpan = -1;             // a DPAN chunk with this count when 0 or more
    bool compress = true;          // ByteRun1 BODY
    bool masked = false;           // a mask row after the plane rows (masking 1)
    int32_t interleave = 0;
    int32_t operation = 5;
    // Pens, width x height each; frames[0] is the first frame.
    std::vector<std::vector<uint8_t>> frames;
    // CMAP chunks of delta frames, by frame index.
    std::map<int32_t, std::vector<uint32_t>> frame_palettes;
};

// The planes of a picture of pens: plane after plane, rows of
// ((width + 15) >> 4) x 2 bytes.
std::vector<uint8_t> anim_planes_from_pens(const std::vector<uint8_t>& pens, int32_t width, int32_t height,
                                           int32_t planes);
// The 20 bytes of a BMHD chunk's data.
std::string anim_bitmap_header(int32_t width, int32_t height, int32_t planes, int32_t masking,
                               int32_t compression);
// A CMAP chunk's data.
std::string anim_colour_map(const std::vector<uint32_t>& colours);
// An ANHD chunk's 40 bytes (interleave at 18).
std::string anim_header(int32_t operation, int32_t interleave);
// The DLTA data that turns the planes `from` into `to` (stored values, or
// XOR-ed ones).
std::string anim_delta(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, int32_t width,
                       int32_t height, int32_t planes, bool xor_mode);
// The whole file.
std::string anim_file(const kvTestAnim& anim);
