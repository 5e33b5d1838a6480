// Channels and one-shot samples through the Part functions, heard in the
// memory sink: the channel limit, the sound-number limit, passes and times,
// panning, pitch and volume changes, the master volume, and the loop and
// end events.
#include "tests/sound/sound_fixture.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_audio.h"
#include "sound/output/audio_output.h"
#include "runtime/error_codes.h"
#include "sound/sound_events.h"
#include "sound/sound_objects.h"

#include <algorithm>

namespace {

// A sample played at the output's own rate gives one output frame for each of its frames, so tests
// can compare by frame index.
constexpr int32_t kRate = HOST_AUDIO_RATE;

// The frames between the first and the last frame that is not silent.
int64_t sounding_frames(const std::vector<int16_t>& out) {
    // Silence between two sounding frames is counted too; a capture with no sound gives 0.
    int64_t first = -1;
    int64_t last = -1;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == 0) continue;
        // The capture interleaves left and right, so values 2n and 2n + 1 belong to frame n.
        const int64_t frame = int64_t(i / 2);
        if (first < 0) first = frame;
        last = frame;
    }
    return first < 0 ? 0 : last - first + 1;
}

// Returns a copy made under the lock, so the caller can read it while the mixer goes on. If no
// channel holds the sample, the copy is value-initialised; if several do, the last one wins.
kvAudioChannel channel_of(kvSample* sample) {
    os_audio_lock(g_audio_ctrl);
    kvAudioChannel found{};
    for (const kvAudioChannel& channel : g_audio_channels)
        if (channel.sample == sample) found = channel;
    os_audio_unlock(g_audio_ctrl);
    return found;
}

TEST_F(SoundTest, TheNinthSampleFindsNoChannelAndTheEightKeepSounding) {
    std::vector<kvSample*> played;
    for (int i = 0; i < 8; ++i) {
        played.push_back(make_constant_sample(10, kRate / 10));
        ASSERT_EQ(play(played.back(), i + 1, kRate), 0);
    }
    kvSample* ninth = make_constant_sample(10, kRate / 10);
    EXPECT_EQ(play(ninth, 9, kRate), KV_ERR_AUDIO_CHANNEL);
    EXPECT_EQ(free_channels(), 0);
    // Half of the samples' 100 ms, so all eight are still sounding when they are checked below.
    advance_ms(50);
    const std::vector<int16_t> out = capture();
    ASSERT_GE(out.size(), 200u);
    // Eight channels of 10 × 256 on the left.
    EXPECT_EQ(out[2 * 100], 8 * 10 * 256);
    EXPECT_EQ(out[2 * 100 + 1], 0);
    for (kvSample* sample : played)
        EXPECT_EQ(snd_sample_is_playing(sample), 1);
    EXPECT_EQ(snd_sample_is_playing(ninth), 0);
}

TEST_F(SoundTest, ACallThatIsNeverCommittedGivesItsChannelsBackAtTheNextBegin) {
    kvSample* sample = make_constant_sample(10, 100);
    snd_play_begin();
    ASSERT_EQ(snd_channel_play(sample, {1, nullptr}, kRate, 64, 0, -1, 1), 0);
    EXPECT_EQ(free_channels(), 7);
    // No snd_play_commit came in between, so this second begin has to release the channel reserved
    // above.
    snd_play_begin();
    EXPECT_EQ(free_channels(), 8);
}

TEST_F(SoundTest, The1022ndSampleLoadedAtOneTimeFindsNoSoundNumber) {
    for (int i = 0; i < SND_SOUNDS - SND_FIRST_SAMPLE_SOUND; ++i)
        ASSERT_NE(make_constant_sample(1, 1), nullptr) << i;
    // The buffer is allocated by hand because the create call is expected to fail, and after that
    // failure it is still the test's to free.
    auto* data = static_cast<uint8_t*>(os_alloc(1, 1));
    kvSample* sample = nullptr;
    int32_t layout = 0;
    EXPECT_EQ(snd_sample_create(data, 1, &sample, &layout), KV_ERR_SAMPLE_TO_SOUND_CARD);
    os_free(data);
    // A freed sample gives its number back.
    snd_sample_free(samples.back());
    // Drops the pointer just freed, so that nothing reaches it through the list again.
    samples.pop_back();
    EXPECT_NE(make_constant_sample(1, 1), nullptr);
}

