// The bytecode chunk reader: any bytes through vm_load in blocks of an
// odd size. A chunk that loads must write (vm_dump) and load again to the
// same bytes, and it runs for a bounded number of instructions in a state
// without libraries: the verifier's promise is that verified code cannot
// reach outside its frame, its constants or its prototypes.
#include "tests/fuzz/fuzz_harness.h"

#include "engine/opcodes.h"
#include "engine/vm_internal.h"
#include "runtime/error_raise.h"
#include "tools/kvasm/kvasm.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;

struct Memory {
    const uint8_t* at;
    size_t left;
    size_t block;
};

const char* next_block(kvState*, void* data, size_t* size) {
    auto* m = static_cast<Memory*>(data);
    if (m->left == 0) return nullptr;
    *size = m->left < m->block ? m->left : m->block;
    const char* out = reinterpret_cast<const char*>(m->at);
    m->at += *size;
    m->left -= *size;
    return out;
}

int32_t load(kvState* L, const uint8_t* data, size_t size, size_t block) {
    Memory m{data, size, block};
    return vm_load(L, next_block, &m, "=fuzz");
}

int collect(kvState*, const void* block, size_t size, void* data) {
    auto* out = static_cast<Bytes*>(data);
    out->insert(out->end(), static_cast<const uint8_t*>(block),
                static_cast<const uint8_t*>(block) + size);
    return 0;
}

Bytes dump_top(kvState* L) {
    Bytes out;
    if (vm_dump(L, -1, collect, &out) != 0) kv_fuzz_fail("chunk", "a loaded chunk does not dump");
    return out;
}

// The run's bounds: instructions (the count hook fires before each one)
// and the engine's memory. Past either the quit flag stops the script, as
// the break key does. One instruction can grow the memory by at most a
// concatenation of every register, so a small bound keeps a run small.
constexpr int kMaxInstructions = 20000;
constexpr uint64_t kMaxBytes = uint64_t(2) << 20;
int g_steps = 0;

void bound_hook(kvState* L, kvDebugInfo*) {
    if (++g_steps > kMaxInstructions || G(L)->nblocks > kMaxBytes) g_quit_flag = 1;
}

// Whether the function and its nested ones can run within the bounds: a
// table made with a size hint beyond 2^10 slots is one the engine may make
// (up to 2^24), but not one a fuzzing run can afford in a loop of every
// instruction it may run (each table is made and cleared whole).
bool small_tables(const kvProto* p) {
    constexpr int kMaxBits = 10;
    for (int32_t i = 0; i < p->sizecode; ++i) {
        const uint32_t op = p->code[i];
        if (kv_get_op(op) != OP_NEW_TABLE) continue;
        const int b = kv_get_b(op);
        if ((b & 7) && (b >> 3) + 3 > kMaxBits) return false;
        if (kv_get_c(op) > kMaxBits) return false;
    }
    for (int32_t i = 0; i < p->sizep; ++i)
        if (!small_tables(p->p[i])) return false;
    return true;
}

} // namespace

int32_t kv_fuzz_chunk(const uint8_t* data, size_t size) {
    kv_fuzz_start();
    kvState* L = vm_open();
    if (!L) kv_fuzz_fail("chunk", "no state");
    const int32_t code = load(L, data, size, 1 + size % 61);
    if (code == 0) {
        const Bytes once = dump_top(L);
        if (load(L, once.data(), once.size(), 4096) != 0)
            kv_fuzz_fail("chunk", "a chunk written by vm_dump does not load");
        if (dump_top(L) != once) kv_fuzz_fail("chunk", "writing a loaded chunk again differs");
        vm_set_top(L, 1);
        if (small_tables(static_cast<kvScriptClosure*>(kv_clvalue(L->top - 1))->p)) {
            g_steps = 0;
            vm_set_hook(L, bound_hook, KV_MASKCOUNT, 1);
            vm_pcall(L, 0, 0, 0);
            vm_set_hook(L, nullptr, 0, 0);
            g_quit_flag = 0;
        }
    }
    vm_close(L);
    return code;
}

// ---- Seeds ----------------------------------------------------------------------

namespace {

// The assembler texts of the test tree: every raw string literal of its
// sources that holds a function, and the examples.
std::vector<std::string> assembler_texts() {
    std::vector<std::string> texts;
    const std::filesystem::path root = KV_FUZZ_SOURCE_DIR;
    for (const char* dir : {"tests", "examples"}) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root / dir, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::filesystem::path& file = it->path();
            if (!it->is_regular_file() ||
                (file.extension() != ".kvs" && file.extension() != ".cpp"))
                continue;
            std::ifstream in(file, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            if (file.extension() == ".kvs") {
                texts.push_back(text);
                continue;
            }
            for (size_t at = text.find("R\"("); at != std::string::npos;
                 at = text.find("R\"(", at + 3)) {
                const size_t end = text.find(")\"", at + 3);
                if (end == std::string::npos) break;
                std::string body = text.substr(at + 3, end - at - 3);
                if (body.find(".function") != std::string::npos) texts.push_back(std::move(body));
            }
        }
    }
    return texts;
}

} // namespace

void kv_fuzz_chunk_seeds(kvFuzzSeeds* out) {
    int n = 0;
    for (const std::string& text : assembler_texts()) {
        kvState* L = vm_open();
        std::string error;
        kvAsmOptions raw;
        raw.raw = true;
        // Texts the checks refuse are kept as the verifier's cases ("-raw":
        // the reader may refuse them).
        const bool checked = kvasm_load(L, text, &error) == 0;
        if (checked || kvasm_load(L, text, &error, raw) == 0) {
            Bytes chunk;
            vm_dump(L, -1, collect, &chunk);
            const std::string name = "test-text-" + std::to_string(n++) + (checked ? "" : "-raw");
            out->emplace_back(name, std::string(chunk.begin(), chunk.end()));
            // Every fourth one in the other byte order as well.
            if (n % 4 == 0 && kvasm_chunk_swap_order(&chunk) == 0)
                out->emplace_back(name + "-swapped", std::string(chunk.begin(), chunk.end()));
        }
        vm_close(L);
    }
}
