// The stop-the-world collector: trace from the roots, clear weak entries,
// sweep, shrink internal tables, set the next threshold, then run the "__gc"
// finalisers of unreached full userdata.
//
// Reached objects still to traverse form a work list threaded through the
// gclist fields of tables, closures, threads and prototypes, so tracing is
// iterative. Weak tables met during the trace go on three lists (weak keys,
// weak values, both), threaded through the same field once traversed.
#include "engine/vm_internal.h"

namespace {

struct Collection {
    kvGlobalState* g;
    kvGCObject* work; // reached, not yet traversed
    kvTable* weak_keys;
    kvTable* weak_values;
    kvTable* weak_both;
};

constexpr uint8_t kKeepBits = KV_GC_REACHED | KV_GC_FIXED;
constexpr uint8_t kWeakBits = KV_GC_FINALIZE_OR_WEAKKEY | KV_GC_WEAKVALUE;

kvGCObject** gclist_of(kvGCObject* o) {
    switch (o->kind) {
    case KV_TTABLE: return &static_cast<kvTable*>(o)->gclist;
    case KV_TFUNCTION: return &static_cast<kvClosureHeader*>(o)->gclist;
    case KV_TTHREAD: return &static_cast<kvState*>(o)->gclist;
    case KV_TPROTO: return &static_cast<kvProto*>(o)->gclist;
    default: return nullptr;
    }
}

void reach_object(Collection* c, kvGCObject* o) {
    if (!o || (o->marked & kKeepBits)) return;
    o->marked |= KV_GC_REACHED;
    switch (o->kind) {
    case KV_TSTRING: break;
    case KV_TUSERDATA: reach_object(c, static_cast<kvUserdata*>(o)->metatable); break;
    case KV_TTABLE:
    case KV_TFUNCTION:
    case KV_TTHREAD:
    case KV_TPROTO:
        *gclist_of(o) = c->work;
        c->work = o;
        break;
    default: break; // upvalues are reached through their closures
    }
}

void reach_value(Collection* c, const kvValue* v) {
    if (kv_iscollectable(v)) reach_object(c, v->value.gc);
}

void trace_thread(Collection* c, kvState* th) {
    reach_value(c, &th->gt);
    if (!th->stack) return;
    for (kvValue* o = th->stack; o < th->top; o++)
        reach_value(c, o);
    // Clear what earlier, deeper calls left above top so it is not kept alive.
    kvValue* limit = th->top;
    for (kvCallInfo* ci = th->base_ci; ci <= th->ci; ci++)
        if (ci->top > limit) limit = ci->top;
    kvValue* stack_end = th->stack + th->stacksize;
    for (kvValue* o = th->top; o <= limit && o < stack_end; o++)
        kv_setnil(o);
    // Shrink arrays that an earlier deep recursion left mostly unused.
    ptrdiff_t ci_used = th->ci - th->base_ci;
    if (4 * ci_used < th->size_ci && th->size_ci > 2 * KV_BASIC_CI_SIZE)
        vm_realloc_call_records(th, th->size_ci / 2);
    ptrdiff_t stack_used = limit - th->stack;
    if (4 * stack_used < th->stacksize && th->stacksize > 2 * KV_BASIC_STACK_SIZE)
        vm_realloc_stack(th, th->stacksize / 2);
}

// The weak mode comes from this trace only: a table whose "__mode" was
// removed must not keep weak bits from an earlier one.
void trace_table(Collection* c, kvTable* h) {
    reach_object(c, h->metatable);
    bool weak_keys = false, weak_values = false;
    const kvValue* mode = vm_tm_get(h->metatable, TM_MODE, c->g->tmname[TM_MODE]);
    if (mode && mode->tt == KV_TSTRING) {
        const kvString* s = kv_tsvalue(mode);
        weak_keys = memchr(kv_str_data(s), 'k', s->len) != nullptr;
        weak_values = memchr(kv_str_data(s), 'v', s->len) != nullptr;
    }
    h->marked &= static_cast<uint8_t>(~kWeakBits);
    if (weak_keys || weak_values) {
        kvTable** list;
        if (weak_keys) h->marked |= KV_GC_FINALIZE_OR_WEAKKEY;
        if (weak_values) h->marked |= KV_GC_WEAKVALUE;
        if (weak_keys && weak_values)
            list = &c->weak_both;
        else if (weak_keys)
            list = &c->weak_keys;
        else
            list = &c->weak_values;
        h->gclist = *list;
        *list = h;
    }
    if (!weak_values)
        for (int32_t i = h->sizearray - 1; i >= 0; i--)
            reach_value(c, &h->array[i]);
    for (int32_t i = kv_table_node_count(h) - 1; i >= 0; i--) {
        kvTableNode* n = &h->node[i];
        if (n->val.tt == KV_TNIL) continue;
        if (!weak_keys) reach_value(c, &n->key);
        if (!weak_values) reach_value(c, &n->val);
    }
}

void trace_closure(Collection* c, kvClosureHeader* cl) {
    if (cl->isnative) {
        kvNativeClosure* nc = static_cast<kvNativeClosure*>(cl);
        for (int i = 0; i < nc->nupvalues; i++)
            reach_value(c, &kv_nclosure_upvals(nc)[i]);
        return;
    }
    kvScriptClosure* sc = static_cast<kvScriptClosure*>(cl);
    reach_value(c, &sc->g);
    reach_object(c, sc->p);
    for (int i = 0; i < sc->nupvalues; i++) {
        kvUpvalue* uv = kv_sclosure_upvals(sc)[i];
        // Open upvalues keep 1: their value is traced with the stack.
        if (uv && uv->marked == 0) {
            reach_value(c, uv->v);
            uv->marked = 1;
        }
    }
}

void trace_proto(Collection* c, kvProto* f) {
    reach_object(c, f->source);
    for (int32_t i = 0; i < f->sizek; i++)
        if (f->k[i].tt == KV_TSTRING) reach_value(c, &f->k[i]);
    for (int32_t i = 0; i < f->sizeupvalues; i++)
        reach_object(c, f->upvalues[i]);
    for (int32_t i = 0; i < f->sizep; i++)
        reach_object(c, f->p[i]);
    for (int32_t i = 0; i < f->sizelocvars; i++)
        reach_object(c, f->locvars[i].varname);
}

void propagate(Collection* c) {
    while (kvGCObject* o = c->work) {
        c->work = *gclist_of(o);
        switch (o->kind) {
        case KV_TTABLE: trace_table(c, static_cast<kvTable*>(o)); break;
        case KV_TFUNCTION: trace_closure(c, static_cast<kvClosureHeader*>(o)); break;
        case KV_TTHREAD: trace_thread(c, static_cast<kvState*>(o)); break;
        case KV_TPROTO: trace_proto(c, static_cast<kvProto*>(o)); break;
        default: break;
        }
    }
}

// Whether a weak entry's key or value survives. Strings are never removed
// from weak tables, so they are reached here.
bool counts_as_reached(Collection* c, kvValue* v) {
    if (!kv_iscollectable(v)) return true;
    if (v->tt == KV_TSTRING) {
        reach_object(c, v->value.gc);
        return true;
    }
    return (v->value.gc->marked & kKeepBits) != 0;
}

void remove_entry(kvTableNode* n) {
    kv_setnil(&n->val);
    if (kv_iscollectable(&n->key)) n->key.tt = KV_TDEADKEY;
}

void clear_weak_keys(Collection* c, kvTable* list) {
    for (kvTable* h = list; h; h = static_cast<kvTable*>(h->gclist)) {
        for (int32_t i = kv_table_node_count(h) - 1; i >= 0; i--) {
            kvTableNode* n = &h->node[i];
            if (n->val.tt != KV_TNIL && !counts_as_reached(c, &n->key)) remove_entry(n);
        }
    }
}

void clear_weak_values(Collection* c, kvTable* list) {
    for (kvTable* h = list; h; h = static_cast<kvTable*>(h->gclist)) {
        for (int32_t i = h->sizearray - 1; i >= 0; i--)
            if (!counts_as_reached(c, &h->array[i])) kv_setnil(&h->array[i]);
        for (int32_t i = kv_table_node_count(h) - 1; i >= 0; i--) {
            kvTableNode* n = &h->node[i];
            if (n->val.tt != KV_TNIL && !counts_as_reached(c, &n->val)) remove_entry(n);
        }
    }
}

// Frees the unreached objects of a list; the survivors lose the reached bit.
// The weak bits of tables do not keep a table alive.
void sweep_list(kvState* L, kvGCObject** link, bool all) {
    while (kvGCObject* o = *link) {
        if (!all && (o->marked & kKeepBits)) {
            o->marked &= static_cast<uint8_t>(~KV_GC_REACHED);
            link = &o->next;
        } else {
            *link = o->next;
            vm_gc_free_object(L, o);
        }
    }
}

// The "__gc" method of a userdata's metatable, or null.
const kvValue* gc_method(kvGlobalState* g, kvUserdata* u) {
    if (!u->metatable) return nullptr;
    return vm_tm_get(u->metatable, TM_GC, g->tmname[TM_GC]);
}

// Disables hooks for the finalisers and restores the setting however they end.
struct HookPause {
    kvState* L;
    uint8_t saved;
    explicit HookPause(kvState* state) : L(state), saved(state->allowhook) { L->allowhook = 0; }
    ~HookPause() { L->allowhook = saved; }
    HookPause(const HookPause&) = delete;
    HookPause& operator=(const HookPause&) = delete;
};

} // namespace

