// IFF ILBM pictures: any bytes with the ILBM form type through the
// picture loader as LoadBrush and LoadBGPic call it (our ILBM datatype, the
// planes and HAM turned into pixels, the palette, the transparent pen made
// a key colour, the alpha channel asked for), then into a bitmap with its
// mask. Other picture formats belong to SDL2_image and are not fuzzed here.
#include "tests/fuzz/fuzz_harness.h"

#include "platform/amigaos4/os_startup.h"
#include "runtime/error_codes.h"
#include "tests/platform/anim/anim_writer.h"
#include "tests/sound/iff_writer.h"

#include <cstring>

namespace {

bool is_ilbm(const uint8_t* data, size_t size) {
    return size >= 12 && std::memcmp(data, "FORM", 4) == 0 && std::memcmp(data + 8, "ILBM", 4) == 0;
}

} // namespace

int32_t kv_fuzz_ilbm(const uint8_t* data, size_t size) {
    kv_fuzz_start();
    if (!is_ilbm(data, size)) return KV_ERR_LOAD_PICTURE;
    const std::string path = kv_fuzz_write("picture.ilbm", data, size);
    const int32_t code = kv_fuzz_load_picture(path.c_str(), false, -1, true, false);
    if (code == 0) {
        kv_fuzz_load_picture(path.c_str(), true, 0xFFFFFF, false, false);
        kv_fuzz_load_picture(path.c_str(), false, -1, false, true); // 1170: ILBMs have no alpha channel
    }
    return code;
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_ilbm_seeds(kvFuzzSeeds* out) {
    // netpbm's ILBMs: a picture of 16 colours with a palette (ByteRun1 and
    // uncompressed), and one of many colours in HAM6 and HAM8.
    const int w = 21, h = 7;
    const std::string made = kv_fuzz_path("seed.ilbm");
    for (bool many : {false, true}) {
        std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (many)
                    ppm += {char(x * 12), char(y * 36), char((x * y * 7) & 0xFF)};
                else
                    ppm += {char((x / 3 % 4) * 64), char((y % 4) * 80), char(0x40)};
        const std::string source = kv_fuzz_write("seed.ppm", ppm.data(), ppm.size());
        struct Seed {
            const char* name;
            const char* option;
        };
        const Seed few[] = {{"palette.ilbm", "-compress"}, {"raw.ilbm", "-nocompress"}};
        const Seed ham[] = {{"ham6.ilbm", "-ham6"}, {"ham8.ilbm", "-ham8"}};
        for (const Seed& s : many ? ham : few) {
            kv_fuzz_tool({"ppmtoilbm", s.option, source}, made.c_str());
            out->emplace_back(s.name, kv_fuzz_read(made));
        }
    }
    // Extra half-brite with a mask plane and a transparent pen, from the test
    // tree's ILBM pieces.
    std::vector<uint8_t> pens(size_t(16) * 5);
    for (size_t i = 0; i < pens.size(); ++i)
        pens[i] = uint8_t(i * 7 % 64);
    std::string bmhd = anim_bitmap_header(16, 5, 6, 1, 0);
    bmhd[13] = 9; // the transparent pen
    const std::vector<uint8_t> planes = anim_planes_from_pens(pens, 16, 5, 6);
    std::string body;
    for (int y = 0; y < 5; ++y) {
        for (int p = 0; p < 6; ++p)
            body.append(reinterpret_cast<const char*>(planes.data()) + (p * 5 + y) * 2, 2);
        body += std::string("\xF0\x0F", 2); // the mask row
    }
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 32; ++i)
        colours.push_back(i * 0x070503);
    out->emplace_back("ehb-masked.ilbm",
                      iff_form("ILBM", iff_chunk("BMHD", bmhd) +
                                           iff_chunk("CMAP", anim_colour_map(colours)) +
                                           iff_chunk("CAMG", std::string("\0\0\0\x80", 4)) +
                                           iff_chunk("BODY", body)));
}
