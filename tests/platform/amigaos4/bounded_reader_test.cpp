// The bounded reader: the same reads over each of its four sources give
// the same numbers, texts and end-of-data flag; limits nest; a reader over
// a linked chunk file never sees the bytes around its range.
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_reader.h"
#include "platform/host/host_fs.h"
#include "tests/platform/platform_fixture.h"

#include <cstring>
#include <string>

namespace {

// 0x12 0x34 0x56 0x78 | 0x9A 0xBC | "ab\0" | 0xFF 0xFE | 1 2 3 4 5 6 7 8
const std::string kBytes = std::string("\x12\x34\x56\x78\x9A\xBC"
                                       "ab",
                                       8) +
                           std::string("\0\xFF\xFE\x01\x02\x03\x04\x05\x06\x07\x08", 11);

// A stream that hands out blocks of at most three bytes, so numbers and
// texts straddle its blocks.
struct Trickle {
    std::string bytes;
    size_t at = 0;
};
const uint8_t* next_trickle(void* data, int64_t* length) {
    auto* t = static_cast<Trickle*>(data);
    *length = std::min<int64_t>(3, int64_t(t->bytes.size() - t->at));
    const auto* block = reinterpret_cast<const uint8_t*>(t->bytes.data() + t->at);
    t->at += size_t(*length);
    return *length > 0 ? block : nullptr;
}

// One reader over kBytes from each source; what they read must agree.
class Sources : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        path_ = write_test_file(kBytes);
        handle_ = os_file_open(path_.c_str(), 0);
        ASSERT_NE(handle_, nullptr);
        host_ = host_file_open(path_.c_str(), HOST_FILE_OLD);
        ASSERT_NE(host_, nullptr);
        trickle_.bytes = kBytes;
    }
    void TearDown() override {
        os_file_close(handle_);
        host_file_close(host_);
        PlatformTest::TearDown();
    }
    // Reader number i: 0 file-layer handle, 1 host file, 2 memory, 3 stream.
    void make(int i, kvReader* r, int64_t length = -1) {
        os_file_seek(handle_, 0, 1);
        host_file_seek(host_, 0, 0);
        trickle_.at = 0;
        switch (i) {
        case 0: os_reader_from_file(r, handle_, length); break;
        case 1: os_reader_from_host_file(r, host_, length); break;
        case 2: os_reader_from_memory(r, kBytes.data(), length < 0 ? kBytes.size() : length); break;
        default:
            // A stream whose length is known, as the others' is.
            os_reader_from_stream(r, next_trickle, &trickle_, length < 0 ? kBytes.size() : length);
            break;
        }
    }
    std::string path_;
    kvFileHandle* handle_ = nullptr;
    hostFile* host_ = nullptr;
    Trickle trickle_;
};

const char* const kSourceNames[] = {"file", "host file", "memory", "stream"};

} // namespace

TEST_F(Sources, NumbersTextsAndTheStickyEnd) {
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kSourceNames[i]);
        kvReader r;
        make(i, &r);
        EXPECT_EQ(os_reader_be32(&r), 0x12345678u);
        EXPECT_EQ(os_reader_le16(&r), 0xBC9Au);
        char text[8];
        EXPECT_EQ(os_reader_text(&r, text, sizeof text), 2u);
        EXPECT_STREQ(text, "ab");
        EXPECT_EQ(int16_t(os_reader_be16(&r)), -2);
        EXPECT_EQ(os_reader_position(&r), 11);
        EXPECT_EQ(os_reader_remaining(&r), 8);
        EXPECT_EQ(os_reader_be64(&r), 0x0102030405060708u);
        EXPECT_FALSE(os_reader_eof(&r));
        // Nothing is left: a number read now is 0, and the flag stays set.
        EXPECT_EQ(os_reader_be32(&r), 0u);
        EXPECT_TRUE(os_reader_eof(&r));
        EXPECT_EQ(os_reader_u8(&r), 0u);
        EXPECT_TRUE(os_reader_eof(&r));
        EXPECT_EQ(os_reader_remaining(&r), 0);
    }
}

TEST_F(Sources, ANumberCutByTheEndReadsAsZero) {
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kSourceNames[i]);
        kvReader r;
        make(i, &r, 6);
        EXPECT_EQ(os_reader_be16(&r), 0x1234u);
        EXPECT_EQ(os_reader_le64(&r), 0u); // 4 bytes left of 8
        EXPECT_TRUE(os_reader_eof(&r));
        // A text that the range cuts is ended where the range ends.
        make(i, &r, 7);
        EXPECT_TRUE(os_reader_skip(&r, 6));
        char text[8];
        EXPECT_EQ(os_reader_text(&r, text, sizeof text), 1u);
        EXPECT_STREQ(text, "a");
        EXPECT_TRUE(os_reader_eof(&r));
    }
}