void vm_gc_link(kvState* L, kvGCObject* o, uint8_t kind) {
    kvGlobalState* g = G(L);
    o->kind = kind;
    o->marked = 0;
    o->next = g->rootgc;
    g->rootgc = o;
}

kvUserdata* vm_new_userdata(kvState* L, size_t size) {
    if (size > UINT32_MAX - sizeof(kvUserdata)) vm_raise_error(L, KV_ERR_OUT_OF_MEMORY);
    kvGlobalState* g = G(L);
    kvUserdata* u = static_cast<kvUserdata*>(vm_realloc(L, nullptr, 0, sizeof(kvUserdata) + size));
    u->kind = KV_TUSERDATA;
    u->marked = KV_GC_FINALIZE_OR_WEAKKEY; // finaliser pending
    u->metatable = kv_hvalue(&g->defaultmeta);
    u->len = static_cast<uint32_t>(size);
    memset(kv_udata_payload(u), 0, size);
    u->next = g->rootudata;
    g->rootudata = u;
    return u;
}

size_t vm_gc_separate_udata(kvState* L) {
    kvGlobalState* g = G(L);
    size_t dead = 0;
    kvGCObject* found = nullptr;
    kvGCObject** found_tail = &found;
    kvGCObject** link = &g->rootudata;
    while (kvGCObject* o = *link) {
        kvUserdata* u = static_cast<kvUserdata*>(o);
        if ((o->marked & kKeepBits) || !(o->marked & KV_GC_FINALIZE_OR_WEAKKEY)) {
            link = &o->next;
        } else if (!gc_method(g, u)) {
            o->marked &= static_cast<uint8_t>(~KV_GC_FINALIZE_OR_WEAKKEY);
            link = &o->next;
        } else {
            dead += sizeof(kvUserdata) + u->len;
            *link = o->next;
            o->next = nullptr;
            *found_tail = o;
            found_tail = &o->next;
        }
    }
    // In the order found, ahead of those already waiting.
    *found_tail = g->tmudata;
    g->tmudata = found;
    return dead;
}

