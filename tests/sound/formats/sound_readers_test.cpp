// The IFF 8SVX, IFF 16SV and RIFF WAVE readers: files made by sox (and
// 16SV files by the IFF writer from sox's raw output of the same sound)
// deliver exactly the frames of sox's raw signed big-endian conversion; and
// the cases the readers must refuse, clamp or skip, from written files.
#include "tests/sound/iff_writer.h"
#include "tests/sound/sound_fixture.h"

#include "runtime/error_codes.h"
#include "sound/sound_objects.h"

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Every frame of a sound file, as the reader delivers them.
std::string read_all(kvSoundFile* file) {
    // The buffer holds exactly the frames that length promises, while the read below asks for one
    // more. A reader that did not stop at its length would write past the end of this string.
    std::string frames(size_t(file->length * file->bytes_per_frame), '\0');
    int32_t end = 0;
    // The extra frame is what brings end to 1: a read that gets all it asked for leaves end at 0,
    // even when it finishes on the last frame.
    const int64_t got =
        snd_file_read(file, reinterpret_cast<uint8_t*>(frames.data()), file->length + 1, &end);
    EXPECT_EQ(got, file->length);
    EXPECT_EQ(end, 1);
    return frames;
}

struct SoxCase {
    const char* name;
    const char* file; // sox's output options and file name
    const char* raw;  // the raw conversion's options
    int32_t format;   // 0: a 16SV written from the raw sound
    int32_t channels;
    int32_t bits;
    int32_t rate;
};

class SoundReaderTest : public SoundTest {};

// Each case is a round trip: sox synthesizes a file, the same sound is obtained as headerless
// big-endian samples, and the reader's header fields and frames are compared with the table and
// those samples. A failed ASSERT leaves the whole test, so the cases after it do not run.
TEST_F(SoundReaderTest, FilesMadeBySoxDeliverTheFramesOfItsRawConversion) {
    const SoxCase cases[] = {
        {"8SVX mono", "-r 8000 -c 1 -b 8 -e signed a.8svx", "-e signed -b 8", SND_FORMAT_8SVX, 1, 8,
         8000},
        {"8SVX stereo", "-r 11025 -c 2 -b 8 -e signed a.8svx", "-e signed -b 8", SND_FORMAT_8SVX, 2,
         8, 11025},
        {"WAVE 8 mono", "-r 8000 -c 1 -b 8 -e unsigned a.wav", "-e signed -b 8", SND_FORMAT_WAVE, 1,
         8, 8000},
        {"WAVE 8 stereo", "-r 22050 -c 2 -b 8 -e unsigned a.wav", "-e signed -b 8", SND_FORMAT_WAVE,
         2, 8, 22050},
        {"WAVE 16 mono", "-r 44100 -c 1 -b 16 -e signed a.wav", "-e signed -b 16 -B",
         SND_FORMAT_WAVE, 1, 16, 44100},
        {"WAVE 16 stereo", "-r 48000 -c 2 -b 16 -e signed a.wav", "-e signed -b 16 -B",
         SND_FORMAT_WAVE, 2, 16, 48000},
        {"16SV mono", "-r 16000 -c 1 -b 16 -e signed -B a.raw", "", 0, 1, 16, 16000},
        {"16SV stereo", "-r 32000 -c 2 -b 16 -e signed -B a.raw", "", 0, 2, 16, 32000},
    };
    for (const SoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name is what follows the last space of c.file, and the options are what
        // precedes it: "-r 8000 -c 1 -b 8 -e signed a.8svx" gives a.8svx inside dir. The name must
        // therefore come last and contain no space.
        const std::string file =
            dir + "/" + std::string(c.file).substr(std::string(c.file).rfind(' ') + 1);
        const std::string options = std::string(c.file).substr(0, std::string(c.file).rfind(' '));
        // Two tones and some noise, so both sides differ and every bit counts.
        ASSERT_TRUE(sox("-n " + options + " " + file +
                        " synth 0.3 sine 440 sine 1234 synth 0.3 pinknoise mix gain -4"));
        std::string raw;
        std::string path = file;
        // For 16SV the file sox made is already the raw reference. It is wrapped in an IFF form
        // with 2 bytes a sample, and the reader has to undo that layout. The rate must fit the 16
        // bits of the voice header.
        if (c.format == 0) {
            raw = read_host_file(file);
            path = dir + "/a.16sv";
            write_host_file(path, iff_sound_from_raw("16SV", raw, c.channels, 2, uint16_t(c.rate)));
        } else {
            const std::string raw_path = dir + "/ref.raw";
            // The reference is converted from the finished file instead of being synthesized
            // again, so both sides start from the same samples. For 8-bit WAVE this turns unsigned
            // bytes into signed ones, and for 16-bit WAVE it swaps the byte order, as the reader
            // has to do.
            ASSERT_TRUE(sox(file + " -t raw " + c.raw + " " + raw_path));
            raw = read_host_file(raw_path);
        }
        // An empty reference would match a reader that delivers nothing.
        ASSERT_FALSE(raw.empty());
        kvSoundFile* sound = nullptr;
        ASSERT_EQ(snd_file_open(path.c_str(), 0, &sound), 0);
        EXPECT_EQ(sound->format, c.format ? c.format : SND_FORMAT_16SV);
        EXPECT_EQ(sound->channels, c.channels);
        EXPECT_EQ(sound->bits, c.bits);
        EXPECT_EQ(sound->rate, c.rate);
        // 0.3 seconds at 48000 Hz are 14400 frames; in 16-bit stereo, at 4 bytes a frame, the raw
        // file has 57600 bytes.
        EXPECT_EQ(sound->length, int64_t(raw.size()) / sound->bytes_per_frame);
        EXPECT_TRUE(read_all(sound) == raw);
        snd_file_close(sound);
    }
}

