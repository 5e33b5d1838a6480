// Rewrites a chunk in the other byte order by walking its layout: every
// integer, string length, line-info entry, instruction word and number is
// reversed; string bytes and single bytes stay as they are.
#include "engine/vm_internal.h"
#include "tools/kvasm/kvasm.h"

#include <cstring>
#include <utility>

namespace {

constexpr size_t kHeaderSize = 21;
constexpr size_t kOrderByte = 4;
constexpr size_t kTestNumberAt = 13;
constexpr int kMaxNesting = 200;

struct Walk {
    std::vector<uint8_t>* chunk;
    size_t pos;
    bool native; // the chunk's present order is the host's
};

bool need(Walk* w, uint64_t n) {
    return uint64_t(w->chunk->size()) - w->pos >= n;
}

void reverse(Walk* w, size_t n) {
    uint8_t* b = w->chunk->data() + w->pos;
    for (size_t i = 0; i < n / 2; i++)
        std::swap(b[i], b[n - 1 - i]);
    w->pos += n;
}

// Reads a 32-bit value in the chunk's present order, then reverses it.
bool take_u32(Walk* w, uint32_t* out) {
    if (!need(w, 4)) return false;
    uint8_t b[4];
    memcpy(b, w->chunk->data() + w->pos, 4);
    if (!w->native) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
    }
    memcpy(out, b, 4);
    reverse(w, 4);
    return true;
}

bool take_words(Walk* w, uint32_t n) {
    if (!need(w, uint64_t(n) * 4)) return false;
    for (uint32_t i = 0; i < n; i++)
        reverse(w, 4);
    return true;
}

bool take_string(Walk* w) {
    uint32_t len;
    if (!take_u32(w, &len) || !need(w, len)) return false;
    w->pos += len;
    return true;
}

bool take_function(Walk* w, int depth) {
    if (depth > kMaxNesting) return false;
    uint32_t n;
    if (!take_string(w) || !take_u32(w, &n) || !need(w, 4)) return false; // source, line defined
    w->pos += 4;                                                          // the four bytes
    if (!take_u32(w, &n) || !take_words(w, n)) return false;              // line info
    if (!take_u32(w, &n)) return false;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v;
        if (!take_string(w) || !take_u32(w, &v) || !take_u32(w, &v)) return false;
    }
    if (!take_u32(w, &n)) return false;
    for (uint32_t i = 0; i < n; i++)
        if (!take_string(w)) return false;
    if (!take_u32(w, &n)) return false;
    for (uint32_t i = 0; i < n; i++) {
        if (!need(w, 1)) return false;
        uint8_t type = (*w->chunk)[w->pos++];
        if (type == KV_TNUMBER) {
            if (!need(w, 8)) return false;
            reverse(w, 8);
        } else if (type == KV_TSTRING) {
            if (!take_string(w)) return false;
        } else if (type != KV_TNIL) {
            return false;
        }
    }
    if (!take_u32(w, &n)) return false;
    for (uint32_t i = 0; i < n; i++)
        if (!take_function(w, depth + 1)) return false;
    return take_u32(w, &n) && take_words(w, n);
}

} // namespace

int kvasm_chunk_swap_order(std::vector<uint8_t>* chunk) {
    if (chunk->size() < kHeaderSize || memcmp(chunk->data(), "\x1BKVB", 4) != 0) return 1;
    uint8_t order = (*chunk)[kOrderByte];
    if (order > 1) return 1;
    Walk w{chunk, kTestNumberAt, order == vm_byte_order()};
    reverse(&w, 8);
    if (!take_function(&w, 1) || w.pos != chunk->size()) return 1;
    (*chunk)[kOrderByte] = uint8_t(1 - order);
    return 0;
}
