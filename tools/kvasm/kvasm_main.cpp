// kvasm: assembles a text file and checks it.
//
//   kvasm [--raw] input.kvs
#include "engine/vm_internal.h"
#include "tools/kvasm/kvasm.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    kvAsmOptions options;
    const char* input = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--raw") == 0)
            options.raw = true;
        else if (!input)
            input = argv[i];
        else {
            fprintf(stderr, "usage: kvasm [--raw] input.kvs\n");
            return 2;
        }
    }
    if (!input) {
        fprintf(stderr, "usage: kvasm [--raw] input.kvs\n");
        return 2;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        fprintf(stderr, "kvasm: cannot open %s\n", input);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    kvState* L = vm_open();
    std::string error;
    int rc = kvasm_load(L, text.str(), &error, options);
    if (rc != 0) fprintf(stderr, "%s: %s\n", input, error.c_str());
    vm_close(L);
    return rc;
}
