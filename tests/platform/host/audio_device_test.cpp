// The host's audio device: the mixer in deterministic mode with the memory
// sink (panning, repeats and queued sounds, the hook on every start, pitch,
// levels and clipping, unloading), the choice of sink and the WAV sink, and
// the pacing of the mixer thread.
#include "platform/amigaos4/os_byte_order.h"
#include "platform/host/host_audio.h"
#include "platform/host/host_audio_backends.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kChannels = 4;

// A mono 16-bit sound of big-endian words.
std::vector<uint8_t> words(const std::vector<int16_t>& values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i)
        os_store_be16(bytes.data() + 2 * i, uint16_t(values[i]));
    return bytes;
}

std::vector<uint8_t> constant(int16_t value, size_t frames) {
    return words(std::vector<int16_t>(frames, value));
}

struct HookLog {
    std::vector<std::pair<int32_t, int64_t>> starts; // channel, frames mixed so far
    // What the hook does at each start of channel 0 (by the start's number).
    std::vector<std::pair<uint32_t, int64_t>> queue; // sound, length; empty: nothing
};

void log_hook(hostAudio* audio, int32_t channel, void* user) {
    auto* log = static_cast<HookLog*>(user);
    const size_t index = log->starts.size();
    log->starts.push_back({channel, host_audio_frames_mixed(audio)});
    if (index < log->queue.size() && log->queue[index].first != 0)
        host_audio_set_sound(audio, channel, log->queue[index].first, 0, log->queue[index].second,
                             false);
}

class AudioDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("KV_AUDIO", "memory");
        host_audio_reset_choice();
        host_audio_set_deterministic(true);
        audio = host_audio_alloc({kChannels, 16, log_hook, &log});
        ASSERT_NE(audio, nullptr);
        // Each channel reaches full scale.
        host_audio_set_master(audio, kChannels * HOST_AUDIO_UNITY);
        host_audio_control(audio, true);
    }
    void TearDown() override {
        host_audio_free(audio);
        host_audio_reset_choice();
    }
    void play(int32_t channel, uint32_t sound, uint32_t frequency, int32_t pan,
              int32_t volume = HOST_AUDIO_UNITY) {
        const hostAudioStart start = {channel, frequency, volume, pan, sound, 0, 0};
        host_audio_play(audio, &start, 1);
    }
    kvEnvGuard env;
    HookLog log;
    hostAudio* audio = nullptr;
};

TEST_F(AudioDeviceTest, PanningSpreadsAMonoSoundBetweenTheSides) {
    const std::vector<uint8_t> sound = constant(16000, 4800);
    ASSERT_TRUE(host_audio_load_sound(audio, 1, HOST_AUDIO_MONO16, sound.data(), 4800));
    struct Case {
        int32_t pan;
        int16_t left, right;
    };
    const Case cases[] = {{0, 16000, 0}, {HOST_AUDIO_PAN_CENTRE, 8000, 8000}, {0x10000, 0, 16000}};
    for (const Case& c : cases) {
        host_audio_capture_clear(audio);
        play(0, 1, HOST_AUDIO_RATE, c.pan);
        host_audio_advance(audio, 100);
        const std::vector<int16_t> out = host_audio_capture(audio);
        ASSERT_EQ(out.size(), 200u);
        EXPECT_EQ(out[0], c.left) << "pan " << c.pan;
        EXPECT_EQ(out[1], c.right) << "pan " << c.pan;
        EXPECT_EQ(out[198], c.left);
        EXPECT_EQ(out[199], c.right);
    }
}

TEST_F(AudioDeviceTest, ASoundRepeatsUntilAQueuedOneTakesOverAndTheHookSeesEveryStart) {
    const std::vector<uint8_t> a = constant(1000, 100);
    const std::vector<uint8_t> b = constant(2000, 50);
    ASSERT_TRUE(host_audio_load_sound(audio, 1, HOST_AUDIO_MONO16, a.data(), 100));
    ASSERT_TRUE(host_audio_load_sound(audio, 2, HOST_AUDIO_MONO16, b.data(), 50));
    // Start 1 (the play) queues nothing, so A repeats; the repeat queues B;
    // B queues no sound; the switch to no sound is the last start.
    log.queue = {{0, 0}, {2, 0}, {HOST_AUDIO_NOSOUND, 0}};
    play(0, 1, HOST_AUDIO_RATE, 0);
    host_audio_advance(audio, 1000);
    ASSERT_EQ(log.starts.size(), 4u);
    EXPECT_EQ(log.starts[0].second, 0);
    // Later starts are seen inside the quantum that holds them.
    EXPECT_EQ(log.starts[1].second, 0);
    EXPECT_EQ(log.starts[2].second, 128);
    EXPECT_EQ(log.starts[3].second, 128);
    const std::vector<int16_t> out = host_audio_capture(audio);
    ASSERT_EQ(out.size(), 2000u);
    for (int frame : {0, 99, 100, 199})
        EXPECT_EQ(out[2 * frame], 1000) << frame;
    for (int frame : {200, 249})
        EXPECT_EQ(out[2 * frame], 2000) << frame;
    for (int frame : {250, 999})
        EXPECT_EQ(out[2 * frame], 0) << frame;
}

