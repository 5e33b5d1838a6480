// Run-time errors raised by code, debug information, hooks and the bytecode
// verifier.
//
// Positions: a script call record's saved position, like the interpreter's
// live pc, points at the instruction after the one being executed, so the
// current instruction index is (position - first instruction) - 1; -1 means
// the function has not started.
#include "engine/opcodes.h"
#include "engine/vm_internal.h"
#include "runtime/error_raise.h"

#include <cstdio>

namespace {

// Answers what errors, hooks and debug queries ask about a call record, and checks the bytecode of
// a prototype. A record's position becomes an instruction index in current_pc; vm_line_at turns
// that into a line, and vm_get_object_name into a name. Names come from vm_symbolic_exec, which
// walks the code to the instruction that last set a register; vm_check_code runs the same walk
// with no register as the verifier. Hook state sits in kvState: vm_set_hook resets it, and
// vm_hook_step counts, sets up and follows lines from there. vm_get_stack fills the i_ci that
// vm_get_info reads, so it comes first unless the query starts with '>'.
constexpr int kNoRegister = 255;

bool is_script(const kvCallInfo* ci) {
    return !(ci->state & KV_CI_NATIVE);
}

// The closure lies in the stack slot just below the frame base. Call this only after is_script,
// since a native closure has no prototype and the cast would read something else.
kvProto* proto_of(const kvCallInfo* ci) {
    return static_cast<kvScriptClosure*>(kv_clvalue(ci->base - 1))->p;
}

// The live position of a script record: the interpreter's published pc
// while it runs the frame, else the saved one. It is read, not stored back,
// so that a hook that asks for the line does not change what the line hook
// compares with.
const uint32_t* live_position(const kvCallInfo* ci) {
    // When a frame calls another script function the interpreter stores savedpc and drops
    // KV_CI_HASFRAME without refreshing livepc, so livepc counts only while the flag is set.
    if ((ci->state & KV_CI_HASFRAME) && ci->livepc) return ci->livepc;
    return ci->savedpc;
}

// Current instruction index of a record, or -1 (native, or not started).
int current_pc(const kvCallInfo* ci) {
    if (!is_script(ci)) return -1;
    const uint32_t* pos = live_position(ci);
    if (!pos) return -1;
    kvProto* p = proto_of(ci);
    // With pos at code + 5 the running instruction is 4; with pos at code, as on entry, the result
    // is -1.
    ptrdiff_t index = (pos - p->code) - 1;
    // Callers index p->code with a result of 0 or more without a further check, so anything out of
    // range becomes -1 here.
    if (index < 0 || index >= p->sizecode) return -1;
    return int(index);
}


// Null for an index outside the constants or for a constant of another type, so a lookup ends
// without a name.
const char* string_constant(const kvProto* p, int index) {
    if (index < 0 || index >= p->sizek || p->k[index].tt != KV_TSTRING) return nullptr;
    return kv_str_data(kv_tsvalue(&p->k[index]));
}

// Sets the saved position of every script frame that the interpreter holds
// from its live pc, so that the line hook starts from where each one stands:
// the running frame stands at now, the others at the call they wait in.
void init_hooks(kvState* L, const uint32_t* now) {
    for (kvCallInfo* ci = L->base_ci + 1; ci <= L->ci; ci++) {
        if (!is_script(ci) || !(ci->state & KV_CI_HASFRAME)) continue;
        // The running frame publishes livepc only now and then, so its value may be an older
        // instruction; the position passed in is the current one.
        const uint32_t* live = ci == L->ci ? now : ci->livepc;
        if (live) ci->savedpc = live;
    }
    // Keeps vm_hook_step from repeating the set-up until vm_set_hook clears it again.
    L->hookinit = 1;
}

// The name of the function of record ci as its caller knows it: the
// register of the caller's call instruction.
const char* name_from_caller(kvState* L, kvCallInfo* ci, const char** name) {
    // After a tail call the caller's call instruction named the function that was replaced, not
    // this one.
    if (is_script(ci) && ci->tailcalls > 0) return nullptr;
    kvCallInfo* caller = ci - 1;
    if (caller <= L->base_ci || !is_script(caller)) return nullptr;
    int pc = current_pc(caller);
    if (pc < 0) return nullptr;
    uint32_t i = proto_of(caller)->code[pc];
    // A function can also be entered from an instruction that is no call, such as an iterator step
    // or one that ran a tag method; register A does not name it then.
    if (kv_get_op(i) != OP_CALL && kv_get_op(i) != OP_TAILCALL) return nullptr;
    return vm_get_object_name(L, caller, kv_get_a(i), name);
}

// A global whose value is f: searched in the hash part from the last node to
// the first.
const char* global_name_of(kvState* L, const kvValue* f) {
    if (L->gt.tt != KV_TTABLE) return nullptr;
    const kvTable* g = kv_hvalue(&L->gt);
    // If several globals hold the same function, the one in the highest node is reported. The scan
    // may visit the whole hash part.
    for (int32_t i = kv_table_node_count(g) - 1; i >= 0; i--) {
        const kvTableNode* n = &g->node[i];
        if (n->key.tt == KV_TSTRING && vm_values_raw_equal(&n->val, f))
            return kv_str_data(kv_tsvalue(&n->key));
    }
    return nullptr;
}

// The value must be a closure; vm_get_info has made sure of that before it gets here.
void function_info(kvDebugInfo* ar, const kvValue* f) {
    const kvClosureHeader* cl = kv_clvalue(f);
    if (cl->isnative) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->what = "C";
    } else {
        const kvProto* p = static_cast<const kvScriptClosure*>(cl)->p;
        // A chunk stored without a source name reports "=?" (no file name).
        ar->source = p->source ? kv_str_data(p->source) : "=?";
        ar->linedefined = p->lineDefined;
        ar->what = p->lineDefined == 0 ? "main" : "Kovalanth";
    }
    // Shortened from ar->source, so it has to come after both branches have set that.
    vm_chunk_id(ar->short_src, ar->source, int(sizeof ar->short_src));
}

