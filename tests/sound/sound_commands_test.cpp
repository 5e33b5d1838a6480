// The sound library's commands as a script calls them: samples and their
// errors, music of every kind through OpenMusic and PlayMusic, the music
// state's errors, the module positions, IsMusic's names, and the no-sound
// mode (NOSOUND, or an audio output that does not open).
#include "tests/runtime/libs/lib_harness.h"
#include "tests/sound/iff_writer.h"
#include "tests/sound/module_writer.h"
#include "tests/sound/sound_fixture.h"

#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_audio.h"
#include "runtime/error_codes.h"
#include "runtime/error_raise.h"
#include "sound/output/audio_output.h"
#include "sound/sound_events.h"
#include "sound/sound_library.h"
#include "sound/sound_objects.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Runs library commands against the real sound side, by default with the memory sink, whose time
// moves only through advance_ms. A derived fixture can name another sink.
class SoundCommands : public LibTest {
  protected:
    explicit SoundCommands(const char* sink = "memory") : sink_(sink) {}
    void SetUp() override {
        env_.set("KV_AUDIO", sink_);
        env_.set("KV_AUDIO_WAV", nullptr);
        // Should the chooser go on to SDL, it finds no driver there either.
        env_.set("SDL_AUDIODRIVER", "kv-no-such-driver");
        // Drops the choice an earlier test may have left, so that the output is chosen by the
        // environment set above; this has to come before a command needs sound.
        host_audio_reset_choice();
        host_audio_set_deterministic(true);
        g_quit_flag = 0;
        ASSERT_EQ(os_init(), 0);
        LibTest::SetUp();
        // The library is opened with the globals table on the stack; the stack is emptied
        // afterwards so that tests start with nothing on it.
        vm_push_copy(L, KV_GLOBALS_INDEX);
        ASSERT_EQ(g_sound_library.open(L), 0);
        vm_set_top(L, 0);
        // 64 is full volume: SetVolume with 50% stores 32.
        g_master_volume = 64;
    }
    void TearDown() override {
        // Both calls need L, so they come before LibTest::TearDown; playing is stopped before the
        // samples and music are freed.
        snd_stop_all(L);
        snd_free_all(L);
        LibTest::TearDown();
        os_shutdown();
        // A test may have set this flag by hand or through an output that did not open; left at 1,
        // it would silence the tests after it.
        g_no_sound = 0;
        g_master_volume = 0;
        host_audio_reset_choice();
        host_audio_set_deterministic(false);
    }
    std::string file(const std::string& name) { return dir_.path(name); }
    // A 48000 Hz stereo WAVE of 0.5 s.
    std::string wave() {
        const std::string path = file("a.wav");
        EXPECT_TRUE(sox("-n -r 48000 -c 2 -b 16 " + path + " synth 0.5 sine 440 gain -6"));
        return path;
    }
    // One pattern, played `positions` times over, with a single note in row 0 whose sample repeats
    // and so goes on sounding. Each call writes the same a.mod, so a later call replaces the file
    // of an earlier one.
    std::string module(int positions = 1) {
        ModFile m;
        m.samples.resize(1);
        m.samples[0].data = sine_wave(32, 32);
        m.samples[0].repeat_length = 512;
        m.patterns.resize(1);
        m.patterns[0][0][0] = cell("C-2", 1);
        m.order.assign(size_t(positions), 0);
        const std::string path = file("a.mod");
        write_host_file(path, write_module(m));
        return path;
    }
    // Every word the audio output played so far is not silence.
    bool sounded() {
        // The threshold asks for more than 1000 nonzero words, about 500 stereo frames or 10 ms,
        // so a stray click does not pass for music.
        const std::vector<int16_t> out = host_audio_capture(g_audio_ctrl);
        return std::count_if(out.begin(), out.end(), [](int16_t s) { return s != 0; }) > 1000;
    }
    // The output runs at 48 frames a millisecond.
    void advance_ms(int ms) { host_audio_advance(g_audio_ctrl, int64_t(ms) * 48); }
    kvTestDir dir_{"kv-sound-commands"};

