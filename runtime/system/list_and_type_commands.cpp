// Commands of the system library that work on script values: zero-based
// lists kept in tables, sorting, unpacking, iteration, type tests, raw table
// access, metatables and the collector's settings.
//
// A list is a table whose entries 0, 1, 2 ... hold the items; it ends at the
// first index whose entry is nil. Entries are read and written raw.
#include "runtime/system/system_library.h"

#include "engine/vm.h"
#include "runtime/commands.h"
#include "runtime/error_codes.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxResults = 999;

// Type codes of GetType.
constexpr int kTypeCodeBoolean = -1;
constexpr int kTypeCodeNil = 0;
constexpr int kTypeCodeNumber = 2;
constexpr int kTypeCodeString = 3;
constexpr int kTypeCodeTable = 4;
constexpr int kTypeCodeFunction = 5;
constexpr int kTypeCodeUserdata = 8;
constexpr int kTypeCodeLightUserdata = 9;
constexpr int kTypeCodeThread = 10;

// The list's length: the first index whose entry is nil.
int sys_list_length(kvState* L, int table) {
    int n = 0;
    for (;;) {
        vm_raw_get_index(L, table, n);
        bool present = vm_type(L, -1) != KV_TNIL;
        vm_set_top(L, -2);
        if (!present || n == INT32_MAX) return n;
        ++n;
    }
}

// t[to] = t[from], raw.
void sys_move_item(kvState* L, int table, int from, int to) {
    vm_raw_get_index(L, table, from);
    vm_raw_set_index(L, table, to);
}

// Strings of Sort compare byte by byte in upper case over the length of the
// shorter one; true when b sorts before a.
bool sys_string_before(const std::string& b, const std::string& a) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca =
            static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(a[i])));
        unsigned char cb =
            static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(b[i])));
        if (ca != cb) return cb < ca;
    }
    return false;
}

// The literal bubble passes: n - 1 passes, each over every neighbouring pair
// from the start, swapping when the second item sorts before the first. The
// order is not strict (strings that agree over the shorter length keep their
// places), so a different sorting algorithm would give different results.
template <typename T, typename Before>
void sys_bubble_sort(std::vector<T>& items, Before before) {
    for (size_t pass = 1; pass < items.size(); ++pass) {
        for (size_t i = 0; i + 1 < items.size(); ++i) {
            if (before(items[i + 1], items[i])) std::swap(items[i], items[i + 1]);
        }
    }
}

} // namespace

int sys_list_items(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    arg_check_table(L, 1);
    vm_push_number(L, sys_list_length(L, 1));
    return 1;
}

int sys_insert_item(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    arg_check_table(L, 1);
    int32_t pos = rt_saturate32(arg_opt_number(L, 3, -1));
    int n = sys_list_length(L, 1);
    if (pos < 0 || pos > n) pos = n;
    for (int i = n - 1; i >= pos; --i)
        sys_move_item(L, 1, i, i + 1);
    vm_push_copy(L, 2);
    vm_raw_set_index(L, 1, pos);
    return 0;
}

int sys_remove_item(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    arg_check_table(L, 1);
    int32_t pos = rt_saturate32(arg_opt_number(L, 2, -1));
    int n = sys_list_length(L, 1);
    if (n == 0) return 0;
    int last = n - 1;
    if (pos < 0 || pos > last) pos = last;
    vm_raw_get_index(L, 1, pos);
    for (int i = pos; i < last; ++i)
        sys_move_item(L, 1, i + 1, i);
    vm_push_nil(L);
    vm_raw_set_index(L, 1, last);
    return 1;
}

// A list of numbers ends at the first nil, a list of strings also at the
// first empty string; any other item gives 1019 before anything moves.
int sys_sort(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    arg_check_table(L, 1);
    vm_raw_get_index(L, 1, 0);
    int kind = vm_type(L, -1);
    vm_set_top(L, -2);
    if (kind == KV_TNIL) return 0;
    if (kind != KV_TNUMBER && kind != KV_TSTRING) return KV_ERR_WRONG_DATA_TYPE;
    if (kind == KV_TNUMBER) {
        std::vector<double> items;
        for (int i = 0;; ++i) {
            vm_raw_get_index(L, 1, i);
            int type = vm_type(L, -1);
            double x = vm_to_number(L, -1);
            vm_set_top(L, -2);
            if (type == KV_TNIL) break;
            if (type != KV_TNUMBER) return KV_ERR_WRONG_DATA_TYPE;
            items.push_back(x);
            if (i == INT32_MAX) break;
        }
        sys_bubble_sort(items, [](double b, double a) { return b < a; });
        for (size_t i = 0; i < items.size(); ++i) {
            vm_push_number(L, items[i]);
            vm_raw_set_index(L, 1, static_cast<int>(i));
        }
        return 0;
    }
    std::vector<std::string> items;
    for (int i = 0;; ++i) {
        vm_raw_get_index(L, 1, i);
        int type = vm_type(L, -1);
        if (type == KV_TNIL) {
            vm_set_top(L, -2);
            break;
        }
        if (type != KV_TSTRING) {
            vm_set_top(L, -2);
            return KV_ERR_WRONG_DATA_TYPE;
        }
        size_t len = vm_str_len(L, -1);
        std::string item(vm_to_string(L, -1), len);
        vm_set_top(L, -2);
        if (item.empty()) break;
        items.push_back(std::move(item));
        if (i == INT32_MAX) break;
    }
    sys_bubble_sort(items, sys_string_before);
    for (size_t i = 0; i < items.size(); ++i) {
        vm_push_lstring(L, items[i].data(), items[i].size());
        vm_raw_set_index(L, 1, static_cast<int>(i));
    }
    return 0;
}

