// The Protracker replayer: ticks, the reading of a row with its notes and
// effect commands, the effects of every tick, the song's order, and the
// positions that scripts ask for.
#include "sound/module/protracker.h"

#include "platform/amigaos4/os_system.h"
#include "sound/output/audio_output.h"
#include "sound/output/sound_server.h"
#include "sound/sound_objects.h"

#include <algorithm>

namespace {

constexpr int64_t kOne = int64_t(1) << SND_MODULE_FRACTION_BITS;
// The step of a period: kStepScale ÷ (period × mixing rate ÷ 50).
constexpr int64_t kStepScale = 1162246554;
constexpr int32_t kTicksPerSecond = 50;

// Holds the positive half of the wave; wave_value negates it for positions 32 to 63.
const int32_t kSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                           224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                           212, 197, 180, 161, 141, 120, 97,  74,  49,  24};
const int32_t kFunkSpeeds[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// The values are the low nibble of a cell's third byte. 0x8 has no entry and ends in the default
// case of run_effect, which does nothing.
enum Effect : uint8_t {
    kArpeggio = 0x0,
    kSlideUp = 0x1,
    kSlideDown = 0x2,
    kTonePorta = 0x3,
    kVibrato = 0x4,
    kPortaVolume = 0x5,
    kVibratoVolume = 0x6,
    kTremolo = 0x7,
    kSampleOffset = 0x9,
    kVolumeSlide = 0xA,
    kPositionJump = 0xB,
    kSetVolume = 0xC,
    kPatternBreak = 0xD,
    kExtended = 0xE,
    kSpeed = 0xF,
};

// Selected by x, the high nibble of an Exy parameter, with y as the argument.
enum Extended : uint8_t {
    kFilter = 0x0,
    kFineSlideUp = 0x1,
    kFineSlideDown = 0x2,
    kGlissando = 0x3,
    kVibratoWave = 0x4,
    kFinetune = 0x5,
    kPatternLoop = 0x6,
    kTremoloWave = 0x7,
    kRetrigger = 0x9,
    kFineVolumeUp = 0xA,
    kFineVolumeDown = 0xB,
    kNoteCut = 0xC,
    kNoteDelay = 0xD,
    kPatternDelay = 0xE,
    kFunk = 0xF,
};

// A volume of 64 from a sample header or a Cxx command becomes 63.
constexpr int32_t kMaxVolume = 63;
// Also serves as a bit mask in read_row, which relies on SND_MODULE_ROWS being a power of two.
constexpr int32_t kLastRow = SND_MODULE_ROWS - 1;

int32_t clamp_period(int32_t period) {
    return std::clamp(period, SND_MODULE_PERIOD_MIN, SND_MODULE_PERIOD_MAX);
}

int32_t clamp_volume(int32_t volume) {
    return std::clamp(volume, 0, kMaxVolume);
}

void set_step(const kvModule* state, kvModuleChannel& channel, int32_t period) {
    // The step is inversely proportional to the period. Period 428 at a mixing rate of 88200 gives
    // a divisor of 754992 and a step of 1539. A divisor of zero or less gives step 0, with which
    // the mixer holds the channel at its position.
    const int64_t divisor = int64_t(period) * state->mixing_rate / kTicksPerSecond;
    channel.step = divisor > 0 ? int32_t(kStepScale / divisor) : 0;
}

// With glissando on, a slid period sounds as the first note of the
// channel's finetune row that is not above it.
int32_t glissando_period(const kvModuleChannel& channel, int32_t period) {
    if ((channel.gliss_funk & 0x0F) == 0) return period;
    // Periods fall as notes rise, so the first one not above the slid period is the nearest from
    // below: at finetune 0, period 440 passes 453 and sounds as 428.
    for (int32_t note = 0; note < 36; ++note) {
        const int32_t tuned = snd_module_period(channel.finetune, note);
        if (tuned <= period) return tuned;
    }
    return snd_module_period(channel.finetune, 35);
}

void set_slid_period(const kvModule* state, kvModuleChannel& channel, int32_t period) {
    // The unrounded period is stored and the glissando rounding goes into the step alone.
    // Otherwise a slow slide would be pulled back to the same note on each tick and never get past
    // it.
    channel.base_period = period;
    channel.output_period = period;
    set_step(state, channel, glissando_period(channel, period));
}

void set_output_period(const kvModule* state, kvModuleChannel& channel, int32_t period) {
    // base_period stays as it was, so arpeggio and vibrato can move the sounding pitch and still
    // start from the true note on the next tick.
    channel.output_period = period;
    set_step(state, channel, period);
}

int32_t tuned_period(const kvModuleChannel& channel, int32_t period) {
    // Cells hold finetune 0 periods, so the note is looked up there and then read from the
    // channel's own row: 428 is note 12, which at finetune 1 is 425.
    return snd_module_period(channel.finetune, snd_module_note_index(period));
}

void set_volume(kvModuleChannel& channel, int32_t volume) {
    channel.volume = clamp_volume(volume);
    // Tremolo later changes output_volume alone, so volume remains the level it swings around.
    channel.output_volume = channel.volume;
}

// The value of a vibrato or tremolo waveform at position q (0..63).
int32_t wave_value(int32_t wave, int32_t q) {
    // Wave 0 is the sine and 2 the square. The others are a ramp that climbs from 0 to 248 over
    // positions 0 to 31, drops to -256 at 32 and climbs again to -8 at 63.
    switch (wave & 3) {
    case 0: return q > 31 ? -kSine[q & 31] : kSine[q & 31];
    case 2: return q > 31 ? -255 : 255;
    default: return q > 31 ? q * 8 - 512 : q * 8;
    }
}

// Starts the channel's sample at a byte offset; an offset past the data of a
// looped sample lands inside its loop, past an unlooped one it is silence.
void start_at(const kvModule* state, kvModuleChannel& channel, int64_t position) {
    const kvModuleSample& sample = state->samples[channel.sample];
    if (position < sample.length) {
        channel.position = position;
    } else if (sample.repeat_length > 2 * kOne) {
        // The loop test matches has_loop in the mixer. For a 150-byte sample looping 50 bytes from
        // byte 100, offset 256 lands at 100 + 156 % 50 = 106.
        channel.position =
            sample.repeat_start + (position - sample.repeat_start) % sample.repeat_length;
    } else {
        channel.position = -1;
    }
}

void restart(const kvModule* state, kvModuleChannel& channel) {
    start_at(state, channel, 0);
}

// Funk: each row the channel's funk speed walks through its loop, inverting
// one byte of the sample's data at a time.
void run_funk(kvModule* state, kvModuleChannel& channel) {
    // gliss_funk holds two settings: the glissando switch in the low nibble and the funk speed in
    // the high one. A value below 16 therefore means that no funk is running.
    if (channel.gliss_funk < 16) return;
    channel.funk_counter += kFunkSpeeds[(channel.gliss_funk / 16) & 15];
    if ((channel.funk_counter & 7) != 0) return;
    channel.funk_counter = 0;
    const kvModuleSample& sample = state->samples[channel.sample];
    const int64_t repeat_bytes = sample.repeat_length / kOne;
    if (++channel.funk_position > repeat_bytes) channel.funk_position = 0;
    const int64_t start = sample.repeat_start / kOne;
    const int64_t at = start + channel.funk_position;
    // This inverts the byte in the module image itself, so the change lasts and is heard by any
    // channel that plays the sample. A loop that starts at byte 0 is left unchanged.
    if (start != 0 && at < sample.length / kOne) sample.data[at] = uint8_t(~sample.data[at]);
    if (channel.position >= 0) channel.position += channel.funk_position;
}

void pattern_loop(kvModule* state, kvModuleChannel& channel, int32_t x, int32_t row) {
    // loop_state is 0 when idle, 1 once E60 has marked a row and 2 while repeats are counted. E60
    // is ignored outside state 0, so passing the mark again during a loop does not disturb it.
    if (x == 0) {
        if (channel.loop_state == 0) {
            channel.loop_row = row;
            channel.loop_state = 1;
        }
        return;
    }
    if (channel.loop_state != 2) {
        channel.loop_count = x;
        channel.loop_state = 2;
    }
    // With E62 the first pass sets the count to 2 and jumps with 1 left, the second jumps with 0
    // left, and the third returns to idle and goes on: the rows play three times.
    if (channel.loop_count > 0) {
        --channel.loop_count;
        state->loop_jump_row = channel.loop_row;
    } else {
        channel.loop_state = 0;
    }
}

void run_extended(kvModule* state, kvModuleChannel& channel, const kvModuleCell& cell, int32_t row,
                  int64_t old_position) {
    const bool note = cell.period != 0;
    const int32_t y = cell.y;
    switch (cell.x) {
    case kFilter:
        // The sense is inverted: E00 switches the filter on and E01 switches it off.
        if (state->flags & SND_MODULE_FILTER_SWITCHABLE) state->filter_on = (y & 1) == 0;
        break;
    case kFineSlideUp:
    case kFineSlideDown: {
        // A smaller period is a higher pitch, so sliding up subtracts.
        const int32_t period = channel.base_period + (cell.x == kFineSlideUp ? -y : y);
        channel.base_period = channel.porta_target = period;
        set_output_period(state, channel, period);
        break;
    }
    case kGlissando: channel.gliss_funk = y; break;
    case kVibratoWave: channel.vibrato_wave = y & 3; break;
    case kFinetune:
        if (note) {
            // read_note has already tuned the note with the sample's own finetune, so the period
            // has to be worked out again from the cell.
            channel.finetune = y;
            const int32_t period = tuned_period(channel, cell.period);
            channel.base_period = channel.porta_target = period;
            set_output_period(state, channel, period);
            restart(state, channel);
        }
        break;
    case kPatternLoop: pattern_loop(state, channel, y, row); break;
    case kTremoloWave: channel.tremolo_wave = y & 3; break;
    case kRetrigger:
        channel.retrigger_interval = y;
        // The counter already runs down on the tick that reads the row, hence the extra 1. E93
        // starts at 4, reaches 0 on tick 3 and then, reloaded with 3, on tick 6.
        channel.retrigger_counter = y + 1;
        restart(state, channel);
        break;
    case kFineVolumeUp: set_volume(channel, channel.volume + y); break;
    case kFineVolumeDown: set_volume(channel, channel.volume - y); break;
    case kNoteCut: channel.cut_counter = y + 1; break;
    case kNoteDelay:
        if (note) {
            // read_note has just restarted the sample, so its position from before the row is put
            // back until the delay ends. retrigger_interval is 0 here, which makes the restart
            // happen once. If the next row is read first, read_note clears the counter and the
            // restart is dropped.
            channel.position = old_position;
            channel.retrigger_counter = y + 1;
        }
        break;
    // snd_module_tick uses up one count each time the row's ticks run out, so EE2 at speed 6 makes
    // the row last 3 × 6 = 18 ticks.
    case kPatternDelay: state->pattern_delay = y; break;
    // Overwrites the glissando switch in the low nibble, just as E3y clears the funk speed.
    case kFunk: channel.gliss_funk = y * 16; break;
    default: break;
    }
}

void volume_slide(kvModuleChannel& channel, const kvModuleCell& cell) {
    // The upward nibble wins when both are given: A52 slides by +5, A02 by -2.
    channel.volume_slide = cell.x ? cell.x : -cell.y;
}

void tone_porta(kvModuleChannel& channel, const kvModuleCell& cell) {
    if (cell.period) channel.porta_target = tuned_period(channel, cell.period);
    // Skipping the period effects on this tick makes the slide begin on the row's second tick.
    // Without a new note the earlier target stays in force.
    if (channel.porta_speed) channel.flags |= SND_MODULE_TONE_PORTA | SND_MODULE_SKIP_PERIOD;
}

void run_effect(kvModule* state, kvModuleChannel& channel, const kvModuleCell& cell, int32_t row,
                int64_t old_position) {
    const bool note = cell.period != 0;
    switch (cell.effect) {
    case kArpeggio:
        if (cell.parameter) channel.arpeggio = cell.parameter;
        break;
    case kSlideUp:
    case kSlideDown:
        // The skipped first tick leaves five slides at speed 6: command 102 takes period 428 to
        // 418.
        channel.period_slide = cell.effect == kSlideUp ? -cell.parameter : cell.parameter;
        channel.flags |= SND_MODULE_SKIP_PERIOD;
        break;
    case kTonePorta:
        if (cell.parameter) channel.porta_speed = cell.parameter;
        tone_porta(channel, cell);
        break;
    case kVibrato:
        // A zero nibble keeps the earlier depth or speed, so 400 continues the last vibrato.
        if (cell.y) channel.vibrato_depth = cell.y;
        if (cell.x) channel.vibrato_speed = cell.x;
        channel.vibrato_active_speed = channel.vibrato_speed;
        channel.flags |= SND_MODULE_SKIP_PERIOD;
        break;
    case kPortaVolume:
        volume_slide(channel, cell);
        tone_porta(channel, cell);
        break;
    case kVibratoVolume:
        volume_slide(channel, cell);
        channel.vibrato_active_speed = channel.vibrato_speed;
        channel.flags |= SND_MODULE_SKIP_PERIOD;
        break;
    case kTremolo:
        if (cell.y) channel.tremolo_depth = cell.y * 2;
        if (cell.x) channel.tremolo_speed = cell.x;
        channel.tremolo_active_speed = channel.tremolo_speed;
        break;
    case kSampleOffset:
        if (note) {
            if (cell.parameter) channel.last_offset = cell.parameter * 256;
            // Runs after read_note has restarted the sample and replaces that position. Parameter
            // 0x10 starts at byte 4096, and 900 repeats the channel's last offset.
            if (channel.sample) start_at(state, channel, int64_t(channel.last_offset) * kOne);
        }
        break;
    case kVolumeSlide: volume_slide(channel, cell); break;
    case kPositionJump:
        // A target past the end of the song goes to its start. The position takes effect through
        // break_row, since read_row looks at jump_position only when break_row is set.
        state->jump_position = cell.parameter < state->song_length ? cell.parameter : 0;
        // A pattern break in another channel of the row chooses the row.
        if (state->break_row < 0) state->break_row = 0;
        break;
    case kSetVolume: set_volume(channel, cell.parameter); break;
    case kPatternBreak: {
        // The parameter is read as two decimal digits: D16 breaks to row 16, although the byte is
        // 22. A result beyond the last row becomes row 0.
        const int32_t to = cell.x * 10 + cell.y;
        state->break_row = cell.parameter != 0 && to <= kLastRow ? to : 0;
        break;
    }
    case kExtended: run_extended(state, channel, cell, row, old_position); break;
    case kSpeed:
        // Values from 32 up set the tempo, 1 to 31 the speed. At a mixing rate of 88200, tempo 150
        // gives 88200 × 60 / 3600 = 1470 mixed samples a tick. F00 is ignored, since with speed 0
        // ticks_left would go below zero and miss the test for the next row.
        if (cell.parameter >= 32) {
            state->tempo = cell.parameter;
            state->tick_length = int32_t(int64_t(state->mixing_rate) * 60 / (cell.parameter * 24));
        } else if (cell.parameter > 0) {
            state->speed = cell.parameter;
        }
        break;
    default: break;
    }
}

// The notes and sample numbers of a cell.
void read_note(kvModule* state, kvModuleChannel& channel, const kvModuleCell& cell) {
    const bool note = cell.period != 0;
    const uint8_t effect = cell.effect;
    const bool keeps_instrument = effect == kArpeggio || effect == kSetVolume || effect == kSpeed;
    const bool porta = effect == kTonePorta || effect == kPortaVolume;
    channel.previous_volume = channel.volume;
    if (cell.sample) channel.instrument = cell.sample;
    if (!note) {
        // Vibrato leaves the output period off the note, so it is put back unless the vibrato goes
        // on. This has to come before vibrato_active_speed is cleared below.
        if (channel.vibrato_active_speed && effect != kVibrato && effect != kVibratoVolume)
            set_output_period(state, channel, channel.base_period);
    } else if (effect != kTonePorta) {
        set_output_period(state, channel, channel.base_period);
    }
    // From here the effects of the previous row are cancelled; run_effect sets up again those that
    // this cell asks for.
    channel.vibrato_active_speed = 0;
    channel.tremolo_active_speed = 0;
    channel.flags &= ~SND_MODULE_TONE_PORTA;
    channel.volume_slide = 0;
    channel.period_slide = 0;
    channel.arpeggio = 0;
    channel.retrigger_counter = 0;
    channel.retrigger_interval = 0;

    // A note without a sample number plays the last instrument again for
    // 0xy, Cxx and Fxx (without resetting the volume).
    int32_t sample = cell.sample;
    const bool reuse = note && !sample && keeps_instrument;
    if (reuse) sample = channel.instrument;
    if (sample >= 1 && sample <= SND_MODULE_SAMPLES) {
        const kvModuleSample& record = state->samples[sample];
        if (note) {
            channel.sample = sample;
            channel.pending_sample = 0;
        } else {
            // Without a note the old sample keeps playing, and the mixer's wrap changes to the new
            // one when the current loop next goes back.
            channel.pending_sample = sample;
        }
        if (!reuse) set_volume(channel, std::min(record.volume, kMaxVolume));
        if (note) {
            channel.finetune = record.finetune;
            // With a tone portamento the position carries on in the new sample's data; the mixer's
            // wrap deals with one beyond its end.
            if (!porta) restart(state, channel);
        }
    }
    if (note) {
        // Kept without finetune, because the arpeggio looks it up in the finetune 0 row.
        channel.note_period = cell.period;
        channel.vibrato_position = 0;
        channel.tremolo_position = 0;
        if (!porta) {
            const int32_t period = tuned_period(channel, cell.period);
            channel.base_period = channel.porta_target = period;
            set_output_period(state, channel, period);
            restart(state, channel);
        }
    }
}

int32_t next_position(const kvModule* state, int32_t position) {
    return position + 1 >= state->song_length ? 0 : position + 1;
}

void read_row(kvModule* state) {
    const int32_t position = std::min(state->song_position.load(std::memory_order_relaxed),
                                      state->song_length - 1);
    const int32_t row = state->row.load(std::memory_order_relaxed) & kLastRow;
    const int32_t pattern = std::min<int32_t>(state->order[position], state->patterns - 1);
    const kvModuleCell* cells =
        state->pattern_data + (int64_t(pattern) * SND_MODULE_ROWS + row) * SND_MODULE_CHANNELS;
    // Cleared before the channels run, so that only commands of this row can redirect the song.
    state->break_row = state->jump_position = state->loop_jump_row = -1;
    for (int32_t i = 0; i < SND_MODULE_CHANNELS; ++i) {
        kvModuleChannel& channel = state->channels[i];
        // Has to be taken before read_note restarts the sample, since a note delay puts it back.
        const int64_t old_position = channel.position;
        read_note(state, channel, cells[i]);
        run_funk(state, channel);
        run_effect(state, channel, cells[i], row, old_position);
    }
    int32_t next_row = row + 1;
    int32_t next = position;
    // A pattern loop takes precedence over a break or jump, and both over simply running off the
    // last row.
    if (state->loop_jump_row >= 0) {
        next_row = state->loop_jump_row;
    } else if (state->break_row >= 0) {
        next = state->jump_position >= 0 ? state->jump_position : next_position(state, position);
        next_row = state->break_row;
    } else if (next_row > kLastRow) {
        next_row = 0;
        next = next_position(state, position);
    }
    state->song_position.store(next, std::memory_order_relaxed);
    state->row.store(next_row, std::memory_order_relaxed);
}

void run_period_effects(kvModule* state, kvModuleChannel& channel) {
    if (channel.period_slide) {
        // One period effect runs per tick, the first that applies in this order.
        set_slid_period(state, channel, clamp_period(channel.base_period + channel.period_slide));
    } else if (channel.flags & SND_MODULE_TONE_PORTA) {
        // The slide stops exactly on its target: from 428 to 381 at speed 20 it goes 408, 388,
        // 381.
        const int32_t target = channel.porta_target;
        int32_t period = channel.base_period;
        if (period < target)
            period = std::min(period + channel.porta_speed, target);
        else if (period > target)
            period = std::max(period - channel.porta_speed, target);
        set_slid_period(state, channel, period);
    } else if (channel.arpeggio) {
        const int32_t t = state->ticks_left % 3;
        // Remainder 0 shifts both nibbles out and leaves the note itself, 1 picks the high nibble
        // and 2 the low one. For 047 on period 428 (note 12) these are 428, 339 and 285.
        // ticks_left ends at 0, so the last tick returns to the plain note.
        const int32_t add = (channel.arpeggio >> ((2 - t) * 4)) & 15;
        const int32_t note = std::min(snd_module_note_index(channel.note_period) + add, 35);
        set_output_period(state, channel, snd_module_period(channel.finetune, note));
    } else if (channel.vibrato_active_speed) {
        const int32_t q = channel.vibrato_position;
        const int32_t value = wave_value(channel.vibrato_wave, q);
        // A wave value of 255 at depth 4 adds 1020 >> 7 = 7. The shift rounds down, so -255 gives
        // -8.
        set_output_period(state, channel,
                          clamp_period(channel.base_period +
                                       ((value * channel.vibrato_depth) >> 7)));
        channel.vibrato_position = (q + channel.vibrato_active_speed) & 63;
    }
}

void run_volume_effects(kvModule* state, kvModuleChannel& channel) {
    if (channel.volume_slide) set_volume(channel, channel.volume + channel.volume_slide);
    channel.output_volume = channel.volume;
    if (channel.tremolo_active_speed) {
        const int32_t q = channel.tremolo_position;
        const int32_t value = wave_value(channel.tremolo_wave, q);
        // Command 7x4 stores a depth of 8, so the peak is 255 × 8 × 2 >> 8 = 15 volume steps.
        channel.output_volume =
            clamp_volume(channel.volume + ((value * channel.tremolo_depth * 2) >> 8));
        channel.tremolo_position = (q + channel.tremolo_active_speed) & 63;
    }
    // Comes after the tremolo, so that the cut also silences the output volume just computed.
    if (channel.cut_counter > 0 && --channel.cut_counter == 0) set_volume(channel, 0);
    if (channel.retrigger_counter > 0 && --channel.retrigger_counter == 0) {
        if (channel.sample) restart(state, channel);
        channel.retrigger_counter = channel.retrigger_interval;
    }
}

} // namespace

