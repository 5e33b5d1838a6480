// Number and string conversions and small value utilities.
//
// Numbers never follow the locale: the decimal form is validated by hand and
// converted with std::from_chars, and numbers are formatted with
// std::to_chars, which behaves as "%.14g" in the C locale whatever the
// program's locale is.
#include "engine/vm_internal.h"

#include <bit>
#include <charconv>
#include <cmath>

static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static const char* skip_blanks(const char* p) {
    while (is_blank(*p))
        p++;
    return p;
}

// "$" or "0x", then hexadecimal digits; values above 32 bits saturate.
static int hex_to_number(const char* p, double* out) {
    if (hex_digit(*p) < 0) return 0;
    uint64_t v = 0;
    for (int d; (d = hex_digit(*p)) >= 0; p++) {
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    }
    if (*skip_blanks(p) != 0) return 0;
    *out = static_cast<double>(v);
    return 1;
}

// Optional blanks, sign, digits with an optional fraction and an optional
// exponent, trailing blanks; nothing else (no 'inf', 'nan' or hex floats).
static int decimal_to_number(const char* text, double* out) {
    const char* p = skip_blanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* start = p; // from_chars takes no sign
    int int_digits = 0, frac_digits = 0;
    // Decimal magnitude estimate, used only when the value is out of range.
    int64_t magnitude = 0;
    bool seen_nonzero = false;
    for (; is_digit(*p); p++, int_digits++) {
        if (*p != '0') seen_nonzero = true;
        if (seen_nonzero) magnitude++;
    }
    if (*p == '.') {
        for (p++; is_digit(*p); p++, frac_digits++) {
            if (seen_nonzero) continue;
            if (*p != '0')
                seen_nonzero = true;
            else
                magnitude--;
        }
    }
    if (int_digits + frac_digits == 0) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool exp_negative = false;
        if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
        if (!is_digit(*q)) return 0;
        int64_t e = 0;
        for (; is_digit(*q); q++)
            if (e < 100000) e = e * 10 + (*q - '0');
        magnitude += exp_negative ? -e : e;
        p = q;
    }
    const char* end = p;
    if (*skip_blanks(p) != 0) return 0;
    double v = 0;
    auto r = std::from_chars(start, end, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        v = magnitude > 0 ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc() || r.ptr != end)
        return 0;
    *out = negative ? -v : v;
    return 1;
}

int vm_str_to_number(const char* text, double* out) {
    // Only the very first characters select the hexadecimal form.
    if (text[0] == '$') return hex_to_number(text + 1, out);
    if (text[0] == '0' && text[1] == 'x' && text[2] != 0) return hex_to_number(text + 2, out);
    return decimal_to_number(text, out);
}

const kvValue* vm_value_to_number(const kvValue* obj, kvValue* scratch) {
    double n;
    switch (obj->tt) {
    case KV_TNUMBER: return obj;
    case KV_TNIL: kv_setnumber(scratch, 0); return scratch;
    case KV_TSTRING: {
        const kvString* s = kv_tsvalue(obj);
        // A zero byte inside the string would hide the rest of it from the reader.
        if (strlen(kv_str_data(s)) != s->len) return nullptr;
        if (!vm_str_to_number(kv_str_data(s), &n)) return nullptr;
        kv_setnumber(scratch, n);
        return scratch;
    }
    default: return nullptr;
    }
}

// The digit pairs 00 .. 99.
static constexpr struct DigitPairs {
    char v[200];
    constexpr DigitPairs() : v() {
        for (int i = 0; i < 100; i++) {
            v[2 * i] = char('0' + i / 10);
            v[2 * i + 1] = char('0' + i % 10);
        }
    }
} kDigitPairs;

// 10^0 .. 10^14.
static constexpr struct Powers10 {
    uint64_t v[15];
    constexpr Powers10() : v() {
        uint64_t p = 1;
        for (int i = 0; i < 15; i++, p *= 10)
            v[i] = p;
    }
} kPowers10;

// The number of decimal digits of m (m < 10^14): from the bit length, whose
// digits differ by at most one from 1233/4096 of it. m | 1 has the digits of
// m (no power of ten is odd) and makes 0 one digit.
static inline size_t decimal_digits(uint64_t m) {
    const uint64_t q = m | 1;
    const int t = ((64 - std::countl_zero(q)) * 1233) >> 12;
    return size_t(t) + (q >= kPowers10.v[t] ? 1 : 0);
}

// The text of a whole number of magnitude below 10^14 (not -0), which is
// what "%.14g" writes for it, without the general formatter, and its string
// hash: the digits come two at a time from the last, the order in which the
// hash takes them. Returns the length, or 0 for a number that needs the
// general form.
template <bool Hash>
static inline size_t whole_number_text(double x, char* out, uint32_t* hash) {
    if (!(x > -1e14 && x < 1e14)) return 0; // also NaN
    const int64_t v = static_cast<int64_t>(x);
    if (static_cast<double>(v) != x || (v == 0 && std::signbit(x))) return 0;
    uint64_t m = v < 0 ? uint64_t(-v) : uint64_t(v);
    const size_t len = decimal_digits(m) + (v < 0 ? 1 : 0);
    uint32_t h = static_cast<uint32_t>(len);
    char* p = out + len;
    // Writes the digit pair d (0 .. 99) before p and hashes it, last digit first.
    auto put_pair = [&](size_t d) {
        p -= 2;
        const char tens = kDigitPairs.v[2 * d], ones = kDigitPairs.v[2 * d + 1];
        p[0] = tens;
        p[1] = ones;
        if constexpr (Hash) {
            h = vm_str_hash_step(h, static_cast<unsigned char>(ones));
            h = vm_str_hash_step(h, static_cast<unsigned char>(tens));
        }
    };
    while (m > UINT32_MAX) {
        put_pair(size_t(m % 100));
        m /= 100;
    }
    uint32_t u = uint32_t(m); // the rest in 32-bit arithmetic
    while (u >= 100) {
        put_pair(u % 100);
        u /= 100;
    }
    if (u >= 10) {
        put_pair(u);
    } else {
        *--p = char('0' + u);
        if constexpr (Hash) h = vm_str_hash_step(h, static_cast<unsigned char>(*p));
    }
    if (v < 0) {
        *--p = '-';
        if constexpr (Hash) h = vm_str_hash_step(h, '-');
    }
    *hash = h;
    return len;
}

