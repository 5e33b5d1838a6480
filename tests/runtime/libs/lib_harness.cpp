/*
 * Calls engine commands by name from a test and leaves their results on the VM stack for the test
 * to read. call() runs the command through call_and_keep_code, which passes the returned code and
 * the result count back through two file-level variables, since a native function receives only
 * the VM state. Stack slots up to kept_ survive from one call to the next; call() and list()
 * discard everything above.
 */
#include "lib_harness.h"

#include <cctype>

#include "runtime/commands.h"
#include "runtime/error_raise.h"
#include "runtime/math/math_library.h"
#include "runtime/memblock/memblock_library.h"
#include "runtime/string/string_library.h"
#include "runtime/system/system_library.h"

namespace {

int g_returned_code = 0;
int g_result_count = 0;

// Calls the function below the arguments and keeps the code that a command
// returns (vm_pcall reports only the codes that are raised). More results
// than a command may hand on are counted but not kept.
int call_and_keep_code(kvState* L) {
    // The command is at index 1 with its arguments above: two arguments make the top 3, so 2 are
    // passed.
    g_returned_code = vm_call(L, vm_get_top(L) - 1, KV_MULTRET);
    g_result_count = vm_get_top(L);
    return g_result_count <= 999 ? g_result_count : 0;
}

} // namespace

void LibTest::SetUp() {
    L = vm_open();
    ASSERT_NE(L, nullptr);
    vm_push_copy(L, KV_GLOBALS_INDEX);
    ASSERT_EQ(str_open(L), 0);
    ASSERT_EQ(math_open(L), 0);
    ASSERT_EQ(sys_open(L), 0);
    ASSERT_EQ(mem_open(L), 0);
    vm_set_top(L, 0);
    kept_ = 0;
}

void LibTest::TearDown() {
    // Both libraries are freed through L and so before vm_close.
    mem_free_all(L);
    sys_free_all(L);
    vm_close(L);
    rt_free_registered_libraries();
    g_quit_flag = 0;
}

void LibTest::push(const LibArg& a) {
    switch (a.kind) {
    case LibArg::Number: vm_push_number(L, a.number); break;
    case LibArg::String: vm_push_lstring(L, a.text.data(), a.text.size()); break;
    case LibArg::Nil: vm_push_nil(L); break;
    // The index should be absolute, because a negative one would shift with each argument pushed.
    case LibArg::Stack: vm_push_copy(L, a.index); break;
    }
}

int LibTest::call(const char* name, const std::vector<LibArg>& args) {
    // Drops the previous results, so a Stack argument has to name a slot at or below kept_.
    vm_set_top(L, kept_);
    base_ = kept_;
    vm_push_native_closure(L, call_and_keep_code, 0);
    // Scripts name commands in any case; the globals hold them lower-cased.
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    vm_push_string(L, lower.c_str());
    vm_get_table(L, KV_GLOBALS_INDEX);
    EXPECT_EQ(vm_type(L, -1), KV_TFUNCTION) << name << " is not registered";
    for (const LibArg& a : args)
        push(a);
    g_returned_code = 0;
    // The extra argument is the command itself, which call_and_keep_code receives first.
    int raised = vm_pcall(L, static_cast<int>(args.size()) + 1, KV_MULTRET, 0);
    if (raised != 0) {
        // A raised code leaves no results, whereas a code the command returns can come with some.
        vm_set_top(L, kept_);
        results_ = 0;
        return raised;
    }
    results_ = g_result_count;
    return g_returned_code;
}

std::string LibTest::str(int i) {
    // The length is fetched separately so that text with zero bytes inside is kept whole.
    size_t len = vm_str_len(L, result(i));
    const char* s = vm_to_string(L, result(i));
    return s ? std::string(s, len) : std::string("<not a string>");
}

int LibTest::list(std::initializer_list<LibArg> items) {
    vm_set_top(L, kept_);
    vm_new_table(L);
    int i = 0;
    for (const LibArg& a : items) {
        push(a);
        // Items are numbered from 0, so two items land at 0 and 1.
        vm_raw_set_index(L, -2, i++);
    }
    keep();
    return vm_get_top(L);
}

double LibTest::item_num(int table, int i) {
    vm_raw_get_index(L, table, i);
    double x = vm_to_number(L, -1);
    vm_set_top(L, -2);
    return x;
}

std::string LibTest::item_str(int table, int i) {
    vm_raw_get_index(L, table, i);
    size_t len = vm_str_len(L, -1);
    const char* s = vm_to_string(L, -1);
    // Copied into a std::string before the value is popped, as the characters belong to the VM.
    std::string out = s ? std::string(s, len) : std::string("<not a string>");
    vm_set_top(L, -2);
    return out;
}

int LibTest::item_type(int table, int i) {
    vm_raw_get_index(L, table, i);
    int t = vm_type(L, -1);
    vm_set_top(L, -2);
    return t;
}