// Gives fixed answers for a level that a tail call has replaced: no function is left to ask, so
// every field is filled whichever letters were requested.
void tail_call_info(kvDebugInfo* ar) {
    ar->name = nullptr;
    ar->namewhat = "";
    ar->what = "tail";
    ar->linedefined = -1;
    ar->currentline = -1;
    ar->source = "=(tail call)";
    vm_chunk_id(ar->short_src, ar->source, int(sizeof ar->short_src));
    ar->nups = 0;
}

// Tests the upper bound only. Callers keep r from going negative, as OP_CALL does by testing b !=
// 0 before it computes a + b - 1.
bool register_ok(const kvProto* p, int r) {
    return r < p->maxstacksize;
}

// With 10 registers and 3 constants, 0 to 9 and KV_RK_BASE to KV_RK_BASE + 2 pass; the values
// between are refused.
bool rk_ok(const kvProto* p, int x) {
    return x < p->maxstacksize || (x >= KV_RK_BASE && x - KV_RK_BASE < p->sizek);
}

bool target_ok(const kvProto* p, int64_t target) {
    return target >= 0 && target < p->sizecode;
}

} // namespace

// ---- Errors -------------------------------------------------------------------------

void vm_raise_error(kvState* L, int code) {
    // Taken first, while L->ci is still the failing record, because vm_throw does not come back.
    // The interpreter publishes its position before raising, or this would be the line of an
    // earlier instruction.
    g_current_line = vm_current_line(L, L->ci);
    rt_record_error_context(L);
    vm_throw(L, code);
}

void vm_type_error(kvState* L, const kvValue* operand, int code, const char* op) {
    const char* name = nullptr;
    kvCallInfo* ci = L->ci;
    if (ci > L->base_ci && is_script(ci) && operand >= ci->base && operand < ci->top) {
        const char* found = nullptr;
        if (vm_get_object_name(L, ci, int(operand - ci->base), &found)) name = found;
    }
    snprintf(g_error_text_arg, sizeof g_error_text_arg, "%s%s", name ? name : "??", op);
    vm_raise_error(L, code);
}

// ---- Hooks ----------------------------------------------------------------------------

