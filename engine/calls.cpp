// Calls, protected execution and the engine allocator.
#include "engine/vm_internal.h"

#include "platform/amigaos4/os_debug.h"
#include "runtime/error_raise.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// ---- The allocator's block cache --------------------------------------------

namespace {

constexpr size_t block_class(size_t size) {
    return (size - 1) / KV_BLOCK_GRAIN;
}
constexpr size_t class_bytes(size_t c) {
    return (c + 1) * KV_BLOCK_GRAIN;
}

// While a block waits in the cache no one may touch it: under
// AddressSanitizer it is poisoned but for the link word the cache itself
// reads and writes.
#if defined(__SANITIZE_ADDRESS__)
void hide_block(void* block, size_t bytes) {
    __asan_poison_memory_region(block, bytes);
}
void show_block(void* block, size_t bytes) {
    __asan_unpoison_memory_region(block, bytes);
}
#else
void hide_block(void*, size_t) {}
void show_block(void*, size_t) {}
#endif

void* take_block(kvBlockCache* cache, size_t c) {
    void* block = cache->heads[c];
    if (!block) return nullptr;
    show_block(block, sizeof(void*));
    cache->heads[c] = *static_cast<void**>(block);
    show_block(block, class_bytes(c));
    cache->bytes -= class_bytes(c);
    return block;
}

// Keeps a block of class c, or frees it when the cache is full.
void keep_block(kvBlockCache* cache, void* block, size_t c) {
    if (!vm_block_cache_keep(cache, block, c)) {
        free(block);
        return;
    }
    hide_block(block, class_bytes(c));
}

} // namespace

void vm_block_cache_free(kvBlockCache* cache) {
    for (size_t c = 0; c < size_t(KV_BLOCK_CLASSES); c++) {
        while (void* block = take_block(cache, c))
            free(block);
    }
}

