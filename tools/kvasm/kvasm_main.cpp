// kvasm: assembles a text file, checks it and writes it as a chunk.
//
//   kvasm [--raw] [--big-endian] [-c out.kvb] input.kvs
//
// Without an output option the file is only assembled and checked. Each
// output is one entry of the table below, so that further containers (the
// applet, -o) can be added beside the chunk.
#include "engine/vm_internal.h"
#include "tools/kvasm/kvasm.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

struct Settings {
    kvAsmOptions options;
    bool big_endian = false;
    const char* input = nullptr;
    const char* chunk_out = nullptr;
};

// What an output writer gets: the state with the main closure on top, and the
// assembler's label table.
struct Assembled {
    kvState* L;
    std::vector<kvAsmLabel> labels;
};

bool write_file(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        fprintf(stderr, "kvasm: cannot write %s\n", path);
        return false;
    }
    return true;
}

int collect(kvState*, const void* block, size_t size, void* data) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(data);
    bytes->insert(bytes->end(), static_cast<const uint8_t*>(block),
                  static_cast<const uint8_t*>(block) + size);
    return 0;
}

// -c: the main function through vm_dump, in the host order or, with
// --big-endian, in the order applets use (order byte 0).
bool write_chunk(const Settings& s, Assembled& a) {
    std::vector<uint8_t> bytes;
    int rc = vm_dump(a.L, -1, collect, &bytes);
    if (rc != 0) {
        fprintf(stderr, "kvasm: the chunk writer failed with code %d\n", rc);
        return false;
    }
    if (s.big_endian && vm_byte_order() != 0 && kvasm_chunk_swap_order(&bytes) != 0) {
        fprintf(stderr, "kvasm: cannot reorder the chunk\n");
        return false;
    }
    return write_file(s.chunk_out, bytes);
}

struct Output {
    const char* Settings::*path;
    bool (*write)(const Settings&, Assembled&);
};
const Output kOutputs[] = {
    {&Settings::chunk_out, write_chunk},
};

int usage() {
    fprintf(stderr, "usage: kvasm [--raw] [--big-endian] [-c out.kvb] input.kvs\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--raw") == 0) {
            s.options.raw = true;
        } else if (strcmp(argv[i], "--big-endian") == 0) {
            s.big_endian = true;
        } else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            s.chunk_out = argv[++i];
        } else if (strcmp(argv[i], "-o") == 0) {
            fprintf(stderr, "kvasm: applet output (-o) is not available yet\n");
            return 2;
        } else if (argv[i][0] == '-' || s.input) {
            return usage();
        } else {
            s.input = argv[i];
        }
    }
    if (!s.input) return usage();
    std::ifstream in(s.input, std::ios::binary);
    if (!in) {
        fprintf(stderr, "kvasm: cannot open %s\n", s.input);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    kvState* L = vm_open();
    if (!L) {
        fprintf(stderr, "kvasm: out of memory\n");
        return 1;
    }
    Assembled a{L, {}};
    std::string error;
    int rc = 0;
    if (kvasm_assemble(L, text.str(), &error, s.options, &a.labels) != 0) {
        fprintf(stderr, "%s: %s\n", s.input, error.c_str());
        rc = 1;
    } else {
        for (const Output& out : kOutputs)
            if (s.*out.path && !out.write(s, a)) rc = 1;
    }
    vm_close(L);
    return rc;
}