  private:
    const char* sink_;
    kvEnvGuard env_;
};

TEST_F(SoundCommands, SamplesLoadPlayAndFreeAndRefuseWrongUse) {
    const std::string path = wave();
    // Without a number the command returns a handle; with one, as in the second LoadSample below,
    // it returns nothing and the number names the sample.
    ASSERT_EQ(call("LoadSample", {Nil(), S(path)}), 0);
    ASSERT_EQ(results(), 1);
    ASSERT_EQ(type(1), KV_TLIGHTUSERDATA);
    // The handle must outlast the next calls, which pass it again through V(handle).
    keep();
    const int handle = result(1);
    ASSERT_EQ(call("IsSamplePlaying", {V(handle)}), 0);
    EXPECT_EQ(num(1), 0);
    ASSERT_EQ(call("PlaySample", {V(handle)}), 0);
    ASSERT_EQ(call("IsSamplePlaying", {V(handle)}), 0);
    EXPECT_EQ(num(1), 1);
    ASSERT_EQ(call("FreeSample", {V(handle)}), 0);
    EXPECT_EQ(g_sample_list, nullptr);
    // A stale handle and an unknown number fail differently: the handle gives
    // KV_ERR_OBJECT_NOT_FOUND, the number 9 below KV_ERR_SAMPLE_NOT_FOUND.
    EXPECT_EQ(call("FreeSample", {V(handle)}), KV_ERR_OBJECT_NOT_FOUND);

    ASSERT_EQ(call("LoadSample", {N(1), S(path)}), 0);
    EXPECT_EQ(results(), 0);
    ASSERT_EQ(call("SetPanning", {N(1), N(-80000)}), 0);
    // A panning far below the range ends at 255, neither at 0 nor at its low byte, which for
    // -80000 would be 128.
    EXPECT_EQ(snd_find_sample({1, nullptr})->panning, 255);
    ASSERT_EQ(call("SetVolume", {N(1), S("50%")}), 0);
    EXPECT_EQ(snd_find_sample({1, nullptr})->volume, 32);
    const int empty = list({});
    const int words = list({N(1), S("x")});
    const int bytes = list({N(1), N(-2), N(300)});
    // This table becomes a PlaySample option table with a time of 0, which is refused although
    // sample 1 exists.
    const int no_time = list({});
    vm_push_string(L, "time");
    vm_push_number(L, 0);
    vm_set_table(L, no_time);
    keep();
    // The cases run in order on one state: sample 1 is loaded, and the two refused CreateSample
    // calls come before the one that makes sample 2.
    struct Case {
        const char* command;
        std::vector<LibArg> args;
        int code;
    } cases[] = {
        {"PlaySample", {N(1), V(no_time)}, KV_ERR_WRONG_USAGE},
        {"PlaySample", {N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1), N(1)}, KV_ERR_WRONG_USAGE},
        {"PlaySample", {N(7)}, KV_ERR_SAMPLE_NOT_FOUND},
        {"CreateSample", {N(2), V(empty), N(8000)}, KV_ERR_WRONG_USAGE},
        {"CreateSample", {N(2), V(words), N(8000)}, KV_ERR_NUMBER_FIELD},
        {"CreateSample", {N(2), V(bytes), N(8000)}, 0},
        {"FreeSample", {N(9)}, KV_ERR_SAMPLE_NOT_FOUND},
        {"LoadSample", {N(3), S(file("missing.wav"))}, KV_ERR_READ_FILE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.command, c.args), c.code) << c.command << " " << c.args.size();
    kvSampleEntry* created = snd_find_sample({2, nullptr});
    ASSERT_NE(created, nullptr);
    // Each list entry becomes one byte, so three numbers make three bytes.
    EXPECT_EQ(created->data_size, 3);
    // Values that do not fit a byte keep their low eight bits: 300 is stored as 44.
    EXPECT_EQ(int8_t(created->sample->data[2]), int8_t(300 & 0xFF));
    EXPECT_EQ(created->pitch, 8000);
    ASSERT_EQ(call("IsSample", {S(path)}), 0);
    EXPECT_EQ(num(1), 1);
    // A file that cannot be read is answered with 0, not with an error as LoadSample does.
    ASSERT_EQ(call("IsSample", {S(file("missing.wav"))}), 0);
    EXPECT_EQ(num(1), 0);
}

