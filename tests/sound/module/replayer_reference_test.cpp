// Our replayer against libxmp on the same files: one generated module per
// effect family, rendered by both at 48000 Hz (libxmp as Protracker, with
// full stereo separation, no interpolation and no filter), compared side by
// side after a fitted gain and offset.
#include "tests/sound/module_writer.h"

#include <gtest/gtest.h>

#include <xmp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/amigaos4/os_byte_order.h"
#include "sound/module/protracker.h"

namespace {

constexpr int kRate = 48000;
// Our first tick comes one tick (at tempo 125) after the start.
constexpr int kFirstTickFrames = kRate / 50;

std::vector<int16_t> render_ours(const std::string& file, int frames) {
    std::vector<uint8_t> image(file.begin(), file.end());
    const int64_t size = snd_module_init(nullptr, image.data(), int64_t(image.size()), kRate);
    EXPECT_GT(size, 0);
    std::vector<uint8_t> block(size_t(std::max<int64_t>(size, 0)));
    auto* state = reinterpret_cast<kvModule*>(block.data());
    snd_module_init(state, image.data(), int64_t(image.size()), kRate);
    std::vector<uint8_t> out(size_t(frames) * 4);
    snd_module_mix(state, out.data(), out.data() + 2, 4, frames, 16, 2);
    std::vector<int16_t> words(size_t(frames) * 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = int16_t(os_load_be16(out.data() + 2 * i));
    return words;
}

std::vector<int16_t> render_xmp(const std::string& file, int frames) {
    xmp_context ctx = xmp_create_context();
    std::vector<int16_t> out(size_t(frames) * 2);
    EXPECT_EQ(xmp_load_module_from_memory(ctx, file.data(), long(file.size())), 0);
    xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
    EXPECT_EQ(xmp_start_player(ctx, kRate, 0), 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_set_player(ctx, XMP_PLAYER_MIX, 100);
    xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
    xmp_play_buffer(ctx, out.data(), int(out.size() * 2), 0);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return out;
}

struct Fit {
    double snr_db;
    int lag;
};

// Our side a against the reference's side b: the best lag in a few frames,
// the least-squares gain and offset, and the SNR of what remains.
Fit compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int frames) {
    Fit best{-1e9, 0};
    for (int lag = -12; lag <= 12; ++lag) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, n = 0;
        for (int side = 0; side < 2; ++side) {
            for (int f = 0; f < frames; ++f) {
                const int g = f + lag;
                if (g < 0 || g >= frames) continue;
                const double y = ours[2 * size_t(f) + side];
                const double x = ref[2 * size_t(g) + 1 - side];
                sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y, n += 1;
            }
        }
        const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n, cxy = sxy - sx * sy / n;
        const double residual = vy - cxy * cxy / vx;
        const double snr = 10 * std::log10(vy / std::max(residual, 1e-9));
        if (snr > best.snr_db) best = {snr, lag};
    }
    return best;
}

// Smooth waveforms of long periods: the comparison then measures what the
// replayer does, not the staircase of nearest-sample playback.
std::vector<ModSample> standard_samples() {
    std::vector<ModSample> s(5);
    s[0].data = sine_wave(128, 4, 110);
    s[0].repeat_length = 256;
    s[1].data = sine_wave(256, 2, 90);
    s[1].repeat_length = 256;
    s[1].volume = 48;
    s[2].data = sine_wave(128, 4, 100);
    s[2].repeat_start = 64;
    s[2].repeat_length = 192;
    s[3].data = sine_wave(128, 48, 100);
    for (size_t i = 0; i < s[3].data.size(); ++i)
        s[3].data[i] = int8_t(s[3].data[i] * (1.0 - double(i) / double(s[3].data.size())));
    s[3].volume = 40;
    s[4].data = sine_wave(64, 8, 100);
    s[4].repeat_length = 256;
    s[4].finetune = 5;
    return s;
}

// The threshold of every family (README, "The module replayer"). What stays
// below a perfect match is the Part's arithmetic: steps with 14 fraction
// bits drift by up to a few hundred ppm against libxmp's exact pitch, and
// two mixed samples averaged per frame against libxmp's single one.
constexpr double kThresholdDb = 15;

struct Family {
    const char* name;
    double seconds;
    std::function<ModFile()> make;
};

ModFile patterns(int count, const std::function<void(std::vector<ModPattern>&)>& fill) {
    ModFile m;
    m.samples = standard_samples();
    m.patterns.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        m.order.push_back(i);
    fill(m.patterns);
    return m;
}

ModFile one_pattern(const std::function<void(ModPattern&)>& fill) {
    return patterns(1, [&](std::vector<ModPattern>& p) { fill(p[0]); });
}

// Notes whose Protracker periods are the equal-tempered ones (libxmp plays
// a note at its equal-tempered period, Protracker at its table's).
const char* const kScale[] = {"C-2", "D#2", "A#1", "C-3", "C#2", "B-1", "A#2", "C#3"};
// The same below the third octave, for arpeggios up to an octave.
const char* const kLowScale[] = {"C-2", "D#2", "A#1", "C-1", "C#2", "B-1", "A#2", "C#1"};

// Notes on channel 0 every `every` rows with one effect each, and a bass
// line on channel 1 so both sides sound.
ModFile effect_rows(int every, const std::vector<std::pair<int, int>>& effects,
                    int sample = 1, const char* const* scale = kScale) {
    return one_pattern([&](ModPattern& p) {
        for (int r = 0; r < 64; ++r) {
            const auto& [effect, parameter] = effects[size_t(r / every) % effects.size()];
            if (r % every == 0)
                p[r][0] = cell(scale[(r / every) % 8], sample, effect, parameter);
            else
                p[r][0] = effect_cell(effect, parameter);
            if (r % 8 == 0) p[r][1] = cell(kScale[(r / 8 + 4) % 8], 2);
        }
    });
}

const Family kFamilies[] = {
    {"notes, instruments, volumes, speed, tempo", 7.0,
     [] {
         return one_pattern([](ModPattern& p) {
             for (int r = 0; r < 64; r += 2) {
                 p[r][0] = cell(kScale[(r / 2) % 8], 1 + (r / 16) % 3);
                 if (r % 4 == 0) p[r][1] = cell(kScale[(r / 4 + 2) % 8], 2);
                 if (r % 8 == 0) p[r][2] = cell(kScale[(r / 8) % 8], 3);
                 if (r % 16 == 4) p[r][3] = cell("C-2", 4);
             }
             p[8][1].effect = 0xC, p[8][1].parameter = 0x20;
             p[10][2] = cell("C-2", 0, 0xC, 0x30);
             p[20][0].effect = 0xF, p[20][0].parameter = 0x04;
             p[32][3].effect = 0xF, p[32][3].parameter = 0x8C;
             p[40][2].effect = 0xF, p[40][2].parameter = 0x06;
             p[48][2].effect = 0xC, p[48][2].parameter = 0x40;
             p[52][1].effect = 0xF, p[52][1].parameter = 0x70;
         });
     }},
    {"arpeggio", 5.0,
     [] { return effect_rows(4, {{0, 0x30}, {0, 0xA0}, {0, 0x10}, {0, 0xC0}}, 3, kLowScale); }},
    {"period slides", 5.0,
     [] {
         return effect_rows(4, {{0x1, 0x04}, {0x2, 0x06}, {0xE, 0x13}, {0xE, 0x24}, {0x1, 0x20},
                                {0x2, 0x10}});
     }},
    {"tone portamento", 5.0,
     [] {
         return one_pattern([](ModPattern& p) {
             for (int r = 0; r < 64; r += 8) {
                 p[r][0] = cell(kScale[(r / 8) % 8], 3);
                 p[r + 2][0] = cell(kScale[(r / 8 + 3) % 8], 0, 0x3, 0x08);
                 for (int k = 3; k < 6; ++k)
                     p[r + k][0] = effect_cell(0x3, 0);
                 p[r + 6][0] = cell(kScale[(r / 8 + 5) % 8], 0, 0x5, 0x02);
                 p[r + 7][0] = effect_cell(0x5, 0x20);
                 p[r][1] = cell(kScale[(r / 8 + 4) % 8], 2);
             }
         });
     }},
    {"vibrato", 5.0,
     [] {
         return effect_rows(1, {{0x4, 0x48}, {0x4, 0x00}, {0x4, 0x8F}, {0x6, 0x02}, {0x4, 0x66},
                                {0xE, 0x42}, {0x4, 0x36}, {0x6, 0x20}, {0xE, 0x40}},
                            3);
     }},
    {"tremolo", 5.0,
     [] {
         return effect_rows(1, {{0x7, 0x48}, {0x7, 0x00}, {0x7, 0x8F}, {0xE, 0x71}, {0x7, 0x66},
                                {0xE, 0x72}, {0x7, 0x36}},
                            3);
     }},
    {"volume slides", 5.0,
     [] {
         return effect_rows(4, {{0xA, 0x04}, {0xA, 0x10}, {0xE, 0xB8}, {0xE, 0xA4}, {0xA, 0x02},
                                {0xC, 0x10}, {0xA, 0x30}});
     }},
    {"sample offset", 5.0,
     [] {
         return effect_rows(2, {{0x9, 0x01}, {0x9, 0x00}, {0x9, 0x08}, {0x9, 0x10}, {0x0, 0x00}},
                            4);
     }},
    {"song order: jump, break, loop, delay", 8.0,
     [] {
         ModFile m = patterns(3, [](std::vector<ModPattern>& p) {
             for (int i = 0; i < 3; ++i)
                 for (int r = 0; r < 64; r += 2)
                     p[size_t(i)][r][0] = cell(kScale[(r / 2 + i) % 8], 1 + i);
             p[0][0][1] = effect_cell(0xE, 0x60);
             p[0][6][1] = effect_cell(0xE, 0x62);
             p[0][10][1] = effect_cell(0xE, 0xE2);
             p[0][16][1] = effect_cell(0xD, 0x12);
             p[1][20][1] = effect_cell(0xE, 0xE1);
             p[1][24][1] = effect_cell(0xB, 0x02);
             p[2][8][1] = effect_cell(0xE, 0x68);
             p[2][12][1] = effect_cell(0xE, 0x61);
             p[2][30][1] = effect_cell(0xD, 0x00);
         });
         m.order = {0, 1, 2, 0};
         return m;
     }},
    {"retrigger and note cut", 5.0,
     [] {
         return effect_rows(1, {{0xE, 0x92}, {0xE, 0xC3}, {0xE, 0x93}, {0xE, 0xC1}, {0xE, 0x94}},
                            4);
     }},
    {"finetune", 5.0,
     [] {
         ModFile m = effect_rows(1, {{0, 0}, {0xE, 0x5D}, {0xE, 0x53}, {0, 0}, {0xE, 0x5F}}, 5);
         m.samples[1].finetune = 12;
         return m;
     }},
};

TEST(ReplayerReference, EachEffectFamilyRendersLikeLibxmp) {
    for (const Family& family : kFamilies) {
        const std::string file = write_module(family.make());
        const int frames = int(family.seconds * kRate);
        const std::vector<int16_t> ours = render_ours(file, frames + kFirstTickFrames);
        const std::vector<int16_t> ref = render_xmp(file, frames);
        const std::vector<int16_t> aligned(ours.begin() + 2 * kFirstTickFrames, ours.end());
        const Fit fit = compare(aligned, ref, frames);
        std::printf("%-42s SNR %5.1f dB (lag %d)\n", family.name, fit.snr_db, fit.lag);
        EXPECT_GE(fit.snr_db, kThresholdDb) << family.name;
    }
}

} // namespace
