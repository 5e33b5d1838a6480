// Sample and music objects: recognition by format (and of modules by their
// tag at 1080 only), IsSample and IsMusic, LoadSample's errors, and the
// sound attributes the getter answers for samples and music.
#include "tests/sound/iff_writer.h"
#include "tests/sound/sound_fixture.h"

#include "platform/amigaos4/os_startup.h"
#include "runtime/attributes.h"
#include "runtime/error_raise.h"
#include "runtime/error_codes.h"
#include "sound/sound_events.h"
#include "sound/sound_library.h"
#include "sound/sound_objects.h"

namespace {

// Adds writers for small sound files in the fixture's directory. Each returns the full path, so a
// call can stand directly in a table of cases. Names must differ within a test, because a second
// file of the same name replaces the first.
class SoundObjectTest : public SoundTest {
  protected:
    std::string file(const char* name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        write_host_file(path, bytes);
        return path;
    }
    // The data goes in as raw bytes, so the number of frames follows from the format: 4 bytes with
    // 2 channels of 16 bits are one frame.
    std::string wave(const char* name, uint16_t channels, uint32_t rate, uint16_t bits,
                     const std::string& data) {
        return file(name, riff_wave(riff_chunk("fmt ", wave_format(channels, rate, bits)) +
                                    riff_chunk("data", data)));
    }
    // A file of the module's size with a tag at 1080.
    std::string tagged(const char* name, const char* tag) {
        // The tag must have four characters. It then overwrites four zero bytes and the size stays
        // 2000; another length would change the size.
        std::string bytes(2000, '\0');
        bytes.replace(1080, 4, tag);
        return file(name, bytes);
    }
};

TEST_F(SoundObjectTest, IsMusicNamesTheFormatAndModulesAreKnownByTheirTagAt1080Only) {
    struct Case {
        std::string path;
        int32_t music;
        const char* name;
    };
    // Both IFF files share this header and the same body, so they differ only in the form type
    // that the expected name comes from.
    const std::string vhdr = iff_chunk("VHDR", iff_voice_header(8000));
    const Case cases[] = {
        {wave("a.wav", 1, 8000, 8, "abcd"), 1, "RIFF WAVE"},
        {file("a.8svx", iff_form("8SVX", vhdr + iff_chunk("BODY", "abcd"))), 1, "IFF 8SVX"},
        {file("a.16sv", iff_form("16SV", vhdr + iff_chunk("BODY", "abcd"))), 1, "IFF 16SV"},
        {tagged("a.mod", "M.K."), 1, "Protracker"},
        {tagged("b.mod", "M!K!"), 0, "Unknown"},
        {file("text", "just some text"), 0, "Unknown"},
        {dir + "/missing", 0, "Unknown"},
    };
    for (const Case& c : cases) {
        // Starts as null, so a check that left the name unset would fail the comparison below,
        // also for files that are not music.
        const char* name = nullptr;
        EXPECT_EQ(snd_music_check(c.path.c_str(), &name), c.music) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
    }
}

TEST_F(SoundObjectTest, IsSampleAnswersWithoutRaisingAndLoadSampleNamesWhatIsWrong) {
    // One frame of 16-bit stereo. The bytes 12 34 56 78 are the little-endian words 0x3412 and
    // 0x7856 in the WAVE file. The length is given so that the string holds exactly these four
    // bytes.
    const std::string frames = std::string("\x12\x34\x56\x78", 4);
    EXPECT_EQ(snd_sample_check((dir + "/missing").c_str()), 0);
    // A well-formed WAVE file without a single frame does not count as a sample; loading such a
    // file below gives a code of its own.
    EXPECT_EQ(snd_sample_check(wave("empty.wav", 1, 8000, 8, "").c_str()), 0);
    const std::string stereo = wave("stereo.wav", 2, 22050, 16, frames);
    EXPECT_EQ(snd_sample_check(stereo.c_str()), 1);

    struct Case {
        std::string path;
        int32_t code;
    };
    // The text file must stay last: the check after the loop expects its path in g_error_text_arg,
    // which a later failure could replace.
    const Case failures[] = {
        {dir + "/missing", KV_ERR_READ_FILE},
        {wave("empty2.wav", 1, 8000, 8, ""), KV_ERR_STREAM_AS_SAMPLE},
        {file("text2", "no sound here"), KV_ERR_LOAD_SAMPLE},
    };
    for (const Case& c : failures) {
        // Declared inside the loop, so that the null check after a failed load cannot see a
        // pointer from an earlier case.
        kvSample* sample = nullptr;
        int64_t size = 0;
        int32_t rate = 0;
        int32_t layout = 0;
        EXPECT_EQ(snd_sample_load(c.path.c_str(), &sample, &size, &rate, &layout), c.code)
            << c.path;
        EXPECT_EQ(sample, nullptr);
    }
    // The failing file's name is the text of the message.
    EXPECT_STREQ(g_error_text_arg, (dir + "/text2").c_str());

    kvSample* sample = nullptr;
    int64_t size = 0;
    int32_t rate = 0;
    int32_t layout = 0;
    ASSERT_EQ(snd_sample_load(stereo.c_str(), &sample, &size, &rate, &layout), 0);
    // Handed to the fixture before the checks, so TearDown frees the sample whatever they find.
    samples.push_back(sample);
    // The size counts bytes and the length below counts frames: 4 bytes of 16-bit stereo are 1
    // frame.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(layout, SND_LAYOUT_STEREO16);
    EXPECT_EQ(sample->length, 1);
    EXPECT_GE(sample->sound, 3);
    // Loading swaps the bytes of each 16-bit word, from the file's little-endian order to
    // big-endian: 12 34 becomes 34 12.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sample->data), 4), "\x34\x12\x78\x56");
}

TEST_F(SoundObjectTest, TheGetterAnswersForSamplesAndMusicByTheirIds) {
    auto* sample_entry = static_cast<kvSampleEntry*>(os_alloc(sizeof(kvSampleEntry), 1));
    sample_entry->id_number = 4;
    sample_entry->sample = make_constant_sample(1, 8000);
    // The duration follows from this pitch: 8000 frames at 16000 per second last 500 ms, as the
    // table below expects.
    sample_entry->pitch = 16000;
    sample_entry->layout = SND_LAYOUT_MONO8;
    sample_entry->data_size = 8000;
    g_sample_list = sample_entry;
    int32_t format = 0;
    void* object = nullptr;
    // 32000 bytes at 4 bytes a frame are 8000 frames, which at 8000 Hz last the 1000 ms expected
    // below.
    ASSERT_EQ(snd_music_open(wave("m.wav", 2, 8000, 16, std::string(32000, '\1')).c_str(), &format,
                             &object),
              0);
    auto* music_entry = static_cast<kvMusicEntry*>(os_alloc(sizeof(kvMusicEntry), 1));
    // The entry serves as its own handle. The music cases look it up by that pointer with number
    // 0, while the sample is found by its number 4.
    music_entry->id_handle = music_entry;
    music_entry->object = object;
    music_entry->format = format;
    g_music_list = music_entry;

    struct Case {
        int32_t tag;
        kvObjectId id;
        int handled;
        int32_t value;
    };
    // The position is answered with -1 both for sample 4, which is not playing, and for number 9,
    // which no entry has. Other tags with an unknown number are not handled, and the value keeps
    // the 0 it started with.
    const Case cases[] = {
        {TAG_SAMPLE_TYPE, {4, nullptr}, 1, 0},
        {TAG_SAMPLE_DURATION, {4, nullptr}, 1, 500},
        {TAG_SAMPLE_PITCH, {4, nullptr}, 1, 16000},
        {TAG_SAMPLE_POSITION, {4, nullptr}, 1, -1},
        {TAG_SAMPLE_POSITION, {9, nullptr}, 1, -1},
        {TAG_SAMPLE_PITCH, {9, nullptr}, 0, 0},
        {TAG_MUSIC_DURATION, {0, music_entry}, 1, 1000},
        {TAG_MUSIC_PITCH, {0, music_entry}, 1, 8000},
        {TAG_MUSIC_TYPE, {0, music_entry}, 1, 3},
        {TAG_MUSIC_POSITION, {0, music_entry}, 1, 0},
        {TAG_MUSIC_BITRATE, {0, music_entry}, 1, 248},
        {TAG_MUSIC_DURATION, {3, nullptr}, 0, 0},
    };
    for (const Case& c : cases) {
        // One record carries both question and answer: the id goes in, and the value or text comes
        // back in the same memory. It is built anew for each case so that no old answer shows
        // through.
        kvSoundAttrValue answer{c.id, {0, 0}, nullptr};
        EXPECT_EQ(snd_get_attribute(nullptr, c.tag, reinterpret_cast<int32_t*>(&answer)), c.handled)
            << c.tag;
        EXPECT_EQ(answer.value[0], c.value) << c.tag;
    }
    kvSoundAttrValue name{{0, music_entry}, {0, 0}, nullptr};
    EXPECT_EQ(snd_get_attribute(nullptr, TAG_MUSIC_FORMAT, reinterpret_cast<int32_t*>(&name)), 1);
    EXPECT_STREQ(name.text, "RIFF WAVE");
    // A number that names nothing is kept for the caller's message.
    kvSoundAttrValue missing{{3, nullptr}, {0, 0}, nullptr};
    // The loop above already asked for music 3, so the number is cleared to prove that the next
    // call stores it.
    g_error_int_arg = 0;
    snd_get_attribute(nullptr, TAG_MUSIC_PITCH, reinterpret_cast<int32_t*>(&missing));
    EXPECT_EQ(g_error_int_arg, 3);
    // The fixture's samples are freed by the fixture; the entry is not.
    sample_entry->sample = nullptr;
}

TEST_F(SoundObjectTest, TheSetterTakesTheSoundTagsAndLeavesOthers) {
    struct Case {
        int32_t tag;
        int handled;
    };
    // Each tag is set to 1, so the handled ones change globals: two are checked below, and
    // TearDown clears them for the next test.
    for (const Case& c : {Case{TAG_NO_SOUND, 1}, Case{TAG_ON_SAMPLE_LOOP, 1},
                          Case{TAG_ON_SAMPLE_END, 1}, Case{TAG_ON_MUSIC_END, 1},
                          Case{TAG_MASTER_VOLUME, 1}, Case{TAG_QUIET, 0}, Case{TAG_MASK_MODE, 0}})
        EXPECT_EQ(snd_set_attribute(nullptr, c.tag, 1), c.handled) << c.tag;
    EXPECT_EQ(g_no_sound, 1);
    EXPECT_EQ(g_on_music_end.load(), 1);
    // In the no-sound mode the output is not started (it is already here).
    g_audio_started = 0;
    EXPECT_FALSE(snd_audio_ensure());
    // Only this flag changes between the two calls, so the refusal above came from the no-sound
    // mode and not from the cleared g_audio_started.
    g_no_sound = 0;
    EXPECT_TRUE(snd_audio_ensure());
}

} // namespace
