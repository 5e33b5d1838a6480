// The audio side with the mixer thread running, as a player runs it: events
// of a sample through the sound server, music streamed in real time without
// a gap, and shutdown with a stream playing. These run under
// ThreadSanitizer too (label tsan).
#include "tests/sound/sound_fixture.h"

#include "platform/host/host_audio.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "sound/sound_events.h"
#include "sound/sound_objects.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

class SoundThreadTest : public SoundTest {
  protected:
    SoundThreadTest() : SoundTest(false) {}
    // Events until count have arrived, or ten seconds (a loaded machine
    // may hold the threads up long).
    std::vector<SoundEventRecord> wait_for_events(size_t count) {
        std::vector<SoundEventRecord> events;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (events.size() < count && std::chrono::steady_clock::now() < until) {
            for (const SoundEventRecord& event : take_events())
                events.push_back(event);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return events;
    }
    kvSoundFile* open_music(const std::string& options, const char* length) {
        const std::string wave = dir + "/music.wav";
        EXPECT_TRUE(
            sox("-n " + options + " " + wave + " synth " + length + " sine 440 sine 660 gain -6"));
        int32_t format = 0;
        void* object = nullptr;
        EXPECT_EQ(snd_music_open(wave.c_str(), &format, &object), 0);
        return static_cast<kvSoundFile*>(object);
    }
};

TEST_F(SoundThreadTest, ASamplesEventsComeThroughTheSoundServer) {
    g_on_sample_loop = 1;
    g_on_sample_end = 1;
    kvSample* sample = make_constant_sample(30, 400); // 50 ms at 8000 Hz
    ASSERT_EQ(play(sample, 3, 8000, 64, 0, -1, 2), 0);
    const std::vector<SoundEventRecord> events = wait_for_events(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, SND_EVENT_SAMPLE_LOOP);
    EXPECT_EQ(events[1].type, SND_EVENT_SAMPLE_LOOP);
    EXPECT_EQ(events[1].position, 50);
    EXPECT_EQ(events[2].type, SND_EVENT_SAMPLE_END);
    EXPECT_EQ(events[2].position, 100);
    EXPECT_EQ(events[2].count, 2);
}

TEST_F(SoundThreadTest, MusicStreamsInRealTimeWithoutAGap) {
    // At an eighth of the output's rate every frame of the file is heard
    // eight times over; a buffer filled too late would show as a gap or as
    // stale frames. At that rate a stream buffer plays for 294 ms, which is
    // how late the streaming task may be, even on a loaded machine.
    kvSoundFile* music = open_music("-r 6000 -c 2 -b 16 -e signed", "1.2");
    ASSERT_NE(music, nullptr);
    ASSERT_TRUE(sox(dir + "/music.wav -t raw -e signed -b 16 -B " + dir + "/music.raw"));
    std::vector<int16_t> frames;
    const std::vector<int16_t> file = be_words(read_host_file(dir + "/music.raw"));
    for (size_t i = 0; i + 1 < file.size(); i += 2)
        for (int copy = 0; copy < 8; ++copy)
            frames.insert(frames.end(), {file[i], file[i + 1]});
    g_on_music_end = 1;
    ASSERT_EQ(snd_music_play(SND_MUSIC_SOUND_FILE, music, {1, nullptr}, 1, 1, 64), 0);
    const std::vector<SoundEventRecord> events = wait_for_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, SND_EVENT_MUSIC_END);
    const std::vector<int16_t> out = capture();
    size_t from = 0;
    while (from < frames.size() && frames[from] == 0)
        ++from;
    size_t at = 0;
    while (at < out.size() && out[at] == 0)
        ++at;
    ASSERT_GE(out.size() - at, frames.size() - from);
    EXPECT_TRUE(std::equal(frames.begin() + std::ptrdiff_t(from), frames.end(),
                           out.begin() + std::ptrdiff_t(at)));
    snd_music_free(SND_MUSIC_SOUND_FILE, music);
}

TEST_F(SoundThreadTest, ShutdownWithAStreamPlayingEndsBothProcessesFirst) {
    kvSoundFile* music = open_music("-r 44100 -c 2 -b 16 -e signed", "1");
    ASSERT_NE(music, nullptr);
    ASSERT_EQ(snd_music_play(SND_MUSIC_SOUND_FILE, music, {1, nullptr}, 0, 1, 64), 0);
    // Until the music is heard (ten seconds at most on a loaded machine).
    size_t sounding = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sounding <= 1000 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<int16_t> out = capture();
        sounding = size_t(std::count_if(out.begin(), out.end(), [](int16_t v) { return v != 0; }));
    }
    EXPECT_GT(sounding, 1000u);
    snd_audio_shutdown();
    EXPECT_EQ(g_streaming_task.load(), nullptr);
    EXPECT_EQ(g_sound_server.load(), nullptr);
    EXPECT_EQ(g_audio_ctrl, nullptr);
    snd_file_close(music);
}

} // namespace
