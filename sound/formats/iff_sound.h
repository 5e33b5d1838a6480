// What the IFF 8SVX and 16SV readers share: the two differ only in the
// bytes of one sample (1 or 2) and the flags they give the file.
#pragma once

#include <cstdint>

struct kvSoundFile;

// Open with the sample size of the format: 1 when accepted, 0 when refused.
int32_t snd_iff_open(const char* path, kvSoundFile* file, int32_t sample_bytes);
int64_t snd_iff_read(kvSoundFile* file, uint8_t* buffer, int64_t frames, int32_t* end);
void snd_iff_seek(kvSoundFile* file, int64_t frame);
void snd_iff_close(kvSoundFile* file);
// Whether the first bytes are "FORM" with the form type at offset 8.
bool snd_iff_test(const uint8_t* header, int64_t size, const char (&type)[5]);
