// Sample data in the player's buffers is the target's form: signed bytes,
// and 16-bit samples as big-endian signed words. Every unit that reads,
// writes or converts sample words goes through these helpers.
#pragma once

#include <cstdint>

#include "platform/amigaos4/os_byte_order.h"

inline int16_t snd_word_load(const uint8_t* p) {
    return int16_t(os_load_be16(p));
}
inline void snd_word_store(uint8_t* p, int16_t value) {
    os_store_be16(p, uint16_t(value));
}

// Little-endian words (RIFF WAVE data) to the player's form, in place.
void snd_words_from_le(uint8_t* data, int64_t words);
// Unsigned bytes (RIFF WAVE 8-bit data) to signed ones, in place: 0x80 is 0.
void snd_bytes_to_signed(uint8_t* data, int64_t bytes);
