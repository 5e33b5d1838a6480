// The Protracker replayer on its own: the file layout it accepts, the
// tick-trace table of the effect commands (what each tick leaves in the
// channel), and hostile files mixed for a while without reading or writing
// outside their data.
#include "tests/sound/module_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "sound/module/protracker.h"

namespace {

constexpr int kRate = 48000;

// A player state over a copy of the file, kept with it.
struct Player {
    explicit Player(const std::string& file) : image(file.begin(), file.end()) {
        const int64_t size = snd_module_init(nullptr, image.data(), int64_t(image.size()), kRate);
        if (size <= 0) return;
        block.resize(size_t(size));
        state = reinterpret_cast<kvModule*>(block.data());
        snd_module_init(state, image.data(), int64_t(image.size()), kRate);
    }
    std::vector<uint8_t> image;
    std::vector<uint8_t> block;
    kvModule* state = nullptr;
};

ModFile base_module() {
    ModFile m;
    m.samples.resize(2);
    m.samples[0].data = sine_wave(32, 64);
    m.samples[0].volume = 32;
    m.samples[0].repeat_length = 1024;
    m.samples[1].data = sine_wave(32, 8);
    m.order = {0, 1, 2, 3};
    m.patterns.resize(4);
    return m;
}

struct TraceCase {
    const char* name;
    std::vector<std::pair<int, ModCell>> rows; // cells of channel 1 in pattern 0
    // Called before each tick (the index of the tick), to put the state
    // where the case needs it.
    std::function<void(kvModule&, int)> before;
    std::function<int64_t(const kvModule&)> probe;
    std::vector<int64_t> expected; // the probe after each tick
};

int64_t output_period(const kvModule& m) {
    return m.channels[0].output_period;
}
int64_t volume(const kvModule& m) {
    return m.channels[0].volume;
}

// The step of a period at the mixing rate of 96000 mixed samples a second.
int64_t step_of(int64_t period) {
    return 1162246554 / (period * 1920);
}

const TraceCase kTrace[] = {
    {"arpeggio 0x37 at speed 6: +7, +3, +0 from the row's tick",
     {{0, cell("C-2", 1, 0x0, 0x37)}},
     nullptr,
     output_period,
     {285, 360, 428, 285, 360, 428}},
    {"A10 raises the volume by 6 per row, the row's tick included",
     {{0, cell("C-2", 1, 0xA, 0x10)}, {1, effect_cell(0xA, 0x10)}},
     nullptr,
     volume,
     {33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44}},
    {"A01 lowers it by 6 per row",
     {{0, cell("C-2", 1, 0xA, 0x01)}},
     nullptr,
     volume,
     {31, 30, 29, 28, 27, 26}},
    {"C40 sets 63", {{0, cell("C-2", 1, 0xC, 0x40)}}, nullptr, volume, {63}},
    {"F20 sets a tick of 7500 mixed samples",
     {{0, effect_cell(0xF, 0x20)}},
     nullptr,
     [](const kvModule& m) { return int64_t(m.tick_length); },
     {7500}},
    {"F03 sets the speed: the next row comes on the fourth tick",
     {{0, cell("C-2", 1, 0xF, 0x03)}, {1, cell("C-3", 1)}},
     nullptr,
     output_period,
     {428, 428, 428, 214}},
    {"while row 63 of position 2 plays, the next row is row 0 of position 3",
     {},
     [](kvModule& m, int tick) {
         if (tick == 0) m.song_position = 2, m.row = 63;
     },
     [](const kvModule& m) { return int64_t(m.song_position * 100 + m.row); },
     {300}},
    {"1xx slides from the second tick, held at 113",
     {{0, cell("C#3", 1, 0x1, 0x40)}},
     nullptr,
     output_period,
     {202, 138, 113, 113, 113, 113}},
    {"E1x slides at once, without a limit",
     {{0, cell("B-3", 1, 0xE, 0x15)}},
     nullptr,
     output_period,
     {108, 108}},
    {"3xx moves toward the target by its speed; a note does not restart",
     {{0, cell("C-2", 1)}, {1, cell("C-3", 0, 0x3, 0x50)}},
     nullptr,
     output_period,
     {428, 428, 428, 428, 428, 428, 428, 348, 268, 214, 214, 214}},
    {"a vibrato that goes on keeps its offset on the next row's tick",
     {{0, cell("C-2", 1, 0x4, 0x48)}, {1, effect_cell(0x4, 0x00)}},
     nullptr,
     output_period,
     {428, 428, 434, 439, 442, 443, 443, 442, 439}},
    {"the ramp waveform is q x 8, less 512 past the half",
     {{0, cell("C-2", 1, 0xE, 0x41)}, {1, cell("C-2", 1, 0x4, 0xF8)}},
     nullptr,
     output_period,
     {428, 428, 428, 428, 428, 428, 428, 428, 435, 443, 418, 426}},
    {"with glissando a slid period sounds as the note at or above its pitch",
     {{0, cell("C-2", 1, 0xE, 0x31)}, {1, effect_cell(0x1, 0x01)}},
     nullptr,
     [](const kvModule& m) { return int64_t(m.channels[0].step); },
     {step_of(428), step_of(428), step_of(428), step_of(428), step_of(428), step_of(428),
      step_of(428), step_of(404), step_of(404)}},
    {"EDx leaves the position where it was and restarts x ticks later",
     {{0, cell("C-2", 1)}, {1, cell("C-3", 1, 0xE, 0xD2)}},
     [](kvModule& m, int tick) {
         if (tick == 6) m.channels[0].position = int64_t(100) << SND_MODULE_FRACTION_BITS;
     },
     [](const kvModule& m) { return m.channels[0].position >> SND_MODULE_FRACTION_BITS; },
     {0, 0, 0, 0, 0, 0, 100, 100, 0}},
    {"ECx cuts the volume on tick x",
     {{0, cell("C-2", 1, 0xE, 0xC2)}},
     nullptr,
     volume,
     {32, 32, 0, 0}},
    {"a sample number above 31 is ignored, for the instrument too",
     {{0, cell("C-2", 1)}, {1, {note_period("C-3"), 40, 0, 0}}},
     nullptr,
     [](const kvModule& m) { return int64_t(m.channels[0].sample * 10 + m.channels[0].instrument); },
     {11, 11, 11, 11, 11, 11, 11}},
    {"E00 switches the filter on, E01 off",
     {{0, effect_cell(0xE, 0x00)}, {1, effect_cell(0xE, 0x01)}},
     nullptr,
     [](const kvModule& m) { return int64_t(m.filter_on); },
     {1, 1, 1, 1, 1, 1, 0}},
};

TEST(Protracker, TickTraceTable) {
    for (const TraceCase& c : kTrace) {
        ModFile m = base_module();
        for (const auto& [row, value] : c.rows)
            m.patterns[0][size_t(row)][0] = value;
        Player player(write_module(m));
        ASSERT_NE(player.state, nullptr) << c.name;
        std::vector<int64_t> got;
        for (int tick = 0; tick < int(c.expected.size()); ++tick) {
            if (c.before) c.before(*player.state, tick);
            snd_module_tick(player.state);
            got.push_back(c.probe(*player.state));
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Protracker, TheLargestOrderEntryCountsThePatternsAndTheFileMustHoldThem) {
    ModFile m = base_module();
    m.samples.clear();
    m.order = {0, 1};
    m.song_length = 2;
    m.unused_order = {3};
    m.patterns.resize(4);
    const std::string file = write_module(m);
    ASSERT_EQ(file.size(), 5180u);
    std::vector<uint8_t> image(file.begin(), file.end());
    EXPECT_EQ(snd_module_init(nullptr, image.data(), 5179, kRate), 0);
    EXPECT_GT(snd_module_init(nullptr, image.data(), 5180, kRate), 0);
    Player player(file);
    ASSERT_NE(player.state, nullptr);
    EXPECT_EQ(player.state->patterns, 4);
    EXPECT_EQ(player.state->song_length, 2);

    struct Length {
        int stored;
        int32_t kept;
    } lengths[] = {{0, 1}, {1, 1}, {128, 128}, {200, 128}};
    for (const Length& l : lengths) {
        m.song_length = l.stored;
        EXPECT_EQ(Player(write_module(m)).state->song_length, l.kept) << l.stored;
    }
}

TEST(Protracker, SamplesAndLoopsAreCutToTheData) {
    ModFile m = base_module();
    m.samples.resize(4);
    m.samples[2].data = sine_wave(32, 4);
    m.samples[2].repeat_start = 20;
    m.samples[2].repeat_length = 100; // ends 56 words past the data
    m.samples[3].data = sine_wave(32, 4);
    m.samples[3].repeat_start = 60;
    m.samples[3].repeat_length = 4;
    std::string file = write_module(m);
    file.resize(file.size() - 100); // the last sample loses 100 bytes
    Player player(file);
    ASSERT_NE(player.state, nullptr);
    const int64_t one = int64_t(1) << SND_MODULE_FRACTION_BITS;
    const kvModuleSample& long_loop = player.state->samples[3];
    EXPECT_EQ(long_loop.repeat_start, 40 * one);
    EXPECT_EQ(long_loop.repeat_end, 128 * one);
    const kvModuleSample& cut = player.state->samples[4];
    EXPECT_EQ(cut.length, 28 * one);
    EXPECT_EQ(cut.repeat_start, 28 * one);
    EXPECT_EQ(cut.repeat_length, 0);
    EXPECT_EQ(player.state->samples[5].length, 0);
}

// The LED filter (E00) has unity gain for low tones and cuts high ones:
// a square of 65 Hz keeps its loudness, one of 15.7 kHz loses most of it.
TEST(Protracker, TheLedFilterKeepsALowToneAndDampsAHighOne) {
    struct Case {
        const char* note;
        int period_bytes;
        double least, most; // the loudness with the filter over without it
    } cases[] = {{"C-1", 64, 0.9, 1.05}, {"B-3", 2, 0.0, 0.5}};
    for (const Case& c : cases) {
        double loudness[2] = {};
        for (int on = 0; on < 2; ++on) {
            ModFile m;
            m.samples.resize(1);
            m.samples[0].data = square_wave(c.period_bytes, 1024 / c.period_bytes);
            m.samples[0].repeat_length = 1024;
            m.order = {0};
            m.patterns.resize(1);
            m.patterns[0][0][1] = cell(c.note, 1, on ? 0xE : 0, 0); // E00: the filter on
            Player player(write_module(m));
            ASSERT_NE(player.state, nullptr);
            std::vector<uint8_t> out(size_t(kRate) / 2 * 4);
            snd_module_mix(player.state, out.data(), out.data() + 2, 4, kRate / 2, 16, 2);
            double sum = 0;
            // Channel 2 sounds on the first side; the first 10 ms left out.
            for (size_t i = size_t(kRate) / 100; i < out.size() / 4; ++i) {
                const double v = int16_t(uint16_t(out[4 * i] << 8 | out[4 * i + 1]));
                sum += v * v;
            }
            loudness[on] = std::sqrt(sum);
        }
        ASSERT_GT(loudness[0], 0) << c.note;
        const double ratio = loudness[1] / loudness[0];
        EXPECT_GE(ratio, c.least) << c.note;
        EXPECT_LE(ratio, c.most) << c.note;
    }
}

// Modules of random cells, effects and sample headers whose loops and
// offsets point past their data, mixed for two seconds each: under the
// sanitizers any read or write outside the image shows.
TEST(Protracker, HostileModulesStayInsideTheirData) {
    std::mt19937 random(29);
    for (int round = 0; round < 40; ++round) {
        ModFile m;
        m.samples.resize(1 + random() % 31);
        for (ModSample& s : m.samples) {
            s.data = noise_burst(int(random() % 600) * 2, random());
            s.finetune = int(random() % 16);
            s.volume = int(random() % 80);
            s.repeat_start = int(random() % 700);
            s.repeat_length = int(random() % 700);
        }
        m.order = {0, 1};
        m.song_length = int(random() % 3);
        m.patterns.resize(2);
        for (ModPattern& pattern : m.patterns)
            for (auto& row : pattern)
                for (ModCell& c : row)
                    c = {random() % 3 ? 0 : int(random() % 1024), int(random() % 40),
                         int(random() % 16), int(random() % 256)};
        std::string file = write_module(m);
        // Lengths in the headers claim more than the file holds.
        for (size_t i = 0; i < m.samples.size(); ++i)
            if (random() % 2) file[20 + i * 30 + 22] = char(0xFF);
        Player player(file);
        ASSERT_NE(player.state, nullptr);
        const std::vector<uint8_t> header(player.image.begin(), player.image.begin() + 1084);
        std::vector<uint8_t> out(2 * kRate * 4);
        snd_module_mix(player.state, out.data(), out.data() + 2, 4, 2 * kRate, 16, 2);
        // EFx inverts sample bytes only; the header and patterns stay.
        EXPECT_TRUE(std::equal(header.begin(), header.end(), player.image.begin()));
    }
}

} // namespace