// One way to ask for a length and what must come of it. Times and positions are in milliseconds; a
// time of -1 leaves the length to the number of times. The first case plays 1000 ms passes for
// 2500 ms: three passes, the last cut to 500 ms, heard for 2500 * 48 = 120000 output frames.
struct PassCase {
    const char* name;
    int32_t frames;
    int32_t frequency;
    int32_t time;
    int32_t times;
    int32_t passes;
    int32_t last_pass_time;
    int64_t heard_frames; // at the output rate
    int32_t end_position;
    int32_t end_count;
};

TEST_F(SoundTest, PassesAndTimesDecideHowLongASamplePlaysAndWhatItsEndReports) {
    const PassCase cases[] = {
        {"time 2500 of 1000 ms", 8000, 8000, 2500, 1, 3, 500, 2500 * 48, 2500, 3},
        {"time of whole passes", 8000, 8000, 2000, 1, 2, 1000, 2000 * 48, 2000, 2},
        {"time within one pass", 8000, 8000, 300, 1, 1, 300, 300 * 48, 300, 1},
        {"three times", 4000, 8000, -1, 3, 3, 500, 1500 * 48, 1500, 3},
        // 10 frames last 1.25 ms, counted as 1 ms: 50 passes of 10 frames.
        {"far shorter than its time", 10, 8000, 50, 1, 50, 1, 500 * 6, 50, 50},
    };
    g_on_sample_end = 1;
    int32_t id = 1;
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames left from the previous case would stretch the span that sounding_frames measures.
        host_audio_capture_clear(g_audio_ctrl);
        kvSample* sample = make_constant_sample(20, c.frames);
        ASSERT_EQ(play(sample, id, c.frequency, 64, 0, c.time, c.times), 0);
        // Read before the output advances, because the channel is free again once the sample has
        // ended.
        const kvAudioChannel channel = channel_of(sample);
        EXPECT_EQ(channel.passes_wanted, c.passes);
        EXPECT_EQ(channel.last_pass_time, c.last_pass_time);
        // Longer than the longest case, 2500 ms, so each sample has ended and its event is queued.
        advance_ms(3000);
        // The heard length may be off by up to one mixing quantum. In the last case each 10-frame
        // pass fills 60 output frames, so 50 passes sound for 3000 frames (62.5 ms) although the
        // end event reports 50 ms.
        EXPECT_NEAR(double(sounding_frames(capture())), double(c.heard_frames),
                    double(HOST_AUDIO_QUANTUM));
        const std::vector<SoundEventRecord> events = take_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, SND_EVENT_SAMPLE_END);
        EXPECT_EQ(events[0].id.number, id);
        EXPECT_EQ(events[0].position, c.end_position);
        EXPECT_EQ(events[0].count, c.end_count);
        EXPECT_EQ(free_channels(), 8);
        ++id;
    }
}

TEST_F(SoundTest, PanningPutsTheSampleLeftInTheMiddleOrRight) {
    struct Case {
        int32_t panning;
        int16_t left, right;
    };
    // A value of 64 at full volume comes out as 64 * 256 = 16384; in the middle each side gets
    // half of that.
    const Case cases[] = {{0, 16384, 0}, {128, 8192, 8192}, {255, 0, 16384}};
    for (const Case& c : cases) {
        // The previous case's sample lasts 10 ms and only 5 ms of it were played, so its rest
        // would be mixed into this case.
        snd_channel_stop(nullptr);
        host_audio_capture_clear(g_audio_ctrl);
        kvSample* sample = make_constant_sample(64, 480);
        ASSERT_EQ(play(sample, 1, kRate, 64, c.panning), 0);
        advance_ms(5);
        const std::vector<int16_t> out = capture();
        EXPECT_EQ(out[20], c.left) << c.panning;
        EXPECT_EQ(out[21], c.right) << c.panning;
    }
    // The master volume scales everything relative to the one the output
    // opened with.
    snd_channel_stop(nullptr);
    kvSample* sample = make_constant_sample(64, 4800);
    ASSERT_EQ(play(sample, 2, kRate), 0);
    // The expected 8192 is half of 16384, so 32 is measured against an opening volume of 64.
    snd_set_master_volume(32);
    host_audio_capture_clear(g_audio_ctrl);
    advance_ms(5);
    EXPECT_EQ(capture()[20], 8192);
}

