// The string library: building, cutting, searching, converting and
// formatting byte strings. Lengths count bytes and positions are 0-based
// byte offsets; strings may hold zero bytes, so every command works on the
// length the engine reports, not on the terminating zero.
#include "runtime/string/string_library.h"

#include "engine/vm.h"
#include "runtime/commands.h"
#include "runtime/options.h"
#include "runtime/error_codes.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

// The engine holds no string of 4 GB or more: a result that would be longer
// is refused as out of memory before anything is allocated for it.
constexpr uint64_t kLongestResult = 0xFFFF0000u;

// Width codes of BinStr (the system library's #LONG, #WORD/#SHORT, #BYTE).
constexpr int kWidthLong = 1;
constexpr int kWidthWord = 6;
constexpr int kWidthByte = 7;

std::string_view str_arg(kvState* L, int index) {
    size_t len = 0;
    const char* s = arg_check_string(L, index, &len);
    return std::string_view(s, len);
}

// An empty view may carry no data pointer; the engine always gets one.
void str_push(kvState* L, std::string_view s) {
    vm_push_lstring(L, s.empty() ? "" : s.data(), s.size());
}

unsigned char str_lower_byte(unsigned char c) {
    return static_cast<unsigned char>(std::tolower(c));
}

// Offset of the first occurrence of needle in hay at or after start, or
// npos. Both must be non-empty for a match.
size_t str_find(std::string_view hay, std::string_view needle, size_t start, bool case_sensitive) {
    if (needle.empty() || start >= hay.size()) return std::string_view::npos;
    if (case_sensitive) return hay.find(needle, start);
    const unsigned char first = str_lower_byte(static_cast<unsigned char>(needle[0]));
    for (size_t i = start; i < hay.size(); ++i) {
        if (str_lower_byte(static_cast<unsigned char>(hay[i])) != first) continue;
        if (hay.size() - i - 1 < needle.size() - 1) return std::string_view::npos;
        size_t k = 1;
        while (k < needle.size() && str_lower_byte(static_cast<unsigned char>(hay[i + k])) ==
                                        str_lower_byte(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// The text up to its first zero byte.
std::string_view str_until_zero(std::string_view s) {
    size_t zero = s.find('\0');
    return zero == std::string_view::npos ? s : s.substr(0, zero);
}

int str_lower_str(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    std::string s(str_arg(L, 1));
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    str_push(L, s);
    return 1;
}

int str_upper_str(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    std::string s(str_arg(L, 1));
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    str_push(L, s);
    return 1;
}

// The number at the start of the text as the option parser reads it, and
// the count of characters used; 0 and 0 when there is none.
int str_val(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    const char* s = arg_check_string(L, 1, nullptr);
    int32_t used = 0;
    int32_t error = 0;
    double value = rt_parse_number(s, &used, &error);
    if (error != 0) {
        value = 0;
        used = 0;
    }
    vm_push_number(L, value);
    vm_push_number(L, used);
    return 2;
}

// The "%.14g" text of x cut after the decimal point: 0 digits drop the
// point, a negative count keeps the point alone. The cut ignores what the
// characters are, so an exponent form loses its exponent.
int str_str_str(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    double x = arg_check_number(L, 1);
    int32_t digits = rt_opt_count(L, 2, 2);
    char text[64];
    snprintf(text, sizeof text, "%.14g", x);
    std::string_view s(text);
    size_t point = s.find('.');
    if (point != std::string_view::npos) {
        if (digits == 0)
            s = s.substr(0, point);
        else if (digits < 0)
            s = s.substr(0, point + 1);
        else if (s.size() - point - 1 > static_cast<size_t>(digits))
            s = s.substr(0, point + 1 + static_cast<size_t>(digits));
    }
    str_push(L, s);
    return 1;
}

int str_unright_str(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    std::string_view s = str_arg(L, 1);
    int32_t n = rt_check_count(L, 2);
    if (n < 0) return KV_ERR_WRONG_USAGE;
    if (static_cast<size_t>(n) >= s.size())
        str_push(L, "");
    else
        str_push(L, str_until_zero(s.substr(static_cast<size_t>(n))));
    return 1;
}

int str_unleft_str(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    std::string_view s = str_arg(L, 1);
    int32_t n = rt_check_count(L, 2);
    if (n < 0) return KV_ERR_WRONG_USAGE;
    if (static_cast<size_t>(n) >= s.size())
        str_push(L, "");
    else
        str_push(L, s.substr(0, s.size() - static_cast<size_t>(n)));
    return 1;
}

int str_chr(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    int32_t n = rt_check_count(L, 1);
    if (n < 0 || n > 255) return KV_ERR_WRONG_USAGE;
    char c = static_cast<char>(n);
    vm_push_lstring(L, &c, n == 0 ? 0 : 1);
    return 1;
}

// A negative position is clamped to the start of the string; nothing
// before it is ever read.
int str_mid_str(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    std::string_view s = str_arg(L, 1);
    int64_t pos = rt_check_count(L, 2);
    int64_t len = rt_check_count(L, 3);
    if (pos < 0) pos = 0;
    if (len <= 0 || pos >= static_cast<int64_t>(s.size())) {
        str_push(L, "");
        return 1;
    }
    str_push(L, s.substr(static_cast<size_t>(pos), static_cast<size_t>(len)));
    return 1;
}

int str_right_str(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    std::string_view s = str_arg(L, 1);
    int32_t n = rt_check_count(L, 2);
    if (n <= 0)
        str_push(L, "");
    else if (static_cast<size_t>(n) >= s.size())
        str_push(L, s);
    else
        str_push(L, s.substr(s.size() - static_cast<size_t>(n)));
    return 1;
}

int str_left_str(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    std::string_view s = str_arg(L, 1);
    int32_t n = rt_check_count(L, 2);
    if (n <= 0)
        str_push(L, "");
    else
        str_push(L, s.substr(0, static_cast<size_t>(n)));
    return 1;
}

int str_find_str(kvState* L) {
    rt_check_arg_count(L, 2, 3);
    std::string_view s = str_arg(L, 1);
    std::string_view sub = str_arg(L, 2);
    bool case_sensitive = rt_opt_count(L, 3, 1) != 0;
    size_t at = s.empty() ? std::string_view::npos : str_find(s, sub, 0, case_sensitive);
    vm_push_number(L, at == std::string_view::npos ? -1.0 : static_cast<double>(at));
    return 1;
}

int str_add_str(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    std::string_view a = str_arg(L, 1);
    std::string_view b = str_arg(L, 2);
    if (uint64_t(a.size()) + b.size() > kLongestResult) return KV_ERR_OUT_OF_MEMORY;
    try {
        std::string joined(a);
        joined.append(b);
        str_push(L, joined);
    } catch (const std::bad_alloc&) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    return 1;
}

int str_hex_str(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    uint32_t n = static_cast<uint32_t>(arg_check_int(L, 1));
    char text[16];
    snprintf(text, sizeof text, "$%X", static_cast<unsigned>(n));
    vm_push_string(L, text);
    return 1;
}

int str_asc(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    std::string_view s = str_arg(L, 1);
    vm_push_number(L, s.empty() ? 0 : static_cast<unsigned char>(s[0]));
    return 1;
}

int str_str_len(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    vm_push_number(L, static_cast<double>(str_arg(L, 1).size()));
    return 1;
}

// Occurrences are found left to right and never overlap.
int str_replace_str(kvState* L) {
    rt_check_arg_count(L, 3, 4);
    std::string_view s = str_arg(L, 1);
    std::string_view find = str_arg(L, 2);
    std::string_view replace = str_arg(L, 3);
    bool case_sensitive = rt_opt_count(L, 4, 1) != 0;
    if (s.empty() || find.empty()) {
        str_push(L, s);
        return 1;
    }
    // The result's length comes first: every occurrence adds the whole
    // replacement, so a script can ask for far more than can be held.
    uint64_t length = 0;
    size_t start = 0;
    while (start < s.size()) {
        size_t at = str_find(s, find, start, case_sensitive);
        if (at == std::string_view::npos) break;
        length += (at - start) + replace.size();
        if (length > kLongestResult) return KV_ERR_OUT_OF_MEMORY;
        start = at + find.size();
    }
    if (start < s.size()) length += s.size() - start;
    if (length > kLongestResult) return KV_ERR_OUT_OF_MEMORY;
    try {
        std::string result;
        result.reserve(static_cast<size_t>(length));
        start = 0;
        while (start < s.size()) {
            size_t at = str_find(s, find, start, case_sensitive);
            if (at == std::string_view::npos) break;
            result.append(s.substr(start, at - start));
            result.append(replace);
            start = at + find.size();
        }
        if (start < s.size()) result.append(s.substr(start));
        str_push(L, result);
    } catch (const std::bad_alloc&) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    return 1;
}

int str_bin_str(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    int32_t type = rt_opt_count(L, 2, kWidthLong);
    uint32_t bits = 0;
    int width = 0;
    if (type == kWidthLong) {
        bits = static_cast<uint32_t>(arg_check_int(L, 1));
        width = 32;
    } else if (type == kWidthWord) {
        bits = static_cast<uint32_t>(rt_check_count(L, 1)) & 0xFFFFu;
        width = 16;
    } else if (type == kWidthByte) {
        bits = static_cast<uint32_t>(rt_check_count(L, 1)) & 0xFFu;
        width = 8;
    }
    char text[33];
    for (int i = 0; i < width; ++i)
        text[i] = (bits >> (width - 1 - i)) & 1u ? '1' : '0';
    vm_push_lstring(L, text, static_cast<size_t>(width));
    return 1;
}

int str_split_str(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    std::string_view s = str_arg(L, 1);
    std::string_view separator = str_arg(L, 2);
    if (separator.size() != 1) return KV_ERR_WRONG_USAGE;
    vm_new_table(L);
    int count = 0;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(separator[0], start);
        if (at == std::string_view::npos) {
            str_push(L, str_until_zero(s.substr(start)));
            vm_raw_set_index(L, -2, count++);
            break;
        }
        str_push(L, s.substr(start, at - start));
        vm_raw_set_index(L, -2, count++);
        start = at + 1;
    }
    vm_push_number(L, count);
    return 2;
}

// The padding length comes from the script: a length the machine cannot
// hold is reported as out of memory instead of ending the player.
int str_pad_num(kvState* L) {
    rt_check_arg_count(L, 2, 2);
    int32_t n = rt_check_count(L, 1);
    int32_t len = rt_check_count(L, 2);
    if (n < 0 || len <= 0) return KV_ERR_WRONG_USAGE;
    char digits[16];
    int count = snprintf(digits, sizeof digits, "%d", static_cast<int>(n));
    try {
        std::string padded;
        if (len > count) padded.assign(static_cast<size_t>(len - count), '0');
        padded.append(digits, static_cast<size_t>(count));
        str_push(L, padded);
    } catch (const std::bad_alloc&) {
        return KV_ERR_OUT_OF_MEMORY;
    }
    return 1;
}

int str_str_to_array(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    std::string_view s = str_arg(L, 1);
    if (s.size() > static_cast<size_t>(INT32_MAX - 1)) return KV_ERR_OUT_OF_MEMORY;
    vm_new_table(L);
    for (size_t i = 0; i < s.size(); ++i) {
        vm_push_number(L, static_cast<unsigned char>(s[i]));
        vm_raw_set_index(L, -2, static_cast<int>(i));
    }
    vm_push_number(L, 0);
    vm_raw_set_index(L, -2, static_cast<int>(s.size()));
    return 1;
}

int str_trim_str(kvState* L) {
    rt_check_arg_count(L, 3, 3);
    std::string_view s = str_arg(L, 1);
    std::string_view c = str_arg(L, 2);
    int32_t side = rt_check_count(L, 3);
    if (c.size() != 1) return KV_ERR_WRONG_USAGE;
    if (side == 0) {
        size_t first = s.find_first_not_of(c[0]);
        s = first == std::string_view::npos ? std::string_view() : s.substr(first);
    } else {
        size_t last = s.find_last_not_of(c[0]);
        s = last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
    }
    str_push(L, s);
    return 1;
}

int str_to_string(kvState* L) {
    rt_check_arg_count(L, 1, 1);
    if (vm_call_meta(L, 1, "__tostring")) return 1;
    char text[64];
    switch (vm_type(L, 1)) {
    case KV_TNIL: vm_push_string(L, "Nil"); return 1;
    case KV_TBOOLEAN: vm_push_string(L, vm_to_boolean(L, 1) ? "true" : "false"); return 1;
    case KV_TNUMBER: snprintf(text, sizeof text, "%.14g", vm_to_number(L, 1)); break;
    case KV_TSTRING: vm_push_copy(L, 1); return 1;
    case KV_TTABLE: snprintf(text, sizeof text, "Table: %p", vm_to_pointer(L, 1)); break;
    case KV_TFUNCTION: snprintf(text, sizeof text, "Function: %p", vm_to_pointer(L, 1)); break;
    case KV_TUSERDATA:
    case KV_TLIGHTUSERDATA: snprintf(text, sizeof text, "UserData: %p", vm_to_pointer(L, 1)); break;
    case KV_TTHREAD: snprintf(text, sizeof text, "Thread: %p", vm_to_pointer(L, 1)); break;
    default: text[0] = '\0'; break;
    }
    vm_push_string(L, text);
    return 1;
}

int str_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads text as an unsigned number in base 2 to 36 the way a 32-bit strtoul
// does (leading white space, a sign, "0x" in base 16; an overflow gives all
// ones, a minus negates modulo 2^32). 0 when no digit was read or anything
// but white space follows the digits.
uint32_t str_read_unsigned(const char* text, int base) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && str_digit_value(p[2]) < 16)
        p += 2;
    uint64_t value = 0;
    bool overflow = false;
    const unsigned char* digits = p;
    while (str_digit_value(*p) < base) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(str_digit_value(*p));
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
        ++p;
    }
    if (p == digits) return 0;
    while (std::isspace(*p))
        ++p;
    if (*p != '\0') return 0;
    if (overflow) return 0xFFFFFFFFu;
    uint32_t result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

int str_to_number(kvState* L) {
    rt_check_arg_count(L, 1, 2);
    int32_t base = rt_opt_count(L, 2, 10);
    if (base == 10) {
        vm_push_number(L, vm_is_number(L, 1) ? vm_to_number(L, 1) : 0.0);
        return 1;
    }
    const char* text = arg_check_string(L, 1, nullptr);
    if (base < 2 || base > 36) return KV_ERR_WRONG_USAGE;
    vm_push_number(L, str_read_unsigned(text, base));
    return 1;
}

const kvCommandEntry g_string_commands[] = {
    {"LowerStr", str_lower_str},
    {"UpperStr", str_upper_str},
    {"Val", str_val},
    {"StrStr", str_str_str},
    {"UnrightStr", str_unright_str},
    {"UnleftStr", str_unleft_str},
    {"Chr", str_chr},
    {"MidStr", str_mid_str},
    {"RightStr", str_right_str},
    {"LeftStr", str_left_str},
    {"FindStr", str_find_str},
    {"AddStr", str_add_str},
    {"HexStr", str_hex_str},
    {"Asc", str_asc},
    {"StrLen", str_str_len},
    {"ReplaceStr", str_replace_str},
    {"BinStr", str_bin_str},
    {"SplitStr", str_split_str},
    {"PadNum", str_pad_num},
    {"StrToArray", str_str_to_array},
    {"TrimStr", str_trim_str},
    {"ToString", str_to_string},
    {"ToNumber", str_to_number},
    {nullptr, nullptr},
};

} // namespace

int str_open(kvState* L) {
    vm_register_library(L, g_string_commands);
    rt_register_command_table(g_string_commands, "string");
    return 0;
}

const kvLibrary g_string_library = {.name = "string", .open = str_open};
