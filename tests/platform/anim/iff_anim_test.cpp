// IFF ANIM files from the test tree's writer through the shared decoder
// (planes, the two delta buffers, replays, palettes, hostile chunks) and,
// in the second program, through its own reader and colour converters.
#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_iffanim.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"
#include "tests/platform/anim/anim_writer.h"
#include "tests/platform/platform_fixture.h"
#include "tests/sound/iff_writer.h"

#if KV_MORPHOS
#include "platform/morphos/mos_anim.h"
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Frames of pens that change from frame to frame in blocks, runs and noise,
// so every kind of op appears in the deltas.
std::vector<std::vector<uint8_t>> make_frames(int32_t count, int32_t width, int32_t height, int32_t planes,
                                              uint32_t seed) {
    // A std::mt19937 with a fixed seed gives the same numbers on every platform, and the plain
    // remainder, unlike the library's distributions, keeps that true. A failing frame can
    // therefore be made again from the same arguments.
    std::mt19937 random(seed);
    const int32_t pens = 1 << planes;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> pens_now(size_t(width) * height);
    for (auto& p : pens_now)
        p = uint8_t(random() % pens);
    for (int32_t f = 0; f < count; ++f) {
        // Frame 0 stays pure noise. From frame 1 on the picture is the one before it with some
        // pens changed, which is what a delta has to describe.
        if (f > 0) {
            const int32_t x0 = int32_t(random() % width), y0 = int32_t(random() % height);
            const uint8_t value = uint8_t(random() % pens);
            // The block is up to 13 x 9 pens and is cut at the right and bottom edges: in a
            // picture 37 wide, x0 = 30 fills columns 30 to 36.
            for (int32_t y = y0; y < std::min(height, y0 + 9); ++y)
                for (int32_t x = x0; x < std::min(width, x0 + 13); ++x)
                    pens_now[size_t(y) * width + x] = value;
            for (int32_t n = 0; n < 20; ++n)
                pens_now[random() % pens_now.size()] = uint8_t(random() % pens);
        }
        // A copy is stored while pens_now lives on, so the changes add up from frame to frame.
        frames.push_back(pens_now);
    }
    return frames;
}

// Entry i has red 7i, green 13i and blue 29i, modulo 256: entry 1 is 0x070D1D. The factors are
// odd, so up to 256 entries all differ and a wrong pen shows up as a wrong colour.
std::vector<uint32_t> grey_palette(int32_t count) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < count; ++i)
        out.push_back(uint32_t(i * 7 % 256) << 16 | uint32_t(i * 13 % 256) << 8 | uint32_t(i * 29 % 256));
    return out;
}

// The default width is no multiple of 16, so plane rows carry padding: 37 pixels take three 16-bit
// words, 6 bytes. The palette gets one entry for each pen, and the fixed seed makes equal sizes
// give equal frames.
kvTestAnim four_frames(int32_t width = 37, int32_t height = 21, int32_t planes = 5) {
    kvTestAnim a;
    a.width = width;
    a.height = height;
    a.planes = planes;
    a.palette = grey_palette(1 << planes);
    a.frames = make_frames(4, width, height, planes, 7);
    return a;
}

// Keeps a file's bytes, the memory source over them and the reader together for one scope. The
// bytes are moved into the object before their address is handed to the source, and the destructor
// closes the reader before the members are destroyed. A refused file leaves reader null, and the
// destructor passes that null on to os_iffanim_close.
struct OpenAnim {
    std::string bytes;
    kvReader source{};
    kvIffAnimReader* reader = nullptr;
    explicit OpenAnim(std::string file) : bytes(std::move(file)) {
        os_reader_from_memory(&source, bytes.data(), int64_t(bytes.size()));
        reader = os_iffanim_open(&source);
    }
    ~OpenAnim() { os_iffanim_close(reader); }
};

// Copies planar_size bytes, so planes must be a non-null frame of r. The copy can be compared as a
// vector and stays as it is when the reader uses the buffer again.
std::vector<uint8_t> planes_of(const kvIffAnimReader* r, const uint8_t* planes) {
    return std::vector<uint8_t>(planes, planes + r->planar_size);
}

class IffAnimTest : public PlatformTest {};