void vm_gc_call_finalizers(kvState* L) {
    kvGlobalState* g = G(L);
    HookPause pause(L);
    // One slot above top keeps the userdata alive while its method runs.
    vm_check_stack_room(L, 1);
    kv_setnil(L->top);
    L->top++;
    while (kvGCObject* o = g->tmudata) {
        kvUserdata* u = static_cast<kvUserdata*>(o);
        g->tmudata = o->next;
        o->next = g->rootudata;
        g->rootudata = o;
        kv_setgc(L->top - 1, KV_TUSERDATA, o);
        o->marked &= static_cast<uint8_t>(~(KV_GC_REACHED | KV_GC_FINALIZE_OR_WEAKKEY));
        const kvValue* tm = gc_method(g, u);
        if (!tm) continue;
        vm_check_stack_room(L, 2);
        kv_setobj(L->top, tm);
        kv_setgc(L->top + 1, KV_TUSERDATA, o);
        L->top += 2;
        vm_do_call(L, L->top - 2, 0);
    }
    L->top--;
}

void vm_gc_free_object(kvState* L, kvGCObject* o) {
    switch (o->kind) {
    case KV_TSTRING:
        vm_free_block(L, o, kv_str_record_size(static_cast<kvString*>(o)->len));
        break;
    case KV_TUSERDATA:
        vm_realloc(L, o, sizeof(kvUserdata) + static_cast<kvUserdata*>(o)->len, 0);
        break;
    case KV_TTABLE: vm_table_free(L, static_cast<kvTable*>(o)); break;
    case KV_TFUNCTION: vm_free_closure(L, static_cast<kvClosureHeader*>(o)); break;
    case KV_TPROTO: vm_free_proto(L, static_cast<kvProto*>(o)); break;
    case KV_TUPVAL: vm_realloc(L, o, sizeof(kvUpvalue), 0); break;
    case KV_TTHREAD: {
        kvState* th = static_cast<kvState*>(o);
        vm_free_vector(L, th->base_ci, th->size_ci);
        vm_free_vector(L, th->stack, static_cast<size_t>(th->stacksize));
        vm_realloc(L, th, sizeof(kvState), 0);
        break;
    }
    default: break;
    }
}

