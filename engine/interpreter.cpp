// The interpreter loop: runs compiled script functions on their register
// frames. One activation of vm_execute runs the function it was entered for
// and every script function that one calls (script-to-script calls do not
// recurse natively), until the entered function returns, the quit flag
// stops it, a run-time check ends it, or an error unwinds it.
//
// Speed comes from three things, none of which changes what a script sees:
// - pc, base and the constants live in locals. The position is published to
//   the running call record (livepc) only before something that can read it:
//   an error, a hook, a call or a tag method.
// - One indirect jump per instruction through a 64-entry table (computed
//   goto where the compiler has it, a switch otherwise); entries 43 to 63
//   do nothing, so no range check is needed.
// - The quit flag and the hooks cost nothing per instruction while no
//   trigger is set, one comparison while one is: the loop stops to look only
//   when pc reaches its trigger position. Hook points cost one load and one
//   test of a word that is raised only when something is due. The quit
//   flag can only change when something ran (a call, a hook, a tag method,
//   a finaliser), so it is read after those. The count hook step runs before
//   every instruction; the line hook step only where it can fire: at the
//   hook points of the prototype's hook map (its first instruction, a change
//   of line) when they are reached in sequence (also after a call or a
//   return), and wherever a jump or a skip leads.
#include "engine/opcodes.h"
#include "engine/operators.h"
#include "runtime/error_raise.h"

#include <atomic>
#include <cstdint>

int32_t g_call_pc = 0;
int32_t g_jump_offset = 0;
int32_t g_gosub_depth = 0;

#if defined(__GNUC__) || defined(__clang__)
#define KV_COMPUTED_GOTO 1
#define KV_LIKELY(x) __builtin_expect(!!(x), 1)
#define KV_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define KV_COMPUTED_GOTO 0
#define KV_LIKELY(x) (x)
#define KV_UNLIKELY(x) (x)
#endif

