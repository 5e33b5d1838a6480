// A small writer of IFF and RIFF files for tests: chunks with their sizes
// and pad bytes, FORMs, the 8SVX/16SV voice header, and a 16SV file made
// from raw interleaved big-endian 16-bit frames (sox's raw output).
#pragma once

#include <cstdint>
#include <string>

// A chunk: id, size (big-endian for IFF, little-endian for RIFF), the data
// and a pad byte after odd data. A size other than -1 is written in place
// of the data's length (for files that lie about their sizes).
std::string iff_chunk(const char* id, const std::string& data, int64_t size = -1);
std::string riff_chunk(const char* id, const std::string& data, int64_t size = -1);
// "FORM", the size of what follows, the type and the chunks.
std::string iff_form(const char* type, const std::string& chunks);
// "RIFF", the size, "WAVE" and the chunks.
std::string riff_wave(const std::string& chunks);

// The 20 bytes of a VHDR chunk's data.
std::string iff_voice_header(uint16_t rate, uint8_t compression = 0);
// A "fmt " chunk's 16 bytes of PCM data.
std::string wave_format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1);

// An IFF sound file whose BODY holds the interleaved frames of raw (one or
// two channels, sample_bytes each) as the format lays them out: stereo
// frames become the left channel's block followed by the right one's.
std::string iff_sound_from_raw(const char* type, const std::string& raw, int32_t channels,
                               int32_t sample_bytes, uint16_t rate);