TEST_F(SoundTest, PitchAndVolumeChangeOnlyTheChannelsOfTheirSample) {
    // The ramp makes each output value tell which sample frame it came from: frame n gives n * 256
    // at full volume, for the first 100 frames.
    std::vector<int8_t> ramp(2000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int8_t(i % 100);
    kvSample* playing = make_sample(ramp);
    kvSample* silent = make_constant_sample(50, 100);
    ASSERT_EQ(play(playing, 1, kRate), 0);
    // SetPitch of a sample that does not play changes no channel.
    snd_channel_set(silent, kRate / 2, 64, 0);
    advance_frames(10);
    snd_channel_set(playing, kRate / 2, 64, 0);
    advance_frames(10);
    // The volume drops from 64 to 32. Ten output frames at half pitch used up only sample frames
    // 10 to 14, so the next one heard is 15, at 15 * 128.
    snd_channel_set(playing, -1, 32, 0);
    advance_frames(10);
    const std::vector<int16_t> out = capture();
    for (int frame = 0; frame < 10; ++frame)
        EXPECT_EQ(out[2 * frame], frame * 256) << frame;
    // Half the pitch: each frame twice.
    EXPECT_EQ(out[2 * 10], 10 * 256);
    EXPECT_EQ(out[2 * 11], 10 * 256);
    EXPECT_EQ(out[2 * 12], 11 * 256);
    // Half the volume.
    EXPECT_EQ(out[2 * 20], 15 * 128);
}

TEST_F(SoundTest, StopSampleSilencesItsChannelsWithoutAnEvent) {
    // With the end handler installed, an empty queue shows that stopping itself queues no event,
    // not that events were switched off.
    g_on_sample_end = 1;
    kvSample* sample = make_constant_sample(10, 4800);
    ASSERT_EQ(play(sample, 1, kRate), 0);
    advance_ms(10);
    snd_channel_stop(sample);
    EXPECT_EQ(free_channels(), 8);
    // Removes the 10 ms heard before the stop, leaving only what comes after it.
    host_audio_capture_clear(g_audio_ctrl);
    // Well past the 90 ms the sample still had to play, so a natural end would have shown up as
    // well.
    advance_ms(200);
    EXPECT_EQ(sounding_frames(capture()), 0);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(SoundTest, LoopAndEndEventsAreQueuedOnlyWhileTheirHandlersAreInstalled) {
    struct Case {
        int32_t on_loop, on_end;
        std::vector<std::vector<int32_t>> events; // type, position, count
    };
    // A loop event (6) comes at the start of each pass, the first included, with the position in
    // milliseconds and the pass number. The end event (5) comes once, at 3 * 500 = 1500 ms with
    // the count of passes.
    const Case cases[] = {
        {1, 1, {{6, 0, 1}, {6, 500, 2}, {6, 1000, 3}, {5, 1500, 3}}},
        {0, 1, {{5, 1500, 3}}},
        {1, 0, {{6, 0, 1}, {6, 500, 2}, {6, 1000, 3}}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        g_on_sample_loop = c.on_loop;
        g_on_sample_end = c.on_end;
        // 4000 frames at 8000 Hz: d = 500 ms.
        kvSample* sample = make_constant_sample(10, 4000);
        ASSERT_EQ(play(sample, 7, 8000, 64, 0, -1, 3), 0);
        // Runs past the end at 1500 ms, so the channel is free and all events are queued before
        // the next case changes the handlers.
        advance_ms(2000);
        const std::vector<SoundEventRecord> events = take_events();
        // Stops the test on a wrong count, since the loop below indexes both lists by the same i.
        ASSERT_EQ(events.size(), c.events.size()) << c.on_loop << c.on_end;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].type, c.events[i][0]);
            EXPECT_EQ(events[i].position, c.events[i][1]);
            EXPECT_EQ(events[i].count, c.events[i][2]);
            EXPECT_EQ(events[i].id.number, 7);
        }
    }
    int32_t type = 0;
    kvObjectId id{};
    int32_t position = 0;
    int32_t count = 0;
    // Every case has taken its events, so the queue must now report that it is empty.
    EXPECT_EQ(snd_pop_event(&type, &id, &position, &count), 0);
}

} // namespace