TEST_F(IffAnimTest, FourFramesDecodeToTheirSourcesThroughAlternatingBuffers) {
    for (bool compress : {true, false}) {
        kvTestAnim a = four_frames();
        a.compress = compress;
        OpenAnim open(anim_file(a));
        kvIffAnimReader* r = open.reader;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->frames, 4);
        EXPECT_EQ(r->width, 37);
        EXPECT_EQ(r->height, 21);
        // Four frames are one full picture and three deltas.
        EXPECT_EQ(r->delta_count, 3);
        // Frames 1, 2, 3 in order go into buffers 0, 1, 0.
        const uint8_t* want_buffer[4] = {r->planar, r->delta_buffers[0], r->delta_buffers[1],
                                         r->delta_buffers[0]};
        // The planes are compared before the next frame is asked for: frame 3 is made in the
        // buffer that held frame 1, so an older pointer then shows a newer picture.
        for (int32_t n = 0; n < 4; ++n) {
            const uint8_t* planes = os_iffanim_frame_planes(r, n);
            ASSERT_NE(planes, nullptr) << n;
            EXPECT_EQ(planes, want_buffer[n]) << n;
            EXPECT_EQ(planes_of(r, planes), anim_planes_from_pens(a.frames[size_t(n)], 37, 21, 5))
                << "frame " << n << " compress " << compress;
        }
        // Going forward costs one delta per frame. A larger count would mean that the reader
        // started again from the first frame on the way.
        EXPECT_EQ(r->deltas_applied, 3);
    }
}