TEST_F(AudioDeviceTest, TheFrequencySetsTheStepThroughTheSound) {
    std::vector<int16_t> ramp(200);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i * 10);
    const std::vector<uint8_t> sound = words(ramp);
    ASSERT_TRUE(host_audio_load_sound(audio, 1, HOST_AUDIO_MONO16, sound.data(), 200));
    struct Case {
        uint32_t frequency;
        std::vector<int16_t> first; // left side of the first frames
    };
    const Case cases[] = {{24000, {0, 0, 10, 10, 20, 20}}, {96000, {0, 20, 40, 60, 80, 100}}};
    for (const Case& c : cases) {
        host_audio_capture_clear(audio);
        play(0, 1, c.frequency, 0);
        host_audio_advance(audio, 6);
        const std::vector<int16_t> out = host_audio_capture(audio);
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(out[2 * i], c.first[i]) << c.frequency << " frame " << i;
    }
}

TEST_F(AudioDeviceTest, ChannelsAddUpUnderTheMasterLevelAndClip) {
    const std::vector<uint8_t> loud = constant(30000, 300);
    ASSERT_TRUE(host_audio_load_sound(audio, 1, HOST_AUDIO_MONO16, loud.data(), 300));
    const std::vector<uint8_t> stereo8 = {0x40, 0xc0}; // left +64, right -64
    ASSERT_TRUE(host_audio_load_sound(audio, 2, HOST_AUDIO_STEREO8, stereo8.data(), 1));
    play(0, 1, HOST_AUDIO_RATE, 0);
    play(1, 1, HOST_AUDIO_RATE, 0, HOST_AUDIO_UNITY / 2);
    play(2, 2, HOST_AUDIO_RATE, HOST_AUDIO_PAN_CENTRE);
    host_audio_advance(audio, 1);
    std::vector<int16_t> out = host_audio_capture(audio);
    // 30000 + 15000 + 64 × 256 clips on the left; the right has the stereo
    // sound's right side only.
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -64 * 256);
    // The default level (1.0) shares full scale among the channels.
    host_audio_clear_master(audio);
    host_audio_capture_clear(audio);
    host_audio_advance(audio, 1);
    out = host_audio_capture(audio);
    EXPECT_EQ(out[0], (30000 + 15000 + 64 * 256) / kChannels);
}

TEST_F(AudioDeviceTest, UnloadingASoundSilencesItsChannelsAndImmediateChangesApplyNow) {
    const std::vector<uint8_t> sound = constant(5000, 1000);
    ASSERT_TRUE(host_audio_load_sound(audio, 1, HOST_AUDIO_MONO16, sound.data(), 1000));
    EXPECT_FALSE(host_audio_load_sound(audio, 1, HOST_AUDIO_MONO16, sound.data(), 1000));
    EXPECT_FALSE(host_audio_load_sound(audio, 16, HOST_AUDIO_MONO16, sound.data(), 1000));
    play(0, 1, HOST_AUDIO_RATE, 0);
    host_audio_advance(audio, 10);
    host_audio_set_vol(audio, 0, HOST_AUDIO_UNITY / 2, 0, true);
    host_audio_advance(audio, 10);
    // Silencing a channel is no start of a sound.
    host_audio_set_sound(audio, 0, HOST_AUDIO_NOSOUND, 0, 0, true);
    host_audio_advance(audio, 10);
    play(1, 1, HOST_AUDIO_RATE, 0);
    host_audio_advance(audio, 10);
    host_audio_unload_sound(audio, 1);
    host_audio_advance(audio, 10);
    const std::vector<int16_t> out = host_audio_capture(audio);
    EXPECT_EQ(out[2 * 5], 5000);
    EXPECT_EQ(out[2 * 15], 2500);
    EXPECT_EQ(out[2 * 25], 0);
    EXPECT_EQ(out[2 * 35], 5000);
    EXPECT_EQ(out[2 * 45], 0);
    EXPECT_EQ(log.starts.size(), 2u);
}

