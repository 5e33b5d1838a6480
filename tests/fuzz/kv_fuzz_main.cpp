// kv_fuzz, the helper of the fuzz runs:
//   kv_fuzz seeds DIR [TARGET...]   writes the seeds of every target (or of
//                                   the named ones) into DIR/TARGET/
//   kv_fuzz code TARGET FILE...     runs the target's harness on each file
//                                   and prints the code it answers (what a
//                                   regression input's name ends with)
#include "tests/fuzz/fuzz_harness.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

const kvFuzzTarget* find_target(const char* name) {
    for (const kvFuzzTarget* t = g_fuzz_targets; t->name; ++t)
        if (std::strcmp(name, t->name) == 0) return t;
    std::fprintf(stderr, "kv_fuzz: no target %s\n", name);
    return nullptr;
}

int write_seeds(int argc, char** argv) {
    int made = 0;
    for (const kvFuzzTarget* t = g_fuzz_targets; t->name; ++t) {
        bool wanted = argc == 3;
        for (int i = 3; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], t->name) == 0;
        if (!wanted) continue;
        const std::filesystem::path dir = std::filesystem::path(argv[2]) / t->name;
        std::filesystem::create_directories(dir);
        kvFuzzSeeds seeds;
        t->seeds(&seeds);
        for (const auto& [name, bytes] : seeds) {
            std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        std::printf("%s: %zu seeds\n", t->name, seeds.size());
        ++made;
    }
    return made ? 0 : 1;
}

int print_codes(int argc, char** argv) {
    const kvFuzzTarget* t = find_target(argv[2]);
    if (!t) return 1;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const int32_t code = t->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        std::printf("%s %d\n", argv[i], int(code));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int status = 2;
    if (argc >= 3 && std::strcmp(argv[1], "seeds") == 0)
        status = write_seeds(argc, argv);
    else if (argc >= 4 && std::strcmp(argv[1], "code") == 0)
        status = print_codes(argc, argv);
    else
        std::fprintf(stderr, "usage: kv_fuzz seeds DIR [TARGET...] | kv_fuzz code TARGET FILE...\n");
    kv_fuzz_stop();
    return status;
}