TEST_F(IffAnimTest, AnEarlierFrameReplaysFromTheFirstAndFrameZeroAfterTheLastNeedsNone) {
    const kvTestAnim a = four_frames();
    OpenAnim open(anim_file(a));
    kvIffAnimReader* r = open.reader;
    ASSERT_NE(r, nullptr);
    // Jumping straight to the last frame applies the deltas of frames 1, 2 and 3.
    ASSERT_NE(os_iffanim_frame_planes(r, 3), nullptr);
    EXPECT_EQ(r->deltas_applied, 3);
    // A delta cannot be taken back, so frame 1 is made again from the first frame. That adds one
    // to the three deltas already counted.
    const uint8_t* one = os_iffanim_frame_planes(r, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(r->deltas_applied, 4); // one delta from the first frame
    EXPECT_EQ(planes_of(r, one), anim_planes_from_pens(a.frames[1], 37, 21, 5));
    ASSERT_NE(os_iffanim_frame_planes(r, 3), nullptr);
    // The count is read here instead of being written as a number, because the test does not fix
    // how the reader gets from frame 1 to frame 3 again.
    const int64_t applied = r->deltas_applied;
    const uint8_t* zero = os_iffanim_frame_planes(r, 0);
    // Frame 0 is the stored first picture itself, not a copy in a delta buffer, so asking for it
    // leaves the count alone.
    EXPECT_EQ(zero, r->planar);
    EXPECT_EQ(r->deltas_applied, applied);
}

TEST_F(IffAnimTest, InterleaveOneXorsIntoOneBuffer) {
    kvTestAnim a = four_frames(50, 16, 3);
    // With an interleave of 1, frames 1 to 3 are all made in delta_buffers[0]. Each step
    // overwrites the frame before it, so the comparison has to happen inside the loop.
    a.interleave = 1;
    OpenAnim open(anim_file(a));
    kvIffAnimReader* r = open.reader;
    ASSERT_NE(r, nullptr);
    for (int32_t n = 1; n < 4; ++n) {
        const uint8_t* planes = os_iffanim_frame_planes(r, n);
        ASSERT_NE(planes, nullptr);
        EXPECT_EQ(planes, r->delta_buffers[0]);
        EXPECT_EQ(planes_of(r, planes), anim_planes_from_pens(a.frames[size_t(n)], 50, 16, 3)) << n;
    }
}

// A CMAP in a delta frame holds for it and the frames after it; a replay to
// an earlier frame has the colours of that frame again.
TEST_F(IffAnimTest, PalettesFollowTheFramesAlsoAfterAReplay) {
    kvTestAnim a = four_frames(16, 4, 2);
    // The map has two entries for a picture of four pens. Pens 0 and 1 change at frame 2, while
    // pens 2 and 3 must keep the colours of the file's first palette.
    a.frame_palettes[2] = {0x112233, 0x445566};
    OpenAnim open(anim_file(a));
    kvIffAnimReader* r = open.reader;
    ASSERT_NE(r, nullptr);
    // Taken by value, since the reader changes its palette as it moves between frames.
    const uint32_t first = r->palette[0];
    // Frame 2 is passed on the way to frame 3, so its colour map must be in force although that
    // frame was never asked for.
    ASSERT_NE(os_iffanim_frame_planes(r, 3), nullptr);
    EXPECT_EQ(r->palette[0], 0x112233u);
    EXPECT_EQ(r->palette[2], a.palette[2]);
    ASSERT_NE(os_iffanim_frame_planes(r, 1), nullptr);
    EXPECT_EQ(r->palette[0], first);
    // Coming from frame 1 again, the colour map of frame 2 has to be applied a second time.
    ASSERT_NE(os_iffanim_frame_planes(r, 2), nullptr);
    EXPECT_EQ(r->palette[1], 0x445566u);
}

TEST_F(IffAnimTest, ExtraHalfBriteGivesTheSamePensWithThirtyTwoOrSixtyFourColours) {
    // Holds the 64 colours of both variants past the end of the loop, where each reader is closed.
    uint32_t pens[2][64];
    for (int32_t variant = 0; variant < 2; ++variant) {
        kvTestAnim a = four_frames(16, 2, 6);
        a.camg = KV_IFFANIM_MODE_EHB;
        a.palette = grey_palette(variant ? 64 : 32);
        // The 64-colour variant has white in its upper half. Those entries must not survive: the
        // reader has to replace them with the halved lower colours, as it does when the file has
        // 32.
        if (variant)
            for (int32_t i = 32; i < 64; ++i)
                a.palette[size_t(i)] = 0xFFFFFF;
        OpenAnim open(anim_file(a));
        ASSERT_NE(open.reader, nullptr);
        EXPECT_EQ(open.reader->ehb, 1);
        std::memcpy(pens[variant], open.reader->palette, sizeof pens[variant]);
    }
    for (int32_t i = 32; i < 64; ++i) {
        EXPECT_EQ(pens[0][i], pens[1][i]) << i;
        // Halving the whole word moves the lowest bit of one channel into the top of the next, and
        // the mask removes it. Entry 1, 0x070D1D, shifts to 0x03868E and becomes 0x03060E, which
        // is 7, 13 and 29 halved.
        EXPECT_EQ(pens[0][i], (pens[0][i - 32] >> 1) & 0x7F7F7F) << i;
    }
}

TEST_F(IffAnimTest, HamModeComesFromCamgAndThePlanes) {
    for (int32_t planes : {6, 8}) {
        kvTestAnim a = four_frames(16, 2, planes);
        // The mode bit is the same for both files. The number of planes alone decides between ham6
        // and ham8, and the depth is 24 in both cases.
        a.camg = KV_IFFANIM_MODE_HAM;
        OpenAnim open(anim_file(a));
        ASSERT_NE(open.reader, nullptr);
        EXPECT_EQ(open.reader->depth, 24);
        EXPECT_EQ(open.reader->ham6, planes == 6 ? 1 : 0);
        EXPECT_EQ(open.reader->ham8, planes == 8 ? 1 : 0);
    }
}

// DPAN's count is trusted: a count above the deltas opens, and the frames
// that are not there cannot be made, while the others still can.
TEST_F(IffAnimTest, ADpanCountAboveTheDeltasOpensAndMissingFramesFail) {
    kvTestAnim a = four_frames();
    // The file has frames 0 to 3, so 4 and 5 are within the announced count but have no delta.
    a.dpan = 6;
    OpenAnim open(anim_file(a));
    ASSERT_NE(open.reader, nullptr);
    EXPECT_EQ(open.reader->frames, 6);
    EXPECT_EQ(os_iffanim_frame_planes(open.reader, 5), nullptr);
    EXPECT_EQ(os_iffanim_frame_planes(open.reader, 4), nullptr);
    // Asked for after two failures, whatever those attempts left in the delta buffers: the reader
    // must still arrive at the right picture.
    const uint8_t* two = os_iffanim_frame_planes(open.reader, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(planes_of(open.reader, two), anim_planes_from_pens(a.frames[2], 37, 21, 5));
}

TEST_F(IffAnimTest, MaskRowsOfTheBodyAreSkipped) {
    kvTestAnim a = four_frames(20, 5, 3);
    // A mask row lies in the BODY beside the three plane rows of each line. If it were taken for a
    // plane row, the data behind it would land in the wrong place. Frame 0 is enough here, as it
    // is the one stored as a BODY.
    a.masked = true;
    for (bool compress : {true, false}) {
        a.compress = compress;
        OpenAnim open(anim_file(a));
        ASSERT_NE(open.reader, nullptr);
        EXPECT_EQ(planes_of(open.reader, os_iffanim_frame_planes(open.reader, 0)),
                  anim_planes_from_pens(a.frames[0], 20, 5, 3));
    }
}

// Files that cannot be opened.
TEST_F(IffAnimTest, BrokenHeadersAndSingleFramesAreRefused) {
    const kvTestAnim good = four_frames(16, 4, 2);
    // 16 bytes are exactly one picture of 16 x 4 with 2 planes: 2 bytes a row, 4 rows, 2 planes.
    // In the cases that change the header, the header is what is wrong.
    const std::string body = iff_chunk("BODY", std::string(16, '\0'));
    auto with_bmhd = [&](int32_t w, int32_t h, int32_t planes) {
        std::string first = iff_chunk("BMHD", anim_bitmap_header(w, h, planes, 0, 0)) + body;
        // The 64 zero bytes are a table of plane offsets that are all 0, a valid delta that
        // changes nothing. It gives the file its second frame, so that it is not refused for
        // having just one.
        std::string delta = iff_chunk("ANHD", anim_header(5, 0)) + iff_chunk("DLTA", std::string(64, '\0'));
        return iff_form("ANIM", iff_form("ILBM", first) + iff_form("ILBM", delta));
    };
    kvTestAnim single = good;
    single.frames.resize(1);
    const std::string full = anim_file(good);
    std::string not_form = full + iff_chunk("JUNK", "xx");
    // In the "not ANIM" case substr(12) drops FORM, the size and the ANIM type, 4 bytes each, and
    // the frames are wrapped again as ILBM. The cut at 40 bytes lies behind the 24 bytes of the
    // two form headers.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"width 0", with_bmhd(0, 4, 2)},
        {"height -1", with_bmhd(16, -1, 2)},
        {"9 planes", with_bmhd(16, 4, 9)},
        {"0 planes", with_bmhd(16, 4, 0)},
        {"single frame", anim_file(single)},
        {"no BODY", iff_form("ANIM", iff_form("ILBM", iff_chunk("BMHD", anim_bitmap_header(16, 4, 2, 0, 0))))},
        {"not ANIM", iff_form("ILBM", full.substr(12))},
        {"a chunk other than FORM while counting", not_form},
        {"cut inside the first frame", full.substr(0, 40)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        OpenAnim open(c.bytes);
        EXPECT_EQ(open.reader, nullptr) << c.name;
    }
    // With a DPAN count the frames are not counted: a trailing chunk is
    // no frame and no error.
    kvTestAnim counted = good;
    counted.dpan = 4;
    OpenAnim trailing(anim_file(counted) + iff_chunk("JUNK", "xx"));
    EXPECT_NE(trailing.reader, nullptr);
}

// Hostile deltas: offsets past the chunk, op lists that run out or past the
// plane, too large colour maps, foreign operations, a missing ANHD. None
// reads or writes outside its buffers (the sanitizer build watches), and the
// reader stays usable.
TEST_F(IffAnimTest, HostileDeltasStayInsideTheirBuffers) {
    const kvTestAnim base = four_frames(16, 4, 2);
    auto file_with = [&](const std::string& delta_chunks) {
        // The last argument, 1, marks the BODY as run-length coded, which the codes in it rely on.
        std::string first_chunks = iff_chunk("BMHD", anim_bitmap_header(16, 4, 2, 0, 1)) +
                                   iff_chunk("CMAP", anim_colour_map(base.palette));
        // A row of a plane has 2 bytes. The code -127 asks for 128 copies of 0x55, and 127 asks
        // for 128 literal bytes where 3 are left, so the decoder has to stop at the row's end and
        // at the chunk's end.
        first_chunks += iff_chunk("BODY", std::string(1, char(-127)) + std::string(1, '\x55') +
                                              std::string(1, char(127)) + std::string(3, 'x'));
        std::string good_delta = iff_chunk("ANHD", anim_header(5, 0)) + iff_chunk("DLTA", std::string(64, '\0'));
        // The tested delta comes before a good one, so frame 2 shows whether the reader can go on
        // after it.
        return iff_form("ANIM", iff_form("ILBM", first_chunks) + iff_form("ILBM", delta_chunks) +
                                    iff_form("ILBM", good_delta));
    };
    // Builds a delta with a 64-byte offset table, where plane 0 has a big-endian offset and the
    // other entries are 0, which means no change. The lists follow the table, so an offset of 64
    // points at their first byte and 5000 points past the chunk.
    auto dlta = [](uint32_t offset0, const std::string& lists) {
        std::string out(64, '\0');
        out[0] = char(offset0 >> 24);
        out[1] = char(offset0 >> 16);
        out[2] = char(offset0 >> 8);
        out[3] = char(offset0);
        return out + lists;
    };
    const std::string anhd = iff_chunk("ANHD", anim_header(5, 0));
    // A list starts with its number of ops. An op with the top bit set has that many literals, 0
    // is followed by a run's length and value, and other values skip rows. A column here has 4
    // rows, so \x01\x86 and six letters is one op with 2 literals too many, and \x01\x00\x05 is a
    // run of 5 without its value. Lists with a zero byte in them are given with their length, as a
    // plain C string would end there.
    const struct {
        const char* name;
        std::string delta;
        // A damaged op list or an oversized colour map still gives a frame, with what fits
        // applied. An operation other than 5, or a delta frame without its ANHD or DLTA, gives
        // null.
        bool frame_made;
    } cases[] = {
        {"plane offset past the chunk", anhd + iff_chunk("DLTA", dlta(5000, "")), true},
        {"op count past the data", anhd + iff_chunk("DLTA", dlta(64, "\xFF\x81")), true},
        {"literal past the data", anhd + iff_chunk("DLTA", dlta(64, "\x01\xFF" "ab")), true},
        {"skip and run past the plane",
         anhd + iff_chunk("DLTA", dlta(64, std::string("\x03\x7F\x00\xFF\x41\x00\xFF\x42", 8))), true},
        {"run past the plane", anhd + iff_chunk("DLTA", dlta(64, std::string("\x01\x00\xFF\x42", 4))), true},
        {"literals past the plane", anhd + iff_chunk("DLTA", dlta(64, "\x01\x86" "abcdef")), true},
        {"run cut short", anhd + iff_chunk("DLTA", dlta(64, std::string("\x01\x00\x05", 3))), true},
        {"short table", anhd + iff_chunk("DLTA", "\x00\x00"), true},
        {"colour map of 300 entries", iff_chunk("CMAP", std::string(900, '\x10')) + anhd +
                                          iff_chunk("DLTA", dlta(0, "")), true},
        {"operation 7", iff_chunk("ANHD", anim_header(7, 0)) + iff_chunk("DLTA", dlta(0, "")), false},
        {"no ANHD", iff_chunk("DLTA", dlta(0, "")), false},
        {"no DLTA", anhd, false},
    };
    for (const auto& c : cases) {
        OpenAnim open(file_with(c.delta));
        ASSERT_NE(open.reader, nullptr) << c.name;
        EXPECT_EQ(os_iffanim_frame_planes(open.reader, 1) != nullptr, c.frame_made) << c.name;
        // The BODY's runs were cut at their rows: plane 0's first row.
        const uint8_t* zero = os_iffanim_frame_planes(open.reader, 0);
        // Frame 0 is read after the delta was tried, so these bytes also show that the delta did
        // not write over them.
        ASSERT_NE(zero, nullptr) << c.name;
        EXPECT_EQ(zero[0], 0x55);
        EXPECT_EQ(zero[1], 0x55);
        // Frame 2 is reached through frame 1's delta.
        EXPECT_EQ(os_iffanim_frame_planes(open.reader, 2) != nullptr, c.frame_made) << c.name;
    }
}

// Seeded damage anywhere in a file (bytes changed, the file cut short):
// the decoder opens it or refuses it, and any frame it makes stays inside
// its buffers (the sanitizer build watches every read and write).
TEST_F(IffAnimTest, DamagedFilesAreDecodedOrRefusedWithoutStrayAccess) {
    kvTestAnim a = four_frames(24, 9, 4);
    a.frame_palettes[2] = {0x102030, 0x405060};
    const std::string good = anim_file(a);
    // The fixed seed repeats the same 400 files on each run.
    std::mt19937 random(23);
    int32_t opened = 0;
    for (int32_t round = 0; round < 400; ++round) {
        std::string bytes = good;
        const int32_t changes = 1 + int32_t(random() % 8);
        // Places may repeat and a new byte may equal the old one, so a round can end with fewer
        // real changes than it drew, or with none.
        for (int32_t c = 0; c < changes; ++c)
            bytes[random() % bytes.size()] = char(random());
        // Every fifth round, 80 of the 400, also cuts the file to between 0 bytes and one less
        // than its full size.
        if (round % 5 == 0) bytes.resize(random() % bytes.size());
        OpenAnim open(bytes);
        if (!open.reader) continue;
        ++opened;
        // The order goes forward, back to frame 1 and on to 3 again, so the replay path meets
        // damaged data too. Null results are fine here and are not looked at.
        for (int32_t n : {0, 1, 2, 3, 1, 3})
            os_iffanim_frame_planes(open.reader, n);
    }
    // Without this the test would pass even if the reader refused every file and never decoded a
    // frame.
    EXPECT_GT(opened, 0);
}

#if KV_MORPHOS

// The second program's own reader: files through the file layer, pens
// through the palette, HAM from black by 16 (HAM8 by 4).
TEST_F(IffAnimTest, TheMorphOsReaderDeliversPaletteAndHamPixels) {
    kvTestAnim a = four_frames();
    const std::string path = write_test_file(anim_file(a));
    kvIffAnimHandle* handle = nullptr;
    int32_t w = 0, h = 0, frames = 0;
    ASSERT_EQ(mos_anim_open(path.c_str(), &handle, &w, &h, &frames), 0);
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 21);
    EXPECT_EQ(frames, 4);
    // The last request goes back from frame 3 to frame 1, so this reader's replay is covered as
    // well.
    for (int32_t n : {0, 1, 2, 3, 1}) {
        uint8_t* argb = mos_anim_load_frame(handle, n);
        ASSERT_NE(argb, nullptr);
        // The whole 32-bit word is compared with a 0xRRGGBB palette word, so the byte in the alpha
        // place has to be 0.
        for (int32_t i = 0; i < w * h; ++i)
            ASSERT_EQ(os_load_be32(argb + 4 * i), a.palette[a.frames[size_t(n)][size_t(i)]]) << n << " " << i;
        // A loaded frame belongs to the caller, who gives it back with os_free. The handle is
        // freed separately.
        os_free(argb);
    }
    mos_anim_free(handle);
    // This reads the file by its path, so it has to come before the delete.
    EXPECT_EQ(mos_anim_is_anim(path.c_str()), 1);
    os_file_delete(path.c_str());

    // HAM6: pen 20 at a row start is blue 4 x 16 on black; HAM8's blue step is 4.
    for (int32_t planes : {6, 8}) {
        kvTestAnim ham = four_frames(16, 2, planes);
        ham.camg = KV_IFFANIM_MODE_HAM;
        ham.palette = grey_palette(64);
        // The two top bits 01 mean that blue is changed. In HAM6, 20 is 16 + 4, value 4; in HAM8,
        // 84 is 64 + 20, value 20, and 20 x 4 is 0x50.
        const uint8_t pen = planes == 6 ? 20 : 64 + 20;
        for (auto& f : ham.frames) {
            f[0] = pen;
            // The top bits 10 change red by the value 3: 3 x 16 is 0x30 in HAM6 and 3 x 4 is 0x0C
            // in HAM8. The blue of the pixel to the left stays, which gives 0x300040 and 0x0C0050.
            f[1] = planes == 6 ? 32 + 3 : 128 + 3; // red modified, blue kept
            f[16] = 1;                              // second row: palette pen 1
        }
        const std::string ham_path = write_test_file(anim_file(ham));
        // The three size results may be null when the caller does not need them.
        ASSERT_EQ(mos_anim_open(ham_path.c_str(), &handle, nullptr, nullptr, nullptr), 0);
        uint8_t* argb = mos_anim_load_frame(handle, 0);
        ASSERT_NE(argb, nullptr);
        EXPECT_EQ(os_load_be32(argb), planes == 6 ? 0x000040u : 0x000050u);
        EXPECT_EQ(os_load_be32(argb + 4), planes == 6 ? 0x300040u : 0x0C0050u);
        // Byte 64 is pixel 16, the start of the second row. A plain palette pen there takes its
        // full colour, with nothing left over from the row above.
        EXPECT_EQ(os_load_be32(argb + 64), ham.palette[1]);
        os_free(argb);
        mos_anim_free(handle);
        os_file_delete(ham_path.c_str());
    }
}

TEST_F(IffAnimTest, TheMorphOsReaderAnswersItsCodes) {
    kvIffAnimHandle* handle = nullptr;
    // A file that cannot be read has its own code. The two files below can be read but not played,
    // and they share KV_ERR_LOAD_ANIMATION.
    EXPECT_EQ(mos_anim_open("/no/such/file.anim", &handle, nullptr, nullptr, nullptr), KV_ERR_READ_FILE);
    EXPECT_EQ(mos_anim_is_anim("/no/such/file.anim"), 0);
    kvTestAnim single = four_frames();
    single.frames.resize(1);
    const std::string one = write_test_file(anim_file(single));
    // An ANIM with one frame counts as an animation here although opening it fails below, so a 1
    // from this call is no promise that mos_anim_open succeeds.
    EXPECT_EQ(mos_anim_is_anim(one.c_str()), 1);
    EXPECT_EQ(mos_anim_open(one.c_str(), &handle, nullptr, nullptr, nullptr), KV_ERR_LOAD_ANIMATION);
    const std::string ilbm = write_test_file(iff_form("ILBM", iff_chunk("BMHD", std::string(20, '\0'))));
    EXPECT_EQ(mos_anim_is_anim(ilbm.c_str()), 0);
    EXPECT_EQ(mos_anim_open(ilbm.c_str(), &handle, nullptr, nullptr, nullptr), KV_ERR_LOAD_ANIMATION);
    os_file_delete(one.c_str());
    os_file_delete(ilbm.c_str());
}

TEST_F(IffAnimTest, PlanesBecomePensWithEveryWidth) {
    // The widths lie on both sides of the 8-pixel byte and the 16-pixel word, where a conversion
    // that works in whole bytes has a remainder to handle.
    for (int32_t width : {1, 7, 8, 9, 16, 17, 33}) {
        std::vector<uint8_t> pens(size_t(width) * 3);
        for (size_t i = 0; i < pens.size(); ++i)
            pens[i] = uint8_t(i * 37 + 11);
        const std::vector<uint8_t> planes = anim_planes_from_pens(pens, width, 3, 8);
        // Eight extra bytes of 0xEE stand behind the pens as a guard. A converter that stored
        // whole groups of 8 would run into them: at width 7 the last row starts at 14 and would
        // reach 21, the first guard byte.
        std::vector<uint8_t> chunky(pens.size() + 8, 0xEE);
        std::fill(chunky.begin(), chunky.begin() + long(pens.size()), 0);
        // Plane rows are rounded up to 16-bit words: width 17 gives (32 >> 4) x 2 = 4 bytes, and
        // width 1 gives 2.
        mos_iffanim_planar_to_chunky(planes.data(), width, 3, 8, ((width + 15) >> 4) * 2, chunky.data());
        EXPECT_EQ(std::vector<uint8_t>(chunky.begin(), chunky.begin() + long(pens.size())), pens) << width;
        EXPECT_EQ(chunky[pens.size()], 0xEE) << width;
    }
}

#endif

} // namespace
