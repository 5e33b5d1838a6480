// Table and function streams: any bytes as a file opened with OpenFile, read
// stream after stream with ReadTable (and ReadFunction where no table
// stands), as a script reads a file of several streams. Whatever a read
// gives back is written again with WriteTable or WriteFunction, and those
// streams must read back: what ReadTable builds is always something the
// writer can store.
#include "tests/fuzz/fuzz_harness.h"

#include "engine/vm.h"
#include "runtime/dos/dos.h"
#include "runtime/dos/dos_internal.h"
#include "runtime/error_raise.h"
#include "tools/kvasm/kvasm.h"

#include <initializer_list>

namespace {

constexpr int kMaxStreams = 16;

kvCommandFn g_command = nullptr;
int g_returned = 0;

// Runs the command in a frame of its own and keeps a returned error code
// instead of letting the engine raise it.
int trampoline(kvState* L) {
    const int result = g_command(L);
    g_returned = result >= 1000 ? result : 0;
    return result >= 1000 ? 0 : result;
}

struct Arg {
    bool is_text;
    double number;
    const char* text;
    int index; // > 0: a copy of that stack slot
};

// The command's code (raised or returned); its results stay on the stack.
int run(kvState* L, kvCommandFn fn, std::initializer_list<Arg> args) {
    const int below = vm_get_top(L);
    g_command = fn;
    g_returned = 0;
    vm_push_native_closure(L, trampoline, 0);
    for (const Arg& a : args) {
        if (a.index > 0)
            vm_push_copy(L, a.index);
        else if (a.is_text)
            vm_push_string(L, a.text);
        else
            vm_push_number(L, a.number);
    }
    const int code = vm_pcall(L, int(args.size()), KV_MULTRET, 0);
    if (code) {
        vm_set_top(L, below);
        return code;
    }
    return g_returned;
}

Arg num(double n) {
    return {false, n, nullptr, 0};
}
Arg text(const char* s) {
    return {true, 0, s, 0};
}
Arg slot(int index) {
    return {false, 0, nullptr, index};
}

// One stream at the file's position: a table, else a function; its code,
// with the value on top of the stack when 0.
int read_stream(kvState* L, double file, bool* is_table) {
    if (run(L, dos_file_pos, {num(file)})) kv_fuzz_fail("table_stream", "FilePos failed");
    const double at = vm_to_number(L, -1);
    vm_set_top(L, -2);
    int code = run(L, dos_read_table, {num(file)});
    *is_table = code == 0;
    if (code == KV_ERR_NO_TABLE_AT_OFFSET) {
        run(L, dos_seek, {num(file), num(at)});
        code = run(L, dos_read_function, {num(file)});
    }
    return code;
}

} // namespace

int32_t kv_fuzz_table_stream(const uint8_t* data, size_t size) {
    const std::string in = kv_fuzz_write("streams.bin", data, size);
    const std::string out = kv_fuzz_path("streams.out");
    kvState* L = vm_open();
    if (!L) kv_fuzz_fail("table_stream", "no state");
    g_io_mode = 0;
    if (run(L, dos_open_file, {num(1), text(in.c_str()), num(KV_DOS_MODE_READ)}) ||
        run(L, dos_open_file, {num(2), text(out.c_str()), num(KV_DOS_MODE_WRITE)}))
        kv_fuzz_fail("table_stream", "OpenFile failed");
    vm_set_top(L, 0);

    int32_t first_code = 0;
    std::vector<bool> written; // the kind of each stream written again
    for (int n = 0; n < kMaxStreams; ++n) {
        bool is_table = false;
        const int code = read_stream(L, 1, &is_table);
        if (n == 0) first_code = code;
        if (code) break;
        const int value = vm_get_top(L);
        if (run(L, is_table ? dos_write_table : dos_write_function, {num(2), slot(value)}))
            kv_fuzz_fail("table_stream", "what a read gave back cannot be written again");
        written.push_back(is_table);
        vm_set_top(L, 0);
    }
    run(L, dos_close_file, {num(2)});
    if (run(L, dos_open_file, {num(3), text(out.c_str()), num(KV_DOS_MODE_READ)}))
        kv_fuzz_fail("table_stream", "OpenFile of the written streams failed");
    for (bool is_table : written) {
        bool read_table = false;
        if (read_stream(L, 3, &read_table) || read_table != is_table)
            kv_fuzz_fail("table_stream", "a stream written by WriteTable or WriteFunction does "
                                         "not read back");
        vm_set_top(L, 0);
    }
    dos_free_all(L);
    vm_close(L);
    return first_code;
}

// ---- Seeds ----------------------------------------------------------------------

namespace {

const char* kFunction = R"(.function main
.source "saved.kvs"
.params 2
.upvalue "u"
.local "a" @s @e
@s:
  ADD r2 r0 r1
  GET_UPVALUE r3 0
  CLOSURE r4 inner
@e:
  RETURN r2 2 0
.function inner
  LOAD_CONST r0 "inner"
  RETURN r0 2 0
.end
.end
)";

// Pushes a table with numbers, strings (a long one), a nested table and a
// function inside.
void push_rich_table(kvState* L) {
    vm_new_table(L);
    const int t = vm_get_top(L);
    vm_push_number(L, 1);
    vm_push_string(L, "one");
    vm_raw_set(L, t);
    vm_push_string(L, "pi");
    vm_push_number(L, 3.14159);
    vm_raw_set(L, t);
    vm_push_string(L, "long");
    vm_push_string(L, std::string(300, 'x').c_str());
    vm_raw_set(L, t);
    vm_push_number(L, -2.5);
    vm_new_table(L);
    vm_push_string(L, "deep");
    vm_new_table(L);
    vm_raw_set(L, -3);
    vm_raw_set(L, t);
    vm_push_string(L, "f");
    std::string error;
    if (kvasm_load(L, kFunction, &error)) kv_fuzz_fail("table_stream", error.c_str());
    vm_raw_set(L, t);
}

} // namespace

void kv_fuzz_table_stream_seeds(kvFuzzSeeds* out) {
    const std::string path = kv_fuzz_path("seed-streams.bin");
    kvState* L = vm_open();
    struct Seed {
        const char* name;
        bool table;
        double text;
    };
    for (const Seed& s : {Seed{"table.kvt", true, 0}, Seed{"table-text-functions.kvt", true, 1},
                          Seed{"function.kvf0", false, 0}, Seed{"function.kvf1", false, 1}}) {
        run(L, dos_open_file, {num(1), text(path.c_str()), num(KV_DOS_MODE_WRITE)});
        vm_set_top(L, 0);
        push_rich_table(L);
        std::string error;
        if (kvasm_load(L, kFunction, &error)) kv_fuzz_fail("table_stream", error.c_str());
        // Two streams in one file: the one the seed is named by, then the other.
        const int first = s.table ? 1 : 2, second = s.table ? 2 : 1;
        run(L, s.table ? dos_write_table : dos_write_function, {num(1), slot(first), num(s.text)});
        run(L, s.table ? dos_write_function : dos_write_table, {num(1), slot(second), num(0)});
        run(L, dos_close_file, {num(1)});
        out->emplace_back(s.name, kv_fuzz_read(path));
    }
    dos_free_all(L);
    vm_close(L);
}
