/*
 * Builds complete IFF and RIFF sound files in memory, from the inside out: numbers become bytes of
 * a fixed order, chunk puts an id and a size before the data, and iff_form or riff_wave sets the
 * outer header before the joined chunks. iff_sound_from_raw takes that whole path for IFF. No
 * state is kept and the order of chunks is left to the caller, so malformed files can be built as
 * well.
 */
#include "tests/sound/iff_writer.h"

#include "platform/amigaos4/os_byte_order.h"

namespace {

std::string be32(uint32_t value) {
    uint8_t bytes[4];
    os_store_be32(bytes, value);
    return std::string(reinterpret_cast<char*>(bytes), 4);
}
std::string le32(uint32_t value) {
    uint8_t bytes[4];
    os_store_le32(bytes, value);
    return std::string(reinterpret_cast<char*>(bytes), 4);
}
std::string be16(uint16_t value) {
    uint8_t bytes[2];
    os_store_be16(bytes, value);
    return std::string(reinterpret_cast<char*>(bytes), 2);
}
std::string le16(uint16_t value) {
    uint8_t bytes[2];
    os_store_le16(bytes, value);
    return std::string(reinterpret_cast<char*>(bytes), 2);
}

std::string chunk(const char* id, const std::string& data, int64_t size, bool little) {
    const uint32_t stated = size < 0 ? uint32_t(data.size()) : uint32_t(size);
    std::string out = std::string(id, 4) + (little ? le32(stated) : be32(stated)) + data;
    // Padding goes by the real length, whatever size is stated, and is not counted in it: "abc"
    // states 3 but takes 8 + 4 bytes.
    if (data.size() & 1) out += '\0';
    return out;
}

} // namespace

std::string iff_chunk(const char* id, const std::string& data, int64_t size) {
    return chunk(id, data, size, false);
}
std::string riff_chunk(const char* id, const std::string& data, int64_t size) {
    return chunk(id, data, size, true);
}

std::string iff_form(const char* type, const std::string& chunks) {
    return "FORM" + be32(uint32_t(4 + chunks.size())) + std::string(type, 4) + chunks;
}

std::string riff_wave(const std::string& chunks) {
    return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

std::string iff_voice_header(uint16_t rate, uint8_t compression) {
    // 12 + 2 + 1 + 1 + 4 bytes make 20. The one-character strings keep a compression of 0 as a
    // byte.
    return be32(0) + be32(0) + be32(0) + be16(rate) + std::string(1, '\1') +
           std::string(1, char(compression)) + be32(0x10000);
}

std::string wave_format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag) {
    // Bytes per frame: 2 channels of 16 bits give 4, and at 8000 Hz 32000 bytes a second.
    const uint16_t align = uint16_t(channels * bits / 8);
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

std::string iff_sound_from_raw(const char* type, const std::string& raw, int32_t channels,
                               int32_t sample_bytes, uint16_t rate) {
    std::string body;
    if (channels == 1) {
        body = raw;
    } else {
        const size_t frame = size_t(2 * sample_bytes);
        const size_t frames = raw.size() / frame;
        // With 2-byte samples, side 0 takes the bytes at 0, 4, 8 and side 1 those at 2, 6, 10. An
        // incomplete last frame is dropped by the division above.
        for (int side = 0; side < 2; ++side)
            for (size_t i = 0; i < frames; ++i)
                body += raw.substr(i * frame + size_t(side * sample_bytes), size_t(sample_bytes));
    }
    std::string chunks = iff_chunk("VHDR", iff_voice_header(rate));
    if (channels == 2) chunks += iff_chunk("CHAN", be32(6));
    chunks += iff_chunk("BODY", body);
    return iff_form(type, chunks);
}
