// What the operators do with every kind of value: arithmetic and bit
// operators, comparisons, concatenation, field reads and stores, and the
// tag methods through which tables and userdata override them.
//
// Tag methods run script code, which may grow (and so move) the value stack.
// Operands are therefore copied into locals before a call, and result slots
// on the stack are remembered by their offset.
#include "engine/operators.h"

#include "runtime/error_raise.h"

#include <cstdio>
#include <cstring>

int32_t vm_trunc32(double x) {
    return vm_trunc32_inline(x);
}
uint32_t vm_word32(double x) {
    return vm_word32_inline(x);
}

namespace {

// A result slot that survives stack reallocation: an offset when it lies in
// the stack, the plain pointer otherwise (a table slot or a caller's local).
struct SlotRef {
    ptrdiff_t offset;
    kvValue* pointer;
};

SlotRef slot_ref(kvState* L, kvValue* p) {
    if (p >= L->stack && p < L->stack + L->stacksize) return {vm_save_stack(L, p), nullptr};
    return {0, p};
}

kvValue* slot_get(kvState* L, const SlotRef& r) {
    return r.pointer ? r.pointer : vm_restore_stack(L, r.offset);
}

// Calls tag method f with (a, b) for one result, stored in res.
void call_tm_result(kvState* L, kvValue* res, const kvValue* f, const kvValue* a,
                    const kvValue* b) {
    SlotRef where = slot_ref(L, res);
    kvValue fv = *f, av = *a, bv = *b;
    vm_check_stack_room(L, 4);
    kvValue* func = L->top;
    func[0] = fv;
    func[1] = av;
    func[2] = bv;
    L->top = func + 3;
    vm_do_call(L, func, 1);
    L->top--;
    *slot_get(L, where) = *L->top;
}

// Calls tag method f with (a, b, c) for no result.
void call_tm_noresult(kvState* L, const kvValue* f, const kvValue* a, const kvValue* b,
                      const kvValue* c) {
    kvValue fv = *f, av = *a, bv = *b, cv = *c;
    vm_check_stack_room(L, 5);
    kvValue* func = L->top;
    func[0] = fv;
    func[1] = av;
    func[2] = bv;
    func[3] = cv;
    L->top = func + 4;
    vm_do_call(L, func, 0);
}

// Truth of the result of "__eq", "__lt" and "__le": only nil and 0 are false.
int tm_truth(const kvValue* v) {
    return !(v->tt == KV_TNIL || (v->tt == KV_TNUMBER && v->value.n == 0));
}

// The metatable of a table or full userdata, or null.
kvTable* metatable_of(const kvValue* o) {
    if (o->tt == KV_TTABLE) return kv_hvalue(o)->metatable;
    if (o->tt == KV_TUSERDATA) return kv_uvalue(o)->metatable;
    return nullptr;
}

// A method from a metatable, using the absence bits; null when absent.
const kvValue* fast_tm(kvState* L, kvTable* mt, int event) {
    if (!mt) return nullptr;
    return vm_tm_get(mt, event, G(L)->tmname[event]);
}

bool is_nil(const kvValue* v) {
    return v == nullptr || v->tt == KV_TNIL;
}

// Calls the method of b for the event, or else of c, with (b, c) into res.
// Returns false when neither has one.
bool call_binary_tm(kvState* L, kvValue* res, const kvValue* b, const kvValue* c, int event) {
    const kvValue* tm = vm_tm_get_by_value(L, b, event);
    if (is_nil(tm)) tm = vm_tm_get_by_value(L, c, event);
    if (is_nil(tm) || tm->tt != KV_TFUNCTION) return false;
    call_tm_result(L, res, tm, b, c);
    return true;
}

// The method that two operands of a comparison share: both must be present
// and raw-equal; null otherwise.
const kvValue* shared_order_tm(kvState* L, const kvValue* a, const kvValue* b, int event) {
    const kvValue* tm1 = vm_tm_get_by_value(L, a, event);
    if (is_nil(tm1)) return nullptr;
    const kvValue* tm2 = vm_tm_get_by_value(L, b, event);
    if (is_nil(tm2) || !vm_values_raw_equal(tm1, tm2)) return nullptr;
    return tm1;
}

// Calls a comparison method with (a, b) and judges its result.
int call_order_tm(kvState* L, const kvValue* tm, const kvValue* a, const kvValue* b) {
    kvValue result;
    kv_setnil(&result);
    call_tm_result(L, &result, tm, a, b);
    return tm_truth(&result);
}

// Unsigned byte comparison of two strings; a prefix is smaller.
int compare_strings(const kvString* a, const kvString* b) {
    size_t la = a->len, lb = b->len;
    int r = memcmp(kv_str_data(a), kv_str_data(b), la < lb ? la : lb);
    if (r != 0) return r;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

bool is_number_string_pair(const kvValue* a, const kvValue* b) {
    return (a->tt == KV_TNUMBER && b->tt == KV_TSTRING) ||
           (a->tt == KV_TSTRING && b->tt == KV_TNUMBER);
}

[[noreturn]] void order_error(kvState* L, const kvValue* a, const kvValue* b) {
    vm_raise_error(L, is_number_string_pair(a, b) ? KV_ERR_COMPARE_NUMBER_WITH_STRING
                                                  : KV_ERR_WRONG_OPERATOR);
}

// The text of an absent field's key for error 1159, bounded.
void set_key_text(const kvValue* key) {
    if (key->tt == KV_TSTRING)
        snprintf(g_error_text_arg, sizeof g_error_text_arg, "\"%s\"", kv_str_data(kv_tsvalue(key)));
    else if (key->tt == KV_TNUMBER)
        snprintf(g_error_text_arg, sizeof g_error_text_arg, "%g", key->value.n);
    else if (key->tt == KV_TNIL)
        snprintf(g_error_text_arg, sizeof g_error_text_arg, "%s", "0");
    else
        snprintf(g_error_text_arg, sizeof g_error_text_arg, "%s", "?");
}

constexpr int kMaxTagMethodSteps = 100;

} // namespace

void vm_arith(kvState* L, kvValue* ra, const kvValue* rb, const kvValue* rc, int event) {
    kvValue sb, sc;
    const kvValue* b = vm_value_to_number(rb, &sb);
    const kvValue* c = b ? vm_value_to_number(rc, &sc) : nullptr;
    if (b && c) {
        double r;
        if (!vm_number_arith(event, b->value.n, c->value.n, &r))
            vm_raise_error(L, KV_ERR_DIVISION_BY_ZERO);
        kv_setnumber(ra, r);
        return;
    }
    if (!call_binary_tm(L, ra, rb, rc, event)) vm_raise_error(L, KV_ERR_WRONG_OPERATOR);
}

void vm_unary_arith(kvState* L, kvValue* ra, const kvValue* rb, int event) {
    kvValue scratch;
    const kvValue* n = vm_value_to_number(rb, &scratch);
    if (n) {
        if (event == TM_UNM)
            kv_setnumber(ra, -n->value.n);
        else
            kv_setnumber(ra, 4294967295.0 - vm_word32_inline(n->value.n));
        return;
    }
    const kvValue* tm = vm_tm_get_by_value(L, rb, event);
    if (is_nil(tm) || tm->tt != KV_TFUNCTION) vm_raise_error(L, KV_ERR_WRONG_OPERATOR);
    call_tm_result(L, ra, tm, rb, &kv_nil_object);
}

int vm_equal_values(kvState* L, const kvValue* a, const kvValue* b) {
    if (a->tt == KV_TNIL || b->tt == KV_TNIL) {
        if (a->tt == b->tt) return 1;
        const kvValue* o = a->tt == KV_TNIL ? b : a;
        if (o->tt == KV_TNUMBER) return o->value.n == 0;
        if (o->tt == KV_TSTRING) return kv_str_data(kv_tsvalue(o))[0] == 0;
        return 0;
    }
    if (a->tt != b->tt) order_error(L, a, b);
    switch (a->tt) {
    case KV_TNUMBER: return a->value.n == b->value.n;
    case KV_TBOOLEAN: return a->value.b == b->value.b;
    case KV_TLIGHTUSERDATA: return a->value.p == b->value.p;
    case KV_TTABLE:
    case KV_TUSERDATA: {
        if (a->value.gc == b->value.gc) return 1;
        kvTable* mta = metatable_of(a);
        kvTable* mtb = metatable_of(b);
        const kvValue* tm = fast_tm(L, mta, TM_EQ);
        if (!tm) return 0;
        if (mtb != mta) {
            const kvValue* tm2 = fast_tm(L, mtb, TM_EQ);
            if (!tm2 || !vm_values_raw_equal(tm, tm2)) return 0;
        }
        return call_order_tm(L, tm, a, b);
    }
    default: return a->value.gc == b->value.gc; // strings (interned), functions, threads
    }
}

int vm_lt_values(kvState* L, const kvValue* a, const kvValue* b) {
    if (a->tt == KV_TNIL) {
        if (b->tt == KV_TNIL || b->tt == KV_TSTRING) return 0;
        if (b->tt == KV_TNUMBER) return 0 < b->value.n;
        vm_raise_error(L, KV_ERR_WRONG_OPERATOR);
    }
    if (b->tt == KV_TNIL) {
        if (a->tt == KV_TSTRING) return 0;
        if (a->tt == KV_TNUMBER) return a->value.n < 0;
        vm_raise_error(L, KV_ERR_WRONG_OPERATOR);
    }
    if (a->tt != b->tt) order_error(L, a, b);
    if (a->tt == KV_TNUMBER) return a->value.n < b->value.n;
    if (a->tt == KV_TSTRING) return compare_strings(kv_tsvalue(a), kv_tsvalue(b)) < 0;
    const kvValue* tm = shared_order_tm(L, a, b, TM_LT);
    if (!tm) vm_raise_error(L, KV_ERR_WRONG_OPERATOR);
    return call_order_tm(L, tm, a, b);
}

int vm_le_values(kvState* L, const kvValue* a, const kvValue* b) {
    if (a->tt == KV_TNIL) {
        if (b->tt == KV_TNIL) return 1;
        if (b->tt == KV_TSTRING) return 0;
        if (b->tt == KV_TNUMBER) return 0 <= b->value.n;
        vm_raise_error(L, KV_ERR_WRONG_OPERATOR);
    }
    if (b->tt == KV_TNIL) {
        if (a->tt == KV_TSTRING) return 0;
        if (a->tt == KV_TNUMBER) return a->value.n <= 0;
        vm_raise_error(L, KV_ERR_WRONG_OPERATOR);
    }
    if (a->tt != b->tt) order_error(L, a, b);
    if (a->tt == KV_TNUMBER) return a->value.n <= b->value.n;
    if (a->tt == KV_TSTRING) return compare_strings(kv_tsvalue(a), kv_tsvalue(b)) <= 0;
    if (const kvValue* le = shared_order_tm(L, a, b, TM_LE)) return call_order_tm(L, le, a, b);
    // a <= b as not (b < a).
    if (const kvValue* lt = shared_order_tm(L, b, a, TM_LT)) return !call_order_tm(L, lt, b, a);
    vm_raise_error(L, KV_ERR_WRONG_OPERATOR);
}

// vm_value_to_string, with a string and a number handled here.
static inline bool as_string(kvState* L, kvValue* v) {
    if (v->tt == KV_TSTRING) return true;
    if (v->tt == KV_TNUMBER) {
        kv_setstring(v, vm_number_to_string(L, v->value.n));
        return true;
    }
    return vm_value_to_string(L, v) != 0;
}

// The string form of v (a string, a number or nil) written at out, which has
// room for it (32 bytes for a number); returns its length.
static inline size_t put_plain(const kvValue* v, char* out) {
    if (v->tt == KV_TSTRING) {
        const kvString* s = kv_tsvalue(v);
        vm_copy_bytes(out, kv_str_data(s), s->len);
        return s->len;
    }
    if (v->tt == KV_TNUMBER) return vm_number_text(v->value.n, out);
    return 0;
}

bool vm_concat_plain(kvState* L, int first, int last) {
    constexpr uint64_t kMaxConcatLength = 4294967293u;
    kvValue* const from = L->base + first;
    kvValue* end = L->base + last + 1;
    uint64_t bound = 0; // the length, with 32 bytes for each number
    for (const kvValue* v = from; v < end; v++) {
        if (v->tt == KV_TSTRING)
            bound += kv_tsvalue(v)->len;
        else if (v->tt == KV_TNUMBER)
            bound += 32;
        else if (v->tt != KV_TNIL)
            return false;
    }
    // Empty values at the right stand for nothing: the in-place rule lets
    // the value on their left stand for both, one at a time.
    while (end - from > 1 && (end[-1].tt == KV_TNIL ||
                              (end[-1].tt == KV_TSTRING && kv_tsvalue(end - 1)->len == 0)))
        end--;
    if (end - from == 1) {
        if (from->tt != KV_TSTRING) vm_value_to_string(L, from);
        return true;
    }
    // The scratch buffer grows to the exact length of the join whenever it
    // is shorter, as the in-place join sizes it; short results are built on
    // the native stack, each number formatted once.
    kvGlobalState* g = G(L);
    char local[512];
    char* out;
    size_t length;
    if (bound <= sizeof local) {
        out = local;
        length = 0;
        for (const kvValue* v = from; v < end; v++)
            length += put_plain(v, local + length);
        if (g->buffsize < length) {
            g->buff = static_cast<char*>(vm_realloc(L, g->buff, g->buffsize, length));
            g->buffsize = length;
        }
    } else {
        char text[32];
        uint64_t total = 0;
        for (const kvValue* v = from; v < end; v++) {
            total += v->tt == KV_TNUMBER ? vm_number_text(v->value.n, text)
                                         : v->tt == KV_TSTRING ? kv_tsvalue(v)->len : 0;
            if (total > kMaxConcatLength) vm_raise_error(L, KV_ERR_INTERNAL_LIMIT);
        }
        if (g->buffsize < total) {
            g->buff = static_cast<char*>(vm_realloc(L, g->buff, g->buffsize, total));
            g->buffsize = total;
        }
        out = g->buff;
        length = 0;
        for (const kvValue* v = from; v < end; v++) {
            if (v->tt == KV_TNUMBER) {
                // The buffer holds the exact length: a number goes by way of text.
                const size_t n = vm_number_text(v->value.n, text);
                vm_copy_bytes(out + length, text, n);
                length += n;
            } else {
                length += put_plain(v, out + length);
            }
        }
    }
    kv_setstring(from, vm_str_intern(L, out, length));
    return true;
}

void vm_concat_values(kvState* L, int total, int last) {
    // Longest result: the length field of a string holds 32 bits.
    constexpr uint64_t kMaxConcatLength = 4294967293u;
    do {
        kvValue* top = L->base + last + 1;
        int n = 2; // values this step turns into one
        if (!as_string(L, top - 2) || !as_string(L, top - 1)) {
            if (!call_binary_tm(L, top - 2, top - 2, top - 1, TM_CONCAT))
                vm_raise_error(L, KV_ERR_CONCATENATION_TYPES);
        } else if (kv_tsvalue(top - 1)->len == 0) {
            // The left string stands for both.
        } else {
            uint64_t length = kv_tsvalue(top - 1)->len;
            for (n = 1; n < total && as_string(L, top - n - 1); n++) {
                length += kv_tsvalue(top - n - 1)->len;
                if (length > kMaxConcatLength) vm_raise_error(L, KV_ERR_INTERNAL_LIMIT);
            }
            kvGlobalState* g = G(L);
            if (g->buffsize < length) {
                g->buff = static_cast<char*>(vm_realloc(L, g->buff, g->buffsize, length));
                g->buffsize = length;
            }
            // The buffer and the values in locals: the byte stores may alias anything.
            char* const buff = g->buff;
            char* out = buff;
            for (const kvValue* v = top - n; v < top; v++) {
                const kvString* s = kv_tsvalue(v);
                const size_t len = s->len;
                vm_copy_bytes(out, kv_str_data(s), len);
                out += len;
            }
            kv_setstring(top - n, vm_str_intern(L, buff, size_t(out - buff)));
        }
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

void vm_get_field(kvState* L, const kvValue* t, kvValue* key, kvValue* res, int steps, int strict) {
    kvValue tv = *t;
    const kvValue kv = *key;
    const int first_step = steps;
    for (;; steps++) {
        if (steps > kMaxTagMethodSteps) {
            rt_set_error_text("#1");
            vm_raise_error(L, KV_ERR_INTERNAL_LIMIT_REACHED);
        }
        const kvValue* tm;
        if (tv.tt == KV_TTABLE) {
            kvTable* h = kv_hvalue(&tv);
            const kvValue* v = vm_table_get(h, &kv);
            if (v->tt != KV_TNIL) {
                *res = *v;
                return;
            }
            tm = fast_tm(L, h->metatable, TM_INDEX);
            if (!tm) {
                if (strict) {
                    set_key_text(&kv);
                    vm_raise_error(L, KV_ERR_FIELD_NOT_INITIALIZED);
                }
                kv_setnil(res);
                return;
            }
        } else {
            tm = vm_tm_get_by_value(L, &tv, TM_INDEX);
            if (is_nil(tm)) {
                // Name the operand only while it is still the value the caller passed.
                vm_type_error(L, steps == first_step ? t : &tv, KV_ERR_TABLE_NOT_FOUND, "{}");
            }
        }
        if (tm->tt == KV_TFUNCTION) {
            call_tm_result(L, res, tm, &tv, &kv);
            return;
        }
        tv = *tm;
    }
}

void vm_set_field(kvState* L, const kvValue* t, kvValue* key, kvValue* val) {
    kvValue tv = *t;
    const kvValue kv = *key;
    const kvValue vv = *val;
    for (int steps = 0;; steps++) {
        if (steps > kMaxTagMethodSteps) {
            rt_set_error_text("#2");
            vm_raise_error(L, KV_ERR_INTERNAL_LIMIT_REACHED);
        }
        const kvValue* tm;
        if (tv.tt == KV_TTABLE) {
            kvTable* h = kv_hvalue(&tv);
            kvValue* slot = vm_table_set(L, h, &kv);
            if (slot->tt != KV_TNIL) {
                *slot = vv;
                return;
            }
            tm = fast_tm(L, h->metatable, TM_NEWINDEX);
            if (!tm) {
                *slot = vv;
                return;
            }
        } else {
            tm = vm_tm_get_by_value(L, &tv, TM_NEWINDEX);
            if (is_nil(tm)) vm_type_error(L, steps == 0 ? t : &tv, KV_ERR_TABLE_NOT_FOUND, "{}");
        }
        if (tm->tt == KV_TFUNCTION) {
            call_tm_noresult(L, tm, &tv, &kv, &vv);
            return;
        }
        tv = *tm;
    }
}
