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
#include <cstring>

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

template <bool First, bool Second>
int64_t add_run(const int8_t* data, int64_t position, int32_t step, int32_t first_gain,
                int32_t second_gain, int32_t* first, int32_t* second, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t value = data[position >> SND_MODULE_FRACTION_BITS];
        if (First) first[i] += value * first_gain;
        if (Second) second[i] += value * second_gain;
        position += step;
    }
    return position;
}

void mix_channel(kvModule* state, kvModuleChannel& channel, int32_t* first, int32_t* second,
                 int32_t count) {
    if (channel.sample == 0) return;
    const int32_t first_gain = channel.output_volume * channel.panning;
    const int32_t second_gain = channel.output_volume * (255 - channel.panning);
    const int32_t step = channel.step;
    int32_t done = 0;
    while (done < count && channel.position >= 0) {
        const int64_t end = wrap(state, channel);
        if (end == 0) return;
        const kvModuleSample& sample = state->samples[channel.sample];
        int64_t position = channel.position;
        const int64_t reach = step > 0 ? (end - position + step - 1) / step : count - done;
        const int32_t run = int32_t(std::min<int64_t>(reach, count - done));
        const auto* data = reinterpret_cast<const int8_t*>(sample.data);
        if (first_gain && second_gain)
            position = add_run<true, true>(data, position, step, first_gain, second_gain,
                                           first + done, second + done, run);
        else if (first_gain)
            position = add_run<true, false>(data, position, step, first_gain, 0, first + done,
                                            nullptr, run);
        else if (second_gain)
            position = add_run<false, true>(data, position, step, 0, second_gain, nullptr,
                                            second + done, run);
        else
            position += int64_t(step) * run;
        channel.position = position;
        done += run;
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
        for (kvModuleChannel& channel : state->channels)
            mix_channel(state, channel, first + done, second + done, run);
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
        std::memset(sums, 0, sizeof sums);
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
