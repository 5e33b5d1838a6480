// The Protracker "M.K." file layout unpacked into a player state: the
// sample headers and their data, the order list and the patterns, and
// Protracker's period table.
#include "sound/module/protracker.h"

#include "platform/amigaos4/os_byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Protracker's periods: 16 finetune rows (0..7, then -8..-1) of 36 notes,
// three octaves from C-1.
const int16_t kPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

constexpr int32_t kNotes = 36;
// Positions within a sample are fixed-point numbers in which one byte of data is kOne. Lengths and
// loop bounds are scaled the same way, so the mixer compares them with positions directly.
constexpr int64_t kOne = int64_t(1) << SND_MODULE_FRACTION_BITS;

// Offsets in the file.
constexpr int64_t kSampleHeadersAt = 20;
// A header holds a 22-byte name, then length, finetune, volume, repeat start and repeat length. 31
// of them from offset 20 end at 20 + 31 × 30 = 950, where the song length byte sits.
constexpr int64_t kSampleHeaderBytes = 30;
constexpr int64_t kSongLengthAt = 950;
constexpr int64_t kOrderAt = 952;

// Speed, tempo and the first tick length (50 ticks a second at tempo 125).
constexpr int32_t kDefaultSpeed = 6;
constexpr int32_t kDefaultTempo = 125;
constexpr int32_t kTicksPerSecond = 50;

// The cutoff of the LED filter, in Hz.
constexpr double kFilterCutoff = 4000;

int32_t pattern_count(const uint8_t* image) {
    // The highest entry counts even when it lies past the song length, because the sample data
    // begins after the last stored pattern. A highest entry of 17 gives 18 patterns.
    const uint8_t* order = image + kOrderAt;
    return 1 + *std::max_element(order, order + SND_MODULE_ORDERS);
}

// The result is both the smallest image that is accepted and the offset of the first sample's
// data, so snd_module_init and read_samples have to share it.
int64_t needed_bytes(int32_t patterns) {
    return SND_MODULE_HEADER_BYTES + int64_t(patterns) * SND_MODULE_PATTERN_BYTES;
}

void unpack_patterns(kvModule* state, const uint8_t* from) {
    const int64_t cells = int64_t(state->patterns) * SND_MODULE_ROWS * SND_MODULE_CHANNELS;
    // The sample number is split over two bytes. The cell 11 AC 2C 20 (hex) gives period 0x1AC =
    // 428, sample 0x10 | 2 = 18, effect 0xC and parameter 0x20, with x = 2 and y = 0.
    for (int64_t i = 0; i < cells; ++i, from += 4) {
        kvModuleCell& cell = state->pattern_data[i];
        cell.period = (from[0] & 0x0F) << 8 | from[1];
        const int32_t sample = (from[0] & 0xF0) | (from[2] >> 4);
        // There are 31 samples: a larger number names none.
        cell.sample = sample <= SND_MODULE_SAMPLES ? sample : 0;
        cell.effect = from[2] & 0x0F;
        cell.parameter = from[3];
        cell.x = from[3] >> 4;
        cell.y = from[3] & 0x0F;
    }
}

// The sample headers, then the sample data one after the other from the end
// of the patterns, each cut to the end of the image; the loop is kept inside
// the data.
void read_samples(kvModule* state, uint8_t* image, int64_t length) {
    // Needs state->patterns to be set already. Sample data is not copied: the data pointers refer
    // into the image, so it has to outlive the state and be writable, since run_funk changes bytes
    // in it.
    int64_t data_at = needed_bytes(state->patterns);
    for (int32_t i = 1; i <= SND_MODULE_SAMPLES; ++i) {
        const uint8_t* header = image + kSampleHeadersAt + (i - 1) * kSampleHeaderBytes;
        kvModuleSample& sample = state->samples[i];
        std::memcpy(sample.name, header, sizeof sample.name);
        int64_t bytes = int64_t(os_load_be16(header + 22)) * 2;
        sample.finetune = header[24] & 0x0F;
        sample.volume = header[25];
        int64_t repeat_start = int64_t(os_load_be16(header + 26)) * 2;
        int64_t repeat_length = int64_t(os_load_be16(header + 28)) * 2;
        const int64_t left = std::max<int64_t>(0, length - data_at);
        // A truncated image gives one shortened sample and then empty ones: data_at stops at
        // length, and later samples point at the end with length 0.
        bytes = std::min(bytes, left);
        sample.data = data_at < length ? image + data_at : image + length;
        data_at += bytes;
        repeat_start = std::min(repeat_start, bytes);
        // The start is cut first, so the difference cannot be negative. With 1000 bytes, a repeat
        // start of 800 and a repeat length of 400, the loop shrinks to 200 bytes and ends at 1000.
        repeat_length = std::min(repeat_length, bytes - repeat_start);
        sample.length = bytes * kOne;
        sample.repeat_start = repeat_start * kOne;
        sample.repeat_length = repeat_length * kOne;
        sample.repeat_end = sample.repeat_start + sample.repeat_length;
    }
}

} // namespace

