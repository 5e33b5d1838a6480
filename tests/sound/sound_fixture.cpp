/*
 * Brings up the OS layer and the sound output on the memory backend before a test, and stops
 * samples, frees sound objects and resets the shared globals after it. In between, a test makes
 * samples, starts them with play, moves the mixer on by frames or milliseconds, and then reads the
 * captured output or the queued events. Samples made here are kept in one list, which TearDown
 * works through before the general free and the OS shutdown. The free functions run sox and move
 * bytes between host files, strings and words.
 */
#include "tests/sound/sound_fixture.h"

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

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

void SoundTest::SetUp() {
    // env_ puts the old value back only when the fixture object is destroyed, so KV_AUDIO still
    // reads "memory" during TearDown.
    env_.set("KV_AUDIO", "memory");
    host_audio_reset_choice();
    host_audio_set_deterministic(deterministic_);
    g_quit_flag = 0;
    ASSERT_EQ(os_init(), 0);
    char name[1024];
    ASSERT_NE(os_temp_name(name), nullptr);
    // The result is ignored because it does not matter whether the name exists yet; the mkdir
    // below needs it to be free.
    os_file_delete(name);
    ASSERT_EQ(os_file_mkdir(name), 0);
    dir = name;
    ASSERT_EQ(snd_audio_start(), 0);
    // Master 64: the sum of the channels at full scale.
    g_master_volume = 64;
    ASSERT_TRUE(snd_audio_ensure());
}

void SoundTest::TearDown() {
    for (kvSample* sample : samples) {
        // A channel may still be playing the sample, so it is stopped before the sample is freed.
        snd_channel_stop(sample);
        snd_sample_free(sample);
    }
    samples.clear();
    snd_free_all(nullptr);
    os_shutdown();
    // These globals outlive the fixture object, and a later test in the same process would inherit
    // what this one set.
    g_on_sample_loop = 0;
    g_on_sample_end = 0;
    g_on_music_end = 0;
    g_no_sound = 0;
    g_master_volume = 0;
    host_audio_reset_choice();
    host_audio_set_deterministic(false);
}

kvSample* SoundTest::make_sample(const std::vector<int8_t>& values) {
    auto* data = static_cast<uint8_t*>(os_alloc(int64_t(values.size()), 0));
    std::memcpy(data, values.data(), values.size());
    kvSample* sample = nullptr;
    int32_t layout = 0;
    // EXPECT and not ASSERT, since the fatal macros need a void function. After a failure the
    // caller can get null, and null is kept out of the list that TearDown frees.
    EXPECT_EQ(snd_sample_create(data, int32_t(values.size()), &sample, &layout), 0);
    if (sample) samples.push_back(sample);
    return sample;
}

kvSample* SoundTest::make_constant_sample(int8_t value, int32_t frames) {
    return make_sample(std::vector<int8_t>(size_t(frames), value));
}

int32_t SoundTest::play(kvSample* sample, int32_t id, int32_t frequency, int32_t volume,
                        int32_t panning, int32_t time, int32_t times) {
    // The commit is reached only when the channel call returns 0; otherwise its code goes straight
    // back to the test.
    snd_play_begin();
    if (int32_t code =
            snd_channel_play(sample, {id, nullptr}, frequency, volume, panning, time, times))
        return code;
    snd_play_commit();
    return 0;
}

void SoundTest::advance_ms(int64_t ms) {
    // Multiplying first keeps times below a second from becoming 0. The division rounds down: at a
    // rate of 44100, 5 ms would give 220 frames.
    advance_frames(ms * HOST_AUDIO_RATE / 1000);
}

void SoundTest::advance_frames(int64_t frames) {
    host_audio_advance(g_audio_ctrl, frames);
}

std::vector<int16_t> SoundTest::capture() {
    return host_audio_capture(g_audio_ctrl);
}

std::vector<SoundEventRecord> SoundTest::take_events() {
    std::vector<SoundEventRecord> events;
    SoundEventRecord event{};
    // Empties the queue, so a second call returns only what was queued since the first.
    while (snd_pop_event(&event.type, &event.id, &event.position, &event.count))
        events.push_back(event);
    return events;
}

int32_t SoundTest::free_channels() {
    // The lock keeps the mixer thread, in suites that use one, from changing channel states during
    // the count.
    os_audio_lock(g_audio_ctrl);
    int32_t count = 0;
    for (const kvAudioChannel& channel : g_audio_channels)
        count += channel.state == SND_CHANNEL_FREE;
    os_audio_unlock(g_audio_ctrl);
    return count;
}

bool sox(const std::string& arguments) {
    const std::string command = "sox -q " + arguments + " 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_host_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<int16_t> be_words(const std::string& bytes) {
    // An odd last byte is dropped: 5 bytes give 2 words. The bytes 12 34 (hex) become 0x1234.
    std::vector<int16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = int16_t(os_load_be16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
    return words;
}
