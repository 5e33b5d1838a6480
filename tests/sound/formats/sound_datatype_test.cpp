// Sounds that only the sound datatype reads (FLAC, AIFF, Ogg Vorbis through
// libsndfile) load as samples with the frames of sox's raw signed
// big-endian conversion, play, and are no music; linked into an applet
// they load the same, in memory and as a temporary copy; what the datatype
// cannot take gives "Cannot load sample".
#include "tests/sound/sound_fixture.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_audio.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "runtime/lists.h"
#include "sound/output/audio_output.h"
#include "sound/sound_objects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

class SoundDatatypeTest : public SoundTest {
  protected:
    // A sound made by sox: two tones and noise, so every bit counts (the
    // same noise in every run).
    std::string make(const std::string& name, const std::string& options) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(sox("-R -n " + options + " " + path +
                        " synth 0.25 sine 440 sine 1234 synth 0.25 pinknoise mix gain -4"));
        return path;
    }
    // sox's raw signed big-endian conversion of a file.
    std::string raw(const std::string& path, int32_t bits) {
        const std::string out = path + ".raw";
        EXPECT_TRUE(sox(path + " -t raw -e signed -b " + std::to_string(bits) + " -B " + out));
        return read_host_file(out);
    }
    struct Loaded {
        int32_t code = -1;
        kvSample* sample = nullptr;
        int64_t size = 0;
        int32_t rate = 0;
        int32_t layout = 0;
    };
    Loaded load(const std::string& path) {
        Loaded l;
        l.code = snd_sample_load(path.c_str(), &l.sample, &l.size, &l.rate, &l.layout);
        if (l.sample) samples.push_back(l.sample);
        return l;
    }
    static std::string frames_of(const kvSample* sample) {
        return std::string(reinterpret_cast<const char*>(sample->data),
                           size_t(sample->length) * size_t(sample->bytes_per_frame));
    }
};

