// The SDL sink: plays through SDL audio as 16-bit stereo at 48000 Hz. The
// mixer thread queues one quantum at a time and keeps the device's queue
// near a few device buffers, so what the script changes is heard soon.
// SDL_AUDIODRIVER chooses SDL's own driver ("disk" writes the samples to
// SDL_DISKAUDIOFILE, "dummy" drops them).
//
// SDL's device takes a buffer whenever its own clock says so and fills what
// the queue lacks with silence. With a deterministic mixer the test decides
// when frames are mixed, so the device stays paused (SDL plays silence)
// until the sink closes: then it plays everything queued, whole and in
// order, however the test was scheduled.
#include "platform/host/host_audio.h"
#include "platform/host/host_audio_backends.h"

#include <SDL.h>
#include <algorithm>
#include <new>

namespace {

// At shutdown what is queued plays out; the sink gives up when the device
// has taken nothing from the queue for this long.
constexpr uint32_t kDrainStallMs = 2000;

struct SdlSink {
    hostAudioSink base;
    SDL_AudioDeviceID device = 0;
    int64_t target_frames = 0;
    bool held = false; // paused until close (deterministic mixer)
};

int64_t queued_frames(const SdlSink* sdl) {
    return int64_t(SDL_GetQueuedAudioSize(sdl->device) / 4);
}

int64_t sdl_wait_us(hostAudioSink* sink) {
    const auto* sdl = reinterpret_cast<SdlSink*>(sink);
    const int64_t over = queued_frames(sdl) - sdl->target_frames;
    return over > 0 ? over * 1000000 / HOST_AUDIO_RATE : 0;
}

void sdl_write(hostAudioSink* sink, const int16_t* frames, int32_t count) {
    auto* sdl = reinterpret_cast<SdlSink*>(sink);
    SDL_QueueAudio(sdl->device, frames, uint32_t(count) * 4);
}

void sdl_close(hostAudioSink* sink) {
    auto* sdl = reinterpret_cast<SdlSink*>(sink);
    if (sdl->held) SDL_PauseAudioDevice(sdl->device, 0);
    // A buffer the device has taken from the queue is written before its
    // thread ends, so an empty queue means everything was played.
    int64_t left = queued_frames(sdl);
    uint32_t moved = SDL_GetTicks();
    while (left > 0 && !SDL_TICKS_PASSED(SDL_GetTicks(), moved + kDrainStallMs)) {
        SDL_Delay(5);
        const int64_t now = queued_frames(sdl);
        if (now < left) moved = SDL_GetTicks();
        left = now;
    }
    SDL_CloseAudioDevice(sdl->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete sdl;
}

hostAudioSink* sdl_open();
const hostAudioSinkOps kSdlOps = {sdl_open, sdl_wait_us, sdl_write, sdl_close};

bool sdl_available() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}

hostAudioSink* sdl_open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    SDL_AudioSpec wanted{};
    wanted.freq = HOST_AUDIO_RATE;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = 512;
    SDL_AudioSpec got{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
    auto* sdl = device ? new (std::nothrow) SdlSink : nullptr;
    if (!sdl) {
        if (device) SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    sdl->base = {&kSdlOps, &g_host_audio_sdl};
    sdl->device = device;
    sdl->target_frames = std::max<int64_t>(2 * int64_t(got.samples), 4 * HOST_AUDIO_QUANTUM);
    sdl->held = host_audio_deterministic();
    if (!sdl->held) SDL_PauseAudioDevice(device, 0);
    return &sdl->base;
}

void* sdl_create() {
    return const_cast<hostAudioSinkOps*>(&kSdlOps);
}

} // namespace

const hostBackend g_host_audio_sdl = {"sdl", "plays through SDL audio", false, sdl_available,
                                      sdl_create};
