// Music streamed from a WAVE file by the streaming task, heard in the
// memory sink: every frame of the file in order (through the two buffers,
// over loops), the music-end event and the freed channel, times 0 without
// end, pause and resume without a gap, and seeking.
#include "tests/sound/sound_fixture.h"

#include "platform/host/host_audio.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "runtime/error_codes.h"
#include "sound/sound_events.h"
#include "sound/sound_objects.h"

namespace {

// A 48000 Hz stereo 16-bit WAVE plays at the output's rate with unity gain
// on both sides (centre panning keeps a stereo sound's sides), so the
// capture holds its frames exactly.
class StreamingTest : public SoundTest {
  protected:
    // The raw copy of the WAVE is the reference for the tests: what the capture must hold is
    // compared with these words, so the file needs no second decoder.
    void SetUp() override {
        SoundTest::SetUp();
        const std::string wave = dir + "/music.wav";
        // 0.25 s: 12000 frames, a little under seven stream buffers.
        ASSERT_TRUE(sox("-n -r 48000 -c 2 -b 16 -e signed " + wave +
                        " synth 0.25 sine 440 sine 660 synth 0.25 pinknoise mix gain -6"));
        // Big-endian words (-B) are what be_words reads back; left and right alternate, so frame n
        // is at frames[2n] and frames[2n + 1].
        ASSERT_TRUE(sox(wave + " -t raw -e signed -b 16 -B " + dir + "/music.raw"));
        frames = be_words(read_host_file(dir + "/music.raw"));
        ASSERT_EQ(frames.size(), 2u * 12000);
        int32_t format = 0;
        void* object = nullptr;
        ASSERT_EQ(snd_music_open(wave.c_str(), &format, &object), 0);
        ASSERT_EQ(format, SND_MUSIC_SOUND_FILE);
        music = static_cast<kvSoundFile*>(object);
    }
    void TearDown() override {
        snd_music_free(SND_MUSIC_SOUND_FILE, music);
        SoundTest::TearDown();
    }
    // The id number 5 comes back in the music-end event. loops_started is the pass that playing
    // begins in: 1 for a fresh start, and for a resume the loops that snd_music_stop gave.
    int32_t play_music(int32_t times, int32_t loops_started = 1) {
        return snd_music_play(SND_MUSIC_SOUND_FILE, music, {5, nullptr}, times, loops_started, 64);
    }
    // Whether the capture from frame `at` holds the file's frames from
    // `from` to `to`.
    ::testing::AssertionResult holds(const std::vector<int16_t>& out, size_t at, size_t from,
                                     size_t to) {
        for (size_t frame = from; frame < to; ++frame) {
            // The arguments count frames and the vectors hold words, hence the factor 2: with at
            // 7200 and from 4800, frame 4800 is looked for at word 14400.
            const size_t i = 2 * (at + frame - from);
            if (i + 1 >= out.size())
                return ::testing::AssertionFailure() << "capture ends at " << i;
            if (out[i] != frames[2 * frame] || out[i + 1] != frames[2 * frame + 1])
                return ::testing::AssertionFailure()
                       << "frame " << frame << " at " << at + frame - from << ": " << out[i] << ","
                       << out[i + 1] << " instead of " << frames[2 * frame] << ","
                       << frames[2 * frame + 1];
        }
        return ::testing::AssertionSuccess();
    }
    bool silent(const std::vector<int16_t>& out, size_t from, size_t to) {
        // Frames beyond the end of the capture count as silent, so the capture may be shorter than
        // the range asked for.
        for (size_t i = 2 * from; i < 2 * to && i < out.size(); ++i)
            if (out[i]) return false;
        return true;
    }
    std::vector<int16_t> frames;
    kvSoundFile* music = nullptr;
};

TEST_F(StreamingTest, PlayedOnceEveryFrameIsHeardThenOneMusicEndFreesTheChannel) {
    g_on_music_end = 1;
    ASSERT_EQ(play_music(1), 0);
    // A stereo stream takes one of the eight channels, not two.
    EXPECT_EQ(free_channels(), 7);
    // 400 ms are 19200 frames; the file ends at 12000, so 7200 frames of silence must follow.
    advance_ms(400);
    const std::vector<int16_t> out = capture();
    EXPECT_TRUE(holds(out, 0, 0, 12000));
    EXPECT_TRUE(silent(out, 12000, 400 * 48));
    const std::vector<SoundEventRecord> events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, SND_EVENT_MUSIC_END);
    EXPECT_EQ(events[0].id.number, 5);
    EXPECT_EQ(events[0].position, 0);
    EXPECT_EQ(events[0].count, 0);
    EXPECT_EQ(free_channels(), 8);
    EXPECT_EQ(g_stream_sounds[0], -1);
    // Playing to the end rewinds the file, so the next play starts at frame 0.
    EXPECT_EQ(music->position.load(), 0);
}

