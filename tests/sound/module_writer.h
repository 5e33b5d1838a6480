// A writer of Protracker "M.K." modules for tests: samples (with finetune,
// volume and loop), the order list and patterns of cells with notes and
// effect commands, laid out as a tracker saves them; and waveforms to fill
// samples with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ModSample {
    std::vector<int8_t> data; // an even number of bytes is what trackers write
    int finetune = 0;         // 0..15
    int volume = 64;
    int repeat_start = 0;  // words
    int repeat_length = 1; // words; 1 means no loop
};

struct ModCell {
    int period = 0;
    int sample = 0; // 0..255 (the file has room for more than 31)
    int effect = 0;
    int parameter = 0;
};

using ModPattern = std::array<std::array<ModCell, 4>, 64>;

struct ModFile {
    std::string title = "kv test module";
    std::vector<ModSample> samples; // numbers 1, 2, ... (at most 31)
    std::vector<int> order;         // the positions used
    int song_length = -1;           // -1: the order's size
    std::vector<int> unused_order;  // entries after the song (they count for the patterns)
    std::vector<ModPattern> patterns;
};

// The file's bytes.
std::string write_module(const ModFile& module);
// The period of a note such as "C-2" or "F#3" in the finetune-0 row (C-1 is
// 856, B-3 is 113).
int note_period(const std::string& name);
ModCell cell(const std::string& note, int sample, int effect = 0, int parameter = 0);
ModCell effect_cell(int effect, int parameter);

// One period of a waveform repeated: a loop-friendly sample.
std::vector<int8_t> square_wave(int period_bytes, int repeats, int amplitude = 100);
std::vector<int8_t> saw_wave(int period_bytes, int repeats, int amplitude = 100);
std::vector<int8_t> sine_wave(int period_bytes, int repeats, int amplitude = 100);
// A decaying noise burst (seeded), for percussive one-shot samples.
std::vector<int8_t> noise_burst(int bytes, uint32_t seed);
