#include "tests/sound/mpeg_layer1_writer.h"

#include <cmath>
#include <vector>

namespace {

// Bits written most significant first.
class BitWriter {
  public:
    explicit BitWriter(size_t bytes) : data_(bytes, '\0') {}
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i, ++at_)
            if ((value >> i) & 1) data_[at_ / 8] = char(uint8_t(data_[at_ / 8]) | (0x80 >> (at_ % 8)));
    }
    size_t bits_used() const { return at_; }
    const std::string& bytes() const { return data_; }

  private:
    std::string data_;
    size_t at_ = 0;
};

struct Version {
    int32_t rates[3];
    uint32_t id;            // the header's version bit
    int32_t top_kbps;       // bit rate index 14
};
constexpr Version kMpeg1 = {{44100, 48000, 32000}, 1, 448};
constexpr Version kMpeg2 = {{22050, 24000, 16000}, 0, 256};

// The subbands that carry the tone, with the bits of their sample codes.
struct Band {
    int subband;
    int bits; // 2..15: allocation bits + 1
    double cycles_per_frame;
};
constexpr Band kBands[] = {{1, 8, 0.75}, {3, 6, 1.25}, {6, 5, 2.0}};

} // namespace

std::string mpeg_layer1_stream(int32_t rate, int32_t channels, int32_t frame_count) {
    const Version* version = nullptr;
    uint32_t rate_index = 0;
    for (const Version* v : {&kMpeg1, &kMpeg2})
        for (uint32_t i = 0; i < 3; ++i)
            if (v->rates[i] == rate) {
                version = v;
                rate_index = i;
            }
    if (!version || channels < 1 || channels > 2 || frame_count < 0) return {};
    std::string stream;
    // A slot is 4 bytes; a frame has 12 * bit rate / rate slots, and a
    // padding slot where the fractions add up to one (44100 and 22050 Hz).
    const int64_t per_frame = int64_t(12) * version->top_kbps * 1000;
    int64_t fraction = 0;
    for (int32_t frame = 0; frame < frame_count; ++frame) {
        fraction += per_frame % rate;
        const bool padding = fraction >= rate;
        if (padding) fraction -= rate;
        const size_t bytes = size_t(4 * (per_frame / rate + (padding ? 1 : 0)));
        BitWriter out(bytes);
        out.put(0xFFF, 12);
        out.put(version->id, 1);
        out.put(3, 2); // layer 1
        out.put(1, 1); // no CRC
        out.put(14, 4);
        out.put(rate_index, 2);
        out.put(padding ? 1 : 0, 1);
        out.put(0, 1);                     // private
        out.put(channels == 1 ? 3 : 0, 2); // single channel or stereo
        out.put(0, 2);
        out.put(0, 1); // copyright
        out.put(1, 1); // original
        out.put(0, 2); // no emphasis
        auto bits_of = [](int subband) {
            for (const Band& band : kBands)
                if (band.subband == subband) return band.bits;
            return 0;
        };
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                out.put(uint32_t(bits_of(sb) ? bits_of(sb) - 1 : 0), 4);
        for (const Band& band : kBands)
            for (int ch = 0; ch < channels; ++ch)
                out.put(uint32_t(8 + 4 * ch + band.subband), 6); // scale factor index
        for (int s = 0; s < 12; ++s)
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < channels; ++ch) {
                    const int bits = bits_of(sb);
                    if (!bits) continue;
                    double cycles = 0;
                    for (const Band& band : kBands)
                        if (band.subband == sb) cycles = band.cycles_per_frame;
                    const double phase =
                        2 * M_PI * cycles * (frame + s / 12.0) + (ch ? M_PI / 3 : 0);
                    // Codes 0 .. 2^bits - 2 (all ones is no sample code).
                    const double top = double((1u << bits) - 2);
                    out.put(uint32_t(std::lround((std::sin(phase) + 1) / 2 * top)), bits);
                }
        stream += out.bytes();
    }
    return stream;
}