TEST_F(StreamingTest, TimesTwoPlaysTheFileTwiceWithoutAGapAndTimesZeroNeverEnds) {
    g_on_music_end = 1;
    ASSERT_EQ(play_music(2), 0);
    // Two passes take 24000 frames or 500 ms; the other 200 ms show that no third pass starts.
    advance_ms(700);
    std::vector<int16_t> out = capture();
    EXPECT_TRUE(holds(out, 0, 0, 12000));
    EXPECT_TRUE(holds(out, 12000, 0, 12000));
    EXPECT_TRUE(silent(out, 24000, 700 * 48));
    EXPECT_EQ(take_events().size(), 1u);

    // With the capture emptied, frame 0 of the next one is the first frame of the endless play.
    host_audio_capture_clear(g_audio_ctrl);
    ASSERT_EQ(play_music(0), 0);
    // 1100 ms are 52800 frames: four whole passes of 12000 and 4800 frames of a fifth, so the
    // music is still playing when it is stopped.
    advance_ms(1100);
    out = capture();
    for (size_t pass = 0; pass < 4; ++pass)
        EXPECT_TRUE(holds(out, pass * 12000, 0, 12000)) << pass;
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(free_channels(), 7);
    int32_t loops = 0;
    int64_t position = -1;
    // The 0 asks for a stop, which rewinds the file; the pause tests pass 1 and the position is
    // kept.
    EXPECT_EQ(snd_music_stop(SND_MUSIC_SOUND_FILE, music, 0, &loops, &position), 0);
    EXPECT_EQ(free_channels(), 8);
    EXPECT_EQ(music->position.load(), 0);
}

TEST_F(StreamingTest, APauseKeepsThePositionThatWasHeardAndResumeGoesOnFromThere) {
    ASSERT_EQ(play_music(1), 0);
    advance_ms(100);
    int32_t loops = 0;
    int64_t position = -1;
    EXPECT_EQ(snd_music_stop(SND_MUSIC_SOUND_FILE, music, 1, &loops, &position), 0);
    // 100 ms at 48 frames each make 4800: the position counts what was heard, not how far the file
    // was read ahead into the buffers.
    EXPECT_EQ(position, 4800);
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(free_channels(), 8);
    // These 50 ms of pause are the 2400 silent frames from 4800 to 7200 checked below.
    advance_ms(50);
    ASSERT_EQ(play_music(1, loops), 0);
    advance_ms(300);
    const std::vector<int16_t> out = capture();
    EXPECT_TRUE(holds(out, 0, 0, 4800));
    EXPECT_TRUE(silent(out, 4800, 7200));
    EXPECT_TRUE(holds(out, 7200, 4800, 12000));
}

TEST_F(StreamingTest, APauseInTheSecondPassResumesInThatPass) {
    g_on_music_end = 1;
    ASSERT_EQ(play_music(2), 0);
    // 15000 frames are the first pass of 12000 and 3000 of the second, hence position 3000 and
    // loops 2.
    advance_frames(15000);
    int32_t loops = 0;
    int64_t position = -1;
    snd_music_stop(SND_MUSIC_SOUND_FILE, music, 1, &loops, &position);
    EXPECT_EQ(position, 3000);
    EXPECT_EQ(loops, 2);
    // Handing loops back makes this the last of the two passes; begun as pass 1, the music would
    // go on after frame 24000, where silence is expected.
    ASSERT_EQ(play_music(2, loops), 0);
    advance_ms(300);
    const std::vector<int16_t> out = capture();
    EXPECT_TRUE(holds(out, 12000, 0, 3000));
    EXPECT_TRUE(holds(out, 15000, 3000, 12000));
    EXPECT_TRUE(silent(out, 24000, 24000 + 2000));
    // One event in all: the pause itself must not report a music end.
    EXPECT_EQ(take_events().size(), 1u);
}

TEST_F(StreamingTest, SeekingMovesTheFileAndTheQueriesDescribeIt) {
    // Seeking takes milliseconds and the position counts frames: 100 * 48 = 4800.
    snd_music_seek(SND_MUSIC_SOUND_FILE, music, 100);
    EXPECT_EQ(music->position.load(), 4800);
    struct Case {
        int32_t what;
        int64_t answer;
    };
    // The last answer depends on integer division in this order: 192000 / 1024 gives 187, times 8
    // is 1496, where exact arithmetic would give 1500.
    const Case cases[] = {{0, 250}, {1, 100}, {3, 5}, {4, 48000}, {5, 48000 * 4 / 1024 * 8}};
    for (const Case& c : cases)
        EXPECT_EQ(snd_music_query(c.what, SND_MUSIC_SOUND_FILE, music), c.answer) << c.what;
    EXPECT_STREQ(snd_music_name(SND_MUSIC_SOUND_FILE, music), "RIFF WAVE");
    ASSERT_EQ(play_music(1), 0);
    advance_ms(50);
    EXPECT_TRUE(holds(capture(), 0, 4800, 4800 + 2400));
}

} // namespace