int vm_set_hook(kvState* L, kvHook hook, int mask, int count) {
    // A missing hook and an empty mask both switch hooks off; clearing the two together means
    // neither is left set without the other.
    if (!hook || mask == 0) {
        mask = 0;
        hook = nullptr;
    }
    L->hook = hook;
    L->basehookcount = count;
    L->hookcount = count;
    L->hookmask = uint8_t(mask);
    // Makes the next line step record where each frame stands before any lines are compared.
    L->hookinit = 0;
    // Drops the wake word of the previous hook, so vm_set_line_hook_wake must be called after
    // vm_set_hook.
    L->hookwake = nullptr;
    return 1;
}

// The pointer itself is kept, so the word must outlive the hook. While it reads zero and only the
// line hook is on, the interpreter does not follow lines in sequence and looks at the word at
// function entries and jumps; with null it follows every line.
void vm_set_line_hook_wake(kvState* L, const std::atomic<uint32_t>* wake) {
    L->hookwake = wake;
}

// One step for the instruction just fetched, with pc pointing after it. When the count hook fires,
// the line hook gets no turn for that instruction.
void vm_hook_step(kvState* L, const uint32_t* pc) {
    kvCallInfo* ci = L->ci;
    const bool running = is_script(ci) && (ci->state & KV_CI_HASFRAME);
    if (L->hookmask & KV_MASKCOUNT) {
        // A count of 0 or less never fires (and never runs down past the int range).
        if (L->basehookcount > 0 && --L->hookcount == 0) {
            // Restarted before the hook is called, so a hook that installs a new count keeps it. A
            // count of 3 fires on steps 3, 6 and 9.
            L->hookcount = L->basehookcount;
            // The hook sees the live position; what the line hook compares
            // with stays as it was.
            if (running) ci->livepc = pc;
            vm_call_hook(L, KV_HOOKCOUNT, -1);
            return;
        }
    }
    if (!(L->hookmask & KV_MASKLINE)) return;
    if (!running) return;
    // The first step after installation only records positions; comparing lines starts with a
    // later one.
    if (!L->hookinit) {
        init_hooks(L, pc);
        return;
    }
    kvProto* p = proto_of(ci);
    vm_line_step(L, ci, p, vm_hook_map(L, p), pc);
}

// Built once per prototype and then reused. The map is indexed by position: entry 0 stands for a
// function not yet started, entry j + 1 holds the line of instruction j, and next in entry j is
// the nearest hook point at or after instruction j, or n when none is left.
const kvHookEntry* vm_hook_map(kvState* L, kvProto* p) {
    if (p->hookmap) return p->hookmap;
    const int32_t n = p->sizecode > 0 ? p->sizecode : 0;
    kvHookEntry* map = vm_new_vector<kvHookEntry>(L, vm_hook_map_size(p));
    map[0].line = -1;
    for (int32_t j = 0; j < n; j++)
        map[j + 1].line = vm_line_at(p, j);
    // From the end: the next point at or after each instruction.
    int32_t next = n;
    map[n].next = n;
    for (int32_t j = n - 1; j >= 0; j--) {
        if (j == 0 || map[j + 1].line != map[j].line) next = j;
        map[j].next = next;
    }
    // Attached only once it is filled, so no reader finds a partial map.
    p->hookmap = map;
    return map;
}

// ---- Call levels and names ----------------------------------------------------------

int vm_current_line(kvState* L, kvCallInfo* ci) {
    if (!ci || ci <= L->base_ci || !is_script(ci)) return -1;
    return vm_line_at(proto_of(ci), current_pc(ci));
}

