// How the stack interface and the argument checks turn an integer index into
// a value slot. Shared by stack_api.cpp and arg_checks.cpp only.
#pragma once

#include "engine/vm_internal.h"

// Slot of a pseudo index (registry, globals, upvalue of the running command
// function), or null when it names no value.
inline kvValue* vm_pseudo_slot(kvState* L, int index) {
    if (index == KV_REGISTRY_INDEX) return &G(L)->registry;
    if (index == KV_GLOBALS_INDEX) return &L->gt;
    // The running function sits just below the frame; only a command
    // function's own closure has value upvalues to address.
    const kvValue* fn = L->base - 1;
    if (fn->tt != KV_TFUNCTION || !kv_clvalue(fn)->isnative) return nullptr;
    kvNativeClosure* c = static_cast<kvNativeClosure*>(kv_clvalue(fn));
    int n = KV_GLOBALS_INDEX - index;
    return n <= c->nupvalues ? &kv_nclosure_upvals(c)[n - 1] : nullptr;
}

// Slot named by an index, or null when the index names no value: at or
// above top, below the frame, 0, or an upvalue past the closure's count.
inline kvValue* vm_index_slot(kvState* L, int index) {
    if (index > 0) {
        kvValue* o = L->base + (index - 1);
        return o < L->top ? o : nullptr;
    }
    if (index > KV_REGISTRY_INDEX) {
        if (index == 0 || -static_cast<ptrdiff_t>(index) > L->top - L->base) return nullptr;
        return L->top + index;
    }
    return vm_pseudo_slot(L, index);
}

// A relative index (-1 is the top) as the positive index of the same slot, so
// that it stays valid while values are pushed; other indices unchanged.
inline int vm_absolute_index(kvState* L, int index) {
    if (index < 0 && index > KV_REGISTRY_INDEX)
        return static_cast<int>(L->top - L->base) + index + 1;
    return index;
}