// Every block of up to KV_BLOCK_CACHE_MAX bytes is allocated with the whole
// of its class, with or without a state, so a freed one (its old size says
// its class) serves any later request of that class.
void* vm_realloc(kvState* L, void* block, size_t oldsize, size_t newsize) {
    if (newsize == 0) {
        if (!block) return nullptr;
        if (!L) {
            free(block);
            return nullptr;
        }
        G(L)->nblocks -= oldsize;
        if (oldsize > 0 && oldsize <= KV_BLOCK_CACHE_MAX)
            keep_block(&G(L)->blocks, block, block_class(oldsize));
        else
            free(block);
        return nullptr;
    }
    if (newsize >= 4294967293u) {
        if (L) vm_raise_error(L, KV_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    void* p;
    if (newsize <= KV_BLOCK_CACHE_MAX) {
        const size_t c = block_class(newsize);
        if (block && oldsize > 0 && oldsize <= KV_BLOCK_CACHE_MAX && block_class(oldsize) == c) {
            p = block; // the block's class holds the new size too
        } else if (!block && L && (p = take_block(&G(L)->blocks, c))) {
        } else {
            p = realloc(block, class_bytes(c));
        }
    } else {
        p = realloc(block, newsize);
    }
    if (!p) {
        if (L) vm_throw(L, KV_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (L) G(L)->nblocks += newsize - oldsize;
    return p;
}

void* vm_realloc_vector(kvState* L, void* block, size_t oldn, size_t newn, size_t elem) {
    // Counts come from chunks and scripts: check the product before allocating.
    if (elem != 0 && newn > (SIZE_MAX / 2) / elem) {
        if (L) vm_throw(L, KV_ERR_OUT_OF_MEMORY);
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

// ---- Calls ------------------------------------------------------------------

int32_t g_debug_output = 0;
kvCommandFn g_get_last_error_fn = nullptr;

namespace {

// Command return values 0 .. 999 are result counts.
constexpr uint32_t kMaxResultCount = 999;
// Reserve kept above the stack limit (the limit is the first slot + size - 6).
constexpr int kStackReserve = KV_EXTRA_STACK + 1;
// Native call depth at which 1135 is thrown without raising it again.
constexpr int kNativeCallHardLimit = 225;
// Largest stack the engine grows to (slots); beyond it memory is exhausted.
constexpr int kMaxStackSlots = 1 << 26;

// A value that is no function is called through its "__call" method, with
// the value itself as the first argument. Returns the (possibly moved)
// function slot.
kvValue* call_method_slot(kvState* L, kvValue* func) {
    const kvValue* tm = vm_tm_get_by_value(L, func, TM_CALL);
    if (tm == nullptr || tm->tt != KV_TFUNCTION)
        vm_type_error(L, func, KV_ERR_FUNCTION_NOT_FOUND, "()");
    kvValue method = *tm;
    ptrdiff_t funcr = vm_save_stack(L, func);
    vm_check_stack_room(L, 1);
    func = vm_restore_stack(L, funcr);
    for (kvValue* p = L->top; p > func; p--)
        p[0] = p[-1];
    L->top++;
    *func = method;
    return func;
}

// Moves the arguments beyond the fixed parameters into a table with keys
// 1 .. k and "n" = k, which becomes the register after the fixed parameters.
// The caller has ensured the stack room of the whole frame.
void adjust_varargs(kvState* L, const kvProto* p, int actual) {
    int nfixed = p->numparams;
    for (; actual < nfixed; actual++)
        kv_setnil(L->top++);
    int extra = actual - nfixed;
    kvTable* t = vm_table_new(L, extra, 1);
    kvValue* first = L->top - extra;
    for (int i = 0; i < extra; i++)
        *vm_table_set_int(L, t, i + 1) = first[i];
    kvValue key;
    kv_setstring(&key, vm_str_new(L, "n"));
    kv_setnumber(vm_table_set(L, t, &key), extra);
    L->top = first;
    kv_settable(L->top++, t);
}

// The DebugOutput trace of a command call. Script text goes through "%s".
void trace_call(kvState* L) {
    kvDebugInfo ar{};
    const char* name = nullptr;
    if (vm_get_stack(L, 0, &ar) && vm_get_info(L, "n", &ar)) name = ar.name;
    os_debug_printf("Now calling %s()", name ? name : "?");
    int count = static_cast<int>(L->top - L->base);
    if (count > 0) os_debug_printf(" with arguments ");
    for (int i = 1; i <= count; i++) {
        const kvValue* v = L->base + (i - 1);
        switch (v->tt) {
        case KV_TNIL: os_debug_printf("#%d=(NIL) ", i); break;
        case KV_TNUMBER: os_debug_printf("#%d=(NUMBER)%g ", i, v->value.n); break;
        case KV_TSTRING:
            os_debug_printf("#%d=(STRING)\"%s\" ", i, kv_str_data(kv_tsvalue(v)));
            break;
        case KV_TTABLE:
            os_debug_printf("#%d=(TABLE)%p ", i, static_cast<void*>(v->value.gc));
            break;
        case KV_TFUNCTION:
            os_debug_printf("#%d=(FUNCPTR)%p ", i, static_cast<void*>(v->value.gc));
            break;
        default: os_debug_printf("#%d=(INTERNAL)%d ", i, v->tt); break;
        }
    }
    os_debug_printf("\n");
}

} // namespace

// The array may double past 4096 once so that the overflow error itself can
// still be raised (with its line and context) in a record of its own.
void vm_grow_call_records(kvState* L) {
    if (L->size_ci > KV_MAX_CALLS) vm_throw(L, KV_ERR_STACK_OVERFLOW);
    vm_realloc_call_records(L, 2 * L->size_ci);
    if (L->size_ci > KV_MAX_CALLS) vm_raise_error(L, KV_ERR_STACK_OVERFLOW);
}

ptrdiff_t vm_precall(kvState* L, kvValue* func, int* err) {
    if (func->tt != KV_TFUNCTION) func = call_method_slot(L, func);
    ptrdiff_t funcr = vm_save_stack(L, func);
    kvClosureHeader* cl = kv_clvalue(func);
    if (!cl->isnative) {
        const kvProto* p = static_cast<kvScriptClosure*>(cl)->p;
        // Room for the whole frame first: the vararg adjustment pushes into it.
        int need = p->maxstacksize > p->numparams + 1 ? p->maxstacksize : p->numparams + 1;
        vm_check_stack_room(L, need);
        func = vm_restore_stack(L, funcr);
        if (p->is_vararg) adjust_varargs(L, p, static_cast<int>(L->top - func - 1));
        kvCallInfo* ci = vm_next_call_record(L);
        func = vm_restore_stack(L, funcr);
        L->base = ci->base = func + 1;
        ci->top = L->base + p->maxstacksize;
        ci->savedpc = p->code;
        ci->livepc = nullptr;
        ci->tailcalls = 0;
        ci->state = KV_CI_SAVEDPC;
        for (kvValue* s = L->top; s < ci->top; s++)
            kv_setnil(s);
        L->top = ci->top;
        return KV_PCRSCRIPT;
    }
    vm_check_stack_room(L, KV_MINSTACK);
    kvCallInfo* ci = vm_next_call_record(L);
    func = vm_restore_stack(L, funcr);
    L->base = ci->base = func + 1;
    ci->top = L->top + KV_MINSTACK;
    ci->savedpc = nullptr;
    ci->livepc = nullptr;
    ci->tailcalls = 0;
    ci->state = KV_CI_NATIVE;
    if (L->hookmask & KV_MASKCALL) vm_call_hook(L, KV_HOOKCALL, -1);
    if (g_debug_output && !g_quit_flag) trace_call(L);
    kvCommandFn f = static_cast<kvNativeClosure*>(kv_clvalue(vm_restore_stack(L, funcr)))->f;
    if (f != g_get_last_error_fn) g_last_error = 0;
    int v = f(L);
    if (static_cast<uint32_t>(v) <= kMaxResultCount) {
        // A command that claims more results than its frame holds gets its frame.
        kvValue* first = L->top - v;
        if (first < L->ci->base) first = L->ci->base;
        return vm_save_stack(L, first);
    }
    if (v == -1 || v == -2) return v;
    *err = v;
    return vm_save_stack(L, L->top);
}

void vm_postcall(kvState* L, int wanted, kvValue* firstResult) {
    if (L->hookmask & KV_MASKRET) {
        ptrdiff_t fr = firstResult ? vm_save_stack(L, firstResult) : -1;
        vm_call_hook(L, KV_HOOKRET, -1);
        // Hooks may call functions: keep the record by its index.
        ptrdiff_t ci = vm_ci_index(L, L->ci);
        if (!(L->ci->state & KV_CI_NATIVE)) {
            while (L->base_ci[ci].tailcalls > 0) {
                L->base_ci[ci].tailcalls--;
                vm_call_hook(L, KV_HOOKTAILRET, -1);
            }
        }
        firstResult = fr >= 0 ? vm_restore_stack(L, fr) : nullptr;
    }
    kvValue* res = L->ci->base - 1;
    L->ci--;
    L->base = L->ci->base;
    if (firstResult) {
        // By fields: a command's results were mostly pushed just now.
        for (; wanted != 0 && firstResult < L->top; wanted--)
            kv_copy(res++, firstResult++);
    }
    if (wanted > 0) {
        // Padding may reach above the frame that the stack room covers.
        if (L->stack_last - res <= wanted) {
            ptrdiff_t r = vm_save_stack(L, res);
            L->top = res;
            vm_grow_stack(L, wanted);
            res = vm_restore_stack(L, r);
        }
        while (wanted-- > 0)
            kv_setnil(res++);
    }
    L->top = res;
}

int vm_do_call(kvState* L, kvValue* func, int nresults) {
    if (++L->nCcalls >= KV_MAX_NATIVE_CALLS) {
        if (L->nCcalls == KV_MAX_NATIVE_CALLS) vm_raise_error(L, KV_ERR_STACK_OVERFLOW);
        // An error while handling that error.
        if (L->nCcalls >= kNativeCallHardLimit) vm_throw(L, KV_ERR_STACK_OVERFLOW);
    }
    ptrdiff_t own = vm_ci_index(L, L->ci) + 1;
    int err = 0;
    ptrdiff_t r = vm_precall(L, func, &err);
    kvValue* first = nullptr;
    if (r == KV_PCRSCRIPT) {
        first = vm_execute(L);
        if (!first) {
            // Stopped by the quit flag or a failed check: the frames the
            // activation entered are abandoned together with its own.
            L->ci = L->base_ci + own;
            L->base = L->ci->base;
            vm_close_upvalues(L, L->base);
        }
    } else if (r >= 0) {
        first = vm_restore_stack(L, r);
    }
    vm_postcall(L, nresults, first);
    L->nCcalls--;
    vm_gc_check(L);
    return err;
}

void vm_grow_stack(kvState* L, int n) {
    if (n <= L->stacksize)
        vm_realloc_stack(L, 2 * L->stacksize);
    else
        vm_realloc_stack(L, L->stacksize + n + KV_EXTRA_STACK);
}

void vm_realloc_stack(kvState* L, int newsize) {
    if (newsize > kMaxStackSlots) vm_throw(L, KV_ERR_OUT_OF_MEMORY);
    kvValue* old = L->stack;
    kvValue* stack = vm_new_vector<kvValue>(L, static_cast<size_t>(newsize));
    int keep = L->stacksize < newsize ? L->stacksize : newsize;
    if (keep > 0) memcpy(stack, old, sizeof(kvValue) * static_cast<size_t>(keep));
    for (int i = keep; i < newsize; i++)
        kv_setnil(stack + i);
    // Every pointer into the old array moves by the same distance.
    auto moved = [&](kvValue* p) { return stack + (p - old); };
    L->top = moved(L->top);
    L->base = moved(L->base);
    for (kvCallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
        ci->base = moved(ci->base);
        ci->top = moved(ci->top);
    }
    for (kvGCObject* o = L->openupval; o; o = o->next) {
        kvUpvalue* up = static_cast<kvUpvalue*>(o);
        up->v = moved(up->v);
    }
    vm_free_vector(L, old, static_cast<size_t>(L->stacksize));
    L->stack = stack;
    L->stacksize = newsize;
    L->stack_last = stack + newsize - kStackReserve;
}

void vm_realloc_call_records(kvState* L, int newsize) {
    ptrdiff_t running = vm_ci_index(L, L->ci);
    L->base_ci = static_cast<kvCallInfo*>(vm_realloc_vector(
        L, L->base_ci, L->size_ci, static_cast<size_t>(newsize), sizeof(kvCallInfo)));
    for (int i = L->size_ci; i < newsize; i++)
        L->base_ci[i] = kvCallInfo{};
    L->size_ci = static_cast<uint16_t>(newsize);
    L->ci = L->base_ci + running;
    L->end_ci = L->base_ci + newsize;
}

int vm_protected_call(kvState* L, kvProtectedBody body, void* data, ptrdiff_t oldtop,
                      ptrdiff_t errfunc) {
    uint16_t depth = L->nCcalls;
    ptrdiff_t running = vm_ci_index(L, L->ci);
    uint8_t allowhook = L->allowhook;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = errfunc;
    int status = vm_run_protected(L, body, data);
    if (status != 0) {
        vm_close_upvalues(L, vm_restore_stack(L, oldtop));
        L->nCcalls = depth;
        L->ci = L->base_ci + running;
        L->base = L->ci->base;
        L->allowhook = allowhook;
        L->stack_last = L->stack + L->stacksize - kStackReserve;
        if (L->size_ci > KV_MAX_CALLS && running + 2 < KV_MAX_CALLS)
            vm_realloc_call_records(L, KV_MAX_CALLS);
    }
    L->errfunc = old_errfunc;
    return status;
}
