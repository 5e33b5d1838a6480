/*
 * Gives each test its own engine state and temporary directory, and calls commands through a
 * protected call. The run method pushes a trampoline and the arguments, and the trampoline calls
 * the target held in a global. Results stay on the stack from index first, where the accessors
 * read them until a later run moves first on.
 */
#include "tests/runtime/dos/dos_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "runtime/dos/dos.h"
#include "runtime/error_raise.h"

namespace {

kvCommandFn g_target = nullptr;
int g_returned = 0;

// Runs the command under test in its own frame and keeps a returned error
// code instead of letting the engine raise it.
int trampoline(kvState* L) {
    const int result = g_target(L);
    // Codes from 1000 up are errors and smaller values are result counts. A returned 1055 thus
    // becomes no results plus g_returned 1055.
    g_returned = result >= 1000 ? result : 0;
    return result >= 1000 ? 0 : result;
}

} // namespace

void DosTest::SetUp() {
    L = vm_open();
    ASSERT_NE(L, nullptr);
    char name[] = "/tmp/kv-dos-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    g_io_mode = 0;
    g_quit_flag = 0;
}

void DosTest::TearDown() {
    // The library's cleanup needs the state, so it comes before vm_close.
    dos_free_all(L);
    vm_close(L);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

int DosTest::run(kvCommandFn fn, std::initializer_list<Arg> args) {
    const int below = vm_get_top(L);
    g_target = fn;
    g_returned = 0;
    vm_push_native_closure(L, trampoline, 0);
    for (const Arg& a : args) {
        switch (a.kind) {
        case Arg::kNumber: vm_push_number(L, a.number); break;
        case Arg::kString: vm_push_lstring(L, a.text.data(), a.text.size()); break;
        case Arg::kNil: vm_push_nil(L); break;
        case Arg::kPointer: vm_push_pointer(L, a.pointer); break;
        case Arg::kStackValue: vm_push_copy(L, a.index); break;
        }
    }
    const int code = vm_pcall(L, int(args.size()), KV_MULTRET, 0);
    first = below + 1;
    if (code) {
        // A raised error leaves its value on the stack; cutting back to the old top removes it.
        vm_set_top(L, below);
        results = 0;
        return code;
    }
    // Whatever lies above the old top is a result, since the call consumed the closure and
    // arguments.
    results = vm_get_top(L) - below;
    return g_returned;
}

std::string DosTest::str(int k) {
    const char* s = vm_to_string(L, first + k);
    return s ? std::string(s, vm_str_len(L, first + k)) : "<none>";
}

double DosTest::field_num(int k, const char* name) {
    vm_push_string(L, name);
    vm_get_table(L, first + k);
    const double n = vm_to_number(L, -1);
    vm_set_top(L, -2);
    return n;
}

std::string DosTest::field_str(int k, const char* name) {
    vm_push_string(L, name);
    vm_get_table(L, first + k);
    const char* s = vm_to_string(L, -1);
    std::string out = s ? std::string(s, vm_str_len(L, -1)) : "<none>";
    vm_set_top(L, -2);
    return out;
}

int DosTest::field_type(int k, const char* name) {
    vm_push_string(L, name);
    vm_get_table(L, first + k);
    const int type = vm_type(L, -1);
    vm_set_top(L, -2);
    return type;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool exists(const std::string& path) {
    struct stat info;
    // lstat looks at the link itself, so a dangling link still exists.
    return lstat(path.c_str(), &info) == 0;
}