// "%.14g" through the general formatter, into out (32 bytes); the length.
static size_t general_number_text(double x, char* out) {
    auto r = std::to_chars(out, out + 32, x, std::chars_format::general, 14);
    return static_cast<size_t>(r.ptr - out);
}

size_t vm_number_text(double x, char* out) {
    uint32_t h;
    const size_t len = whole_number_text<false>(x, out, &h);
    return len != 0 ? len : general_number_text(x, out);
}

// The interned text of any number.
[[gnu::noinline]] static kvString* number_text(kvState* L, double x) {
    char text[32];
    uint32_t h;
    size_t len = whole_number_text<true>(x, text, &h);
    if (len == 0) {
        len = general_number_text(x, text);
        h = vm_str_hash(text, len);
    }
    return vm_str_intern_hashed(L, text, len, h);
}

// The texts of the whole numbers 0 .. 255, which scripts turn into strings
// most often, with their lengths and string hashes.
static constexpr struct SmallNumbers {
    char text[256][4];
    uint8_t len[256];
    uint32_t hash[256];
    constexpr SmallNumbers() : text(), len(), hash() {
        for (int k = 0; k < 256; k++) {
            int n = k >= 100 ? 3 : k >= 10 ? 2 : 1;
            len[k] = static_cast<uint8_t>(n);
            uint32_t h = static_cast<uint32_t>(n);
            for (int i = n - 1, rest = k; i >= 0; i--, rest /= 10) {
                text[k][i] = static_cast<char>('0' + rest % 10);
                h = vm_str_hash_step(h, static_cast<unsigned char>(text[k][i]));
            }
            hash[k] = h;
        }
    }
} kSmallNumbers;

kvString* vm_number_to_string(kvState* L, double x) {
    if (x >= 0 && x < 256) { // not NaN
        const uint32_t k = static_cast<uint32_t>(x);
        if (static_cast<double>(k) == x && !(k == 0 && std::signbit(x)))
            return vm_str_intern_hashed(L, kSmallNumbers.text[k], kSmallNumbers.len[k],
                                        kSmallNumbers.hash[k]);
    }
    return number_text(L, x);
}

int vm_value_to_string(kvState* L, kvValue* slot) {
    switch (slot->tt) {
    case KV_TSTRING: return 1;
    case KV_TNIL: kv_setstring(slot, vm_str_intern(L, "", 0)); return 1;
    case KV_TNUMBER: kv_setstring(slot, vm_number_to_string(L, slot->value.n)); return 1;
    default: return 0;
    }
}

int vm_values_raw_equal(const kvValue* a, const kvValue* b) {
    if (a->tt != b->tt) return 0;
    switch (a->tt) {
    case KV_TNIL: return 1;
    case KV_TNUMBER: return a->value.n == b->value.n;
    case KV_TBOOLEAN: return a->value.b == b->value.b;
    case KV_TLIGHTUSERDATA: return a->value.p == b->value.p;
    default: return a->value.gc == b->value.gc;
    }
}

// floor(log2 i) for i = 1 .. 255 (entry 0 unused).
static constexpr struct Log2Table {
    int8_t v[256];
    constexpr Log2Table() : v() {
        v[0] = -1;
        for (int i = 1; i < 256; i++)
            v[i] = static_cast<int8_t>(v[i / 2] + 1);
    }
} kLog2;

int vm_log2(uint32_t x) {
    if (x >= 0x1000000u) return kLog2.v[x >> 24] + 24;
    if (x >= 0x10000u) return kLog2.v[x >> 16] + 16;
    if (x >= 0x100u) return kLog2.v[x >> 8] + 8;
    return kLog2.v[x];
}

// Appends at most n bytes of s to out (capacity cap, always zero-terminated).
static void append(char* out, size_t cap, const char* s, size_t n) {
    size_t used = strlen(out);
    if (used + 1 >= cap) return;
    if (n > cap - 1 - used) n = cap - 1 - used;
    memcpy(out + used, s, n);
    out[used + n] = 0;
}

void vm_chunk_id(char* out, const char* source, int bufflen) {
    if (bufflen <= 0) return;
    size_t cap = static_cast<size_t>(bufflen);
    out[0] = 0;
    if (!source) source = "?";
    if (source[0] == '=') {
        append(out, cap, source + 1, strlen(source + 1));
    } else if (source[0] == '@') {
        const char* name = source + 1;
        size_t len = strlen(name);
        size_t keep = cap > 8 ? cap - 8 : 0;
        if (len > keep) {
            append(out, cap, "...", 3);
            append(out, cap, name + len - keep, keep);
        } else {
            append(out, cap, name, len);
        }
    } else {
        size_t line = strcspn(source, "\n");
        size_t keep = cap > 17 ? cap - 17 : 0;
        size_t take = line < keep ? line : keep;
        append(out, cap, "[string \"", 9);
        append(out, cap, source, take);
        if (source[take] != 0) append(out, cap, "...", 3);
        append(out, cap, "\"]", 2);
    }
}
