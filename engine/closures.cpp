// Function prototypes, closures and upvalues.
//
// An open upvalue points at a live stack slot and sits in the state's list of
// open upvalues, highest slot first; closing it copies the slot's value into
// the upvalue itself and hands the upvalue to the collector's object list.
#include "engine/vm_internal.h"

// Creates and frees the records behind functions and manages the variables they capture.
// Prototypes and closures get every count and pointer set before vm_gc_link lists them, since the
// collector reads those fields to trace and free them. Closures capturing the same stack slot
// share one upvalue through vm_find_upvalue, until vm_close_upvalues detaches it from the stack.
kvProto* vm_new_proto(kvState* L) {
    kvProto* f = static_cast<kvProto*>(vm_realloc(L, nullptr, 0, sizeof(kvProto)));
    f->k = nullptr;
    f->sizek = 0;
    f->code = nullptr;
    f->sizecode = 0;
    f->p = nullptr;
    f->sizep = 0;
    f->lineinfo = nullptr;
    f->sizelineinfo = 0;
    f->locvars = nullptr;
    f->sizelocvars = 0;
    f->upvalues = nullptr;
    f->sizeupvalues = 0;
    f->source = nullptr;
    f->lineDefined = 0;
    f->gclist = nullptr;
    f->hookmap = nullptr;
    f->concatmap = nullptr;
    f->nups = 0;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    vm_gc_link(L, f, KV_TPROTO);
    return f;
}

void vm_free_proto(kvState* L, kvProto* f) {
    // Each array was allocated with exactly the count its field holds.
    vm_free_vector(L, f->code, static_cast<size_t>(f->sizecode));
    vm_free_vector(L, f->p, static_cast<size_t>(f->sizep));
    vm_free_vector(L, f->k, static_cast<size_t>(f->sizek));
    vm_free_vector(L, f->lineinfo, static_cast<size_t>(f->sizelineinfo));
    vm_free_vector(L, f->locvars, static_cast<size_t>(f->sizelocvars));
    vm_free_vector(L, f->upvalues, static_cast<size_t>(f->sizeupvalues));
    // The map's size is worked out from f, so this must come before f itself is freed.
    if (f->hookmap) vm_free_vector(L, f->hookmap, vm_hook_map_size(f));
    vm_free_concat_map(f);
    vm_realloc(L, f, sizeof(kvProto), 0);
}

kvScriptClosure* vm_new_script_closure(kvState* L, int nupvals, const kvValue* globals) {
    kvScriptClosure* c =
        static_cast<kvScriptClosure*>(vm_realloc(L, nullptr, 0, kv_sclosure_size(nupvals)));
    c->isnative = 0;
    // The count is kept in one byte, so nupvals must not exceed 255; vm_free_closure derives the
    // block size from it.
    c->nupvalues = static_cast<uint8_t>(nupvals);
    c->gclist = nullptr;
    c->p = nullptr;
    kv_setobj(&c->g, globals);
    kvUpvalue** uv = kv_sclosure_upvals(c);
    // Callers fill these slots after the closure is linked, and trace_closure skips the null ones.
    for (int i = 0; i < nupvals; i++)
        uv[i] = nullptr;
    vm_gc_link(L, c, KV_TFUNCTION);
    return c;
}

kvNativeClosure* vm_new_native_closure(kvState* L, int nupvals) {
    kvNativeClosure* c =
        static_cast<kvNativeClosure*>(vm_realloc(L, nullptr, 0, kv_nclosure_size(nupvals)));
    c->isnative = 1;
    c->nupvalues = static_cast<uint8_t>(nupvals);
    c->gclist = nullptr;
    c->f = nullptr;
    kvValue* uv = kv_nclosure_upvals(c);
    for (int i = 0; i < nupvals; i++)
        kv_setnil(&uv[i]);
    vm_gc_link(L, c, KV_TFUNCTION);
    return c;
}

void vm_free_closure(kvState* L, kvClosureHeader* c) {
    size_t size = c->isnative ? kv_nclosure_size(c->nupvalues) : kv_sclosure_size(c->nupvalues);
    vm_realloc(L, c, size, 0);
}

// The walk stops at the first entry below slot, which is also the insertion point: with slots 9, 5
// and 2 open, a request for 7 passes 9 and links the new upvalue before 5.
kvUpvalue* vm_find_upvalue(kvState* L, kvValue* slot) {
    kvGCObject** link = &L->openupval;
    kvUpvalue* p;
    while ((p = static_cast<kvUpvalue*>(*link)) != nullptr && p->v >= slot) {
        if (p->v == slot) return p;
        link = &p->next;
    }
    kvUpvalue* uv = static_cast<kvUpvalue*>(vm_realloc(L, nullptr, 0, sizeof(kvUpvalue)));
    uv->kind = KV_TUPVAL;
    uv->marked = 1; // open: its value is traced with the stack
    uv->v = slot;
    kv_setnil(&uv->value);
    uv->next = *link;
    *link = uv;
    return uv;
}

// With slots 9, 5 and 2 open, level 5 closes 9 and 5 and stops at 2.
void vm_close_upvalues(kvState* L, kvValue* level) {
    kvUpvalue* p;
    while ((p = static_cast<kvUpvalue*>(L->openupval)) != nullptr && p->v >= level) {
        kv_setobj(&p->value, p->v);
        p->v = &p->value;
        // Unlink first, because vm_gc_link overwrites next. It also resets marked to 0, so
        // trace_closure now traces the value itself.
        L->openupval = p->next;
        vm_gc_link(L, p, KV_TUPVAL);
    }
}

// Here n counts from 1 among the locals live at pc. With ranges 0-10, 2-4 and 5-9 (end excluded),
// pc 6 and n 2 give the third entry. Entries must be ordered by startpc, as the loop ends at the
// first later one.
const char* vm_local_name(const kvProto* f, int n, int pc) {
    for (int32_t i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            n--;
            if (n == 0) return f->locvars[i].varname ? kv_str_data(f->locvars[i].varname) : nullptr;
        }
    }
    return nullptr;
}
