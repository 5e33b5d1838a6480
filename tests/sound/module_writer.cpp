/*
 * Builds a module as one string: a fixed 1084-byte header is filled in by offset, then pattern
 * cells and sample bytes are appended in order. The cell helpers supply the periods and effects
 * that end up in the patterns, with note names looked up in kRow0, and the waveform functions
 * supply signed bytes for the samples. Nothing is kept between calls, so equal input gives equal
 * bytes, noise included.
 */
#include "tests/sound/module_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

void put_be16(std::string& out, size_t at, int value) {
    out[at] = char((value >> 8) & 0xFF);
    out[at + 1] = char(value & 0xFF);
}

const int kRow0[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                       428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                       214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

} // namespace

std::string write_module(const ModFile& module) {
    std::string out(1084, '\0');
    std::memcpy(out.data(), module.title.data(), std::min<size_t>(20, module.title.size()));
    for (size_t i = 0; i < module.samples.size() && i < 31; ++i) {
        const ModSample& s = module.samples[i];
        const size_t at = 20 + i * 30;
        const std::string name = "sample " + std::to_string(i + 1);
        std::memcpy(out.data() + at, name.data(), name.size());
        // The length counts 16-bit words, so an odd last byte is not counted: 5 bytes give 2
        // words.
        put_be16(out, at + 22, int(s.data.size() / 2));
        out[at + 24] = char(s.finetune & 0x0F);
        out[at + 25] = char(s.volume);
        put_be16(out, at + 26, s.repeat_start);
        put_be16(out, at + 28, s.repeat_length);
    }
    // Slots without a sample stay zero except for a repeat length of 1, the value that means no
    // loop.
    for (size_t i = module.samples.size(); i < 31; ++i)
        put_be16(out, 20 + i * 30 + 28, 1);
    const int length = module.song_length >= 0 ? module.song_length : int(module.order.size());
    out[950] = char(length);
    out[951] = char(127);
    // One index runs through both lists, so the unused entries directly follow the song's.
    // Together they may hold at most 128, the room between 952 and the tag at 1080.
    size_t entry = 0;
    for (int pattern : module.order)
        out[952 + entry++] = char(pattern);
    for (int pattern : module.unused_order)
        out[952 + entry++] = char(pattern);
    std::memcpy(out.data() + 1080, "M.K.", 4);
    for (const ModPattern& pattern : module.patterns) {
        for (const auto& row : pattern) {
            for (const ModCell& c : row) {
                // The sample number is split over bytes 0 and 2. Sample 0x1F, period 428 (0x1AC),
                // effect 0xC and parameter 0x20 become 11 AC FC 20.
                out += char((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
                out += char(c.period & 0xFF);
                out += char(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
                out += char(c.parameter);
            }
        }
    }
    // Dropping an odd last byte matches the word count in the header, from which a reader finds
    // where the next sample starts.
    for (const ModSample& s : module.samples)
        out.append(reinterpret_cast<const char*>(s.data.data()), s.data.size() & ~size_t(1));
    return out;
}

int note_period(const std::string& name) {
    static const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                     "F#", "G-", "G#", "A-", "A#", "B-"};
    for (int n = 0; n < 12; ++n) {
        if (name.compare(0, 2, kNames[n]) != 0) continue;
        // For a two-character name this reads the terminating null, which gives a negative octave
        // and so the exception. "F#3" gives octave 2 and n 6, entry 30, which is 151.
        const int octave = name[2] - '1';
        if (octave < 0 || octave > 2) break;
        return kRow0[octave * 12 + n];
    }
    throw std::invalid_argument("no note " + name);
}

ModCell cell(const std::string& note, int sample, int effect, int parameter) {
    return {note.empty() ? 0 : note_period(note), sample, effect, parameter};
}

ModCell effect_cell(int effect, int parameter) {
    return {0, 0, effect, parameter};
}

std::vector<int8_t> square_wave(int period_bytes, int repeats, int amplitude) {
    std::vector<int8_t> out;
    for (int r = 0; r < repeats; ++r)
        for (int i = 0; i < period_bytes; ++i)
            out.push_back(int8_t(i < period_bytes / 2 ? amplitude : -amplitude));
    return out;
}

std::vector<int8_t> saw_wave(int period_bytes, int repeats, int amplitude) {
    std::vector<int8_t> out;
    // With a period of 4 and amplitude 100 the bytes are -100, -50, 0, 50; the positive peak
    // itself is not reached.
    for (int r = 0; r < repeats; ++r)
        for (int i = 0; i < period_bytes; ++i)
            out.push_back(int8_t(-amplitude + 2 * amplitude * i / period_bytes));
    return out;
}

std::vector<int8_t> sine_wave(int period_bytes, int repeats, int amplitude) {
    std::vector<int8_t> out;
    for (int r = 0; r < repeats; ++r)
        for (int i = 0; i < period_bytes; ++i)
            out.push_back(int8_t(std::lround(amplitude * std::sin(2 * M_PI * i / period_bytes))));
    return out;
}

std::vector<int8_t> noise_burst(int bytes, uint32_t seed) {
    std::vector<int8_t> out;
    // A zero state would stay zero through every xor and shift, so seed 0 is replaced by 1.
    uint32_t x = seed ? seed : 1;
    for (int i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const double decay = 1.0 - double(i) / bytes;
        // The cast to signed comes before the subtraction, which would otherwise wrap below zero.
        // The result lies in -100..100 and shrinks linearly.
        out.push_back(int8_t(std::lround((int32_t(x % 201) - 100) * decay)));
    }
    return out;
}