TEST(AudioSinkTest, TheSinkIsChosenOnceByKvAudioAndTheWavSinkWritesAFile) {
    const kvTestDir files("kv-audio-sink");
    const std::string path = files.path("out.wav");
    kvEnvGuard env;
    env.set("KV_AUDIO", "no-such-sink");
    host_audio_reset_choice();
    EXPECT_EQ(host_audio_alloc({2, 4, nullptr, nullptr}), nullptr);
    env.set("KV_AUDIO", "no-such-sink,wav");
    env.set("KV_AUDIO_WAV", path.c_str());
    host_audio_reset_choice();
    host_audio_set_deterministic(true);
    hostAudio* audio = host_audio_alloc({2, 4, nullptr, nullptr});
    ASSERT_NE(audio, nullptr);
    EXPECT_STREQ(host_audio_sink_name(audio), "wav");
    const std::vector<uint8_t> sound = constant(-1234, 10);
    ASSERT_TRUE(host_audio_load_sound(audio, 1, HOST_AUDIO_MONO16, sound.data(), 10));
    host_audio_set_master(audio, 2 * HOST_AUDIO_UNITY);
    host_audio_control(audio, true);
    const hostAudioStart start = {0, HOST_AUDIO_RATE, HOST_AUDIO_UNITY, 0, 1, 0, 0};
    host_audio_play(audio, &start, 1);
    host_audio_advance(audio, 300);
    host_audio_free(audio);
    host_audio_reset_choice();

    const std::string text = files.read("out.wav");
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    ASSERT_EQ(bytes.size(), 44u + 300 * 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(os_load_le32(&bytes[4]), 36u + 300 * 4);
    EXPECT_EQ(os_load_le16(&bytes[22]), 2);
    EXPECT_EQ(os_load_le32(&bytes[24]), uint32_t(HOST_AUDIO_RATE));
    EXPECT_EQ(os_load_le32(&bytes[40]), 300u * 4);
    EXPECT_EQ(int16_t(os_load_le16(&bytes[44])), -1234);
    EXPECT_EQ(int16_t(os_load_le16(&bytes[46])), 0);
}

TEST(AudioSinkTest, TheMixerThreadKeepsPaceWithTheClock) {
    kvEnvGuard env;
    env.set("KV_AUDIO", "memory");
    host_audio_reset_choice();
    host_audio_set_deterministic(false);
    hostAudio* audio = host_audio_alloc({2, 4, nullptr, nullptr});
    ASSERT_NE(audio, nullptr);
    const auto begin = std::chrono::steady_clock::now();
    host_audio_control(audio, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t mixed = host_audio_frames_mixed(audio);
    const int64_t elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - begin)
                                   .count();
    host_audio_free(audio);
    host_audio_reset_choice();
    host_audio_set_deterministic(true);
    // Never further ahead of the clock than its lead and the quantum being mixed.
    EXPECT_LE(mixed, elapsed_us * HOST_AUDIO_RATE / 1000000 + 3 * HOST_AUDIO_QUANTUM);
    EXPECT_GT(mixed, 0);
}

// A mixer thread held up for a second goes on from now: it may catch up
// two quanta and is then paced again, instead of racing through a second of
// frames (which would drain stream buffers faster than they are refilled).
TEST(AudioSinkTest, AMixerHeldUpForASecondCatchesUpTwoQuantaOnly) {
    const auto begin = std::chrono::steady_clock::now();
    hostAudioClockPacer pacer;
    pacer.start_us =
        std::chrono::duration_cast<std::chrono::microseconds>(begin.time_since_epoch()).count() -
        1000000;
    int64_t written = 0;
    while (host_audio_pacer_wait_us(&pacer) == 0 && written < HOST_AUDIO_RATE) {
        host_audio_pacer_wrote(&pacer, HOST_AUDIO_QUANTUM);
        written += HOST_AUDIO_QUANTUM;
    }
    const int64_t elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - begin)
                                   .count();
    // The lead of two quanta and the one being mixed, and what the clock
    // gave meanwhile (a loaded machine may hold this thread up too).
    EXPECT_GE(written, 2 * HOST_AUDIO_QUANTUM);
    EXPECT_LE(written, 3 * HOST_AUDIO_QUANTUM + elapsed_us * HOST_AUDIO_RATE / 1000000);
}

} // namespace