TEST_F(SoundCommands, WaveMpegAndModuleMusicPlayThroughPlayMusicAndIsMusicNamesThem) {
    const std::string wav = wave();
    const std::string mp3 = file("a.mp3");
    // The test needs the lame encoder on the machine; its exit status must be 0.
    ASSERT_EQ(std::system(("lame --quiet '" + wav + "' '" + mp3 + "' >/dev/null 2>&1").c_str()), 0);
    const std::string mod = module();
    for (const std::string& path : {wav, mp3, mod}) {
        // Without this, the sound of the file before would satisfy sounded() for a silent one.
        host_audio_capture_clear(g_audio_ctrl);
        ASSERT_EQ(call("OpenMusic", {N(1), S(path)}), 0) << path;
        ASSERT_EQ(call("PlayMusic", {N(1)}), 0) << path;
        advance_ms(300);
        EXPECT_TRUE(sounded()) << path;
        // Closing frees number 1 for the next file in the list.
        ASSERT_EQ(call("CloseMusic", {N(1)}), 0);
    }

    const std::string svx = file("a.8svx");
    ASSERT_TRUE(sox("-n -r 8000 -c 1 -b 8 -t 8svx " + svx + " synth 0.1 sine 440"));
    const std::string raw(400, '\x10');
    const std::string sv16 = file("a.16sv");
    write_host_file(sv16, iff_sound_from_raw("16SV", raw, 1, 2, 8000));
    const std::string text = file("a.txt");
    write_host_file(text, "no sound in here");
    struct Name {
        std::string path;
        int flag;
        const char* name;
    } names[] = {{mod, 1, "Protracker"}, {svx, 1, "IFF 8SVX"}, {sv16, 1, "IFF 16SV"},
                 {wav, 1, "RIFF WAVE"},  {mp3, 1, "MPEG Audio"}, {text, 0, "Unknown"}};
    for (const Name& n : names) {
        // Both commands succeed on a file that is not music and name it "Unknown"; IsModule gives
        // the same name as IsMusic, also for files that are not modules.
        ASSERT_EQ(call("IsMusic", {S(n.path)}), 0);
        EXPECT_EQ(num(1), n.flag) << n.path;
        EXPECT_EQ(str(2), n.name) << n.path;
        ASSERT_EQ(call("IsModule", {S(n.path)}), 0);
        EXPECT_EQ(str(2), n.name);
    }
}

