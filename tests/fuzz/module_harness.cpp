// Protracker modules: any bytes with the "M.K." tag as a music file opened
// by snd_music_open (other files go to the sound-file readers, which have
// targets of their own), then played: the replayer steps through ticks as
// the song goes, with short stretches mixed in both sample forms, and the
// music is freed as FreeMusic frees it.
#include "tests/fuzz/fuzz_harness.h"

#include "runtime/error_codes.h"
#include "sound/module/protracker.h"
#include "sound/sound_objects.h"
#include "tests/sound/module_writer.h"

#include <cstring>

namespace {

constexpr int64_t kTagAt = 1080;
constexpr int32_t kTicks = 2400;    // 100 rows at speed 6, more with faster speeds
constexpr int32_t kMixEvery = 40;   // ticks between mixed stretches
constexpr int32_t kMixFrames = 160; // frames per stretch

} // namespace

int32_t kv_fuzz_module(const uint8_t* data, size_t size) {
    kv_fuzz_start();
    if (size < size_t(kTagAt + 4) || std::memcmp(data + kTagAt, "M.K.", 4) != 0)
        return KV_ERR_UNKNOWN_MUSIC_FORMAT;
    const std::string path = kv_fuzz_write("music.mod", data, size);
    int32_t format = 0;
    void* object = nullptr;
    const int32_t code = snd_music_open(path.c_str(), &format, &object);
    if (code) return code;
    if (format != SND_MUSIC_MODULE) kv_fuzz_fail("module", "a tagged file opened as no module");
    auto* module = static_cast<kvModule*>(object);
    std::vector<uint8_t> frames(size_t(kMixFrames) * 4);
    for (int32_t tick = 0; tick < kTicks; ++tick) {
        snd_module_tick(module);
        if (tick % kMixEvery != 0) continue;
        if (tick % (2 * kMixEvery) == 0)
            snd_module_mix(module, frames.data(), frames.data() + 2, 4, kMixFrames, 16, 2);
        else
            snd_module_mix(module, frames.data(), frames.data() + 1, 1, kMixFrames, 8, 1);
    }
    snd_music_free(format, object);
    return 0;
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_module_seeds(kvFuzzSeeds* out) {
    ModFile m;
    m.samples.push_back({square_wave(32, 40), 0, 64, 0, 1});
    m.samples.push_back({sine_wave(64, 20), 3, 48, 8, 16});  // a loop inside the data
    m.samples.push_back({saw_wave(16, 60), 12, 40, 0, 480}); // a loop running past it
    m.samples.push_back({noise_burst(900, 5), 0, 64, 0, 1});
    // Every effect command, and every extended one, with notes around them.
    ModPattern effects{}, extended{};
    for (int row = 0; row < 64; ++row) {
        const int command = row % 16;
        const int parameter = (row * 37 + 11) & 0xFF;
        // Bxx and Dxx stay inside the song; Fxx keeps a playable speed.
        const int safe = command == 0xB ? 1 : command == 0xD ? 0x10 : command == 0xF ? 4 : parameter;
        effects[row][0] = cell(row % 2 ? "C-2" : "G#1", 1 + row % 4, command, safe);
        effects[row][1] = effect_cell(command == 0xB || command == 0xD ? 0 : command, parameter);
        effects[row][2] = cell("B-3", 2, 0x3, 0x08);
        effects[row][3] = cell("C-1", 3, 0x4, 0x46);
        extended[row][0] = cell(row % 3 ? "E-2" : "A-1", 1 + row % 4, 0xE, (row % 16) << 4 | 3);
        extended[row][1] = effect_cell(0xE, ((row + 5) % 16) << 4 | (row & 15));
        extended[row][2] = cell("D-3", 4, 0x9, 0x02);
        extended[row][3] = effect_cell(0x0, 0x37);
    }
    m.patterns = {effects, extended};
    m.order = {0, 1, 0};
    out->emplace_back("effects.mod", write_module(m));
    m.order = {1};
    m.unused_order = {1, 0};
    m.samples.resize(2);
    out->emplace_back("extended.mod", write_module(m));
}
