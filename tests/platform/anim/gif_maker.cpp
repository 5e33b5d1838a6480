/*
 * Makes GIF files for the tests in two ways: through ImageMagick from RGB pictures, or byte by
 * byte from pens, colour tables and settings for each image. The first way writes the pictures as
 * PPM files and has one convert command join them, so the tables and the frame layout are
 * convert's choice. The second builds the file in memory in stream order, and puts each image's
 * rows in stored order before coding them. An image's table size also sets the width of its codes,
 * so the two must be changed together.
 */
#include "tests/platform/anim/gif_maker.h"

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cstddef>

std::string make_gif(const std::string& dir, const std::string& name,
                     const std::vector<std::vector<uint32_t>>& frames, int32_t width, int32_t height) {
    std::string command = "convert";
    for (size_t f = 0; f < frames.size(); ++f) {
        const std::string ppm = dir + "/" + name + "." + std::to_string(f) + ".ppm";
        FILE* file = std::fopen(ppm.c_str(), "wb");
        if (!file) return "";
        // The header promises width x height pixels of three bytes; each picture must have just
        // that many, as nothing checks it.
        std::fprintf(file, "P6\n%d %d\n255\n", width, height);
        for (uint32_t c : frames[f]) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                          static_cast<unsigned char>(c)};
            std::fwrite(rgb, 1, 3, file);
        }
        // Closing writes out the buffered pixels, which must happen before convert reads the file.
        std::fclose(file);
        command += " '" + ppm + "'";
    }
    const std::string gif = dir + "/" + name;
    command += " '" + gif + "' 2>&1";
    return std::system(command.c_str()) == 0 ? gif : "";
}

namespace {

void put16(std::string* out, int32_t v) {
    out->push_back(char(v & 0xFF));
    out->push_back(char((v >> 8) & 0xFF));
}

// The table's size field (entries = 2 << field), the table padded to it.
int32_t put_table_size(const std::vector<uint32_t>& colours) {
    // 8 colours give 2 and 9 give 3; an empty table gives 0. The field has three bits in the
    // flags, enough for 256 colours.
    int32_t field = 0;
    while ((size_t(2) << field) < colours.size())
        ++field;
    return field;
}

void put_table(std::string* out, const std::vector<uint32_t>& colours, int32_t field) {
    for (size_t i = 0; i < (size_t(2) << field); ++i) {
        const uint32_t c = i < colours.size() ? colours[i] : 0;
        out->push_back(char(c >> 16));
        out->push_back(char(c >> 8));
        out->push_back(char(c));
    }
}

// The rows in the order they are stored: four passes when interlaced.
std::vector<int32_t> stored_rows(int32_t height, bool interlaced) {
    std::vector<int32_t> rows;
    if (!interlaced) {
        for (int32_t y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    // A height of 5 gives rows 0, 4, 2, 1, 3. A pass that starts below the last row adds nothing.
    const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int32_t pass = 0; pass < 4; ++pass)
        for (int32_t y = start[pass]; y < height; y += step[pass])
            rows.push_back(y);
    return rows;
}

// Writes valid LZW data without compressing: each pen is its own literal code, and every code has
// the same width. Pens must be below 1 << min_size, where the clear and end codes begin.
void put_codes(std::string* out, const std::vector<uint8_t>& pens, int32_t min_size) {
    out->push_back(char(min_size));
    const int32_t clear = 1 << min_size;
    const int32_t width = min_size + 1;
    std::string data;
    uint32_t bits = 0;
    int32_t count = 0;
    // Codes are packed from the lowest bit up, and fewer than 8 bits wait for the next code. With
    // 3-bit codes, clear (4) and pen 1 make 4 | 1 << 3 = 0x0C.
    auto emit = [&](int32_t code) {
        bits |= uint32_t(code) << count;
        count += width;
        while (count >= 8) {
            data.push_back(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    // After a clear code each literal but the first adds an entry; a clear
    // code comes before the table would reach the next width.
    int32_t next = clear + 2;
    bool first = true;
    emit(clear);
    for (uint8_t pen : pens) {
        // With min_size 2 the next entry starts at 6 and the limit is 8, so a clear code comes
        // after every two pens; with min_size 8 after every 254. Without it the reader would move
        // to wider codes.
        if (!first && next + 1 >= (1 << width)) {
            emit(clear);
            next = clear + 2;
            first = true;
        }
        emit(pen);
        if (!first) ++next;
        first = false;
    }
    emit(clear + 1);
    if (count > 0) data.push_back(char(bits & 0xFF));
    // A block's length is one byte, so 300 bytes become blocks of 255 and 45; the zero length
    // after them ends the image.
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out->push_back(char(n));
        out->append(data, at, n);
    }
    out->push_back('\0');
}

} // namespace

std::string gif_bytes(const gifMakerFile& file) {
    std::string out = "GIF89a";
    put16(&out, file.width);
    put16(&out, file.height);
    const int32_t global = put_table_size(file.global_colours);
    out.push_back(char(file.global_colours.empty() ? 0 : 0x80 | 0x70 | global));
    out.push_back(char(file.background));
    out.push_back('\0');
    if (!file.global_colours.empty()) put_table(&out, file.global_colours, global);
    for (const gifMakerImage& image : file.images) {
        if (image.control || image.disposal || image.transparent >= 0) {
            out += std::string("\x21\xF9\x04", 3);
            // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 3 with a
            // transparent pen gives 13. A negative pen means none.
            out.push_back(char((image.disposal & 7) << 2 | (image.transparent >= 0 ? 1 : 0)));
            put16(&out, 10);
            out.push_back(char(image.transparent >= 0 ? image.transparent : 0));
            out.push_back('\0');
        }
        out.push_back(',');
        put16(&out, image.left);
        put16(&out, image.top);
        put16(&out, image.width);
        put16(&out, image.height);
        const int32_t local = put_table_size(image.local_colours);
        out.push_back(char((image.local_colours.empty() ? 0 : 0x80 | local) | (image.interlaced ? 0x40 : 0)));
        if (!image.local_colours.empty()) put_table(&out, image.local_colours, local);
        const int32_t field = image.local_colours.empty() ? global : local;
        std::vector<uint8_t> stored;
        for (int32_t y : stored_rows(image.height, image.interlaced))
            stored.insert(stored.end(), image.pens.begin() + std::ptrdiff_t(y) * image.width,
                          image.pens.begin() + std::ptrdiff_t(y + 1) * image.width);
        // GIF allows no code size below 2, so an image without any table can still use pens 0 to
        // 3.
        put_codes(&out, stored, std::max(2, field + 1));
    }
    out.push_back(';');
    return out;
}
