// The replayer and the MPEG decoder beside their references, in one run.
//
// BM_ModuleOurs / BM_ModuleLibxmp: a 4-channel module (notes on every
// channel with slides, vibrato, arpeggio and volume slides) rendered for
// 60 s of 48 kHz stereo, by our replayer in the streaming task's buffers of
// 2400 frames and by libxmp with the same settings as the reference test
// (nearest samples, no filter); x_realtime is seconds of audio per second
// (goal: ours at or above libxmp's).
// BM_MpegOurs / BM_MpegLibmpg123: a 30 s MPEG-1 layer 3 file made by lame,
// decoded whole by our decoder through the bitstream hook and the file layer
// (the streaming task's reads), and by libmpg123 reading the file itself;
// x_realtime likewise (goal: ours within 1.1 times libmpg123's time).
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_audio.h"
#include "sound/module/protracker.h"
#include "sound/output/sound_server.h"
#include "sound/sound_events.h"
#include "sound/sound_library.h"
#include "sound/sound_objects.h"
#include "tests/sound/module_writer.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <xmp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Renders the same module with the project's replayer and with libxmp, then decodes the same MPEG
// file with the project's decoder and with libmpg123. busy_module and mpeg_file supply the common
// input. Every iteration starts again from the beginning and works through the whole piece, and
// x_realtime multiplies the iterations by the length of the piece. The replayer runs on plain
// memory, while the project's MPEG path needs the system and sound layers started first and shut
// down afterwards.
constexpr int kRate = 48000;
constexpr int kModuleSeconds = 60;
// A buffer lasts 50 ms, and 1200 of them make exactly the 60 s. A size that does not divide the
// total would make the render loops overshoot.
constexpr int kBufferFrames = 2400;

std::string busy_module() {
    ModFile m;
    m.samples.resize(4);
    m.samples[0].data = sine_wave(64, 16, 110);
    m.samples[0].repeat_length = 512;
    m.samples[1].data = saw_wave(128, 8, 90);
    m.samples[1].repeat_length = 512;
    m.samples[2].data = square_wave(32, 32, 80);
    m.samples[2].repeat_start = 64;
    m.samples[2].repeat_length = 448;
    m.samples[3].data = noise_burst(8000, 3);
    const char* notes[] = {"C-2", "E-2", "G-2", "C-3", "A-1", "D-2", "F#2", "B-2"};
    // Pairs of ProTracker effect and parameter: arpeggio, slide up, vibrato, volume slide, slide
    // to note, tremolo, slide down and none. None of them changes speed or jumps, so the length
    // stays predictable.
    const int effects[][2] = {{0x0, 0x37}, {0x1, 0x02}, {0x4, 0x46}, {0xA, 0x02},
                              {0x3, 0x08}, {0x7, 0x34}, {0x2, 0x03}, {0x0, 0x00}};
    m.patterns.resize(4);
    for (int p = 0; p < 4; ++p) {
        for (int r = 0; r < 64; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Spreads the effects so that the channels differ within a row: row 0 of pattern 0
                // uses entries 0, 5, 2 and 7. Even rows start a note, odd rows only carry on with
                // an effect. For p = 1, r = 2, c = 3 the index is 20 % 8 = 4: effect 3 with note
                // 7, "B-2", on sample 4.
                const int i = (r + p * 3 + c * 5) % 8;
                m.patterns[size_t(p)][size_t(r)][size_t(c)] =
                    r % 2 == 0 ? cell(notes[(i + c) % 8], 1 + c, effects[i][0], effects[i][1])
                               : effect_cell(effects[i][0], effects[i][1]);
            }
        }
        // Each pattern is played once. At ProTracker's default of 120 ms per row, the 256 rows
        // last about 31 s, so a 60 s render runs past the end of the order list.
        m.order.push_back(p);
    }
    return write_module(m);
}

