// MPEG audio as music, decoded by the streaming task through our bitstream
// hook: files made at test time by lame (layer 3), twolame (layer 2) and the
// test tree's layer 1 writer, compared with what `mpg123 --no-gapless -s`
// writes for the same file; MPEG-2 at 22050 Hz and MPEG-2.5 at 11025 Hz with
// frames of 576 samples; the same file linked into an applet; and what is
// not MPEG audio refused with "Unknown music format!".
#include "tests/sound/iff_writer.h"
#include "tests/sound/mpeg_layer1_writer.h"
#include "tests/sound/sound_fixture.h"

#include "platform/host/host_audio.h"
#include "platform/host/host_emu.h"
#include "runtime/error_codes.h"
#include "runtime/lists.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "sound/sound_objects.h"

#include <cstdlib>
#include <cstring>

namespace {

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// mpg123's 16-bit samples (host order), a mono stream's copied to both sides.
std::vector<int16_t> mpg123_samples(const std::string& file, int channels) {
    const std::string raw = file + ".raw";
    EXPECT_TRUE(std::system(("mpg123 --no-gapless -q -s '" + file + "' > '" + raw + "'").c_str()) ==
                0);
    const std::string bytes = read_host_file(raw);
    EXPECT_GT(bytes.size(), 20000u) << file;
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    if (channels == 2) return samples;
    std::vector<int16_t> both;
    for (int16_t s : samples)
        both.insert(both.end(), {s, s});
    return both;
}

class MpegAudioTest : public SoundTest {
  protected:
    // A sound made by sox and encoded by lame with the options (or by
    // another encoder that takes a WAVE and the output's name).
    std::string encode(const std::string& name, const std::string& sox_options,
                       const std::string& lame_options, const std::string& encoder = "lame") {
        const std::string wave = dir + "/" + name + ".wav";
        const std::string mp3 = dir + "/" + name + ".mp3";
        EXPECT_TRUE(sox("-n " + sox_options + " -b 16 " + wave +
                        " synth 0.6 sine 440 sine 660 gain -8"));
        EXPECT_TRUE(
            run(encoder + " --quiet " + lame_options + " '" + wave + "' '" + mp3 + "'"));
        return mp3;
    }
    kvSoundFile* open_music(const std::string& path) {
        int32_t format = 0;
        void* object = nullptr;
        EXPECT_EQ(snd_music_open(path.c_str(), &format, &object), 0);
        EXPECT_EQ(format, SND_MUSIC_SOUND_FILE);
        music = static_cast<kvSoundFile*>(object);
        return music;
    }
    // Every frame, read by the streaming task (command 9).
    std::vector<int16_t> read_all(kvSoundFile* file) {
        std::vector<uint8_t> buffer(size_t(file->length + 4096) * 4);
        kvStreamRead read{buffer.data(), file->length + 4096, 0, 0};
        snd_stream_command(SND_CMD_READ, file, reinterpret_cast<intptr_t>(&read));
        EXPECT_EQ(read.end, 1);
        buffer.resize(size_t(read.frames_read) * 4);
        return be_words(std::string(buffer.begin(), buffer.end()));
    }
    void TearDown() override {
        snd_music_free(SND_MUSIC_SOUND_FILE, music);
        SoundTest::TearDown();
    }
    kvSoundFile* music = nullptr;
};

TEST_F(MpegAudioTest, Mpeg1Layers3And2PlayAsMusicWithExactlyMpg123sSamples) {
    struct Case {
        const char* encoder;
        const char* mode;
    };
    for (const Case& c : {Case{"lame", "-m j"}, Case{"lame", "-m m"}, Case{"twolame", "-m s"},
                          Case{"twolame", "-m m"}}) {
        SCOPED_TRACE(std::string(c.encoder) + " " + c.mode);
        const char* mode = c.mode;
        const bool mono = std::strcmp(mode, "-m m") == 0;
        const std::string mp3 = encode(std::string(c.encoder) + (mono ? "-mono" : "-stereo"),
                                       mono ? "-r 48000 -c 1" : "-r 48000 -c 2", mode, c.encoder);
        const std::vector<int16_t> expected = mpg123_samples(mp3, mono ? 1 : 2);
        kvSoundFile* file = open_music(mp3);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->format, SND_FORMAT_DECODER);
        EXPECT_STREQ(snd_music_name(SND_MUSIC_SOUND_FILE, file), "MPEG Audio");
        EXPECT_EQ(file->rate, 48000);
        EXPECT_EQ(file->frames_per_block, 1152);
        EXPECT_EQ(file->length * 2, int64_t(expected.size()));
        // At the output's rate, with unity gain and the centre, the capture
        // is what filled the stream buffers.
        host_audio_capture_clear(g_audio_ctrl);
        const int64_t gate_calls = host_emu_hook_calls();
        ASSERT_EQ(snd_music_play(SND_MUSIC_SOUND_FILE, file, {1, nullptr}, 1, 1, 64), 0);
        advance_ms(900);
        // The second program's audio device and MPEG library reach the sound
        // function and the bitstream hook only through their gates.
#if KV_MORPHOS
        EXPECT_GT(host_emu_hook_calls(), gate_calls);
#else
        EXPECT_EQ(host_emu_hook_calls(), gate_calls);
#endif
        std::vector<int16_t> out = capture();
        ASSERT_GE(out.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << mode;
        EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(expected.size()), out.end(),
                                [](int16_t s) { return s == 0; }));
        EXPECT_EQ(free_channels(), 8);
        snd_music_free(SND_MUSIC_SOUND_FILE, music);
        music = nullptr;
    }
}