void snd_module_tick(kvModule* state) {
    if (state->ticks_left == 0) {
        if (state->pattern_delay > 0)
            --state->pattern_delay;
        else
            read_row(state);
        // Set after read_row, so an Fxx speed applies to the very row that contains it.
        state->ticks_left = state->speed;
    }
    // Counted down before the effects run, so they see ticks_left going from speed - 1 to 0.
    --state->ticks_left;
    for (kvModuleChannel& channel : state->channels) {
        // The flag holds for a single tick, the one on which the row was read.
        if (channel.flags & SND_MODULE_SKIP_PERIOD)
            channel.flags &= ~SND_MODULE_SKIP_PERIOD;
        else
            run_period_effects(state, channel);
    }
    for (kvModuleChannel& channel : state->channels)
        run_volume_effects(state, channel);
}

int32_t snd_module_position(int32_t format, void* object, int32_t what, int32_t value) {
    if (format != SND_MUSIC_MODULE || !object) return -1;
    auto* module = static_cast<kvModule*>(object);
    if (snd_module_channel(module) < 0) return -1;
    switch (what) {
    case SND_MODULE_SET_POSITION:
        if (value < 0 || value >= module->song_length) return -1;
        // Position and row are changed together under the semaphore. ticks_left is not touched, so
        // the row now sounding plays out before the new position is read.
        os_sem_obtain(g_music_sem);
        module->song_position.store(value, std::memory_order_relaxed);
        module->row.store(0, std::memory_order_relaxed);
        os_sem_release(g_music_sem);
        return 0;
    // read_row has already stored where the song goes next, so this is the row to be read next,
    // not the one sounding; the same holds for the song position.
    case SND_MODULE_ROW: return module->row.load(std::memory_order_relaxed);
    case SND_MODULE_SONG_POSITION: return module->song_position.load(std::memory_order_relaxed);
    default: return -1;
    }
}
