// Calls, protected execution and the engine allocator.
#include "engine/vm_internal.h"

#include <cstdio>
#include <cstdlib>

void* vm_realloc(kvState* L, void* block, size_t oldsize, size_t newsize) {
    if (newsize == 0) {
        free(block);
        if (L && block) G(L)->nblocks -= oldsize;
        return nullptr;
    }
    if (newsize >= 4294967293u) {
        if (L) vm_raise_error(L, 1000);
        return nullptr;
    }
    void* p = realloc(block, newsize);
    if (!p) {
        if (L) vm_throw(L, 1000);
        return nullptr;
    }
    if (L) G(L)->nblocks += newsize - oldsize;
    return p;
}

void* vm_realloc_vector(kvState* L, void* block, size_t oldn, size_t newn, size_t elem) {
    // Counts come from chunks and scripts: check the product before allocating.
    if (elem != 0 && newn > (SIZE_MAX / 2) / elem) {
        if (L) vm_throw(L, 1000);
        return nullptr;
    }
    return vm_realloc(L, block, oldn * elem, newn * elem);
}

void vm_throw(kvState* L, int code) {
    if (L->errorJmp) {
        L->errorJmp->status = code;
        throw kvThrow{code};
    }
    // No protected call to unwind to: the program ends at once.
    G(L)->panic(L);
    fflush(nullptr);
    _Exit(20);
}

int vm_run_protected(kvState* L, kvProtectedBody body, void* data) {
    kvProtection point;
    point.previous = L->errorJmp;
    point.status = 0;
    L->errorJmp = &point;
    try {
        body(L, data);
    } catch (const kvThrow& e) {
        point.status = e.code;
    }
    L->errorJmp = point.previous;
    return point.status;
}