TEST_F(MpegAudioTest, Mpeg2And25DecodeFramesOf576Samples) {
    // MPEG-2.5 (lame's rates below 16000 Hz) at 11025 Hz first.
    const std::string lowest = encode("lowest", "-r 44100 -c 2", "--resample 11.025");
    const std::vector<int16_t> lowest_expected = mpg123_samples(lowest, 2);
    kvSoundFile* file = open_music(lowest);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->rate, 11025);
    EXPECT_EQ(file->frames_per_block, 576);
    EXPECT_EQ(read_all(file), lowest_expected);
    snd_music_free(SND_MUSIC_SOUND_FILE, music);
    music = nullptr;

    const std::string mp3 = encode("low", "-r 44100 -c 2", "--resample 22.05");
    const std::vector<int16_t> expected = mpg123_samples(mp3, 2);
    file = open_music(mp3);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->rate, 22050);
    EXPECT_EQ(file->frames_per_block, 576);
    EXPECT_EQ(read_all(file), expected);
    // Played, the channel runs at the stream's rate.
    snd_file_seek(file, 0);
    ASSERT_EQ(snd_music_play(SND_MUSIC_SOUND_FILE, file, {1, nullptr}, 1, 1, 64), 0);
    advance_ms(100);
    const std::vector<int16_t> out = capture();
    int64_t sounding = 0;
    for (int16_t s : out)
        sounding += s != 0;
    EXPECT_GT(sounding, 2 * 4000);
}