TEST_F(SoundDatatypeTest, FlacAndAiffLoadAsSamplesWithSoxsFramesPlayAndAreNoMusic) {
    struct Case {
        const char* file;
        const char* options;
        int32_t bits, channels, rate, layout;
    };
    const Case cases[] = {
        {"stereo.flac", "-r 44100 -c 2 -b 16", 16, 2, 44100, SND_LAYOUT_STEREO16},
        {"mono.flac", "-r 48000 -c 1 -b 16", 16, 1, 48000, SND_LAYOUT_MONO16},
        {"bytes.flac", "-r 8000 -c 1 -b 8", 8, 1, 8000, SND_LAYOUT_MONO8},
        {"stereo.aiff", "-r 48000 -c 2 -b 16", 16, 2, 48000, SND_LAYOUT_STEREO16},
        {"bytes.aiff", "-r 22050 -c 2 -b 8", 8, 2, 22050, SND_LAYOUT_STEREO8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = make(c.file, c.options);
        const std::string expected = raw(path, c.bits);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(snd_sample_check(path.c_str()), 1);
        const Loaded l = load(path);
        ASSERT_EQ(l.code, 0);
        EXPECT_EQ(l.rate, c.rate);
        EXPECT_EQ(l.layout, c.layout);
        EXPECT_EQ(l.size, int64_t(expected.size()));
        EXPECT_EQ(l.sample->channels, c.channels);
        EXPECT_EQ(l.sample->bits, c.bits);
        EXPECT_TRUE(frames_of(l.sample) == expected);

        int32_t format = 0;
        void* object = nullptr;
        EXPECT_EQ(snd_music_open(path.c_str(), &format, &object), KV_ERR_UNKNOWN_MUSIC_FORMAT);
        const char* name = nullptr;
        EXPECT_EQ(snd_music_check(path.c_str(), &name), 0);
        EXPECT_STREQ(name, "Unknown");
    }
    // A 16-bit stereo sample at the output's rate, full and centred, is
    // heard as it stands.
    const Loaded l = load(dir + "/stereo.aiff");
    ASSERT_EQ(l.code, 0);
    host_audio_capture_clear(g_audio_ctrl);
    ASSERT_EQ(play(l.sample, 1, 48000, 64, 128), 0);
    advance_ms(300);
    const std::vector<int16_t> out = capture();
    const std::vector<int16_t> expected = be_words(frames_of(l.sample));
    ASSERT_GE(out.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
}

TEST_F(SoundDatatypeTest, OggVorbisLoadsWithinAStepOfSoxsDecoding) {
    // Both decode Vorbis to floating point and round to 16 bits with
    // slightly different scales, so the words may differ by one step.
    const std::string path = make("tune.ogg", "-r 44100 -c 2");
    const std::string expected = raw(path, 16);
    const Loaded l = load(path);
    ASSERT_EQ(l.code, 0);
    EXPECT_EQ(l.rate, 44100);
    EXPECT_EQ(l.layout, SND_LAYOUT_STEREO16);
    const std::vector<int16_t> got = be_words(frames_of(l.sample));
    const std::vector<int16_t> want = be_words(expected);
    ASSERT_EQ(got.size(), want.size());
    int32_t worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(int32_t(got[i]) - int32_t(want[i])));
    EXPECT_LE(worst, 1);
}

TEST_F(SoundDatatypeTest, ALinkedSoundLoadsInMemoryAndAsATemporaryCopy) {
    const std::string flac = make("linked.flac", "-r 32000 -c 2 -b 16");
    const std::string bytes = read_host_file(flac);
    const std::string container = dir + "/game.kva";
    write_host_file(container, std::string(321, 'x') + bytes + std::string(55, 'y'));
    char name[KV_CHUNK_NAME_SIZE];
    ASSERT_EQ(rt_make_chunk_name("linked.flac", name, sizeof name, 321, int64_t(bytes.size()), 0,
                                 container.c_str()),
              0);
    const std::string expected = raw(flac, 16);
    const int32_t ready = g_os_ready;
    // Once the platform is ready the chunk is read into memory; before
    // that (and always on the second platform) it is copied to a file.
    for (int32_t state : {1, 0}) {
        SCOPED_TRACE(state);
        g_os_ready = state;
        const Loaded l = load(name);
        ASSERT_EQ(l.code, 0);
        EXPECT_EQ(l.rate, 32000);
        EXPECT_TRUE(frames_of(l.sample) == expected);
    }
    g_os_ready = ready;
}

TEST_F(SoundDatatypeTest, WhatTheDatatypeCannotTakeCannotBeLoaded) {
    const std::string flac = make("whole.flac", "-r 44100 -c 2 -b 16");
    const std::string bytes = read_host_file(flac);
    write_host_file(dir + "/cut.flac", bytes.substr(0, 60));
    const std::string container = dir + "/game.kva";
    write_host_file(container, bytes);
    char empty[KV_CHUNK_NAME_SIZE];
    ASSERT_EQ(rt_make_chunk_name("empty.flac", empty, sizeof empty, 10, 0, 0, container.c_str()),
              0);
    // Cut in the middle, a sound keeps the frames before the cut.
    write_host_file(dir + "/half.flac", bytes.substr(0, bytes.size() / 2));
    const Loaded half = load(dir + "/half.flac");
    ASSERT_EQ(half.code, 0);
    const std::string whole = raw(flac, 16);
    EXPECT_GT(half.size, int64_t(whole.size()) / 4);
    EXPECT_LT(half.size, int64_t(whole.size()));
    EXPECT_TRUE(whole.compare(0, size_t(half.size), frames_of(half.sample)) == 0);

    const std::string paths[] = {
        make("four.flac", "-r 44100 -c 4 -b 16"), // more sides than a sample has
        dir + "/cut.flac",                        // the header and nothing of the sound
        empty,                                    // a linked file of no bytes
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(snd_sample_check(path.c_str()), 0);
        const Loaded l = load(path);
        EXPECT_EQ(l.code, KV_ERR_LOAD_SAMPLE);
        EXPECT_EQ(l.sample, nullptr);
        EXPECT_STREQ(g_error_text_arg, path.c_str());
    }
}

} // namespace