// A command hands on at most 999 results (a larger count would be read as an
// error code), so longer lists are refused like lists the stack cannot hold.
int sys_unpack(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    arg_check_table(L, 1);
    int n = sys_list_length(L, 1);
    if (n > kMaxResults || !vm_check_stack(L, n)) return KV_ERR_STACK_OVERFLOW;
    for (int i = 0; i < n; ++i)
        vm_raw_get_index(L, 1, i);
    return n;
}

int sys_pairs(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    arg_check_table(L, 1);
    vm_push_string(L, "nextitem");
    vm_get_table(L, KV_GLOBALS_INDEX);
    vm_push_copy(L, 1);
    vm_push_nil(L);
    return 3;
}

int sys_next_item(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    arg_check_table(L, 1);
    vm_set_top(L, 2);
    if (vm_next(L, 1)) return 2;
    vm_push_nil(L);
    return 1;
}

// Without an index: the iterator triple for a generic for loop, starting
// before index 0. With one: the next index and its item, or nothing at the
// first nil, which ends the loop.
int sys_ipairs(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    arg_check_table(L, 1);
    if (vm_get_top(L) < 2) {
        vm_push_string(L, "ipairs");
        vm_get_table(L, KV_GLOBALS_INDEX);
        vm_push_copy(L, 1);
        vm_push_number(L, -1);
        return 3;
    }
    int64_t next = static_cast<int64_t>(rt_saturate32(arg_check_number(L, 2))) + 1;
    if (next > INT32_MAX) return 0;
    vm_push_number(L, static_cast<double>(next));
    vm_raw_get_index(L, 1, static_cast<int>(next));
    if (vm_type(L, -1) == KV_TNIL) return 0;
    return 2;
}

int sys_get_type(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int code = kTypeCodeNil;
    switch (vm_type(L, 1)) {
    case KV_TBOOLEAN: code = kTypeCodeBoolean; break;
    case KV_TNUMBER: code = kTypeCodeNumber; break;
    case KV_TSTRING: code = kTypeCodeString; break;
    case KV_TTABLE: code = kTypeCodeTable; break;
    case KV_TFUNCTION: code = kTypeCodeFunction; break;
    case KV_TUSERDATA: code = kTypeCodeUserdata; break;
    case KV_TLIGHTUSERDATA: code = kTypeCodeLightUserdata; break;
    case KV_TTHREAD: code = kTypeCodeThread; break;
    default: break;
    }
    vm_push_number(L, code);
    return 1;
}

int sys_iif(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    bool condition = false;
    switch (vm_type(L, 1)) {
    case KV_TNIL: condition = false; break;
    case KV_TNUMBER: condition = vm_to_number(L, 1) != 0; break;
    case KV_TSTRING: condition = vm_str_len(L, 1) != 0; break;
    default: return KV_ERR_WRONG_DATA_TYPE;
    }
    vm_push_copy(L, condition ? 2 : 3);
    return 1;
}

int sys_raw_equal(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    vm_push_number(L, vm_raw_equal(L, 1, 2) ? 1 : 0);
    return 1;
}

int sys_raw_get(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    arg_check_table(L, 1);
    vm_push_copy(L, 2);
    vm_raw_get(L, 1);
    return 1;
}

int sys_raw_set(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    arg_check_table(L, 1);
    vm_push_copy(L, 2);
    vm_push_copy(L, 3);
    vm_raw_set(L, 1);
    vm_push_copy(L, 1);
    return 1;
}

int sys_get_meta_table(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    if (!vm_get_metatable(L, 1)) {
        vm_push_nil(L);
        return 1;
    }
    vm_get_meta_field(L, 1, "__metatable");
    return 1;
}

int sys_set_meta_table(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    arg_check_table(L, 1);
    int type = vm_type(L, 2);
    if (type != KV_TNIL && type != KV_TTABLE) return KV_ERR_TABLE_OR_NIL_EXPECTED;
    if (vm_get_meta_field(L, 1, "__metatable")) return KV_ERR_PROTECTED_METATABLE;
    vm_push_copy(L, 2);
    vm_set_metatable(L, 1);
    vm_push_copy(L, 1);
    return 1;
}

int sys_gc_info(kvState* L) {
    rt_check_arg_count(L, 0, 0);
    vm_push_number(L, vm_get_gc_count(L));
    vm_push_number(L, vm_get_gc_threshold(L));
    return 2;
}

int sys_collect_garbage(kvState* L) {
    rt_check_arg_count(L, 0, 1);
    vm_set_gc_threshold(L, rt_saturate32(arg_opt_number(L, 1, 0)));
    return 0;
}
