// Conversions of sample data to the player's form.
#include "sound/sample_words.h"

void snd_words_from_le(uint8_t* data, int64_t words) {
    for (int64_t i = 0; i < words; ++i)
        snd_word_store(data + 2 * i, int16_t(os_load_le16(data + 2 * i)));
}

void snd_bytes_to_signed(uint8_t* data, int64_t bytes) {
    for (int64_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(data[i] - 128);
}
