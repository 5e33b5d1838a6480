// Protracker modules: the "M.K." layout (31 samples, 4 channels, 64-row
// patterns) unpacked into one player state, and the replayer that plays it
// with the Protracker effect commands and mixes its four channels into
// 16-bit stereo frames for the streaming task.
//
// Timing: the replayer runs at the mixing rate, twice the output rate. A
// tick comes every tick length of mixed samples (the first one tick length
// after the start); on the first tick of a row the row is read, and every
// tick runs the period effects (slides, tone portamento, arpeggio, vibrato)
// and the volume effects (volume slide, tremolo, note cut, retrigger).
// Positions in samples are fixed point with 14 fraction bits.
//
// Concurrency: the streaming task mixes under the music semaphore, and
// PlaySubsong changes the song position under it too; the position queries
// read the song position and the row without it (they are atomic).
#pragma once

#include <atomic>
#include <cstdint>

constexpr int32_t SND_MODULE_SAMPLES = 31;
constexpr int32_t SND_MODULE_CHANNELS = 4;
constexpr int32_t SND_MODULE_ROWS = 64;
constexpr int32_t SND_MODULE_ORDERS = 128;
// The file's header: title, 31 sample headers, song length, restart byte,
// order list and the "M.K." tag; the patterns follow it.
constexpr int64_t SND_MODULE_HEADER_BYTES = 1084;
constexpr int64_t SND_MODULE_PATTERN_BYTES = 1024;
// Fraction bits of a sample position.
constexpr int32_t SND_MODULE_FRACTION_BITS = 14;
// Periods that slides and vibrato are held within.
constexpr int32_t SND_MODULE_PERIOD_MIN = 113;
constexpr int32_t SND_MODULE_PERIOD_MAX = 856;

struct kvModuleSample {
    char name[22];
    uint8_t* data; // signed bytes inside the file image (EFx inverts them in place)
    // Bytes × 16384. The loop lies inside the data: a repeat end past the
    // data is cut to it.
    int64_t length;
    int64_t repeat_start;
    int64_t repeat_length;
    int64_t repeat_end;
    int32_t finetune; // 0..15: 0..7, then -8..-1
    int32_t volume;   // as stored
};

// Flags of a channel.
constexpr int32_t SND_MODULE_SKIP_PERIOD = 1; // skip the period effects on the next tick
constexpr int32_t SND_MODULE_TONE_PORTA = 2;  // tone portamento active

struct kvModuleChannel {
    int32_t sample;     // the sample record mixed (0: none)
    int32_t instrument; // the last sample number seen
    int64_t position;   // fixed point; -1 when silent
    int32_t base_period;
    int32_t step; // position advance per mixed sample
    int32_t last_offset;  // bytes of the last 9xx
    int32_t period_slide; // per tick
    int32_t volume;
    int32_t previous_volume;
    int32_t output_volume; // after tremolo and cuts
    int32_t volume_slide;  // per tick
    int32_t panning;       // 0..255
    int32_t finetune;
    int32_t flags;
    int32_t porta_speed;
    int32_t porta_target;
    int32_t output_period;
    int32_t arpeggio;
    int32_t note_period; // the period as written in the cell
    int32_t vibrato_speed;
    int32_t vibrato_depth;
    int32_t vibrato_active_speed; // 0: vibrato not active
    int32_t vibrato_position;
    int32_t tremolo_speed;
    int32_t tremolo_depth; // × 2
    int32_t tremolo_active_speed;
    int32_t tremolo_position;
    int32_t vibrato_wave;
    int32_t tremolo_wave;
    int32_t gliss_funk; // E3x writes x, EFx writes x × 16
    int32_t funk_counter;
    int32_t funk_position;
    int32_t pending_sample; // takes over when the playing sample's loop next wraps
    int32_t retrigger_interval;
    int32_t cut_counter;
    int32_t retrigger_counter;
    int32_t loop_row;
    int32_t loop_count;
    int32_t loop_state; // 0 none, 1 loop row set, 2 looping
};

// One unpacked cell of a pattern.
struct kvModuleCell {
    int32_t period;
    int32_t sample; // 0 when none (numbers above 31 are dropped)
    uint8_t effect;
    uint8_t x;
    uint8_t y;
    uint8_t parameter;
};

// The module flag that lets E0x switch the filter.
constexpr int32_t SND_MODULE_FILTER_SWITCHABLE = 4;

// The player state: one block, the fixed fields followed by the unpacked
// patterns (64 rows × 4 channels of cells each).
struct kvModule {
    char title[20];
    int32_t patterns; // number of patterns
    int32_t song_length;
    kvModuleSample samples[SND_MODULE_SAMPLES + 1]; // 1..31; 0 is empty
    kvModuleChannel channels[SND_MODULE_CHANNELS];
    kvModuleCell* pattern_data;
    uint8_t order[SND_MODULE_ORDERS];
    int32_t flags;
    int32_t mixing_rate; // twice the output rate
    int32_t global_level;
    // The next row to be played; read without the semaphore.
    std::atomic<int32_t> song_position;
    std::atomic<int32_t> row;
    int32_t speed;
    int32_t tempo;
    int32_t tick_length; // mixed samples
    int32_t tick_counter;
    int32_t ticks_left;
    int32_t pattern_delay;
    // Where the row being read sends the song: a row of the next position
    // (Dxy), a position (Bxx) or a row of this position (E6x); -1 none.
    int32_t break_row;
    int32_t jump_position;
    int32_t loop_jump_row;
    int32_t filter_on;
    float filter_b;
    float filter_a;
    float filter_history[8]; // per side two stages of previous input and output
    uint8_t* image;          // the file image, owned by the state
    int64_t image_length;
};

// With NULL: the size of the state the image needs (0 when the image is no
// module: shorter than its header and patterns). With a state: builds it
// from the image, which the state then owns, and returns 1.
int64_t snd_module_init(kvModule* state, uint8_t* image, int64_t length, int32_t rate);
// Advances the replayer by frames frames and writes them: each frame's
// first word (channels 2 and 3) at first, its second (channels 1 and 4) at
// second, both pointers advancing step bytes per frame. Bits 16 writes the
// player's big-endian sample words, 8 signed bytes; one channel writes the
// mean of the two sides at first only.
void snd_module_mix(kvModule* state, uint8_t* first, uint8_t* second, int32_t step, int32_t frames,
                    int32_t bits, int32_t channels);
// One tick of the replayer (the mixer runs them on time; tests step them).
void snd_module_tick(kvModule* state);
// The file image the state was built from, and its length.
uint8_t* snd_module_image(const kvModule* state, int64_t* length);

// What of snd_module_position.
enum : int32_t {
    SND_MODULE_SET_POSITION = 0, // the next row is row 0 of position value
    SND_MODULE_ROW = 1,
    SND_MODULE_SONG_POSITION = 2,
};
// Sets (what 0, under the semaphore; 0) or reads (what 1, 2) the next row to
// be played of a module; -1 when no channel plays it or it is no module.
int32_t snd_module_position(int32_t format, void* object, int32_t what, int32_t value);

// The period of a note index (0..35) in a finetune row (0..15), and the
// note index of a period in the finetune-0 row (35 when it is not there).
int32_t snd_module_period(int32_t finetune, int32_t note);
int32_t snd_module_note_index(int32_t period);
