// The stack interface: command functions and the runtime address the values
// of the running frame by integer index and never touch kvValue records.
#include "engine/stack_index.h"
#include "engine/vm_internal.h"

#include <climits>

// Value at an index for the operations that need an existing slot: an index
// that names no value reads as nil, so a table operation on it raises the
// engine's "table not found" error instead of touching stray memory.
static const kvValue* value_at(kvState* L, int index) {
    const kvValue* o = vm_index_slot(L, index);
    return o ? o : &kv_nil_object;
}

// A slot of the frame itself (no pseudo index), or null.
static kvValue* frame_slot(kvState* L, int index) {
    if (index <= KV_REGISTRY_INDEX) return nullptr;
    return vm_index_slot(L, index);
}

// Table at an index, or null when the value is none.
static kvTable* table_at(kvState* L, int index) {
    const kvValue* t = vm_index_slot(L, index);
    return (t && t->tt == KV_TTABLE) ? kv_hvalue(t) : nullptr;
}

// Every push writes the top slot and then moves top up; the stack grows when
// the last usable slot is reached, so a command that pushes more than its 20
// reserved slots without vm_check_stack still stays inside the stack.
static inline void push_done(kvState* L) {
    vm_incr_top(L);
}

// ---- Stack manipulation --------------------------------------------------

int vm_get_top(kvState* L) {
    return static_cast<int>(L->top - L->base);
}

void vm_set_top(kvState* L, int n) {
    if (n >= 0) {
        ptrdiff_t have = L->top - L->base;
        if (n > have) {
            vm_check_stack_room(L, static_cast<int>(n - have));
            while (L->top < L->base + n)
                kv_setnil(L->top++);
        }
        L->top = L->base + n;
    } else {
        // -1 keeps every value, -2 pops one ...; never below the frame.
        ptrdiff_t drop = -static_cast<ptrdiff_t>(n) - 1;
        L->top = drop >= L->top - L->base ? L->base : L->top - drop;
    }
}

void vm_push_copy(kvState* L, int index) {
    *L->top = *value_at(L, index);
    push_done(L);
}

void vm_remove(kvState* L, int index) {
    kvValue* p = frame_slot(L, index);
    if (!p) return;
    while (++p < L->top)
        p[-1] = p[0];
    L->top--;
}

void vm_insert(kvState* L, int index) {
    kvValue* p = frame_slot(L, index);
    if (!p) return;
    for (kvValue* q = L->top; q > p; q--)
        q[0] = q[-1];
    *p = *L->top; // the former top value, moved up one slot by the loop
}

int vm_check_stack(kvState* L, int n) {
    if ((L->top - L->base) + static_cast<ptrdiff_t>(n) > KV_MAX_STACK_REQUEST) return 0;
    if (n > 0) {
        vm_check_stack_room(L, n);
        if (L->ci->top < L->top + n) L->ci->top = L->top + n;
    }
    return 1;
}

void vm_push_value(kvState* L, const kvValue* v) {
    *L->top = *v;
    push_done(L);
}

// ---- Pushes --------------------------------------------------------------

void vm_push_nil(kvState* L) {
    kv_setnil(L->top);
    push_done(L);
}

void vm_push_number(kvState* L, double n) {
    kv_setnumber(L->top, n);
    push_done(L);
}

void vm_push_pointer(kvState* L, void* p) {
    kv_setpointer(L->top, p);
    push_done(L);
}

void vm_push_lstring(kvState* L, const char* s, size_t len) {
    vm_gc_check(L);
    kv_setstring(L->top, vm_str_intern(L, s, len));
    push_done(L);
}

void vm_push_string(kvState* L, const char* s) {
    if (!s)
        vm_push_nil(L);
    else
        vm_push_lstring(L, s, strlen(s));
}

void vm_push_string_nogc(kvState* L, const char* s) {
    kv_setstring(L->top, vm_str_intern(L, s, strlen(s)));
    push_done(L);
}

void vm_new_table_nogc(kvState* L) {
    kv_settable(L->top, vm_table_new(L, 0, 0));
    push_done(L);
}

void vm_new_table(kvState* L) {
    vm_gc_check(L);
    vm_new_table_nogc(L);
}

