// Memory service: C heap blocks with their size in a header, so that the
// player's free takes only the pointer.
#include "platform/host/host_mem.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

// The header keeps the block's size and keeps the payload 16-byte aligned.
struct alignas(16) BlockHeader {
    uint64_t size;
    uint64_t magic;
};
constexpr uint64_t kBlockMagic = 0x4b56424c4f434b21ull;
// Requests above this are refused instead of asking the system for them.
constexpr uint64_t kMaxBlock = uint64_t(1) << 40;

std::atomic<int64_t> g_block_count{0};

// Picture buffers (8 MiB for a 1920x1080 display) come and go with every
// frame and every picture loaded. The C heap would map each one afresh and
// give it back at once, paying a page fault per page every time; kept in
// the heap up to these sizes they are reused instead.
constexpr int kMappedFrom = 32 << 20;
constexpr int kTrimAbove = 128 << 20;
constexpr uint64_t kLargeBlock = 1 << 20;

void keep_large_blocks() {
    static const bool tuned = [] {
        mallopt(M_MMAP_THRESHOLD, kMappedFrom);
        mallopt(M_TRIM_THRESHOLD, kTrimAbove);
        return true;
    }();
    (void)tuned;
}

} // namespace

void* host_alloc(uint64_t size, bool clear) {
    if (size > kMaxBlock) return nullptr;
    if (size >= kLargeBlock) keep_large_blocks();
    const uint64_t total = size + sizeof(BlockHeader);
    void* raw = clear ? std::calloc(1, total) : std::malloc(total);
    if (!raw) return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->magic = kBlockMagic;
    g_block_count.fetch_add(1, std::memory_order_relaxed);
    return header + 1;
}

void host_free(void* block) {
    if (!block) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kBlockMagic) {
        // Not one of ours (or freed twice): leaking is safer than corrupting the heap.
        std::fputs("host_free: block not from host_alloc\n", stderr);
        return;
    }
    header->magic = 0;
    g_block_count.fetch_sub(1, std::memory_order_relaxed);
    std::free(header);
}

int64_t host_alloc_count() {
    return g_block_count.load(std::memory_order_relaxed);
}

uint64_t host_avail_mem(int) {
    FILE* file = std::fopen("/proc/meminfo", "r");
    if (!file) return 0;
    char line[256];
    uint64_t kib = 0;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            kib = value;
            break;
        }
    }
    std::fclose(file);
    return kib * 1024;
}
