// Argument checks of the command functions, registry access by name,
// metafields, library and constant registration, label and constant lookup,
// references and the string buffer. All of it is built on the stack interface.
#include "engine/stack_index.h"
#include "engine/vm_internal.h"
#include "runtime/error_raise.h"

#include <climits>

// Registry slots used by references.
constexpr int KV_FREELIST_REF = 1; // head of the list of freed references
constexpr int KV_SIZES_REF = 2;    // weak-keyed table of sizes of tables without "n"
constexpr int KV_RESERVED_REFS = 2;

// ---- Conversions ---------------------------------------------------------

// The int rule of the argument checks: truncate toward zero; negative values
// saturate at INT32_MIN, values from 2^31 to 2^32 wrap to their unsigned bit
// pattern, larger ones give 0xFFFFFFFF and NaN gives INT32_MIN. Every case is
// range-checked before converting, since an out-of-range double-to-int
// conversion is undefined. This is deliberately not the operators' trunc32,
// which saturates at INT32_MAX instead of wrapping.
static int32_t arg_int_rule(double x) {
    if (x != x) return INT32_MIN;
    if (x < 0) return x <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(x);
    if (x < 2147483648.0) return static_cast<int32_t>(x);
    if (x < 4294967296.0) return static_cast<int32_t>(static_cast<uint32_t>(x));
    return -1;
}

// Number at a slot with nil as 0; false when the value does not convert.
static inline bool slot_number(const kvValue* o, double* out) {
    if (!o) return false;
    if (o->tt == KV_TNUMBER) {
        *out = o->value.n;
        return true;
    }
    kvValue scratch;
    const kvValue* n = vm_value_to_number(o, &scratch);
    if (!n) return false;
    *out = n->value.n;
    return true;
}

[[noreturn]] static void arg_error(kvState* L, int index, int code) {
    rt_set_error_int(index);
    vm_raise_error(L, code);
}

[[noreturn]] static void field_error(kvState* L, const char* field, int code) {
    rt_set_error_text(field);
    vm_raise_error(L, code);
}

// The conversion of string_at, out of line so that the check of an argument
// that is a string already saves no registers.
[[gnu::noinline]] static const char* converted_string_at(kvState* L, int index, size_t* len) {
    const char* s = vm_to_string(L, index);
    if (s && len) *len = vm_str_len(L, index);
    return s;
}

// String at an index, numbers and nil converted in place; null when the
// value is absent or has no string form.
static inline const char* string_at(kvState* L, int index, size_t* len) {
    const kvValue* o = vm_index_slot(L, index);
    if (o && o->tt == KV_TSTRING) {
        if (len) *len = kv_tsvalue(o)->len;
        return kv_str_data(kv_tsvalue(o));
    }
    return converted_string_at(L, index, len);
}

// ---- Argument checks -----------------------------------------------------

double arg_check_number(kvState* L, int index) {
    double d;
    if (!slot_number(vm_index_slot(L, index), &d)) arg_error(L, index, KV_ERR_NUMBER_ARGUMENT);
    return d;
}

int32_t arg_check_int(kvState* L, int index) {
    return arg_int_rule(arg_check_number(L, index));
}

double arg_opt_number(kvState* L, int index, double def) {
    const kvValue* o = vm_index_slot(L, index);
    if (!o) return def;
    double d;
    if (!slot_number(o, &d)) arg_error(L, index, KV_ERR_NUMBER_ARGUMENT);
    return d;
}

int32_t arg_opt_int(kvState* L, int index, int32_t def) {
    if (!vm_index_slot(L, index)) return def;
    return arg_check_int(L, index);
}

const char* arg_check_string(kvState* L, int index, size_t* len) {
    const char* s = string_at(L, index, len);
    if (!s) arg_error(L, index, KV_ERR_STRING_ARGUMENT);
    return s;
}

const char* arg_opt_string(kvState* L, int index, const char* def, size_t* len) {
    if (!vm_index_slot(L, index)) {
        if (len) *len = def ? strlen(def) : 0;
        return def;
    }
    return arg_check_string(L, index, len);
}

void arg_check_table(kvState* L, int index) {
    if (vm_type(L, index) != KV_TTABLE) arg_error(L, index, KV_ERR_TABLE_ARGUMENT);
}

void arg_check_function(kvState* L, int index) {
    if (vm_type(L, index) != KV_TFUNCTION) arg_error(L, index, KV_ERR_FUNCTION_ARGUMENT);
}

