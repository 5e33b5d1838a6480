// kvasm: assembles a text file, checks it and writes it as a chunk or as an
// applet.
//
//   kvasm [--raw] [--big-endian] [-c out.kvb] [-o out.kva [--packed]] input.kvs
//
// Without an output option the file is only assembled and checked. Each
// output is one entry of the table below. Lines that are applet directives
// (.applet, .display, .backfill, .preload, .link, .include) describe the
// applet container and are taken out before the text is assembled.
#include "engine/vm_internal.h"
#include "tools/kvapplet/kvapplet.h"
#include "tools/kvasm/kvasm.h"
#include "tools/tool_main.h"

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
    const char* applet_out = nullptr;
    bool packed = false;
};

// What an output writer gets: the state with the main closure on top, and the
// assembler's label table.
struct Assembled {
    kvState* L;
    std::vector<kvAsmLabel> labels;
    kvAppletDescription applet;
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

// The main function through vm_dump, in the host order or, when big_endian,
// in the order applets use (order byte 0).
bool dump_chunk(Assembled& a, bool big_endian, std::vector<uint8_t>* bytes) {
    int rc = vm_dump(a.L, -1, collect, bytes);
    if (rc != 0) {
        fprintf(stderr, "kvasm: the chunk writer failed with code %d\n", rc);
        return false;
    }
    if (big_endian && vm_byte_order() != 0 && kvasm_chunk_swap_order(bytes) != 0) {
        fprintf(stderr, "kvasm: cannot reorder the chunk\n");
        return false;
    }
    return true;
}

// -c: the chunk alone.
bool write_chunk(const Settings& s, Assembled& a) {
    std::vector<uint8_t> bytes;
    return dump_chunk(a, s.big_endian, &bytes) && write_file(s.chunk_out, bytes);
}

// The highest source line of a prototype tree (at least 1).
int32_t highest_line(const kvProto* p) {
    int32_t line = 1;
    for (int32_t i = 0; i < p->sizelineinfo; i++)
        if (p->lineinfo[i] > line) line = p->lineinfo[i];
    for (int32_t i = 0; i < p->sizep; i++) {
        int32_t nested = highest_line(p->p[i]);
        if (nested > line) line = nested;
    }
    return line;
}

// -o: an applet whose code section holds the chunk in the order real applets
// use, with the labels of .label and the container described by the applet
// directives.
bool write_applet(const Settings& s, Assembled& a) {
    std::vector<uint8_t> chunk;
    if (!dump_chunk(a, true, &chunk)) return false;
    kvAppletDescription description = a.applet;
    for (const kvAsmLabel& label : a.labels) description.labels.push_back({label.name, label.pc});
    const kvValue* main = a.L->top - 1;
    const kvProto* p = static_cast<kvScriptClosure*>(kv_clvalue(main))->p;
    if (p->source) description.source_name.assign(kv_str_data(p->source), p->source->len);
    // Without .include lines the whole chunk comes from its own source file,
    // so that errors name that file and its lines.
    if (description.includes.empty() && !description.source_name.empty())
        description.includes.push_back({1, highest_line(p), 0, description.source_name, ""});
    std::string error;
    if (kvapplet_write(description, chunk, s.applet_out, s.packed, &error) != 0) {
        fprintf(stderr, "kvasm: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Takes the applet directives out of the text (keeping the line numbers of
// everything else) and reads them into the description.
bool take_applet_directives(const std::string& text, const char* input, std::string* rest,
                            kvAppletDescription* applet) {
    std::istringstream lines(text);
    std::string line, error;
    int number = 0;
    while (std::getline(lines, line)) {
        number++;
        const size_t links = applet->linked_files.size();
        const size_t preloads = applet->preloads.size();
        int rc = kvapplet_parse_directive(line, applet, &error);
        // A host file that a directive names is checked at its line, so
        // that the message says where it was named.
        for (size_t i = links; rc > 0 && i < applet->linked_files.size(); ++i)
            if (!kvapplet_check_host_file(applet->linked_files[i].host_path, &error)) rc = -1;
        for (size_t i = preloads; rc > 0 && i < applet->preloads.size(); ++i)
            if (!applet->preloads[i].link.empty() &&
                !kvapplet_check_host_file(applet->preloads[i].link, &error))
                rc = -1;
        if (rc < 0) {
            fprintf(stderr, "%s: line %d: %s\n", input, number, error.c_str());
            return false;
        }
        rest->append(rc == 0 ? line : std::string());
        rest->push_back('\n');
    }
    return true;
}

struct Output {
    const char* Settings::*path;
    bool (*write)(const Settings&, Assembled&);
};
const Output kOutputs[] = {
    {&Settings::chunk_out, write_chunk},
    {&Settings::applet_out, write_applet},
};

int usage() {
    fprintf(stderr, "usage: kvasm [--raw] [--big-endian] [-c out.kvb] [-o out.kva [--packed]] input.kvs\n");
    return 2;
}

} // namespace

static int run(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--raw") == 0) {
            s.options.raw = true;
        } else if (strcmp(argv[i], "--big-endian") == 0) {
            s.big_endian = true;
        } else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            s.chunk_out = argv[++i];
        } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            s.applet_out = argv[++i];
        } else if (strcmp(argv[i], "--packed") == 0) {
            s.packed = true;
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
    Assembled a{L, {}, {}};
    std::vector<std::string> warnings;
    s.options.warnings = &warnings;
    std::string error, source;
    int rc = 0;
    if (!take_applet_directives(text.str(), s.input, &source, &a.applet)) {
        rc = 1;
    } else if (kvasm_assemble(L, source, &error, s.options, &a.labels) != 0) {
        fprintf(stderr, "%s: %s\n", s.input, error.c_str());
        rc = 1;
    } else {
        for (const std::string& warning : warnings)
            fprintf(stderr, "%s: warning: %s\n", s.input, warning.c_str());
        for (const Output& out : kOutputs)
            if (s.*out.path && !out.write(s, a)) rc = 1;
    }
    vm_close(L);
    return rc;
}

int main(int argc, char** argv) {
    return kv_tool_main("kvasm", run, argc, argv);
}