TEST_F(MpegAudioTest, Layer1StreamsOfBothVersionsDecodeFramesOf384Samples) {
    struct Case {
        int32_t rate;
        int32_t channels;
    };
    for (const Case& c : {Case{48000, 2}, Case{44100, 1}, Case{24000, 1}, Case{22050, 2}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const std::string path = dir + "/layer1-" + std::to_string(c.rate) + ".mp1";
        write_host_file(path, mpeg_layer1_stream(c.rate, c.channels, 120));
        const std::vector<int16_t> expected = mpg123_samples(path, c.channels);
        kvSoundFile* file = open_music(path);
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(snd_music_name(SND_MUSIC_SOUND_FILE, file), "MPEG Audio");
        EXPECT_EQ(file->rate, c.rate);
        EXPECT_EQ(file->frames_per_block, 384);
        EXPECT_EQ(file->length, 120 * 384);
        EXPECT_EQ(read_all(file), expected);
        snd_music_free(SND_MUSIC_SOUND_FILE, music);
        music = nullptr;
    }
}

TEST_F(MpegAudioTest, ALinkedFileDecodesLikeTheFileItself) {
    const std::string mp3 = encode("linked", "-r 48000 -c 2", "");
    const std::string bytes = read_host_file(mp3);
    const std::string container = dir + "/game.kva";
    write_host_file(container, std::string(777, 'x') + bytes + std::string(123, 'y'));
    char name[KV_CHUNK_NAME_SIZE];
    ASSERT_EQ(rt_make_chunk_name("song.mp3", name, sizeof name, 777, int64_t(bytes.size()), 0,
                                 container.c_str()),
              0);
    kvSoundFile* file = open_music(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), mpg123_samples(mp3, 2));
    // Seeking goes to the frame that holds the time.
    snd_music_seek(SND_MUSIC_SOUND_FILE, file, 240);
    EXPECT_EQ(file->position.load(), 240 * 48);
    const std::vector<int16_t> rest = read_all(file);
    const std::vector<int16_t> all = mpg123_samples(mp3, 2);
    const size_t frame = size_t(240 * 48 / 1152 * 1152);
    ASSERT_LE(rest.size(), all.size() - 2 * frame);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + ptrdiff_t(2 * frame)));
}

TEST_F(MpegAudioTest, TagsAndJunkBeforeTheFirstFrameAreSkipped) {
    const std::string tagged =
        encode("tagged", "-r 44100 -c 2", "--add-id3v2 --tt 'A title' --ta 'An artist'");
    const std::string junk = dir + "/junk.mp3";
    write_host_file(junk, std::string(700, '\0') + read_host_file(tagged));
    for (const std::string& path : {tagged, junk}) {
        SCOPED_TRACE(path);
        kvSoundFile* file = open_music(path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), mpg123_samples(path, 2));
        snd_music_free(SND_MUSIC_SOUND_FILE, music);
        music = nullptr;
    }
}

TEST_F(MpegAudioTest, WhatIsNotMpegAudioIsAnUnknownMusicFormat) {
    const std::string flac = dir + "/sound.flac";
    ASSERT_TRUE(sox("-n -r 44100 -c 2 -b 16 " + flac + " synth 0.5 sine 440 gain -6"));
    const std::string odd_wave = dir + "/odd.wav";
    std::string format = wave_format(2, 44100, 16);
    format += std::string(2, '\0');
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += char((i * 37) & 0xFF);
    write_host_file(odd_wave, riff_wave(riff_chunk("fmt ", format) + riff_chunk("data", data)));
    // libmpg123 finds frame headers in noise and decodes some of it (as
    // `mpg123` does with these files); noise is no MPEG audio.
    std::vector<std::string> paths = {flac, odd_wave};
    for (int gain = 5; gain <= 14; ++gain) {
        paths.push_back(dir + "/noise" + std::to_string(gain) + ".aiff");
        EXPECT_TRUE(sox("-R -n -r 22050 -c 2 -b 8 " + paths.back() + " synth 0.25 whitenoise gain -" +
                        std::to_string(gain)));
    }
    for (const std::string& path : paths) {
        int32_t kind = 0;
        void* object = nullptr;
        EXPECT_EQ(snd_music_open(path.c_str(), &kind, &object), KV_ERR_UNKNOWN_MUSIC_FORMAT)
            << path;
        const char* name = nullptr;
        EXPECT_EQ(snd_music_check(path.c_str(), &name), 0) << path;
        EXPECT_STREQ(name, "Unknown");
    }
}

} // namespace