TEST_F(Sources, SkipsSeeksAndCounts) {
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kSourceNames[i]);
        kvReader r;
        make(i, &r);
        EXPECT_TRUE(os_reader_can_hold(&r, 4, 4));
        EXPECT_TRUE(os_reader_can_hold(&r, 19, 1));
        EXPECT_FALSE(os_reader_can_hold(&r, 5, 4));
        EXPECT_FALSE(os_reader_can_hold(&r, 0x7fffffff, 33));
        EXPECT_TRUE(os_reader_within(&r, 11, 8));
        EXPECT_FALSE(os_reader_within(&r, 12, 8));
        EXPECT_TRUE(os_reader_can_hold(&r, 0, 100));
        EXPECT_TRUE(os_reader_can_hold(&r, -5, 100));
        EXPECT_TRUE(os_reader_seek(&r, 12));
        EXPECT_EQ(os_reader_u8(&r), 0x02u);
        EXPECT_TRUE(os_reader_skip(&r, 5));
        EXPECT_EQ(os_reader_u8(&r), 0x08u);
        EXPECT_FALSE(os_reader_eof(&r));
        // Skipping past the end stands at the end with the flag set.
        EXPECT_FALSE(os_reader_skip(&r, 1));
        EXPECT_TRUE(os_reader_eof(&r));
        EXPECT_EQ(os_reader_position(&r), 19);
    }
}

TEST_F(Sources, LimitsNestAndEndWhereTheyWereSet) {
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kSourceNames[i]);
        kvReader r;
        make(i, &r);
        os_reader_skip(&r, 4);
        const kvReaderLimit outer = os_reader_limit(&r, 5);
        EXPECT_EQ(os_reader_remaining(&r), 5);
        EXPECT_EQ(os_reader_be16(&r), 0x9ABCu);
        // The inner range ends after "ab\0": a read beyond it gives 0.
        EXPECT_EQ(os_reader_be32(&r), 0u);
        EXPECT_TRUE(os_reader_eof(&r));
        os_reader_unlimit(&r, outer);
        EXPECT_FALSE(os_reader_eof(&r));
        EXPECT_EQ(os_reader_u8(&r), 0xFFu);
        // A limit longer than what is left is cut to it.
        const kvReaderLimit rest = os_reader_limit(&r, 1000);
        EXPECT_EQ(os_reader_remaining(&r), 9);
        os_reader_unlimit(&r, rest);
        EXPECT_EQ(os_reader_remaining(&r), 0);
        EXPECT_FALSE(os_reader_eof(&r));
    }
}

TEST_F(Sources, ReadsAtAnOffsetLeaveThePosition) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kSourceNames[i]);
        kvReader r;
        make(i, &r);
        EXPECT_EQ(os_reader_u8(&r), 0x12u);
        char pair[2];
        ASSERT_TRUE(os_reader_read_at(&r, 6, pair, 2));
        EXPECT_EQ(std::string(pair, 2), "ab");
        EXPECT_FALSE(os_reader_read_at(&r, 18, pair, 2));
        EXPECT_EQ(os_reader_u8(&r), 0x34u);
        EXPECT_FALSE(os_reader_eof(&r));
    }
}

TEST_F(Sources, AStreamOfUnknownLengthEndsWhereItRunsDry) {
    kvReader r;
    os_reader_from_stream(&r, next_trickle, &trickle_);
    EXPECT_TRUE(os_reader_can_hold(&r, 1000, 1000));
    EXPECT_TRUE(os_reader_skip(&r, 17));
    EXPECT_EQ(os_reader_be32(&r), 0u);
    EXPECT_TRUE(os_reader_eof(&r));
    EXPECT_EQ(os_reader_position(&r), 19);
    EXPECT_EQ(os_reader_remaining(&r), 0);
}

TEST_F(PlatformTest, AReaderOverAChunkFileSeesOnlyItsRange) {
    std::string bytes;
    for (int i = 0; i < 64; ++i)
        bytes += char(i);
    const std::string container = write_test_file(bytes);
    const std::string name = ":::chunk10:4*linked.bin/" + container;
    kvFileHandle* file = os_file_open(name.c_str(), 0);
    ASSERT_NE(file, nullptr);
    kvReader r;
    os_reader_from_file(&r, file);
    EXPECT_EQ(os_reader_remaining(&r), 4);
    EXPECT_EQ(os_reader_be32(&r), 0x0A0B0C0Du);
    EXPECT_EQ(os_reader_u8(&r), 0u);
    EXPECT_TRUE(os_reader_eof(&r));
    os_file_close(file);
}
