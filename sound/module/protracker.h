// The Protracker replayer as the music objects and the streaming task use
// it: building a player state from a module's file image, and mixing it
// into 16-bit stereo frames.
#pragma once

#include <cstdint>

struct kvModule;

// With NULL: the size of the state the image needs at the rate (0 when it
// cannot be built). With a state: builds it, keeping the image (which the
// state then owns) and its length, and returns 1.
int64_t snd_module_init(kvModule* state, uint8_t* image, int64_t length, int32_t rate);
// Mixes frames of 16-bit stereo (the player's sample words, left then
// right) into the buffer.
void snd_module_mix(kvModule* state, uint8_t* buffer, int32_t frames);
// The file image the state was built from, and its length.
uint8_t* snd_module_image(const kvModule* state, int64_t* length);