void vm_push_native_closure(kvState* L, kvCommandFn fn, int n) {
    vm_gc_check(L);
    kvNativeClosure* c = vm_new_native_closure(L, n);
    c->f = fn;
    L->top -= n;
    kvValue* up = kv_nclosure_upvals(c);
    for (int i = 0; i < n; i++)
        up[i] = L->top[i];
    kv_setclosure(L->top, c);
    push_done(L);
}

void vm_concat(kvState* L, int n) {
    if (n >= 2) {
        vm_gc_check(L);
        vm_concat_values(L, n, static_cast<int>(L->top - L->base) - 1);
        L->top -= n - 1;
    } else if (n == 0) {
        vm_gc_check(L);
        kv_setstring(L->top, vm_str_intern(L, "", 0));
        push_done(L);
    }
}

// ---- Queries -------------------------------------------------------------

int vm_type(kvState* L, int index) {
    const kvValue* o = vm_index_slot(L, index);
    return o ? o->tt : KV_TNONE;
}

int vm_is_number(kvState* L, int index) {
    const kvValue* o = vm_index_slot(L, index);
    kvValue scratch;
    return o && vm_value_to_number(o, &scratch) != nullptr;
}

int vm_raw_equal(kvState* L, int index1, int index2) {
    const kvValue* a = vm_index_slot(L, index1);
    const kvValue* b = vm_index_slot(L, index2);
    return a && b && vm_values_raw_equal(a, b);
}

double vm_to_number(kvState* L, int index) {
    const kvValue* o = vm_index_slot(L, index);
    if (!o) return 0;
    if (o->tt == KV_TNUMBER) return o->value.n;
    kvValue scratch;
    const kvValue* n = vm_value_to_number(o, &scratch);
    return n ? n->value.n : 0;
}

int vm_to_boolean(kvState* L, int index) {
    const kvValue* o = vm_index_slot(L, index);
    return o && o->tt != KV_TNIL && !(o->tt == KV_TBOOLEAN && o->value.b == 0);
}

const char* vm_to_string(kvState* L, int index) {
    kvValue* o = vm_index_slot(L, index);
    if (!o) return nullptr;
    if (o->tt == KV_TSTRING) return kv_str_data(kv_tsvalue(o));
    if (!vm_value_to_string(L, o)) return nullptr;
    // The collection may shrink the stack: find the slot again afterwards.
    vm_gc_check(L);
    return kv_str_data(kv_tsvalue(vm_index_slot(L, index)));
}

size_t vm_str_len(kvState* L, int index) {
    kvValue* o = vm_index_slot(L, index);
    if (!o) return 0;
    if (o->tt == KV_TSTRING || vm_value_to_string(L, o)) return kv_tsvalue(o)->len;
    return 0;
}

void* vm_to_userdata(kvState* L, int index) {
    const kvValue* o = vm_index_slot(L, index);
    if (!o) return nullptr;
    if (o->tt == KV_TUSERDATA) return kv_udata_payload(kv_uvalue(o));
    if (o->tt == KV_TLIGHTUSERDATA) return o->value.p;
    return nullptr;
}

kvState* vm_to_thread(kvState* L, int index) {
    const kvValue* o = vm_index_slot(L, index);
    return (o && o->tt == KV_TTHREAD) ? kv_thvalue(o) : nullptr;
}

const void* vm_to_pointer(kvState* L, int index) {
    const kvValue* o = vm_index_slot(L, index);
    if (!o) return nullptr;
    switch (o->tt) {
    case KV_TTABLE:
    case KV_TFUNCTION:
    case KV_TTHREAD: return o->value.gc;
    case KV_TUSERDATA: return kv_udata_payload(kv_uvalue(o));
    case KV_TLIGHTUSERDATA: return o->value.p;
    default: return nullptr;
    }
}

// ---- Table access --------------------------------------------------------

void vm_get_table(kvState* L, int index) {
    const kvValue* t = value_at(L, index);
    vm_get_field(L, t, L->top - 1, L->top - 1, 0, 0);
}

void vm_raw_get(kvState* L, int index) {
    kvTable* h = table_at(L, index);
    L->top[-1] = h ? *vm_table_get(h, L->top - 1) : kv_nil_object;
}

void vm_raw_get_index(kvState* L, int index, int n) {
    kvTable* h = table_at(L, index);
    *L->top = h ? *vm_table_get_int(h, n) : kv_nil_object;
    push_done(L);
}

void vm_set_table(kvState* L, int index) {
    const kvValue* t = value_at(L, index);
    vm_set_field(L, t, L->top - 2, L->top - 1);
    L->top -= 2;
}

