// The memory sink: keeps every frame mixed, for tests to read back. Chosen
// only when KV_AUDIO names it; paced by the clock unless the mixer is
// deterministic (then the test decides when frames are mixed).
#include "platform/host/host_audio.h"
#include "platform/host/host_audio_backends.h"

#include <mutex>
#include <new>

// The mixer's side works through kMemoryOps, which memory_create hands to whoever picks the
// backend: memory_open makes the sink, memory_write appends to one growing vector and memory_close
// deletes it. Readers get the record back from host_audio_memory_sink and copy or clear the
// vector. The lock guards only the vector; the pacer is used outside it, so waiting and writing
// belong to a single side.
struct hostAudioMemorySink {
    // Must stay first, since the ops cast a hostAudioSink pointer straight back to this record.
    hostAudioSink base;
    hostAudioClockPacer pacer;
    std::mutex lock;
    std::vector<int16_t> frames;
};

namespace {

int64_t memory_wait_us(hostAudioSink* sink) {
    return host_audio_pacer_wait_us(&reinterpret_cast<hostAudioMemorySink*>(sink)->pacer);
}

void memory_write(hostAudioSink* sink, const int16_t* frames, int32_t count) {
    auto* memory = reinterpret_cast<hostAudioMemorySink*>(sink);
    host_audio_pacer_wrote(&memory->pacer, count);
    std::lock_guard<std::mutex> guard(memory->lock);
    // Two samples per frame: a quantum of 128 frames adds 256 values.
    memory->frames.insert(memory->frames.end(), frames, frames + 2 * count);
}

void memory_close(hostAudioSink* sink) {
    delete reinterpret_cast<hostAudioMemorySink*>(sink);
}

hostAudioSink* memory_open();
const hostAudioSinkOps kMemoryOps = {memory_open, memory_wait_us, memory_write, memory_close};

bool memory_available() {
    return true;
}

hostAudioSink* memory_open() {
    auto* memory = new (std::nothrow) hostAudioMemorySink;
    if (!memory) return nullptr;
    memory->base = {&kMemoryOps, &g_host_audio_memory};
    return &memory->base;
}

void* memory_create() {
    return const_cast<hostAudioSinkOps*>(&kMemoryOps);
}

} // namespace

// True keeps it out of the table walk, so it must be named.
const hostBackend g_host_audio_memory = {"memory", "keeps the mixed frames in memory for tests",
                                         true, memory_available, memory_create};

hostAudioMemorySink* host_audio_memory_sink(hostAudioSink* sink) {
    // The backend pointer set in memory_open proves the record's type before the cast.
    return sink && sink->backend == &g_host_audio_memory
               ? reinterpret_cast<hostAudioMemorySink*>(sink)
               : nullptr;
}

void host_audio_memory_copy(hostAudioMemorySink* sink, std::vector<int16_t>* out) {
    std::lock_guard<std::mutex> guard(sink->lock);
    *out = sink->frames;
}

// The pacer keeps its count, so clearing does not disturb the timing.
void host_audio_memory_clear(hostAudioMemorySink* sink) {
    std::lock_guard<std::mutex> guard(sink->lock);
    sink->frames.clear();
}
