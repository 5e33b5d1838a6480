// End to end through SDL: a short run (a sample played twice, then music)
// heard through SDL audio with its disk driver gives the same samples as
// the same run in the deterministic mixer's memory sink. The disk driver
// plays in real time, so the sounds start wherever the clock has got to:
// the two outputs are compared sound by sound, between the silences.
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

namespace {

using Frames = std::vector<int16_t>;

// Lets the output run on for a time: the deterministic mixer is advanced.
void pass_time(bool deterministic, int32_t ms) {
    if (deterministic)
        host_audio_advance(g_audio_ctrl, int64_t(ms) * HOST_AUDIO_RATE / 1000);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits for an event: by advancing the deterministic mixer, or in real time.
bool wait_event(bool deterministic, int32_t type) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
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

// The run, start to shutdown; the memory sink's capture when deterministic.
Frames run(bool deterministic, const std::string& wave) {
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
        // A silence between the sounds.
        pass_time(deterministic, 50);
        int32_t format = 0;
        void* music = nullptr;
        EXPECT_EQ(snd_music_open(wave.c_str(), &format, &music), 0);
        EXPECT_EQ(snd_music_play(format, music, {2, nullptr}, 1, 1, 64), 0);
        EXPECT_TRUE(wait_event(deterministic, SND_EVENT_MUSIC_END));
        pass_time(deterministic, 100);
        if (deterministic) out = host_audio_capture(g_audio_ctrl);
        snd_music_free(format, music);
        snd_sample_free(sample);
    } else {
        ADD_FAILURE() << "the audio output did not open";
    }
    snd_free_all(nullptr);
    os_shutdown();
    g_on_sample_end = 0;
    g_on_music_end = 0;
    g_no_sound = 0;
    return out;
}

// The sounding stretches of a capture, split at silences of a few quanta.
std::vector<Frames> sounds(const Frames& out) {
    constexpr size_t kSilence = 512;
    std::vector<Frames> found;
    size_t frame = 0;
    const size_t frames = out.size() / 2;
    while (frame < frames) {
        while (frame < frames && !out[2 * frame] && !out[2 * frame + 1])
            ++frame;
        if (frame >= frames) break;
        size_t end = frame;
        size_t quiet = 0;
        while (end < frames && quiet < kSilence) {
            quiet = (!out[2 * end] && !out[2 * end + 1]) ? quiet + 1 : 0;
            ++end;
        }
        const size_t last = end - quiet;
        found.emplace_back(out.begin() + std::ptrdiff_t(2 * frame),
                           out.begin() + std::ptrdiff_t(2 * last));
        frame = end;
    }
    return found;
}

TEST(SdlDiskTest, TheDiskDriverHearsWhatTheMemorySinkHears) {
    // Outside the player's temporary directory, which each run removes.
    const kvTestDir files("kv-sdl-disk");
    kvEnvGuard env;
    const std::string wave = files.path("music.wav");
    const std::string raw = files.path("disk.raw");
    ASSERT_TRUE(
        sox("-n -r 32000 -c 2 -b 16 -e signed " + wave + " synth 0.2 sine 440 sine 660 gain -6"));

    env.set("KV_AUDIO", "memory");
    const Frames memory = run(true, wave);

    env.set("KV_AUDIO", "sdl");
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", raw.c_str());
    run(false, wave);
    const std::string bytes = files.read("disk.raw");
    Frames disk(bytes.size() / 2);
    for (size_t i = 0; i < disk.size(); ++i)
        disk[i] = int16_t(os_load_le16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
    host_audio_reset_choice();

    const std::vector<Frames> heard = sounds(memory);
    const std::vector<Frames> played = sounds(disk);
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_EQ(played.size(), heard.size());
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(played[i].size(), heard[i].size()) << "sound " << i;
        EXPECT_TRUE(played[i] == heard[i]) << "sound " << i;
    }
}

} // namespace