void vm_raw_set(kvState* L, int index) {
    kvTable* h = table_at(L, index);
    if (h) *vm_table_set(L, h, L->top - 2) = L->top[-1];
    L->top -= 2;
}

void vm_raw_set_index(kvState* L, int index, int n) {
    kvTable* h = table_at(L, index);
    if (h) *vm_table_set_int(L, h, n) = L->top[-1];
    L->top--;
}

int vm_next(kvState* L, int index) {
    kvTable* h = table_at(L, index);
    // The key on top is replaced by the next key and the value lands above it.
    if (h && vm_table_next(L, h, L->top - 1, L->top)) {
        push_done(L);
        return 1;
    }
    L->top--;
    return 0;
}

// Metatable field of a table or full userdata, or null for other values.
static kvTable** metatable_field(const kvValue* o) {
    if (!o) return nullptr;
    if (o->tt == KV_TTABLE) return &kv_hvalue(o)->metatable;
    if (o->tt == KV_TUSERDATA) return &kv_uvalue(o)->metatable;
    return nullptr;
}

int vm_get_metatable(kvState* L, int index) {
    kvTable** mt = metatable_field(vm_index_slot(L, index));
    if (!mt || *mt == kv_hvalue(&G(L)->defaultmeta)) return 0;
    kv_settable(L->top, *mt);
    push_done(L);
    return 1;
}

int vm_set_metatable(kvState* L, int index) {
    kvTable** mt = metatable_field(vm_index_slot(L, index));
    const kvValue* v = L->top - 1;
    int done = 0;
    if (mt && (v->tt == KV_TNIL || v->tt == KV_TTABLE)) {
        *mt = v->tt == KV_TNIL ? kv_hvalue(&G(L)->defaultmeta) : kv_hvalue(v);
        done = 1;
    }
    L->top--;
    return done;
}

// ---- Calls and loading ---------------------------------------------------

int vm_call(kvState* L, int nargs, int nresults) {
    return vm_do_call(L, L->top - (nargs + 1), nresults);
}

struct kvCallRequest {
    ptrdiff_t func; // stack offset of the called function
    int nresults;
};

// The body of vm_pcall; the code a command function returns is dropped here.
static void protected_call_body(kvState* L, void* data) {
    const kvCallRequest* c = static_cast<const kvCallRequest*>(data);
    vm_do_call(L, vm_restore_stack(L, c->func), c->nresults);
}

int vm_pcall(kvState* L, int nargs, int nresults, int errfunc) {
    ptrdiff_t handler = 0;
    if (errfunc != 0) {
        // Only a slot of the frame can be remembered by its stack position.
        const kvValue* h = frame_slot(L, errfunc);
        if (h) handler = vm_save_stack(L, h);
    }
    kvCallRequest c{vm_save_stack(L, L->top - (nargs + 1)), nresults};
    return vm_protected_call(L, protected_call_body, &c, c.func, handler);
}

// First byte of every compiled chunk.
constexpr int KV_CHUNK_ESCAPE = 0x1B;

int vm_load(kvState* L, kvChunkReader reader, void* data, const char* chunkname) {
    kvStream z;
    vm_stream_init(&z, reader, data, chunkname ? chunkname : "?");
    int first = vm_stream_peek(&z);
    return vm_protected_load(L, &z, first == KV_CHUNK_ESCAPE);
}

// ---- Collector control ---------------------------------------------------

static int bytes_to_kb(uint64_t bytes) {
    uint64_t kb = bytes >> 10;
    return kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
}

int vm_get_gc_threshold(kvState* L) {
    return bytes_to_kb(G(L)->GCthreshold);
}

int vm_get_gc_count(kvState* L) {
    return bytes_to_kb(G(L)->nblocks);
}

// Thresholds from 4,194,304 KB (4 GB) up, negative ones included, mean "never".
constexpr uint32_t KV_GC_THRESHOLD_MAX_KB = 4194304;
constexpr uint64_t KV_GC_THRESHOLD_MAX = 0xFFFFFFFFu;

void vm_set_gc_threshold(kvState* L, int kb) {
    uint32_t ukb = static_cast<uint32_t>(kb);
    G(L)->GCthreshold = ukb >= KV_GC_THRESHOLD_MAX_KB ? KV_GC_THRESHOLD_MAX : uint64_t(ukb) * 1024;
    vm_gc_check(L);
}
