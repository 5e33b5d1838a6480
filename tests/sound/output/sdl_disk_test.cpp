// End to end through SDL: a short run (a sample played twice, then music)
// heard through SDL audio with its disk driver gives the same samples as
// the same run in the memory sink. The mixer is deterministic in both, so
// what is mixed does not hang on how the threads were scheduled, and SDL
// holds its device until the run has been mixed: the disk file is then the
// memory sink's capture between silences, frame for frame.
//
// In real time the mixer thread keeps SDL's queue filled; on a loaded
// machine the device may find it empty and play silence in between, so
// that run is compared by its sounding frames: all of them, in order. So is
// a script played by the player program, heard once through the disk driver
// and once through the WAV file sink.
#include "tests/sound/sound_fixture.h"
#include "tests/support/test_support.h"

#include "platform/amigaos4/os_byte_order.h"
#include "platform/amigaos4/os_file.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/amigaos4/os_system.h"
#include "platform/host/host_audio.h"
#include "runtime/error_raise.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "sound/sound_events.h"
#include "sound/sound_library.h"
#include "sound/sound_objects.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef KV_TEST_BINARY_DIR
#define KV_TEST_BINARY_DIR "."
#endif

namespace {

using Frames = std::vector<int16_t>;

// Lets the output run on for a time.
void pass_time(bool deterministic, int32_t ms) {
    if (deterministic)
        host_audio_advance(g_audio_ctrl, int64_t(ms) * HOST_AUDIO_RATE / 1000);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits for an event: by advancing the deterministic mixer up to ten seconds
// of audio, or in real time for up to ten seconds.
bool wait_event(bool deterministic, int32_t type) {
    constexpr int64_t kLimitFrames = 10 * int64_t(HOST_AUDIO_RATE);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int64_t frames = 0; deterministic ? frames < kLimitFrames
                                           : std::chrono::steady_clock::now() < until;
         frames += HOST_AUDIO_QUANTUM) {
        if (deterministic)
            host_audio_advance(g_audio_ctrl, HOST_AUDIO_QUANTUM);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SoundEventRecord event{};
        while (snd_pop_event(&event.type, &event.id, &event.position, &event.count))
            if (event.type == type) return true;
    }
    return false;
}

// The run, start to shutdown: the sample, and the music after a silence
// when asked. Gives the memory sink's capture (empty for other sinks).
Frames run(bool deterministic, const std::string& wave, bool music_too) {
    host_audio_reset_choice();
    host_audio_set_deterministic(deterministic);
    EXPECT_EQ(os_init(), 0);
    EXPECT_EQ(snd_audio_start(), 0);
    g_master_volume = 64;
    g_on_sample_end = 1;
    g_on_music_end = 1;
    Frames out;
    if (snd_audio_ensure()) {
        auto* data = static_cast<uint8_t*>(os_alloc(1600, 0));
        for (int i = 0; i < 1600; ++i)
            data[i] = uint8_t(20 + i % 40);
        kvSample* sample = nullptr;
        int32_t layout = 0;
        EXPECT_EQ(snd_sample_create(data, 1600, &sample, &layout), 0);
        snd_play_begin();
        EXPECT_EQ(snd_channel_play(sample, {1, nullptr}, 16000, 48, 64, -1, 2), 0);
        snd_play_commit();
        EXPECT_TRUE(wait_event(deterministic, SND_EVENT_SAMPLE_END));
        if (music_too) {
            pass_time(deterministic, 50);
            int32_t format = 0;
            void* music = nullptr;
            EXPECT_EQ(snd_music_open(wave.c_str(), &format, &music), 0);
            EXPECT_EQ(snd_music_play(format, music, {2, nullptr}, 1, 1, 64), 0);
            EXPECT_TRUE(wait_event(deterministic, SND_EVENT_MUSIC_END));
            pass_time(deterministic, 100);
            snd_music_free(format, music);
        }
        out = host_audio_capture(g_audio_ctrl);
        snd_sample_free(sample);
    } else {
        ADD_FAILURE() << "the audio output did not open";
    }
    snd_free_all(nullptr);
    os_shutdown();
    g_on_sample_end = 0;
    g_on_music_end = 0;
    g_no_sound = 0;
    host_audio_reset_choice();
    return out;
}

bool silent(const Frames& out, size_t frame) {
    return !out[2 * frame] && !out[2 * frame + 1];
}

// The capture from its first to its last sounding frame.
Frames trimmed(const Frames& out) {
    size_t first = 0;
    size_t last = out.size() / 2;
    while (first < last && silent(out, first))
        ++first;
    while (last > first && silent(out, last - 1))
        --last;
    return Frames(out.begin() + std::ptrdiff_t(2 * first), out.begin() + std::ptrdiff_t(2 * last));
}

// The sounding frames of a capture, the silent ones left out.
Frames sounding(const Frames& out) {
    Frames kept;
    for (size_t frame = 0; frame < out.size() / 2; ++frame)
        if (!silent(out, frame)) kept.insert(kept.end(), {out[2 * frame], out[2 * frame + 1]});
    return kept;
}

// The number of sounding stretches, split at silences of a few quanta.
size_t sound_count(const Frames& out) {
    constexpr size_t kSilence = 512;
    size_t count = 0;
    size_t quiet = kSilence;
    for (size_t frame = 0; frame < out.size() / 2; ++frame) {
        if (!silent(out, frame)) {
            if (quiet >= kSilence) ++count;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return count;
}

// What SDL's disk driver wrote, as 16-bit frames.
Frames disk_frames(const std::string& bytes) {
    Frames disk(bytes.size() / 2);
    for (size_t i = 0; i < disk.size(); ++i)
        disk[i] = int16_t(os_load_le16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
    return disk;
}

class SdlDiskTest : public ::testing::Test {
  protected:
    // Outside the player's temporary directory, which each run removes.
    const kvTestDir files{"kv-sdl-disk"};
    kvEnvGuard env;
    const std::string wave = files.path("music.wav");

    void SetUp() override {
        ASSERT_TRUE(sox("-n -r 32000 -c 2 -b 16 -e signed " + wave +
                        " synth 0.2 sine 440 sine 660 gain -6"));
    }
    Frames memory_run(bool music_too) {
        env.set("KV_AUDIO", "memory");
        return run(true, wave, music_too);
    }
    Frames disk_run(bool deterministic, bool music_too) {
        const std::string raw = files.path("disk.raw");
        env.set("KV_AUDIO", "sdl");
        env.set("SDL_AUDIODRIVER", "disk");
        env.set("SDL_DISKAUDIOFILE", raw.c_str());
        run(deterministic, wave, music_too);
        return disk_frames(files.read("disk.raw"));
    }
};

TEST_F(SdlDiskTest, TheDiskDriverHearsWhatTheMemorySinkHears) {
    const Frames memory = trimmed(memory_run(true));
    ASSERT_EQ(sound_count(memory), 2u);
    const Frames disk = trimmed(disk_run(true, true));
    EXPECT_EQ(disk.size(), memory.size());
    EXPECT_TRUE(disk == memory);
}

TEST_F(SdlDiskTest, InRealTimeEverySoundingFrameReachesTheDiskInOrder) {
    const Frames memory = sounding(memory_run(false));
    ASSERT_GE(memory.size(), 2u * 2 * 4800); // two passes of 100 ms
    const Frames disk = sounding(disk_run(false, false));
    EXPECT_EQ(disk.size(), memory.size());
    EXPECT_TRUE(disk == memory);
}

// A script that plays a sample twice and waits for its end, played by the
// player program with the sound going to the sink the environment names.
class PlayerSoundTest : public ::testing::Test {
  protected:
    const kvTestDir files{"kv-sdl-script"};
    const std::string applet = files.path("sound.kva");

    void SetUp() override {
        const std::string wave = files.path("tone.wav");
        ASSERT_TRUE(sox("-n -r 24000 -c 2 -b 16 -e signed " + wave +
                        " synth 0.15 sine 440 sine 550 gain -6"));
        const std::string text = ".function main\n.source \"sound.kvs\"\n.line 1\n" +
                                 kvasm_call("loadsample", {"1", kvasm_quoted(wave)}) +
                                 kvasm_call("playsample", {"1", "2"}) +
                                 kvasm_call("waitsampleend", {"1"}) + "  RETURN r0 1 0\n.end\n";
        const std::string source = files.write("sound.kvs", text);
        ASSERT_EQ(kv_run({KV_TEST_BINARY_DIR "/tools/kvasm/kvasm", "-o", applet, source}), 0);
    }
    // The frames the run wrote to the named file of the sink.
    Frames play(const char* sink, const std::string& out) {
        kvEnvGuard env;
        env.set("KV_AUDIO", sink);
        env.set("KV_AUDIO_WAV", out.c_str());
        env.set("SDL_AUDIODRIVER", "disk");
        env.set("SDL_DISKAUDIOFILE", out.c_str());
        env.set("KV_AUDIO_DETERMINISTIC", nullptr);
        EXPECT_EQ(kv_run({KV_TEST_PLAYER, applet}), 0) << sink;
        std::string bytes = read_host_file(out);
        // The WAV file's 44-byte header goes; the disk driver writes frames only.
        if (std::string(sink) == "wav") bytes = bytes.size() > 44 ? bytes.substr(44) : "";
        return disk_frames(bytes);
    }
};

TEST_F(PlayerSoundTest, AScriptSoundsTheSameThroughSdlsDiskDriverAsInTheWavFile) {
    const Frames wav = sounding(play("wav", files.path("out.wav")));
    ASSERT_GE(wav.size(), 2u * 2 * 7200 - 200); // two passes of 150 ms at 48000 Hz
    const Frames disk = sounding(play("sdl", files.path("disk.raw")));
    EXPECT_EQ(disk.size(), wav.size());
    EXPECT_TRUE(disk == wav);
}

} // namespace
