// The replayer's mixer: the four channels summed at the mixing rate (twice
// the output rate) without interpolation, the optional LED filter, and two
// mixed samples averaged into each output frame.
//
// The channels are mixed in runs: from one tick to the next, and within a
// run up to the point where a channel's sample ends or loops, so that the
// inner loops only read and add. Every read stays inside the sample's data.
#include "sound/module/protracker.h"

#include "platform/amigaos4/os_byte_order.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr int64_t kOne = int64_t(1) << SND_MODULE_FRACTION_BITS;
// Loops of one word or less do not repeat.
constexpr int64_t kShortestLoop = 2 * kOne;
// Output frames mixed at a time (two mixed samples each).
constexpr int32_t kChunkFrames = 512;
constexpr int32_t kChunkMixed = 2 * kChunkFrames;

bool has_loop(const kvModuleSample& sample) {
    return sample.repeat_length > kShortestLoop;
}

// Brings a position that has reached the end of its sample back: into the
// loop (where a pending sample takes over), or to silence. Returns the end
// that the position may run up to, or 0 when the channel fell silent.
int64_t wrap(kvModule* state, kvModuleChannel& channel) {
    for (;;) {
        const kvModuleSample& sample = state->samples[channel.sample];
        int64_t& position = channel.position;
        if (!has_loop(sample)) {
            if (position < sample.length) return sample.length;
            position = -1;
            return 0;
        }
        if (position < sample.repeat_end) return sample.repeat_end;
        position = sample.repeat_start + (position - sample.repeat_start) % sample.repeat_length;
        if (!channel.pending_sample) return sample.repeat_end;
        // The new sample starts where the loop went back to; its own end
        // and loop decide from there.
        channel.sample = channel.pending_sample;
        channel.pending_sample = 0;
    }
}

// A channel while it plays a stretch of its sample without reaching its
// end or loop.
struct Voice {
    const int8_t* data;
    int64_t position;
    int32_t step;
    int32_t first_gain;
    int32_t second_gain;
};

// The voices of a stretch: those that sound on the first side only, on
// the second side only, and on both.
struct VoiceSet {
    Voice first[SND_MODULE_CHANNELS];
    Voice second[SND_MODULE_CHANNELS];
    Voice both[SND_MODULE_CHANNELS];
    int firsts = 0;
    int seconds = 0;
    int boths = 0;
};

// One side's sum of single-sided voices at mixed sample i.
template <int Voices>
inline int32_t side_sum(const int8_t* const* data, const int64_t* position, const int64_t* step,
                        const int32_t* gain, int32_t i) {
    int32_t sum = 0;
    for (int v = 0; v < Voices; ++v)
        sum += data[v][(position[v] + i * step[v]) >> SND_MODULE_FRACTION_BITS] * gain[v];
    return sum;
}

// Sums `count` mixed samples of single-sided voices (A on the first side,
// B on the second) into the sides: written, not added, so every mixed
// sample of the stretch is written once. Local copies of the voices stay in
// registers, since the outputs cannot alias them.
template <int A, int B>
void sum_single_sided(VoiceSet& set, int32_t* __restrict first, int32_t* __restrict second,
                      int32_t count) {
    const int8_t* data[2][SND_MODULE_CHANNELS];
    int64_t position[2][SND_MODULE_CHANNELS];
    int64_t step[2][SND_MODULE_CHANNELS];
    int32_t gain[2][SND_MODULE_CHANNELS];
    for (int v = 0; v < A; ++v) {
        data[0][v] = set.first[v].data;
        position[0][v] = set.first[v].position;
        step[0][v] = set.first[v].step;
        gain[0][v] = set.first[v].first_gain;
    }
    for (int v = 0; v < B; ++v) {
        data[1][v] = set.second[v].data;
        position[1][v] = set.second[v].position;
        step[1][v] = set.second[v].step;
        gain[1][v] = set.second[v].second_gain;
    }
    for (int32_t i = 0; i < count; ++i) {
        first[i] = side_sum<A>(data[0], position[0], step[0], gain[0], i);
        second[i] = side_sum<B>(data[1], position[1], step[1], gain[1], i);
    }
    for (int v = 0; v < A; ++v)
        set.first[v].position += int64_t(count) * step[0][v];
    for (int v = 0; v < B; ++v)
        set.second[v].position += int64_t(count) * step[1][v];
}

using SumFn = void (*)(VoiceSet&, int32_t*, int32_t*, int32_t);
template <int A, int... B>
constexpr std::array<SumFn, sizeof...(B)> sum_row(std::integer_sequence<int, B...>) {
    return {sum_single_sided<A, B>...};
}
template <int... A>
constexpr std::array<std::array<SumFn, SND_MODULE_CHANNELS + 1>, sizeof...(A)>
sum_table(std::integer_sequence<int, A...>) {
    return {sum_row<A>(std::make_integer_sequence<int, SND_MODULE_CHANNELS + 1>())...};
}
// kSums[a][b]: a voices on the first side, b on the second.
constexpr auto kSums = sum_table(std::make_integer_sequence<int, SND_MODULE_CHANNELS + 1>());