void BM_ModuleOurs(benchmark::State& state) {
    const std::string file = busy_module();
    std::vector<uint8_t> image(file.begin(), file.end());
    // Called without a block, snd_module_init returns the size it needs; the second call, in the
    // loop, sets the module up in that memory. block and image must both live as long as module is
    // used.
    std::vector<uint8_t> block(size_t(snd_module_init(nullptr, image.data(), int64_t(image.size()), kRate)));
    auto* module = reinterpret_cast<kvModule*>(block.data());
    std::vector<uint8_t> buffer(size_t(kBufferFrames) * 4);
    for (auto _ : state) {
        // Starts the module afresh, so each iteration renders the same 60 s. The set-up is part of
        // the measured time.
        snd_module_init(module, image.data(), int64_t(image.size()), kRate);
        // The two output pointers lie 2 bytes apart with a step of 4, which interleaves left and
        // right 16-bit samples. Each block overwrites the last.
        for (int done = 0; done < kModuleSeconds * kRate; done += kBufferFrames)
            snd_module_mix(module, buffer.data(), buffer.data() + 2, 4, kBufferFrames, 16, 2);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * kModuleSeconds,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModuleOurs)->Unit(benchmark::kMillisecond);

void BM_ModuleLibxmp(benchmark::State& state) {
    const std::string file = busy_module();
    std::vector<int16_t> buffer(size_t(kBufferFrames) * 2);
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, file.data(), long(file.size())) != 0) {
        state.SkipWithError("libxmp did not load the module");
        xmp_free_context(ctx);
        return;
    }
    for (auto _ : state) {
        xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
        xmp_start_player(ctx, kRate, 0);
        // libxmp accepts these settings only once the player has started, so they are repeated
        // after each xmp_start_player.
        xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
        xmp_set_player(ctx, XMP_PLAYER_MIX, 100);
        xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
        // The size is in bytes: 4800 samples of 2 bytes make 9600. The final 0 turns loop checking
        // off, so the buffer keeps being filled after the song has wrapped round.
        for (int done = 0; done < kModuleSeconds * kRate; done += kBufferFrames)
            xmp_play_buffer(ctx, buffer.data(), int(buffer.size() * 2), 0);
        benchmark::DoNotOptimize(buffer.data());
        xmp_end_player(ctx);
    }
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * kModuleSeconds,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModuleLibxmp)->Unit(benchmark::kMillisecond);

constexpr int kMpegSeconds = 30;

// A stereo MPEG-1 layer 3 file of 30 s made by sox and lame (once).
const std::string& mpeg_file() {
    static std::string path;
    // The path is kept in a static, so both MPEG benchmarks read one file. After a failure it is
    // still empty, callers must check for that, and the next call tries again.
    if (!path.empty()) return path;
    char dir[] = "/tmp/kv-bench-mpeg-XXXXXX";
    if (!mkdtemp(dir)) return path;
    const std::string wave = std::string(dir) + "/a.wav";
    const std::string mp3 = std::string(dir) + "/a.mp3";
    const std::string make = "sox -q -n -r 44100 -c 2 -b 16 '" + wave + "' synth " +
                             std::to_string(kMpegSeconds) +
                             " sine 440 sine 660 synth pinknoise mix gain -6 && lame --quiet '" +
                             wave + "' '" + mp3 + "'";
    // lame runs only if sox succeeded, and path is set only if both did. The WAVE is removed
    // either way, while the MPEG file stays for the next benchmark.
    if (std::system((make + " >/dev/null 2>&1").c_str()) == 0) path = mp3;
    std::remove(wave.c_str());
    return path;
}

void BM_MpegOurs(benchmark::State& state) {
    const std::string& mp3 = mpeg_file();
    setenv("KV_AUDIO", "memory", 1);
    host_audio_reset_choice();
    host_audio_set_deterministic(true);
    if (mp3.empty() || os_init() != 0 || snd_audio_start() != 0) {
        state.SkipWithError("no file, or the sound side did not start");
        return;
    }
    int32_t format = 0;
    void* object = nullptr;
    if (snd_music_open(mp3.c_str(), &format, &object) != 0) {
        state.SkipWithError("the file did not open as music");
        return;
    }
    // The object comes back as an untyped pointer; the cast relies on a file opened as music being
    // a kvSoundFile. Its block length then sizes a buffer of 4 bytes per frame.
    auto* music = static_cast<kvSoundFile*>(object);
    std::vector<uint8_t> buffer(size_t(music->frames_per_block) * 4);
    for (auto _ : state) {
        // Rewinds the open file instead of opening it again, so opening is not timed here. The
        // loop ends when snd_file_read sets end.
        snd_file_seek(music, 0);
        int32_t end = 0;
        while (!end)
            snd_file_read(music, buffer.data(), music->frames_per_block, &end);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * kMpegSeconds,
                                                      benchmark::Counter::kIsRate);
    snd_music_free(format, object);
    snd_free_all(nullptr);
    os_shutdown();
    unsetenv("KV_AUDIO");
    host_audio_reset_choice();
}
BENCHMARK(BM_MpegOurs)->Unit(benchmark::kMillisecond);

void BM_MpegLibmpg123(benchmark::State& state) {
    const std::string& mp3 = mpeg_file();
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (mp3.empty() || !handle) {
        state.SkipWithError("no file or no decoder");
        return;
    }
    // With gapless mode off, libmpg123 also delivers the encoder's delay and padding instead of
    // trimming them, so the whole file is decoded.
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    for (auto _ : state) {
        mpg123_open(handle, mp3.c_str());
        off_t frame = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int result = MPG123_OK;
        // MPG123_NEW_FORMAT announces the output format at the start of a stream; without
        // accepting it, the loop would stop before the music. Any other result, such as the end of
        // the file, finishes it. audio points into the decoder's own buffer, so nothing is copied
        // or freed here.
        while ((result = mpg123_decode_frame(handle, &frame, &audio, &bytes)) == MPG123_OK ||
               result == MPG123_NEW_FORMAT)
            benchmark::DoNotOptimize(audio);
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * kMpegSeconds,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MpegLibmpg123)->Unit(benchmark::kMillisecond);

} // namespace
