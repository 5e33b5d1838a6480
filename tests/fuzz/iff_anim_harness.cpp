// IFF ANIM files through the animation interface of the program the
// harness is built for (os_anim.h): in the first program our reader as the
// host's animation datatype with its planar frames made pixels, in the
// second program its own IFF ANIM reader with its pen and colour
// converters. Frames are loaded forwards, then replayed from the start and
// from the end, as a script's anim playback asks for them.
#include "tests/fuzz/fuzz_harness.h"

#include "platform/amigaos4/os_anim.h"
#include "platform/amigaos4/os_iffanim.h"
#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"
#include "tests/platform/anim/anim_writer.h"

#include <algorithm>
#include <random>

namespace {

// Frames asked for: the first ones in order, then these replays.
constexpr int32_t kMaxForward = 48;

std::vector<int32_t> frame_order(int32_t frames) {
    std::vector<int32_t> order;
    for (int32_t n = 0; n < std::min(frames, kMaxForward); ++n)
        order.push_back(n);
    order.insert(order.end(), {0, frames - 1, 1, frames, -1});
    return order;
}

} // namespace

int32_t kv_fuzz_iff_anim(const uint8_t* data, size_t size) {
    kv_fuzz_start();
    // Only our reader: other animation formats belong to other libraries.
    if (!os_iffanim_test(data, int64_t(size))) return KV_ERR_LOAD_ANIMATION;
    const std::string path = kv_fuzz_write("anim.iff", data, size);
    kvAnimStream* stream = nullptr;
    int32_t width = 0, height = 0, frames = 0;
    const int32_t code = os_anim_open(path.c_str(), &stream, &width, &height, &frames);
    if (code) return code;
    for (int32_t n : frame_order(frames))
        os_free(os_anim_load_frame(stream, n));
    os_anim_free(stream);
    return 0;
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_iff_anim_seeds(kvFuzzSeeds* out) {
    struct Shape {
        const char* name;
        int32_t width, height, planes;
        uint32_t camg;
        bool compress, masked;
        int32_t interleave;
    };
    const Shape shapes[] = {
        {"pens", 23, 9, 3, 0, true, false, 0},  {"raw-masked", 17, 5, 2, 0, false, true, 0},
        {"xor", 40, 6, 4, 0, true, false, 1},   {"ehb", 16, 4, 6, 0x80, true, false, 0},
        {"ham6", 16, 3, 6, 0x800, true, false, 0}, {"ham8", 9, 3, 8, 0x800, false, false, 0},
    };
    std::mt19937 random(7);
    for (const Shape& s : shapes) {
        kvTestAnim a;
        a.width = s.width;
        a.height = s.height;
        a.planes = s.planes;
        a.camg = s.camg;
        a.compress = s.compress;
        a.masked = s.masked;
        a.interleave = s.interleave;
        a.dpan = 4;
        for (int32_t i = 0; i < (1 << std::min(s.planes, 8)); ++i)
            a.palette.push_back(uint32_t(random()) & 0xFFFFFF);
        std::vector<uint8_t> pens(size_t(s.width) * s.height);
        for (int32_t f = 0; f < 4; ++f) {
            for (int k = 0; k < 12; ++k)
                pens[random() % pens.size()] = uint8_t(random() % (1u << s.planes));
            a.frames.push_back(pens);
        }
        a.frame_palettes[2] = {0xFF0000, 0x00FF00};
        out->emplace_back(std::string(s.name) + ".anim", anim_file(a));
    }
}