// Returns the kind of name and puts the text in *name; null means that nothing is known. An active
// local wins; otherwise the instruction that last set the register before pc decides.
const char* vm_get_object_name(kvState* L, kvCallInfo* ci, int reg, const char** name) {
    *name = nullptr;
    if (ci <= L->base_ci || !is_script(ci)) return nullptr;
    const kvProto* p = proto_of(ci);
    int pc = current_pc(ci);
    // Each step follows a MOVE from a lower register, so this ends.
    for (;;) {
        *name = vm_local_name(p, reg + 1, pc);
        if (*name) return "local";
        // If nothing before pc set the register, the walk returns the final RETURN, which ends in
        // the default case without a name. Zero means that the code was refused.
        uint32_t i = vm_symbolic_exec(p, pc, reg);
        if (i == 0) return nullptr;
        switch (kv_get_op(i)) {
        case OP_GET_GLOBAL:
            *name = string_constant(p, kv_get_bx(i));
            return *name ? "global" : nullptr;
        case OP_MOVE:
            if (kv_get_b(i) < reg) {
                // The search goes on with the source register at the same pc: a value moved from
                // register 2 to 5 is named after register 2.
                reg = kv_get_b(i);
                continue;
            }
            return nullptr;
        case OP_GET_FIELD:
        case OP_METHOD: {
            int c = kv_get_c(i);
            // A key held in a register is not known here, so the name is "?" while the kind is
            // still reported.
            const char* key = c >= KV_RK_BASE ? string_constant(p, c - KV_RK_BASE) : nullptr;
            *name = key ? key : "?";
            return kv_get_op(i) == OP_GET_FIELD ? "field" : "method";
        }
        default: return nullptr;
        }
    }
}

// Level 0 is the running function. Each record uses up one level plus one per lost tail call: with
// 2 tail calls on the running record, levels 1 and 2 are the lost ones and level 3 is its caller.
int vm_get_stack(kvState* L, int level, kvDebugInfo* ar) {
    kvCallInfo* ci = L->ci;
    for (; level > 0 && ci > L->base_ci; ci--) {
        level--;
        if (is_script(ci)) level -= ci->tailcalls;
    }
    if (level == 0 && ci > L->base_ci) {
        // An index rather than a pointer, so it survives a move of the record array. The base
        // record is never reported, which leaves 0 free for lost tail calls.
        ar->i_ci = int32_t(ci - L->base_ci);
        return 1;
    }
    if (level < 0) {
        ar->i_ci = 0; // inside the lost tail calls of a record
        return 1;
    }
    return 0;
}

// Fills ar by the letters in what. An unknown letter makes the result 0, but the others are still
// handled. Each 'f' pushes one value, nil for a lost tail call, so the caller can count on it.
int vm_get_info(kvState* L, const char* what, kvDebugInfo* ar) {
    kvValue func;
    bool have_func = false;
    kvCallInfo* ci = nullptr;
    if (*what == '>') {
        if (L->top <= L->base || (L->top - 1)->tt != KV_TFUNCTION)
            vm_raise_error(L, KV_ERR_FUNCTION_ARGUMENT);
        func = *(L->top - 1);
        L->top--;
        have_func = true;
        what++;
    } else if (ar->i_ci != 0) {
        ci = L->base_ci + ar->i_ci;
        func = *(ci->base - 1);
        have_func = func.tt == KV_TFUNCTION;
    }
    int status = 1;
    if (!have_func) {
        tail_call_info(ar);
        for (; *what; what++) {
            if (*what == 'f') {
                vm_check_stack_room(L, 1);
                kv_setnil(L->top);
                vm_incr_top(L);
            } else if (!strchr("Slnu", *what)) {
                status = 0;
            }
        }
        return status;
    }
    for (; *what; what++) {
        switch (*what) {
        case 'S': function_info(ar, &func); break;
        case 'l': ar->currentline = ci ? vm_current_line(L, ci) : -1; break;
        case 'u': ar->nups = kv_clvalue(&func)->nupvalues; break;
        case 'n': {
            // The call site is asked first. Without a record, or when it gives no name, the
            // globals are searched; if that fails too, name is null and namewhat empty.
            ar->namewhat = ci ? name_from_caller(L, ci, &ar->name) : nullptr;
            if (!ar->namewhat) {
                ar->name = global_name_of(L, &func);
                ar->namewhat = ar->name ? "global" : "";
            }
            break;
        }
        case 'f':
            vm_check_stack_room(L, 1);
            *L->top = func;
            vm_incr_top(L);
            break;
        default: status = 0;
        }
    }
    return status;
}

// ---- The verifier ------------------------------------------------------------------------

namespace {

// The rules of the verifier, as its refusals name them.
constexpr const char* kRegister = "a register operand at or above the register count";
constexpr const char* kOperand = "an operand beyond the registers and constants";
constexpr const char* kConstant = "a constant index beyond the constants";
constexpr const char* kTarget = "a jump target outside the code";
constexpr const char* kCaptures = "CLOSURE is not followed by a MOVE or GET_UPVALUE per upvalue";

// Returns the 0 that stands for refusal, so a check can report and leave in one statement. A pc of
// -1 marks a fault of the prototype as a whole; why may be null when only a name is wanted.
uint32_t refuse(kvCheckFailure* why, int pc, const char* rule) {
    if (why) *why = {pc, rule};
    return 0;
}

} // namespace