// What the reader of the format makes of a file: refused (0) or the frames.
// A file its reader refuses goes to the sound datatype, which finds no
// sample in it (1065) or, with datatype set, delivers the frames.
struct EdgeCase {
    const char* name;
    std::string bytes;
    bool accepted;
    int64_t length;     // frames
    std::string frames; // what a read of every frame delivers
    // Matters only when accepted is false. With both false, length and frames are not looked at,
    // since there is no open file to ask.
    bool datatype = false;
};

// Files are opened through the general snd_file_open, not through the given format, which serves
// only to check which reader took the file. All cases share one path without an extension, so the
// name does not tell the formats apart. A failed ASSERT returns from this function only; the
// caller goes on with its next call.
void check_edge_cases(const std::string& dir, const kvSoundFormat& format,
                      const std::vector<EdgeCase>& cases) {
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/edge";
        write_host_file(path, c.bytes);
        kvSoundFile* file = nullptr;
        const int32_t code = snd_file_open(path.c_str(), 0, &file);
        if (!c.accepted && !c.datatype) {
            EXPECT_EQ(code, KV_ERR_LOAD_SAMPLE);
            continue;
        }
        ASSERT_EQ(code, 0);
        EXPECT_EQ(file->format, c.accepted ? format.format : SND_FORMAT_DECODER);
        EXPECT_EQ(file->length, c.length);
        EXPECT_TRUE(read_all(file) == c.frames);
        snd_file_close(file);
    }
}

// Built from a list of characters, so zero bytes are kept: be32(6) is 00 00 00 06, four bytes
// long.
std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

TEST_F(SoundReaderTest, IffSoundFilesThatAreRefusedClampedOrPadded) {
    const std::string vhdr = iff_chunk("VHDR", iff_voice_header(8000));
    // Six different values, so a wrong order or a lost byte shows. As stereo they are the left
    // block 1 2 3 and the right block 4 5 6, which must come out as the frames 1 4, 2 5, 3 6.
    const std::string body = "\x01\x02\x03\x04\x05\x06";
    std::string odd_vhdr = iff_voice_header(8000);
    // The three bytes of "abc" are followed by a pad byte, which the reader must step over to find
    // BODY. The stated BODY size of 1000000 must be cut to the six bytes present. Three bytes of
    // 16SV make one whole frame, and the third byte is left out.
    const std::vector<EdgeCase> cases = {
        {"plain", iff_form("8SVX", vhdr + iff_chunk("BODY", body)), true, 6, body},
        {"compressed",
         iff_form("8SVX", iff_chunk("VHDR", iff_voice_header(8000, 1)) + iff_chunk("BODY", body)),
         false, 0, ""},
        {"rate 0",
         iff_form("8SVX", iff_chunk("VHDR", iff_voice_header(0)) + iff_chunk("BODY", body)), false,
         0, ""},
        {"voice header not 20 bytes",
         iff_form("8SVX", iff_chunk("VHDR", odd_vhdr + "xx") + iff_chunk("BODY", body)), false, 0,
         ""},
        {"no BODY", iff_form("8SVX", vhdr + iff_chunk("ANNO", "abc")), false, 0, ""},
        {"odd chunk before BODY",
         iff_form("8SVX", vhdr + iff_chunk("ANNO", "abc") + iff_chunk("BODY", body)), true, 6,
         body},
        {"BODY longer than the file", iff_form("8SVX", vhdr + iff_chunk("BODY", body, 1000000)),
         true, 6, body},
        {"stereo halves interleaved",
         iff_form("8SVX", vhdr + iff_chunk("CHAN", be32(6)) + iff_chunk("BODY", body)), true, 3,
         "\x01\x04\x02\x05\x03\x06"},
        {"CHAN other than 6 is mono",
         iff_form("8SVX", vhdr + iff_chunk("CHAN", be32(2)) + iff_chunk("BODY", body)), true, 6,
         body},
        {"16SV odd byte dropped", iff_form("16SV", vhdr + iff_chunk("BODY", "\x12\x34\x56")), true,
         1, "\x12\x34"},
    };
    // Only the last case is a 16SV file, so it is split off here and checked against the other
    // format. New 8SVX cases have to go before it.
    check_edge_cases(dir, g_snd_format_8svx, std::vector<EdgeCase>(cases.begin(), cases.end() - 1));
    check_edge_cases(dir, g_snd_format_16sv, {cases.back()});
}