int32_t snd_module_period(int32_t finetune, int32_t note) {
    // The mask maps negative finetunes to the upper rows (-8 becomes 8, -1 becomes 15), and the
    // clamp keeps the note inside the table.
    return kPeriods[finetune & 15][std::clamp(note, 0, kNotes - 1)];
}

int32_t snd_module_note_index(int32_t period) {
    // The match is exact and against the finetune 0 row: 428 is note 12, while a period missing
    // from that row gives the last note, 35.
    for (int32_t i = 0; i < kNotes; ++i)
        if (kPeriods[0][i] == period) return i;
    return kNotes - 1;
}

int64_t snd_module_init(kvModule* state, uint8_t* image, int64_t length, int32_t rate) {
    if (!image || length < SND_MODULE_HEADER_BYTES || rate <= 0) return 0;
    const int32_t patterns = pattern_count(image);
    if (length < needed_bytes(patterns)) return 0;
    const int64_t cells = int64_t(patterns) * SND_MODULE_ROWS * SND_MODULE_CHANNELS;
    // A first call with a null state returns the size of the block to allocate: the player state
    // with its unpacked cells behind it. The second call builds into that block and returns 1. In
    // both calls 0 means that the image or rate was refused.
    if (!state) return int64_t(sizeof(kvModule)) + cells * int64_t(sizeof(kvModuleCell));

    new (state) kvModule();
    state->patterns = patterns;
    // At least one order is kept, so that song_length - 1, the index limit in read_row, does not
    // go negative.
    state->song_length = std::clamp<int32_t>(image[kSongLengthAt], 1, SND_MODULE_ORDERS);
    state->pattern_data = reinterpret_cast<kvModuleCell*>(state + 1);
    for (int32_t i = 0; i < SND_MODULE_CHANNELS; ++i) {
        kvModuleChannel& channel = state->channels[i];
        // A negative position marks a silent channel, which the mixer skips.
        channel.position = -1;
        // Channels 1 and 4 on the second side, 2 and 3 on the first.
        channel.panning = (i == 0 || i == 3) ? 0 : 255;
    }
    // This is full level: the mixer shifts by 9, so 256 × (a + b) >> 9 is the plain average of two
    // mixed samples.
    state->global_level = 256;
    state->mixing_rate = 2 * rate;
    state->flags = SND_MODULE_FILTER_SWITCHABLE;
    const double x = std::atan(kFilterCutoff * M_PI / rate);
    const double a = (1 - x) / (1 + x);
    state->filter_a = float(a);
    // With b = (1 - a) / 2 a constant input passes at gain 1, apart from truncation. At a rate of
    // 44100, a is about 0.565 and b about 0.217.
    state->filter_b = float((1 - a) * 0.5);

    std::memcpy(state->title, image, sizeof state->title);
    std::memcpy(state->order, image + kOrderAt, sizeof state->order);
    unpack_patterns(state, image + SND_MODULE_HEADER_BYTES);
    read_samples(state, image, length);

    state->speed = kDefaultSpeed;
    state->tempo = kDefaultTempo;
    // At a rate of 44100 this is 88200 / 50 = 1764 mixed samples, the same as the Fxx formula in
    // run_effect gives for tempo 125.
    state->tick_length = state->mixing_rate / kTicksPerSecond;
    state->break_row = state->jump_position = state->loop_jump_row = -1;
    state->image = image;
    state->image_length = length;
    return 1;
}

uint8_t* snd_module_image(const kvModule* state, int64_t* length) {
    *length = state ? state->image_length : 0;
    return state ? state->image : nullptr;
}