TEST_F(SoundCommands, TheMusicStateRefusesWhatDoesNotFit) {
    // Three pieces are open for the cases below: a wave as 1, a module as 2 and a second wave
    // known by its handle.
    ASSERT_EQ(call("OpenMusic", {N(1), S(wave())}), 0);
    ASSERT_EQ(call("LoadModule", {N(2), S(module())}), 0);
    ASSERT_EQ(call("OpenMusic", {Nil(), S(wave())}), 0);
    keep();
    const int handle = result(1);
    // Two bytes more make the fmt chunk longer than the plain one. The data is one whole frame
    // (two channels of 16 bits, 4 bytes), and OpenMusic must call the format unknown.
    std::string format = wave_format(2, 48000, 16) + std::string(2, '\0');
    const std::string odd = file("odd.wav");
    write_host_file(odd, riff_wave(riff_chunk("fmt ", format) + riff_chunk("data", "abcd")));
    // A module cut inside its one pattern.
    const std::string cut = file("cut.mod");
    // The header of a module takes 1084 bytes and a four-channel pattern 64 * 4 * 4 = 1024, so the
    // file ends one byte short of its pattern.
    write_host_file(cut, read_host_file(module()).substr(0, 1084 + 1023));

    // Without an argument these commands mean the current music, and there is none yet.
    EXPECT_EQ(call("StopMusic", {}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("ResumeMusic", {}), KV_ERR_WRONG_USAGE);
    EXPECT_EQ(call("PlaySubsong", {N(0)}), KV_ERR_WRONG_USAGE);
    ASSERT_EQ(call("PlayMusic", {N(1)}), 0);
    // Music 1 stays paused from here; the first cases below depend on that.
    ASSERT_EQ(call("PauseMusic", {N(1)}), 0);
    // The order matters, as each case finds the state the ones before it left. Music 1 is paused
    // until ResumeMusic, then module 2 takes over until StopModule. Seeking accepts 0 to 499 in a
    // wave of 500 ms; the module has one position, so PlaySubsong takes only 0; a pattern has rows
    // 0 to 63, so row 64 is refused.
    struct Case {
        const char* command;
        std::vector<LibArg> args;
        int code;
    } cases[] = {
        {"StopMusic", {N(1)}, KV_ERR_MUSIC_NUMBER_NOT_PLAYING},
        {"StopMusic", {V(handle)}, KV_ERR_MUSIC_NOT_PLAYING},
        {"PauseMusic", {N(1)}, KV_ERR_MUSIC_NUMBER_NOT_PLAYING},
        {"ResumeMusic", {N(2)}, KV_ERR_MUSIC_NOT_PAUSED},
        {"SeekMusic", {N(2), N(10)}, KV_ERR_MUSIC_FORMAT_FUNCTION},
        {"SeekMusic", {N(1), N(500)}, KV_ERR_SEEK_POSITION_RANGE},
        {"SeekMusic", {N(1), N(-1)}, KV_ERR_SEEK_POSITION_RANGE},
        {"SeekMusic", {N(1), N(499)}, 0},
        {"PlayMusic", {N(5)}, KV_ERR_MUSIC_NOT_FOUND},
        {"OpenMusic", {N(6), S(odd)}, KV_ERR_UNKNOWN_MUSIC_FORMAT},
        {"OpenMusic", {N(6), S(cut)}, KV_ERR_UNKNOWN_MUSIC_FORMAT},
        {"LoadModule", {N(6), S(cut)}, KV_ERR_UNKNOWN_MUSIC_FORMAT},
        {"ResumeMusic", {}, 0},
        {"PlayModule", {N(2)}, 0},
        {"PlaySubsong", {N(1)}, KV_ERR_WRONG_USAGE},
        {"PlaySubsong", {N(-1)}, KV_ERR_WRONG_USAGE},
        {"PlaySubsong", {N(0)}, 0},
        {"WaitPatternPosition", {N(64)}, KV_ERR_WRONG_USAGE},
        {"StopModule", {N(2)}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.command, c.args), c.code) << c.command;
    EXPECT_EQ(g_current_music, nullptr);
    // With no music current the query still succeeds and answers -1.
    ASSERT_EQ(call("GetSongPosition", {}), 0);
    EXPECT_EQ(num(1), -1);
}

TEST_F(SoundCommands, ThePositionsAreThoseOfTheNextRow) {
    ASSERT_EQ(call("OpenMusic", {N(1), S(module(4))}), 0);
    ASSERT_EQ(call("PlayMusic", {N(1)}), 0);
    // PlaySubsong moves to a place in the order list, here the third of four, so just one pattern
    // has to play before position 3.
    ASSERT_EQ(call("PlaySubsong", {N(2)}), 0);
    ASSERT_EQ(call("GetSongPosition", {}), 0);
    EXPECT_EQ(num(1), 2);
    // A row is 5760 frames at speed 6: look a few times a row.
    std::vector<std::pair<int, int>> seen;
    // 600 steps of 30 ms are 18 s, well over the 7.68 s that the 64 rows take; the limit ends the
    // loop should position 3 never come.
    for (int step = 0; step < 600 && (seen.empty() || seen.back().first != 3); ++step) {
        // 30 ms are 1440 frames, a quarter of a row, so no row can pass unseen. The clock stands
        // still between the two queries, so they describe the same moment.
        advance_ms(30);
        ASSERT_EQ(call("GetSongPosition", {}), 0);
        const int position = int(num(1));
        ASSERT_EQ(call("GetPatternPosition", {}), 0);
        const std::pair<int, int> now{position, int(num(1))};
        // Only changes are kept, which makes the entry before the last one the row heard just
        // before position 3.
        if (seen.empty() || seen.back() != now) seen.push_back(now);
    }
    ASSERT_GE(seen.size(), 2u);
    // While row 63 of position 2 plays, the next row is row 0 of position 3.
    EXPECT_EQ(seen[seen.size() - 2], std::make_pair(2, 63));
    EXPECT_EQ(seen.back(), std::make_pair(3, 0));
}

TEST_F(SoundCommands, WithNoSoundTheCommandsThatMakeSoundDoNothing) {
    // Set by hand, the flag gives no-sound mode whether or not an output could open.
    g_no_sound = 1;
    const std::string path = wave();
    struct Case {
        const char* command;
        std::vector<LibArg> args;
    } cases[] = {
        {"LoadSample", {Nil(), S(path)}}, {"OpenMusic", {Nil(), S(path)}},
        {"FreeSample", {N(1)}},           {"PlaySample", {N(1)}},
        {"PlayMusic", {N(1)}},            {"StopMusic", {}},
        {"PauseMusic", {}},               {"ResumeMusic", {}},
        {"SeekMusic", {N(1), N(0)}},      {"SetMusicVolume", {N(1), N(3)}},
        {"CloseMusic", {N(1)}},
    };
    // No sample or music 1 exists here; with sound on, PlaySample and PlayMusic would report such
    // a number as not found, but now the commands return before looking.
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.command, c.args), 0) << c.command;
        EXPECT_EQ(results(), 0) << c.command;
    }
    EXPECT_EQ(g_sample_list, nullptr);
    EXPECT_EQ(g_music_list, nullptr);
    // Questions still get an answer: IsSample judges the file itself, and IsSamplePlaying says 0
    // for a sample that was never loaded.
    ASSERT_EQ(call("IsSample", {S(path)}), 0);
    EXPECT_EQ(num(1), 1);
    ASSERT_EQ(call("IsSamplePlaying", {N(1)}), 0);
    EXPECT_EQ(num(1), 0);
}

// No sink opens: the first command that needs sound switches to no-sound,
// silently.
class SoundCommandsWithoutAudio : public SoundCommands {
  protected:
    // The fixture clears KV_AUDIO_WAV, so the wav sink has no file to write to, and SDL is given a
    // driver that does not exist.
    SoundCommandsWithoutAudio() : SoundCommands("wav") {}
};

TEST_F(SoundCommandsWithoutAudio, AnAudioOutputThatDoesNotOpenMeansNoSound) {
    ASSERT_EQ(call("IsSound", {}), 0);
    EXPECT_EQ(num(1), 0);
    // Asking IsSound answers 0 but leaves the mode alone; it is LoadSample below that sets
    // g_no_sound, without raising an error.
    EXPECT_EQ(g_no_sound, 0);
    ASSERT_EQ(call("LoadSample", {Nil(), S(wave())}), 0);
    EXPECT_EQ(results(), 0);
    EXPECT_EQ(g_no_sound, 1);
    // Music 1 was never opened, yet the call succeeds, since no-sound mode now holds for the later
    // commands as well.
    EXPECT_EQ(call("PlayMusic", {N(1)}), 0);
}

} // namespace
