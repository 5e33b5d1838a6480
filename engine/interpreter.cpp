// The interpreter loop: runs compiled script functions on their register
// frames. One activation of vm_execute runs the function it was entered for
// and every script function that one calls (script-to-script calls do not
// recurse natively), until the entered function returns, the quit flag
// stops it, a run-time check ends it, or an error unwinds it.
#include "engine/opcodes.h"
#include "engine/operators.h"
#include "runtime/error_raise.h"

#include <cstdint>

int32_t g_call_pc = 0;
int32_t g_jump_offset = 0;
int32_t g_gosub_depth = 0;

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

// The target of a relative jump of the loop instructions, checked to lie in
// the code (the verifier does not check these).
const uint32_t* loop_target(kvState* L, const kvProto* p, const uint32_t* pc, int offset) {
    int64_t target = int64_t(pc - p->code) + offset;
    if (target < 0 || target >= p->sizecode) bad_code(L);
    return p->code + target;
}

} // namespace

kvValue* vm_execute(kvState* L) {
    const ptrdiff_t entry_ci = vm_ci_index(L, L->ci);
    const kvProto* const entry_proto = static_cast<kvScriptClosure*>(kv_clvalue(L->base - 1))->p;
    const uint32_t* const entry_code = entry_proto->code;
    const uint32_t* pc;
    kvScriptClosure* cl;
    kvProto* proto;
    kvValue* k;
    kvValue* base;
    bool call_event = true;

newframe:
    // Entry into a called function (call_event) or back into a caller.
    L->ci->pc = &pc;
    L->ci->state = KV_CI_HASFRAME;
    pc = L->ci->savedpc;
    cl = static_cast<kvScriptClosure*>(kv_clvalue(L->base - 1));
    proto = cl->p;
    k = proto->k;
    if (call_event && (L->hookmask & KV_MASKCALL)) vm_call_hook(L, KV_HOOKCALL, -1);

    for (;;) {
        if (g_quit_flag) return nullptr;
        const uint32_t i = *pc++;
        if (L->hookmask & (KV_MASKLINE | KV_MASKCOUNT)) vm_hook_step(L, pc);
        base = L->base;
        const int op = kv_get_op(i);
        const int a = kv_get_a(i);
        kvValue* ra = base + a;
        auto rkb = [&]() -> kvValue* {
            int b = kv_get_b(i);
            return b >= KV_RK_BASE ? k + (b - KV_RK_BASE) : base + b;
        };
        auto rkc = [&]() -> kvValue* {
            int c = kv_get_c(i);
            return c >= KV_RK_BASE ? k + (c - KV_RK_BASE) : base + c;
        };
        // Takes the jump of the OP_JMP that follows a test.
        auto test_jump = [&]() { pc += kv_get_j(*pc) + 1; };

        switch (op) {
        case OP_MOVE: *ra = base[kv_get_b(i)]; break;
        case OP_LOAD_CONST: *ra = k[kv_get_bx(i)]; break;
        case OP_LOAD_FLAG:
            kv_setnumber(ra, kv_get_b(i));
            if (kv_get_c(i)) pc++;
            break;
        case OP_LOAD_NIL:
            // From R(B) downwards; R(B) is set even when B < A.
            for (int r = kv_get_b(i);; r--) {
                kv_setnil(base + r);
                if (r <= a) break;
            }
            break;
        case OP_GET_UPVALUE: *ra = *kv_sclosure_upvals(cl)[kv_get_b(i)]->v; break;
        case OP_GET_GLOBAL: {
            kvValue* key = k + kv_get_bx(i);
            if (cl->g.tt == KV_TTABLE) {
                const kvValue* v = vm_table_get_str(kv_hvalue(&cl->g), kv_tsvalue(key));
                if (v->tt != KV_TNIL) {
                    *ra = *v;
                    break;
                }
            }
            kvValue globals = cl->g;
            vm_get_field(L, &globals, key, ra, 0, 0);
            break;
        }
        case OP_GET_FIELD: {
            kvValue* rb = base + kv_get_b(i);
            kvValue* key = rkc();
            if (rb->tt == KV_TTABLE) {
                const kvValue* v = vm_table_get(kv_hvalue(rb), key);
                if (v->tt != KV_TNIL) {
                    *ra = *v;
                    break;
                }
            }
            vm_get_field(L, rb, key, ra, 0, 1);
            break;
        }
        case OP_SET_GLOBAL: {
            kvValue globals = cl->g;
            vm_set_field(L, &globals, k + kv_get_bx(i), ra);
            break;
        }
        case OP_SET_UPVALUE: *kv_sclosure_upvals(cl)[kv_get_b(i)]->v = *ra; break;
        case OP_SET_FIELD: {
            kvValue* key = rkb();
            kvValue* val = rkc();
            if (ra->tt == KV_TTABLE) {
                // A live slot takes the value at once; new keys go the long way.
                const kvValue* slot = vm_table_get(kv_hvalue(ra), key);
                if (slot != &kv_nil_object && slot->tt != KV_TNIL) {
                    *const_cast<kvValue*>(slot) = *val;
                    break;
                }
            }
            vm_set_field(L, ra, key, val);
            break;
        }
        case OP_NEW_TABLE: {
            // Array part (B mod 8) x 2^(B div 8), computed without overflow.
            int b = kv_get_b(i), c = kv_get_c(i);
            uint64_t narray = uint64_t(b & 7);
            int shift = b >> 3;
            if (narray != 0 && shift > KV_MAX_TABLE_BITS) vm_raise_error(L, KV_ERR_TABLE_OVERFLOW);
            narray <<= shift;
            if (narray > (uint64_t(1) << KV_MAX_TABLE_BITS) || c > KV_MAX_TABLE_BITS)
                vm_raise_error(L, KV_ERR_TABLE_OVERFLOW);
            kv_settable(ra, vm_table_new(L, static_cast<int32_t>(narray), c));
            vm_gc_check(L);
            break;
        }
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_DIVINT:
        case OP_MOD:
        case OP_LSH:
        case OP_RSH:
        case OP_OR:
        case OP_AND:
        case OP_XOR:
        case OP_POW: {
            const int event = TM_ADD + (op - OP_ADD);
            kvValue* rb = rkb();
            kvValue* rc = rkc();
            if (rb->tt == KV_TNUMBER && rc->tt == KV_TNUMBER) {
                double r;
                if (!vm_number_arith(event, rb->value.n, rc->value.n, &r))
                    vm_raise_error(L, KV_ERR_DIVISION_BY_ZERO);
                kv_setnumber(ra, r);
            } else {
                vm_arith(L, ra, rb, rc, event);
            }
            break;
        }
        case OP_NEG: {
            kvValue* rb = base + kv_get_b(i);
            if (rb->tt == KV_TNUMBER)
                kv_setnumber(ra, -rb->value.n);
            else
                vm_unary_arith(L, ra, rb, TM_UNM);
            break;
        }
        case OP_NOT: kv_setnumber(ra, kv_is_false(base + kv_get_b(i)) ? 1 : 0); break;
        case OP_BNOT: vm_unary_arith(L, ra, base + kv_get_b(i), TM_NOT); break;
        case OP_CONCAT: {
            int b = kv_get_b(i), c = kv_get_c(i);
            // The verifier bounds C by 250 only; the values must lie in the frame.
            if (c >= proto->maxstacksize || b > c) bad_code(L);
            vm_concat_values(L, c - b + 1, c);
            base = L->base;
            base[a] = base[b];
            vm_gc_check(L);
            break;
        }
        case OP_JMP:
            if (kv_get_jkind(i) == KV_JMP_GOSUB) push_gosub(L, proto, int32_t(pc - proto->code));
            pc += kv_get_j(i);
            break;
        case OP_EQ: {
            kvValue* rb = rkb();
            kvValue* rc = rkc();
            int r = (rb->tt == KV_TNUMBER && rc->tt == KV_TNUMBER) ? rb->value.n == rc->value.n
                                                                   : vm_equal_values(L, rb, rc);
            if (r == a)
                test_jump();
            else
                pc++;
            break;
        }
        case OP_LT: {
            kvValue* rb = rkb();
            kvValue* rc = rkc();
            int r = (rb->tt == KV_TNUMBER && rc->tt == KV_TNUMBER) ? rb->value.n < rc->value.n
                                                                   : vm_lt_values(L, rb, rc);
            if (r == a)
                test_jump();
            else
                pc++;
            break;
        }
        case OP_LE: {
            kvValue* rb = rkb();
            kvValue* rc = rkc();
            int r = (rb->tt == KV_TNUMBER && rc->tt == KV_TNUMBER) ? rb->value.n <= rc->value.n
                                                                   : vm_le_values(L, rb, rc);
            if (r == a)
                test_jump();
            else
                pc++;
            break;
        }
        case OP_TEST: {
            kvValue* rb = base + kv_get_b(i);
            if (int(kv_is_false(rb)) == kv_get_c(i)) {
                pc++;
            } else {
                *ra = *rb;
                test_jump();
            }
            break;
        }
        case OP_CALL:
        case OP_TAILCALL: {
            int b = kv_get_b(i);
            int nresults = kv_get_c(i) - 1;
            if (b != 0) {
                if (a + b > proto->maxstacksize) bad_code(L);
                L->top = ra + b;
            }
            g_call_pc = code_distance(pc, entry_code);
            int err = 0;
            ptrdiff_t r = vm_precall(L, ra, &err);
            if (r == KV_PCRSCRIPT) {
                kvCallInfo* caller = L->ci - 1;
                if (op == OP_CALL) {
                    caller->savedpc = pc;
                    caller->state = KV_CI_SAVEDPC | KV_CI_CALLING;
                } else {
                    // The new function takes the place of the running one:
                    // move it and its frame down onto the running function's slot.
                    vm_close_upvalues(L, caller->base);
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
                }
                call_event = true;
                goto newframe;
            }
            // A native function ran. A command's error code goes to the
            // error raising while the command is still the running record.
            if (err != 0) rt_raise_error(L, err);
            if (r == -1 || r == -2) {
                vm_postcall(L, nresults, nullptr);
                if (nresults >= 0) L->top = L->ci->top;
                // Label jump, counted from the entry code start. The target
                // must lie in the running function, and that must be the
                // entry function, or the jump would run foreign code.
                int64_t target = int64_t(g_call_pc) + g_jump_offset;
                if (proto != entry_proto || target < 0 || target >= proto->sizecode) bad_code(L);
                int32_t call_index = int32_t(pc - proto->code) - 1;
                push_gosub(L, proto, r == -1 ? call_index + 1 : call_index - 1);
                pc = proto->code + target;
                break;
            }
            vm_postcall(L, nresults, vm_restore_stack(L, r));
            if (nresults >= 0) L->top = L->ci->top;
            break;
        }
        case OP_RETURN: {
            int b = kv_get_b(i);
            if (kv_get_c(i) == 1) {
                // Return from Gosub: only to a position in the running function.
                if (g_gosub_depth <= 0) vm_raise_error(L, KV_ERR_RETURN_WITHOUT_GOSUB);
                const kvGosubEntry& e = g_gosub_stack[g_gosub_depth - 1];
                if (e.proto != proto || e.index < 0 || e.index >= proto->sizecode)
                    vm_raise_error(L, KV_ERR_RETURN_WITHOUT_GOSUB);
                g_gosub_depth--;
                pc = proto->code + e.index;
                break;
            }
            if (b != 0) {
                if (a + b - 1 > proto->maxstacksize) bad_code(L);
                L->top = ra + b - 1;
            }
            vm_close_upvalues(L, base);
            L->ci->state = KV_CI_SAVEDPC;
            L->ci->savedpc = pc;
            if (vm_ci_index(L, L->ci) == entry_ci || !(L->ci[-1].state & KV_CI_CALLING)) return ra;
            const int wanted = kv_get_c(L->ci[-1].savedpc[-1]) - 1;
            vm_postcall(L, wanted, ra);
            if (wanted >= 0) L->top = L->ci->top;
            call_event = false;
            goto newframe;
        }
        case OP_FOR_STEP: {
            if (a + 2 >= proto->maxstacksize) bad_code(L);
            const uint32_t* target = loop_target(L, proto, pc, kv_get_sbx(i));
            if (ra->tt != KV_TNUMBER) vm_raise_error(L, KV_ERR_VALUE_EXPECTED);
            for_operand(L, ra + 1);
            for_operand(L, ra + 2);
            double step = ra[2].value.n;
            double next = ra->value.n + step;
            double limit = ra[1].value.n;
            if (step > 0 ? next <= limit : next >= limit) {
                pc = target;
                kv_setnumber(ra, next);
            }
            break;
        }
        case OP_ITER_STEP: {
            const int c = kv_get_c(i);
            if (a + c + 6 > proto->maxstacksize) bad_code(L);
            kvValue* cb = ra + c + 3;
            cb[0] = ra[0];
            cb[1] = ra[1];
            cb[2] = ra[2];
            L->top = cb + 3;
            vm_do_call(L, cb, c + 1);
            L->top = L->ci->top;
            base = L->base;
            ra = base + a;
            cb = ra + c + 3;
            for (int j = 0; j <= c; j++)
                ra[2 + j] = cb[j];
            if (ra[2].tt == KV_TNIL)
                pc++;
            else
                test_jump();
            break;
        }
        case OP_ITER_PREP: {
            if (a + 1 >= proto->maxstacksize) bad_code(L);
            const uint32_t* target = loop_target(L, proto, pc, kv_get_sbx(i));
            if (ra->tt == KV_TTABLE) {
                // The generator of a table is the global "next", read raw.
                ra[1] = *ra;
                kvValue next;
                kv_setnil(&next);
                if (L->gt.tt == KV_TTABLE)
                    next = *vm_table_get_str(kv_hvalue(&L->gt), vm_str_new(L, "next"));
                *ra = next;
            }
            pc = target;
            break;
        }
        case OP_SET_LIST:
        case OP_SET_LIST_TOP: {
            const int bx = kv_get_bx(i);
            const int n = op == OP_SET_LIST ? (bx & 31) + 1 : int(L->top - ra) - 1;
            if (ra->tt != KV_TTABLE) {
                L->ci = L->base_ci + entry_ci;
                L->base = L->ci->base;
                return nullptr;
            }
            if (op == OP_SET_LIST && a + n >= proto->maxstacksize) bad_code(L);
            kvTable* h = kv_hvalue(ra);
            const int first = bx - (bx & 31);
            for (int j = n; j > 0; j--)
                *vm_table_set_int(L, h, first + j) = ra[j];
            if (op == OP_SET_LIST_TOP) L->top = L->ci->top;
            break;
        }
        case OP_CLOSE_UPVALUES: vm_close_upvalues(L, ra); break;
        case OP_CLOSURE: {
            kvProto* np = proto->p[kv_get_bx(i)];
            const int nup = np->nups;
            kvScriptClosure* ncl = vm_new_script_closure(L, nup, &cl->g);
            ncl->p = np;
            kvUpvalue** ups = kv_sclosure_upvals(ncl);
            for (int j = 0; j < nup; j++, pc++) {
                if (kv_get_op(*pc) == OP_GET_UPVALUE)
                    ups[j] = kv_sclosure_upvals(cl)[kv_get_b(*pc)];
                else
                    ups[j] = vm_find_upvalue(L, base + kv_get_b(*pc));
            }
            kv_setclosure(ra, ncl);
            vm_gc_check(L);
            break;
        }
        case OP_METHOD: {
            kvValue* rb = base + kv_get_b(i);
            kvValue* key = rkc();
            if (key->tt != KV_TSTRING) {
                L->ci = L->base_ci + entry_ci;
                L->base = L->ci->base;
                return nullptr;
            }
            ra[1] = *rb;
            if (rb->tt == KV_TTABLE) {
                const kvValue* v = vm_table_get_str(kv_hvalue(rb), kv_tsvalue(key));
                if (v->tt != KV_TNIL) {
                    *ra = *v;
                    break;
                }
            }
            vm_get_field(L, rb, key, ra, 0, 0);
            break;
        }
        default: break; // opcodes 43 .. 63 do nothing
        }
    }
}
