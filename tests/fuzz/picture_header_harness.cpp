// The picture paths that are ours: the sizes of PNG, JPEG, GIF and BMP
// files read from their headers before they may be decoded, so that no
// file makes a decoder allocate beyond the bitmap limit, our GIF decoder,
// and the decoded surface made pens and a palette or ARGB words and an
// alpha plane. A file whose header passes is loaded as LoadBrush loads it
// (a GIF is also opened as an animation, as LoadAnim opens it, its frames
// composed by us); the decoding of PNG, JPEG and BMP is SDL2_image's (not
// instrumented), but an allocation it makes beyond what the header allowed
// shows as a finding (scripts/fuzz.sh bounds every allocation), and a
// decoded size other than the header's breaks the check's promise.
#include "tests/fuzz/fuzz_harness.h"

#include "platform/amigaos4/os_anim.h"
#include "platform/amigaos4/os_startup.h"
#include "platform/host/host_dt.h"
#include "runtime/error_codes.h"
#include "tests/platform/anim/gif_maker.h"

#include <cstring>

int32_t kv_fuzz_picture_header(const uint8_t* data, size_t size) {
    kv_fuzz_start();
    int64_t width = 0, height = 0;
    if (!host_dt_header_size(data, int64_t(size), &width, &height)) return KV_ERR_LOAD_PICTURE;
    const std::string path = kv_fuzz_write("picture.bin", data, size);
    int32_t w = 0, h = 0;
    const int32_t code = kv_fuzz_load_picture(path.c_str(), false, -1, true, false, &w, &h);
    if (code) return code;
    if (w != width || h != height) {
        const std::string what = "a picture of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " by its header decoded to " +
                                 std::to_string(w) + "x" + std::to_string(h);
        kv_fuzz_fail("picture_header", what.c_str());
    }
    // Our paths past the decoder: the pens of palette pictures taken into a
    // caller's palette, and the alpha channel (1170 for pictures without).
    kv_fuzz_load_picture(path.c_str(), true, 0xFFFFFF, false, false);
    kv_fuzz_load_picture(path.c_str(), false, -1, false, true);
    // A GIF is an animation too, its frames composed at the screen's size.
    if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) {
        kvAnimStream* stream = nullptr;
        int32_t frames = 0;
        if (os_anim_open(path.c_str(), &stream, nullptr, nullptr, &frames) == 0) {
            for (int32_t n = 0; n < frames; ++n)
                os_free(os_anim_load_frame(stream, n));
            os_anim_free(stream);
        }
    }
    return 0;
}

// ---- Seeds ----------------------------------------------------------------------

void kv_fuzz_picture_header_seeds(kvFuzzSeeds* out) {
    // ImageMagick's pictures of a small gradient, in each format.
    const std::string made = kv_fuzz_path("seed.picture");
    for (const char* format : {"png", "jpg", "gif", "bmp", "bmp3"}) {
        const std::string target = std::string(format) + ":" + made;
        kv_fuzz_tool({"convert", "-size", "13x7", "gradient:red-blue", target});
        out->emplace_back(std::string("gradient.") + format, kv_fuzz_read(made));
    }
    kv_fuzz_tool({"convert", "-size", "9x5", "xc:none", "-fill", "green", "-draw", "point 2,2",
                  "png32:" + made});
    out->emplace_back("alpha.png", kv_fuzz_read(made));
    kv_fuzz_tool({"convert", "-delay", "10", "-size", "6x4", "xc:red", "xc:blue", "gif:" + made});
    out->emplace_back("frames.gif", kv_fuzz_read(made));
    // Our writer's GIF of what convert does not make on request: an
    // interlaced first image with a local table, then offset images with
    // transparent pens and each disposal method, one past the screen's edge.
    gifMakerFile gif;
    gif.width = 9;
    gif.height = 7;
    gif.global_colours = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    for (int32_t i = 0; i < 5; ++i) {
        gifMakerImage image;
        image.left = i == 0 ? 0 : i + 2;
        image.top = i == 0 ? 0 : i;
        image.width = i == 0 ? 9 : 4;
        image.height = i == 0 ? 7 : 3;
        image.interlaced = i == 0;
        if (i == 0) image.local_colours = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0};
        image.disposal = i % 4;
        image.transparent = i == 0 ? -1 : i % 3;
        for (int32_t p = 0; p < image.width * image.height; ++p)
            image.pens.push_back(uint8_t((p + i) % (i == 0 ? 5 : 4)));
        gif.images.push_back(image);
    }
    out->emplace_back("written.gif", gif_bytes(gif));
}
