#include "tests/platform/anim/gif_maker.h"

#include <cstdio>
#include <cstdlib>

std::string make_gif(const std::string& dir, const std::string& name,
                     const std::vector<std::vector<uint32_t>>& frames, int32_t width, int32_t height) {
    std::string command = "convert";
    for (size_t f = 0; f < frames.size(); ++f) {
        const std::string ppm = dir + "/" + name + "." + std::to_string(f) + ".ppm";
        FILE* file = std::fopen(ppm.c_str(), "wb");
        if (!file) return "";
        std::fprintf(file, "P6\n%d %d\n255\n", width, height);
        for (uint32_t c : frames[f]) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                          static_cast<unsigned char>(c)};
            std::fwrite(rgb, 1, 3, file);
        }
        std::fclose(file);
        command += " '" + ppm + "'";
    }
    const std::string gif = dir + "/" + name;
    command += " '" + gif + "' 2>&1";
    return std::system(command.c_str()) == 0 ? gif : "";
}