// Checks each instruction it visits before lastpc and remembers the last one that set reg. Returns
// that instruction word, or 0 when a rule is broken.
uint32_t vm_symbolic_exec(const kvProto* p, int lastpc, int reg, kvCheckFailure* why) {
    const int ncode = p->sizecode;
    const int nregs = p->maxstacksize;
    if (nregs > KV_MAX_REGISTERS) return refuse(why, -1, "more than 250 registers");
    if (p->numparams + (p->is_vararg ? 1 : 0) > nregs)
        return refuse(why, -1, "parameters above the register count");
    if (p->sizelineinfo != ncode && p->sizelineinfo != 0)
        return refuse(why, -1, "line information does not match the code");
    // With RETURN in the last place, a call always has an instruction after it, so the OP_CALL
    // case may read pc + 1 unchecked.
    if (ncode <= 0 || kv_get_op(p->code[ncode - 1]) != OP_RETURN)
        return refuse(why, ncode - 1, "the code does not end with RETURN");
    if (lastpc > ncode) lastpc = ncode;
    // The answer when no visited instruction sets reg.
    int last = ncode - 1;
    for (int pc = 0; pc < lastpc; pc++) {
        const uint32_t i = p->code[pc];
        const int op = kv_get_op(i);
        if (op >= KV_NUM_OPCODES) continue; // ignored by the interpreter
        const int a = kv_get_a(i);
        const int b = kv_get_b(i);
        const int c = kv_get_c(i);
        const int bx = kv_get_bx(i);
        const uint8_t mode = vm_opmodes[op];
        int64_t offset = 0;
        if (op != OP_JMP && !register_ok(p, a)) return refuse(why, pc, kRegister);
        switch (mode & 3) {
        case KV_FMT_ABC:
            if (mode & KV_MODE_BREG) {
                if (!register_ok(p, b)) return refuse(why, pc, kRegister);
            } else if (mode & KV_MODE_BRK) {
                if (!rk_ok(p, b)) return refuse(why, pc, kOperand);
            }
            if ((mode & KV_MODE_CRK) && !rk_ok(p, c)) return refuse(why, pc, kOperand);
            break;
        case KV_FMT_ABX:
            if ((mode & KV_MODE_KBX) && bx >= p->sizek) return refuse(why, pc, kConstant);
            break;
        case KV_FMT_ASBX: offset = kv_get_sbx(i); break;
        case KV_FMT_J: offset = kv_get_j(i); break;
        }
        if ((mode & KV_MODE_SETA) && a == reg) last = pc;
        if (mode & KV_MODE_TEST) {
            // A test either takes the JMP after it or skips it, so both pc + 1 and pc + 2 must
            // exist: in 10 instructions the last place for a test is 7.
            if (!(pc + 2 < ncode) || kv_get_op(p->code[pc + 1]) != OP_JMP)
                return refuse(why, pc, "a test is not followed by JMP");
        }
        switch (op) {
        case OP_LOAD_FLAG:
            if (c != 0 && !(pc + 2 < ncode))
                return refuse(why, pc, "LOAD_FLAG skips past the end of the code");
            break;
        case OP_LOAD_NIL:
            if (a <= reg && reg <= b) last = pc;
            break;
        case OP_GET_UPVALUE:
        case OP_SET_UPVALUE:
            if (b >= p->nups) return refuse(why, pc, "upvalue index beyond the upvalues");
            break;
        case OP_GET_GLOBAL:
        case OP_SET_GLOBAL:
            if (p->k[bx].tt != KV_TSTRING)
                return refuse(why, pc, "a global's name is not a string constant");
            break;
        case OP_CONCAT:
            if (c >= KV_RK_BASE || b >= c)
                return refuse(why, pc, "CONCAT needs a register range B < C");
            break;
        case OP_JMP: {
            int64_t target = pc + 1 + offset;
            if (!target_ok(p, target)) return refuse(why, pc, kTarget);
            // In a register search a forward jump is followed, so that a skipped branch does not
            // count as setting reg: offset 3 at pc 4 goes on at 8. The verifier follows none and
            // sees every instruction. Backward jumps are not followed, so the walk ends.
            if (reg != kNoRegister && pc < target && target <= lastpc) pc = int(target) - 1;
            break;
        }
        case OP_CALL:
        case OP_TAILCALL:
            // The function and its b - 1 arguments fill registers a to a + b - 1: a = 2 and b = 3
            // use 2 to 4.
            if (b != 0 && !register_ok(p, a + b - 1)) return refuse(why, pc, kRegister);
            // The number of results is known only at run time through L->top, so the next
            // instruction must be one that takes values up to there.
            if (c == 0) {
                const uint32_t next = p->code[pc + 1]; // the final RETURN follows somewhere
                const int nop = kv_get_op(next);
                bool open_ok = ((nop == OP_CALL || nop == OP_TAILCALL || nop == OP_RETURN) &&
                                kv_get_b(next) == 0) ||
                               nop == OP_SET_LIST_TOP;
                if (!open_ok)
                    return refuse(why, pc,
                                  "open results are not taken by a call, RETURN or "
                                  "SET_LIST_TOP");
            } else if (c >= 2 && !register_ok(p, a + c - 2)) {
                return refuse(why, pc, kRegister);
            }
            // A call may overwrite everything from its function register up, so older contents
            // there no longer give a name.
            if (reg != kNoRegister && reg >= a) last = pc;
            break;
        case OP_RETURN:
            // Every value-returning form (C other than the Gosub return 1) copies R(A) .. R(A+B-2).
            if (c != 1 && b >= 2 && !register_ok(p, a + b - 2)) return refuse(why, pc, kRegister);
            break;
        case OP_FOR_STEP:
        case OP_ITER_PREP:
            if (!register_ok(p, a + (op == OP_FOR_STEP ? 2 : 1))) return refuse(why, pc, kRegister);
            if (!target_ok(p, pc + 1 + offset)) return refuse(why, pc, kTarget);
            break;
        case OP_ITER_STEP:
            // The interpreter copies the generator and its two values to a + c + 3 up to a + c + 5
            // before calling it; a = 0 and c = 1 use 4 to 6.
            if (!register_ok(p, a + c + 5)) return refuse(why, pc, kRegister);
            break;
        case OP_SET_LIST:
            // The low five bits of bx are the number of values less one: bx = 34 stores registers
            // a + 1 to a + 3 at indices 33 to 35.
            if (!register_ok(p, a + (bx % 32) + 1)) return refuse(why, pc, kRegister);
            break;
        case OP_CLOSURE: {
            if (bx >= p->sizep || !p->p[bx])
                return refuse(why, pc, "CLOSURE of a function that is not there");
            int n = p->p[bx]->nups;
            // The n words after CLOSURE say where each upvalue comes from, and the interpreter
            // reads them without a bound of its own. The walk does not skip them, so they are also
            // checked as ordinary instructions.
            if (!(pc + n < ncode)) return refuse(why, pc, kCaptures);
            for (int j = 1; j <= n; j++) {
                int pop = kv_get_op(p->code[pc + j]);
                if (pop != OP_GET_UPVALUE && pop != OP_MOVE) return refuse(why, pc, kCaptures);
            }
            break;
        }
        case OP_METHOD:
            if (!register_ok(p, a + 1)) return refuse(why, pc, kRegister);
            if (c >= KV_RK_BASE && p->k[c - KV_RK_BASE].tt != KV_TSTRING)
                return refuse(why, pc, "a method's name is not a string constant");
            // METHOD sets two registers, the function in a and the object in a + 1; the general
            // test above covers only a.
            if (reg == a + 1) last = pc;
            break;
        default: break;
        }
    }
    return p->code[last];
}

// Acceptance returns the final RETURN word, which is never 0 because opcode 0 is MOVE. kNoRegister
// lies above the register limit, so no instruction matches it.
int vm_check_code(const kvProto* p, kvCheckFailure* why) {
    return vm_symbolic_exec(p, p->sizecode, kNoRegister, why) != 0;
}