double arg_check_field_number(kvState* L, int index, const char* field) {
    double d;
    if (!slot_number(vm_index_slot(L, index), &d)) field_error(L, field, KV_ERR_NUMBER_FIELD);
    return d;
}

int32_t arg_check_field_int(kvState* L, int index, const char* field) {
    return arg_int_rule(arg_check_field_number(L, index, field));
}

const char* arg_check_field_string(kvState* L, int index, size_t* len, const char* field) {
    const char* s = string_at(L, index, len);
    if (!s) field_error(L, field, KV_ERR_STRING_FIELD);
    return s;
}

double arg_result_number(kvState* L, int index, int* err) {
    double d;
    bool ok = slot_number(vm_index_slot(L, index), &d);
    if (err) *err = ok ? 0 : KV_ERR_CALLBACK_NUMBER;
    return ok ? d : 0;
}

const char* arg_result_string(kvState* L, int index, size_t* len, int* err) {
    const char* s = string_at(L, index, len);
    if (!s && len) *len = 0;
    if (err) *err = s ? 0 : KV_ERR_CALLBACK_STRING;
    return s;
}

// ---- Registry by name ----------------------------------------------------

// Pushes registry[name] (raw: the registry never has tag methods).
static void push_registry_entry(kvState* L, const char* name) {
    vm_push_string_nogc(L, name);
    vm_raw_get(L, KV_REGISTRY_INDEX);
}

void* vm_reg_get_pointer(kvState* L, const char* name) {
    push_registry_entry(L, name);
    void* p = vm_to_userdata(L, -1);
    L->top--;
    return p;
}

const char* vm_reg_get_string(kvState* L, const char* name) {
    push_registry_entry(L, name);
    int t = vm_type(L, -1);
    const char* s = nullptr;
    if (t == KV_TSTRING) {
        s = vm_to_string(L, -1); // the registry keeps the string alive
    } else if (t == KV_TNIL) {
        s = "";
    } else if (t == KV_TNUMBER) {
        // The text form of a number would live only on the stack and could be
        // collected as soon as it is popped; store it back so that the pointer
        // stays valid as long as the entry does. It still reads as the number.
        vm_push_string_nogc(L, name);
        vm_insert(L, -2);
        s = vm_to_string(L, -1);
        vm_push_copy(L, -1);
        vm_insert(L, -3);
        vm_raw_set(L, KV_REGISTRY_INDEX);
    }
    L->top--;
    return s;
}

double vm_reg_get_number(kvState* L, const char* name) {
    push_registry_entry(L, name);
    double d = vm_to_number(L, -1);
    L->top--;
    return d;
}

void vm_reg_set_pointer(kvState* L, const char* name, void* p) {
    vm_push_string_nogc(L, name);
    vm_push_pointer(L, p);
    vm_raw_set(L, KV_REGISTRY_INDEX);
}

void vm_reg_set_string(kvState* L, const char* name, const char* text) {
    vm_push_string_nogc(L, name);
    vm_push_string(L, text);
    vm_raw_set(L, KV_REGISTRY_INDEX);
}

void vm_reg_set_number(kvState* L, const char* name, double n) {
    vm_push_string_nogc(L, name);
    vm_push_number(L, n);
    vm_raw_set(L, KV_REGISTRY_INDEX);
}

// ---- Metafields ----------------------------------------------------------

int vm_get_meta_field(kvState* L, int index, const char* name) {
    if (!vm_get_metatable(L, index)) return 0;
    vm_push_string(L, name);
    vm_raw_get(L, -2);
    if (vm_type(L, -1) == KV_TNIL) {
        L->top -= 2;
        return 0;
    }
    vm_remove(L, -2);
    return 1;
}

int vm_call_meta(kvState* L, int index, const char* name) {
    index = vm_absolute_index(L, index);
    if (!vm_get_meta_field(L, index, name)) return 0;
    vm_push_copy(L, index);
    vm_call(L, 1, 1);
    return 1;
}

// ---- Registration and lookup ---------------------------------------------

// Names of commands, constants and labels are compared lower-cased.
constexpr int KV_NAME_BUFFER = 128;

