// Tag-method names and lookup. Only tables and full userdata have tag
// methods: the raw value stored in their metatable under the event's name.
#include "engine/vm_internal.h"

// Event names in event order; the global state keeps them interned and fixed.
static const char* const kTagMethodNames[KV_TM_COUNT] = {
    "__index", "__newindex", "__gc",  "__mode", "__eq",  "__add",    "__sub",  "__mul",
    "__div",   "__divint",   "__mod", "__lsh",  "__rsh", "__or",     "__and",  "__xor",
    "__pow",   "__unm",      "__not", "__lt",   "__le",  "__concat", "__call",
};

void vm_tm_init(kvState* L) {
    kvGlobalState* g = G(L);
    for (int i = 0; i < KV_TM_COUNT; i++) {
        g->tmname[i] = vm_str_new(L, kTagMethodNames[i]);
        g->tmname[i]->marked |= KV_GC_FIXED;
    }
}

const kvValue* vm_tm_get(kvTable* events, int event, kvString* ename) {
    // Events 0 .. 7 have an absence bit; every store through vm_table_set
    // clears the byte, so a set bit means the name is still absent.
    bool cached = event >= 0 && event < 8;
    if (cached && (events->flags & (1u << event))) return nullptr;
    const kvValue* tm = vm_table_get_str(events, ename);
    if (tm->tt == KV_TNIL) {
        if (cached) events->flags = static_cast<uint8_t>(events->flags | (1u << event));
        return nullptr;
    }
    return tm;
}

const kvValue* vm_tm_get_by_value(kvState* L, const kvValue* o, int event) {
    kvTable* mt;
    switch (o->tt) {
    case KV_TTABLE: mt = kv_hvalue(o)->metatable; break;
    case KV_TUSERDATA: mt = kv_uvalue(o)->metatable; break;
    default: return &kv_nil_object;
    }
    if (!mt) return &kv_nil_object;
    return vm_table_get_str(mt, G(L)->tmname[event]);
}
