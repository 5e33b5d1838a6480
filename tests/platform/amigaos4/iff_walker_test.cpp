// The IFF chunk walker over a memory reader: padding, handlers that read
// too little or too much, sizes past the end (refused or clamped), the end
// of the range, stopping, RIFF sizes, FORM headers and nested FORMs.
#include "platform/amigaos4/os_iff.h"
#include "tests/sound/iff_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives os_iff_walk over chunks built in memory and checks its answer, the chunks it hands over
// and where the reader stops. Most tests go through walk(), which sets up a reader and a format
// whose handler is record(); record() notes each chunk in the Seen passed as the user pointer and
// returns the answer that lets the walk go on or ends it. The nested test uses handler tables
// instead: on_form() runs a second walk inside each FORM, and both levels collect into one Frames.
struct Seen {
    std::vector<std::string> ids;
    std::vector<int64_t> lengths;
    std::vector<std::string> first_bytes; // up to 4 bytes of each chunk read by the handler
    int32_t answer = KV_IFF_NEXT;
};

std::string id_text(uint32_t id) {
    // The top byte is the first character, so 0x464F524D reads "FORM".
    return {char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
}

// Reads 4 bytes, more than some chunks hold: the rest of the range reads as zeros.
int32_t record(kvReader* r, const kvIffChunk& chunk, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->ids.push_back(id_text(chunk.id));
    seen->lengths.push_back(chunk.length);
    char bytes[4] = {};
    os_reader_read(r, bytes, 4);
    // The explicit length keeps zero bytes: a chunk holding "x" is stored as x and three zeros,
    // not as "x".
    seen->first_bytes.emplace_back(bytes, 4);
    // The chunk is noted before the answer is chosen, so a STOP chunk counts as seen.
    return id_text(chunk.id) == "STOP" ? KV_IFF_STOP : seen->answer;
}

int32_t walk(const std::string& bytes, bool little, bool clamp, Seen* seen,
             int64_t* position = nullptr) {
    kvReader r;
    os_reader_from_memory(&r, bytes.data(), int64_t(bytes.size()));
    // No handler table and zero entries: every chunk falls to record().
    const kvIffFormat format = {little, clamp, nullptr, 0, record};
    const int32_t answer = os_iff_walk(&r, format, seen);
    if (position) *position = os_reader_position(&r);
    return answer;
}

TEST(IffWalkerTest, ChunksArePaddedAndEachHandlerSeesOnlyItsOwnData) {
    const std::string bytes = iff_chunk("ODD ", "abc") + iff_chunk("TINY", "x") +
                              iff_chunk("NONE", "") + iff_chunk("LAST", "12345678");
    Seen seen;
    EXPECT_EQ(walk(bytes, false, false, &seen), KV_IFF_END);
    EXPECT_EQ(seen.ids, (std::vector<std::string>{"ODD ", "TINY", "NONE", "LAST"}));
    EXPECT_EQ(seen.lengths, (std::vector<int64_t>{3, 1, 0, 8}));
    // Without the length 4 the expected string would end at its first zero and never match.
    EXPECT_EQ(seen.first_bytes[0], std::string("abc\0", 4));
    EXPECT_EQ(seen.first_bytes[1], std::string("x\0\0\0", 4));
    EXPECT_EQ(seen.first_bytes[3], "1234");
}

TEST(IffWalkerTest, SizesPastTheEndAreRefusedOrClampedByTheFormatsRule) {
    // The third argument replaces the size in the header: LONG claims 1000 bytes but holds 4.
    const std::string bytes = iff_chunk("GOOD", "ab") + iff_chunk("LONG", "wxyz", 1000);
    Seen refused;
    EXPECT_EQ(walk(bytes, false, false, &refused), KV_IFF_TOO_LONG);
    EXPECT_EQ(refused.ids, (std::vector<std::string>{"GOOD"}));
    Seen clamped;
    EXPECT_EQ(walk(bytes, false, true, &clamped), KV_IFF_END);
    EXPECT_EQ(clamped.ids, (std::vector<std::string>{"GOOD", "LONG"}));
    EXPECT_EQ(clamped.lengths[1], 4);
    // A size with the top bit set is a size, not a negative number.
    Seen huge;
    // 0x80000001 is 2147483649 unsigned; clamping brings it down to the 2 bytes that are there.
    EXPECT_EQ(walk(iff_chunk("HUGE", "qr", 0x80000001), false, true, &huge), KV_IFF_END);
    EXPECT_EQ(huge.lengths, (std::vector<int64_t>{2}));
}

TEST(IffWalkerTest, TheWalkEndsAtTheRangeAStopOrAHandlersAnswer) {
    struct Case {
        const char* name;
        std::string bytes;
        int32_t handler_answer;
        int32_t walk_answer;
        size_t chunks_seen;
        int64_t position;
    };
    const std::string a = iff_chunk("AAAA", "1234");
    // Each AAAA chunk takes 8 + 4 = 12 bytes. The partial header is not consumed, so the position
    // stays 12, not 16. STOP ends at 12 + 8 + 3 + 1 = 24: the pad byte is passed even when the
    // handler stops the walk.
    const Case cases[] = {
        {"a partial header at the end", a + "BBBB", KV_IFF_NEXT, KV_IFF_END, 1, 12},
        {"a stop", a + iff_chunk("STOP", "odd") + a, KV_IFF_NEXT, KV_IFF_STOP, 2, 24},
        {"a refusal", a + a, KV_IFF_REFUSED, KV_IFF_REFUSED, 1, 12},
        {"an error code", a + a, 1235, 1235, 1, 12},
        {"nothing at all", "", KV_IFF_NEXT, KV_IFF_END, 0, 0},
    };
    for (const Case& c : cases) {
        Seen seen;
        seen.answer = c.handler_answer;
        int64_t position = -1;
        EXPECT_EQ(walk(c.bytes, false, false, &seen, &position), c.walk_answer) << c.name;
        EXPECT_EQ(seen.ids.size(), c.chunks_seen) << c.name;
        EXPECT_EQ(position, c.position) << c.name;
    }
}

TEST(IffWalkerTest, RiffSizesAreLittleEndian) {
    Seen seen;
    EXPECT_EQ(walk(riff_chunk("fmt ", "12345") + riff_chunk("data", "ab"), true, false, &seen),
              KV_IFF_END);
    EXPECT_EQ(seen.ids, (std::vector<std::string>{"fmt ", "data"}));
    // The odd chunk reports 5, its size without the pad byte.
    EXPECT_EQ(seen.lengths, (std::vector<int64_t>{5, 2}));
}

// An ANIM-like file: a FORM of FORMs, each with a header chunk.
struct Frames {
    int32_t forms = 0;
    std::vector<std::string> headers;
};

int32_t on_header(kvReader* r, const kvIffChunk&, void* user) {
    char bytes[2] = {};
    os_reader_read(r, bytes, 2);
    static_cast<Frames*>(user)->headers.emplace_back(bytes, 2);
    return KV_IFF_NEXT;
}

// BODY and ANNO have no entry here and the format has no fallback handler, so the inner walk
// passes over them.
const kvIffHandlerEntry kInner[] = {{os_iff_id("BMHD"), on_header}};
const kvIffFormat kInnerFormat = {false, false, kInner, 1, nullptr};

int32_t on_form(kvReader* r, const kvIffChunk&, void* user) {
    // The type must be read first: it stands before the inner chunks, and the walk would otherwise
    // take it for a chunk id.
    if (os_iff_form_type(r) != os_iff_id("ILBM")) return KV_IFF_REFUSED;
    ++static_cast<Frames*>(user)->forms;
    const int32_t answer = os_iff_walk(r, kInnerFormat, user);
    // The end of an inner form is normal, so it becomes the answer that moves the outer walk to
    // the next FORM; other answers are passed out unchanged.
    return answer == KV_IFF_END ? KV_IFF_NEXT : answer;
}

TEST(IffWalkerTest, NestedFormsAreWalkedByTheirOwnHandlers) {
    const std::string frame1 = iff_form("ILBM", iff_chunk("BMHD", "f1") + iff_chunk("BODY", "x"));
    // BMHD comes after an odd chunk without a handler, so it is found only if the skip includes
    // the pad byte.
    const std::string frame2 = iff_form("ILBM", iff_chunk("ANNO", "odd") + iff_chunk("BMHD", "f2"));
    const std::string file =
        iff_form("ANIM", frame1 + frame2) + iff_chunk("JUNK", "after the form");
    kvReader r;
    os_reader_from_memory(&r, file.data(), int64_t(file.size()));
    uint32_t type = 0;
    kvReaderLimit outer{};
    // Opening the form narrows the reader to its contents, which keeps JUNK out of the next walk;
    // outer holds the former limit for os_reader_unlimit.
    ASSERT_TRUE(os_iff_open_form(&r, &type, &outer));
    EXPECT_EQ(type, os_iff_id("ANIM"));
    const kvIffHandlerEntry forms[] = {{os_iff_id("FORM"), on_form}};
    Frames frames;
    EXPECT_EQ(os_iff_walk(&r, {false, false, forms, 1, nullptr}, &frames), KV_IFF_END);
    EXPECT_EQ(frames.forms, 2);
    EXPECT_EQ(frames.headers, (std::vector<std::string>{"f1", "f2"}));
    // Back in the file, the walk goes on after the form.
    os_reader_unlimit(&r, outer);
    Seen seen;
    EXPECT_EQ(os_iff_walk(&r, {false, false, nullptr, 0, record}, &seen), KV_IFF_END);
    EXPECT_EQ(seen.ids, (std::vector<std::string>{"JUNK"}));

    kvReader plain;
    // This file starts with RIFF instead of FORM, so it cannot be opened as a form.
    const std::string riff = riff_wave("");
    os_reader_from_memory(&plain, riff.data(), int64_t(riff.size()));
    EXPECT_FALSE(os_iff_open_form(&plain, &type, &outer));
}

} // namespace