// Copies name lower-cased into out and returns its length. The mapping is
// 'A'..'Z' to 'a'..'z' on unsigned bytes, whatever the locale says. Names
// are at most 127 bytes long; a longer one is cut at 127 bytes, so it is
// found by (and clashes with) its first 127 bytes.
static size_t lower_name(char (&out)[KV_NAME_BUFFER], const char* name) {
    size_t i = 0;
    for (; i < KV_NAME_BUFFER - 1 && name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    out[i] = 0;
    return i;
}

void vm_register_library(kvState* L, const kvCommandEntry* table) {
    char name[KV_NAME_BUFFER];
    for (; table->name; table++) {
        size_t len = lower_name(name, table->name);
        vm_push_lstring(L, name, len);
        vm_push_native_closure(L, table->func, 0);
        vm_set_table(L, -3);
    }
}

// Pushes registry[key] when it is a table and returns 1; else pushes nothing.
static int push_registry_table(kvState* L, const char* key) {
    push_registry_entry(L, key);
    if (vm_type(L, -1) == KV_TTABLE) return 1;
    L->top--;
    return 0;
}

void vm_register_constants(kvState* L, const kvConstantEntry* table) {
    if (!push_registry_table(L, "constants")) {
        vm_new_table_nogc(L);
        vm_push_string_nogc(L, "constants");
        vm_push_copy(L, -2);
        vm_raw_set(L, KV_REGISTRY_INDEX);
    }
    char name[KV_NAME_BUFFER];
    for (; table->name; table++) {
        lower_name(name, table->name);
        vm_push_string_nogc(L, name);
        if (table->str)
            vm_push_string_nogc(L, table->str);
        else
            vm_push_number(L, table->num);
        vm_set_table(L, -3);
    }
    L->top--;
}

// Pushes the containing table and tbl[lower-cased name]; returns 0 (nothing
// pushed) when registry[key] is no table.
static int push_named_entry(kvState* L, const char* key, const char* name) {
    if (!push_registry_table(L, key)) return 0;
    char lower[KV_NAME_BUFFER];
    size_t len = lower_name(lower, name);
    vm_push_lstring(L, lower, len);
    vm_raw_get(L, -2);
    return 1;
}

int vm_find_constant(kvState* L, const char* name, const char** str, double* num) {
    if (!push_named_entry(L, "constants", name)) return 0;
    const kvValue* v = L->top - 1;
    int found = v->tt != KV_TNIL;
    if (v->tt == KV_TNUMBER) {
        if (num) *num = v->value.n;
        if (str) *str = nullptr;
    } else if (v->tt == KV_TSTRING) {
        // The constants table keeps the string alive.
        if (str) *str = kv_str_data(kv_tsvalue(v));
    }
    L->top -= 2;
    return found;
}

int vm_find_label(kvState* L, const char* name) {
    if (!push_named_entry(L, "labels", name)) return -1;
    const kvValue* v = L->top - 1;
    int pc = -1;
    // A position that no int can hold (or NaN) is no label position.
    if (v->tt == KV_TNUMBER && v->value.n > -2147483649.0 && v->value.n < 2147483648.0)
        pc = static_cast<int>(v->value.n);
    L->top -= 2;
    return pc;
}

// ---- References ----------------------------------------------------------

// The int at the top with nil as 0, or -1 when it is no number; pops pop values.
static int top_int(kvState* L, int pop) {
    double d;
    int n = slot_number(L->top - 1, &d) ? arg_int_rule(d) : -1;
    L->top -= pop;
    return n;
}

// Pushes the weak-keyed table of sizes (registry[2]), creating it when missing.
static void push_sizes(kvState* L) {
    vm_raw_get_index(L, KV_REGISTRY_INDEX, KV_SIZES_REF);
    if (vm_type(L, -1) == KV_TTABLE) return;
    L->top--;
    vm_new_table(L);
    vm_push_copy(L, -1);
    vm_set_metatable(L, -2); // its own metatable
    vm_push_string_nogc(L, "__mode");
    vm_push_string_nogc(L, "k");
    vm_raw_set(L, -3);
    vm_push_copy(L, -1);
    vm_raw_set_index(L, KV_REGISTRY_INDEX, KV_SIZES_REF);
}

int vm_get_n(kvState* L, int t) {
    t = vm_absolute_index(L, t);
    vm_push_string_nogc(L, "n");
    vm_raw_get(L, t);
    int n = top_int(L, 1);
    if (n >= 0) return n;
    push_sizes(L);
    vm_push_copy(L, t);
    vm_raw_get(L, -2);
    n = top_int(L, 2);
    if (n >= 0) return n;
    // Count the consecutive entries 1, 2, ... (at most INT_MAX of them).
    n = 0;
    while (n < INT_MAX) {
        vm_raw_get_index(L, t, n + 1);
        bool end = vm_type(L, -1) == KV_TNIL;
        L->top--;
        if (end) break;
        n++;
    }
    return n;
}

void vm_set_n(kvState* L, int t, int n) {
    t = vm_absolute_index(L, t);
    vm_push_string_nogc(L, "n");
    vm_raw_get(L, t);
    if (top_int(L, 1) >= 0) {
        vm_push_string_nogc(L, "n");
        vm_push_number(L, n);
        vm_raw_set(L, t);
    } else {
        push_sizes(L);
        vm_push_copy(L, t);
        vm_push_number(L, n);
        vm_raw_set(L, -3);
        L->top--;
    }
}

int vm_ref(kvState* L, int t) {
    t = vm_absolute_index(L, t);
    if (vm_type(L, -1) == KV_TNIL) {
        L->top--;
        return -1;
    }
    vm_raw_get_index(L, t, KV_FREELIST_REF);
    int ref = top_int(L, 1);
    if (ref > KV_RESERVED_REFS) {
        // Take the first freed reference: t[1] = t[ref].
        vm_raw_get_index(L, t, ref);
        vm_raw_set_index(L, t, KV_FREELIST_REF);
    } else {
        ref = vm_get_n(L, t);
        if (ref < KV_RESERVED_REFS) ref = KV_RESERVED_REFS;
        ref++;
        vm_set_n(L, t, ref);
    }
    vm_raw_set_index(L, t, ref);
    return ref;
}

void vm_unref(kvState* L, int t, int ref) {
    // Negative references (nil) are ignored, and so are the reserved slots 0
    // to 2: releasing one of them would break the free list or the size table.
    if (ref <= KV_RESERVED_REFS) return;
    t = vm_absolute_index(L, t);
    vm_raw_get_index(L, t, KV_FREELIST_REF);
    vm_raw_set_index(L, t, ref); // t[ref] = t[1]
    vm_push_number(L, ref);
    vm_raw_set_index(L, t, KV_FREELIST_REF); // t[1] = ref
}

// ---- String buffer -------------------------------------------------------

// Pieces that may stay on the stack before the lower ones are joined.
constexpr int KV_BUFFER_PIECES = 10;

static size_t buffer_used(const kvStringBuffer* b) {
    return static_cast<size_t>(b->p - b->buffer);
}

// Pushes the inline content as a new piece; 0 when it was empty.
static int push_piece(kvStringBuffer* b) {
    size_t used = buffer_used(b);
    if (used == 0) return 0;
    vm_push_lstring(b->L, b->buffer, used);
    b->p = b->buffer;
    b->lvl++;
    return 1;
}

// Joins the topmost pieces so that the lengths decrease from the bottom up and
// fewer than ten pieces remain.
static void join_pieces(kvStringBuffer* b) {
    if (b->lvl <= 1) return;
    kvState* L = b->L;
    int k = 1;
    size_t toplen = vm_str_len(L, -1);
    do {
        size_t len = vm_str_len(L, -(k + 1));
        if (b->lvl - k + 1 >= KV_BUFFER_PIECES || toplen > len) {
            toplen += len;
            k++;
        } else {
            break;
        }
    } while (k < b->lvl);
    vm_concat(L, k);
    b->lvl = b->lvl - k + 1;
}

void vm_buf_init(kvState* L, kvStringBuffer* b) {
    b->p = b->buffer;
    b->lvl = 0;
    b->L = L;
}

void vm_buf_flush(kvStringBuffer* b) {
    if (push_piece(b)) join_pieces(b);
}

void vm_buf_add_char(kvStringBuffer* b, char c) {
    if (b->p >= b->buffer + KV_STRING_BUFFER_SIZE) vm_buf_flush(b);
    *b->p++ = c;
}

void vm_buf_add_lstring(kvStringBuffer* b, const char* s, size_t len) {
    // Same pieces as adding byte by byte: a flush happens only when the inline
    // area is full and another byte follows.
    while (len > 0) {
        size_t room = KV_STRING_BUFFER_SIZE - buffer_used(b);
        if (room == 0) {
            vm_buf_flush(b);
            room = KV_STRING_BUFFER_SIZE;
        }
        size_t n = len < room ? len : room;
        memcpy(b->p, s, n);
        b->p += n;
        s += n;
        len -= n;
    }
}

void vm_buf_add_string(kvStringBuffer* b, const char* s) {
    vm_buf_add_lstring(b, s, strlen(s));
}

void vm_buf_push_result(kvStringBuffer* b) {
    push_piece(b);
    vm_concat(b->L, b->lvl);
    b->lvl = 1;
}
