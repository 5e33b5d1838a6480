// A small writer of MPEG audio layer 1 streams for tests (Debian packages
// no layer 1 encoder): frames without CRC at the top bit rate of their
// version, a tone placed straight into a few subbands, so that a decoder
// makes a sound of it. MPEG-1 at 32000, 44100 or 48000 Hz, MPEG-2 at
// 16000, 22050 or 24000 Hz; one or two channels.
#pragma once

#include <cstdint>
#include <string>

// The bytes of a stream of frame_count frames (384 samples each); empty
// for a rate the versions do not have.
std::string mpeg_layer1_stream(int32_t rate, int32_t channels, int32_t frame_count);