namespace {

// A Gosub return position: the prototype it was pushed in and an instruction
// index of that prototype's code. A return only accepts an entry of the
// running prototype, so it never continues in another function's code.
struct kvGosubEntry {
    const kvProto* proto;
    int32_t index;
};
kvGosubEntry g_gosub_stack[KV_GOSUB_MAX];

[[noreturn]] void bad_code(kvState* L) {
    vm_raise_error(L, KV_ERR_BAD_BYTECODE);
}

void push_gosub(kvState* L, const kvProto* p, int32_t index) {
    if (g_gosub_depth >= KV_GOSUB_MAX) vm_raise_error(L, KV_ERR_INTERNAL_LIMIT);
    g_gosub_stack[g_gosub_depth++] = kvGosubEntry{p, index};
}

// Index of an instruction relative to code start, for any two positions:
// when they lie in different functions the number is meaningless but defined.
int32_t code_distance(const uint32_t* pc, const uint32_t* start) {
    intptr_t d = (reinterpret_cast<intptr_t>(pc) - reinterpret_cast<intptr_t>(start)) /
                 static_cast<intptr_t>(sizeof(uint32_t));
    if (d > INT32_MAX) return INT32_MAX;
    if (d < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// The limit or step of a numeric loop: nil becomes 0 and a numeric string its
// number, in the register; anything else raises 1024.
void for_operand(kvState* L, kvValue* v) {
    if (v->tt == KV_TNUMBER) return;
    if (v->tt == KV_TNIL) {
        kv_setnumber(v, 0);
        return;
    }
    kvValue scratch;
    const kvValue* n = v->tt == KV_TSTRING ? vm_value_to_number(v, &scratch) : nullptr;
    if (!n) vm_raise_error(L, KV_ERR_VALUE_EXPECTED);
    kv_setnumber(v, n->value.n);
}

// Bits of the loop's trap word. While it is zero an instruction is fetched
// and dispatched with nothing else done.
// Line hook on: the hook step runs where the hook map says.
constexpr uint32_t TRAP_LINE = 1;
// Count hook on: the hook step runs before every instruction.
constexpr uint32_t TRAP_COUNT = 2;
// The quit flag is set: stop before the next instruction.
constexpr uint32_t TRAP_QUIT = 4;
// The line hook was just installed: the next step sets it up (vm_hook_step).
constexpr uint32_t TRAP_STEP = 8;
// Line hook on, alone, with its wake word (vm_set_line_hook_wake) down:
// lines in sequence are not followed. Where a function starts and wherever
// pc jumps the word is read; when it was raised, the line hook step runs
// there and lines are followed again (TRAP_LINE) until the hook has run.
// The word is raised by other threads at moments of their own, so the
// hook runs where it would have run had the word been raised a little
// later; what the main task does itself (a command, a hook) is followed
// by RELOAD, which reads the word at once.
constexpr uint32_t TRAP_WAKE = 16;

// True while the line hook's wake word is raised.
inline bool wake_raised(const kvState* L) {
    return L->hookwake->load(std::memory_order_relaxed) != 0;
}

// The trap bits of the hook mask: the line and count bits, shifted down,
// are TRAP_LINE and TRAP_COUNT.
static_assert(KV_MASKLINE >> 2 == TRAP_LINE && KV_MASKCOUNT >> 2 == TRAP_COUNT);
inline uint32_t hook_trap(const kvState* L) {
    const uint32_t t = (uint32_t(L->hookmask) >> 2) & (TRAP_LINE | TRAP_COUNT);
    if (!L->hookinit) return t | ((t & TRAP_LINE) ? TRAP_STEP : 0);
    if (t == TRAP_LINE && L->hookwake && !wake_raised(L)) return TRAP_WAKE;
    return t;
}

// The word a hook point reads: never raised while nothing is trapped,
// always raised while the trap needs the general step (the count hook, the
// line hook followed line by line, the quit flag), and the line hook's own
// wake word while it waits for that. A hook point then costs one load and
// one test when nothing is due.
const std::atomic<uint32_t> kWordDown{0};
const std::atomic<uint32_t> kWordUp{1};
inline const std::atomic<uint32_t>* hook_point_word(const kvState* L, uint32_t trap) {
    if (!trap) return &kWordDown;
    return trap == TRAP_WAKE ? L->hookwake : &kWordUp;
}

// Field reads through tables only: the raw value, else along the chain of
// "__index" tables (with the absence bits that vm_tm_get keeps). Returns the
// value, the shared nil when the chain ends without an "__index", or null
// when an "__index" function, a value that is no table or a long chain needs
// the general rule of vm_get_field, which then starts afresh.
// The chain after a miss in h, out of the loop's way: a hit in the table
// itself is the common case and needs none of this.
[[gnu::noinline]] const kvValue* index_chain(kvState* L, kvTable* h, const kvString* key) {
    for (int depth = 0; depth < 8; depth++) {
        if (depth > 0) {
            const kvValue* v = vm_table_find_str(h, key);
            if (v->tt != KV_TNIL) return v;
        }
        kvTable* mt = h->metatable;
        if (!mt || (mt->flags & (1u << TM_INDEX))) return &kv_nil_object;
        const kvValue* tm = vm_table_find_str(mt, G(L)->tmname[TM_INDEX]);
        if (tm->tt == KV_TNIL) {
            mt->flags = static_cast<uint8_t>(mt->flags | (1u << TM_INDEX));
            return &kv_nil_object;
        }
        if (tm->tt != KV_TTABLE) return nullptr;
        h = kv_hvalue(tm);
    }
    return nullptr;
}

// The call hook and the line hook step, out of line: they run only while a
// hook is installed, and inline they would take registers from every
// instruction.
[[gnu::noinline]] void call_hook(kvState* L) {
    vm_call_hook(L, KV_HOOKCALL, -1);
}
[[gnu::noinline]] bool line_step(kvState* L, kvCallInfo* ci, const kvProto* p,
                                 const kvHookEntry* map, const uint32_t* pc) {
    return vm_line_step(L, ci, p, map, pc);
}

inline const kvValue* index_str(kvState* L, kvTable* h, const kvString* key) {
    const kvValue* v = vm_table_find_str(h, key);
    if (KV_LIKELY(v->tt != KV_TNIL)) return v;
    return index_chain(L, h, key);
}

// A method read: as index_str, with the first step of the chain inline,
// since a method usually lies in the table that its object's metatable
// names as "__index". The chain then starts afresh out of line. A value
// found in that first step goes to the cache entry learn when there is one
// (a read by a constant name at position at), and both tables it was read
// through are watched from then on.
inline const kvValue* method_str(kvState* L, kvTable* h, const kvString* key,
                                 kvMethodCacheEntry* learn, const uint32_t* at) {
    if (h->strkeys & kv_string_key_bit(key)) {
        const kvValue* v = vm_table_find_str(h, key);
        if (v->tt != KV_TNIL) return v;
    }
    kvTable* mt = h->metatable;
    if (KV_LIKELY(mt && !(mt->flags & (1u << TM_INDEX)))) {
        const kvValue* tm = vm_table_find_str(mt, G(L)->tmname[TM_INDEX]);
        if (KV_LIKELY(tm->tt == KV_TTABLE)) {
            kvTable* methods = kv_hvalue(tm);
            const kvValue* m = vm_table_find_str(methods, key);
            if (KV_LIKELY(m->tt != KV_TNIL)) {
                if (learn) {
                    mt->watched = 1;
                    methods->watched = 1;
                    learn->pc = at;
                    learn->epoch = G(L)->methods.epoch;
                    learn->mt = mt;
                    kv_copy(&learn->value, m);
                }
                return m;
            }
        }
    }
    return index_chain(L, h, key);
}

// The raw slot that a field store may write at once: a live string key, or
// an array slot (live, or empty while the metatable has no "__newindex").
// Null when the store needs vm_set_field.
inline kvValue* store_slot(kvTable* h, const kvValue* key) {
    if (key->tt == KV_TSTRING) {
        kvValue* slot = const_cast<kvValue*>(vm_table_find_str(h, kv_tsvalue(key)));
        return slot->tt != KV_TNIL ? slot : nullptr;
    }
    if (key->tt == KV_TNUMBER) {
        kvValue* slot = vm_table_array_slot(h, key->value.n);
        if (!slot) return nullptr;
        if (slot->tt != KV_TNIL) return slot;
        const kvTable* mt = h->metatable;
        if (!mt || (mt->flags & (1u << TM_NEWINDEX))) return slot;
    }
    return nullptr;
}

// The value slot of the string key s when s sits in its main node, else
// null: a field named by a constant mostly does, so its read or store takes
// one probe before the general path is set up.
inline kvValue* first_probe_str(kvTable* h, const kvString* s) {
    kvTableNode* n = &h->node[s->hash & h->nodemask];
    return (n->key.value.gc == s && n->key.tt == KV_TSTRING) ? &n->val : nullptr;
}

// A raw read by any key: the hot cases inline, the rest through the table layer.
inline const kvValue* raw_get(const kvTable* h, const kvValue* key) {
    if (key->tt == KV_TSTRING) return vm_table_find_str(h, kv_tsvalue(key));
    if (key->tt == KV_TNUMBER) {
        if (const kvValue* slot = vm_table_array_slot(h, key->value.n)) return slot;
    }
    return vm_table_get(h, key);
}

} // namespace

// The closure is made once per state and fixed: it holds nothing and is
// never collected.
int vm_next_step(kvState* L) {
    arg_check_table(L, 1);
    vm_set_top(L, 2);
    if (vm_next(L, 1)) return 2;
    vm_push_nil(L);
    return 1;
}

kvNativeClosure* vm_next_step_function(kvState* L) {
    kvGlobalState* g = G(L);
    if (!g->nextstep) {
        kvNativeClosure* c = vm_new_native_closure(L, 0);
        c->f = vm_next_step;
        c->marked |= KV_GC_FIXED;
        g->nextstep = c;
    }
    return g->nextstep;
}

kvValue* vm_execute(kvState* L) {
    const ptrdiff_t entry_ci = vm_ci_index(L, L->ci);
    const kvProto* const entry_proto = static_cast<kvScriptClosure*>(kv_clvalue(L->base - 1))->p;
    const uint32_t* const entry_code = entry_proto->code;
    const uint32_t* pc;
    // The running call record (L->ci) and the record of the entered
    // function, reloaded wherever the record array may have moved.
    kvCallInfo* ci = L->ci;
    kvCallInfo* entry_rec = ci;
    // The running closure and its constants. Its prototype, code and hook
    // map are read through cl where a rarer step needs them, which keeps
    // the registers for what every instruction uses.
    kvScriptClosure* cl;
    kvValue* k;
    kvValue* base;
    // The loop stops to look at trap when pc reaches trigger after a fetch.
    const uint32_t* trigger = nullptr;
    uint32_t trap;
    // What the hook points read (hook_point_word of trap).
    const std::atomic<uint32_t>* watch;
    uint32_t i;
    bool call_event = true;

#if KV_COMPUTED_GOTO
    static void* const kDispatch[64] = {
        &&L_OP_MOVE,        &&L_OP_LOAD_CONST,   &&L_OP_LOAD_FLAG,     &&L_OP_LOAD_NIL,
        &&L_OP_GET_UPVALUE, &&L_OP_GET_GLOBAL,   &&L_OP_GET_FIELD,     &&L_OP_SET_GLOBAL,
        &&L_OP_SET_UPVALUE, &&L_OP_SET_FIELD,    &&L_OP_NEW_TABLE,     &&L_OP_ADD,
        &&L_OP_SUB,         &&L_OP_MUL,          &&L_OP_DIV,           &&L_OP_DIVINT,
        &&L_OP_MOD,         &&L_OP_LSH,          &&L_OP_RSH,           &&L_OP_OR,
        &&L_OP_AND,         &&L_OP_XOR,          &&L_OP_POW,           &&L_OP_NEG,
        &&L_OP_NOT,         &&L_OP_BNOT,         &&L_OP_CONCAT,        &&L_OP_JMP,
        &&L_OP_EQ,          &&L_OP_LT,           &&L_OP_LE,            &&L_OP_TEST,
        &&L_OP_CALL,        &&L_OP_TAILCALL,     &&L_OP_RETURN,        &&L_OP_FOR_STEP,
        &&L_OP_ITER_STEP,   &&L_OP_ITER_PREP,    &&L_OP_SET_LIST,      &&L_OP_SET_LIST_TOP,
        &&L_OP_CLOSE_UPVALUES, &&L_OP_CLOSURE,   &&L_OP_METHOD,        &&L_OP_NONE,
        &&L_OP_NONE,        &&L_OP_NONE,         &&L_OP_NONE,          &&L_OP_NONE,
        &&L_OP_NONE,        &&L_OP_NONE,         &&L_OP_NONE,          &&L_OP_NONE,
        &&L_OP_NONE,        &&L_OP_NONE,         &&L_OP_NONE,          &&L_OP_NONE,
        &&L_OP_NONE,        &&L_OP_NONE,         &&L_OP_NONE,          &&L_OP_NONE,
        &&L_OP_NONE,        &&L_OP_NONE,         &&L_OP_NONE,          &&L_OP_NONE,
    };
    static_assert(KV_NUM_OPCODES == 43, "entries 43 to 63 do nothing");
    // While a trigger is set every opcode goes first to the check whether
    // pc reached it; while none is set the fetch goes straight on.
#define TRAP_CHECK_8 &&L_TRAP_CHECK, &&L_TRAP_CHECK, &&L_TRAP_CHECK, &&L_TRAP_CHECK, \
                     &&L_TRAP_CHECK, &&L_TRAP_CHECK, &&L_TRAP_CHECK, &&L_TRAP_CHECK
    static void* const kTrapDispatch[64] = {TRAP_CHECK_8, TRAP_CHECK_8, TRAP_CHECK_8, TRAP_CHECK_8,
                                            TRAP_CHECK_8, TRAP_CHECK_8, TRAP_CHECK_8, TRAP_CHECK_8};
#undef TRAP_CHECK_8
    void* const* disp = kDispatch;
#define VM_SWITCH(o) goto* kDispatch[o];
#define VM_CASE(name) L_##name:
#define VM_NONE_CASES L_OP_NONE:
#define VM_NEXT()                                                                                  \
    do {                                                                                           \
        i = *pc++;                                                                                 \
        goto* disp[kv_get_op(i)];                                                                  \
    } while (0)
#define SET_TRIGGER(t)                                                                             \
    do {                                                                                           \
        trigger = (t);                                                                             \
        disp = trigger ? kTrapDispatch : kDispatch;                                                \
    } while (0)
#else
#define VM_SWITCH(o) switch (o)
#define VM_CASE(name) case name:
#define VM_NONE_CASES                                                                              \
    case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 50: case 51: case 52:      \
    case 53: case 54: case 55: case 56: case 57: case 58: case 59: case 60: case 61: case 62:      \
    case 63:
#define VM_NEXT() goto next
#define SET_TRIGGER(t) (trigger = (t))
#endif
#define SET_TRAP(t)                                                                                \
    do {                                                                                           \
        trap = (t);                                                                                \
        watch = hook_point_word(L, trap);                                                          \
    } while (0)
    // The quit flag is tested before the first instruction too.
    SET_TRAP(hook_trap(L) | (g_quit_flag ? TRAP_QUIT : 0));

// The running function's prototype.
#define PROTO() (cl->p)
// The register and constant operands of the instruction in i.
#define RA() (base + kv_get_a(i))
#define RKB() (kv_get_b(i) >= KV_RK_BASE ? k + (kv_get_b(i) - KV_RK_BASE) : base + kv_get_b(i))
#define RKC() (kv_get_c(i) >= KV_RK_BASE ? k + (kv_get_c(i) - KV_RK_BASE) : base + kv_get_c(i))
// Publishes the position for whatever may read it next.
#define SAVEPC() (ci->livepc = pc)
// Sets the trigger from the trap word for the instruction at pc: that one
// when the quit flag is set, the count hook is on or the line hook needs
// setting up; else the next hook point of the map while the line hook is on.
#define ARM()                                                                                      \
    do {                                                                                           \
        if (!trap || trap == TRAP_WAKE) {                                                          \
            SET_TRIGGER(nullptr);                                                                  \
        } else if (trap != TRAP_LINE) {                                                            \
            SET_TRIGGER(pc + 1);                                                                   \
        } else {                                                                                   \
            kvProto* armed = PROTO();                                                              \
            const kvHookEntry* map = armed->hookmap ? armed->hookmap : vm_hook_map(L, armed);      \
            SET_TRIGGER(armed->code + map[pc - armed->code].next + 1);                             \
        }                                                                                          \
    } while (0)
// After anything that may have run script code, a hook or a finaliser: the
// stack may have moved, and the quit flag and the hooks may have changed.
// Nothing else sets the quit flag (it belongs to the main task), so reading
// it here is reading it before the next instruction.
#define RELOAD()                                                                                   \
    do {                                                                                           \
        ci = L->ci;                                                                                \
        entry_rec = L->base_ci + entry_ci;                                                         \
        base = L->base;                                                                            \
        SET_TRAP(hook_trap(L) | (g_quit_flag ? TRAP_QUIT : 0));                                    \
        FOLLOW_FROM_HERE();                                                                        \
        ARM();                                                                                     \
    } while (0)
// The wake word may have been raised while lines were not followed: from
// here on they are, from this instruction, as the step before it would
// have left the saved position.
#define FOLLOW_FROM_HERE()                                                                         \
    do {                                                                                           \
        if (trap == TRAP_LINE && L->hookwake) ci->savedpc = pc;                                    \
    } while (0)
// At a function's first instruction: a hook point.
#define ENTERED()                                                                                  \
    do {                                                                                           \
        if (KV_UNLIKELY(watch->load(std::memory_order_relaxed))) SET_TRIGGER(pc + 1);              \
    } while (0)
// After pc moved other than to the next instruction, by the instruction
// before the position src: a hook step runs at the new position (the hook
// map knows only positions reached in sequence) and compares with src, as
// the rule's step before the moving instruction would have left the saved
// position (unless the count hook took that step; the count path runs
// every step itself).
#define JUMPED_FROM(src)                                                                           \
    do {                                                                                           \
        if (KV_UNLIKELY(watch->load(std::memory_order_relaxed))) {                                 \
            if (!(trap & TRAP_COUNT)) ci->savedpc = (src);                                         \
            SET_TRIGGER(pc + 1);                                                                   \
        }                                                                                          \
    } while (0)
// Before an instruction's general path, after its fast path: the
// instruction word hidden from the compiler, so that it decodes the operands
// again here instead of preparing them (and keeping them on the stack)
// before the fast path has even looked.
#define OPERANDS_AFRESH() asm("" : "+r"(i))
#define PROTECT(x)                                                                                 \
    do {                                                                                           \
        SAVEPC();                                                                                  \
        x;                                                                                         \
        RELOAD();                                                                                  \
    } while (0)
#define BAD_CODE()                                                                                 \
    do {                                                                                           \
        SAVEPC();                                                                                  \
        bad_code(L);                                                                               \
    } while (0)
// The collection step after an instruction that allocates much.
#define GC_STEP()                                                                                  \
    do {                                                                                           \
        if (G(L)->nblocks >= G(L)->GCthreshold) PROTECT(vm_gc_collect(L));                         \
    } while (0)
// Takes the jump of the OP_JMP that follows a test, or skips it.
#define TEST_JUMP() (pc += kv_get_j(*pc) + 1)
#define TEST_SKIP() (pc++)

newframe:
    // Entry into a called function (call_event) or back into a caller.
    {
        ci = L->ci;
        entry_rec = L->base_ci + entry_ci;
        ci->state = KV_CI_HASFRAME;
        pc = ci->savedpc;
        ci->livepc = pc;
        cl = static_cast<kvScriptClosure*>(kv_clvalue(ci->base - 1));
        k = cl->p->k;
        base = L->base;
        // The trap word goes on from the frame before: only the call hook
        // runs anything here.
        if (call_event && (L->hookmask & KV_MASKCALL)) {
            call_hook(L);
            RELOAD();
            ENTERED();
        } else {
            ARM();
            if (call_event) ENTERED();
        }
    }
    VM_NEXT();

#if !KV_COMPUTED_GOTO
next:
    i = *pc++;
    if (KV_UNLIKELY(pc == trigger)) goto on_trap;
#endif
dispatch:
    VM_SWITCH(kv_get_op(i)) {
        VM_CASE(OP_MOVE) {
            kv_copy(RA(), base + kv_get_b(i));
            VM_NEXT();
        }
        VM_CASE(OP_LOAD_CONST) {
            kv_copy(RA(), k + kv_get_bx(i));
            VM_NEXT();
        }
        VM_CASE(OP_LOAD_FLAG) {
            kv_setnumber(RA(), kv_get_b(i));
            if (kv_get_c(i)) {
                const uint32_t* src = pc++;
                JUMPED_FROM(src);
            }
            VM_NEXT();
        }
        VM_CASE(OP_LOAD_NIL) {
            // From R(B) downwards; R(B) is set even when B < A.
            const int a = kv_get_a(i);
            for (int r = kv_get_b(i);; r--) {
                kv_setnil(base + r);
                if (r <= a) break;
            }
            VM_NEXT();
        }
        VM_CASE(OP_GET_UPVALUE) {
            kv_copy(RA(), kv_sclosure_upvals(cl)[kv_get_b(i)]->v);
            VM_NEXT();
        }
        VM_CASE(OP_GET_GLOBAL) {
            kvValue* key = k + kv_get_bx(i);
            if (KV_LIKELY(cl->g.tt == KV_TTABLE)) {
                if (const kvValue* v = index_str(L, kv_hvalue(&cl->g), kv_tsvalue(key))) {
                    kv_copy(RA(), v);
                    VM_NEXT();
                }
            }
            kvValue globals = cl->g;
            PROTECT(vm_get_field(L, &globals, key, RA(), 0, 0));
            VM_NEXT();
        }
        VM_CASE(OP_GET_FIELD) {
            // A field named by a constant string, found at its first probe.
            if (KV_LIKELY(kv_get_c(i) >= KV_RK_BASE)) {
                const kvValue* table = base + kv_get_b(i);
                const kvValue* name = k + (kv_get_c(i) - KV_RK_BASE);
                if (KV_LIKELY(table->tt == KV_TTABLE && name->tt == KV_TSTRING)) {
                    const kvValue* v = first_probe_str(kv_hvalue(table), kv_tsvalue(name));
                    if (KV_LIKELY(v && v->tt != KV_TNIL)) {
                        kv_copy(RA(), v);
                        VM_NEXT();
                    }
                }
            }
            OPERANDS_AFRESH();
            kvValue* rb = base + kv_get_b(i);
            kvValue* key = RKC();
            if (KV_LIKELY(rb->tt == KV_TTABLE)) {
                kvTable* h = kv_hvalue(rb);
                // An absent field raises 1159 through the general rule.
                if (KV_LIKELY(key->tt == KV_TSTRING)) {
                    const kvValue* v = index_str(L, h, kv_tsvalue(key));
                    if (KV_LIKELY(v && v->tt != KV_TNIL)) {
                        kv_copy(RA(), v);
                        VM_NEXT();
                    }
                } else {
                    const kvValue* v = raw_get(h, key);
                    if (KV_LIKELY(v->tt != KV_TNIL)) {
                        kv_copy(RA(), v);
                        VM_NEXT();
                    }
                }
            }
            PROTECT(vm_get_field(L, rb, key, RA(), 0, 1));
            VM_NEXT();
        }
        VM_CASE(OP_SET_GLOBAL) {
            kvValue* key = k + kv_get_bx(i);
            if (KV_LIKELY(cl->g.tt == KV_TTABLE)) {
                kvTable* h = kv_hvalue(&cl->g);
                if (kvValue* slot = store_slot(h, key)) {
                    kv_copy(slot, RA());
                    h->flags = 0; // as every store through vm_table_set
                    if (KV_UNLIKELY(h->watched)) G(L)->methods.epoch++;
                    VM_NEXT();
                }
            }
            kvValue globals = cl->g;
            PROTECT(vm_set_field(L, &globals, key, RA()));
            VM_NEXT();
        }
        VM_CASE(OP_SET_UPVALUE) {
            kv_copy(kv_sclosure_upvals(cl)[kv_get_b(i)]->v, RA());
            VM_NEXT();
        }
        VM_CASE(OP_SET_FIELD) {
            // A field named by a constant string that the table holds at its
            // first probe.
            if (KV_LIKELY(kv_get_b(i) >= KV_RK_BASE)) {
                kvValue* table = RA();
                const kvValue* name = k + (kv_get_b(i) - KV_RK_BASE);
                if (KV_LIKELY(table->tt == KV_TTABLE && name->tt == KV_TSTRING)) {
                    kvTable* h = kv_hvalue(table);
                    kvValue* slot = first_probe_str(h, kv_tsvalue(name));
                    if (KV_LIKELY(slot && slot->tt != KV_TNIL)) {
                        kv_copy(slot, RKC());
                        h->flags = 0; // as every store through vm_table_set
                        if (KV_UNLIKELY(h->watched)) G(L)->methods.epoch++;
                        VM_NEXT();
                    }
                }
            }
            OPERANDS_AFRESH();
            kvValue* ra = RA();
            kvValue* key = RKB();
            kvValue* val = RKC();
            if (KV_LIKELY(ra->tt == KV_TTABLE)) {
                kvTable* h = kv_hvalue(ra);
                if (kvValue* slot = store_slot(h, key)) {
                    kv_copy(slot, val);
                    h->flags = 0; // as every store through vm_table_set
                    if (KV_UNLIKELY(h->watched)) G(L)->methods.epoch++;
                    VM_NEXT();
                }
            }
            PROTECT(vm_set_field(L, ra, key, val));
            VM_NEXT();
        }
        VM_CASE(OP_NEW_TABLE) {
            // Array part (B mod 8) x 2^(B div 8), computed without overflow.
            const int b = kv_get_b(i), c = kv_get_c(i);
            uint64_t narray = uint64_t(b & 7);
            const int shift = b >> 3;
            SAVEPC();
            if (narray != 0 && shift > KV_MAX_TABLE_BITS) vm_raise_error(L, KV_ERR_TABLE_OVERFLOW);
            narray <<= shift;
            if (narray > (uint64_t(1) << KV_MAX_TABLE_BITS) || c > KV_MAX_TABLE_BITS)
                vm_raise_error(L, KV_ERR_TABLE_OVERFLOW);
            kv_settable(RA(), vm_table_new(L, static_cast<int32_t>(narray), c));
            GC_STEP();
            VM_NEXT();
        }

        // Number with number inline, with vm_arith's results; the rest there.
#define ARITH_CASE(opcode, event)                                                                  \
    VM_CASE(opcode) {                                                                              \
        kvValue* rb = RKB();                                                                       \
        kvValue* rc = RKC();                                                                       \
        if (KV_LIKELY(rb->tt == KV_TNUMBER && rc->tt == KV_TNUMBER)) {                             \
            double r;                                                                              \
            if (KV_LIKELY(vm_number_arith(event, rb->value.n, rc->value.n, &r))) {                 \
                kv_setnumber(RA(), r);                                                             \
                VM_NEXT();                                                                         \
            }                                                                                      \
            SAVEPC();                                                                              \
            vm_raise_error(L, KV_ERR_DIVISION_BY_ZERO);                                                 \
        }                                                                                          \
        PROTECT(vm_arith(L, RA(), rb, rc, event));                                                 \
        VM_NEXT();                                                                                 \
    }
        ARITH_CASE(OP_ADD, TM_ADD)
        ARITH_CASE(OP_SUB, TM_SUB)
        ARITH_CASE(OP_MUL, TM_MUL)
        ARITH_CASE(OP_DIV, TM_DIV)
        ARITH_CASE(OP_DIVINT, TM_DIVINT)
        ARITH_CASE(OP_MOD, TM_MOD)
        ARITH_CASE(OP_LSH, TM_LSH)
        ARITH_CASE(OP_RSH, TM_RSH)
        ARITH_CASE(OP_OR, TM_OR)
        ARITH_CASE(OP_AND, TM_AND)
        ARITH_CASE(OP_XOR, TM_XOR)
        ARITH_CASE(OP_POW, TM_POW)
#undef ARITH_CASE

        VM_CASE(OP_NEG) {
            kvValue* rb = base + kv_get_b(i);
            if (KV_LIKELY(rb->tt == KV_TNUMBER))
                kv_setnumber(RA(), -rb->value.n);
            else
                PROTECT(vm_unary_arith(L, RA(), rb, TM_UNM));
            VM_NEXT();
        }
        VM_CASE(OP_NOT) {
            kv_setnumber(RA(), kv_is_false(base + kv_get_b(i)) ? 1 : 0);
            VM_NEXT();
        }
        VM_CASE(OP_BNOT) {
            PROTECT(vm_unary_arith(L, RA(), base + kv_get_b(i), TM_NOT));
            VM_NEXT();
        }
        VM_CASE(OP_CONCAT) {
            const int b = kv_get_b(i), c = kv_get_c(i);
            // The verifier bounds C by 250 only; the values must lie in the frame.
            if (c >= PROTO()->maxstacksize || b > c) BAD_CODE();
            // Where nothing reads the operands again, the numbers need no
            // texts of their own.
            kvProto* running = PROTO();
            bool done = false;
            if (b < c && vm_concat_is_plain(running, int32_t(pc - running->code) - 1))
                PROTECT(done = vm_concat_plain(L, b, c));
            if (!done) PROTECT(vm_concat_values(L, c - b + 1, c));
            kv_copy(base + kv_get_a(i), base + b);
            GC_STEP();
            VM_NEXT();
        }
        VM_CASE(OP_JMP) {
            if (kv_get_jkind(i) == KV_JMP_GOSUB) {
                SAVEPC();
                push_gosub(L, PROTO(), int32_t(pc - PROTO()->code));
            }
            const uint32_t* src = pc;
            pc += kv_get_j(i);
            JUMPED_FROM(src);
            VM_NEXT();
        }

        // The comparisons: number with number inline, the rest through the
        // operator routines; then the jump when the result equals A.
#define COMPARE_CASE(opcode, op, routine)                                                          \
    VM_CASE(opcode) {                                                                              \
        kvValue* rb = RKB();                                                                       \
        kvValue* rc = RKC();                                                                       \
        int r;                                                                                     \
        if (KV_LIKELY(rb->tt == KV_TNUMBER && rc->tt == KV_TNUMBER))                               \
            r = rb->value.n op rc->value.n;                                                        \
        else                                                                                       \
            PROTECT(r = routine(L, rb, rc));                                                       \
        const uint32_t* src = pc;                                                                  \
        if (r == kv_get_a(i))                                                                      \
            TEST_JUMP();                                                                           \
        else                                                                                       \
            TEST_SKIP();                                                                           \
        JUMPED_FROM(src);                                                                          \
        VM_NEXT();                                                                                 \
    }
        COMPARE_CASE(OP_EQ, ==, vm_equal_values)
        COMPARE_CASE(OP_LT, <, vm_lt_values)
        COMPARE_CASE(OP_LE, <=, vm_le_values)
#undef COMPARE_CASE

        VM_CASE(OP_TEST) {
            kvValue* rb = base + kv_get_b(i);
            const uint32_t* src = pc;
            if (int(kv_is_false(rb)) == kv_get_c(i)) {
                TEST_SKIP();
            } else {
                kv_copy(RA(), rb);
                TEST_JUMP();
            }
            JUMPED_FROM(src);
            VM_NEXT();
        }
        VM_CASE(OP_CALL) {
            const int a = kv_get_a(i);
            const int b = kv_get_b(i);
            kvValue* ra = base + a;
            // The frame top is the frame's base plus its register count.
            if (b != 0) {
                if (ra + b > ci->top) BAD_CODE();
                L->top = ra + b;
            }
            if (KV_LIKELY(ra->tt == KV_TFUNCTION) && !kv_clvalue(ra)->isnative) {
                // A script function with a fixed parameter list whose frame
                // fits the stack and the record array as they are: the frame
                // as vm_precall makes it, entered without leaving the loop.
                // Nothing here reads g_call_pc or the live position.
                kvScriptClosure* ncl = static_cast<kvScriptClosure*>(kv_clvalue(ra));
                kvProto* np = ncl->p;
                kvValue* nbase = ra + 1;
                kvValue* ntop = nbase + np->maxstacksize;
                if (KV_LIKELY(!np->is_vararg && ntop <= L->stack_last && ci + 1 < L->end_ci)) {
                    ci->savedpc = pc;
                    ci->state = KV_CI_SAVEDPC | KV_CI_CALLING;
                    ci->nresults = kv_get_c(i) - 1;
                    ci->callercl = cl;
                    ci->callerk = k;
                    L->ci = ++ci;
                    pc = np->code;
                    ci->base = nbase;
                    ci->top = ntop;
                    ci->savedpc = pc;
                    ci->livepc = pc;
                    ci->tailcalls = 0;
                    ci->state = KV_CI_HASFRAME;
                    for (kvValue* s = L->top; s < ntop; s++)
                        kv_setnil(s);
                    L->base = base = nbase;
                    L->top = ntop;
                    cl = ncl;
                    k = np->k;
                    if (KV_UNLIKELY(L->hookmask & KV_MASKCALL)) {
                        call_hook(L);
                        RELOAD();
                        ENTERED();
                        VM_NEXT();
                    }
                    // The trap word goes on from the caller.
                    ENTERED();
                    VM_NEXT();
                }
            }
            const int nresults = kv_get_c(i) - 1;
            g_call_pc = code_distance(pc, entry_code);
            SAVEPC();
            int err = 0;
            const ptrdiff_t r = vm_precall(L, ra, &err);
            if (r == KV_PCRSCRIPT) {
                kvCallInfo* caller = L->ci - 1;
                caller->savedpc = pc;
                caller->state = KV_CI_SAVEDPC | KV_CI_CALLING;
                caller->nresults = nresults;
                caller->callercl = cl;
                caller->callerk = k;
                call_event = true;
                goto newframe;
            }
            // A native function ran. A command's error code goes to the
            // error raising while the command is still the running record.
            if (err != 0) rt_raise_error(L, err);
            if (r == -1 || r == -2) {
                vm_postcall(L, nresults, nullptr);
                if (nresults >= 0) L->top = L->ci->top;
                RELOAD();
                // Label jump, counted from the entry code start. The target
                // must lie in the running function, and that must be the
                // entry function, or the jump would run foreign code.
                const int64_t target = int64_t(g_call_pc) + g_jump_offset;
                if (PROTO() != entry_proto || target < 0 || target >= PROTO()->sizecode) BAD_CODE();
                const int32_t call_index = int32_t(pc - PROTO()->code) - 1;
                push_gosub(L, PROTO(), r == -1 ? call_index + 1 : call_index - 1);
                const uint32_t* src = pc;
                pc = PROTO()->code + target;
                JUMPED_FROM(src);
                VM_NEXT();
            }
            vm_postcall(L, nresults, vm_restore_stack(L, r));
            if (nresults >= 0) L->top = L->ci->top;
            RELOAD();
            VM_NEXT();
        }
        VM_CASE(OP_TAILCALL) {
            const int a = kv_get_a(i);
            const int b = kv_get_b(i);
            const int nresults = kv_get_c(i) - 1;
            kvValue* ra = base + a;
            if (b != 0) {
                if (a + b > PROTO()->maxstacksize) BAD_CODE();
                L->top = ra + b;
            }
            g_call_pc = code_distance(pc, entry_code);
            SAVEPC();
            int err = 0;
            const ptrdiff_t r = vm_precall(L, ra, &err);
            if (r == KV_PCRSCRIPT) {
                // The new function takes the place of the running one: move
                // it and its frame down onto the running function's slot.
                kvCallInfo* caller = L->ci - 1;
                vm_close_upvalues_from(L, caller->base);
                kvValue* func = caller->base - 1;
                kvValue* pfunc = L->ci->base - 1;
                ptrdiff_t n = 0;
                for (; pfunc + n < L->top; n++)
                    func[n] = pfunc[n];
                caller->top = L->top = func + n;
                caller->savedpc = L->ci->savedpc;
                caller->tailcalls++;
                caller->state = KV_CI_SAVEDPC;
                L->ci--;
                L->base = L->ci->base;
                call_event = true;
                goto newframe;
            }
            if (err != 0) rt_raise_error(L, err);
            if (r == -1 || r == -2) {
                vm_postcall(L, nresults, nullptr);
                if (nresults >= 0) L->top = L->ci->top;
                RELOAD();
                const int64_t target = int64_t(g_call_pc) + g_jump_offset;
                if (PROTO() != entry_proto || target < 0 || target >= PROTO()->sizecode) BAD_CODE();
                const int32_t call_index = int32_t(pc - PROTO()->code) - 1;
                push_gosub(L, PROTO(), r == -1 ? call_index + 1 : call_index - 1);
                const uint32_t* src = pc;
                pc = PROTO()->code + target;
                JUMPED_FROM(src);
                VM_NEXT();
            }
            vm_postcall(L, nresults, vm_restore_stack(L, r));
            if (nresults >= 0) L->top = L->ci->top;
            RELOAD();
            VM_NEXT();
        }
        VM_CASE(OP_RETURN) {
            const int a = kv_get_a(i);
            const int b = kv_get_b(i);
            if (kv_get_c(i) == 1) {
                // Return from Gosub: only to a position in the running function.
                SAVEPC();
                if (g_gosub_depth <= 0) vm_raise_error(L, KV_ERR_RETURN_WITHOUT_GOSUB);
                const kvGosubEntry& e = g_gosub_stack[g_gosub_depth - 1];
                if (e.proto != PROTO() || e.index < 0 || e.index >= PROTO()->sizecode)
                    vm_raise_error(L, KV_ERR_RETURN_WITHOUT_GOSUB);
                g_gosub_depth--;
                const uint32_t* src = pc;
                pc = PROTO()->code + e.index;
                JUMPED_FROM(src);
                VM_NEXT();
            }
            kvValue* ra = base + a;
            if (b != 0) {
                if (ra + b - 1 > ci->top) BAD_CODE();
                L->top = ra + b - 1;
            }
            vm_close_upvalues_from(L, base);
            if (KV_LIKELY(ci != entry_rec && (ci[-1].state & KV_CI_CALLING) &&
                          !(L->hookmask & KV_MASKRET))) {
                kvCallInfo* caller = ci - 1;
                const int wanted = caller->nresults;
                kvValue* res = base - 1;
                if (KV_LIKELY(wanted >= 0 && res + wanted <= caller->top)) {
                    // vm_postcall for a fixed number of results within the
                    // caller's frame, with no return hook to run; then the
                    // caller goes on where it called. The record that
                    // returned is dropped, so its state stays as it was.
                    if (wanted == 1) {
                        if (ra < L->top)
                            kv_copy(res, ra);
                        else
                            kv_setnil(res);
                    } else {
                        int n = 0;
                        for (; n < wanted && ra < L->top; n++)
                            kv_copy(res++, ra++);
                        for (; n < wanted; n++)
                            kv_setnil(res++);
                    }
                    L->ci = ci = caller;
                    L->base = base = caller->base;
                    L->top = caller->top;
                    pc = caller->savedpc;
                    caller->state = KV_CI_HASFRAME;
                    caller->livepc = pc;
                    cl = caller->callercl;
                    k = caller->callerk;
                    ARM();
                    VM_NEXT();
                }
            }
            ci->state = KV_CI_SAVEDPC;
            ci->savedpc = pc;
            if (ci == entry_rec || !(ci[-1].state & KV_CI_CALLING)) return ra;
            const int wanted = kv_get_c(ci[-1].savedpc[-1]) - 1;
            vm_postcall(L, wanted, ra); // with the return hooks
            if (wanted >= 0) L->top = L->ci->top;
            // The caller's frame and position are taken up at newframe.
            SET_TRAP(hook_trap(L) | (g_quit_flag ? TRAP_QUIT : 0));
            call_event = false;
            goto newframe;
        }
        VM_CASE(OP_FOR_STEP) {
            // Code assembled without the verifier reaches here too: the
            // registers must lie below the frame top, the target in the code.
            kvValue* ra = RA();
            const kvProto* running = PROTO();
            const int64_t target = int64_t(pc - running->code) + kv_get_sbx(i);
            if (ra + 2 >= ci->top || target < 0 || target >= running->sizecode) BAD_CODE();
            if (KV_UNLIKELY(ra->tt != KV_TNUMBER || ra[1].tt != KV_TNUMBER ||
                            ra[2].tt != KV_TNUMBER)) {
                SAVEPC();
                if (ra->tt != KV_TNUMBER) vm_raise_error(L, KV_ERR_VALUE_EXPECTED);
                for_operand(L, ra + 1);
                for_operand(L, ra + 2);
            }
            const double step = ra[2].value.n;
            const double next = ra->value.n + step;
            const double limit = ra[1].value.n;
            if (step > 0 ? next <= limit : next >= limit) {
                const uint32_t* src = pc;
                pc = running->code + target;
                kv_setnumber(ra, next);
                JUMPED_FROM(src);
            }
            VM_NEXT();
        }
        VM_CASE(OP_ITER_STEP) {
            const int a = kv_get_a(i);
            const int c = kv_get_c(i);
            if (a + c + 6 > PROTO()->maxstacksize) BAD_CODE();
            kvValue* ra = base + a;
            kvValue* cb = ra + c + 3;
            kv_copy(cb, ra);
            kv_copy(cb + 1, ra + 1);
            kv_copy(cb + 2, ra + 2);
            L->top = cb + 3;
            SAVEPC();
            vm_do_call(L, cb, c + 1);
            L->top = L->ci->top;
            RELOAD();
            ra = base + a;
            cb = ra + c + 3;
            for (int j = 0; j <= c; j++)
                kv_copy(ra + 2 + j, cb + j);
            const uint32_t* src = pc;
            if (ra[2].tt == KV_TNIL)
                TEST_SKIP();
            else
                TEST_JUMP();
            JUMPED_FROM(src);
            VM_NEXT();
        }
        VM_CASE(OP_ITER_PREP) {
            const int a = kv_get_a(i);
            const int64_t target = int64_t(pc - PROTO()->code) + kv_get_sbx(i);
            if (a + 1 >= PROTO()->maxstacksize || target < 0 || target >= PROTO()->sizecode)
                BAD_CODE();
            kvValue* ra = base + a;
            if (ra->tt == KV_TTABLE) {
                // The generator of a table is the global "next", read raw;
                // without one the engine's own traversal step.
                SAVEPC();
                ra[1] = *ra;
                kvValue next;
                kv_setnil(&next);
                if (L->gt.tt == KV_TTABLE)
                    next = *vm_table_get_str(kv_hvalue(&L->gt), vm_str_new(L, "next"));
                if (next.tt == KV_TNIL) kv_setclosure(&next, vm_next_step_function(L));
                base[a] = next;
            }
            const uint32_t* src = pc;
            pc = PROTO()->code + target;
            JUMPED_FROM(src);
            VM_NEXT();
        }
        VM_CASE(OP_SET_LIST)
        VM_CASE(OP_SET_LIST_TOP) {
            const int op = kv_get_op(i);
            const int a = kv_get_a(i);
            const int bx = kv_get_bx(i);
            kvValue* ra = base + a;
            const int n = op == OP_SET_LIST ? (bx & 31) + 1 : int(L->top - ra) - 1;
            if (ra->tt != KV_TTABLE) {
                L->ci = L->base_ci + entry_ci;
                L->base = L->ci->base;
                return nullptr;
            }
            if (op == OP_SET_LIST && a + n >= PROTO()->maxstacksize) BAD_CODE();
            SAVEPC();
            kvTable* h = kv_hvalue(ra);
            const int first = bx - (bx & 31);
            for (int j = n; j > 0; j--)
                *vm_table_set_int(L, h, first + j) = ra[j];
            if (op == OP_SET_LIST_TOP) L->top = L->ci->top;
            VM_NEXT();
        }
        VM_CASE(OP_CLOSE_UPVALUES) {
            vm_close_upvalues_from(L, RA());
            VM_NEXT();
        }
        VM_CASE(OP_CLOSURE) {
            kvProto* np = PROTO()->p[kv_get_bx(i)];
            const int nup = np->nups;
            SAVEPC();
            const uint32_t* src = pc;
            kvScriptClosure* ncl = vm_new_script_closure(L, nup, &cl->g);
            ncl->p = np;
            kvUpvalue** ups = kv_sclosure_upvals(ncl);
            for (int j = 0; j < nup; j++, pc++) {
                if (kv_get_op(*pc) == OP_GET_UPVALUE)
                    ups[j] = kv_sclosure_upvals(cl)[kv_get_b(*pc)];
                else
                    ups[j] = vm_find_upvalue(L, base + kv_get_b(*pc));
            }
            kv_setclosure(RA(), ncl);
            JUMPED_FROM(src); // past the words that describe the upvalues
            GC_STEP();
            VM_NEXT();
        }
        VM_CASE(OP_METHOD) {
            // A constant name: the cache answers while the object lacks the
            // name and has the metatable it had, before the general path
            // below decodes anything. An entry for this position was learnt
            // by this instruction (every sweep ends the entries, so the code
            // cannot have gone), whose name is then a string constant.
            if (KV_LIKELY(kv_get_c(i) >= KV_RK_BASE)) {
                const kvValue* object = base + kv_get_b(i);
                if (KV_LIKELY(object->tt == KV_TTABLE)) {
                    const kvTable* h = kv_hvalue(object);
                    const kvMethodCache& cache = G(L)->methods;
                    const kvMethodCacheEntry& e =
                        cache.entry[(reinterpret_cast<uintptr_t>(pc) / sizeof(uint32_t)) % KV_METHOD_CACHE_SIZE];
                    if (e.pc == pc && e.epoch == cache.epoch && e.mt == h->metatable) {
                        const kvString* name = kv_tsvalue(k + (kv_get_c(i) - KV_RK_BASE));
                        if (!(h->strkeys & kv_string_key_bit(name)) ||
                            vm_table_find_str(h, name)->tt == KV_TNIL) {
                            kvValue* ra = RA();
                            kv_copy(ra + 1, object);
                            kv_copy(ra, &e.value);
                            VM_NEXT();
                        }
                    }
                }
            }
            OPERANDS_AFRESH();
            kvValue* ra = RA();
            kvValue* rb = base + kv_get_b(i);
            kvValue* key = RKC();
            if (key->tt != KV_TSTRING) {
                L->ci = L->base_ci + entry_ci;
                L->base = L->ci->base;
                return nullptr;
            }
            kv_copy(ra + 1, rb);
            if (KV_LIKELY(rb->tt == KV_TTABLE)) {
                kvTable* h = kv_hvalue(rb);
                const kvString* name = kv_tsvalue(key);
                // A constant name's read is remembered for the cache above.
                kvMethodCacheEntry* entry =
                    kv_get_c(i) >= KV_RK_BASE
                        ? &G(L)->methods.entry[(reinterpret_cast<uintptr_t>(pc) / sizeof(uint32_t)) %
                                               KV_METHOD_CACHE_SIZE]
                        : nullptr;
                if (const kvValue* v = method_str(L, h, name, entry, pc)) {
                    kv_copy(ra, v);
                    VM_NEXT();
                }
            }
            PROTECT(vm_get_field(L, rb, key, ra, 0, 0));
            VM_NEXT();
        }
        VM_NONE_CASES {
            VM_NEXT(); // opcodes 43 .. 63 do nothing
        }
    }

#if KV_COMPUTED_GOTO
L_TRAP_CHECK:
    if (pc != trigger) goto* kDispatch[kv_get_op(i)];
    goto on_trap;
#endif
on_trap:
    // pc reached the trigger: the instruction in i is fetched and pc points
    // after it.
    if (trap == TRAP_WAKE) SET_TRAP(TRAP_LINE); // a jump or an entry found the word raised
    if (trap == TRAP_LINE) {
        // The line hook step at a hook point, as vm_line_step does it.
        kvProto* proto = PROTO();
        if (KV_UNLIKELY(!proto->hookmap)) SAVEPC();
        const kvHookEntry* hookmap = vm_hook_map(L, proto);
        if (line_step(L, ci, proto, hookmap, pc))
            RELOAD();
        else
            SET_TRIGGER(proto->code + hookmap[pc - proto->code].next + 1);
        goto dispatch;
    }
    if (trap & TRAP_QUIT) return nullptr;
    if (trap & (TRAP_COUNT | TRAP_STEP)) {
        // The whole step: the count hook, and setting up the line hook.
        vm_hook_step(L, pc);
        RELOAD();
    } else {
        SET_TRIGGER(nullptr);
    }
    goto dispatch;

#undef VM_SWITCH
#undef VM_CASE
#undef VM_NONE_CASES
#undef VM_NEXT
#undef RA
#undef RKB
#undef RKC
#undef PROTO
#undef SAVEPC
#undef RELOAD
#undef PROTECT
#undef BAD_CODE
#undef GC_STEP
#undef TEST_JUMP
#undef TEST_SKIP
#undef ARM
#undef SET_TRIGGER
#undef SET_TRAP
#undef JUMPED
}