TEST_F(SoundReaderTest, AStereo8svxReadStopsAtTheEndOfItsFrames) {
    const std::string body(2000, '\x11');
    write_host_file(dir + "/stereo.8svx",
                    iff_form("8SVX", iff_chunk("VHDR", iff_voice_header(8000)) +
                                         iff_chunk("CHAN", be32(6)) + iff_chunk("BODY", body)));
    kvSoundFile* file = nullptr;
    ASSERT_EQ(snd_file_open((dir + "/stereo.8svx").c_str(), 0, &file), 0);
    EXPECT_EQ(file->length, 1000);
    // Room for the 20 stereo frames of 2 bytes that the larger read asks for, though only 10 may
    // arrive.
    uint8_t buffer[40];
    struct Case {
        int64_t asked, delivered;
        int32_t end;
    };
    // From frame 990 of 1000 ten frames are left. Asking for 20 delivers 10 and sets end; asking
    // for exactly 10 also delivers 10, but end stays 0 because nothing was missing.
    for (const Case& c : {Case{20, 10, 1}, Case{10, 10, 0}}) {
        snd_file_seek(file, 990);
        // Neither of the expected values, so the check also shows that the reader sets end in both
        // cases.
        int32_t end = -1;
        EXPECT_EQ(snd_file_read(file, buffer, c.asked, &end), c.delivered);
        EXPECT_EQ(end, c.end);
    }
    // A seek to the length or beyond leaves the position.
    snd_file_seek(file, 1000);
    EXPECT_EQ(file->position.load(), 1000);
    snd_file_close(file);
}

std::string le16(uint16_t v) {
    return {char(v), char(v >> 8)};
}

TEST_F(SoundReaderTest, WaveFilesThatAreRefusedClampedOrConverted) {
    const std::string fmt8 = riff_chunk("fmt ", wave_format(1, 8000, 8));
    const std::string fmt16s = riff_chunk("fmt ", wave_format(2, 8000, 16));
    // The s suffix keeps the zero byte, at which a plain literal would end after two bytes.
    // Unsigned samples become signed by subtracting 128: 80 ff 00 81 turns into 00 7f 80 01.
    const std::string bytes8 = "\x80\xff\x00\x81"s;
    // In the 24-bit case the four data bytes hold one whole 3-byte frame, 80 ff 00, which is
    // 0x00ff80 in little-endian order; its upper 16 bits are delivered as 00 ff. The size
    // 0xffffffff is passed as a 64-bit number, so it stays positive and is written as stated, and
    // the reader must cut it to four bytes.
    const std::vector<EdgeCase> cases = {
        {"8-bit to signed", riff_wave(fmt8 + riff_chunk("data", bytes8)), true, 4,
         "\x00\x7f\x80\x01"s},
        {"16-bit to big-endian", riff_wave(fmt16s + riff_chunk("data", "\x34\x12\xcd\xab")), true,
         1, "\x12\x34\xab\xcd"},
        // libsndfile reads these two: the datatype hands out signed bytes,
        // and a 24-bit frame as its upper 16 bits.
        {"fmt of 18 bytes",
         riff_wave(riff_chunk("fmt ", wave_format(1, 8000, 8) + le16(0)) +
                   riff_chunk("data", bytes8)),
         false, 4, "\x00\x7f\x80\x01"s, true},
        {"data before fmt", riff_wave(riff_chunk("data", bytes8) + fmt8), false, 0, ""},
        {"not PCM",
         riff_wave(riff_chunk("fmt ", wave_format(1, 8000, 8, 3)) + riff_chunk("data", bytes8)),
         false, 0, ""},
        {"24 bits",
         riff_wave(riff_chunk("fmt ", wave_format(1, 8000, 24)) + riff_chunk("data", bytes8)),
         false, 1, "\x00\xff"s, true},
        {"rate 0", riff_wave(riff_chunk("fmt ", wave_format(1, 0, 8)) + riff_chunk("data", bytes8)),
         false, 0, ""},
        {"odd chunk before data",
         riff_wave(fmt8 + riff_chunk("LIST", "abc") + riff_chunk("data", bytes8)), true, 4,
         "\x00\x7f\x80\x01"s},
        {"data longer than the file", riff_wave(fmt8 + riff_chunk("data", bytes8, 0xffffffff)),
         true, 4, "\x00\x7f\x80\x01"s},
    };
    check_edge_cases(dir, g_snd_format_wave, cases);
}

} // namespace