// Adds voices that sound on both sides (a panning between the ends).
void add_both_sided(VoiceSet& set, int32_t* first, int32_t* second, int32_t count) {
    for (int v = 0; v < set.boths; ++v) {
        Voice& voice = set.both[v];
        for (int32_t i = 0; i < count; ++i) {
            const int32_t value = voice.data[voice.position >> SND_MODULE_FRACTION_BITS];
            first[i] += value * voice.first_gain;
            second[i] += value * voice.second_gain;
            voice.position += voice.step;
        }
    }
}

// Mixes count mixed samples of the four channels (no tick falls inside), in
// stretches that end where a channel reaches the end or loop of its sample.
void mix_channels(kvModule* state, int32_t* first, int32_t* second, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        VoiceSet set;
        Voice* voice_of[SND_MODULE_CHANNELS] = {};
        int64_t stretch = count - done;
        for (int c = 0; c < SND_MODULE_CHANNELS; ++c) {
            kvModuleChannel& channel = state->channels[c];
            if (channel.sample == 0 || channel.position < 0) continue;
            const int64_t end = wrap(state, channel);
            if (end == 0) continue;
            const int32_t step = channel.step;
            if (step > 0) stretch = std::min(stretch, (end - channel.position + step - 1) / step);
            const kvModuleSample& sample = state->samples[channel.sample];
            const Voice voice{reinterpret_cast<const int8_t*>(sample.data), channel.position, step,
                              channel.output_volume * channel.panning,
                              channel.output_volume * (255 - channel.panning)};
            if (voice.second_gain == 0) {
                set.first[set.firsts] = voice;
                voice_of[c] = &set.first[set.firsts++];
            } else if (voice.first_gain == 0) {
                set.second[set.seconds] = voice;
                voice_of[c] = &set.second[set.seconds++];
            } else {
                set.both[set.boths] = voice;
                voice_of[c] = &set.both[set.boths++];
            }
        }
        kSums[size_t(set.firsts)][size_t(set.seconds)](set, first + done, second + done,
                                                        int32_t(stretch));
        add_both_sided(set, first + done, second + done, int32_t(stretch));
        for (int c = 0; c < SND_MODULE_CHANNELS; ++c)
            if (voice_of[c]) state->channels[c].position = voice_of[c]->position;
        done += int32_t(stretch);
    }
}

// Runs the ticks that fall into count mixed samples and mixes the channels.
void render(kvModule* state, int32_t* first, int32_t* second, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        if (state->tick_counter - state->tick_length >= 0) {
            state->tick_counter -= state->tick_length;
            snd_module_tick(state);
        }
        const int32_t until_tick = state->tick_counter < state->tick_length
                                       ? state->tick_length - state->tick_counter
                                       : 1;
        const int32_t run = std::min(until_tick, count - done);
        mix_channels(state, first + done, second + done, run);
        state->tick_counter += run;
        done += run;
    }
}

// Two first-order stages of the LED filter over one side, each output
// truncated; history holds each stage's previous input and output.
int32_t filter(const kvModule* state, float* history, int32_t value) {
    const float a = state->filter_a;
    const float b = state->filter_b;
    float x = float(value);
    for (int32_t stage = 0; stage < 2; ++stage) {
        float* h = history + 2 * stage;
        const float y = float(int32_t(b * (x + h[0]) + a * h[1]));
        h[0] = x;
        h[1] = y;
        x = y;
    }
    return int32_t(x);
}

// The sums of one side scaled, filtered and clipped, in place.
void finish_side(kvModule* state, int32_t* side, float* history, int32_t count) {
    if (state->filter_on) {
        for (int32_t i = 0; i < count; ++i)
            side[i] = std::clamp(filter(state, history, side[i] >> 7), -32768, 32767);
    } else {
        for (int32_t i = 0; i < count; ++i)
            side[i] = std::clamp(side[i] >> 7, -32768, 32767);
    }
}

void store(uint8_t* at, int32_t word, int32_t bits) {
    if (bits == 8)
        *at = uint8_t(int8_t(word >> 8));
    else
        os_store_be16(at, uint16_t(int16_t(word)));
}

} // namespace

void snd_module_mix(kvModule* state, uint8_t* first, uint8_t* second, int32_t step, int32_t frames,
                    int32_t bits, int32_t channels) {
    int32_t sums[2][kChunkMixed];
    while (frames > 0) {
        const int32_t chunk = std::min(frames, kChunkFrames);
        const int32_t mixed = 2 * chunk;
        render(state, sums[0], sums[1], mixed);
        finish_side(state, sums[0], state->filter_history, mixed);
        finish_side(state, sums[1], state->filter_history + 4, mixed);
        const int32_t level = state->global_level;
        for (int32_t i = 0; i < chunk; ++i) {
            const int32_t one = (level * (sums[0][2 * i] + sums[0][2 * i + 1])) >> 9;
            const int32_t two = (level * (sums[1][2 * i] + sums[1][2 * i + 1])) >> 9;
            if (channels == 2) {
                store(first, one, bits);
                store(second, two, bits);
            } else {
                store(first, (one + two) >> 1, bits);
            }
            first += step;
            second += step;
        }
        frames -= chunk;
    }
}
