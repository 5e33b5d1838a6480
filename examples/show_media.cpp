// show_media: writes the pictures and the music that the show applet
// (show.kvs) loads, into the directory named on the command line:
//
//   show-sunset.bmp show-sea.bmp show-plasma.bmp show-night.bmp
//                      four 400 x 300 backgrounds (24-bit BMP)
//   show-ball.bmp      a 48 x 48 ball on magenta, the sprite's picture
//   show-tile.bmp      a 96 x 64 framed tile, the layer's picture
//   show.mod           a four-channel Protracker module of four patterns
//                      (about 31 seconds: the length of the show)
//
// Everything is computed, so a build makes the same files on any machine.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Pixels lie row by row in one array, so (x, y) is element y * width + x, and a new picture starts
// all black. The at method does no range check, so callers keep x and y inside the size.
struct Picture {
    int width, height;
    std::vector<uint32_t> rgb; // 0xRRGGBB, rows top down
    Picture(int w, int h) : width(w), height(h), rgb(size_t(w) * size_t(h)) {}
    uint32_t& at(int x, int y) { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// Channels are clamped to 0..1 before scaling, so the painters may overshoot without spilling into
// a neighbouring channel. 0.5 becomes 127.5 and rounds to 128.
uint32_t colour(double r, double g, double b) {
    auto byte = [](double v) { return uint32_t(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

// Appends the lowest byte first whatever the byte order of the machine: 54 in four bytes gives 36
// 00 00 00 in hex.
void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// Replaces an existing file. A failure can leave a partial file behind.
bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// A bottom-up 24-bit BMP with rows padded to four bytes.
bool write_bmp(const std::string& path, const Picture& p) {
    // Rounds the row up to a multiple of four: a width of 5 needs 15 bytes and takes 16, while a
    // width of 400 needs exactly 1200.
    const uint32_t row = (uint32_t(p.width) * 3 + 3) & ~3u;
    const uint32_t data = row * uint32_t(p.height);
    std::string out = "BM";
    // The pixels follow a 14-byte file header and a 40-byte info header, hence 54. A 400 x 300
    // picture has 360000 bytes of pixels and a file size of 360054.
    put_le(out, 54 + data, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, uint32_t(p.width), 4);
    // A positive height tells readers that the bottom row comes first, so the loop below must run
    // from the last row up.
    put_le(out, uint32_t(p.height), 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);
    put_le(out, data, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    for (int y = p.height - 1; y >= 0; --y) {
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.rgb[size_t(y) * size_t(p.width) + size_t(x)];
            // BMP stores blue, green, red, which is the low byte of 0xRRGGBB first.
            out += char(c & 0xFF);
            out += char((c >> 8) & 0xFF);
            out += char((c >> 16) & 0xFF);
        }
        out.append(row - uint32_t(p.width) * 3, '\0');
    }
    return write_file(path, out);
}

constexpr int kWidth = 400, kHeight = 300;

// An evening sky over two rows of hills, with the sun half set.
Picture sunset() {
    Picture p(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double t = double(y) / kHeight;
            double r = mix(0.35, 1.0, t), g = mix(0.10, 0.55, t), b = mix(0.45, 0.20, t);
            const double dx = x - 280.0, dy = y - 190.0;
            // The layers are painted back to front, each overwriting the one before: sky, sun, far
            // hills, near hills. At x = 280 the far ridge lies near y = 221, so it hides the
            // lowest rows of the sun, which reaches down to 234.
            if (dx * dx + dy * dy < 45.0 * 45.0) r = 1.0, g = 0.85, b = 0.35;
            const double far = 200 + 18 * std::sin(x / 37.0) + 8 * std::sin(x / 13.0);
            const double near = 240 + 22 * std::sin(x / 53.0 + 1.0);
            if (y > far) r = 0.30, g = 0.12, b = 0.28;
            if (y > near) r = 0.12, g = 0.05, b = 0.15;
            p.at(x, y) = colour(r, g, b);
        }
    return p;
}

// Bands of waves under a pale sky.
Picture sea() {
    Picture p(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double t = double(y) / kHeight;
            double r = mix(0.75, 0.55, t), g = mix(0.88, 0.75, t), b = 0.95;
            const double horizon = 120;
            if (y > horizon) {
                // d grows from just above 0 under the horizon to almost 1 at the bottom edge. It
                // stretches the divisor of x from 8 towards 28, which makes the near waves
                // broader.
                const double d = (y - horizon) / (kHeight - horizon);
                const double wave = 0.5 + 0.5 * std::sin(x / (8.0 + 20.0 * d) + y * 0.35);
                r = mix(0.05, 0.15, wave * d);
                g = mix(0.30, 0.55, wave);
                b = mix(0.55, 0.80, wave);
            }
            p.at(x, y) = colour(r, g, b);
        }
    return p;
}

// A colour plasma of three sine fields.
Picture plasma() {
    Picture p(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The sum of four sines stays within -4..4. The three channels take the sine of the
            // same value a third of a turn apart (about 2.1), so each stays within 0..1.
            const double v = std::sin(x / 23.0) + std::sin(y / 17.0) +
                             std::sin((x + y) / 31.0) + std::sin(std::hypot(x - 200.0, y - 150.0) / 19.0);
            p.at(x, y) = colour(0.5 + 0.5 * std::sin(v * 1.6), 0.5 + 0.5 * std::sin(v * 1.6 + 2.1),
                                0.5 + 0.5 * std::sin(v * 1.6 + 4.2));
        }
    return p;
}

// Stars (a fixed sequence of a small LCG) and a moon on a dark sky.
Picture night() {
    Picture p(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double t = double(y) / kHeight;
            p.at(x, y) = colour(mix(0.02, 0.10, t), mix(0.03, 0.08, t), mix(0.12, 0.30, t));
        }
    // The seed is fixed and unsigned arithmetic wraps modulo 2^32, so the stars fall on the same
    // places in every build.
    uint32_t seed = 12345;
    for (int i = 0; i < 260; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // shifted out before the remainder is taken.
        const int x = int((seed >> 8) % kWidth);
        seed = seed * 1103515245u + 12345u;
        const int y = int((seed >> 8) % kHeight);
        // Brightness runs from 0.50 to 0.99 and reuses the seed of y, so adding another step here
        // would move all later stars.
        const double bright = 0.5 + double((seed >> 4) % 50) / 100.0;
        p.at(x, y) = colour(bright, bright, bright * 0.9 + 0.1);
    }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The crescent is a disc of radius 36 less a second disc of radius 32, shifted right
            // and up. (60, 90) is 31.6 from the first centre and 49.2 from the second, so it is
            // lit; (90, 80) is only 18 from the second and stays sky. Painting it after the stars
            // lets it cover them.
            const double d1 = std::hypot(x - 90.0, y - 80.0), d2 = std::hypot(x - 105.0, y - 70.0);
            if (d1 < 36 && d2 >= 32) p.at(x, y) = colour(0.98, 0.95, 0.80);
        }
    return p;
}

// A shaded ball on magenta, the colour the show loads as transparent.
Picture ball() {
    Picture p(48, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // With 48 pixels the middle falls between pixels 23 and 24, hence 23.5.
            const double dx = x - 23.5, dy = y - 23.5, d = std::hypot(dx, dy);
            // The edge is hard on purpose of the colour key: a blended pixel would no longer equal
            // magenta and would show as a fringe. The ball itself has at least 0.25 green, so no
            // pixel of it can match the key.
            if (d >= 23) {
                p.at(x, y) = 0xFF00FF;
                continue;
            }
            // The highlight sits 8 pixels left of and above the centre and fades to nothing 34
            // pixels away. Red reaches 1.19 there and relies on the clamp in colour.
            const double light = std::fmax(0.0, 1.0 - std::hypot(dx + 8, dy + 8) / 34.0);
            p.at(x, y) = colour(0.85 * (0.4 + light), 0.25 + 0.7 * light * light, 0.15 + 0.6 * light * light);
        }
    return p;
}

// A framed tile with a diagonal pattern.
Picture tile() {
    Picture p(96, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const bool frame = x < 4 || y < 4 || x >= 92 || y >= 60;
            // Points with equal x + y share a stripe 8 pixels wide: (10, 5) gives 15 / 8 = 1, the
            // lighter blue, and (10, 6) gives 2, the darker one.
            const bool stripe = ((x + y) / 8) % 2 == 0;
            p.at(x, y) = frame ? 0xF0F0F0 : stripe ? 0x2860C0 : 0x3C80E0;
        }
    return p;
}

// ---- The module ------------------------------------------------------

struct Cell {
    // All zero is an empty cell. Sample numbers count from 1, so sample 1 is the first entry of
    // the list given to write_module. The period must fit 12 bits, the effect 4 and the parameter
    // 8.
    int period = 0, sample = 0, effect = 0, parameter = 0;
};
using Pattern = std::vector<Cell>; // 64 rows x 4 channels

// The data needs an even number of bytes, because the module counts lengths in 16-bit words. A
// loop covers the whole sample.
struct Sample {
    std::vector<int8_t> data;
    int volume = 64;
    bool loop = false;
};

// The Protracker periods of finetune 0 for C-1 .. B-3.
const int kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                          428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                          214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// Semitones from C-1.
int period(int semitone) { return kPeriods[semitone < 0 ? 0 : semitone > 35 ? 35 : semitone]; }

// The shape must stay within -1..1 so that 100 times its value fits a signed byte. t stops one
// step short of 1, so repeated cycles join without a doubled point.
std::vector<int8_t> wave(int length, int repeats, double (*shape)(double)) {
    std::vector<int8_t> out;
    for (int r = 0; r < repeats; ++r)
        for (int i = 0; i < length; ++i)
            out.push_back(int8_t(std::lround(100.0 * shape(double(i) / length))));
    return out;
}

double square(double t) { return t < 0.5 ? 0.6 : -0.6; }
double saw(double t) { return 1.0 - 2.0 * t; }

std::vector<int8_t> drum() {
    std::vector<int8_t> out;
    uint32_t seed = 99;
    for (int i = 0; i < 2400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(int32_t(seed >> 24) - 128) / 128.0;
        // The phase is quadratic in i, so the pitch falls steadily and reaches zero at i = 2400,
        // the end of the sample.
        const double body = std::sin(i * 0.09 * (1.0 - i / 4800.0));
        // The two weights add up to 1, so the peak stays within 110. The decay leaves less than 1
        // at the end, which avoids a click.
        out.push_back(int8_t(std::lround(110.0 * std::exp(-i / 500.0) * (0.6 * body + 0.4 * noise))));
    }
    return out;
}

std::string write_module(const std::vector<Sample>& samples, const std::vector<Pattern>& patterns) {
    std::string out("kovalanth show");
    out.resize(20, '\0');
    // The format has room for exactly 31 sample headers of 30 bytes, so unused ones are written
    // too, with length 0.
    for (int i = 0; i < 31; ++i) {
        std::string name(22, '\0');
        const Sample* s = i < int(samples.size()) ? &samples[size_t(i)] : nullptr;
        const int words = s ? int(s->data.size() / 2) : 0;
        out += name;
        out += char(words >> 8);
        out += char(words & 0xFF);
        out += '\0'; // finetune
        out += char(s ? s->volume : 0);
        out += '\0';
        out += '\0'; // repeat start
        // A repeat length of one word is the format's way of saying that the sample does not loop.
        const int repeat = s && s->loop ? words : 1;
        out += char(repeat >> 8);
        out += char(repeat & 0xFF);
    }
    out += char(patterns.size());
    out += char(127);
    for (int i = 0; i < 128; ++i) out += char(i < int(patterns.size()) ? i : 0);
    out += "M.K.";
    for (const Pattern& pattern : patterns)
        for (const Cell& c : pattern) {
            // The sample number is split: its high four bits go above the period, its low four
            // above the effect. Period 254, sample 1, effect 0xC, parameter 40 gives 00 FE 1C 28.
            out += char((c.sample & 0xF0) | (c.period >> 8));
            out += char(c.period & 0xFF);
            out += char((c.sample & 0x0F) << 4 | c.effect);
            out += char(c.parameter);
        }
    // Sample data has no offsets in the file; players find it by adding up the header lengths, so
    // the order must match the headers.
    for (const Sample& s : samples) out.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
    return out;
}

// Four bars: A minor, F, C and G; an arpeggio, a bass on the beats and a
// drum on every other beat, the lead fading in over the first bar.
std::string show_module() {
    std::vector<Sample> samples(3);
    samples[0].data = wave(32, 8, square);
    samples[0].volume = 40;
    samples[0].loop = true;
    samples[1].data = wave(64, 4, saw);
    samples[1].volume = 56;
    samples[1].loop = true;
    samples[2].data = drum();
    const int chords[4][3] = {{21, 24, 28}, {17, 21, 24}, {12, 16, 19}, {19, 23, 26}};
    std::vector<Pattern> patterns;
    for (int bar = 0; bar < 4; ++bar) {
        Pattern p(64 * 4);
        for (int row = 0; row < 64; ++row) {
            Cell* cells = &p[size_t(row) * 4];
            if (row % 2 == 0) {
                // Even rows step through the three chord notes, and every second group of three is
                // an octave higher: in bar 0, rows 0, 2, 4 ask for 21, 24, 28, and rows 6, 8, 10
                // add 12 to each.
                const int note = chords[bar][(row / 2) % 3] + ((row / 6) % 2 ? 12 : 0);
                cells[0] = {period(note), 1, 0xC, bar == 0 ? row : 40};
            }
            // Effect 0 leaves the bass at its sample's own volume. The lowest root, 12, becomes 0,
            // the first period of the table.
            if (row % 8 == 0) cells[1] = {period(chords[bar][0] - 12), 2, 0, 0};
            if (row % 16 == 8) cells[2] = {period(24), 3, 0, 0};
            if (row % 4 == 2) cells[3] = {period(chords[bar][2]), 1, 0xC, 16};
        }
        // At 125 BPM a tick lasts 20 ms, so a row of six takes 120 ms, a pattern 7.68 s and the
        // four patterns 30.72 s.
        if (bar == 0) p[0].effect = 0xF, p[0].parameter = 6; // speed 6 at 125 BPM
        patterns.push_back(p);
    }
    return write_module(samples, patterns);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: show_media DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The chain stops at the first failure, so later pictures are not even computed, while files
    // already written stay. The directory must exist, as fopen does not create it.
    const bool ok = write_bmp(dir + "/show-sunset.bmp", sunset()) &&
                    write_bmp(dir + "/show-sea.bmp", sea()) &&
                    write_bmp(dir + "/show-plasma.bmp", plasma()) &&
                    write_bmp(dir + "/show-night.bmp", night()) &&
                    write_bmp(dir + "/show-ball.bmp", ball()) &&
                    write_bmp(dir + "/show-tile.bmp", tile()) &&
                    write_file(dir + "/show.mod", show_module());
    if (!ok) {
        std::fprintf(stderr, "show_media: could not write the files in %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
