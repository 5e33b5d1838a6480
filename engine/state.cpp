// Opening and closing of the interpreter state.
#include "engine/vm_internal.h"

#include <new>

int vm_default_panic(kvState*) {
    return 0;
}

static void open_body(kvState* L, void*) {
    // The global state is not accounted by the allocator: its size and the
    // state's are set as the first bytes in use below.
    kvGlobalState* g =
        static_cast<kvGlobalState*>(vm_realloc(nullptr, nullptr, 0, sizeof(kvGlobalState)));
    if (!g) vm_throw(L, KV_ERR_OUT_OF_MEMORY);
    new (g) kvGlobalState();
    L->l_G = g;
    g->mainthread = L;
    g->panic = vm_default_panic;
    g->GCthreshold = 0;
    kv_setnil(&g->registry);
    kv_setnil(&g->defaultmeta);
    kv_setnil(&g->dummynode.key);
    kv_setnil(&g->dummynode.val);
    g->dummynode.next = nullptr;
    // The method cache is the interpreter's own bookkeeping, not memory a
    // script made: it does not count towards the collector's threshold.
    g->nblocks = sizeof(kvState) + sizeof(kvGlobalState) - sizeof(g->methods);

    L->stack = vm_new_vector<kvValue>(L, KV_BASIC_STACK_SIZE);
    L->stacksize = KV_BASIC_STACK_SIZE;
    for (int i = 0; i < KV_BASIC_STACK_SIZE; i++)
        kv_setnil(&L->stack[i]);
    L->stack_last = L->stack + (KV_BASIC_STACK_SIZE - KV_EXTRA_STACK - 1);
    L->base_ci = vm_new_vector<kvCallInfo>(L, KV_BASIC_CI_SIZE);
    for (int i = 0; i < KV_BASIC_CI_SIZE; i++)
        L->base_ci[i] = kvCallInfo{};
    L->size_ci = KV_BASIC_CI_SIZE;
    L->end_ci = L->base_ci + KV_BASIC_CI_SIZE;
    L->ci = L->base_ci;
    L->ci->state = KV_CI_NATIVE;
    L->base = L->top = L->stack + 1;
    L->ci->base = L->base;
    L->ci->top = L->base + KV_MINSTACK;

    // The default metatable is its own metatable (vm_table_new makes it so
    // while no default exists yet).
    kv_settable(&g->defaultmeta, vm_table_new(L, 0, 0));
    kv_settable(&L->gt, vm_table_new(L, 0, 4));
    kv_settable(&g->registry, vm_table_new(L, 4, 4));

    vm_str_resize(L, 32);
    vm_tm_init(L);
    vm_str_new(L, "not enough memory")->marked |= KV_GC_FIXED;
    g->GCthreshold = 4 * g->nblocks;
}

kvState* vm_open() {
    kvState* L = static_cast<kvState*>(vm_realloc(nullptr, nullptr, 0, sizeof(kvState)));
    if (!L) return nullptr;
    new (L) kvState(); // every field zero or null
    L->kind = KV_TTHREAD;
    L->marked = 0;
    L->allowhook = 1;
    kv_setnil(&L->gt);
    if (vm_run_protected(L, open_body, nullptr) != 0) {
        vm_close_state(L);
        return nullptr;
    }
    return L;
}

static void close_finalize_body(kvState* L, void*) {
    vm_gc_call_finalizers(L);
}

void vm_close(kvState* L) {
    L = G(L)->mainthread;
    vm_close_upvalues(L, L->stack);
    // No collection is running, so no userdata carries the reached bit:
    // every one with a pending "__gc" moves to the to-finalise list.
    vm_gc_separate_udata(L);
    L->errfunc = 0;
    int status;
    do {
        // Each run takes the failing finaliser off the list before calling
        // it, so a failure only skips that one.
        L->ci = L->base_ci;
        L->base = L->top = L->ci->base;
        L->nCcalls = 0;
        status = vm_run_protected(L, close_finalize_body, nullptr);
    } while (status != 0);
    vm_close_state(L);
}

void vm_close_state(kvState* L) {
    kvGlobalState* g = L->l_G;
    if (L->stack) vm_close_upvalues(L, L->stack);
    if (g) {
        // Userdata still waiting for a finaliser go back to the userdata list.
        while (g->tmudata) {
            kvGCObject* o = g->tmudata;
            g->tmudata = o->next;
            o->next = g->rootudata;
            g->rootudata = o;
        }
        vm_gc_sweep(L, 1);
        vm_str_free_table(L);
        vm_free_vector(L, g->buff, g->buffsize);
        g->buff = nullptr;
        g->buffsize = 0;
    }
    vm_free_vector(L, L->base_ci, L->size_ci);
    vm_free_vector(L, L->stack, static_cast<size_t>(L->stacksize));
    if (g) {
        vm_block_cache_free(&g->blocks);
        vm_realloc(nullptr, g, sizeof(kvGlobalState), 0);
    }
    vm_realloc(nullptr, L, sizeof(kvState), 0);
}