void vm_gc_sweep(kvState* L, int all) {
    kvGlobalState* g = G(L);
    g->methods.epoch++; // what the method cache remembers may be freed or cleared now
    sweep_list(L, &g->rootudata, all != 0);
    // The strings, the bulk of a sweep, freed here without the dispatch of
    // vm_gc_free_object; the survivors keep their order in their chains.
    kvStringTable* tb = &g->strt;
    const uint8_t keep = all ? 0 : kKeepBits;
    int32_t freed = 0;
    const int32_t size = tb->chained;
    for (int32_t i = 0; i < size; i++) {
        kvGCObject* first = tb->hash[i];
        if (!first) continue;
        kvGCObject** link = &first;
        while (kvGCObject* o = *link) {
            if (o->marked & keep) {
                o->marked &= static_cast<uint8_t>(~KV_GC_REACHED);
                link = &o->next;
            } else {
                *link = o->next;
                freed++;
                vm_free_block(L, o, kv_str_record_size(static_cast<kvString*>(o)->len));
            }
        }
        tb->hash[i] = static_cast<kvString*>(first);
    }
    tb->nuse -= freed;
    sweep_list(L, &g->rootgc, all != 0);
}

void vm_gc_collect(kvState* L) {
    kvGlobalState* g = G(L);
    Collection c{g, nullptr, nullptr, nullptr, nullptr};

    reach_value(&c, &g->defaultmeta);
    reach_value(&c, &g->registry);
    trace_thread(&c, g->mainthread);
    if (L != g->mainthread) reach_object(&c, L);
    propagate(&c);

    clear_weak_values(&c, c.weak_both);
    clear_weak_values(&c, c.weak_values);
    kvTable* earlier_both = c.weak_both;
    c.weak_both = nullptr;
    c.weak_values = nullptr;

    size_t dead = vm_gc_separate_udata(L);
    for (kvGCObject* o = g->tmudata; o; o = o->next) {
        o->marked |= KV_GC_REACHED;
        reach_object(&c, static_cast<kvUserdata*>(o)->metatable);
    }
    propagate(&c);

    clear_weak_keys(&c, earlier_both);
    clear_weak_keys(&c, c.weak_keys);
    clear_weak_values(&c, c.weak_values);
    clear_weak_keys(&c, c.weak_both);
    clear_weak_values(&c, c.weak_both);

    vm_gc_sweep(L, 0);

    vm_str_after_sweep(L);
    if (g->buffsize > 64) {
        size_t half = g->buffsize / 2;
        g->buff = static_cast<char*>(vm_realloc(L, g->buff, g->buffsize, half));
        g->buffsize = half;
    }
    g->GCthreshold = 2 * g->nblocks - dead;
    vm_gc_call_finalizers(L);
}
